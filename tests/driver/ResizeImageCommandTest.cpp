// The GUI program's "--resize src dst width": output sizes, the target format by extension,
// refused extensions and widths, HDR clamping, and the pixels against the numpy resize model.

#include "driver/ResizeImageCommand.h"
#include "graphics/Bitmap.h"
#include "graphics/EXREncoder.h"
#include "graphics/ImFormatDecoder.h"
#include "graphics/Image.h"
#include "graphics/ImageMap.h"
#include "graphics/PNGEncoder.h"
#include "foundation/FileUtils.h"
#include "foundation/PlatformUtils.h"
#include "foundation/StringUtils.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{

std::string resources() { return PlatformUtils::getResourceDirectoryPath(); }

// The generator is seeded, so a given seed and size make the same picture on every run. Each byte
// keeps the low 8 bits of one 32-bit draw.
std::string writeNoisePng(const ExternalTool::ScratchDir& dir, const std::string& name, size_t w,
                          size_t h, unsigned seed)
{
    Bitmap b(w, h, 3, nullptr);
    std::mt19937 rng(seed);
    for (size_t i = 0; i < b.getDataSizeB(); ++i)
        b.getData()[i] = static_cast<unsigned char>(rng());
    const std::string path = dir.file(name);
    PNGEncoder::writePlain(b, path);
    return path;
}

struct ResizeRun
{
    int result;
    std::string console;
};

ResizeRun resize(const std::string& src, const std::string& dst, int32_t width)
{
    // Capture has to start before the command and end after it, so the result is stored first and
    // the console text read second. googletest allows one stdout capture at a time, so each run
    // must close its own before the next.
    testing::internal::CaptureStdout();
    const int result = resizeImageCommand(resources(), src, dst, width);
    return {result, testing::internal::GetCapturedStdout()};
}

struct SizeCase
{
    uint32_t sw, sh;
    int32_t width;
    // Source height times width / sw, with the fraction dropped: 7 x 3 at width 5 gives 2.14, so
    // 2.
    uint32_t expected_height;
    const char* target;
};

class ResizeSizeTest : public ::testing::TestWithParam<SizeCase>
{
};

TEST_P(ResizeSizeTest, KeepsTheAspectRatioAndWritesByExtension)
{
    const SizeCase& c = GetParam();
    ExternalTool::ScratchDir dir;
    const std::string src = writeNoisePng(dir, "src.png", c.sw, c.sh, 1);
    const std::string dst = dir.file(c.target);
    const ResizeRun r = resize(src, dst, c.width);
    ASSERT_EQ(r.result, 0) << r.console;
    EXPECT_EQ(r.console.rfind("Resize took ", 0), 0u) << r.console;
    EXPECT_NE(r.console.find(" s\nDone.\n"), std::string::npos) << r.console;

    // The file's own bytes say what it is, whatever its name says.
    const std::vector<uint8_t> bytes = ExternalTool::readBytes(dst);
    // Stops the test here if the file is too short, as the signature checks below index the first
    // four bytes.
    ASSERT_GE(bytes.size(), 8u);
    const bool is_png = bytes[0] == 0x89 && bytes[1] == 'P' && bytes[2] == 'N' && bytes[3] == 'G';
    const bool is_jpeg = bytes[0] == 0xFF && bytes[1] == 0xD8;
    const bool want_png = StringUtils::hasExtension(dst, "png");
    EXPECT_EQ(is_png, want_png);
    EXPECT_EQ(is_jpeg, !want_png);

    const RefPtr<Map2D> out = ImFormatDecoder::decodeImage(resources(), dst);
    EXPECT_EQ(out->width(), uint32_t(c.width));
    EXPECT_EQ(out->height(), c.expected_height);
}

INSTANTIATE_TEST_SUITE_P(Cases, ResizeSizeTest,
                         ::testing::Values(SizeCase{1000, 500, 300, 150, "out.png"},
                                           SizeCase{640, 480, 100, 75, "out.jpg"},
                                           SizeCase{1000, 500, 300, 150, "out.JPEG"},
                                           SizeCase{7, 3, 5, 2, "small.PNG"},
                                           SizeCase{30, 40, 60, 80, "up.jpeg"}));

