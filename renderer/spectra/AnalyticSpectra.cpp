/*
 * Evaluates box, RGB and Planck spectra at one wavelength or at eight together, and writes spectra
 * out as Sorrel source text. Conversion to RGB of the box and Planck kinds goes back through their
 * scalar evaluate, so the scalar and eight-lane forms have to describe the same curve. Emitted
 * functions share one header line and carry the current parameters as literals, so a later call to
 * scale does not reach text already produced.
 */
#include "renderer/spectra/AnalyticSpectra.h"

#include "foundation/Exception.h"
#include "foundation/StringUtils.h"
#include "renderer/spectra/ColourMatching.h"
#include "renderer/spectra/FastExp.h"
#include "renderer/spectra/Smits.h"

#include <cmath>

namespace
{

// Ends after the colon and newline, so the caller must append an indented body. Id "4" and suffix
// "x" give the name evalConstantSpectrum_4_x; each pair must be distinct within one program, or
// two functions get the same name and signature.
std::string functionHead(const std::string& id, const std::string& suffix)
{
    return "def evalConstantSpectrum_" + id + "_" + suffix +
           "(SpectralVector wavelengths) SpectralVector :\n";
}

} // namespace

// ---- UniformSpectrum ----

std::string UniformSpectrum::emitSorrelCode(const EmitSorrelCodeContext*, const std::string& id,
                                            const std::string& suffix) const
{
    return functionHead(id, suffix) + "\tSpectralVector(" + StringUtils::floatLiteralString(value) +
           ")\n";
}

// ---- PeakSpectrum ----

Colour3f PeakSpectrum::toLinearRGB() const
{
    // The 64 samples lie 300 / 64 = 4.6875 nm apart from 400 nm up, so a narrower peak can fall
    // between two of them and leave only the base value in the colour.
    return spectrumToLinearRGB(*this, 64);
}

std::string PeakSpectrum::emitSorrelCode(const EmitSorrelCodeContext*, const std::string& id,
                                         const std::string& suffix) const
{
    std::string s = functionHead(id, suffix);
    s += "\tlet\n";
    s += "\t\tpeak_wvlen_min = " + StringUtils::floatLiteralString(peak_wvlen_min) + "\n";
    s += "\t\tpeak_wvlen_max = " + StringUtils::floatLiteralString(peak_wvlen_max) + "\n";
    s += "\t\tbase_value = " + StringUtils::floatLiteralString(base_value) + "\n";
    s += "\t\tpeak_value = " + StringUtils::floatLiteralString(peak_value) + "\n";
    s += "\tin\n\t\tSpectralVector([";
    // evalPeakSpectrum takes a single wavelength, hence one call for each of the eight lanes, all
    // sharing the let bindings above.
    for (int i = 0; i < 8; ++i)
    {
        if (i > 0)
            s += ", ";
        s += "evalPeakSpectrum(peak_wvlen_min, peak_wvlen_max, base_value, peak_value, "
             "wavelengths.v[" +
             std::to_string(i) + "])";
    }
    s += "]v)\n";
    return s;
}

// ---- RGBSpectrum ----

float RGBSpectrum::evaluate(float wavelength_nm) const
{
    // Works from rgb while evaluateVector reads the stored bins, so a direct write to rgb would
    // make the two disagree.
    return smitsRGBToSpectrumSingle(rgb, wavelength_nm);
}

void RGBSpectrum::evaluateVector(const SpectralVector& wavelengths,
                                 SpectralVector& values_out) const
{
    smitsBinsToSpectrum(bins, wavelengths, values_out);
}

bool RGBSpectrum::isNearlyGrey() const
{
    // The largest pairwise difference, which equals the highest channel minus the lowest. For
    // (0.5, 0.5, 0.46) it is 0.04 against a limit of about 0.0487, so the colour counts as grey;
    // for (0.5, 0.5, 0.4) it is 0.1 against 0.0467, so it does not. Black passes as 0 >= 0, and a
    // NaN channel makes the limit NaN and the test false.
    const float d = std::fmax(std::fabs(rgb.r - rgb.b),
                              std::fmax(std::fabs(rgb.g - rgb.b), std::fabs(rgb.r - rgb.g)));
    const double m = (double)(rgb.r + rgb.g + rgb.b) * 0.3333 * (double)0.1f;
    return m >= (double)d;
}

