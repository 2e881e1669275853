#pragma once

#include <QImage>
#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <memory>

class QLabel;

// The picture of a histogram of an 8-bit RGBA image: one column per value 0-255 (x = value + 5)
// holding a bar per channel drawn over the others, on a grey background with a dashed grid,
// a baseline and a grey ramp of the values underneath. The picture is HistogramImage::getWidth()
// by height pixels, ARGB32.
class HistogramImage
{
public:
    // The picture starts as background only.
    explicit HistogramImage(int height);

    static int getWidth() { return 266; }

    // Recomputes the picture from num_bytes bytes of pixels, 4 a pixel in the order red, green,
    // blue, alpha (alpha ignored). Only whole pixels are counted; the bar scale is num_bytes. A
    // null pointer or no bytes keep the picture.
    void update(const uint8_t* data, size_t num_bytes);

    const QImage& getImage() const { return image; }

private:
    int height;
    QImage image;
};

// The histogram panel: a label "histogramLabel" showing a 150 pixels high HistogramImage,
// refreshed only by update.
class HistogramWidget : public QWidget
{
public:
    explicit HistogramWidget(QWidget* parent);
    ~HistogramWidget() override;

    // HistogramImage::update, then the label shows the new picture.
    void update(const uint8_t* data, size_t num_bytes);
    using QWidget::update;

private:
    QLabel* histogram_label;
    std::unique_ptr<HistogramImage> histogram_image;
};
