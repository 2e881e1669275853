/*
 * Checks a material that mixes child a with child b by a scalar weight, covering scattering,
 * evaluation, emission, displacement, pass-through and construction. Small factories build the
 * blend, its weight and its diffuse children, and the tests then ask the blend and its children
 * the same question and compare the answers. Scripted random numbers steer the choice between the
 * children, while children and parameters that count their calls show which of them were
 * consulted. Weights outside 0 to 1 and step mode recur in several tests, because scattering,
 * emission, power and colour must all treat them alike.
 */
#include "renderer/materials/BlendMaterial.h"

#include "renderer/geometry/RaySphere.h"
#include "renderer/base/UVCoordEvaluator.h"
#include "renderer/media/Medium.h"
#include "renderer/materials/Diffuse.h"
#include "renderer/materials/NullMaterial.h"
#include "renderer/world/Object.h"
#include "tests/renderer/StatisticsTestSupport.h"
#include "tests/renderer/materials/MaterialTestSupport.h"
#include "tests/renderer/textures/MatParameterTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace mattest;

namespace
{
const float kPi = 3.14159265f;

// The five null arguments are optional inputs these tests leave out; the third of them is the
// blend's own emission, which EmissionMixAndLayers supplies. The 0 after step is the blend's own
// layer. The weight is the share of b, so 0.25 means 0.75 a + 0.25 b.
RefPtr<Material> blendOf(const RefPtr<Material>& a, const RefPtr<Material>& b,
                         const RefPtr<DisplaceMatParameter>& w, bool step = false)
{
    return RefPtr<Material>(new BlendMaterial(a, b, nullptr, nullptr, nullptr, nullptr, nullptr, w,
                                              step, 0, MaterialCommonSettings()));
}

// The second argument marks the parameter as constant.
// ConstantEmittedPowerUsesTheWeightTheEmissionUses passes false there to get a weight that has a
// value but can't be relied on to stay the same over the surface.
RefPtr<DisplaceMatParameter> weight(float t)
{
    return RefPtr<DisplaceMatParameter>(new FixedDisplaceParameter(t, true));
}

RefPtr<Material> diffuse(const RefPtr<SpectrumMatParameter>& albedo)
{
    return RefPtr<Material>(new Diffuse(albedo, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                                        false, MaterialCommonSettings()));
}

struct BlendHit
{
    // The member n must stay declared before hit: members are initialised in declaration order,
    // and hit is built from n. With the two swapped, makeHit would read an uninitialised normal.
    BlendHit() : n(0.f, 0.f, 1.f, 0.f), hit(makeHit(n, n, n)) {}
    ThreadContext context;
    Vec4f n;
    FullHitInfo hit;
};

TEST(BlendMaterial, WeightRulePutsOnlyTheRightChildrenInPlay)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The values are bits, so AB is A | B and the expectations below can test each child
    // separately with a mask.
    enum
    {
        A = 1,
        B = 2,
        AB = 3
    };
    // The table fixes the rule at its borders. Without step the weight is limited to 0..1, so -3
    // leaves a alone and 7 leaves b alone, while 0.49 needs both. With step the weight becomes 0
    // or 1 at the threshold 0.5, which itself belongs to b: 0.49 gives a, 0.5 gives b. NaN must
    // end at a in both modes.
    const struct
    {
        float t;
        bool step;
        int in_play;
    } cases[] = {
        {-3.f, false, A}, {0.f, false, A},   {0.49f, false, AB}, {0.49f, true, A},
        {0.5f, true, B},  {0.5f, false, AB}, {1.f, false, B},    {7.f, false, B},
        {7.f, true, B},   {nan, false, A},   {nan, true, A},     {-3.f, true, A},
    };
    BlendHit h;
    for (const auto& c : cases)
    {
        // Raw pointers are kept beside the references the materials take, so that the evaluation
        // counters can be read after the blend has run. New parameters are made for each case,
        // which starts the counters afresh.
        FixedSpectrumParameter* albedo_a = new FixedSpectrumParameter(SpectralVector(0.5f), 0);
        FixedSpectrumParameter* albedo_b = new FixedSpectrumParameter(SpectralVector(0.5f), 0);
        const RefPtr<Material> m =
            blendOf(diffuse(albedo_a), diffuse(albedo_b), weight(c.t), c.step);
        // The source's index tells how many random numbers scatter consumed: two for the diffuse
        // direction, plus one for the choice when both children are in play. A draw that isn't
        // needed would shift the numbers seen by everything sampled afterwards.
        TestSampler sampler(3);
        EvalBSDFResults e;
        m->evaluateBSDF(h.context, evalArgs(), h.hit, dir(0.1f, 0, 1), dir(0, 0.2f, 1),
                        wavelengths(), true, e);
        ScatterResults r;
        m->scatter(h.context, scatterArgs(h.n), sampler.source, h.hit, wavelengths(),
                   dir(0.3f, 0, -1), false, true, r);
        // Each operation evaluates the albedo of every child in play once (scatter: the chosen
        // child samples, the other is evaluated).
        EXPECT_EQ(albedo_a->evaluations > 0, (c.in_play & A) != 0) << c.t << " step " << c.step;
        EXPECT_EQ(albedo_b->evaluations > 0, (c.in_play & B) != 0) << c.t << " step " << c.step;
        // One child in play: no choice is drawn.
        EXPECT_EQ(sampler.source.index, c.in_play == AB ? 3u : 2u);
    }

