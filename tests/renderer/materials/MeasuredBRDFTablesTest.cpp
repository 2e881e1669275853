/*
 * Checks the two table readers directly, without a material around them. The MERL tests share one
 * file, written and loaded once for the suite, whose green channel holds each entry's own index,
 * so a lookup reveals which entry it read. The spectral tests write small files from a header and
 * a list of values, then compare lookups with precomputed results or with the stored samples. Both
 * readers are also given altered or shortened files, which they must refuse with exact messages.
 */
#include "renderer/materials/MeasuredBRDFTables.h"

#include "foundation/Exception.h"
#include "tests/renderer/materials/MaterialTestSupport.h"
#include "tests/renderer/materials/MeasuredBRDFTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace measuredtest;

namespace
{
const float kPi = 3.14159265f;

// A file that is wrongly accepted gives "no error", so it shows up as a text mismatch in the
// caller's comparison.
std::string readError(const std::function<void()>& read)
{
    try
    {
        read();
    }
    catch (const Vestra::Exception& e)
    {
        return e.what();
    }
    return "no error";
}

// The constructor does the loading, so building a table and dropping it at once is enough to get
// the error.
std::string merlError(const std::string& path)
{
    return readError([&] { BinaryBRDFTable table(path); });
}

std::string brdfError(const std::string& path)
{
    return readError([&] { SpectralBRDFTable table(path); });
}

// Every entry holds its own index in the green channel (scaled so that the lookup returns the
// index), a GGX-like lobe over the half-angle elevation in red, and in blue 3 (after scaling),
// except in the first half-angle row, where the value is negative.
MerlFunction indexCoded()
{
    return [](uint32_t th, uint32_t td, uint32_t pd, int c) -> double
    {
        // The divisor is the green scale 1.15/1500, which the lookup multiplies back. The largest
        // index is 89 * 16200 + 89 * 180 + 179 = 1457999, small enough for a float to hold
        // exactly.
        if (c == 1)
            return BinaryBRDFTable::entryIndex(th, td, pd) / 0.00076666666f;
        if (c == 0)
        {
            // Rows are spaced by the square root of the angle, finer near the normal: the centre
            // of row 45 is (45.5 / 90)^2 * 90, about 23 degrees.
            const double theta_h = (th + 0.5) * (th + 0.5) / 8100.0 * 1.5707963;
            const double t2 = std::tan(theta_h) * std::tan(theta_h), a2 = 0.09;
            const double cos4 = std::pow(std::cos(theta_h), 4.0);
            // The factor 1500 cancels the red scale. The cosine repeats after 180 degrees, like
            // the pd axis, and the last factor makes red depend on td as well.
            return a2 / (3.14159265 * cos4 * (a2 + t2) * (a2 + t2)) * 1500.0 *
                   (1.0 + 0.3 * std::cos(2.0 * pd * 3.14159265 / 180.0)) * (1.0 + 0.01 * td);
        }
        return th == 0 ? -5.0 : 3.0 / 0.0011066666f;
    };
}

// The static members are built once before the first test and freed after the last, so the tests
// must leave the table and coded.binary unchanged. Files that a test adds to the directory need
// names of their own.
class MerlFiles : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The order matters: the directory must exist before the file is written, and the file
        // before the table loads it.
        dir = new glossytest::TempDir();
        writeMerlFile(dir->path + "/coded.binary", indexCoded());
        table = new BinaryBRDFTable(dir->path + "/coded.binary");
    }
    static void TearDownTestSuite()
    {
        delete table;
        delete dir;
        table = nullptr;
        dir = nullptr;
    }

    // The green value comes back through a float scale and may be slightly off a whole number, so
    // it is rounded, not truncated.
    static uint32_t codedIndex(const Vec4f& s, const Vec4f& g)
    {
        return static_cast<uint32_t>(std::lround(table->lookupRGB(s, g).g));
    }

    static glossytest::TempDir* dir;
    static BinaryBRDFTable* table;
};

glossytest::TempDir* MerlFiles::dir = nullptr;
BinaryBRDFTable* MerlFiles::table = nullptr;

