// The File menu's costs on the GUI thread: Save of a scene of 10^4 materials up to the return to
// the event loop (the writing runs on the window's task thread) and the gaps between the
// window's ticks while it saves, the gaps between ticks while 40 MB of textures are packed (with
// the progress dialog's values), and Copy of a 3840 x 2160 display composed over its
// checkerboard onto the clipboard. The preferences and the application-data folder are private
// to the run; the current folder is Resources/.

#include "bench/qt/PrivateBenchStore.h"
#include "tests/qt/support/MainWindowFixture.h"

#include "api/parser/SceneParser.h"
#include "driver/RenderQueue.h"
#include "qt/controls/RenderQueueWidget.h"
#include "qt/shell/ScenePacking.h"
#include "tests/qt/support/GuiTestEnvironment.h"
#include "tests/qt/support/TinyScene.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QMessageBox>
#include <QProgressDialog>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{

std::string appData(const PrivateBenchStore& store) { return store.app_data.path().toStdString(); }

std::unique_ptr<MainWindow> setUpWindow(const PrivateBenchStore& store)
{
    guitest::useTestApplicationAsProgram();
    QDir::setCurrent(guitest::resourcesDir());
    auto window = std::make_unique<MainWindow>(guitest::resourcesDir().toStdString(), appData(store),
                                               guitest::programArguments(), false);
    window->initMainWindow();
    return window;
}