TEST(ResizeImageCommandTest, AnUnhandledExtensionWritesNothing)
{
    ExternalTool::ScratchDir dir;
    const std::string src = writeNoisePng(dir, "src.png", 20, 10, 2);
    const std::string dst = dir.file("out.tif");
    const ResizeRun r = resize(src, dst, 10);
    EXPECT_EQ(r.result, 1);
    // The timing line is expected even here, so the resize is finished before the target's
    // extension is refused.
    EXPECT_EQ(r.console.rfind("Resize took ", 0), 0u) << r.console;
    EXPECT_NE(r.console.find(" s\nUnhandled target extension: tif\n"), std::string::npos)
        << r.console;
    EXPECT_EQ(r.console.find("Done."), std::string::npos);
    EXPECT_FALSE(FileUtils::fileExists(dst));
}

struct FailureCase
{
    const char* what;
    const char* source; // in the scratch folder; "good" for a valid PNG
    int32_t width;
    // Compared only with the start of the output: a bare "Error: " accepts whatever wording
    // follows, while the width cases pin the whole sentence.
    const char* console_prefix;
};

class ResizeFailureTest : public ::testing::TestWithParam<FailureCase>
{
};

TEST_P(ResizeFailureTest, AnswersOneWithAClearMessage)
{
    const FailureCase& c = GetParam();
    ExternalTool::ScratchDir dir;
    // For missing.png and image.xyz no file is written. The second still expects the message about
    // its format, so the extension has to be judged before the absence of the file is noticed.
    std::string src = dir.file(c.source);
    if (std::string(c.source) == "good")
        src = writeNoisePng(dir, "good.png", 8, 8, 3);
    else if (std::string(c.source) == "garbage.png")
        dir.write("garbage.png", std::string("definitely not a PNG"));
    const std::string dst = dir.file("out.png");
    const ResizeRun r = resize(src, dst, c.width);
    EXPECT_EQ(r.result, 1) << c.what;
    EXPECT_EQ(r.console.rfind(c.console_prefix, 0), 0u) << c.what << ": " << r.console;
    EXPECT_FALSE(FileUtils::fileExists(dst)) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResizeFailureTest,
    ::testing::Values(
        FailureCase{"missing source", "missing.png", 10, "Error: "},
        FailureCase{"damaged source", "garbage.png", 10, "Error: "},
        FailureCase{"unknown source format", "image.xyz", 10,
                    "Error: Unhandled image format ('xyz')"},
        FailureCase{"zero width", "good", 0,
                    "Error: the target width must be at least 1 pixel (got 0)."},
        FailureCase{"negative width", "good", -5,
                    "Error: the target width must be at least 1 pixel (got -5)."}));

TEST(ResizeImageCommandTest, HDRValuesAreClampedBeforeTheGamma)
{
    ExternalTool::ScratchDir dir;
    const size_t w = 64, h = 32;
    std::vector<float> data(w * h * 3);
    for (size_t i = 0; i < w * h; ++i)
    {
        data[3 * i + 0] = 5.f;   // far above 1: white, not wrapped round
        data[3 * i + 1] = 1.5f;  // just above: white
        data[3 * i + 2] = 0.25f; // in range: 0.25^(1/2.2) = 0.5326 -> 135
    }
    const std::string src = dir.file("hdr.exr");
    EXRSaveOptions options;
    options.compression_method = 0;
    EXREncoder::write(data.data(), w, h, 3, false, src, options);
    const std::string dst = dir.file("out.png");
    ASSERT_EQ(resize(src, dst, 16).result, 0);
    const RefPtr<Map2D> out = ImFormatDecoder::decodePNG(dst);
    const auto& png = static_cast<const ImageMapUInt8&>(*out);
    ASSERT_EQ(out->width(), 16u);
    ASSERT_EQ(out->height(), 8u);
    // Away from the edges, where the filter reaches past the source and darkens.
    for (uint32_t y = 2; y < 6; ++y)
        for (uint32_t x = 2; x < 14; ++x)
        {
            EXPECT_EQ(png.getPixel(x, y)[0], 255) << x << ", " << y;
            // Without the clamp 1.5 would come out as 1.5^(1/2.2) * 255 = 306, past the top of a
            // byte; its low 8 bits are 50, a dark value instead of white.
            EXPECT_EQ(png.getPixel(x, y)[1], 255) << x << ", " << y;
            EXPECT_NEAR(png.getPixel(x, y)[2], 135, 2) << x << ", " << y;
        }
}

