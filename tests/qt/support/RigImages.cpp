/*
 * Builds a gradient covering every alpha value, predicts its look after premultiplying, and shows
 * it in a window without layout scaling.
 */
#include "tests/qt/support/RigImages.h"

#include <QPixmap>
#include <QVBoxLayout>

namespace guitest
{

QImage rigGradientImage()
{
    QImage image(64, 48, QImage::Format_ARGB32);
    // The alpha divisor is the last pixel's index, 3071, so the ramp ends at exactly 255; red
    // peaks at 252 and green at 235.
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            image.setPixel(x, y, qRgba(x * 4, y * 5, 100, (y * 64 + x) * 255 / (64 * 48 - 1)));
    return image;
}

QImage asShown(const QImage& image)
{
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied)
        .convertToFormat(QImage::Format_ARGB32);
}

ImageWindow::ImageWindow(const QImage& image) : window(new QWidget)
{
    auto* layout = new QVBoxLayout(window.get());
    label = new QLabel;
    label->setPixmap(QPixmap::fromImage(image, Qt::NoFormatConversion));
    label->setFixedSize(image.size());
    label->setContentsMargins(0, 0, 0, 0);
    label->setAttribute(Qt::WA_NoSystemBackground);
    layout->addWidget(label);
    window->show();
}

} // namespace guitest