void destroyWindow(std::unique_ptr<MainWindow>& window)
{
    MainWindowTestAccess::loadedScene(*window).root = Vestra::Reference<Vestra::SceneNodeRoot>();
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The window's ticks, timed while a condition holds: the gaps between them in milliseconds.
class TickGaps
{
public:
    TickGaps(MainWindow& window, std::function<bool()> counting)
    {
        clock.start();
        QObject::connect(MainWindowTestAccess::updateTimer(window), &QTimer::timeout, &receiver,
                         [this, counting] {
                             if (!counting())
                                 return;
                             const qint64 now = clock.elapsed();
                             if (last >= 0)
                                 gaps.push_back(double(now - last));
                             last = now;
                         });
    }
    // A new run: the first tick of the next one opens no gap.
    void restart() { last = -1; }
    void report(benchmark::State& state)
    {
        std::sort(gaps.begin(), gaps.end());
        if (gaps.empty())
            return;
        state.counters["gap_max_ms"] = gaps.back();
        state.counters["gap_median_ms"] = gaps[gaps.size() / 2];
        state.counters["gaps"] = double(gaps.size());
    }

private:
    QObject receiver;
    QElapsedTimer clock;
    qint64 last = -1;
    std::vector<double> gaps;
};

// A scene of 10^4 materials besides the tiny scene's, written to path and parsed into the
// window as its open scene, with one queue item, stopped.
void openLargeScene(MainWindow& window, const std::string& folder, const std::string& path)
{
    std::string text = guitest::TinyScene().text();
    std::string materials;
    for (int i = 0; i < 10000; ++i)
        materials += "<material><uid>" + std::to_string(100000 + i) + "</uid><name>m" + std::to_string(i) +
                     "</name><diffuse><albedo><constant><rgb><rgb>0.5 0.5 0.5</rgb><gamma>1</gamma></rgb>"
                     "</constant></albedo></diffuse></material>\n";
    text.insert(text.rfind("</scene>"), materials);
    {
        std::ofstream f(path);
        f << text;
    }
    Vestra::SceneParser parser;
    const Vestra::SceneDirectories dirs{Vestra::String(folder),
                                        Vestra::String(guitest::resourcesDir().toStdString())};
    MainWindowTestAccess::loadedScene(window).root =
        parser.parseSceneFile(Vestra::String(path), dirs, Vestra::String(""));
    window.renderQueueWidget->getRenderQueue().addScene(path, 1, -1, -1);
    MainWindowTestAccess::setStateOnly(window, MainWindow::Stopped);
}

// Runs the event loop until the save the window is in has ended.
bool waitForSave(MainWindow& window)
{
    QElapsedTimer t;
    t.start();
    while (window.getState() == MainWindow::SavingScene && t.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    return window.getState() == MainWindow::Stopped;
}

} // namespace

static void BM_SaveLargeSceneReturns(benchmark::State& state)
{
    PrivateBenchStore store;
    auto window = setUpWindow(store);
    openLargeScene(*window, appData(store), appData(store) + "/big.vrs");

    for (auto _ : state)
    {
        window->actionSave_Scene->trigger();
        state.PauseTiming();
        if (!waitForSave(*window))
            state.SkipWithError("the save did not end");
        state.ResumeTiming();
    }
    destroyWindow(window);
}
BENCHMARK(BM_SaveLargeSceneReturns)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The same save, timed to its end, with the gaps between the window's ticks while it saves.
static void BM_TickGapsWhileSavingLargeScene(benchmark::State& state)
{
    PrivateBenchStore store;
    auto window = setUpWindow(store);
    openLargeScene(*window, appData(store), appData(store) + "/big.vrs");
    MainWindow* w = window.get();
    TickGaps ticks(*w, [w] { return w->getState() == MainWindow::SavingScene; });
    for (auto _ : state)
    {
        ticks.restart();
        window->actionSave_Scene->trigger();
        if (!waitForSave(*window))
            state.SkipWithError("the save did not end");
    }
    ticks.report(state);
    destroyWindow(window);
}
BENCHMARK(BM_TickGapsWhileSavingLargeScene)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// Packing a scene naming 40 MB of texture bytes (random, so they do not compress) through the
// menu's pack tool: the gaps between the window's ticks while its progress dialog exists, and
// whether the dialog's values only rose ("progress_monotonic" 1).
static void BM_TickGapsWhilePacking40MB(benchmark::State& state)
{
    PrivateBenchStore store;
    auto window = setUpWindow(store);
    const std::string folder = appData(store);
    guitest::writeRandomFile(folder + "/big.png", 40);
    std::string text = guitest::TinyScene().text();
    text.insert(text.rfind("</scene>"), "<material><uid>9001</uid><name>t</name><diffuse><albedo><texture><path>"
                                        "big.png</path></texture></albedo></diffuse></material>\n");
    {
        std::ofstream f(folder + "/textured.vrs");
        f << text;
    }
    MainWindow* w = window.get();
    std::vector<int> values;
    TickGaps ticks(*w, [w, &values] {
        const QList<QProgressDialog*> dialogs = w->findChildren<QProgressDialog*>();
        if (dialogs.isEmpty())
            return false;
        values.push_back(dialogs.front()->value());
        return true;
    });
    // Accepts the result box the pack ends with.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            box->accept();
    });
    closer.start(20);
    bool monotonic = true;
    for (auto _ : state)
    {
        ticks.restart();
        values.clear();
        packSceneInteractive(w, folder + "/textured.vrs", folder + "/textured.pvrs", "Scene");
        monotonic = monotonic && std::is_sorted(values.begin(), values.end());
    }
    ticks.report(state);
    state.counters["progress_monotonic"] = monotonic ? 1 : 0;
    destroyWindow(window);
}
BENCHMARK(BM_TickGapsWhilePacking40MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

static void BM_CopyDisplay4K(benchmark::State& state)
{
    QImage checkerboard(3840, 2160, QImage::Format_ARGB32);
    checkerboard.fill(qRgba(200, 200, 200, 255));
    QImage display(3840, 2160, QImage::Format_ARGB32);
    display.fill(qRgba(30, 60, 90, 128));
    for (auto _ : state)
    {
        QApplication::clipboard()->setImage(MainWindow::composeOver(checkerboard, display));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CopyDisplay4K)->Unit(benchmark::kMillisecond)->UseRealTime();
