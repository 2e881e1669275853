#pragma once

// Main windows for the GUI tests: built in the build tree's Resources/ as the program builds
// them (its icons are read relative to that folder), with an application-data folder of their
// own and a command line of the program's options. makeMainWindow gives a window as its
// constructor leaves it; MainWindowFixture one set up and shown as the program shows it.

#include "foundation/ThreadMessageSink.h"
#include "host/RenderBuffer.h"
#include "qt/mainwindow/MainWindow.h"

#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The tests' access to what the main window keeps to itself.
struct MainWindowTestAccess
{
    static void createOpenGLWidget(MainWindow& w) { w.createOpenGLWidget(); }
    static VestraGlWidget* glWidget(MainWindow& w) { return w.glWidget; }
    static void loadCurrentTheme(MainWindow& w) { w.loadCurrentTheme(); }
    static void updateStatusBar(MainWindow& w) { w.updateStatusBar(); }
    static void setStateOnly(MainWindow& w, MainWindow::WindowState s) { w.state = s; }
    static CameraController& cameraController(MainWindow& w) { return w.cameraController; }
    static QGraphicsScene& renderScene(MainWindow& w) { return w.renderGraphicsScene; }
    static QGraphicsScene& noScene(MainWindow& w) { return w.noSceneGraphicsScene; }
    static QGraphicsScene& blankScene(MainWindow& w) { return w.blankGraphicsScene; }
    static QGraphicsPixmapItem* checkerboardItem(MainWindow& w) { return w.checkerboardPixmapItem; }
    static QGraphicsPixmapItem* imageItem(MainWindow& w) { return w.imagePixmapItem; }
    static QGraphicsPixmapItem* platedItem(MainWindow& w) { return w.backgroundPlatePixmapItem; }
    static QGraphicsItemGroup* crossHair(MainWindow& w) { return w.overlayItemGroup; }
    static QFrame* updatingImageFrame(MainWindow& w);
    static QFrame* errorFrame(MainWindow& w);
    static const std::array<GroupHeader*, 10>& headers(MainWindow& w) { return w.groupHeaders; }
    static LoadedScene& loadedScene(MainWindow& w) { return w.loadedScene; }
    static void setViewedImagePath(MainWindow& w, const std::string& p) { w.viewedImagePath = p; }
    static void setStatusMessage(MainWindow& w, const QString& m) { w.statusMessage = m; }
    static bool showFrameRate(MainWindow& w) { return w.showFrameRate; }
    static const QStringList& cameraResponseFunctionNames(MainWindow& w)
    {
        return w.cameraResponseFunctionNames;
    }
    static QTimer* updateTimer(MainWindow& w) { return w.updateTimer; }
    // The clock and the flag of the OpenGL view's deferred redraw.
    static Timer& cameraUpdateTimer(MainWindow& w) { return w.cameraUpdateTimer; }
    static bool cameraUpdatePending(MainWindow& w) { return w.cameraUpdatePending; }
    static void importModel(MainWindow& w, const std::string& path) { w.importModel(path); }
    static QObject* onlineMaterialDatabase(MainWindow& w) { return &w.onlineMaterialDatabaseWindow; }
    // The tick, as the timer runs it.
    static void tick(MainWindow& w) { w.timerFired(); }
    static void startParseScene(MainWindow& w, const std::string& path) { w.startParseScene(path); }
    static SceneParseState& sceneParseJob(MainWindow& w) { return w.sceneParseJob; }
    static double expectedLoadTime(MainWindow& w) { return w.expectedLoadTime; }
    static MainWindowMessageQueue& messageQueue(MainWindow& w) { return w.messageQueue; }
    static ThreadMessageSink* messageSink(MainWindow& w);
    static void finishSceneClose(MainWindow& w) { w.finishSceneClose(); }
    static void setPostCloseAction(MainWindow& w, int action) { w.postCloseAction = action; }
    static void setStateBeforeSaving(MainWindow& w, MainWindow::WindowState s) { w.stateBeforeSaving = s; }
    static std::vector<MainWindow::PixelRect> rememberedRegions(MainWindow& w) { return w.renderRegions; }
    static const bool* renderModeFlags(MainWindow& w) { return w.sceneSettingFlags; }
    static Vestra::DataManager* dataManager(MainWindow& w) { return w.dataManager.getPointer(); }
    static bool hasRenderObjects(MainWindow& w);
    static void giveRenderObjects(MainWindow& w);
    static QObject* localMaterialDatabase(MainWindow& w) { return &w.localMaterialDatabaseWindow; }
    static QObject* missingAssetsDialog(MainWindow& w) { return &w.missingAssetsDialog; }
    // Opening files.
    static RefPtr<ImageViewer> imageViewer(MainWindow& w);
    static QString fileToOpen(MainWindow& w) { return w.fileToOpen; }
    static void setFileToOpen(MainWindow& w, const QString& path) { w.fileToOpen = path; }
    static void setPostCloseQueueItem(MainWindow& w, RenderQueueItem* item) { w.postCloseQueueItem = item; }
    static void loadCurrentQueueItem(MainWindow& w, bool render, const std::string& resume_path)
    {
        w.loadCurrentQueueItem(render, resume_path);
    }
    static bool canOpenDroppedExtension(MainWindow& w, const std::string& extension)
    {
        return w.canOpenDroppedExtension(extension);
    }
    static QString statusMessage(MainWindow& w) { return w.statusMessage; }
    static void setUITestMode(MainWindow& w, bool on) { w.uiTestMode = on; }
    // The File menu.
    static bool confirmCloseScene(MainWindow& w) { return w.confirmCloseScene(); }
    static void updateSaveActionsForFile(MainWindow& w, const std::string& path)
    {
        w.updateSaveActionsForFile(path);
    }
    static QSettings& settings(MainWindow& w) { return *w.settings; }
    // Options, layout and quitting.
    static ThreadManager& threadManager(MainWindow& w) { return w.threadManager; }
    static bool themeChanged(MainWindow& w) { return w.themeChanged; }
    static void applyWheelBehaviour(MainWindow& w, QObject* root) { w.applyWheelBehaviour(root); }
    static bool confirmQuit(MainWindow& w) { return w.confirmQuit(); }
    static void saveWindowSettings(MainWindow& w) { w.saveWindowSettings(); }
};

