// The tone-mapped PNG of the command level: its 15 metadata keys read back by our PNG reader and
// by pngcheck, the special sample rates, the empty image, and failed writes and moves.

#include "driver/ProductIdentity.h"
#include "driver/VestraDriver.h"
#include "graphics/Bitmap.h"
#include "graphics/ImFormatDecoder.h"
#include "graphics/ImageMap.h"
#include "renderer/film/RendererSettings.h"
#include "foundation/FileUtils.h"
#include "foundation/PrintOutput.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace
{

// Each channel depends on the position in its own way, so swapped axes, rows or channels show up.
// At (7, 4) the pixel is 119, 116, 28. The sizes used here stay small enough that no product
// passes 255.
Bitmap testImage(size_t w, size_t h)
{
    Bitmap b(w, h, 3, nullptr);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x)
        {
            unsigned char* p = b.getPixel(x, y);
            p[0] = static_cast<unsigned char>(17 * x);
            p[1] = static_cast<unsigned char>(29 * y);
            p[2] = static_cast<unsigned char>(x * y);
        }
    return b;
}

// The numbers all differ from one another and the two flags are opposite, so a value written under
// another setting's key is noticed.
RendererSettings testSettings()
{
    RendererSettings s;
    s.bidirectional = true;
    s.metropolis = false;
    s.large_mutation_prob = 0.25;
    s.max_change = 0.015;
    s.max_num_consec_rejections = 321;
    s.max_depth = 77;
    s.num_threads = 6;
    s.super_sample_factor = 3;
    s.width = 640; // not the image's own width: samples per pixel must not use it
    s.height = 480;
    return s;
}

// The two maps are compared whole, so a missing key, an extra key and a wrong value all fail. In
// particular the height of 480 in the settings must not appear.
TEST(ToneMappedPngTest, WritesExactlyTheFifteenKeysWithTheirValues)
{
    ExternalTool::ScratchDir dir;
    const std::string path = dir.file("out.png");
    BufferedPrintOutput out;
    ASSERT_TRUE(VestraDriver::saveToneMappedPng(testImage(8, 5), path, out, "/scenes/a b.vrs",
                                                testSettings(), 1000.0, 4.0));

    const std::map<std::string, std::string> expected = {
        {"Vestra version used", getVersionDescription()},
        {"scene_file_path", "/scenes/a b.vrs"},
        {"num_samples", "1000"},
        {"samples_per_sec", "250"},
        {"samples_per_pixel", "25"}, // 1000 / (8 x 5): the image's size
        {"render time elapsed", "4"},
        {"bidirectional", "1"},
        {"metropolis", "0"},
        {"large_mutation_prob", "0.25"},
        {"max_change", "0.015"},
        {"max_num_consec_rejections", "321"},
        {"maxdepth", "77"},
        {"num_threads", "6"},
        {"super_sample_factor", "3"},
        {"width", "640"},
    };
    // Reading the file back tests the writer and our reader together; the next test uses an
    // outside tool to tell them apart.
    EXPECT_EQ(ImFormatDecoder::readPNGMetadata(path), expected);
    // The recorded lines carry no line end, and nothing may be printed besides these two.
    EXPECT_EQ(out.msgs, (std::vector<std::string>{"Saving tone-mapped PNG to '" + path + "'",
                                                  "\tDone."}));
    EXPECT_FALSE(FileUtils::fileExists(path + "_temp"));

    // The pixels survive too.
    const RefPtr<Map2D> map = ImFormatDecoder::decodePNG(path);
    ASSERT_EQ(map->width(), 8u);
    ASSERT_EQ(map->height(), 5u);
    const auto& image = static_cast<const ImageMapUInt8&>(*map);
    // The corner pixel is checked because it has the largest coordinates, where a wrong row length
    // or order would show.
    EXPECT_EQ(image.getPixel(7, 4)[0], 17 * 7);
    EXPECT_EQ(image.getPixel(7, 4)[1], 29 * 4);
    EXPECT_EQ(image.getPixel(7, 4)[2], 28);
}

// An independent reader confirms that the text entries are valid PNG and not merely readable by
// our own decoder.
TEST(ToneMappedPngTest, PngcheckListsEveryKeyAndNoHeight)
{
    // The shell's exit status tells whether the tool exists. Without it the test is skipped and
    // does not fail.
    if (ExternalTool::run("command -v pngcheck >/dev/null 2>&1").exit_status != 0)
        GTEST_SKIP() << "pngcheck is not installed";
    ExternalTool::ScratchDir dir;
    const std::string path = dir.file("out.png");
    BufferedPrintOutput out;
    ASSERT_TRUE(VestraDriver::saveToneMappedPng(testImage(4, 4), path, out, "s.vrs",
                                                testSettings(), 64.0, 2.0));
    const ExternalTool::Result r = ExternalTool::run("pngcheck -t '" + path + "'");
    ASSERT_EQ(r.exit_status, 0) << r.output;
    // The colon is part of the search so that a key is not found as the beginning of a longer
    // word.
    for (const char* key :
         {"Vestra version used", "scene_file_path", "num_samples", "samples_per_sec",
          "samples_per_pixel", "render time elapsed", "bidirectional", "metropolis",
          "large_mutation_prob", "max_change", "max_num_consec_rejections", "maxdepth",
          "num_threads", "super_sample_factor", "width"})
        EXPECT_NE(r.output.find(std::string(key) + ":"), std::string::npos) << key << "\n"
                                                                            << r.output;
    EXPECT_EQ(r.output.find("height"), std::string::npos) << r.output;
}

// Inputs for one save and the exact text expected for samples divided by seconds.
struct RateCase
{
    double samples, seconds;
    const char* rate;
};

class ToneMappedPngRateTest : public ::testing::TestWithParam<RateCase>
{
};