    // The other operations follow the same rule.
    for (const auto& c : cases)
    {
        // The counter is checked after three different calls, so a child in play has to be reached
        // by at least one of them, while a child out of play must be reached by none.
        SpyMaterial* a = new SpyMaterial(false, 3, nullptr, 1, 0.25f, false);
        SpyMaterial* b = new SpyMaterial(false, 3, nullptr, 2, 0.75f, true);
        const RefPtr<Material> m = blendOf(a, b, weight(c.t), c.step);
        m->useDirectLightSampling(h.context, h.hit);
        m->getPassThroughFraction(h.context, h.hit);
        SpectralVector radiance;
        int32_t layer;
        m->evalEmission(h.context, h.hit, h.n, wavelengths(), radiance, layer);
        EXPECT_EQ(a->calls > 0, (c.in_play & A) != 0) << c.t;
        EXPECT_EQ(b->calls > 0, (c.in_play & B) != 0) << c.t;
    }
}

// Scripted numbers force each branch in turn. The first number is the choice and the remaining two
// go to the chosen child, so the diffuse child can be replayed alone with the same last two
// numbers.
TEST(BlendMaterial, ChoiceDrawSelectsTheChildAndDeltaEventsKeepTheirWeights)
{
    BlendHit h;
    const RefPtr<Material> d = diffuse(constantSpectrum(0.6f));
    const RefPtr<Material> null(new NullMaterial(nullptr, nullptr, 0, MaterialCommonSettings()));
    const RefPtr<Material> m = blendOf(d, null, weight(0.25f));
    const Vec4f in = dir(0.3f, 0.f, -1.f);
    for (bool adjoint : {false, true})
    {
        // u < 0.25 picks b (the null material): a delta event with its weight and densities
        // scaled by the choice probability.
        FixedSampler pick_b({0.2f, 0.3f, 0.7f});
        ScatterResults r;
        ASSERT_TRUE(m->scatter(h.context, scatterArgs(h.n), pick_b.source, h.hit, wavelengths(), in,
                               adjoint, true, r));
        EXPECT_TRUE(r.sampled_delta);
        // The comparison is bitwise over the whole vector: the null child must hand the incoming
        // direction on untouched, without a renormalisation that could change its last bits.
        EXPECT_EQ(std::memcmp(&r.dir, &in, sizeof(Vec4f)), 0);
        // The value stays 1 because the weight of b, 0.25, is divided by the probability of
        // choosing it, also 0.25. The choice therefore shows up in the two densities and not in
        // the value.
        EXPECT_EQ(r.bsdf[0], 1.f);
        EXPECT_FLOAT_EQ(r.p_out_given_in, 0.25f);
        EXPECT_FLOAT_EQ(r.p_in_given_out, 0.25f);

        // Otherwise a: the mixed density 0.75 p_a + 0.25 p_b with p_b = 0 for the null child.
        FixedSampler pick_a({0.3f, 0.3f, 0.7f});
        ASSERT_TRUE(m->scatter(h.context, scatterArgs(h.n), pick_a.source, h.hit, wavelengths(), in,
                               adjoint, true, r));
        EXPECT_FALSE(r.sampled_delta);
        // The same two numbers as pick_a without its leading 0.3, so both runs sample the same
        // diffuse direction.
        FixedSampler alone({0.3f, 0.7f});
        ScatterResults rd;
        ASSERT_TRUE(d->scatter(h.context, scatterArgs(h.n), alone.source, h.hit, wavelengths(), in,
                               adjoint, true, rd));
        EXPECT_FLOAT_EQ(r.p_out_given_in, 0.75f * rd.p_out_given_in);
        EXPECT_FLOAT_EQ(r.p_in_given_out, 0.75f * rd.p_in_given_out);
        // The value is unchanged although the density shrinks: the numerator carries the weight
        // 0.75 and so does the mixed density, and the two cancel. Forgetting the weight in either
        // place would make the value wrong by 0.75 or its inverse.
        EXPECT_FLOAT_EQ(r.bsdf[0], rd.bsdf[0]);
    }
}

