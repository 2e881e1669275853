#pragma once

#include "api/host/Reference.h"
#include "api/host/Vector.h"
#include "api/scene/LayerSetting.h"
#include "api/scene/SceneNode.h"
#include "api/scene/SceneNodeRoot.h"
#include "driver/AppSettings.h"
#include "foundation/ArgumentParser.h"
#include "foundation/RefPtr.h"
#include "foundation/TaskManager.h"
#include "foundation/ThreadManager.h"
#include "foundation/ThreadMessage.h"
#include "foundation/Timer.h"
#include "foundation/Vec3f.h"
#include "graphics/Colour3f.h"
#include "qt/mainwindow/LayerThumbnailState.h"
#include "qt/mainwindow/LoadedScene.h"
#include "qt/mainwindow/MainWindowMessageQueue.h"
#include "qt/mainwindow/SceneParseState.h"
#include "qt/material_editor/MaterialDBDialog.h"
#include "qt/renderview/CameraController.h"
#include "qt/renderview/VestraGraphicsView.h"
#include "qt/shell/MissingAssetsDialog.h"
#include "qt/shell/SaveSceneTask.h"
#include "qt/shell/VestraRTCompatabilityWarningDialog.h"
#include "ui_MainWindow.h"

#include <QGraphicsScene>
#include <QImage>
#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CentralInfoFrame;
class ClientTableModel;
class GroupHeader;
class ImageViewer;
class LayerBuffers;
class LayerControl;
class MainWindowMessageSink;
class MasterBuffer;
class MaterialPreviewManager;
class QCloseEvent;
class QDragEnterEvent;
class QDropEvent;
class QGraphicsItemGroup;
class QGraphicsPixmapItem;
class QLayout;
class QSettings;
class QSpinBox;
class QTemporaryDir;
class QTimer;
class RenderQueueItem;
class TextDrawer;
class TextureServer;
class UpdatingImageFrame;
class VestraGlWidget;
class WheelEventFilter;

namespace Vestra
{
class DataManager;
class FloatBuffer;
class ImageSaver;
class ImageSaverUtil;
class MessageInterface;
class OpenCLDeviceList;
class SceneInfoMessageInterface;
class TraceRayDoneMessageInterface;
class RenderBuffer;
class Renderer;
class SceneNodeRenderSettings;
class ToneMapper;
class UInt8Buffer;
class VestraContext;
}

// The GUI program's one top-level window. It owns everything a render from the GUI needs: the
// preferences store, the library context and data manager, the host-side render objects while a
// render exists, two task managers of one worker each, the queue through which other threads
// hand messages to the GUI thread, the open scene, the image view's graphics scenes, the camera
// controller shared by the image view and the OpenGL view, the log file and the auxiliary
// windows. Everything runs on the GUI thread except posting into the message queue.
//
// Calling order: construct, initMainWindow, show; destroyed after the event loop has ended.
class MainWindow : public QMainWindow, public Ui::MainWindow
{
    Q_OBJECT

public:
    // What the window is doing; the status bar and the enabled actions follow it.
    enum WindowState : int32_t
    {
        Starting = 0,
        Rendering = 1,
        Paused = 2,
        NoScene = 3,
        Stopped = 4,
        LoadingScene = 5,
        BuildingScene = 6,
        ClosingScene = 7,
        ShowingImage = 8,
        SavingScene = 9
    };

    // The open scene's geometry bounds; the empty box until computed.
    struct SceneBounds
    {
        float min[3];
        float max[3];
    };

    // A render region in image pixels, both corners inclusive.
    struct PixelRect
    {
        int32_t x0, y0, x1, y1;
    };

    // The installation's resources folder, the per-user application-data folder, the command
    // line (copied; "-seed" is taken out of the copy) and whether "--uitest" was given. A
    // settings file, library context or log file that cannot be read or made is reported and
    // the window opens all the same.
    MainWindow(const std::string& resources_dir, const std::string& app_data_dir,
               const ArgumentParser& args, bool ui_test_mode, QWidget* parent = nullptr);
    ~MainWindow() override;

    // The second step of construction: docks, connections, the timer and the remaining
    // preferences.
    void initMainWindow();

    void setState(WindowState new_state);
    WindowState getState() const { return state; }

