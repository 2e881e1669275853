/*
 * Material and volume parameters whose value doesn't depend on the hit, the position or the
 * directions. The spectral and volume ones hold a counted reference to a spectrum and forward to
 * it, so that reference must not be null; the scalar and displacement ones hold a plain number.
 * Those with a GPU form leave the record's texture index at its default of -1 and fill in only the
 * value.
 */
#pragma once

#include "renderer/textures/MatParameter.h"
#include "renderer/spectra/Spectrum.h"
#include "foundation/RefPtr.h"

class ConstantSpectrumMatParameter final : public SpectrumMatParameter
{
public:
    // Kind 0 marks the constant member, on which callers base their shortcuts, and false says the
    // view directions are not used, as evaluate ignores both.
    explicit ConstantSpectrumMatParameter(const RefPtr<Spectrum>& spectrum_)
        : SpectrumMatParameter(0, false), spectrum(spectrum_)
    {
    }

    void evaluate(ThreadContext& thread_context, const FullHitInfo& hit, const Vec4f& invec,
                  const Vec4f& outvec, const SpectralVector& wavelengths,
                  SpectralVector& out) const override
    {
        (void)thread_context;
        (void)hit;
        (void)invec;
        (void)outvec;
        spectrum->evaluateVector(wavelengths, out);
    }
    bool isZero() const override { return spectrum->isZero(); }
    float luminance() const override { return spectrum->luminance(); }
    GPUSpectrumParamData getGPUData(GPUDataContext& context) const override
    {
        (void)context;
        // The GPU record has room for three floats only, so the spectrum is reduced to linear RGB
        // here, while evaluate keeps the full spectral values.
        const Colour3f rgb = spectrum->toLinearRGB();
        GPUSpectrumParamData d;
        d.r = rgb.r;
        d.g = rgb.g;
        d.b = rgb.b;
        return d;
    }

    RefPtr<Spectrum> spectrum;
};

class ConstantScalarMatParameter final : public ScalarMatParameter
{
public:
    explicit ConstantScalarMatParameter(float value_) : ScalarMatParameter(0), value(value_) {}

    float evaluate(ThreadContext& thread_context, const FullHitInfo& hit) const override
    {
        (void)thread_context;
        (void)hit;
        return value;
    }
    bool isZero() const override { return value == 0.f; } // -0 too; never a NaN
    bool isConstant() const override { return true; }
    float getConstantValue() const override { return value; }
    GPUScalarParamData getGPUData(GPUDataContext& context) const override
    {
        (void)context;
        GPUScalarParamData d;
        d.value = value;
        return d;
    }

    float value;
};

// The value is kept in double and narrowed to float on each read. The zero test looks at the
// double, so 1e-50 is not zero there although evaluate returns 0.
class ConstantDisplaceMatParameter final : public DisplaceMatParameter
{
public:
    explicit ConstantDisplaceMatParameter(double value_) : DisplaceMatParameter(0), value(value_)
    {
    }

    float evaluate(const DisplaceEvalContext& context) const override
    {
        (void)context;
        return (float)value;
    }
    void evaluateDerivs(const DisplaceEvalContext& context, float& d_dalpha,
                        float& d_dbeta) const override
    {
        (void)context;
        // A constant has no slope in either intrinsic coordinate; both outputs must be written, as
        // they are the caller's variables.
        d_dalpha = 0.f;
        d_dbeta = 0.f;
    }
    bool exceedsErrorThreshold(const DUErrorQuery& query) const override
    {
        (void)query;
        // Every corner has the same displacement, so interpolating between corners is already
        // exact and no threshold can be exceeded.
        return false;
    }
    bool isZero() const override { return value == 0.0; }
    bool isConstant() const override { return true; }
    float getConstantValue() const override { return (float)value; }
    GPUDisplaceParamData getGPUData(GPUDataContext& context) const override
    {
        (void)context;
        GPUDisplaceParamData d;
        d.value = (float)value;
        return d;
    }

    double value;
};

// Constant here means the same at every position; whether the coefficient also varies with
// wavelength is a separate question, which isUniform and isNearlyGrey pass to the spectrum.
class ConstantVolumeParameter final : public VolumeParameter
{
public:
    explicit ConstantVolumeParameter(const RefPtr<Spectrum>& spectrum_) : spectrum(spectrum_) {}

    void evaluate(ThreadContext& thread_context, const Vec4f& pos,
                  const SpectralVector& wavelengths, SpectralVector& out) const override
    {
        (void)thread_context;
        (void)pos;
        spectrum->evaluateVector(wavelengths, out);
    }
    float maxValue(ThreadContext& thread_context, const Vec4f& box_min,
                   const Vec4f& box_max) const override
    {
        (void)thread_context;
        (void)box_min;
        (void)box_max;
        // The family's answer for no known bound. It must not be used as a coefficient; a caller
        // needing a bound has to get it another way.
        return -1.f;
    }
    bool isNearlyGrey() const override { return spectrum->isNearlyGrey(); }
    bool isUniform() const override { return spectrum->isUniform(); }
    bool isConstant() const override { return true; }

    RefPtr<Spectrum> spectrum;
};
