#include "renderer/materials/ArchGlass.h"

#include "tests/renderer/materials/GlassTestSupport.h"
#include "tests/renderer/materials/MaterialTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace mattest;

namespace
{
const Vec4f kUp(0.f, 0.f, 1.f, 0.f);

RefPtr<ArchGlass> pane(const RefPtr<Medium>& medium, bool single_face)
{
    return new ArchGlass(medium, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1,
                         single_face, MaterialCommonSettings());
}

// A ray arriving from above at cosine c.
Vec4f rayAt(float c)
{
    return Vec4f(-std::sqrt(1.f - c * c), 0.f, -c, 0.f);
}

struct Event
{
    bool ok;
    ScatterResults r;
};

Event scatterWith(const ArchGlass& m, float u, const Vec4f& d)
{
    ThreadContext context;
    FixedSampler sampler({u});
    Event e;
    e.ok = m.scatter(context, scatterArgs(kUp), sampler.source, makeHit(kUp, kUp, kUp),
                     wavelengths(), d, false, false, e.r);
    return e;
}

TEST(ArchGlass, FlagsAndMedia)
{
    const RefPtr<Medium> glass = glasstest::glassMedium(1.5f);
    const RefPtr<ArchGlass> two = pane(glass, false), one = pane(glass, true);
    EXPECT_EQ(two->typeCode, 0u);
    EXPECT_EQ(two->getName(), "ArchGlass");
    EXPECT_TRUE(two->isDelta);
    EXPECT_TRUE(two->keepsRayDirection);
    EXPECT_FALSE(two->russianRoulette);
    EXPECT_EQ(two->internalMedium, glass);
    // A single-faced pane has no inside for paths to enter.
    EXPECT_TRUE(one->internalMedium.isNull());
    EXPECT_EQ(one->medium, glass);
    EXPECT_FLOAT_EQ(one->thickness, 0.006f);
    EXPECT_EQ(one->getLayerIndex(), 1);
    EXPECT_THROW(pane(nullptr, true), MaterialExcep);
    EXPECT_THROW(pane(nullptr, false), MaterialExcep);

    EvalBSDFResults r;
    ThreadContext context;
    two->evaluateBSDF(context, evalArgs(), makeHit(kUp, kUp, kUp), kUp, dir(0.f, 0.3f, 1.f),
                      wavelengths(), true, r);
    EXPECT_TRUE(r.bsdfs.isZero());
    EXPECT_EQ(r.p_a_given_b, 0.f);
    EXPECT_EQ(r.p_b_given_a, 0.f);
}

// At normal incidence into n = 1.5 the face reflects R = 0.04: a double-faced pane reflects with
// that probability and weight 1 and otherwise passes the ray on unchanged, bit for bit.
TEST(ArchGlass, DoubleFacedNormalIncidence)
{
    const RefPtr<ArchGlass> m = pane(glasstest::glassMedium(1.5f, 30.f), false);
    const Vec4f d = rayAt(1.f);
    const Event reflect = scatterWith(*m, 0.0399f, d);
    ASSERT_TRUE(reflect.ok);
    EXPECT_FLOAT_EQ(reflect.r.p_out_given_in, 0.04f);
    EXPECT_FLOAT_EQ(reflect.r.p_in_given_out, 0.04f);
    EXPECT_FLOAT_EQ(reflect.r.dir.x[2], 1.f);
    const Event pass = scatterWith(*m, 0.0401f, d);
    ASSERT_TRUE(pass.ok);
    EXPECT_FLOAT_EQ(pass.r.p_out_given_in, 0.96f);
    EXPECT_EQ(std::memcmp(&pass.r.dir, &d, sizeof(Vec4f)), 0);
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ(reflect.r.bsdf[i], 1.f);
        EXPECT_EQ(pass.r.bsdf[i], 1.f);
    }
    EXPECT_TRUE(reflect.r.sampled_delta && pass.r.sampled_delta);
    EXPECT_FLOAT_EQ(ArchGlass::boundaryReflectance(1.f, 1.5f, 1.f), 0.04f);
    EXPECT_FLOAT_EQ(ArchGlass::boundaryReflectance(1.f, 1.f, 1.5f), 0.04f);
}

