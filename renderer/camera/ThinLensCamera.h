#pragma once

#include "foundation/Matrix4f.h"
#include "foundation/RefPtr.h"
#include "graphics/InterpolatedTable2D.h"
#include "renderer/camera/Aperture.h"
#include "renderer/camera/ApertureDiffraction.h"
#include "renderer/camera/Camera.h"

#include <memory>
#include <string>
#include <vector>


// A planar sensor behind an ideal thin lens with a shaped aperture, lens shift, a focus
// distance and vignetting. Notation: R lens radius, D = 2R, fd focus distance, d_s lens-sensor
// distance, W' and H' the sensor size including the film margin, sr and su the lens shift right
// and up, m = fd / d_s. The sensor sits at y = -d_s in camera space, the lens at y = 0, and the
// image is inverted on the sensor.
//
// The OpenCL renderer reads the fields below directly, so they keep the meanings given here.
class ThinLensCamera : public Camera
{
public:
    static const uint32_t kNumNormSamples = 16384;

    // Calls initialise with these values; the aperture must not be null. With
    // write_aperture_preview, writes the aperture's 2048 x 2048 image to base_path joined with
    // "aperture_preview.png"; a failure there is printed and construction goes on.
    ThinLensCamera(const TransformPath::KeyFrameArray& key_frames, const Vec3d& up,
                   const Vec3d& forwards, bool autofocus, const RefPtr<Aperture>& aperture,
                   double lens_radius, double focus_distance, double sensor_width,
                   double sensor_height, double sensor_width_m, double sensor_height_m,
                   double lens_sensor_dist, double exposure_duration, const std::string& base_path,
                   double lens_shift_up, double lens_shift_right, bool write_aperture_preview,
                   bool compute_norm_tables);
    ~ThinLensCamera() override;

    // Throws CameraExcep "lens_radius must be > 0.0", "focus_distance must be > 0.0",
    // "sensor_to_lens_dist must be > 0.0", "exposure_duration must be > 0.0" (tested in that
    // order), "ThinLensCamera needs an aperture." or the transform path's message. A null
    // aperture keeps the one the camera has. The mean aperture weight is computed every time;
    // the normalisation tables only with compute_norm_tables. Both draw Sobol points, so the
    // direction numbers must be loaded (else Vestra::Exception from the sequence).
    void initialise(const TransformPath::KeyFrameArray& key_frames, const Vec3d& up,
                    const Vec3d& forwards, const RefPtr<Aperture>& aperture,
                    bool compute_norm_tables, double lens_radius, double focus_distance,
                    double sensor_width, double sensor_height, double sensor_width_m,
                    double sensor_height_m, double lens_sensor_dist, double exposure_duration,
                    double lens_shift_up, double lens_shift_right) override;

    CameraSample sampleCameraRay(const Vec2f& image_pos, const Vec2f& lens_sample, bool vignetting,
                                 bool normalise, double time,
                                 float sensor_density_factor) const override;
    float getSensitivityScale() const override { return 1.f; }
    float getInverseSensorArea() const override { return recip_sensor_area; }
    Vec4f sampleLensPosition(const Vec2f& sample, Vec4f& cam_space_pos_out, Vec4f& world_pos_out,
                             double time) const override;
    Vec4f getLensRayDirection(const Vec4f& sensor_pos_cs, const Vec4f& lens_pos_cs,
                              double time) const override;
    // (0, 0): the thin lens maps arriving rays with getImagePosForRay instead.
    Vec2f getImagePosForSensorPos(const Vec4f&) const override { return Vec2f(0.f, 0.f); }
    void getSensorPosForImagePos(const Vec2f& image_pos, Vec4f& sensor_pos_cs_out) const override;
    Vec4f getForwardsDir(double time) const override;
    Vec4f getPos(double time) const override;
    float getExposureDuration() const override { return exposure_duration; }
    // Without a diffraction filter: the direction unchanged, every weight 1. With one: the
    // direction turned by an angle drawn from the pattern at the last wavelength, and weights
    // in proportion to the pattern's density at each wavelength, summing to 8. sign -1 mirrors
    // the upward offset for light paths that arrive at the camera along the negated direction.
    Vec4f applyDiffraction(const Vec2f& sample, const Vec4f& dir,
                           const SpectralVector& wavelengths, SpectralVector& weights_out,
                           float sign, double time) const override;
    void setImageSize(int32_t width, int32_t height, int32_t supersample_factor) override;
    // The aperture's diffraction pattern for applyDiffraction (a 4096 x 4096 transform).
    void buildDiffractionFilter() override;
    // Null until buildDiffractionFilter.
    const DiffractionFilter* getDiffractionFilter() const { return diffraction_filter.getPointer(); }
    const std::vector<ViewPlane>& getViewPlanes() const override { return view_planes; }
    bool isAutofocus() const override { return autofocus; }
    // Changes fd and the values derived from it (m, d_s / fd) only.
    void setFocusDistance(double distance) override;
    double getVerticalExtent() const override { return (double)sensor_height / lens_sensor_dist; }
    Vec4f getRayForImagePos(const Vec2f& image_pos, Vec4f& origin_out, Vec4f& dir_out,
                            double time) const override;
    std::string getOpenCLConstants() const override;
    const Aperture* getAperture() const override { return aperture.getPointer(); }
    const RefPtr<Aperture>& getApertureRef() const { return aperture; }