    // Appends the message to the queue the GUI thread drains; any thread.
    void postMessage(const RefPtr<ThreadMessage>& message);

    // Opens a file named on the command line or by the render queue.
    void openFileFromArguments(const std::string& path, bool render_when_loaded,
                               const std::string& resume_image_path);
    // The panels filled from a render-settings node (null allowed) with that many light layers;
    // called by the scene hand-over and the image viewer.
    void showImageViewerSettings(const Vestra::SceneNodeRef& render_settings, int num_layers);
    void setSettingsDockClosable(bool closable);
    void appendToRenderLog(const std::string& text);
    void makeCheckerboardImage(unsigned int width, unsigned int height);
    void updateWindowTitle();
    void addRecentFile(const QString& path);

    // The film's value at image pixel (x, y), summed over the layers with their gains.
    static Colour3f computePixelValue(const MasterBuffer& film, const LayerBuffers& layers, int x,
                                      int y, int super_sample_factor, int margin,
                                      const std::vector<Colour3f>& layer_gains);
    // That value of the render buffer (zero without one), with the gains of the render settings.
    static Colour3f getPixelValue(const Vestra::Reference<Vestra::RenderBuffer>& buffer, int x,
                                  int y, const Vestra::SceneNodeRef& render_settings);
    // The gains of the render settings' light layers as XYZ triples, in list order (an unset
    // entry is neutral); empty without render settings.
    static std::vector<Colour3f> layerGainsOf(const Vestra::SceneNodeRef& render_settings);
    // What the pixel information multiplies a film value at image pixel (x, y) by: the film's
    // cells over the samples taken (the regions' count inside a render region); 0 before any
    // sample. The caller holds the film's mutexes.
    static double pixelInformationScale(const MasterBuffer& film, int x, int y);
    // A render good enough to be a material's preview in the online database: at least 200
    // samples per pixel and a square image of at least 500 pixels a side.
    static bool meetsUploadQuality(double samples_per_pixel, uint64_t width, uint64_t height);
    // The render region of a selection in image pixels (rounded to whole pixels) on an image
    // of that size: both bounds inclusive, cut to the image; false for a selection without
    // area or one wholly outside.
    static bool regionFromSelection(const QRectF& image_rect, int width, int height, PixelRect& region_out);
    // a, with b drawn over it.
    static QImage composeOver(const QImage& a, const QImage& b);
    // The compositing overlay: the source's colours with the alpha of the opacity (opaque above
    // 1 and for a negative product).
    static QImage makeOverlayImage(const QImage& source, double opacity);
    static bool isImageFile(const std::string& extension);

