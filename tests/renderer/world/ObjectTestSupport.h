/*
 * Supplies the object tests with a material whose answers are fixed by plain fields, and with
 * small factories for vectors, transforms, flat meshes and objects. A test fills a Setup, and
 * TestMaterial copies it, passing the feature flags to the Material base at construction while its
 * overrides read the remaining values at each query. The factories feed makeObject, which joins
 * geometry, materials, base matrix and key frames. Ownership passes through RefPtr, so what a test
 * builds is released when its last holder goes.
 */
#pragma once

#include "renderer/materials/Material.h"
#include "renderer/spectra/ColourMatching.h"
#include "renderer/base/FullHitInfo.h"
#include "renderer/world/Object.h"
#include "tests/renderer/geometry/MeshTestSupport.h"

#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

// A configurable material and object builders for the object tests.
namespace objtest
{

// w defaults to 0, which marks a direction; points such as ray origins and sphere centres pass 1.
inline Vec4f v4(float x, float y, float z, float w = 0.f) { return Vec4f(x, y, z, w); }

inline float dot(const Vec4f& a, const Vec4f& b)
{
    // The fourth lane is left out, so a point's w = 1 does not disturb lengths or cosines.
    return a.x[0] * b.x[0] + a.x[1] * b.x[1] + a.x[2] * b.x[2];
}

inline float length(const Vec4f& a) { return std::sqrt(dot(a, a)); }

inline Vec4f unit(float x, float y, float z)
{
    // The input must not be the zero vector, which would divide by zero and fill the lanes with
    // NaN.
    const float r = 1.f / std::sqrt(x * x + y * y + z * z);
    return Vec4f(x * r, y * r, z * r, 0.f);
}

// A material whose emission, maps and flags the test sets directly.
class TestMaterial final : public Material
{
public:
    struct Setup
    {
        bool emits = false;
        float radiance = 0.f;       // the same in every lane
        bool constant = true;       // getConstantEmittedPower answers
        // getConstantEmittedPower looks only at constant, so a test that sets varying also has to
        // clear constant if no constant power is to be reported.
        bool varying = false;       // radiance x (1 + the point's x coordinate)
        bool has_bump = false;
        float bump_da = 0.f, bump_db = 0.f;
        bool has_normal_map = false;
        float normal_map_tilt = 0.f; // radians, towards dp/dalpha
        float pass_through = 0.f;
        int32_t layer = 0;
        MaterialCommonSettings settings;
    };

    // The base receives the map and emission flags here by value. Changing setup.has_bump,
    // setup.has_normal_map or setup.emits afterwards does not alter what it was given.
    explicit TestMaterial(const Setup& s)
        : Material(s.settings, DiffuseType, nullptr, false, s.has_bump, s.has_normal_map, false,
                   false, false, s.emits, false, false, true),
          setup(s), emission_calls(0)
    {
    }

