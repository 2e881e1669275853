/*
 * Builds, drives and tears down main windows for the GUI tests. Opening a window makes the test
 * application the program's, switches the current folder to the resources, constructs and
 * initialises the window and, if asked, shows it; closing undoes this and compares thread counts.
 * Scenes and renders are started on the open window and followed by watching its state until it
 * settles or the time runs out. The current folder, palette and style sheet belong to the whole
 * process, so each opening needs its closing before the next.
 */
#include "tests/qt/support/MainWindowFixture.h"

#include "driver/LibraryEntryPoints.h"
#include "driver/ProgramArguments.h"
#include "driver/RenderQueue.h"
#include "host/FloatBuffer.h"
#include "host/ToneMapper.h"
#include "host/UInt8Buffer.h"
#include "qt/controls/ImageViewer.h"
#include "qt/controls/RenderQueueWidget.h"
#include "qt/controls/UpdatingImageFrame.h"
#include "qt/mainwindow/MainWindowMessageSink.h"
#include "qt/shell/ApplicationGlobals.h"
#include "qt/shell/CentralInfoFrame.h"
#include "qt/shell/VestraApplication.h"
#include "tests/qt/support/GuiTestEnvironment.h"
#include "tests/qt/support/RenderTestAccess.h"
#include "tests/qt/support/Wait.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

QFrame* MainWindowTestAccess::updatingImageFrame(MainWindow& w)
{
    return w.updatingImageFrame;
}

QFrame* MainWindowTestAccess::errorFrame(MainWindow& w)
{
    return w.errorFrame;
}

ThreadMessageSink* MainWindowTestAccess::messageSink(MainWindow& w)
{
    return w.messageSink;
}

// One reference still set is enough for true, so false means that all seven have been released.
bool MainWindowTestAccess::hasRenderObjects(MainWindow& w)
{
    return w.renderer.nonNull() || w.imageSaver.nonNull() || w.imageSaverUtil.nonNull() ||
           w.toneMapper.nonNull() || w.renderBuffer.nonNull() || w.displayBuffer.nonNull() ||
           w.floatBuffer.nonNull();
}

RefPtr<ImageViewer> MainWindowTestAccess::imageViewer(MainWindow& w)
{
    return w.imageViewer;
}

// Sets three of the seven references that hasRenderObjects looks at, with no renderer or render
// buffer, so that it answers true without a render having run.
void MainWindowTestAccess::giveRenderObjects(MainWindow& w)
{
    w.toneMapper = Vestra::Reference<Vestra::ToneMapper>(new Vestra::ToneMapper());
    w.displayBuffer = Vestra::Reference<Vestra::UInt8Buffer>(new Vestra::UInt8Buffer());
    w.floatBuffer = Vestra::Reference<Vestra::FloatBuffer>(new Vestra::FloatBuffer());
}

