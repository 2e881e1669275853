/*
 * Checks CameraToneMapper and the parser of its response files. Tests make up the text of a file
 * from a known function, parse it into a 64-entry curve per channel and send single pixels through
 * the mapper. A colour value is multiplied by the exposure scale, limited to [0, 1], looked up in
 * its channel's curve and squared, so the expected output can be written as a formula. Other tests
 * feed the parser damaged text or load files from disk.
 */
#include "foundation/FileUtils.h"
#include "graphics/Image4f.h"
#include "renderer/film/ToneMapper.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace
{

// The text of a response file whose channel c responds with f(c, x) at 1024 abscissae i / 1023.
std::string responseText(const std::function<double(int, double)>& f, const std::string& eol = "\n",
                         const std::string& suffix = "", int first_count = 1024)
{
    // Six lines per channel: name, graph, I =, abscissae, B =, values. first_count changes the
    // number of abscissae of channel 0 only. Abscissae end in a space and values in a tab, which
    // lets the malformed cases find one or the other by searching the text.
    std::string t;
    char num[64];
    for (int c = 0; c < 3; ++c)
    {
        t += "curve-" + std::to_string(c) + eol + "graph" + eol + "I =" + eol;
        for (int i = 0; i < (c == 0 ? first_count : 1024); ++i)
        {
            snprintf(num, sizeof(num), "%.9g%s ", i / 1023.0, suffix.c_str());
            t += num;
        }
        t += eol + "B =" + eol;
        for (int i = 0; i < 1024; ++i)
        {
            snprintf(num, sizeof(num), "%.9g%s\t", f(c, i / 1023.0), suffix.c_str());
            t += num;
        }
        t += eol;
    }
    return t;
}

double identity(int, double x)
{
    return x;
}

CameraResponseCurves parse(const std::string& text)
{
    CameraResponseCurves curves;
    parseCameraResponseCurves(text.data(), text.size(), curves);
    return curves;
}

ToneMapParams identityParams()
{
    ToneMapParams p = {{1, 0, 0, 0, 1, 0, 0, 0, 1}, 0.f, 0.f};
    return p;
}

// Maps one pixel.
Vec4f mapPixel(const ToneMapper& mapper, float r, float g, float b, float a)
{
    Image4f image(1, 1);
    Vec4f& p = image.getPixel(0, 0);
    p.x[0] = r;
    p.x[1] = g;
    p.x[2] = b;
    p.x[3] = a;
    mapper.toneMapImage(identityParams(), image);
    return image.getPixel(0, 0);
}

std::string resourcesDir()
{
    char exe[4096];
    const ssize_t len = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    // readlink adds no terminator, which is why one byte is held back above. On failure len is -1,
    // the path becomes empty and the result is "/../Resources".
    exe[len > 0 ? len : 0] = 0;
    const std::string path(exe);
    return path.substr(0, path.rfind('/')) + "/../Resources";
}

} // namespace

TEST(CameraToneMapper, IdentityResponseSquaresTheExposedValue)
{
    const CameraToneMapper mapper(0.0, 200.0, parse(responseText(identity)));
    const float s = mapper.getExposureScale();
    // 200 at exposure 0 gives 0.9, and so does 100 at exposure 1 further down. White is the input
    // that exposes to 1, hence 1 / 0.9.
    EXPECT_FLOAT_EQ(s, 0.9f);
    EXPECT_FLOAT_EQ(mapper.getWhiteLevel(identityParams()), 1 / 0.9f);
    EXPECT_FLOAT_EQ(mapper.getHalfWhiteLevel(0, 0), 0.5f / 0.9f);
    EXPECT_TRUE(mapper.hasNonLinearOutput());
    EXPECT_FALSE(mapper.usesImageStatistics());
    // Exposed values h = s * input; the output is min(h^2, 1).
    for (float h : {0.f, 0.05f, 0.3f, 0.5f, 0.77f, 0.99f, 1.f, 1.5f, 1e30f})
    {
        // Dividing by s cancels the exposure: h = 0.3 goes in as 0.333 and comes out as 0.09. For
        // h = 1e30 the square below overflows to infinity and min brings it back to 1.
        const Vec4f out = mapPixel(mapper, h / s, h / s, h / s, 0.5f);
        const float expected = std::min(h * h, 1.f);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(out.x[c], expected, 2e-6f) << h << " channel " << c;
        EXPECT_EQ(out.x[3], 0.5f);
    }
    // Negative and NaN colour give T[0] = 0; alpha is only limited above.
    const Vec4f low = mapPixel(mapper, -3.f, std::numeric_limits<float>::quiet_NaN(), 0.f, 2.5f);
    EXPECT_EQ(low.x[0], 0.f);
    EXPECT_EQ(low.x[1], 0.f);
    EXPECT_EQ(low.x[3], 1.f);
    EXPECT_EQ(mapPixel(mapper, 0.f, 0.f, 0.f, -0.25f).x[3], -0.25f);
    // The exposure: one stop more doubles s.
    EXPECT_FLOAT_EQ(CameraToneMapper(1.0, 100.0, mapper.getCurves()).getExposureScale(), 0.9f);
}