    // The private temporary folder of this process; empty when it could not be made.
    const std::string& getTempDirectory() const { return tempDirectory; }
    int32_t getSeed() const { return seed; }
    const ArgumentParser& getArguments() const { return arguments; }
    bool isUITestMode() const { return uiTestMode; }
    const AppSettings& getAppSettings() const { return appSettings; }
    TaskManager& getTaskManager() { return taskManager; }

signals:
    void resolutionChanged(int width, int height);
    void nodeUpdated(const Vestra::SceneNodeRef& node);

public slots:
    void openFileOSX(QString s);

private slots:
    void timerFired();
    void on_actionOpen_triggered();
    void on_actionClose_triggered();
    void on_actionCopy_triggered();
    void on_actionCopy_Selection_triggered();
    void on_actionSave_Scene_triggered();
    void on_actionSave_As_triggered();
    void on_actionSave_Queue_triggered();
    void on_actionResume_Render_from_VRI_triggered();
    void on_actionReload_triggered();
    void on_actionExit_triggered();
    void on_actionRender_triggered();
    void on_actionPause_triggered();
    void on_actionSaveImage_triggered();
    void on_actionPack_Vestra_Scene_triggered();
    void on_actionUnpack_Vestra_Scene_triggered();
    void on_actionShow_Scene_File_triggered();
    void on_actionShow_Render_Folder_triggered();
    void on_actionUpdate_Image_triggered();
    void on_actionAbout_triggered();
    void on_actionShowOptionsDialog_triggered();
    void on_actionReset_Layout_triggered();
    void on_actionNetwork_Render_triggered();
    void on_actionZoom_In_triggered();
    void on_actionZoom_Out_triggered();
    void on_actionPickInfo_triggered();
    void on_actionRegion_Render_triggered();
    void on_actionPick_Material_triggered();
    void on_actionStart_Slave_triggered();
    void on_actionPick_Object_triggered();
    void on_actionNew_Material_triggered();
    void on_actionNew_Medium_triggered();
    void on_actionNew_Section_Plane_triggered();
    void recentFileSlot();
    void on_rendererSettingsMode_currentIndexChanged(int index);
    void on_renderForegroundAlphaCheckBox_stateChanged(int state);
    void on_clampContributionsCheckBox_stateChanged(int state);
    void on_maxContributionSpinBox_valueChanged(double value);
    void on_gpuMaxPathDepthSpinBox_valueChanged(int value);
    void on_rendererSettingsWidth_valueChanged(int value);
    void on_rendererSettingsHeight_valueChanged(int value);
    void on_SSFSpinBox_valueChanged(int value);
    void on_lockAspectCheckBox_stateChanged(int state);
    void on_gpuAccelerationCheckBox_stateChanged(int state);
    // The preset's text is read with itemText: the QString form of the signal is deprecated.
    void on_resolutionCombo_currentIndexChanged(int index);
    void on_whitepoint_x_spin_valueChanged(double value);
    void on_whitepoint_y_spin_valueChanged(double value);
    void on_WhiteBalanceComboBox_currentIndexChanged(int index);
    void on_WhiteBalanceResetButton_clicked();
    void on_pickWhitepointPushButton_clicked();
    void on_zoomSlider_valueChanged(int value);
    void on_zoomCombo_currentIndexChanged(int index);
    void on_ResetZoomButton_clicked();
    void on_apertureDiffractionCheckBox_stateChanged(int state);
    void on_compositingOpacitySpinBox_valueChanged(double value);
    void on_compositingImagePathFileSelect_filenameChanged(QString path);
    void setViewZoom(int factor);
    void onViewZoomed(int delta);
    void lightLayerChanged();
    void nodeChanged(Vestra::SceneNodeRef node);
    void onCurrentNodeChanged(Vestra::SceneNodeRef node);
    void resolutionChangedSlot(int width, int height);
    void nodeAdded();
    void onOpenGLWidgetShow();
    void onHaltConditionsChanged();
    void queueOverrideSettingChanged();
    void onChangeCurrentScene(RenderQueueItem* item);
    void on_actionLocal_Material_Database_triggered();
    void on_actionOnline_Material_Database_triggered();
    void on_actionNew_Material_2_triggered();
    void on_actionNew_Scene_triggered();
    void on_actionImport_Model_triggered();
    void on_actionUpload_Material_triggered();
    void openDownloadedMaterial(std::string path);
    void focusTextFilter();
    void on_actionPaint_Material_triggered();
    void showAvailableToolsForNode(Vestra::SceneNodeRef node);
    void addMaterialToScene(std::string path);
    void on_actionImport_Material_triggered();
    void on_actionShow_Materials_Folder_triggered();
    void on_actionShowLastSavedImage_triggered();
    void on_cancelSceneBuilding_clicked();
    void onGraphicsViewMouseRelease();
    void onGraphicsViewSpaceBarPressedSignal();
    void onGraphicsViewCamTargetPointPicked(double x, double y);
    void onGraphicsViewRenderRegionSelectionChanged(bool append);
    void onGraphicsViewSelectionToolCancelled();
    void on_regionRenderCheckBox_clicked();
    void on_regionOnZeroAlphaCheckBox_clicked();
    void onCameraManipulationStarted();
    void onCameraManipulationEnded();
    void onGLDockWidgetVisibilityChanged(bool visible);
    void resourceInvalidated(std::string path);
    void on_actionMissing_Assets_triggered();
    void on_stackedWidget_currentChanged(int index);
    void loadCurrentTheme();
    void delayedUIUpdateSlot();
    void openCLDeviceSelectionChanged();
    void onBackgroundModeStateChanged(int state);
    void setRealtime(bool _realtime_mode);
    void cameraControllerChanged();
    void cameraControllerChangedAsTrackball();
    void doCameraControllerChanged();
    void tracePointOnImage(double x, double y, PickerMode mode);

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // The tests' access to the window's private operations and members.
    friend struct MainWindowTestAccess;
    friend struct RenderTestAccess;
    friend class ImageViewer;