namespace guitest
{

ArgumentParser programArguments(const QStringList& args)
{
    // The first element takes the place of argv[0]; the options follow in the order given.
    std::vector<std::string> all = {"VestraRenderer"};
    for (const QString& a : args)
        all.push_back(a.toStdString());
    return parseProgramArguments(all);
}

std::unique_ptr<MainWindow> makeMainWindow(const std::string& app_data_dir, const QStringList& args)
{
    const QString previous = QDir::currentPath();
    // The current folder belongs to the process, so it is changed only around the constructor.
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(QDir::setCurrent(resourcesDir()));
    auto window = std::make_unique<MainWindow>(resourcesDir().toStdString(), app_data_dir,
                                               programArguments(args), false);
    QDir::setCurrent(previous);
    return window;
}

AppDataFolder::AppDataFolder() : AppDataFolder("appdata_XXXXXX") {}

AppDataFolder::AppDataFolder(const QString& name_template)
    : dir(programFolder() + "/" + name_template)
{
    EXPECT_TRUE(dir.isValid());
}

int processThreadCount()
{
    // Linux keeps one folder per thread here. Without NoDotAndDotDot the count would be two too
    // high.
    return int(QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

void useTestApplicationAsProgram()
{
    // The guard also protects the saved palette: it is taken on the first call only, before any
    // window of the fixture has been set up.
    static bool done = false;
    if (done)
        return;
    done = true;
    registerVestraLibrary();
    setApplication(qobject_cast<VestraApplication*>(qApp));
    defaultPalette = QApplication::palette();
}

MainWindow& MainWindowFixture::openWindow(const QStringList& args,
                                          const std::function<void(MainWindow&)>& before_set_up,
                                          bool show)
{
    return open(programArguments(args), before_set_up, show);
}

MainWindow& MainWindowFixture::openWindow(const ArgumentParser& parsed)
{
    return open(parsed, nullptr, true);
}

MainWindow& MainWindowFixture::open(const ArgumentParser& parsed,
                                    const std::function<void(MainWindow&)>& before_set_up,
                                    bool show)
{
    useTestApplicationAsProgram();
    // Unlike makeMainWindow, the resources stay the current folder until closeWindow. Opening
    // twice without closing would overwrite this with the resources folder and lose the way back.
    previous_dir = QDir::currentPath();
    EXPECT_TRUE(QDir::setCurrent(resourcesDir()));
    window = std::make_unique<MainWindow>(resourcesDir().toStdString(), app_data.path(), parsed,
                                          false);
    if (before_set_up)
        before_set_up(*window);
    window->initMainWindow();
    // A visible OpenGL dock makes its view, and llvmpipe's shader compilation deadlocks under
    // the offscreen program's slow unwinder (see GuiTestMain): there the dock stays closed, and
    // the OpenGL view is tested by the display program.
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        window->glDockWidget->hide();
    if (show)
    {
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get(), guitest::minimum_wait_ms));
    }
    return *window;
}

void MainWindowFixture::closeWindow()
{
    // Lets a test close its window itself and still go through TearDown.
    if (!window)
        return;
    // Set before close(), so that closing does not stop at a question nobody answers.
    QSettings("Brume Technologies", "Vestra Renderer").setValue("ask_on_quit", false);
    window->close();
    window.reset();
    // Objects handed to deleteLater are destroyed here explicitly, since processEvents outside a
    // running event loop can leave them queued. This comes before the threads are counted, so that
    // what those objects hold is gone by then.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    qApp->setStyleSheet(QString());
    QApplication::setPalette(defaultPalette);
    QDir::setCurrent(previous_dir);

    // The first window of the program starts the OpenCL driver, whose threads stay.
    static int threads_after_first_window = -1;
    const int threads = processThreadCount();
    // The first close only records its count; -1 marks that none is recorded yet. If it leaves 12
    // threads, each later close must leave 12 too, and fewer fails just as more does.
    if (threads_after_first_window < 0)
        threads_after_first_window = threads;
    else
        EXPECT_EQ(threads, threads_after_first_window) << "a thread of the window was left";
}

bool MainWindowFixture::openScene(const std::string& path, int timeout_ms)
{
    window->openFileFromArguments(path, false, "");
    // The wait's own result is not needed: after a time-out the state is still LoadingScene, so
    // the comparison below answers false, as it does for any end other than Stopped.
    waitUntil([&] { return window->getState() != MainWindow::LoadingScene; }, timeout_ms,
              "the end of the scene's load");
    return window->getState() == MainWindow::Stopped;
}

MainWindowFixture::HaltedRender MainWindowFixture::renderToHalt(int timeout_ms)
{
    HaltedRender result;
    MainWindow& w = *window;
    // Adds a state only when it differs from the last one, so repeated polls collapse: building,
    // building, rendering, stopped gives three entries.
    const auto record = [&] {
        if (result.states.empty() || result.states.back() != w.getState())
            result.states.push_back(w.getState());
    };
    RenderTestAccess::startRendering(w);
    record();
    // The render did not get as far as building; the result keeps halted false, with no film and a
    // null display image.
    if (w.getState() != MainWindow::BuildingScene)
        return result;
    result.halted = waitUntil(
        [&] {
            record();
            const RefPtr<Vestra::ImageSaver>& saver = RenderTestAccess::imageSaver(w);
            // A short render can start and halt between two ticks, so that Rendering is never
            // seen here: Stopped after the build is the end (callers that need the Rendering
            // state check the states).
            return w.getState() == MainWindow::Stopped && result.states.size() >= 2 &&
                   (saver.isNull() || saver->isSavingDone());
        },
        timeout_ms, "the render's halt and final save");
    // The halt's last image reaches the display on the tick after the stop.
    MainWindowTestAccess::tick(w);
    // Film and image are fetched after a time-out as well, so callers must look at halted before
    // relying on them.
    result.film = RenderTestAccess::renderBuffer(w);
    result.display = RenderTestAccess::displayImage(w);
    return result;
}

// gtest calls this even when the test body stopped at a failed ASSERT, so the process-wide
// settings are put back then too.
void MainWindowFixture::TearDown()
{
    closeWindow();
}

} // namespace guitest
