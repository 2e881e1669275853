#pragma once

#include "renderer/spectra/Spectrum.h"

#include <cassert>
#include <cstdint>
#include <vector>

// Values at evenly spaced wavelengths from start_wavelength to end_wavelength:
// entry i belongs to start + i x spacing. Tabulated scene spectra and sampled
// black bodies become graphs; the complex-IOR reader also uses them over
// electronvolts.
class SpectrumGraph : public Spectrum
{
public:
    // Every constructor throws Vestra::Exception for fewer than two values.

    // All values 0.
    SpectrumGraph(int num_values, float start, float end);
    // Value i = source at start + (end - start) x i / (num_values - 1).
    SpectrumGraph(const Spectrum& source, int num_values, float start, float end);
    // Value i = values[i] x scale, the product in float.
    SpectrumGraph(int32_t num_values, const float* values, float start, float end, double scale);
    // Value i = values[i] x scale in double, stored as float.
    SpectrumGraph(int32_t num_values, const double* values, float start, float end, double scale);

    void setValue(int index, float value) { values[index] = value; }

    // Linear interpolation with the index clamped to the table: above the end
    // the last value, below the start the line through the first two values.
    float evaluate(float wavelength_nm) const override;
    // Unclamped and branch-free: every wavelength must satisfy start <= lambda
    // and lie below the last entry's position (checked in debug builds). The
    // scene loader's extra end samples keep path wavelengths inside.
    void evaluateVector(const SpectralVector& wavelengths,
                        SpectralVector& values_out) const override
    {
        const __m128 start = _mm_set1_ps(start_wavelength), recip = _mm_set1_ps(recip_spacing);
        const __m128 one = _mm_set1_ps(1.0f);
        const float* v = values.data();
        __m128 out[2];
        for (int h = 0; h < 2; ++h)
        {
            const __m128 e = _mm_mul_ps(_mm_sub_ps(wavelengths.half(h), start), recip);
            const __m128i i = _mm_cvttps_epi32(e);
            const __m128 t = _mm_sub_ps(e, _mm_cvtepi32_ps(i));
            // Each lane's two neighbouring values as one 8-byte load, then
            // transposed into the lower and upper neighbours of the 4 lanes.
            alignas(16) int idx[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(idx), i);
            __m128 pair[4];
            for (int k = 0; k < 4; ++k)
            {
                assert(idx[k] >= 0 && idx[k] + 1 < num_values);
                pair[k] =
                    _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + idx[k])));
            }
            const __m128 p01 = _mm_unpacklo_ps(pair[0], pair[1]);
            const __m128 p23 = _mm_unpacklo_ps(pair[2], pair[3]);
            const __m128 lo = _mm_movelh_ps(p01, p23), hi = _mm_movehl_ps(p23, p01);
            out[h] = _mm_add_ps(_mm_mul_ps(t, hi), _mm_mul_ps(_mm_sub_ps(one, t), lo));
        }
        values_out.set(out[0], out[1]);
    }
    bool isZero() const override { return false; }
    Colour3f toLinearRGB() const override;
    // A data array "data_<id>_<suffix>" (400 values a line after the first 401)
    // and the function interpolating it.
    std::string emitSorrelCode(const EmitSorrelCodeContext* context, const std::string& id,
                               const std::string& suffix) const override;

    float start_wavelength, end_wavelength;
    float spacing;
    float recip_spacing;
    int32_t num_values;
    std::vector<float> values;

private:
    void init(int num_values, float start, float end);
};
