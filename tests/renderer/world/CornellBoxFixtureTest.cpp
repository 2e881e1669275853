/*
 * Checks a Cornell box scene by shooting known rays into it and comparing distances, normals,
 * albedos and emitted radiance with values worked out by hand. Each test makes its own scene
 * through cornell::makeScene. Those that trace rays must first pass it to build, which builds
 * every object's geometry. A hit then goes from traceRay into a HitInfo, which the object itself
 * turns into a position, normal, material or emission. The task manager, settings and thread
 * context are shared through the test fixture.
 */
#include "tests/renderer/world/CornellBoxFixture.h"

#include "tests/foundation/SobolTestSupport.h"

#include "foundation/PrintOutput.h"
#include "renderer/film/RendererSettings.h"
#include "renderer/base/Ray.h"
#include "renderer/base/FullHitInfo.h"
#include "renderer/base/ThreadContext.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

const double kPi = 3.14159265358979323846;

// Leaves out the fourth component, which is 1 for the points and 0 for the directions in these
// tests.
float dot3(const Vec4f& a, const Vec4f& b)
{
    return a.x[0] * b.x[0] + a.x[1] * b.x[1] + a.x[2] * b.x[2];
}

// The fourth component is 0, which marks a direction. The length must not be zero, since it is
// divided by.
Vec4f unit(float x, float y, float z)
{
    const float r = 1.f / std::sqrt(x * x + y * y + z * z);
    return Vec4f(x * r, y * r, z * r, 0.f);
}

// Failures come back as negative colours that can be told apart: -1 when the material has no
// albedo parameter, -2 when it has one that is not a constant spectrum.
Colour3f albedoOf(const Material* material)
{
    const RefPtr<SpectrumMatParameter> albedo = material->getAlbedoParameter();
    if (albedo.isNull())
        return Colour3f(-1.f, -1.f, -1.f);
    const ConstantSpectrumMatParameter* constant =
        dynamic_cast<const ConstantSpectrumMatParameter*>(albedo.getPointer());
    return constant ? constant->spectrum->toLinearRGB() : Colour3f(-2.f, -2.f, -2.f);
}

} // namespace

class CornellBoxFixtureTest : public ::testing::Test
{
protected:
    CornellBoxFixtureTest() : tasks(1) {}

    void SetUp() override { SobolTestSupport::ensureLoaded(); }

    // Has to run before any ray is traced against the scene. The camera test traces none and so
    // skips it.
    void build(cornell::Scene& scene)
    {
        BufferedPrintOutput log;
        for (const RefPtr<Object>& object : scene.objects)
            object->buildGeometry("", settings, log, false, tasks);
    }

    // The nearest hit over the scene's objects: the object index, or -1 for none.
    int trace(const cornell::Scene& scene, const Vec4f& origin, const Vec4f& dir, HitInfo& hit_out,
              double& t_out)
    {
        // On a miss t_out stays at 1e30 and hit_out is left untouched, so callers must look at the
        // index first.
        int best = -1;
        t_out = 1e30;
        for (size_t i = 0; i < scene.objects.size(); ++i)
        {
            // A fresh record for each object, so that a farther hit tried later cannot overwrite
            // the nearest one.
            HitInfo hit;
            const double t = scene.objects[i]->traceRay(Ray(origin, dir, 0.f), context, hit, 100.f, 0.0);
            // A negative distance means no hit. The strict comparison lets the object with the
            // lower index win a tie.
            if (t >= 0.0 && t < t_out)
            {
                t_out = t;
                hit_out = hit;
                best = (int)i;
            }
        }
        return best;
    }

    TaskManager tasks;
    RendererSettings settings;
    ThreadContext context;
};

