#pragma once

// Screenshots in the GUI tests: grab a widget as the user would see it, then compare it with an
// expectation, preferably one derived from data (the display image, an analytic silhouette) and
// otherwise a small golden PNG in tests/qt/golden/. A failed comparison leaves the actual and
// expected images and a difference image in <build>/Testing/qt-failures/.

#include <QImage>
#include <QRect>
#include <QString>

class QWidget;

namespace guitest
{

// The widget's pixels as ARGB32: QGraphicsViews by their viewport, QGLWidgets by their frame
// buffer, other widgets by QWidget::grab.
QImage grab(QWidget* widget);

// Passes when both images have the same size and, inside region (all of them when null), no
// channel of any pixel differs by more than tolerance 8-bit steps. Otherwise fails the test with
// the count of pixels over the tolerance and the first of them, writes the three failure images
// (their names start with the test's name and name, when given) and returns false.
bool expectImagesNear(const QImage& actual, const QImage& expected, int tolerance,
                      const QRect& region = QRect(), const QString& name = QString());

// expectImagesNear against <golden dir>/<name>.png. With VESTRA_UPDATE_GOLDENS=1 in the
// environment the golden is (re)written from actual instead, and the comparison passes.
bool expectMatchesGolden(const QImage& actual, const QString& name, int tolerance,
                         const QRect& region = QRect());

// tests/qt/golden/ unless set; the rig's own tests point it elsewhere.
QString goldenDir();
void setGoldenDir(const QString& dir);

} // namespace guitest
