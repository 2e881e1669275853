#pragma once

#include "renderer/base/SpectralVector.h"

#include <xmmintrin.h>

#include <cassert>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// A spectral data file of a complex index of refraction (the scene's
// "nk_data"), resampled onto 100 wavelengths from 399 to 701 nm. The file is
// text: a unit code (1, electronvolts), the first and last row's energy, N, then
// N + 1 rows of two columns (a, b) at evenly spaced energies.
class ComplexIORData
{
public:
    // Reads and resamples the file. A bad file throws Vestra::Exception ("parse
    // failed." and the like); a file that cannot be read, the file layer's
    // exception. On failure the object keeps what it held before.
    void load(const std::string& path);
    // The same for file contents already in memory (CR LF already turned into LF).
    void loadFromText(const std::string& text);

    // Both columns at the 8 wavelengths, interpolated without clamping: each
    // wavelength must lie in [399, 701) nm (checked in debug builds), as every
    // path wavelength does.
    void evaluate(const SpectralVector& wavelengths, SpectralVector& a_out,
                  SpectralVector& b_out) const
    {
        const __m128 start = _mm_set1_ps(start_wavelength), recip = _mm_set1_ps(recip_spacing);
        const __m128 one = _mm_set1_ps(1.0f);
        // Sample i and i + 1 are 4 consecutive floats (a_i, b_i, a_i+1, b_i+1).
        const float* s = &samples.data()->first;
        __m128 a[2], b[2];
        for (int h = 0; h < 2; ++h)
        {
            const __m128 e = _mm_mul_ps(_mm_sub_ps(wavelengths.half(h), start), recip);
            const __m128i i = _mm_cvttps_epi32(e);
            const __m128 f = _mm_sub_ps(e, _mm_cvtepi32_ps(i));
            alignas(16) int idx[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(idx), i);
            __m128 row[4];
            for (int k = 0; k < 4; ++k)
            {
                assert(idx[k] >= 0 && idx[k] + 1 < num_samples);
                row[k] = _mm_loadu_ps(s + 2 * idx[k]);
            }
            // Transposed: a of sample i, b of sample i, a of i + 1, b of i + 1.
            _MM_TRANSPOSE4_PS(row[0], row[1], row[2], row[3]);
            const __m128 g = _mm_sub_ps(one, f);
            a[h] = _mm_add_ps(_mm_mul_ps(row[2], f), _mm_mul_ps(row[0], g));
            b[h] = _mm_add_ps(_mm_mul_ps(row[3], f), _mm_mul_ps(row[1], g));
        }
        a_out.set(a[0], a[1]);
        b_out.set(b[0], b[1]);
    }

    // (a, b) at wavelength 399 + i x 302 / 99 nm.
    std::vector<std::pair<float, float>> samples;
    int32_t num_samples = 0;
    float start_wavelength = 399.0f;
    float end_wavelength = 701.0f;
    float recip_spacing = 99.0f / 302.0f;
};

static_assert(sizeof(std::pair<float, float>) == 8, "samples are read as packed float pairs");
