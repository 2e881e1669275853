/*
 * Checks a rough dielectric coat laid over another material, mostly by measuring energy. A setup
 * structure with defaults is turned into a coating by one factory, so each test changes just the
 * properties it is about. Furnace runs compare the returned energy with what arrived, and paired
 * runs with the same scripted random numbers compare the coating with its substrate or with a
 * second coating. Other tests compare the film factor with its closed formula and the lookup
 * tables with numerical integrals of the lobe itself.
 */
#include "renderer/materials/Coating.h"

#include "renderer/materials/Diffuse.h"
#include "renderer/materials/DoubleSidedThinMaterial.h"
#include "renderer/materials/Fresnel.h"
#include "renderer/textures/MaterialTables.h"
#include "tests/renderer/materials/GlossyTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace mattest;

namespace
{

// Despite the name the albedo can be chosen: 0 makes a black base that leaves the coat alone
// visible, and 0.7 gives a base whose results differ from a perfect reflector's.
RefPtr<Material> whiteDiffuse(float albedo = 1.f)
{
    return RefPtr<Material>(new Diffuse(constantSpectrum(albedo), nullptr, nullptr, nullptr,
                                        nullptr, nullptr, 0, false, MaterialCommonSettings()));
}

// The defaults describe a coat of index 1.5 that is one micrometre thick, without interference. A
// null absorption means none is given to the coating, and a null substrate is replaced by a white
// diffuse base in makeCoating.
struct CoatingSetup
{
    float roughness = 0.3f;
    float ior = 1.5f;
    float fresnel_scale = 1.f;
    float thickness = 1e-6f;
    bool interference = false;
    RefPtr<SpectrumMatParameter> absorption;
    RefPtr<Material> substrate;
};

RefPtr<Coating> makeCoating(const CoatingSetup& s)
{
    return RefPtr<Coating>(new Coating(s.absorption, constantScalar(s.thickness), nullptr, nullptr,
                                       constantScalar(s.roughness), s.ior, nullptr, nullptr,
                                       nullptr, 0, constantScalar(s.fresnel_scale),
                                       s.substrate.nonNull() ? s.substrate : whiteDiffuse(),
                                       s.interference ? 1 : 0, MaterialCommonSettings()));
}

// The integral of a solid-angle function over the whole sphere on a grid whose pole is `pole`
// (narrow lobes are resolved around their peak).
double sphereIntegralAbout(const Vec4f& pole, const std::function<double(const Vec4f&)>& f)
{
    // The helper axis must not be nearly parallel to the pole, or subtracting its share along the
    // pole would leave almost nothing to normalise. The x axis is used unless the pole's x exceeds
    // 0.9 in size; a pole of (1, 0, 0) therefore takes the y axis.
    const Vec4f t =
        std::fabs(pole[0]) > 0.9f ? Vec4f(0.f, 1.f, 0.f, 0.f) : Vec4f(1.f, 0.f, 0.f, 0.f);
    // Gram-Schmidt frame (u, w, pole).
    const float tp = dot(t, pole);
    const Vec4f u = dir(t[0] - tp * pole[0], t[1] - tp * pole[1], t[2] - tp * pole[2]);
    // The cross product of the pole and u, which has unit length already because the two are
    // perpendicular unit vectors.
    const Vec4f w(pole[1] * u[2] - pole[2] * u[1], pole[2] * u[0] - pole[0] * u[2],
                  pole[0] * u[1] - pole[1] * u[0], 0.f);
    stats::SphereGrid grid;
    grid.theta_bins = 24;
    grid.phi_bins = 24;
    grid.warp = 2.5;
    return stats::sphereIntegral(
        [&](const stats::Direction& d)
        {
            // The grid's z axis is mapped to the pole, so the fine cells around the grid's own
            // pole land on the lobe's peak. The map is a rotation, hence solid angles and the
            // integral keep their size.
            const Vec4f x(static_cast<float>(d.x * u[0] + d.y * w[0] + d.z * pole[0]),
                          static_cast<float>(d.x * u[1] + d.y * w[1] + d.z * pole[1]),
                          static_cast<float>(d.x * u[2] + d.y * w[2] + d.z * pole[2]), 0.f);
            return f(x);
        },
        grid);
}

} // namespace

