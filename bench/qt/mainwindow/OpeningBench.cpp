// Opening files from the main window: the tiny scene from openFileFromArguments to Stopped (the
// parse on the task thread, the hand-over on a tick), a dropped file handled up to the start of
// the close it asks for, and a 20 MB packed scene unpacked on the GUI thread, first into a new
// folder and then found again in the folder of an earlier open. The preferences and the
// application-data folder are private to the run; the current folder is Resources/.

#include "tests/qt/support/MainWindowFixture.h"
#include "tests/qt/support/RenderTestAccess.h"

#include "api/files/ZipFile.h"
#include "driver/RenderQueue.h"
#include "qt/controls/RenderQueueWidget.h"
#include "tests/qt/support/GuiTestEnvironment.h"
#include "tests/qt/support/TinyScene.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QMimeData>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>

#include <fcntl.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{

struct PrivateStore
{
    PrivateStore()
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config.path());
    }
    std::string appData() const { return app_data.path().toStdString(); }
    QTemporaryDir config;
    QTemporaryDir app_data;
};

std::unique_ptr<MainWindow> setUpWindow(const PrivateStore& store)
{
    guitest::useTestApplicationAsProgram();
    QDir::setCurrent(guitest::resourcesDir());
    auto window = std::make_unique<MainWindow>(guitest::resourcesDir().toStdString(), store.appData(),
                                               guitest::programArguments(), false);
    window->initMainWindow();
    return window;
}

void destroyWindow(std::unique_ptr<MainWindow>& window)
{
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// Runs the event loop until the predicate holds; false after 10 s.
template <class Predicate> bool spinUntil(Predicate done)
{
    QElapsedTimer t;
    t.start();
    while (!done())
    {
        if (t.elapsed() > 10000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    return true;
}

// Closes the open scene and empties the queue.
bool closeAll(MainWindow& w)
{
    RenderTestAccess::closeScene(w, 6);
    const bool closed = spinUntil([&] { return w.getState() == MainWindow::NoScene; });
    w.renderQueueWidget->getRenderQueue().clear();
    return closed;
}

} // namespace

static void BM_OpenTinySceneToStopped(benchmark::State& state)
{
    PrivateStore store;
    const std::string path = guitest::TinyScene().write(store.appData());
    auto window = setUpWindow(store);
    for (auto _ : state)
    {
        window->openFileFromArguments(path, false, "");
        if (!spinUntil([&] { return window->getState() == MainWindow::Stopped; }))
            state.SkipWithError("the scene did not reach Stopped");
        state.PauseTiming();
        if (!closeAll(*window))
            state.SkipWithError("the scene did not close");
        state.ResumeTiming();
    }
    destroyWindow(window);
}
BENCHMARK(BM_OpenTinySceneToStopped)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

// The drop of a scene file with nothing open, as a drag brings it (enter, move, drop): the
// handler up to the close it asks for.
static void BM_DropHandled(benchmark::State& state)
{
    PrivateStore store;
    const std::string path = guitest::TinyScene().write(store.appData());
    auto window = setUpWindow(store);
    QMimeData payload;
    payload.setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
    for (auto _ : state)
    {
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &payload, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &enter);
        QDragMoveEvent move(QPoint(5, 5), Qt::CopyAction, &payload, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &move);
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &payload, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &drop);
        if (!drop.isAccepted())
            state.SkipWithError("the drop was not accepted");
    }
    destroyWindow(window);
}
BENCHMARK(BM_DropHandled)->Unit(benchmark::kMicrosecond);

namespace
{

// The tiny scene and 20 MB of bytes that do not compress, as a packed scene.
bool writeLargePackedScene(const std::string& archive)
{
    const int fd = ::open(archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return false;
    ZipWriter zip(fd);
    const std::string scene = guitest::TinyScene().text();
    std::vector<uint32_t> noise((20u << 20) / sizeof(uint32_t));
    std::mt19937 random(1);
    for (uint32_t& v : noise)
        v = random();
    return zip.isOpen() && zip.openNewEntry("tiny.vrs", 6) &&
           zip.writeEntry(scene.data(), unsigned(scene.size())) && zip.closeEntry() &&
           zip.openNewEntry("textures/noise.bin", 6) &&
           zip.writeEntry(noise.data(), unsigned(noise.size() * sizeof(uint32_t))) && zip.closeEntry() &&
           zip.close();
}

} // namespace

// The GUI thread's part of opening a 20 MB packed scene: unpacking, finding its scene file and
// starting the parse. range(0) = 0: into a new folder each time; 1: the folder of an earlier
// open, found by its checksums.
static void BM_OpenLargePackedScene(benchmark::State& state)
{
    PrivateStore store;
    const std::string archive = store.appData() + "/large.pvrs";
    if (!writeLargePackedScene(archive))
    {
        state.SkipWithError("the archive could not be written");
        return;
    }
    const bool reuse = state.range(0) == 1;
    auto window = setUpWindow(store);
    const QString unpacked = QString::fromStdString(store.appData() + "/unpacked_scenes");
    if (reuse)
    {
        window->openFileFromArguments(archive, false, "");
        spinUntil([&] { return window->getState() != MainWindow::LoadingScene; });
        closeAll(*window);
    }
    for (auto _ : state)
    {
        window->openFileFromArguments(archive, false, "");
        state.PauseTiming();
        if (window->getState() != MainWindow::LoadingScene)
            state.SkipWithError("the packed scene did not start loading");
        spinUntil([&] { return window->getState() != MainWindow::LoadingScene; });
        closeAll(*window);
        if (!reuse)
            QDir(unpacked).removeRecursively();
        state.ResumeTiming();
    }
    destroyWindow(window);
}
BENCHMARK(BM_OpenLargePackedScene)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
