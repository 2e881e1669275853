#pragma once

#include "api/scene/TransformPath.h"
#include "foundation/RefPtr.h"
#include "foundation/Vec2f.h"
#include "foundation/Vec3d.h"
#include "foundation/Vec3f.h"
#include "foundation/Vec4f.h"
#include "renderer/camera/Aperture.h"
#include "renderer/geometry/Geometry.h"
#include "renderer/media/Medium.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

class SpectralVector;

// A camera's refusal of its parameters. Carries one message.
class CameraExcep
{
public:
    explicit CameraExcep(std::string message) : message_(std::move(message)) {}
    const std::string& what() const { return message_; }

private:
    std::string message_;
};

// The media that contain the camera. Render threads read the list through CameraSample::media
// without taking references of their own.
typedef std::vector<RefPtr<Medium>> CameraMediumList;

// A primary ray with the weights the path builders need.
struct CameraSample
{
    Vec4f forwards;  // world forwards direction of the camera at the sample's time, w = 0
    Vec4f sensorPos; // world sensor point, w = 1
    Vec4f lensPos;   // world lens point, the ray origin, w = 1
    Vec4f dir;       // world ray direction, unit length, w = 0
    const CameraMediumList* media; // the medium the path starts in
    float sensorDensity;   // per unit sensor area
    float lensArea;        // of the lens opening, world units
    float apertureWeight;  // transmission at the lens point; 0 ends the path
    float importance;      // the path's start throughput
    float exposure;        // the exposure duration
    float sensitivityScale;
    float normalisation;   // the lens normalisation factor (the alpha weight)
};

// A clipping plane in camera space: p is on the outer side when normal . p > offset.
struct ViewPlane
{
    Vec3f normal; // unit length
    float offset;
};

// The base of the camera models. Camera space: x right, y forwards (the viewing direction), z
// up. Image positions (x, y) lie in [0, 1]^2, x to the right and y downwards, over the whole film
// including its margin. Times are the normalised shutter time in [0, 1].
//
// A camera is a Geometry so that code handling any geometry can hold it, but it is never hit
// and never placed in the object tree.
//
// After set-up a camera is read-only: every render thread calls sampleCameraRay, the inverse
// mappings and the getters at once without locks. initialise, setFocusDistance,
// setContainingMedia, setImageSize and buildDiffractionFilter run only while no render thread
// does.
class Camera : public Geometry
{
public:
    static const int32_t kThinLens = 0;
    static const int32_t kOrthographic = 1;
    static const int32_t kSpherical = 2;

    explicit Camera(int32_t type_code);
    ~Camera() override;

    // Geometry, as a camera answers it.
    std::string getName() const override { return "Camera"; }
    // The world box initialise computed (the lens square swept along the transform path).
    AABBox getAABBox() const override { return bounding_box; }
    double traceRay(const Ray& ray, ThreadContext& thread_context, HitInfo& hitinfo_out,
                    double max_t) const override;
    void getAllHits(const Ray& ray, ThreadContext& thread_context,
                    std::vector<DistanceHitInfo>& hits_out) const override;
    Vec4f getGeometricNormalAndMatIndex(const HitInfo& hitinfo,
                                        unsigned int& mat_index_out) const override;
    Vec2f getTexCoords(const HitInfo& hitinfo, unsigned int texcoord_set) const override;
    Vec2f getTexCoordPartialDerivs(const HitInfo& hitinfo, unsigned int texcoord_set,
                                   Matrix2f& duv_dalphabeta_out) const override;
    unsigned int getNumTexCoordSets() const override { return 0; }
    void getPosAndGeomNormal(const HitInfo& hitinfo, Vec4f& pos_os_out,
                             float& pos_os_abs_error_out, Vec4f& N_g_os_out) const override;
    void getInfoForHit(const HitInfo& hitinfo, Vec4f& N_g_os_out,
                       Vec4f& pre_bump_Ns_os_unnormed_out, unsigned int& mat_index_out,
                       Vec4f& pos_os_out, float& pos_os_abs_error_out,
                       Vec2f& uv_0_out) const override;
    void getPartialDerivs(const HitInfo& hitinfo, Vec4f& dp_dalpha_out,
                          Vec4f& dp_dbeta_out) const override;
    void getIntrinsicCoordsPartialDerivs(const HitInfo& hitinfo, Vec4f& dp_dalpha_out,
                                         Vec4f& dp_dbeta_out) const override;
    unsigned int getMaterialIndexForTri(unsigned int) const override { return 0; }
    void getSubElementSurfaceAreas(const Matrix4f& to_parent,
                                   std::vector<float>& areas_out) const override;
    void sampleSubElement(unsigned int sub_elem_index, const Vec2f& samples, Vec4f& pos_out,
                          Vec4f& N_g_out, HitInfo& hitinfo_out, unsigned int& mat_index_out,
                          Vec2f& uv_0_out) const override;
    float getMeanCurvature(const HitInfo&) const override { return 0.f; }
    bool isPlanar(Vec4f& normal_out) const override;

    // Each camera uses the parameters it needs and ignores the others. Lengths in scene units;
    // forwards of unit length. The sensor sizes ending in _m include the film margin. Throws
    // CameraExcep.
    virtual void initialise(const TransformPath::KeyFrameArray& key_frames, const Vec3d& up,
                            const Vec3d& forwards, const RefPtr<Aperture>& aperture,
                            bool compute_norm_tables, double lens_radius, double focus_distance,
                            double sensor_width, double sensor_height, double sensor_width_m,
                            double sensor_height_m, double lens_sensor_dist,
                            double exposure_duration, double lens_shift_up,
                            double lens_shift_right) = 0;

