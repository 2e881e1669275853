#include "qt/renderview/HistogramWidget.h"

#include <QLabel>
#include <QPixmap>

#include <algorithm>
#include <cstring>

namespace
{

const QRgb background_colour = 0xff6c6c6c;
const QRgb grid_colour = 0xff282828;

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "a pixel word holds red in its low byte only on a little-endian machine");

} // namespace

HistogramImage::HistogramImage(int height_)
    : height(height_), image(getWidth(), height_, QImage::Format_ARGB32)
{
    image.fill(background_colour);
}

void HistogramImage::update(const uint8_t* data, size_t num_bytes)
{
    if (!data || num_bytes == 0)
        return;

    uint32_t counts[3][256] = {};
    // Whole pixels only: a count that is not a multiple of 4 ends in a partial pixel, whose
    // bytes past the count are not there to read. Each pixel is read as one little-endian word
    // (red in the low byte): one load instead of three, which the sanitizers check once.
    const uint8_t* const end = data + (num_bytes - num_bytes % 4);
    for (const uint8_t* p = data; p != end; p += 4)
    {
        uint32_t rgba;
        std::memcpy(&rgba, p, 4);
        ++counts[0][rgba & 0xff];
        ++counts[1][(rgba >> 8) & 0xff];
        ++counts[2][(rgba >> 16) & 0xff];
    }

    const int H = height;
    const int W = getWidth();
    image.fill(background_colour);
    QRgb* const pixels = reinterpret_cast<QRgb*>(image.bits());
    const int stride = image.bytesPerLine() / 4;
    // Pictures lower than 16 rows have no room for parts of the recipe, which then fall off.
    const auto set = [&](int x, int y, QRgb colour)
    {
        if (x >= 0 && x < W && y >= 0 && y < H)
            pixels[y * stride + x] = colour;
    };

    if (H >= 16)
    {
        for (int y = 0; y <= H - 16; ++y)
        {
            set(5, y, grid_colour);
            set(261, y, grid_colour);
            if ((y / 5) % 2 == 0)
            {
                set(69, y, grid_colour);
                set(133, y, grid_colour);
                set(197, y, grid_colour);
            }
        }
    }

    // The bar scale in single precision, as the picture has always been drawn: a bin holding
    // the fraction q of the pixels is q * 64 * (H - 15) / 3 rows high.
    const float scale = static_cast<float>((H - 15) * 256);
    const float total = static_cast<float>(num_bytes);
    const int max_bar = H - 16;
    for (int v = 0; v < 256; ++v)
    {
        const int x = v + 5;
        int bar[3];
        for (int c = 0; c < 3; ++c)
        {
            const float q = static_cast<float>(counts[c][v]) * scale / total;
            const int h = static_cast<int>(static_cast<double>(q) * 0.3333333);
            bar[c] = std::max(0, std::min(h, max_bar));
        }
        const int m = std::max(bar[0], std::max(bar[1], bar[2]));
        if (m > 0)
        {
            for (int y = H - 16; y >= H - 15 - m; --y)
            {
                const bool red = y >= H - 16 - bar[0];
                const bool green = y >= H - 16 - bar[1];
                const bool blue = y >= H - 16 - bar[2];
                if (red && green && blue)
                    set(x, y, qRgb(220, 220, 220));
                else
                    set(x, y, qRgb(red ? 220 : 50, green ? 240 : 50, blue ? 200 : 50));
            }
        }
        set(x, H - 15, grid_colour);
        for (int y = H - 10; y < H; ++y)
            set(x, y, qRgb(v, v, v));
    }
}

HistogramWidget::HistogramWidget(QWidget* parent) : QWidget(parent)
{
    resize(HistogramImage::getWidth() + 2, 150);
    show();
    histogram_label = new QLabel(this);
    histogram_label->setObjectName("histogramLabel");
    histogram_label->resize(HistogramImage::getWidth() + 2, 150);
    histogram_image = std::make_unique<HistogramImage>(150);
    histogram_label->setPixmap(QPixmap::fromImage(histogram_image->getImage()));
}

HistogramWidget::~HistogramWidget() = default;

void HistogramWidget::update(const uint8_t* data, size_t num_bytes)
{
    histogram_image->update(data, num_bytes);
    histogram_label->setPixmap(QPixmap::fromImage(histogram_image->getImage()));
}