// The camera sits at (0, 1, 6.8) looking down -z with +y up, and the image proper (inside the
// film's margin) spans the 19.5 degree field of view.
TEST_F(CornellBoxFixtureTest, CameraLooksIntoTheBoxWithTheFieldOfView)
{
    cornell::Scene scene = cornell::makeScene(tasks);
    // The fraction of the film's width taken by the margin on one side: a margin of 10 around 100
    // pixels would give 10 / 120. The cases use it for y as well, which fits a square film.
    const float m = (float)cornell::kMargin / (float)(cornell::kImageWidth + 2 * cornell::kMargin);
    const double half_fov = 0.5 * cornell::kFieldOfViewDegrees * kPi / 180.0;
    struct Case
    {
        float x, y;
        double angle_x, angle_y; // signed angles about +y and +x from the view axis
    };
    const Case cases[] = {
        {0.5f, 0.5f, 0.0, 0.0},
        {m, 0.5f, -half_fov, 0.0},      // left edge of the image: toward -x
        {1.f - m, 0.5f, half_fov, 0.0}, // right edge: +x
        {0.5f, m, 0.0, half_fov},       // top edge: +y
        {0.5f, 1.f - m, 0.0, -half_fov},
    };
    for (const Case& c : cases)
    {
        // The lens sample is an arbitrary one, yet the ray is expected to start exactly at the
        // camera's position, as with a pinhole.
        const CameraSample s = scene.camera->sampleCameraRay(Vec2f(c.x, c.y), Vec2f(0.3f, 0.7f),
                                                            cornell::kVignetting, false, 0.0, 1.f);
        EXPECT_NEAR(s.lensPos.x[0], 0.f, 1e-5f);
        EXPECT_NEAR(s.lensPos.x[1], 1.f, 1e-5f);
        EXPECT_NEAR(s.lensPos.x[2], 6.8f, 1e-5f);
        // The angles below divide out -z, so the ray has to point into the box for them to be
        // measured from the view axis.
        ASSERT_LT(s.dir.x[2], 0.f);
        EXPECT_NEAR(std::atan2(s.dir.x[0], -s.dir.x[2]), c.angle_x, 2e-4) << c.x << " " << c.y;
        EXPECT_NEAR(std::atan2(s.dir.x[1], -s.dir.x[2]), c.angle_y, 2e-4) << c.x << " " << c.y;
    }
}

