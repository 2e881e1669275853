/*
 * Checks two spectra defined by samples: SpectrumGraph, with evenly spaced values, and
 * IrregularSpectrum, with its own wavelength for each value. They differ outside their samples:
 * the graph extends its first segment downwards and holds its last value upwards, while the
 * irregular one returns 0. Scalar and vector evaluation are compared on the same inputs, and
 * constructors are tried with bad counts. The graph's emitted Sorrel code is compared as text,
 * whereas the irregular spectrum must throw when asked for code.
 */
#include "renderer/spectra/IrregularSpectrum.h"
#include "renderer/spectra/SpectrumGraph.h"

#include "foundation/Exception.h"
#include "renderer/spectra/AnalyticSpectra.h"
#include "renderer/spectra/ColourMatching.h"
#include "tests/renderer/spectra/SpectrumTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace
{

const float nan_f = std::numeric_limits<float>::quiet_NaN();

// Turns the outcome of a call into text, so one comparison covers both that it threw and what it
// said.
std::string exceptionText(const std::function<void()>& f)
{
    try
    {
        f();
    }
    catch (const Vestra::Exception& e)
    {
        return e.what();
    }
    return "(no exception)";
}

} // namespace

TEST(SampledSpectraTest, GraphInterpolatesClampedAboveAndExtendedBelow)
{
    const float v[3] = {1, 2, 3};
    const SpectrumGraph g(3, v, 400, 600, 1.0);
    EXPECT_EQ(g.spacing, 100.0f);
    EXPECT_EQ(g.recip_spacing, 0.01f);
    struct Case
    {
        float lambda, expected;
    };
    // Below 400 the first segment's line goes on: at 350 it gives 1 + (350 - 400) x 0.01 = 0.5 and
    // at 300 it gives 0. Above 600 the last value, 3, is held, and 1e30 must not overflow the
    // index.
    const Case cases[] = {{400, 1},   {450, 1.5f}, {500, 2}, {600, 3},     {700, 3},
                          {1e30f, 3}, {300, 0},    {350, 0.5f}, {599.99f, 2.9999f}};
    for (const Case& c : cases)
        EXPECT_NEAR(g.evaluate(c.lambda), c.expected, 1e-5f) << c.lambda;
    // NaN never reaches the index conversion.
    EXPECT_TRUE(std::isnan(g.evaluate(nan_f)));

    SpectralVector wl, out;
    const float inside[8] = {400, 410, 450, 499.5f, 500, 550, 575, 599};
    // The vector form is compared only for wavelengths from 400 to below 600, so this says nothing
    // about how it treats values outside the graph.
    for (int k = 0; k < 8; ++k)
        wl[k] = inside[k];
    g.evaluateVector(wl, out);
    for (int k = 0; k < 8; ++k)
        EXPECT_NEAR(out[k], g.evaluate(inside[k]), 1e-5f) << inside[k];
    EXPECT_NEAR(out[4], 2.0f, 1e-6f);
}

TEST(SampledSpectraTest, GraphConstructors)
{
    const SpectrumGraph zeros(5, 400, 700);
    EXPECT_EQ(zeros.values, std::vector<float>(5, 0.0f));
    EXPECT_EQ(zeros.num_values, 5);

    // Sampling another spectrum at start + (end - start) i / (n - 1).
    const PeakSpectrum peak(500, 600, 2, 0.5f);
    // The four samples fall at 400, 500, 600 and 700 nm. Getting 2 at both 500 and 600 shows that
    // both edges count as inside the peak.
    const SpectrumGraph sampled(peak, 4, 400, 700);
    EXPECT_EQ(sampled.values, (std::vector<float>{0.5f, 2, 2, 0.5f}));

    const float f[2] = {3, 5};
    EXPECT_EQ(SpectrumGraph(2, f, 400, 700, 0.5).values, (std::vector<float>{1.5f, 2.5f}));
    // The double form multiplies in double: 0.1 x 3 is not rounded twice.
    const double d[2] = {0.1, 1e-3};
    EXPECT_EQ(SpectrumGraph(2, d, 400, 700, 3.0).values,
              (std::vector<float>{(float)(0.1 * 3.0), (float)(1e-3 * 3.0)}));

    SpectrumGraph edit(3, 400, 600);
    // evaluate must read the edited value, so nothing computed at construction may stand in for
    // the table.
    edit.setValue(1, 7);
    EXPECT_EQ(edit.evaluate(500), 7.0f);
    EXPECT_FALSE(edit.isZero());
    EXPECT_EQ(edit.toLinearRGB(), spectrumToLinearRGB(edit, 64));

    // Fewer than two values would divide by zero or read past the table.
    for (int n : {1, 0, -1})
    {
        const std::string msg =
            "A spectrum graph needs at least two values, not " + std::to_string(n) + ".";
        // All four constructors must test the count before using it, since n - 1 is the divisor
        // for the spacing and the sampling step. The shared message shows the count as it was
        // passed.
        EXPECT_EQ(exceptionText([&] { SpectrumGraph(n, 400, 700); }), msg);
        EXPECT_EQ(exceptionText([&] { SpectrumGraph(peak, n, 400, 700); }), msg);
        EXPECT_EQ(exceptionText([&] { SpectrumGraph(n, f, 400, 700, 1.0); }), msg);
        EXPECT_EQ(exceptionText([&] { SpectrumGraph(n, d, 400, 700, 1.0); }), msg);
    }
}

