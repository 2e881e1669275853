// TGA, BMP, GIF and raw float reading.
#include "graphics/ImFormatDecoder.h"
#include "graphics/ImageMap.h"
#include "tests/graphics/ImageFileFixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{

typedef std::vector<uint8_t> Bytes;

// PIL's pixels of a fixture, as "mode width height hex".
std::string pilPixels(const std::string& path)
{
    return ExternalTool::run("/usr/bin/python3 -c \"from PIL import Image; im = Image.open('" +
                             path +
                             "'); im = im.convert('RGB') if im.mode == 'P' else im; "
                             "print(im.mode, im.width, im.height, im.tobytes().hex())\"")
        .output;
}

std::string ourPixels(const Map2D& map)
{
    const auto* m = dynamic_cast<const ImageMapUInt8*>(&map);
    if (!m)
        return "(not an 8-bit map)";
    std::string hex;
    char buf[3];
    for (size_t i = 0; i < m->getDataSize(); ++i)
    {
        snprintf(buf, sizeof(buf), "%02x", m->getData()[i]);
        hex += buf;
    }
    return std::string(m->channelCount() == 1 ? "L" : "RGB") + " " + std::to_string(m->width()) +
           " " + std::to_string(m->height()) + " " + hex + "\n";
}

TEST(SimpleFormatsTest, PILFilesReadWithPILsPixels)
{
    const char* files[] = {"rgb.tga",          "grey.tga",     "rle.tga",
                           "rle_grey.tga",     "rgb.bmp",      "grey.bmp",
                           "four_colours.gif", "animated.gif", "interlaced.gif"};
    for (const char* f : files)
    {
        const std::string p = fixture(f);
        RefPtr<Map2D> map = ImFormatDecoder::decodeImage("", p);
        EXPECT_EQ(ourPixels(*map), pilPixels(p)) << f;
        EXPECT_EQ(map->gamma(), 2.2f);
    }
}

Bytes tgaHeader(uint8_t type, int16_t w, int16_t h, uint8_t depth)
{
    Bytes b(18, 0);
    b[2] = type;
    b[12] = (uint8_t)(w & 255);
    b[13] = (uint8_t)((uint16_t)w >> 8);
    b[14] = (uint8_t)(h & 255);
    b[15] = (uint8_t)((uint16_t)h >> 8);
    b[16] = depth;
    return b;
}

