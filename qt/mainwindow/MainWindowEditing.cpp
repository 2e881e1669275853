// Scene edits from the main window: node changes from the editors, the camera, picking on the
// image, the render-region and view tools, and adding nodes and materials.

#include "qt/mainwindow/MainWindow.h"

#include "api/host/Lock.h"
#include "api/host/VestraException.h"
#include "api/scene/SceneNodeBackgroundSettings.h"
#include "api/scene/SceneNodeCamera.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeMedium.h"
#include "api/scene/SceneNodeRenderSettings.h"
#include "foundation/Exception.h"
#include "host/Renderer.h"
#include "host/ToneMapper.h"
#include "qt/controls/ImageViewer.h"
#include "qt/controls/PreviewWidget.h"
#include "qt/controls/SceneGraphWidget.h"
#include "qt/controls/UpdatingImageFrame.h"
#include "qt/editors/PropertyEditor.h"
#include "qt/material_editor/UIMaterial.h"
#include "qt/material_editor/UIMaterialWindowManager.h"
#include "qt/material_editor/UIMedium.h"
#include "qt/renderview/Vec3dMaths.h"
#include "qt/renderview/VestraGlWidget.h"
#include "qt/shell/QtUtils.h"

#include <QSignalBlocker>

#include <cmath>

using namespace Vec3dMaths;

#include "renderer/film/LayerBuffers.h"
#include "renderer/film/MasterBuffer.h"
#include "host/RenderBuffer.h"

