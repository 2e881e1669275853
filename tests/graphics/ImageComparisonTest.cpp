/*
 * Checks ImageComparison::writeDiffImage by writing pairs of PNG files to a scratch folder,
 * running the comparison and examining the file it leaves. One test pins the byte arithmetic with
 * flat images and a blank caption font, one lets a Python script recompute the whole picture for
 * random images, and one goes through bad inputs, requiring an exact message and no output file.
 * Exceptions are turned into text by exceptionMessage, so that success and failure can be compared
 * in the same way.
 */
#include "graphics/ImageComparison.h"

#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "foundation/PlatformUtils.h"
#include "graphics/Bitmap.h"
#include "graphics/ImFormatDecoder.h"
#include "graphics/ImageMap.h"
#include "graphics/PNGEncoder.h"
#include "graphics/TextDrawer.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace
{

const std::string kReference =
    "/usr/bin/python3 " VESTRA_SOURCE_DIR "/tests/graphics/image_comparison_reference.py ";

// A caption font whose glyphs are all zero wide, so that the difference image shows no caption.
std::string writeBlankFont(const ExternalTool::ScratchDir& dir)
{
    Bitmap font(256, 256, 3, nullptr);
    std::fill(font.getData(), font.getData() + font.getDataSizeB(), (unsigned char)77);
    PNGEncoder::writePlain(font, dir.file("font.png"));
    // One entry for each of the 256 byte values, so that no character is left without a width.
    std::string ini = "widths\n";
    for (int c = 0; c < 256; ++c)
        ini += std::to_string(c) + "=0\n";
    dir.write("font.ini", ini);
    return dir.path();
}

// Writes a PNG in which every component, alpha included, is value, and returns its path.
// DifferenceBytes calls it again with the same names and relies on the old file being replaced.
std::string writeFlat(const ExternalTool::ScratchDir& dir, const std::string& name, size_t w,
                      size_t h, size_t channels, unsigned char value)
{
    Bitmap b(w, h, channels, nullptr);
    std::fill(b.getData(), b.getData() + b.getDataSizeB(), value);
    const std::string path = dir.file(name);
    PNGEncoder::writePlain(b, path);
    return path;
}

RefPtr<ImageMapUInt8> readBack(const std::string& path)
{
    RefPtr<Map2D> map = ImFormatDecoder::decodePNG(path);
    ImageMapUInt8* bytes = dynamic_cast<ImageMapUInt8*>(map.getPointer());
    // ASSERT_TRUE would not compile here, because it returns without a value. A map that is not
    // 8-bit is therefore reported and the function goes on to return a null reference.
    EXPECT_TRUE(bytes != nullptr);
    // The reference count lives in the map itself, so a second RefPtr made from the raw pointer
    // keeps the map alive after the local one is gone.
    return RefPtr<ImageMapUInt8>(bytes);
}

template <class F> std::string exceptionMessage(F f)
{
    try
    {
        f();
    }
    catch (const Vestra::Exception& e)
    {
        return e.what();
    }
    return "(no Vestra::Exception)";
}

} // namespace

// Bytes a in A and b in B, compared at a pixel outside the grey square.
TEST(ImageComparison, DifferenceBytes)
{
    ExternalTool::ScratchDir dir;
    const std::string font_dir = writeBlankFont(dir);
    struct Case
    {
        unsigned char a, b;
        float scale;
        int expected;
    };
    // The finite rows agree with 128 + (b - a) * scale, cut to an integer and clamped to 0..255:
    // 100 to 110 at scale 20 gives 328 and so 255, and 101 to 100 at scale 0.5 gives 127.5 and so
    // 127. An infinite scale clamps in the same way, and a NaN scale must give 0.
    const Case cases[] = {
        {100, 110, 1.f, 138},     {100, 110, 10.f, 228}, {100, 110, 20.f, 255},
        {110, 100, 20.f, 0},      {77, 77, 1.f, 128},    {77, 77, 0.f, 128},
        {110, 100, -1.f, 138},    {100, 110, -1.f, 118}, {100, 101, 0.5f, 128},
        {101, 100, 0.5f, 127},    {0, 255, 1e30f, 255},  {255, 0, 1e30f, 0},
        {0, 255, 1.f / 0.f, 255}, {3, 4, 0.f / 0.f, 0},
    };
    for (const Case& c : cases)
    {
        const std::string a = writeFlat(dir, "a.png", 101, 101, 3, c.a);
        const std::string b = writeFlat(dir, "b.png", 101, 101, 3, c.b);
        const std::string out = dir.file("diff.png");
        ImageComparison::writeDiffImage(font_dir, a, b, out, c.scale);
        RefPtr<ImageMapUInt8> diff = readBack(out);
        ASSERT_EQ(diff->channelCount(), 3u);
        EXPECT_EQ(diff->getPixel(0, 0)[0], c.expected)
            << (int)c.a << " -> " << (int)c.b << " scale " << c.scale;
        // The square stays at 128 whatever the inputs are, even in rows where the pixels around it
        // clamp to 0 or 255.
        EXPECT_EQ(diff->getPixel(1, 1)[2], 128) << "inside the grey square";
    }
}

