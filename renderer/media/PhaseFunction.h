#pragma once

#include "renderer/base/SpectralVector.h"
#include "foundation/RefCounted.h"
#include "foundation/Vec4f.h"

struct SampleSource;
class ThreadContext;

// Where light scatters to at a scattering event inside a medium. Every value is a density per
// steradian over the direction after scattering and integrates to 1 over the sphere.
//
// Directions are unit travel directions with w = 0: a is the direction before scattering, b the
// one after, and cos(theta) = a . b. The position is read only by functions that vary in space;
// the single-wavelength flag is handed on and changes no result.
//
// Immutable after construction; every operation is const, allocates nothing and takes its
// random numbers only from the caller's sample source.
class PhaseFunction : public RefCounted
{
public:
    explicit PhaseFunction(bool wavelength_dependent_) : wavelength_dependent(wavelength_dependent_)
    {
    }
    ~PhaseFunction() override {}

    // Samples the direction after scattering for a ray that arrived travelling along
    // incoming_dir. value_out receives the function's value at the 8 wavelengths and pdf_out the
    // density (per steradian) of the returned direction.
    virtual Vec4f sampleDirection(ThreadContext& context, SampleSource& samples, const Vec4f& pos,
                                  const Vec4f& incoming_dir, const SpectralVector& wavelengths,
                                  bool single_wavelength, SpectralVector& value_out,
                                  float& pdf_out) const = 0;

    // The value at one wavelength (nm).
    virtual float evaluate(ThreadContext& context, const Vec4f& pos, const Vec4f& a, const Vec4f& b,
                           float wavelength) const = 0;

    // The values at the 8 wavelengths, and the density with which sampleDirection returns b
    // for incoming direction a.
    virtual void evaluateVector(ThreadContext& context, const Vec4f& pos, const Vec4f& a,
                                const Vec4f& b, const SpectralVector& wavelengths,
                                bool single_wavelength, SpectralVector& value_out,
                                float& pdf_out) const = 0;

    // True when the shape changes with wavelength: sampling then follows the hero lane (7).
    const bool wavelength_dependent;
};
