// The imaging panel's costs: the light-layer thumbnails of a four-layer 1920 x 1080 film, a zoom
// step of the render view over a 3840 x 2160 display image (with the repaint it asks for), and a
// render-settings change during a render of the tiny scene (the restart the panel makes) until the
// slot gives the event loop back. The preferences and the application-data folder are private to
// the run.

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
#include <QTimer>

#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace
{

std::unique_ptr<MainWindow> setUpImagingWindow(const PrivateBenchStore& store)
{
    guitest::useTestApplicationAsProgram();
    QDir::setCurrent(guitest::resourcesDir());
    auto window = std::make_unique<MainWindow>(guitest::resourcesDir().toStdString(),
                                               store.app_data.path().toStdString(),
                                               guitest::programArguments(), false);
    window->initMainWindow();
    return window;
}

void tearDownImagingWindow(std::unique_ptr<MainWindow>& window)
{
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

} // namespace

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
    PrivateBenchStore store;
    auto window = setUpImagingWindow(store);
    MainWindowTestAccess::updateTimer(*window)->stop();
    Vestra::Reference<Vestra::UInt8Buffer>& buffer = RenderTestAccess::displayBuffer(*window);
    buffer = Vestra::Reference<Vestra::UInt8Buffer>(new Vestra::UInt8Buffer());
    std::vector<uint8_t> bytes(size_t(3840) * 2160 * 4, 128);
    buffer->bitmap.reset(new Bitmap(3840, 2160, 4, bytes.data()));
    RenderTestAccess::updateDisplayImage(*window);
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
    tearDownImagingWindow(window);
}
BENCHMARK(BM_ZoomStep4K)->Unit(benchmark::kMillisecond)->Iterations(20);

// A change of the super-sampling factor while the tiny scene renders: the slot's restart (stop,
// the scene's new build posted) until it returns to the event loop.
static void BM_PanelChangeWhileRendering(benchmark::State& state)
{
    PrivateBenchStore store;
    auto window = setUpImagingWindow(store);
    const std::string path = store.app_data.path().toStdString() + "/tiny.vrs";
    guitest::TinyScene tiny;
    tiny.halt_spp = 1e6;
    tiny.write(store.app_data.path().toStdString(), "tiny.vrs");
    window->renderQueueWidget->getRenderQueue().addScene(path, 7, -1, -1);
    MainWindowTestAccess::startParseScene(*window, path);
    QElapsedTimer clock;
    clock.start();
    while (window->getState() == MainWindow::LoadingScene && clock.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    guitest::setPanelToTinyScene(*window, tiny);
    setSpinValueBlockingSignals(window->numHaltSpp, window->numHaltSpp->maximum());
    int factor = 1;
    for (auto _ : state)
    {
        state.PauseTiming();
        RenderTestAccess::startRendering(*window);
        while (window->getState() != MainWindow::Rendering && clock.elapsed() < 600000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        factor = factor == 1 ? 2 : 1;
        state.ResumeTiming();
        window->SSFSpinBox->setValue(factor);
    }
    tearDownImagingWindow(window);
}
BENCHMARK(BM_PanelChangeWhileRendering)->Unit(benchmark::kMillisecond)->Iterations(5);
