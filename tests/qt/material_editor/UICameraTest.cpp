// The UI camera and aperture: thin-lens figures, the two sensor widths, the key frames a write
// cuts from the node (and the UI camera keeps), and apertures that keep every shape's settings.

#include "qt/material_editor/UICamera.h"

#include "api/scene/SceneNodeCamera.h"

#include <gtest/gtest.h>

#include <cmath>

using Vestra::Reference;
using Vestra::SceneNodeCamera;

namespace
{

// Makes the position components x, 2x and 3x, so that a swapped component shows: frame(1, 0.5,
// 0.3) stands at (1, 2, 3). The rotation axis is x, so that a test can tell it from the z axis of
// a frame without rotation.
Vestra::KeyFrame frame(double x, double t, double angle)
{
    Vestra::KeyFrame k;
    k.pos = Vec3d(x, 2 * x, 3 * x);
    k.time = t;
    k.axis = Vec3d(1, 0, 0);
    k.angle = angle;
    return k;
}

} // namespace

// The thin-lens equation 1/f = 1/sensor distance + 1/focus distance gives f = 0.72 / 20.036 =
// 0.035935 here. The f-number is f over the aperture's diameter, twice the radius: 0.035935 /
// 0.002 = 17.97.
TEST(UICameraTest, FocalLengthAndFNumberAreTheThinLensFigures)
{
    Reference<SceneNodeCamera> node = new SceneNodeCamera();
    node->lens_sensor_dist = 0.036;
    node->focus_distance = 20;
    node->aperture_radius = 0.001;
    UICamera camera;
    camera.readFromNode(*node);
    const double f = 1.0 / (1.0 / 0.036 + 1.0 / 20.0);
    EXPECT_DOUBLE_EQ(camera.getFocalLength(), f);
    // The literal figures guard against a mistake shared by the code and the formula repeated
    // above.
    EXPECT_NEAR(camera.getFocalLength(), 0.035935, 5e-7);
    EXPECT_NEAR(camera.getFNumber(), 17.97, 0.005);
    EXPECT_DOUBLE_EQ(camera.getFNumber(), f / 0.002);
}

// The UI camera keeps one width for the two perspective types and one for the orthographic type,
// while the node has a single field for both. A read fills the width that belongs to the node's
// type and leaves the other at its starting value, 0.036 or 50.
TEST(UICameraTest, EachCameraTypeReadsAndWritesItsOwnSensorWidth)
{
    struct Case
    {
        SceneNodeCamera::CameraType read_type;
        double read_width;
        double expect_perspective; // the UI's sensor width after reading
        double expect_ortho;
    };
    const Case cases[] = {
        {SceneNodeCamera::ThinLensPerspective, 0.024, 0.024, 50.0},
        {SceneNodeCamera::Spherical, 0.05, 0.05, 50.0},
        {SceneNodeCamera::Orthographic, 10.0, 0.036, 10.0},
    };
    for (const Case& c : cases)
    {
        Reference<SceneNodeCamera> node = new SceneNodeCamera();
        node->camera_type = c.read_type;
        node->sensor_width = c.read_width;
        UICamera camera;
        camera.readFromNode(*node);
        EXPECT_EQ(camera.sensor_width, c.expect_perspective) << c.read_type;
        EXPECT_EQ(camera.ortho_sensor_width, c.expect_ortho) << c.read_type;

        // Switching the type on the page writes the width last used with that type.
        for (int type = 0; type < 3; ++type)
        {
            // Type 1 is the orthographic one. The order 0, 1, 2 goes back to a perspective type
            // after the orthographic write, so it also shows that the write did not disturb the
            // other width: the last row writes 0.036, 10 and 0.036.
            camera.camera_type = type;
            camera.writeToNode(*node);
            EXPECT_EQ(int(node->camera_type), type);
            EXPECT_EQ(node->sensor_width, type == 1 ? c.expect_ortho : c.expect_perspective)
                << c.read_type << " written as " << type;
        }
    }

    // A type outside the three writes neither.
    Reference<SceneNodeCamera> node = new SceneNodeCamera();
    node->sensor_width = 0.02;
    UICamera camera;
    camera.readFromNode(*node);
    camera.camera_type = 7;
    // Set after the read so that it differs from the node's 0.02; otherwise a write of the width
    // would go unnoticed.
    camera.sensor_width = 0.5;
    camera.writeToNode(*node);
    EXPECT_EQ(node->camera_type, SceneNodeCamera::ThinLensPerspective);
    EXPECT_EQ(node->sensor_width, 0.02);
}

