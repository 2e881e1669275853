// The camera page: its form, the type-dependent rows, the lens maths and their limits, what
// showing a node does and does not do, and each kind of edit's single write and announcement.

#include "api/scene/SceneNodeCamera.h"
#include "api/scene/SceneNodeRoot.h"
#include "qt/renderview/CameraControls.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

namespace
{

const char* const short_tip = "Distance from camera to focus plane (in front of camera)";
// Expected whenever the focal distance box is disabled, also when the camera type rather than
// autofocus is the cause.
const char* const long_tip =
    "Distance from camera to focus plane (in front of camera).  Disabled when autofocus is "
    "enabled.";

// Gives each test a new scene with one camera and a page that is already visible but shows no
// node; tests call setNode themselves, so the form can also be examined before that.
class CameraControlsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = new Vestra::SceneNodeRoot();
        camera = new Vestra::SceneNodeCamera();
        camera->setPosition(Vec3d(1, 2, 3));
        camera->forwards = Vec3d(0, 1, 0);
        camera->up = Vec3d(0, 0, 1);
        camera->sensor_width = 0.036;
        camera->focus_distance = 10;
        // The thin-lens equation 1/L = 1/f - 1/d with f = 50 mm and d = 10 m: 1/L = 20 - 0.1 =
        // 19.9, so L is about 0.05025 m. The node stores L, not the focal length, and the page has
        // to work back to 50 mm from it.
        camera->lens_sensor_dist = 1.0 / (1.0 / 0.05 - 1.0 / 10);
        // The radius is f / (2 N), here 0.05 / 16 = 0.003125 m for f/8.
        camera->aperture_radius = 0.05 / (2 * 8);
        camera->exposure_duration = 0.01;
        camera->autofocus = false;
        root->addNode(camera);
        page = std::make_unique<CameraControls>();
        // isVisible is false for children of a window that is not shown, so the checks on the
        // sensor rows depend on this call.
        page->show();
    }

    // Members are destroyed in reverse order of declaration, which would release the scene nodes
    // before the page. Resetting it here makes the page go first, while the camera it may point to
    // is still held.
    void TearDown() override { page.reset(); }

    std::unique_ptr<CameraControls> page;
    Vestra::Reference<Vestra::SceneNodeRoot> root;
    Vestra::Reference<Vestra::SceneNodeCamera> camera;
};