// Scatter may sample either child, but has to report the density and value of the mixture. Both
// are rebuilt here from separate evaluations of the children in the sampled direction.
TEST(BlendMaterial, MixedDensityOfTwoDiffuseChildren)
{
    BlendHit h;
    // Differently bumped children give different densities for the same direction.
    h.hit = makeHit(h.n, dir(0.3f, 0.f, 1.f), h.n);
    const RefPtr<Material> a = diffuse(constantSpectrum(0.6f));
    const RefPtr<Material> b = diffuse(constantSpectrum(0.2f));
    const RefPtr<Material> m = blendOf(a, b, weight(0.25f));
    TestSampler sampler(8);
    const Vec4f in = dir(0.3f, 0.1f, -1.f);
    for (int n = 0; n < 50; ++n)
    {
        ScatterResults r;
        // A rejected sample leaves no direction or density to compare, so it is skipped.
        if (!m->scatter(h.context, scatterArgs(h.n), sampler.source, h.hit, wavelengths(), in,
                        false, true, r))
            continue;
        EvalBSDFResults ea, eb;
        // Evaluation takes directions that point away from the surface, whereas scatter takes the
        // direction of travel; hence the negated in. With the sampled direction as a and the
        // incoming one as b, p_a_given_b is the density scatter reports as p_out_given_in.
        a->evaluateBSDF(h.context, evalArgs(), h.hit, r.dir, negated(in), wavelengths(), true, ea);
        b->evaluateBSDF(h.context, evalArgs(), h.hit, r.dir, negated(in), wavelengths(), true, eb);
        EXPECT_NEAR(r.p_out_given_in, 0.75f * ea.p_a_given_b + 0.25f * eb.p_a_given_b, 1e-6f);
        // Scatter returns the value times the cosine over the density, not the bare value. The
        // albedos 0.6 and 0.2 should act together like 0.75 * 0.6 + 0.25 * 0.2 = 0.5. The cosine
        // is taken against h.n and not against the tilted normal given to the hit.
        const float mixed = (0.75f * ea.bsdfs[0] + 0.25f * eb.bsdfs[0]) *
                            std::fabs(dot(h.n, r.dir)) / r.p_out_given_in;
        EXPECT_NEAR(r.bsdf[0], mixed, 1e-5f);
    }
}