TEST(CoatingTest, OverAWhiteDiffuseBaseConservesEnergyExactly)
{
    const FullHitInfo hit = glossytest::flatHit();
    // Each furnace run gets its own seed, so the runs don't share their noise and still repeat
    // exactly from one execution to the next.
    uint32_t seed = 1;
    for (float r : {0.07f, 0.3f, 0.6f, 1.f})
        for (float ior : {1.2f, 1.5f, 2.5f})
        {
            CoatingSetup s;
            s.roughness = r;
            s.ior = ior;
            const RefPtr<Coating> coating = makeCoating(s);
            for (double view : {0.0, 30.0, 60.0, 75.0, 85.0})
            {
                const glossytest::LaneFurnace f =
                    glossytest::laneFurnace(*coating, hit, glossytest::viewAt(view), 3000, seed++);
                // The largest error over the lanes is tested, not their average, so a gain in one
                // wavelength can't hide a loss in another. The tolerance depends on the index and
                // the view.
                EXPECT_LT(f.maxError(1.0), glossytest::furnaceTolerance(ior, view))
                    << "r " << r << " ior " << ior << " view " << view << " mean " << f.mean[0];
            }
        }
}

TEST(CoatingTest, InterferenceNeverReturnsMoreThanArrives)
{
    // The film factor alone would reach 1 + 2 sqrt(Fr (1 - Fr)) at some wavelengths; held to 1
    // per wavelength, the layer over a white base stays at most 1 in every lane.
    const FullHitInfo hit = glossytest::flatHit();
    uint32_t seed = 50;
    // The thicknesses run from no film to one micrometre, which moves the interference maxima
    // across the wavelengths.
    for (float thickness : {0.f, 2.5e-7f, 5e-7f, 7.5e-7f, 1e-6f})
        for (float r : {0.07f, 0.3f, 1.f})
        {
            CoatingSetup s;
            s.roughness = r;
            s.thickness = thickness;
            s.interference = true;
            const RefPtr<Coating> coating = makeCoating(s);
            for (double view : {0.0, 45.0, 80.0})
            {
                const glossytest::LaneFurnace f =
                    glossytest::laneFurnace(*coating, hit, glossytest::viewAt(view), 2000, seed++);
                // Only an upper bound makes sense here, because the film may lower the energy in a
                // lane. The extra 0.01 leaves room for the noise of 2000 samples.
                EXPECT_LE(f.maxMean(), 1.01) << thickness << " " << r << " " << view;
            }
        }
}

