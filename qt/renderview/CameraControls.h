#pragma once

#include "qt/editors/BaseNodeEditor.h"
#include "qt/material_editor/UICamera.h"
#include "ui_CameraControls.h"

// The property-editor page of the scene's camera node: camera type, lens (f-stop, exposure,
// focal length, sensor width, field of view, focus distance, autofocus, lens shifts), aperture,
// obstacle map, position and orientation. Edits go into the camera's UICamera (shared with the
// material window manager's cache), which is written into the node under the root's mutex with
// bit 1 ORed into its dirty flags; nodeChanged follows each write.
//
// The lens values are kept consistent: a new focal length or sensor width changes the field of
// view, a new field of view or focus distance changes the focal length. The focus distance is
// kept at 1.001 times the focal length or more, so the lens-to-sensor distance
// 1 / (1/f - 1/d) written to the node stays finite and positive.
class CameraControls : public BaseNodeEditor, public Ui_CameraControls
{
    Q_OBJECT

public:
    explicit CameraControls(QWidget* parent = nullptr);
    ~CameraControls() override;

    int nodeType() const override { return 1; }
    // Shows the camera without emitting and without writing; a null node (or one that is not a
    // camera) only drops the page's node, the controls keep their values.
    void setNode(Vestra::SceneNodeRef node) override;

    Vestra::SceneNodeRef getNode() const { return node; }
    const UICameraRef& getUICamera() const { return ui_camera; }

signals:
    void pickFocusPoint();

private slots:
    void onSpinChanged();
    void onVec3Changed();
    void on_focusToolButton_clicked();
    void on_autofocusCheckbox_stateChanged(int state);
    void on_cameraTypeCombo_currentIndexChanged(int index);
    void on_apertureControl_changed();
    void on_obstacleMapControl_changed();

private:
    void updateControlStates();
    void updateFocusDistanceToolTip();
    void writeCameraFromControls();
    void updateAperturePreview();
    // The focus distance the lens maths use: the spin box's, at least 1.001 f.
    double focusDistanceFor(double focal_length) const;
    // 1 / (1/f - 1/d) with f from the focal-length box (mm) and d from focusDistanceFor.
    double lensSensorDistance() const;
    void setFovFromLens();

    Vestra::SceneNodeRef node;
    UICameraRef ui_camera;
};
