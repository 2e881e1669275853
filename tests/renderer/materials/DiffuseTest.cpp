/*
 * Exercises the Diffuse material by calling its scattering, evaluation, emission and displacement
 * methods directly on hand-built hits, without a scene. A white-furnace helper measures reflected
 * energy in two ways, from sampled scatter weights and from a numerical integral of the evaluated
 * values, so an error in one path shows up against the other. evaluateBSDF is given two directions
 * that both point away from the surface, whereas scatter is given the direction of travel, hence
 * the negated views. The last tests pass one ThreadContext first to evaluateBSDF and then to
 * scatter, and count albedo evaluations to see when the second call takes over the result of the
 * first.
 */
#include "renderer/materials/Diffuse.h"

#include "renderer/spectra/Smits.h"
#include "tests/renderer/StatisticsTestSupport.h"
#include "tests/renderer/materials/MaterialTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace mattest;

namespace
{
const float kPi = 3.14159265f;

// Builds the plainest Diffuse: layer index 0, per-triangle random colours off, and null for the
// optional parameters, so there is no emission, bump, displacement or normal map to affect a
// result.
RefPtr<Material> diffuseWithAlbedo(const RefPtr<SpectrumMatParameter>& albedo)
{
    return RefPtr<Material>(new Diffuse(albedo, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                                        false, MaterialCommonSettings()));
}

// The reflected fraction of a unit light from the view at angle theta: the mean scatter weight
// and, independently, the hemisphere integral of the evaluated value times the cosine.
void whiteFurnace(const Material& m, float theta, bool adjoint, double& scatter_mean,
                  double& integral)
{
    ThreadContext context;
    const Vec4f n(0.f, 0.f, 1.f, 0.f);
    // The geometric, shading and pre-bump normals coincide here, so no shading-normal correction
    // enters and a white albedo has to reflect exactly the unit light.
    const FullHitInfo hit = makeHit(n, n, n);
    const Vec4f view = dir(std::sin(theta), 0.f, std::cos(theta));
    TestSampler sampler(7);
    const ScatterArgs args = scatterArgs(n);
    scatter_mean = stats::whiteFurnace(
                       [&]
                       {
                           // A refused scatter counts as zero reflected light. Dropping it from
                           // the mean instead would hide the energy lost to refusals.
                           ScatterResults r;
                           if (!m.scatter(context, args, sampler.source, hit, wavelengths(),
                                          negated(view), adjoint, false, r))
                               return 0.0;
                           return static_cast<double>(r.bsdf[3]);
                       },
                       4000)
                       .mean;
    // Midpoint rule in (cos theta, phi): the measure is d cos d phi.
    integral = 0.0;
    // Midpoints keep c between 1/128 and 127/128, so no direction falls in the surface plane,
    // where the material evaluates to zero. For a constant value of 1/pi the mean of c is 0.5, and
    // the sum comes to 1/pi * 0.5 * 2 pi = 1.
    const int nc = 64, np = 32;
    for (int i = 0; i < nc; ++i)
        for (int j = 0; j < np; ++j)
        {
            const float c = (i + 0.5f) / nc, phi = 2.f * kPi * (j + 0.5f) / np;
            const float s = std::sqrt(1.f - c * c);
            const Vec4f a(s * std::cos(phi), s * std::sin(phi), c, 0.f);
            EvalBSDFResults r;
            m.evaluateBSDF(context, evalArgs(), hit, a, view, wavelengths(), true, r);
            integral += r.bsdfs[3] * c * (1.0 / nc) * (2.0 * M_PI / np);
        }
}

TEST(Diffuse, WhiteFurnaceReflectsEverythingAtEveryView)
{
    const RefPtr<Material> m = diffuseWithAlbedo(constantSpectrum(1.f));
    // The views run from straight down the normal to one degree above the horizon, where the
    // cosine is about 0.017 and a wrong division by it would stand out.
    for (float degrees : {0.f, 30.f, 60.f, 80.f, 89.f})
        for (bool adjoint : {false, true})
        {
            double mean, integral;
            whiteFurnace(*m, degrees * kPi / 180.f, adjoint, mean, integral);
            EXPECT_NEAR(mean, 1.0, 0.01) << degrees << " degrees";
            EXPECT_NEAR(integral, 1.0, 0.01) << degrees << " degrees";
        }
}

// The four lanes cover below range, above range, not a number and in range. Comparisons with NaN
// are false, so whether a min/max clamp lets it through depends on the order of its operands; the
// zero expected for lane 2 pins that order down.
TEST(Diffuse, AlbedoLanesAreClampedToTheUnitInterval)
{
    SpectralVector lanes(0.5f);
    lanes[0] = -0.5f;
    lanes[1] = 1.5f;
    lanes[2] = std::numeric_limits<float>::quiet_NaN();
    const RefPtr<Material> m =
        diffuseWithAlbedo(RefPtr<SpectrumMatParameter>(new FixedSpectrumParameter(lanes, 0)));
    ThreadContext context;
    const Vec4f n(0.f, 0.f, 1.f, 0.f);
    EvalBSDFResults r;
    m->evaluateBSDF(context, evalArgs(), makeHit(n, n, n), dir(0.2f, 0, 1), dir(-0.3f, 0.1f, 1),
                    wavelengths(), false, r);
    // With coinciding normals the value is the clamped albedo over pi: -0.5 gives 0, 1.5 gives
    // 1/pi, NaN gives 0 and 0.5 stays 0.5/pi.
    EXPECT_EQ(r.bsdfs[0], 0.f);
    EXPECT_FLOAT_EQ(r.bsdfs[1], 1.f / kPi);
    EXPECT_EQ(r.bsdfs[2], 0.f);
    EXPECT_FLOAT_EQ(r.bsdfs[3], 0.5f / kPi);
}

// The largest index shows why the product must be 64 bits wide: 7 * 4294967295 is a multiple of 5,
// so red is 0, whereas the product wrapped to 32 bits is 4294967289, which leaves 4 and would give
// 0.56.
TEST(Diffuse, RandomTriangleColoursGoThroughSmits)
{
    EXPECT_EQ(randomTriangleColour(0), Colour3f(0.f, 0.f, 0.7f));
    const Colour3f c1 = randomTriangleColour(1);
    // Red steps through fifths of 0.7: 7 * 1 mod 5 is 2, and 2/5 * 0.7 = 0.28.
    EXPECT_FLOAT_EQ(c1.r, 0.28f);
    EXPECT_FLOAT_EQ(c1.g, 0.7f * 9.f / 13.f);
    EXPECT_FLOAT_EQ(c1.b, 0.7f);
    // Large indices wrap as integers, not as 32-bit products.
    EXPECT_FLOAT_EQ(randomTriangleColour(4294967295u).r,
                    static_cast<float>((7ull * 4294967295ull) % 5) / 5.f * 0.7f);

    const Diffuse m(constantSpectrum(1.f), nullptr, nullptr, nullptr, nullptr, nullptr, 0, true,
                    MaterialCommonSettings());
    ThreadContext context;
    const Vec4f n(0.f, 0.f, 1.f, 0.f);
    for (uint32_t index : {0u, 1u, 12345u})
    {
        SpectralVector expected, got;
        smitsRGBToSpectrum(randomTriangleColour(index), wavelengths(), expected);
        // The triangle index reaches the material through the hit. The lanes are compared for
        // exact equality, which needs the same wavelengths on both sides and no further arithmetic
        // on the converted colour.
        m.albedoAt(context, makeHit(n, n, n, index), n, n, wavelengths(), got);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(got[i], expected[i]);
    }
}

TEST(Diffuse, OppositeSidesAndGrazingDirectionsEvaluateToZero)
{
    const RefPtr<Material> m = diffuseWithAlbedo(constantSpectrum(0.8f));
    ThreadContext context;
    const Vec4f n(0.f, 0.f, 1.f, 0.f);
    const FullHitInfo hit = makeHit(n, n, n);
    // The first two cases put the directions on opposite sides of the surface, in both orders. The
    // last two put one direction exactly in the surface plane, first a and then b.
    const struct
    {
        Vec4f a, b;
    } cases[] = {
        {dir(0.3f, 0, 1), dir(0.1f, 0.2f, -1)},
        {dir(0.3f, 0, -1), dir(0.1f, 0.2f, 1)},
        {dir(1, 0, 0), dir(0.1f, 0.2f, 1)},
        {dir(0.1f, 0.2f, 1), dir(0, 1, 0)},
    };
    for (const auto& c : cases)
    {
        EvalBSDFResults r;
        // Both densities start at -1, so the zeros checked below can come only from the call. A
        // caller that weights by these densities must not be left with stale values when the BSDF
        // is zero.
        r.p_a_given_b = r.p_b_given_a = -1.f;
        m->evaluateBSDF(context, evalArgs(), hit, c.a, c.b, wavelengths(), true, r);
        EXPECT_TRUE(r.bsdfs.isZero());
        EXPECT_EQ(r.p_a_given_b, 0.f);
        EXPECT_EQ(r.p_b_given_a, 0.f);
    }
}

TEST(Diffuse, BumpedCosineIsLimitedToFiveTimesThePreBumpCosine)
{
    const RefPtr<Material> m = diffuseWithAlbedo(constantSpectrum(1.f));
    ThreadContext context;
    const Vec4f n_g(0.f, 0.f, 1.f, 0.f);
    // The shading normal leans 45 degrees towards +x, while the pre-bump normal leans by about one
    // degree.
    const Vec4f n_s = dir(1.f, 0.f, 1.f);
    const Vec4f n_p = dir(0.02f, 0.f, 1.f);
    const FullHitInfo hit = makeHit(n_g, n_s, n_p);
    // Near the horizon on the side the shading normal leans to.
    const Vec4f a = dir(1.f, 0.f, 0.02f);
    // The cosine to the shading normal is about 0.72 and five times the pre-bump cosine about
    // 0.20, so the limit is the smaller. Divided by the geometric cosine of about 0.02 it gives a
    // factor near 10, where the unlimited one would be near 36.
    const float limited = std::fmin(dot(n_s, a), 5.f * dot(n_p, a)) / dot(n_g, a);
    // Guards the setup: if the directions were changed so that the limit no longer applied, the
    // expectation below would still hold but would no longer test the limit.
    ASSERT_LT(5.f * dot(n_p, a), dot(n_s, a));
    ASSERT_GT(dot(n_p, a), 0.f);
    EvalBSDFResults r;
    m->evaluateBSDF(context, evalArgs(), hit, a, dir(0, 0.3f, 1), wavelengths(), true, r);
    EXPECT_FLOAT_EQ(r.bsdfs[0], limited / kPi);
    // The densities do not take the limit. The one for a follows the full cosine to the shading
    // normal, the one for b the cosine to the geometric normal, matching the two frames that
    // camera and adjoint paths sample about.
    EXPECT_FLOAT_EQ(r.p_a_given_b, dot(n_s, a) / kPi);
    EXPECT_FLOAT_EQ(r.p_b_given_a, dot(n_g, dir(0, 0.3f, 1)) / kPi);
}

TEST(Diffuse, BumpedFurnaceDoesNotGainEnergy)
{
    const RefPtr<Material> m = diffuseWithAlbedo(constantSpectrum(1.f));
    ThreadContext context;
    const Vec4f n_g(0.f, 0.f, 1.f, 0.f);
    // The shading normal is tilted by about 31 degrees while the pre-bump normal stays on the
    // geometric one, so the whole tilt counts as bump.
    const FullHitInfo hit = makeHit(n_g, dir(0.6f, 0.f, 1.f), n_g);
    TestSampler sampler(3);
    for (float degrees : {0.f, 45.f, 85.f})
    {
        const float t = degrees * kPi / 180.f;
        const Vec4f d = negated(dir(std::sin(t), 0.f, std::cos(t)));
        const stats::MeanEstimate e = stats::whiteFurnace(
            [&]
            {
                ScatterResults r;
                if (!m->scatter(context, scatterArgs(n_g), sampler.source, hit, wavelengths(), d,
                                false, false, r))
                    return 0.0;
                return static_cast<double>(r.bsdf[0]);
            },
            4000);
        // The bound is one-sided because refused samples count as zero and may pull the mean below
        // 1. Three standard errors allow for the noise of 4000 samples.
        EXPECT_LE(e.mean, 1.0 + 3.0 * e.standard_error) << degrees;
    }
}

TEST(Diffuse, CameraSampleBelowTheGeometricSurfaceEndsThePath)
{
    const RefPtr<Material> m = diffuseWithAlbedo(constantSpectrum(1.f));
    ThreadContext context;
    const Vec4f n_g(0.f, 0.f, 1.f, 0.f);
    // The tilt is about 59 degrees. For cosine-weighted samples about that normal, a share of (1 -
    // cos 59) / 2, roughly 24 percent, points below the geometric surface.
    const FullHitInfo hit = makeHit(n_g, dir(1.f, 0.f, 0.6f), n_g);
    TestSampler sampler(11);
    int rejected = 0;
    for (int n = 0; n < 2000; ++n)
    {
        ScatterResults r;
        for (bool adjoint : {false, true})
        {
            // The sample index has to move by two whether or not the scatter succeeds, so that the
            // numbers drawn afterwards do not depend on the outcome.
            const uint32_t before = sampler.source.index;
            const bool ok = m->scatter(context, scatterArgs(n_g), sampler.source, hit,
                                       wavelengths(), dir(0.2f, 0.f, -1.f), adjoint, false, r);
            EXPECT_EQ(sampler.source.index, before + 2) << "one 2-D draw per scatter";
            if (ok)
            {
                EXPECT_GT(dot(r.dir, n_g), 0.f);
            }
            else
            {
                EXPECT_FALSE(adjoint) << "adjoint samples are drawn about the geometric normal";
                ++rejected;
            }
        }
    }
    // About 485 refusals are expected in the 2000 camera scatters. The loose bound only proves
    // that the refusing branch was really reached.
    EXPECT_GT(rejected, 100);
}

TEST(Diffuse, FlagsFollowTheParameters)
{
    const RefPtr<DisplaceMatParameter> disp = constantDisplace(0.5);
    const RefPtr<Vec3MatParameter> nmap(new FixedVec3Parameter(Vec4f(0, 0, 1, 0)));
    // A null albedo is replaced by a zero parameter, so getAlbedoParameter can be dereferenced
    // without a check, and the material ends paths just as one with an explicit black albedo does.
    const Diffuse none(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 2, false,
                       MaterialCommonSettings());
    EXPECT_TRUE(none.terminatesPaths);
    EXPECT_TRUE(none.getAlbedoParameter().nonNull());
    EXPECT_TRUE(none.getAlbedoParameter()->isZero());
    EXPECT_FALSE(none.emits);
    EXPECT_EQ(none.getLayerIndex(), 2);
    EXPECT_EQ(none.typeCode, 3u);
    EXPECT_TRUE(none.russianRoulette);
    EXPECT_FALSE(none.isDelta || none.keepsRayDirection || none.scattersBothSides);

    // An emission parameter that is present but zero does not make the material an emitter: the
    // flag follows the value, not the pointer.
    const Diffuse black(constantSpectrum(0.f), nullptr, nullptr, constantSpectrum(0.f), nullptr,
                        nullptr, 0, false, MaterialCommonSettings());
    EXPECT_TRUE(black.terminatesPaths);
    EXPECT_FALSE(black.emits);

    const Diffuse full(constantSpectrum(0.5f), disp, disp, constantSpectrum(2.f), nullptr, nmap, 0,
                       false, MaterialCommonSettings());
    EXPECT_FALSE(full.terminatesPaths);
    EXPECT_TRUE(full.emits && full.hasBump && full.hasDisplacement && full.hasNormalMap);
    EXPECT_EQ(full.getBumpParameter(), disp);
    EXPECT_EQ(full.getName(), "Diffuse");
    // The normal map is of the shader kind: its code is its own, so the name is too.
    EXPECT_EQ(full.getUniqueGPUName().rfind("diffuse_nonbasic_", 0), 0u);
    // Constant parameters add no code of their own, so such materials share the plain name. The
    // check above uses rfind from position 0, which matches only a prefix.
    EXPECT_EQ(black.getUniqueGPUName(), "diffuse");
    DisplaceEvalContext dc{};
    EXPECT_FLOAT_EQ(full.evalDisplacement(dc), 0.5f);
    EXPECT_FALSE(none.displacementUsesTexture(DUErrorQuery()));
    // Starting from 1 shows that a material without bump writes zero derivatives instead of
    // leaving the caller's variables untouched.
    float du = 1.f, dv = 1.f;
    none.getBumpDerivatives(dc, du, dv);
    EXPECT_EQ(du, 0.f);
    EXPECT_EQ(dv, 0.f);
}

TEST(Diffuse, EmissionReportsItsLayer)
{
    const Diffuse m(constantSpectrum(0.5f), nullptr, nullptr, constantSpectrum(2.f), nullptr,
                    nullptr, 5, false, MaterialCommonSettings());
    ThreadContext context;
    const Vec4f n(0.f, 0.f, 1.f, 0.f);
    SpectralVector radiance;
    // Starts at a value the material does not have, so the 5 must have been written by
    // evalEmission.
    int32_t layer = -1;
    m.evalEmission(context, makeHit(n, n, n), n, wavelengths(), radiance, layer);
    EXPECT_EQ(layer, 5);
    EXPECT_EQ(m.getLayerIndex(), 5);
    EXPECT_EQ(radiance[4], 2.f);
}
} // namespace

