// The window's meta-object contract: its signals and slots in declaration order with their
// argument types, the two class names it casts to, and the connections made by slot name, each
// made exactly once and none missing.

#include "qt/mainwindow/MainWindow.h"
#include "tests/qt/support/MainWindowFixture.h"
#include "tests/qt/support/QtMessageRecorder.h"

#include <QMetaMethod>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// The meta-object's own methods, each as "kind name(types)".
std::vector<std::string> ownMethods(const QMetaObject& meta)
{
    std::vector<std::string> methods;
    // Indices below methodOffset() belong to the base classes, so starting there leaves inherited
    // methods out.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i)
    {
        const QMetaMethod m = meta.method(i);
        // The order of the tests matters: a signal is recognised first, whatever its access. What
        // is neither a signal nor public comes out as "private slot", so a protected slot would
        // read that way too.
        const char* kind = m.methodType() == QMetaMethod::Signal ? "signal"
                           : m.access() == QMetaMethod::Public   ? "public slot"
                                                                 : "private slot";
        // methodSignature() gives the normalized form, without spaces after commas and without
        // const references, so a slot taking const QString& is listed as (QString). A slot with a
        // default argument would add a second entry that lacks the argument.
        methods.push_back(std::string(kind) + " " + m.methodSignature().toStdString());
    }
    return methods;
}

// What dumpObjectInfo prints, caught from Qt's message handler.
QStringList capturedDebugLines;
// A message handler is a plain function pointer and carries no state, so the caught lines and the
// handler to forward to live at namespace scope. dumpedConnections sets this one on each call.
QtMessageHandler previousHandler = nullptr;
void captureHandler(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    // Debug lines are kept and not passed on; the other message types go to the handler installed
    // before. The null test covers a message that arrives when this handler is already live but
    // previousHandler has not been assigned yet.
    if (type == QtDebugMsg)
        capturedDebugLines.append(text);
    else if (previousHandler)
        previousHandler(type, context, text);
}

// Returns the object's connection dump as one text, a line for each debug message. The handler is
// process-wide and is swapped just around the dump. Calls must not nest: previousHandler would
// then be captureHandler, which would forward to itself without end.
QString dumpedConnections(QObject* object)
{
    // The list is shared by successive calls, and lines left from the previous sender would be
    // counted for this one.
    capturedDebugLines.clear();
    previousHandler = qInstallMessageHandler(captureHandler);
    object->dumpObjectInfo();
    qInstallMessageHandler(previousHandler);
    return capturedDebugLines.join("\n");
}

// Adds nothing to the base fixture; the class gives the suite its name.
class MainWindowContractTest : public guitest::MainWindowFixture
{
};

