/*
 * Tests the Radiance HDR reader with files that the tests assemble byte by byte. The helpers write
 * a text header, then either run-length encoded scanlines or flat four-byte pixels, and the
 * decoded map is compared with values computed from the same bytes. One test takes ImageMagick's
 * reading of a file as the reference instead. Error tests compare exception messages, and the last
 * ones call parseHDRHeader and readHDRHeaderText directly, without pixel data.
 */
#include "graphics/HDRDecoder.h"
#include "graphics/ImFormatDecoder.h"
#include "graphics/ImageMap.h"
#include "tests/graphics/ImageFileFixtures.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace
{

typedef std::vector<uint8_t> Bytes;

// Each line in extra must bring its own newline, because the one added after it forms the blank
// line that ends the variables.
std::string header(const std::string& resolution, const std::string& extra = "")
{
    return "#?RADIANCE\n# made by a test\nFORMAT=32-bit_rle_rgbe\n" + extra + "\n" + resolution +
           "\n";
}

// Radiance run-length encoding of one scanline: runs of 3 or more equal bytes
// become run packets, the rest literal packets.
void encodeScanline(const std::vector<std::array<uint8_t, 4>>& pixels, Bytes& out)
{
    const size_t w = pixels.size();
    // An encoded scanline starts with 2, 2 and the width, high byte first: 1024 is written as 2,
    // 2, 4, 0. The format keeps the high byte below 128, which limits encoded widths to 32767.
    out.insert(out.end(), {2, 2, (uint8_t)(w >> 8), (uint8_t)(w & 255)});
    // The four components are stored one after another, the whole row of reds first and the
    // exponents last, so runs are sought within a single component.
    for (int c = 0; c < 4; ++c)
    {
        size_t x = 0;
        while (x < w)
        {
            // A run stops at 127 because its count is stored as 128 + run, and 255 is the largest
            // byte.
            size_t run = 1;
            while (x + run < w && run < 127 && pixels[x + run][c] == pixels[x][c])
                ++run;
            if (run >= 3)
            {
                out.push_back((uint8_t)(128 + run));
                out.push_back(pixels[x][c]);
                x += run;
                continue;
            }
            size_t n = 0;
            // Literals stop where three equal bytes begin, leaving these for a run packet. The
            // bytes 7, 8, 9, 9, 9 become 2, 7, 8 and then 131, 9. The limit is 128 because a
            // larger count byte means a run.
            while (x + n < w && n < 128 &&
                   !(x + n + 2 < w && pixels[x + n][c] == pixels[x + n + 1][c] &&
                     pixels[x + n][c] == pixels[x + n + 2][c]))
                ++n;
            if (n == 0)
                n = 1;
            out.push_back((uint8_t)n);
            for (size_t k = 0; k < n; ++k)
                out.push_back(pixels[x + k][c]);
            x += n;
        }
    }
}

std::array<uint8_t, 4> pixelAt(size_t x, size_t y)
{
    // Red repeats in groups of four, green and exponent stay constant along a row, and blue breaks
    // its repeats at every third pixel, so both packet kinds occur. Pixel (5, 2) is 1, 6, 200,
    // 122.
    return {(uint8_t)(x / 4 % 256), (uint8_t)(y * 3 % 256), (uint8_t)(x % 3 ? 200 : x % 256),
            (uint8_t)(120 + (y % 16))};
}

float componentValue(uint8_t m, uint8_t e)
{
    // The exponent has a bias of 128, and 8 more turns the byte into a fraction of 256: m = 128
    // with e = 128 gives 128 * 2^-8 = 0.5. Exponent 0 means black whatever the mantissa.
    return e == 0 ? 0.f : (float)m * std::ldexp(1.f, e - 136);
}

std::string writeEncodedFile(const ExternalTool::ScratchDir& dir, const std::string& name, size_t w,
                             size_t h, const std::string& extra = "")
{
    const std::string text = header("-Y " + std::to_string(h) + " +X " + std::to_string(w), extra);
    Bytes bytes(text.begin(), text.end());
    for (size_t y = 0; y < h; ++y)
    {
        std::vector<std::array<uint8_t, 4>> row(w);
        for (size_t x = 0; x < w; ++x)
            row[x] = pixelAt(x, y);
        encodeScanline(row, bytes);
    }
    return dir.write(name, bytes.data(), bytes.size());
}

void expectPixels(const Map2D& map, size_t w, size_t h, float scale)
{
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x)
        {
            const std::array<uint8_t, 4> p = pixelAt(x, y);
            // Three colours share the exponent in p[3]. Exact equality holds because the scales
            // used here are powers of two, which leave the mantissa unchanged.
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(map.getPixelValue(x, y, c), componentValue(p[c], p[3]) * scale)
                    << x << "," << y << "," << c;
        }
}

