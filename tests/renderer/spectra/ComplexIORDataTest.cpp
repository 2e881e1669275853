/*
 * Checks how ComplexIORData parses a text table given over photon energy, resamples it to 100
 * evenly spaced wavelengths and interpolates two values per lane from those samples. The fixture's
 * columns are straight lines in energy, so expected values follow from E = hc / lambda without a
 * second table. Rejected input has to raise a specific message and leave earlier samples as they
 * were.
 */
#include "renderer/spectra/ComplexIORData.h"

#include "foundation/Exception.h"
#include "foundation/FileUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace
{

// Gives each test its own temporary directory, made in SetUp and removed with its contents in
// TearDown, so tests running at the same time don't share files.
class ComplexIORDataTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/complex_ior_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { FileUtils::deleteDirectoryRecursive(dir); }

    std::string write(const std::string& name, const std::string& text)
    {
        const std::string path = dir + "/" + name;
        FileUtils::writeEntireFile(path, text);
        return path;
    }

    // Returns the message so that a case can be compared as text. A load that wrongly succeeds
    // yields the marker at the end, which matches no expected message; other exception types pass
    // through and fail the test.
    static std::string loadError(ComplexIORData& d, const std::string& text)
    {
        try
        {
            d.loadFromText(text);
        }
        catch (const Vestra::Exception& e)
        {
            return e.what();
        }
        return "(no exception)";
    }

    std::string dir;
};

// Rows at 1, 2 and 3 eV with columns (5, 4, 3) and (0.5, 1.5, 2.5): a = 6 - E
// and b = E - 0.5 on [1, 3] eV, the end values beyond.
const char* const fixture = "1\r\n1.0\t3.0 2\n\n5 0.5\r\n  4 1.5\n3 2.5f\ntrailing text";

} // namespace

TEST_F(ComplexIORDataTest, LoadsAndResamplesOverPhotonEnergy)
{
    ComplexIORData d;
    // The header's count of 2 is the number of intervals, so three rows follow. The text also
    // mixes line endings, tabs and blank lines, ends a number in "f" and has trailing words, which
    // the parser must accept.
    d.load(write("metal.txt", fixture));
    ASSERT_EQ(d.samples.size(), 100u);
    EXPECT_EQ(d.num_samples, 100);
    EXPECT_EQ(d.start_wavelength, 399.0f);
    EXPECT_EQ(d.end_wavelength, 701.0f);
    EXPECT_EQ(d.recip_spacing, 99.0f / 302.0f);
    for (int u = 0; u < 100; ++u)
    {
        const double lambda = 399.0 + u * 302.0 / 99.0;
        // CODATA hc in eV nm; the program's 1239.9967 lies 1.25e-4 above it, which
        // moves these columns by up to 4e-4.
        const double e = std::fmin(1239.84198 / lambda, 3.0);
        EXPECT_NEAR(d.samples[u].first, 6.0 - e, 5e-4) << lambda;
        EXPECT_NEAR(d.samples[u].second, e - 0.5, 5e-4) << lambda;
    }
    SpectralVector wl, a, b;
    const float w[8] = {399, 400, 450, 500, 550, 600, 650, 700.9f};
    for (int k = 0; k < 8; ++k)
        wl[k] = w[k];
    d.evaluate(wl, a, b);
    // At 500 nm the energy is 2.48 eV, and 6 - 2.48 = 3.52.
    EXPECT_NEAR(a[3], 3.52f, 2e-3f);
    for (int k = 0; k < 8; ++k)
    {
        const double e = std::fmin(1239.84198 / w[k], 3.0);
        // The tolerance is wider than for the stored samples because interpolating between them,
        // about 3.05 nm apart, adds its own error.
        EXPECT_NEAR(a[k], 6.0 - e, 2e-3) << w[k];
        EXPECT_NEAR(b[k], e - 0.5, 2e-3) << w[k];
    }
}

TEST_F(ComplexIORDataTest, BadFilesAreRefusedAndLeaveTheDataAlone)
{
    ComplexIORData d;
    d.loadFromText(fixture);
    // A copy of valid data, against which the object is compared after every failed load. Parsing
    // into the live samples and failing halfway would show up here.
    const auto before = d.samples;
    struct Case
    {
        const char* text;
        const char* message;
    };
    // Most of these fail on one point only. A count of 2 with two rows is one row short,
    // 2147483647 would overflow an int when the extra row is added, and 1e39 exceeds the float
    // range and becomes Inf.
    const Case cases[] = {
        {"2 1.0 3.0 2 5 0.5 4 1.5 3 2.5", "Only spectral units of eV supported right now."},
        {"1 1.0 3.0", "parse failed."},
        {"1 1.0 3.0 2 5 0.5 4 1.5", "parse failed."},
        {"1 1.0 3.0 2 5 0.5 4 1.5 3", "parse failed."},
        {"1 1.0 3.0 2 5 0.5 4 x 3 2.5", "parse failed."},
        {"", "parse failed."},
        {"eV 1 3 2", "parse failed."},
        {"1 1.0 3.0 two", "parse failed."},
        // A row count far beyond the file is refused before anything is allocated.
        {"1 1.0 3.0 2000000000 5 0.5", "parse failed."},
        {"1 1.0 3.0 2147483647 5 0.5", "parse failed."},
        {"1 1.0 3.0 0 5 0.5", "Invalid row count 0: the file must give at least 1."},
        {"1 1.0 3.0 -3 5 0.5", "Invalid row count -3: the file must give at least 1."},
        {"1 2 2 1 5 0.5 4 1.5", "Invalid energy range 2 to 2 eV: the energies must be finite and differ."},
        {"1 1 1e39 1 5 0.5 4 1.5",
         "Invalid energy range 1 to Inf eV: the energies must be finite and differ."},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(loadError(d, c.text), c.message) << c.text;
        EXPECT_EQ(d.samples, before) << c.text;
    }
    // An unreadable file raises the file layer's exception.
    EXPECT_THROW(d.load(dir + "/missing.txt"), FileUtils::FileUtilsExcep);
    EXPECT_EQ(d.samples, before);
}
