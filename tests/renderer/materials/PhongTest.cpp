/*
 * Tests a glossy material that works in one of three modes: a dielectric coat over a diffuse base,
 * a metal given by a reflectivity, or a metal given by measured index data. Each test fills a
 * PhongSetup, builds materials from it through makePhong, and compares evaluations, sample
 * directions or furnace albedos. Limits on roughness, Fresnel scale and albedo are checked by
 * requiring an out-of-range input to give the results of the limit itself. The metal tests that
 * read measured data write small files to a temporary directory, which a ComplexIOR cache loads
 * when the material is constructed.
 */
#include "renderer/materials/Phong.h"

#include "renderer/materials/ComplexIOR.h"
#include "tests/renderer/materials/GlossyTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace mattest;

namespace
{

// Constructor inputs with usable defaults, so a test sets only what it studies. The defaults give
// the dielectric mode; setting specular_reflectivity or nk_data turns the material into a metal.
// The cache is a plain pointer, so the test that sets it must keep the cache alive.
struct PhongSetup
{
    float albedo = 1.f;
    float roughness = 0.3f;
    float ior = 1.5f;
    float fresnel_scale = 1.f;
    RefPtr<SpectrumMatParameter> albedo_param;
    RefPtr<SpectrumMatParameter> specular_reflectivity;
    std::string nk_data;
    ComplexIOR* cache = nullptr;
};

RefPtr<Phong> makePhong(const PhongSetup& s)
{
    // An explicit albedo parameter wins over the number in albedo, which lets a test give each
    // lane its own value.
    return RefPtr<Phong>(
        new Phong(s.albedo_param.nonNull() ? s.albedo_param : constantSpectrum(s.albedo),
                  s.specular_reflectivity, nullptr, nullptr, constantScalar(s.roughness), s.ior,
                  nullptr, nullptr, nullptr, 0, s.nk_data, constantScalar(s.fresnel_scale), s.cache,
                  MaterialCommonSettings()));
}

// Turns the outcome of a construction into text, so success and failure can be compared in the
// same way. Only MaterialExcep is caught; another exception type would escape and fail the test.
std::string constructionError(const PhongSetup& s)
{
    try
    {
        makePhong(s);
    }
    catch (const MaterialExcep& e)
    {
        return e.what();
    }
    return "(no exception)";
}

using glossytest::TempDir;

// A few direction pairs above a flat surface (a first, b second).
const std::pair<Vec4f, Vec4f> pairs[] = {
    {dir(0.f, 0.f, 1.f), dir(0.1f, 0.f, 1.f)},
    {dir(0.5f, 0.2f, 1.f), dir(-0.4f, -0.1f, 1.f)},
    {dir(1.f, 0.f, 0.2f), dir(-1.f, 0.1f, 0.3f)},
};

// Demands exact equality, not closeness: a clamped input must lead to the very same arithmetic as
// the limit.
void expectSameEvaluations(const Material& x, const Material& y, const FullHitInfo& hit)
{
    ThreadContext context;
    for (const auto& p : pairs)
    {
        EvalBSDFResults rx, ry;
        x.evaluateBSDF(context, evalArgs(), hit, p.first, p.second, wavelengths(), true, rx);
        y.evaluateBSDF(context, evalArgs(), hit, p.first, p.second, wavelengths(), true, ry);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(rx.bsdfs[i], ry.bsdfs[i]);
        EXPECT_EQ(rx.p_a_given_b, ry.p_a_given_b);
        EXPECT_EQ(rx.p_b_given_a, ry.p_b_given_a);
        // Guards against an empty success, since two materials that both returned zeros would pass
        // the comparisons above.
        EXPECT_GT(rx.p_a_given_b, 0.f);
    }
}

} // namespace

TEST(PhongTest, IndexCoordinateOfTheTables)
{
    struct Case
    {
        float ior;
        float z;
        float tolerance;
    };
    // The expected values follow z = (sqrt(1 / ior) - 0.1) * 1.1111112. Index 1 gives 1, index 1.5
    // gives (0.8165 - 0.1) * 1.1111 = 0.7961, and index 100 gives 0. For 1e6 the formula would
    // yield about -0.11, so that case shows the coordinate being held at 0.
    const Case cases[] = {
        {1.f, 1.f, 0.f},
        {1.5f, static_cast<float>((std::sqrt(2.0 / 3.0) - 0.1) * 1.1111112), 1e-6f},
        {100.f, 0.f, 1e-7f},
        {1e6f, 0.f, 0.f},
    };
    for (const Case& c : cases)
    {
        PhongSetup s;
        s.ior = c.ior;
        EXPECT_NEAR(makePhong(s)->iorCoordinate(), c.z, c.tolerance) << c.ior;
    }
    PhongSetup s;
    EXPECT_NEAR(makePhong(s)->iorCoordinate(), 0.796f, 5e-4f);
}