TEST_F(MerlFiles, EntriesAreLookedUpByTheHalfAndDifferenceAngles)
{
    struct Pair
    {
        float s[3], g[3];
        uint32_t theta_h, theta_d, phi_d;
    };
    // From measured_brdf_reference.py.
    const Pair pairs[] = {
        {{0.00303393131f, 0.73679711f, 0.676107102f}, {-0.632398498f, -0.322856228f, 0.70415623f}, 50, 38, 92},
        {{0.11251663f, -0.993159177f, 0.0312226907f}, {0.439768453f, -0.850194787f, 0.289434849f}, 85, 12, 126},
        {{-0.645706096f, -0.437961509f, 0.625502481f}, {-0.178464717f, -0.962156578f, 0.205924898f}, 75, 24, 54},
        {{0.0619923427f, -0.0739279544f, 0.995334922f}, {-0.974810112f, -0.0877665408f, 0.205042142f}, 58, 40, 172},
        {{-0.814748075f, -0.254388252f, 0.521029933f}, {-0.518673444f, 0.680309852f, 0.517838164f}, 69, 29, 90},
        {{-0.030678225f, 0.834258579f, 0.550519274f}, {-0.658807741f, 0.651507274f, 0.37617899f}, 73, 19, 72},
        {{-0.669023974f, 0.0415814842f, 0.74207675f}, {-0.87221019f, 0.484481088f, 0.0672864011f}, 75, 24, 154},
        {{-0.287041087f, 0.895133656f, 0.341091121f}, {-0.899811012f, 0.0559085664f, 0.432682765f}, 75, 31, 95},
    };
    for (const Pair& p : pairs)
    {
        const Vec4f s(p.s[0], p.s[1], p.s[2], 0.f), g(p.g[0], p.g[1], p.g[2], 0.f);
        // For the first pair the expected index is 50 * 16200 + 38 * 180 + 92 = 816932.
        EXPECT_EQ(codedIndex(s, g), BinaryBRDFTable::entryIndex(p.theta_h, p.theta_d, p.phi_d))
            << p.theta_h << " " << p.theta_d << " " << p.phi_d;
    }
}

TEST_F(MerlFiles, HalfVectorAlongTheNormalUsesTheFirstHalfAngleRow)
{
    for (float degrees : {0.f, 20.f, 45.f, 70.f})
    {
        // The added 0.001 radians, about 0.06 degrees, moves the angle off the edge between two
        // one-degree bins: 20 degrees becomes 20.06 and falls firmly in bin 20.
        const float a = degrees * kPi / 180.f + 0.001f;
        // The two directions mirror each other about the normal, so the half vector is the normal
        // and the difference angle equals a.
        const Vec4f s(std::sin(a), 0.f, std::cos(a), 0.f), g(-std::sin(a), 0.f, std::cos(a), 0.f);
        EXPECT_EQ(codedIndex(s, g),
                  BinaryBRDFTable::entryIndex(0, static_cast<uint32_t>(a * 57.2957795f), 0));
    }
}

TEST_F(MerlFiles, ChannelScalesAreAppliedAndNegativeValuesBecomeZero)
{
    // Both directions along the normal select entry 0, whose green code is 0 and whose stored blue
    // is -5, so blue shows the clamping.
    const Colour3f up = table->lookupRGB(Vec4f(0.f, 0.f, 1.f, 0.f), Vec4f(0.f, 0.f, 1.f, 0.f));
    EXPECT_EQ(up.g, 0.f); // entry 0
    EXPECT_EQ(up.b, 0.f);
    // The directions are 53.1 degrees apart, which puts the half vector at 26.6 degrees. That is
    // row 48, from sqrt(26.6 / 90) * 90 = 48.9, well clear of the negative first row.
    const Vec4f s = mattest::dir(0.8f, 0.f, 0.6f), g(0.f, 0.f, 1.f, 0.f);
    const Colour3f tilted = table->lookupRGB(s, g);
    EXPECT_NEAR(tilted.b, 3.f, 1e-5f);
    // The green channel tells which entry was read. Splitting that index into its three parts lets
    // the stored red value be computed again for comparison.
    const uint32_t e = codedIndex(s, g);
    EXPECT_NEAR(tilted.r, indexCoded()(e / 16200, e % 16200 / 180, e % 180, 0) / 1500.0,
                1e-5 * tilted.r);
}

