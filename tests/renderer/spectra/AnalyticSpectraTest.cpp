/*
 * Checks spectra that are given by a formula (constant, box, RGB and black body) through their
 * point, vector, scaling, predicate, colour and code-generation calls. Expected values come from
 * literals, from a double-precision formula worked out here, or from a second route through the
 * library that must agree, such as evaluate against evaluateVector. Where the two routes should do
 * identical arithmetic the comparison is exact, while the black body gets tolerances because its
 * exponential magnifies rounding. The tests share no changing state, so they can run in any order.
 */
#include "renderer/spectra/AnalyticSpectra.h"

#include "foundation/Exception.h"
#include "renderer/spectra/ColourMatching.h"
#include "renderer/spectra/FastExp.h"
#include "tests/renderer/spectra/SpectrumTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace
{

const float nan_f = std::numeric_limits<float>::quiet_NaN();

// Lane k holds first + step * k, so (400, 37) gives 400, 437 and so on up to 659.
SpectralVector wavelengthsFrom(float first, float step)
{
    SpectralVector wl;
    for (int k = 0; k < 8; ++k)
        wl[k] = first + step * k;
    return wl;
}

} // namespace

TEST(AnalyticSpectraTest, PeakIsABoxWithInclusiveBounds)
{
    PeakSpectrum peak(500, 600, 2, 0.5f);
    struct Case
    {
        float lambda, before_scale, after_scale;
    };
    // Eight rows, one per vector lane, so the same table feeds both evaluate and evaluateVector. A
    // NaN wavelength must count as outside the box and give the base value.
    const Case cases[] = {{500, 2, 6},          {600, 2, 6},          {550, 2, 6},
                          {499.99f, 0.5f, 0.5f}, {600.01f, 0.5f, 0.5f}, {nan_f, 0.5f, 0.5f},
                          {-1e30f, 0.5f, 0.5f},  {1e30f, 0.5f, 0.5f}};
    for (int pass = 0; pass < 2; ++pass)
    {
        SpectralVector wl, out;
        for (int k = 0; k < 8; ++k)
            wl[k] = cases[k].lambda;
        peak.evaluateVector(wl, out);
        for (int k = 0; k < 8; ++k)
        {
            const float expected = pass == 0 ? cases[k].before_scale : cases[k].after_scale;
            EXPECT_EQ(peak.evaluate(cases[k].lambda), expected) << cases[k].lambda << " " << pass;
            EXPECT_EQ(out[k], expected) << cases[k].lambda << " " << pass;
        }
        // Scaling comes after the checks, so pass 0 sees the original and pass 1 the scaled
        // spectrum. The value inside the box goes from 2 to 6, while the base value is expected to
        // stay 0.5.
        peak.scale(3);
    }
    EXPECT_FALSE(peak.isZero());
    EXPECT_FALSE(peak.isUniform());
    EXPECT_FALSE(peak.isNearlyGrey());
}

TEST(AnalyticSpectraTest, UniformAndRGBPredicates)
{
    struct Case
    {
        const Spectrum* s;
        bool zero, uniform, grey;
    };
    const UniformSpectrum u0(0), u3(3);
    // The blue channels bracket the grey tolerance: 0.91 beside two ones still counts as nearly
    // grey, 0.8 does not. White and black have equal channels, yet an RGB spectrum is not expected
    // to report itself uniform.
    const RGBSpectrum white(Colour3f(1, 1, 1)), yellowish(Colour3f(1, 1, 0.8f)),
        black(Colour3f(0, 0, 0)), slight(Colour3f(1, 1, 0.91f)), red(Colour3f(1, 0, 0));
    const Case cases[] = {{&u0, true, true, true},         {&u3, false, true, true},
                          {&white, false, false, true},    {&yellowish, false, false, false},
                          {&black, true, false, true},     {&slight, false, false, true},
                          {&red, false, false, false}};
    for (const Case& c : cases)
    {
        // The pointer difference prints the row index, which tells which spectrum failed.
        EXPECT_EQ(c.s->isZero(), c.zero) << (&c - cases);
        EXPECT_EQ(c.s->isUniform(), c.uniform) << (&c - cases);
        EXPECT_EQ(c.s->isNearlyGrey(), c.grey) << (&c - cases);
    }
    // The stored colour comes back as it is, whatever its channels.
    const Colour3f odd(-1.0f, 1e30f, 0.25f);
    EXPECT_EQ(RGBSpectrum(odd).toLinearRGB(), odd);
    EXPECT_EQ(u3.toLinearRGB(), Colour3f(3.0f));

    UniformSpectrum u(2);
    u.scale(1.5f);
    SpectralVector out;
    u.evaluateVector(wavelengthsFrom(400, 37), out);
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(out[k], 3.0f);
    RGBSpectrum rgb(Colour3f(0.1f, 0.2f, 0.4f));
    rgb.scale(2);
    // Exact comparison works because doubling a float changes just its exponent, so 0.1f * 2 is
    // precisely 0.2f.
    EXPECT_EQ(rgb.toLinearRGB(), Colour3f(0.2f, 0.4f, 0.8f));
}