    void evaluateBSDF(ThreadContext&, const EvaluateBSDFArgs&, const FullHitInfo&, const Vec4f&,
                      const Vec4f&, const SpectralVector&, bool,
                      EvalBSDFResults& out) const override
    {
        out.bsdfs = SpectralVector(0.f);
        out.p_a_given_b = out.p_b_given_a = 0.f;
    }
    bool scatter(ThreadContext&, const ScatterArgs&, SampleSource&, const FullHitInfo&,
                 const SpectralVector&, const Vec4f&, bool, bool, ScatterResults&) const override
    {
        return false;
    }
    std::string getName() const override { return "TestMaterial"; }
    bool useDirectLightSampling(ThreadContext&, const FullHitInfo&) const override { return true; }
    float getPassThroughFraction(ThreadContext&, const FullHitInfo&) const override
    {
        return setup.pass_through;
    }
    void getBumpDerivatives(const DisplaceEvalContext&, float& da, float& db) const override
    {
        da = setup.bump_da;
        db = setup.bump_db;
    }
    float evalDisplacement(const DisplaceEvalContext&) const override { return 0.f; }
    bool displacementUsesTexture(const DUErrorQuery&) const override { return false; }
    void evalEmission(ThreadContext&, const FullHitInfo& hit, const Vec4f&, const SpectralVector&,
                      SpectralVector& radiance_out, int32_t& layer_out) const override
    {
        // Relaxed order is enough for a plain tally, since no other data is handed over through
        // it; the atomic keeps counts right when several threads evaluate emission.
        emission_calls.fetch_add(1, std::memory_order_relaxed);
        // With radiance 2 and a hit at x = 0.5 the varying result is 2 x 1.5 = 3 in every lane.
        const float scale = setup.varying ? 1.f + hit.hitpos.x[0] : 1.f;
        radiance_out = SpectralVector(setup.radiance * scale);
        layer_out = setup.layer;
    }
    // The luminance of the radiance over the emitting directions.
    bool getConstantEmittedPower(float& power_out) const override
    {
        if (!setup.constant)
            return false;
        // Constant radiance integrated with the cosine over a hemisphere gives a factor of pi, and
        // emitting from both faces doubles it. Delta emission takes the factor 1 and is tested
        // first, so it wins over backface emission.
        power_out = luminanceOf(setup.radiance) *
                    (deltaEmission ? 1.f : (backfaceEmit ? 6.2831855f : 3.1415927f));
        return true;
    }
    int32_t getLayerIndex() const override { return setup.layer; }
    RefPtr<SpectrumMatParameter> getAlbedoParameter() const override { return {}; }
    RefPtr<SpectrumMatParameter> getBaseEmissionParameter() const override { return {}; }
    RefPtr<SpectrumMatParameter> getEmissionParameter() const override { return {}; }
    Vec4f getNormalMappedNormal(const DisplaceEvalContext& c) const override
    {
        const Vec4f& n = c.shading_normal;
        // Removes the part of dp/dalpha along n, leaving a tangent at right angles to it. This
        // needs n of unit length and dp/dalpha not parallel to n, or tl below becomes zero.
        Vec4f t(c.dp_dalpha.x[0] - dot(c.dp_dalpha, n) * n.x[0],
                c.dp_dalpha.x[1] - dot(c.dp_dalpha, n) * n.x[1],
                c.dp_dalpha.x[2] - dot(c.dp_dalpha, n) * n.x[2], 0.f);
        const float tl = length(t);
        const float ct = std::cos(setup.normal_map_tilt), st = std::sin(setup.normal_map_tilt);
        // Rotates n towards the unit tangent, so the result keeps length 1. For n = +z, dp/dalpha
        // along +x and a tilt of 80 degrees it is about (0.985, 0, 0.174).
        return Vec4f(ct * n.x[0] + st * t.x[0] / tl, ct * n.x[1] + st * t.x[1] / tl,
                     ct * n.x[2] + st * t.x[2] / tl, 0.f);
    }
    std::string getUniqueGPUName() const override { return "test"; }

    // The luminance of a uniform radiance, as the 8-lane estimate sees it (the same for every
    // set of wavelengths only approximately).
    static float luminanceOf(float radiance)
    {
        // 683.002 x the integral of y-bar over 400-700 nm, in metres.
        SpectralVector w, v(radiance);
        // Averages the estimate over 3000 midpoints 0.1 nm apart, from 400.05 to 699.95 nm. All
        // eight lanes carry the same wavelength in each step, and the double keeps rounding from
        // building up over the sum.
        double sum = 0;
        const int n = 3000;
        for (int i = 0; i < n; ++i)
        {
            for (int k = 0; k < 8; ++k)
                w[k] = 400.f + 300.f * (static_cast<float>(i) + 0.5f) / n;
            sum += spectrumLuminanceVector(w, v);
        }
        return static_cast<float>(sum / n);
    }

