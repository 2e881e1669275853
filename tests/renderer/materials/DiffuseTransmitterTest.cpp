/*
 * Exercises DiffuseTransmitter, a material that sends light only to the far side of the surface,
 * through direct calls on hand-built hits. The tests fix its flags and its refusal of a textured
 * emission, then check evaluateBSDF for pairs of directions and scatter for single samples and for
 * the mean energy. A direction with negative z given to scatter travels downwards and so arrives
 * from above, which puts the transmitted direction below the surface. Scatters are run for both
 * values of the adjoint flag, because it selects the normal that samples are drawn about.
 */
#include "renderer/materials/DiffuseTransmitter.h"

#include "tests/renderer/StatisticsTestSupport.h"
#include "tests/renderer/materials/GlassTestSupport.h"
#include "tests/renderer/materials/MaterialTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace mattest;

namespace
{
// Layer index 2 is fixed here, and the flags test relies on it. The returned raw pointer converts
// to a RefPtr, which takes ownership.
RefPtr<DiffuseTransmitter> transmitter(const RefPtr<SpectrumMatParameter>& albedo,
                                       const RefPtr<Medium>& medium = nullptr)
{
    return new DiffuseTransmitter(albedo, nullptr, nullptr, nullptr, nullptr, nullptr, 2, medium,
                                  MaterialCommonSettings());
}

const Vec4f kUp(0.f, 0.f, 1.f, 0.f);

TEST(DiffuseTransmitter, FlagsMediumAndRefusedEmission)
{
    const RefPtr<Medium> glass = glasstest::glassMedium(1.4f);
    const RefPtr<DiffuseTransmitter> m = transmitter(constantSpectrum(0.5f), glass);
    EXPECT_EQ(m->typeCode, 4u);
    EXPECT_EQ(m->getName(), "DiffuseTransmitter");
    EXPECT_EQ(m->internalMedium, glass);
    EXPECT_TRUE(m->scattersBothSides);
    EXPECT_TRUE(m->russianRoulette);
    EXPECT_FALSE(m->isDelta);
    EXPECT_FALSE(m->terminatesPaths);
    EXPECT_EQ(m->getLayerIndex(), 2);
    // A missing albedo and a black one must both end paths, since neither can carry light onwards.
    EXPECT_TRUE(transmitter(nullptr)->terminatesPaths);
    EXPECT_TRUE(transmitter(constantSpectrum(0.f))->terminatesPaths);

    // The value is a plain 1 in all lanes, so the refusal has to come from the parameter's kind,
    // given by the second argument, and not from its contents.
    const RefPtr<SpectrumMatParameter> texture(new FixedSpectrumParameter(SpectralVector(1.f), 1));
    try
    {
        DiffuseTransmitter bad(constantSpectrum(0.5f), nullptr, nullptr, texture, nullptr, nullptr,
                               0, glass, MaterialCommonSettings());
        // Reached only if the constructor did not throw. FAIL records the failure and returns, so
        // the handler below does not hide it.
        FAIL() << "a texture base emission was accepted";
    }
    catch (const MaterialExcep& e)
    {
        EXPECT_EQ(e.what(), "Base emission parameter must be constant, not shader or texture.");
    }
}

// The transmitter has no reflection: pairs on one side of the surface (or in its plane) give
// nothing, in either order and whatever the shading normal.
TEST(DiffuseTransmitter, PairsOnOneSideEvaluateToZero)
{
    const RefPtr<DiffuseTransmitter> m = transmitter(constantSpectrum(0.8f));
    ThreadContext context;
    // The shading normal is tilted while the sides are judged by the geometric normal, so a pair
    // on one side must stay zero whatever the tilt.
    const FullHitInfo hit = makeHit(kUp, dir(0.3f, 0.f, 1.f), kUp);
    const struct
    {
        Vec4f a, b;
    } pairs[] = {
        {dir(0.2f, 0.1f, 1.f), dir(-0.5f, 0.3f, 0.4f)},
        {dir(0.2f, 0.1f, -1.f), dir(-0.5f, 0.3f, -0.4f)},
        {dir(1.f, 0.f, 0.f), dir(0.f, 0.f, -1.f)}, // a in the surface plane
        {dir(0.f, 0.f, 1.f), dir(0.f, 1.f, 0.f)},
    };
    for (const auto& p : pairs)
    {
        EvalBSDFResults r;
        m->evaluateBSDF(context, evalArgs(), hit, p.a, p.b, wavelengths(), true, r);
        EXPECT_TRUE(r.bsdfs.isZero());
        EXPECT_EQ(r.p_a_given_b, 0.f);
        EXPECT_EQ(r.p_b_given_a, 0.f);
    }
    // A pair across the surface does transmit.
    EvalBSDFResults r;
    // The counterpart to the zero cases: without it, a material that returned nothing for any pair
    // would pass this test.
    m->evaluateBSDF(context, evalArgs(), hit, dir(0.2f, 0.1f, -1.f), dir(-0.5f, 0.3f, 0.4f),
                    wavelengths(), true, r);
    EXPECT_GT(r.bsdfs[0], 0.f);
}

// The sample pair (0.5, 0.5) is the centre of the disc: the direction is exactly the far-side
// frame normal (the shading normal for camera paths, the geometric one for light paths).
TEST(DiffuseTransmitter, CentreSampleLeavesAlongTheFarNormal)
{
    const RefPtr<DiffuseTransmitter> m = transmitter(constantSpectrum(0.6f));
    ThreadContext context;
    const Vec4f n_s = dir(0.3f, -0.2f, 1.f);
    const FullHitInfo hit = makeHit(kUp, n_s, n_s);
    for (const bool adjoint : {false, true})
    {
        FixedSampler sampler({0.5f, 0.5f});
        ScatterResults r;
        ASSERT_TRUE(m->scatter(context, scatterArgs(kUp), sampler.source, hit, wavelengths(),
                               dir(0.1f, 0.2f, -1.f), adjoint, true, r));
        // Negated because the light arrives from above and leaves below, along the reversed normal
        // of whichever frame was sampled.
        const Vec4f expected = negated(adjoint ? kUp : n_s);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(r.dir.x[k], expected.x[k]) << "adjoint " << adjoint;
        // The cosine to the sampled normal is 1 at the centre, so the cosine-weighted density
        // takes its peak value of 1/pi.
        EXPECT_FLOAT_EQ(r.p_out_given_in, 1.f / 3.1415927f);
        EXPECT_FALSE(r.sampled_delta);
    }
}

// Albedo lanes above 1 act as 1, negative ones as 0; a missing albedo transmits nothing.
TEST(DiffuseTransmitter, AlbedoIsClampedAndMissingAlbedoIsBlack)
{
    SpectralVector lanes(0.5f);
    lanes[0] = 1.5f;
    lanes[1] = -0.25f;
    const RefPtr<DiffuseTransmitter> m =
        transmitter(RefPtr<SpectrumMatParameter>(new FixedSpectrumParameter(lanes, 0)));
    const RefPtr<DiffuseTransmitter> black = transmitter(nullptr);
    ThreadContext context;
    const FullHitInfo hit = makeHit(kUp, kUp, kUp);
    TestSampler sampler(5);
    // With coinciding normals the weight is the clamped albedo whatever the sample, so it can be
    // checked on each scatter instead of on a mean. The parity of n alternates the path direction.
    for (int n = 0; n < 32; ++n)
    {
        ScatterResults r, rb;
        ASSERT_TRUE(m->scatter(context, scatterArgs(kUp), sampler.source, hit, wavelengths(),
                               dir(0.f, 0.3f, -1.f), n % 2 == 0, true, r));
        EXPECT_FLOAT_EQ(r.bsdf[0], 1.f);
        EXPECT_EQ(r.bsdf[1], 0.f);
        EXPECT_FLOAT_EQ(r.bsdf[5], 0.5f);
        // A black sheet still returns a successful scatter with zero weight, so callers cannot
        // take success to mean that light got through.
        ASSERT_TRUE(black->scatter(context, scatterArgs(kUp), sampler.source, hit, wavelengths(),
                                   dir(0.f, 0.3f, -1.f), n % 2 == 0, true, rb));
        EXPECT_TRUE(rb.bsdf.isZero());
    }
}

// A white furnace through the sheet: the mean weight is the clamped albedo with smooth shading,
// and no more than it with a tilted shading normal, in both path directions.
TEST(DiffuseTransmitter, FurnaceReturnsTheClampedAlbedo)
{
    // The albedo of 1.3 acts as 1, which makes 1 the expected energy below; unclamped, the smooth
    // case would give 1.3.
    const RefPtr<DiffuseTransmitter> m = transmitter(constantSpectrum(1.3f));
    ThreadContext context;
    const struct
    {
        Vec4f n_s, n_p;
        bool exact;
    } cases[] = {{kUp, kUp, true}, {dir(0.5f, 0.2f, 1.f), dir(0.1f, 0.f, 1.f), false}};
    for (const auto& c : cases)
        for (const bool adjoint : {false, true})
        {
            const FullHitInfo hit = makeHit(kUp, c.n_s, c.n_p);
            TestSampler sampler(17);
            const stats::MeanEstimate e = stats::whiteFurnace(
                [&]
                {
                    ScatterResults r;
                    if (!m->scatter(context, scatterArgs(kUp), sampler.source, hit, wavelengths(),
                                    dir(0.4f, -0.2f, -1.f), adjoint, false, r))
                        return 0.0;
                    // Holds for the tilted normal too: a sample on the wrong side of the geometric
                    // surface must be refused, and then counts as zero in the mean.
                    EXPECT_LT(dot(r.dir, kUp), 0.f);
                    return static_cast<double>(r.bsdf[3]);
                },
                4000);
            // With smooth shading each weight is 1, so the mean has no sampling noise and the
            // tolerance can be tight.
            if (c.exact)
                EXPECT_NEAR(e.mean, 1.0, 1e-6) << "adjoint " << adjoint;
            else
            {
                EXPECT_LE(e.mean, 1.0 + 3.0 * e.standard_error) << "adjoint " << adjoint;
                // The lower bound keeps the tilted case from passing merely because nearly all
                // samples were refused or weighted to nothing.
                EXPECT_GT(e.mean, 0.5) << "adjoint " << adjoint;
            }
        }
}
} // namespace