// Three rotated frames go in, and the node is left with the first one alone, its position and time
// kept and its rotation replaced by angle 0 about z. The node's directions must come through the
// write unchanged.
TEST(UICameraTest, WritingCutsTheNodesKeyFramesToTheFirstWithoutRotation)
{
    Reference<SceneNodeCamera> node = new SceneNodeCamera();
    node->keyframes.push_back(frame(1, 0.5, 0.3));
    node->keyframes.push_back(frame(2, 1.0, 0.6));
    node->keyframes.push_back(frame(3, 1.5, 0.9));
    node->up = Vec3d(0, 0.6, 0.8);
    node->forwards = Vec3d(1, 0, 0);
    UICamera camera;
    camera.readFromNode(*node);
    ASSERT_EQ(camera.keyframes.size(), 3u);

    camera.writeToNode(*node);
    ASSERT_EQ(node->keyframes.size(), 1u);
    const Vestra::KeyFrame& k = node->keyframes[0];
    EXPECT_EQ(k.pos.x, 1);
    EXPECT_EQ(k.pos.y, 2);
    EXPECT_EQ(k.pos.z, 3);
    EXPECT_EQ(k.time, 0.5);
    EXPECT_EQ(k.axis.x, 0);
    EXPECT_EQ(k.axis.y, 0);
    EXPECT_EQ(k.axis.z, 1);
    EXPECT_EQ(k.angle, 0);
    EXPECT_EQ(node->up.y, 0.6);
    EXPECT_EQ(node->forwards.x, 1);
    // The UI camera keeps its whole list (and its rotations).
    ASSERT_EQ(camera.keyframes.size(), 3u);
    EXPECT_EQ(camera.keyframes[0].angle, 0.3);
    EXPECT_EQ(camera.keyframes[2].pos.x, 3);
}

// An empty list reads as the origin. The first setPosition has to create a frame, and a later one
// changes the first frame in place, leaving those after it alone.
TEST(UICameraTest, SetPositionMovesTheFirstKeyFrameOrAddsOneAtTimeZero)
{
    UICamera camera;
    const Vec3d origin = camera.getPosition();
    EXPECT_EQ(origin.x, 0);
    EXPECT_EQ(origin.y, 0);
    EXPECT_EQ(origin.z, 0);

    camera.setPosition(Vec3d(4, 5, 6));
    ASSERT_EQ(camera.keyframes.size(), 1u);
    EXPECT_EQ(camera.keyframes[0].time, 0);
    EXPECT_EQ(camera.keyframes[0].axis.z, 1);
    EXPECT_EQ(camera.keyframes[0].angle, 0);
    EXPECT_EQ(camera.getPosition().y, 5);

    // A second frame at x = 9 shows that the next call neither appends a frame nor moves the whole
    // list.
    camera.keyframes.push_back(frame(9, 2, 0));
    camera.setPosition(Vec3d(7, 8, 9));
    ASSERT_EQ(camera.keyframes.size(), 2u);
    EXPECT_EQ(camera.keyframes[0].pos.x, 7);
    EXPECT_EQ(camera.keyframes[1].pos.x, 9);
}