TEST(CoatingTest, FilmFactorFollowsThePhaseAndIsHeldToOne)
{
    ThreadContext context;
    const FullHitInfo hit = glossytest::flatHit();
    // The two directions mirror each other about the normal, as in a reflection.
    const Vec4f x = dir(0.3f, 0.f, 1.f), y = dir(-0.3f, 0.f, 1.f);
    const float cos_h = 0.9f, fr = 0.04f;
    // Thickness 0: phase pi in every lane, the factor 1 - 2 sqrt(Fr (1 - Fr)).
    CoatingSetup zero;
    zero.thickness = 0.f;
    zero.interference = true;
    // With fr = 0.04 the root is about 0.196, so the expected factor is about 0.608. At thickness
    // 0 the wavelength drops out of the phase, which is why all eight lanes share one value.
    const SpectralVector f0 =
        makeCoating(zero)->filmFactor(context, hit, x, y, wavelengths(), cos_h, 0.9f, 0.9f, fr);
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(f0[i], 1.f - 2.f * std::sqrt(fr * (1.f - fr)), 1e-6f);
    // A thick film: every lane at most 1, the lanes below 1 equal to the unlimited factor, and
    // some lanes held (the unlimited factor exceeds 1 there).
    CoatingSetup thick;
    thick.thickness = 3e-6f;
    thick.interference = true;
    SpectralVector many;
    // The lanes run from 403 to 683 in steps of 40. Such a spread, together with a film of three
    // micrometres, makes the phase differ strongly between lanes, so that some fall above 1 and
    // others below.
    for (int i = 0; i < 8; ++i)
        many[i] = 400.f + 40.f * static_cast<float>(i) + 3.f;
    const SpectralVector f =
        makeCoating(thick)->filmFactor(context, hit, x, y, many, cos_h, 0.9f, 0.9f, fr);
    // Snell's law for index 1.5: the sine belonging to cos_h = 0.9 is about 0.436 and becomes
    // about 0.291 inside the layer.
    const double sin_t = std::sqrt(1.0 - cos_h * cos_h) / 1.5;
    const double phase = 12.566371 * 3e-6 * 1.5 * std::sqrt(1.0 - std::pow(sin_t, 4));
    int held = 0;
    for (int i = 0; i < 8; ++i)
    {
        // The unlimited factor swings between about 0.608 and 1.392. The wavelengths are in
        // nanometres and the thickness in metres, hence the 1e-9.
        const double raw =
            1.0 + 2.0 * std::sqrt(fr * (1.0 - fr)) * std::cos(phase / (many[i] * 1e-9) + M_PI);
        EXPECT_LE(f[i], 1.f);
        if (raw < 1.0)
            EXPECT_NEAR(f[i], raw, 2e-4) << many[i];
        else
            ++held;
    }
    // Both bounds are needed to show that the loop took each branch. If no lane were held, the
    // limit would have gone untested; if all were, the formula would have.
    EXPECT_GT(held, 0);
    EXPECT_LT(held, 8);
}

// With a scale of 0 the coat neither reflects nor takes anything from the light passing through
// it. The comparisons are exact, so even a factor that differs from 1 by rounding would fail.
TEST(CoatingTest, ZeroFresnelScaleIsExactlyTheSubstrate)
{
    ThreadContext context;
    const FullHitInfo hit = glossytest::flatHit();
    const RefPtr<Material> substrate = whiteDiffuse(0.7f);
    CoatingSetup s;
    s.fresnel_scale = 0.f;
    s.substrate = substrate;
    const RefPtr<Coating> coating = makeCoating(s);
    // The second pair contains a low direction, where a coat reflects most strongly and a leftover
    // Fresnel term would show best.
    for (const auto& p : {std::make_pair(dir(0.f, 0.f, 1.f), dir(0.3f, 0.1f, 1.f)),
                          std::make_pair(dir(1.f, 0.f, 0.2f), dir(-0.5f, 0.5f, 1.f))})
    {
        EvalBSDFResults rc, rs;
        coating->evaluateBSDF(context, evalArgs(), hit, p.first, p.second, wavelengths(), true, rc);
        substrate->evaluateBSDF(context, evalArgs(), hit, p.first, p.second, wavelengths(), true,
                                rs);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(rc.bsdfs[i], rs.bsdfs[i]);
        EXPECT_EQ(rc.p_a_given_b, rs.p_a_given_b);
        EXPECT_EQ(rc.p_b_given_a, rs.p_b_given_a);
    }
    // The coat draws one number (always handing the path on), then the substrate the rest.
    for (float u : {0.f, 0.5f, 0.9999f})
    {
        // The coated run gets one extra number in front. The remaining two then reach the
        // substrate in the same positions as in the run without a coat, so both sample the same
        // direction.
        FixedSampler with_coat({u, 0.3f, 0.6f}), alone({0.3f, 0.6f});
        ScatterResults rc, rs;
        const Vec4f in = negated(dir(0.4f, 0.f, 1.f));
        ASSERT_TRUE(coating->scatter(context, scatterArgs(hit.geometric_normal), with_coat.source,
                                     hit, wavelengths(), in, false, true, rc));
        ASSERT_TRUE(substrate->scatter(context, scatterArgs(hit.geometric_normal), alone.source,
                                       hit, wavelengths(), in, false, true, rs));
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(rc.bsdf[i], rs.bsdf[i]);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(rc.dir[i], rs.dir[i]);
        EXPECT_EQ(rc.p_out_given_in, rs.p_out_given_in);
        EXPECT_EQ(rc.p_in_given_out, rs.p_in_given_out);
    }
}