// The table is reciprocal: swapping the two directions lands in the same entry, or (where float
// rounding puts the pair on a bin boundary) in a neighbouring one.
TEST_F(MerlFiles, SwappingTheDirectionsKeepsTheEntry)
{
    MersenneTwister mt(5);
    auto unit = [&] { return SampleSource::toUnit(mt.genrandInt32()); };
    int same = 0;
    const int n = 2000;
    for (int i = 0; i < n; ++i)
    {
        // The z component is at least 0.02 before dir() is applied, so both directions stay above
        // the surface.
        const Vec4f s = mattest::dir(unit() - 0.5f, unit() - 0.5f, 0.02f + unit());
        const Vec4f g = mattest::dir(unit() - 0.5f, unit() - 0.5f, 0.02f + unit());
        const uint32_t ab = codedIndex(s, g), ba = codedIndex(g, s);
        if (ab == ba)
        {
            ++same;
            EXPECT_EQ(table->lookupRGB(s, g).r, table->lookupRGB(g, s).r);
            continue;
        }
        // The parts are converted to signed before subtracting, since an unsigned difference would
        // wrap when ba has the larger one.
        const int dth = static_cast<int>(ab / 16200) - static_cast<int>(ba / 16200);
        const int dtd = static_cast<int>(ab % 16200 / 180) - static_cast<int>(ba % 16200 / 180);
        // The phi axis is circular, so bins 179 and 0 are neighbours: the difference comes out as
        // 179 one way and (-179 + 360) % 180 = 1 the other, and both are accepted below.
        const int dpd = (static_cast<int>(ab % 180) - static_cast<int>(ba % 180) + 360) % 180;
        EXPECT_LE(std::abs(dth), 1);
        EXPECT_LE(std::abs(dtd), 1);
        EXPECT_TRUE(dpd <= 1 || dpd >= 179) << dpd;
    }
    // Bin boundaries may separate at most 40 of the 2000 pairs.
    EXPECT_GE(same, n * 98 / 100);
}

TEST_F(MerlFiles, OtherDimensionsWithTheSameProductAreAccepted)
{
    const std::string path = dir->path + "/transposed.binary";
    // 180 * 90 * 90 is 1458000, the same count as 90 * 90 * 180. Only the product matters, and the
    // values are taken in file order whatever the dimensions say.
    const int32_t dims[3] = {180, 90, 90};
    copyMerlFile(dir->path + "/coded.binary", path, dims);
    const BinaryBRDFTable t(path);
    EXPECT_EQ(t.data, table->data);
}

TEST_F(MerlFiles, BadFilesGiveTheirMessages)
{
    const std::string& d = dir->path;
    const std::string coded = d + "/coded.binary";
    const int32_t dims[3] = {90, 90, 180};
    // Cut inside the blue plane.
    copyMerlFile(coded, d + "/cut.binary", dims, 12 + 8LL * 1458000 * 2 + 1000);
    // The 23329012 bytes kept are the 12-byte header, two full planes of 1458000 doubles and 125
    // blue values.
    EXPECT_EQ(merlError(d + "/cut.binary"), "Parse error while parsing file '" + d + "/cut.binary'");
    // Only the header: refused before the planes are allocated.
    copyMerlFile(coded, d + "/header.binary", dims, 12);
    EXPECT_EQ(merlError(d + "/header.binary"),
              "Parse error while parsing file '" + d + "/header.binary'");
    // Seven bytes end inside the second dimension.
    copyMerlFile(coded, d + "/short.binary", dims, 7);
    EXPECT_EQ(merlError(d + "/short.binary"),
              "Parse error while parsing file '" + d + "/short.binary'");
    EXPECT_EQ(merlError(d + "/missing.binary"),
              "Failed to open file '" + d + "/missing.binary' for reading.");

    // Wrong products, among them ones whose 32-bit product wraps round to the right count, and
    // a zero dimension.
    const int32_t wrong[][3] = {
        {90, 90, 179}, {0, 90, 180}, {1458000, 1, 268435457}, {-90, 90, 180}, {65536, 65536, 1}};
    // 1458000 is 16 * 91125 and 268435457 is 2^28 + 1, so their 32-bit product wraps to exactly
    // 1458000. 65536 * 65536 wraps to 0.
    for (const auto& dims : wrong)
    {
        const std::string path = d + "/wrong.binary";
        std::string bytes;
        for (int i = 0; i < 3; ++i)
            appendWord(bytes, static_cast<uint32_t>(dims[i]));
        // Only the header is written, yet the message must be the one about size, so the
        // dimensions are checked before the missing data is noticed.
        FileUtils::writeEntireFile(path, bytes);
        EXPECT_EQ(merlError(path), "Error while load file '" + path + "': data is wrong size")
            << dims[0] << " " << dims[1] << " " << dims[2];
    }
}