    // The inverse mapping of a ray that arrives at world lens point p with world direction d:
    // its image position and camera-space sensor point. A direction that does not travel
    // towards the sensor (camera-space y >= 0) gives the image position (-1, -1) and leaves the
    // sensor point untouched. Callers reject positions outside [0, 1).
    void getImagePosForRay(const Vec4f& p, const Vec4f& d, Vec2f& image_pos_out,
                           Vec4f& sensor_pos_cs_out, double time) const;

    void buildViewPlanes();

    bool usesRadialNormTable() const { return radial_norm; }
    float getInvMeanApertureWeight() const { return invMeanApertureWeight; }
    float getMaxSensorRadius() const { return maxSensorRadius; }
    // Null until a grid table was built.
    const InterpolatedTable2D* getGridNormTable() const { return gridNormTable.get(); }

    // The radial normalisation table: values at radii i maxSensorRadius / 3.
    struct RadialTable
    {
        std::vector<float> values; // 4 when built
        int32_t count;
        float min_radius, max_radius, index_scale;
    };
    const RadialTable& getRadialNormTable() const { return sensor_r_recip_av_F; }

    // The normalisation table's value at a camera-space sensor point and image position.
    float normTableValue(const Vec4f& sensor_pos_cs, const Vec2f& image_pos) const;

private:
    void buildNormalisation(bool compute_tables);
    void writeAperturePreview() const;
    Vec4f toWorld(const Vec4f& v, double time) const
    {
        return static_path ? CameraMaths::mul(cam_to_world, v) : transform_path.vecToWorld(v, time);
    }
    Vec4f toCamera(const Vec4f& v, double time) const
    {
        return static_path ? CameraMaths::mul(world_to_cam, v) : transform_path.vecToObject(v, time);
    }

public:
    float magnification; // m = fd / d_s
    float recip_sensor_area;
    float lens_square_area, recip_lens_square_area; // 4R^2 and its inverse
    float lens_shift_up, lens_shift_right;
    float focus_distance;
    std::vector<ViewPlane> view_planes;
    RadialTable sensor_r_recip_av_F;
    std::unique_ptr<InterpolatedTable2D> gridNormTable;
    bool radial_norm;
    RefPtr<Aperture> aperture;
    float lens_radius, lens_diameter, recip_lens_diameter;
    Vec4f sensorCentre; // (0, -d_s, 0, 1)
    Vec4f sensorCorner; // (-W'/2, -d_s, -H'/2, 1)
    float sensor_width, sensor_height; // W', H'
    Vec4f lensCentre;                  // (sr, 0, su, 1)
    float recip_sensor_width, recip_sensor_height;
    float lens_sensor_dist, lens_sensor_dist_sq, lens_sensor_dist_over_focus_dist;
    float exposure_duration;
    float maxSensorRadius;
    float invMeanApertureWeight;
    bool autofocus;
    std::string base_path;
    int32_t supersample_factor, image_width, image_height;
    bool write_aperture_preview;
    // At time 0.
    Vec4f forwards_ws, right_ws, up_ws, sensor_centre_ws, origin_ws;
    double sensor_width_no_margin, sensor_height_no_margin;
    RefPtr<DiffractionFilter> diffraction_filter;

private:
    float sensor_area; // W' H'
    bool static_path;
    bool rigid_static_path; // static, and its matrix keeps lengths
    Matrix4f cam_to_world, world_to_cam; // the static path's matrices
};

inline float ThinLensCamera::normTableValue(const Vec4f& s, const Vec2f& image_pos) const
{
    if (radial_norm)
    {
        const RadialTable& t = sensor_r_recip_av_F;
        if (t.count == 0)
            return 0.f;
        const float rho_s = std::sqrt(s.x[0] * s.x[0] + s.x[2] * s.x[2]);
        const float q = (rho_s - t.min_radius) * t.index_scale;
        // Negative or NaN: the first value; past the last interval: the last value.
        if (!(q >= 0.f))
            return t.values[0];
        if (q < (float)(t.count - 1))
        {
            const int i = (int)q;
            const float f = q - (float)i;
            return (1.f - f) * t.values[i] + f * t.values[i + 1];
        }
        return t.values[t.count - 1];
    }
    return gridNormTable ? gridNormTable->getValue(image_pos.x, image_pos.y) : 0.f;
}