TEST(PhongTest, RoughnessActsAsClampedToTheTableRange)
{
    const FullHitInfo hit = glossytest::flatHit();
    // Each pair holds the roughness given and the one it must act as. 0.0699 lies just below the
    // lower limit 0.07, and 1.5 lies above the upper limit 1.
    const std::pair<float, float> cases[] = {
        {0.f, 0.07f}, {0.03f, 0.07f}, {0.0699f, 0.07f}, {1.5f, 1.f}, {7.f, 1.f}};
    for (const auto& c : cases)
    {
        PhongSetup a, b;
        a.albedo = b.albedo = 0.5f;
        a.roughness = c.first;
        b.roughness = c.second;
        SCOPED_TRACE(c.first);
        expectSameEvaluations(*makePhong(a), *makePhong(b), hit);
    }
    // A NaN roughness reads as the narrowest lobe rather than poisoning the results.
    PhongSetup n, narrow;
    n.roughness = std::numeric_limits<float>::quiet_NaN();
    narrow.roughness = 0.07f;
    expectSameEvaluations(*makePhong(n), *makePhong(narrow), hit);
}

TEST(PhongTest, FresnelScaleIsClampedAndZeroLeavesTheLambertianBase)
{
    const FullHitInfo hit = glossytest::flatHit();
    // The scale is limited to 0 to 1, so 2 must act as 1 and -1 as 0.
    const std::pair<float, float> cases[] = {{2.f, 1.f}, {-1.f, 0.f}};
    for (const auto& c : cases)
    {
        PhongSetup a, b;
        a.fresnel_scale = c.first;
        b.fresnel_scale = c.second;
        SCOPED_TRACE(c.first);
        expectSameEvaluations(*makePhong(a), *makePhong(b), hit);
    }

    // With scale 0: the clamped albedo over pi times the shading factor, on a bumped hit whose
    // shading factor is not 1.
    SpectralVector lanes;
    // Lanes 0 to 6 get 0, 0.1 and so on up to 0.6, so a mix-up between lanes would show; lane 7 is
    // replaced below to test the clamp.
    for (int i = 0; i < 8; ++i)
        lanes[i] = 0.1f * static_cast<float>(i);
    lanes[7] = 1.3f; // clamped to 1
    PhongSetup s;
    s.fresnel_scale = 0.f;
    s.albedo_param = new FixedSpectrumParameter(lanes, 0);
    const RefPtr<Phong> phong = makePhong(s);
    const Vec4f ng(0.f, 0.f, 1.f, 0.f), ns = dir(0.2f, 0.f, 1.f);
    const FullHitInfo bumped = makeHit(ng, ns, ns);
    ThreadContext context;
    for (const auto& p : pairs)
    {
        EvalBSDFResults r;
        phong->evaluateBSDF(context, evalArgs(), bumped, p.first, p.second, wavelengths(), false,
                            r);
        // The shading factor depends on the first direction alone. For the pair whose first
        // direction is +z, with unit vectors, it is the cosine of the tilt of ns, about 0.98; lane
        // 3 then expects 0.3 * 0.3183 * 0.98 = 0.094.
        const float shading = std::fmax(0.f, dot(p.first, ns) / std::fabs(dot(p.first, ng)));
        for (int i = 0; i < 8; ++i)
            EXPECT_NEAR(r.bsdfs[i], std::fmin(lanes[i], 1.f) * 0.31830987f * shading, 1e-6f) << i;
    }
}

TEST(PhongTest, DirectionsOnOppositeSidesGiveNothing)
{
    ThreadContext context;
    const FullHitInfo hit = glossytest::flatHit();
    const RefPtr<Phong> phong = makePhong(PhongSetup());
    EvalBSDFResults r;
    phong->evaluateBSDF(context, evalArgs(), hit, dir(0.f, 0.f, 1.f), dir(0.3f, 0.f, -1.f),
                        wavelengths(), true, r);
    EXPECT_TRUE(r.bsdfs.isZero());
    EXPECT_EQ(r.p_a_given_b, 0.f);
    EXPECT_EQ(r.p_b_given_a, 0.f);
}

