/*
 * Tests PNG reading and writing against outside judges: PIL for the pixels, pngcheck for the file
 * structure, and literal values where the fixture is tiny. Reading tests decode prepared fixtures,
 * or files made in a scratch folder, and compare values, gamma, metadata or error text. Writing
 * tests encode a bitmap built from a fixed formula and read the file back through the decoder and
 * often through PIL too, so that a mistake shared by encoder and decoder still shows. Failure
 * tests also look at what is left in the folder. The tools must be installed for the tests that
 * run them.
 */
#include "graphics/ImFormatDecoder.h"
#include "graphics/PNGEncoder.h"

#include "graphics/Bitmap.h"
#include "graphics/ImageMap.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <map>

#include <string>
#include <vector>

namespace
{

// Ends in a slash, so that a bare file name can be appended.
const std::string kFixtures = std::string(VESTRA_TEST_DATA_DIR) + "/graphics/pngjpeg/";

// Turns the outcome of a decode into text, so that a decode which wrongly succeeds fails the
// comparison with "(no error)" in place of the message. Exceptions of another type pass through
// and fail the test.
std::string decodeError(const std::string& path)
{
    try
    {
        ImFormatDecoder::decodePNG(path);
    }
    catch (const ImFormatExcep& e)
    {
        return e.what();
    }
    return "(no error)";
}

// Copies the samples out of a map, which lets callers pass a temporary map. A map of another type
// than MapType gives an empty vector, so a wrong sample type appears as a mismatch against the
// expected values.
template <class MapType> std::vector<typename MapType::Value> values(const RefPtr<Map2D>& map)
{
    const MapType* m = dynamic_cast<const MapType*>(map.getPointer());
    if (!m)
        return {};
    return std::vector<typename MapType::Value>(m->getData(), m->getData() + m->getDataSize());
}

// The pixels of a file as PIL decodes them, converted to the given PIL mode.
std::vector<uint8_t> pilBytes(const ExternalTool::ScratchDir& dir, const std::string& path,
                              const std::string& mode)
{
    // The same name is used on each call, so a later call with the same folder overwrites the
    // earlier pixels. They are read into memory before returning.
    const std::string out = dir.file("pil.raw");
    // The paths are put between single quotes for the shell, so they must not contain one
    // themselves.
    const ExternalTool::Result r =
        ExternalTool::run("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                          "open(sys.argv[2], 'wb').write(Image.open(sys.argv[1]).convert('" +
                          mode + "').tobytes())\" '" + path + "' '" + out + "'");
    EXPECT_EQ(r.exit_status, 0);
    return ExternalTool::readBytes(out);
}

// Fills the bitmap with a repeatable pattern: 11, 48, 85, 122, 159, 196, 233, then 270, which
// wraps to 14. As 37 is odd, all 256 byte values occur before the pattern repeats, and swapped
// channels or shifted rows change the result.
Bitmap makeBitmap(size_t w, size_t h, size_t bpp)
{
    Bitmap b(w, h, bpp, nullptr);
    for (size_t i = 0; i < b.getDataSizeB(); ++i)
        b.getData()[i] = (unsigned char)(i * 37 + 11);
    return b;
}

} // namespace

// What a fixture must decode to. The channel count is the one after expansion: a palette file
// gives 3 channels, or 4 when it carries transparency.
struct PNGFixtureCase
{
    const char* file;
    uint32_t channels;
    uint32_t bytes_per_component;
};

class PNGFixtureTest : public ::testing::TestWithParam<PNGFixtureCase>
{
};

// Every expanded file must give PIL's pixels, in the channel count the file implies.
TEST_P(PNGFixtureTest, ChannelsAndPixelsMatchPIL)
{
    const PNGFixtureCase& c = GetParam();
    const std::string path = kFixtures + c.file;
    RefPtr<Map2D> map = ImFormatDecoder::decodePNG(path);
    ASSERT_EQ(map->channelCount(), c.channels);
    EXPECT_EQ(map->bytesPerPixel(), c.channels * c.bytes_per_component);
    // PIL's bytes in the modes below hold 8 bits per sample, so wider files are checked here only
    // for their layout, for example 3 * 2 = 6 bytes per pixel. Their values have a test of their
    // own.
    if (c.bytes_per_component != 1)
        return;
    // Indexed by channel count; no map has 0 channels, so the first entry is only a placeholder.
    const char* modes[] = {"", "L", "LA", "RGB", "RGBA"};
    ExternalTool::ScratchDir dir;
    EXPECT_EQ(values<ImageMapUInt8>(map), pilBytes(dir, path, modes[c.channels]));
}

INSTANTIATE_TEST_SUITE_P(
    PNGCodec, PNGFixtureTest,
    ::testing::Values(PNGFixtureCase{"grey1.png", 1, 1}, PNGFixtureCase{"palette.png", 3, 1},
                      PNGFixtureCase{"palette_trns.png", 4, 1},
                      PNGFixtureCase{"grey_trns.png", 2, 1}, PNGFixtureCase{"interlaced.png", 3, 1},
                      PNGFixtureCase{"plain_rgb.png", 3, 1}, PNGFixtureCase{"rgb16_im.png", 3, 2},
                      PNGFixtureCase{"rgb16.png", 3, 2}));

TEST(PNGCodec, OneBitGreyBecomesZeroAnd255)
{
    const std::vector<unsigned char> v =
        values<ImageMapUInt8>(ImFormatDecoder::decodePNG(kFixtures + "grey1.png"));
    ASSERT_EQ(v.size(), 16u);
    // Both values must turn up, or a decoder that returned a single constant would pass the loop.
    // Samples left unscaled would be 0 and 1, and the 1 fails.
    bool saw0 = false, saw255 = false;
    for (unsigned char x : v)
    {
        EXPECT_TRUE(x == 0 || x == 255) << int(x);
        saw0 |= x == 0;
        saw255 |= x == 255;
    }
    EXPECT_TRUE(saw0 && saw255);
}

TEST(PNGCodec, GreyTRNSBecomesAlpha)
{
    const std::vector<unsigned char> v =
        values<ImageMapUInt8>(ImFormatDecoder::decodePNG(kFixtures + "grey_trns.png"));
    // Pairs of grey and alpha: 0, 100, 200 and 255, of which only 100 is the transparent value and
    // gets alpha 0. The grey itself is kept under the zero alpha.
    EXPECT_EQ(v, (std::vector<unsigned char>{0, 255, 100, 0, 200, 255, 255, 255}));
}

TEST(PNGCodec, SixteenBitSamplesKeepTheirValues)
{
    RefPtr<Map2D> map = ImFormatDecoder::decodePNG(kFixtures + "rgb16.png");
    // The two bytes of each sample differ, so reading them in the wrong order shows: 0x1234 would
    // come out as 0x3412. Reduction to 8 bits would show as well.
    EXPECT_EQ(values<ImageMapUInt16>(map),
              (std::vector<unsigned short>{0x1234, 0x5678, 0x9ABC, 0x0102, 0xFFFE, 0x00FF}));
    EXPECT_FLOAT_EQ(map->gamma(), 2.2f);
}

TEST(PNGCodec, GammaFromSRGBAndGAMAChunks)
{
    EXPECT_FLOAT_EQ(ImFormatDecoder::decodePNG(kFixtures + "srgb_gama1.png")->gamma(), 2.2f);
    // The file's exponent is inverted: 1 / 0.45455 is about 2.199978. That is far enough from 2.2
    // for both this check and the next to tell a value read from the file from the default.
    EXPECT_FLOAT_EQ(ImFormatDecoder::decodePNG(kFixtures + "gama_only.png")->gamma(),
                    (float)(1.0 / 0.45455));
    EXPECT_NEAR(ImFormatDecoder::decodePNG(kFixtures + "gama_only.png")->gamma(), 2.19998f, 1e-5);
    EXPECT_FLOAT_EQ(ImFormatDecoder::decodePNG(kFixtures + "no_gamma.png")->gamma(), 2.2f);
}

TEST(PNGCodec, DamagedCRCsAreIgnored)
{
    for (const char* f : {"bad_crc_ancillary.png", "bad_crc_critical.png"})
    {
        // One file has the damage in an ancillary chunk, the other in a critical one; both must
        // still give the full pixel values.
        RefPtr<Map2D> map = ImFormatDecoder::decodePNG(kFixtures + f);
        EXPECT_EQ(values<ImageMapUInt8>(map), (std::vector<unsigned char>{0, 100, 200, 255})) << f;
    }
}

TEST(PNGCodec, WidthLimit)
{
    // The limit lies between the two fixtures: 999999 is the widest image accepted, and one pixel
    // more is refused.
    EXPECT_EQ(decodeError(kFixtures + "width_1000000.png"), "invalid width: 1000000");
    RefPtr<Map2D> map = ImFormatDecoder::decodePNG(kFixtures + "width_999999.png");
    EXPECT_EQ(map->width(), 999999u);
    EXPECT_EQ(map->height(), 1u);
}

TEST(PNGCodec, ErrorMessages)
{
    ExternalTool::ScratchDir dir;
    const std::string missing = dir.file("missing.png");
    const std::string text = dir.write("text.png", "not a png at all");
    const std::vector<uint8_t> good = ExternalTool::readBytes(kFixtures + "plain_rgb.png");
    // Cut inside the image data.
    const std::string good_text(good.begin(), good.end());
    // Keeps everything up to the chunk name, its 4 letters and 8 bytes after it, so the header is
    // whole and the failure comes while reading pixels.
    const std::string truncated =
        dir.write("truncated.png", good.data(), good_text.find("IDAT") + 12);

    // The decoder wraps the message of the failed open in its own, so the path appears twice.
    // readPNGMetadata, checked below, gives only the outer part.
    EXPECT_EQ(decodeError(missing), "Failed to open file '" + missing +
                                        "' for reading: Failed to open file '" + missing + "'.");
    EXPECT_EQ(decodeError(text), "LibPNG error: Not a PNG file");
    EXPECT_EQ(decodeError(truncated), "LibPNG error: Read Error");
    // A 60000 x 60000 RGBA header over a few bytes is refused before allocating.
    EXPECT_EQ(decodeError(kFixtures + "huge_claim.png"),
              "PNG image size '60000 x 60000' is too large for a file of 66 bytes");
    try
    {
        ImFormatDecoder::readPNGMetadata(missing);
        // Reached only if nothing was thrown; without it a call that succeeds would pass
        // unnoticed.
        ADD_FAILURE();
    }
    catch (const ImFormatExcep& e)
    {
        EXPECT_EQ(e.what(), "Failed to open file '" + missing + "' for reading.");
    }
}

TEST(PNGCodec, WriteRejectsTwoBytesPerPixelWithoutCreatingAFile)
{
    ExternalTool::ScratchDir dir;
    const std::string path = dir.file("two.png");
    try
    {
        PNGEncoder::writePlain(makeBitmap(3, 2, 2), path);
        ADD_FAILURE();
    }
    catch (const ImFormatExcep& e)
    {
        EXPECT_EQ(e.what(), "Invalid bytes pp");
    }
    struct stat st;
    // stat fails when there is no such file, which shows that the pixel size was refused before
    // the output was created.
    EXPECT_NE(stat(path.c_str(), &st), 0);
}

TEST(PNGCodec, WriteToUnwritablePath)
{
    ExternalTool::ScratchDir dir;
    const std::string path = dir.file("no/such/dir/x.png");
    try
    {
        PNGEncoder::writePlain(makeBitmap(3, 2, 3), path);
        ADD_FAILURE();
    }
    catch (const ImFormatExcep& e)
    {
        EXPECT_EQ(e.what(), "Failed to open '" + path + "' for writing.");
    }
}

// Text beyond ASCII must reach other readers as the same characters: PIL is the judge.
TEST(PNGCodec, UTF8MetadataReadsBackAsWritten)
{
    ExternalTool::ScratchDir dir;
    const std::string path = dir.file("utf8.png");
    // The first literal is split because a hex escape takes as many hex digits as follow: "\x9Fe"
    // would be read as one escape, 0x9FE. In the last value 0xE9 would open a three-byte UTF-8
    // sequence, but nothing follows it, so it is not valid UTF-8.
    const std::map<std::string, std::string> metadata = {
        {"Comment", "Gr\xC3\xBC\xC3\x9F"
                    "e \xE2\x9C\x93"}, // "Grüße ✓"
        {"Plain", "ascii only"},
        // Not UTF-8: the bytes can only be Latin-1 ("café" in Latin-1).
        {"Latin", "caf\xE9"},
    };
    PNGEncoder::write(makeBitmap(3, 2, 3), metadata, path);

    const ExternalTool::Result chunks = ExternalTool::run("pngcheck -v '" + path + "'");
    EXPECT_EQ(chunks.exit_status, 0) << chunks.output;
    // The text that needs UTF-8 must use the international text chunk, as tEXt is defined for
    // Latin-1.
    EXPECT_NE(chunks.output.find("chunk iTXt"), std::string::npos) << chunks.output;
    // Python's ascii() escapes what is not ASCII, so the output does not depend on the locale of
    // the machine.
    const ExternalTool::Result pil = ExternalTool::run(
        "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
        "im.load(); print(ascii(sorted(im.text.items())))\" '" +
        path + "'");
    EXPECT_EQ(
        pil.output,
        "[('Comment', 'Gr\\xfc\\xdfe \\u2713'), ('Latin', 'caf\\xe9'), ('Plain', 'ascii only')]\n");
    // Our reader must return the original bytes of both encodings, so the Latin-1 value comes back
    // as the single byte 0xE9 and not as its UTF-8 form.
    EXPECT_EQ(ImFormatDecoder::readPNGMetadata(path), metadata);
}

// Keys libpng would cut or change are refused before anything is written.
TEST(PNGCodec, BadMetadataKeysAreRefusedBeforeWriting)
{
    ExternalTool::ScratchDir dir;
    // One byte over the limit; the end of the test writes a key of exactly 79.
    const std::string long_key(80, 'k');
    // The value with a zero byte is given with its length, 3, because a string built from the bare
    // literal would stop after the "a".
    const struct
    {
        std::string key, value, message;
    } cases[] = {
        {long_key, "v", "PNG metadata key '" + long_key + "' is longer than 79 bytes."},
        {"", "v", "PNG metadata key is empty."},
        {" lead", "v",
         "PNG metadata key ' lead' must be printable ASCII without leading, trailing or double "
         "spaces."},
        {"trail ", "v",
         "PNG metadata key 'trail ' must be printable ASCII without leading, trailing or double "
         "spaces."},
        {"two  spaces", "v",
         "PNG metadata key 'two  spaces' must be printable ASCII without leading, trailing or "
         "double spaces."},
        {"Gr\xC3\xBC\xC3\x9F"
         "e",
         "v",
         "PNG metadata key 'Gr\xC3\xBC\xC3\x9F"
         "e' must be printable ASCII without leading, "
         "trailing or double spaces."},
        {"nul", std::string("a\0b", 3), "PNG metadata value of key 'nul' holds a zero byte."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.key);
        const std::string path = dir.file("k.png");
        std::string got = "(no error)";
        try
        {
            // A valid entry goes along with the bad one. In map order "ok" comes before keys such
            // as "two  spaces", so a writer that checked entries while writing would already have
            // begun the file.
            PNGEncoder::write(makeBitmap(2, 2, 3), {{"ok", "1"}, {c.key, c.value}}, path);
        }
        catch (const ImFormatExcep& e)
        {
            got = e.what();
        }
        EXPECT_EQ(got, c.message);
        // An empty folder rules out a temporary file under another name as well as the target
        // itself.
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    }
    // 79 bytes is the longest key that fits, and is kept whole.
    const std::string path = dir.file("k79.png");
    PNGEncoder::write(makeBitmap(2, 2, 3), {{std::string(79, 'k'), "v"}}, path);
    EXPECT_EQ(ImFormatDecoder::readPNGMetadata(path),
              (std::map<std::string, std::string>{{std::string(79, 'k'), "v"}}));
}

// Writes under a file size limit, as a full disk would stop it; 0 when the write failed
// cleanly, leaving the earlier file at the path and nothing else in its folder.
int writeUnderSizeLimit(const std::string& dir, const std::string& path)
{
    // Going over the limit raises this signal, which by default ends the process. Ignored, it lets
    // the write call fail with an error that the encoder can report.
    signal(SIGXFSZ, SIG_IGN);
    rlimit r;
    r.rlim_cur = 2000;
    // Lowering the hard limit as well cannot be undone by an ordinary process, and both the limit
    // and the ignored signal hold for the whole process. This function therefore belongs in a
    // child that exits afterwards.
    r.rlim_max = 2000;
    setrlimit(RLIMIT_FSIZE, &r);
    // Noise does not compress: far more than the limit.
    Bitmap big(64, 64, 3, nullptr);
    // A linear congruential generator with a fixed start. The top byte is used because the low
    // bits of such a generator repeat after short periods. 64 * 64 * 3 gives 12288 bytes against
    // the limit of 2000.
    uint32_t x = 1;
    for (size_t i = 0; i < big.getDataSizeB(); ++i)
    {
        x = x * 1664525u + 1013904223u;
        big.getData()[i] = (uint8_t)(x >> 24);
    }
    try
    {
        PNGEncoder::writePlain(big, path);
        // The codes 1 to 4 tell the failures apart: the write succeeded, it failed with another
        // message, it left an extra file, or the earlier file lost its metadata.
        return 1;
    }
    catch (const ImFormatExcep& e)
    {
        if (e.what() != "LibPNG error: Write Error")
            return 2;
    }
    size_t files = 0;
    // Counts the entries other than the target, which would include an abandoned temporary file.
    for (const auto& e : std::filesystem::directory_iterator(dir))
        files += e.path().filename() == "x.png" ? 0 : 1;
    if (files != 0)
        return 3;
    return ImFormatDecoder::readPNGMetadata(path) ==
                   std::map<std::string, std::string>{{"first", "file"}}
               ? 0
               : 4;
}

TEST(PNGCodec, AFailedWriteLeavesTheEarlierFile)
{
    ExternalTool::ScratchDir dir;
    const std::string path = dir.file("x.png");
    // Written before the child sets its limit. Its metadata is what identifies it as the earlier
    // file afterwards.
    PNGEncoder::write(makeBitmap(2, 2, 3), {{"first", "file"}}, path);
    // _exit: the child must not run the static destructors of the parent's thread pools.
    EXPECT_EXIT(_exit(writeUnderSizeLimit(dir.path(), path)), ::testing::ExitedWithCode(0), "");
}

class PNGWriteTest : public ::testing::TestWithParam<int>
{
};

// Written files pass pngcheck with the text chunks in key order and the right
// kind of profile, read back through PIL and through our reader with the same
// bytes, gamma 2.2 and the metadata.
TEST_P(PNGWriteTest, RoundTripJudgedByPngcheckAndPIL)
{
    // Bytes per pixel. The value 2 is not among the parameters because the encoder refuses it.
    const int bpp = GetParam();
    ExternalTool::ScratchDir dir;
    const std::string path = dir.file("out.png");
    const Bitmap bitmap = makeBitmap(7, 5, bpp);
    // Given as b, then a, while the checks below expect a first, so the order in the file has to
    // come from the keys.
    PNGEncoder::write(bitmap, {{"b", "2"}, {"a", "1"}}, path);

    const ExternalTool::Result check = ExternalTool::run("pngcheck -vt '" + path + "'");
    EXPECT_EQ(check.exit_status, 0) << check.output;
    const size_t iccp = check.output.find("chunk iCCP");
    const size_t text_a = check.output.find("keyword: a\n    1\n");
    const size_t text_b = check.output.find("keyword: b\n    2\n");
    EXPECT_NE(iccp, std::string::npos) << check.output;
    EXPECT_NE(check.output.find("profile name = Embedded Profile"), std::string::npos)
        << check.output;
    // These must stop the test: npos is the largest size_t, so a missing "b" would satisfy the
    // order check below.
    ASSERT_NE(text_a, std::string::npos) << check.output;
    ASSERT_NE(text_b, std::string::npos) << check.output;
    EXPECT_LT(text_a, text_b);
    // The embedded profile is the file's only statement about colour; the reader must still report
    // a gamma of 2.2 below.
    EXPECT_EQ(check.output.find("gAMA"), std::string::npos);
    EXPECT_EQ(check.output.find("sRGB"), std::string::npos);

    // The embedded profile's colour space must fit the image.
    const ExternalTool::Result space = ExternalTool::run(
        "/usr/bin/python3 -c \"import sys, io; from PIL import Image, ImageCms; "
        "p = ImageCms.ImageCmsProfile(io.BytesIO(Image.open(sys.argv[1]).info['icc_profile'])); "
        "print(p.profile.xcolor_space.strip())\" '" +
        path + "'");
    EXPECT_EQ(space.output, bpp == 1 ? "GRAY\n" : "RGB\n");

    const char* modes[] = {"", "L", "LA", "RGB", "RGBA"};
    const std::vector<uint8_t> expected(bitmap.getData(), bitmap.getData() + bitmap.getDataSizeB());
    EXPECT_EQ(pilBytes(dir, path, modes[bpp]), expected);

    RefPtr<Map2D> map = ImFormatDecoder::decodePNG(path);
    EXPECT_EQ(values<ImageMapUInt8>(map), expected);
    EXPECT_FLOAT_EQ(map->gamma(), 2.2f);
    EXPECT_EQ(ImFormatDecoder::readPNGMetadata(path),
              (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
}

INSTANTIATE_TEST_SUITE_P(PNGCodec, PNGWriteTest, ::testing::Values(1, 3, 4));

TEST(PNGCodec, MetadataLaterKeyWinsAndPlainWriteHasNone)
{
    ExternalTool::ScratchDir dir;
    const std::string plain = dir.file("plain.png");
    PNGEncoder::writePlain(makeBitmap(2, 2, 3), plain);
    EXPECT_TRUE(ImFormatDecoder::readPNGMetadata(plain).empty());

    // Two tEXt chunks with one key, made with PIL.
    const std::string twice = dir.file("twice.png");
    // The compressed entry makes PIL write a zTXt chunk, so the reader has to inflate that value,
    // while the repeated key must end with its second text.
    const ExternalTool::Result r = ExternalTool::run(
        "/usr/bin/python3 -c \"import sys; from PIL import Image, PngImagePlugin; "
        "i = PngImagePlugin.PngInfo(); i.add_text('k', 'first'); i.add_text('k', 'second'); "
        "i.add_text('z', 'zip', zip=True); "
        "Image.new('RGB', (2, 2)).save(sys.argv[1], pnginfo=i)\" '" +
        twice + "'");
    ASSERT_EQ(r.exit_status, 0);
    EXPECT_EQ(ImFormatDecoder::readPNGMetadata(twice),
              (std::map<std::string, std::string>{{"k", "second"}, {"z", "zip"}}));
}

namespace
{

// Kinds of image data, chosen because they put different demands on filtering and compression.
enum class Content
{
    Smooth, // shading with a little noise, as tone-mapped renders are
    Noise,  // nothing to predict or repeat
    Flat,   // one value: long runs
    Steps,  // a byte pattern with every filter difference (wrap-around included)
};

Bitmap makeContent(size_t w, size_t h, size_t bpp, Content content)
{
    Bitmap b(w, h, bpp, nullptr);
    // A fixed seed, so the same arguments give the same bitmap in each run.
    uint32_t state = 12345;
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x)
            for (size_t c = 0; c < bpp; ++c)
            {
                state = state * 1664525u + 1013904223u;
                // The top three bits give 0 to 7, so the noise lies between -4 and 3.
                const int noise = int(state >> 29) - 4;
                int v = 0;
                switch (content)
                {
                case Content::Smooth:
                    // The wave stays within 20 and 220, and with the noise within 16 and 223, so
                    // the clamp below never flattens it. Adding c to the angle shifts the channels
                    // against one another.
                    v = int(120 + 100 * std::sin(x * 0.01 + c) * std::cos(y * 0.013)) + noise;
                    break;
                case Content::Noise:
                    v = int(state >> 24);
                    break;
                case Content::Flat:
                    v = 77;
                    break;
                case Content::Steps:
                    // On the top row the first channel runs 0, 251, 246: 2 * 251 = 502, and 502 &
                    // 0xFF = 246. Neighbours there differ by -5 modulo 256, and on lower rows the
                    // xor with y * x breaks that regular step.
                    v = int((x * 251 + y * 13 + c * 101) ^ (y * x)) & 0xFF;
                    break;
                }
                b.getPixel(x, y)[c] = (unsigned char)std::min(255, std::max(0, v));
            }
    return b;
}

struct WriteCase
{
    // Used as the suffix of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* what;
    size_t width, height, bpp;
    Content content;
};

class PNGLosslessTest : public ::testing::TestWithParam<WriteCase>
{
};

} // namespace

// Whatever the size, channel count and content, the file decodes to exactly the bitmap's bytes
// (through our reader and through PIL), passes pngcheck and keeps its metadata. The large cases
// are deflated in several bands, the small ones in one.
TEST_P(PNGLosslessTest, DecodesToTheSameBytesWithTheMetadata)
{
    const WriteCase& c = GetParam();
    ExternalTool::ScratchDir dir;
    const std::string path = dir.file("out.png");
    const Bitmap bitmap = makeContent(c.width, c.height, c.bpp, c.content);
    // Covers a value beyond ASCII and an empty one; the latter must come back as a key with an
    // empty value, not be dropped.
    const std::map<std::string, std::string> metadata = {
        {"render_time", "12.5"}, {"scene", "caf\xC3\xA9.vrs"}, {"empty", ""}};
    PNGEncoder::write(bitmap, metadata, path);

    const ExternalTool::Result check = ExternalTool::run("pngcheck -q '" + path + "'");
    EXPECT_EQ(check.exit_status, 0) << check.output;

    const std::vector<uint8_t> expected(bitmap.getData(), bitmap.getData() + bitmap.getDataSizeB());
    RefPtr<Map2D> map = ImFormatDecoder::decodePNG(path);
    // A wrong size stops the test here, before the pixels are compared.
    ASSERT_EQ(map->width(), c.width);
    ASSERT_EQ(map->height(), c.height);
    EXPECT_TRUE(values<ImageMapUInt8>(map) == expected);
    const char* modes[] = {"", "L", "LA", "RGB", "RGBA"};
    EXPECT_TRUE(pilBytes(dir, path, modes[c.bpp]) == expected);
    EXPECT_EQ(ImFormatDecoder::readPNGMetadata(path), metadata);
}

INSTANTIATE_TEST_SUITE_P(
    PNGCodec, PNGLosslessTest,
    ::testing::Values(WriteCase{"OnePixelGrey", 1, 1, 1, Content::Noise},
                      WriteCase{"OneRowRGBA", 3, 1, 4, Content::Steps},
                      WriteCase{"OneColumnRGB", 1, 7, 3, Content::Steps},
                      WriteCase{"OddRGB", 33, 17, 3, Content::Smooth},
                      WriteCase{"WideGrey", 2001, 333, 1, Content::Steps},
                      WriteCase{"BandedSmoothRGB", 1023, 769, 3, Content::Smooth},
                      WriteCase{"BandedNoiseRGBA", 517, 1031, 4, Content::Noise},
                      WriteCase{"BandedFlatRGB", 1500, 999, 3, Content::Flat},
                      WriteCase{"BandedStepsGrey", 1601, 1201, 1, Content::Steps}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.what); });

// The image data is really compressed: a render-like picture is no larger than what PIL's
// default (zlib level 6, adaptive filters) makes of it, and a flat one shrinks to almost nothing.
TEST(PNGCodec, ImageDataIsCompressedAsWellAsTheUsualDefault)
{
    ExternalTool::ScratchDir dir;
    const std::string ours = dir.file("ours.png");
    PNGEncoder::writePlain(makeContent(640, 360, 3, Content::Smooth), ours);
    // PIL saves the pixels of our own file again, so both sizes describe the same picture.
    const std::string theirs = dir.file("theirs.png");
    const ExternalTool::Result r =
        ExternalTool::run("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                          "Image.open(sys.argv[1]).save(sys.argv[2])\" '" +
                          ours + "' '" + theirs + "'");
    ASSERT_EQ(r.exit_status, 0) << r.output;
    const size_t ours_size = ExternalTool::readBytes(ours).size();
    // The comparison below allows 2 percent: if PIL's file had 50000 bytes, ours could have up to
    // 51000. The multiplication comes first so that the integer division loses less than one byte.
    const size_t theirs_size = ExternalTool::readBytes(theirs).size();
    // PIL keeps the colour profile, so both files carry the same chunks besides the image data.
    EXPECT_LE(ours_size, theirs_size * 102 / 100) << ours_size << " vs " << theirs_size;

    const std::string flat = dir.file("flat.png");
    PNGEncoder::writePlain(makeContent(1500, 999, 3, Content::Flat), flat);
    // The pixels take 1500 * 999 * 3 = 4495500 bytes, so the whole file, profile included, must
    // stay below 22477.
    EXPECT_LT(ExternalTool::readBytes(flat).size(), 1500u * 999u * 3u / 200u);
}
