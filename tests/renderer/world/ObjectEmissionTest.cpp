#include "renderer/geometry/RaySphere.h"
#include "renderer/geometry/RectangleGeom.h"
#include "renderer/lights/IESData.h"
#include "renderer/lights/IsotropicEnvEmitter.h"
#include "renderer/media/Medium.h"
#include "renderer/materials/ExitPortalMaterial.h"
#include "renderer/materials/MaterialMaths.h"
#include "renderer/spectra/AnalyticSpectra.h"
#include "renderer/materials/BlendMaterial.h"
#include "renderer/materials/Diffuse.h"
#include "renderer/materials/OrenNayar.h"
#include "renderer/base/SampleSource.h"
#include "renderer/base/FullHitInfo.h"
#include "renderer/world/Object.h"
#include "renderer/world/SectionPlane.h"
#include "renderer/base/ThreadContext.h"
#include "tests/foundation/SobolTestSupport.h"
#include "tests/renderer/StatisticsTestSupport.h"
#include "tests/renderer/materials/MaterialTestSupport.h"
#include "tests/renderer/world/ObjectTestSupport.h"
#include "foundation/MersenneTwister.h"
#include "foundation/PrintOutput.h"
#include "foundation/TaskManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace objtest;
using namespace stats;

namespace
{

const double kPi = 3.14159265358979323846;

// The emitter build's surroundings: a task manager and one thread context per worker.
class ObjectEmissionTest : public ::testing::Test
{
protected:
    ObjectEmissionTest() : tasks(2)
    {
        for (int i = 0; i < 2; ++i)
        {
            owned.emplace_back(new ThreadContext());
            contexts.push_back(owned.back().get());
        }
    }
    void SetUp() override { SobolTestSupport::ensureLoaded(); }

    // The geometry first, as the world builds it (the mesh finds its plane there).
    void build(Object& object)
    {
        object.buildGeometry("", meshtest::noRendererSettings(), log, false, tasks);
        object.buildEmitterInfo(nullptr, contexts.data(), contexts.size(), tasks, log);
    }

    TaskManager tasks;
    std::vector<std::unique_ptr<ThreadContext>> owned;
    std::vector<ThreadContext*> contexts;
    BufferedPrintOutput log;
    ThreadContext context;
};

RefPtr<Material> lambertian(float radiance, bool backface)
{
    MaterialCommonSettings settings;
    settings.backface_emit = backface;
    return RefPtr<Material>(new Diffuse(mattest::constantSpectrum(0.5f),
                                        RefPtr<DisplaceMatParameter>(),
                                        RefPtr<DisplaceMatParameter>(),
                                        mattest::constantSpectrum(radiance),
                                        RefPtr<SpectrumMatParameter>(), RefPtr<Vec3MatParameter>(),
                                        0, false, settings));
}

RefPtr<Object> withScales(const RefPtr<Geometry>& geometry, const RefPtr<Material>& material,
                          const MaterialEmissionScale& scale)
{
    return RefPtr<Object>(new Object(geometry, Matrix3f::identity(), staticFrame(), {material},
                                     {scale}, std::vector<const IESData*>(), false));
}

} // namespace

// A Lambertian emitter of constant radiance L and area A emits P = pi L A (2 pi L A from both
// faces), L counted as luminance, on every kind of geometry.
TEST_F(ObjectEmissionTest, ConstantLambertianEmitterPower)
{
    const float L = 2.5f;
    const float luminance = mattest::constantSpectrum(L)->luminance();
    struct Case
    {
        RefPtr<Geometry> geometry;
        double area;
    };
    const Case cases[] = {
        {RefPtr<Geometry>(new RaySphere(v4(0, 0, 0, 1), 1.5)), 4 * kPi * 1.5 * 1.5},
        {RefPtr<Geometry>(new RectangleGeom(2.f, 3.f)), 6.0},
        {flatTriangles({1.f, 2.f, 0.5f}), 0.5 * (1 + 4 + 0.25)},
    };
    for (const Case& c : cases)
        for (bool backface : {false, true})
        {
            RefPtr<Object> object = makeObject(c.geometry, {lambertian(L, backface)});
            build(*object);
            const double k = backface ? 2 * kPi : kPi;
            EXPECT_NEAR(object->getEmittedPower(), k * luminance * c.area,
                        1e-5 * k * luminance * c.area)
                << c.geometry->getName() << " backface " << backface;
            EXPECT_TRUE(object->isEmitting());
            EXPECT_TRUE(object->isEmitterInfoValid());
            ASSERT_NE(object->getEmitterInfo(), nullptr);
            EXPECT_NE(object->getEmitterInfo()->sampling_table, nullptr);
        }
}

// At least 32 samples per element, about 8192 in all for small meshes: 10000 triangles get 32
// each, 100 get 81, and a non-constant emitter is evaluated exactly that often.
TEST_F(ObjectEmissionTest, SampledBuildUsesTheSampleBudget)
{
    EXPECT_EQ(Object::emitterSamplesPerElement(10000), 32);
    EXPECT_EQ(Object::emitterSamplesPerElement(100), 81);
    EXPECT_EQ(Object::emitterSamplesPerElement(1), 8192);
    for (int n : {100, 10000})
    {
        RefPtr<Material> material = emitter(1.f, /*constant=*/false);
        RefPtr<Object> object = makeObject(triangleGrid(n), {material});
        build(*object);
        EXPECT_EQ(static_cast<const TestMaterial&>(*material).emission_calls.load(),
                  static_cast<long>(n) * Object::emitterSamplesPerElement(n))
            << n;
        EXPECT_GT(object->getEmittedPower(), 0.f);
    }
}

