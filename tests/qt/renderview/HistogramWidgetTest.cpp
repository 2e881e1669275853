#include "qt/renderview/HistogramWidget.h"

#include "tests/qt/support/ImageCheck.h"

#include <QLabel>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{

const QRgb background = qRgb(108, 108, 108);
const QRgb grid = qRgb(40, 40, 40);
const int H = 150;

std::vector<uint8_t> pixelsOf(const std::vector<std::vector<int>>& pixels)
{
    std::vector<uint8_t> bytes;
    for (const std::vector<int>& p : pixels)
        for (int c : p)
            bytes.push_back(static_cast<uint8_t>(c));
    return bytes;
}

QImage histogramOf(const std::vector<uint8_t>& bytes)
{
    HistogramImage image(H);
    image.update(bytes.data(), bytes.size());
    return image.getImage();
}

// The picture without any bar: background, the grid (solid at 5 and 261, dashed at 69, 133,
// 197 over rows 0-134), the baseline in row 135 and the ramp in rows 140-149.
QImage emptyHistogram()
{
    QImage image(266, H, QImage::Format_ARGB32);
    image.fill(background);
    for (int y = 0; y <= 134; ++y)
    {
        image.setPixel(5, y, grid);
        image.setPixel(261, y, grid);
        if ((y / 5) % 2 == 0)
            for (int x : {69, 133, 197})
                image.setPixel(x, y, grid);
    }
    for (int v = 0; v < 256; ++v)
    {
        image.setPixel(v + 5, 135, grid);
        for (int y = 140; y < 150; ++y)
            image.setPixel(v + 5, y, qRgb(v, v, v));
    }
    return image;
}

// The bar of the column of value v: the rows counted from the baseline up whose pixel is the
// colour.
int rowsOfColour(const QImage& image, int v, QRgb colour)
{
    int n = 0;
    for (int y = 0; y <= 134; ++y)
        n += image.pixel(v + 5, y) == colour;
    return n;
}

} // namespace

// One pixel (10, 20, 30): each of its three values gets a full bar of its own channel, whose
// lowest row all three channels cover (a channel of height 0 still covers that row).
TEST(HistogramWidgetTest, OnePixelGivesThreeFullBarsOverTheGridPixelForPixel)
{
    QImage expected = emptyHistogram();
    const struct
    {
        int value;
        QRgb colour;
    } bars[] = {{10, qRgb(220, 50, 50)}, {20, qRgb(50, 240, 50)}, {30, qRgb(50, 50, 200)}};
    for (const auto& bar : bars)
    {
        for (int y = 1; y <= 133; ++y)
            expected.setPixel(bar.value + 5, y, bar.colour);
        expected.setPixel(bar.value + 5, 134, qRgb(220, 220, 220));
    }
    EXPECT_TRUE(guitest::expectImagesNear(histogramOf(pixelsOf({{10, 20, 30, 255}})), expected, 0));
}

// Bars of grey pixels, where the three channels are equally high: the height of a bin of count
// of the pixels, in the recipe's single and double precision.
TEST(HistogramWidgetTest, BarHeightsFollowTheirShareOfThePixels)
{
    struct Case
    {
        int count, pixels, height;
    };
    const Case cases[] = {
        {1, 10000, 0},                                            // 0.288 rows
        {4, 10000, 1},                                            // 1.152
        {465, 10000, 133}, {466, 10000, 134}, {5000, 10000, 134}, // clamped
        {25, 1000, 71},                                           // 216 * 0.3333333 = 71.99999928
    };
    for (const Case& t : cases)
    {
        std::vector<std::vector<int>> pixels(t.pixels, {200, 200, 200, 255});
        for (int i = 0; i < t.count; ++i)
            pixels[i] = {100, 100, 100, 0};
        const QImage image = histogramOf(pixelsOf(pixels));
        SCOPED_TRACE(std::to_string(t.count) + " of " + std::to_string(t.pixels));
        EXPECT_EQ(t.height, rowsOfColour(image, 100, qRgb(220, 220, 220)));
        if (t.height == 0)
        {
            // Nothing above the baseline: the column is that of an empty bin.
            for (int y = 0; y < H; ++y)
                ASSERT_EQ(emptyHistogram().pixel(105, y), image.pixel(105, y)) << "row " << y;
        }
        else
        {
            EXPECT_EQ(background, image.pixel(105, 134 - t.height));
            EXPECT_EQ(qRgb(220, 220, 220), image.pixel(105, 135 - t.height));
        }
    }
}

