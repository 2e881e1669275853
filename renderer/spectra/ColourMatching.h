#pragma once

#include "foundation/Vec4f.h"
#include "graphics/Colour3f.h"
#include "renderer/base/SpectralVector.h"

#include <cassert>

class Spectrum;

// CIE 1931 2-degree colour-matching functions. Two tables: a fine one at every
// whole nanometre over 360-830 nm, and a coarse one of 64 of its rows over
// 380-720 nm (row i at floor(380 + i x 340 / 63) nm) behind the fast look-ups.

// (x-bar, y-bar, z-bar) at the nearest coarse row; wavelengths outside the range
// (and NaN) give the end rows.
Colour3f cieXYZForWavelength(float wavelength_nm);

// The 64 x 3 floats of the coarse table, row-major.
const float* cieXYZTable();

// Row floor(wavelength - 360) of the fine table, converted to float. Callers
// pass 360 <= wavelength < 831.
Colour3f cieXYZForWavelengthFine(float wavelength_nm);

// Luminance of a path's 8 spectral samples: the 8-sample estimate of
// 683.002 x integral of y-bar x value over 400-700 nm, with d-lambda in metres.
float spectrumLuminanceVector(const SpectralVector& wavelengths, const SpectralVector& values);

// The spectrum integrated against the colour-matching functions at num_samples
// points of 400-700 nm, normalised so that a constant 1 gives XYZ near 1, then
// through xyzToLinearRGB, with negative (and NaN) channels set to 0.
Colour3f spectrumToLinearRGB(const Spectrum& spectrum, int num_samples);

// The spectrum's colour with its luminance normalised to Y = 1; not clamped. A
// spectrum without luminance gives non-finite channels.
Colour3f spectrumChromaticityRGB(const Spectrum& spectrum, int num_samples);

// The linear-RGB colour of one wavelength (fine table, not clamped).
Colour3f wavelengthToLinearRGB(double wavelength_nm);

// XYZ to linear sRGB for an equal-energy white.
inline Colour3f xyzToLinearRGB(const Colour3f& xyz)
{
    return Colour3f(3.1465213f * xyz.r - 1.6662115f * xyz.g - 0.48017013f * xyz.b,
                    -0.9955167f * xyz.r + 1.9557128f * xyz.g + 0.039769977f * xyz.b,
                    0.063587114f * xyz.r - 0.21456394f * xyz.g + 1.1508416f * xyz.b);
}

namespace ColourMatchingDetail
{
struct CoarseTables
{
    float rows3[64][3];
    // The same rows with a zero fourth component, so that a row loads as one
    // 4-float vector.
    alignas(16) float rows4[64][4];
    // See cieFlatSpectrumBalance.
    float flat_balance[3];
    // rows4 times flat_balance, channel by channel.
    alignas(16) float balanced_rows4[64][4];
    // The rows' y-bars alone, for the luminance.
    alignas(16) float ybar[64];
};
extern const CoarseTables cie_coarse;

// Nearest coarse row without clamping: in the table for 380 <= wavelength < 723.
inline int unclampedRow(float wavelength_nm)
{
    return (int)(wavelength_nm * 0.18529412f - 69.911766f);
}
} // namespace ColourMatchingDetail

// The nearest coarse row without clamping, for wavelengths inside the table
// only (the sky model's band centres).
inline void cieXYZForWavelengthUnclamped(float wavelength_nm, Colour3f& out)
{
    const int i = ColourMatchingDetail::unclampedRow(wavelength_nm);
    assert(i >= 0 && i < 64);
    const float* row = ColourMatchingDetail::cie_coarse.rows3[i];
    out = Colour3f(row[0], row[1], row[2]);
}

// The factors (X, Y, Z) that give a flat spectrum equal X, Y and Z as the path
// tracers see it: wavelengths uniform over 400-700 nm, each through its nearest
// coarse row. The colour-matching functions lose different shares of their area
// outside that band (z-bar more than y-bar below 400 nm, x-bar more beyond 700),
// so the plain rows would give the equal-energy white Y 0.19% above X and 0.37%
// above Z: a green cast of 0.58% after the conversion to RGB. Y keeps its
// factor 1, and with it every luminance.
inline Colour3f cieFlatSpectrumBalance()
{
    const float* b = ColourMatchingDetail::cie_coarse.flat_balance;
    return Colour3f(b[0], b[1], b[2]);
}

namespace ColourMatchingDetail
{
// The 8-wavelength look-up in a table of 4-float rows.
inline void rowsForWavelengths(const float (*rows)[4], const float wavelengths[8], Colour3f out[8])
{
    // Rows 0-6 are copied as 4 floats each, in order: the fourth float lands on
    // the next row's x, which the next copy then writes.
    for (int k = 0; k < 7; ++k)
    {
        assert(wavelengths[k] >= 400.0f && wavelengths[k] <= 700.0f);
        _mm_storeu_ps(&out[k].r, _mm_load_ps(rows[unclampedRow(wavelengths[k])]));
    }
    assert(wavelengths[7] >= 400.0f && wavelengths[7] <= 700.0f);
    const __m128 last = _mm_load_ps(rows[unclampedRow(wavelengths[7])]);
    _mm_storel_pi(reinterpret_cast<__m64*>(&out[7].r), last);
    _mm_store_ss(&out[7].b, _mm_movehl_ps(last, last));
}
} // namespace ColourMatchingDetail

// The 8-wavelength look-ups of the path tracers: nearest row, no clamping, no
// branch. Callers pass path wavelengths, 400-700 nm (checked in debug builds).
inline void cieXYZForWavelengths(const float wavelengths[8], Colour3f out[8])
{
    ColourMatchingDetail::rowsForWavelengths(ColourMatchingDetail::cie_coarse.rows4, wavelengths,
                                             out);
}

// The same rows times cieFlatSpectrumBalance: the path tracers' film weights.
inline void cieBalancedXYZForWavelengths(const float wavelengths[8], Colour3f out[8])
{
    ColourMatchingDetail::rowsForWavelengths(ColourMatchingDetail::cie_coarse.balanced_rows4,
                                             wavelengths, out);
}

inline void cieXYZForWavelengths4(const float wavelengths[8], Vec4f out[8])
{
    for (int k = 0; k < 8; ++k)
    {
        assert(wavelengths[k] >= 400.0f && wavelengths[k] <= 700.0f);
        out[k] = Vec4f(_mm_load_ps(
            ColourMatchingDetail::cie_coarse.rows4[ColourMatchingDetail::unclampedRow(wavelengths[k])]));
    }
}
