// The main window's construction and destruction, as the program's start-up and exit pay them,
// the set-up that follows construction (with the default theme's style sheet applied to the
// application, as at start-up), the status bar of a state, and the time from showing the set-up
// window to its timer's first tick. The preferences and the application-data folder are private
// to the run; the current folder is Resources/, as the program's.

#include "tests/qt/support/MainWindowFixture.h"

#include "qt/shell/ApplicationGlobals.h"
#include "tests/qt/support/GuiTestEnvironment.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <memory>

namespace
{

struct PrivateStore
{
    PrivateStore()
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config.path());
    }
    QTemporaryDir config;
    QTemporaryDir app_data;
};

// A window constructed in Resources/ as the program makes it, not yet set up.
std::unique_ptr<MainWindow> constructWindow(const PrivateStore& store)
{
    guitest::useTestApplicationAsProgram();
    QDir::setCurrent(guitest::resourcesDir());
    return std::make_unique<MainWindow>(guitest::resourcesDir().toStdString(),
                                        store.app_data.path().toStdString(),
                                        guitest::programArguments(), false);
}

void destroyWindow(std::unique_ptr<MainWindow>& window)
{
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    qApp->setStyleSheet(QString());
}

} // namespace

static void BM_MainWindowConstruction(benchmark::State& state)
{
    PrivateStore store;
    for (auto _ : state)
    {
        auto window = guitest::makeMainWindow(store.app_data.path().toStdString());
        state.PauseTiming();
        window.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_MainWindowConstruction)->Unit(benchmark::kMillisecond)->Iterations(10);

static void BM_MainWindowDestruction(benchmark::State& state)
{
    PrivateStore store;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto window = guitest::makeMainWindow(store.app_data.path().toStdString());
        QCoreApplication::processEvents();
        state.ResumeTiming();
        window.reset();
    }
}
BENCHMARK(BM_MainWindowDestruction)->Unit(benchmark::kMillisecond)->Iterations(10);

static void BM_InitMainWindow(benchmark::State& state)
{
    PrivateStore store;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto window = constructWindow(store);
        state.ResumeTiming();
        window->initMainWindow();
        state.PauseTiming();
        destroyWindow(window);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_InitMainWindow)->Unit(benchmark::kMillisecond)->Iterations(10);

// One status bar per state, 0 to 9, on a set-up and shown window.
static void BM_UpdateStatusBar(benchmark::State& state)
{
    PrivateStore store;
    auto window = constructWindow(store);
    window->initMainWindow();
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        state.SkipWithError("the window was not exposed");
    int s = 0;
    for (auto _ : state)
    {
        MainWindowTestAccess::setStateOnly(*window, MainWindow::WindowState(s));
        MainWindowTestAccess::updateStatusBar(*window);
        s = (s + 1) % 10;
    }
    destroyWindow(window);
}
BENCHMARK(BM_UpdateStatusBar)->Unit(benchmark::kMicrosecond);

// From show() of a set-up window to the first tick of its timer, the event loop running.
static void BM_ShownToFirstTimerTick(benchmark::State& state)
{
    PrivateStore store;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto window = constructWindow(store);
        window->initMainWindow();
        bool ticked = false;
        QObject::connect(MainWindowTestAccess::updateTimer(*window), &QTimer::timeout,
                         [&ticked] { ticked = true; });
        QElapsedTimer t;
        state.ResumeTiming();
        t.start();
        window->show();
        while (!ticked && t.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        state.PauseTiming();
        if (!ticked)
            state.SkipWithError("the timer did not tick within 10 s");
        destroyWindow(window);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ShownToFirstTimerTick)->Unit(benchmark::kMillisecond)->Iterations(10);