// Reads from one node and writes to a new one, so the values can reach the target only through the
// UI camera. The numbers differ from each other, so two exchanged fields would fail.
TEST(UICameraTest, EveryLensValueRoundTripsThroughTheNode)
{
    Reference<SceneNodeCamera> source = new SceneNodeCamera();
    source->setName("Main camera");
    source->aperture_radius = 0.002;
    source->focus_distance = 3.5;
    source->lens_sensor_dist = 0.05;
    source->exposure_duration = 0.125;
    source->lens_shift_up_distance = 0.001;
    source->lens_shift_right_distance = -0.002;
    source->autofocus = false;
    source->obstacle_map_path = "dust.png";
    UICamera camera;
    camera.readFromNode(*source);
    Reference<SceneNodeCamera> target = new SceneNodeCamera();
    camera.writeToNode(*target);
    EXPECT_EQ(target->getName().toStdString(), "Main camera");
    EXPECT_EQ(target->aperture_radius, 0.002);
    EXPECT_EQ(target->focus_distance, 3.5);
    EXPECT_EQ(target->lens_sensor_dist, 0.05);
    EXPECT_EQ(target->exposure_duration, 0.125);
    EXPECT_EQ(target->lens_shift_up_distance, 0.001);
    EXPECT_EQ(target->lens_shift_right_distance, -0.002);
    EXPECT_FALSE(target->autofocus);
    EXPECT_EQ(target->obstacle_map_path.toStdString(), "dust.png");
    // The source had no key frames, and the write must not invent one.
    EXPECT_TRUE(target->keyframes.empty());
}

// The shape number, 0 for circular, 1 for generated and 2 for image, only selects what buildShape
// makes. The settings of the shapes not selected stay in the record, so the blades read here
// survive a switch to the circle and back.
TEST(UICameraTest, ApertureShapesKeepTheirSettingsAcrossASwitch)
{
    UIAperture aperture;
    aperture.readFromShape(new Vestra::ApertureGenerated(6, 0.1, 0.9, 0.25));
    EXPECT_EQ(aperture.shape, 1);
    aperture.shape = 0;
    EXPECT_EQ(aperture.buildShape()->getType(), 0);
    aperture.shape = 1;
    const Reference<Vestra::ApertureShape> generated = aperture.buildShape();
    ASSERT_EQ(generated->getType(), 1);
    const auto& g = static_cast<const Vestra::ApertureGenerated&>(*generated);
    EXPECT_EQ(g.num_blades, 6);
    EXPECT_EQ(g.blade_offset, 0.1);
    EXPECT_EQ(g.blade_curvature_radius, 0.9);
    EXPECT_EQ(g.start_angle, 0.25);

    aperture.readFromShape(new Vestra::ApertureImage("hexagon.png"));
    EXPECT_EQ(aperture.shape, 2);
    const Reference<Vestra::ApertureShape> image = aperture.buildShape();
    ASSERT_EQ(image->getType(), 2);
    EXPECT_EQ(static_cast<const Vestra::ApertureImage&>(*image).path.toStdString(), "hexagon.png");
    // The generated settings are still there.
    EXPECT_EQ(aperture.num_blades, 6);

    aperture.readFromShape(new Vestra::ApertureCircular());
    EXPECT_EQ(aperture.shape, 0);
    EXPECT_EQ(aperture.buildShape()->getType(), 0);
    // An unknown kind builds a circle.
    aperture.shape = 5;
    // Numbers outside 0 to 2 do not fail, unlike the unknown kinds of the channel records.
    EXPECT_EQ(aperture.buildShape()->getType(), 0);
}

// A write puts a newly built shape into the node rather than changing the old one, which leaves
// any other holder of the old shape unaffected.
TEST(UICameraTest, TheNodesApertureIsReadAndReplacedByANewShape)
{
    Reference<SceneNodeCamera> node = new SceneNodeCamera();
    node->aperture_shape = new Vestra::ApertureGenerated(5, 0.2, 0.7, 0.1);
    // Kept as a bare address for comparison only: the write drops the node's reference, so the old
    // shape may be gone by then.
    const Vestra::ApertureShape* before = node->aperture_shape.getPointer();
    UICamera camera;
    camera.readFromNode(*node);
    EXPECT_EQ(camera.aperture->num_blades, 5);
    camera.writeToNode(*node);
    EXPECT_NE(node->aperture_shape.getPointer(), before);
    // The shapes are separate objects, so their settings are compared through the hash.
    EXPECT_EQ(Vestra::ApertureShape::getHash(*node->aperture_shape),
              Vestra::ApertureShape::getHash(Vestra::ApertureGenerated(5, 0.2, 0.7, 0.1)));
}