// The sampled estimate of a constant emitter agrees with its constant power within 1%.
TEST_F(ObjectEmissionTest, SampledAndConstantPowerAgree)
{
    for (bool backface : {false, true})
    {
        RefPtr<Geometry> grid = triangleGrid(200);
        RefPtr<Object> constant = makeObject(grid, {emitter(3.f, true, backface)});
        RefPtr<Object> sampled = makeObject(grid, {emitter(3.f, false, backface)});
        build(*constant);
        build(*sampled);
        EXPECT_NEAR(sampled->getEmittedPower(), constant->getEmittedPower(),
                    0.01 * constant->getEmittedPower())
            << backface;
        RefPtr<Object> sphere =
            makeObject(RefPtr<Geometry>(new RaySphere(v4(1, 2, 3, 1), 0.7)),
                       {emitter(3.f, false, backface)});
        build(*sphere);
        const double expected = TestMaterial::luminanceOf(3.f) * (backface ? 2 : 1) * kPi * 4 *
                                kPi * 0.49;
        EXPECT_NEAR(sphere->getEmittedPower(), expected, 0.01 * expected) << backface;
    }
}

// Measures 1-4 give the emitter the power that makes its scale true: flux v, intensity v k,
// luminance v A k, emittance v A (k = pi, 2 pi from both faces); other measures leave it.
TEST_F(ObjectEmissionTest, EmissionScalesSetThePower)
{
    const double v = 1234.5;
    RefPtr<Geometry> rect(new RectangleGeom(2.f, 1.5f));
    const double A = 3.0;
    for (bool backface : {false, true})
    {
        const double k = backface ? 2 * kPi : kPi;
        RefPtr<Object> unscaled = makeObject(rect, {emitter(0.7f, true, backface)});
        build(*unscaled);
        const double P = unscaled->getEmittedPower();
        struct Case
        {
            int32_t measure;
            double expected;
        };
        const Case cases[] = {{0, P}, {1, v}, {2, v * k}, {3, v * A * k}, {4, v * A}, {9, P}};
        for (const Case& c : cases)
        {
            RefPtr<Object> object = withScales(rect, emitter(0.7f, true, backface),
                                               MaterialEmissionScale(c.measure, v));
            ASSERT_NE(object->getEmitterInfo(), nullptr) << "created by the scales";
            build(*object);
            EXPECT_NEAR(object->getEmittedPower(), c.expected, 1e-5 * c.expected)
                << "measure " << c.measure << " backface " << backface;
            const float factor = object->getEmitterInfo()->material_records[0].emission_factor;
            EXPECT_NEAR(P * factor, c.expected, 1e-5 * c.expected);
            ASSERT_EQ(object->getEmissionScales().size(), 1u);
            EXPECT_EQ(object->getEmissionScales()[0].measure, c.measure);
        }
    }
    // The scale multiplies the emitted radiance too.
    RefPtr<Object> object = withScales(rect, emitter(0.7f), MaterialEmissionScale(1, v));
    build(*object);
    const float factor = object->getEmitterInfo()->material_records[0].emission_factor;
    FullHitInfo hit;
    object->getFullHitInfo(context, HitInfo(Vec2f(0.5f, 0.5f), 0), v4(0, 0, -1), hit, 0.0);
    EmittedRadiance out;
    object->evalEmittedRadiance(context, nullptr, hit, v4(0, 0, 1), mattest::wavelengths(), 0.0,
                                out);
    EXPECT_NEAR(out.radiance[3], 0.7f * factor, 1e-5f * factor);
}

// An emitter without power keeps factor 1 and total 0, has no sampling table and stops being
// an emitter, but still has an emitting material; likewise one whose elements have no area.
TEST_F(ObjectEmissionTest, ZeroPowerStopsEmitting)
{
    struct Case
    {
        const char* name;
        RefPtr<Geometry> geometry;
        RefPtr<Material> material;
    };
    std::unique_ptr<RayMesh> flat = meshtest::newMesh("degenerate");
    meshtest::addRawTriangle(*flat, Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(2, 0, 0));
    meshtest::addRawTriangle(*flat, Vec3f(0, 0, 0), Vec3f(0, 0, 0), Vec3f(0, 0, 0));
    const Case cases[] = {
        {"zero radiance", RefPtr<Geometry>(new RectangleGeom(1.f, 1.f)), emitter(0.f)},
        {"zero sampled radiance", triangleGrid(10), emitter(0.f, false)},
        {"zero area", RefPtr<Geometry>(flat.release()), emitter(1.f, false)},
    };
    for (const Case& c : cases)
    {
        RefPtr<Object> object =
            withScales(c.geometry, c.material, MaterialEmissionScale(1, 100.0));
        ASSERT_TRUE(object->isEmitting());
        build(*object);
        EXPECT_EQ(object->getEmittedPower(), 0.f) << c.name;
        EXPECT_FALSE(object->isEmitting()) << c.name;
        EXPECT_TRUE(object->hasEmittingMaterial()) << c.name;
        EXPECT_EQ(object->getEmitterInfo()->material_records[0].emission_factor, 1.f);
        EXPECT_EQ(object->getEmitterInfo()->sampling_table, nullptr);
        SampleSource samples;
        MersenneTwister rng(3);
        samples.rng = &rng;
        EmissionSample sample;
        EXPECT_FALSE(object->sampleEmissionPoint(context, nullptr, samples,
                                                 mattest::wavelengths(), v4(0, 0, 5, 1), 0.0,
                                                 sample));
    }
    EXPECT_TRUE(log.msgs.empty());
}