std::string RGBSpectrum::emitSorrelCode(const EmitSorrelCodeContext*, const std::string& id,
                                        const std::string& suffix) const
{
    // Computed afresh from rgb; this local vector hides the member of the same name.
    const std::vector<float> bins = smitsRGBToBins(rgb);
    std::string s = functionHead(id, suffix);
    s += "\tlet\n\t\tspectrum = [";
    for (size_t i = 0; i < bins.size(); ++i)
    {
        if (i > 0)
            s += ", ";
        s += StringUtils::doubleToStringNDecimalPlaces(bins[i], 10);
    }
    s += "]a\n\tin\n\t\tspectralReflectance(wavelengths, spectrum)\n";
    return s;
}

// ---- BlackBodySpectrum ----

float BlackBodySpectrum::evaluate(float wavelength_nm) const
{
    // 1.1909106e-16 (2hc^2, W m^2 / sr) and 0.0143843 (hc/k, m K) are the
    // program's own constants; results must match them, not CODATA's.
    const float lambda_m = wavelength_nm * 1e-9f;
    // At 500 nm and 5000 K the exponent is 0.0143843 / 0.0025 = 5.754, and the radiance about
    // 1.21e13 times gain. When the exponent passes about 88.7 (below some 324 K at 500 nm) exp
    // overflows to infinity and the quotient becomes 0.
    return std::pow(lambda_m, -5.0f) * 1.1909106e-16f /
           (std::exp(0.0143843f / (temperature * lambda_m)) - 1.0f) * gain;
}

namespace
{
// evaluateVector's operations on all 8 lanes at once, with the same results.
VESTRA_WIDE_LANES void blackBodyWide(const float* wavelengths_nm, float c_over_t, float gain,
                                     float* values_out)
{
    // Call only when wideLanesAvailable has returned true. The loads and stores are the aligned
    // kind, so both pointers must be on 32-byte boundaries. The grouping of the products follows
    // the four-lane loop in evaluateVector; float products depend on grouping, so regroup both or
    // neither.
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 lambda_m = _mm256_mul_ps(_mm256_load_ps(wavelengths_nm), _mm256_set1_ps(1e-9f));
    const __m256 r = _mm256_div_ps(one, lambda_m);
    const __m256 r2 = _mm256_mul_ps(r, r);
    const __m256 r5 = _mm256_mul_ps(_mm256_mul_ps(r2, r2), r);
    const __m256 e = exp8(_mm256_mul_ps(_mm256_set1_ps(c_over_t), r));
    _mm256_store_ps(values_out,
                    _mm256_mul_ps(_mm256_div_ps(_mm256_mul_ps(r5, _mm256_set1_ps(1.1909106e-16f)),
                                                _mm256_sub_ps(e, one)),
                                  _mm256_set1_ps(gain)));
}
} // namespace

void BlackBodySpectrum::evaluateVector(const SpectralVector& wavelengths,
                                       SpectralVector& values_out) const
{
    // Asked once, at the first call, and shared by all black bodies, since this runs for every set
    // of wavelengths.
    static const bool wide = wideLanesAvailable();
    if (wide)
    {
        blackBodyWide(&wavelengths[0], 0.0143843f / temperature, gain, &values_out[0]);
        return;
    }
    // The same formula on 4 lanes at a time, within a few ulps of evaluate:
    // lambda^-5 as (1 / lambda)^5, the exponent as (c / T) x (1 / lambda), and exp
    // by exp4.
    const __m128 nm_to_m = _mm_set1_ps(1e-9f), one = _mm_set1_ps(1.0f);
    const __m128 c_over_t = _mm_set1_ps(0.0143843f / temperature), g = _mm_set1_ps(gain);
    __m128 out[2];
    for (int h = 0; h < 2; ++h)
    {
        const __m128 lambda_m = _mm_mul_ps(wavelengths.half(h), nm_to_m);
        const __m128 r = _mm_div_ps(one, lambda_m);
        const __m128 r2 = _mm_mul_ps(r, r);
        const __m128 r5 = _mm_mul_ps(_mm_mul_ps(r2, r2), r);
        const __m128 e = exp4(_mm_mul_ps(c_over_t, r));
        out[h] = _mm_mul_ps(_mm_div_ps(_mm_mul_ps(r5, _mm_set1_ps(1.1909106e-16f)),
                                       _mm_sub_ps(e, one)),
                            g);
    }
    // Stored only after both halves have been read, so the loop never reads a wavelength it has
    // already overwritten.
    values_out.set(out[0], out[1]);
}

Colour3f BlackBodySpectrum::toLinearRGB() const
{
    // Absolute radiance goes in without normalising, so the channels scale with gain and can be
    // very large.
    return spectrumToLinearRGB(*this, 64);
}

std::string BlackBodySpectrum::emitSorrelCode(const EmitSorrelCodeContext*, const std::string&,
                                              const std::string&) const
{
    throw Vestra::Exception("BlackBodySpectrum::emitSorrelCode not implemented yet.");
}
