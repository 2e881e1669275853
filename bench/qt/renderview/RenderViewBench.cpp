#include "qt/renderview/HistogramWidget.h"
#include "qt/renderview/VestraGraphicsView.h"
#include "tests/qt/renderview/RenderViewRig.h"

#include <QCoreApplication>
#include <QEvent>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

namespace
{

class PaintCounter : public QObject
{
public:
    int64_t paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        paints += event->type() == QEvent::Paint;
        return false;
    }
};

} // namespace

// A repaint of a 1280 x 720 render view showing a 3840 x 2160 render, as the main window sets the
// view up (antialiasing, smooth pixmap transformation, the whole viewport repainted): at scale 1
// (arg 0) and at the scale that shows the whole image (arg 1, 1/3).
static void BM_RenderViewRepaint4K(benchmark::State& state)
{
    guitest::RenderViewWindow w(guitest::randomImage(3840, 2160, 1), QSize(1280, 720));
    if (state.range(0) == 1)
        w.view->setZoomScale(1.0 / 3.0);
    w.window->show();
    QCoreApplication::processEvents();
    PaintCounter counter;
    w.view->viewport()->installEventFilter(&counter);
    for (auto _ : state)
        w.view->viewport()->repaint();
    if (counter.paints < state.iterations())
        state.SkipWithError("the viewport was not painted at each repaint");
    state.SetLabel(state.range(0) == 1 ? "whole image" : "scale 1");
}
BENCHMARK(BM_RenderViewRepaint4K)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

namespace
{

std::vector<uint8_t> randomPixels(int w, int h)
{
    std::mt19937 rng(3);
    std::vector<uint8_t> bytes(size_t(w) * h * 4);
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(rng());
    return bytes;
}

} // namespace

// The histogram of a 1920 x 1080 display image: counting and drawing (arg 0), and the widget's
// update, which also hands the picture to its label (arg 1).
static void BM_HistogramUpdate1080p(benchmark::State& state)
{
    const std::vector<uint8_t> bytes = randomPixels(1920, 1080);
    HistogramImage image(150);
    HistogramWidget widget(nullptr);
    for (auto _ : state)
    {
        if (state.range(0) == 0)
            image.update(bytes.data(), bytes.size());
        else
            widget.update(bytes.data(), bytes.size());
    }
    state.SetLabel(state.range(0) == 0 ? "HistogramImage" : "HistogramWidget");
}
BENCHMARK(BM_HistogramUpdate1080p)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