// A NaN in the emission makes the estimate not a number: it counts as no power, and the build
// says so once, naming the geometry.
TEST_F(ObjectEmissionTest, NotANumberPowerCountsAsZeroWithOneWarning)
{
    RefPtr<Object> object =
        makeObject(triangleGrid(20), {emitter(std::nanf(""), false), emitter(1.f, false)});
    build(*object);
    EXPECT_EQ(object->getEmittedPower(), 0.f);
    EXPECT_FALSE(object->isEmitting());
    EXPECT_EQ(object->getEmitterInfo()->sampling_table, nullptr);
    ASSERT_EQ(log.msgs.size(), 1u);
    EXPECT_NE(log.msgs[0].find("WARNING: "), std::string::npos);
    EXPECT_NE(log.msgs[0].find("'grid'"), std::string::npos) << log.msgs[0];
    build(*object); // up to date: nothing more is said
    EXPECT_EQ(log.msgs.size(), 1u);
}

// Moving emitters are flagged moving; a static one-sided flat emitter gets its world plane
// normal, a two-sided, moving or curved one does not.
TEST_F(ObjectEmissionTest, MovingAndFlatEmitters)
{
    const float s = std::sqrt(0.5f);
    // 90 degrees about x takes +z to -y.
    const std::vector<TransformPath::KeyFrame> turned = {
        TransformPath::KeyFrame(v4(0, 0, 0), Vec4f(s, 0, 0, s), 0.0)};
    const std::vector<TransformPath::KeyFrame> moving = {
        TransformPath::KeyFrame(v4(0, 0, 0), Vec4f(0, 0, 0, 1), 0.0),
        TransformPath::KeyFrame(v4(1, 0, 0), Vec4f(0, 0, 0, 1), 1.0)};

    RefPtr<Object> flat = makeObject(flatTriangles({1.f, 2.f}), {emitter(1.f)},
                                     Matrix3f::identity(), turned);
    build(*flat);
    EXPECT_TRUE(flat->isFlatEmitter());
    EXPECT_FALSE(flat->getEmitterInfo()->moving);
    EXPECT_NEAR(flat->getEmitterPlaneNormal().x[0], 0.f, 1e-6f);
    EXPECT_NEAR(flat->getEmitterPlaneNormal().x[1], -1.f, 1e-6f);
    EXPECT_NEAR(flat->getEmitterPlaneNormal().x[2], 0.f, 1e-6f);

    RefPtr<Object> two_sided = makeObject(flatTriangles({1.f}), {emitter(1.f, true, true)});
    build(*two_sided);
    EXPECT_FALSE(two_sided->isFlatEmitter());
    EXPECT_EQ(two_sided->getEmitterPlaneNormal().x[1], 0.f);

    RefPtr<Object> mover =
        makeObject(flatTriangles({1.f}), {emitter(1.f)}, Matrix3f::identity(), moving);
    build(*mover);
    EXPECT_TRUE(mover->getEmitterInfo()->moving);
    EXPECT_FALSE(mover->isFlatEmitter());

    RefPtr<Object> sphere =
        makeObject(RefPtr<Geometry>(new RaySphere(v4(0, 0, 0, 1), 1.0)), {emitter(1.f)});
    build(*sphere);
    EXPECT_FALSE(sphere->isFlatEmitter());
}

// Non-emitting objects get no emitter information unless scales were given, and the build
// only marks them done.
TEST_F(ObjectEmissionTest, NonEmittersHaveNoEmitterInformation)
{
    RefPtr<Geometry> rect(new RectangleGeom(1.f, 1.f));
    RefPtr<Object> plain = makeObject(rect, {plainMaterial()});
    build(*plain);
    EXPECT_EQ(plain->getEmitterInfo(), nullptr);
    EXPECT_TRUE(plain->isEmitterInfoValid());
    EXPECT_EQ(plain->getEmittedPower(), 0.f);
    EXPECT_TRUE(plain->getEmissionScales().empty());
    EXPECT_TRUE(plain->getContainingMedia().empty());

    RefPtr<Object> scaled = withScales(rect, plainMaterial(), MaterialEmissionScale(2, 5.0));
    ASSERT_NE(scaled->getEmitterInfo(), nullptr);
    EXPECT_EQ(scaled->getEmissionScales()[0].value, 5.0);
    const Medium* media[2] = {reinterpret_cast<const Medium*>(16),
                              reinterpret_cast<const Medium*>(32)};
    plain->setContainingMedia({media[0], media[1]});
    ASSERT_EQ(plain->getContainingMedia().size(), 2u);
    EXPECT_EQ(plain->getContainingMedia()[1], media[1]);
}