// No node is set, so the values are those the form itself starts with.
TEST_F(CameraControlsTest, FormHoldsTheControlsWithTheirRangesAndSliderMappings)
{
    EXPECT_EQ(1, page->nodeType());
    EXPECT_EQ("Form", page->windowTitle().toStdString());
    ASSERT_EQ(3, page->cameraTypeCombo->count());
    EXPECT_EQ("Thin-Lens Perspective", page->cameraTypeCombo->itemText(0).toStdString());
    EXPECT_EQ("Orthographic", page->cameraTypeCombo->itemText(1).toStdString());
    EXPECT_EQ("Spherical", page->cameraTypeCombo->itemText(2).toStdString());

    // The spin box accepts minimum to maximum, while the slider covers only slider_from to
    // slider_to, in resolution steps.
    struct Real
    {
        const char* name;
        RealControl* control;
        double minimum, maximum, value;
        double slider_from, slider_to;
        int resolution;
    };
    // The f-stop slider, for example, spans 0.1 to 32 in 319 steps, which is 0.1 a step, although
    // its spin box goes on to 128. The shift sliders take 80 steps of 0.5 from -20 to 20.
    const Real reals[] = {
        {"fStop", page->fStop, 0.1, 128, 16, 0.1, 32, 319},
        {"focalLengthSpin", page->focalLengthSpin, 1, 10000, 36, 1, 100, 99},
        {"sensorWidthOrthoSpin", page->sensorWidthOrthoSpin, 0.01, 1000000, 128, 1, 1000, 999},
        {"sensorWidthThinLensSpin", page->sensorWidthThinLensSpin, 1, 2000, 36, 1, 100, 99},
        {"shiftUpSpin", page->shiftUpSpin, -1000, 1000, 0, -20, 20, 80},
        {"shiftRightSpin", page->shiftRightSpin, -1000, 1000, 0, -20, 20, 80},
    };
    for (const Real& r : reals)
    {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.name, r.control->objectName().toStdString());
        EXPECT_DOUBLE_EQ(r.minimum, r.control->realSpin->minimum());
        EXPECT_DOUBLE_EQ(r.maximum, r.control->realSpin->maximum());
        EXPECT_DOUBLE_EQ(r.value, r.control->value());
        EXPECT_EQ(r.resolution, r.control->realSlider->maximum());
        // The slider's ends and its middle.
        const QSignalBlocker blocker(r.control);
        r.control->setValue(r.slider_to);
        EXPECT_EQ(r.resolution, r.control->realSlider->value());
        // A quarter of the way along, where the position has to be rounded down: for the f-stop,
        // 8.075 lies at step 79.75 and the expected 319 / 4 is 79 in whole numbers.
        r.control->setValue(r.slider_from + 0.25 * (r.slider_to - r.slider_from));
        EXPECT_EQ(r.resolution / 4, r.control->realSlider->value());
        r.control->setValue(r.value);
    }
    EXPECT_DOUBLE_EQ(0.5, page->fStop->realSpin->singleStep());

    struct Spin
    {
        QDoubleSpinBox* spin;
        double minimum, maximum, value, step;
        int decimals;
    };
    // The columns are minimum, maximum, value, step and decimals. The focal distance needs four
    // decimals, since a QDoubleSpinBox rounds its limits to them and 1e-4 would otherwise become
    // 0.
    const Spin spins[] = {
        {page->exposureSpin, 0.01, 10000, 100, 10, 2},
        {page->fovSpin, 0.2, 174, 60, 1, 2},
        {page->targetDistanceSpin, 1e-4, 1e8, 10, 1, 4},
    };
    for (const Spin& s : spins)
    {
        SCOPED_TRACE(s.spin->objectName().toStdString());
        EXPECT_DOUBLE_EQ(s.minimum, s.spin->minimum());
        EXPECT_DOUBLE_EQ(s.maximum, s.spin->maximum());
        EXPECT_DOUBLE_EQ(s.value, s.spin->value());
        EXPECT_DOUBLE_EQ(s.step, s.spin->singleStep());
        EXPECT_EQ(s.decimals, s.spin->decimals());
        EXPECT_EQ(70, s.spin->maximumWidth());
    }

    const std::pair<QLabel*, const char*> labels[] = {
        {page->cameraTypeLabel, "Camera Type:"},
        {page->fStopLabel, "F-Stop:"},
        {page->exposureLabel, "Exposure (1/s):"},
        {page->focalLengthLabel, "Focal Length (mm):"},
        {page->sensorWidthOrthoLabel, "Sensor Width (m):"},
        {page->sensorWidthThinLensLabel, "Sensor Width (mm):"},
        {page->fovLabel, "Field of View:"},
        {page->autofocusLabel, "Autofocus:"},
        {page->targetDistanceLabel, "Focal Distance (m):"},
        {page->shiftUpLabel, "Shift Up (mm):"},
        {page->shiftRightLabel, "Shift Right (mm):"},
        {page->label, "Aperture:"},
        {page->label_2, "Obstacle Map:"},
    };
    for (const auto& l : labels)
        EXPECT_EQ(l.second, l.first->text().toStdString());
    EXPECT_EQ("Pick focus point", page->focusToolButton->text().toStdString());
    EXPECT_FALSE(page->focusToolButton->isCheckable());
    EXPECT_EQ(1, page->stackedSensorLabelWidget->currentIndex());
    EXPECT_EQ("X", page->vec3dPosition->lblX->text().toStdString());
    EXPECT_EQ("H", page->vec3dRotation->lblX->text().toStdString());
    EXPECT_EQ(" m", page->vec3dPosition->spinX->suffix().toStdString());
    EXPECT_EQ(QString::fromUtf8(" \u00b0"), page->vec3dRotation->spinZ->suffix());
    EXPECT_DOUBLE_EQ(-1e9, page->vec3dRotation->spinY->minimum());
    EXPECT_TRUE(page->autofocusCheckbox->property("checkBoxToAlign").toBool());
}

