// The options dialog opened (built from both stores and shown), the wheel behaviour applied over
// the whole set-up window, and the quit: from the close event to the event loop's return, after a
// tiny render has halted. The preferences and the application-data folder are private to the run.

#include "bench/qt/PrivateBenchStore.h"
#include "tests/qt/support/MainWindowFixture.h"
#include "tests/qt/support/RenderTestAccess.h"

#include "qt/shell/MainOptionsDialog.h"
#include "tests/qt/support/GuiTestEnvironment.h"
#include "tests/qt/support/TinyScene.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace
{

// Times three costs of the application's shell, each with a store of its own that is declared
// first and so outlives the window or dialog using it. The wheel benchmark keeps one main window
// for all its passes, the quit benchmark builds and destroys one per pass, and the dialog
// benchmark needs none. Preferences are written before a window is built, so they are in place
// whenever it reads them.
std::unique_ptr<MainWindow> setUpWindow(const PrivateBenchStore& store)
{
    guitest::useTestApplicationAsProgram();
    QDir::setCurrent(guitest::resourcesDir());
    auto window = std::make_unique<MainWindow>(guitest::resourcesDir().toStdString(),
                                               store.app_data.path().toStdString(),
                                               guitest::programArguments({"-seed", "7"}), false);
    window->initMainWindow();
    return window;
}

void destroyWindow(std::unique_ptr<MainWindow>& window)
{
    window.reset();
    // Objects released with deleteLater wait for a DeferredDelete event, which processEvents alone
    // does not deliver outside a running event loop, so it is sent explicitly.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    // The style sheet belongs to the application and would outlast the window, carrying over into
    // the next one.
    qApp->setStyleSheet(QString());
}

} // namespace

static void BM_OptionsDialogOpens(benchmark::State& state)
{
    PrivateBenchStore store;
    QSettings settings("Brume Technologies", "Vestra Renderer");
    const std::string resources = guitest::resourcesDir().toStdString();
    for (auto _ : state)
    {
        auto dialog = std::make_unique<MainOptionsDialog>(&settings, resources,
                                                          store.app_data.path().toStdString());
        dialog->show();
        if (!QTest::qWaitForWindowExposed(dialog.get()))
            state.SkipWithError("the dialog was not exposed");
        // Only construction and the wait for exposure are timed; the dialog's destruction is not.
        state.PauseTiming();
        dialog.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OptionsDialogOpens)->Unit(benchmark::kMillisecond)->Iterations(10);

static void BM_ApplyWheelBehaviourToTheWindow(benchmark::State& state)
{
    PrivateBenchStore store;
    QSettings("Brume Technologies", "Vestra Renderer").setValue("wheel_behaviour", false);
    auto window = setUpWindow(store);
    // Each pass after the first walks widgets that an earlier pass has already handled.
    for (auto _ : state)
        MainWindowTestAccess::applyWheelBehaviour(*window, window.get());
    destroyWindow(window);
}
BENCHMARK(BM_ApplyWheelBehaviourToTheWindow)->Unit(benchmark::kMillisecond);

// From the close event to QApplication::exec returning, "ask_on_quit" off, after the tiny scene's
// render has halted and saved.
static void BM_QuitAfterATinyRender(benchmark::State& state)
{
    PrivateBenchStore store;
    const std::string scene = guitest::TinyScene().write(store.app_data.path().toStdString());
    for (auto _ : state)
    {
        state.PauseTiming();
        QSettings("Brume Technologies", "Vestra Renderer").setValue("ask_on_quit", false);
        QSettings("Brume Technologies", "Vestra Renderer").setValue("ask_on_scene_close", false);
        auto window = setUpWindow(store);
        window->show();
        window->openFileFromArguments(scene, false, "");
        QElapsedTimer wait;
        wait.start();
        while (window->getState() != MainWindow::Stopped && wait.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        RenderTestAccess::startRendering(*window);
        // Stopped is also the state before the render starts, so a renderer must exist too. The
        // clock still runs from before loading: if that took 3 s, 37 s remain here.
        while ((window->getState() != MainWindow::Stopped || RenderTestAccess::renderer(*window).isNull()) &&
               wait.elapsed() < 40000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        QElapsedTimer t;
        qint64 elapsed = -1;
        // The zero timer fires only once exec is running, so the close happens inside the loop it
        // has to end.
        QTimer::singleShot(0, window.get(), [&] {
            t.start();
            window->close();
        });
        QTimer guard;
        guard.setSingleShot(true);
        // A quit that never comes would block exec for good; after 20 s this ends it with 99,
        // which the check below tells from a normal 0.
        QObject::connect(&guard, &QTimer::timeout, [] { QApplication::exit(99); });
        guard.start(20000);
        const int result = QApplication::exec();
        elapsed = t.elapsed();
        if (result != 0)
            state.SkipWithError("the loop did not end by the quit");
        // Manual time is in seconds: 250 ms is passed as 0.25.
        state.SetIterationTime(double(elapsed) / 1000.0);
        destroyWindow(window);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_QuitAfterATinyRender)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