namespace
{

struct PdfEstimate
{
    double mean, standard_error;
};

// The mean and standard error of 1 / area pdf over n emission points sampled for a receiver
// high above the z = 0 plane.
PdfEstimate inverseAreaPdf(const Object& object, ThreadContext& context, int n)
{
    MersenneTwister rng(11);
    SampleSource samples;
    samples.rng = &rng;
    const SpectralVector wl = mattest::wavelengths();
    double sum = 0, sum2 = 0;
    for (int i = 0; i < n; ++i)
    {
        EmissionSample s;
        if (!object.sampleEmissionPoint(context, nullptr, samples, wl, v4(1, 1, 50, 1), 0.0, s))
            continue;
        const double x = 1.0 / s.area_pdf;
        sum += x;
        sum2 += x * x;
    }
    const double mean = sum / n;
    return {mean, std::sqrt(std::max(0.0, sum2 / n - mean * mean) / n)};
}

} // namespace

// E[1 / area pdf] of the emission points is the emitter's area, for triangles of very different
// sizes and radiance, also under a scaling transform.
TEST_F(ObjectEmissionTest, EmissionPointAreaPdfIntegratesToTheArea)
{
    const std::vector<float> legs = {1.f, 0.01f, 3.f, 0.2f};
    double area = 0;
    for (float a : legs)
        area += 0.5 * a * a;
    const int n = 400000;
    struct Case
    {
        Matrix3f base;
        double area_scale;
    };
    const Case cases[] = {{Matrix3f::identity(), 1.0}, {diagonal(2.f, 3.f, 0.5f), 6.0}};
    for (const Case& c : cases)
    {
        RefPtr<Object> object =
            makeObject(flatTriangles(legs, {0, 1, 2, 0}),
                       {emitter(1.f), emitter(50.f), emitter(0.3f)}, c.base);
        build(*object);
        const PdfEstimate e = inverseAreaPdf(*object, context, n);
        const double expected = area * c.area_scale;
        EXPECT_GT(e.standard_error, 0.0);
        EXPECT_NEAR(e.mean, expected, 4 * e.standard_error) << c.area_scale;
        EXPECT_NEAR(e.mean, expected, 0.02 * expected) << c.area_scale;
    }
}

// The emission directions of a light subpath follow cos theta / pi about the normal, or
// |cos theta| / (2 pi) over both hemispheres from a two-sided emitter; the reported pdf is that
// density, and evalEmittedRadiance reports the same pdfs and radiance for the same point and
// direction.
TEST_F(ObjectEmissionTest, EmissionDirectionsFollowTheCosineAndEvaluationAgrees)
{
    const int n = 200000;
    SphereGrid grid;
    grid.theta_bins = 16;
    grid.phi_bins = 16;
    for (bool backface : {false, true})
    {
        RefPtr<Object> object =
            makeObject(flatTriangles({1.f, 0.3f}, {0, 1}),
                       {emitter(1.f, true, backface), emitter(4.f, true, backface)});
        build(*object);
        MersenneTwister rng(5);
        SampleSource samples;
        samples.rng = &rng;
        const SpectralVector wl = mattest::wavelengths();
        int checked = 0;
        const auto sampler = [&](Direction& d) {
            FullHitInfo vertex;
            EmissionDirectionSample s;
            object->sampleEmission(context, nullptr, samples, wl, vertex, 0.0, s);
            d = {s.dir.x[0], s.dir.x[1], s.dir.x[2]};
            const double cos_theta = d.z;
            const double expected = backface ? std::fabs(cos_theta) / (2 * kPi) : cos_theta / kPi;
            if (checked < 500)
            {
                ++checked;
                EXPECT_NEAR(s.dir_pdf, expected, 1e-4 * (1 + expected));
                EmittedRadiance eval;
                object->evalEmittedRadiance(context, nullptr, vertex, s.dir, wl, 0.0, eval);
                EXPECT_NEAR(eval.area_pdf, s.area_pdf, 1e-5f * s.area_pdf);
                EXPECT_NEAR(eval.dir_pdf, s.dir_pdf, 1e-5f * (1 + s.dir_pdf));
                EXPECT_EQ(eval.radiance[0], s.radiance[0]);
                EXPECT_EQ(vertex.object, object.getPointer());
                EXPECT_EQ(vertex.hitpos.x[2], 0.f);
                EXPECT_FALSE(s.delta);
            }
            return true;
        };
        const auto pdf = [&](const Direction& d) {
            return backface ? std::fabs(d.z) / (2 * kPi) : std::max(0.0, d.z) / kPi;
        };
        const ChiSquareResult r = directionChiSquareTest(sampler, pdf, n, grid);
        EXPECT_GT(r.p_value, bonferroniLevel(2)) << "backface " << backface;
        EXPECT_EQ(r.impossible_observations, 0.0);
    }
}