// A single-faced pane against the slab sums of arch_glass_slab_reference.py, which adds up the
// internal reflections one by one: the branch values (weight times branch probability) and the
// shadow-ray transmittances.
TEST(ArchGlass, SingleFacedSlabMatchesTheSumOfInternalReflections)
{
    const struct
    {
        float n, c, sigma_a, R, T, reflected, transmitted;
    } cases[] = {
        // n, cos, sigma_a, R, T (one crossing), slab reflectance, slab transmittance
        {1.50f, 1.00f, 0.0f, 0.04f, 1.f, 0.0769230769f, 0.923076923f},
        {1.50f, 0.50f, 0.0f, 0.0891867128f, 1.f, 0.163767537f, 0.836232463f},
        {1.50f, 0.15f, 0.0f, 0.438305615f, 1.f, 0.609474941f, 0.390525059f},
        {1.50f, 1.00f, 40.0f, 0.04f, 0.786627861f, 0.0628334373f, 0.725674693f},
        {1.50f, 0.30f, 120.0f, 0.207756343f, 0.393380517f, 0.228070933f, 0.248565543f},
        {2.40f, 0.70f, 15.0f, 0.179389425f, 0.910036902f, 0.282172221f, 0.629599805f},
    };
    ThreadContext context;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "n " << c.n << " cos " << c.c << " sigma " << c.sigma_a);
        const RefPtr<Medium> medium = glasstest::glassMedium(c.n, c.sigma_a);
        const RefPtr<ArchGlass> m = pane(medium, true);
        const Vec4f d = rayAt(c.c);
        const float P_r = 2.f * c.R / (1.f + c.R);
        const Event reflect = scatterWith(*m, 0.f, d);
        const Event pass = scatterWith(*m, 0.99999f, d);
        ASSERT_TRUE(reflect.ok && pass.ok);
        EXPECT_NEAR(reflect.r.p_out_given_in, P_r, 2e-6f);
        EXPECT_NEAR(pass.r.p_out_given_in, 1.f - P_r, 2e-6f);
        EXPECT_EQ(std::memcmp(&pass.r.dir, &d, sizeof(Vec4f)), 0);
        for (int i = 0; i < 8; ++i)
        {
            EXPECT_NEAR(reflect.r.bsdf[i] * reflect.r.p_out_given_in, c.reflected, 3e-6f);
            EXPECT_NEAR(pass.r.bsdf[i] * pass.r.p_out_given_in, c.transmitted, 3e-6f);
        }
        // A clear pane samples exactly its own reflectance and transmittance: weights 1.
        if (c.sigma_a == 0.f)
        {
            EXPECT_EQ(reflect.r.bsdf[0], 1.f);
            EXPECT_NEAR(pass.r.bsdf[0], 1.f, 1e-6f);
        }

        TestSampler sampler(3);
        SpectralVector out;
        float probability;
        m->singleFaceTransmittance(context, Vec4f(0.f, 0.f, 0.f, 1.f), kUp, d, wavelengths(),
                                   sampler.source, out, probability);
        EXPECT_NEAR(probability, 1.f - P_r, 2e-6f);
        EXPECT_NEAR(out[4], c.transmitted, 3e-6f);

        // Through a double-faced pane whose faces lie 0.006 apart along the normal the interior
        // path is the same, and so is the transmittance.
        const RefPtr<ArchGlass> two = pane(medium, false);
        two->interiorTransmittance(context, Vec4f(0.f, 0.f, 0.f, 1.f), kUp, d, wavelengths(),
                                   0.006f / c.c, sampler.source, out);
        EXPECT_NEAR(out[2], c.T, 2e-6f);
        two->doubleFaceTransmittance(context, Vec4f(0.f, 0.f, 0.f, 1.f), kUp, d, wavelengths(),
                                     0.006f / c.c, sampler.source, out);
        EXPECT_NEAR(out[6], c.transmitted, 3e-6f);
    }
}

// A medium index below 1 has a critical angle on the way in: there the pane reflects everything
// with weight 1 and lets nothing through, and no formula turns NaN.
TEST(ArchGlass, IndexBelowOnePastItsCriticalAngleReflectsEverything)
{
    const RefPtr<Medium> medium = glasstest::glassMedium(0.8f, 5.f);
    const Vec4f d = rayAt(0.3f);
    ThreadContext context;
    for (const bool single_face : {false, true})
    {
        const RefPtr<ArchGlass> m = pane(medium, single_face);
        for (const float u : {0.f, 0.5f, 0.99999f})
        {
            const Event e = scatterWith(*m, u, d);
            ASSERT_TRUE(e.ok);
            EXPECT_GT(e.r.dir.x[2], 0.f);
            EXPECT_EQ(e.r.bsdf[0], 1.f);
            EXPECT_EQ(e.r.p_out_given_in, 1.f);
        }
        TestSampler sampler(9);
        SpectralVector out;
        float probability = -1.f;
        m->singleFaceTransmittance(context, Vec4f(0.f, 0.f, 0.f, 1.f), kUp, d, wavelengths(),
                                   sampler.source, out, probability);
        EXPECT_TRUE(out.isZero());
        EXPECT_EQ(probability, 0.f);
        m->interiorTransmittance(context, Vec4f(0.f, 0.f, 0.f, 1.f), kUp, d, wavelengths(), 0.01f,
                                 sampler.source, out);
        EXPECT_TRUE(out.isZero());
        m->doubleFaceTransmittance(context, Vec4f(0.f, 0.f, 0.f, 1.f), kUp, d, wavelengths(),
                                   0.01f, sampler.source, out);
        EXPECT_TRUE(out.isZero());
    }
}

// A dispersive medium decides with the index at the hero wavelength (lane 7) for every lane.
TEST(ArchGlass, DispersiveMediumUsesTheHeroLaneIndex)
{
    const RefPtr<Medium> dispersive = glasstest::glassMedium(1.5f, 0.f, 0.05f);
    ASSERT_TRUE(dispersive->dispersive);
    const RefPtr<Medium> fixed = glasstest::glassMedium(dispersive->iorAt(wavelengths()[7]));
    const RefPtr<Medium> at_550 = glasstest::glassMedium(dispersive->iorAt(550.f));
    const Vec4f d = rayAt(0.4f);
    for (const float u : {0.f, 0.9999f})
    {
        const Event a = scatterWith(*pane(dispersive, true), u, d);
        const Event b = scatterWith(*pane(fixed, true), u, d);
        const Event c = scatterWith(*pane(at_550, true), u, d);
        EXPECT_EQ(a.r.p_out_given_in, b.r.p_out_given_in);
        EXPECT_NE(a.r.p_out_given_in, c.r.p_out_given_in);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(a.r.bsdf[i], b.r.bsdf[i]);
    }
}

TEST(ArchGlass, ShadingNormalFacingAwayEndsThePath)
{
    const RefPtr<ArchGlass> m = pane(glasstest::glassMedium(1.5f), true);
    ThreadContext context;
    FixedSampler sampler({0.5f});
    ScatterResults r;
    EXPECT_FALSE(m->scatter(context, scatterArgs(kUp), sampler.source,
                            makeHit(kUp, dir(0.f, 0.f, -1.f), kUp), wavelengths(), rayAt(0.8f),
                            false, false, r));
}
} // namespace