TEST_F(CameraControlsTest, CameraTypeShowsTheSensorRowsAndEnablesTheLens)
{
    page->setNode(camera);
    // The types are visited as 2, 1, 0 so that each later call really changes the index; a combo
    // box does not signal when its present index is set again.
    page->cameraTypeCombo->setCurrentIndex(2);
    EXPECT_FALSE(page->stackedSensorLabelWidget->isVisible());
    EXPECT_FALSE(page->stackedSensorSpinWidget->isVisible());
    // The casts give the braced list a single element type, which the range-based for needs to
    // deduce it.
    for (QWidget* w : {(QWidget*)page->fStop, (QWidget*)page->focalLengthSpin,
                       (QWidget*)page->fovSpin, (QWidget*)page->focusToolButton,
                       (QWidget*)page->targetDistanceSpin, (QWidget*)page->shiftUpSpin})
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    // Exposure does not depend on the lens, so it stays editable for a camera type without one.
    EXPECT_TRUE(page->exposureSpin->isEnabled());
    EXPECT_EQ(Vestra::SceneNodeCamera::Spherical, camera->camera_type);

    page->cameraTypeCombo->setCurrentIndex(1);
    EXPECT_TRUE(page->stackedSensorLabelWidget->isVisible());
    EXPECT_TRUE(page->sensorWidthOrthoLabel->isVisible());
    EXPECT_TRUE(page->sensorWidthOrthoSpin->isVisible());
    EXPECT_FALSE(page->sensorWidthThinLensSpin->isVisible());
    EXPECT_FALSE(page->fStop->isEnabled());
    // Autofocus is off here; the long text comes from the orthographic type.
    EXPECT_EQ(long_tip, page->targetDistanceSpin->toolTip().toStdString());

    page->cameraTypeCombo->setCurrentIndex(0);
    EXPECT_TRUE(page->sensorWidthThinLensSpin->isVisible());
    EXPECT_TRUE(page->targetDistanceSpin->isEnabled());
    EXPECT_EQ(short_tip, page->targetDistanceSpin->toolTip().toStdString());
    EXPECT_EQ(short_tip, page->targetDistanceLabel->toolTip().toStdString());
}

// The checkbox has to do three things at once: switch the distance box, change the tool tip on
// both the box and its label, and write the node's flag.
TEST_F(CameraControlsTest, AutofocusDisablesTheFocusDistanceWithTheLongToolTip)
{
    page->setNode(camera);
    page->autofocusCheckbox->setChecked(true);
    EXPECT_FALSE(page->targetDistanceSpin->isEnabled());
    EXPECT_EQ(long_tip, page->targetDistanceSpin->toolTip().toStdString());
    EXPECT_EQ(long_tip, page->targetDistanceLabel->toolTip().toStdString());
    EXPECT_TRUE(camera->autofocus);
    page->autofocusCheckbox->setChecked(false);
    EXPECT_TRUE(page->targetDistanceSpin->isEnabled());
    EXPECT_EQ(short_tip, page->targetDistanceSpin->toolTip().toStdString());
}

// 36 mm at 60 degrees: L = 0.036 / (2 tan 30) = 0.0311769 m; focused at 5 m the focal length is
// 1 / (1/L + 1/5) = 30.98 mm.
TEST_F(CameraControlsTest, NewFocusDistanceKeepsTheFieldOfViewAndChangesTheFocalLength)
{
    page->setNode(camera);
    page->sensorWidthThinLensSpin->setValue(36);
    // At the 10 m focus set so far this gives a focal length of 1 / (1/0.0311769 + 1/10) = 31.08
    // mm. The new distance below must lower it to 30.98 mm, while L and with it the field of view
    // stay put.
    page->fovSpin->setValue(60);
    page->targetDistanceSpin->setValue(5);
    EXPECT_NEAR(60, page->fovSpin->value(), 1e-9);
    // The tolerance is half of the last digit given in 30.98.
    EXPECT_NEAR(30.98, page->focalLengthSpin->value(), 0.005);
    const double L = 0.036 / (2 * std::tan(M_PI / 6));
    EXPECT_NEAR(L, camera->lens_sensor_dist, 1e-6);
    EXPECT_DOUBLE_EQ(5, camera->focus_distance);
}

// A focus distance at or inside the focal length would give an infinite or negative
// lens-to-sensor distance: the page moves it to 1.001 f.
TEST_F(CameraControlsTest, FocusDistanceIsKeptBeyondTheFocalLength)
{
    page->setNode(camera);
    // A new distance keeps the field of view, so the focal length shrinks below it ...
    page->targetDistanceSpin->setValue(0.05);
    // With L kept at about 0.05025 m, the focal length becomes 1 / (19.9 + 1/0.05), or about 25
    // mm, so the 50 mm distance is still valid.
    EXPECT_LT(page->focalLengthSpin->value(), 50);
    // ... and a focal length typed afterwards pushes the distance out.
    page->focalLengthSpin->setValue(50);
    // 50 mm typed against a distance of 50 mm would make 1/f - 1/d zero and L infinite. The
    // distance is therefore moved to 1.001 * 50 mm = 0.05005 m.
    EXPECT_NEAR(0.05005, camera->focus_distance, 1e-9);
    EXPECT_GT(camera->lens_sensor_dist, 0);
    EXPECT_TRUE(std::isfinite(camera->lens_sensor_dist));
    // The box shows four decimals and cannot hold 0.05005, so it may differ from the node by up to
    // half a step.
    EXPECT_NEAR(0.05005, page->targetDistanceSpin->value(), 1e-4);
    // The distance moves to 1.001 m and L becomes f d / (d - f) = 1.001 / 0.001 = 1001 m. The
    // field of view, about 0.002 degrees, is far below the 0.2 that its box can hold, so only its
    // being finite is checked.
    page->focalLengthSpin->setValue(1000);
    EXPECT_TRUE(std::isfinite(camera->lens_sensor_dist));
    EXPECT_GT(camera->lens_sensor_dist, 0);
    EXPECT_TRUE(std::isfinite(page->fovSpin->value()));
}