// One-sided emitters give nothing behind themselves and refuse receivers there; delta
// emitters cannot be hit or sampled for a receiver, and emit along the normal.
TEST_F(ObjectEmissionTest, SidesAndDeltaEmission)
{
    const SpectralVector wl = mattest::wavelengths();
    MersenneTwister rng(9);
    SampleSource samples;
    samples.rng = &rng;
    RefPtr<Object> one_sided = makeObject(flatTriangles({1.f}), {emitter(2.f)});
    RefPtr<Object> delta = makeObject(flatTriangles({1.f}), {emitter(2.f, true, false, true)});
    build(*one_sided);
    build(*delta);

    EmissionSample s;
    EXPECT_FALSE(one_sided->sampleEmissionPoint(context, nullptr, samples, wl, v4(0.2f, 0.2f, -3, 1),
                                                0.0, s));
    ASSERT_TRUE(one_sided->sampleEmissionPoint(context, nullptr, samples, wl,
                                               v4(0.2f, 0.2f, 3, 1), 0.0, s));
    EXPECT_EQ(s.radiance[0], 2.f);
    EXPECT_NEAR(s.area_pdf, 2.f, 1e-5f);
    const Vec4f w = unit(0.2f - s.pos.x[0], 0.2f - s.pos.x[1], 3.f);
    EXPECT_NEAR(s.dir_pdf, w.x[2] / kPi, 1e-5);
    EXPECT_FALSE(delta->sampleEmissionPoint(context, nullptr, samples, wl, v4(0.2f, 0.2f, 3, 1),
                                            0.0, s));

    FullHitInfo hit;
    one_sided->getFullHitInfo(context, HitInfo(Vec2f(0.2f, 0.2f), 0), v4(0, 0, -1), hit, 0.0);
    EmittedRadiance eval;
    one_sided->evalEmittedRadiance(context, nullptr, hit, unit(0, 1, -1), wl, 0.0, eval);
    EXPECT_EQ(eval.radiance[0], 0.f);
    EXPECT_EQ(eval.area_pdf, 0.f);
    EXPECT_EQ(eval.dir_pdf, 0.f);
    delta->evalEmittedRadiance(context, nullptr, hit, unit(0, 0, 1), wl, 0.0, eval);
    EXPECT_EQ(eval.radiance[0], 0.f);
    EXPECT_EQ(eval.dir_pdf, 0.f);

    FullHitInfo vertex;
    EmissionDirectionSample e;
    delta->sampleEmission(context, nullptr, samples, wl, vertex, 0.0, e);
    EXPECT_TRUE(e.delta);
    EXPECT_EQ(e.dir_pdf, 1.f);
    EXPECT_EQ(e.dir.x[2], 1.f);
    EXPECT_EQ(e.radiance[0], 2.f);
}

// Surface points are uniform by area over the whole object: each triangle is chosen in
// proportion to its area, with the inverse total area as density.
TEST_F(ObjectEmissionTest, SurfacePointsAreUniformByArea)
{
    const std::vector<float> legs = {1.f, 2.f, 0.5f};
    RefPtr<Object> object = makeObject(flatTriangles(legs), {plainMaterial()},
                                       diagonal(2.f, 1.f, 1.f));
    object->buildAreaDistribution();
    const double total = 2.0 * 0.5 * (1 + 4 + 0.25);
    MersenneTwister rng(4);
    const int n = 100000;
    std::vector<double> observed(3, 0.0), expected(3, 0.0);
    for (int i = 0; i < 3; ++i)
        expected[i] = n * 2.0 * 0.5 * legs[i] * legs[i] / total;
    for (int i = 0; i < n; ++i)
    {
        ObjectSurfaceSample s;
        const float u = SampleSource::toUnit(rng.genrandInt32());
        const Vec2f uv(SampleSource::toUnit(rng.genrandInt32()),
                       SampleSource::toUnit(rng.genrandInt32()));
        object->sampleSurfacePoint(context, u, uv, s, 0.0);
        observed[s.hitinfo.sub_elem_index] += 1;
        EXPECT_NEAR(s.inverse_total_area, 1.0 / total, 1e-6);
        EXPECT_EQ(s.pos.x[2], 0.f);
    }
    EXPECT_GT(chiSquareTest(observed, expected).p_value, 1e-4);
}