std::string writeBrdf(const std::string& name, const BrdfHeader& h, const std::vector<float>& v)
{
    // Static because the caller opens the returned path after this function has ended. A second
    // call with the same name replaces the file.
    static const glossytest::TempDir dir;
    return dir.write(name, brdfFileBytes(h, v));
}

TEST(SpectralBRDFTable, ReadsTheHeaderAndValues)
{
    const std::string path = writeBrdf("ref.brdf", referenceHeader(), referenceValues());
    const SpectralBRDFTable t(path);
    EXPECT_EQ(t.n_theta_in, 4u);
    EXPECT_EQ(t.n_theta_out, 3u);
    EXPECT_EQ(t.n_phi, 5u);
    EXPECT_EQ(t.n_lambda, 6u);
    EXPECT_EQ(t.lambda_start, 400.f);
    EXPECT_EQ(t.lambda_second, 700.f);
    ASSERT_EQ(t.values.size(), referenceValues().size());
    // The values must start on a 64-byte boundary, which a plain vector of floats does not
    // promise.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(t.values.data()) % 64, 0u);
    EXPECT_EQ(t.values[t.valueIndex(3, 2, 4, 5)], referenceValues().back());
    // Wavelength runs fastest, then phi, then the outgoing elevation. This entry is at ((3 + 0) *
    // 5 + 2) * 6 + 3 = 105.
    EXPECT_EQ(t.values[t.valueIndex(1, 0, 2, 3)], referenceValues()[((1 * 3 + 0) * 5 + 2) * 6 + 3]);
}

TEST(SpectralBRDFTable, BadFilesGiveTheirMessages)
{
    const std::vector<float> one = {1.f};
    struct Case
    {
        const char* name;
        BrdfHeader header;
        std::vector<float> values;
        size_t keep; // bytes of the file kept, 0 for all
        std::string message; // after "... '<path>'"
    };
    BrdfHeader letters, v2, t2, zero, huge, big_phi;
    letters.magic = 0x46445242; // the bytes B, R, D, F
    v2.version = 2;
    t2.type = 2;
    zero.n_phi = 0;
    // Four counts of 2^16 multiply to 2^64, which is 0 in 64 bits. The file must be refused as
    // short of data, not taken for an empty table.
    huge.n_theta_in = huge.n_theta_out = huge.n_phi = huge.n_lambda = 0x10000;
    big_phi.n_phi = 3;
    // The header is nine words, 36 bytes. Keeping 2 bytes cuts the magic number, 30 cuts
    // lambda_second and 38 leaves half of the only value.
    const std::vector<Case> cases = {
        {"letters.brdf", letters, one, 0, ": Invalid magic_number."},
        {"v2.brdf", v2, one, 0, ": Invalid version: 2."},
        {"t2.brdf", t2, one, 0, ": Invalid BRDF type: 2."},
        {"zero.brdf", zero, one, 0, "header"},
        {"cut_header.brdf", BrdfHeader(), one, 30, "header"},
        {"no_magic.brdf", BrdfHeader(), one, 2, "header"},
        {"short_data.brdf", big_phi, {1.f, 2.f}, 0, "data"},
        {"cut_value.brdf", BrdfHeader(), one, 38, "data"},
        {"huge.brdf", huge, one, 0, "data"},
    };
    for (const Case& c : cases)
    {
        std::string bytes = brdfFileBytes(c.header, c.values);
        if (c.keep)
            bytes.resize(c.keep);
        static const glossytest::TempDir dir;
        const std::string path = dir.write(c.name, bytes);
        // "header" and "data" stand for two fixed texts. Other messages are the ending that
        // follows the path.
        std::string expected;
        if (c.message == "header")
            expected = "Error while reading header from '" + path + "'.";
        else if (c.message == "data")
            expected = "Error while reading data from '" + path + "'.";
        else
            expected = "Error while reading from '" + path + "'" + c.message;
        EXPECT_EQ(brdfError(path), expected) << c.name;
    }
    EXPECT_EQ(brdfError("/nonexistent/x.brdf"),
              "Failed to open file '/nonexistent/x.brdf' for reading.");
}

