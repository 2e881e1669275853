/*
 * These tests check how the loader turns scene wavelength data into the renderer's own forms.
 * Spectra go through buildSpectrum and the result is downcast, so each check can read its fields
 * and evaluate it; wavelength and angle tables go through buildAngleWavelengthTable and are read
 * back with getValue. Tabulated input gives its bounds in metres, while the converted tables work
 * in nanometres, so expected bounds are 1e9 times larger. Malformed input must end in a
 * SceneLoaderExcep, whose message is compared in whole or in part.
 */
#include "renderer/loader/SceneLoader.h"

#include "api/materials/MaterialClasses.h"
#include "api/materials/Spectrum.h"
#include "graphics/InterpolatedTable2D.h"
#include "renderer/spectra/AnalyticSpectra.h"
#include "renderer/base/SpectralVector.h"
#include "renderer/spectra/SpectrumGraph.h"
#include "renderer/spectra/SampleWavelengths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using Vestra::Reference;
using Vestra::SceneLoader;
using Vestra::SceneLoaderExcep;

namespace
{

// Start and end are in metres. Nothing is validated here, so empty value lists and reversed or NaN
// bounds reach the loader unchanged.
Reference<Vestra::Spectrum> regular(double start, double end, const std::vector<double>& v)
{
    Vestra::Vector<double> values;
    for (double x : v)
        values.push_back(x);
    return Reference<Vestra::Spectrum>(new Vestra::RegularSpectrum(start, end, values));
}

// Gives the exception's message, or an empty string when the conversion succeeds. An input
// accepted by mistake therefore fails both the exact comparisons and the substring searches below.
// Any other exception type passes through to the test framework.
std::string conversionError(const Reference<Vestra::Spectrum>& s)
{
    try
    {
        SceneLoader::buildSpectrum(s);
    }
    catch (SceneLoaderExcep& e)
    {
        return e.what();
    }
    return "";
}

// A kind the loader does not know.
class FutureKind : public Vestra::UniformSpectrum
{
public:
    FutureKind() : UniformSpectrum(1.0) {}
    // The class is still a UniformSpectrum to a dynamic_cast, so it is refused only if the loader
    // chooses the conversion by this code and not by the C++ type.
    int32_t getType() const override { return 5; }
};

} // namespace

TEST(SceneLoaderWavelengthDataTest, RegularTableRepeatsItsEndsOneStepBeyond)
{
    // Three values over 200 nm lie 100 nm apart. One extra step at each end turns 400 to 600 nm
    // into 300 to 700 nm, and the end values 1 and 3 are repeated there.
    const RefPtr<::Spectrum> s = SceneLoader::buildSpectrum(regular(400e-9, 600e-9, {1, 2, 3}));
    const SpectrumGraph* g = dynamic_cast<const SpectrumGraph*>(s.getPointer());
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->num_values, 5);
    EXPECT_EQ(g->values, (std::vector<float>{1, 1, 2, 3, 3}));
    EXPECT_FLOAT_EQ(g->start_wavelength, 300.f);
    EXPECT_FLOAT_EQ(g->end_wavelength, 700.f);
    EXPECT_FLOAT_EQ(g->evaluate(500.f), 2.f);
    // 650 nm lies between the last real sample at 600 nm and its copy at 700 nm, so interpolation
    // stays flat at 3.
    EXPECT_FLOAT_EQ(g->evaluate(650.f), 3.f);
    EXPECT_FLOAT_EQ(g->evaluate(450.f), 1.5f);
}