// A section plane that cuts a shared mesh gives the object a clipped mesh of its own; the
// shared mesh is left whole for the others. A plane that keeps nothing empties the object.
TEST_F(ObjectEmissionTest, SectionPlanesClipTheObjectsOwnCopy)
{
    std::unique_ptr<RayMesh> mesh = meshtest::newMesh("cut");
    meshtest::addRawTriangle(*mesh, Vec3f(-1, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0));
    RefPtr<Geometry> shared(mesh.release());
    RefPtr<Object> other = makeObject(shared, {plainMaterial()});
    TransformPath camera;
    camera.init(Matrix3f::identity(), staticFrame().data(), 1);

    for (int32_t keep_side_x : {1, 5})
    {
        // In world space x >= 0.5 (or >= 10: nothing) is kept; the object is moved by +0.5 in x,
        // so in object space the cut lies at x = 0 (or 9.5).
        RefPtr<Object> object = makeObject(shared, {plainMaterial()}, Matrix3f::identity(),
                                           staticFrame(v4(0.5f, 0, 0)));
        object->source_node_uid = 7;
        SectionPlane plane;
        plane.plane = Vec4f(1, 0, 0, keep_side_x == 1 ? 0.5f : 10.f);
        plane.exclude = 0;
        plane.objects = {7};
        const bool keep = object->subdivideAndDisplace(tasks, context, camera, {}, log, false, 1.0,
                                                       {plane}, nullptr);
        EXPECT_EQ(keep, keep_side_x == 1);
        EXPECT_NE(&object->getGeometry(), shared.getPointer());
        const RayMesh& own = static_cast<const RayMesh&>(object->getGeometry());
        if (keep)
        {
            std::vector<float> areas;
            own.getSubElementSurfaceAreas(Matrix4f::identity(), areas);
            double sum = 0;
            for (float a : areas)
                sum += a;
            EXPECT_NEAR(sum, 0.5, 1e-5) << "the half at x >= 0 of the unit-height triangle";
        }
        EXPECT_EQ(static_cast<const RayMesh&>(*shared).triangles.size(), 1u);
    }
    EXPECT_EQ(&other->getGeometry(), shared.getPointer());

    // A plane listed for another node, or excluding this one, does not apply.
    RefPtr<Object> untouched = makeObject(shared, {plainMaterial()});
    untouched->source_node_uid = 3;
    SectionPlane plane;
    plane.plane = Vec4f(1, 0, 0, 0.5f);
    plane.objects = {7};
    EXPECT_TRUE(untouched->subdivideAndDisplace(tasks, context, camera, {}, log, false, 1.0,
                                                {plane}, nullptr));
    EXPECT_EQ(&untouched->getGeometry(), shared.getPointer());
}

// Live updates: a material put in place or replaced by UID changes the flags and the emitter
// information at once; refreshEmitting asks for a rebuild when the emitting flag changes or
// when forced.
TEST_F(ObjectEmissionTest, LiveMaterialUpdatesRebuildTheEmitter)
{
    RefPtr<Geometry> mesh = flatTriangles({1.f, 1.f}, {0, 1});
    RefPtr<Material> first = plainMaterial(), second = plainMaterial();
    first->materialUID = 4;
    second->materialUID = 4;
    RefPtr<Object> object = makeObject(mesh, {first, second});
    build(*object);
    EXPECT_FALSE(object->isEmitting());

    object->setMaterial(1, emitter(1.f), nullptr, contexts.data(), contexts.size(), tasks, log);
    EXPECT_TRUE(object->isEmitting());
    EXPECT_TRUE(object->isEmitterInfoValid());
    const float one = object->getEmittedPower();
    EXPECT_NEAR(one, TestMaterial::luminanceOf(1.f) * kPi * 0.5, 1e-3 * one);

    RefPtr<Material> bright = emitter(3.f);
    object->replaceMaterial(4, bright, nullptr, contexts.data(), contexts.size(), tasks, log);
    EXPECT_EQ(&object->getMaterial(0), bright.getPointer()) << "UID 4 replaced";
    EXPECT_NEAR(object->getEmittedPower(), 4.f * one, 1e-3 * one) << "3 + 1 times the first";
    object->replaceMaterial(4, RefPtr<Material>(), nullptr, contexts.data(), contexts.size(),
                            tasks, log);
    EXPECT_EQ(&object->getMaterial(0), bright.getPointer()) << "a null material changes nothing";

    object->refreshEmitting(false);
    EXPECT_TRUE(object->isEmitterInfoValid()) << "nothing changed";
    object->refreshEmitting(true);
    EXPECT_FALSE(object->isEmitterInfoValid());
    build(*object);
    EXPECT_TRUE(object->isEmitterInfoValid());

    // IES profiles given to the constructor create the emitter information as scales do.
    RefPtr<Object> with_profiles(new Object(mesh, Matrix3f::identity(), staticFrame(),
                                            {first, second}, {}, {nullptr, nullptr}, true));
    ASSERT_NE(with_profiles->getEmitterInfo(), nullptr);
    EXPECT_EQ(with_profiles->getEmitterInfo()->material_records.size(), 2u);
    EXPECT_TRUE(with_profiles->isInvisibleToCamera());
}

// A rebuilt medium takes the place of the medium of its UID inside the object's materials
// (shared materials included) and nowhere else.
TEST_F(ObjectEmissionTest, ReplaceMediumSwapsTheMediumOfItsUID)
{
    RefPtr<Geometry> mesh = flatTriangles({1.f, 1.f, 1.f}, {0, 1, 2});
    RefPtr<Medium> fog(new VoidMedium()), water(new VoidMedium());
    fog->mediumUID = 7;
    water->mediumUID = 8;
    RefPtr<Material> a = plainMaterial(), b = plainMaterial(), c = plainMaterial();
    a->internalMedium = fog;
    b->internalMedium = water;
    RefPtr<Object> object = makeObject(mesh, {a, b, c});
    RefPtr<Object> other = makeObject(mesh, {a});

    RefPtr<Medium> new_fog(new VoidMedium());
    new_fog->mediumUID = 7;
    EXPECT_EQ(object->replaceMedium(new_fog), 1u);
    EXPECT_EQ(a->internalMedium.getPointer(), new_fog.getPointer());
    EXPECT_EQ(b->internalMedium.getPointer(), water.getPointer());
    EXPECT_TRUE(c->internalMedium.isNull());
    // The other object shares the material: it sees the new medium already.
    EXPECT_EQ(other->replaceMedium(new_fog), 0u);
    EXPECT_EQ(&other->getMaterial(0), a.getPointer());

    // No UID, another UID or no medium at all: nothing changes.
    RefPtr<Medium> anonymous(new VoidMedium());
    EXPECT_EQ(object->replaceMedium(anonymous), 0u);
    RefPtr<Medium> stranger(new VoidMedium());
    stranger->mediumUID = 9;
    EXPECT_EQ(object->replaceMedium(stranger), 0u);
    EXPECT_EQ(object->replaceMedium(RefPtr<Medium>()), 0u);
    EXPECT_EQ(a->internalMedium.getPointer(), new_fog.getPointer());
    EXPECT_EQ(b->internalMedium.getPointer(), water.getPointer());
}