// With identical children the weights 0.6 and 0.4 add up to 1 whichever child is drawn, so every
// result must agree with the plain material. This catches weights that don't sum to 1 and a choice
// that leaks into the values.
TEST(BlendMaterial, BlendOfAMaterialWithItselfIsThatMaterial)
{
    BlendHit h;
    h.hit = makeHit(h.n, dir(0.2f, -0.1f, 1.f), dir(0.05f, 0.f, 1.f));
    const RefPtr<Material> d = diffuse(constantSpectrum(0.45f));
    const RefPtr<Material> m = blendOf(d, d, weight(0.4f));
    MersenneTwister mt(17);
    for (int n = 0; n < 100; ++n)
    {
        // The first number feeds the blend's choice alone; u1 and u2 are shared by both runs. The
        // generator has a fixed seed, so a failure can be repeated.
        const float u = SampleSource::toUnit(mt.genrandInt32());
        const float u1 = SampleSource::toUnit(mt.genrandInt32());
        const float u2 = SampleSource::toUnit(mt.genrandInt32());
        const Vec4f in = dir(0.4f * std::sin(float(n)), 0.3f, -1.f);
        for (bool adjoint : {false, true})
        {
            FixedSampler with_choice({u, u1, u2}), without({u1, u2});
            ScatterResults rb, rd;
            const bool ok_b = m->scatter(h.context, scatterArgs(h.n), with_choice.source, h.hit,
                                         wavelengths(), in, adjoint, true, rb);
            const bool ok_d = d->scatter(h.context, scatterArgs(h.n), without.source, h.hit,
                                         wavelengths(), in, adjoint, true, rd);
            // Both must accept or reject the sample together, as the choice number may not alter
            // whether the child's own sampling succeeds.
            ASSERT_EQ(ok_b, ok_d);
            if (!ok_b)
                continue;
            EXPECT_NEAR(rb.bsdf[0], rd.bsdf[0], 1e-5f);
            EXPECT_NEAR(rb.p_out_given_in, rd.p_out_given_in, 1e-6f);
            EXPECT_NEAR(rb.p_in_given_out, rd.p_in_given_out, 1e-6f);
            EvalBSDFResults eb, ed;
            // Evaluation is checked in the direction the plain material sampled, so it is tested
            // separately from the blend's own sampling.
            m->evaluateBSDF(h.context, evalArgs(), h.hit, rd.dir, negated(in), wavelengths(), true,
                            eb);
            d->evaluateBSDF(h.context, evalArgs(), h.hit, rd.dir, negated(in), wavelengths(), true,
                            ed);
            EXPECT_NEAR(eb.bsdfs[0], ed.bsdfs[0], 1e-6f);
            EXPECT_NEAR(eb.p_a_given_b, ed.p_a_given_b, 1e-6f);
            EXPECT_NEAR(eb.p_b_given_a, ed.p_b_given_a, 1e-6f);
        }
    }
}

// A surface that absorbs nothing has to return on average exactly what arrives. The mean of the
// scatter value estimates that share, for both transport directions and up to nearly grazing
// incidence.
TEST(BlendMaterial, WhiteFurnaceOfTwoWhiteDiffuseChildren)
{
    BlendHit h;
    const RefPtr<Material> m =
        blendOf(diffuse(constantSpectrum(1.f)), diffuse(constantSpectrum(1.f)), weight(0.3f));
    TestSampler sampler(4);
    for (float degrees : {0.f, 45.f, 80.f, 89.f})
        for (bool adjoint : {false, true})
        {
            const float t = degrees * kPi / 180.f;
            const Vec4f d = negated(dir(std::sin(t), 0.f, std::cos(t)));
            const stats::MeanEstimate e = stats::whiteFurnace(
                [&]
                {
                    // A rejected sample counts as 0 instead of being left out. Dropping it would
                    // hide lost energy, since the mean would then run over the successful samples
                    // alone.
                    ScatterResults r;
                    if (!m->scatter(h.context, scatterArgs(h.n), sampler.source, h.hit,
                                    wavelengths(), d, adjoint, false, r))
                        return 0.0;
                    return static_cast<double>(r.bsdf[0]);
                },
                3000);
            EXPECT_NEAR(e.mean, 1.0, 0.01) << degrees << " degrees";
        }
}

TEST(BlendMaterial, PassThroughOfACutOut)
{
    BlendHit h;
    const RefPtr<Material> null(new NullMaterial(nullptr, nullptr, 0, MaterialCommonSettings()));
    const RefPtr<Material> m = blendOf(diffuse(constantSpectrum(0.5f)), null, weight(0.3f));
    EXPECT_FLOAT_EQ(m->getPassThroughFraction(h.context, h.hit), 0.3f);
    EXPECT_TRUE(m->useDirectLightSampling(h.context, h.hit));
    EXPECT_FALSE(m->isDelta);
}

