/*
 * Writes small photometric files in memory, reads them as IESData and checks flux, interpolation,
 * symmetry, sampling, error messages and the file cache. Profile holds the numbers of one file;
 * its text method formats them and read parses the result, so a test changes a field and looks at
 * what comes out. The reader rescales the candela values, so tests recover the factor k from one
 * known raw value before comparing others. Sampling is checked against the density the object
 * itself reports, and the cache tests go through real temporary files.
 */
#include "renderer/lights/IESData.h"
#include "renderer/lights/IESDataCache.h"

#include "foundation/MersenneTwister.h"
#include "tests/renderer/StatisticsTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
const double kPi = 3.14159265358979;

// The stream keeps six significant digits, so 30.0002 survives but a longer value would reach the
// reader rounded. An empty vector gives an empty string, hence a blank line in the file.
std::string join(const std::vector<double>& values)
{
    std::ostringstream s;
    for (size_t i = 0; i < values.size(); ++i)
        s << (i ? " " : "") << values[i];
    return s.str();
}

// An LM-63 file. candela holds, for each horizontal angle in turn, all vertical angles.
struct Profile
{
    // Holds complete lines with their line ends, so a test can put a whole TILT=INCLUDE block
    // here.
    std::string tilt = "TILT=NONE\n";
    // lumens = -1 marks absolute photometry: the flux then comes from the candela values and the
    // multiplier instead of lamps x lumens.
    double lamps = 1, lumens = 1000, multiplier = 1;
    int type = 1;
    std::vector<double> vertical = {0, 45, 90};
    std::vector<double> horizontal = {0};
    // Needs vertical.size() x horizontal.size() entries. text slices it without checking, so a
    // test that changes an angle list has to change this as well.
    std::vector<double> candela = {100, 80, 0};

    std::string text() const
    {
        // Lines end partly in CR LF and partly in LF, so each profile read also shows that the
        // reader takes both.
        std::ostringstream s;
        s << "IESNA:LM-63-2002\r\n[TEST] fixture\r\n[MANUFAC] nobody\r\n" << tilt;
        // After the type come units, width, length and height; the next line holds ballast factor,
        // future use and input watts. ParseMessages walks through the same order.
        s << lamps << " " << lumens << " " << multiplier << " " << vertical.size() << " "
          << horizontal.size() << " " << type << " 2 0.5 0.6 0.1\n";
        s << "1.0 1.0 60\n";
        s << join(vertical) << "\n" << join(horizontal) << "\n";
        for (size_t h = 0; h < horizontal.size(); ++h)
        {
            // With four vertical angles, h = 1 takes entries 4 to 7: one horizontal angle's run,
            // written on its own line.
            std::vector<double> column(candela.begin() + h * vertical.size(),
                                       candela.begin() + (h + 1) * vertical.size());
            s << join(column) << "\n";
        }
        return s.str();
    }
    IESData read() const
    {
        // The text dies when read returns, while the tests go on using the IESData, so the object
        // cannot lean on this buffer.
        const std::string t = text();
        return IESData(t.data(), t.size());
    }
};

void PrintTo(const Profile& p, std::ostream* os)
{
    *os << p.vertical.size() << " x " << p.horizontal.size() << " angles";
}

// Horizontal angles stop at 90, which makes the reader mirror the quadrant into the other three.
// The three runs all start with 100, because vertical angle 0 is one direction whatever the
// azimuth.
Profile quadrantProfile()
{
    Profile p;
    p.vertical = {0, 30, 60, 90};
    p.horizontal = {0, 30, 90};
    p.candela = {100, 90, 50, 10, 100, 70, 40, 5, 100, 40, 20, 0};
    return p;
}

// Horizontal angles stop at 180, so the other half is a mirror image: 270 degrees reads as 90.
Profile halfProfile()
{
    Profile p;
    p.vertical = {0, 45, 90};
    p.horizontal = {0, 90, 180};
    p.candela = {50, 60, 10, 50, 30, 5, 50, 90, 20};
    return p;
}

