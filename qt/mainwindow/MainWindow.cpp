/*
 * Builds up and takes down the main window together with the process-wide services it depends on,
 * and moves it from one state to another. Construction goes from the shared models and caches to
 * the widgets, the saved layout and the temporary folder, and then to the engine. Destruction
 * first makes the holders of render objects let go and waits for background tasks and threads;
 * only then do the context, the globals and the shared instances go. A state change updates the
 * status bar and the render queue together.
 */
#include "qt/mainwindow/MainWindow.h"

#include "driver/ImageSaverUtil.h"
#include "driver/ProcessGlobals.h"
#include "driver/RenderQueue.h"
#include "foundation/ConsolePrint.h"
#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "foundation/PlatformUtils.h"
#include "graphics/TextDrawer.h"
#include "host/DataManager.h"
#include "host/FloatBuffer.h"
#include "host/ImageSaver.h"
#include "host/OpenCLDeviceList.h"
#include "host/RenderBuffer.h"
#include "host/Renderer.h"
#include "host/ToneMapper.h"
#include "host/UInt8Buffer.h"
#include "host/VestraContext.h"
#include "qt/controls/ImageViewer.h"
#include "qt/controls/RealControl.h"
#include "qt/controls/RenderQueueWidget.h"
#include "qt/controls/ThumbnailCache.h"
#include "qt/editors/PropertyEditor.h"
#include "qt/mainwindow/MainWindowMessageSink.h"
#include "qt/mainwindow/Preferences.h"
#include "qt/material_editor/MaterialLibrary.h"
#include "qt/material_editor/MaterialPreviewManager.h"
#include "qt/material_editor/UIMaterialWindowManager.h"
#include "qt/shell/ClientTableModel.h"
#include "qt/shell/GuiLogFile.h"
#include "qt/shell/InitOpenCLTask.h"
#include "qt/shell/PrivateTempDirectory.h"
#include "qt/shell/QtUtils.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QKeySequence>
#include <QSettings>
#include <QShortcut>
#include <QSignalBlocker>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <limits>

#include <sys/stat.h>

namespace
{

// Starting value of the scene bounds: a minimum at +infinity and a maximum at -infinity form an
// empty box, which the first point merged in by minimum and maximum replaces.
const float kInfinity = std::numeric_limits<float>::infinity();

// Makes a folder that only this process's user can enter, inside a folder of this process
// alone, so that no name in the shared temporary folder is ever trusted or followed. Empty,
// with the reason, when it cannot be made.
std::unique_ptr<QTemporaryDir> makePrivateTempDir(std::string& sub_folder_out,
                                                  std::string& error_out)
{
    const std::string base = PlatformUtils::getTempDirPath();
    // QTemporaryDir replaces the XXXXXX to get an unused name, and removes the folder with its
    // contents when the object is destroyed, so the owner must keep it for as long as the path is
    // in use.
    auto dir = std::make_unique<QTemporaryDir>(
        QtUtils::toQString(FileUtils::join(base, "vestra_renderer-XXXXXX")));
    if (!dir->isValid())
    {
        error_out = "Could not make a private temporary folder in '" + base +
                    "': " + QtUtils::toStdString(dir->errorString());
        return nullptr;
    }
    const std::string sub = FileUtils::join(QtUtils::toStdString(dir->path()), "vestra_temp_dir");
    if (mkdir(sub.c_str(), 0700) != 0)
    {
        // Saved at once, because the string building below may change errno.
        const int err = errno;
        error_out = "Could not make the temporary folder '" + sub + "': " + std::strerror(err);
        return nullptr;
    }
    // Set on success alone, so an empty tempDirectory tells the window that there is no folder.
    sub_folder_out = sub;
    return dir;
}

} // namespace

