// The main window's work while it renders: the display image made from a 3840 x 2160 tone-mapped
// buffer, a tick's own work during a one-thread render of the tiny scene, the gaps between the
// ticks of that render, and the gaps while the OpenCL task makes the process's first OpenCL call
// (run that one alone, in a fresh process, with --benchmark_filter=BM_TickGapsWhileOpenCLStarts:
// once a process has made the call it is not made again); and the imaging panel's costs: the
// light-layer thumbnails of a four-layer 1920 x 1080 film, a zoom step of the render view over a
// 3840 x 2160 display image (with the repaint it asks for), and a render-settings change during
// a render of the tiny scene (the restart the panel makes) until the slot gives the event loop
// back. The preferences and the application-data folder are private to the run.

#include "bench/qt/PrivateBenchStore.h"
#include "tests/qt/support/MainWindowFixture.h"
#include "tests/qt/support/RenderTestAccess.h"

#include "driver/RenderQueue.h"
#include "graphics/Bitmap.h"
#include "qt/controls/RenderQueueWidget.h"
#include "qt/controls/SignalBlocking.h"
#include "qt/mainwindow/LayerThumbnailState.h"
#include "renderer/film/MasterBuffer.h"
#include "renderer/film/RendererSettings.h"
#include "tests/qt/support/GuiTestEnvironment.h"
#include "tests/qt/support/TinyRender.h"
#include "tests/qt/support/TinyScene.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

namespace
{

using RenderBenchStore = PrivateBenchStore;

std::unique_ptr<MainWindow> setUpWindow(const RenderBenchStore& store, const QStringList& args = {})
{
    guitest::useTestApplicationAsProgram();
    QDir::setCurrent(guitest::resourcesDir());
    auto window = std::make_unique<MainWindow>(guitest::resourcesDir().toStdString(),
                                               store.app_data.path().toStdString(),
                                               guitest::programArguments(args), false);
    window->initMainWindow();
    return window;
}

void tearDownWindow(std::unique_ptr<MainWindow>& window)
{
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// A window rendering the tiny scene for the given seconds on one thread, its timer running.
std::unique_ptr<MainWindow> renderingWindow(const RenderBenchStore& store, int seconds)
{
    auto window = setUpWindow(store);
    const std::string path = store.app_data.path().toStdString() + "/tiny.vrs";
    guitest::TinyScene().write(store.app_data.path().toStdString(), "tiny.vrs");
    window->renderQueueWidget->getRenderQueue().addScene(path, 7, -1, -1);
    MainWindowTestAccess::startParseScene(*window, path);
    QElapsedTimer clock;
    clock.start();
    while (window->getState() == MainWindow::LoadingScene && clock.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    guitest::TinyScene tiny;
    tiny.halt_spp = 0;
    guitest::setPanelToTinyScene(*window, tiny);
    setSpinValueBlockingSignals(window->numHaltTime, seconds);
    RenderTestAccess::startRendering(*window);
    while (window->getState() != MainWindow::Rendering && clock.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return window;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(double(values.size()) * p))];
}

// Records the gaps between the window's ticks while the condition holds.
struct TickGaps
{
    TickGaps(MainWindow& window, std::function<bool()> counting)
    {
        clock.start();
        QObject::connect(MainWindowTestAccess::updateTimer(window), &QTimer::timeout, &window, [this, counting] {
            if (!counting())
                return;
            const qint64 now = clock.nsecsElapsed();
            if (last >= 0)
                gaps_ms.push_back(double(now - last) * 1e-6);
            last = now;
        });
    }
    QElapsedTimer clock;
    qint64 last = -1;
    std::vector<double> gaps_ms;
};

// Gives the window a 3840 x 2160 display image of those bytes, as a render's tone mapper does.
void showDisplayImage4K(MainWindow& window, const std::vector<uint8_t>& bytes)
{
    MainWindowTestAccess::updateTimer(window)->stop();
    Vestra::Reference<Vestra::UInt8Buffer>& buffer = RenderTestAccess::displayBuffer(window);
    buffer = Vestra::Reference<Vestra::UInt8Buffer>(new Vestra::UInt8Buffer());
    buffer->bitmap.reset(new Bitmap(3840, 2160, 4, bytes.data()));
    RenderTestAccess::updateDisplayImage(window);
}

} // namespace

// The display image from a 3840 x 2160 buffer (the copy, the checkerboard kept, the histogram).
static void BM_UpdateDisplayImage4K(benchmark::State& state)
{
    RenderBenchStore store;
    auto window = setUpWindow(store);
    std::vector<uint8_t> bytes(size_t(3840) * 2160 * 4);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 7 + (i >> 12));
    showDisplayImage4K(*window, bytes);
    for (auto _ : state)
        RenderTestAccess::updateDisplayImage(*window);
    tearDownWindow(window);
}
BENCHMARK(BM_UpdateDisplayImage4K)->Unit(benchmark::kMillisecond)->Iterations(20);