TEST(ResizeImageCommandTest, PixelsMatchTheNumpyResizeModel)
{
    ExternalTool::ScratchDir dir;
    const uint32_t sw = 37, sh = 23;
    const int32_t tw = 16;
    const std::string src = writeNoisePng(dir, "src.png", sw, sh, 4);
    const std::string dst = dir.file("out.png");
    ASSERT_EQ(resize(src, dst, tw).result, 0);

    // The model gets the very floats our decoder gives the command.
    const RefPtr<Image> source = ImFormatDecoder::decodeImage(resources(), src)->toImage();
    // 16 / 37 * 23 = 9.95, cut down to 9. The command has to arrive at the same height, or the
    // size check on its output stops the test.
    const uint32_t th = uint32_t(float(tw) / float(sw) * float(sh));
    // The model takes its scale apart from the sizes: 18 / 37 = 0.486, not the 16 / 37 = 0.432
    // used for the height. A change to the command's scale needs the same change here.
    const float scale = float(tw + 2) / float(sw);
    const float B = 0.33f, C = 0.33f;
    // The header is 32 bytes in the machine's own byte order: five 32-bit integers in bytes 0 to
    // 19, then scale, B and C at 20, 24 and 28. The pixels follow from byte 32, and the script has
    // to read the same layout.
    std::string in(32, '\0');
    const uint32_t header[5] = {sw, sh, 3, uint32_t(tw), th};
    std::memcpy(&in[0], header, 20);
    std::memcpy(&in[20], &scale, 4);
    std::memcpy(&in[24], &B, 4);
    std::memcpy(&in[28], &C, 4);
    // Copies 37 * 23 * 3 * 4 = 10212 bytes in one go, which relies on the pixels being three
    // packed floats with r first and no gap between rows.
    in.append(reinterpret_cast<const char*>(&source->getData()->r), size_t(sw) * sh * 3 * 4);
    const std::string in_path = dir.write("in.bin", in);
    const std::string out_path = dir.file("ref.bin");
    const ExternalTool::Result r = ExternalTool::run(
        "/usr/bin/python3 " VESTRA_SOURCE_DIR "/tests/graphics/resize_reference.py resize '" +
        in_path + "' '" + out_path + "' 2>&1");
    ASSERT_EQ(r.exit_status, 0) << r.output;
    const std::vector<uint8_t> ref_bytes = ExternalTool::readBytes(out_path);
    // The size must be 16 * 9 * 3 * 4 = 1728 bytes; with a shorter file the pixel loop would read
    // past the end of ref.
    ASSERT_EQ(ref_bytes.size(), size_t(tw) * th * 3 * 4);
    std::vector<float> ref(ref_bytes.size() / 4);
    std::memcpy(ref.data(), ref_bytes.data(), ref_bytes.size());

    const RefPtr<Map2D> out = ImFormatDecoder::decodePNG(dst);
    ASSERT_EQ(out->width(), uint32_t(tw));
    ASSERT_EQ(out->height(), th);
    const auto& png = static_cast<const ImageMapUInt8&>(*out);
    for (uint32_t y = 0; y < th; ++y)
        for (uint32_t x = 0; x < uint32_t(tw); ++x)
            for (int c = 0; c < 3; ++c)
            {
                // The clamp has to come before the gamma: pow of a negative base with a fractional
                // exponent is NaN, and a value above 1 would pass 255.
                const double v = std::min(1.0, std::max(0.0, double(ref[(y * tw + x) * 3 + c])));
                const double expected = std::pow(v, double(0.45454547f)) * 255.0;
                // One step of tolerance covers either way of making the byte: rounding is off by
                // at most 0.5, truncation by less than 1.
                EXPECT_NEAR(png.getPixel(x, y)[c], expected, 1.0)
                    << "pixel " << x << ", " << y << " channel " << c;
            }
}

} // namespace
