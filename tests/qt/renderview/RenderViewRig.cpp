/*
 * Hosts the graphics view in a window for GUI tests and records what the view emits.
 * RenderViewWindow builds the widgets and keeps one pixmap item, whose picture showImage swaps.
 * ViewSignalLog connects to a view and appends one text per signal, which take hands over. The
 * image functions make repeatable pictures from a seed.
 */
#include "tests/qt/renderview/RenderViewRig.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPixmap>

#include <random>

namespace guitest
{

namespace
{

// Seventeen significant digits tell any two doubles apart, so logged coordinates can be compared
// exactly; 0.1 is written as 0.10000000000000001.
std::string number(double v)
{
    QString s = QString::number(v, 'g', 17);
    return s.toStdString();
}

} // namespace

// Qt parents own the raw pointers: the window owns the layout, view and line edit, and the scene
// owns the pixmap item, so none is deleted by hand.
RenderViewWindow::RenderViewWindow(const QImage& image, QSize viewport) : window(new QWidget)
{
    auto* layout = new QHBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    view = new VestraGraphicsView(window.get());
    view->setFrameShape(QFrame::NoFrame);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setFixedSize(viewport);
    view->setScene(&scene);
    view->setFocusPolicy(Qt::StrongFocus);
    view->setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    view->setAcceptDrops(true);
    layout->addWidget(view);
    other = new QLineEdit(window.get());
    layout->addWidget(other);
    item = scene.addPixmap(QPixmap());
    showImage(image);
}

void RenderViewWindow::showImage(const QImage& image)
{
    item->setPixmap(QPixmap::fromImage(image));
    // The rectangle is set by hand because a scene's automatic one only grows: after a large
    // image, a smaller one would keep the old extent.
    scene.setSceneRect(QRectF(0, 0, image.width(), image.height()));
}

// The lambdas hold this log's address and stay connected for the view's lifetime, so the log must
// stay in place, neither moved nor destroyed, while the view can still emit.
ViewSignalLog::ViewSignalLog(VestraGraphicsView* view)
{
    using V = VestraGraphicsView;
    auto add = [this](const std::string& s) { entries.push_back(s); };
    QObject::connect(view, &V::cameraUpdated, [add] { add("cameraUpdated()"); });
    QObject::connect(view, &V::cameraUpdatedAsTrackball,
                     [add] { add("cameraUpdatedAsTrackball()"); });
    QObject::connect(view, &V::setViewZoom,
                     [add](int f) { add("setViewZoom(" + std::to_string(f) + ")"); });
    QObject::connect(view, &V::viewZoomed,
                     [add](int d) { add("viewZoomed(" + std::to_string(d) + ")"); });
    QObject::connect(view, &V::pointPicked,
                     [add](double x, double y, PickerMode m) {
                         add("pointPicked(" + number(x) + ", " + number(y) + ", " +
                             std::to_string(int(m)) + ")");
                     });
    QObject::connect(view, &V::mouseReleasedSignal, [add] { add("mouseReleasedSignal()"); });
    QObject::connect(view, &V::camTargetPointPicked,
                     [add](double x, double y)
                     { add("camTargetPointPicked(" + number(x) + ", " + number(y) + ")"); });
    QObject::connect(view, &V::spaceBarPressedSignal, [add] { add("spaceBarPressedSignal()"); });
    QObject::connect(view, &V::selectionChanged, [add] { add("selectionChanged()"); });
    QObject::connect(
        view, &V::renderRegionSelectionChanged,
        [add](bool append)
        { add(std::string("renderRegionSelectionChanged(") + (append ? "true" : "false") + ")"); });
    QObject::connect(view, &V::cameraManipulationStarted,
                     [add] { add("cameraManipulationStarted()"); });
    QObject::connect(view, &V::cameraManipulationEnded,
                     [add] { add("cameraManipulationEnded()"); });
    QObject::connect(view, &V::selectionToolCancelled, [add] { add("selectionToolCancelled()"); });
}

// The swap leaves entries empty, so the next call returns only what was emitted in between.
std::vector<std::string> ViewSignalLog::take()
{
    std::vector<std::string> out;
    out.swap(entries);
    return out;
}

QImage randomImage(int w, int h, unsigned seed)
{
    std::mt19937 rng(seed);
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb(rng() & 255, rng() & 255, rng() & 255));
    return image;
}

// Integer division picks the colour: pixels 0 to 3 of a row take colour 0, pixels 4 to 7 colour 1.
QImage blockImage(int bw, int bh, unsigned seed)
{
    const QImage colours = randomImage(bw, bh, seed);
    QImage image(4 * bw, 4 * bh, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, colours.pixel(x / 4, y / 4));
    return image;
}

} // namespace guitest
