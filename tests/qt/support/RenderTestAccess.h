/*
 * Forwards calls from tests to members of MainWindow, which must grant this struct access to them.
 * There is no state here: every function is static and works on the window it is given. Some
 * accessors return a reference to the window's own member, so a test sees later changes and, where
 * it is not const, can replace the value; others return a copy.
 */
#pragma once

// The render tests' access to the main window's render objects and the routines of a render.

#include "host/FloatBuffer.h"
#include "host/ImageSaver.h"
#include "host/RenderBuffer.h"
#include "host/Renderer.h"
#include "host/ToneMapper.h"
#include "host/UInt8Buffer.h"
#include "host/VestraContext.h"
#include "qt/mainwindow/MainWindow.h"

#include <string>

struct RenderTestAccess
{
    typedef MainWindow::RendererBatchFlags Flags;

    static void startRendering(MainWindow& w, const std::string& resume = std::string())
    {
        w.startRendering(resume);
    }
    static void restartRendering(MainWindow& w) { w.restartRendering(); }
    static void closeScene(MainWindow& w, int action) { w.closeScene(action); }
    static void saveImage(MainWindow& w, const std::string& path, const QString& filter)
    {
        w.saveImage(path, filter);
    }
    static void nodeChanged(MainWindow& w, const Vestra::SceneNodeRef& node) { w.nodeChanged(node); }
    // The flags are handed on by reference, so one object can serve a run of messages before
    // finishBatch gets it. The raw pointer is wrapped in a Reference for the call.
    static void handle(MainWindow& w, Vestra::MessageInterface* m, Flags& flags)
    {
        w.handleRendererMessage(Vestra::Reference<Vestra::MessageInterface>(m), flags);
    }
    static void finishBatch(MainWindow& w, const Flags& flags) { w.finishRendererBatch(flags); }
    static void updateDisplayImage(MainWindow& w) { w.updateDisplayImage(); }
    static void showSceneProblem(MainWindow& w, const std::string& text) { w.showSceneProblem(text); }
    static void initOpenCLDevicePanel(MainWindow& w) { w.initOpenCLDevicePanel(); }
    // The panels filled from the scene and the imaging panel.
    static void updateUIFromScene(MainWindow& w) { w.updateUIFromScene(); }
    static void alignSettingsLabels(MainWindow& w) { w.alignSettingsLabels(); }
    // Only reads sceneSettingFlag; nothing is closed or halted by the call.
    static bool closeOnHalt(MainWindow& w) { return w.sceneSettingFlag; }
    static QString findWhiteBalancePresetName(MainWindow& w, double x, double y)
    {
        return w.findWhiteBalancePresetName(x, y);
    }
    static QGraphicsPixmapItem* overlayItem(MainWindow& w) { return w.backgroundPlatePixmapItem; }
    static const QImage& overlayImage(MainWindow& w) { return w.backgroundPlateOverlayImage; }
    // Works on the window's own imagingState, the same one layerThumbnails reads, so call this
    // first and then look at the thumbnails.
    static void updateLayerThumbnails(MainWindow& w) { w.updateLayerThumbnails(w.imagingState); }
    static const std::vector<QImage>& layerThumbnails(MainWindow& w) { return w.imagingState.thumbnails; }
    // Returns a second Reference to the same context; assigning to the result leaves the window's
    // own untouched, unlike with the accessors below that return a Reference by reference.
    static Vestra::Reference<Vestra::VestraContext> context(MainWindow& w) { return w.context; }
    static void setSlaveProgramPath(MainWindow& w, const QString& path) { w.slaveProgramPath = path; }
    // The cast checks nothing, so the number must be that of a PickerMode value.
    static void setPickerMode(MainWindow& w, int mode) { w.pendingPickerMode = PickerMode(mode); }
    static int pickerMode(MainWindow& w) { return int(w.pendingPickerMode); }

    // This is the window's own handle, not a copy: a test can put another renderer in its place or
    // clear it, and the window then works with that.
    static Vestra::Reference<Vestra::Renderer>& renderer(MainWindow& w) { return w.renderer; }
    static Vestra::Reference<Vestra::RenderBuffer>& renderBuffer(MainWindow& w) { return w.renderBuffer; }
    static Vestra::Reference<Vestra::UInt8Buffer>& displayBuffer(MainWindow& w) { return w.displayBuffer; }
    static Vestra::Reference<Vestra::ToneMapper>& toneMapper(MainWindow& w) { return w.toneMapper; }
    static RefPtr<Vestra::ImageSaver>& imageSaver(MainWindow& w) { return w.imageSaver; }
    static RefPtr<Vestra::ImageSaverUtil>& imageSaverUtil(MainWindow& w) { return w.imageSaverUtil; }
    // Follows the window's image as it changes. To compare before and after an update, keep a
    // QImage copy of the first state.
    static const QImage& displayImage(MainWindow& w) { return w.displayImage; }
    static const QImage& checkerboardImage(MainWindow& w) { return w.checkerboardImage; }
    static QGraphicsScene& renderScene(MainWindow& w) { return w.renderGraphicsScene; }
    static bool realtime(MainWindow& w) { return w.realtime; }
    // Sets the bare flag and calls nothing on the window, so whatever else goes with a change of
    // mode is left to the test.
    static void setRealtimeFlag(MainWindow& w, bool on) { w.realtime = on; }
    static double displayUpdatePeriod(MainWindow& w) { return w.displayUpdatePeriod; }
    static bool openCLInitialised(MainWindow& w) { return w.openCLInitialised; }
    static Vestra::Reference<Vestra::OpenCLDeviceList> openCLDevices(MainWindow& w) { return w.openCLDevices; }
    static const std::vector<LayerControl*>& layerControls(MainWindow& w) { return w.lightLayerControls; }
    static CameraController& cameraController(MainWindow& w) { return w.cameraController; }
    static ThreadManager& threadManager(MainWindow& w) { return w.threadManager; }
    static MissingAssetsDialog& missingAssetsDialog(MainWindow& w) { return w.missingAssetsDialog; }
    // A reference to the flag, so the same call serves to read it and to set it.
    static bool& missingAssetsShown(MainWindow& w) { return w.missingAssetsDialogShown; }
};
