/*
 * Exercises a camera node from its XML to its geometry, file paths, copying and UIDs, along with
 * the aperture shapes it holds. Lens formulas and shape hashes are compared with results that
 * Python computes from equivalent expressions. Position, axes and bounds all come from the key
 * frames, so tests build the frames first and then query the camera. Bounds, path and UID work is
 * requested by passing an operation object to the camera, which reads its inputs from that object
 * and leaves any results in it.
 */
#include "api/scene/ApertureShape.h"
#include "api/host/BufferOStream.h"
#include "api/scene/SceneNodeCamera.h"
#include "api/scene/SceneNodeOperation.h"
#include "api/host/VestraException.h"
#include "api/scene/XMLWriter.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

using namespace Vestra;

namespace
{

const double PI = 3.14159265358979323846;

std::string xmlOf(const SceneNode& node)
{
    return node.writeXMLString().toStdString();
}

// Runs the script from a temporary file and returns its standard output line by line. A failed run
// is recorded but does not stop the caller, which may get too few lines; callers therefore assert
// the count before they index.
std::vector<std::string> runPython(const std::string& script)
{
    ExternalTool::ScratchDir dir;
    const std::string path = dir.write("s.py", script);
    const auto r = ExternalTool::run("/usr/bin/python3 '" + path + "'");
    EXPECT_EQ(r.exit_status, 0);
    std::vector<std::string> lines;
    std::istringstream s(r.output);
    std::string line;
    while (std::getline(s, line))
        lines.push_back(line);
    return lines;
}

// A new camera has no obstacle map and no key frames, so neither element appears, while autofocus
// is on and shows as an empty element.
TEST(SceneNodeCameraTest, DefaultCameraWritesItsElement)
{
    SceneNodeCamera camera;
    camera.setUID(3);
    EXPECT_EQ(xmlOf(camera), "<camera>\n"
                             "\t<uid>3</uid>\n"
                             "\t<name>Camera</name>\n"
                             "\t<aperture_radius>0.001</aperture_radius>\n"
                             "\t<focus_distance>20</focus_distance>\n"
                             "\t<sensor_width>0.036</sensor_width>\n"
                             "\t<lens_sensor_dist>0.036</lens_sensor_dist>\n"
                             "\t<exposure_duration>0.333</exposure_duration>\n"
                             "\t<lens_shift_up_distance>0</lens_shift_up_distance>\n"
                             "\t<lens_shift_right_distance>0</lens_shift_right_distance>\n"
                             "\t<autofocus/>\n"
                             "\t<aperture_shape>\n"
                             "\t\t<circular/>\n"
                             "\t</aperture_shape>\n"
                             "\t<up>0 0 1</up>\n"
                             "\t<forwards>0 1 0</forwards>\n"
                             "\t<camera_type>thin-lens-perspective</camera_type>\n"
                             "</camera>\n");
}

TEST(SceneNodeCameraTest, FullCameraWritesOptionalPartsAtTheirDepths)
{
    SceneNodeCamera camera;
    camera.setUID(1);
    camera.autofocus = false;
    camera.obstacle_map_path = "dust & scratches.png";
    // The arguments are blade count, blade offset, curvature radius and start angle, in the same
    // order as the XML lines.
    camera.aperture_shape = new ApertureGenerated(6, 0.25, 1.5, -0.5);
    KeyFrame k;
    k.pos = Vec3d(1, 2, 3);
    k.angle = 0.5;
    camera.keyframes.push_back(k);
    camera.camera_type = SceneNodeCamera::Spherical;
    XMLWriteOptions options;
    BufferOStream stream;
    camera.writeXML(stream, 1, options);
    const std::string xml = stream.getStdString();
    // One long search text also proves that the parts are adjacent: nothing may stand between the
    // lens shift, obstacle map, aperture shape and first key frame. All tabs are one more than in
    // a camera written at depth 0.
    EXPECT_NE(xml.find("\t\t<lens_shift_right_distance>0</lens_shift_right_distance>\n"
                       "\t\t<obstacle_map>\n"
                       "\t\t\t<path>dust &amp; scratches.png</path>\n"
                       "\t\t</obstacle_map>\n"
                       "\t\t<aperture_shape>\n"
                       "\t\t\t<generated>\n"
                       "\t\t\t\t<num_blades>6</num_blades>\n"
                       "\t\t\t\t<blade_offset>0.25</blade_offset>\n"
                       "\t\t\t\t<blade_curvature_radius>1.5</blade_curvature_radius>\n"
                       "\t\t\t\t<start_angle>-0.5</start_angle>\n"
                       "\t\t\t</generated>\n"
                       "\t\t</aperture_shape>\n"
                       "\t\t<keyframe>\n"),
              std::string::npos)
        << xml;
    EXPECT_EQ(xml.find("autofocus"), std::string::npos);
    EXPECT_NE(xml.find("\t\t<camera_type>spherical</camera_type>\n\t</camera>\n"),
              std::string::npos);

    // The last two cases, 7 and -1, lie outside the known types; the element is then still
    // written, with empty text.
    struct TypeCase
    {
        int32_t type;
        const char* line;
    };
    for (const TypeCase& c :
         {TypeCase{0, "<camera_type>thin-lens-perspective</camera_type>"},
          TypeCase{1, "<camera_type>orthographic</camera_type>"},
          TypeCase{2, "<camera_type>spherical</camera_type>"},
          TypeCase{7, "<camera_type></camera_type>"}, TypeCase{-1, "<camera_type></camera_type>"}})
    {
        camera.camera_type = static_cast<SceneNodeCamera::CameraType>(c.type);
        EXPECT_NE(xmlOf(camera).find(c.line), std::string::npos) << c.type;
    }

    ApertureImage image("a<b.png");
    BufferOStream s2;
    image.writeXML(s2, 0, options);
    EXPECT_EQ(s2.getStdString(), "<aperture_shape>\n"
                                 "\t<image>\n"
                                 "\t\t<path>a&lt;b.png</path>\n"
                                 "\t</image>\n"
                                 "</aperture_shape>\n");
}

TEST(SceneNodeCameraTest, ThinLensFormulasAgreeWithPythonMath)
{
    struct Case
    {
        const char* python;
        double value;
    };
    // Each Python expression follows the order of operations expected of the C++ function, since a
    // different order can change the last bit. For 0.05 and 20 the sensor distance is 1 / (20 -
    // 0.05), about 0.0501; an aperture radius for 2.8 and 0.05 is 0.05 / 5.6, about 0.0089.
    const std::vector<Case> cases = {
        {"1 / (1 / 0.05 - 1 / 20.0)", computeLensSensorDist(0.05, 20)},
        {"1 / (20 - 0.05)", computeLensSensorDist(0.05, 20)},
        {"1 / (1 / 0.035 - 1 / 3.7)", computeLensSensorDist(0.035, 3.7)},
        {"1 / (1 / 0.036 + 1 / 20.0)", computeFocalLength(0.036, 20)},
        {"1 / (1 / 0.0512 + 1 / 1.25)", computeFocalLength(0.0512, 1.25)},
        {"0.05 / (2.8 + 2.8)", computeApertureRadius(2.8, 0.05)},
        {"0.2 / (16.0 + 16.0)", computeApertureRadius(16, 0.2)},
        {"2 * math.atan(0.5)", computeFieldOfView(0.036, 0.036)},
        {"2 * math.atan(0.036 / (0.05 + 0.05))", computeFieldOfView(0.05, 0.036)},
        {"0.036 / (2 * math.tan(1.2 * 0.5))", computeLensSensorDistFromFOV(1.2, 0.036)},
        {"0.024 / (2 * math.tan(math.pi / 3 * 0.5))", computeLensSensorDistFromFOV(PI / 3, 0.024)},
    };
    std::string script = "import math\n";
    // repr prints enough digits for stod to get back the same double, which makes exact comparison
    // possible.
    for (const Case& c : cases)
        script += "print(repr(float(" + std::string(c.python) + ")))\n";
    const std::vector<std::string> expected = runPython(script);
    ASSERT_EQ(expected.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i)
    {
        // 1/(1/f - 1/d) and 1/(d - f) differ in rounding: only near, the rest exact.
        if (i == 1)
            EXPECT_NEAR(cases[i].value, std::stod(expected[i]), 1e-15);
        else
            EXPECT_EQ(cases[i].value, std::stod(expected[i])) << cases[i].python;
    }
}

TEST(SceneNodeCameraTest, ApertureHashesAgreeWithPythonXXHash)
{
    struct Case
    {
        const char* python_bytes;
        Reference<ApertureShape> shape;
    };
    // The hashed bytes are the type number in 8 bytes, then the shape's fields without padding,
    // all little-endian. A generated shape gives 8 + 4 + 24 = 36 bytes; an image adds its path
    // with no length or terminator, so an empty path leaves just the 8 type bytes. Negative zero
    // is included because its bytes differ from those of 0.
    const std::vector<Case> cases = {
        {"pack('<Q', 0)", new ApertureCircular()},
        {"pack('<Q', 1) + pack('<i', 6) + pack('<ddd', 0.1, 0.2, 0.3)",
         new ApertureGenerated(6, 0.1, 0.2, 0.3)},
        {"pack('<Q', 1) + pack('<i', -3) + pack('<ddd', 1e300, -0.0, 7.5)",
         new ApertureGenerated(-3, 1e300, -0.0, 7.5)},
        {"pack('<Q', 2) + 'blades/hex.png'.encode()", new ApertureImage("blades/hex.png")},
        {"pack('<Q', 2)", new ApertureImage("")},
    };
    std::string script = "import xxhash\nfrom struct import pack\n";
    for (const Case& c : cases)
        script += "print(xxhash.xxh64(" + std::string(c.python_bytes) + ", seed=1).intdigest())\n";
    const std::vector<std::string> expected = runPython(script);
    ASSERT_EQ(expected.size(), cases.size());
    // stoull is used because a digest can fill all 64 bits and would overflow a signed type.
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(ApertureShape::getHash(*cases[i].shape), std::stoull(expected[i]))
            << cases[i].python_bytes;

    // Two separate objects must hash alike, so the hash may not depend on an address.
    EXPECT_EQ(ApertureShape::getHash(ApertureCircular()),
              ApertureShape::getHash(ApertureCircular()));
    EXPECT_NE(ApertureShape::getHash(ApertureGenerated(6, 0, 0, 0)),
              ApertureShape::getHash(ApertureGenerated(7, 0, 0, 0)));
    // A clone carries every member, so it hashes the same.
    for (const Case& c : cases)
        EXPECT_EQ(ApertureShape::getHash(*c.shape->clone()), ApertureShape::getHash(*c.shape));
}

TEST(SceneNodeCameraTest, PositionAndAxesFollowTheFirstKeyFrame)
{
    SceneNodeCamera camera;
    Vec3d pos, fwd, up;
    // Without key frames the camera falls back to the origin, looking along +y with +z up.
    camera.getPositionAndAxes(pos, fwd, up);
    EXPECT_EQ(pos.x, 0);
    EXPECT_EQ(fwd.y, 1);
    EXPECT_EQ(up.z, 1);

    struct Case
    {
        Vec3d axis;
        double angle;
        Vec3d forwards, up; // expected
    };
    // The axes need not have unit length: (0, 0, 2) and (0, 3, 0) turn like unit axes. For 90
    // degrees about x the camera turns by -90, which takes forwards from +y to -z and up from +z
    // to +y.
    const std::vector<Case> cases = {
        {Vec3d(0.3, -0.2, 5), 0, Vec3d(0, 1, 0), Vec3d(0, 0, 1)},
        // Turned by the negated angle: +90 degrees about z takes forwards to +x.
        {Vec3d(0, 0, 2), PI / 2, Vec3d(1, 0, 0), Vec3d(0, 0, 1)},
        {Vec3d(1, 0, 0), PI / 2, Vec3d(0, 0, -1), Vec3d(0, 1, 0)},
        {Vec3d(0, 3, 0), PI, Vec3d(0, 1, 0), Vec3d(0, 0, -1)},
    };
    for (const Case& c : cases)
    {
        // The camera is reused, so the frames of the previous case go first; otherwise the old
        // first frame would still decide the result.
        camera.keyframes.resize(0);
        KeyFrame k;
        k.pos = Vec3d(4, 5, 6);
        k.axis = c.axis;
        k.angle = c.angle;
        camera.keyframes.push_back(k);
        KeyFrame later = k; // only the first frame counts
        later.angle = 1;
        later.time = 1;
        camera.keyframes.push_back(later);
        camera.getPositionAndAxes(pos, fwd, up);
        EXPECT_EQ(pos.x, 4);
        EXPECT_EQ(pos.z, 6);
        // A small tolerance is needed because PI is rounded and the cosine of PI / 2 is not
        // exactly zero.
        EXPECT_NEAR(fwd.x, c.forwards.x, 1e-12) << c.angle;
        EXPECT_NEAR(fwd.y, c.forwards.y, 1e-12) << c.angle;
        EXPECT_NEAR(fwd.z, c.forwards.z, 1e-12) << c.angle;
        EXPECT_NEAR(up.x, c.up.x, 1e-12) << c.angle;
        EXPECT_NEAR(up.y, c.up.y, 1e-12) << c.angle;
        EXPECT_NEAR(up.z, c.up.z, 1e-12) << c.angle;
    }

    // The loop has left two frames in the camera. A zero-length axis gives no direction to turn
    // about, so the call must throw instead of returning NaN axes.
    camera.keyframes[0].axis = Vec3d(0, 0, 0);
    camera.keyframes[0].angle = 0.1;
    try
    {
        camera.getPositionAndAxes(pos, fwd, up);
        FAIL() << "no exception";
    }
    catch (const VestraException& e)
    {
        EXPECT_EQ(e.what(), "Key frame rotation axis must have a finite, non-zero length.");
    }
}

TEST(SceneNodeCameraTest, SetPositionAddsOneFrameOnlyWhenThereIsNone)
{
    SceneNodeCamera camera;
    EXPECT_EQ(camera.getPosition().x, 0);
    camera.setPosition(Vec3d(1, 2, 3));
    ASSERT_EQ(camera.keyframes.size(), 1u);
    EXPECT_EQ(camera.keyframes[0].time, 0);
    EXPECT_EQ(camera.keyframes[0].angle, 0);
    EXPECT_EQ(camera.keyframes[0].axis.z, 1);
    EXPECT_EQ(camera.keyframes[0].S.e[4], 1);
    // The second call moves the existing frame and adds none: the count stays 1 and y goes from 2
    // to 8.
    camera.setPosition(Vec3d(7, 8, 9));
    ASSERT_EQ(camera.keyframes.size(), 1u);
    EXPECT_EQ(camera.getPosition().y, 8);
}

// Only x is given a range beforehand; y and z keep the operation's empty range, with min at
// +infinity and max at -infinity. This shows whether the camera widens existing bounds or
// overwrites them.
SceneNodeOperation::Bounds boundsAfter(SceneNodeCamera& camera)
{
    SceneNodeOperation op(SceneNodeOperation::ComputeBounds);
    op.bounds.min[0] = -1;
    op.bounds.max[0] = 1; // x already spans [-1, 1]
    camera.process(op);
    return op.bounds;
}

TEST(SceneNodeCameraTest, BoundsAreTheApertureBoxAlongThePath)
{
    SceneNodeCamera camera;
    const float inf = std::numeric_limits<float>::infinity();
    SceneNodeOperation::Bounds b = boundsAfter(camera); // no frames: nothing added
    EXPECT_EQ(b.min[0], -1);
    EXPECT_EQ(b.max[0], 1);
    EXPECT_EQ(b.min[1], inf);
    EXPECT_EQ(b.max[2], -inf);

    // The box is a cube with half side 0.5, turned by 45 degrees about z, so it reaches 0.5 *
    // sqrt(2), about 0.707, in x and y but only 0.5 in z. That gives a max x near 10.707 and a min
    // y near 19.293.
    camera.aperture_radius = 0.5;
    camera.setPosition(Vec3d(10, 20, 30));
    camera.keyframes[0].axis = Vec3d(0, 0, 1);
    camera.keyframes[0].angle = PI / 4; // a turned cube reaches sqrt(2) r in x and y
    b = boundsAfter(camera);
    const float reach = 0.5f * std::sqrt(2.0f);
    // The x minimum stays at the preset -1, because the box around x = 10 does not reach below it.
    EXPECT_EQ(b.min[0], -1);
    EXPECT_NEAR(b.max[0], 10 + reach, 1e-5);
    EXPECT_NEAR(b.min[1], 20 - reach, 1e-5);
    EXPECT_NEAR(b.max[1], 20 + reach, 1e-5);
    EXPECT_NEAR(b.min[2], 29.5, 1e-5);
    EXPECT_NEAR(b.max[2], 30.5, 1e-5);

    // A camera moving along x over the frame covers its whole way.
    SceneNodeCamera mover;
    mover.aperture_radius = 0.25;
    KeyFrame start;
    KeyFrame end;
    end.pos = Vec3d(10, 0, 0);
    end.time = 1;
    mover.keyframes.push_back(start);
    mover.keyframes.push_back(end);
    // A fresh operation without the preset x range, so the x minimum of -0.25 can only come from
    // the camera: 0 - 0.25 at the start and 10 + 0.25 at the end.
    SceneNodeOperation op(SceneNodeOperation::ComputeBounds);
    mover.process(op);
    EXPECT_NEAR(op.bounds.min[0], -0.25, 1e-6);
    EXPECT_NEAR(op.bounds.max[0], 10.25, 1e-6);
    EXPECT_NEAR(op.bounds.min[1], -0.25, 1e-6);
    EXPECT_NEAR(op.bounds.max[2], 0.25, 1e-6);

    // Moving frames whose times the path refuses add nothing.
    KeyFrame later = camera.keyframes[0];
    later.pos = Vec3d(0, 0, 0);
    // Two frames at times 0 and 0.5 are refused, while 0 and 1 were accepted above. Not even the
    // first frame's box is added, so min y stays at infinity.
    later.time = 0.5;
    camera.keyframes.push_back(later);
    b = boundsAfter(camera);
    EXPECT_EQ(b.min[1], inf);
}

TEST(SceneNodeCameraTest, PathsAreCollectedAndReplacedInOrder)
{
    SceneNodeCamera camera;
    // This extra reference lets the test look at the shape after the camera has processed the
    // replacement.
    Reference<ApertureShape> image(new ApertureImage("hex.png"));
    camera.aperture_shape = image;
    camera.obstacle_map_path = "dust.png";
    SceneNodeOperation collect(SceneNodeOperation::CollectDependencies);
    camera.process(collect);
    // The obstacle map comes before the aperture image, and the error check further down depends
    // on that order.
    ASSERT_EQ(collect.dependencies.size(), 2u);
    EXPECT_EQ(collect.dependencies[0].toStdString(), "dust.png");
    EXPECT_EQ(collect.dependencies[1].toStdString(), "hex.png");

    SceneNodeOperation replace(SceneNodeOperation::ReplacePaths);
    // Maps each old path to its new one.
    replace.pathMap.insert("dust.png", "/tmp/d/dust.png");
    replace.pathMap.insert("hex.png", "/tmp/d/hex.png");
    camera.process(replace);
    EXPECT_EQ(camera.obstacle_map_path.toStdString(), "/tmp/d/dust.png");
    // The shape object itself changes, so every holder sees the new path.
    EXPECT_EQ(static_cast<ApertureImage&>(*image).path.toStdString(), "/tmp/d/hex.png");

    // The map is empty and the camera already holds the replaced paths. The obstacle map is looked
    // up first, so its new path is the one named in the message.
    SceneNodeOperation missing(SceneNodeOperation::ReplacePaths);
    try
    {
        camera.process(missing);
        FAIL() << "no exception";
    }
    catch (const VestraException& e)
    {
        EXPECT_EQ(e.what(),
                  "While updating dependencies: Missing mapping for old path '/tmp/d/dust.png'.");
    }

    // Without an obstacle map or image, nothing is collected.
    SceneNodeCamera plain;
    SceneNodeOperation none(SceneNodeOperation::CollectDependencies);
    plain.process(none);
    EXPECT_EQ(none.dependencies.size(), 0u);
}

TEST(SceneNodeCameraTest, CloneCopiesEverythingAndEqualityIgnoresShapeFramesAndType)
{
    SceneNodeCamera camera;
    camera.setUID(12);
    camera.name = "Cam 2";
    camera.focus_distance = 3.5;
    camera.obstacle_map_path = "o.png";
    camera.aperture_shape = new ApertureGenerated(5, 0.1, 0.2, 0.3);
    camera.setPosition(Vec3d(1, 1, 1));
    camera.camera_type = SceneNodeCamera::Orthographic;
    camera.up = Vec3d(0, 1, 0);
    SceneNodeRef copy = camera.clone();
    ASSERT_TRUE(copy.nonNull());
    // Comparing the XML covers each written member at once, including the key frame and the
    // generated shape, which equals leaves out. The pointer check after it shows that the shape
    // was copied and not shared.
    EXPECT_EQ(xmlOf(*copy), xmlOf(camera));
    const SceneNodeCamera& c = static_cast<const SceneNodeCamera&>(*copy);
    EXPECT_NE(c.aperture_shape.getPointer(), camera.aperture_shape.getPointer());
    EXPECT_TRUE(camera.equals(copy.getPointer()));

    SceneNodeCamera& m = static_cast<SceneNodeCamera&>(*copy);
    m.camera_type = SceneNodeCamera::Spherical;
    m.aperture_shape = new ApertureCircular();
    m.keyframes.resize(0);
    // Type, shape and frames now all differ, yet the cameras still count as equal. Code that looks
    // for changes through equals will not notice these three.
    EXPECT_TRUE(camera.equals(copy.getPointer()));
    // Even 1e-300 counts as a difference, so the comparison has no tolerance. The value is put
    // back afterwards, so that the next check fails for the path alone.
    m.up.z = 1e-300;
    EXPECT_FALSE(camera.equals(copy.getPointer()));
    m.up.z = 0;
    m.obstacle_map_path = "o.pn";
    EXPECT_FALSE(camera.equals(copy.getPointer()));
    m.obstacle_map_path = "o.png";
    // NaN equals no number, so a copy with a NaN duration differs from its source.
    m.exposure_duration = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(camera.equals(copy.getPointer()));
}

TEST(SceneNodeCameraTest, OffsetUIDsShiftsOnlyTheNodeUID)
{
    SceneNodeCamera camera;
    camera.setUID(5);
    SceneNodeOperation op(SceneNodeOperation::OffsetUIDs);
    // 5 + 1000 gives 1005. A camera has no references to other nodes to shift, and it does not
    // count as referring to itself.
    op.uidOffset = 1000;
    camera.process(op);
    EXPECT_EQ(camera.getUID(), 1005u);
    EXPECT_EQ(camera.getReferencedUIDs().size(), 0u);
    EXPECT_FALSE(camera.references(&camera));
    EXPECT_EQ(camera.getMaxLayerIndex(), 0u);
}

} // namespace
