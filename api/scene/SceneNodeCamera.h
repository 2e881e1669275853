#pragma once

#include "api/scene/ApertureShape.h"
#include "api/scene/KeyFrame.h"
#include "api/scene/SceneNode.h"
#include "foundation/Vec3d.h"

#include <cstdint>

namespace Vestra
{

// The scene's camera: a thin lens with its aperture, focus and sensor, moved along key
// frames. Lengths in metres.
class SceneNodeCamera : public SceneNode
{
public:
    enum CameraType : int32_t
    {
        ThinLensPerspective = 0,
        Orthographic = 1,
        Spherical = 2
    };

    SceneNodeCamera();
    ~SceneNodeCamera() override;

    SceneNodeRef clone() const override;
    void updateReferences(const NodeRefMap& map) override;
    void writeXML(OStream& stream, uint32_t depth, XMLWriteOptions& options) const override;
    void process(SceneNodeOperation& op) override;
    uint32_t getMaxLayerIndex() const override;
    bool references(const SceneNode* other) const override;
    Vector<SceneNodeUID> getReferencedUIDs() const override;
    // Lens values, autofocus, obstacle map, up and forwards; the aperture shape, the key
    // frames and the camera type take no part.
    bool equals(const SceneNode* other) const override;

    // The first key frame's position, or the origin without key frames.
    Vec3d getPosition() const;
    // Moves the first key frame, or adds one at time 0 with the identity rotation.
    void setPosition(const Vec3d& position);
    // The first key frame's position, and forwards and up turned by its rotation (the
    // negated angle about the normalised axis). Without key frames: the origin and the stored
    // vectors. Throws VestraException for a turning key frame whose axis has no length.
    void getPositionAndAxes(Vec3d& position, Vec3d& forwards_out, Vec3d& up_out) const;

    double aperture_radius;
    double focus_distance;
    double sensor_width;
    double lens_sensor_dist;
    double exposure_duration;
    double lens_shift_up_distance;
    double lens_shift_right_distance;
    bool autofocus;
    String obstacle_map_path;                // none when empty
    Reference<ApertureShape> aperture_shape; // never null
    Vector<KeyFrame> keyframes;
    Vec3d up;
    Vec3d forwards;
    CameraType camera_type;
};

// Thin-lens relations used by the camera controls; metres and radians.
double computeLensSensorDist(double focal_length, double focus_distance);
double computeFocalLength(double lens_sensor_dist, double focus_distance);
double computeApertureRadius(double f_number, double focal_length);
double computeFieldOfView(double lens_sensor_dist, double sensor_width);
double computeLensSensorDistFromFOV(double field_of_view, double sensor_width);

} // namespace Vestra
