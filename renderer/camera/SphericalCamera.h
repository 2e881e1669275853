#pragma once

#include "renderer/camera/Camera.h"

#include <vector>

// Rays in every direction from one point, the image mapped to longitude and latitude: a level
// panorama about world z. Only the camera's heading comes from its transform (the up vector,
// pitch and roll are not used); the top image row looks along +z, the image centre along the
// heading.
class SphericalCamera : public Camera
{
public:
    // W, H: the image size in film pixels; M: the film margin in the same pixels.
    SphericalCamera(const TransformPath::KeyFrameArray& key_frames, const Vec3d& up,
                    const Vec3d& forwards, double exposure_duration, double W, double H, double M);

    // Uses the exposure duration only; validates nothing but the key frames.
    void initialise(const TransformPath::KeyFrameArray& key_frames, const Vec3d& up,
                    const Vec3d& forwards, const RefPtr<Aperture>& aperture,
                    bool compute_norm_tables, double lens_radius, double focus_distance,
                    double sensor_width, double sensor_height, double sensor_width_m,
                    double sensor_height_m, double lens_sensor_dist, double exposure_duration,
                    double lens_shift_up, double lens_shift_right) override;

    CameraSample sampleCameraRay(const Vec2f& image_pos, const Vec2f& lens_sample, bool vignetting,
                                 bool normalise, double time,
                                 float sensor_density_factor) const override;
    float getSensitivityScale() const override { return 2e-6f; }
    float getInverseSensorArea() const override { return 1.f; }
    Vec4f sampleLensPosition(const Vec2f& sample, Vec4f& cam_space_pos_out, Vec4f& world_pos_out,
                             double time) const override;
    Vec4f getLensRayDirection(const Vec4f&, const Vec4f&, double time) const override
    {
        return getForwardsDir(time);
    }
    Vec2f getImagePosForSensorPos(const Vec4f&) const override { return Vec2f(0.f, 0.f); }
    void getSensorPosForImagePos(const Vec2f&, Vec4f& sensor_pos_cs_out) const override
    {
        sensor_pos_cs_out = Vec4f(0.f, -1.f, 0.f, 1.f);
    }
    Vec4f getForwardsDir(double time) const override;
    Vec4f getPos(double time) const override;
    float getExposureDuration() const override { return exposure_duration; }
    Vec4f applyDiffraction(const Vec2f& sample, const Vec4f& dir,
                           const SpectralVector& wavelengths, SpectralVector& weights_out,
                           float sign, double time) const override;
    void setImageSize(int32_t, int32_t, int32_t) override {}
    void buildDiffractionFilter() override {}
    const std::vector<ViewPlane>& getViewPlanes() const override { return view_planes; }
    bool isAutofocus() const override { return false; }
    void setFocusDistance(double) override {}
    double getVerticalExtent() const override { return 1.0; }
    Vec4f getRayForImagePos(const Vec2f& image_pos, Vec4f& origin_out, Vec4f& dir_out,
                            double time) const override;
    const Aperture* getAperture() const override { return nullptr; }

    // The world direction of an image position at a time.
    Vec4f directionForImagePos(const Vec2f& image_pos, double time) const;
    // Its inverse over the image proper: the film position of a unit world direction, the
    // longitude taken in [0, 1) of the image width. Positions in the film margin repeat the
    // longitudes of the opposite edge.
    Vec2f imagePosForDirection(const Vec4f& dir, double time) const;
    float getImageWidth() const { return image_width; }   // W
    float getImageHeight() const { return image_height; } // H
    float getMargin() const { return margin; }            // M

private:
    std::vector<ViewPlane> view_planes; // always empty
    float exposure_duration;
    float image_width, image_height, margin; // W, H, M in film pixels
};
