#pragma once

// The Cornell box as code, for tests and benchmarks: a 256 x 256 thin-lens view into an open
// box of Smits-upsampled RGB diffuse walls with two blocks and a one-sided quad light under the
// ceiling. Header-only so that the test and benchmark programs can both include it.

#include "api/scene/TransformPath.h"
#include "foundation/Matrix3f.h"
#include "foundation/RefPtr.h"
#include "foundation/TaskManager.h"
#include "foundation/Vec4f.h"
#include "graphics/Colour3f.h"
#include "renderer/camera/Aperture.h"
#include "renderer/film/RendererSettings.h"
#include "renderer/camera/ThinLensCamera.h"
#include "renderer/geometry/RayMesh.h"
#include "renderer/materials/Diffuse.h"
#include "renderer/spectra/AnalyticSpectra.h"
#include "renderer/textures/ConstantMatParameters.h"
#include "renderer/world/Object.h"
#include "renderer/world/World.h"

#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace cornell
{

// Film and render settings of the scene.
const uint32_t kImageWidth = 256;
const uint32_t kImageHeight = 256;
const uint32_t kSuperSampleFactor = 1;
// The film border in pixels on every side, as scene loading gives every camera.
const uint32_t kMargin = 4;
const int32_t kMaxDepth = 64;
// The "fastbox" splat filter: a tent of radius 1 pixel.
const char* const kSplatFilter = "fastbox";

// Camera placement and lens.
const Vec4f kCameraPosition(0.f, 1.f, 6.8f, 0.f);
const Vec4f kLookAt(0.f, 1.f, 0.f, 0.f);
const double kFieldOfViewDegrees = 19.5;
const double kSensorWidth = 0.036;
// An aperture of 0: the camera needs a positive radius, so it gets one far below a pixel's
// footprint (a pinhole in effect).
const double kLensRadius = 1e-7;
const bool kVignetting = false;

// Box x in [-1, 1], y in [0, 2], z in [-1, 1], open toward +z.
const float kBoxHalfWidth = 1.f;
const float kBoxHeight = 2.f;

// RGB albedos and the light's RGB radiance.
const Colour3f kLeftWallAlbedo(0.63f, 0.065f, 0.05f);
const Colour3f kRightWallAlbedo(0.14f, 0.45f, 0.091f);
const Colour3f kWhiteAlbedo(0.725f, 0.71f, 0.68f);
const Colour3f kLightRadiance(17.f, 12.f, 4.f);
// The grey variant.
const Colour3f kGreyAlbedo(0.5f, 0.5f, 0.5f);
const Colour3f kGreyLightRadiance(10.f, 10.f, 10.f);

// Block footprints (x, z) and heights.
const float kShortBlockHeight = 0.6f;
const std::array<std::array<float, 2>, 4> kShortBlockFootprint = {
    {{{-0.0461f, 0.5730f}}, {{0.5330f, 0.7461f}}, {{0.7033f, 0.1762f}}, {{0.1243f, 0.0031f}}}};
const float kTallBlockHeight = 1.2f;
const std::array<std::array<float, 2>, 4> kTallBlockFootprint = {
    {{{-0.7204f, -0.4739f}}, {{-0.5240f, 0.0906f}}, {{0.0496f, -0.1089f}}, {{-0.1469f, -0.6735f}}}};

// The light quad: y = 1.98, x in [-0.24, 0.23], z in [-0.22, 0.16], emitting downward only.
const float kLightY = 1.98f;
const float kLightMinX = -0.24f, kLightMaxX = 0.23f;
const float kLightMinZ = -0.22f, kLightMaxZ = 0.16f;

// Material indices of the box mesh.
enum BoxMaterial : uint32_t
{
    kWhiteMaterial = 0,
    kLeftMaterial = 1,
    kRightMaterial = 2
};

struct Scene
{
    // The box (floor, ceiling, back, left and right walls), the short block, the tall block,
    // the light, in this order.
    std::vector<RefPtr<Object>> objects;
    RefPtr<ThinLensCamera> camera;
    bool grey = false;
};

const size_t kBoxObject = 0, kShortBlockObject = 1, kTallBlockObject = 2, kLightObject = 3;

namespace detail
{

inline Vec3f sub(const Vec3f& a, const Vec3f& b) { return Vec3f(a.x - b.x, a.y - b.y, a.z - b.z); }

inline Vec3f cross(const Vec3f& a, const Vec3f& b)
{
    return Vec3f(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

inline float dot(const Vec3f& a, const Vec3f& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Appends the planar quad a, b, c, d (in order around its edge) as two triangles whose
// geometric normal (p1 - p0) x (p2 - p0) points along toward.
inline void addQuad(RayMesh& mesh, Vec3f a, Vec3f b, Vec3f c, Vec3f d, const Vec3f& toward,
                    uint32_t material)
{
    Vec3f n = cross(sub(b, a), sub(c, a));
    if (dot(n, toward) < 0.f)
    {
        std::swap(b, d);
        n = cross(sub(b, a), sub(c, a));
    }
    const float len = std::sqrt(dot(n, n));
    const Vec3f unit_n(n.x / len, n.y / len, n.z / len);
    const uint32_t base = (uint32_t)mesh.vertices.size();
    for (const Vec3f& p : {a, b, c, d})
        mesh.addVertex(p, unit_n);
    const uint32_t uv[3] = {0, 0, 0};
    const uint32_t t0[3] = {base, base + 1, base + 2};
    const uint32_t t1[3] = {base, base + 2, base + 3};
    mesh.addTriangle(t0, uv, material, false);
    mesh.addTriangle(t1, uv, material, false);
}

inline RefPtr<RayMesh> newMesh(const std::string& name)
{
    return RefPtr<RayMesh>(new RayMesh(name, false, 0, false, false, 4.0, 0.0, 0.0));
}

// The axis-aligned box from lo to hi, every face facing outward; given an axis (0, 1 or 2)
// as lower_face_only, just the box's face at lo on that axis, facing toward lower values.
inline RefPtr<RayMesh> box(const std::string& name, const Vec3f& lo, const Vec3f& hi,
                           int lower_face_only = -1)
{
    RefPtr<RayMesh> mesh = newMesh(name);
    const float l[3] = {lo.x, lo.y, lo.z}, h[3] = {hi.x, hi.y, hi.z};
    for (int axis = 0; axis < 3; ++axis)
    {
        if (lower_face_only >= 0 && axis != lower_face_only)
            continue;
        const int u = (axis + 1) % 3, v = (axis + 2) % 3;
        for (int side = 0; side < 2; ++side)
        {
            if (lower_face_only >= 0 && side == 1)
                continue;
            Vec3f corners[4];
            const float us[4] = {l[u], h[u], h[u], l[u]}, vs[4] = {l[v], l[v], h[v], h[v]};
            for (int i = 0; i < 4; ++i)
            {
                float c[3];
                c[axis] = side ? h[axis] : l[axis];
                c[u] = us[i];
                c[v] = vs[i];
                corners[i] = Vec3f(c[0], c[1], c[2]);
            }
            float out[3] = {0.f, 0.f, 0.f};
            out[axis] = side ? 1.f : -1.f;
            addQuad(*mesh, corners[0], corners[1], corners[2], corners[3],
                    Vec3f(out[0], out[1], out[2]), 0);
        }
    }
    return mesh;
}

// A closed prism over the footprint, from y = 0 to height, every face facing outward.
inline RefPtr<RayMesh> block(const std::string& name,
                             const std::array<std::array<float, 2>, 4>& footprint, float height)
{
    RefPtr<RayMesh> mesh = newMesh(name);
    Vec3f centre(0.f, 0.5f * height, 0.f);
    for (const auto& p : footprint)
    {
        centre.x += 0.25f * p[0];
        centre.z += 0.25f * p[1];
    }
    Vec3f low[4], high[4];
    for (int i = 0; i < 4; ++i)
    {
        low[i] = Vec3f(footprint[i][0], 0.f, footprint[i][1]);
        high[i] = Vec3f(footprint[i][0], height, footprint[i][1]);
    }
    addQuad(*mesh, high[0], high[1], high[2], high[3], Vec3f(0, 1, 0), 0);
    addQuad(*mesh, low[0], low[1], low[2], low[3], Vec3f(0, -1, 0), 0);
    for (int i = 0; i < 4; ++i)
    {
        const int j = (i + 1) % 4;
        const Vec3f mid(0.5f * (low[i].x + low[j].x), 0.5f * height, 0.5f * (low[i].z + low[j].z));
        addQuad(*mesh, low[i], low[j], high[j], high[i], sub(mid, centre), 0);
    }
    return mesh;
}

// A null albedo gives the black, path-ending material.
inline RefPtr<Material> diffuse(const Colour3f* albedo, const Colour3f* emission)
{
    RefPtr<SpectrumMatParameter> albedo_param;
    if (albedo)
        albedo_param = new ConstantSpectrumMatParameter(RefPtr<Spectrum>(new RGBSpectrum(*albedo)));
    RefPtr<SpectrumMatParameter> emission_param;
    if (emission)
        emission_param = new ConstantSpectrumMatParameter(RefPtr<Spectrum>(new RGBSpectrum(*emission)));
    return RefPtr<Material>(new Diffuse(albedo_param, nullptr, nullptr, emission_param, nullptr,
                                        nullptr, 0, false, MaterialCommonSettings()));
}

inline RefPtr<Object> object(const RefPtr<RayMesh>& mesh, const std::vector<RefPtr<Material>>& materials)
{
    const std::vector<TransformPath::KeyFrame> frames = {
        TransformPath::KeyFrame(Vec4f(0.f, 0.f, 0.f, 0.f), Vec4f(0.f, 0.f, 0.f, 1.f), 0.0)};
    return RefPtr<Object>(new Object(RefPtr<Geometry>(mesh), Matrix3f::identity(), frames, materials,
                                     std::vector<MaterialEmissionScale>(),
                                     std::vector<const IESData*>(), false));
}

} // namespace detail

// The lens-to-sensor distance that gives the field of view across the sensor width.
inline double lensSensorDistance()
{
    return 0.5 * kSensorWidth / std::tan(0.5 * kFieldOfViewDegrees * 3.14159265358979323846 / 180.0);
}

// The camera alone. The Sobol direction numbers must be loaded (the thin-lens camera draws
// Sobol points while it builds its tables). task_manager serves the aperture's set-up.
inline RefPtr<ThinLensCamera> makeCamera(TaskManager& task_manager)
{
    TransformPath::KeyFrameArray frames;
    frames.resize(1);
    frames[0] = TransformPath::KeyFrame(0.0, kCameraPosition, Vec4f(0.f, 0.f, 0.f, 1.f));
    const Vec3d forwards(kLookAt.x[0] - kCameraPosition.x[0], kLookAt.x[1] - kCameraPosition.x[1],
                         kLookAt.x[2] - kCameraPosition.x[2]);
    const double f_len = std::sqrt(forwards.x * forwards.x + forwards.y * forwards.y + forwards.z * forwards.z);
    const Vec3d unit_forwards(forwards.x / f_len, forwards.y / f_len, forwards.z / f_len);
    // The sensor widened by the margin on every side, as the film is.
    const double aspect = (double)kImageWidth / (double)kImageHeight;
    const double sensor_height = kSensorWidth / aspect;
    const double sensor_width_m =
        (double)((kImageWidth + 2 * kMargin) * kSuperSampleFactor) / (double)(kImageWidth * kSuperSampleFactor) * kSensorWidth;
    const double sensor_height_m =
        (double)((kImageHeight + 2 * kMargin) * kSuperSampleFactor) / (double)(kImageHeight * kSuperSampleFactor) * sensor_height;
    const double focus_distance = f_len;
    RefPtr<Aperture> aperture(new CircularAperture(RefPtr<Map2D>(), task_manager));
    return RefPtr<ThinLensCamera>(new ThinLensCamera(
        frames, Vec3d(0.0, 1.0, 0.0), unit_forwards, false, aperture, kLensRadius, focus_distance,
        kSensorWidth, sensor_height, sensor_width_m, sensor_height_m, lensSensorDistance(),
        1.0, std::string(), 0.0, 0.0, false, false));
}

// The box, blocks and light as world objects (geometry not yet built), and the camera.
inline Scene makeScene(TaskManager& task_manager, bool grey = false)
{
    using detail::addQuad;
    Scene scene;
    scene.grey = grey;

    const float w = kBoxHalfWidth, h = kBoxHeight;
    RefPtr<RayMesh> box = detail::newMesh("cornell_box");
    // Every wall faces the inside of the box.
    addQuad(*box, Vec3f(-w, 0, -w), Vec3f(w, 0, -w), Vec3f(w, 0, w), Vec3f(-w, 0, w), Vec3f(0, 1, 0), kWhiteMaterial);
    addQuad(*box, Vec3f(-w, h, -w), Vec3f(w, h, -w), Vec3f(w, h, w), Vec3f(-w, h, w), Vec3f(0, -1, 0), kWhiteMaterial);
    addQuad(*box, Vec3f(-w, 0, -w), Vec3f(w, 0, -w), Vec3f(w, h, -w), Vec3f(-w, h, -w), Vec3f(0, 0, 1), kWhiteMaterial);
    addQuad(*box, Vec3f(-w, 0, -w), Vec3f(-w, 0, w), Vec3f(-w, h, w), Vec3f(-w, h, -w), Vec3f(1, 0, 0), kLeftMaterial);
    addQuad(*box, Vec3f(w, 0, -w), Vec3f(w, 0, w), Vec3f(w, h, w), Vec3f(w, h, -w), Vec3f(-1, 0, 0), kRightMaterial);

    const Colour3f white = grey ? kGreyAlbedo : kWhiteAlbedo;
    const Colour3f left = grey ? kGreyAlbedo : kLeftWallAlbedo;
    const Colour3f right = grey ? kGreyAlbedo : kRightWallAlbedo;
    const RefPtr<Material> white_material = detail::diffuse(&white, nullptr);
    scene.objects.push_back(detail::object(
        box, {white_material, detail::diffuse(&left, nullptr), detail::diffuse(&right, nullptr)}));
    scene.objects.push_back(detail::object(
        detail::block("short_block", kShortBlockFootprint, kShortBlockHeight), {white_material}));
    scene.objects.push_back(detail::object(
        detail::block("tall_block", kTallBlockFootprint, kTallBlockHeight), {white_material}));

    // One-sided: it emits toward its geometric normal (down) and is black and opaque behind.
    RefPtr<RayMesh> light = detail::newMesh("cornell_light");
    addQuad(*light, Vec3f(kLightMinX, kLightY, kLightMinZ), Vec3f(kLightMaxX, kLightY, kLightMinZ),
            Vec3f(kLightMaxX, kLightY, kLightMaxZ), Vec3f(kLightMinX, kLightY, kLightMaxZ),
            Vec3f(0, -1, 0), 0);
    const Colour3f radiance = grey ? kGreyLightRadiance : kLightRadiance;
    scene.objects.push_back(detail::object(light, {detail::diffuse(nullptr, &radiance)}));

    scene.camera = makeCamera(task_manager);
    return scene;
}

// The scene's image size, super-sample factor, depth limit and vignetting in the settings; the
// unidirectional tracer (neither Metropolis nor bidirectional), objects left unmerged.
inline void applyRenderSettings(RendererSettings& settings)
{
    settings.merging = false;
    settings.metropolis = false;
    settings.bidirectional = false;
    settings.width = (int32_t)kImageWidth;
    settings.height = (int32_t)kImageHeight;
    settings.super_sample_factor = (int32_t)kSuperSampleFactor;
    settings.max_depth = kMaxDepth;
    settings.vignetting = kVignetting;
}

// Hands the scene's objects and camera to a world that is yet to be built.
inline void addToWorld(const Scene& scene, World& world)
{
    for (const RefPtr<Object>& o : scene.objects)
        world.addObject(o);
    world.setCamera(scene.camera);
}

} // namespace cornell