namespace
{
// A spectrum parameter whose value depends on the directions it is evaluated for: lane i holds
// i + the z of the outgoing direction.
class ViewDependentParameter final : public SpectrumMatParameter
{
public:
    ViewDependentParameter() : SpectrumMatParameter(0, true) {}
    void evaluate(ThreadContext&, const FullHitInfo&, const Vec4f&, const Vec4f& out,
                  const SpectralVector&, SpectralVector& value) const override
    {
        // Counts direct calls from a test as well as those made by the material, so a test must
        // read the counter before calling evaluate itself. The largest possible lane is 0.35 + 0.5
        // = 0.85, which the albedo clamp leaves alone.
        ++evaluations;
        for (int i = 0; i < 8; ++i)
            value[i] = 0.05f * static_cast<float>(i) + 0.5f * std::fabs(out[2]);
    }
    // Must be false, since Diffuse ends paths on an albedo that reports zero.
    bool isZero() const override { return false; }
    float luminance() const override { return 0.5f; }
    GPUSpectrumParamData getGPUData(GPUDataContext&) const override
    {
        return GPUSpectrumParamData();
    }
    mutable int evaluations = 0;
};

// The lanes rise by a fixed step, so sets with different starts are not multiples of each other:
// 0.3 to 0.65 and 0.1 to 0.45 differ by more than a common factor, and a mixed-up albedo cannot
// pass as a scaled one.
SpectralVector lanesFrom(float first)
{
    SpectralVector v;
    for (int i = 0; i < 8; ++i)
        v[i] = first + 0.05f * static_cast<float>(i);
    return v;
}
} // namespace