// The numbered steps rely on their order: the widgets exist before the layout is restored and the
// state is set, and the temporary folder's error waits for the log. Failures of the engine's start
// that are caught or returned here are shown in a message and do not stop construction, so a
// constructed window does not prove a working engine.
MainWindow::MainWindow(const std::string& resources_dir, const std::string& app_data_dir,
                       const ArgumentParser& args, bool ui_test_mode, QWidget* parent)
    : QMainWindow(parent),
      postCloseAction(6),
      postCloseQueueItem(nullptr),
      sceneBounds{{kInfinity, kInfinity, kInfinity}, {-kInfinity, -kInfinity, -kInfinity}},
      missingAssetsDialog(this),
      materialPreviewManager(nullptr),
      updateTimer(nullptr),
      imagePixmapItem(nullptr),
      checkerboardPixmapItem(nullptr),
      backgroundPlatePixmapItem(nullptr),
      aspectRatio(1.0),
      updatingImageFrame(nullptr),
      toneMappingInProgress(false),
      state(NoScene),
      stateBeforeSaving(NoScene),
      realtime(false),
      showFrameRate(false),
      frameRateWindowStart(0.0),
      frameRatePeak(0.0),
      frameRateShown(0.0),
      pendingPickerMode(PickerMode_Focus),
      settings(nullptr),
      slaveProgramPath(QCoreApplication::applicationFilePath()),
      resourcesDirectory(resources_dir),
      appDataDirectory(app_data_dir),
      defaultWhitepointX(0.0),
      defaultWhitepointY(0.0),
      lightLayerLayout(nullptr),
      arguments(args),
      seed(0),
      clientTableModel(nullptr),
      recentFilesChanged(false),
      themeChanged(false),
      sceneSettingFlags{false, false, false, false, false},
      displayUpdatePeriod(2.0),
      errorFrame(nullptr),
      messageSink(nullptr),
      wheelEventFilter(nullptr),
      sceneSettingFlag(false),
      overlayItemGroup(nullptr),
      lastDisplayUpdateTime(0.0),
      taskManager("MainWindow task_manager", 1),
      miscTaskManager("MainWindow misc_task_manager", 1),
      expectedLoadTime(1.0),
      startRenderWhenLoaded(false),
      openCLInitialised(false),
      glWidget(nullptr),
      groupHeaders{},
      cameraUpdatePending(false),
      cameraUpdateInterval(0.017),
      uiTestMode(ui_test_mode),
      timerTickRunning(false),
      globalsStarted(false)
{
    // 2. OpenCL starts off the GUI thread from the first moment.
    miscTaskManager.addTask(new InitOpenCLTask(this));

    // 3, 4. The process-wide editing models and thumbnails.
    UIMaterialWindowManager::setInstance(new UIMaterialWindowManager());
    // Both instances belong to this window: its destructor deletes them and clears the pointers.
    ThumbnailCache::setInstance(new ThumbnailCache(resourcesDirectory));
    connect(UIMaterialWindowManager::getInstance(), &UIMaterialWindowManager::resourceInvalidated,
            this, &MainWindow::resourceInvalidated);

    // 5, 6. The widgets, and the tool tips the form leaves out.
    setupUi(this);
    const QString halt_time_tip =
        tr("After this number of seconds the render process will halt.\nDisabled if set to a "
           "negative number.");
    const QString halt_spp_tip = tr("After this number of samples per pixel, the render process "
                                    "will halt.\nDisabled if set to a negative number.");
    const QString depth_tip = tr("Set the maximum number of ray bounces when doing OpenCL rendering.");
    haltTimeLabel->setToolTip(halt_time_tip);
    numHaltTime->setToolTip(halt_time_tip);
    haltSPPLabel->setToolTip(halt_spp_tip);
    numHaltSpp->setToolTip(halt_spp_tip);
    gpuMaxPathDepthLabel->setToolTip(depth_tip);
    gpuMaxPathDepthSpinBox->setToolTip(depth_tip);

    // 7, 8.
    cameraUpdateInterval = 0.017;
    attributeManagerDockWidget->setMinimumSize(360, 109);
    connect(attributeManagerDockWidget, &QDockWidget::visibilityChanged, propertyEditor,
            &PropertyEditor::visibilityChanged);

    // 9. Window-wide shortcuts.
    connect(new QShortcut(QKeySequence(tr("Ctrl+F")), this), &QShortcut::activated, this,
            &MainWindow::focusTextFilter);
    connect(new QShortcut(QKeySequence(tr("B")), this), &QShortcut::activated, this,
            &MainWindow::on_actionPaint_Material_triggered);

    // 10, 11.
    for (RealControl* spin : {whitepoint_x_spin, whitepoint_y_spin})
    {
        // Keeps signals the control emits during this change from reaching any handler; the block
        // is lifted at the end of each round.
        const QSignalBlocker blocker(spin);
        spin->setSliderResolution(40);
    }
    setUnifiedTitleAndToolBarOnMac(false);

    // 12. The preferences store and the saved layout; a saved value that is no geometry or
    // layout restores nothing.
    settings = new QSettings("Brume Technologies", "Vestra Renderer");
    realtimeTimer.pause();
    realtime = false;
    toneMappingInProgress = false;
    aspectRatio = 1.0;
    if (settings->contains("mainwindow/geometry"))
        restoreGeometry(settings->value("mainwindow/geometry").toByteArray());
    // Qt matches docks and toolbars by object name, so setupUi has to come first. The 0 is the
    // layout version: restoreState refuses a layout saved under another number, so the saving side
    // must use the same one.
    if (settings->contains("mainwindow/windowState"))
        restoreState(settings->value("mainwindow/windowState").toByteArray(), 0);
    setAcceptDrops(true);

    // 13. A private temporary folder, reported in the log once it is open.
    std::string temp_dir_error;
    // The error text is held back, since the log file is opened only in step 21.
    privateTempDir = makePrivateTempDir(tempDirectory, temp_dir_error);
    if (!tempDirectory.empty())
        PrivateTempDirectory::set(tempDirectory);

    // 14.
    Preferences::writeMissingDefaults(*settings);

    // 15, 16.
    connect(backgroundModeCheckBox, &QCheckBox::stateChanged, this,
            &MainWindow::onBackgroundModeStateChanged);
    // Needs the widgets of setupUi, as setState refreshes the status bar and the render queue
    // table.
    setState(NoScene);

    // 17. Settings that do not read leave the defaults.
    try
    {
        // Loaded into a local first, so a load that throws leaves appSettings as it was.
        AppSettings loaded = AppSettings::load(resourcesDirectory, appDataDirectory);
        appSettings = loaded;
    }
    catch (const Vestra::Exception& e)
    {
        QtUtils::showErrorMessage("Error while reading network settings: " + e.what(), this);
    }

    // 18-20. The engine.
    messageSink = new MainWindowMessageSink(&messageQueue);
    context = new Vestra::VestraContext();
    Vestra::String context_error;
    const int context_result = context->initialise(Vestra::String(resourcesDirectory),
                                                   Vestra::String(appDataDirectory), context_error);
    // Any value but 0 is a failure; the data manager is still made on this context afterwards.
    if (context_result != 0)
        QtUtils::showQErrorMessage("Failed initialising Vestra (error code:" +
                                       QString::number(context_result) + "):\n" +
                                       QtUtils::apiStringToQString(context_error),
                                   this);
    dataManager = new Vestra::DataManager(context);
    try
    {
        initialiseGlobals(resourcesDirectory);
        // Reached only when initialiseGlobals did not throw; the destructor calls shutdownGlobals
        // on this mark alone.
        globalsStarted = true;
    }
    catch (const Vestra::Exception& e)
    {
        QtUtils::showErrorMessage("Failed initialising Vestra: " + e.what(), this);
    }

    // 21. The log is appended to: another process of this user may be writing it.
    const std::string log_path = openGuiLogFile(logFile, appDataDirectory);
    if (!logFile)
        consolePrint("WARNING: Failed to open log file at '" + log_path + "' for writing.");
    if (!temp_dir_error.empty())
    {
        consolePrint("WARNING: " + temp_dir_error);
        // On a log that did not open, this write does nothing; otherwise the flush hands the
        // warning to the file at once.
        logFile << "WARNING: " << temp_dir_error << "\n" << std::flush;
    }

    // 22.
    if (arguments.isArgPresent("-seed"))
    {
        // The option is taken out once read, so code that looks at arguments later no longer finds
        // "-seed".
        seed = arguments.getArgIntValue("-seed", 0);
        arguments.removeArg("-seed");
    }
}

