#pragma once

// The render view as the main window sets it up (frameless, strong focus, antialiasing and
// smooth pixmap transformation, drops accepted, the image as a pixmap item of its scene) inside a
// small window beside a line edit that can hold the focus; and a log of every signal the view
// emits, in order, as texts such as "viewZoomed(1)".

#include "qt/renderview/CameraController.h"
#include "qt/renderview/VestraGraphicsView.h"

#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QImage>
#include <QLineEdit>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

namespace guitest
{

class RenderViewWindow
{
public:
    // viewport: the view's size, which is its viewport's (no frame, no scroll bars).
    explicit RenderViewWindow(const QImage& image, QSize viewport = QSize(400, 300));

    void showImage(const QImage& image);

    std::unique_ptr<QWidget> window;
    QGraphicsScene scene;
    QGraphicsPixmapItem* item;
    VestraGraphicsView* view;
    QLineEdit* other;
};

class ViewSignalLog
{
public:
    explicit ViewSignalLog(VestraGraphicsView* view);

    std::vector<std::string> take();

    std::vector<std::string> entries;
};

// w x h opaque pixels of a fixed pseudo-random pattern.
QImage randomImage(int w, int h, unsigned seed);
// Constant 4 x 4 blocks of pseudo-random colours, (4 bw) x (4 bh) pixels.
QImage blockImage(int bw, int bh, unsigned seed);

} // namespace guitest
