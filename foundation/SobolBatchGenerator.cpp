/*
 * Fills a block with consecutive Sobol points, deriving each point after the first from the one
 * before it by a single XOR per dimension. The constructor stores the same direction numbers in
 * two layouts: by dimension, to compute the first point of a run directly, and by bit, to step all
 * dimensions along one contiguous row. evalPoints changes no member, so a run can start at any
 * index whatever was asked before.
 */
#include "foundation/SobolBatchGenerator.h"

#include "foundation/AlignedAlloc.h"
#include "foundation/Exception.h"
#include "foundation/SobolDirectionNumbers.h"

#include <string>

namespace
{

const size_t TABLE_ALIGNMENT = 64;
const size_t TABLE_WORDS = size_t{SOBOL_MAX_DIMENSIONS} * SOBOL_NUM_BITS;

} // namespace

SobolBatchGenerator::SobolBatchGenerator() : by_dim(nullptr), by_bit(nullptr)
{
    // Read only during construction; evalPoints works from the instance's own copies.
    const uint32_t* table = getSobolDirectionNumbers();
    if (table == nullptr)
        throw Vestra::Exception("Sobol direction numbers are not loaded.");

    // _mm_set_epi32 takes lane 3 first, so k = 5 fills lanes 0 and 2.
    for (int k = 0; k < 16; ++k)
        nibble_masks[k] =
            _mm_set_epi32((k & 8) ? -1 : 0, (k & 4) ? -1 : 0, (k & 2) ? -1 : 0, (k & 1) ? -1 : 0);

    by_dim = static_cast<uint32_t*>(alignedMalloc(TABLE_WORDS * sizeof(uint32_t), TABLE_ALIGNMENT));
    try
    {
        by_bit =
            static_cast<uint32_t*>(alignedMalloc(TABLE_WORDS * sizeof(uint32_t), TABLE_ALIGNMENT));
    }
    catch (...)
    {
        // The destructor does not run when a constructor throws.
        alignedFree(by_dim);
        throw;
    }
    buildSobolDirectionNumbers(table, SOBOL_MAX_DIMENSIONS, by_dim);
    for (size_t d = 0; d < SOBOL_MAX_DIMENSIONS; ++d)
        for (size_t b = 0; b < SOBOL_NUM_BITS; ++b)
            by_bit[SOBOL_MAX_DIMENSIONS * b + d] = by_dim[SOBOL_NUM_BITS * d + b];
}

SobolBatchGenerator::~SobolBatchGenerator()
{
    alignedFree(by_bit);
    alignedFree(by_dim);
}

void SobolBatchGenerator::evalPoints(uint32_t start, uint32_t count, uint32_t n,
                                     uint32_t* out) const
{
    if (n == 0 || n % 16 != 0 || n > SOBOL_MAX_DIMENSIONS)
        throw Vestra::Exception("Invalid number of Sobol dimensions: " + std::to_string(n));
    if (count == 0)
        return;

    // First point straight from the Gray code of its index: each group of four direction
    // numbers is masked by the matching four Gray-code bits.
    const uint32_t gray = start ^ (start >> 1);
    __m128i masks[8];
    // For start = 5 the Gray code is 7, so masks[0] keeps direction numbers 0, 1 and 2.
    for (int k = 0; k < 8; ++k)
        masks[k] = nibble_masks[(gray >> (4 * k)) & 15];
    for (uint32_t d = 0; d < n; ++d)
    {
        const __m128i* v = reinterpret_cast<const __m128i*>(by_dim + SOBOL_NUM_BITS * d);
        __m128i acc = _mm_and_si128(_mm_load_si128(v), masks[0]);
        for (int k = 1; k < 8; ++k)
            acc = _mm_xor_si128(acc, _mm_and_si128(_mm_load_si128(v + k), masks[k]));
        // Folds the four lanes into lane 0: swap the 64-bit halves and XOR, then swap neighbours
        // and XOR.
        acc = _mm_xor_si128(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(1, 0, 3, 2)));
        acc = _mm_xor_si128(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(2, 3, 0, 1)));
        out[d] = static_cast<uint32_t>(_mm_cvtsi128_si32(acc));
    }

    uint32_t* prev = out;
    for (uint32_t i = 1; i < count; ++i)
    {
        uint32_t* cur = prev + n;
        const uint32_t idx = start + i;
        // Reached when start + i wraps past 2^32 - 1; __builtin_ctz(0) is undefined.
        if (idx == 0)
        {
            for (uint32_t d = 0; d < n; d += 4)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(cur + d), _mm_setzero_si128());
        }
        else
        {
            // Neighbouring Gray codes differ in one bit, the lowest set bit of the new index: from
            // 11 to 12 they go from 14 to 10, which is bit 2.
            const uint32_t* row =
                by_bit + size_t{SOBOL_MAX_DIMENSIONS} * static_cast<uint32_t>(__builtin_ctz(idx));
            for (uint32_t d = 0; d < n; d += 16)
            {
                for (uint32_t k = 0; k < 16; k += 4)
                {
                    const __m128i p =
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + d + k));
                    // Rows are 21200 words, a multiple of 16, so each starts on a 64-byte
                    // boundary.
                    const __m128i r = _mm_load_si128(reinterpret_cast<const __m128i*>(row + d + k));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(cur + d + k), _mm_xor_si128(p, r));
                }
            }
        }
        prev = cur;
    }
}
