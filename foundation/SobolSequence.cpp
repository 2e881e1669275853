/*
 * Steps through a Sobol sequence one point at a time, with the running integers in x and the
 * number of the next point in index. The constructor allocates the tables and leaves filling them
 * to reset. getSamples advances through evalPoints, while setIndex recomputes x so that the next
 * evaluation continues from there.
 */
#include "foundation/SobolSequence.h"

#include "foundation/AlignedAlloc.h"
#include "foundation/Exception.h"
#include "foundation/SobolDirectionNumbers.h"

#include <cstring>
#include <string>

namespace
{

const size_t SEQUENCE_TABLE_ALIGNMENT = 64;

} // namespace

SobolSequence::SobolSequence(uint32_t num_dims_)
    : num_dims(num_dims_), index(0), x(nullptr), point(nullptr), by_dim(nullptr), by_bit(nullptr)
{
    if (num_dims == 0 || num_dims % 16 != 0 || num_dims > SOBOL_MAX_DIMENSIONS)
        throw Vestra::Exception("Invalid number of Sobol dimensions: " + std::to_string(num_dims));
    if (getSobolDirectionNumbers() == nullptr)
        throw Vestra::Exception("Sobol direction numbers are not loaded.");

    const size_t table_bytes = size_t{num_dims} * SOBOL_NUM_BITS * sizeof(uint32_t);
    // One block holds both arrays. With num_dims a multiple of 16, the integers fill whole 64-byte
    // units, so point is aligned for the stores in evalPoints.
    void* state =
        alignedMalloc(size_t{num_dims} * (sizeof(uint32_t) + sizeof(float)), SEQUENCE_TABLE_ALIGNMENT);
    x = static_cast<uint32_t*>(state);
    point = reinterpret_cast<float*>(x + num_dims);
    try
    {
        by_dim = static_cast<uint32_t*>(alignedMalloc(table_bytes, SEQUENCE_TABLE_ALIGNMENT));
        by_bit = static_cast<uint32_t*>(alignedMalloc(table_bytes, SEQUENCE_TABLE_ALIGNMENT));
        reset();
    }
    catch (...)
    {
        alignedFree(by_bit);
        alignedFree(by_dim);
        alignedFree(state);
        throw;
    }
}

SobolSequence::~SobolSequence()
{
    alignedFree(by_bit);
    alignedFree(by_dim);
    // Also frees point, which lies in the same block.
    alignedFree(x);
}

void SobolSequence::reset()
{
    const uint32_t* table = getSobolDirectionNumbers();
    // Checked again because reset can be called after the table has been freed.
    if (table == nullptr)
        throw Vestra::Exception("Sobol direction numbers are not loaded.");
    buildSobolDirectionNumbers(table, num_dims, by_dim);
    for (uint32_t d = 0; d < num_dims; ++d)
        for (uint32_t b = 0; b < SOBOL_NUM_BITS; ++b)
            by_bit[num_dims * b + d] = by_dim[SOBOL_NUM_BITS * d + b];
    std::memset(x, 0, num_dims * sizeof(uint32_t));
    std::memset(point, 0, num_dims * sizeof(float));
    index = 0;
}

void SobolSequence::getSamples(AlignedArray<float, 16>& samples)
{
    // A larger array keeps its size, and its elements past num_dims are not written.
    if (samples.size() < num_dims)
        samples.resize(num_dims);
    evalPoints(point);
    std::memcpy(samples.data(), point, num_dims * sizeof(float));
}

void SobolSequence::setIndex(uint32_t i)
{
    // The state before the point of index i is the sum of the direction numbers of the set bits
    // of the Gray code of i - 1. For i = 0 the result is irrelevant: index 0 clears the state.
    const uint32_t prev = i - 1;
    // For i = 4, prev is 3 and gray is 2, so x becomes v[1]; evalPoints then XORs in v[2], giving
    // Gray code 6, that of index 4.
    const uint32_t gray = prev ^ (prev >> 1);
    for (uint32_t d = 0; d < num_dims; ++d)
    {
        const uint32_t* v = by_dim + SOBOL_NUM_BITS * d;
        uint32_t acc = 0;
        // Each pass clears the lowest set bit.
        for (uint32_t bits = gray; bits != 0; bits &= bits - 1)
            acc ^= v[__builtin_ctz(bits)];
        x[d] = acc;
    }
    index = i;
}

float SobolSequence::toUnitFloat(uint32_t xi)
{
    // Uses the vector conversion, so a single value rounds exactly as in evalPoints.
    return _mm_cvtss_f32(toUnitFloat(_mm_cvtsi32_si128(static_cast<int>(xi))));
}