TEST(HistogramWidgetTest, OverlappingBarsMixTheirColours)
{
    // At the value 50: red 30, green 20, blue 10 of 1000 pixels, bars 86, 57 and 28 rows high.
    std::vector<std::vector<int>> pixels(1000, {255, 255, 255, 255});
    for (int i = 0; i < 30; ++i)
        pixels[i] = {50, i < 20 ? 50 : 255, i < 10 ? 50 : 255, 255};
    const QImage image = histogramOf(pixelsOf(pixels));
    for (int y = 0; y <= 134; ++y)
    {
        QRgb expected = background;
        if (y >= 106)
            expected = qRgb(220, 220, 220);
        else if (y >= 77)
            expected = qRgb(220, 240, 50);
        else if (y >= 49)
            expected = qRgb(220, 50, 50);
        ASSERT_EQ(expected, image.pixel(55, y)) << "row " << y;
    }
}

TEST(HistogramWidgetTest, TheRampRunsFromBlackToWhite)
{
    const QImage image = histogramOf(pixelsOf({{1, 2, 3, 4}}));
    for (int y = 140; y < 150; ++y)
    {
        EXPECT_EQ(qRgb(0, 0, 0), image.pixel(5, y));
        EXPECT_EQ(qRgb(128, 128, 128), image.pixel(133, y));
        EXPECT_EQ(qRgb(255, 255, 255), image.pixel(260, y));
    }
    for (int y = 136; y < 140; ++y)
        EXPECT_EQ(background, image.pixel(133, y));
}

// Only whole pixels count; the bytes of a partial pixel at the end are neither counted nor read
// (AddressSanitizer watches the end of each exactly sized buffer).
TEST(HistogramWidgetTest, APartialPixelAtTheEndIsNotCounted)
{
    const QImage one_pixel = histogramOf(pixelsOf({{10, 20, 30, 255}}));
    for (int extra = 1; extra <= 3; ++extra)
    {
        const std::vector<uint8_t> whole = pixelsOf({{10, 20, 30, 255}});
        auto bytes = std::make_unique<uint8_t[]>(4 + extra);
        std::copy(whole.begin(), whole.end(), bytes.get());
        for (int i = 0; i < extra; ++i)
            bytes[4 + i] = 99;
        HistogramImage image(H);
        image.update(bytes.get(), 4 + extra);
        SCOPED_TRACE(std::to_string(4 + extra) + " bytes");
        EXPECT_TRUE(guitest::expectImagesNear(image.getImage(), one_pixel, 0));
    }
}

TEST(HistogramWidgetTest, NoPixelsKeepThePicture)
{
    HistogramWidget widget(nullptr);
    QLabel* label = widget.findChild<QLabel*>("histogramLabel");
    ASSERT_NE(nullptr, label);
    const std::vector<uint8_t> bytes = pixelsOf({{10, 20, 30, 255}, {40, 50, 60, 255}});
    widget.update(bytes.data(), bytes.size());
    const QImage shown = label->pixmap(Qt::ReturnByValue).toImage();
    widget.update(nullptr, bytes.size());
    EXPECT_TRUE(guitest::expectImagesNear(label->pixmap(Qt::ReturnByValue).toImage(), shown, 0));
    widget.update(bytes.data(), 0);
    EXPECT_TRUE(guitest::expectImagesNear(label->pixmap(Qt::ReturnByValue).toImage(), shown, 0));

    HistogramImage image(H);
    image.update(bytes.data(), bytes.size());
    const QImage before = image.getImage();
    image.update(nullptr, 8);
    image.update(bytes.data(), 0);
    EXPECT_TRUE(guitest::expectImagesNear(image.getImage(), before, 0));
}

TEST(HistogramWidgetTest, TheLabelShowsThePictureExactly)
{
    QWidget parent;
    auto* widget = new HistogramWidget(&parent);
    EXPECT_EQ(QSize(268, 150), widget->size());
    EXPECT_FALSE(widget->isHidden());
    QLabel* label = widget->findChild<QLabel*>("histogramLabel");
    ASSERT_NE(nullptr, label);
    EXPECT_EQ(QSize(268, 150), label->size());

    // Before any update: the background-only picture.
    HistogramImage blank(H);
    EXPECT_TRUE(guitest::expectImagesNear(guitest::grab(label).copy(0, 0, 266, 150),
                                          blank.getImage(), 0, QRect(), "blank"));

    std::mt19937 rng(5);
    std::vector<uint8_t> bytes(64 * 48 * 4);
    std::normal_distribution<double> gauss(128, 40);
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(std::clamp(gauss(rng), 0.0, 255.0));
    widget->update(bytes.data(), bytes.size());
    EXPECT_TRUE(guitest::expectImagesNear(guitest::grab(label).copy(0, 0, 266, 150),
                                          histogramOf(bytes), 0, QRect(), "random"));
}
