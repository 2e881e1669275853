#pragma once

#include "renderer/media/PhaseFunction.h"
#include "renderer/base/Distribution1D.h"
#include "foundation/RefPtr.h"

#include <algorithm>
#include <cmath>
#include <vector>

class Spectrum;

// The phase functions of plain media. Each class's operations follow the base's contract
// (PhaseFunction.h); the atmosphere's mixture lives with its medium (AtmosphereMedium.h).

namespace PhaseFunctionFrame
{
inline float dot3(const Vec4f& a, const Vec4f& b) { return dot3Lanes(a.v, b.v); }

// The direction at polar cosine c (sine s) and azimuth phi about the unit direction d, in a frame
// fixed by d alone: t1 is perpendicular to d in the plane of d and the axis of its smaller
// component (x or y), t2 = d x t1. Callers that know the angle pass its sine, which
// sqrt(1 - c^2) would give only to the rounding of c (too coarse for a narrow forward peak).
inline Vec4f aroundDirection(const Vec4f& d, float c, float s, float phi)
{
    float t1[3];
    const float dx = d.x[0], dy = d.x[1], dz = d.x[2];
    if (std::fabs(dx) > std::fabs(dy))
    {
        const float r = 1.0f / std::sqrt(dx * dx + dz * dz);
        t1[0] = -dz * r;
        t1[1] = 0.0f;
        t1[2] = dx * r;
    }
    else
    {
        const float r = 1.0f / std::sqrt(dy * dy + dz * dz);
        t1[0] = 0.0f;
        t1[1] = dz * r;
        t1[2] = -dy * r;
    }
    const float t2[3] = {dy * t1[2] - dz * t1[1], dz * t1[0] - dx * t1[2], dx * t1[1] - dy * t1[0]};
    float sin_phi, cos_phi;
    ::sincosf(phi, &sin_phi, &cos_phi);
    const float sc = s * cos_phi, ss = s * sin_phi;
    return Vec4f(c * dx + sc * t1[0] + ss * t2[0], c * dy + sc * t1[1] + ss * t2[1],
                 c * dz + sc * t1[2] + ss * t2[2], 0.0f);
}

// The same for a cosine alone; c outside [-1, 1] is held to it.
inline Vec4f aroundDirection(const Vec4f& d, float c, float phi)
{
    c = std::max(-1.0f, std::min(1.0f, c));
    return aroundDirection(d, c, std::sqrt(std::max(0.0f, 1.0f - c * c)), phi);
}
} // namespace PhaseFunctionFrame

// Isotropic scattering: 1 / (4 pi) everywhere.
class UniformPhaseFunction : public PhaseFunction
{
public:
    UniformPhaseFunction() : PhaseFunction(false) {}

    // Independent of the incoming direction: a uniform direction of the sphere.
    Vec4f sampleDirection(ThreadContext& context, SampleSource& samples, const Vec4f& pos,
                          const Vec4f& incoming_dir, const SpectralVector& wavelengths,
                          bool single_wavelength, SpectralVector& value_out,
                          float& pdf_out) const override;
    float evaluate(ThreadContext& context, const Vec4f& pos, const Vec4f& a, const Vec4f& b,
                   float wavelength) const override;
    void evaluateVector(ThreadContext& context, const Vec4f& pos, const Vec4f& a, const Vec4f& b,
                        const SpectralVector& wavelengths, bool single_wavelength,
                        SpectralVector& value_out, float& pdf_out) const override;
};

// Scattering by molecules: (1 + cos^2) 3 / (16 pi), sampled exactly by inverting its cumulative
// distribution in the polar cosine.
class RayleighPhaseFunction : public PhaseFunction
{
public:
    RayleighPhaseFunction() : PhaseFunction(false) {}

    Vec4f sampleDirection(ThreadContext& context, SampleSource& samples, const Vec4f& pos,
                          const Vec4f& incoming_dir, const SpectralVector& wavelengths,
                          bool single_wavelength, SpectralVector& value_out,
                          float& pdf_out) const override;
    float evaluate(ThreadContext& context, const Vec4f& pos, const Vec4f& a, const Vec4f& b,
                   float wavelength) const override;
    void evaluateVector(ThreadContext& context, const Vec4f& pos, const Vec4f& a, const Vec4f& b,
                        const SpectralVector& wavelengths, bool single_wavelength,
                        SpectralVector& value_out, float& pdf_out) const override;