// Light above the horizon as well: vertical angles to 180.
Profile fullSphereProfile()
{
    // The runs for 0 and 360 degrees are equal, so the profile has no jump at the seam, and the
    // values at the two poles are the same in every run.
    Profile p;
    p.vertical = {0, 60, 120, 180};
    p.horizontal = {0, 180, 360};
    p.candela = {10, 30, 80, 40, 10, 60, 20, 40, 10, 30, 80, 40};
    return p;
}

// The integral of the normalised values over the sphere.
double sphereTotal(const IESData& d)
{
    stats::SphereGrid g;
    g.theta_bins = 45;
    g.phi_bins = 45;
    g.subdivisions = 1;
    return stats::sphereIntegral(
        [&](const stats::Direction& dir)
        {
            // atan2 gives negative azimuths for half the sphere; they are moved up a turn so that
            // getValue gets 0 to 2 pi.
            double phi = std::atan2(dir.y, dir.x);
            if (phi < 0)
                phi += 2 * kPi;
            return static_cast<double>(
                d.getValue(static_cast<float>(std::atan2(std::hypot(dir.x, dir.y), dir.z)),
                           static_cast<float>(phi)));
        },
        g);
}

// Returns the reader's message, or "(read)" if the text was accepted, which matches none of the
// expected messages and so fails the comparison. Other exception types pass through and fail the
// test.
std::string readError(const std::string& text)
{
    try
    {
        IESData d(text.data(), text.size());
    }
    catch (const IESDatumExcep& e)
    {
        return e.what();
    }
    return "(read)";
}

// The process id keeps test processes that run at the same time apart; within one process the name
// has to differ.
std::string tempPath(const char* name)
{
    return ::testing::TempDir() + name + std::to_string(::getpid()) + ".ies";
}

void writeFile(const std::string& path, const std::string& text)
{
    // Binary mode keeps the line ends as they are in the text. The stream closes on return, so the
    // file is complete before the cache opens it.
    std::ofstream f(path, std::ios::binary);
    f << text;
}
} // namespace

