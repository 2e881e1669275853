#pragma once

// The rig's own test picture and the widget that shows it, shared by its screenshot checks under
// both platforms.

#include <QImage>
#include <QLabel>
#include <QWidget>

#include <memory>

namespace guitest
{

// 64 x 48: red rising to the right, green downwards, blue constant, and an alpha ramp over all
// pixels from 0 to 255.
QImage rigGradientImage();

// What a grab of that image should give: the screen holds premultiplied pixels, so a pixel's
// colour keeps only the precision its alpha leaves it.
QImage asShown(const QImage& image);

// A window holding the image unscaled in a QLabel; the label paints no background of its own.
struct ImageWindow
{
    explicit ImageWindow(const QImage& image);

    std::unique_ptr<QWidget> window;
    QLabel* label;
};

} // namespace guitest