// A light-sample evaluation followed by a scatter at the same hit evaluates the albedo once; any
// change of what the albedo can depend on between the two makes the scatter evaluate again, and
// its weight is always that of a fresh scatter.
TEST(Diffuse, ScatterReusesTheAlbedoOfTheBSDFEvaluationAtTheSameHitOnly)
{
    struct Case
    {
        const char* name;
        int other_material;     // 1: the scatter is on a second material
        float shift_pos;        // added to the hit's x between the two calls
        float shift_coords;     // added to the barycentric u
        float shift_uv;         // added to uv_0.x
        uint32_t sub_elem;      // the scatter's triangle
        float shift_wavelength; // added to lane 5 of the wavelengths
        bool tilt_shading;      // another shading normal
        bool flip;              // the hit's normal-flipped flag set
        // 1 means that just the BSDF evaluation asked for it, 2 that the scatter had to ask again.
        // With a second material the count stays 1, because the scatter asks the other albedo.
        int evaluations;        // of the first material's albedo
    };
    const Case cases[] = {
        {"same hit", 0, 0.f, 0.f, 0.f, 0u, 0.f, false, false, 1},
        {"other material", 1, 0.f, 0.f, 0.f, 0u, 0.f, false, false, 1},
        {"moved hit", 0, 1e-3f, 0.f, 0.f, 0u, 0.f, false, false, 2},
        {"other barycentrics", 0, 0.f, 0.01f, 0.f, 0u, 0.f, false, false, 2},
        {"other texture coordinates", 0, 0.f, 0.f, 0.5f, 0u, 0.f, false, false, 2},
        {"other triangle", 0, 0.f, 0.f, 0.f, 7u, 0.f, false, false, 2},
        {"other wavelengths", 0, 0.f, 0.f, 0.f, 0u, 3.f, false, false, 2},
        {"other shading normal", 0, 0.f, 0.f, 0.f, 0u, 0.f, true, false, 2},
        {"flipped normal", 0, 0.f, 0.f, 0.f, 0u, 0.f, false, true, 2},
    };
    const Vec4f n(0.f, 0.f, 1.f, 0.f);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The material's reference keeps the parameter alive; the raw pointer is kept to read its
        // counter and lanes.
        FixedSpectrumParameter* first_albedo = new FixedSpectrumParameter(lanesFrom(0.3f), 0);
        const RefPtr<Material> first = diffuseWithAlbedo(RefPtr<SpectrumMatParameter>(first_albedo));
        FixedSpectrumParameter* second_albedo = new FixedSpectrumParameter(lanesFrom(0.1f), 0);
        const RefPtr<Material> second =
            diffuseWithAlbedo(RefPtr<SpectrumMatParameter>(second_albedo));

        // Shared by the evaluation and both scatters of a case, and new for each case, so that no
        // earlier case can influence the counts.
        ThreadContext context;
        const FullHitInfo hit = makeHit(n, n, n);
        const Vec4f view = dir(0.3f, -0.2f, 1.f);
        EvalBSDFResults eval;
        first->evaluateBSDF(context, evalArgs(), hit, dir(-0.4f, 0.1f, 1.f), view, wavelengths(),
                            false, eval);
        ASSERT_EQ(first_albedo->evaluations, 1);

        FullHitInfo scatter_hit = hit;
        scatter_hit.hitpos.x[0] += c.shift_pos;
        scatter_hit.hitinfo.sub_elem_coords.x += c.shift_coords;
        scatter_hit.uv_0.x += c.shift_uv;
        // Assigned, not added, so the rows with 0 rely on makeHit giving triangle 0 by default;
        // otherwise the first row would see a changed hit.
        scatter_hit.hitinfo.sub_elem_index = c.sub_elem;
        if (c.tilt_shading)
        {
            scatter_hit.shading_normal = dir(0.f, 0.1f, 1.f);
            // Moving the pre-bump normal along keeps the five-times cosine limit out of play,
            // leaving the changed normal as the one difference.
            scatter_hit.pre_bump_shading_normal = scatter_hit.shading_normal;
        }
        scatter_hit.normal_flipped = c.flip;
        SpectralVector wl = wavelengths();
        // A change in one lane of eight must be enough, so comparing just the first wavelength
        // would not do.
        wl[5] += c.shift_wavelength;
        const Material& scatterer = c.other_material ? *second : *first;
        const SpectralVector& expected_albedo =
            c.other_material ? second_albedo->lanes : first_albedo->lanes;

        FixedSampler sampler({0.3f, 0.6f});
        ScatterResults r;
        ASSERT_TRUE(scatterer.scatter(context, scatterArgs(n), sampler.source, scatter_hit, wl,
                                      negated(view), false, false, r));
        EXPECT_EQ(first_albedo->evaluations, c.evaluations);
        EXPECT_EQ(second_albedo->evaluations, c.other_material);
        // The weight is the albedo itself or a shading-normal fraction of it, never another
        // material's or another hit's.
        const float k = r.bsdf[0] / expected_albedo[0];
        EXPECT_GT(k, 0.f);
        EXPECT_LE(k, 1.f);
        for (int i = 0; i < 8; ++i)
            EXPECT_FLOAT_EQ(r.bsdf[i], k * expected_albedo[i]) << "lane " << i;

        // The record is taken once: a second scatter at the same hit evaluates again.
        const int before = c.other_material ? second_albedo->evaluations : first_albedo->evaluations;
        FixedSampler again({0.3f, 0.6f});
        ASSERT_TRUE(scatterer.scatter(context, scatterArgs(n), again.source, scatter_hit, wl,
                                      negated(view), false, false, r));
        EXPECT_EQ(c.other_material ? second_albedo->evaluations : first_albedo->evaluations,
                  before + 1);
    }
}

