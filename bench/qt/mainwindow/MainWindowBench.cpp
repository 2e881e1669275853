// The main window's construction and destruction, as the program's start-up and exit pay them,
// the set-up that follows construction (with the default theme's style sheet applied to the
// application, as at start-up), the status bar of a state, the time from showing the set-up
// window to its timer's first tick, the scene hand-over (with a 20-texture preload), a tick with
// 1000 messages and the ticks' regularity during a 50 MB parse; the options dialog opened, the
// wheel behaviour applied over the whole window, and the quit from the close event to the event
// loop's return after a tiny render. The preferences and the application-data folder are private
// to the run; the current folder is Resources/, as the program's.

#include "bench/qt/PrivateBenchStore.h"
#include "tests/qt/support/MainWindowFixture.h"

#include "driver/RenderQueue.h"
#include "qt/controls/RenderQueueWidget.h"
#include "qt/shell/ApplicationGlobals.h"
#include "qt/shell/GuiThreadMessages.h"
#include "qt/shell/MainOptionsDialog.h"
#include "tests/qt/support/RenderTestAccess.h"
#include "tests/qt/support/TinyScene.h"
#include "tests/qt/support/GuiTestEnvironment.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <memory>

namespace
{

using PrivateStore = PrivateBenchStore;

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

namespace
{

void writeText(const std::string& path, const std::string& text)
{
    std::ofstream f(path, std::ios::binary);
    f << text;
}

// The tiny scene with more elements before its end.
std::string tinyWith(const std::string& nodes)
{
    std::string text = guitest::TinyScene().text();
    text.insert(text.rfind("</scene>"), nodes);
    return text;
}

// A set-up window whose timer is stopped (the benchmark runs the ticks), the scene's parse
// finished but not yet handed over.
std::unique_ptr<MainWindow> windowWithParsedScene(const PrivateStore& store, const std::string& path)
{
    auto window = constructWindow(store);
    window->initMainWindow();
    MainWindowTestAccess::updateTimer(*window)->stop();
    window->renderQueueWidget->getRenderQueue().addScene(path, 1, -1, -1);
    MainWindowTestAccess::startParseScene(*window, path);
    while (!MainWindowTestAccess::sceneParseJob(*window).isDone())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return window;
}

// Times the tick that hands the parsed scene over, each iteration with a window of its own.
void benchmarkHandOver(benchmark::State& state, const std::string& scene_text)
{
    PrivateStore store;
    const std::string path = store.app_data.path().toStdString() + "/scene.vrs";
    writeText(path, scene_text);
    for (auto _ : state)
    {
        state.PauseTiming();
        auto window = windowWithParsedScene(store, path);
        state.ResumeTiming();
        MainWindowTestAccess::tick(*window);
        state.PauseTiming();
        if (window->getState() != MainWindow::Stopped)
            state.SkipWithError("the scene was not handed over");
        destroyWindow(window);
        state.ResumeTiming();
    }
}

} // namespace

static void BM_TinySceneHandOver(benchmark::State& state)
{
    benchmarkHandOver(state, guitest::TinyScene().text());
}
BENCHMARK(BM_TinySceneHandOver)->Unit(benchmark::kMillisecond)->Iterations(10);

// The hand-over of a scene of 20 textures (512 x 512 PNG files), which it decodes before it
// ends.
static void BM_TwentyTexturePreload(benchmark::State& state)
{
    PrivateStore store;
    std::string materials;
    for (int i = 0; i < 20; ++i)
    {
        const std::string path = store.app_data.path().toStdString() + "/t" + std::to_string(i) + ".png";
        QImage image(512, 512, QImage::Format_RGB32);
        image.fill(QColor(10 * i, 100, 200 - 5 * i));
        image.save(QString::fromStdString(path));
        const std::string uid = std::to_string(900 + i);
        materials += "<material><uid>" + uid + "</uid><name>t" + uid + "</name><diffuse><texture><path>" +
                     path + "</path></texture><albedo><texture><texture_index>0</texture_index>"
                     "</texture></albedo></diffuse></material>\n";
    }
    benchmarkHandOver(state, tinyWith(materials));
}
BENCHMARK(BM_TwentyTexturePreload)->Unit(benchmark::kMillisecond)->Iterations(5);

// A tick of a window with a 1000-node scene open and 1000 messages queued: progress, warnings
// are left out (they open dialogs), so progress and messages without effect, half each.
static void BM_TickWith1000Messages(benchmark::State& state)
{
    PrivateStore store;
    std::string materials;
    for (int i = 0; i < 997; ++i)
    {
        const std::string uid = std::to_string(1000 + i);
        materials += "<material><uid>" + uid + "</uid><name>m" + uid +
                     "</name><diffuse><albedo><constant><rgb><rgb>0.5 0.5 0.5</rgb><gamma>1</gamma>"
                     "</rgb></constant></albedo></diffuse></material>\n";
    }
    const std::string path = store.app_data.path().toStdString() + "/scene.vrs";
    writeText(path, tinyWith(materials));
    auto window = windowWithParsedScene(store, path);
    MainWindowTestAccess::tick(*window);
    if (window->getState() != MainWindow::Stopped)
        state.SkipWithError("the scene was not handed over");
    std::vector<double> ticks;
    for (auto _ : state)
    {
        state.PauseTiming();
        for (int i = 0; i < 1000; ++i)
            window->postMessage(i % 2 ? RefPtr<ThreadMessage>(new GenericProgressMessage(i / 1000.0f))
                                      : RefPtr<ThreadMessage>(new ThreadMessage()));
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        MainWindowTestAccess::tick(*window);
        ticks.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    destroyWindow(window);
    // The median tick besides the mean.
    std::sort(ticks.begin(), ticks.end());
    if (!ticks.empty())
        state.counters["median_ms"] = ticks[ticks.size() / 2];
}
BENCHMARK(BM_TickWith1000Messages)->Unit(benchmark::kMillisecond)->Iterations(20);

// The gaps between ticks while a 50 MB scene is parsed; the counters are the largest gap and
// the 99th percentile, in milliseconds.
static void BM_TickGapsWhileParsing50MB(benchmark::State& state)
{
    PrivateStore store;
    const std::string path = store.app_data.path().toStdString() + "/large.vrs";
    writeText(path, guitest::paddedScene(guitest::TinyScene().text(), 50000000));
    std::vector<double> gaps;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto window = constructWindow(store);
        window->initMainWindow();
        QElapsedTimer clock;
        qint64 last = -1;
        QObject::connect(MainWindowTestAccess::updateTimer(*window), &QTimer::timeout, window.get(),
                         [&] {
                             if (window->getState() != MainWindow::LoadingScene ||
                                 MainWindowTestAccess::sceneParseJob(*window).isDone())
                                 return;
                             const qint64 now = clock.elapsed();
                             if (last >= 0)
                                 gaps.push_back(double(now - last));
                             last = now;
                         });
        window->renderQueueWidget->getRenderQueue().addScene(path, 1, -1, -1);
        state.ResumeTiming();
        clock.start();
        MainWindowTestAccess::startParseScene(*window, path);
        while (window->getState() == MainWindow::LoadingScene && clock.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        state.PauseTiming();
        destroyWindow(window);
        state.ResumeTiming();
    }
    std::sort(gaps.begin(), gaps.end());
    if (!gaps.empty())
    {
        state.counters["gap_p99_ms"] = gaps[std::min(gaps.size() - 1, size_t(double(gaps.size()) * 0.99))];
        state.counters["gap_max_ms"] = gaps.back();
        state.counters["ticks"] = double(gaps.size() + 1);
    }
}
BENCHMARK(BM_TickGapsWhileParsing50MB)->Unit(benchmark::kMillisecond)->Iterations(3);

static void BM_OptionsDialogOpens(benchmark::State& state)
{
    PrivateStore store;
    QSettings settings("Brume Technologies", "Vestra Renderer");
    const std::string resources = guitest::resourcesDir().toStdString();
    for (auto _ : state)
    {
        auto dialog = std::make_unique<MainOptionsDialog>(&settings, resources,
                                                          store.app_data.path().toStdString());
        dialog->show();
        if (!QTest::qWaitForWindowExposed(dialog.get()))
            state.SkipWithError("the dialog was not exposed");
        state.PauseTiming();
        dialog.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OptionsDialogOpens)->Unit(benchmark::kMillisecond)->Iterations(10);

static void BM_ApplyWheelBehaviourToTheWindow(benchmark::State& state)
{
    PrivateStore store;
    QSettings("Brume Technologies", "Vestra Renderer").setValue("wheel_behaviour", false);
    auto window = constructWindow(store);
    window->initMainWindow();
    for (auto _ : state)
        MainWindowTestAccess::applyWheelBehaviour(*window, window.get());
    destroyWindow(window);
}
BENCHMARK(BM_ApplyWheelBehaviourToTheWindow)->Unit(benchmark::kMillisecond);

// From the close event to QApplication::exec returning, "ask_on_quit" off, after the tiny scene's
// render has halted and saved.
static void BM_QuitAfterATinyRender(benchmark::State& state)
{
    PrivateStore store;
    const std::string scene = guitest::TinyScene().write(store.app_data.path().toStdString());
    for (auto _ : state)
    {
        state.PauseTiming();
        QSettings("Brume Technologies", "Vestra Renderer").setValue("ask_on_quit", false);
        QSettings("Brume Technologies", "Vestra Renderer").setValue("ask_on_scene_close", false);
        auto window = constructWindow(store);
    window->initMainWindow();
        window->show();
        window->openFileFromArguments(scene, false, "");
        QElapsedTimer wait;
        wait.start();
        while (window->getState() != MainWindow::Stopped && wait.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        RenderTestAccess::startRendering(*window);
        while ((window->getState() != MainWindow::Stopped || RenderTestAccess::renderer(*window).isNull()) &&
               wait.elapsed() < 40000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        QElapsedTimer t;
        qint64 elapsed = -1;
        QTimer::singleShot(0, window.get(), [&] {
            t.start();
            window->close();
        });
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QApplication::exit(99); });
        guard.start(20000);
        const int result = QApplication::exec();
        elapsed = t.elapsed();
        if (result != 0)
            state.SkipWithError("the loop did not end by the quit");
        state.SetIterationTime(double(elapsed) / 1000.0);
        destroyWindow(window);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_QuitAfterATinyRender)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