TEST(PhongTest, MetalModesNeverTakeTheDiffuseLobe)
{
    // A narrow lobe seen from the normal: specular samples stay within a few degrees of it,
    // diffuse ones spread over the hemisphere.
    TempDir dir_;
    // The cache gets only the directory here. The file may be written afterwards because it is
    // read when a material asks for it, but it has to exist before makePhong.
    ComplexIOR cache(dir_.path);
    dir_.write("silver.nk", glossytest::drudeMetalText());
    PhongSetup dielectric, schlick, measured;
    dielectric.roughness = schlick.roughness = measured.roughness = 0.1f;
    schlick.specular_reflectivity = constantSpectrum(0.9f);
    measured.nk_data = "silver.nk";
    measured.cache = &cache;
    const FullHitInfo hit = glossytest::flatHit();
    ThreadContext context;
    // Share of 2000 scatters of a ray arriving along the normal that leave more than about 18
    // degrees from it, since acos(0.95) is 18.2 degrees. Refused samples count in the total but
    // not as wide.
    auto wideShare = [&](const Phong& phong)
    {
        // A new sampler with the same seed in each call gives every material the same random
        // numbers.
        TestSampler sampler(7);
        int wide = 0;
        const int n = 2000;
        for (int k = 0; k < n; ++k)
        {
            ScatterResults r;
            if (phong.scatter(context, scatterArgs(hit.geometric_normal), sampler.source, hit,
                              wavelengths(), Vec4f(0.f, 0.f, -1.f, 0.f), false, true, r) &&
                r.dir[2] < 0.95f)
                ++wide;
        }
        return static_cast<double>(wide) / n;
    };
    // The control case: it proves that the measure does detect diffuse samples. With
    // cosine-weighted sampling, a share of 0.95 * 0.95 = 0.90 of them would count as wide.
    EXPECT_GT(wideShare(*makePhong(dielectric)), 0.5);
    for (const PhongSetup* s : {&schlick, &measured})
    {
        const RefPtr<Phong> phong = makePhong(*s);
        EXPECT_TRUE(phong->isMetal());
        EXPECT_EQ(wideShare(*phong), 0.0);
        // Nor does the reverse density have a diffuse part: at a grazing pair far off the lobe
        // both densities vanish with the lobe.
        EvalBSDFResults r;
        phong->evaluateBSDF(context, evalArgs(), hit, dir(1.f, 0.f, 0.05f), dir(0.f, 0.f, 1.f),
                            wavelengths(), true, r);
        // A diffuse part would be easy to see here: a cosine density would be about 0.016 for the
        // first direction and 0.318 for the second, far above the limit.
        EXPECT_LT(r.p_a_given_b, 1e-4f);
        EXPECT_LT(r.p_b_given_a, 1e-4f);
    }
}

TEST(PhongTest, MeasuredDataWinsOverTheReflectivity)
{
    // A "metal" of index 1 + 0i reflects nothing; a reflectivity of 1 alone would reflect all.
    TempDir dir_;
    ComplexIOR cache(dir_.path);
    dir_.write("clear.nk", "1 1.0 4.0 1\n1 0\n1 0\n");
    PhongSetup s;
    s.specular_reflectivity = constantSpectrum(1.f);
    const RefPtr<Phong> schlick = makePhong(s);
    // The setup keeps its reflectivity of 1, so this second material is given both inputs and has
    // to choose the file.
    s.nk_data = "clear.nk";
    s.cache = &cache;
    const RefPtr<Phong> measured = makePhong(s);
    ThreadContext context;
    const FullHitInfo hit = glossytest::flatHit();
    EvalBSDFResults rs, rm;
    schlick->evaluateBSDF(context, evalArgs(), hit, dir(0.f, 0.f, 1.f), dir(0.05f, 0.f, 1.f),
                          wavelengths(), false, rs);
    measured->evaluateBSDF(context, evalArgs(), hit, dir(0.f, 0.f, 1.f), dir(0.05f, 0.f, 1.f),
                           wavelengths(), false, rm);
    // The minimum over the lanes is bounded from below and the maximum from above, so both
    // statements hold for every lane.
    EXPECT_GT(rs.bsdfs.min(), 0.1f);
    EXPECT_LT(rm.bsdfs.max(), 1e-6f);
}