TEST_F(MainWindowContractTest, SignalsAndSlotsAreDeclaredInOrder)
{
    // Order counts as much as content: the meta-object numbers signals first and then slots as
    // declared, and the two vectors are compared entry by entry. Adding, moving or retyping a slot
    // in the class needs the same edit here.
    const std::vector<std::string> expected = {
        "signal resolutionChanged(int,int)",
        "signal nodeUpdated(Vestra::SceneNodeRef)",
        "public slot openFileOSX(QString)",
        "private slot timerFired()",
        "private slot on_actionOpen_triggered()",
        "private slot on_actionClose_triggered()",
        "private slot on_actionCopy_triggered()",
        "private slot on_actionCopy_Selection_triggered()",
        "private slot on_actionSave_Scene_triggered()",
        "private slot on_actionSave_As_triggered()",
        "private slot on_actionSave_Queue_triggered()",
        "private slot on_actionResume_Render_from_VRI_triggered()",
        "private slot on_actionReload_triggered()",
        "private slot on_actionExit_triggered()",
        "private slot on_actionRender_triggered()",
        "private slot on_actionPause_triggered()",
        "private slot on_actionSaveImage_triggered()",
        "private slot on_actionPack_Vestra_Scene_triggered()",
        "private slot on_actionUnpack_Vestra_Scene_triggered()",
        "private slot on_actionShow_Scene_File_triggered()",
        "private slot on_actionShow_Render_Folder_triggered()",
        "private slot on_actionUpdate_Image_triggered()",
        "private slot on_actionAbout_triggered()",
        "private slot on_actionShowOptionsDialog_triggered()",
        "private slot on_actionReset_Layout_triggered()",
        "private slot on_actionNetwork_Render_triggered()",
        "private slot on_actionZoom_In_triggered()",
        "private slot on_actionZoom_Out_triggered()",
        "private slot on_actionPickInfo_triggered()",
        "private slot on_actionRegion_Render_triggered()",
        "private slot on_actionPick_Material_triggered()",
        "private slot on_actionStart_Slave_triggered()",
        "private slot on_actionPick_Object_triggered()",
        "private slot on_actionNew_Material_triggered()",
        "private slot on_actionNew_Medium_triggered()",
        "private slot on_actionNew_Section_Plane_triggered()",
        "private slot recentFileSlot()",
        "private slot on_rendererSettingsMode_currentIndexChanged(int)",
        "private slot on_renderForegroundAlphaCheckBox_stateChanged(int)",
        "private slot on_clampContributionsCheckBox_stateChanged(int)",
        "private slot on_maxContributionSpinBox_valueChanged(double)",
        "private slot on_gpuMaxPathDepthSpinBox_valueChanged(int)",
        "private slot on_rendererSettingsWidth_valueChanged(int)",
        "private slot on_rendererSettingsHeight_valueChanged(int)",
        "private slot on_SSFSpinBox_valueChanged(int)",
        "private slot on_lockAspectCheckBox_stateChanged(int)",
        "private slot on_gpuAccelerationCheckBox_stateChanged(int)",
        "private slot on_resolutionCombo_currentIndexChanged(int)",
        "private slot on_whitepoint_x_spin_valueChanged(double)",
        "private slot on_whitepoint_y_spin_valueChanged(double)",
        "private slot on_WhiteBalanceComboBox_currentIndexChanged(int)",
        "private slot on_WhiteBalanceResetButton_clicked()",
        "private slot on_pickWhitepointPushButton_clicked()",
        "private slot on_zoomSlider_valueChanged(int)",
        "private slot on_zoomCombo_currentIndexChanged(int)",
        "private slot on_ResetZoomButton_clicked()",
        "private slot on_apertureDiffractionCheckBox_stateChanged(int)",
        "private slot on_compositingOpacitySpinBox_valueChanged(double)",
        "private slot on_compositingImagePathFileSelect_filenameChanged(QString)",
        "private slot setViewZoom(int)",
        "private slot onViewZoomed(int)",
        "private slot lightLayerChanged()",
        "private slot nodeChanged(Vestra::SceneNodeRef)",
        "private slot onCurrentNodeChanged(Vestra::SceneNodeRef)",
        "private slot resolutionChangedSlot(int,int)",
        "private slot nodeAdded()",
        "private slot onOpenGLWidgetShow()",
        "private slot onHaltConditionsChanged()",
        "private slot queueOverrideSettingChanged()",
        "private slot onChangeCurrentScene(RenderQueueItem*)",
        "private slot on_actionLocal_Material_Database_triggered()",
        "private slot on_actionOnline_Material_Database_triggered()",
        "private slot on_actionNew_Material_2_triggered()",
        "private slot on_actionNew_Scene_triggered()",
        "private slot on_actionImport_Model_triggered()",
        "private slot on_actionUpload_Material_triggered()",
        "private slot openDownloadedMaterial(std::string)",
        "private slot focusTextFilter()",
        "private slot on_actionPaint_Material_triggered()",
        "private slot showAvailableToolsForNode(Vestra::SceneNodeRef)",
        "private slot addMaterialToScene(std::string)",
        "private slot on_actionImport_Material_triggered()",
        "private slot on_actionShow_Materials_Folder_triggered()",
        "private slot on_actionShowLastSavedImage_triggered()",
        "private slot on_cancelSceneBuilding_clicked()",
        "private slot onGraphicsViewMouseRelease()",
        "private slot onGraphicsViewSpaceBarPressedSignal()",
        "private slot onGraphicsViewCamTargetPointPicked(double,double)",
        "private slot onGraphicsViewRenderRegionSelectionChanged(bool)",
        "private slot onGraphicsViewSelectionToolCancelled()",
        "private slot on_regionRenderCheckBox_clicked()",
        "private slot on_regionOnZeroAlphaCheckBox_clicked()",
        "private slot onCameraManipulationStarted()",
        "private slot onCameraManipulationEnded()",
        "private slot onGLDockWidgetVisibilityChanged(bool)",
        "private slot resourceInvalidated(std::string)",
        "private slot on_actionMissing_Assets_triggered()",
        "private slot on_stackedWidget_currentChanged(int)",
        "private slot loadCurrentTheme()",
        "private slot delayedUIUpdateSlot()",
        "private slot openCLDeviceSelectionChanged()",
        "private slot onBackgroundModeStateChanged(int)",
        "private slot setRealtime(bool)",
        "private slot cameraControllerChanged()",
        "private slot cameraControllerChangedAsTrackball()",
        "private slot doCameraControllerChanged()",
        "private slot tracePointOnImage(double,double,PickerMode)",
    };
    EXPECT_EQ(ownMethods(MainWindow::staticMetaObject), expected);
    EXPECT_STREQ(MainWindow::staticMetaObject.className(), "MainWindow");
    // Compared by address: a class has one static meta-object, so equal pointers mean that
    // QMainWindow is the direct base.
    EXPECT_EQ(MainWindow::staticMetaObject.superClass(), &QMainWindow::staticMetaObject);
}