    // The polar cosine for u (u = 0 gives 1, u = 1 gives -1).
    static float sampleCosine(float u);
};

// Henyey-Greenstein scattering with the asymmetry g(lambda) of a spectrum, held to
// [-0.999, 0.999]. Wavelength dependent unless the spectrum is uniform; the direction follows
// lane 7's g.
class HenyeyGreensteinPhaseFunction : public PhaseFunction
{
public:
    explicit HenyeyGreensteinPhaseFunction(Spectrum* g);
    ~HenyeyGreensteinPhaseFunction() override;

    Vec4f sampleDirection(ThreadContext& context, SampleSource& samples, const Vec4f& pos,
                          const Vec4f& incoming_dir, const SpectralVector& wavelengths,
                          bool single_wavelength, SpectralVector& value_out,
                          float& pdf_out) const override;
    float evaluate(ThreadContext& context, const Vec4f& pos, const Vec4f& a, const Vec4f& b,
                   float wavelength) const override;
    void evaluateVector(ThreadContext& context, const Vec4f& pos, const Vec4f& a, const Vec4f& b,
                        const SpectralVector& wavelengths, bool single_wavelength,
                        SpectralVector& value_out, float& pdf_out) const override;

    // The polar cosine for u at asymmetry g; uniform in [-1, 1] for |g| < 1e-4, where the
    // inversion loses its precision.
    static float sampleCosine(float g, float u);
    // The density at polar cosine c. 1 + g^2 - 2 g c is formed as (1 - g)^2 + 2 g (1 - c), which
    // keeps its precision in the forward peak of g near 1.
    static float value(float g, float c);

    RefPtr<Spectrum> g;

private:
    float asymmetry(float wavelength) const
    {
        return wavelength_dependent ? clampedAsymmetry(wavelength) : uniform_g;
    }
    float clampedAsymmetry(float wavelength) const;

    float uniform_g; // the clamped value of a uniform spectrum (unused otherwise)
};

// A tabulated phase function: 11 tables over the scattering angle at 400 + 30 k nm, each turned
// into a distribution over theta / pi. A wavelength reads its nearest table; sampling reads
// lane 7's. The cumulus and haze classes differ only by their tables.
class MiePhaseFunction : public PhaseFunction
{
public:
    // tables: MIE_TABLE_WAVELENGTHS rows of MIE_TABLE_ANGLES values (MieTables.h).
    explicit MiePhaseFunction(const float* tables);

    Vec4f sampleDirection(ThreadContext& context, SampleSource& samples, const Vec4f& pos,
                          const Vec4f& incoming_dir, const SpectralVector& wavelengths,
                          bool single_wavelength, SpectralVector& value_out,
                          float& pdf_out) const override;
    float evaluate(ThreadContext& context, const Vec4f& pos, const Vec4f& a, const Vec4f& b,
                   float wavelength) const override;
    void evaluateVector(ThreadContext& context, const Vec4f& pos, const Vec4f& a, const Vec4f& b,
                        const SpectralVector& wavelengths, bool single_wavelength,
                        SpectralVector& value_out, float& pdf_out) const override;

    // The table of a wavelength: nearest of 400 + 30 k nm, clamped to 0 ... 10 (NaN reads 0).
    static int bucket(float wavelength)
    {
        const float f = (wavelength - 400.0f) * (10.0f / 300.0f) + 0.5f;
        if (!(f >= 1.0f))
            return 0;
        return f >= 10.0f ? 10 : static_cast<int>(f);
    }

    std::vector<Distribution1D> distributions;

private:
    // Density in solid angle of a scattering angle whose distribution density in theta / pi is
    // p: p / (2 pi^2 sin theta). The sine is kept above 1e-7, so that the exactly forward
    // direction has a large finite value rather than an infinite one.
    static float solidAngleDensity(float p, float sin_theta)
    {
        return p / (19.73921f * std::max(sin_theta, 1e-7f));
    }
};

// Cloud droplets (cumulus).
class MieCumulusPhaseFunction : public MiePhaseFunction
{
public:
    MieCumulusPhaseFunction();
};

// Haze aerosol.
class MieHazePhaseFunction : public MiePhaseFunction
{
public:
    MieHazePhaseFunction();
};
