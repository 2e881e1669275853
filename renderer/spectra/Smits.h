#pragma once

#include "graphics/Colour3f.h"
#include "renderer/base/SpectralVector.h"

#include <vector>

// RGB to spectrum by Smits' method: 380-720 nm in 10 bins of 34 nm, the colour
// written as a non-negative combination of seven basis spectra (white, cyan,
// magenta, yellow, red, green, blue) chosen by which channel is smallest. The
// result is piecewise constant; a colour with non-negative channels gives a
// non-negative spectrum.
//
// Wavelengths belong in [380, 720) nm; outside it the bin index is clamped to
// the end bins.

// The 10 bin values of the colour, in bin order.
std::vector<float> smitsRGBToBins(const Colour3f& rgb);

// The value at one wavelength. At the exact bin boundaries 380 + 34j nm it can
// pick the bin below the one smitsRGBToSpectrum picks.
float smitsRGBToSpectrumSingle(const Colour3f& rgb, float wavelength_nm);

// The values at a path's 8 wavelengths. Allocates nothing.
void smitsRGBToSpectrum(const Colour3f& rgb, const SpectralVector& wavelengths,
                        SpectralVector& values_out);

// The 10 bin values of a colour, padded to three 4-float vectors, for a colour converted again
// and again (a constant spectrum evaluated at every hit).
struct SmitsBins
{
    alignas(16) float v[12];
};
SmitsBins smitsBins(const Colour3f& rgb);

// The values of precomputed bins at a path's 8 wavelengths: the same values smitsRGBToSpectrum
// gives for their colour.
void smitsBinsToSpectrum(const SmitsBins& bins, const SpectralVector& wavelengths,
                         SpectralVector& values_out);