TEST(AnalyticSpectraTest, BlackBodyFollowsTheProgramsFormula)
{
    const BlackBodySpectrum bb(6500, 1);
    // numpy, all in float32:
    //   l = float32(500) * float32(1e-9)
    //   l**float32(-5) * float32(1.1909106e-16) / (exp(float32(0.0143843) / (float32(6500) * l)) - 1)
    const float reference = 46141870000000.0f;
    // The gap to the next float above the reference is 2^22, or 4194304, so the tolerance of two
    // gaps is under 2e-7 of the value.
    const float ulp = std::nextafter(reference, INFINITY) - reference;
    EXPECT_NEAR(bb.evaluate(500), reference, 2 * ulp);

    BlackBodySpectrum off(6500, 0);
    EXPECT_TRUE(off.isZero());
    EXPECT_FALSE(bb.isZero());
    EXPECT_EQ(off.evaluate(500), 0.0f);

    BlackBodySpectrum scaled(6500, 1);
    scaled.scale(4);
    EXPECT_FLOAT_EQ(scaled.evaluate(500), 4 * bb.evaluate(500));
}

TEST(AnalyticSpectraTest, BlackBodyAgreesWithPlancksLaw)
{
    // CODATA 2018 exact constants, in double.
    const double h = 6.62607015e-34, c = 299792458.0, k = 1.380649e-23;
    for (double T = 1500; T <= 10000; T += 500)
    {
        const BlackBodySpectrum bb((float)T, 1);
        for (double nm = 400; nm <= 700; nm += 10)
        {
            // The constants are in SI units, so nanometres become metres first.
            const double l = nm * 1e-9;
            const double planck = 2 * h * c * c / std::pow(l, 5) / std::expm1(h * c / (l * k * T));
            // The 1% leaves room for the slightly different constants in the float formula quoted
            // in the previous test. Its 0.0143843 is about 0.024% below h * c / k, and the
            // exponent multiplies that: at 1500 K and 400 nm the exponent is about 24, which gives
            // nearly 0.6%.
            EXPECT_NEAR(bb.evaluate((float)nm) / planck, 1.0, 0.01) << T << " K " << nm << " nm";
        }
    }
}

TEST(AnalyticSpectraTest, BlackBodyVectorMatchesSingleWavelengths)
{
    for (float T : {800.0f, 1500.0f, 3000.0f, 6500.0f, 10000.0f, 40000.0f})
    {
        const BlackBodySpectrum bb(T, 2.5f);
        for (float first = 400; first < 700; first += 3.7f)
        {
            SpectralVector wl = wavelengthsFrom(first, 37.5f), out;
            // Wraps lanes back into the range 400 to 700: 725 becomes 425. One subtraction is
            // enough, as the largest start plus 7 * 37.5 stays below 1000.
            for (int k = 0; k < 8; ++k)
                if (wl[k] > 700)
                    wl[k] -= 300;
            bb.evaluateVector(wl, out);
            for (int k = 0; k < 8; ++k)
            {
                const float single = bb.evaluate(wl[k]);
                // The tolerance is relative because emission spans many orders of magnitude. At
                // 800 K and 400 nm the exponent is near 45, where neighbouring floats lie 3.8e-6
                // apart, so a single rounding step there already shifts the result by about that
                // fraction.
                EXPECT_NEAR(out[k], single, 4e-6f * single) << T << " K " << wl[k] << " nm";
            }
        }
    }
    // Far below the visible range for a cold body the exponential overflows, as
    // expf does: zero emission, not garbage.
    SpectralVector out;
    // The exponent here is about 360, far beyond the 88.7 or so at which a float exponential
    // overflows.
    BlackBodySpectrum(100, 1).evaluateVector(SpectralVector(400.0f), out);
    EXPECT_EQ(out[0], BlackBodySpectrum(100, 1).evaluate(400.0f));
    EXPECT_EQ(out[0], 0.0f);
}

// exp8 of 8 aligned floats, compiled for eight lanes as its callers in the library are.
static VESTRA_WIDE_LANES void storeExp8(const float* in, float* out)
{
    _mm256_store_ps(out, exp8(_mm256_load_ps(in)));
}

