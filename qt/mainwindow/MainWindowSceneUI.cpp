// The side panels filled from the open scene: the render-settings panel, the white balance, the
// camera controller, the tone mapping, the curves and the light layers. Widgets are set with
// their signals blocked, so that filling a panel writes nothing back into the scene.

#include "qt/mainwindow/MainWindow.h"


#include "api/host/Lock.h"
#include "api/host/VestraException.h"
#include "api/scene/SceneNodeCamera.h"
#include "api/scene/SceneNodeRenderSettings.h"
#include "api/scene/WhitePoint.h"
#include "foundation/PlatformUtils.h"
#include "qt/controls/ImageViewer.h"
#include "qt/controls/RealControl.h"
#include "qt/controls/SignalBlocking.h"
#include "qt/editors/NodeEdit.h"
#include "qt/editors/LabelAlignment.h"
#include "qt/editors/ToneMappingControls.h"
#include "qt/renderview/CurvesWidget.h"
#include "qt/shell/QtUtils.h"

#include <QSettings>

#include <cmath>

void MainWindow::updateUIFromScene()
{
    const Vestra::Reference<Vestra::SceneNodeRoot> root = loadedScene.root;
    if (root.isNull())
        return;

    if (const Vestra::SceneNodeRenderSettings* own = renderSettingsOf(root))
    {
        // A setting the scene leaves unset shows its default.
        Vestra::SceneNodeRenderSettingsRef s = Vestra::SceneNodeRenderSettings::getDefaults();
        {
            Vestra::Lock lock(root->getMutex());
            s->overrideWith(*own);
        }

        emit resolutionChanged(s->width.value, s->height.value);

        setSpinValueBlockingSignals(SSFSpinBox, clampedToSpinBox(s->super_sample_factor.value, SSFSpinBox));
        setCheckedBlockingSignals(apertureDiffractionCheckBox, s->aperture_diffraction.value);
        // The scene's own choices become the preferences; a setting it leaves unset leaves the
        // user's preference alone.
        if (own->info_overlay.is_set)
            settings->setValue("info_overlay", own->info_overlay.value);
        if (own->watermark.is_set)
            settings->setValue("watermark", own->watermark.value);
        if (own->save_vri.is_set)
            settings->setValue("save_vri", own->save_vri.value);
        if (own->image_save_period.is_set)
            settings->setValue("image_save_period", own->image_save_period.value);

        sceneSettingFlags[0] = s->metropolis.value;
        sceneSettingFlags[1] = s->bidirectional.value;
        sceneSettingFlags[2] = s->material_id_tracer.value;
        sceneSettingFlags[3] = s->depth_pass.value;
        sceneSettingFlags[4] = s->shadow_pass.value;

        setCheckedBlockingSignals(renderForegroundAlphaCheckBox, s->render_foreground_alpha.value);
        setCheckedBlockingSignals(gpuAccelerationCheckBox, s->gpu.value);
        setCheckedBlockingSignals(clampContributionsCheckBox, s->clamp_contributions.value);
        setRealControlValueBlockingSignals(maxContributionSpinBox, s->max_contribution.value);
        maxContributionSpinBox->setEnabled(s->clamp_contributions.value);
        setSpinValueBlockingSignals(gpuMaxPathDepthSpinBox,
                                    clampedToSpinBox(s->gpu_max_depth.value, gpuMaxPathDepthSpinBox));
        setSpinValueBlockingSignals(numHaltSpp,
                                    clampedToSpinBox(std::trunc(s->halt_samples_per_pixel.value), numHaltSpp));
        setSpinValueBlockingSignals(numHaltTime, clampedToSpinBox(std::trunc(s->halt_time.value), numHaltTime));

        updateHaltConditionWidgets();

        sceneSettingFlag = s->close_gui_on_halt.value;

        if (s->white_point.nonNull())
        {
            defaultWhitepointX = s->white_point->x;
            defaultWhitepointY = s->white_point->y;
            defaultWhiteBalancePreset = findWhiteBalancePresetName(defaultWhitepointX, defaultWhitepointY);
            setRealControlValueBlockingSignals(whitepoint_x_spin, defaultWhitepointX);
            setRealControlValueBlockingSignals(whitepoint_y_spin, defaultWhitepointY);
            showWhiteBalancePreset(defaultWhiteBalancePreset);
        }
    }

    if (auto* camera = dynamic_cast<Vestra::SceneNodeCamera*>(root->getCamera().getPointer()))
    {
        Vec3d position, forwards, up;
        {
            Vestra::Lock lock(root->getMutex());
            camera->getPositionAndAxes(position, forwards, up);
        }
        cameraController.initialise(position, forwards, up, camera->lens_sensor_dist,
                                    camera->lens_shift_up_distance, camera->lens_shift_right_distance);
        cameraController.setAllowPitching(int(camera->camera_type) != 2);
    }

    if (root->getTonemapping().nonNull())
        tonemappingControls->setToneMapping(root->getTonemapping(), cameraResponseFunctionNames);
}

void MainWindow::alignSettingsLabels()
{
    QList<QLabel*> labels;
    collectFormLabels(labels, renderSettingsFormLayout);
    collectFormLabels(labels, gpuOptionsLayout);
    collectFormLabels(labels, metadataLayout);
    alignLabels(labels);
}

void MainWindow::showImageViewerSettings(const Vestra::SceneNodeRef& node, int num_layers)
{
    auto* s = dynamic_cast<Vestra::SceneNodeRenderSettings*>(node.getPointer());
    if (!s)
    {
        clearLightLayerControls();
        // A viewed image's layers get their default settings, one control each.
        if (imageViewer.nonNull())
        {
            const Vestra::Vector<Vestra::LayerSettingRef> defaults = imageViewer->makeDefaultLayerSettings();
            rebuildLightLayerControls(unsigned(defaults.size()), defaults);
        }
        return;
    }
    setSpinValueBlockingSignals(rendererSettingsWidth, clampedToSpinBox(s->width.value, rendererSettingsWidth));
    setSpinValueBlockingSignals(rendererSettingsHeight, clampedToSpinBox(s->height.value, rendererSettingsHeight));
    // Not blocked: the box's own slot runs.
    apertureDiffractionCheckBox->setChecked(s->aperture_diffraction.value);
    curvesWidget->setRenderSettingsNode(node);

    // The layer settings grow to the layer count but never shrink: settings named past the
    // highest layer in use are the user's, and stay with the scene.
    const uint32_t count = uint32_t(std::max(num_layers, 0));
    Vestra::Vector<Vestra::LayerSettingRef> layer_settings;
    // Only this thread writes the node: its size is read without the lock.
    const bool grows = s->layer_settings.size() < count;
    applyNodeEdit(s, grows ? 1u : 0u, [&] {
        if (s->layer_settings.size() < count)
            s->resizeLayerSettings(count);
        layer_settings = s->layer_settings;
    });
    clearLightLayerControls();
    rebuildLightLayerControls(count, layer_settings);
}

void MainWindow::onBackgroundModeStateChanged(int box_state)
{
    if (renderer.isNull())
        return;
    try
    {
        PlatformUtils::setProcessPriority(box_state == Qt::Checked ? PlatformUtils::ProcessPriority_BelowNormal
                                                                   : PlatformUtils::ProcessPriority_Normal);
    }
    catch (const PlatformUtils::PlatformUtilsExcep& e)
    {
        QtUtils::showErrorMessage(e.what(), nullptr);
    }
}
