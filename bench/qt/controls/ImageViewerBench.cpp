// The image viewer's display of a tone-mapped 3840 x 2160 image: the copy of the tone mapper's
// 8-bit output into the window's display image, the histogram and the pixmap of the render view,
// for an opened EXR picture. The preferences and the application-data folder are private to the
// run.

#include "bench/qt/PrivateBenchStore.h"
#include "qt/controls/ImageViewer.h"
#include "qt/mainwindow/MainWindow.h"
#include "tests/qt/controls/ViewerFiles.h"
#include "tests/qt/support/GuiTestEnvironment.h"
#include "tests/qt/support/MainWindowFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTimer>

#include <array>
#include <memory>

#include <benchmark/benchmark.h>

static void BM_ViewerDisplayToneMapped4K(benchmark::State& state)
{
    PrivateBenchStore store;
    guitest::useTestApplicationAsProgram();
    QDir::setCurrent(guitest::resourcesDir());
    auto window = std::make_unique<MainWindow>(guitest::resourcesDir().toStdString(),
                                               store.app_data.path().toStdString(),
                                               guitest::programArguments(), false);
    window->initMainWindow();
    const std::string path = store.app_data.path().toStdString() + "/big.exr";
    guitest::writeExr(3840, 2160, false, [](uint32_t x, uint32_t y) {
        return std::array<float, 4>{float(x % 97) / 97.0f, float(y % 89) / 89.0f, 0.25f, 1.0f};
    }, path);
    window->openFileFromArguments(path, false, "");
    const RefPtr<ImageViewer> viewer = MainWindowTestAccess::imageViewer(*window);
    if (viewer.isNull())
    {
        state.SkipWithError("the picture did not open");
        return;
    }
    QElapsedTimer clock;
    clock.start();
    while (viewer->isToneMappingPending() && clock.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    MainWindowTestAccess::updateTimer(*window)->stop();
    for (auto _ : state)
        viewer->displayToneMappedImage();
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}
BENCHMARK(BM_ViewerDisplayToneMapped4K)->Unit(benchmark::kMillisecond);