    // sensor_density_factor is 1 when the whole image is sampled, else the reciprocal of the
    // fraction the active render regions cover.
    virtual CameraSample sampleCameraRay(const Vec2f& image_pos, const Vec2f& lens_sample,
                                         bool vignetting, bool normalise, double time,
                                         float sensor_density_factor) const = 0;
    virtual float getSensitivityScale() const = 0;
    virtual float getInverseSensorArea() const = 0;
    // Returns the world point.
    virtual Vec4f sampleLensPosition(const Vec2f& sample, Vec4f& cam_space_pos_out,
                                     Vec4f& world_pos_out, double time) const = 0;
    virtual Vec4f getLensRayDirection(const Vec4f& sensor_pos_cs, const Vec4f& lens_pos_cs,
                                      double time) const = 0;
    virtual Vec2f getImagePosForSensorPos(const Vec4f& sensor_pos_cs) const = 0;
    virtual void getSensorPosForImagePos(const Vec2f& image_pos,
                                         Vec4f& sensor_pos_cs_out) const = 0;
    virtual Vec4f getForwardsDir(double time) const = 0;
    virtual Vec4f getPos(double time) const = 0;
    virtual float getExposureDuration() const = 0;
    // The direction perturbed by the aperture's diffraction, and eight per-wavelength weights
    // (wavelengths in nm); sign +1 for camera rays, -1 for light paths arriving at the camera.
    virtual Vec4f applyDiffraction(const Vec2f& sample, const Vec4f& dir,
                                   const SpectralVector& wavelengths, SpectralVector& weights_out,
                                   float sign, double time) const = 0;
    virtual void setImageSize(int32_t width, int32_t height, int32_t supersample_factor) = 0;
    virtual void buildDiffractionFilter() = 0;
    // In camera space; may be empty.
    virtual const std::vector<ViewPlane>& getViewPlanes() const = 0;
    virtual bool isAutofocus() const = 0;
    virtual void setFocusDistance(double distance) = 0;
    // Divided by the image height in pixels: the footprint of one pixel.
    virtual double getVerticalExtent() const = 0;
    // Returns the direction.
    virtual Vec4f getRayForImagePos(const Vec2f& image_pos, Vec4f& origin_out, Vec4f& dir_out,
                                    double time) const = 0;
    virtual std::string getOpenCLConstants() const { return std::string(); }
    // Null for cameras without a lens.
    virtual const Aperture* getAperture() const = 0;
    const TransformPath& getTransformPath() const { return transform_path; }

    int32_t getTypeCode() const { return typeCode; }

    // Replaces the list as a whole; giving the camera its own list changes nothing.
    void setContainingMedia(const CameraMediumList& media);
    const CameraMediumList& getContainingMedia() const { return containingMedia; }

protected:
    // The camera-to-world path from forwards F and up U: base matrix columns (F x a, F, a) with
    // a = normalise(U - F (U . F)). A refusal of the frames becomes a CameraExcep with its text.
    void place(const TransformPath::KeyFrameArray& key_frames, const Vec3d& up,
               const Vec3d& forwards);
    // The world box over the whole exposure of a camera-space box.
    void setBounds(const Vec4f& cam_min, const Vec4f& cam_max);
    // What applyDiffraction gives without a diffraction filter: dir itself, every weight 1.
    static Vec4f undiffracted(const Vec4f& dir, SpectralVector& weights_out);

    TransformPath transform_path;
    int32_t typeCode;
    CameraMediumList containingMedia;
    AABBox bounding_box;
};

// Small vector helpers of the camera models.
namespace CameraMaths
{
inline Vec4f add(const Vec4f& a, const Vec4f& b) { return Vec4f(_mm_add_ps(a.v, b.v)); }
inline Vec4f sub(const Vec4f& a, const Vec4f& b) { return Vec4f(_mm_sub_ps(a.v, b.v)); }
inline Vec4f scale(const Vec4f& a, float s) { return Vec4f(_mm_mul_ps(a.v, _mm_set1_ps(s))); }
inline float dot3(const Vec4f& a, const Vec4f& b) { return dot3Lanes(a.v, b.v); }
// The direction a / |a| (first three components; w = 0).
inline Vec4f normalise3(const Vec4f& a)
{
    const float inv = 1.f / std::sqrt(dot3(a, a));
    return Vec4f(_mm_blend_ps(_mm_mul_ps(a.v, _mm_set1_ps(inv)), _mm_setzero_ps(), 8));
}
// As normalise3, from the reciprocal square root estimate refined by one Newton step (within a
// few parts in 10^7 of unit length): for the per-ray paths.
inline Vec4f fastNormalise3(const Vec4f& a)
{
    const float len2 = dot3(a, a);
    const float e = _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(len2)));
    const float inv = e * (1.5f - 0.5f * len2 * e * e);
    return Vec4f(_mm_blend_ps(_mm_mul_ps(a.v, _mm_set1_ps(inv)), _mm_setzero_ps(), 8));
}
// m v for the column-major matrix m.
inline Vec4f mul(const Matrix4f& m, const Vec4f& v)
{
    const __m128 r = _mm_add_ps(
        _mm_add_ps(_mm_mul_ps(_mm_load_ps(m.e), _mm_set1_ps(v.x[0])),
                   _mm_mul_ps(_mm_load_ps(m.e + 4), _mm_set1_ps(v.x[1]))),
        _mm_add_ps(_mm_mul_ps(_mm_load_ps(m.e + 8), _mm_set1_ps(v.x[2])),
                   _mm_mul_ps(_mm_load_ps(m.e + 12), _mm_set1_ps(v.x[3]))));
    return Vec4f(r);
}
} // namespace CameraMaths