TEST(BlendMaterial, ConstructionRefusesBadDeltaPairsAndReleasesItsReferences)
{
    const RefPtr<Material> null_a(new NullMaterial(nullptr, nullptr, 0, MaterialCommonSettings()));
    const RefPtr<Material> null_b(new NullMaterial(nullptr, nullptr, 0, MaterialCommonSettings()));
    // Both media have the same type, so what makes them differ is that they are two separate
    // objects.
    const RefPtr<Medium> water(new VoidMedium()), glass(new VoidMedium());
    const RefPtr<Material> delta_water(
        new SpyMaterial(true, 13, water.getPointer(), 0, 0.f, false));
    const RefPtr<Material> delta_water2(
        new SpyMaterial(true, 13, water.getPointer(), 0, 0.f, false));
    const RefPtr<Material> delta_glass(
        new SpyMaterial(true, 13, glass.getPointer(), 0, 0.f, false));
    const RefPtr<DisplaceMatParameter> w = weight(0.5f);
    const struct
    {
        RefPtr<Material> a, b;
        const char* message;
    } cases[] = {
        {null_a, null_b,
         "Can't blend a null material with another delta material. (specular or null)"},
        {delta_water, null_a,
         "Can't blend a null material with another delta material. (specular or null)"},
        {delta_water, delta_glass,
         "Blend Material Error: both materials 'a' and 'b' are delta materials (specular or null), "
         "and the internal media differ."},
    };
    for (const auto& c : cases)
    {
        try
        {
            // When a constructor throws, the destructor of its object doesn't run; only bases and
            // members already built are destroyed. References taken before the throw must
            // therefore be owned by such members, which the counts after the loop check.
            BlendMaterial m(c.a, c.b, nullptr, nullptr, nullptr, nullptr, nullptr, w, false, 0,
                            MaterialCommonSettings());
            ADD_FAILURE() << "accepted";
        }
        catch (const MaterialExcep& e)
        {
            EXPECT_EQ(e.what(), c.message);
        }
    }
    // After three refused constructions just the test's own references may remain: w is held here
    // alone, null_b here and in the case table, glass here and by delta_glass. One leaked
    // reference for each attempt would bring w to 4.
    EXPECT_EQ(w->getRefCount(), 1);
    EXPECT_EQ(null_b->getRefCount(), 2);
    EXPECT_EQ(glass->getRefCount(), 2);

    // Two delta materials in the same medium make a delta blend in that medium.
    const RefPtr<Material> same = blendOf(delta_water, delta_water2, w);
    EXPECT_TRUE(same->isDelta);
    EXPECT_EQ(same->internalMedium, water);
    // Otherwise the medium is a's, or b's when a has none.
    const RefPtr<Material> mixed = blendOf(diffuse(constantSpectrum(0.5f)), delta_glass, w);
    // One diffuse child makes the pair acceptable even though the other is delta. The diffuse
    // child has no medium, so the one from delta_glass is used.
    EXPECT_FALSE(mixed->isDelta);
    EXPECT_EQ(mixed->internalMedium, glass);
}

TEST(BlendMaterial, EmissionMixAndLayers)
{
    BlendHit h;
    const RefPtr<Material> dark(new SpyMaterial(false, 3, nullptr, 2, 0.f, false));
    const RefPtr<Material> bright(new SpyMaterial(false, 3, nullptr, 5, 4.f, false));
    const RefPtr<Material> m = blendOf(dark, bright, weight(0.25f));
    SpectralVector radiance;
    // Starts at a value no child uses, so an evalEmission that forgets to write the layer would be
    // noticed.
    int32_t layer = -1;
    m->evalEmission(h.context, h.hit, h.n, wavelengths(), radiance, layer);
    // Child a emits 0 and b emits 4, so the mix is 0.75 * 0 + 0.25 * 4 = 1.
    EXPECT_FLOAT_EQ(radiance[0], 1.f);
    EXPECT_EQ(layer, 5) << "a emits nothing: the layer is b's";
    EXPECT_EQ(m->getLayerIndex(), 5);

    // The blend's own emission and layer replace the children's, and its layer counts when the
    // world sizes its layers.
    const RefPtr<Material> own(new BlendMaterial(
        dark, bright, nullptr, nullptr, constantSpectrum(3.f), nullptr, nullptr, weight(0.25f),
        false, 9, MaterialCommonSettings(false, true, false, 1.f)));
    own->evalEmission(h.context, h.hit, h.n, wavelengths(), radiance, layer);
    EXPECT_EQ(layer, 9);
    // The result is the blend's own 3, neither added to the children's mix of 1 nor scaled by the
    // weight.
    EXPECT_EQ(radiance[0], 3.f);
    EXPECT_EQ(own->getLayerIndex(), 9);
    EXPECT_TRUE(own->backfaceEmit);
}

