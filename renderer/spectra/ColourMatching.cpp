#include "renderer/spectra/ColourMatching.h"

#include "renderer/spectra/Spectrum.h"

#include <algorithm>

namespace
{

// CIE 1931 2-degree colour-matching functions (x-bar, y-bar, z-bar) at every
// whole nanometre of 360-830 nm. Generated at build time from the published
// 5 nm values (colord-data's CIE1931-2deg-XYZ.cmf) by Sprague interpolation.
constexpr double cie_fine[471][3] = {
#include "renderer/spectra/CIEFineTable.inc"
};

constexpr ColourMatchingDetail::CoarseTables makeCoarseTables()
{
    ColourMatchingDetail::CoarseTables t{};
    for (int i = 0; i < 64; ++i)
    {
        const int nm = (380 * 63 + i * 340) / 63;
        for (int c = 0; c < 3; ++c)
        {
            t.rows3[i][c] = (float)cie_fine[nm - 360][c];
            t.rows4[i][c] = t.rows3[i][c];
        }
        t.rows4[i][3] = 0.0f;
        t.ybar[i] = t.rows3[i][1];
    }
    // The mean of each row set over 400-700 nm as the look-up reads it: row k serves
    // the wavelengths whose index trunc(lambda a - b) is k, [(k + b) / a,
    // (k + 1 + b) / a), with a and b the look-up's float constants.
    const double a = 0.18529412f, b = 69.911766f;
    double mean[3] = {0.0, 0.0, 0.0};
    for (int k = 0; k < 64; ++k)
    {
        const double lo = std::max(400.0, (k + b) / a);
        const double hi = std::min(700.0, (k + 1 + b) / a);
        if (hi > lo)
            for (int c = 0; c < 3; ++c)
                mean[c] += t.rows3[k][c] * (hi - lo);
    }
    t.flat_balance[0] = (float)(mean[1] / mean[0]);
    t.flat_balance[1] = 1.0f;
    t.flat_balance[2] = (float)(mean[1] / mean[2]);
    for (int i = 0; i < 64; ++i)
        for (int c = 0; c < 4; ++c)
            t.balanced_rows4[i][c] = t.rows4[i][c] * (c < 3 ? t.flat_balance[c] : 0.0f);
    return t;
}

} // namespace

// A constant expression, so the table is ready before any dynamic initialiser
// elsewhere could read it.
const ColourMatchingDetail::CoarseTables ColourMatchingDetail::cie_coarse = makeCoarseTables();

Colour3f cieXYZForWavelength(float wavelength_nm)
{
    // Clamped as a float, so that NaN and huge wavelengths never reach the
    // integer conversion.
    const float f = (wavelength_nm - 380.0f) * 0.18529412f + 0.5f;
    int i;
    if (!(f >= 0.0f))
        i = 0;
    else if (f >= 63.0f)
        i = 63;
    else
        i = (int)f;
    const float* row = ColourMatchingDetail::cie_coarse.rows3[i];
    return Colour3f(row[0], row[1], row[2]);
}

const float* cieXYZTable()
{
    return &ColourMatchingDetail::cie_coarse.rows3[0][0];
}

Colour3f cieXYZForWavelengthFine(float wavelength_nm)
{
    const int i = (int)(wavelength_nm - 360.0f);
    assert(i >= 0 && i < 471);
    return Colour3f((float)cie_fine[i][0], (float)cie_fine[i][1], (float)cie_fine[i][2]);
}

float spectrumLuminanceVector(const SpectralVector& wavelengths, const SpectralVector& values)
{
    // The clamped row index of cieXYZForWavelength, on 4 lanes at a time: max
    // with 0 first also turns NaN into 0, as the scalar form does.
    const __m128 scale = _mm_set1_ps(0.18529412f);
    const __m128 offset = _mm_set1_ps(380.0f);
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 last = _mm_set1_ps(63.0f);
    __m128i rows[2];
    for (int h = 0; h < 2; ++h)
    {
        __m128 f = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(wavelengths.half(h), offset), scale), half);
        f = _mm_min_ps(_mm_max_ps(f, _mm_setzero_ps()), last);
        rows[h] = _mm_cvttps_epi32(f);
    }
    // The y-bars of two lanes as doubles, read from the table by the indices in their lanes.
    const float* table = ColourMatchingDetail::cie_coarse.ybar;
    auto ybars = [table](int a, int b) {
        return _mm_cvtps_pd(_mm_unpacklo_ps(_mm_load_ss(table + a), _mm_load_ss(table + b)));
    };
    const __m128d ybar[4] = {
        ybars(_mm_cvtsi128_si32(rows[0]), _mm_extract_epi32(rows[0], 1)),
        ybars(_mm_extract_epi32(rows[0], 2), _mm_extract_epi32(rows[0], 3)),
        ybars(_mm_cvtsi128_si32(rows[1]), _mm_extract_epi32(rows[1], 1)),
        ybars(_mm_extract_epi32(rows[1], 2), _mm_extract_epi32(rows[1], 3))};
    // The products and their sum in double, two lanes at a time (a tree of
    // additions rather than a chain of eight).
    __m128d acc[4];
    for (int p = 0; p < 4; ++p)
        acc[p] = _mm_mul_pd(_mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(
                                reinterpret_cast<const __m128i*>(&values.v[2 * p])))),
                            ybar[p]);
    const __m128d s2 = _mm_add_pd(_mm_add_pd(acc[0], acc[1]), _mm_add_pd(acc[2], acc[3]));
    const double sum = _mm_cvtsd_f64(_mm_add_sd(s2, _mm_unpackhi_pd(s2, s2)));
    return (float)(sum * 683.002 * (300 * 1e-9) * 0.125);
}

namespace
{

struct XYZSums
{
    double x = 0, y = 0, z = 0;
};

XYZSums sumXYZ(const Spectrum& spectrum, int num_samples, double step)
{
    XYZSums s;
    for (int i = 0; i < num_samples; ++i)
    {
        const float lambda = (float)(400.0 + step * i);
        const double v = spectrum.evaluate(lambda);
        const Colour3f cmf = cieXYZForWavelength(lambda);
        s.x += cmf.r * v;
        s.y += cmf.g * v;
        s.z += cmf.b * v;
    }
    return s;
}

} // namespace

Colour3f spectrumToLinearRGB(const Spectrum& spectrum, int num_samples)
{
    const double step = 300.0 / num_samples;
    const XYZSums s = sumXYZ(spectrum, num_samples, step);
    // The integrals of the colour-matching functions over 400-700 nm, so that a
    // constant 1 comes out near XYZ (1, 1, 1).
    const Colour3f xyz((float)(step * s.x / 106.55104719276096),
                       (float)(step * s.y / 106.72237420137947),
                       (float)(step * s.z / 106.36494281011481));
    const Colour3f rgb = xyzToLinearRGB(xyz);
    // std::max(0, NaN) is 0: the comparison fails and the first argument wins.
    return Colour3f(std::max(0.0f, rgb.r), std::max(0.0f, rgb.g), std::max(0.0f, rgb.b));
}

Colour3f spectrumChromaticityRGB(const Spectrum& spectrum, int num_samples)
{
    const XYZSums s = sumXYZ(spectrum, num_samples, 300.0 / num_samples);
    return xyzToLinearRGB(Colour3f((float)(s.x / s.y), 1.0f, (float)(s.z / s.y)));
}

Colour3f wavelengthToLinearRGB(double wavelength_nm)
{
    return xyzToLinearRGB(cieXYZForWavelengthFine((float)wavelength_nm));
}
