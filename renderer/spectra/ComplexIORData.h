#pragma once

#include "renderer/spectra/SpectralVector.h"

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
        alignas(16) float f[8];
        alignas(16) int idx[8];
        for (int h = 0; h < 2; ++h)
        {
            const __m128 e = _mm_mul_ps(_mm_sub_ps(wavelengths.half(h), start), recip);
            const __m128i i = _mm_cvttps_epi32(e);
            _mm_store_si128(reinterpret_cast<__m128i*>(idx + 4 * h), i);
            _mm_store_ps(f + 4 * h, _mm_sub_ps(e, _mm_cvtepi32_ps(i)));
        }
        const std::pair<float, float>* s = samples.data();
        for (int k = 0; k < 8; ++k)
        {
            assert(idx[k] >= 0 && idx[k] + 1 < num_samples);
            a_out[k] = s[idx[k] + 1].first * f[k] + s[idx[k]].first * (1.0f - f[k]);
            b_out[k] = s[idx[k] + 1].second * f[k] + s[idx[k]].second * (1.0f - f[k]);
        }
    }

    // (a, b) at wavelength 399 + i x 302 / 99 nm.
    std::vector<std::pair<float, float>> samples;
    int32_t num_samples = 0;
    float start_wavelength = 399.0f;
    float end_wavelength = 701.0f;
    float recip_spacing = 99.0f / 302.0f;
};
