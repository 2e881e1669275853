#pragma once

#include "renderer/spectra/Smits.h"
#include "renderer/spectra/Spectrum.h"

// The analytic spectrum kinds: constant, box, smooth RGB reflectance and
// Planck emission.

class UniformSpectrum : public Spectrum
{
public:
    explicit UniformSpectrum(float value_) : value(value_) {}

    float evaluate(float) const override { return value; }
    void evaluateVector(const SpectralVector&, SpectralVector& values_out) const override
    {
        values_out = SpectralVector(value);
    }
    bool isZero() const override { return value == 0.0f; }
    bool isUniform() const override { return true; }
    bool isNearlyGrey() const override { return true; }
    Colour3f toLinearRGB() const override { return Colour3f(value); }
    std::string emitSorrelCode(const EmitSorrelCodeContext* context, const std::string& id,
                               const std::string& suffix) const override;
    virtual void scale(float factor) { value *= factor; }

    float value;
};

// peak_value on [peak_wvlen_min, peak_wvlen_max] (both inclusive), base_value
// elsewhere and for NaN.
class PeakSpectrum : public Spectrum
{
public:
    PeakSpectrum(float peak_wvlen_min_, float peak_wvlen_max_, float peak_value_,
                 float base_value_)
        : peak_wvlen_min(peak_wvlen_min_), peak_wvlen_max(peak_wvlen_max_),
          peak_value(peak_value_), base_value(base_value_)
    {
    }

    float evaluate(float wavelength_nm) const override
    {
        if (wavelength_nm < peak_wvlen_min)
            return base_value;
        return wavelength_nm <= peak_wvlen_max ? peak_value : base_value;
    }
    // evaluate on four lanes at a time, by selects rather than a branch per wavelength.
    void evaluateVector(const SpectralVector& wavelengths,
                        SpectralVector& values_out) const override
    {
        const __m128 lo = _mm_set1_ps(peak_wvlen_min), hi = _mm_set1_ps(peak_wvlen_max);
        const __m128 peak = _mm_set1_ps(peak_value), base = _mm_set1_ps(base_value);
        __m128 out[2];
        for (int h = 0; h < 2; ++h)
        {
            const __m128 w = wavelengths.half(h);
            const __m128 inside = _mm_andnot_ps(_mm_cmplt_ps(w, lo), _mm_cmple_ps(w, hi));
            out[h] = _mm_or_ps(_mm_and_ps(inside, peak), _mm_andnot_ps(inside, base));
        }
        values_out.set(out[0], out[1]);
    }
    bool isZero() const override { return false; }
    Colour3f toLinearRGB() const override;
    std::string emitSorrelCode(const EmitSorrelCodeContext* context, const std::string& id,
                               const std::string& suffix) const override;
    // Scales the peak only; the base value stays.
    virtual void scale(float factor) { peak_value *= factor; }

    float peak_wvlen_min, peak_wvlen_max;
    float peak_value;
    float base_value;
};

// A linear RGB colour as a smooth reflectance spectrum (Smits' upsampling).
class RGBSpectrum : public Spectrum
{
public:
    explicit RGBSpectrum(const Colour3f& rgb_) : rgb(rgb_), bins(smitsBins(rgb_)) {}

    float evaluate(float wavelength_nm) const override;
    void evaluateVector(const SpectralVector& wavelengths,
                        SpectralVector& values_out) const override;
    bool isZero() const override { return rgb.r == 0.0f && rgb.g == 0.0f && rgb.b == 0.0f; }
    // No channel differs from another by more than a tenth of the channel mean.
    bool isNearlyGrey() const override;
    Colour3f toLinearRGB() const override { return rgb; }
    std::string emitSorrelCode(const EmitSorrelCodeContext* context, const std::string& id,
                               const std::string& suffix) const override;
    virtual void scale(float factor)
    {
        rgb *= factor;
        bins = smitsBins(rgb);
    }

    // Read it freely; change it only through scale, which keeps the bins below in step.
    Colour3f rgb;

private:
    // The colour's Smits bins, kept with it: evaluateVector runs at every hit.
    SmitsBins bins;
};

// Planck emission, spectral radiance per metre of wavelength, times gain.
class BlackBodySpectrum : public Spectrum
{
public:
    BlackBodySpectrum(float temperature_, float gain_) : temperature(temperature_), gain(gain_) {}

    float evaluate(float wavelength_nm) const override;
    void evaluateVector(const SpectralVector& wavelengths,
                        SpectralVector& values_out) const override;
    bool isZero() const override { return gain == 0.0f; }
    Colour3f toLinearRGB() const override;
    // Throws Vestra::Exception: black bodies have no code form.
    std::string emitSorrelCode(const EmitSorrelCodeContext* context, const std::string& id,
                               const std::string& suffix) const override;
    virtual void scale(float factor) { gain *= factor; }

    float temperature; // kelvin
    float gain;
};