namespace
{
RefPtr<SpectrumMatParameter> identifiedSpectrum(float value, int64_t identifier)
{
    RefPtr<SpectrumMatParameter> p = mattest::constantSpectrum(value);
    p->identifier = identifier;
    return p;
}

RefPtr<ScalarMatParameter> identifiedScalar(float value, int64_t identifier)
{
    RefPtr<ScalarMatParameter> p = mattest::constantScalar(value);
    p->identifier = identifier;
    return p;
}
} // namespace

// A new version of a material parameter takes the place of the one with its identifier in the
// object's materials and their child materials (shared ones included), with what the material
// derives from it (a black albedo ends paths), and nowhere else.
TEST_F(ObjectEmissionTest, ReplaceMaterialParameterSwapsTheParameterOfItsIdentifier)
{
    RefPtr<Geometry> mesh = flatTriangles({1.f, 1.f, 1.f}, {0, 1, 2});
    const RefPtr<SpectrumMatParameter> black = identifiedSpectrum(0.f, 7);
    RefPtr<Diffuse> wall(new Diffuse(black, nullptr, nullptr, nullptr, nullptr, nullptr, 0, false,
                                     MaterialCommonSettings()));
    RefPtr<OrenNayar> rough(new OrenNayar(identifiedSpectrum(0.5f, 9), identifiedScalar(0.1f, 10),
                                          nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                                          MaterialCommonSettings()));
    const RefPtr<Material> blend(new BlendMaterial(
        RefPtr<Material>(rough.getPointer()), RefPtr<Material>(wall.getPointer()), nullptr,
        nullptr, nullptr, nullptr, nullptr, mattest::constantDisplace(0.5), false, 0,
        MaterialCommonSettings()));
    RefPtr<Object> object = makeObject(mesh, {RefPtr<Material>(wall.getPointer()), blend});
    ASSERT_TRUE(wall->terminatesPaths);

    // The wall is a slot of its own and a child of the blend: two slots take the new albedo.
    const RefPtr<SpectrumMatParameter> grey = identifiedSpectrum(0.5f, 7);
    EXPECT_EQ(object->replaceMaterialParameter(grey), 2u);
    EXPECT_EQ(wall->albedo.getPointer(), grey.getPointer());
    EXPECT_FALSE(wall->terminatesPaths);
    EXPECT_EQ(rough->albedo->identifier, 9);

    // A scalar reaches the child of the blend.
    const RefPtr<ScalarMatParameter> smoother = identifiedScalar(0.05f, 10);
    EXPECT_EQ(object->replaceMaterialParameter(smoother), 1u);
    EXPECT_EQ(rough->sigma.getPointer(), smoother.getPointer());

    // Another identifier, none, or no parameter at all: nothing changes.
    EXPECT_EQ(object->replaceMaterialParameter(identifiedSpectrum(0.3f, 8)), 0u);
    EXPECT_EQ(object->replaceMaterialParameter(mattest::constantSpectrum(0.3f)), 0u);
    EXPECT_EQ(object->replaceMaterialParameter(RefPtr<SpectrumMatParameter>()), 0u);
    EXPECT_EQ(object->replaceMaterialParameter(identifiedScalar(0.3f, 7)), 0u);
    EXPECT_EQ(wall->albedo.getPointer(), grey.getPointer());

    // Back to black: the wall ends paths again.
    EXPECT_EQ(object->replaceMaterialParameter(identifiedSpectrum(0.f, 7)), 2u);
    EXPECT_TRUE(wall->terminatesPaths);
}

namespace
{

// A small type C profile: more light straight down its axis than sideways.
const char kProfileText[] = "IESNA:LM-63-1995\n"
                            "[TEST] quadrant\n"
                            "TILT=NONE\n"
                            "1 -1 2 4 3 1 2 0 0 0\n"
                            "1 1 60\n"
                            "0 30 60 90\n"
                            "0 30 90\n"
                            "100 90 50 10 100 70 40 5 100 40 20 0\n";

} // namespace

