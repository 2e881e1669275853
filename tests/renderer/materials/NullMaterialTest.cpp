/*
 * Pins down a surface that light crosses unchanged. One test pushes rays through scatter in both
 * transport modes and checks direction, weights and random draws; the other reads the flags,
 * names, emission, evaluation and normal queries. Both build the material without parameters and
 * use a flat hit whose normals point along +z.
 */
#include "renderer/materials/NullMaterial.h"

#include "tests/renderer/materials/MaterialTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace mattest;

namespace
{
TEST(NullMaterial, ScatterPassesTheRayOnBitForBitWithoutDrawing)
{
    const NullMaterial m(nullptr, nullptr, 0, MaterialCommonSettings());
    ThreadContext context;
    const Vec4f n(0.f, 0.f, 1.f, 0.f);
    const FullHitInfo hit = makeHit(n, n, n);
    TestSampler sampler(5);
    for (const Vec4f& d : {dir(0.1f, 0.2f, -1.f), dir(-0.7f, 0.3f, 0.01f), Vec4f(0, 0, -1, 0)})
        for (bool adjoint : {false, true})
        {
            ScatterResults r;
            ASSERT_TRUE(m.scatter(context, scatterArgs(n), sampler.source, hit, wavelengths(), d,
                                  adjoint, false, r));
            // Compares bytes, so a renormalised direction or a flipped sign on a zero component
            // would fail too.
            EXPECT_EQ(std::memcmp(&r.dir, &d, sizeof(Vec4f)), 0);
            EXPECT_TRUE(r.sampled_delta);
            EXPECT_EQ(r.p_out_given_in, 1.f);
            EXPECT_EQ(r.p_in_given_out, 1.f);
            for (int i = 0; i < 8; ++i)
                EXPECT_EQ(r.bsdf[i], 1.f);
        }
    // Six scatters, three directions times two modes, leave the source's counter at its start.
    EXPECT_EQ(sampler.source.index, 0u);
}

TEST(NullMaterial, IsAPassThroughDeltaSurface)
{
    const NullMaterial m(nullptr, nullptr, 3, MaterialCommonSettings());
    ThreadContext context;
    const Vec4f n(0.f, 0.f, 1.f, 0.f);
    const FullHitInfo hit = makeHit(n, n, n);
    EXPECT_EQ(m.typeCode, 9u);
    EXPECT_TRUE(m.isDelta);
    EXPECT_TRUE(m.keepsRayDirection);
    EXPECT_FALSE(m.russianRoulette || m.terminatesPaths || m.emits || m.hasBump);
    EXPECT_FALSE(m.useDirectLightSampling(context, hit));
    EXPECT_EQ(m.getPassThroughFraction(context, hit), 1.f);
    EXPECT_EQ(m.getName(), "NullMaterial");
    EXPECT_EQ(m.getUniqueGPUName(), "null");
    EXPECT_EQ(m.getLayerIndex(), 3);
    EXPECT_TRUE(m.getAlbedoParameter().isNull());
    // Starts at -1 so that the 0 checked below must have been written by the call.
    float power = -1.f;
    EXPECT_TRUE(m.getConstantEmittedPower(power));
    EXPECT_EQ(power, 0.f);
    SpectralVector radiance;
    // -1 again differs from the expected layer 3, the index given to the constructor.
    int32_t layer = -1;
    m.evalEmission(context, hit, n, wavelengths(), radiance, layer);
    EXPECT_TRUE(radiance.isZero());
    EXPECT_EQ(layer, 3);
    EvalBSDFResults r;
    m.evaluateBSDF(context, evalArgs(), hit, n, n, wavelengths(), true, r);
    EXPECT_TRUE(r.bsdfs.isZero());
    EXPECT_EQ(r.p_a_given_b, 0.f);
    EXPECT_EQ(r.p_b_given_a, 0.f);
    DisplaceEvalContext dc{};
    const Vec4f nm = m.getNormalMappedNormal(dc);
    EXPECT_EQ(nm.x[2], 1.f);
}
} // namespace
