/*
 * Shows a scene camera in the form's controls and writes the user's changes back to it. setNode
 * reads the node into ui_camera and fills the controls from that; a change in most controls ends
 * in writeCameraFromControls, which gathers them into ui_camera and applies that to the node in
 * one edit. The aperture and the obstacle map have slots of their own. Filling must not count as
 * editing, so setNode blocks the page's signals, which the write checks, and mostly those of the
 * single controls too. The controls show millimetres and degrees where the camera holds metres and
 * axes.
 */
#include "qt/renderview/CameraControls.h"

#include "api/host/VestraException.h"
#include "qt/controls/AperturePreview.h"
#include "qt/controls/SignalBlocking.h"
#include "qt/material_editor/UIMaterialWindowManager.h"
#include "qt/renderview/CameraController.h"
#include "qt/shell/QtUtils.h"

#include <QPixmap>
#include <QSignalBlocker>

#include <algorithm>
#include <cmath>

namespace
{

constexpr double pi = 3.14159265358979323846;
// Multiply to get degrees, divide to get radians: 90 / 57.2958 is about 1.5708.
constexpr double degrees_per_radian = 180.0 / pi;

const char* const short_focus_tip = "Distance from camera to focus plane (in front of camera)";
const char* const long_focus_tip = "Distance from camera to focus plane (in front of camera).  "
                                   "Disabled when autofocus is enabled.";

// Signals are blocked so that setting up a control is no edit. A step of 0 keeps the control's
// present step. The slider may cover less than the full range: the f-stop goes up to 128, its
// slider only to 32.
void setUpReal(RealControl* control, double minimum, double maximum, double step, double value,
               double slider_from, double slider_to, int resolution)
{
    const QSignalBlocker blocker(control);
    control->setMinimum(minimum);
    control->setMaximum(maximum);
    if (step > 0)
        control->setSingleStep(step);
    control->setSliderMinimum(slider_from);
    control->setSliderMaximum(slider_to);
    control->setSliderResolution(resolution);
    control->setValue(value);
}

} // namespace

CameraControls::CameraControls(QWidget* parent) : BaseNodeEditor(parent)
{
    // The slots named on_..._... have no connect below: setupUi joins them to their widgets by
    // name, so renaming a widget or such a slot breaks the link without a compile error.
    setupUi(this);
    stackedSensorLabelWidget->setCurrentIndex(1);

    vec3dPosition->setSuffix(" m");
    vec3dPosition->setRange(-1e9, 1e9, 1);
    vec3dPosition->setLabels("X", "Y", "Z");
    vec3dRotation->setSuffix(QString::fromUtf8(" \u00b0"));
    vec3dRotation->setRange(-1e9, 1e9, 1);
    vec3dRotation->setLabels("H", "P", "R");

    // Ranges, steps and values of the form, then the sliders' sub-ranges.
    setUpReal(fStop, 0.1, 128, 0.5, 16, 0.1, 32, 319);
    setUpReal(focalLengthSpin, 1, 10000, 0, 36, 1, 100, 99);
    setUpReal(sensorWidthOrthoSpin, 0.01, 1000000, 0, 128, 1, 1000, 999);
    setUpReal(sensorWidthThinLensSpin, 1, 2000, 0, 36, 1, 100, 99);
    setUpReal(shiftUpSpin, -1000, 1000, 0, 0, -20, 20, 80);
    setUpReal(shiftRightSpin, -1000, 1000, 0, 0, -20, 20, 80);

    // These controls share one slot, which tells them apart by sender(). A control missing from
    // both lists would change nothing in the camera until another one is edited.
    for (RealControl* control : {fStop, sensorWidthThinLensSpin, sensorWidthOrthoSpin,
                                 focalLengthSpin, shiftRightSpin, shiftUpSpin})
        connect(control, &RealControl::valueChanged, this, &CameraControls::onSpinChanged);
    for (QDoubleSpinBox* spin : {fovSpin, exposureSpin, targetDistanceSpin})
        connect(spin, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
                &CameraControls::onSpinChanged);
    connect(vec3dPosition, &Vec3dControl::valueChanged, this, &CameraControls::onVec3Changed);
    connect(vec3dRotation, &Vec3dControl::valueChanged, this, &CameraControls::onVec3Changed);

    autofocusCheckbox->setProperty("checkBoxToAlign", QVariant(true));
    updateFocusDistanceToolTip();
}

CameraControls::~CameraControls() = default;

