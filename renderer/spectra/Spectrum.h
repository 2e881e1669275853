#pragma once

#include "foundation/RefCounted.h"
#include "graphics/Colour3f.h"
#include "renderer/base/SpectralVector.h"

#include <string>

// What a shading-language code generator passes to the spectra it asks for
// code; no spectrum reads it.
class EmitSorrelCodeContext;

// A spectral distribution over wavelength in nm. Shared by counted reference and
// immutable once built (bar the scale operation of some kinds, which the owner
// applies before sharing); render threads evaluate it concurrently.
class Spectrum : public RefCounted
{
public:
    virtual ~Spectrum() {}

    virtual float evaluate(float wavelength_nm) const = 0;
    // The values at a path's 8 wavelengths. Allocates nothing.
    virtual void evaluateVector(const SpectralVector& wavelengths,
                                SpectralVector& values_out) const = 0;
    // 683.002 x integral over 400-700 nm of value x y-bar, d-lambda in metres
    // (200 steps).
    virtual float luminance() const;
    virtual bool isZero() const = 0;
    virtual bool isUniform() const { return false; }
    virtual bool isNearlyGrey() const { return false; }
    virtual Colour3f toLinearRGB() const = 0;
    // Shading-language source defining "evalConstantSpectrum_" + id + "_" +
    // suffix, from the wavelengths to their values.
    virtual std::string emitSorrelCode(const EmitSorrelCodeContext* context, const std::string& id,
                                       const std::string& suffix) const = 0;
};