TEST(CameraToneMapper, EachChannelUsesItsCurveAndItsEnds)
{
    // Channel c responds with 0.2 + 0.1 c + 0.5 x: T[0] = 0.2 + 0.1 c, T[63] = 0.7 + 0.1 c.
    const CameraToneMapper mapper(
        0.0, 1 / 0.0045,
        parse(responseText([](int c, double x) { return 0.2 + 0.1 * c + 0.5 * x; })));
    const float s = mapper.getExposureScale();
    for (int c = 0; c < 3; ++c)
    {
        const CameraResponseCurves& k = mapper.getCurves();
        EXPECT_NEAR(k.curve[c][0], 0.2 + 0.1 * c, 1e-6);
        EXPECT_NEAR(k.curve[c][63], 0.7 + 0.1 * c, 1e-6);
        // Entry 21 stands for x = 21 / 63 = 1 / 3, so channel 0 holds 0.2 + 0.1667 = 0.3667.
        EXPECT_NEAR(k.curve[c][21], 0.2 + 0.1 * c + 0.5 / 3, 1e-6);
    }
    const Vec4f zero = mapPixel(mapper, 0.f, 0.f, 0.f, 1.f);
    // (An infinite channel would make the matrix's 0 x infinity NaN in the others.)
    const Vec4f above = mapPixel(mapper, 1.01f / s, 7.f / s, 1e30f, 1.f);
    for (int c = 0; c < 3; ++c)
    {
        const float t0 = mapper.getCurves().curve[c][0], t63 = mapper.getCurves().curve[c][63];
        // Beyond the ends the last entry is held, not extrapolated, hence exact equality. Channel
        // 2 runs from 0.4^2 = 0.16 to 0.9^2 = 0.81, so black input doesn't come out black.
        EXPECT_EQ(zero.x[c], t0 * t0) << c;
        EXPECT_EQ(above.x[c], t63 * t63) << c;
    }
    // Between entries: linear in the exposed value (h = 0.5 lies between entries 31 and 32).
    const Vec4f mid = mapPixel(mapper, 0.5f / s, 0.5f / s, 0.5f / s, 1.f);
    for (int c = 0; c < 3; ++c)
    {
        // The curve is interpolated first and squared after: 0.45^2 = 0.2025 for channel 0.
        // Interpolating between squared entries would be off by (0.25 / 63)^2 = 1.6e-5, which is
        // beyond the tolerance.
        const double v = 0.2 + 0.1 * c + 0.25;
        EXPECT_NEAR(mid.x[c], v * v, 2e-6) << c;
    }
}

TEST(CameraToneMapper, LineEndingsAndNumberSuffixesReadAlike)
{
    auto f = [](int c, double x) { return std::pow(x, 0.4 + 0.1 * c); };
    const CameraResponseCurves lf = parse(responseText(f, "\n"));
    for (const char* eol : {"\r", "\r\n"})
        for (const char* suffix : {"", "f", "F"})
        {
            // Equality is exact because the digits are the same and only line ends and suffixes
            // differ. The failure text shows eol[1], which is 0 for a lone CR and 10 for CR LF.
            const CameraResponseCurves other = parse(responseText(f, eol, suffix));
            for (int c = 0; c < 3; ++c)
                for (int j = 0; j < 64; ++j)
                    ASSERT_EQ(other.curve[c][j], lf.curve[c][j]) << (int)eol[1] << suffix << c << j;
        }
    // The curves are the response at j / 63.
    for (int c = 0; c < 3; ++c)
        for (int j = 1; j < 64; ++j)
            EXPECT_NEAR(lf.curve[c][j], f(c, j / 63.0), 2e-3) << c << " " << j;
}