// Both lengths are in metres. The distance is kept just beyond the focal length because the lens
// equation divides by 1/f - 1/d, which is zero at d = f and negative below it. At the limit d =
// 1.001 f the sensor distance is 1001 f, large but finite.
double CameraControls::focusDistanceFor(double focal_length) const
{
    return std::max(targetDistanceSpin->value(), 1.001 * focal_length);
}

// Thin lens equation, 1/f = 1/d + 1/L, solved for L in metres. With f = 36 mm and d = 2 m, L = 1 /
// (27.778 - 0.5), about 0.03666 m.
double CameraControls::lensSensorDistance() const
{
    const double f = focalLengthSpin->value() / 1000.0;
    const double d = focusDistanceFor(f);
    return 1.0 / (1.0 / f - 1.0 / d);
}

// The angle is derived from sensor width, focal length and focus distance, so these must be set
// first. A 36 mm sensor at L = 0.03666 m gives about 52.3 degrees. The spin box is set silently,
// or onSpinChanged would compute the focal length back from the rounded angle.
void CameraControls::setFovFromLens()
{
    const double w = sensorWidthThinLensSpin->value() / 1000.0;
    const double fov = 2.0 * std::atan(w / (2.0 * lensSensorDistance())) * degrees_per_radian;
    setDoubleSpinValueBlockingSignals(fovSpin, fov);
}

void CameraControls::setNode(Vestra::SceneNodeRef new_node)
{
    node = new_node;
    auto* camera = dynamic_cast<Vestra::SceneNodeCamera*>(node.getPointer());
    if (!camera)
    {
        // With node null, the edit slots do nothing, whatever the controls still show.
        node = nullptr;
        return;
    }

    ui_camera = nullptr;
    UIMaterialWindowManager* manager = UIMaterialWindowManager::getInstance();
    if (manager)
    {
        const UINodeRef cached = manager->getUINode(camera->getUID());
        // The type is checked before the static_cast, since the manager may hold a UI node of
        // another kind under this UID.
        if (cached.nonNull() && cached->nodeType() == 2)
            ui_camera = static_cast<UICamera*>(cached.getPointer());
    }
    if (ui_camera.isNull())
    {
        ui_camera = new UICamera();
        // Registered only where the UID has no entry; an entry of another kind stays, and the new
        // object serves this page alone.
        if (manager && manager->getUINode(camera->getUID()).isNull())
            manager->addUINode(ui_camera, camera->getUID());
    }
    // Read again even when cached, so that the controls show the node's present state.
    ui_camera->readFromNode(*camera);

    // Stays in force until the end of the method, as writeCameraFromControls would otherwise write
    // half-filled controls into the node.
    const bool was_blocked = blockSignals(true);
    {
        const QSignalBlocker combo_blocker(cameraTypeCombo);
        if (ui_camera->camera_type >= 0 && ui_camera->camera_type <= 2)
            cameraTypeCombo->setCurrentIndex(ui_camera->camera_type);
    }
    setRealControlValueBlockingSignals(focalLengthSpin, ui_camera->getFocalLength() * 1000.0);
    setRealControlValueBlockingSignals(sensorWidthThinLensSpin, ui_camera->sensor_width * 1000.0);
    setRealControlValueBlockingSignals(sensorWidthOrthoSpin, ui_camera->ortho_sensor_width);
    setRealControlValueBlockingSignals(fStop, ui_camera->getFNumber());
    // The control shows the reciprocal of the duration: 0.01 s appears as 100. A duration of zero
    // has none and leaves the old value.
    if (ui_camera->exposure_duration > 0)
        setDoubleSpinValueBlockingSignals(exposureSpin, 1.0 / ui_camera->exposure_duration);
    setRealControlValueBlockingSignals(shiftUpSpin, ui_camera->lens_shift_up_distance * 1000.0);
    setRealControlValueBlockingSignals(shiftRightSpin,
                                       ui_camera->lens_shift_right_distance * 1000.0);
    setDoubleSpinValueBlockingSignals(targetDistanceSpin, ui_camera->focus_distance);
    {
        const QSignalBlocker position_blocker(vec3dPosition);
        vec3dPosition->setValue(ui_camera->getPosition());
    }
    // Unblocked, so that its slot sets the focus distance's enabled state and tool tip; the
    // write it would make does not happen while the page's signals are blocked.
    autofocusCheckbox->setChecked(ui_camera->autofocus);
    // Comes after the focal length, sensor width and focus distance, from which it computes the
    // angle.
    setFovFromLens();

    Vec3d position, forwards, up;
    try
    {
        camera->getPositionAndAxes(position, forwards, up);
        // A temporary controller serves only to turn the axes into heading, pitch and roll. A
        // level camera looking along +y with +z up shows as 90, 90, 0.
        CameraController controller;
        controller.initialise(position, forwards, up, camera->lens_sensor_dist,
                              camera->lens_shift_up_distance, camera->lens_shift_right_distance);
        const Vec3d angles = controller.getAngles();
        const QSignalBlocker rotation_blocker(vec3dRotation);
        vec3dRotation->setValue(Vec3d(angles.x * degrees_per_radian,
                                      angles.y * degrees_per_radian,
                                      angles.z * degrees_per_radian));
    }
    catch (const Vestra::VestraException&)
    {
        // A key frame that cannot turn the camera leaves the rotation shown.
    }

    apertureControl->setAperture(ui_camera->aperture);
    obstacleMapControl->setFilename(QtUtils::apiStringToQString(ui_camera->obstacle_map_path));

    // The combo box was set silently, so its slot has not run and the states must be brought up to
    // date here.
    updateControlStates();
    updateAperturePreview();
    blockSignals(was_blocked);
}