// Rays from inside the box: walls face inward with their albedos, blocks face outward, the
// light faces down from both sides of its quad.
TEST_F(CornellBoxFixtureTest, SurfacesFaceTheWayTheScenesLightingNeeds)
{
    for (const bool grey : {false, true})
    {
        cornell::Scene scene = cornell::makeScene(tasks, grey);
        build(scene);
        const Colour3f white = grey ? cornell::kGreyAlbedo : cornell::kWhiteAlbedo;
        const Colour3f red = grey ? cornell::kGreyAlbedo : cornell::kLeftWallAlbedo;
        const Colour3f green = grey ? cornell::kGreyAlbedo : cornell::kRightWallAlbedo;
        // Only fills the albedo slot of the ray that hits nothing; the loop moves on before
        // comparing it.
        const Colour3f none(-1.f, -1.f, -1.f);
        const Colour3f black(0.f, 0.f, 0.f); // the light's, opaque and path-ending
        struct Case
        {
            Vec4f origin, dir;
            size_t object;
            double t;
            Vec4f normal;
            Colour3f albedo;
        };
        // Each distance follows from the origin and the surface's plane. The first ray starts at x
        // = -0.5 and meets the wall at x = -1 after 0.5; the tall block's top is at 1.9 - 0.7 =
        // 1.2. The light's quad is at y = 1.98, reached as 1.5 + 0.48 from below and 1.99 - 0.01
        // from above. The last ray passes just beside it and reaches the ceiling at y = 2.
        const Case cases[] = {
            {Vec4f(-0.5f, 1.f, 0.8f, 1.f), unit(-1, 0, 0), cornell::kBoxObject, 0.5, unit(1, 0, 0), red},
            {Vec4f(0.5f, 1.f, 0.8f, 1.f), unit(1, 0, 0), cornell::kBoxObject, 0.5, unit(-1, 0, 0), green},
            {Vec4f(0.6f, 1.5f, 0.f, 1.f), unit(0, 0, -1), cornell::kBoxObject, 1.0, unit(0, 0, 1), white},
            {Vec4f(-0.9f, 1.f, 0.9f, 1.f), unit(0, -1, 0), cornell::kBoxObject, 1.0, unit(0, 1, 0), white},
            {Vec4f(0.7f, 1.f, 0.7f, 1.f), unit(0, 1, 0), cornell::kBoxObject, 1.0, unit(0, -1, 0), white},
            // Nothing closes the front.
            {Vec4f(0.9f, 1.5f, 0.f, 1.f), unit(0, 0, 1), size_t(-1), 0.0, Vec4f(0.f, 0.f, 0.f, 0.f), none},
            // Block tops at their heights over the footprints' centres.
            {Vec4f(0.3286f, 1.f, 0.3746f, 1.f), unit(0, -1, 0), cornell::kShortBlockObject, 0.4, unit(0, 1, 0), white},
            {Vec4f(-0.3354f, 1.9f, -0.2914f, 1.f), unit(0, -1, 0), cornell::kTallBlockObject, 0.7, unit(0, 1, 0), white},
            // The light from below and from above its quad.
            {Vec4f(0.f, 1.5f, 0.f, 1.f), unit(0, 1, 0), cornell::kLightObject, 0.48, unit(0, -1, 0), black},
            {Vec4f(0.f, 1.99f, 0.f, 1.f), unit(0, -1, 0), cornell::kLightObject, 0.01, unit(0, -1, 0), black},
            {Vec4f(-0.245f, 1.5f, 0.f, 1.f), unit(0, 1, 0), cornell::kBoxObject, 0.5, unit(0, -1, 0), white},
        };
        for (size_t k = 0; k < sizeof(cases) / sizeof(cases[0]); ++k)
        {
            const Case& c = cases[k];
            HitInfo hit;
            double t = 0;
            const int index = trace(scene, c.origin, c.dir, hit, t);
            // The expected size_t(-1) of the open front becomes -1 here, the value trace returns
            // for a miss.
            ASSERT_EQ(index, (int)c.object) << "case " << k;
            if (index < 0)
                continue;
            EXPECT_NEAR(t, c.t, 1e-4) << "case " << k;
            const Object& object = *scene.objects[index];
            Vec4f pos, n;
            float err;
            object.getPosAndGeomNormal(hit, 0.0, pos, err, n);
            // For unit vectors this allows a deviation of about 0.8 degrees.
            EXPECT_GT(dot3(n, c.normal), 0.9999f) << "case " << k;
            const Material* material = object.getMaterialForHit(hit);
            ASSERT_NE(material, nullptr);
            const Colour3f albedo = albedoOf(material);
            // Compared exactly, because the albedo should be the scene's constant passed through
            // without arithmetic.
            EXPECT_EQ(albedo.r, c.albedo.r) << "case " << k;
            EXPECT_EQ(albedo.g, c.albedo.g) << "case " << k;
            EXPECT_EQ(albedo.b, c.albedo.b) << "case " << k;
        }
    }
}

