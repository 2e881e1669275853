// The File menu's costs on the GUI thread: Save of a scene of 10^4 materials up to the return to
// the event loop (the writing runs on the window's task thread), and Copy of a 3840 x 2160
// display composed over its checkerboard onto the clipboard. The preferences and the
// application-data folder are private to the run; the current folder is Resources/.

#include "tests/qt/support/MainWindowFixture.h"

#include "api/parser/SceneParser.h"
#include "driver/RenderQueue.h"
#include "qt/controls/RenderQueueWidget.h"
#include "tests/qt/support/GuiTestEnvironment.h"
#include "tests/qt/support/TinyScene.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QSettings>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <string>

namespace
{

struct PrivateFolders
{
    PrivateFolders()
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config.path());
    }
    std::string appData() const { return app_data.path().toStdString(); }
    QTemporaryDir config;
    QTemporaryDir app_data;
};

} // namespace

static void BM_SaveLargeSceneReturns(benchmark::State& state)
{
    PrivateFolders folders;
    guitest::useTestApplicationAsProgram();
    QDir::setCurrent(guitest::resourcesDir());
    auto window = std::make_unique<MainWindow>(guitest::resourcesDir().toStdString(), folders.appData(),
                                               guitest::programArguments(), false);
    window->initMainWindow();

    std::string text = guitest::TinyScene().text();
    std::string materials;
    for (int i = 0; i < 10000; ++i)
        materials += "<material><uid>" + std::to_string(100000 + i) + "</uid><name>m" + std::to_string(i) +
                     "</name><diffuse><albedo><constant><rgb><rgb>0.5 0.5 0.5</rgb><gamma>1</gamma></rgb>"
                     "</constant></albedo></diffuse></material>\n";
    text.insert(text.rfind("</scene>"), materials);
    const std::string path = folders.appData() + "/big.vrs";
    {
        std::ofstream f(path);
        f << text;
    }
    Vestra::SceneParser parser;
    const Vestra::SceneDirectories dirs{Vestra::String(folders.appData()),
                                        Vestra::String(guitest::resourcesDir().toStdString())};
    MainWindowTestAccess::loadedScene(*window).root =
        parser.parseSceneFile(Vestra::String(path), dirs, Vestra::String(""));
    RenderQueue& queue = window->renderQueueWidget->getRenderQueue();
    queue.addScene(path, 1, -1, -1);
    MainWindowTestAccess::setStateOnly(*window, MainWindow::Stopped);

    for (auto _ : state)
    {
        window->actionSave_Scene->trigger();
        state.PauseTiming();
        QElapsedTimer t;
        t.start();
        while (window->getState() == MainWindow::SavingScene && t.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        if (window->getState() != MainWindow::Stopped)
            state.SkipWithError("the save did not end");
        state.ResumeTiming();
    }
    MainWindowTestAccess::loadedScene(*window).root = Vestra::Reference<Vestra::SceneNodeRoot>();
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
BENCHMARK(BM_SaveLargeSceneReturns)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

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