TEST_F(CameraControlsTest, ShowingANodeWritesAndEmitsNothing)
{
    // A bit that the page does not use itself, so both a set and a cleared flag would show after
    // setNode.
    camera->setDirtyFlags(4);
    const std::string xml = camera->writeXMLString().toStdString();
    QSignalSpy changed(page.get(), &BaseNodeEditor::nodeChanged);
    page->setNode(camera);
    EXPECT_EQ(0, changed.count());
    EXPECT_EQ(xml, camera->writeXMLString().toStdString());
    EXPECT_EQ(4u, camera->getDirtyFlags());
    // If the page's signals were left blocked after the node is shown, later edits would go
    // unannounced.
    EXPECT_FALSE(page->signalsBlocked());
    // Worked back from the stored L and focus distance: 1 / (19.9 + 0.1) = 0.05 m.
    EXPECT_NEAR(50, page->focalLengthSpin->value(), 1e-9);
    EXPECT_NEAR(8, page->fStop->value(), 1e-9);
    EXPECT_NEAR(100, page->exposureSpin->value(), 1e-9);
    EXPECT_DOUBLE_EQ(3, page->vec3dPosition->value().z);
    // About 39.4 degrees. The box rounds to two decimals, hence a tolerance of half a hundredth.
    EXPECT_NEAR(2 * std::atan(0.036 / (2 * camera->lens_sensor_dist)) * 180 / M_PI,
                page->fovSpin->value(), 0.005);

    // A duration of 0 leaves the exposure box alone.
    page->exposureSpin->setValue(250);
    // Drops the announcement made by the edit to 250, so that the count below belongs to setNode
    // alone.
    changed.clear();
    camera->exposure_duration = 0;
    page->setNode(camera);
    // The box shows 1 / duration, which has no value for 0, so the number typed before stays.
    EXPECT_DOUBLE_EQ(250, page->exposureSpin->value());
    EXPECT_EQ(0, changed.count());
}

TEST_F(CameraControlsTest, RotationGivesForwardsAndUp)
{
    page->setNode(camera);
    struct Case
    {
        Vec3d hpr, forwards, up;
    };
    // The angles are in degrees and follow heading from +x, pitch from +z, then roll. In the last
    // row the view is along +x, where the unrolled right is forwards x up = (0, -1, 0); a roll of
    // 90 turns up all the way onto it.
    const Case cases[] = {
        {Vec3d(90, 90, 0), Vec3d(0, 1, 0), Vec3d(0, 0, 1)},
        {Vec3d(0, 90, 0), Vec3d(1, 0, 0), Vec3d(0, 0, 1)},
        {Vec3d(0, 90, 90), Vec3d(1, 0, 0), Vec3d(0, -1, 0)},
    };
    for (const Case& c : cases)
    {
        page->vec3dRotation->setValue(c.hpr);
        EXPECT_NEAR(c.forwards.x, camera->forwards.x, 1e-9);
        EXPECT_NEAR(c.forwards.y, camera->forwards.y, 1e-9);
        EXPECT_NEAR(c.forwards.z, camera->forwards.z, 1e-9);
        EXPECT_NEAR(c.up.x, camera->up.x, 1e-9);
        EXPECT_NEAR(c.up.y, camera->up.y, 1e-9);
        EXPECT_NEAR(c.up.z, camera->up.z, 1e-9);
    }
}