// An emitter with an IES profile: its directions come from the profile about the normal, the
// radiance carries the profile's intensity, evaluation agrees with sampling, and the build's
// estimate of the power is A x luminance x the integral of I |cos| over the hemisphere.
TEST_F(ObjectEmissionTest, IESProfileShapesTheEmission)
{
    const IESData profile(kProfileText, sizeof(kProfileText) - 1);
    const float L = 2.f;
    RefPtr<Object> object(new Object(flatTriangles({1.f}), Matrix3f::identity(), staticFrame(),
                                     {emitter(L)}, {}, {&profile}, false));
    build(*object);

    // Midpoint quadrature of I |cos| over the upper hemisphere, in the profile's frame (z up).
    double integral = 0;
    const int nt = 400, np = 400;
    for (int i = 0; i < nt; ++i)
        for (int j = 0; j < np; ++j)
        {
            const double theta = (i + 0.5) * (kPi / 2) / nt, phi = (j + 0.5) * 2 * kPi / np;
            integral += profile.getValue(static_cast<float>(theta), static_cast<float>(phi)) *
                        std::cos(theta) * std::sin(theta) * (kPi / 2 / nt) * (2 * kPi / np);
        }
    const double expected = 0.5 * TestMaterial::luminanceOf(L) * integral;
    EXPECT_NEAR(object->getEmittedPower(), expected, 0.03 * expected);

    // The profile's axis is the normal (+z here); its azimuth starts at the tangent that the
    // material frames take about that normal.
    const Vec4f t = matmaths::tangentFor(v4(0, 0, 1)), b = matmaths::cross3(v4(0, 0, 1), t);
    const auto inProfileFrame = [&](const Vec4f& d) { return v4(dot(d, t), dot(d, b), d.x[2]); };
    MersenneTwister rng(21);
    SampleSource samples;
    samples.rng = &rng;
    const SpectralVector wl = mattest::wavelengths();
    for (int i = 0; i < 300; ++i)
    {
        FullHitInfo vertex;
        EmissionDirectionSample s;
        object->sampleEmission(context, nullptr, samples, wl, vertex, 0.0, s);
        if (!(s.dir_pdf > 0.f))
            continue;
        float density;
        const float intensity = profile.getIntensity(inProfileFrame(s.dir), density);
        EXPECT_NEAR(s.dir_pdf, density, 1e-4f * density);
        EXPECT_NEAR(s.radiance[2], L * intensity, 1e-4f * (1 + L * intensity));
        EmittedRadiance eval;
        object->evalEmittedRadiance(context, nullptr, vertex, s.dir, wl, 0.0, eval);
        EXPECT_NEAR(eval.dir_pdf, s.dir_pdf, 1e-4f * s.dir_pdf);
        EXPECT_NEAR(eval.radiance[2], s.radiance[2], 1e-4f * (1 + s.radiance[2]));
        EXPECT_NEAR(eval.area_pdf, s.area_pdf, 1e-5f * s.area_pdf);

        EmissionSample p;
        ASSERT_TRUE(object->sampleEmissionPoint(context, nullptr, samples, wl,
                                                v4(0.3f, 0.2f, 1.f, 1.f), 0.0, p));
        const Vec4f w = unit(0.3f - p.pos.x[0], 0.2f - p.pos.x[1], 1.f);
        const float toward = profile.getIntensity(inProfileFrame(w), density);
        EXPECT_NEAR(p.radiance[2], L * toward, 1e-4f * (1 + L * toward));
        EXPECT_NEAR(p.dir_pdf, density, 1e-4f * (1 + density));
    }
}

// An exit portal emits the environment seen through it: a uniform environment L gives radiance
// L into the scene with the environment's own densities, and the power pi L A.
TEST_F(ObjectEmissionTest, ExitPortalsEmitTheEnvironment)
{
    const float L = 1.5f;
    RefPtr<EnvEmitter> env(new IsotropicEnvEmitter(RefPtr<Spectrum>(new UniformSpectrum(L)), 0));
    RefPtr<ExitPortalMaterial> portal(new ExitPortalMaterial(nullptr));
    portal->setEnvEmitter(env);
    RefPtr<Object> object = makeObject(flatTriangles({2.f}), {RefPtr<Material>(portal)});
    EXPECT_TRUE(object->hasExitPortal());
    build(*object);
    const double expected = kPi * 2.0 * TestMaterial::luminanceOf(L);
    EXPECT_NEAR(object->getEmittedPower(), expected, 0.01 * expected);

    MersenneTwister rng(8);
    SampleSource samples;
    samples.rng = &rng;
    const SpectralVector wl = mattest::wavelengths();
    for (int i = 0; i < 200; ++i)
    {
        FullHitInfo vertex;
        EmissionDirectionSample s;
        object->sampleEmission(context, env.getPointer(), samples, wl, vertex, 0.0, s);
        EXPECT_GT(s.dir.x[2], 0.f) << "into the scene, on the normal's side";
        EXPECT_NEAR(s.dir_pdf, s.dir.x[2] / kPi, 1e-4);
        EXPECT_EQ(s.radiance[0], L);
        EmittedRadiance eval;
        object->evalEmittedRadiance(context, env.getPointer(), vertex, s.dir, wl, 0.0, eval);
        EXPECT_NEAR(eval.dir_pdf, s.dir_pdf, 1e-5f * (1 + s.dir_pdf));
        EXPECT_EQ(eval.radiance[0], L);
        EXPECT_NEAR(eval.area_pdf, s.area_pdf, 1e-5f * s.area_pdf);
    }
    EmissionSample p;
    ASSERT_TRUE(object->sampleEmissionPoint(context, nullptr, samples, wl, v4(0.5f, 0.5f, 3, 1),
                                            0.0, p));
    EXPECT_EQ(p.radiance[0], L) << "the portal's own environment stands in for a missing one";
}