Bytes cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(SimpleFormatsTest, TGARowsAndChannels)
{
    ExternalTool::ScratchDir dir;
    // 2 x 2 24-bit: the second file row is map row 0; BGR becomes RGB.
    const Bytes file = cat(tgaHeader(2, 2, 2, 24), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    RefPtr<Map2D> map = ImFormatDecoder::decodeTGA(dir.write("a.tga", file.data(), file.size()));
    auto* m = dynamic_cast<ImageMapUInt8*>(map.getPointer());
    ASSERT_NE(m, nullptr);
    const uint8_t want[12] = {9, 8, 7, 12, 11, 10, 3, 2, 1, 6, 5, 4};
    ASSERT_EQ(m->getDataSize(), 12u);
    EXPECT_EQ(std::memcmp(m->getData(), want, 12), 0);

    const Bytes empty = tgaHeader(3, 0, 5, 8);
    RefPtr<Map2D> none = ImFormatDecoder::decodeTGA(dir.write("e.tga", empty.data(), 18));
    EXPECT_EQ(none->width(), 0u);
}

TEST(SimpleFormatsTest, TGAErrors)
{
    ExternalTool::ScratchDir dir;
    const struct
    {
        Bytes file;
        const char* message;
    } cases[] = {
        {Bytes(17, 0), "numimagebytes < sizeof(TGA_HEADER)"},
        {tgaHeader(2, -1, 2, 24), "width < 0"},
        {tgaHeader(2, 2, -2, 24), "height < 0"},
        {tgaHeader(2, 2, 2, 16), "Invalid TGA bit-depth; Only 8 or 24 supported."},
        {tgaHeader(2, 2, 2, 32), "Invalid TGA bit-depth; Only 8 or 24 supported."},
        {tgaHeader(1, 2, 2, 8), "Invalid TGA type 1: Only greyscale or RGB supported."},
        {cat(tgaHeader(2, 2, 2, 24), Bytes(11, 0)), "not enough data supplied"},
        // 32767 x 3 x 32767 overflows 32 bits; the check is made in 64.
        {cat(tgaHeader(2, 32767, 32767, 24), Bytes(100, 0)), "not enough data supplied"},
        // A run of 3 pixels in a row of 2.
        {cat(tgaHeader(10, 2, 1, 24), {130, 1, 2, 3}), "Decoding error"},
        // The last packet header is the file's last byte: its run value is missing.
        {cat(tgaHeader(10, 2, 1, 24), {128, 1, 2, 3, 128}), "Decoding error."},
        {cat(tgaHeader(10, 2, 1, 24), {1, 1, 2, 3}), "Decoding error"},
        {cat(tgaHeader(11, 3, 1, 8), {128, 9}), "Decoding error."},
        // A huge run-length image with too little data is refused before allocating.
        {cat(tgaHeader(10, 32767, 32767, 24), {255, 1, 2, 3}), "Decoding error."},
    };
    for (const auto& c : cases)
    {
        const std::string p = dir.write("x.tga", c.file.data(), c.file.size());
        EXPECT_EQ(formatErrorOf([&] { ImFormatDecoder::decodeTGA(p); }), c.message);
    }
    const std::string m = formatErrorOf([&] { ImFormatDecoder::decodeTGA(dir.file("no.tga")); });
    EXPECT_NE(m.find("no.tga"), std::string::npos) << m;
}

Bytes bmpFile(int32_t w, int32_t h, uint16_t bits, uint32_t compression, const Bytes& pixels,
              uint32_t offset = 54)
{
    Bytes b(54, 0);
    b[0] = 'B';
    b[1] = 'M';
    auto put32 = [&](size_t at, uint32_t v)
    {
        for (int k = 0; k < 4; ++k)
            b[at + k] = (uint8_t)(v >> (8 * k));
    };
    put32(10, offset);
    put32(14, 40);
    put32(18, (uint32_t)w);
    put32(22, (uint32_t)h);
    b[26] = 1;
    b[28] = (uint8_t)bits;
    b[29] = (uint8_t)(bits >> 8);
    put32(30, compression);
    b.resize(offset, 0);
    return cat(b, pixels);
}

TEST(SimpleFormatsTest, BMPRowOrderAndPadding)
{
    ExternalTool::ScratchDir dir;
    // 3 pixels of 24 bits: 9 bytes and 3 of padding per row.
    const Bytes rows = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 11, 12, 13, 14, 15, 16, 17, 18, 19};
    const uint8_t top_first[18] = {3, 2, 1, 6, 5, 4, 9, 8, 7, 13, 12, 11, 16, 15, 14, 19, 18, 17};
    const uint8_t bottom_first[18] = {13, 12, 11, 16, 15, 14, 19, 18, 17,
                                      3,  2,  1,  6,  5,  4,  9,  8,  7};
    for (int32_t h : {-2, 2})
    {
        const Bytes f = bmpFile(3, h, 24, 0, rows);
        RefPtr<Map2D> map = ImFormatDecoder::decodeBMP(dir.write("a.bmp", f.data(), f.size()));
        auto* m = dynamic_cast<ImageMapUInt8*>(map.getPointer());
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(m->getDataSize(), 18u);
        EXPECT_EQ(std::memcmp(m->getData(), h < 0 ? top_first : bottom_first, 18), 0) << h;
    }
    // An 8-bit file with a colour table reads as its indices.
    // The 256-entry table fills the bytes between the header and the offset.
    const Bytes f = bmpFile(2, 1, 8, 0, {7, 200, 0, 0}, 54 + 1024);
    RefPtr<Map2D> grey = ImFormatDecoder::decodeBMP(dir.write("g.bmp", f.data(), f.size()));
    EXPECT_EQ(grey->channelCount(), 1u);
    EXPECT_FLOAT_EQ(grey->getPixelValue(0, 0, 0), 7.f / 255);
    EXPECT_FLOAT_EQ(grey->getPixelValue(1, 0, 0), 200.f / 255);
}