// The edits run in order on the same node and are not undone, so their order matters: the f-stop
// and the shift come while the lens applies, and the orthographic width only after the type has
// been switched.
TEST_F(CameraControlsTest, EachEditWritesOnceWithItsDirtyBitAndAnnounces)
{
    page->setNode(camera);
    QSignalSpy changed(page.get(), &BaseNodeEditor::nodeChanged);
    camera->setDirtyFlags(4);
    struct Edit
    {
        const char* name;
        std::function<void()> make;
        std::function<bool()> written;
    };
    // Lengths in mm and the exposure in 1/s are converted on the way to the node: f/4 gives 0.05 /
    // 8 = 0.00625 m, 50 gives 0.02 s and a shift of 2 gives 0.002 m. The orthographic width is
    // already in metres and is stored as 64.
    const Edit edits[] = {
        {"f-stop", [&] { page->fStop->setValue(4); },
         [&] { return std::abs(camera->aperture_radius - 0.05 / 8) < 1e-9; }},
        {"exposure", [&] { page->exposureSpin->setValue(50); },
         [&] { return std::abs(camera->exposure_duration - 0.02) < 1e-12; }},
        {"shift", [&] { page->shiftUpSpin->setValue(2); },
         [&] { return std::abs(camera->lens_shift_up_distance - 0.002) < 1e-12; }},
        {"position", [&] { page->vec3dPosition->spinX->setValue(7); },
         [&] { return camera->getPosition().x == 7; }},
        {"type", [&] { page->cameraTypeCombo->setCurrentIndex(1); },
         [&] { return camera->camera_type == Vestra::SceneNodeCamera::Orthographic; }},
        {"ortho width", [&] { page->sensorWidthOrthoSpin->setValue(64); },
         [&] { return camera->sensor_width == 64; }},
        {"autofocus", [&] { page->autofocusCheckbox->setChecked(true); },
         [&] { return camera->autofocus; }},
    };
    for (const Edit& e : edits)
    {
        SCOPED_TRACE(e.name);
        changed.clear();
        e.make();
        EXPECT_TRUE(e.written());
        // ASSERT rather than EXPECT, because the next check reads the first recorded signal and
        // there has to be one.
        ASSERT_EQ(1, changed.count());
        EXPECT_EQ(camera.getPointer(),
                  changed[0][0].value<Vestra::SceneNodeRef>().getPointer());
        // 5 is 4 | 1: the page adds its own bit and keeps the one that was set before the edits.
        EXPECT_EQ(5u, camera->getDirtyFlags());
    }

    // The aperture and the obstacle map announce once too.
    changed.clear();
    // Emits the control's signal directly, standing in for an edit made inside the control.
    page->apertureControl->changed();
    EXPECT_EQ(1, changed.count());
    changed.clear();
    page->obstacleMapControl->obstacleImagePath->setFilename("/tmp/obstacle.png");
    // The spy was cleared before setFilename, so the count of 1 covers both calls: setting the
    // path in code adds no announcement of its own.
    page->obstacleMapControl->changed();
    EXPECT_EQ(1, changed.count());
    EXPECT_EQ("/tmp/obstacle.png", camera->obstacle_map_path.toStdString());
}

TEST_F(CameraControlsTest, JunkTypedIntoASpinBoxLeavesTheNode)
{
    page->setNode(camera);
    QSignalSpy changed(page.get(), &BaseNodeEditor::nodeChanged);
    const std::string xml = camera->writeXMLString().toStdString();
    page->exposureSpin->setFocus();
    page->exposureSpin->selectAll();
    // The whole text is selected, so the first accepted key would replace it. The spin box's
    // validator rejects each of these, which leaves 100.00 in place.
    QTest::keyClicks(page->exposureSpin, "abc;!");
    EXPECT_EQ("100.00", page->exposureSpin->text().toStdString());
    EXPECT_EQ(0, changed.count());
    page->targetDistanceSpin->setFocus();
    page->targetDistanceSpin->selectAll();
    // The minimum is positive, so a minus sign is refused as well as the letter.
    QTest::keyClicks(page->targetDistanceSpin, "--e");
    EXPECT_EQ(0, changed.count());
    EXPECT_EQ(xml, camera->writeXMLString().toStdString());
}

TEST_F(CameraControlsTest, PickFocusPointIsAskedOnce)
{
    // A real mouse click goes through the button, so a connection made twice would be counted as
    // 2.
    QSignalSpy picks(page.get(), &CameraControls::pickFocusPoint);
    QTest::mouseClick(page->focusToolButton, Qt::LeftButton);
    EXPECT_EQ(1, picks.count());
}

TEST_F(CameraControlsTest, NullNodeKeepsTheControls)
{
    page->setNode(camera);
    const double f = page->focalLengthSpin->value();
    // Detaches the page from the camera without clearing the form, so the focal length still shows
    // the last node's value.
    page->setNode(Vestra::SceneNodeRef());
    EXPECT_DOUBLE_EQ(f, page->focalLengthSpin->value());
    QSignalSpy changed(page.get(), &BaseNodeEditor::nodeChanged);
    // The control itself accepts the new value, but there is no node to write to and so nothing to
    // announce.
    page->focalLengthSpin->setValue(70);
    EXPECT_EQ(0, changed.count());
}

} // namespace