// Tables that stop short of the path band are padded with their end values, so the lookups of
// every path wavelength stay inside the table and see the end values beyond the data.
TEST(SceneLoaderWavelengthDataTest, NarrowRegularTablesCoverThePathBand)
{
    struct Case
    {
        double start, end;
        std::vector<double> values;
    };
    // The cases need different amounts of padding to span 400 to 700 nm. The first needs one 100
    // nm step on each side, the second only steps above, at least 14 of 20 nm, and the third two
    // steps of 150 nm below. The last has steps of a third of a nanometre, so it needs hundreds on
    // both sides.
    const std::vector<Case> cases = {
        {500e-9, 600e-9, {2, 4}},
        {380e-9, 420e-9, {1, 3, 5}},
        {650e-9, 800e-9, {7, 9}},
        {550e-9, 551e-9, {1, 2, 3, 4}},
    };
    for (const Case& c : cases)
    {
        const RefPtr<::Spectrum> s = SceneLoader::buildSpectrum(regular(c.start, c.end, c.values));
        const SpectrumGraph& g = dynamic_cast<const SpectrumGraph&>(*s);
        EXPECT_LE(g.start_wavelength, 400.f) << c.start;
        EXPECT_GE(g.end_wavelength, 700.f) << c.start;
        const double step = (c.end - c.start) / (double)(c.values.size() - 1) * 1e9;
        // Padding must not shift or resample the data: every original sample is still found at its
        // own wavelength.
        for (size_t i = 0; i < c.values.size(); ++i)
            EXPECT_NEAR(g.evaluate((float)(c.start * 1e9 + step * (double)i)), c.values[i], 1e-3);
        // The last value stays just below 1, so the wavelengths are tried at both ends of the
        // sampling range.
        for (float u : {0.f, 0.25f, 0.5f, 0.999999f})
        {
            SpectralVector w, out;
            sampleWavelengths(w, u);
            g.evaluateVector(w, out);
            for (int i = 0; i < 8; ++i)
            {
                const double nm = w[i];
                // The expected value is computed from the unpadded data: the end values outside it
                // and linear interpolation inside.
                double expected;
                if (nm <= c.start * 1e9)
                    expected = c.values.front();
                else if (nm >= c.end * 1e9)
                    expected = c.values.back();
                else
                {
                    // For the first case, 525 nm gives t = 0.25 and k = 0, so 2 + 0.25 (4 - 2) =
                    // 2.5. The branches above keep nm strictly inside the data, which keeps k + 1
                    // a valid index.
                    const double t = (nm - c.start * 1e9) / step;
                    const size_t k = (size_t)t;
                    expected = c.values[k] + (t - (double)k) * (c.values[k + 1] - c.values[k]);
                }
                EXPECT_NEAR(out[i], expected, 1e-3) << c.start << " at " << nm;
            }
        }
    }
}