TEST(CameraToneMapper, MalformedFilesAreReadErrors)
{
    const std::string good = responseText(identity);
    std::string decreasing = good;
    // Turns the second abscissa into 0.500007517107, which is above the third, 0.00195503421.
    decreasing.replace(decreasing.find("0.00097"), 7, "0.50000");
    std::string repeated = responseText(identity);
    // The first two abscissae are now both 0, so this case requires them to rise strictly. The
    // padding keeps the length the same.
    repeated.replace(repeated.find("0.000977517107"), 14, "0             ");
    std::string not_a_number = good;
    not_a_number.replace(not_a_number.rfind("1\t"), 1, "nan");
    std::string too_large = good;
    // Hits the last value of channel 2; 1e300 fits a double but not a float.
    too_large.replace(too_large.rfind("1\t"), 1, "1e300");
    std::string infinite_abscissa = good;
    // The first match is the last abscissa of channel 0. 1e40 keeps the order rising but exceeds
    // the float range of about 3.4e38, so only its size is at fault.
    infinite_abscissa.replace(infinite_abscissa.find(" 1 "), 3, " 1e40 ");
    const std::string cases[] = {
        "",
        "a\nb\nc\n",
        responseText(identity, "\n", "", 1023), // 1023 abscissae: the separator line is a number
        good.substr(0, good.size() - 200),
        decreasing,
        repeated,
        not_a_number,
        too_large,
        infinite_abscissa,
    };
    for (size_t k = 0; k < sizeof(cases) / sizeof(cases[0]); ++k)
    {
        try
        {
            parse(cases[k]);
            // ADD_FAILURE doesn't end the test, so the remaining cases still run; k is the
            // position in the array above.
            ADD_FAILURE() << "case " << k << " was read";
        }
        catch (const ToneMapperExcep& e)
        {
            EXPECT_EQ(e.what(), "Error while reading file.") << k;
        }
    }
}

TEST(CameraToneMapper, FilesAreFoundWithoutRegardToCase)
{
    ExternalTool::ScratchDir dir;
    const std::string text = responseText(identity);
    dir.write("Response.TXT", text.data(), text.size());
    const CameraToneMapper mapper(0.0, 200.0, dir.file("response.txt"));
    // The path is reported as it was asked for, not in the spelling found on disk.
    EXPECT_EQ(mapper.getPath(), dir.file("response.txt"));
    EXPECT_NEAR(mapper.getCurves().curve[1][63], 1.f, 1e-6f);

    const std::string missing = dir.file("nothing.txt");
    try
    {
        CameraToneMapper(0.0, 200.0, missing);
        FAIL() << "a missing file was read";
    }
    catch (const ToneMapperExcep& e)
    {
        // Running the same lookup directly gives the expected cause, so its wording isn't fixed
        // here.
        std::string cause;
        try
        {
            FileUtils::findActualPath(missing);
        }
        catch (const FileUtils::FileUtilsExcep& f)
        {
            cause = f.what();
        }
        ASSERT_FALSE(cause.empty());
        EXPECT_EQ(e.what(), "Failed to load camera response function from file \"" + missing +
                                "\": " + cause);
    }
}

TEST(CameraToneMapper, TheInstalledStandInFileGivesMonotoneCurves)
{
    // The path starts from the executable's directory, not the working directory, so Resources has
    // to lie beside the directory that holds the test program.
    const CameraToneMapper mapper(0.0, 200.0,
                                  resourcesDir() + "/data/camera_response_functions/dscs315.txt");
    for (int c = 0; c < 3; ++c)
    {
        const float* T = mapper.getCurves().curve[c];
        EXPECT_EQ(T[0], 0.f) << c;
        EXPECT_NEAR(T[63], 1.f, 1e-6f) << c;
        for (int j = 1; j < 64; ++j)
            EXPECT_GT(T[j], T[j - 1]) << c << " " << j;
    }
}
