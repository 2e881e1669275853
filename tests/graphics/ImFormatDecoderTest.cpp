/*
 * Drives ImFormatDecoder with real files: fixtures are copied under other names into a scratch
 * folder, decoded through decodeImage, and judged by channel count or by the exact error text. The
 * helper decodeError turns a failed decode into its message, so that tables of paths can be
 * compared with strings. The last test needs no files and checks computeRGBRMSError on small
 * images built in memory.
 */
#include "graphics/ImFormatDecoder.h"

#include "foundation/PlatformUtils.h"
#include "graphics/Image4f.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

namespace
{

const std::string kFixtures = std::string(VESTRA_TEST_DATA_DIR) + "/graphics/pngjpeg/";

// Returns the message of the ImFormatExcep, or a fixed text when the decode succeeds, so a missing
// error shows up as a string mismatch. Other exception types pass through and fail the calling
// test.
std::string decodeError(const std::string& path)
{
    try
    {
        ImFormatDecoder::decodeImage(PlatformUtils::getResourceDirectoryPath(), path);
    }
    catch (const ImFormatExcep& e)
    {
        return e.what();
    }
    return "(no error)";
}

} // namespace

// The extension alone picks the reader, in any letter case.
TEST(ImFormatDecoder, ExtensionChoosesTheReader)
{
    ExternalTool::ScratchDir dir;
    struct
    {
        const char* fixture;
        const char* name;
        uint32_t channels;
    } cases[] = {{"plain_rgb.png", "a.PNG", 3}, {"grey1.png", "b.Png", 1},
                 {"rgb.jpg", "c.jpeg", 3},      {"grey.jpg", "d.JPG", 1},
                 {"rgb.jpg", "e.jpg", 3},       {"grey_trns.png", "f.png", 2}};
    for (const auto& c : cases)
    {
        std::filesystem::copy_file(kFixtures + c.fixture, dir.file(c.name));
        RefPtr<Map2D> map = ImFormatDecoder::decodeImage(PlatformUtils::getResourceDirectoryPath(),
                                                         dir.file(c.name));
        EXPECT_EQ(map->channelCount(), c.channels) << c.name;
        // A count of 1 means that the returned reference is the sole owner of the map.
        EXPECT_EQ(map->getRefCount(), 1) << c.name;
    }

    const std::string tiff = dir.file("g.tiff");
    ASSERT_EQ(
        ExternalTool::run("convert '" + kFixtures + "plain_rgb.png' '" + tiff + "'").exit_status,
        0);
    EXPECT_EQ(ImFormatDecoder::decodeImage("", tiff)->channelCount(), 3u);
}

TEST(ImFormatDecoder, ContentIsNeverSniffed)
{
    ExternalTool::ScratchDir dir;
    const std::string as_jpeg = dir.file("png.jpg");
    const std::string as_float = dir.file("png.float");
    std::filesystem::copy_file(kFixtures + "plain_rgb.png", as_jpeg);
    std::filesystem::copy_file(kFixtures + "plain_rgb.png", as_float);
    // 0x89 0x50 are the first two bytes of the PNG signature, so this message shows that the JPEG
    // reader was given PNG content.
    EXPECT_EQ(decodeError(as_jpeg),
              "Error while reading JPEG file: Not a JPEG file: starts with 0x89 0x50");
    EXPECT_EQ(decodeError(as_float), "Image has invalid size");
}

TEST(ImFormatDecoder, UnhandledExtensions)
{
    ExternalTool::ScratchDir dir;
    // The extension is whatever follows the last dot of the whole path, slashes included, so a dot
    // in a folder name gives 'png/picture'. A path without a dot, or ending in one, gives an empty
    // extension. The message keeps the letter case of the path.
    struct
    {
        std::string path, message;
    } cases[] = {
        {"picture.png.gz", "Unhandled image format ('gz')"},
        {"picture", "Unhandled image format ('')"},
        {"png", "Unhandled image format ('')"},
        {"picture.", "Unhandled image format ('')"},
        {"dir.png/picture", "Unhandled image format ('png/picture')"},
        {"picture.Webp", "Unhandled image format ('Webp')"},
        // Nothing before the dot still counts as a PNG: the PNG reader reports it.
        {dir.file(".png"), "Failed to open file '" + dir.file(".png") +
                               "' for reading: Failed to open file '" + dir.file(".png") + "'."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodeError(c.path), c.message) << c.path;
    EXPECT_EQ(decodeError(".png"),
              "Failed to open file '.png' for reading: Failed to open file '.png'.");
}

TEST(ImFormatDecoder, ComputeRGBRMSError)
{
    Image4f a(3, 2), b(3, 2);
    for (size_t i = 0; i < 6; ++i)
    {
        a.getPixel(i) = Vec4f(0.5f, 0.25f * i, 0.1f, 1.0f);
        b.getPixel(i) = Vec4f(0.6f, 0.25f * i, 0.1f, 0.0f); // alpha differs, ignored
    }
    // Red differs by 0.1 in each pixel, so its root mean square is 0.1; green and blue are equal
    // and add 0.
    EXPECT_FLOAT_EQ(ImFormatDecoder::computeRGBRMSError(a, b), 0.1f);
    EXPECT_EQ(ImFormatDecoder::computeRGBRMSError(a, a), 0.0f);

    // Per channel root mean square, summed: red differs by 0.3 in one of six
    // pixels, blue by 0.2 in all.
    Image4f c = a;
    c.getPixel(4) = Vec4f(0.8f, 1.0f, 0.3f, 1.0f);
    for (size_t i = 0; i < 6; ++i)
        if (i != 4)
            c.getPixel(i)[2] = 0.3f;
    // Red gives sqrt(0.3 * 0.3 / 6), about 0.1225, and blue gives 0.2; green is unchanged, since
    // pixel 4 of a already holds 0.25 * 4 = 1. The sum is about 0.3225.
    const double expected = std::sqrt(0.09 / 6) + 0.2;
    EXPECT_NEAR(ImFormatDecoder::computeRGBRMSError(a, c), expected, 1e-6);
}