TEST(SceneLoaderWavelengthDataTest, KindsConvertToTheirEngineForms)
{
    {
        const RefPtr<::Spectrum> s =
            SceneLoader::buildSpectrum(new Vestra::RGBSpectrum(-0.5, 0.25, 1.0, 2.2));
        const ::RGBSpectrum& rgb = dynamic_cast<const ::RGBSpectrum&>(*s);
        // The negative channel has to be clamped before the power is applied, since pow of a
        // negative base with exponent 2.2 is NaN.
        EXPECT_EQ(rgb.rgb.r, 0.f);
        EXPECT_EQ(rgb.rgb.g, std::pow(0.25f, 2.2f));
        EXPECT_EQ(rgb.rgb.b, 1.f);
    }
    {
        const RefPtr<::Spectrum> s = SceneLoader::buildSpectrum(new Vestra::RGBSpectrum(
            std::numeric_limits<double>::quiet_NaN(), 0.5, 2.0, 1.0));
        const ::RGBSpectrum& rgb = dynamic_cast<const ::RGBSpectrum&>(*s);
        // NaN becomes 0 as well, but there is no upper clamp: 2.0 comes through unchanged with
        // exponent 1.
        EXPECT_EQ(rgb.rgb.r, 0.f);
        EXPECT_EQ(rgb.rgb.g, 0.5f);
        EXPECT_EQ(rgb.rgb.b, 2.f);
    }
    {
        // Unlike the tabulated bounds, these wavelengths are already in nanometres. The second
        // argument is a width, so the peak runs from 500 to 520 nm; 510 nm gets the peak value 3
        // and 530 nm the base value 0.5.
        const RefPtr<::Spectrum> s =
            SceneLoader::buildSpectrum(new Vestra::PeakSpectrum(500.0, 20.0, 3.0, 0.5));
        const ::PeakSpectrum& p = dynamic_cast<const ::PeakSpectrum&>(*s);
        EXPECT_EQ(p.peak_wvlen_min, 500.f);
        EXPECT_EQ(p.peak_wvlen_max, 520.f);
        EXPECT_EQ(p.evaluate(510.f), 3.f);
        EXPECT_EQ(p.evaluate(530.f), 0.5f);
    }
    {
        const RefPtr<::Spectrum> s = SceneLoader::buildSpectrum(new Vestra::UniformSpectrum(0.25));
        EXPECT_EQ(dynamic_cast<const ::UniformSpectrum&>(*s).value, 0.25f);
    }
    {
        // The black body is tabulated at 32 wavelengths from 399 to 701 nm.
        const RefPtr<::Spectrum> s =
            SceneLoader::buildSpectrum(new Vestra::BlackBodySpectrum(5000.0, 2.0));
        const SpectrumGraph& g = dynamic_cast<const SpectrumGraph&>(*s);
        EXPECT_EQ(g.num_values, 32);
        EXPECT_FLOAT_EQ(g.start_wavelength, 399.f);
        EXPECT_FLOAT_EQ(g.end_wavelength, 701.f);
        const ::BlackBodySpectrum exact(5000.f, 2.f);
        for (int i = 0; i < 32; i += 7)
        {
            // Samples lie 302 / 31 nm apart, about 9.74 nm. These lookups fall on samples, so the
            // tolerance covers only rounding, not interpolation error.
            const float nm = 399.f + (float)i * 302.f / 31.f;
            EXPECT_NEAR(g.evaluate(nm), exact.evaluate(nm), 1e-5 * exact.evaluate(nm)) << i;
        }
        // Between samples the graph interpolates, close to the curve.
        EXPECT_NEAR(g.evaluate(555.f), exact.evaluate(555.f), 1e-3 * exact.evaluate(555.f));
    }
}

TEST(SceneLoaderWavelengthDataTest, BadWavelengthDataIsRefused)
{
    EXPECT_EQ(conversionError(new FutureKind()), "convert spectrum Error.");
    EXPECT_EQ(conversionError(regular(400e-9, 700e-9, {})),
              "A regular tabulated spectrum needs at least two values; it has 0.");
    EXPECT_EQ(conversionError(regular(400e-9, 700e-9, {1})),
              "A regular tabulated spectrum needs at least two values; it has 1.");
    const std::string reversed =
        "The end wavelength of a regular tabulated spectrum must lie above its start.";
    EXPECT_EQ(conversionError(regular(700e-9, 400e-9, {1, 2})), reversed);
    EXPECT_EQ(conversionError(regular(500e-9, 500e-9, {1, 2})), reversed);
    // NaN compares false with everything, so this message appears only if the check demands an end
    // above the start; a test for an end at or below the start would let NaN through.
    EXPECT_EQ(conversionError(regular(std::numeric_limits<double>::quiet_NaN(), 500e-9, {1, 2})),
              reversed);
    // The step is about 1e-6 nm, so padding this table out to 400 to 700 nm would take some 300
    // million values.
    EXPECT_NE(conversionError(regular(500e-9, 500.000001e-9, {1, 2})).find("too finely"),
              std::string::npos);
    // Bounds that overflow single precision once padded.
    EXPECT_NE(conversionError(regular(-1e300, 1e300, {1, 2})).find("outside the wavelengths"),
              std::string::npos);
    EXPECT_EQ(conversionError(Reference<Vestra::Spectrum>()),
              "Internal error: no spectrum to convert.");
}

namespace
{

// Values are stored row by row. Their number is not checked against rows times columns, which lets
// the tests build inconsistent tables.
Reference<Vestra::TabulatedSpectralData> table(int32_t rows, int32_t columns,
                                               const std::vector<double>& values,
                                               double start = 400e-9, double end = 700e-9)
{
    Reference<Vestra::TabulatedSpectralData> t(new Vestra::TabulatedSpectralData());
    t->start_wavelength = start;
    t->end_wavelength = end;
    t->num_rows = rows;
    t->num_columns = columns;
    for (double v : values)
        t->values.push_back(v);
    return t;
}

} // namespace