TEST(CoatingTest, ZeroAbsorptionBehavesAsNone)
{
    ThreadContext context;
    const FullHitInfo hit = glossytest::flatHit();
    CoatingSetup none, zero, some;
    zero.absorption = constantSpectrum(0.f);
    some.absorption = constantSpectrum(1e5f);
    const RefPtr<Coating> a = makeCoating(none), b = makeCoating(zero), c = makeCoating(some);
    // An absorption that is constantly zero must be recognised and treated as absent, so that the
    // results below can be equal to the last bit.
    EXPECT_FALSE(b->usesAbsorption());
    EXPECT_TRUE(c->usesAbsorption());
    EvalBSDFResults ra, rb, rc;
    const Vec4f x = dir(0.2f, 0.f, 1.f), y = dir(-0.5f, 0.2f, 1.f);
    a->evaluateBSDF(context, evalArgs(), hit, x, y, wavelengths(), true, ra);
    b->evaluateBSDF(context, evalArgs(), hit, x, y, wavelengths(), true, rb);
    c->evaluateBSDF(context, evalArgs(), hit, x, y, wavelengths(), true, rc);
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ(ra.bsdfs[i], rb.bsdfs[i]);
        // At the shortest path of 2 um the exponent is 1e5 * 2e-6 = 0.2, which leaves about 0.82
        // of the light from the base. Slanted paths are longer and lose more.
        EXPECT_LT(rc.bsdfs[i], 0.9f * ra.bsdfs[i]); // 1e5 / m over 2 um absorbs
    }
}

TEST(CoatingTest, NestedCoatingsStayWithinTheEnergyArriving)
{
    const FullHitInfo hit = glossytest::flatHit();
    CoatingSetup inner;
    inner.roughness = 0.6f;
    CoatingSetup outer;
    outer.roughness = 0.2f;
    outer.ior = 1.8f;
    // The inner coating serves as an ordinary material here, so the outer one may rely only on
    // what any substrate offers.
    outer.substrate = makeCoating(inner);
    const RefPtr<Coating> nested = makeCoating(outer);
    EXPECT_EQ(nested->getUniqueGPUName(), "coating(coating(diffuse))");
    uint32_t seed = 9;
    for (double view : {0.0, 45.0, 85.0})
    {
        const glossytest::LaneFurnace f =
            glossytest::laneFurnace(*nested, hit, glossytest::viewAt(view), 3000, seed++);
        EXPECT_LE(f.maxMean(), 1.01) << view;
        // The lower bound guards against a coating that stays under the limit merely by losing
        // light. It is loose on purpose of scope: exact conservation is demanded over a diffuse
        // base, not over another coat.
        EXPECT_GT(f.mean[0], 0.8) << view;
    }
}