TEST(SimpleFormatsTest, BMPErrors)
{
    ExternalTool::ScratchDir dir;
    const Bytes px(64, 0);
    const struct
    {
        Bytes file;
        const char* message;
    } cases[] = {
        {Bytes(13, 0), "numimagebytes < sizeof(BITMAP_HEADER)"},
        {Bytes(53, 0), "EOF before BITMAP_INFOHEADER"},
        {bmpFile(2, 2, 24, 0, px, 53), "Invalid offset"},
        {bmpFile(2, 2, 24, 0, {}, 54), "Invalid offset"},
        {bmpFile(2, 2, 32, 0, px), "unsupported bitdepth of 32"},
        {bmpFile(2, 2, 24, 1, px), "Only uncompressed BMPs supported."},
        {bmpFile(10001, 2, 24, 0, px), "Invalid image width (10001)"},
        {bmpFile(-1, 2, 24, 0, px), "Invalid image width (-1)"},
        {bmpFile(2, -10001, 24, 0, px), "Invalid image height (-10001)"},
        {bmpFile(2, (int32_t)0x80000000u, 24, 0, px), "Invalid image height (-2147483648)"},
        {bmpFile(10000, 10000, 24, 0, px), "Error while parsing BMP"},
        {bmpFile(3, 2, 24, 0, Bytes(20, 0)), "Error while parsing BMP"},
    };
    for (const auto& c : cases)
    {
        const std::string p = dir.write("x.bmp", c.file.data(), c.file.size());
        EXPECT_EQ(formatErrorOf([&] { ImFormatDecoder::decodeBMP(p); }), c.message);
    }
    // Zero width: an empty map, no storage touched.
    const Bytes no_width = bmpFile(0, 2, 24, 0, Bytes(4, 0));
    EXPECT_EQ(
        ImFormatDecoder::decodeBMP(dir.write("z.bmp", no_width.data(), no_width.size()))->width(),
        0u);
    // The last row needs no padding after it.
    const Bytes exact = bmpFile(3, 2, 24, 0, Bytes(21, 0));
    EXPECT_EQ(ImFormatDecoder::decodeBMP(dir.write("e.bmp", exact.data(), exact.size()))->height(),
              2u);
}

TEST(SimpleFormatsTest, RawFloatSizes)
{
    ExternalTool::ScratchDir dir;
    std::vector<float> v(12);
    for (size_t i = 0; i < 12; ++i)
        v[i] = (float)i * 0.5f - 1.f;
    const struct
    {
        size_t bytes;
        bool ok;
    } cases[] = {{48, true}, {50, true}, {36, false}, {0, false}, {11, false}};
    for (const auto& c : cases)
    {
        Bytes b(c.bytes, 0);
        if (c.bytes > 0)
            std::memcpy(b.data(), v.data(), std::min<size_t>(48, c.bytes));
        const std::string p = dir.write("x.float", b.data(), b.size());
        if (!c.ok)
        {
            EXPECT_EQ(formatErrorOf([&] { ImFormatDecoder::decodeImage("", p); }),
                      "Image has invalid size")
                << c.bytes;
            continue;
        }
        RefPtr<Map2D> map = ImFormatDecoder::decodeImage("", p);
        ASSERT_NE(dynamic_cast<ImageMapFloat*>(map.getPointer()), nullptr);
        EXPECT_EQ(map->width(), 2u);
        EXPECT_EQ(map->height(), 2u);
        EXPECT_EQ(map->gamma(), 2.2f);
        for (size_t i = 0; i < 12; ++i)
            EXPECT_EQ(map->getPixelValue(i / 3 % 2, i / 6, i % 3), v[i]);
    }
    const std::string m =
        formatErrorOf([&] { ImFormatDecoder::decodeFloat(dir.file("no.float")); });
    EXPECT_EQ(m.rfind("Error reading .float file: ", 0), 0u) << m;
}