void CameraControls::updateAperturePreview()
{
    const auto* camera = dynamic_cast<const Vestra::SceneNodeCamera*>(node.getPointer());
    if (camera && camera->aperture_shape.nonNull())
        apertureControl->previewImage->setPixmap(
            QPixmap::fromImage(drawAperturePreview(*camera->aperture_shape)));
}

// Fits the controls to the chosen type: 0 shows the thin-lens sensor width, 1 the orthographic
// one, 2 neither. The lens controls are enabled for type 0, and also when the index is none of the
// three, where the sensor pages stay as they are.
void CameraControls::updateControlStates()
{
    const int index = cameraTypeCombo->currentIndex();
    bool lens_enabled = true;
    switch (index)
    {
    case 0:
        stackedSensorLabelWidget->show();
        stackedSensorSpinWidget->show();
        stackedSensorLabelWidget->setCurrentWidget(thinLensLabelPage);
        stackedSensorSpinWidget->setCurrentWidget(thinLensSpinPage);
        break;
    case 1:
        stackedSensorLabelWidget->show();
        stackedSensorSpinWidget->show();
        stackedSensorLabelWidget->setCurrentWidget(orthoLabelPage);
        stackedSensorSpinWidget->setCurrentWidget(orthoSpinPage);
        lens_enabled = false;
        break;
    case 2:
        stackedSensorLabelWidget->hide();
        stackedSensorSpinWidget->hide();
        lens_enabled = false;
        break;
    default:
        break;
    }
    for (QWidget* w : std::initializer_list<QWidget*>{
             fStop, fStopLabel, focalLengthSpin, focalLengthLabel, fovSpin, fovLabel,
             autofocusCheckbox, autofocusLabel, focusToolButton, targetDistanceLabel, shiftUpSpin,
             shiftUpLabel, shiftRightSpin, shiftRightLabel})
        w->setEnabled(lens_enabled);
    // Needs both a lens and no autofocus. The autofocus slot applies the same rule through the
    // checkbox's own enabled state, which the loop above has just set.
    targetDistanceSpin->setEnabled(lens_enabled && !autofocusCheckbox->isChecked());
    updateFocusDistanceToolTip();
}

// Goes by the spin box's enabled state, so call it after that state has been set.
void CameraControls::updateFocusDistanceToolTip()
{
    const QString tip = targetDistanceSpin->isEnabled() ? QString(short_focus_tip)
                                                        : QString(long_focus_tip);
    targetDistanceLabel->setToolTip(tip);
    targetDistanceSpin->setToolTip(tip);
}

// Keeps angle and focal length in agreement before writing. A new sensor width or focal length
// changes the angle; a new angle or focus distance keeps the angle and changes the focal length.
// Any other sender only leads to the write.
void CameraControls::onSpinChanged()
{
    QObject* const from = sender();
    if (from == sensorWidthThinLensSpin || from == focalLengthSpin)
        setFovFromLens();
    else if (from == fovSpin || from == targetDistanceSpin)
    {
        const double w = sensorWidthThinLensSpin->value() / 1000.0;
        // setFovFromLens backwards: the angle gives L, then 1/f = 1/L + 1/d gives f. With 36 mm,
        // 52.3 degrees and 2 m, f comes back as about 36 mm.
        const double L = w / (2.0 * std::tan(fovSpin->value() / degrees_per_radian / 2.0));
        const double d = targetDistanceSpin->value();
        setRealControlValueBlockingSignals(focalLengthSpin, 1.0 / (1.0 / L + 1.0 / d) * 1000.0);
    }
    writeCameraFromControls();
}