// Turns an edit in one of the editors into scene data. For background, medium and material nodes
// it first rebuilds the engine object from the editor's UI object, then passes the node to
// applyNodeChange, which updates the display and the renderer. Other node types have nothing to
// build and go straight on. A null node is ignored.
void MainWindow::nodeChanged(Vestra::SceneNodeRef node)
{
    // 1.
    if (node.isNull())
        return;
    const Vestra::Reference<Vestra::SceneNodeRoot> root = loadedScene.root;
    UIMaterialWindowManager* manager = UIMaterialWindowManager::getInstance();
    // These three are filled inside the step below and read after it, so the restart they call for
    // happens once the root's mutex has been released.
    bool layer_count_changed = false;
    unsigned int num_layers = 0;
    Vestra::Vector<Vestra::LayerSettingRef> layer_settings;

    // 2. Built under the root's lock, as the engine reads the same nodes; a build that throws
    // leaves the node as it was, shows its message and the render goes on.
    bool built = false;
    runShowingErrors([&] {
        switch (node->getType())
        {
        case Vestra::SceneNodeType::BackgroundSettings:
        {
            auto* background = dynamic_cast<Vestra::SceneNodeBackgroundSettings*>(node.getPointer());
            // Without a window manager, or with a node of an unexpected class, the UI object stays
            // null. The build is then skipped, yet the node still counts as changed and goes on to
            // applyNodeChange.
            const UIMaterialRef ui = manager && background ? manager->getUIMaterial(node) : UIMaterialRef();
            if (ui.nonNull() && root.nonNull())
            {
                Vestra::Lock lock(root->getMutex());
                background->background_material = ui->buildMaterial(root);
                background->setDirtyFlags(background->getDirtyFlags() | 1);
            }
            break;
        }
        case Vestra::SceneNodeType::Medium:
        {
            auto* medium_node = dynamic_cast<Vestra::SceneNodeMedium*>(node.getPointer());
            const UIMediumRef ui = manager && medium_node ? manager->getUIMedium(node) : UIMediumRef();
            if (ui.nonNull() && root.nonNull())
            {
                Vestra::Lock lock(root->getMutex());
                const Vestra::Reference<Vestra::Medium> medium = ui->buildMedium();
                // A null result becomes an exception before the assignment, so the node keeps its
                // old medium and the error box names it.
                if (medium.isNull())
                    throw Vestra::Exception("The medium '" + medium_node->getName().toStdString() +
                                            "' could not be built.");
                medium_node->medium = medium;
                // The new flags are OR-ed in so that changes already marked on the node are not
                // lost: 1 marked earlier and 2 now give 3.
                medium_node->setDirtyFlags(medium_node->getDirtyFlags() | uint32_t(ui->getChangeFlags()));
            }
            break;
        }
        case Vestra::SceneNodeType::Material:
        {
            auto* material_node = dynamic_cast<Vestra::SceneNodeMaterial*>(node.getPointer());
            const UIMaterialRef ui = manager && material_node ? manager->getUIMaterial(node) : UIMaterialRef();
            if (ui.nonNull() && root.nonNull())
            {
                Vestra::Lock lock(root->getMutex());
                const Vestra::Reference<Vestra::Material> material = ui->buildMaterial(root);
                if (material.isNull())
                    throw Vestra::Exception("The material '" + material_node->getName().toStdString() +
                                            "' could not be built.");
                material_node->material = material;
                const uint32_t flags = uint32_t(ui->getChangeFlags());
                material_node->setDirtyFlags(material_node->getDirtyFlags() | flags);
                MasterBuffer* film = renderBuffer.isNull() ? nullptr : renderBuffer->getFilm();
                auto* s = dynamic_cast<Vestra::SceneNodeRenderSettings*>(root->getRenderSettings().getPointer());
                // The layer count is compared only when the editor reports change bit 2 and a film
                // exists; with no render buffer there is nothing to compare against.
                if ((flags & 2) && film && s)
                {
                    // Layer indices start at zero, so the count is the highest index plus one.
                    // With a film of 2 layers and a material now on layer 2, num_layers is 3 and
                    // the counts differ.
                    num_layers = root->computeMaxLayerIndex() + 1;
                    if (num_layers != film->getLayerBuffers().getNumLayers())
                    {
                        // Existing settings keep their index. Growing from 2 to 3 layers copies
                        // entries 0 and 1 and adds a null reference for the third; shrinking drops
                        // the entries past the new count.
                        for (unsigned int i = 0; i < num_layers; ++i)
                            layer_settings.push_back(i < s->layer_settings.size() ? s->layer_settings[i]
                                                                                  : Vestra::LayerSettingRef());
                        s->setLayerSettings(layer_settings);
                        // Read back from the node, so that the light layer controls are built from
                        // the list it holds after the call.
                        layer_settings = s->layer_settings;
                        layer_count_changed = true;
                    }
                }
            }
            break;
        }
        default:
            break;
        }
        // Reached only when nothing above threw, which makes it the sign that the node is fit to
        // be passed on.
        built = true;
    });
    if (!built)
        return;

    // A new light layer needs a new film: the render restarts with a control per layer. The
    // scene is marked modified here too, or closing it would not ask.
    if (layer_count_changed)
    {
        loadedScene.setModified(1);
        updateWindowTitle();
        restartRendering();
        clearLightLayerControls();
        rebuildLightLayerControls(num_layers, layer_settings);
        // The restart takes the place of the incremental update, so neither the preview nor
        // applyNodeChange is given this node.
        return;
    }

    // 3, 4.
    materialPreviewWidget->nodeChanged(node);
    applyNodeChange(node);
}

