#pragma once

#include "api/host/Reference.h"

#include "ui_InfoDisplay.h"

#include <QWidget>

#include <string>

namespace Vestra
{
class UInt8Buffer;
}

// The pixel-information panel: the picked pixel's position, its 8-bit display colour and its
// linear colour with a swatch, and below them what the ray through it hit. Each update rebuilds
// its half of the rows; the panel keeps nothing else. GUI thread only.
class InfoDisplay : public QWidget, public Ui_InfoDisplay
{
    Q_OBJECT

public:
    explicit InfoDisplay(QWidget* parent = nullptr);
    ~InfoDisplay() override;

    // The rows of the pixel at (x, y) (image pixels, truncated towards zero) of the display
    // buffer (null allowed: then only the position and the linear colour), with its linear
    // colour and alpha.
    void updatePixelInfo(const Vestra::Reference<Vestra::UInt8Buffer>& display_buffer,
                         const double colour[3], double x, double y, float alpha);
    // One row per line of "label: value" text; lines without a colon add none, colons after the
    // first stay in the value.
    void setRayInfo(const std::string& text);
};