TEST(CoatingTest, CoatSamplingGivesUpAfter1001RejectedNormals)
{
    // Seen at a grazing angle, a normal tilted far away from the view reflects it below the
    // surface: (0.5, 0.99) gives such a normal for roughness 1.
    ThreadContext context;
    const FullHitInfo hit = glossytest::flatHit();
    CoatingSetup s;
    s.roughness = 1.f;
    const RefPtr<Coating> coating = makeCoating(s);
    const Vec4f in = negated(dir(0.99f, 0.f, 0.14f));
    // Each rejected normal consumes a pair of numbers. After 1000 rejections the trailing good
    // pair is the 1001st attempt and succeeds; after 1001 the sampling has given up before
    // reaching it. The two runs pin the limit exactly, so changing it by one breaks this test.
    for (int rejected : {1000, 1001})
    {
        std::vector<float> values = {0.99999f}; // the coat reflects
        for (int k = 0; k < rejected; ++k)
        {
            values.push_back(0.5f);
            values.push_back(0.99f);
        }
        values.push_back(0.f); // a normal along N: its reflection stays above
        values.push_back(0.f);
        // The sampler is made empty and then filled, because the list is built at run time.
        // Assigning the vector can move its storage, so the source's pointer and count have to be
        // set again afterwards; otherwise it would read the old list.
        FixedSampler sampler({});
        sampler.values = values;
        sampler.source.precomputed = sampler.values.data();
        sampler.source.numPrecomputed = static_cast<uint32_t>(sampler.values.size());
        ScatterResults r;
        EXPECT_EQ(coating->scatter(context, scatterArgs(hit.geometric_normal), sampler.source, hit,
                                   wavelengths(), in, false, false, r),
                  rejected < 1001)
            << rejected;
    }
}

TEST(CoatingTest, LightThroughATransmittingSubstrateIsNotAbsorbed)
{
    // A sheet that transmits everything through the layer: its absorption must not touch it.
    auto sheet = []
    {
        return RefPtr<Material>(new DoubleSidedThinMaterial(
            nullptr, nullptr, nullptr, nullptr, nullptr, 1.5f, whiteDiffuse(), whiteDiffuse(),
            constantScalar(0.f), constantSpectrum(1.f), constantScalar(0.3f), constantScalar(0.3f),
            constantScalar(0.f), constantScalar(0.f), 0, MaterialCommonSettings()));
    };
    // Each coating gets a sheet of its own, built from the same values, so the two differ only in
    // the coat's absorption and thickness.
    CoatingSetup clear, absorbing;
    clear.substrate = sheet();
    absorbing.substrate = sheet();
    absorbing.absorption = constantSpectrum(1e6f);
    // The exponent is 1e6 * 1e-5 = 10 for a single straight crossing, which would leave less than
    // a ten-thousandth of the light. Absorption applied by mistake couldn't be missed.
    absorbing.thickness = 1e-5f;
    const RefPtr<Coating> a = makeCoating(clear), b = makeCoating(absorbing);
    ThreadContext context;
    const FullHitInfo hit = glossytest::flatHit();
    EvalBSDFResults ra, rb;
    // The second direction has a negative z, so the pair describes light going through the sheet
    // and not a reflection.
    const Vec4f x = dir(0.2f, 0.f, 1.f), y = dir(-0.3f, 0.1f, -1.f);
    a->evaluateBSDF(context, evalArgs(), hit, x, y, wavelengths(), true, ra);
    b->evaluateBSDF(context, evalArgs(), hit, x, y, wavelengths(), true, rb);
    // Without this line two zero results would also pass the equality test below.
    EXPECT_GT(ra.bsdfs[0], 0.f);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(ra.bsdfs[i], rb.bsdfs[i]);
    // And scatter: with fixed draws it takes the substrate and then the sheet's transmission.
    FixedSampler sa({0.1f, 0.1f, 0.5f, 0.3f, 0.6f}), sb({0.1f, 0.1f, 0.5f, 0.3f, 0.6f});
    ScatterResults rsa, rsb;
    const Vec4f in = negated(dir(0.3f, 0.f, 1.f));
    ASSERT_TRUE(a->scatter(context, scatterArgs(hit.geometric_normal), sa.source, hit,
                           wavelengths(), in, false, true, rsa));
    ASSERT_TRUE(b->scatter(context, scatterArgs(hit.geometric_normal), sb.source, hit,
                           wavelengths(), in, false, true, rsb));
    // Confirms that the scripted numbers really led to transmission. Had the path been reflected,
    // the equality below would say nothing about the rule being tested.
    EXPECT_LT(rsa.dir[2], 0.f);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(rsa.bsdf[i], rsb.bsdf[i]);
}

