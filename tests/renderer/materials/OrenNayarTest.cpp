/*
 * Tests a rough diffuse reflection model at three levels: the bare value formula, the material's
 * scatter and evaluateBSDF, and its constructor. The formula is held against tabulated reference
 * numbers and a hand-written special case. At zero roughness the material must agree with Diffuse
 * draw for draw, and for larger roughness its sampled and integrated albedos must both reach the
 * same reference albedo. The remaining tests cover the density flag, pairs at or below the
 * horizon, a missing roughness and a refused emission parameter.
 */
#include "renderer/materials/OrenNayar.h"

#include "renderer/materials/Diffuse.h"
#include "tests/renderer/StatisticsTestSupport.h"
#include "tests/renderer/materials/MaterialTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace mattest;

namespace
{
const float kPi = 3.14159265f;

// Builds the material from a constant albedo and roughness alone; the null arguments leave the
// optional parameters unset, and the layer is 0.
RefPtr<Material> orenNayar(float albedo, float sigma)
{
    return RefPtr<Material>(new OrenNayar(constantSpectrum(albedo), constantScalar(sigma), nullptr,
                                          nullptr, nullptr, nullptr, nullptr, 0,
                                          MaterialCommonSettings()));
}

TEST(OrenNayar, ValueEqualsThePythonReImplementation)
{
    // From tests/renderer/materials/oren_nayar_reference.py.
    const struct
    {
        // p and q are unit directions in a frame whose normal is z, so their third components are
        // the cosines. Entries with sigma -0.5 expect plain albedo over pi, for example 0.9 / pi =
        // 0.286478898, because a negative roughness counts as 0.
        float p[3], q[3], rho, sigma;
        double value;
    } pairs[] = {
        {{-0.860689075f, 0.471692247f, 0.191626565f},
         {0.245657694f, 0.305050694f, 0.920106717f},
         0.90f,
         0.30f,
         0.270192593},
        {{0.829402133f, 0.234665757f, 0.506975428f},
         {-0.712650182f, 0.616078068f, 0.335525755f},
         0.50f,
         1.00f,
         0.0787998081},
        {{-0.567718149f, 0.059381440f, 0.821078527f},
         {-0.273048756f, -0.724926350f, 0.632397157f},
         1.00f,
         0.05f,
         0.318658864},
        {{-0.076279930f, -0.624623918f, 0.777191310f},
         {0.044126652f, -0.236171505f, 0.970708946f},
         0.20f,
         2.00f,
         0.040467057},
        {{0.015179738f, 0.991293429f, 0.130793403f},
         {-0.795747764f, -0.425282153f, 0.431185096f},
         0.90f,
         -0.50f,
         0.286478898},
        {{-0.375118611f, -0.288320636f, 0.880997865f},
         {0.863617666f, -0.344982177f, 0.367630011f},
         0.50f,
         0.60f,
         0.11445787},
        {{-0.447908184f, 0.785498228f, 0.427048935f},
         {-0.151925604f, 0.266303485f, 0.951840882f},
         1.00f,
         0.30f,
         0.326330782},
        {{-0.879844677f, 0.416588832f, 0.228751152f},
         {-0.724060852f, 0.341064089f, 0.599509108f},
         0.20f,
         1.00f,
         0.0751336656},
        {{0.276903575f, 0.357249205f, 0.892018731f},
         {-0.398984387f, 0.823969102f, 0.402351062f},
         0.90f,
         0.05f,
         0.286941855},
        {{-0.472500134f, -0.812861171f, 0.340588226f},
         {-0.914008430f, -0.233504662f, 0.331759194f},
         0.50f,
         2.00f,
         0.227114345},
        {{-0.436222555f, 0.580955858f, 0.687168228f},
         {-0.817547673f, 0.118972257f, 0.563437135f},
         1.00f,
         -0.50f,
         0.318309886},
        {{0.949743287f, -0.073802967f, 0.304205212f},
         {0.015968284f, 0.897211855f, 0.441311570f},
         0.20f,
         0.60f,
         0.0518509488},
        {{0.630456256f, -0.101205552f, 0.769598821f},
         {-0.551737596f, 0.736673074f, 0.391022260f},
         0.90f,
         0.30f,
         0.244866003},
        {{0.202560415f, -0.805242008f, 0.557274247f},
         {0.732532818f, 0.060658517f, 0.678023757f},
         0.50f,
         1.00f,
         0.12248123},
        {{0.809700001f, 0.274073615f, 0.518911901f},
         {0.026813835f, -0.985190306f, 0.169354893f},
         1.00f,
         0.05f,
         0.317619382},
        {{0.178404723f, 0.446820545f, 0.876654525f},
         {-0.258318050f, 0.309739232f, 0.915059229f},
         0.20f,
         2.00f,
         0.0391244383},
        {{0.867484355f, -0.157579052f, 0.471847154f},
         {-0.168416205f, 0.775132129f, 0.608938555f},
         0.90f,
         -0.50f,
         0.286478898},
        {{-0.009198695f, 0.385560764f, 0.922636592f},
         {0.525663617f, 0.583932407f, 0.618628084f},
         0.50f,
         0.60f,
         0.140866677},
        {{-0.197998265f, 0.006999939f, 0.980177376f},
         {-0.093604495f, 0.548967972f, 0.830585555f},
         1.00f,
         0.30f,
         0.30791995},
        {{0.847204343f, 0.166410674f, 0.504531751f},
         {-0.426100375f, 0.866558718f, 0.259835445f},
         0.20f,
         1.00f,
         0.0379274607},
        {{-0.792867517f, 0.445407239f, 0.415900820f},
         {0.486276771f, 0.604841695f, 0.630635732f},
         0.90f,
         0.05f,
         0.285978519},
        {{0.140386613f, 0.567064022f, 0.811621829f},
         {0.373492471f, 0.915930865f, 0.146880990f},
         0.50f,
         2.00f,
         0.146091474},
        {{-0.111111579f, 0.247609935f, 0.962467421f},
         {-0.073228098f, -0.483079251f, 0.872509073f},
         1.00f,
         -0.50f,
         0.318309886},
        {{-0.878606938f, -0.427497302f, 0.212828346f},
         {-0.358029437f, -0.195736837f, 0.912963314f},
         0.20f,
         0.60f,
         0.0585287037},
    };
    for (const auto& c : pairs)
    {
        const SpectralVector v =
            OrenNayar::value(Vec4f(c.p[0], c.p[1], c.p[2], 0.f), Vec4f(c.q[0], c.q[1], c.q[2], 0.f),
                             SpectralVector(c.rho), c.sigma);
        // The albedo is the same in all eight lanes, so one reference number serves them all. The
        // tolerance is relative: for 0.27 it is about 2.7e-6.
        for (int i = 0; i < 8; ++i)
            EXPECT_NEAR(v[i], c.value, 1e-5 * c.value) << "sigma " << c.sigma;
    }
}

// With both directions along the normal the azimuth between them is undefined, as their tangential
// parts have zero length. The result must then be finite and lack the terms that depend on it.
TEST(OrenNayar, NormalIncidenceOnBothSidesTakesCosPhiAsZero)
{
    const float s2 = 0.25f;
    const SpectralVector v =
        OrenNayar::value(Vec4f(0, 0, 1, 0), Vec4f(0, 0, 1, 0), SpectralVector(0.8f), 0.5f);
    // With sigma 0.5, s2 is 0.25 and c1 = 1 - 0.125 / 0.58 = 0.7845. The direct part is then 0.8 *
    // 0.7845 / pi = 0.1998 and the part in albedo squared adds 0.0228, giving 0.2226 against
    // 0.2546 for a Lambertian surface.
    const float c1 = 1.f - 0.5f * s2 / (s2 + 0.33f);
    const float expected = 0.8f * c1 / kPi + 0.64f * 0.17f / kPi * s2 / (s2 + 0.13f);
    EXPECT_NEAR(v[0], expected, 1e-6f);
}

TEST(OrenNayar, ZeroRoughnessEqualsDiffuseAndNegativeOrNaNRoughnessActsAsZero)
{
    const RefPtr<Material> diffuse(new Diffuse(constantSpectrum(0.7f), nullptr, nullptr, nullptr,
                                               nullptr, nullptr, 0, false,
                                               MaterialCommonSettings()));
    ThreadContext context;
    const Vec4f n_g(0.f, 0.f, 1.f, 0.f);
    // Three different normals make the corrections for bent shading normals take part in the
    // comparison; with a flat hit an error there would not show.
    const FullHitInfo hit = makeHit(n_g, dir(0.2f, 0.1f, 1.f), dir(0.05f, 0.f, 1.f));
    // NaN needs its own case because every ordered comparison with it is false, so a plain test
    // for sigma below 0 would let it through.
    for (float sigma : {0.f, -0.5f, std::numeric_limits<float>::quiet_NaN()})
    {
        const RefPtr<Material> on = orenNayar(0.7f, sigma);
        // Equal seeds give both materials the same random numbers, so they should pick the same
        // directions. This holds only while both use the same number of draws per scatter; a
        // change to one sampling routine would put the two out of step.
        TestSampler s_on(21), s_diffuse(21);
        for (int n = 0; n < 200; ++n)
        {
            // The negation turns an upward vector into a ray travelling down to the surface. Its x
            // part swings between -0.3 and 0.3 as n grows, so the incoming angle varies.
            const Vec4f d = negated(dir(0.3f * std::cos(n * 0.1f), 0.2f, 1.f));
            for (bool adjoint : {false, true})
            {
                ScatterResults r_on, r_d;
                const bool ok_on = on->scatter(context, scatterArgs(n_g), s_on.source, hit,
                                               wavelengths(), d, adjoint, true, r_on);
                const bool ok_d = diffuse->scatter(context, scatterArgs(n_g), s_diffuse.source, hit,
                                                   wavelengths(), d, adjoint, true, r_d);
                // A mismatch is accepted in one case alone. Reading r_d.dir there is valid because
                // the condition requires the rough model to have refused, which means the diffuse
                // scatter succeeded and filled it.
                if (ok_on != ok_d)
                {
                    // Only the adjoint rough model refuses directions below the shading normal.
                    EXPECT_TRUE(adjoint && !ok_on && dot(hit.shading_normal, r_d.dir) < 0.f);
                    continue;
                }
                if (!ok_on)
                    continue;
                // The relative part allows for rounding in two different formulas; the added 1e-7
                // keeps the bound usable when the weight is close to 0.
                EXPECT_NEAR(r_on.bsdf[0], r_d.bsdf[0], 2e-5f * r_d.bsdf[0] + 1e-7f);
                EXPECT_FLOAT_EQ(r_on.p_out_given_in, r_d.p_out_given_in);
                EXPECT_FLOAT_EQ(r_on.p_in_given_out, r_d.p_in_given_out);
                EvalBSDFResults e_on, e_d;
                // Both materials are evaluated for the direction the rough one sampled, so any
                // difference comes from the evaluation and not from the sampled directions.
                on->evaluateBSDF(context, evalArgs(), hit, r_on.dir, negated(d), wavelengths(),
                                 true, e_on);
                diffuse->evaluateBSDF(context, evalArgs(), hit, r_on.dir, negated(d), wavelengths(),
                                      true, e_d);
                EXPECT_NEAR(e_on.bsdfs[0], e_d.bsdfs[0], 2e-5f * e_d.bsdfs[0] + 1e-7f);
                EXPECT_FLOAT_EQ(e_on.p_a_given_b, e_d.p_a_given_b);
                EXPECT_FLOAT_EQ(e_on.p_b_given_a, e_d.p_b_given_a);
            }
        }
    }
}

TEST(OrenNayar, FurnaceMatchesTheQuadratureOfTheModel)
{
    // Directional albedo of the model with albedo 1 from oren_nayar_reference.py: it is not
    // energy-conserving (above 1 near grazing at small roughness, well below at large).
    const struct
    {
        float view_degrees, sigma;
        double albedo;
    } cases[] = {
        {0.f, 0.3f, 0.962403},  {60.f, 0.3f, 0.983265}, {85.f, 0.3f, 1.028879},
        {89.f, 0.3f, 1.044213}, {0.f, 1.f, 0.774503},   {45.f, 1.f, 0.789179},
        {85.f, 1.f, 0.896478},
    };
    ThreadContext context;
    const Vec4f n(0.f, 0.f, 1.f, 0.f);
    const FullHitInfo hit = makeHit(n, n, n);
    for (const auto& c : cases)
    {
        const RefPtr<Material> m = orenNayar(1.f, c.sigma);
        const float t = c.view_degrees * kPi / 180.f;
        // The view vector points away from the surface, so scatter below receives it negated, as a
        // ray arriving from the viewer. At 60 degrees it is (0.866, 0, 0.5).
        const Vec4f view = dir(std::sin(t), 0.f, std::cos(t));
        TestSampler sampler(5);
        const stats::MeanEstimate e = stats::whiteFurnace(
            [&]
            {
                ScatterResults r;
                // A refused sample must enter the mean as 0, because it stands for lost energy.
                // Skipping it would raise the estimated albedo.
                if (!m->scatter(context, scatterArgs(n), sampler.source, hit, wavelengths(),
                                negated(view), false, false, r))
                    return 0.0;
                // The scatter weight already contains the cosine and the division by the density,
                // so its plain mean is the albedo.
                return static_cast<double>(r.bsdf[0]);
            },
            6000);
        EXPECT_NEAR(e.mean, c.albedo, 0.01 * c.albedo)
            << c.view_degrees << " degrees, sigma " << c.sigma;
        // The evaluated value integrated over the hemisphere (midpoint rule in cos and phi).
        double integral = 0.0;
        const int nc = 96, np = 48;
        for (int i = 0; i < nc; ++i)
            for (int j = 0; j < np; ++j)
            {
                // Midpoints keep the cosine between 0.0052 and 0.9948, so neither the horizon nor
                // the pole itself is evaluated.
                const float cz = (i + 0.5f) / nc, phi = 2.f * kPi * (j + 0.5f) / np;
                const float s = std::sqrt(1.f - cz * cz);
                EvalBSDFResults r;
                m->evaluateBSDF(context, evalArgs(), hit,
                                Vec4f(s * std::cos(phi), s * std::sin(phi), cz, 0.f), view,
                                wavelengths(), false, r);
                // Each cell covers a solid angle of (1/96) * (2 pi / 48), and cz is the cosine
                // that the evaluated value leaves out. As a check on the weights, a constant value
                // of 1 / pi would sum to exactly 1, since the midpoint cosines average 0.5.
                integral += r.bsdfs[0] * cz * (1.0 / nc) * (2.0 * M_PI / np);
            }
        // Sampling and evaluation are checked against the same number, so a factor missing from
        // only one of them shows up.
        EXPECT_NEAR(integral, c.albedo, 0.01 * c.albedo) << c.view_degrees << " degrees";
    }
}

TEST(OrenNayar, ReverseDensityOnlyWhenAskedAndHorizonPairsAreEvaluated)
{
    const RefPtr<Material> m = orenNayar(0.8f, 0.4f);
    ThreadContext context;
    const Vec4f n(0.f, 0.f, 1.f, 0.f);
    const FullHitInfo hit = makeHit(n, n, n);
    const Vec4f a = dir(0.3f, 0.2f, 1.f), b = dir(-0.4f, 0.1f, 1.f);
    EvalBSDFResults r;
    m->evaluateBSDF(context, evalArgs(), hit, a, b, wavelengths(), false, r);
    // The false argument before r means the reverse density was not requested, and it must read as
    // 0 rather than be left undefined.
    EXPECT_EQ(r.p_b_given_a, 0.f);
    EXPECT_GT(r.p_a_given_b, 0.f);
    m->evaluateBSDF(context, evalArgs(), hit, a, b, wavelengths(), true, r);
    // The reverse density is that of cosine-weighted sampling of b: its cosine to the normal over
    // pi. The roughness does not enter it.
    EXPECT_FLOAT_EQ(r.p_b_given_a, b.x[2] / kPi);

    // b exactly on the geometric horizon: evaluated (Diffuse rejects such a pair).
    m->evaluateBSDF(context, evalArgs(), hit, a, Vec4f(1.f, 0.f, 0.f, 0.f), wavelengths(), true, r);
    EXPECT_GT(r.bsdfs[0], 0.f);
    EXPECT_TRUE(std::isfinite(r.bsdfs[0]));
    // The value is positive but the density is 0, because b's cosine is 0. Callers that divide by
    // this density must expect that combination.
    EXPECT_EQ(r.p_b_given_a, 0.f);
    // Opposite sides give zeros.
    m->evaluateBSDF(context, evalArgs(), hit, a, negated(b), wavelengths(), true, r);
    // r still held the positive value of the horizon pair, so this also shows that evaluateBSDF
    // overwrites old results on its early way out.
    EXPECT_TRUE(r.bsdfs.isZero());
}

TEST(OrenNayar, FlagsAndRefusedEmission)
{
    const RefPtr<Material> m = orenNayar(0.5f, 0.3f);
    EXPECT_EQ(m->typeCode, 10u);
    EXPECT_EQ(m->getName(), "OrenNayar");
    EXPECT_EQ(m->getUniqueGPUName(), "oren_nayar");
    EXPECT_FALSE(m->terminatesPaths);
    EXPECT_TRUE(m->russianRoulette);
    // Without an albedo parameter nothing is reflected, and the material reports that paths end on
    // it.
    const OrenNayar black(nullptr, constantScalar(0.3f), nullptr, nullptr, nullptr, nullptr,
                          nullptr, 0, MaterialCommonSettings());
    EXPECT_TRUE(black.terminatesPaths);
    // The second argument 1 makes the parameter count as not constant, which is what the
    // constructor must refuse.
    const RefPtr<SpectrumMatParameter> texture(new FixedSpectrumParameter(SpectralVector(1.f), 1));
    const RefPtr<ScalarMatParameter> sigma = constantScalar(0.3f);
    try
    {
        OrenNayar bad(constantSpectrum(0.5f), sigma, nullptr, nullptr, texture, nullptr, nullptr, 0,
                      MaterialCommonSettings());
        FAIL() << "a texture base emission was accepted";
    }
    catch (const MaterialExcep& e)
    {
        EXPECT_EQ(e.what(), "Base emission parameter must be constant, not shader or texture.");
    }
    // One reference is the local handle itself. A count of 2 would mean that the constructor threw
    // without giving back the parameters it had already taken.
    EXPECT_EQ(texture->getRefCount(), 1);
    EXPECT_EQ(sigma->getRefCount(), 1);
}
} // namespace

namespace
{
TEST(OrenNayar, MissingRoughnessIsASmoothSurface)
{
    const OrenNayar m(constantSpectrum(0.6f), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                      0, MaterialCommonSettings());
    ThreadContext context;
    const Vec4f n(0.f, 0.f, 1.f, 0.f);
    EvalBSDFResults r;
    m.evaluateBSDF(context, evalArgs(), makeHit(n, n, n), dir(0.3f, 0.f, 1.f),
                   dir(-0.2f, 0.4f, 1.f), wavelengths(), true, r);
    // A null roughness parameter must act as roughness 0 instead of being dereferenced, leaving
    // the Lambertian 0.6 / pi = 0.191.
    EXPECT_NEAR(r.bsdfs[0], 0.6f / kPi, 1e-6f);
}
} // namespace
