// The main window's Import Model and Pick Info as the user pays them. Import Model of an OBJ
// file of 2 x 10^5 triangles into the open tiny scene: the whole action, and the longest the
// scene root's mutex was held meanwhile, as a thread that takes and releases the mutex over and
// over waits for it (the engine's node updates wait as long). Pick Info on the rendered tiny
// scene: the slot's work (the film read, the information panel, the ray's request). The
// preferences and the application-data folder are private to the run.

#include "bench/qt/PrivateBenchStore.h"
#include "tests/qt/support/MainWindowFixture.h"

#include "api/host/Lock.h"
#include "driver/RenderQueue.h"
#include "qt/controls/RenderQueueWidget.h"
#include "qt/controls/SceneGraphWidget.h"
#include "tests/qt/support/GuiTestEnvironment.h"
#include "tests/qt/support/RenderTestAccess.h"
#include "tests/qt/support/TinyRender.h"
#include "tests/qt/support/TinyScene.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include <benchmark/benchmark.h>

namespace
{

const int kSide = 317;
const int kTriangles = 200000;

// A 317 x 317 grid of positions, two triangles per cell, 200 cells short of the full grid.
void writeGridObj(const std::string& path)
{
    std::ofstream f(path, std::ios::binary);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            f << "v " << x * 0.01 << " " << y * 0.01 << " 0\n";
    int made = 0;
    for (int y = 0; y + 1 < kSide && made < kTriangles; ++y)
        for (int x = 0; x + 1 < kSide && made < kTriangles; ++x)
        {
            const int a = y * kSide + x + 1, b = a + 1, c = a + kSide, d = c + 1;
            f << "f " << a << " " << b << " " << d << "\nf " << a << " " << d << " " << c << "\n";
            made += 2;
        }
}

// A window with the tiny scene open (Stopped), or rendered to its halt.
std::unique_ptr<MainWindow> windowWithTinyScene(const PrivateBenchStore& store, bool render)
{
    guitest::useTestApplicationAsProgram();
    QDir::setCurrent(guitest::resourcesDir());
    auto window = std::make_unique<MainWindow>(guitest::resourcesDir().toStdString(),
                                               store.app_data.path().toStdString(),
                                               guitest::programArguments({"-seed", "7"}), false);
    window->initMainWindow();
    guitest::TinyScene tiny;
    tiny.width = 64;
    tiny.height = 64;
    const std::string path = tiny.write(store.app_data.path().toStdString(), "tiny.vrs");
    window->renderQueueWidget->getRenderQueue().addScene(path, 7, -1, -1);
    MainWindowTestAccess::startParseScene(*window, path);
    QElapsedTimer clock;
    clock.start();
    while (window->getState() == MainWindow::LoadingScene && clock.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    guitest::setPanelToTinyScene(*window, tiny);
    if (render)
    {
        RenderTestAccess::startRendering(*window);
        while (window->getState() != MainWindow::Stopped && clock.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return window;
}

void tearDownWindow(std::unique_ptr<MainWindow>& window)
{
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// The longest wait of a thread that takes and releases the mutex without pause while it lives.
class MutexWatcher
{
public:
    using RootMutex = std::remove_reference_t<decltype(std::declval<Vestra::SceneNodeRoot&>().getMutex())>;
    explicit MutexWatcher(RootMutex& m) : mutex(m), thread([this] { watch(); }) {}
    ~MutexWatcher()
    {
        stop = true;
        thread.join();
    }
    double longestWaitMs() const { return longest_ns.load() * 1e-6; }

private:
    void watch()
    {
        while (!stop)
        {
            const auto t0 = std::chrono::steady_clock::now();
            std::chrono::steady_clock::time_point t1;
            {
                Vestra::Lock lock(mutex);
                t1 = std::chrono::steady_clock::now();
            }
            const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count();
            if (ns > longest_ns.load())
                longest_ns = ns;
            std::this_thread::yield();
        }
    }
    RootMutex& mutex;
    std::atomic<bool> stop{false};
    std::atomic<int64_t> longest_ns{0};
    std::thread thread;
};

} // namespace

static void BM_ImportModelInWindow(benchmark::State& state)
{
    PrivateBenchStore store;
    const std::string obj = store.app_data.path().toStdString() + "/grid.obj";
    writeGridObj(obj);
    auto window = windowWithTinyScene(store, false);
    const Vestra::Reference<Vestra::SceneNodeRoot> root = MainWindowTestAccess::loadedScene(*window).root;
    if (root.isNull())
    {
        state.SkipWithError("the scene did not open");
        return;
    }
    const size_t nodes_before = root->nodes.size();
    double longest_hold_ms = 0.0;
    for (auto _ : state)
    {
        double held = 0.0;
        {
            MutexWatcher watcher(root->getMutex());
            MainWindowTestAccess::importModel(*window, obj);
            held = watcher.longestWaitMs();
        }
        longest_hold_ms = std::max(longest_hold_ms, held);
        state.PauseTiming();
        if (root->nodes.size() != nodes_before + 3)
            state.SkipWithError("the import did not add its three nodes");
        {
            Vestra::Lock lock(root->getMutex());
            root->nodes.resize(nodes_before);
        }
        window->sceneGraphWidget->refilter();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["mutex_held_max_ms"] = longest_hold_ms;
    tearDownWindow(window);
}
BENCHMARK(BM_ImportModelInWindow)->Unit(benchmark::kMillisecond)->Iterations(5);

static void BM_PickInfoInWindow(benchmark::State& state)
{
    PrivateBenchStore store;
    auto window = windowWithTinyScene(store, true);
    if (window->getState() != MainWindow::Stopped || RenderTestAccess::renderBuffer(*window).isNull())
    {
        state.SkipWithError("the render did not finish");
        return;
    }
    MainWindowTestAccess::updateTimer(*window)->stop();
    int i = 0;
    for (auto _ : state)
    {
        emit window->graphicsView->pointPicked(double(i & 63) + 0.5, double((i >> 6) & 63) + 0.5, PickerMode_Info);
        ++i;
        state.PauseTiming();
        // The engine's answers are taken between the picks, as the window's ticks take them.
        if ((i & 15) == 0)
            MainWindowTestAccess::tick(*window);
        state.ResumeTiming();
    }
    tearDownWindow(window);
}
BENCHMARK(BM_PickInfoInWindow)->Unit(benchmark::kMillisecond)->Iterations(200);