    // Set-up.
    void fillResolutionPresets();
    void rebuildRecentFilesMenu();
    void setUpGraphicsScenes();
    void alignSidePanelLabels();
    void createOpenGLWidget();
    // Rendering and the display.
    void startRendering(const std::string& resume_path);
    void restartRendering();
    // A restart from a slot of the render-settings panel, its failure shown.
    void restartRenderingShowingErrors();
    // Runs the step of a slot; an exception it throws is shown in an error box.
    void runShowingErrors(const std::function<void()>& step);
    // A one-shot picker tool for the view, the other tools' buttons unchecked.
    void activatePicker(PickerMode mode);
    void onRenderingStarted();
    void updateDisplayImage();
    void updateRenderStatusText();
    void updateRenderStatistics();
    void showSceneProblem(const std::string& text);
    // What one batch of the renderer's messages asked for, acted on after the whole batch.
    struct RendererBatchFlags
    {
        bool halt_requested = false;
        bool error_seen = false;
        bool scene_built = false;
    };
    void handleRendererMessages();
    void handleRendererMessage(const Vestra::Reference<Vestra::MessageInterface>& message,
                               RendererBatchFlags& flags);
    void finishRendererBatch(const RendererBatchFlags& flags);
    void handleTraceRayDone(const Vestra::TraceRayDoneMessageInterface& message);
    void showSceneInfo(const Vestra::SceneInfoMessageInterface& message);
    // Stops the renderer and shows Stopped (a halt, an error, the engine's stopped report, a
    // restart, a close).
    void stopRender();
    // A start that failed after the previous render was released: the new host objects go
    // and the window shows Stopped.
    void abandonRenderStart();
    // Releases the host objects of a render.
    void releaseRenderObjects();
    // The building state, shown, with the queue's rows.
    void enterBuildingState();
    // Refreshes the queue's rows and item editor when it has a current item.
    void refreshCurrentQueueItem();
    // Saves the images now, each line of the saver's report into the render log.
    void saveImagesToRenderLog();
    // Kills and joins the remote-control listener, when one runs.
    void stopRemoteListener();
    void initOpenCLDevicePanel();
    void updateStatusBar();
    void updateHaltConditionWidgets();
    void updateLayerThumbnails(LayerThumbnailState& imaging_state);
    // Scenes and files.
    void startParseScene(const std::string& scene_path);
    void finishSceneLoad();
    void onSceneLoaded(const Vestra::Reference<Vestra::SceneNodeRoot>& root);
    // The tick's parts: one message of the queue; a remote node update; a remote notice that a
    // resource file changed.
    void handleThreadMessage(const RefPtr<ThreadMessage>& message);
    void applyRemoteNodeUpdate(const Vestra::Vector<Vestra::SceneNodeRef>& nodes);
    void reloadRemoteResource(const std::string& path);
    // The display-update period of the open scene's render settings (1 s without them).
    double sceneDisplayUpdatePeriod() const;
    // The hand-over's parts: the data manager's texture server (null without one), into which
    // every texture of the scene is decoded before the hand-over goes on; the metadata panel
    // with the scene's span.
    TextureServer* sceneTextureServer() const;
    void fillMetadataPanel(const Vestra::Reference<Vestra::SceneNodeRoot>& root, const Vec3f& extent);
    void loadCurrentQueueItem(bool render_when_loaded, const std::string& resume_image_path);
    void openImageFile(const std::string& path);
    void openSceneOrQueueFile(const std::string& path, bool start_rendering,
                              const std::string& resume_image_path);
    Vestra::Reference<Vestra::SceneNodeRoot> buildMaterialScene(const std::string& path,
                                                               Vestra::SceneNodeUID& material_uid_out);
    bool canOpenDroppedExtension(const std::string& extension);
    void closeScene(int post_close_action);
    void closeSceneAndQueue(int post_close_action);
    void closeImageViewer(int post_close_action);
    void finishSceneClose();
    bool confirmCloseScene();
    bool confirmQuit();
    void saveWindowSettings();
    // Quitting: the save question of a modified scene (false when cancelled, or when a save runs
    // that the quit waits for), then confirmQuit and the close that ends in the quit.
    bool askToSaveBeforeQuit();
    void quitIfConfirmed();
    // The preference of group header index (0-9) that keeps whether it is expanded.
    static const char* groupHeaderKey(size_t index);
    void startSaveScene(const std::string& path);
    void saveSceneAs(const std::string& path);
    void saveSceneTo(const std::string& path);
    void saveMaterialScene(const std::string& path, bool ask_for_path);
    void updateSaveActionsForFile(const std::string& path);
    // The File menu's shared steps: a close with its follow-up code and, for code 4, the file to
    // open (the question first when asked for, unless an image is shown); a render paused while
    // a file dialog is open, and resumed after it.
    void startClose(int post_close_action, const QString& open_path = QString(), bool ask = true);
    void pauseRenderForDialog();
    void resumeRenderAfterDialog();
    // The tick's end of a scene save, once the task manager is idle: what the save's success
    // does (the mark, a Save As's new path and recent file, the close that waited for it).
    void finishSave();
    void saveImage(const std::string& path, const QString& selected_filter);
    // The panels filled from the scene.
    void updateUIFromScene();
    void alignSettingsLabels();
    Vec3f computeSceneExtent();
    QString findWhiteBalancePresetName(double x, double y);
    // The imaging panel: an edit of the open scene's render settings (marked dirty with bit 1,
    // made under the root's mutex, then handed to nodeChanged); false without the node.
    bool editRenderSettings(const std::function<void(Vestra::SceneNodeRenderSettings&)>& edit);
    void whitePointEdited(double x, double y);
    // Selects the preset of that name in the white-balance combo, signals blocked; none for an
    // empty name.
    void showWhiteBalancePreset(const QString& name);
    // The zoom: the view's scale at slider step v (-8 .. 8), and the view brought to it.
    static float zoomScaleForStep(int v);
    void applyZoomStep(int v);
    // Scene edits.
    void applyNodeChange(const Vestra::SceneNodeRef& node);
    void addNodeToScene(const Vestra::SceneNodeRef& node, bool notify_renderer);
    // Import Model after its file dialog: the OBJ file's mesh, materials and model added.
    void importModel(const std::string& path);
    void clearLightLayerControls();
    void rebuildLightLayerControls(unsigned int num_layers,
                                   const Vestra::Vector<Vestra::LayerSettingRef>& layer_settings);
    void applyWheelBehaviour(QObject* root);

