/*
 * Maps image positions to parallel world rays and back, for a camera whose rays all share the
 * forwards direction. Set-up places the transform path and stores the film size with its
 * reciprocals, which the sampling and mapping methods then only read. A position becomes a
 * camera-space point on the sensor plane y = -1 or the lens plane y = 0, and the transform path
 * carries it to the world at the requested time.
 */
#include "renderer/camera/OrthographicCamera.h"

using namespace CameraMaths;

OrthographicCamera::OrthographicCamera(const TransformPath::KeyFrameArray& key_frames,
                                       const Vec3d& up, const Vec3d& forwards, float sensor_width_,
                                       float sensor_height_, float sensor_width_m,
                                       float sensor_height_m, float exposure_duration_)
    : Camera(kOrthographic), sensor_width(0), sensor_height(0), origin(0, 0, 0, 1),
      sensor_corner(0, -1, 0, 1), recip_sensor_width(0), recip_sensor_height(0),
      recip_sensor_area(0), exposure_duration(0)
{
    // Inside a constructor this call resolves to this class's initialise, whatever class derives
    // from it. The null aperture and the zeros fill parameters it ignores.
    initialise(key_frames, up, forwards, RefPtr<Aperture>(), false, 0, 0, sensor_width_,
               sensor_height_, sensor_width_m, sensor_height_m, 0, exposure_duration_, 0, 0);
}

void OrthographicCamera::initialise(const TransformPath::KeyFrameArray& key_frames,
                                    const Vec3d& up, const Vec3d& forwards,
                                    const RefPtr<Aperture>&, bool, double, double, double, double,
                                    double sensor_width_m, double sensor_height_m, double,
                                    double exposure_duration_, double, double)
{
    // Comes first because setBounds sweeps its box along the transform path, and because refused
    // key frames throw here before the sensor sizes change.
    place(key_frames, up, forwards);
    sensor_width = (float)sensor_width_m;
    sensor_height = (float)sensor_height_m;
    // Both sizes must be non-zero, as nothing checks them before the divisions.
    recip_sensor_width = 1.f / sensor_width;
    recip_sensor_height = 1.f / sensor_height;
    recip_sensor_area = 1.f / (sensor_width * sensor_height);
    exposure_duration = (float)exposure_duration_;
    origin = Vec4f(0, 0, 0, 1);
    sensor_corner = Vec4f(-sensor_width / 2, -1.f, -sensor_height / 2, 1.f);
    // The lens rectangle is W' by H', so that a portrait sensor is covered too.
    setBounds(Vec4f(-sensor_width / 2, 0.f, -sensor_height / 2, 1.f),
              Vec4f(sensor_width / 2, 0.f, sensor_height / 2, 1.f));
}

CameraSample OrthographicCamera::sampleCameraRay(const Vec2f& image_pos, const Vec2f&, bool, bool,
                                                 double time, float sensor_density_factor) const
{
    Vec4f s;
    getSensorPosForImagePos(image_pos, s);
    // Same x and z as the sensor point, so the line between the two runs exactly along
    // camera-space forwards.
    const Vec4f l(s.x[0], 0.f, s.x[2], 1.f);
    CameraSample out;
    out.forwards = getForwardsDir(time);
    out.sensorPos = transform_path.vecToWorld(s, time);
    out.lensPos = transform_path.vecToWorld(l, time);
    out.dir = out.forwards;
    // Points at the camera's own list, so the sample must not outlive the camera.
    out.media = &containingMedia;
    out.sensorDensity = sensor_density_factor * recip_sensor_area;
    out.lensArea = 1.f;
    out.apertureWeight = 1.f;
    out.exposure = exposure_duration;
    out.sensitivityScale = getSensitivityScale();
    // The sensor area cancels, leaving 2e-6 * exposure / sensor_density_factor. With exposure
    // 0.01, a factor of 1 gives 2e-8 and a factor of 4 gives 5e-9.
    out.importance = out.sensitivityScale * exposure_duration / out.sensorDensity;
    out.normalisation = 1.f;
    return out;
}

Vec4f OrthographicCamera::sampleLensPosition(const Vec2f& sample, Vec4f& cam_space_pos_out,
                                             Vec4f& world_pos_out, double time) const
{
    // Here z grows with sample.y, while image y runs downwards. For W' = 4 and H' = 2, the sample
    // (0.25, 0.25) gives (-1, 0, -0.5).
    cam_space_pos_out =
        Vec4f((sample.x - 0.5f) * sensor_width, 0.f, (sample.y - 0.5f) * sensor_height, 1.f);
    world_pos_out = transform_path.vecToWorld(cam_space_pos_out, time);
    return world_pos_out;
}

Vec2f OrthographicCamera::getImagePosForSensorPos(const Vec4f& p) const
{
    // Measured from the lower left corner, hence the flip in y: with H' = 2, z = 0.5 gives 1 - 1.5
    // / 2 = 0.25.
    return Vec2f((p.x[0] - sensor_corner.x[0]) * recip_sensor_width,
                 1.f - (p.x[2] - sensor_corner.x[2]) * recip_sensor_height);
}

void OrthographicCamera::getSensorPosForImagePos(const Vec2f& image_pos, Vec4f& out) const
{
    out = Vec4f((image_pos.x - 0.5f) * sensor_width, -1.f, (0.5f - image_pos.y) * sensor_height,
                1.f);
}

Vec4f OrthographicCamera::getForwardsDir(double time) const
{
    // With w = 0 the path's translation drops out.
    return normalise3(transform_path.vecToWorld(Vec4f(0, 1, 0, 0), time));
}

Vec4f OrthographicCamera::getPos(double time) const
{
    return transform_path.vecToWorld(origin, time);
}

Vec4f OrthographicCamera::applyDiffraction(const Vec2f&, const Vec4f& dir, const SpectralVector&,
                                           SpectralVector& weights_out, float, double) const
{
    return undiffracted(dir, weights_out);
}

Vec4f OrthographicCamera::getRayForImagePos(const Vec2f& image_pos, Vec4f& origin_out,
                                            Vec4f& dir_out, double time) const
{
    // The same point as lensPos in sampleCameraRay, without the sampling weights.
    origin_out = transform_path.vecToWorld(Vec4f((image_pos.x - 0.5f) * sensor_width, 0.f,
                                                 (0.5f - image_pos.y) * sensor_height, 1.f),
                                           time);
    dir_out = getForwardsDir(time);
    return dir_out;
}