// Spreads a finished node change to the window title, camera controller, tone mapper, OpenGL view
// and renderer. Each node type chooses which of these it needs through enter_realtime, update_gl
// or an early return. The scene is marked modified before that choice, so even a change that
// returns early counts as an edit.
void MainWindow::applyNodeChange(const Vestra::SceneNodeRef& node)
{
    if (node.isNull())
        return;
    const Vestra::Reference<Vestra::SceneNodeRoot> root = loadedScene.root;
    // 1.
    loadedScene.setModified(1);
    updateWindowTitle();
    bool enter_realtime = true;
    bool update_gl = true;

    // 2.
    switch (node->getType())
    {
    case Vestra::SceneNodeType::Camera:
    {
        // A camera other than the scene's current one must not move the view, so its change stops
        // here, before the OpenGL view and the renderer.
        if (root.isNull() || root->getCamera().isNull() || root->getCamera()->getUID() != node->getUID())
            return;
        if (auto* camera = dynamic_cast<Vestra::SceneNodeCamera*>(node.getPointer()))
        {
            Vec3d position, forwards, up;
            // Set last inside the step: if reading the axes throws, the controller keeps its
            // former pose instead of taking unset vectors.
            bool read = false;
            runShowingErrors([&] {
                Vestra::Lock lock(root->getMutex());
                camera->getPositionAndAxes(position, forwards, up);
                read = true;
            });
            if (!read)
                return;
            cameraController.initialise(position, forwards, up, camera->lens_sensor_dist,
                                        camera->lens_shift_up_distance,
                                        camera->lens_shift_right_distance);
            cameraController.setAllowPitching(int(camera->camera_type) != 2);
        }
        break;
    }
    case Vestra::SceneNodeType::RenderSettings:
    case Vestra::SceneNodeType::Tonemapping:
    case Vestra::SceneNodeType::Curve1D:
    {
        if (toneMapper.nonNull() && root.nonNull())
            toneMapper->update(root->getTonemapping(), root->getRenderSettings(), root->getCamera());
        // Only render settings with bit 0x100 or 0x200 set go beyond tone mapping. Flags of 0x001
        // give 0 under the mask 0x300 and return below without reaching the renderer; 0x101 gives
        // 0x100 and continues. Tonemapping and Curve1D nodes give false whatever their flags.
        enter_realtime = node->getType() == Vestra::SceneNodeType::RenderSettings &&
                         (node->getDirtyFlags() & 0x300) != 0;
        if (imageViewer.nonNull())
            imageViewer->applyImagingSettings();
        if (toneMapper.nonNull() && root.nonNull())
        {
            // Started after the tone mapper has been given the new settings, so that this pass
            // uses them.
            toneMapper->startToneMapping();
            toneMappingInProgress = true;
            if (!realtime && updatingImageFrame)
                updatingImageFrame->show();
        }
        if (!enter_realtime)
            return;
        // Bits 0x100 and 0x200 go to the engine, still without realtime mode.
        enter_realtime = false;
        update_gl = false;
        break;
    }
    case Vestra::SceneNodeType::Medium:
        update_gl = false;
        break;
    default:
        break;
    }

    // 3.
    if (update_gl && glDockWidget->isVisible() && glWidget)
    {
        glWidget->addNodeObject(node);
        // Limits redraws during a stream of changes, such as a camera drag. The node is handed to
        // the widget each time, but the redraw waits until the interval has passed. With the 0.017
        // interval, a change 0.010 after the last redraw only sets cameraUpdatePending, while one
        // at 0.020 redraws and clears it.
        const double interval =
            gpuAccelerationCheckBox->isChecked() && state == Rendering ? 0.017 : cameraUpdateInterval;
        if (cameraUpdateTimer.elapsed() > interval)
        {
            glWidget->updateGL();
            cameraUpdateTimer.reset();
            cameraUpdatePending = false;
        }
        else
            cameraUpdatePending = true;
    }
    // 4.
    if (renderer.nonNull())
        renderer->updateNodes();
    // 5.
    if (enter_realtime && state != Stopped)
        setRealtime(true);
}