// A tick's own work while the tiny scene renders on one thread (the timer stopped: the
// benchmark runs the ticks), display refreshes included as they fall due.
static void BM_TickWhileRendering(benchmark::State& state)
{
    RenderBenchStore store;
    auto window = renderingWindow(store, 600);
    MainWindowTestAccess::updateTimer(*window)->stop();
    if (window->getState() != MainWindow::Rendering)
        state.SkipWithError("the render did not start");
    std::vector<double> ticks;
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        MainWindowTestAccess::tick(*window);
        ticks.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        state.PauseTiming();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        state.ResumeTiming();
    }
    state.counters["p99_ms"] = percentile(ticks, 0.99);
    state.counters["max_ms"] = percentile(ticks, 1.0);
    tearDownWindow(window);
}
BENCHMARK(BM_TickWhileRendering)->Unit(benchmark::kMillisecond)->Iterations(200);

// The gaps between the ticks of the running timer during three seconds of a one-thread render.
static void BM_TickGapsWhileRendering(benchmark::State& state)
{
    RenderBenchStore store;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto window = renderingWindow(store, 600);
        MainWindow& w = *window;
        TickGaps gaps(w, [&w] { return w.getState() == MainWindow::Rendering; });
        state.ResumeTiming();
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 3000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        state.PauseTiming();
        state.counters["gap_p99_ms"] = percentile(gaps.gaps_ms, 0.99);
        state.counters["gap_max_ms"] = percentile(gaps.gaps_ms, 1.0);
        state.counters["ticks"] = double(gaps.gaps_ms.size() + 1);
        tearDownWindow(window);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_TickGapsWhileRendering)->Unit(benchmark::kMillisecond)->Iterations(1);

// The gaps between the ticks of a new window during its first two seconds, while its OpenCL task
// runs; meaningful only as the process's first window. probe_ms is the time from the set-up to
// the tick that took the task's report.
static void BM_TickGapsWhileOpenCLStarts(benchmark::State& state)
{
    RenderBenchStore store;
    for (auto _ : state)
    {
        state.PauseTiming();
        QElapsedTimer clock;
        clock.start();
        auto window = setUpWindow(store);
        MainWindow& w = *window;
        TickGaps gaps(w, [] { return true; });
        double probe_ms = -1.0;
        state.ResumeTiming();
        while (clock.elapsed() < 2000)
        {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            if (probe_ms < 0.0 && RenderTestAccess::openCLInitialised(w))
                probe_ms = double(clock.elapsed());
        }
        state.PauseTiming();
        state.counters["probe_ms"] = probe_ms;
        state.counters["gap_max_ms"] = percentile(gaps.gaps_ms, 1.0);
        state.counters["ticks"] = double(gaps.gaps_ms.size() + 1);
        tearDownWindow(window);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_TickGapsWhileOpenCLStarts)->Unit(benchmark::kMillisecond)->Iterations(1);

// Four thumbnails of a 1920 x 1080 film (margin 4, no super-sampling), one sample per pixel.
static void BM_LayerThumbnails4Layers1080p(benchmark::State& state)
{
    const uint32_t w = 1920, h = 1080, m = 4;
    MasterBuffer film(w + 2 * m, h + 2 * m, 4, w, h, m, 1, {"a", "b", "c", "d"}, false,
                      std::vector<PixelRegion>(), false, false, 0, false);
    for (size_t i = 0; i < 4; ++i)
    {
        Image& image = film.getLayerBuffers().layers[i].image;
        for (size_t y = 0; y < image.height(); ++y)
            for (size_t x = 0; x < image.width(); ++x)
                image.getPixel(x, y) = Colour3f(float((x + i) % 7) * 0.1f, float(y % 5) * 0.2f, 0.3f);
    }
    film.addSamples(double(w) * h);
    LayerThumbnailState thumbnails;
    RendererSettings settings;
    thumbnails.update(film, settings, 4);
    for (auto _ : state)
        benchmark::DoNotOptimize(thumbnails.update(film, settings, 4));
}
BENCHMARK(BM_LayerThumbnails4Layers1080p)->Unit(benchmark::kMillisecond)->Iterations(20);

// One zoom step and back over a 3840 x 2160 display image, each with the view's repaint.
static void BM_ZoomStep4K(benchmark::State& state)
{
    RenderBenchStore store;
    auto window = setUpWindow(store);
    showDisplayImage4K(*window, std::vector<uint8_t>(size_t(3840) * 2160 * 4, 128));
    window->graphicsView->setScene(&RenderTestAccess::renderScene(*window));
    window->resize(1280, 900);
    window->show();
    window->zoomSlider->setEnabled(true);
    QCoreApplication::processEvents();
    int step = 1;
    for (auto _ : state)
    {
        window->zoomSlider->setValue(step);
        window->graphicsView->viewport()->repaint();
        step = step == 1 ? 0 : 1;
    }
    tearDownWindow(window);
}
BENCHMARK(BM_ZoomStep4K)->Unit(benchmark::kMillisecond)->Iterations(20);

// A change of the super-sampling factor while the tiny scene renders: the slot's restart (stop,
// the scene's new build posted) until it returns to the event loop.
static void BM_PanelChangeWhileRendering(benchmark::State& state)
{
    RenderBenchStore store;
    auto window = renderingWindow(store, 3600);
    QElapsedTimer clock;
    clock.start();
    int factor = 1;
    for (auto _ : state)
    {
        factor = factor == 1 ? 2 : 1;
        window->SSFSpinBox->setValue(factor);
        state.PauseTiming();
        while (window->getState() != MainWindow::Rendering && clock.elapsed() < 600000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        state.ResumeTiming();
    }
    tearDownWindow(window);
}
BENCHMARK(BM_PanelChangeWhileRendering)->Unit(benchmark::kMillisecond)->Iterations(5);
