/*
 * Exercises the lens surface directly through the Material interface, without a camera or path
 * tracer around it. One test evaluates directions on both sides of a tilted normal and in the
 * surface plane, then applies the cosine a caller would. The other pins the flags, the scatter
 * result and the emission queries. Each test builds its own material, context and hit, so no state
 * passes between them.
 */
#include "renderer/materials/LensMaterial.h"

#include "tests/renderer/materials/MaterialTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace mattest;

// The value cancels the caller's geometric cosine, so a connection through the lens carries
// weight 1 from either side; in the lens plane it is 0, not infinite.
TEST(LensMaterial, ConnectionsThroughTheLensCarryWeightOne)
{
    const LensMaterial lens;
    ThreadContext context;
    const Vec4f n_g = dir(0.1f, 0.2f, 1.f);
    const FullHitInfo hit = makeHit(n_g, n_g, n_g);
    // The dot products with n_g are positive for the first two directions and negative for the
    // last two, hence the fabs on the cosine below.
    for (const Vec4f& a : {n_g, dir(0.5f, -0.3f, 0.2f), dir(-0.2f, 0.1f, -1.f), dir(1.f, 0, -0.3f)})
    {
        EvalBSDFResults r;
        lens.evaluateBSDF(context, evalArgs(), hit, a, dir(0, 0, 1), wavelengths(), false, r);
        const float c = std::fabs(dot(n_g, a));
        for (int i = 0; i < 8; ++i)
        {
            EXPECT_FLOAT_EQ(r.bsdfs[i], 1.f / c) << i;
            EXPECT_FLOAT_EQ(r.bsdfs[i] * c, 1.f) << i;
        }
        // The reverse flag is false here and true in the grazing loop, yet both densities must be
        // 1 in each.
        EXPECT_EQ(r.p_a_given_b, 1.f);
        EXPECT_EQ(r.p_b_given_a, 1.f);
    }
    // Grazing: 1 / 0 would be infinite and give NaN against the caller's zero cosine; so would a
    // cosine whose inverse overflows.
    const Vec4f n(0.f, 0.f, 1.f, 0.f);
    const FullHitInfo flat = makeHit(n, n, n);
    // The last z, 1e-39, is above zero, but its inverse of 1e39 exceeds the float maximum of about
    // 3.4e38.
    for (const Vec4f& a :
         {Vec4f(1.f, 0.f, 0.f, 0.f), Vec4f(0.6f, 0.8f, 0.f, 0.f), Vec4f(0.f, 1.f, 1e-39f, 0.f)})
    {
        EvalBSDFResults r;
        lens.evaluateBSDF(context, evalArgs(), flat, a, dir(0, 0, 1), wavelengths(), true, r);
        EXPECT_TRUE(r.bsdfs.isZero()) << r.bsdfs[0];
        EXPECT_EQ(r.p_a_given_b, 1.f);
        EXPECT_EQ(r.p_b_given_a, 1.f);
    }
}

TEST(LensMaterial, NeverScattersNorEmits)
{
    const LensMaterial lens;
    EXPECT_EQ(lens.typeCode, 7u);
    EXPECT_TRUE(lens.isDelta);
    EXPECT_TRUE(lens.scattersBothSides);
    EXPECT_FALSE(lens.terminatesPaths || lens.emits || lens.keepsRayDirection ||
                 lens.russianRoulette || lens.hasBump || lens.hasNormalMap ||
                 lens.hasDisplacement || lens.dispersive || lens.backfaceEmit ||
                 lens.shadowCatcher || lens.deltaEmission);
    EXPECT_TRUE(lens.internalMedium.isNull());
    EXPECT_EQ(lens.getName(), "LensMaterial");
    EXPECT_EQ(lens.getUniqueGPUName(), "lens");

    ThreadContext context;
    const Vec4f n(0.f, 0.f, 1.f, 0.f);
    const FullHitInfo hit = makeHit(n, n, n);
    TestSampler sampler(8);
    ScatterResults r;
    // A path that reaches the lens ends here, so r is not read afterwards.
    EXPECT_FALSE(lens.scatter(context, scatterArgs(n), sampler.source, hit, wavelengths(),
                              dir(0, 0, -1), false, true, r));
    EXPECT_TRUE(lens.useDirectLightSampling(context, hit));
    EXPECT_EQ(lens.getPassThroughFraction(context, hit), 0.f);

    // Radiance, layer and power start non-zero, so the checks pass only if the calls overwrite
    // them.
    SpectralVector radiance(3.f);
    int32_t layer = 4;
    lens.evalEmission(context, hit, n, wavelengths(), radiance, layer);
    EXPECT_TRUE(radiance.isZero());
    EXPECT_EQ(layer, 0);
    float power = 5.f;
    EXPECT_TRUE(lens.getConstantEmittedPower(power));
    EXPECT_EQ(power, 0.f);
    EXPECT_TRUE(lens.getAlbedoParameter().isNull());
    EXPECT_TRUE(lens.getBaseEmissionParameter().isNull());
    EXPECT_TRUE(lens.getEmissionParameter().isNull());
}
