/*
 * Maps film positions to directions on a full sphere around one point, and back. The constructor
 * runs initialise, which places the camera and stores the exposure; directionForImagePos then
 * turns a position into longitude and latitude relative to the heading at the given time, and
 * sampleCameraRay and getRayForImagePos build their rays on it. imagePosForDirection undoes that
 * mapping, so the two formulas must change together.
 */
#include "renderer/camera/SphericalCamera.h"

#include <algorithm>
#include <cmath>

SphericalCamera::SphericalCamera(const TransformPath::KeyFrameArray& key_frames, const Vec3d& up,
                                 const Vec3d& forwards, double exposure_duration_, double W,
                                 double H, double M)
    : Camera(kSpherical), exposure_duration(0), image_width((float)W), image_height((float)H),
      margin((float)M)
{
    initialise(key_frames, up, forwards, RefPtr<Aperture>(), false, 0, 0, 0, 0, 0, 0, 0,
               exposure_duration_, 0, 0);
}

void SphericalCamera::initialise(const TransformPath::KeyFrameArray& key_frames, const Vec3d& up,
                                 const Vec3d& forwards, const RefPtr<Aperture>&, bool, double,
                                 double, double, double, double, double, double,
                                 double exposure_duration_, double, double)
{
    place(key_frames, up, forwards);
    exposure_duration = (float)exposure_duration_;
    const Vec4f o(0, 0, 0, 1);
    // The bounds are a single point, as the rays leave from one origin and there is no lens
    // extent.
    setBounds(o, o);
}

Vec4f SphericalCamera::directionForImagePos(const Vec2f& image_pos, double time) const
{
    const Vec4f F = transform_path.vecToWorld(Vec4f(0, 1, 0, 0), time);
    const float phi0 = std::atan2(F.x[1], F.x[0]);
    const float W = image_width, H = image_height, M = margin;
    // Film positions span the margin too, so it is taken off first: with W = 100 and M = 10,
    // 10/120 becomes 0 and 0.5 stays 0.5. Positions in the margin fall outside [0, 1].
    const float x = (image_pos.x - M / (W + 2 * M)) * ((W + 2 * M) / W);
    const float y = (image_pos.y - M / (H + 2 * M)) * ((H + 2 * M) / H);
    const float pi = 3.14159265358979f;
    const float theta = y * pi;
    // The pi - phi0 term puts the heading at the image centre: x = 0.5 gives phi = 2 pi - phi0,
    // and the minus before the sine below turns that into (cos phi0, sin phi0). For a heading of
    // +y, x = 0.75 gives +x, its right-hand side.
    const float phi = x * 2 * pi + (pi - phi0);
    const float sin_theta = std::sin(theta);
    return Vec4f(std::cos(phi) * sin_theta, -std::sin(phi) * sin_theta, std::cos(theta), 0.f);
}

Vec2f SphericalCamera::imagePosForDirection(const Vec4f& dir, double time) const
{
    const Vec4f F = transform_path.vecToWorld(Vec4f(0, 1, 0, 0), time);
    const float phi0 = std::atan2(F.x[1], F.x[0]);
    const float W = image_width, H = image_height, M = margin;
    const float pi = 3.14159265358979f;
    // Rounding can push the z of a unit vector just past 1, where acos gives NaN, hence the clamp.
    const float theta = std::acos(std::max(-1.f, std::min(1.f, dir.x[2])));
    const float phi = std::atan2(-dir.x[1], dir.x[0]);
    float x = (phi - (pi - phi0)) / (2 * pi);
    x -= std::floor(x);
    // For a tiny negative x, x - floor(x) rounds to exactly 1; the largest float below 1 keeps the
    // longitude inside [0, 1).
    x = std::min(x, 0x1.fffffep-1f);
    return Vec2f(x * (W / (W + 2 * M)) + M / (W + 2 * M),
                 theta / pi * (H / (H + 2 * M)) + M / (H + 2 * M));
}

CameraSample SphericalCamera::sampleCameraRay(const Vec2f& image_pos, const Vec2f&, bool, bool,
                                              double time, float) const
{
    CameraSample out;
    out.forwards = getForwardsDir(time);
    out.sensorPos = transform_path.vecToWorld(Vec4f(0, -1, 0, 1), time);
    out.lensPos = getPos(time);
    out.dir = directionForImagePos(image_pos, time);
    out.media = &containingMedia;
    out.sensorDensity = 1.f;
    out.lensArea = 1.f;
    out.apertureWeight = 1.f;
    out.exposure = exposure_duration;
    out.sensitivityScale = 2e-6f;
    out.importance = getSensitivityScale() * exposure_duration;
    out.normalisation = 1.f;
    return out;
}

Vec4f SphericalCamera::sampleLensPosition(const Vec2f&, Vec4f& cam_space_pos_out,
                                          Vec4f& world_pos_out, double time) const
{
    cam_space_pos_out = Vec4f(0, 0, 0, 1);
    world_pos_out = getPos(time);
    return world_pos_out;
}

Vec4f SphericalCamera::getForwardsDir(double time) const
{
    return transform_path.vecToWorld(Vec4f(0, 1, 0, 0), time);
}

Vec4f SphericalCamera::getPos(double time) const
{
    return transform_path.vecToWorld(Vec4f(0, 0, 0, 1), time);
}

Vec4f SphericalCamera::applyDiffraction(const Vec2f&, const Vec4f& dir, const SpectralVector&,
                                        SpectralVector& weights_out, float, double) const
{
    return undiffracted(dir, weights_out);
}

Vec4f SphericalCamera::getRayForImagePos(const Vec2f& image_pos, Vec4f& origin_out,
                                         Vec4f& dir_out, double time) const
{
    origin_out = getPos(time);
    dir_out = directionForImagePos(image_pos, time);
    return dir_out;
}
