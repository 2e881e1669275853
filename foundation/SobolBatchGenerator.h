#pragma once

#include <emmintrin.h>

#include <cstdint>

// Writes runs of consecutive Sobol points as raw 32-bit integers over up to
// SOBOL_MAX_DIMENSIONS dimensions. Needs the process-wide direction-number table while it is
// built. Not thread-safe; each user keeps its own instance.
class SobolBatchGenerator
{
public:
    // Throws Vestra::Exception when the direction numbers are not loaded.
    SobolBatchGenerator();
    ~SobolBatchGenerator();
    SobolBatchGenerator(const SobolBatchGenerator&) = delete;
    SobolBatchGenerator& operator=(const SobolBatchGenerator&) = delete;

    // Writes the points of indices start ... start + count - 1 over dimensions 0 ... n - 1,
    // point-major: dimension d of point i at out[i n + d]. n must be a positive multiple of 16 no
    // larger than SOBOL_MAX_DIMENSIONS (else Vestra::Exception). out needs no alignment.
    // Indices wrap modulo 2^32, index 0 being the all-zero point.
    void evalPoints(uint32_t start, uint32_t count, uint32_t n, uint32_t* out) const;

    // Element 32 d + b: direction number of dimension d for Gray-code bit b.
    const uint32_t* getTableByDim() const { return by_dim; }

private:
    // Mask k has 32-bit lane j all ones when bit j of k is set.
    __m128i nibble_masks[16];
    uint32_t* by_dim;
    uint32_t* by_bit; // element SOBOL_MAX_DIMENSIONS b + d
};