TEST(BlendMaterial, ConstantEmittedPowerUsesTheWeightTheEmissionUses)
{
    const RefPtr<Material> a(new SpyMaterial(false, 3, nullptr, 0, 2.f, false));
    const RefPtr<Material> b(new SpyMaterial(false, 3, nullptr, 0, 10.f, false));
    // A power can be stated up front only when the weight is constant, and it must follow the same
    // limiting and step rule as the emission. For 0.25 it is 0.75 * 2 + 0.25 * 10 = 4; for 7 it is
    // b's 10 and for -2 it is a's 2. In the last row the weight isn't constant, so the call must
    // return false.
    const struct
    {
        float t;
        bool step, constant;
        bool power_constant;
        float power;
    } cases[] = {
        {0.25f, false, true, true, 0.75f * 2.f + 0.25f * 10.f},
        {7.f, false, true, true, 10.f}, // not 7 b - 6 a, which is negative
        {-2.f, false, true, true, 2.f},
        {0.4f, true, true, true, 2.f},
        {0.6f, true, true, true, 10.f},
        {0.25f, false, false, false, 0.f},
    };
    for (const auto& c : cases)
    {
        const RefPtr<Material> m =
            blendOf(a, b, RefPtr<DisplaceMatParameter>(new FixedDisplaceParameter(c.t, c.constant)),
                    c.step);
        float power = -1.f;
        EXPECT_EQ(m->getConstantEmittedPower(power), c.power_constant) << c.t;
        if (c.power_constant)
        {
            // The power is compared only when the call claims to know it; otherwise its content
            // carries no meaning.
            EXPECT_FLOAT_EQ(power, c.power) << c.t;
        }
    }
}

TEST(BlendMaterial, DisplacementOfACutOutIsTheSolidChildsAndMapsMix)
{
    const RefPtr<Material> a(new SpyMaterial(false, 3, nullptr, 0, 0.2f, false));
    const RefPtr<Material> b(new SpyMaterial(false, 3, nullptr, 0, 0.6f, false));
    const RefPtr<Material> null(new NullMaterial(nullptr, nullptr, 0, MaterialCommonSettings()));
    ThreadContext context;
    const HitInfo hitinfo(Vec2f(0.f, 0.f), 0);
    DisplaceEvalContext dc;
    dc.thread_context = &context;
    dc.hitinfo = &hitinfo;
    // No evaluator is needed, since the weights are fixed numbers and the spies answer with their
    // stored value.
    dc.uv_coord_evaluator = nullptr;
    dc.dp_dalpha = dc.dp_dbeta = Vec4f(0.f, 0.f, 0.f, 0.f);
    dc.shading_normal = Vec4f(0.f, 0.f, 1.f, 0.f);
    dc.mean_curvature = 0.f;
    // The weight must have no influence when one child is null. At t = 0 the first blend consists
    // of the null child alone, yet the displacement remains b's 0.6, so the shape of the mesh
    // doesn't depend on the cut-out.
    for (float t : {0.f, 0.3f, 1.f})
    {
        EXPECT_FLOAT_EQ(blendOf(null, b, weight(t))->evalDisplacement(dc), 0.6f);
        EXPECT_FLOAT_EQ(blendOf(a, null, weight(t))->evalDisplacement(dc), 0.2f);
    }
    const RefPtr<Material> m = blendOf(a, b, weight(0.25f));
    // Between two solid children the displacement does follow the weight: 0.15 + 0.15 = 0.3. The
    // bump derivative below is mixed in the same way.
    EXPECT_FLOAT_EQ(m->evalDisplacement(dc), 0.75f * 0.2f + 0.25f * 0.6f);
    float du, dv;
    m->getBumpDerivatives(dc, du, dv);
    EXPECT_FLOAT_EQ(du, 0.75f * 0.2f + 0.25f * 0.6f);
    // Children without a normal map contribute the unperturbed normal.
    dc.shading_normal = dir(0.f, 0.3f, 1.f);
    const Vec4f n = m->getNormalMappedNormal(dc);
    EXPECT_NEAR(n.x[1], dc.shading_normal.x[1], 1e-6f);
}