// The flux is lumens x lamps, or with lumens -1 the multiplier times the integral of the raw
// values; the values are scaled to integrate to 2 pi over every direction they light.
TEST(IESDataTest, FluxAndNormalisation)
{
    Profile flat;
    flat.vertical = {0, 90};
    flat.candela = {10, 10};
    flat.lamps = 2;
    Profile absolute = flat;
    // The copy keeps lamps = 2, yet the expected flux is 3 x 62.83 = 188.5, so the lamp count must
    // not enter the absolute case.
    absolute.lumens = -1;
    absolute.multiplier = 3;
    Profile absolute_quadrant = quadrantProfile();
    absolute_quadrant.lumens = -1;
    absolute_quadrant.multiplier = 0.5;
    Profile tilted = flat;
    tilted.tilt = "TILT=INCLUDE\n1\n3\n0 45 90\n1.0 0.9 0.8\n";

    // 2 pi x 10 over the lower hemisphere, less the small loss of the 0.01 rad quadrature.
    const double raw_flat = 2 * kPi * 10;
    struct Case
    {
        const char* name;
        Profile profile;
        // A tolerance of 0 demands the exact flux: 2 lamps x 1000 lumens are 2000 without
        // rounding.
        double flux, tolerance;
    } cases[] = {
        {"lumens x lamps", flat, 2000, 0},
        {"absolute", absolute, 3 * raw_flat, 0.01 * 3 * raw_flat},
        {"tilt block skipped", tilted, 2000, 0},
        {"full sphere", fullSphereProfile(), 1000, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const IESData d = c.profile.read();
        EXPECT_NEAR(d.getLuminousFlux(), c.flux, c.tolerance);
        EXPECT_NEAR(sphereTotal(d), 2 * kPi, 0.01 * 2 * kPi);
    }

    // The quadrant file's raw integral, by quadrature of the raw values.
    const IESData q = absolute_quadrant.read();
    const IESData q_lumens = quadrantProfile().read();
    // The raw value at (0, 0) is 100, so the quotient is the normalising factor 2 pi / S. The raw
    // integral S is then 2 pi / scale, and the flux has to be 0.5 S.
    const double scale = q.getCandelaValues().elem(0, 0) / 100.0; // 2 pi / S
    EXPECT_NEAR(q.getLuminousFlux(), 0.5 * 2 * kPi / scale, 1e-3 * 0.5 * 2 * kPi / scale);
    // Lumens and multiplier affect the flux only; the normalised values of both files have to be
    // identical.
    EXPECT_EQ(q_lumens.getCandelaValues().elem(2, 1), q.getCandelaValues().elem(2, 1));
}

TEST(IESDataTest, InterpolationAndSymmetry)
{
    const float deg = static_cast<float>(kPi / 180);
    {
        const IESData d = Profile().read(); // 100, 80, 0 at 0, 45, 90
        // k turns raw candela into normalised values. Expected numbers can then be written in the
        // file's own units.
        const float k = d.getValue(0, 0) / 100;
        // 22.5 degrees is halfway from 100 to 80, hence 90; 60 degrees is a third of the way from
        // 80 to 0, hence 53.3.
        EXPECT_NEAR(d.getValue(22.5f * deg, 0), 90 * k, 1e-4 * k);
        EXPECT_NEAR(d.getValue(60 * deg, 2.0f), (80 - 80.0f / 3) * k, 1e-3 * k);
        // One horizontal angle: every azimuth alike.
        EXPECT_EQ(d.getValue(30 * deg, 0.1f), d.getValue(30 * deg, 4.0f));
        // Beyond the last vertical angle: no light.
        EXPECT_EQ(d.getValue(100 * deg, 0), 0.0f);
        EXPECT_EQ(d.getValue(-0.1f, 0), 0.0f);
    }
    {
        const IESData d = quadrantProfile().read();
        for (float theta : {0.2f, 0.7f, 1.3f})
        {
            // The mirror images are 180 - 100 = 80, 200 - 180 = 20 and 360 - 340 = 20 degrees.
            EXPECT_FLOAT_EQ(d.getValue(theta, 100 * deg), d.getValue(theta, 80 * deg)) << theta;
            EXPECT_FLOAT_EQ(d.getValue(theta, 200 * deg), d.getValue(theta, 20 * deg)) << theta;
            EXPECT_FLOAT_EQ(d.getValue(theta, 340 * deg), d.getValue(theta, 20 * deg)) << theta;
        }
        const float k = d.getValue(0, 0) / 100;
        // Bilinear between (30, 30), (30, 90), (60, 30), (60, 90) at (45, 60).
        EXPECT_NEAR(d.getValue(45 * deg, 60 * deg), 0.25f * (70 + 40 + 40 + 20) * k, 1e-3 * k);
        // The last angles themselves still give their values.
        EXPECT_NEAR(d.getValue(90 * deg, 90 * deg), 0.0f, 1e-6);
        EXPECT_NEAR(d.getValue(60 * deg, 90 * deg), 20 * k, 1e-3 * k);
        EXPECT_EQ(d.getValue(100 * deg, 10 * deg), 0.0f);
    }
    {
        // Below the first horizontal angle there is no light either (no extrapolation).
        Profile p;
        // The range neither starts at 0 nor ends at a symmetry angle, so 2 and 12 degrees fall
        // outside it and 7 degrees inside.
        p.horizontal = {5, 10};
        p.candela = {100, 80, 0, 50, 40, 0};
        const IESData d = p.read();
        EXPECT_EQ(d.getValue(0.3f, 2 * deg), 0.0f);
        EXPECT_GT(d.getValue(0.3f, 7 * deg), 0.0f);
        EXPECT_EQ(d.getValue(0.3f, 12 * deg), 0.0f);
    }
    {
        const IESData d = halfProfile().read();
        EXPECT_FLOAT_EQ(d.getValue(0.5f, 270 * deg), d.getValue(0.5f, 90 * deg));
        EXPECT_FLOAT_EQ(d.getValue(0.5f, 200 * deg), d.getValue(0.5f, 160 * deg));
    }
}

const Profile kSamplingProfiles[] = {Profile(), quadrantProfile(), halfProfile(),
                                     fullSphereProfile()};

// Adds only the parameter type. A failing case is printed through the PrintTo overload above,
// which googletest finds because it shares Profile's namespace.
class IESDataSamplingTest : public ::testing::TestWithParam<Profile>
{
};

// Irregular angles: the guided interval search gives what a plain search gives, everywhere.
TEST(IESDataTest, IrregularAnglesMatchAPlainSearch)
{
    // Gaps run from 0.5 to 89 degrees, so an index guessed from even spacing is often far off and
    // has to be corrected by the search.
    Profile p;
    p.vertical = {0, 0.5, 1, 2, 50, 90, 91, 180};
    p.horizontal = {0, 5, 7, 30, 31, 90, 200, 359, 360};
    MersenneTwister mt(77);
    p.candela.clear();
    // Whole numbers below 1000 print exactly in join, so the raw values used below are the ones
    // the reader saw.
    for (size_t i = 0; i < p.vertical.size() * p.horizontal.size(); ++i)
        p.candela.push_back(std::floor(1000.0 * MersenneTwister::unitFloat(mt.genrandInt32())));
    const IESData d = p.read();
    const size_t nv = p.vertical.size();
    auto raw = [&](size_t h, size_t v) { return p.candela[h * nv + v]; };
    // The first raw value must not be 0 here, or the division gives no usable factor; with the
    // fixed seed it is the same on every run.
    const double k = d.getCandelaValues().elem(0, 0) / raw(0, 0);
    // Finds the upper index i of the interval holding x and the fraction t within it. For x = 60
    // in the vertical angles i is 5, between 50 and 90, and t is 0.25. The search stops at the
    // last interval, and t is capped at 1.
    auto interval = [](const std::vector<double>& a, double x, size_t& i, double& t)
    {
        for (i = 1; i + 1 < a.size() && !(x < a[i]); ++i)
        {
        }
        t = std::min(1.0, (x - a[i - 1]) / (a[i] - a[i - 1]));
    };
    for (int n = 0; n < 20000; ++n)
    {
        // Uniform in angle, not over the sphere, so the narrow gaps near the pole get their share:
        // a half-degree gap receives about 56 of the 20000 probes.
        const double theta_d = 180.0 * MersenneTwister::unitFloat(mt.genrandInt32());
        const double phi_d = 360.0 * MersenneTwister::unitFloat(mt.genrandInt32());
        size_t i, j;
        double t, u;
        interval(p.vertical, theta_d, i, t);
        interval(p.horizontal, phi_d, j, u);
        // left and right interpolate in vertical angle along the two neighbouring horizontal
        // angles; the line for expected then blends them by u.
        const double left = raw(j - 1, i - 1) + (raw(j - 1, i) - raw(j - 1, i - 1)) * t;
        const double right = raw(j, i - 1) + (raw(j, i) - raw(j, i - 1)) * t;
        const double expected = k * (left + (right - left) * u);
        const float got = d.getValue(static_cast<float>(theta_d * kPi / 180),
                                     static_cast<float>(phi_d * kPi / 180));
        // The term k * 10 allows an error of 0.02 raw units where the expected value is near 0 and
        // a relative bound alone would be too strict. The fatal assertion stops at the first
        // failure instead of reporting thousands.
        ASSERT_NEAR(got, expected, 2e-3 * (std::fabs(expected) + k * 10))
            << theta_d << " " << phi_d;
    }
}

// Drawn directions follow the density getIntensity reports, which integrates to 1, for
// profiles that light only below the horizon and one that lights every direction.
TEST_P(IESDataSamplingTest, SamplingFollowsTheReportedDensity)
{
    // Each profile runs one chi-square test, and the count comes from the array, so an added
    // profile tightens the level by itself.
    const double level = stats::bonferroniLevel(static_cast<int>(std::size(kSamplingProfiles)));
    MersenneTwister mt(12);
    const IESData d = GetParam().read();
    auto density = [&](const stats::Direction& dir)
    {
        float pdf;
        d.getIntensity(Vec4f(static_cast<float>(dir.x), static_cast<float>(dir.y),
                             static_cast<float>(dir.z), 0.0f),
                       pdf);
        return static_cast<double>(pdf);
    };
    stats::SphereGrid g;
    g.theta_bins = 32;
    g.phi_bins = 32;
    g.subdivisions = 1;
    // The density has to be normalised before it can serve as the reference for the drawn
    // directions below.
    EXPECT_NEAR(stats::sphereIntegral(density, g), 1.0, 0.01);
    int mismatches = 0;
    const stats::ChiSquareResult r = stats::directionChiSquareTest(
        [&](stats::Direction& dir)
        {
            float pdf, intensity;
            const Vec4f v =
                d.sampleDirection(MersenneTwister::unitFloat(mt.genrandInt32()),
                                  MersenneTwister::unitFloat(mt.genrandInt32()), pdf, intensity);
            float pdf2;
            const float intensity2 = d.getIntensity(v, pdf2);
            // sampleDirection and getIntensity have to agree on both numbers for the same
            // direction. The small absolute term covers intensities at or near 0, and the negation
            // counts NaN as a mismatch.
            mismatches += !(std::fabs(pdf - pdf2) <= 1e-3f * pdf &&
                            std::fabs(intensity - intensity2) <= 1e-3f * intensity + 1e-6f);
            dir = {v[0], v[1], v[2]};
            return pdf > 0.0f;
        },
        density, 30000, g);
    EXPECT_GT(r.p_value, level) << r.statistic << " with " << r.degrees_of_freedom;
    EXPECT_EQ(r.impossible_observations, 0.0);
    EXPECT_LE(mismatches, 10);
}

INSTANTIATE_TEST_SUITE_P(Profiles, IESDataSamplingTest, ::testing::ValuesIn(kSamplingProfiles));

// Where a profile gives light, its density is positive: sampling reaches every lit direction.
TEST(IESDataTest, EveryLitDirectionCanBeDrawn)
{
    for (const Profile& p : {quadrantProfile(), fullSphereProfile()})
    {
        const IESData d = p.read();
        int missed = 0;
        // Steps of 1 degree in theta and 5 in phi give 12888 directions. The poles are left out.
        for (int i = 1; i < 180; ++i)
            for (int j = 0; j < 72; ++j)
            {
                const double theta = i * kPi / 180, phi = j * 2 * kPi / 72;
                const Vec4f v(static_cast<float>(std::cos(phi) * std::sin(theta)),
                              static_cast<float>(std::sin(phi) * std::sin(theta)),
                              static_cast<float>(std::cos(theta)), 0.0f);
                float pdf;
                const float intensity = d.getIntensity(v, pdf);
                // The check runs one way: light without density is an error, since sampling would
                // miss it, while density without light is merely a wasted draw.
                missed += intensity > 0.0f && !(pdf > 0.0f);
            }
        EXPECT_EQ(missed, 0);
    }
}

TEST(IESDataTest, ParseMessages)
{
    Profile type_b;
    type_b.type = 2;
    Profile half_degree;
    half_degree.vertical = {0.5, 45, 90};
    Profile no_light;
    no_light.candela = {0, 0, 0};
    Profile descending;
    descending.vertical = {0, 60, 45};
    Profile repeated_h = quadrantProfile();
    // Equal neighbours are refused as well as falling ones, because an interval of zero width
    // leaves nothing to interpolate over.
    repeated_h.horizontal = {0, 30, 30};
    Profile negative;
    negative.candela = {100, -1, 0};
    Profile no_horizontal;
    // The file then states a count of 0 and has a blank line for the angles, so candela has to be
    // emptied as well.
    no_horizontal.horizontal = {};
    no_horizontal.candela = {};
    Profile no_vertical;
    no_vertical.vertical = {};
    no_vertical.candela = {};

    const std::string good = Profile().text();
    // Changes the first occurrence only, so the pattern has to be long enough to hit the right
    // line. If it is absent the expectation reports it, and std::string::replace then throws for
    // the invalid position.
    auto replace = [&](const std::string& from, const std::string& to)
    {
        std::string t = good;
        const size_t at = t.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return t.replace(at, from.size(), to);
    };
    // Cases built on head break off at the first bad token, so the message shows how far the
    // reader got: after "1 1000 1 3" the fifth value, x, is num_horizontal_angles.
    const std::string head = "IESNA:LM-63-2002\nTILT=NONE\n";
    // The extreme rows aim at overflow. 1e39 is above the float maximum of about 3.4e38 although
    // the angles still increase, and a multiplier of -2 makes the absolute flux negative. 3000000
    // x 3000000 needs more than 32 bits, and 4294967295 squared would wrap to 1 in 32 bits, so the
    // counts have to be checked against the file before anything is sized by them.
    struct Case
    {
        std::string text;
        const char* message;
    } cases[] = {
        {"", "Parse error, first line empty"},
        {"\nTILT=NONE\n", "Parse error, first line empty"},
        {"IESNA\n[TEST] no tilt\n", "Parse error, failed to find 'TILT'"},
        {replace("TILT=NONE", "TILT =NONE"), "Parse error, expected '='"},
        {head + "x", "Error parsing num_lamps"},
        {head + "1 y", "Error parsing lumens_per_lamp"},
        {head + "1 1000 z", "Error parsing candela_multiplier"},
        {head + "1 1000 1 -3", "Error parsing num_vertical_angles"},
        {head + "1 1000 1 3 x", "Error parsing num_horizontal_angles"},
        {head + "1 1000 1 3 1 C", "Error parsing photometric_type"},
        {head + "1 1000 1 3 1 1 .", "Error parsing units_type"},
        {head + "1 1000 1 3 1 1 2 w", "Error parsing width"},
        {head + "1 1000 1 3 1 1 2 0 l", "Error parsing length"},
        {head + "1 1000 1 3 1 1 2 0 0 h", "Error parsing height"},
        {head + "1 1000 1 3 1 1 2 0 0 0\nb", "Error parsing ballast_factor"},
        {head + "1 1000 1 3 1 1 2 0 0 0\n1 f", "Error parsing future_use"},
        {head + "1 1000 1 3 1 1 2 0 0 0\n1 1 w", "Error parsing input_watts"},
        {type_b.text(), "Error: only photometric files of type C supported."},
        {replace("0 45 90\n", "0 x5 90\n"), "Error parsing vertical angle"},
        {no_vertical.text(), "Vertical angles empty."},
        {half_degree.text(),
         "Only IES files with vertical angles starting at 0 degrees supported."},
        {replace("90\n0\n", "90\nh\n"), "Error parsing horizontal angle"},
        {no_horizontal.text(), "Horizontal angles empty."},
        {replace("100 80 0", "100 8a 0"), "Error parsing candela value."},
        // Sound handling of what the format leaves open.
        {no_light.text(), "IES profile emits no light."},
        {descending.text(), "Vertical angles must be finite and increase."},
        {repeated_h.text(), "Horizontal angles must be finite and increase."},
        {replace("0 45 90\n", "0 45 1e39\n"), "Vertical angles must be finite and increase."},
        {negative.text(), "Candela values must be finite and not negative."},
        {replace("1 1000 1 3", "2 6e38 1 3"), "IES luminous flux out of range."},
        {replace("1 1000 1 3", "1 -1 -2 3"), "IES luminous flux out of range."},
        {head + "1 1000 1 3000000 3000000 1 2 0 0 0\n1 1 60\n0 1 2\n",
         "Angle and candela counts exceed the values in the file."},
        {head + "1 1000 1 4294967295 4294967295 1 2 0 0 0\n1 1 60\n0\n",
         "Angle and candela counts exceed the values in the file."},
        {replace("TILT=NONE\n", "TILT=INCLUDE\n1\nx\n"), "Error parsing tilt data"},
        {replace("TILT=NONE\n", "TILT=INCLUDE\n1\n2\n0 45\n1 z\n"), "Error parsing tilt data"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(readError(c.text), c.message) << c.text;
}

// A TILT=INCLUDE block is read past: the photometric numbers after it are the file's.
TEST(IESDataTest, TiltBlockIsSkipped)
{
    Profile plain = quadrantProfile();
    Profile tilted = plain;
    // Five angles and five factors follow the count. If the reader skipped too few or too many,
    // the lamp count and the fields after it would be read from the wrong place.
    tilted.tilt = "TILT=INCLUDE\r\n1\r\n5\r\n0 22.5 45 67.5 90\r\n1 0.95 0.9 0.85 0.8\r\n";
    const IESData a = plain.read(), b = tilted.read();
    EXPECT_EQ(a.getVerticalAngles(), b.getVerticalAngles());
    EXPECT_EQ(a.getHorizontalAngles(), b.getHorizontalAngles());
    // Both files hold the same numbers after the block, so exact equality is expected here and for
    // the values below.
    EXPECT_EQ(a.getLuminousFlux(), b.getLuminousFlux());
    for (size_t i = 0; i < a.getCandelaValues().numElements(); ++i)
        EXPECT_EQ(a.getCandelaValues().getData()[i], b.getCandelaValues().getData()[i]) << i;
}

TEST(IESDataTest, SpacingTests)
{
    // The rows bracket the tolerance: an error of 0.0002 degrees still counts as uniform, one of
    // 0.01 does not. A single angle is uniform, while {5, 10} is not, although its one step cannot
    // be uneven: the angles have to start at 0.
    struct Case
    {
        std::vector<double> vertical, horizontal;
        bool vertical_uniform, horizontal_uniform;
    } cases[] = {
        {{0, 45, 90}, {0}, true, true},
        {{0, 30, 90}, {0, 90, 180, 270, 360}, false, true},
        {{0, 10, 20, 30.0002}, {0, 10, 25}, true, false},
        {{0, 10, 20, 30.01}, {5, 10}, false, false},
    };
    for (const Case& c : cases)
    {
        Profile p;
        p.vertical = c.vertical;
        p.horizontal = c.horizontal;
        p.candela.assign(c.vertical.size() * c.horizontal.size(), 50.0);
        const IESData d = p.read();
        float last;
        EXPECT_EQ(d.verticalAnglesUniform(last), c.vertical_uniform) << join(c.vertical);
        // The last vertical angle is reported whether or not the spacing is uniform.
        EXPECT_EQ(last, static_cast<float>(c.vertical.back()));
        EXPECT_EQ(d.horizontalAnglesUniform(), c.horizontal_uniform) << join(c.horizontal);
    }
}

TEST(IESDataTest, CacheReadsOnceAndReportsFailures)
{
    const std::string path = tempPath("cache_profile");
    writeFile(path, quadrantProfile().text());
    IESDataCache cache;
    const IESData* first = cache.getOrLoad(path);
    // With the file gone, a second read would throw, so the next call can succeed only from the
    // cache. It has to return the same pointer, not an equal copy.
    std::remove(path.c_str());
    // Cached: the file is not read again.
    EXPECT_EQ(cache.getOrLoad(path), first);
    EXPECT_EQ(cache.get(path), first);
    EXPECT_EQ(cache.size(), 1u);

    const std::string missing = tempPath("missing_profile");
    try
    {
        cache.getOrLoad(missing);
        ADD_FAILURE() << "missing file read";
    }
    catch (const IESDataExcep& e)
    {
        // rfind with position 0 tests for a prefix. Only the nested exception names are fixed; the
        // rest of the message depends on the file error.
        EXPECT_EQ(e.what().rfind("IESDatumExcep: FileUtilsExcep: ", 0), 0u) << e.what();
    }
    const std::string bad = tempPath("bad_profile");
    writeFile(bad, "IESNA\nTILT=NONE\nx");
    try
    {
        cache.getOrLoad(bad);
        ADD_FAILURE() << "bad file read";
    }
    catch (const IESDataExcep& e)
    {
        // The cache wraps the reader's exception in its own type and puts the inner type's name in
        // front of the message.
        EXPECT_EQ(e.what(), "IESDatumExcep: Error parsing num_lamps");
    }
    std::remove(bad.c_str());
    // Nothing of a failed read is cached.
    for (const std::string& p : {missing, bad})
    {
        try
        {
            // get only looks up and does not load, so it throws for a path whose load failed.
            cache.get(p);
            ADD_FAILURE() << p << " cached";
        }
        catch (const NameMapExcep& e)
        {
            EXPECT_EQ(e.what(), "key '" + p + "' not found");
        }
    }
    cache.clear();
    EXPECT_EQ(cache.size(), 0u);
    // After clear the path is unknown again. The pointer first must not be used from here on, as
    // its entry is gone.
    EXPECT_THROW(cache.get(path), NameMapExcep);
}