TEST(CoatingTest, ConstructionErrors)
{
    // NaN needs its own case because each ordered comparison with it is false: a test written as
    // ior < 1 would let it through, while the negation of ior >= 1 catches it.
    for (float ior : {0.9f, -2.f, std::numeric_limits<float>::quiet_NaN()})
    {
        CoatingSetup s;
        s.ior = ior;
        try
        {
            makeCoating(s);
            ADD_FAILURE() << ior;
        }
        catch (const MaterialExcep& e)
        {
            EXPECT_EQ(e.what(), "Coating: ior must be >= 1");
        }
    }
}

TEST(CoatingTest, RenormalisationAndAlbedoTablesMatchTheLobe)
{
    // Over a black base the coating is its coat alone. For a view b, the integral over a of
    // p_a_given_b is (1 - d_b) times the integral of the coat's renormalised reflection density
    // plus d_b times the base's (1): S is right when the whole is 1. The integral of the value
    // times the cosine is the coat's directional albedo, which E must give.
    ThreadContext context;
    const FullHitInfo hit = glossytest::flatHit();
    struct Case
    {
        float roughness, ior;
        double view;
    };
    const Case cases[] = {
        {0.3f, 1.5f, 0.0}, {0.5f, 2.5f, 60.0}, {1.f, 1.2f, 30.0}, {0.6f, 1.5f, 85.0}};
    for (const Case& c : cases)
    {
        CoatingSetup s;
        s.roughness = c.roughness;
        s.ior = c.ior;
        s.substrate = whiteDiffuse(0.f);
        const RefPtr<Coating> coating = makeCoating(s);
        const Vec4f b = glossytest::viewAt(c.view);
        // The view mirrored about the normal, near which the coat's reflection peaks. It becomes
        // the pole of the integration grid.
        const Vec4f mirror(-b[0], -b[1], b[2], 0.f);
        // One evaluation per quadrature point: the first pass keeps the albedo integrand in the
        // order the grid visits its points, the second reads it back.
        std::vector<double> albedo_integrand;
        // This pass does all the evaluations and fills the list for the second integral on the
        // side.
        const double density = sphereIntegralAbout(
            mirror,
            [&](const Vec4f& a)
            {
                EvalBSDFResults r;
                if (a[2] <= 0.f)
                {
                    // Points below the surface contribute nothing but still need an entry. The
                    // second pass reads the list by position, so a skipped point would shift all
                    // later values.
                    albedo_integrand.push_back(0.0);
                    return 0.0;
                }
                coating->evaluateBSDF(context, evalArgs(), hit, a, b, wavelengths(), false, r);
                albedo_integrand.push_back(static_cast<double>(r.bsdfs[0]) * a[2]);
                return static_cast<double>(r.p_a_given_b);
            });
        size_t next = 0;
        // The same pole gives the same grid and the same visiting order, so the counter matches
        // each point with its stored value. Changing the pole or the grid in one pass alone would
        // break the pairing silently.
        const double albedo =
            sphereIntegralAbout(mirror, [&](const Vec4f&) { return albedo_integrand[next++]; });
        const float z = glossy::iorCoordinate(c.ior);
        const float r_clamped = glossy::clampRoughness(c.roughness);
        // The table is indexed by 1 - sqrt(cos) of the view. Straight down this is 0, and at 60
        // degrees, with a cosine of 0.5, it is about 0.293.
        const double e_table = evalTable32x32x16(1.f - std::sqrt(b[2]), r_clamped, z);
        EXPECT_NEAR(density, 1.0, 1e-3) << c.roughness << " " << c.view;
        EXPECT_NEAR(albedo, e_table, 1e-3) << c.roughness << " " << c.ior << " " << c.view;
    }
    // A is the cosine-weighted average of E: 2 int E(mu) mu dmu, by Gauss-Legendre in mu.
    static const double node[8] = {-0.9602898564975363, -0.7966664774136267, -0.5255324099163290,
                                   -0.1834346424956498, 0.1834346424956498,  0.5255324099163290,
                                   0.7966664774136267,  0.9602898564975363};
    // These weights belong to the interval from -1 to 1 and add up to 2, so they have to be
    // rescaled when the interval changes.
    static const double weight[8] = {0.1012285362903763, 0.2223810344533745, 0.3137066458778873,
                                     0.3626837833783620, 0.3626837833783620, 0.3137066458778873,
                                     0.2223810344533745, 0.1012285362903763};
    for (float r : {0.1f, 0.3f, 0.6f, 1.f})
        for (float ior : {1.2f, 1.5f, 2.5f})
        {
            const float z = glossy::iorCoordinate(ior);
            double a = 0.0;
            for (int k = 0; k < 8; ++k)
            {
                // Maps a node from -1..1 to 0..1, which is why the weight is halved in the sum
                // below. The 2 beside it is the factor of the cosine-weighted average. As a check,
                // a table that were 1 everywhere would give a = 1.
                const double mu = 0.5 * (node[k] + 1.0);
                a += weight[k] * 0.5 * 2.0 * mu *
                     evalTable32x32x16(1.f - static_cast<float>(std::sqrt(mu)), r, z);
            }
            EXPECT_NEAR(a, evalTable32x32(r, z), 1e-3) << r << " " << ior;
        }
}

