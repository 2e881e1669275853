/*
 * Holds a camera's lens values, aperture shape and key-framed pose, and carries them through
 * copying, XML output, scene passes and editing. The scene passes treat the obstacle map and an
 * image aperture as the camera's two file paths, so collecting and replacing must cover the same
 * two places. The position methods look at the first key frame only, while the bounds pass hands
 * over the whole list. The free functions at the end convert between lens quantities and share no
 * state with the node.
 */
#include "api/scene/SceneNodeCamera.h"

#include "api/scene/KeyFramedBounds.h"
#include "api/scene/SceneNodeOperation.h"
#include "api/scene/TransformPath.h"
#include "api/host/VestraException.h"
#include "api/scene/XMLWriter.h"

#include <cmath>

namespace Vestra
{

namespace
{

// A value that matches no enumerator takes the default branch instead of failing.
const char* cameraTypeText(int32_t type)
{
    switch (type)
    {
    case SceneNodeCamera::ThinLensPerspective:
        return "thin-lens-perspective";
    case SceneNodeCamera::Orthographic:
        return "orthographic";
    case SceneNodeCamera::Spherical:
        return "spherical";
    default:
        return "";
    }
}

// The matrix is stored row by row: m[0] to m[2] give the x of the result.
Vec3d mul(const double m[9], const Vec3d& v)
{
    return Vec3d(m[0] * v.x + m[1] * v.y + m[2] * v.z, m[3] * v.x + m[4] * v.y + m[5] * v.z,
                 m[6] * v.x + m[7] * v.y + m[8] * v.z);
}

} // namespace

// The camera starts without key frames, so it stands at the origin looking along +y with +z up.
// The equal sensor width and lens distance of 0.036 give a field of view of 2 * atan(0.5), about
// 0.927 radians. The aperture shape is created here because the other methods follow it without a
// null test; code that replaces it must keep it set.
SceneNodeCamera::SceneNodeCamera()
    : SceneNode(SceneNodeType::Camera), aperture_radius(0.001), focus_distance(20.0),
      sensor_width(0.036), lens_sensor_dist(0.036), exposure_duration(0.333),
      lens_shift_up_distance(0), lens_shift_right_distance(0), autofocus(true),
      aperture_shape(new ApertureCircular()), up(0, 0, 1), forwards(0, 1, 0),
      camera_type(ThinLensPerspective)
{
    name = "Camera";
}

SceneNodeCamera::~SceneNodeCamera() {}

SceneNodeRef SceneNodeCamera::clone() const
{
    SceneNodeCamera* c = new SceneNodeCamera();
    // The reference takes the new node at once, so an exception in the copying below still
    // releases it.
    SceneNodeRef ref(c);
    copyBaseTo(*c);
    c->aperture_radius = aperture_radius;
    c->focus_distance = focus_distance;
    c->sensor_width = sensor_width;
    c->lens_sensor_dist = lens_sensor_dist;
    c->exposure_duration = exposure_duration;
    c->lens_shift_up_distance = lens_shift_up_distance;
    c->lens_shift_right_distance = lens_shift_right_distance;
    c->autofocus = autofocus;
    c->obstacle_map_path = obstacle_map_path;
    // The shape is cloned, not shared: replacing paths edits an image aperture in place and would
    // otherwise change both cameras.
    c->aperture_shape = aperture_shape->clone();
    c->keyframes = keyframes;
    c->up = up;
    c->forwards = forwards;
    c->camera_type = camera_type;
    return ref;
}

void SceneNodeCamera::updateReferences(const NodeRefMap&) {}

void SceneNodeCamera::writeXML(OStream& stream, uint32_t depth, XMLWriteOptions& options) const
{
    writeOpenTag(stream, depth, "camera");
    writeUIDAndName(stream, depth + 1, *this);
    writeRealElement(stream, depth + 1, "aperture_radius", aperture_radius);
    writeRealElement(stream, depth + 1, "focus_distance", focus_distance);
    writeRealElement(stream, depth + 1, "sensor_width", sensor_width);
    writeRealElement(stream, depth + 1, "lens_sensor_dist", lens_sensor_dist);
    writeRealElement(stream, depth + 1, "exposure_duration", exposure_duration);
    writeRealElement(stream, depth + 1, "lens_shift_up_distance", lens_shift_up_distance);
    writeRealElement(stream, depth + 1, "lens_shift_right_distance", lens_shift_right_distance);
    if (autofocus)
        writeEmptyTag(stream, depth + 1, "autofocus");
    if (!obstacle_map_path.empty())
    {
        writeOpenTag(stream, depth + 1, "obstacle_map");
        writePathElement(stream, depth + 2, "path", obstacle_map_path, options);
        writeCloseTag(stream, depth + 1, "obstacle_map");
    }
    aperture_shape->writeXML(stream, depth + 1, options);
    for (const KeyFrame& k : keyframes)
        writeKeyFrameXML(k, stream, depth + 1);
    writeVec3Element(stream, depth + 1, "up", up.x, up.y, up.z);
    writeVec3Element(stream, depth + 1, "forwards", forwards.x, forwards.y, forwards.z);
    writeStringElement(stream, depth + 1, "camera_type", cameraTypeText(camera_type));
    writeCloseTag(stream, depth, "camera");
}

void SceneNodeCamera::process(SceneNodeOperation& op)
{
    switch (op.opCode)
    {
    case SceneNodeOperation::CollectDependencies:
        if (!obstacle_map_path.empty())
            op.dependencies.push_back(obstacle_map_path);
        // The type code is the only guard for the cast to ApertureImage, here and in the path
        // replacement below.
        if (aperture_shape->getType() == 2)
            op.dependencies.push_back(static_cast<ApertureImage&>(*aperture_shape).path);
        break;
    case SceneNodeOperation::ReplacePaths:
        // An empty path means there is no map, so it is not looked up in the path map.
        if (!obstacle_map_path.empty())
            obstacle_map_path = SceneNodeOperation::getNewPath(op.pathMap, obstacle_map_path);
        if (aperture_shape->getType() == 2)
        {
            ApertureImage& image = static_cast<ApertureImage&>(*aperture_shape);
            image.path = SceneNodeOperation::getNewPath(op.pathMap, image.path);
        }
        break;
    case SceneNodeOperation::ComputeBounds:
    {
        // The camera counts as a cube around its own origin with the aperture radius as half its
        // side: the default radius gives -0.001 to 0.001 on each axis. The cube encloses the
        // aperture whichever way the camera faces.
        const float r = static_cast<float>(aperture_radius);
        const float lo[3] = {-r, -r, -r};
        const float hi[3] = {r, r, r};
        float world_lo[3], world_hi[3];
        try
        {
            keyFramedWorldBox(keyframes, Matrix3f::identity(), lo, hi, world_lo, world_hi);
        }
        catch (const TransformPathExcep&)
        {
            return; // a camera whose path cannot be built adds nothing
        }
        // Reached only when the path could be built, so a failed camera leaves the collected
        // bounds as they were.
        growBounds(op.bounds, world_lo, world_hi);
        break;
    }
    case SceneNodeOperation::OffsetUIDs:
        uid = offsetUID(uid, op.uidOffset);
        break;
    default:
        break;
    }
}

uint32_t SceneNodeCamera::getMaxLayerIndex() const
{
    return 0;
}

bool SceneNodeCamera::references(const SceneNode*) const
{
    return false;
}

Vector<SceneNodeUID> SceneNodeCamera::getReferencedUIDs() const
{
    return Vector<SceneNodeUID>();
}

bool SceneNodeCamera::equals(const SceneNode* other) const
{
    // The type test must come before the cast below, which checks nothing itself.
    if (!baseEquals(other) || other->getType() != SceneNodeType::Camera)
        return false;
    const SceneNodeCamera& o = static_cast<const SceneNodeCamera&>(*other);
    // Values are compared exactly, with no tolerance, so a NaN in a compared number makes a camera
    // unequal even to its own clone.
    return aperture_radius == o.aperture_radius && focus_distance == o.focus_distance &&
           sensor_width == o.sensor_width && lens_sensor_dist == o.lens_sensor_dist &&
           exposure_duration == o.exposure_duration &&
           lens_shift_up_distance == o.lens_shift_up_distance &&
           lens_shift_right_distance == o.lens_shift_right_distance && autofocus == o.autofocus &&
           obstacle_map_path == o.obstacle_map_path && up.x == o.up.x && up.y == o.up.y &&
           up.z == o.up.z && forwards.x == o.forwards.x && forwards.y == o.forwards.y &&
           forwards.z == o.forwards.z;
}

Vec3d SceneNodeCamera::getPosition() const
{
    if (keyframes.empty())
        return Vec3d(0, 0, 0);
    return keyframes[0].pos;
}

// Later key frames keep their positions, so on a moving camera this changes the start of the path
// and does not shift the whole path.
void SceneNodeCamera::setPosition(const Vec3d& position)
{
    if (keyframes.empty())
    {
        KeyFrame k;
        k.pos = position;
        keyframes.push_back(k);
    }
    else
        keyframes[0].pos = position;
}

void SceneNodeCamera::getPositionAndAxes(Vec3d& position, Vec3d& forwards_out, Vec3d& up_out) const
{
    if (keyframes.empty())
    {
        position = Vec3d(0, 0, 0);
        forwards_out = forwards;
        up_out = up;
        return;
    }
    const KeyFrame& k = keyframes[0];
    position = k.pos;
    double x = k.axis.x, y = k.axis.y, z = k.axis.z;
    // The engine turns about the normalised axis; do the same so that a non-unit axis
    // gives the orientation the render shows.
    const double l = std::sqrt(x * x + y * y + z * z);
    // A zero axis is accepted when the angle is 0: s and t below are then 0 and c is 1, so the
    // matrix is the identity and the axis does not matter.
    if (l > 0 && std::isfinite(l))
    {
        x /= l;
        y /= l;
        z /= l;
    }
    else if (k.angle != 0)
        throw VestraException("Key frame rotation axis must have a finite, non-zero length.");
    // Builds the axis-angle rotation matrix for the negated angle; only the sine needs the sign,
    // as the cosine is even. For axis (0, 0, 1) and angle pi/2, c is 0, s is -1 and t is 1, so
    // forwards (0, 1, 0) becomes (1, 0, 0) and up (0, 0, 1) stays.
    const double c = std::cos(k.angle);
    const double s = std::sin(-k.angle);
    const double t = 1 - c;
    const double m[9] = {c + t * x * x,     t * x * y - s * z, t * x * z + s * y,
                         t * x * y + s * z, c + t * y * y,     t * y * z - s * x,
                         t * x * z - s * y, t * y * z + s * x, c + t * z * z};
    forwards_out = mul(m, forwards);
    up_out = mul(m, up);
}

// Solves 1/f = 1/l + 1/d for the sensor distance l. A focal length of 0.05 focused at 20 gives 1 /
// (20 - 0.05), about 0.0501. The focus distance d must exceed f for a positive, finite result.
double computeLensSensorDist(double f, double d)
{
    return 1 / (1 / f - 1 / d);
}

// Inverse of computeLensSensorDist for the same focus distance: 0.0501 and 20 lead back to about
// 0.05.
double computeFocalLength(double l, double d)
{
    return 1 / (1 / l + 1 / d);
}

// The f-number is focal length over aperture diameter, hence the doubled n for a radius: 0.05 at
// 2.8 gives 0.05 / 5.6, about 0.0089.
double computeApertureRadius(double n, double f)
{
    return f / (n + n);
}

// Full angle across the sensor width: half the width over the distance is the tangent of half the
// angle.
double computeFieldOfView(double l, double w)
{
    return 2 * std::atan(w / (l + l));
}

// Inverse of computeFieldOfView for the same width. The angle must lie strictly between 0 and pi,
// where the tangent of its half is positive and finite.
double computeLensSensorDistFromFOV(double theta, double w)
{
    return w / (2 * std::tan(theta * 0.5));
}

} // namespace Vestra