// Each step removes users before what they use. Releasing the render objects ahead of the waits,
// for instance, could leave a running task with objects that are gone.
MainWindow::~MainWindow()
{
    // 1, 2. The preview panel lets its request go first: it is hidden only when the widgets go,
    // after the manager.
    if (materialPreviewWidget)
        materialPreviewWidget->setPreviewManager(nullptr);
    if (materialPreviewManager)
        materialPreviewManager->clearTickets();
    imageViewer.setNull();

    // 3. No task may outlive what it uses: the scene parse or save of the first manager, and
    // the OpenCL start of the second, which posts into the window's queue.
    sceneParseJob.cancel();
    // Blocks the GUI thread until the running tasks have returned, so the cancel has to come
    // before it to have any effect.
    taskManager.waitForTasksToComplete();
    miscTaskManager.waitForTasksToComplete();

    // 4, 5. Every holder of the renderer lets it go here (the image saver's utility holds it
    // too), so that its engine threads end before the process-wide services below.
    releaseRenderObjects();
    threadManager.killThreadsBlocking();

    // 6, 7.
    delete messageSink;
    messageSink = nullptr;
    delete settings;
    settings = nullptr;
    closeMaterialDatabase();

    // 8.
    dataManager = Vestra::Reference<Vestra::DataManager>();
    // Released after the data manager, which was built on this context.
    context = Vestra::Reference<Vestra::VestraContext>();
    if (globalsStarted)
        shutdownGlobals();

    // 9.
    delete UIMaterialWindowManager::getInstance();
    // Cleared right after the delete, so that the shared pointer does not go on naming a destroyed
    // object.
    UIMaterialWindowManager::clearInstance();
    delete ThumbnailCache::getInstance();
    ThumbnailCache::clearInstance();
    delete clientTableModel;
    clientTableModel = nullptr;
    delete materialPreviewManager;
    materialPreviewManager = nullptr;
    // The process-wide folder is cleared only if it is still this window's own, so one set by
    // someone else stays. The folder on disk goes later, with privateTempDir.
    if (!tempDirectory.empty() && PrivateTempDirectory::get() == tempDirectory)
        PrivateTempDirectory::clear();
    // 10: the members, in reverse order of declaration.
}

// Records the state and shows it. The queue's current item, if there is one, gets status 1, 2 or 3
// for Rendering, Paused or Stopped; another state, such as NoScene, leaves its status as it was.
// The rows are refreshed after that, so that they show the new status.
void MainWindow::setState(WindowState new_state)
{
    state = new_state;
    updateStatusBar();
    RenderQueue& queue = renderQueueWidget->getRenderQueue();
    if (RenderQueueItem* item = queue.getCurrentItem())
    {
        if (new_state == Rendering)
            item->setStatus(1, "Rendering");
        else if (new_state == Paused)
            item->setStatus(2, "Paused");
        else if (new_state == Stopped)
            item->setStatus(3, "Stopped");
    }
    renderQueueWidget->refreshAllRows();
    renderQueueWidget->refreshItemEditor();
}

// Joins a fixed relative name to dir without checking that the image exists.
QString getLogoIconPath(const std::string& dir)
{
    return QtUtils::toQString(FileUtils::join(dir, "icons/vestra_renderer_logo.png"));
}