TEST(SpectralBRDFTable, LookupsEqualTheQuadrilinearReference)
{
    const SpectralBRDFTable t(writeBrdf("ref.brdf", referenceHeader(), referenceValues()));
    struct Query
    {
        // phi takes values outside 0 to pi on purpose: -2.5 folds to 2.5, and 4 to 2 pi - 4, about
        // 2.28.
        float theta_a, theta_b, phi;
        float values[8];
    };
    // From measured_brdf_reference.py, at mattest::wavelengths().
    const Query queries[] = {
        {0.3f, 1.1f, 0.7f, {2.91413773f, 2.97982933f, 3.12885432f, 3.32787933f, 3.64357091f, 4.0175958f, 4.45828733f, 5.00731238f}},
        {1.2f, 0.2f, -2.5f, {4.24375506f, 4.35184959f, 4.54327744f, 4.78470528f, 5.14279982f, 5.55922773f, 6.04232235f, 6.63375022f}},
        {0.05f, 0.9f, 4.f, {2.55825613f, 2.62249109f, 2.77005949f, 2.96762794f, 3.28186294f, 3.65443122f, 4.09366613f, 4.64123452f}},
        {0.8f, 0.8f, 2.9f, {4.00494284f, 4.10270259f, 4.2837957f, 4.51488882f, 4.86264853f, 5.26874167f, 5.74150156f, 6.32259464f}},
    };
    for (const Query& q : queries)
    {
        SpectralVector out;
        t.lookup(q.theta_a, q.theta_b, q.phi, mattest::wavelengths(), out);
        for (int i = 0; i < 8; ++i)
            EXPECT_NEAR(out[i], q.values[i], 2e-5f * q.values[i]) << q.theta_a << " lane " << i;
    }
}

TEST(SpectralBRDFTable, AzimuthIsFoldedAndCoordinatesHeldAtTheEdges)
{
    const SpectralBRDFTable t(writeBrdf("ref.brdf", referenceHeader(), referenceValues()));
    const SpectralVector w = mattest::wavelengths();
    SpectralVector half_pi, v;
    t.lookup(0.4f, 0.9f, kPi / 2, w, half_pi);
    // All four angles are pi/2 away from a whole number of turns, so they fold to the same
    // azimuth.
    for (float phi : {-kPi / 2, 3 * kPi / 2, 5 * kPi / 2, -3 * kPi / 2})
    {
        t.lookup(0.4f, 0.9f, phi, w, v);
        for (int i = 0; i < 8; ++i)
            EXPECT_NEAR(v[i], half_pi[i], 1e-5f) << phi;
    }

    // Elevation pi/2 is the last sample of each elevation axis; wavelengths below lambda_start
    // the first spectral sample (also less than one sample spacing below, where extrapolating
    // the first interval would give another value), above the last one the last.
    const std::vector<float> values = referenceValues();
    // The six samples run from 400 to 700 nm, 60 nm apart, so 399 and 350 lie within one spacing
    // below the start. Lanes not set here stay at 300.
    SpectralVector edge_w(300.f);
    edge_w[1] = 399.f;
    edge_w[2] = 350.f;
    edge_w[3] = 700.f;
    edge_w[4] = 800.f;
    t.lookup(kPi / 2, kPi / 2, 0.f, edge_w, v);
    for (int i : {0, 1, 2})
        EXPECT_FLOAT_EQ(v[i], values[t.valueIndex(3, 2, 0, 0)]) << i;
    for (int i : {3, 4})
        EXPECT_FLOAT_EQ(v[i], values[t.valueIndex(3, 2, 0, 5)]) << i;
    // An azimuth of pi is the last phi sample, index 4. The float pi is not exact, hence the small
    // tolerance.
    t.lookup(0.f, kPi / 2, kPi, edge_w, v);
    EXPECT_NEAR(v[0], values[t.valueIndex(0, 2, 4, 0)], 1e-4f);

    // A NaN coordinate reads the first sample rather than past the table.
    t.lookup(std::nanf(""), 0.f, 0.f, edge_w, v);
    EXPECT_FLOAT_EQ(v[0], values[t.valueIndex(0, 0, 0, 0)]);
}

TEST(SpectralBRDFTable, SingleSampleAxesAreConstant)
{
    BrdfHeader h;
    // With one sample on each axis there is no interval to interpolate over, so any coordinates
    // must return the stored value exactly.
    h.n_lambda = 1;
    const SpectralBRDFTable t(writeBrdf("one.brdf", h, {0.25f}));
    SpectralVector v;
    t.lookup(1.f, 0.3f, 2.f, mattest::wavelengths(), v);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(v[i], 0.25f);
}
} // namespace
