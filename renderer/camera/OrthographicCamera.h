#pragma once

#include "renderer/camera/Camera.h"

#include <vector>

// Parallel rays along the forwards direction from a rectangle the size of the sensor, W' by H'
// (including the film margin). No lens, aperture, focus, vignetting or diffraction.
class OrthographicCamera : public Camera
{
public:
    // Lengths as floats. Calls initialise without aperture or lens.
    OrthographicCamera(const TransformPath::KeyFrameArray& key_frames, const Vec3d& up,
                       const Vec3d& forwards, float sensor_width, float sensor_height,
                       float sensor_width_m, float sensor_height_m, float exposure_duration);

    // Uses the sensor sizes with margin and the exposure duration; validates nothing but the
    // key frames (CameraExcep with the transform path's message).
    void initialise(const TransformPath::KeyFrameArray& key_frames, const Vec3d& up,
                    const Vec3d& forwards, const RefPtr<Aperture>& aperture,
                    bool compute_norm_tables, double lens_radius, double focus_distance,
                    double sensor_width, double sensor_height, double sensor_width_m,
                    double sensor_height_m, double lens_sensor_dist, double exposure_duration,
                    double lens_shift_up, double lens_shift_right) override;

    // The sensor point ((x - 0.5) W', -1, (0.5 - y) H') and the lens point straight in front of
    // it; the lens sample and the flags are not used.
    CameraSample sampleCameraRay(const Vec2f& image_pos, const Vec2f& lens_sample, bool vignetting,
                                 bool normalise, double time,
                                 float sensor_density_factor) const override;
    float getSensitivityScale() const override { return 2e-6f * recip_sensor_area; }
    float getInverseSensorArea() const override { return recip_sensor_area; }
    // Over the lens rectangle W' by H'.
    Vec4f sampleLensPosition(const Vec2f& sample, Vec4f& cam_space_pos_out, Vec4f& world_pos_out,
                             double time) const override;
    Vec4f getLensRayDirection(const Vec4f&, const Vec4f&, double time) const override
    {
        return getForwardsDir(time);
    }
    // The inverse of the sensor mapping of sampleCameraRay.
    Vec2f getImagePosForSensorPos(const Vec4f& sensor_pos_cs) const override;
    // The sensor point sampleCameraRay uses for the image position.
    void getSensorPosForImagePos(const Vec2f& image_pos, Vec4f& sensor_pos_cs_out) const override;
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
    double getVerticalExtent() const override { return sensor_height; }
    Vec4f getRayForImagePos(const Vec2f& image_pos, Vec4f& origin_out, Vec4f& dir_out,
                            double time) const override;
    const Aperture* getAperture() const override { return nullptr; }

private:
    std::vector<ViewPlane> view_planes; // always empty
    float sensor_width, sensor_height;  // W', H'
    Vec4f origin;                       // (0, 0, 0, 1)
    Vec4f sensor_corner;                // (-W'/2, -1, -H'/2, 1)
    float recip_sensor_width, recip_sensor_height;
    float recip_sensor_area;
    float exposure_duration;
};
