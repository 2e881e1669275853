/*
 * Checks that a portal emits the environment lying behind it and otherwise ends the path. An
 * emission query for direction w has to become an environment lookup along -w, with radiance and
 * layer index handed back unchanged. A recording emitter shows the exact arguments of that lookup,
 * and a real image map confirms the result from end to end. The remaining tests cover a portal
 * with no environment, and the flags and defaults that integrators read.
 */
#include "renderer/materials/ExitPortalMaterial.h"

#include "api/scene/Rotation.h"
#include "foundation/PrintOutput.h"
#include "foundation/TaskManager.h"
#include "graphics/ImageMap.h"
#include "renderer/lights/MapEnvEmitter.h"
#include "tests/renderer/materials/MaterialTestSupport.h"

#include <gtest/gtest.h>


using namespace mattest;

namespace
{
// Records what it is asked and answers a radiance that depends on the direction.
class RecordingEmitter final : public EnvEmitter
{
public:
    void prepare(PrintOutput&, TaskManager&) override {}
    void evaluate(ThreadContext&, const Vec4f& d, const SpectralVector& wavelengths,
                  const Vec4f* normal, bool two_sided, bool compute_pdfs,
                  EnvEmission& out) const override
    {
        last_dir = d;
        had_normal = normal != nullptr;
        // The normal is optional. A call without one clears had_normal but leaves last_normal as
        // it was, so the two are to be read together.
        if (normal)
            last_normal = *normal;
        last_two_sided = two_sided;
        last_compute_pdfs = compute_pdfs;
        // The x and z terms change sign with the direction, so a lookup along w instead of -w
        // gives another value: at wavelength 500, +z yields 0.5 + 2 = 2.5 and -z yields -1.5. The
        // wavelength term tells the lanes apart.
        for (int i = 0; i < 8; ++i)
            out.radiance[i] = wavelengths[i] * 0.001f + 2.f * d[2] + 3.f * d[0];
        out.pdfWithNormal = out.pdfWithoutNormal = 0.5f;
        out.layerIndex = 5;
    }
    // Fills in the interface and leaves the outputs unset, so this emitter can't serve a test that
    // samples directions.
    void sampleDirection(ThreadContext&, SampleSource&, const SpectralVector&, const Vec4f*, bool,
                         Vec4f&, SpectralVector&, float&, float&, int32_t&) const override
    {
    }
    uint32_t getMaxLayerIndex() const override { return 5; }

    // Mutable because evaluate is const. had_normal starts false, so the test passes only if a
    // normal really arrived.
    mutable Vec4f last_dir, last_normal;
    mutable bool had_normal = false, last_two_sided = true, last_compute_pdfs = true;
};
} // namespace

TEST(ExitPortalMaterial, EmitsTheEnvironmentSeenThroughIt)
{
    ExitPortalMaterial portal(nullptr);
    const RefPtr<RecordingEmitter> env(new RecordingEmitter());
    portal.setEnvEmitter(env);
    ThreadContext context;
    // Three different components of mixed sign, so that a swapped axis or a missing negation shows
    // up.
    const Vec4f n_g = dir(0.2f, -0.3f, 1.f);
    const FullHitInfo hit = makeHit(n_g, n_g, n_g);
    const Vec4f w = dir(-0.4f, 0.1f, -1.f); // into the interior
    SpectralVector radiance;
    int32_t layer = -1;
    portal.evalEmission(context, hit, w, wavelengths(), radiance, layer);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(env->last_dir[i], -w[i]) << i;
        EXPECT_EQ(env->last_normal[i], -n_g[i]) << i;
    }
    EXPECT_TRUE(env->had_normal);
    EXPECT_EQ(env->last_dir[3], 0.f);
    EXPECT_EQ(layer, 5);
    EnvEmission expected;
    // This call overwrites what the emitter recorded, so it has to come after the checks on
    // last_dir and had_normal. Both evaluations do the same arithmetic, which is why exact
    // equality can be asked for.
    env->evaluate(context, negated(w), wavelengths(), nullptr, false, true, expected);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(radiance[i], expected.radiance[i]) << i;
}

