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
        alignas(16) float t[8];
        alignas(16) int idx[8];
        for (int h = 0; h < 2; ++h)
        {
            const __m128 e = _mm_mul_ps(_mm_sub_ps(wavelengths.half(h), start), recip);
            const __m128i i = _mm_cvttps_epi32(e);
            _mm_store_si128(reinterpret_cast<__m128i*>(idx + 4 * h), i);
            _mm_store_ps(t + 4 * h, _mm_sub_ps(e, _mm_cvtepi32_ps(i)));
        }
        const float* v = values.data();
        for (int k = 0; k < 8; ++k)
        {
            assert(idx[k] >= 0 && idx[k] + 1 < num_values);
            values_out[k] = t[k] * v[idx[k] + 1] + (1.0f - t[k]) * v[idx[k]];
        }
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