void CameraControls::onVec3Changed()
{
    writeCameraFromControls();
}

void CameraControls::writeCameraFromControls()
{
    // Blocked signals mean that setNode is still filling the controls.
    if (signalsBlocked() || node.isNull() || ui_camera.isNull())
        return;
    auto* camera = dynamic_cast<Vestra::SceneNodeCamera*>(node.getPointer());
    if (!camera)
        return;

    UICamera& c = *ui_camera;
    const int index = cameraTypeCombo->currentIndex();
    // No selection (index -1) is written as type 0.
    c.camera_type = (index == 1 || index == 2) ? index : 0;
    const double f = focalLengthSpin->value() / 1000.0;
    const double d = focusDistanceFor(f);
    // Shows the distance really used: a focal length of 100 mm with a focus distance of 0.05 m
    // raises it to 0.1001 m. Set silently, so that onSpinChanged does not change the focal length
    // in turn.
    if (d != targetDistanceSpin->value())
        setDoubleSpinValueBlockingSignals(targetDistanceSpin, d);
    c.lens_sensor_dist = 1.0 / (1.0 / f - 1.0 / d);
    c.exposure_duration = 1.0 / exposureSpin->value();
    c.focus_distance = d;
    c.sensor_width = sensorWidthThinLensSpin->value() / 1000.0;
    c.ortho_sensor_width = sensorWidthOrthoSpin->value();
    c.autofocus = autofocusCheckbox->isChecked();
    c.lens_shift_up_distance = shiftUpSpin->value() / 1000.0;
    c.lens_shift_right_distance = shiftRightSpin->value() / 1000.0;
    // The f-number is focal length over aperture diameter, hence the 2: 36 mm at f/16 gives a
    // radius of 1.125 mm.
    c.aperture_radius = f / (2.0 * fStop->value());

    c.setPosition(vec3dPosition->value());

    const Vec3d angles = vec3dRotation->value();
    Vec3d right, up, forwards;
    // The camera's previous up vector serves as the reference for a vertical view, so it is passed
    // in before c.up is replaced below.
    CameraController::basisOf(angles.x / degrees_per_radian, angles.y / degrees_per_radian,
                              angles.z / degrees_per_radian, c.up, right, up, forwards);
    c.forwards = forwards;
    c.up = up;

    editNodeNow(node, 1, [&] { c.writeToNode(*camera); });
}

void CameraControls::on_focusToolButton_clicked()
{
    emit pickFocusPoint();
}

void CameraControls::on_autofocusCheckbox_stateChanged(int state)
{
    // Runs in setNode too, where the write below returns at once and just the enabled state and
    // tool tip change.
    targetDistanceSpin->setEnabled(state != Qt::Checked &&
                                   autofocusCheckbox->isEnabled());
    updateFocusDistanceToolTip();
    writeCameraFromControls();
}

void CameraControls::on_cameraTypeCombo_currentIndexChanged(int)
{
    updateControlStates();
    writeCameraFromControls();
}

// Writes ui_camera as it stands, without gathering the other controls again.
void CameraControls::on_apertureControl_changed()
{
    auto* camera = dynamic_cast<Vestra::SceneNodeCamera*>(node.getPointer());
    if (!camera || ui_camera.isNull())
        return;
    // The aperture control has changed the shared aperture already; the announcement and the
    // preview come while the mutex is still held.
    applyNodeEdit(camera, 1,
                  [&]
                  {
                      ui_camera->writeToNode(*camera);
                      emit nodeChanged(node);
                      updateAperturePreview();
                  });
}

void CameraControls::on_obstacleMapControl_changed()
{
    auto* camera = dynamic_cast<Vestra::SceneNodeCamera*>(node.getPointer());
    if (!camera || ui_camera.isNull())
        return;
    applyNodeEdit(camera, 1,
                  [&]
                  {
                      // writeCameraFromControls does not copy the path, so a new one reaches
                      // ui_camera here.
                      ui_camera->obstacle_map_path = QtUtils::toAPIString(
                          obstacleMapControl->obstacleImagePath->getFilename());
                      ui_camera->writeToNode(*camera);
                      emit nodeChanged(node);
                  });
}