// The blocks are closed prisms over the given footprints: a ray through a side face at half
// height enters with an outward normal and leaves at the opposite side.
TEST_F(CornellBoxFixtureTest, BlockSidesFaceOutward)
{
    cornell::Scene scene = cornell::makeScene(tasks);
    build(scene);
    const struct
    {
        size_t object;
        float cx, cz, height;
    } blocks[] = {{cornell::kShortBlockObject, 0.3286f, 0.3746f, cornell::kShortBlockHeight},
                  {cornell::kTallBlockObject, -0.3354f, -0.2914f, cornell::kTallBlockHeight}};
    for (const auto& b : blocks)
        for (int k = 0; k < 8; ++k)
        {
            // The half step keeps the rays off the x and z axes: the angles run from 22.5 to 337.5
            // degrees in steps of 45.
            const float phi = (float)(2.0 * kPi * (k + 0.5) / 8.0);
            const Vec4f dir = unit(-std::cos(phi), 0.f, -std::sin(phi));
            // The ray starts 2 units from the footprint's centre and runs level towards it at half
            // height, so it can meet side faces but neither the top nor the bottom.
            const Vec4f origin(b.cx + 2.f * std::cos(phi), 0.5f * b.height, b.cz + 2.f * std::sin(phi), 1.f);
            HitInfo hit;
            // Traces the block alone, since the origin may lie beyond the box's walls: for the
            // short block and k = 0, x is 0.3286 + 2 cos(22.5 degrees), about 2.18.
            const double t = scene.objects[b.object]->traceRay(Ray(origin, dir, 0.f), context, hit, 100.f, 0.0);
            ASSERT_GT(t, 0.0);
            Vec4f pos, n;
            float err;
            scene.objects[b.object]->getPosAndGeomNormal(hit, 0.0, pos, err, n);
            EXPECT_LT(dot3(n, dir), 0.f);
            // A side face is vertical, so its normal has no y component.
            EXPECT_NEAR(n.x[1], 0.f, 1e-6f);
        }
}

// The light emits its RGB radiance downward only; the grey variant's is (10, 10, 10).
TEST_F(CornellBoxFixtureTest, LightEmitsDownwardOnly)
{
    ThreadContext worker;
    ThreadContext* workers[1] = {&worker};
    BufferedPrintOutput log;
    SpectralVector wavelengths(0.f);
    // Eight wavelengths 37.5 apart, from 411 to 673.5.
    for (int i = 0; i < 8; ++i)
        wavelengths[i] = 400.f + 37.5f * (float)i + 11.f;
    for (const bool grey : {false, true})
    {
        cornell::Scene scene = cornell::makeScene(tasks, grey);
        build(scene);
        Object& light = *scene.objects[cornell::kLightObject];
        light.buildEmitterInfo(nullptr, workers, 1, tasks, log);
        ASSERT_TRUE(light.isEmitting());
        // Read only after isEmitting has been asserted, so that there is a record to look at.
        const float factor = light.getEmitterInfo()->material_records[0].emission_factor;
        EXPECT_EQ(factor, 1.f);
        // Only the light emits.
        for (size_t i = 0; i < scene.objects.size(); ++i)
            EXPECT_EQ(scene.objects[i]->hasEmittingMaterial(), i == cornell::kLightObject);

        const Vec4f up = unit(0, 1, 0), down = unit(0, -1, 0);
        HitInfo hit;
        double t = 0;
        ASSERT_EQ(trace(scene, Vec4f(0.f, 1.5f, 0.f, 1.f), up, hit, t), (int)cornell::kLightObject);
        FullHitInfo full;
        light.getFullHitInfo(context, hit, up, full, 0.0);
        // The reference is the scene's RGB radiance turned into a spectrum and evaluated at the
        // same wavelengths, so it can be compared lane by lane.
        SpectralVector expected(0.f);
        RGBSpectrum(grey ? cornell::kGreyLightRadiance : cornell::kLightRadiance)
            .evaluateVector(wavelengths, expected);
        EmittedRadiance below, above;
        // Both calls share one hit record and differ only in the direction the light leaves in, so
        // a difference between them comes from the emitter's one-sidedness alone.
        light.evalEmittedRadiance(context, nullptr, full, down, wavelengths, 0.0, below);
        light.evalEmittedRadiance(context, nullptr, full, up, wavelengths, 0.0, above);
        for (int i = 0; i < 8; ++i)
        {
            // A positive reference keeps the relative tolerance below from shrinking to zero, and
            // makes the zero expected above the light a real difference.
            EXPECT_GT(expected[i], 0.f);
            EXPECT_NEAR(below.radiance[i], expected[i], 1e-5f * expected[i]) << i;
            EXPECT_EQ(above.radiance[i], 0.f) << i;
        }
    }
}