    Setup setup;
    mutable std::atomic<long> emission_calls;
};

inline RefPtr<Material> emitter(float radiance, bool constant = true, bool backface = false,
                                bool delta = false)
{
    TestMaterial::Setup s;
    s.emits = true;
    s.radiance = radiance;
    s.constant = constant;
    // These two go into the settings and not into Setup itself, because the power factor is chosen
    // from the base's own flags.
    s.settings.backface_emit = backface;
    s.settings.delta_emission = delta;
    return RefPtr<Material>(new TestMaterial(s));
}

inline RefPtr<Material> plainMaterial()
{
    // Each call makes a separate material, so tests can tell list entries apart by address and
    // check their reference counts one by one.
    return RefPtr<Material>(new TestMaterial(TestMaterial::Setup()));
}

inline std::vector<TransformPath::KeyFrame> staticFrame(const Vec4f& translation = v4(0, 0, 0))
{
    // The quaternion has its scalar part last, so (0, 0, 0, 1) is no rotation. With the default
    // translation and an identity base the object counts as untransformed.
    return {TransformPath::KeyFrame(translation, Vec4f(0.f, 0.f, 0.f, 1.f), 0.0)};
}

inline Matrix3f diagonal(float a, float b, float c)
{
    // A zero on the diagonal makes the matrix singular, which makeObject's caller sees as an
    // ObjectExcep.
    const float m[9] = {a, 0, 0, 0, b, 0, 0, 0, c};
    return Matrix3f(m);
}

inline RefPtr<Object> makeObject(const RefPtr<Geometry>& geometry,
                                 const std::vector<RefPtr<Material>>& materials,
                                 const Matrix3f& base = Matrix3f::identity(),
                                 const std::vector<TransformPath::KeyFrame>& frames = staticFrame())
{
    // The emission scales and IES list are passed empty. The constructor throws ObjectExcep for an
    // empty frame list or a base that cannot be inverted, and no object is then returned.
    return RefPtr<Object>(new Object(geometry, base, frames, materials,
                                     std::vector<MaterialEmissionScale>(),
                                     std::vector<const IESData*>(), false));
}

// A mesh of triangles in the z = 0 plane, normal +z, each given by its two legs from a corner at
// (x, 0, 0), one material index per triangle.
inline RefPtr<Geometry> flatTriangles(const std::vector<float>& legs,
                                      const std::vector<uint32_t>& material_indices = {})
{
    std::unique_ptr<RayMesh> mesh = meshtest::newMesh("flat");
    float x = 0.f;
    for (size_t i = 0; i < legs.size(); ++i)
    {
        const float a = legs[i];
        meshtest::addRawTriangle(*mesh, Vec3f(x, 0, 0), Vec3f(x + a, 0, 0), Vec3f(x, a, 0));
        // The index is stored above the lowest bit, which stays 0: material 3 becomes 6. Triangles
        // beyond the end of material_indices keep the value they were added with.
        if (i < material_indices.size())
            mesh->triangles[i].tri_mat_index = material_indices[i] << 1;
        // Leaves a gap of one unit between neighbours: legs {2, 3} start at x = 0 and x = 3, with
        // areas 2 and 4.5.
        x += a + 1.f;
    }
    return RefPtr<Geometry>(mesh.release());
}

// A grid of n triangles (pairs of a square cell, the last perhaps alone) in the z = 0 plane.
inline RefPtr<Geometry> triangleGrid(int n, float cell = 0.01f)
{
    std::unique_ptr<RayMesh> mesh = meshtest::newMesh("grid");
    const int per_row = 100;
    for (int i = 0; i < n; ++i)
    {
        // Two triangles share a cell and 100 cells fill a row, so i = 205 is cell 102: column 2,
        // row 1, and being odd, its upper half. Both halves wind the same way, which keeps every
        // normal at +z.
        const int c = (i / 2) % per_row, r = (i / 2) / per_row;
        const float x = c * cell, y = r * cell;
        if (i % 2 == 0)
            meshtest::addRawTriangle(*mesh, Vec3f(x, y, 0), Vec3f(x + cell, y, 0),
                                     Vec3f(x, y + cell, 0));
        else
            meshtest::addRawTriangle(*mesh, Vec3f(x + cell, y, 0), Vec3f(x + cell, y + cell, 0),
                                     Vec3f(x, y + cell, 0));
    }
    return RefPtr<Geometry>(mesh.release());
}

} // namespace objtest