TEST_F(MainWindowContractTest, EveryConnectionBySlotNameIsMadeOnce)
{
    // Has to exist before openWindow(), because the warnings about slots without a matching signal
    // are given while the window is being built.
    guitest::QtMessageRecorder messages;
    MainWindow& w = openWindow();
    for (const QString& m : messages.warnings())
        EXPECT_FALSE(m.contains("No matching signal")) << m.toStdString();
    EXPECT_NE(w.qt_metacast("MainWindow"), nullptr);
    // The inner cast moves the pointer to the Ui::MainWindow part of the window, and then the
    // outer one drops the type. Casting &w straight to void* would give the start of the whole
    // object, which need not be the same address.
    EXPECT_EQ(w.qt_metacast("Ui::MainWindow"), static_cast<void*>(static_cast<Ui::MainWindow*>(&w)));

    // Each "on_<object>_<signal>" slot: the object's signal has exactly one connection to it.
    const QMetaObject& meta = MainWindow::staticMetaObject;
    // The first group is greedy, so the name splits at its last underscore:
    // on_actionCopy_Selection_triggered() gives the object actionCopy_Selection and the signal
    // triggered. Names such as onViewZoomed(int) have no underscore after "on" and are passed
    // over.
    const QRegularExpression by_name("^on_(.+)_([a-zA-Z]+)\\((.*)\\)$");
    int checked = 0;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i)
    {
        const QString signature = QString::fromLatin1(meta.method(i).methodSignature());
        const QRegularExpressionMatch match = by_name.match(signature);
        if (!match.hasMatch())
            continue;
        // The search covers the window's whole object tree. A missing object ends the test here,
        // since dumpedConnections calls through the pointer.
        QObject* sender = w.findChild<QObject*>(match.captured(1));
        ASSERT_NE(sender, nullptr) << signature.toStdString();
        const QString slot = signature.mid(0);
        const QString dump = dumpedConnections(sender);
        // A dump line names the receiver by class and object name, hence MainWindow twice,
        // followed by the slot's signature. A count of zero means no connection was made; two
        // means the slot would run twice. The full signature with its parentheses keeps
        // on_actionNew_Material_triggered() apart from on_actionNew_Material_2_triggered().
        EXPECT_EQ(dump.count("MainWindow::MainWindow " + slot), 1)
            << signature.toStdString() << "\n" << dump.toStdString();
        ++checked;
    }
    // Without this, a pattern that matched nothing would pass with no connection looked at. The
    // expected list above holds 69 slots of this form.
    EXPECT_GT(checked, 60);
}

} // namespace