TEST(HDRDecoderTest, ReadsRunLengthEncodedFile)
{
    ExternalTool::ScratchDir dir;
    // At 1024 pixels the constant green row needs nine packets, eight runs of 127 and one of 8, so
    // a run has to continue across packets.
    const std::string p = writeEncodedFile(dir, "typical.hdr", 1024, 512);
    RefPtr<Map2D> map = ImFormatDecoder::decodeHDR(p);
    ASSERT_NE(dynamic_cast<ImageMapFloat*>(map.getPointer()), nullptr);
    EXPECT_EQ(map->width(), 1024u);
    EXPECT_EQ(map->height(), 512u);
    EXPECT_EQ(map->channelCount(), 3u);
    EXPECT_EQ(map->gamma(), 1.f);
    expectPixels(*map, 1024, 512, 1.f);
}

TEST(HDRDecoderTest, ExposureDividesTheValuesUnlessNearOne)
{
    ExternalTool::ScratchDir dir;
    // The last case shows that a later EXPOSURE line replaces an earlier one: 1 / 0.5 gives 2,
    // while the product 4 * 0.5 would give 0.5. An exposure of 0 leaves the values unscaled.
    const struct
    {
        const char* line;
        float scale;
    } cases[] = {{"EXPOSURE=2\n", 0.5f},
                 {"EXPOSURE=0\n", 1.f},
                 {"EXPOSURE=1.000001\n", 1.f},
                 {"EXPOSURE=4\nEXPOSURE= 0.5\n", 2.f}};
    for (const auto& c : cases)
    {
        const std::string p = writeEncodedFile(dir, "e.hdr", 16, 3, c.line);
        expectPixels(*ImFormatDecoder::decodeHDR(p), 16, 3, c.scale);
    }
}

// A flat file: header then 4 bytes per pixel.
std::string writeFlat(const ExternalTool::ScratchDir& dir, size_t w, size_t h, const Bytes& px)
{
    // px must hold 4 * w * h bytes to match the size written here.
    const std::string text = header("-Y " + std::to_string(h) + " +X " + std::to_string(w));
    Bytes bytes(text.begin(), text.end());
    bytes.insert(bytes.end(), px.begin(), px.end());
    return dir.write("flat.hdr", bytes.data(), bytes.size());
}

TEST(HDRDecoderTest, PixelConversion)
{
    ExternalTool::ScratchDir dir;
    // Four pixels of red, green, blue and exponent. The second repeats the first with the exponent
    // one higher, which doubles it; the third has exponent 0 and must be black despite its
    // mantissas of 255.
    const Bytes px = {128, 64, 32, 128, 128, 64, 32, 129, 255, 255, 255, 0, 1, 2, 3, 1};
    RefPtr<Map2D> map = ImFormatDecoder::decodeHDR(writeFlat(dir, 4, 1, px));
    const float want[4][3] = {
        {0.5f, 0.25f, 0.125f}, {1.f, 0.5f, 0.25f}, {0, 0, 0}, {std::ldexp(1.f, -135), 0, 0}};
    for (int x = 0; x < 4; ++x)
        for (int c = 0; c < 3; ++c)
        {
            // For the last pixel the table holds a real value for red only. Its green, 2 * 2^-135,
            // is checked after the loop.
            if (x < 3 || c == 0)
            {
                EXPECT_EQ(map->getPixelValue(x, 0, c), want[x][c]) << x << "," << c;
            }
        }
    EXPECT_EQ(map->getPixelValue(3, 0, 1), std::ldexp(2.f, -135));
}

TEST(HDRDecoderTest, WideAndUnencodedScanlinesAreReadFlat)
{
    ExternalTool::ScratchDir dir;
    // 32768 is one more than an encoded scanline start can express. A width of 20 could be
    // encoded, but its rows do not begin with 2, 2, so the reader has to take them as plain
    // pixels.
    for (size_t w : {32768u, 20u})
    {
        Bytes px;
        for (size_t i = 0; i < w * 2; ++i)
            px.insert(px.end(), {(uint8_t)(i % 256), 128, 0, 129});
        RefPtr<Map2D> map = ImFormatDecoder::decodeHDR(writeFlat(dir, w, 2, px));
        ASSERT_EQ(map->width(), w);
        // Exponent 129 scales a mantissa by 2^-7, hence the division by 128. Green is 128
        // throughout and so reads as 1.
        for (size_t i = 0; i < w * 2; i += 7)
            ASSERT_EQ(map->getPixelValue(i % w, i / w, 0), (float)(i % 256) / 128) << i;
        EXPECT_EQ(map->getPixelValue(w - 1, 1, 1), 1.f);
    }
}