namespace guitest
{

// The program's options parsed from these arguments (the program's name is added in front).
ArgumentParser programArguments(const QStringList& args = {});

// Constructs a window with the current folder set to Resources/ for the construction, and gives
// the current folder back afterwards.
std::unique_ptr<MainWindow> makeMainWindow(const std::string& app_data_dir,
                                           const QStringList& args = {});

// A fresh application-data folder inside the program's private folder.
struct AppDataFolder
{
    AppDataFolder();
    explicit AppDataFolder(const QString& name_template);
    std::string path() const { return dir.path().toStdString(); }
    QTemporaryDir dir;
};

// The number of threads of the process.
int processThreadCount();

// As the program's start-up does, once per program: makes the test program's application object
// the program's (the process-wide application pointer), saves its palette as the start-up
// palette and registers the engine library's class names with the host side.
void useTestApplicationAsProgram();

// A test with the main window as the program shows it: constructed with the build tree's
// Resources/ (the current folder for the whole test), a fresh application-data folder, the
// command line given and the ui-test flag off (questions are asked, for DialogCloser to answer);
// set up with initMainWindow, shown and exposed. Tear-down closes it with "ask_on_quit" off,
// destroys it, gives the application its start-up style sheet and palette back and checks that
// the window left no thread behind (from the second window of the program on: the first starts
// the OpenCL driver's own threads, which stay).
class MainWindowFixture : public ::testing::Test
{
protected:
    void TearDown() override;

    // Opens the window; a test opens at most one at a time. before_set_up runs between
    // construction and initMainWindow. Without show the window is set up and left hidden: its
    // widgets are not polished yet, so that a change of the application's style sheet costs
    // little (a shown window's takes seconds in the sanitised tree).
    MainWindow& openWindow(const QStringList& args = {},
                           const std::function<void(MainWindow&)>& before_set_up = nullptr,
                           bool show = true);
    // The same with a command line parsed by the caller (for values the program's own checks
    // would refuse before the window sees them).
    MainWindow& openWindow(const ArgumentParser& parsed);
    // Closes and destroys the window, with the checks of tear-down; nothing without a window.
    void closeWindow();
    // Opens the scene file as the window's own road does (openFileFromArguments without a
    // render: a queue item, then the parse) and waits, at most timeout_ms, for the hand-over
    // to end in Stopped; answers whether it did.
    bool openScene(const std::string& path, int timeout_ms = 10000);
    // What renderToHalt saw: the window states in the order they were entered, the host film
    // buffer and the display image after the halt and its final save.
    struct HaltedRender
    {
        std::vector<MainWindow::WindowState> states;
        Vestra::Reference<Vestra::RenderBuffer> film;
        QImage display;
        bool halted = false;
    };
    // Starts the render of the open scene and waits, at most timeout_ms, for the halt and the
    // final save to be done.
    HaltedRender renderToHalt(int timeout_ms = 20000);

    std::unique_ptr<MainWindow> window;
    AppDataFolder app_data;

private:
    MainWindow& open(const ArgumentParser& parsed,
                     const std::function<void(MainWindow&)>& before_set_up, bool show);

    QString previous_dir;
};

} // namespace guitest