    // What follows the close of the open scene: 1 quit, 2 the next queue item, 3 switch to
    // postCloseQueueItem, 4 open fileToOpen, 5 a new material document, 6 nothing more.
    int32_t postCloseAction;
    RenderQueueItem* postCloseQueueItem; // owned by the render queue
    QString fileToOpen;
    // The scene save under way, kept for its error text; the path a Save As gives the current
    // item; the close waiting for the save's success (-1 none, -2 the Open dialog again) and its
    // file to open.
    RefPtr<SaveSceneTask> pendingSave;
    std::string pendingSaveAsPath;
    int32_t closeAfterSave = -1;
    QString openAfterSave;
    QStringList cameraResponseFunctionNames;
    std::string viewedImagePath;
    LoadedScene loadedScene;
    SceneBounds sceneBounds;
    MaterialDBDialog onlineMaterialDatabaseWindow;
    MaterialDBDialog localMaterialDatabaseWindow;
    MissingAssetsDialog missingAssetsDialog;
    MaterialPreviewManager* materialPreviewManager;
    QTimer* updateTimer;
    QGraphicsScene renderGraphicsScene;
    QGraphicsScene noSceneGraphicsScene;
    QGraphicsScene blankGraphicsScene;
    QGraphicsPixmapItem* imagePixmapItem;
    QGraphicsPixmapItem* checkerboardPixmapItem;
    QGraphicsPixmapItem* backgroundPlatePixmapItem;
    double aspectRatio;
    UpdatingImageFrame* updatingImageFrame;
    bool toneMappingInProgress;
    WindowState state;
    WindowState stateBeforeSaving;
    bool realtime;
    bool showFrameRate;
    double frameRateWindowStart;
    double frameRatePeak;
    double frameRateShown;
    CameraController cameraController;
    PickerMode pendingPickerMode;
    QSettings* settings; // owned
    std::string windowTitleBase;
    // The program that Start Network Slave runs (this program by default).
    QString slaveProgramPath;
    std::string resourcesDirectory;
    std::string appDataDirectory;
    // A folder of this process alone (mode 0700) under the system's temporary folder, removed
    // with the window, holding tempDirectory, its "vestra_temp_dir".
    std::unique_ptr<QTemporaryDir> privateTempDir;
    std::string tempDirectory;
    double defaultWhitepointX;
    double defaultWhitepointY;
    QString defaultWhiteBalancePreset;
    std::vector<LayerControl*> lightLayerControls;
    QLayout* lightLayerLayout;
    ArgumentParser arguments;
    int32_t seed;
    Vestra::Reference<Vestra::OpenCLDeviceList> openCLDevices;
    ClientTableModel* clientTableModel;
    bool recentFilesChanged;
    bool themeChanged;
    bool sceneSettingFlags[5];
    Timer renderTimer;
    Timer realtimeTimer;
    Timer statusTextTimer;
    Timer glRefreshTimer;
    double displayUpdatePeriod;
    QString statusMessage;
    CentralInfoFrame* errorFrame;
    std::ofstream logFile;
    ThreadManager threadManager;
    MainWindowMessageSink* messageSink; // owned
    WheelEventFilter* wheelEventFilter;
    MainWindowMessageQueue messageQueue;
    AppSettings appSettings;
    bool sceneSettingFlag;
    QImage displayImage;
    QImage checkerboardImage;
    QImage backgroundPlateOverlayImage;
    QImage backgroundPlateImage;
    QGraphicsItemGroup* overlayItemGroup;
    Vestra::Reference<Vestra::VestraContext> context;
    Vestra::Reference<Vestra::Renderer> renderer;
    Vestra::Reference<Vestra::ToneMapper> toneMapper;
    Vestra::Reference<Vestra::RenderBuffer> renderBuffer;
    Vestra::Reference<Vestra::UInt8Buffer> displayBuffer;
    Vestra::Reference<Vestra::FloatBuffer> floatBuffer;
    Vestra::Reference<Vestra::DataManager> dataManager;
    RefPtr<Vestra::ImageSaver> imageSaver;
    RefPtr<Vestra::ImageSaverUtil> imageSaverUtil;
    double lastDisplayUpdateTime;
    RefPtr<TextDrawer> textDrawer;
    TaskManager taskManager;
    TaskManager miscTaskManager;
    SceneParseState sceneParseJob;
    Timer sceneLoadTimer;
    double expectedLoadTime;
    bool startRenderWhenLoaded;
    std::string resumePathWhenLoaded;
    RefPtr<ImageViewer> imageViewer;
    bool openCLInitialised;
    // The missing-assets dialog is shown by itself once per window.
    bool missingAssetsDialogShown = false;
    VestraGlWidget* glWidget;
    std::array<GroupHeader*, 10> groupHeaders;
    std::vector<PixelRect> renderRegions;
    LayerThumbnailState imagingState;
    Timer cameraUpdateTimer;
    bool cameraUpdatePending;
    double cameraUpdateInterval;
    bool uiTestMode;
    // A tick of the timer is running (a later one, inside a modal dialog, returns at once).
    bool timerTickRunning;
    // The process-wide engine services were started, so the destructor stops them.
    bool globalsStarted;
    // Kept and never shown.
    VestraRTCompatabilityWarningDialog compatibilityWarningDialog;
};

// The root's render-settings node; null without a root or without one.
Vestra::SceneNodeRenderSettings* renderSettingsOf(const Vestra::Reference<Vestra::SceneNodeRoot>& root);
// A value read from a scene or the command line as the integer of that spin box: clamped first,
// so that no value (1e12, -7, not a number) converts out of range.
int clampedToSpinBox(double value, const QSpinBox* box);

// The directory's "icons/vestra_renderer_logo.png", the icon of the window's dialogs.
QString getLogoIconPath(const std::string& dir);