// A GIF89a file with a 2-entry global table (when given) and one image, whose rows are
// stored in interlaced order when asked (indices are then given in storage order).
Bytes gifFile(uint16_t sw, uint16_t sh, bool global, uint16_t left, uint16_t top, uint16_t w,
              uint16_t h, bool local, const Bytes& indices, bool interlaced = false)
{
    Bytes b = {'G',
               'I',
               'F',
               '8',
               '9',
               'a',
               (uint8_t)sw,
               (uint8_t)(sw >> 8),
               (uint8_t)sh,
               (uint8_t)(sh >> 8),
               (uint8_t)(global ? 0x80 : 0),
               0,
               0};
    if (global)
        b.insert(b.end(), {10, 20, 30, 40, 50, 60});
    b.insert(b.end(), {0x2C, (uint8_t)left, (uint8_t)(left >> 8), (uint8_t)top, (uint8_t)(top >> 8),
                       (uint8_t)w, (uint8_t)(w >> 8), (uint8_t)h, (uint8_t)(h >> 8),
                       (uint8_t)((local ? 0x81 : 0) | (interlaced ? 0x40 : 0))});
    if (local)
        b.insert(b.end(), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    // LZW with minimum code size 2 and literal codes only: clear (4), the
    // indices, end (5). The decoder counts every code it reads and widens its
    // codes by a bit each time the count passes a power of two (from 3 bits
    // after the third index, from 4 after the eleventh), so the writer does too.
    uint32_t bits = 0, nbits = 0;
    Bytes data;
    auto put = [&](uint32_t code, uint32_t width)
    {
        bits |= code << nbits;
        nbits += width;
        while (nbits >= 8)
        {
            data.push_back((uint8_t)bits);
            bits >>= 8;
            nbits -= 8;
        }
    };
    put(4, 3);
    uint32_t width = 3, running = 6, max_code = 8;
    for (uint8_t i : indices)
    {
        put(i, width);
        if (++running > max_code && width < 12)
        {
            max_code <<= 1;
            ++width;
        }
    }
    put(5, width);
    if (nbits > 0)
        data.push_back((uint8_t)bits);
    b.push_back(2);
    b.push_back((uint8_t)data.size());
    b.insert(b.end(), data.begin(), data.end());
    b.insert(b.end(), {0, 0x3B});
    return b;
}

TEST(SimpleFormatsTest, GIFBoundsAreKept)
{
    ExternalTool::ScratchDir dir;
    const struct
    {
        Bytes file;
        std::string pixels; // hex of the RGB map, or the message
    } cases[] = {
        // Whole screen, global table; index 3 lies beyond the 2 entries: black.
        {gifFile(2, 2, true, 0, 0, 2, 2, false, {0, 1, 3, 0}), "0a141e28323c0000000a141e"},
        // An image smaller than the screen is placed at its offset on a screen of the
        // background colour (entry 0 here); one beyond the screen leaves only background.
        {gifFile(3, 1, true, 0, 0, 1, 1, false, {1}), "28323c0a141e0a141e"},
        {gifFile(3, 2, true, 1, 1, 2, 1, false, {1, 3}), "0a141e0a141e0a141e0a141e28323c000000"},
        {gifFile(1, 1, true, 1, 0, 1, 1, false, {1}), "0a141e"},
        // The part of a placed image beyond the screen's edges is dropped.
        {gifFile(2, 2, true, 1, 1, 2, 2, false, {1, 1, 1, 1}), "0a141e0a141e0a141e28323c"},
        // A tiny file cannot ask for a huge screen of background.
        {gifFile(65535, 65535, true, 0, 0, 1, 1, false, {1}),
         "GIF screen of 65535 x 65535 is too large for its first image of 1 x 1."},
        // Interlaced rows are stored 0, 8, 4, 2, 6, 1, 3, 5, 7, 9 and land at their rows.
        {gifFile(1, 10, true, 0, 0, 1, 10, false, {0, 2, 1, 2, 0, 1, 0, 1, 2, 1}, true),
         "0a141e28323c0000000a141e28323c28323c0a141e00000000000028323c"},
        // Interlaced and placed: rows 0 and 1 of a 2-row image at screen rows 1 and 2.
        {gifFile(1, 3, true, 0, 1, 1, 2, false, {1, 2}, true), "0a141e28323c000000"},
        // An image that passes the screen's edge is clipped.
        {gifFile(1, 1, true, 0, 0, 2, 1, false, {1, 0}), "28323c"},
        // No global table: the image's own table.
        {gifFile(2, 1, false, 0, 0, 2, 1, true, {1, 0}), "040506010203"},
        {gifFile(2, 1, false, 0, 0, 2, 1, false, {1, 0}), "GIF file has no colour table."},
    };
    for (const auto& c : cases)
    {
        const std::string p = dir.write("x.gif", c.file.data(), c.file.size());
        std::string got;
        try
        {
            RefPtr<Map2D> map = ImFormatDecoder::decodeGIF(p);
            const std::string s = ourPixels(*map);
            got = s.substr(s.rfind(' ') + 1);
            got.pop_back();
        }
        catch (const ImFormatExcep& e)
        {
            got = e.what();
        }
        EXPECT_EQ(got, c.pixels);
    }
}

TEST(SimpleFormatsTest, GIFErrors)
{
    ExternalTool::ScratchDir dir;
    const std::string missing = dir.file("no.gif");
    EXPECT_EQ(formatErrorOf([&] { ImFormatDecoder::decodeGIF(missing); }),
              "failed to open gif file '" + missing + "'");
    const std::string text = dir.write("t.gif", "not a gif file");
    EXPECT_EQ(formatErrorOf([&] { ImFormatDecoder::decodeGIF(text); }),
              "failed to open gif file '" + text + "': Data is not in GIF format");
    Bytes cut = gifFile(2, 2, true, 0, 0, 2, 2, false, {0, 1, 1, 0});
    cut.resize(cut.size() - 5);
    const std::string p = dir.write("c.gif", cut.data(), cut.size());
    EXPECT_EQ(formatErrorOf([&] { ImFormatDecoder::decodeGIF(p); }), "failed to process gif file.");
    const Bytes zero = gifFile(0, 2, true, 0, 0, 0, 2, false, {});
    const std::string z = dir.write("z.gif", zero.data(), zero.size());
    const std::string m = formatErrorOf([&] { ImFormatDecoder::decodeGIF(z); });
    EXPECT_TRUE(m == "Invalid image width." || m == "failed to process gif file.") << m;
}

} // namespace