TEST(PhongTest, ConstructionErrors)
{
    TempDir dir_;
    ComplexIOR cache(dir_.path);
    // The header starts with 2 where the accepted files in these tests start with 1, and this must
    // be refused with the message about units.
    dir_.write("ev2.nk", "2 1.0 4.0 1\n1 1\n1 1\n");
    struct Case
    {
        float ior;
        const char* nk;
        std::string message;
    };
    // The NaN index matters because a check written as ior < 1 would accept it.
    const Case cases[] = {
        {0.9f, "", "Phong: ior must be >= 1"},
        {std::numeric_limits<float>::quiet_NaN(), "", "Phong: ior must be >= 1"},
        {-1.f, "", "Phong: ior must be >= 1"},
        {1.5f, "ev2.nk", "Only spectral units of eV supported right now."},
        {1.5f, "missing.nk", "Could not find file '" + dir_.path + "/missing.nk'"},
    };
    for (const Case& c : cases)
    {
        PhongSetup s;
        s.ior = c.ior;
        s.nk_data = c.nk;
        s.cache = &cache;
        EXPECT_EQ(constructionError(s), c.message) << c.ior << " " << c.nk;
    }
    // Neither failed load may leave an entry behind, or a later request for the same name could be
    // answered with unusable data.
    EXPECT_EQ(cache.size(), 0u);
    // A name without a cache to read it from is refused rather than followed.
    PhongSetup uncached;
    uncached.nk_data = "gold.nk";
    EXPECT_EQ(constructionError(uncached),
              "Phong: no complex index data cache to load 'gold.nk' from");
    // An empty name never asks the cache, so none is needed.
    PhongSetup plain;
    EXPECT_EQ(constructionError(plain), "(no exception)");
    EXPECT_FALSE(makePhong(plain)->isMetal());
    // A non-constant base emission is refused.
    SpectralVector one(1.f);
    // Apart from the emission parameter, whose second argument 1 marks it as not constant, these
    // arguments are acceptable ones.
    EXPECT_THROW(RefPtr<Phong>(new Phong(
                     constantSpectrum(1.f), nullptr, nullptr, nullptr, constantScalar(0.3f), 1.5f,
                     RefPtr<SpectrumMatParameter>(new FixedSpectrumParameter(one, 1)), nullptr,
                     nullptr, 0, "", nullptr, nullptr, MaterialCommonSettings())),
                 MaterialExcep);
}

TEST(PhongTest, DielectricModeConservesEnergyExactly)
{
    // Albedo 1 under a coat with Fresnel scale 1: the coupling through the tables returns
    // everything, for every roughness, index and view.
    const FullHitInfo hit = glossytest::flatHit();
    const float roughnesses[] = {0.07f, 0.3f, 0.6f, 1.f};
    const float iors[] = {1.2f, 1.5f, 2.5f};
    const double views[] = {0, 30, 60, 75, 85};
    uint32_t seed = 1;
    for (float r : roughnesses)
        for (float ior : iors)
        {
            PhongSetup s;
            s.roughness = r;
            s.ior = ior;
            const RefPtr<Phong> phong = makePhong(s);
            for (double view : views)
            {
                // The seed advances with each of the 60 estimates, so they use separate random
                // streams and one unlucky sequence cannot affect them all.
                const glossytest::LaneFurnace f =
                    glossytest::laneFurnace(*phong, hit, glossytest::viewAt(view), 3000, seed++);
                // The worst lane is tested, and the tolerance depends on the index and the view
                // but not on the roughness.
                EXPECT_LT(f.maxError(1.0), glossytest::furnaceTolerance(ior, view))
                    << "r " << r << " ior " << ior << " view " << view << " mean " << f.mean[0]
                    << " +- " << f.standard_error[0];
            }
        }
}

TEST(PhongTest, MetalsLoseOnlyWhatSingleScatteringLoses)
{
    // Reflectance 1 everywhere: the estimate is the lobe's own single-scattering albedo, at most
    // 1 and falling with roughness and grazing views.
    TempDir dir_;
    ComplexIOR cache(dir_.path);
    dir_.write("silver.nk", glossytest::drudeMetalText());
    const FullHitInfo hit = glossytest::flatHit();
    uint32_t seed = 100;
    for (float r : {0.07f, 0.3f, 0.6f, 1.f})
    {
        PhongSetup mirror, silver;
        mirror.roughness = silver.roughness = r;
        mirror.specular_reflectivity = constantSpectrum(1.f);
        silver.nk_data = "silver.nk";
        silver.cache = &cache;
        const RefPtr<Phong> m = makePhong(mirror), ag = makePhong(silver);
        for (double view : {0.0, 45.0, 85.0})
        {
            const glossytest::LaneFurnace fm =
                glossytest::laneFurnace(*m, hit, glossytest::viewAt(view), 3000, seed++);
            const glossytest::LaneFurnace fa =
                glossytest::laneFurnace(*ag, hit, glossytest::viewAt(view), 3000, seed++);
            // The 1 percent above 1 is room for sampling noise, not for energy gained.
            EXPECT_LE(fm.maxMean(), 1.01) << r << " " << view;
            // Silver reflects at most what the perfect mirror does. The two estimates use
            // different seeds, so their noise is independent and three standard errors are
            // allowed.
            EXPECT_LE(fa.maxMean(), fm.maxMean() + 3 * fm.maxStandardError()) << r << " " << view;
            // A lower bound is set for the narrowest lobe alone, where less than 3 percent may be
            // lost. Rougher lobes lose more, and their loss is only printed below.
            if (r <= 0.07f)
            {
                EXPECT_GT(fm.mean[0], 0.97) << view;
            }
            std::printf("R0 = 1 metal, roughness %.2f, view %2.0f: albedo %.4f (loss %.4f)\n", r,
                        view, fm.mean[0], 1.0 - fm.mean[0]);
        }
    }
}