TEST(SampledSpectraTest, GraphSorrelCode)
{
    const float v[3] = {1, 2.5f, 0};
    const SpectrumGraph g(3, v, 400, 600, 1.0);
    std::string expected = "data_3_s = [1.f, 2.5f, 0.f]a "
                           "def evalConstantSpectrum_3_s(SpectralVector wavelengths) SpectralVector : "
                           "SpectralVector([";
    // Each lane subtracts the start, 400, and multiplies by the reciprocal spacing, 0.01, to get a
    // position in the array of 3. The ids "3" and "s" are joined into the data and function names,
    // which keeps names from different graphs apart.
    for (int k = 0; k < 8; ++k)
        expected += std::string(k ? ", " : "") + "getUnitInterpolatedArrayValue(data_3_s, " +
                    "wavelengths.v[" + std::to_string(k) + "] - 400.f, 0.01f, 3)";
    expected += "]v)";
    // Whitespace is removed from both sides, so changes in layout don't fail the test but any
    // other change in the text does.
    EXPECT_EQ(withoutWhitespace(g.emitSorrelCode(nullptr, "3", "s")), withoutWhitespace(expected));

    // 1001 values: the array takes three lines (0-400, 401-800, 801-1000).
    SpectrumGraph big(1001, 400, 700);
    for (int i = 0; i < 1001; ++i)
        big.setValue(i, (float)i);
    const std::string code = big.emitSorrelCode(nullptr, "b", "t");
    // Keeps just the array literal, up to and including its "]a" ending, so that line breaks in
    // the function after it aren't counted.
    const std::string array = code.substr(0, code.find("]a") + 2);
    std::vector<std::string> lines;
    size_t pos = 0;
    for (size_t nl; (nl = array.find('\n', pos)) != std::string::npos; pos = nl + 1)
        lines.push_back(array.substr(pos, nl - pos));
    // The last piece has no newline after it, so the loop doesn't add it.
    lines.push_back(array.substr(pos));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].substr(0, 16), "data_b_t = [0.f,");
    // The break comes after the value with index 400, so the first line holds 401 values and the
    // second 400. The separator is written before the newline.
    EXPECT_EQ(lines[0].substr(lines[0].size() - 7), "400.f, ");
    EXPECT_EQ(lines[1].substr(0, 6), "401.f,");
    EXPECT_EQ(lines[1].substr(lines[1].size() - 7), "800.f, ");
    EXPECT_EQ(lines[2].substr(0, 6), "801.f,");
    EXPECT_EQ(lines[2].substr(lines[2].size() - 8), "1000.f]a");
}

TEST(SampledSpectraTest, IrregularInterpolatesInsideItsSamples)
{
    const double wl[2] = {400, 500}, val[2] = {1, 3};
    IrregularSpectrum s(wl, val, 2);
    struct Case
    {
        float lambda, expected;
    };
    // At exactly the first wavelength the first value, not 0.
    const Case cases[] = {{400, 1}, {450, 2}, {500, 3}, {500.01f, 0}, {399, 0}, {nan_f, 0}};
    // Six cases fill lanes 0 to 5; lanes 6 and 7 keep the valid 450 nm.
    SpectralVector w(450.0f), out;
    for (size_t k = 0; k < std::size(cases); ++k)
    {
        EXPECT_FLOAT_EQ(s.evaluate(cases[k].lambda), cases[k].expected) << cases[k].lambda;
        w[(int)k] = cases[k].lambda;
    }
    s.evaluateVector(w, out);
    for (size_t k = 0; k < std::size(cases); ++k)
        EXPECT_FLOAT_EQ(out[(int)k], cases[k].expected) << cases[k].lambda;

    // Scaling changes the stored values in place: 2 at 450 nm becomes 4, and the first value, 1,
    // becomes 2.
    s.scale(2);
    EXPECT_FLOAT_EQ(s.evaluate(450), 4.0f);
    EXPECT_FLOAT_EQ(s.evaluate(400), 2.0f);
    EXPECT_FALSE(s.isZero());
    EXPECT_EQ(s.toLinearRGB(), spectrumToLinearRGB(s, 64));

    // A count of zero or less must give an empty spectrum instead of a huge allocation, and
    // evaluating it must return 0 without touching a first or last sample.
    const IrregularSpectrum empty(wl, val, 0), negative(wl, val, -4);
    EXPECT_TRUE(empty.samples.empty());
    EXPECT_TRUE(negative.samples.empty());
    EXPECT_EQ(empty.evaluate(450), 0.0f);

    EXPECT_EQ(exceptionText([&] { s.emitSorrelCode(nullptr, "1", "2"); }),
              "IrregularSpectrum::emitSorrelCode not implemented yet.");
}