// A displacement read from the record it is evaluated with: the first texture coordinate of
// set 0, or the negated mean curvature (which it then asks for).
class RecordDisplaceParameter final : public StubDisplaceParameter
{
public:
    // Setting the inherited uses_mean_curvature is how the parameter announces that it needs the
    // curvature; evaluate then relies on the caller having filled it in.
    explicit RecordDisplaceParameter(bool curvature_)
        : StubDisplaceParameter(2), curvature(curvature_), evaluations(0)
    {
        uses_mean_curvature = curvature;
    }
    float evaluate(const DisplaceEvalContext& c) const override
    {
        ++evaluations;
        if (curvature)
            return -c.mean_curvature;
        // This branch dereferences the evaluator and the hit record, so whoever evaluates the
        // parameter without curvature has to supply both.
        return c.uv_coord_evaluator->getTexCoords(*c.hitinfo, 0).x;
    }
    bool curvature;
    // Mutable because evaluate is const and still has to count its calls.
    mutable int evaluations;
};

// The test asks whether a displacement varies inside a polygon by more than its corner values
// predict. The sampled points are compared with the interpolated corners, using a displacement
// that equals the first texture coordinate.
TEST(BlendMaterial, DisplacementTextureTestSamplesThePolygon)
{
    RecordDisplaceParameter* u = new RecordDisplaceParameter(false);
    const RefPtr<Material> child(new Diffuse(constantSpectrum(0.5f), nullptr,
                                             RefPtr<DisplaceMatParameter>(u), nullptr, nullptr,
                                             nullptr, 0, false, MaterialCommonSettings()));
    // The same child is used twice, so each sampled point evaluates u twice and the expected
    // counts carry a factor of 2.
    const RefPtr<Material> m = blendOf(child, child, weight(0.5f));
    ThreadContext context;
    const Vec2f uvs[4] = {Vec2f(0.f, 0.f), Vec2f(1.f, 0.f), Vec2f(1.f, 1.f), Vec2f(0.f, 1.f)};
    DUErrorQuery q;
    for (int k = 0; k < 4; ++k)
        q.corners[k] = Vec4f(uvs[k].x, uvs[k].y, 0.f, 1.f);
    q.thread_context = &context;
    // With no evaluator given, the displacement can get its coordinates only from corner_uvs,
    // through an evaluator supplied by the call itself.
    q.uv_evaluator = nullptr;
    q.corner_uvs = uvs;
    q.num_uv_sets = 1;
    q.error_threshold = 0.01f;
    // In the third row all corners claim 0 while u rises to 1 inside, far beyond the threshold
    // 0.01, so the answer is true. In the fourth a resolution of 0 leaves no point to sample and
    // the answer is false despite the same corners. An evaluation count of 0 means that the count
    // isn't checked.
    const struct
    {
        int corners, resolution;
        float d[4];
        bool uses;
        int evaluations;
    } cases[] = {
        // Linear in u across the polygon: the corners predict every point (each point asks both
        // children).
        {3, 4, {0.f, 1.f, 1.f, 0.f}, false, 2 * 10},
        {4, 2, {0.f, 1.f, 1.f, 0.f}, false, 2 * 9},
        {4, 2, {0.f, 0.f, 0.f, 0.f}, true, 0},
        {4, 0, {0.f, 0.f, 0.f, 0.f}, false, 0},
    };
    for (const auto& c : cases)
    {
        q.num_corners = c.corners;
        q.resolution = c.resolution;
        for (int k = 0; k < 4; ++k)
            q.corner_displacements[k] = c.d[k];
        // The counter belongs to the one parameter shared by all cases, so it has to be reset
        // before each call.
        u->evaluations = 0;
        EXPECT_EQ(m->displacementUsesTexture(q), c.uses);
        if (c.evaluations > 0)
        {
            EXPECT_EQ(u->evaluations, c.evaluations);
        }
    }
    // Without displacement anywhere there is nothing to test.
    const RefPtr<Material> flat =
        blendOf(diffuse(constantSpectrum(0.5f)), diffuse(constantSpectrum(0.5f)), weight(0.5f));
    // A corner value of 5 would be a glaring mismatch for a displaced material. It must be ignored
    // when neither child has a displacement.
    q.corner_displacements[0] = 5.f;
    q.resolution = 2;
    EXPECT_FALSE(flat->displacementUsesTexture(q));
}