// The eight-lane exponential, which the black body takes where the processor has it, gives
// the four-lane one's bits: over the range, at the clamps and past them, at the power-of-two
// steps, and for NaN.
TEST(AnalyticSpectraTest, EightLaneExponentialMatchesFourLaneBitForBit)
{
    // Must come before the first storeExp8 call, which would be an illegal instruction on such a
    // processor.
    if (!wideLanesAvailable())
        GTEST_SKIP() << "no eight-lane instructions";
    // 0.6931472 is ln 2, 88.72283 lies just below the log of the largest float, and -87.33654 is
    // about the log of the smallest normal one.
    std::vector<float> xs = {0.0f, -0.0f, 1e-30f, 0.5f, 0.6931472f, -0.6931472f, 88.72283f,
                             88.7229f, 89.0f, -87.33654f, -87.4f, -104.0f, 1e30f, -1e30f,
                             std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(),
                             std::numeric_limits<float>::quiet_NaN()};
    for (float x = -90.0f; x < 90.0f; x += 0.0137f)
        xs.push_back(x);
    // Pads to a multiple of eight so that the last 32-byte copy stays inside the vector.
    while (xs.size() % 8 != 0)
        xs.push_back(1.0f);
    for (size_t i = 0; i < xs.size(); i += 8)
    {
        // The aligned loads and stores need this, and a vector's storage does not promise it,
        // hence the copy. narrow + 4 is then 16-byte aligned, as the four-lane store requires.
        alignas(32) float in[8], narrow[8], wide[8];
        std::memcpy(in, &xs[i], sizeof in);
        _mm_store_ps(narrow, exp4(_mm_load_ps(in)));
        _mm_store_ps(narrow + 4, exp4(_mm_load_ps(in + 4)));
        storeExp8(in, wide);
        for (int k = 0; k < 8; ++k)
        {
            // Compared as integers because NaN never equals itself as a float, and 0 and -0 would
            // pass as equal.
            uint32_t a, b;
            std::memcpy(&a, narrow + k, 4);
            std::memcpy(&b, wide + k, 4);
            EXPECT_EQ(a, b) << "e^" << in[k];
        }
    }
}

TEST(AnalyticSpectraTest, ToLinearRGBIntegratesWith64Samples)
{
    const PeakSpectrum peak(450, 520, 1, 0.1f);
    // At 5000 K the emission is around 1e13 in mid-spectrum, so this factor brings it near 1.
    const BlackBodySpectrum bb(5000, 1e-13f);
    EXPECT_EQ(peak.toLinearRGB(), spectrumToLinearRGB(peak, 64));
    EXPECT_EQ(bb.toLinearRGB(), spectrumToLinearRGB(bb, 64));
    // A cold black body is red, a blue box is blue.
    const Colour3f warm = BlackBodySpectrum(2000, 1e-10f).toLinearRGB();
    EXPECT_GT(warm.r, warm.b);
    const Colour3f blue = PeakSpectrum(440, 480, 1, 0).toLinearRGB();
    EXPECT_GT(blue.b, blue.r);
}

TEST(AnalyticSpectraTest, SorrelCodeOfEachKind)
{
    // The "7" and "x" passed to emitSorrelCode end up in the function name. The constant, box and
    // RGB spectra share this same header.
    const std::string head = "def evalConstantSpectrum_7_x(SpectralVector wavelengths) SpectralVector :";
    EXPECT_EQ(withoutWhitespace(UniformSpectrum(0).emitSorrelCode(nullptr, "7", "x")),
              withoutWhitespace(head + "SpectralVector(0.f)"));
    EXPECT_EQ(withoutWhitespace(UniformSpectrum(0.25f).emitSorrelCode(nullptr, "7", "x")),
              withoutWhitespace(head + "SpectralVector(0.25f)"));

    std::string peak = head + "let peak_wvlen_min = 500.f peak_wvlen_max = 600.f base_value = 0.5f "
                              "peak_value = 2.f in SpectralVector([";
    // One call per lane, with a comma before each but the first.
    for (int i = 0; i < 8; ++i)
        peak += std::string(i ? ", " : "") +
                "evalPeakSpectrum(peak_wvlen_min, peak_wvlen_max, base_value, peak_value, "
                "wavelengths.v[" +
                std::to_string(i) + "])";
    peak += "]v)";
    const std::string peak_code = PeakSpectrum(500, 600, 2, 0.5f).emitSorrelCode(nullptr, "7", "x");
    EXPECT_EQ(withoutWhitespace(peak_code), withoutWhitespace(peak));
    // Checked on the raw text, since withoutWhitespace would drop the newline.
    EXPECT_EQ(peak_code.back(), '\n');

    // The ten decimals expose float rounding: 0.971 is printed as 0.9710000157.
    EXPECT_EQ(withoutWhitespace(RGBSpectrum(Colour3f(0, 1, 1)).emitSorrelCode(nullptr, "7", "x")),
              withoutWhitespace(head + "let spectrum = [0.9710000157, 0.9426000118, 1.0006999969, "
                                       "1.0006999969, 1.0006999969, 1.0006999969, 0.1563999951, "
                                       "0.0000000000, 0.0000000000, 0.0000000000]a in "
                                       "spectralReflectance(wavelengths, spectrum)"));

    try
    {
        BlackBodySpectrum(6500, 1).emitSorrelCode(nullptr, "7", "x");
        // Reached only if nothing was thrown. FAIL records the failure and returns, so the catch
        // below does not swallow it.
        FAIL() << "no exception";
    }
    catch (const Vestra::Exception& e)
    {
        EXPECT_EQ(e.what(), "BlackBodySpectrum::emitSorrelCode not implemented yet.");
    }
}