// A time of zero must not stop the save; the odd rate is written as text instead. The assertion on
// the return value covers the second half of the test's name.
TEST_P(ToneMappedPngRateTest, SpecialRatesAreWrittenAndTheFileStillSaved)
{
    const RateCase& c = GetParam();
    ExternalTool::ScratchDir dir;
    const std::string path = dir.file("rate.png");
    BufferedPrintOutput out;
    ASSERT_TRUE(VestraDriver::saveToneMappedPng(testImage(2, 2), path, out, "s.vrs",
                                                testSettings(), c.samples, c.seconds));
    EXPECT_EQ(ImFormatDecoder::readPNGMetadata(path).at("samples_per_sec"), c.rate);
}

// 12 / 0 is infinite and 0 / 0 is not a number, each with a fixed spelling. The last two are
// ordinary: 0 / 3 = 0 and 3 / 0.5 = 6.
INSTANTIATE_TEST_SUITE_P(Cases, ToneMappedPngRateTest,
                         ::testing::Values(RateCase{12.0, 0.0, "Inf"}, RateCase{0.0, 0.0, "NaN"},
                                           RateCase{0.0, 3.0, "0"},
                                           RateCase{3.0, 0.5, "6"}));

// An empty image is an error of the caller and throws, unlike a failed write, which only returns
// false with a warning.
TEST(ToneMappedPngTest, AnEmptyImageThrowsBeforeAnythingIsPrintedOrWritten)
{
    ExternalTool::ScratchDir dir;
    const std::string path = dir.file("empty.png");
    // Either side being zero is enough, so each is tried alone as well as both together.
    for (const auto& size : {std::make_pair(0, 0), std::make_pair(0, 3), std::make_pair(3, 0)})
    {
        BufferedPrintOutput out;
        Bitmap empty(size_t(size.first), size_t(size.second), 3, nullptr);
        try
        {
            VestraDriver::saveToneMappedPng(empty, path, out, "s.vrs", testSettings(), 1, 1);
            // Reached only when the call returned normally, which would otherwise let the test
            // pass unnoticed.
            ADD_FAILURE() << "no exception for " << size.first << " x " << size.second;
        }
        catch (const VestraDriverExcep& e)
        {
            EXPECT_EQ(e.what(), "zero width or height when trying to save PNG.");
        }
        // The output is new in each round, so an empty list shows that the size check precedes the
        // "Saving" line.
        EXPECT_TRUE(out.msgs.empty());
        EXPECT_FALSE(FileUtils::fileExists(path));
        EXPECT_FALSE(FileUtils::fileExists(path + "_temp"));
    }
}

// The old content is not a PNG, so decoding the new width proves that nothing of it remains at the
// front.
TEST(ToneMappedPngTest, AnExistingFileIsReplacedWhole)
{
    ExternalTool::ScratchDir dir;
    const std::string path = dir.write("old.png", std::string("not a png at all"));
    BufferedPrintOutput out;
    ASSERT_TRUE(VestraDriver::saveToneMappedPng(testImage(6, 3), path, out, "s.vrs",
                                                testSettings(), 9, 1));
    EXPECT_EQ(ImFormatDecoder::decodePNG(path)->width(), 6u);
    EXPECT_FALSE(FileUtils::fileExists(path + "_temp"));
}

// The folder is never created, so the temporary file cannot be opened. The caller learns of it
// through false and a message, not an exception.
TEST(ToneMappedPngTest, AnUnwritableFolderIsAWarningWithNoFileLeft)
{
    ExternalTool::ScratchDir dir;
    const std::string path = dir.file("missing_folder/out.png");
    BufferedPrintOutput out;
    EXPECT_FALSE(VestraDriver::saveToneMappedPng(testImage(2, 2), path, out, "s.vrs",
                                                 testSettings(), 4, 1));
    // The announcement and the warning, with no "\tDone." after a failure. The check is an ASSERT
    // because the lines below index the list.
    ASSERT_EQ(out.msgs.size(), 2u);
    EXPECT_EQ(out.msgs[0], "Saving tone-mapped PNG to '" + path + "'");
    EXPECT_EQ(out.msgs[1].rfind("Warning: ImFormatExcep: ", 0), 0u) << out.msgs[1];
    EXPECT_FALSE(FileUtils::fileExists(path));
    EXPECT_FALSE(FileUtils::fileExists(path + "_temp"));
}

// Here the image itself is written and only the last step fails, so there is a finished temporary
// file to clean up.
TEST(ToneMappedPngTest, AFailedMoveIsAWarningAndRemovesTheTemporaryFile)
{
    ExternalTool::ScratchDir dir;
    // A non-empty folder at the output path cannot be replaced by a file.
    const std::string path = dir.file("taken.png");
    FileUtils::createDir(path);
    // The file inside makes the folder non-empty, which rules out its being replaced as an empty
    // one.
    dir.write("taken.png/inside.txt", std::string("x"));
    BufferedPrintOutput out;
    EXPECT_FALSE(VestraDriver::saveToneMappedPng(testImage(2, 2), path, out, "s.vrs",
                                                 testSettings(), 4, 1));
    ASSERT_EQ(out.msgs.size(), 2u);
    // Only the beginning is compared, up to both paths, since the system's reason may follow and
    // can vary.
    EXPECT_EQ(out.msgs[1].rfind("Warning: FileUtils::FileUtilsExcep: Failed to move file '" +
                                    path + "_temp' to '" + path + "'",
                                0),
              0u)
        << out.msgs[1];
    EXPECT_FALSE(FileUtils::fileExists(path + "_temp"));
    // The failed save must leave what stood at the output path in place.
    EXPECT_TRUE(FileUtils::isDirectory(path));
}

} // namespace
