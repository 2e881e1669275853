/*
 * Checks how the float values of a thumbnail become an 8-bit image and then a pixmap. The tests
 * build entries in memory, without files or a cache, and compare the bytes with figures worked out
 * beforehand. A texture, when given, supplies the exponent and the factors a, b and c applied to
 * each value before display gamma; linear entries skip the exponent. One-channel and two-channel
 * maps give grey images, three channels give RGB.
 */
#include "qt/controls/ThumbnailImage.h"

#include "qt/controls/ThumbnailCache.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{

// An entry of width x 1 pixels holding the values, `channels` to a pixel.
Thumbnail entryOf(const std::vector<float>& values, uint32_t channels, bool linear = false)
{
    Thumbnail t;
    // The number of values must be a multiple of the channels, because the loop below copies them
    // all: 6 values with 3 channels make a map 2 pixels wide.
    t.map = new ImageMapFloat(uint32_t(values.size() / channels), 1, channels);
    for (size_t i = 0; i < values.size(); ++i)
        t.map->getData()[i] = values[i];
    t.linear = linear;
    return t;
}

UITextureRef texture(double a, double b, double c, double exponent)
{
    UITextureRef t(new UITexture);
    t->a = a;
    t->b = b;
    t->c = c;
    t->exponent = exponent;
    return t;
}

} // namespace

TEST(ThumbnailImageTest, ValuesBecomeDisplayBytes)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The bytes were worked out apart from the code, in single precision:
    // trunc(255 (a v^2 + b v + c)^0.45454547) with v = value^e.
    struct Row
    {
        const char* what;
        float value;
        bool linear;
        UITextureRef texture; // null: no texture
        int byte;
    };
    // Take 0.5. On a gamma entry the exponent 2.2 and the display gamma cancel out, and 127.5 is
    // cut to 127. On a linear entry only the display gamma applies: 0.5^0.4545 is about 0.7297,
    // times 255 gives 186.08, so 186.
    const Row rows[] = {
        {"one", 1.0f, false, nullptr, 255},
        {"a half: 127.5 truncated", 0.5f, false, nullptr, 127},
        {"a quarter: 63.749996 truncated, not rounded", 0.25f, false, nullptr, 63},
        {"zero", 0.0f, false, nullptr, 0},
        {"above one", 2.0f, false, nullptr, 255},
        {"infinite: 0 x inf^2 is not a number", inf, false, nullptr, 0},
        {"infinite through a and b: never converted to int", inf, false, texture(1, 1, 0, 2.2), 255},
        {"not a number", nan, false, nullptr, 0},
        {"negative value, exponent 2.2", -0.5f, false, nullptr, 0},
        {"negative w", 0.5f, false, texture(0, -1, 0, 2.2), 0},
        {"negative w from c", 0.5f, false, texture(0, 1, -0.5, 2.2), 0},
        {"a linear entry ignores the exponent", 0.5f, true, texture(0, 1, 0, 2.2), 186},
        {"linear without a texture", 0.5f, true, nullptr, 186},
        {"b = 2 doubles v", 0.5f, false, texture(0, 2, 0, 2.2), 174},
        {"a = 1 squares v", 0.5f, false, texture(1, 0, 0, 2.2), 63},
        {"all three on a linear entry", 0.8f, true, texture(0.5, 0.25, 0.1, 2.2), 205},
        {"exponent 1 on a gamma entry", 0.5f, false, texture(0, 1, 0, 1.0), 186},
        {"the default texture is no texture", 0.25f, false, UITextureRef(new UITexture), 63},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        const Thumbnail grey = entryOf({row.value}, 1, row.linear);
        const QImage g = imageFromThumbnail(&grey, row.texture);
        ASSERT_EQ(g.format(), QImage::Format_Grayscale8);
        ASSERT_EQ(g.size(), QSize(1, 1));
        EXPECT_EQ(int(g.constScanLine(0)[0]), row.byte);

        // The same value in each channel of a colour pixel, beside two others.
        const Thumbnail colour = entryOf({row.value, 0.0f, 1.0f, 1.0f, row.value, 0.0f}, 3,
                                         row.linear);
        const QImage c = imageFromThumbnail(&colour, row.texture);
        ASSERT_EQ(c.format(), QImage::Format_RGB888);
        ASSERT_EQ(c.size(), QSize(2, 1));
        EXPECT_EQ(c.pixelColor(0, 0).red(), row.byte);
        EXPECT_EQ(c.pixelColor(1, 0).green(), row.byte);
    }
}

TEST(ThumbnailImageTest, ChannelsPixelsAndRowsKeepTheirPlaces)
{
    // 3 x 2 colour pixels: red rises to the right, green downwards, blue is 0.
    Thumbnail colour;
    colour.map = new ImageMapFloat(3, 2, 3);
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 3; ++x)
        {
            float* p = colour.map->getPixel(x, y);
            // Red takes 0, 0.5 and 1 across the row, which become the bytes 0, 127 and 255;
            // different steps across and down expose swapped axes.
            p[0] = 0.5f * float(x);
            p[1] = float(y);
            p[2] = 0.0f;
        }
    const QImage c = imageFromThumbnail(&colour);
    ASSERT_EQ(c.size(), QSize(3, 2));
    EXPECT_EQ(c.pixel(0, 0), qRgb(0, 0, 0));
    EXPECT_EQ(c.pixel(1, 0), qRgb(127, 0, 0));
    EXPECT_EQ(c.pixel(2, 1), qRgb(255, 255, 0));
    EXPECT_EQ(c.pixel(1, 1), qRgb(127, 255, 0));

    // Grey and alpha: channel 0 alone; the alpha of channel 1 shows nowhere.
    const Thumbnail grey_alpha = entryOf({0.5f, 1.0f, 1.0f, 0.0f}, 2);
    const QImage ga = imageFromThumbnail(&grey_alpha);
    ASSERT_EQ(ga.format(), QImage::Format_Grayscale8);
    ASSERT_EQ(ga.size(), QSize(2, 1));
    EXPECT_EQ(int(ga.constScanLine(0)[0]), 127);
    EXPECT_EQ(int(ga.constScanLine(0)[1]), 255);
    EXPECT_EQ(ga.pixel(0, 0), qRgb(127, 127, 127));

    // The pixmap holds the same pixels.
    const QPixmap pm = pixmapFromThumbnail(&colour);
    ASSERT_FALSE(pm.isNull());
    // A pixmap may use another pixel format inside, so it is converted back before the comparison.
    EXPECT_EQ(pm.toImage().convertToFormat(QImage::Format_RGB888), c);
}

TEST(ThumbnailImageTest, NoMapGivesANullImageAndPixmap)
{
    Thumbnail empty;
    // Two ways to have no map: no entry at all, and an entry whose map was never set. The casts
    // give both list elements the same pointer type.
    for (const Thumbnail* entry : {static_cast<const Thumbnail*>(nullptr), static_cast<const Thumbnail*>(&empty)})
    {
        // The texture is passed to show that its factors do not matter when there are no pixels to
        // apply them to.
        const QImage image = imageFromThumbnail(entry, texture(1, 1, 1, 1));
        EXPECT_TRUE(image.isNull());
        EXPECT_EQ(image.size(), QSize(0, 0));
        EXPECT_TRUE(pixmapFromThumbnail(entry).isNull());
    }
}
