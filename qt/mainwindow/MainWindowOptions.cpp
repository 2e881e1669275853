// The window's program-wide actions: the options dialog and what its accepted values change in
// the running program, the about dialog, putting the docks back to their first layout, and the
// mouse-wheel behaviour of the value controls.

#include "qt/mainwindow/MainWindow.h"

#include "api/scene/SceneNodeRenderSettings.h"
#include "driver/ImageSaverUtil.h"
#include "driver/ReloadSettingsMessage.h"
#include "host/ImageSaver.h"
#include "host/Renderer.h"
#include "qt/editors/GroupHeader.h"
#include "qt/editors/NodeEdit.h"
#include "qt/mainwindow/Preferences.h"
#include "qt/renderview/VestraGlWidget.h"
#include "qt/shell/AboutDialog.h"
#include "qt/shell/MainOptionsDialog.h"
#include "qt/shell/QtUtils.h"
#include "qt/shell/Theme.h"
#include "qt/shell/WheelEventFilter.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>

namespace
{

// The dirty bits of a render-settings edit the renderer picks up while it runs.
const uint32_t kRenderSettingsOptionsDirtyBits = 513;

} // namespace

// Nothing in the running program changes until the dialog is accepted; a cancelled dialog returns
// right after step 2. What follows reads the stored settings afresh instead of asking the dialog
// for values, so each step depends on the dialog having written its values before exec returns.
void MainWindow::on_actionShowOptionsDialog_triggered()
{
    // 1. The theme in effect: an absent name and one the dialog writes for it are the same.
    const auto theme_in_effect = [&] {
        // Captures by reference and reads the settings at each call, so the same lambda gives the
        // old theme before the dialog and the new one after it.
        return Theme::chooseThemeName(
            resourcesDirectory,
            QtUtils::toStdString(Preferences::readString(*settings, "theme", QString())));
    };
    const std::string theme_before = theme_in_effect();

    // 2.
    bool accepted = false;
    {
        // The inner scope destroys the dialog before any value is applied, so the later pass over
        // this window's children no longer meets the dialog's controls. The wheel filter goes on
        // before exec because the dialog's own value boxes exist only from here.
        MainOptionsDialog dialog(settings, resourcesDirectory, appDataDirectory);
        applyWheelBehaviour(&dialog);
        accepted = dialog.exec() == QDialog::Accepted;
    }
    if (!accepted)
        return;

    // 3. The engine reads the settings file again.
    runShowingErrors([&] {
        // Each of the three is tested by itself, since before a first render, or after
        // releaseRenderObjects, these references are null.
        if (renderer.nonNull())
            renderer->settingsFileChanged();
        if (imageSaverUtil.nonNull())
            imageSaverUtil->updateOutputDirectory();
        if (imageSaver.nonNull())
            imageSaver->reloadSettings();
    });

    // 4.
    if (glDockWidget->isVisible() && glWidget)
    {
        glWidget->setDrawWireframe(Preferences::readBool(*settings, "gl_draw_wireframe"));
        glWidget->setDrawTextures(Preferences::readDrawTextures(*settings));
        glWidget->setMaxTexRes(Preferences::readInt(*settings, "gl_max_tex_res"));
    }

    // 5.
    cameraController.setMouseSensitivity(Preferences::readMouseSensitivity(*settings));
    cameraController.invert_mouse = Preferences::readBool(*settings, "mouse_invert");
    cameraController.invert_sideways = Preferences::readBool(*settings, "invert_sideways_movement");
    showFrameRate = Preferences::readBool(*settings, "show_fps", false);

    // 6.
    threadManager.enqueueMessage(RefPtr<ThreadMessage>(new ReloadSettingsMessage()));

    // 7.
    applyWheelBehaviour(this);
    loadCurrentTheme();

    // 8.
    if (theme_in_effect() != theme_before)
    {
        themeChanged = true;
        // The update runs from the event loop after this slot has returned, not in the middle of
        // it.
        QTimer::singleShot(1, this, &MainWindow::delayedUIUpdateSlot);
    }

    // 9.
    if (Vestra::SceneNodeRenderSettings* s = renderSettingsOf(loadedScene.root))
    {
        // The overlay, watermark and saving values also live in the scene's render settings, so
        // they are copied there as one edit with one set of dirty bits. A scene without render
        // settings skips the whole step.
        applyNodeEdit(s, kRenderSettingsOptionsDirtyBits, [&] {
            s->info_overlay.set(Preferences::readBool(*settings, "info_overlay", false));
            s->watermark.set(Preferences::readBool(*settings, "watermark", false));
            s->image_save_period.set(Preferences::readDouble(*settings, "image_save_period"));
            s->save_vri.set(Preferences::readBool(*settings, "save_vri", false));
        });
        runShowingErrors([&] { nodeChanged(loadedScene.root->getRenderSettings()); });
    }
}

void MainWindow::on_actionAbout_triggered()
{
    const Vestra::SceneNodeRef metadata =
        loadedScene.root.isNull() ? Vestra::SceneNodeRef() : loadedScene.root->getMetaData();
    AboutDialog dialog(metadata);
    dialog.exec();
}

// Each dock is made non-floating before it is placed, and shown last. The order of the
// addDockWidget calls decides the stacking on the left: the GL view first, then the scene graph,
// then the attribute manager.
void MainWindow::on_actionReset_Layout_triggered()
{
    // 1.
    settingsDockWidget->setFloating(false);
    addDockWidget(Qt::RightDockWidgetArea, settingsDockWidget);
    settingsDockWidget->show();
    // 2.
    attributeManagerDockWidget->setFloating(false);
    attributeManagerDockWidget->close();
    // 3.
    glDockWidget->setFloating(false);
    addDockWidget(Qt::LeftDockWidgetArea, glDockWidget);
    glDockWidget->show();
    // 4, 5.
    for (QDockWidget* dock : {sceneGraphDockWidget, attributeManagerDockWidget})
    {
        dock->setFloating(false);
        // The vertical orientation puts each dock below those already in the left area, rather
        // than beside them.
        addDockWidget(Qt::LeftDockWidgetArea, dock, Qt::Vertical);
        dock->show();
    }
    // 6.
    toolBar->setVisible(true);
    toolBarRealtime->setVisible(true);
    // 7.
    for (GroupHeader* header : groupHeaders)
        if (header)
            header->setExpanded(true);
}

// Covers the descendants of root at any depth but not root itself, and only those that exist at
// the time of the call. Controls created later need a call of their own, as
// rebuildLightLayerControls makes for each layer control.
void MainWindow::applyWheelBehaviour(QObject* root)
{
    if (!root || !wheelEventFilter)
        return;
    // 1. The filter is off unless the preference is stored as false.
    const QVariant stored = settings->value("wheel_behaviour");
    // With no stored value the result is false, with a stored true it is false too, and only a
    // stored false gives true.
    const bool filter = stored.isValid() && !Preferences::readBool(*settings, "wheel_behaviour", true);
    // 2.
    const auto adjust = [&](QObject* object) {
        // Removing first lets one pass serve both directions: when the filter is off, a control
        // that had it from an earlier pass loses it here. Removing a filter that was not installed
        // does nothing in Qt.
        object->removeEventFilter(wheelEventFilter);
        if (filter)
            object->installEventFilter(wheelEventFilter);
    };
    for (QObject* object : root->findChildren<QObject*>())
        if (qobject_cast<QSpinBox*>(object) || qobject_cast<QDoubleSpinBox*>(object) ||
            qobject_cast<QComboBox*>(object) || qobject_cast<QSlider*>(object))
            adjust(object);
}
