/*
 * Checks the EXR reader and writer against known pixel values and exact error messages. Reading
 * tests decode fixture files and compare pixels with formulas, then decode damaged copies and
 * compare the text of the exception. Writing tests build small images in memory, save them through
 * EXREncoder, decode the result with ImFormatDecoder::decodeEXR and, for compression and channel
 * layout, also read what the external exrheader program prints. Output goes to a ScratchDir made
 * by each test that writes files.
 */
#include "foundation/Exception.h"
#include "graphics/EXREncoder.h"
#include "graphics/ImFormatDecoder.h"
#include "graphics/Image.h"
#include "graphics/Image4f.h"
#include "graphics/ImageMap.h"
#include "tests/graphics/ImageFileFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

namespace
{

// The value that the fixture script gives channel c at absolute pixel (x, y).
float fixtureValue(char c, int x, int y)
{
    // The position of the letter gives the hundreds and the pixel the last two digits: 'A' at (2,
    // 1) gives 4 * 100 + 2 + 10 = 412. A swapped channel or a shifted pixel therefore changes the
    // value.
    const std::string letters = "RGBArgbZY";
    return (float)((letters.find(c) + 1) * 100 + (x % 10) + 10 * (y % 10));
}

struct ReadCase
{
    const char* file;
    // Chooses the map class that must come back: ImageMapHalf when true, ImageMapFloat when false.
    bool half;
    uint32_t width, height, channels;
    // Takes map coordinates, which start at 0 whatever the file's data window is, and the channel
    // index in the decoded map.
    std::function<float(uint32_t x, uint32_t y, uint32_t c)> expected;
};

class EXRReadTest : public ::testing::TestWithParam<ReadCase>
{
};

TEST_P(EXRReadTest, ReadsChannelsInRGBAOrderWithGammaOne)
{
    const ReadCase& rc = GetParam();
    RefPtr<Map2D> map = ImFormatDecoder::decodeEXR(fixture(rc.file));
    EXPECT_EQ(rc.half, dynamic_cast<ImageMapHalf*>(map.getPointer()) != nullptr);
    EXPECT_EQ(!rc.half, dynamic_cast<ImageMapFloat*>(map.getPointer()) != nullptr);
    // Size and channel count are asserted, not just expected, because the loops below index the
    // map with the expected sizes.
    ASSERT_EQ(map->width(), rc.width);
    ASSERT_EQ(map->height(), rc.height);
    ASSERT_EQ(map->channelCount(), rc.channels);
    EXPECT_EQ(map->gamma(), 1.f);
    for (uint32_t y = 0; y < rc.height; ++y)
        for (uint32_t x = 0; x < rc.width; ++x)
            for (uint32_t c = 0; c < rc.channels; ++c)
                ASSERT_EQ(map->getPixelValue(x, y, c), rc.expected(x, y, c))
                    << x << "," << y << "," << c;
}

// In the negative window, map pixel (0, 0) must hold -3 + 10 * -2 = -23. Its lambda casts to int
// before subtracting, since x - 3 on a uint32_t would wrap around.
INSTANTIATE_TEST_SUITE_P(
    Files, EXRReadTest,
    ::testing::Values(
        // The first map pixel is the window's pixel (10, 20).
        ReadCase{"window.exr", false, 100, 50, 3,
                 [](uint32_t x, uint32_t y, uint32_t c)
                 {
                     // Map pixel (0, 0) must give 10, 20 and 10020 in its three channels. The
                     // largest value, 109069, is still an exact float, so comparing with equality
                     // works.
                     const float ax = (float)x + 10, ay = (float)y + 20;
                     return c == 0 ? ax : c == 1 ? ay : ax * 1000 + ay;
                 }},
        ReadCase{"negative_window.exr", false, 5, 3, 1,
                 [](uint32_t x, uint32_t y, uint32_t)
                 { return (float)((int)x - 3) + 10.f * (float)((int)y - 2); }},
        ReadCase{"rgba_half.exr", true, 7, 5, 4,
                 [](uint32_t x, uint32_t y, uint32_t c) { return fixtureValue("RGBA"[c], x, y); }},
        ReadCase{"rgb_float.exr", false, 5, 4, 3,
                 [](uint32_t x, uint32_t y, uint32_t c) { return fixtureValue("RGB"[c], x, y); }},
        ReadCase{"lower_rgb.exr", false, 4, 3, 3,
                 [](uint32_t x, uint32_t y, uint32_t c) { return fixtureValue("rgb"[c], x, y); }},
        ReadCase{"ra_half.exr", true, 3, 3, 2,
                 [](uint32_t x, uint32_t y, uint32_t c) { return fixtureValue("RA"[c], x, y); }}));

TEST(EXRReadErrorTest, RefusesFilesWithTheMessageOfTheFirstProblem)
{
    // The two-channel file "rb.exr" gets past the R check and fails on A, because two channels are
    // accepted as R and A, as "ra_half.exr" shows.
    const struct
    {
        const char* file;
        const char* message;
    } cases[] = {
        {"y.exr", "Expected R channel in EXR file."},
        {"rgbz.exr", "Expected A channel in EXR file."},
        {"rb.exr", "Expected A channel in EXR file."},
        {"uint.exr", "EXR pixel type must be HALF or FLOAT."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatErrorOf([&] { ImFormatDecoder::decodeEXR(fixture(c.file)); }), c.message)
            << c.file;
}

TEST(EXRReadErrorTest, LibraryFailuresCarryThePrefix)
{
    ExternalTool::ScratchDir dir;
    std::vector<uint8_t> bytes = ExternalTool::readBytes(fixture("rgb_float.exr"));
    // Dropping the last 20 bytes leaves the header whole and the pixel data short, while the
    // 40-byte copy below already ends inside the header.
    const std::string truncated = dir.write("cut.exr", bytes.data(), bytes.size() - 20);
    const std::string header_only = dir.write("head.exr", bytes.data(), 40);
    const std::string not_exr = dir.write("text.exr", "not an EXR file at all");
    for (const std::string& p : {dir.file("missing.exr"), truncated, header_only, not_exr})
    {
        const std::string m = formatErrorOf([&] { ImFormatDecoder::decodeEXR(p); });
        // rfind with position 0 can match only at the start of the string, so this is a prefix
        // test. The rest of the message may differ for each kind of failure.
        EXPECT_EQ(m.rfind("Error reading EXR file: ", 0), 0u) << p << ": " << m;
    }
}

// Overwrites the bytes after the named attribute's name, type and size fields
// (or the size field itself) of an EXR fixture.
std::string patchedEXR(const ExternalTool::ScratchDir& dir, const char* fixture_name,
                       const std::string& attribute, size_t type_length, bool size_field,
                       const void* bytes, size_t count)
{
    std::vector<uint8_t> data = ExternalTool::readBytes(fixture(fixture_name));
    auto it = std::search(data.begin(), data.end(), attribute.begin(), attribute.end());
    EXPECT_NE(it, data.end());
    // An attribute is stored as name, zero byte, type name, zero byte, 4-byte size, value. For
    // "dataWindow" with a 5-letter type the size field starts 10 + 1 + 5 + 1 = 17 bytes after the
    // name begins, and the value 4 bytes later.
    size_t at = (it - data.begin()) + attribute.size() + 1 + type_length + 1;
    if (!size_field)
        at += 4;
    // Bytes are replaced in place, so the file keeps its length and only the header's claim
    // changes. The caller must keep at + count within the file.
    std::memcpy(data.data() + at, bytes, count);
    return dir.write("patched.exr", data.data(), data.size());
}

TEST(EXRReadErrorTest, LyingHeadersAreRefusedBeforeAllocating)
{
    ExternalTool::ScratchDir dir;
    const struct
    {
        const char* attribute;
        // Length of the attribute's type name without its zero byte: 5 for box2i and float, 6 for
        // chlist.
        size_t type_length;
        bool size_field;
        // Four corner coordinates for a window, or a single byte count when the size field is
        // patched. Window corners are inclusive, so the first case is 1073741823 + 1073741824 + 1
        // = 2^31 pixels wide, one more than an int can hold.
        std::vector<int32_t> values;
        const char* message;
    } cases[] = {
        {"dataWindow",
         5,
         false,
         {-1073741824, -1073741824, 1073741823, 1073741823},
         "Error reading EXR file: the data window is larger than the file's pixel data can fill."},
        // 20000 x 20000 uncompressed pixels in a file of a few hundred bytes.
        {"dataWindow",
         5,
         false,
         {0, 0, 19999, 19999},
         "Error reading EXR file: the data window is larger than the file's pixel data can fill."},
        {"channels",
         6,
         true,
         {2000000000},
         "Error reading EXR file: attribute 'channels' runs past the end of the file."},
        {"screenWindowWidth",
         5,
         true,
         {-5},
         "Error reading EXR file: attribute 'screenWindowWidth' runs past the end of the file."},
    };
    for (const auto& c : cases)
    {
        // Each case starts again from the intact fixture and replaces the previous patched file,
        // so the damage does not add up.
        const std::string p = patchedEXR(dir, "negative_window.exr", c.attribute, c.type_length,
                                         c.size_field, c.values.data(), 4 * c.values.size());
        EXPECT_EQ(formatErrorOf([&] { ImFormatDecoder::decodeEXR(p); }), c.message);
    }
}

std::string exrheader(const std::string& path)
{
    // The single quotes keep spaces in the path together, so the path itself must not contain one.
    // The program has to be found by the shell.
    return ExternalTool::run("exrheader '" + path + "'").output;
}

Image4f rampImage(size_t w, size_t h)
{
    Image4f im(w, h);
    // Each channel follows its own formula, so mixed-up channels show. Pixel (3, 2) holds 0.375,
    // 0.5, 0.25 + 6 / 64 = 0.34375 and alpha 1, because x is odd.
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x)
            im.getPixel(x, y) =
                Vec4f((float)x / 8, (float)y / 4, 0.25f + (float)(x * y) / 64, x % 2 ? 1.f : 0.5f);
    return im;
}

TEST(EXRWriteTest, EveryCompressionIsWrittenAndReadsBack)
{
    // Indexed by compression_method; the strings are the wording that exrheader prints.
    const char* names[6] = {
        "none", "run-length encoding", "zip, multi-scanline blocks", "piz", "pxr24", "b44a"};
    ExternalTool::ScratchDir dir;
    // Neither side is a multiple of 4 or 16, so 4 x 4 blocks and 16-line zip blocks are left
    // partly filled at the edges.
    const Image4f im = rampImage(37, 21);
    for (int method = 0; method < 6; ++method)
        for (int float_samples = 0; float_samples < 2; ++float_samples)
        {
            const std::string p =
                dir.file("out" + std::to_string(method) + std::to_string(float_samples) + ".exr");
            EXRSaveOptions options;
            options.compression_method = method;
            options.float_samples = float_samples;
            EXREncoder::saveImage4f(im, true, p, options);

            const std::string info = exrheader(p);
            // The newline in the searched text makes the name match up to the end of its line, not
            // just as the start of a longer one.
            EXPECT_NE(
                info.find(std::string("compression (type compression): ") + names[method] + "\n"),
                std::string::npos)
                << info;
            EXPECT_NE(
                info.find(float_samples ? "R, 32-bit floating-point" : "R, 16-bit floating-point"),
                std::string::npos);

            RefPtr<Map2D> map = ImFormatDecoder::decodeEXR(p);
            ASSERT_EQ(map->channelCount(), 4u);
            // PXR24 drops float mantissa bits and B44A codes halves lossily.
            const bool lossless =
                method <= 3 || (method == 4 && !float_samples) || (method == 5 && float_samples);
            for (size_t y = 0; y < 21; ++y)
                for (size_t x = 0; x < 37; ++x)
                    for (int c = 0; c < 4; ++c)
                    {
                        // Half files are compared with the source value after the same conversion
                        // to half, so rounding to 16 bits does not count as an error.
                        const float want = float_samples ? im.getPixel(x, y)[c]
                                                         : (float)half(im.getPixel(x, y)[c]);
                        const float got = map->getPixelValue(x, y, c);
                        // The lossy tolerance is 5% of the value but at least 0.05: 0.05 for a
                        // sample of 0.5, and 0.575 for 11.5.
                        if (lossless)
                            ASSERT_EQ(got, want) << method << " " << x << "," << y << "," << c;
                        else
                            ASSERT_NEAR(got, want, 0.05f * std::max(1.f, std::fabs(want)))
                                << method;
                    }
        }
}

TEST(EXRWriteTest, ChannelsFollowTheEntryPointAndAlphaFlag)
{
    ExternalTool::ScratchDir dir;
    EXRSaveOptions options;
    const Image4f im = rampImage(4, 3);
    EXREncoder::saveImage4f(im, false, dir.file("rgb.exr"), options);
    EXREncoder::saveImage4f(im, true, dir.file("rgba.exr"), options);
    Image rgb(5, 2);
    // Red holds the pixel's running index, so the later check at (3, 1) in a 5-wide image must
    // find 1 * 5 + 3 = 8.
    for (size_t i = 0; i < 10; ++i)
        rgb.getPixel(i) = Colour3f((float)i, 0.5f, -1.f);
    EXREncoder::saveImage(rgb, dir.file("image.exr"), options);
    ImageMapFloat grey(3, 2, 1);
    for (size_t i = 0; i < 6; ++i)
        grey.getData()[i] = (float)i / 4;
    EXREncoder::saveImageMap(grey, dir.file("grey.exr"), options);

    const struct
    {
        std::string file;
        uint32_t channels;
    } cases[] = {{"rgb.exr", 3}, {"rgba.exr", 4}, {"image.exr", 3}, {"grey.exr", 1}};
    for (const auto& c : cases)
    {
        const std::string info = exrheader(dir.file(c.file));
        // The spaces and comma around the letter tie the match to a channel entry in the listing,
        // not to a letter inside some other word.
        EXPECT_EQ(info.find(" A, ") != std::string::npos, c.channels == 4) << c.file;
        EXPECT_EQ(info.find(" G, ") != std::string::npos, c.channels >= 3) << c.file;
        EXPECT_EQ(ImFormatDecoder::decodeEXR(dir.file(c.file))->channelCount(), c.channels);
    }
    // Image4f without alpha skips the fourth float of every pixel.
    RefPtr<Map2D> back = ImFormatDecoder::decodeEXR(dir.file("rgb.exr"));
    // Blue shows a wrong stride: stepping three floats per pixel would give pixel (1, 0) its own
    // green, 0, where 0.25 is expected.
    for (size_t y = 0; y < 3; ++y)
        for (size_t x = 0; x < 4; ++x)
            EXPECT_EQ(back->getPixelValue(x, y, 2), (float)half(im.getPixel(x, y)[2]));
    RefPtr<Map2D> image_back = ImFormatDecoder::decodeEXR(dir.file("image.exr"));
    EXPECT_EQ(image_back->getPixelValue(3, 1, 0), 8.f);
    EXPECT_EQ(image_back->getPixelValue(3, 1, 2), -1.f);
}

TEST(EXRWriteTest, HalfSamplesRoundAndOverflowToInfinity)
{
    ExternalTool::ScratchDir dir;
    ImageMapFloat map(3, 1, 1);
    // The largest finite half is 65504, so 70000 has to become infinity. The default options are
    // enough here because they write half samples.
    map.getData()[0] = 70000.f;
    map.getData()[1] = 1.f;
    map.getData()[2] = 1.f + 1.f / 4096; // halfway between two halves: ties to even gives 1
    EXREncoder::saveImageMap(map, dir.file("h.exr"), EXRSaveOptions());
    RefPtr<Map2D> back = ImFormatDecoder::decodeEXR(dir.file("h.exr"));
    EXPECT_TRUE(std::isinf(back->getPixelValue(0, 0, 0)));
    EXPECT_EQ(back->getPixelValue(1, 0, 0), 1.f);
    // Halves just above 1 are 1/1024 apart, so 1/4096 is a quarter of a step and the nearest half
    // is 1.
    EXPECT_EQ(back->getPixelValue(2, 0, 0), 1.f);
}

std::string engineErrorOf(const std::function<void()>& f)
{
    try
    {
        // Only the engine's exception is turned into text. Another exception type passes through
        // and fails the test, and a normal return gives the marker string below.
        f();
    }
    catch (const Vestra::Exception& e)
    {
        return e.what();
    }
    return "(no Vestra::Exception)";
}

TEST(EXRWriteTest, RefusalsRaiseTheEngineException)
{
    ExternalTool::ScratchDir dir;
    const Image4f im = rampImage(2, 2);
    // One past the last valid method, 5, and one below the first, 0.
    for (int method : {6, -1})
    {
        EXRSaveOptions options;
        options.compression_method = method;
        const std::string p = dir.file("bad.exr");
        EXPECT_EQ(engineErrorOf([&] { EXREncoder::saveImage4f(im, true, p, options); }),
                  "invalid compression method");
        // The method must be checked before the output file is created, or a refused save would
        // leave a file behind.
        EXPECT_FALSE(std::filesystem::exists(p)) << "nothing may be written";
    }
    // The writer refuses two channels, although the reader accepts an R and A file.
    ImageMapFloat two(2, 2, 2);
    EXPECT_EQ(engineErrorOf(
                  [&] { EXREncoder::saveImageMap(two, dir.file("two.exr"), EXRSaveOptions()); }),
              "Require 1, 3 or 4 components.");
    const std::string m = engineErrorOf(
        [&]
        { EXREncoder::saveImage4f(im, true, dir.file("no/such/dir/x.exr"), EXRSaveOptions()); });
    EXPECT_EQ(m.rfind("Error writing EXR file: ", 0), 0u) << m;
}

} // namespace