// An albedo that depends on the directions is evaluated for the scatter's own directions.
TEST(Diffuse, ViewDependentAlbedoIsEvaluatedForEveryCall)
{
    // Constant parameters could not show a wrongly reused value here, as they give the same lanes
    // for all directions; this one changes with the outgoing direction.
    ViewDependentParameter* albedo = new ViewDependentParameter();
    const RefPtr<Material> m = diffuseWithAlbedo(RefPtr<SpectrumMatParameter>(albedo));
    ThreadContext context;
    const Vec4f n(0.f, 0.f, 1.f, 0.f);
    const FullHitInfo hit = makeHit(n, n, n);
    const Vec4f view = dir(0.f, 0.f, 1.f);
    EvalBSDFResults eval;
    m->evaluateBSDF(context, evalArgs(), hit, dir(0.9f, 0.f, 0.1f), view, wavelengths(), false,
                    eval);
    FixedSampler sampler({0.3f, 0.6f});
    ScatterResults r;
    ASSERT_TRUE(m->scatter(context, scatterArgs(n), sampler.source, hit, wavelengths(),
                           negated(view), false, false, r));
    // Read before the direct call below, which raises the counter to 3.
    EXPECT_EQ(albedo->evaluations, 2);
    SpectralVector expected;
    albedo->evaluate(context, hit, negated(view), r.dir, wavelengths(), expected);
    for (int i = 0; i < 8; ++i)
        EXPECT_FLOAT_EQ(r.bsdf[i], expected[i]) << "lane " << i;
}
