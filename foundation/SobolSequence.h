#pragma once

#include "foundation/CoreSampleGenerator.h"

#include <smmintrin.h>

#include <cstdint>

// Sobol points over a few dimensions (a positive multiple of 16), one at a time, in Gray-code
// order: each step XORs one direction number into the running 32-bit integer of every dimension.
// Needs the process-wide direction-number table (loadSobolDirectionNumbers) while it is built or
// reset. Not thread-safe; each user keeps its own instance.
class SobolSequence : public CoreSampleGenerator
{
public:
    // Throws Vestra::Exception when the direction numbers are not loaded or num_dims is not a
    // positive multiple of 16 no larger than SOBOL_MAX_DIMENSIONS.
    explicit SobolSequence(uint32_t num_dims);
    ~SobolSequence() override;
    SobolSequence(const SobolSequence&) = delete;
    SobolSequence& operator=(const SobolSequence&) = delete;

    // Rebuilds the direction numbers from the table and goes back to index 0.
    void reset() override;

    void getSamples(AlignedArray<float, 16>& samples) override;

    // Writes the point of the current index into out (num_dims floats in [0, 1), 16-byte
    // aligned) and advances the index.
    inline void evalPoints(float* out);

    // As evalPoints, but dimension d is shifted by offsets[d] modulo 2^32 before conversion.
    inline void evalPointsWithOffsets(float* out, const uint32_t* offsets);

    // The next evaluation gives the point of index i, as if the sequence had been stepped there.
    void setIndex(uint32_t i);

    uint32_t getNumDims() const { return num_dims; }

    // Maps a 32-bit integer to [0, 1) without ever rounding up to 1: the integer read as signed
    // times the largest float below 2^-32, plus the largest float below 1 when negative.
    static inline __m128 toUnitFloat(__m128i x);
    static float toUnitFloat(uint32_t x);

private:
    uint32_t num_dims;
    uint32_t index;
    uint32_t* x;      // running integer per dimension, followed by...
    float* point;     // ...the last point, in the same 64-byte-aligned block
    uint32_t* by_dim; // element 32 d + b: direction number of dimension d for Gray-code bit b
    uint32_t* by_bit; // element num_dims b + d: the same number, one row per bit
};

inline __m128 SobolSequence::toUnitFloat(__m128i xi)
{
    const __m128 scale = _mm_castsi128_ps(_mm_set1_epi32(0x2f7fffff));
    const __m128 below_one = _mm_castsi128_ps(_mm_set1_epi32(0x3f7fffff));
    const __m128 f = _mm_mul_ps(_mm_cvtepi32_ps(xi), scale);
    const __m128 negative = _mm_cmplt_ps(f, _mm_setzero_ps());
    return _mm_add_ps(f, _mm_and_ps(negative, below_one));
}

inline void SobolSequence::evalPoints(float* out)
{
    if (index == 0)
    {
        for (uint32_t d = 0; d < num_dims; d += 4)
        {
            _mm_store_si128(reinterpret_cast<__m128i*>(x + d), _mm_setzero_si128());
            _mm_store_ps(out + d, _mm_setzero_ps());
        }
    }
    else
    {
        const uint32_t* row = by_bit + num_dims * static_cast<uint32_t>(__builtin_ctz(index));
        for (uint32_t d = 0; d < num_dims; d += 16)
        {
            for (uint32_t k = 0; k < 16; k += 4)
            {
                __m128i* xp = reinterpret_cast<__m128i*>(x + d + k);
                const __m128i v =
                    _mm_xor_si128(_mm_load_si128(xp),
                                  _mm_load_si128(reinterpret_cast<const __m128i*>(row + d + k)));
                _mm_store_si128(xp, v);
                _mm_store_ps(out + d + k, toUnitFloat(v));
            }
        }
    }
    ++index;
}

inline void SobolSequence::evalPointsWithOffsets(float* out, const uint32_t* offsets)
{
    if (index == 0)
    {
        // The offsets alone; as unsigned numbers they need no sign correction.
        const float scale = toUnitFloat(1u);
        for (uint32_t d = 0; d < num_dims; ++d)
        {
            x[d] = 0;
            out[d] = static_cast<float>(offsets[d]) * scale;
        }
    }
    else
    {
        const uint32_t* row = by_bit + num_dims * static_cast<uint32_t>(__builtin_ctz(index));
        for (uint32_t d = 0; d < num_dims; d += 16)
        {
            for (uint32_t k = 0; k < 16; k += 4)
            {
                __m128i* xp = reinterpret_cast<__m128i*>(x + d + k);
                const __m128i v =
                    _mm_xor_si128(_mm_load_si128(xp),
                                  _mm_load_si128(reinterpret_cast<const __m128i*>(row + d + k)));
                _mm_store_si128(xp, v);
                const __m128i shifted = _mm_add_epi32(
                    v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(offsets + d + k)));
                _mm_store_ps(out + d + k, toUnitFloat(shifted));
            }
        }
    }
    ++index;
}