// Through a real map: the portal shows the texel behind it, with the map's layer.
TEST(ExitPortalMaterial, EmitsTheMapBehindIt)
{
    const uint32_t w = 16, h = 8;
    RefPtr<ImageMapFloat> map(new ImageMapFloat(w, h, 3));
    // Every texel gets its own value, from 1 at (0, 0) to 1 + 15 + 16 * 7 = 128 at (15, 7). A
    // lookup in the wrong place therefore changes the radiance.
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                map->getPixel(x, y)[c] = static_cast<float>(1 + x + w * y);
    const MaterialTexture tex(RefPtr<Map2D>(map),
                              new SphericalTexCoordGenerator(Vestra::Reference<Vestra::Rotation>(
                                  new Vestra::MatrixRotation())),
                              0.f, 1.f, 0.f, 1.f, 0);
    const RefPtr<MapEnvEmitter> env(new MapEnvEmitter(new UniformSpectrum(1.f), tex, 3));
    TaskManager tasks(0);
    BufferedPrintOutput log;
    // The map is prepared before the portal or the test evaluates it.
    env->prepare(log, tasks);

    ExitPortalMaterial portal(nullptr);
    portal.setEnvEmitter(env);
    ThreadContext context;
    const Vec4f n_g(0.f, 0.f, 1.f, 0.f);
    const FullHitInfo hit = makeHit(n_g, n_g, n_g);
    // The third direction lies on the side the normal points to, unlike the other two; the lookup
    // is expected to be reversed there as well.
    for (const Vec4f& e : {dir(0.3f, 0.2f, -1.f), dir(-0.5f, 0.7f, -0.2f), dir(0.f, -1.f, 0.4f)})
    {
        SpectralVector radiance;
        int32_t layer;
        portal.evalEmission(context, hit, e, wavelengths(), radiance, layer);
        EnvEmission expected;
        env->evaluate(context, negated(e), wavelengths(), nullptr, false, false, expected);
        EXPECT_EQ(layer, 3);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(radiance[i], expected.radiance[i]) << i;
        // Not what lies in the emission direction itself.
        EnvEmission ahead;
        env->evaluate(context, e, wavelengths(), nullptr, false, false, ahead);
        EXPECT_NE(radiance[0], ahead.radiance[0]);
    }
}

TEST(ExitPortalMaterial, WithoutAnEnvironmentEmitsNothing)
{
    const ExitPortalMaterial portal(nullptr);
    ThreadContext context;
    const Vec4f n_g(0.f, 0.f, 1.f, 0.f);
    // Both outputs start with values other than the expected zeros, so the portal has to write
    // them even when it has no environment.
    SpectralVector radiance(7.f);
    int32_t layer = 9;
    portal.evalEmission(context, makeHit(n_g, n_g, n_g), dir(0, 0, -1), wavelengths(), radiance,
                        layer);
    EXPECT_TRUE(radiance.isZero());
    EXPECT_EQ(layer, 0);
}

TEST(ExitPortalMaterial, EndsPaths)
{
    // A made-up address that is stored and compared. The calls in this test must not follow it.
    ExitPortalMaterial portal(reinterpret_cast<World*>(0x10));
    EXPECT_EQ(portal.world, reinterpret_cast<World*>(0x10));
    EXPECT_EQ(portal.typeCode, 6u);
    EXPECT_TRUE(portal.terminatesPaths);
    EXPECT_TRUE(portal.emits);
    // One joined condition: a failure says that some flag is set, but not which.
    EXPECT_FALSE(portal.isDelta || portal.scattersBothSides || portal.keepsRayDirection ||
                 portal.russianRoulette || portal.hasBump || portal.hasNormalMap ||
                 portal.hasDisplacement || portal.dispersive || portal.backfaceEmit ||
                 portal.shadowCatcher || portal.deltaEmission);
    EXPECT_TRUE(portal.internalMedium.isNull());
    EXPECT_EQ(portal.getName(), "ExitPortalMaterial");
    EXPECT_EQ(portal.getUniqueGPUName(), "exit_portal");
    EXPECT_EQ(portal.getLayerIndex(), 0);

    ThreadContext context;
    const Vec4f n(0.f, 0.f, 1.f, 0.f);
    const FullHitInfo hit = makeHit(n, n, n);
    EXPECT_TRUE(portal.useDirectLightSampling(context, hit));
    EXPECT_EQ(portal.getPassThroughFraction(context, hit), 0.f);
    // A material without a constant power returns false and must leave the caller's variable
    // alone, hence the odd starting value.
    float power = 42.f;
    EXPECT_FALSE(portal.getConstantEmittedPower(power));
    EXPECT_EQ(power, 42.f);
    EXPECT_TRUE(portal.getAlbedoParameter().isNull());
    EXPECT_TRUE(portal.getBaseEmissionParameter().isNull());
    EXPECT_TRUE(portal.getEmissionParameter().isNull());
    EXPECT_TRUE(portal.getBumpParameter().isNull());

    // Passing rays straight on is checked with the other delta surfaces in the contract table.
    EvalBSDFResults e;
    // Both directions are on the front side, where an ordinary reflecting surface would give a
    // nonzero value.
    portal.evaluateBSDF(context, evalArgs(), hit, dir(0, 0, 1), dir(1, 0, 1), wavelengths(), true,
                        e);
    EXPECT_TRUE(e.bsdfs.isZero());
    EXPECT_EQ(e.p_a_given_b, 0.f);
    EXPECT_EQ(e.p_b_given_a, 0.f);
}
