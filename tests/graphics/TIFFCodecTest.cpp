/*
 * Checks decodeTIFF, isTIFFCompressed and TIFFEncoder::write by comparing samples, exact error
 * texts and the output of outside tools. The reading tests compute their expected samples with
 * tiffValue, so the fixture images and that formula must change together. The error tests hand a
 * lambda to formatErrorOf and compare the text it returns. The writing test goes full circle: it
 * encodes a known byte pattern, has tiffinfo and PIL inspect the file, then decodes it and
 * compares the bytes, so it passes only where both tools are installed.
 */
#include "graphics/ImFormatDecoder.h"
#include "graphics/ImageMap.h"
#include "graphics/TIFFEncoder.h"
#include "tests/graphics/ImageFileFixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace
{

// The fixture script's sample formula.
uint32_t tiffValue(uint32_t x, uint32_t y, uint32_t c, int bits)
{
    // The 16-bit value is derived from the 8-bit one. For x=1, y=0, c=1 the base is 37 + 53 = 90,
    // and the 16-bit sample is 90 * 251 + 7 + 1 = 22598. With channels 0 to 3 the largest result
    // is 255 * 251 + 22 = 64027, so the second modulo does not wrap here.
    const uint32_t v = (x * 37 + y * 101 + c * 53) % 256;
    return bits == 16 ? (v * 251 + c * 7 + 1) % 65536 : v;
}

// bits picks both the formula variant and the map class the decoder has to return: ImageMapUInt16
// for 16, ImageMapUInt8 otherwise.
struct ReadCase
{
    const char* file;
    int bits;
    uint32_t channels;
};

class TIFFReadTest : public ::testing::TestWithParam<ReadCase>
{
};

TEST_P(TIFFReadTest, ReadsTheSamplesOfEveryStrip)
{
    const ReadCase& rc = GetParam();
    RefPtr<Map2D> map = ImFormatDecoder::decodeTIFF(fixture(rc.file));
    ASSERT_EQ(map->width(), 13u);
    ASSERT_EQ(map->height(), 10u);
    ASSERT_EQ(map->channelCount(), rc.channels);
    EXPECT_EQ(map->gamma(), 2.2f);
    for (uint32_t y = 0; y < 10; ++y)
        for (uint32_t x = 0; x < 13; ++x)
            for (uint32_t c = 0; c < rc.channels; ++c)
            {
                // The cast checks the storage type as well as giving access to the samples. The
                // ASSERT has to come before getPixel, because a map of another type makes the cast
                // yield null.
                uint32_t got;
                if (rc.bits == 16)
                {
                    auto* m = dynamic_cast<ImageMapUInt16*>(map.getPointer());
                    ASSERT_NE(m, nullptr);
                    got = m->getPixel(x, y)[c];
                }
                else
                {
                    auto* m = dynamic_cast<ImageMapUInt8*>(map.getPointer());
                    ASSERT_NE(m, nullptr);
                    got = m->getPixel(x, y)[c];
                }
                ASSERT_EQ(got, tiffValue(x, y, c, rc.bits)) << rc.file << " " << x << "," << y;
            }
}

INSTANTIATE_TEST_SUITE_P(Files, TIFFReadTest,
                         ::testing::Values(
                             // 4 rows per strip: the last strip holds 2 rows.
                             ReadCase{"rgb8.tif", 8, 3}, ReadCase{"lzw.tif", 8, 3},
                             ReadCase{"deflate.tif", 8, 3}, ReadCase{"rgba16.tif", 16, 4},
                             ReadCase{"rgba16_lzw.tif", 16, 4},
                             // No RowsPerStrip tag: one strip.
                             ReadCase{"grey8_norps.tif", 8, 1}, ReadCase{"ga8.tif", 8, 2}));

TEST(TIFFReadErrorTest, RefusesUnsupportedVariants)
{
    const struct
    {
        const char* file;
        const char* message;
    } cases[] = {
        {"spp5.tif", "Tiff file has unsupported number of channels: 5"},
        {"float32.tif", "Tiff file has unsupported number of bits per sample: 32"},
        {"bilevel.tif", "Tiff file has unsupported number of bits per sample: 1"},
        {"tiled.tif", "TIFFReadEncodedStrip failed."},
        {"missing_strips.tif", "TIFFReadEncodedStrip failed."},
        {"separate.tif", "Tiff file has separate sample planes, which are not supported."},
        // Refused before the 872 MB map is allocated.
        {"tall.tif", "TIFFReadEncodedStrip failed."},
    };
    // The whole message is compared, so rewording an error in the decoder means updating this
    // table. c.file in the output tells which row failed.
    for (const auto& c : cases)
        EXPECT_EQ(formatErrorOf([&] { ImFormatDecoder::decodeTIFF(fixture(c.file)); }), c.message)
            << c.file;
    const std::string missing = fixture("missing.tif");
    EXPECT_EQ(formatErrorOf([&] { ImFormatDecoder::decodeTIFF(missing); }),
              "Failed to open file '" + missing + "' for reading.");
}

TEST(TIFFReadErrorTest, TruncatedStripDataIsRefused)
{
    ExternalTool::ScratchDir dir;
    // Bytes 0 to 7 are the TIFF header and stay intact, so the file still opens as a TIFF and the
    // failure arises while a strip is decoded.
    std::vector<uint8_t> bytes = ExternalTool::readBytes(fixture("lzw.tif"));
    // The strips come first: wipe the middle of the compressed data.
    for (size_t i = 8; i < 120 && i < bytes.size(); ++i)
        bytes[i] = 0xFF;
    const std::string p = dir.write("damaged.tif", bytes.data(), bytes.size());
    EXPECT_EQ(formatErrorOf([&] { ImFormatDecoder::decodeTIFF(p); }),
              "TIFFReadEncodedStrip failed.");
}

TEST(TIFFCompressionTest, TellsCompressedFromUncompressed)
{
    const struct
    {
        const char* file;
        bool compressed;
    } cases[] = {{"rgb8.tif", false}, {"lzw.tif", true}, {"deflate.tif", true}, {"jpeg.tif", true}};
    for (const auto& c : cases)
        EXPECT_EQ(isTIFFCompressed(fixture(c.file)), c.compressed) << c.file;
    const std::string missing = fixture("missing.tif");
    EXPECT_EQ(formatErrorOf([&] { isTIFFCompressed(missing); }),
              "Failed to open file '" + missing + "' for reading.");
}

TEST(TIFFWriteTest, WrittenFilesAreReadByTiffinfoAndPIL)
{
    const struct
    {
        uint32_t width, height, channels;
        const char* photometric;
        const char* pil_mode;
        // The expected value is width times channels: 9 * 3 = 27 rows for RGB, which puts the 5
        // rows in one strip. The 2 x 9 grey case gives 2 rows per strip, hence five strips, the
        // last with a single row.
        const char* rows_per_strip;
    } cases[] = {
        {9, 5, 1, "min-is-black", "L", "Rows/Strip: 9"},
        {9, 5, 2, "min-is-black", "LA", "Rows/Strip: 18"},
        {9, 5, 3, "RGB color", "RGB", "Rows/Strip: 27"},
        {9, 5, 4, "RGB color", "RGBA", "Rows/Strip: 36"},
        // Taller than width x channels: several strips.
        {2, 9, 1, "min-is-black", "L", "Rows/Strip: 2"},
    };
    ExternalTool::ScratchDir dir;
    for (const auto& c : cases)
    {
        ImageMapUInt8 map(c.width, c.height, c.channels);
        // Steps of 7 modulo 256 do not repeat within 256 bytes, and the largest map here has 9 * 5
        // * 4 = 180, so a moved or swapped byte changes the comparison.
        for (size_t i = 0; i < map.getDataSize(); ++i)
            map.getData()[i] = (uint8_t)(i * 7 + 3);
        // The name depends on the channel count alone, so the last case overwrites w1.tif. That
        // works because each case finishes its checks before the next one writes.
        const std::string p = dir.file("w" + std::to_string(c.channels) + ".tif");
        TIFFEncoder::write(map, p);

        // tiffinfo's error stream is merged into the output so that the search for "Warning" below
        // sees it too.
        const std::string info = ExternalTool::run("tiffinfo '" + p + "' 2>&1").output;
        EXPECT_NE(info.find("Compression Scheme: LZW"), std::string::npos) << info;
        EXPECT_NE(info.find("Bits/Sample: 8"), std::string::npos) << info;
        EXPECT_NE(info.find(std::string("Photometric Interpretation: ") + c.photometric),
                  std::string::npos)
            << info;
        EXPECT_NE(info.find(c.rows_per_strip), std::string::npos) << info;
        EXPECT_EQ(info.find("Warning"), std::string::npos) << info;
        const bool alpha = c.channels == 2 || c.channels == 4;
        EXPECT_EQ(info.find("Extra Samples: 1<unassoc-alpha>") != std::string::npos, alpha) << info;

        const ExternalTool::Result pil =
            ExternalTool::run("/usr/bin/python3 -c \"from PIL import Image; im = Image.open('" + p +
                              "'); print(im.mode, im.tobytes().hex())\"");
        // Builds the same lowercase hex that Python's bytes.hex() prints. buf holds two digits and
        // the terminating null; the newline in the comparison comes from print.
        std::string hex;
        char buf[3];
        for (size_t i = 0; i < map.getDataSize(); ++i)
        {
            snprintf(buf, sizeof(buf), "%02x", map.getData()[i]);
            hex += buf;
        }
        EXPECT_EQ(pil.output, std::string(c.pil_mode) + " " + hex + "\n");

        RefPtr<Map2D> back = ImFormatDecoder::decodeTIFF(p);
        auto* m = dynamic_cast<ImageMapUInt8*>(back.getPointer());
        ASSERT_NE(m, nullptr);
        // Equal sizes must be established before memcmp, which reads map.getDataSize() bytes from
        // both maps.
        ASSERT_EQ(m->getDataSize(), map.getDataSize());
        EXPECT_EQ(std::memcmp(m->getData(), map.getData(), map.getDataSize()), 0);
        EXPECT_TRUE(isTIFFCompressed(p));
    }
    const std::string bad = dir.file("no/such/dir/x.tif");
    EXPECT_EQ(formatErrorOf([&] { TIFFEncoder::write(ImageMapUInt8(2, 2, 3), bad); }),
              "Failed to open file '" + bad + "' for writing.");
}

} // namespace