TEST(BlendMaterial, MaterialIDColourMixesTheChildren)
{
    BlendHit h;
    const RefPtr<Material> a = diffuse(constantSpectrum(0.5f));
    const RefPtr<Material> b = diffuse(constantSpectrum(0.5f));
    a->materialUID = 1;
    b->materialUID = 2;
    const Colour3f ca = Material::materialIDColour(1), cb = Material::materialIDColour(2);
    const Colour3f mixed = blendOf(a, b, weight(0.25f))->getMaterialIDColour(h.context, h.hit);
    EXPECT_FLOAT_EQ(mixed.g, 0.75f * ca.g + 0.25f * cb.g);
    // With a single child in play the colour has to equal that child's exactly, so these two lines
    // compare without tolerance: 0.6 with step selects b, and -1 is limited to a.
    EXPECT_EQ(blendOf(a, b, weight(0.6f), true)->getMaterialIDColour(h.context, h.hit), cb);
    EXPECT_EQ(blendOf(a, b, weight(-1.f))->getMaterialIDColour(h.context, h.hit), ca);
    EXPECT_EQ(blendOf(a, b, weight(0.5f))->getUniqueGPUName(), "blend(diffuse,diffuse)");
}
} // namespace

namespace
{
TEST(BlendMaterial, WeightThatUsesCurvatureGetsTheObjectsMeanCurvature)
{
    // A sphere of radius 4 has mean curvature -1/4 (normals point out): the weight is 0.25.
    const RefPtr<Geometry> sphere(new RaySphere(Vec4f(0.f, 0.f, 0.f, 1.f), 4.0));
    const RefPtr<Object> object(new Object(sphere));
    BlendHit h;
    // The curvature belongs to the object's geometry, so the hit has to name the object. The hit
    // takes plain pointers, and the local reference keeps the object alive during the call.
    h.hit.object = object.getPointer();
    h.hit.surface = object.getPointer();
    const RefPtr<Material> null(new NullMaterial(nullptr, nullptr, 0, MaterialCommonSettings()));
    const RefPtr<Material> m =
        blendOf(diffuse(constantSpectrum(0.5f)), null,
                RefPtr<DisplaceMatParameter>(new RecordDisplaceParameter(true)));
    // The parameter negates the curvature, -(-1/4) = 0.25, and the null child passes that share. A
    // curvature left at 0 would give 0 instead.
    EXPECT_FLOAT_EQ(m->getPassThroughFraction(h.context, h.hit), 0.25f);
}
} // namespace

namespace
{
TEST(BlendMaterial, MissingChildOrWeightIsRefusedNotDereferenced)
{
    const RefPtr<Material> d = diffuse(constantSpectrum(0.5f));
    // Each row leaves out one of the three required inputs, so each check in the constructor is
    // exercised separately while the other two inputs are valid.
    const struct
    {
        RefPtr<Material> a, b;
        RefPtr<DisplaceMatParameter> w;
    } cases[] = {{nullptr, d, weight(0.5f)}, {d, nullptr, weight(0.5f)}, {d, d, nullptr}};
    for (const auto& c : cases)
    {
        try
        {
            BlendMaterial m(c.a, c.b, nullptr, nullptr, nullptr, nullptr, nullptr, c.w, false, 0,
                            MaterialCommonSettings());
            ADD_FAILURE() << "accepted";
        }
        catch (const MaterialExcep& e)
        {
            EXPECT_EQ(e.what(), "Blend Material Error: materials 'a' and 'b' and the blend weight "
                                "must be given.");
        }
    }
}
} // namespace