TEST(SceneLoaderWavelengthDataTest, AngleWavelengthTableRowsRunOverWavelength)
{
    // Rows at 400, 550 and 700 nm; columns at 0 and pi/2.
    const std::unique_ptr<InterpolatedTable2D> t =
        SceneLoader::buildAngleWavelengthTable(table(3, 2, {1, 2, 3, 4, 5, 6}));
    ASSERT_NE(t, nullptr);
    // Rows become the x axis, in nanometres, and columns the y axis, in radians, so getValue takes
    // the wavelength first. The value at row r and column c is number 2r + c of the list: 550 nm
    // at angle 0 is index 2, which holds 3.
    EXPECT_EQ(t->numX(), 3u);
    EXPECT_EQ(t->numY(), 2u);
    EXPECT_FLOAT_EQ(t->xStart(), 400.f);
    EXPECT_FLOAT_EQ(t->xEnd(), 700.f);
    EXPECT_FLOAT_EQ(t->yEnd(), 1.5707964f);

    const float half_pi = 1.5707964f;
    struct Lookup
    {
        float nm, angle, value;
    };
    const std::vector<Lookup> lookups = {
        {400.f, 0.f, 1.f},
        {400.f, half_pi, 2.f},
        {550.f, 0.f, 3.f},
        {700.f, half_pi, 6.f},
        // Halfway between 400 and 550 nm, a quarter of the way up the angles:
        // rows (1, 2) and (3, 4) give 1.25 and 3.25, halfway 2.25.
        {475.f, half_pi / 4.f, 2.25f},
        // Three quarters from 550 to 700 nm at pi/2: 4 + 0.75 (6 - 4).
        {662.5f, half_pi, 5.5f},
        // Clamped beyond the end.
        {800.f, 2.f, 6.f},
    };
    for (const Lookup& l : lookups)
        EXPECT_NEAR(t->getValue(l.nm, l.angle), l.value, 1e-5) << l.nm << " " << l.angle;

    // A null table is no error: the result is a null pointer, whereas buildSpectrum throws for a
    // null spectrum.
    EXPECT_EQ(SceneLoader::buildAngleWavelengthTable(Reference<Vestra::TabulatedSpectralData>()),
              nullptr);
}

TEST(SceneLoaderWavelengthDataTest, MalformedTablesAreRefused)
{
    struct Case
    {
        Reference<Vestra::TabulatedSpectralData> data;
        std::string error;
    };
    // The first two cases hold exactly rows times columns values, so only the check on the
    // dimensions can refuse them. 65536 x 65536 is 2^32, which wraps to 0 in 32 bits; a check for
    // too few values would then accept the four given here.
    const std::vector<Case> cases = {
        {table(1, 2, {1, 2}), "A wavelength and angle table needs at least two rows and two "
                              "columns; it has 1 x 2."},
        {table(2, 0, {}), "A wavelength and angle table needs at least two rows and two "
                          "columns; it has 2 x 0."},
        {table(2, 2, {1, 2, 3}), "A wavelength and angle table of 2 x 2 holds 3 values."},
        {table(65536, 65536, {1, 2, 3, 4}),
         "A wavelength and angle table of 65536 x 65536 holds 4 values."},
        {table(2, 2, {1, 2, 3, 4}, 700e-9, 400e-9),
         "The end wavelength of a wavelength and angle table must lie above its start."},
    };
    for (const Case& c : cases)
    {
        try
        {
            SceneLoader::buildAngleWavelengthTable(c.data);
            // Reached only when nothing was thrown. The failure is not fatal, so the remaining
            // cases still run.
            ADD_FAILURE() << "accepted: " << c.error;
        }
        catch (SceneLoaderExcep& e)
        {
            EXPECT_EQ(e.what(), c.error);
        }
    }
}