// Brings the panels into line with a newly selected node. The panel that sent the signal is
// skipped, since it already shows the node, and the other is updated with its signals blocked so
// that the selection does not echo back here.
void MainWindow::onCurrentNodeChanged(Vestra::SceneNodeRef node)
{
    // 1.
    showAvailableToolsForNode(node);
    // 2, 3.
    if (sender() != propertyEditor)
    {
        const QSignalBlocker blocker(propertyEditor);
        propertyEditor->showNodeAndAddToHistory(node);
    }
    if (sender() != sceneGraphWidget)
    {
        const QSignalBlocker blocker(sceneGraphWidget);
        // UID -1 stands for no node, so a null selection is passed to the tree as well.
        sceneGraphWidget->selectNode(node.isNull() ? Vestra::SceneNodeUID(-1) : node->getUID());
    }
    // 4.
    materialPreviewWidget->setNode(node);
    // The title is taken from the node the preview widget reports, which need not be the one just
    // passed in.
    const Vestra::SceneNodeRef previewed = materialPreviewWidget->getNode();
    materialPreviewDockWidget->setWindowTitle(
        previewed.isNull() ? tr("Material Preview")
                           : tr("Material Preview: ") + QtUtils::apiStringToQString(previewed->getName()));
    // 5.
    attributeManagerDockWidget->setWindowTitle(
        node.isNull() ? tr("Property Editor")
                      : tr("Property Editor: ") + QtUtils::apiStringToQString(node->getName()) + " (" +
                            QtUtils::apiStringToQString(Vestra::SceneNode::typeName(int32_t(node->getType()))) +
                            ")");
    // 6.
    if (glWidget)
    {
        if (node.nonNull() && node->getType() == Vestra::SceneNodeType::Model)
            glWidget->selectNode(node);
        else
            glWidget->clearSelection();
    }
}

// Painting needs a material as its source, so the action is enabled for material nodes alone. If
// painting was switched on when another node, or none, is selected, the view falls back to pan and
// zoom; otherwise the active tool is left alone.
void MainWindow::showAvailableToolsForNode(Vestra::SceneNodeRef node)
{
    actionPaint_Material->setEnabled(false);
    if (node.nonNull() && node->getType() == Vestra::SceneNodeType::Material)
    {
        actionPaint_Material->setEnabled(true);
        return;
    }
    if (actionPaint_Material->isChecked())
    {
        actionPaint_Material->setChecked(false);
        graphicsView->activatePanZoomTool();
        actionRegion_Render->setChecked(false);
    }
}

void MainWindow::cameraControllerChanged()
{
    // 1.
    doCameraControllerChanged();
    // 2. A ray through the image centre, lens shift included, finds the new orbit target.
    if (renderer.nonNull())
    {
        // Without a camera, or with a sensor distance of zero, both stay 0 and the ray follows the
        // forward axis.
        float r = 0.0f;
        float u = 0.0f;
        if (loadedScene.root.nonNull())
            if (auto* camera = dynamic_cast<Vestra::SceneNodeCamera*>(loadedScene.root->getCamera().getPointer()))
                if (camera->lens_sensor_dist != 0.0)
                {
                    // The shift becomes a slope relative to the forward axis: a right shift of
                    // 0.01 at a sensor distance of 0.025 gives 0.4. With perpendicular unit axes
                    // the direction is then forwards plus 0.4 right, of length about 1.077,
                    // normalised to about 0.928 and 0.371.
                    r = float(camera->lens_shift_right_distance / camera->lens_sensor_dist);
                    u = float(camera->lens_shift_up_distance / camera->lens_sensor_dist);
                }
        // Set before the ray is requested, so the mode is already in place when the result is
        // handled.
        pendingPickerMode = PickerMode(7);
        const Vec3d origin = cameraController.getPosition();
        Vec3d dir = cameraController.getForwardsVec() + double(r) * cameraController.getRightVec() +
                    double(u) * cameraController.getUpVec();
        const double len = length(dir);
        // Guards the division: a zero or non-finite length would otherwise spread infinities or
        // NaNs through the direction.
        if (len > 0.0 && std::isfinite(len))
            dir = (1.0 / len) * dir;
        renderer->traceRay(origin.x, origin.y, origin.z, dir.x, dir.y, dir.z);
        return;
    }
    // 3.
    if (glDockWidget->isVisible() && glWidget)
        glWidget->focusOnScreenCentre();
}

// Applies the camera movement alone; unlike cameraControllerChanged, it requests no new orbit
// target.
void MainWindow::cameraControllerChangedAsTrackball()
{
    doCameraControllerChanged();
}