TEST(HDRDecoderTest, ImageMagickFileReadsWithItsValues)
{
    ExternalTool::ScratchDir dir;
    const std::string hdr = dir.file("im.hdr");
    const std::string raw = dir.file("im.raw");
    // The second command makes ImageMagick read back the file just written and dump it as 16-bit
    // samples. Setting the colour space only relabels the data, so the dumped numbers are not
    // converted.
    ASSERT_EQ(ExternalTool::run("/usr/bin/convert -size 300x20 gradient:'#ff8020-#104080' '" + hdr +
                                "' && /usr/bin/convert '" + hdr +
                                "' -set colorspace sRGB -depth 16 RGB:'" + raw + "'")
                  .exit_status,
              0);
    const Bytes ref = ExternalTool::readBytes(raw);
    ASSERT_EQ(ref.size(), 300u * 20 * 3 * 2);
    RefPtr<Map2D> map = ImFormatDecoder::decodeHDR(hdr);
    ASSERT_EQ(map->width(), 300u);
    ASSERT_EQ(map->height(), 20u);
    for (size_t i = 0; i < 300 * 20 * 3; ++i)
    {
        // The raw samples are read low byte first.
        const float want = (float)(ref[2 * i] | ref[2 * i + 1] << 8) / 65535.f;
        // The index runs over components: i = 1000 is column 333 % 300 = 33, row 1, channel 1. The
        // tolerance is about 1/256, the step of an 8-bit mantissa.
        ASSERT_NEAR(map->getPixelValue(i / 3 % 300, i / 900, i % 3), want, 0.004f) << i;
    }
}

TEST(HDRDecoderTest, FileErrors)
{
    ExternalTool::ScratchDir dir;
    auto file = [&](const std::string& text) { return dir.write("bad.hdr", text); };
    // The size claims go beyond ordinary integer ranges: 70000 x 70000 is 4.9 billion pixels, more
    // than 32 bits count, and the last case needs 1.6 * 10^19 bytes at four per pixel, more than a
    // signed 64-bit integer holds.
    const struct
    {
        std::string text;
        std::string message;
    } cases[] = {
        {"#?RADIANCE\n\n-Y 2 +X 2\n", "Format not found"},
        {"#?RADIANCE\nFORMAT=32-bit_rle_xyze\n\n-Y 2 +X 2\n", "Invalid format '32-bit_rle_xyze'"},
        {header("+Y 512 +X 1024"), "Invalid width or height"},
        {header("X 512 +X 1024"), "Missing image size specifier"},
        {header("-Y 0 +X 4"), "Invalid width or height"},
        {"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n", "Invalid width or height"},
        {header("-Y 2 +X 2") + "short",
         "failed to read .hdr file: RGBE read error: unexpected end of file"},
        // Claims far more pixels than the file holds: refused before allocating.
        {header("-Y 70000 +X 70000") + std::string(64, '\1'),
         "failed to read .hdr file: RGBE read error: unexpected end of file"},
        {header("-Y 2000000000 +X 2000000000"),
         "failed to read .hdr file: RGBE read error: unexpected end of file"},
    };
    for (const auto& c : cases)
    {
        const std::string p = file(c.text);
        EXPECT_EQ(formatErrorOf([&] { ImFormatDecoder::decodeHDR(p); }), c.message) << c.text;
    }
    const std::string m =
        formatErrorOf([&] { ImFormatDecoder::decodeHDR(dir.file("missing.hdr")); });
    EXPECT_EQ(m.rfind("failed to open hdr file: ", 0), 0u) << m;
}

// A reader prints nothing: the reason travels in the exception alone.
TEST(HDRDecoderTest, BadScanlinesAreReportedThroughTheExceptionOnly)
{
    ExternalTool::ScratchDir dir;
    const std::string eof = "failed to read .hdr file: RGBE read error: unexpected end of file";
    // The scanlines fail in turn on a packet with count 0, a run of 17 in a row of 16, a stated
    // width of 17 against 16 in the header, and 16 literals with only 10 bytes left.
    const struct
    {
        Bytes scanline;
        size_t padding; // bytes of 1 after the scanline start
        std::string message;
    } cases[] = {
        {{2, 2, 0, 16, 0, 5},
         200,
         "failed to read .hdr file: RGBE bad file format: bad scanline data"},
        {{2, 2, 0, 16, 128 + 17, 5},
         200,
         "failed to read .hdr file: RGBE bad file format: bad scanline data"},
        {{2, 2, 0, 17},
         200,
         "failed to read .hdr file: RGBE bad file format: wrong scanline width"},
        // Passes the size test, then the encoded body ends inside a run of literals.
        {{2, 2, 0, 16, 16}, 10, eof},
    };
    for (const auto& c : cases)
    {
        const std::string text = header("-Y 1 +X 16");
        Bytes bytes(text.begin(), text.end());
        bytes.insert(bytes.end(), c.scanline.begin(), c.scanline.end());
        // The padding makes the file long enough for the reader to reach the scanline itself
        // instead of stopping at the size test.
        bytes.resize(bytes.size() + c.padding, 1);
        const std::string p = dir.write("s.hdr", bytes.data(), bytes.size());
        // Capturing must start before decoding and be ended by GetCapturedStderr, which also
        // restores the stream for the next case.
        testing::internal::CaptureStderr();
        const std::string m = formatErrorOf([&] { ImFormatDecoder::decodeHDR(p); });
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(m, c.message);
    }
}