TEST(CoatingTest, FlagsFollowTheSubstrateAndEmissionTheSharedRule)
{
    const RefPtr<Material> sheet(new DoubleSidedThinMaterial(
        nullptr, nullptr, nullptr, nullptr, nullptr, 1.5f, whiteDiffuse(), whiteDiffuse(),
        constantScalar(0.5f), constantSpectrum(1.f), constantScalar(0.3f), constantScalar(0.3f),
        constantScalar(1.f), constantScalar(1.f), 0, MaterialCommonSettings()));
    EXPECT_EQ(sheet->typeCode, 5u);
    EXPECT_TRUE(sheet->scattersBothSides);
    EXPECT_EQ(sheet->getName(), "DoubleSidedThinMaterial");

    const RefPtr<Coating> over_sheet(new Coating(
        nullptr, constantScalar(0.f), nullptr, nullptr, constantScalar(0.3f), 1.5f,
        constantSpectrum(2.f), nullptr, nullptr, 3, nullptr, sheet, 0, MaterialCommonSettings()));
    EXPECT_EQ(over_sheet->typeCode, 2u);
    // The coat alone reflects on one side; the flag is true here because the sheet beneath it has
    // it, and the plain coating below shows the opposite case.
    EXPECT_TRUE(over_sheet->scattersBothSides);
    EXPECT_FALSE(over_sheet->keepsRayDirection);
    EXPECT_TRUE(over_sheet->russianRoulette);
    EXPECT_TRUE(over_sheet->emits);
    EXPECT_FALSE(over_sheet->isDelta);
    EXPECT_TRUE(over_sheet->getAlbedoParameter().isNull());
    EXPECT_EQ(over_sheet->getLayerIndex(), 3);
    ThreadContext context;
    SpectralVector radiance;
    // Starts at a value that isn't the coating's layer 3, so an unwritten result would fail.
    int32_t layer = -1;
    over_sheet->evalEmission(context, glossytest::flatHit(), dir(0.f, 0.f, 1.f), wavelengths(),
                             radiance, layer);
    EXPECT_EQ(layer, 3);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(radiance[i], 2.f);

    const RefPtr<Coating> plain = makeCoating(CoatingSetup());
    EXPECT_FALSE(plain->scattersBothSides);
    EXPECT_FALSE(plain->emits);
    // A coating without emission still knows its power: the call returns true and has to overwrite
    // the -1 with 0.
    float power = -1.f;
    EXPECT_TRUE(plain->getConstantEmittedPower(power));
    EXPECT_EQ(power, 0.f);
}