// Random images of every channel count against the numpy recomputation, the captions drawn by
// the installed font included; sizes below 100 pixels put the captions partly outside.
TEST(ImageComparison, MatchesPythonReference)
{
    const std::string font_dir = PlatformUtils::getResourceDirectoryPath();
    struct Case
    {
        const char* mode;
        int w, h;
        // Kept as text so that the script receives the very digits that std::stof parses below.
        const char* scale;
    };
    const Case cases[] = {{"RGB", 230, 130, "1"},     {"RGB", 160, 120, "17"},
                          {"RGBA", 180, 110, "2.5"},  {"L", 150, 140, "-3.5"},
                          {"RGB", 120, 105, "0.375"}, {"RGB", 60, 40, "4"},
                          {"RGBA", 1, 1, "8"},        {"L", 100, 100, "1"}};
    int seed = 1;
    for (const Case& c : cases)
    {
        // A new folder for each case, so that no check can pass on a difference image left by an
        // earlier one.
        ExternalTool::ScratchDir dir;
        // The script leaves a.png and b.png in the folder. The seeds run from 1 to 8, so the cases
        // differ from each other but stay the same from run to run.
        ASSERT_EQ(ExternalTool::run(kReference + "make " + dir.path() + " " +
                                    std::to_string(seed++) + " " + c.mode + " " +
                                    std::to_string(c.w) + " " + std::to_string(c.h))
                      .exit_status,
                  0);
        const std::string a = dir.file("a.png"), b = dir.file("b.png"), out = dir.file("d.png");
        ASSERT_EQ(
            exceptionMessage(
                [&] { ImageComparison::writeDiffImage(font_dir, a, b, out, std::stof(c.scale)); }),
            "(no Vestra::Exception)");
        const ExternalTool::Result r = ExternalTool::run(kReference + "check " + a + " " + b + " " +
                                                         out + " " + c.scale + " " + font_dir);
        EXPECT_EQ(r.exit_status, 0) << c.mode << " " << c.w << "x" << c.h << ": " << r.output;
    }
}

TEST(ImageComparison, Failures)
{
    ExternalTool::ScratchDir dir;
    const std::string font_dir = writeBlankFont(dir);
    const std::string rgb = writeFlat(dir, "rgb.png", 8, 6, 3, 10);
    const std::string rgb2 = writeFlat(dir, "rgb2.png", 8, 6, 3, 20);
    const std::string rgba = writeFlat(dir, "rgba.png", 8, 6, 4, 10);
    const std::string wider = writeFlat(dir, "wider.png", 9, 6, 3, 10);
    const std::string taller = writeFlat(dir, "taller.png", 8, 7, 3, 10);
    // The PNG writer has no grey-with-alpha form, so such pairs fail when the result is saved.
    const std::string grey_alpha = dir.file("la.png");
    ASSERT_EQ(ExternalTool::run(kReference + "make " + dir.path() + " 9 LA 4 3").exit_status, 0);
    ASSERT_EQ(std::rename(dir.file("a.png").c_str(), grey_alpha.c_str()), 0);
    const std::string deep = dir.file("deep.png");
    ASSERT_EQ(ExternalTool::run(kReference + "make16 " + deep).exit_status, 0);
    const std::string missing = dir.file("missing.png");
    // The expected text for a missing file is taken from the decoder itself, so the rows that use
    // it check that writeDiffImage passes the message on, not how it is worded.
    std::string missing_message;
    try
    {
        ImFormatDecoder::decodePNG(missing);
    }
    catch (const ImFormatExcep& e)
    {
        missing_message = e.what();
    }
    ASSERT_FALSE(missing_message.empty());
    const std::string out = dir.file("out.png");
    const std::string unwritable = dir.file("no/such/dir/out.png");

    struct Case
    {
        std::string font_dir, a, b, out, message;
    };
    const std::string mismatch = "Image dimensions or num components don't match.";
    // The row with two deep images shows that a is checked before b. The size and channel
    // mismatches each differ in one property alone.
    const Case cases[] = {
        {font_dir, deep, rgb, out, "image a was not 8-bit."},
        {font_dir, rgb, deep, out, "image b was not 8-bit."},
        {font_dir, deep, deep, out, "image a was not 8-bit."},
        {font_dir, rgb, rgba, out, mismatch},
        {font_dir, rgba, rgb, out, mismatch},
        {font_dir, rgb, wider, out, mismatch},
        {font_dir, rgb, taller, out, mismatch},
        {font_dir, missing, rgb, out, missing_message},
        {font_dir, rgb, missing, out, missing_message},
        {dir.file("nofont"), rgb, rgb2, out, "(text drawer)"},
        {font_dir, grey_alpha, grey_alpha, out, "Invalid bytes pp"},
        {font_dir, rgb, rgb2, unwritable, "Failed to open '" + unwritable + "' for writing."},
    };
    for (const Case& c : cases)
    {
        std::string expected = c.message;
        // This text stands for the message that TextDrawer gives for the same absent font files.
        // If building the drawer did not throw, the text would stay as it is and the comparison
        // below would fail.
        if (expected == "(text drawer)")
        {
            try
            {
                TextDrawer(FileUtils::join(c.font_dir, "font.png"),
                           FileUtils::join(c.font_dir, "font.ini"));
            }
            catch (const TextDrawerExcep& e)
            {
                expected = e.what();
            }
        }
        EXPECT_EQ(exceptionMessage(
                      [&] { ImageComparison::writeDiffImage(c.font_dir, c.a, c.b, c.out, 1.f); }),
                  expected)
            << c.a << " vs " << c.b;
        // The rows share this path, so a file left behind by one of them would make the later ones
        // fail too.
        EXPECT_FALSE(FileUtils::fileExists(out)) << "nothing is written on failure";
    }
}