TEST(HDRHeaderTest, ParsesResolutionAndVariables)
{
    // Covers CRLF line ends, blanks around the equals sign, a tab and double spaces in the
    // resolution, and a variable the parser does not know. Height comes first, so 7 is the height
    // and 9 the width.
    const HDRHeader h = parseHDRHeader("#?RGBE\r\nGAMMA=2.2\r\nFORMAT = 32-bit_rle_rgbe\t\r\n"
                                       "SOFTWARE=x\r\n\r\n-Y\t7 +X  9\n");
    EXPECT_EQ(h.format, "32-bit_rle_rgbe");
    EXPECT_EQ(h.width, 9);
    EXPECT_EQ(h.height, 7);
    EXPECT_FLOAT_EQ(h.gamma, 2.2f);
    EXPECT_EQ(h.exposure, 1.f);

    // Already ends with the blank line, so the cases put extra variables in front of it and the
    // resolution after it.
    const std::string fmt = "FORMAT=32-bit_rle_rgbe\n\n";
    const struct
    {
        std::string text;
        const char* message;
    } cases[] = {
        {fmt + "-Y x +X 3\n", "Failed to parse height"},
        {fmt + "-Y 3 -X 3\n", "Failed to parse resolution"},
        {fmt + "-Y 3 +X\n", "Failed to parse width"},
        {"EXPOSURE 2\n" + fmt + "-Y 3 +X 3\n", "Failed to parse EXPOSURE"},
        {"EXPOSURE=x\n" + fmt + "-Y 3 +X 3\n", "Failed to parse EXPOSURE"},
        {"GAMMA=\n" + fmt + "-Y 3 +X 3\n", "Failed to parse GAMMA"},
        {"FORMAT=\n\n-Y 3 +X 3\n", "Failed to parse FORMAT"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatErrorOf([&] { parseHDRHeader(c.text); }), c.message) << c.text;
}

TEST(HDRHeaderTest, HeaderTextEndsAtTheResolutionLine)
{
    EXPECT_EQ(formatErrorOf(
                  []
                  {
                      std::string t;
                      readHDRHeaderText(nullptr, t);
                  }),
              "Invalid file");

    // A 127-byte line sends its newline as a piece of its own, which counts as
    // the blank line: the next line must then be the resolution line.
    const std::string long_line = "#" + std::string(126, 'c');
    // With a null message the call must succeed and return exactly the header. Trailing bytes such
    // as PIXELS are left out, and a file that ends early gives the text read so far without an
    // error.
    const struct
    {
        std::string text;
        std::string header;
        const char* message;
    } cases[] = {
        {"#?R\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 1\nPIXELS",
         "#?R\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 1\n", nullptr},
        {long_line + "\n-Y 1 +X 1\nP", long_line + "\n-Y 1 +X 1\n", nullptr},
        {long_line + "\nFORMAT=32-bit_rle_rgbe\n", "", "Missing image size specifier"},
        {"#?R\n", "#?R\n", nullptr},
    };
    ExternalTool::ScratchDir dir;
    for (const auto& c : cases)
    {
        const std::string p = dir.write("h.hdr", c.text);
        FILE* f = fopen(p.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        std::string text;
        const std::string m = formatErrorOf([&] { readHDRHeaderText(f, text); });
        if (c.message)
            EXPECT_EQ(m, c.message);
        else
        {
            // formatErrorOf returns this marker when nothing was thrown, so the header text is
            // compared only after a successful read.
            EXPECT_EQ(m, "(no ImFormatExcep)");
            EXPECT_EQ(text, c.header);
        }
        // The test opened the stream and closes it here, so readHDRHeaderText must leave it open,
        // even when it throws.
        fclose(f);
    }
}

} // namespace
