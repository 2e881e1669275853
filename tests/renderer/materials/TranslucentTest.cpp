#include "renderer/materials/Translucent.h"

#include "renderer/materials/Fresnel.h"
#include "tests/renderer/StatisticsTestSupport.h"
#include "tests/renderer/materials/GlassTestSupport.h"
#include "tests/renderer/materials/MaterialTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace mattest;

namespace
{
const Vec4f kUp(0.f, 0.f, 1.f, 0.f);

RefPtr<Translucent> roughGlass(const RefPtr<ScalarMatParameter>& roughness, float n,
                               const RefPtr<SpectrumMatParameter>& tint = nullptr)
{
    return new Translucent(roughness, glasstest::glassMedium(n), tint, nullptr, nullptr, nullptr,
                           nullptr, nullptr, 0, MaterialCommonSettings());
}

// A view from outside (above, entering the glass) or from inside (below, leaving it) at cosine
// c, on a flat surface with normal +z and vacuum outside.
struct View
{
    FullHitInfo hit;
    ScatterArgs args;
    Vec4f d; // travel direction
    Vec4f v; // towards the previous vertex

    View(float c, bool entering, const Vec4f& n_s = kUp)
    {
        const float s = entering ? 1.f : -1.f;
        const Vec4f n_in(0.f, 0.f, s, 0.f);
        const Vec4f shading(n_s.x[0] * s, n_s.x[1] * s, n_s.x[2] * s, 0.f);
        hit = makeHit(kUp, shading, n_in);
        args = scatterArgs(n_in);
        args.entering_medium = entering;
        v = Vec4f(std::sqrt(1.f - c * c), 0.f, s * c, 0.f);
        d = negated(v);
    }
};

// The camera-path density of scattering to e, as evaluateBSDF reports it (a = e, b = v).
float densityOf(const Material& m, ThreadContext& context, const View& view, const Vec4f& e)
{
    EvalBSDFResults r;
    m.evaluateBSDF(context, evalArgs(dot(e, kUp) > 0.f), view.hit, e, view.v, wavelengths(),
                   true, r);
    return r.p_a_given_b;
}

// A frame whose third axis is the unit vector z.
struct Frame
{
    Vec4f x, y, z;
    explicit Frame(const Vec4f& z_) : z(z_)
    {
        const Vec4f helper = std::fabs(z.x[2]) < 0.9f ? kUp : Vec4f(1.f, 0.f, 0.f, 0.f);
        x = dir(helper.x[1] * z.x[2] - helper.x[2] * z.x[1],
                helper.x[2] * z.x[0] - helper.x[0] * z.x[2],
                helper.x[0] * z.x[1] - helper.x[1] * z.x[0]);
        y = Vec4f(z.x[1] * x.x[2] - z.x[2] * x.x[1], z.x[2] * x.x[0] - z.x[0] * x.x[2],
                  z.x[0] * x.x[1] - z.x[1] * x.x[0], 0.f);
    }
    stats::Direction toLocal(const Vec4f& w) const { return {dot(w, x), dot(w, y), dot(w, z)}; }
    Vec4f toWorld(const stats::Direction& l) const
    {
        Vec4f w;
        for (int k = 0; k < 3; ++k)
            w.x[k] = static_cast<float>(l.x * x.x[k] + l.y * y.x[k] + l.z * z.x[k]);
        w.x[3] = 0.f;
        return w;
    }
};

// Sampling against evaluateBSDF's density over the whole sphere, for indices 1.33, 1.5 and 2.4,
// entering and leaving, and roughness from nearly smooth to rough. Each case bins one set of
// samples twice, on grids centred on the smooth mirror and refraction directions whose bins
// narrow towards the centre (as much as the lobe is narrow), so that both peaks are resolved;
// whatever a grid leaves out is tested as one more bin.
class TranslucentSampling : public ::testing::TestWithParam<float>
{
};

TEST_P(TranslucentSampling, FollowsTheDensityOverTheWholeSphere)
{
    const float n = GetParam();
    const float roughnesses[] = {0.07f, 0.3f, 0.8f};
    const int cases = 3 * 2 * 3, samples = 12000;
    ThreadContext context;
    for (const bool entering : {true, false})
            for (const float roughness : roughnesses)
            {
                SCOPED_TRACE(testing::Message() << "n " << n << " entering " << entering
                                                << " roughness " << roughness);
                const RefPtr<Translucent> m = roughGlass(constantScalar(roughness), n);
                const View view(0.8f, entering);
                TestSampler sampler(77);
                std::vector<Vec4f> dirs;
                dirs.reserve(samples);
                int failed = 0;
                for (int i = 0; i < samples; ++i)
                {
                    ScatterResults r;
                    if (m->scatter(context, view.args, sampler.source, view.hit, wavelengths(),
                                   view.d, false, false, r))
                        dirs.push_back(r.dir);
                    else
                        ++failed;
                }
                // The smooth interface's directions.
                const float n1 = entering ? 1.f : n, n2 = entering ? n : 1.f;
                const Vec4f mirror(-view.v.x[0], -view.v.x[1], view.v.x[2], 0.f);
                Vec4f refracted;
                bool tir;
                refractDirection(view.hit.shading_normal, view.d, n1, n2, refracted, tir);
                if (tir)
                    refracted = negated(view.hit.shading_normal);
                const Vec4f centres[2] = {mirror, refracted};
                // Each cap stops short of the other lobe's peak, which its coarse outer bins
                // could not resolve.
                const double separation = std::acos(std::fmax(-1.0, std::fmin(1.0, dot(mirror, refracted))));
                for (const Vec4f& centre : centres)
                {
                    const Frame frame(centre);
                    stats::SphereGrid grid;
                    grid.theta_bins = 12;
                    grid.phi_bins = 16;
                    grid.theta_max = std::fmin(1.5707963, 0.5 * separation);
                    grid.warp = roughness < 0.1f ? 4.0 : roughness < 0.5f ? 2.5 : 1.0;
                    grid.subdivisions = roughness < 0.1f ? 4 : 2;
                    size_t next = 0;
                    int failures_left = failed;
                    const stats::ChiSquareResult chi = stats::directionChiSquareTest(
                        [&](stats::Direction& l)
                        {
                            if (next < dirs.size())
                            {
                                l = frame.toLocal(dirs[next++]);
                                return true;
                            }
                            --failures_left;
                            return false;
                        },
                        [&](const stats::Direction& l)
                        { return static_cast<double>(densityOf(*m, context, view, frame.toWorld(l))); },
                        samples, grid);
                    EXPECT_EQ(chi.impossible_observations, 0.0);
                    EXPECT_GT(chi.p_value, stats::bonferroniLevel(2 * cases))
                        << "chi-square " << chi.statistic << " with " << chi.degrees_of_freedom
                        << " degrees of freedom, centre (" << centre.x[0] << ", " << centre.x[1]
                        << ", " << centre.x[2] << ")";
                }
            }
}

INSTANTIATE_TEST_SUITE_P(Indices, TranslucentSampling, ::testing::Values(1.33f, 1.5f, 2.4f));

// The value is the radiance form: across the surface f(a, b) / n_b^2 = f(b, a) / n_a^2, on one
// side f(a, b) = f(b, a).
TEST(Translucent, GeneralisedReciprocity)
{
    ThreadContext context;
    MersenneTwister mt(5);
    const auto unit = [&] { return SampleSource::toUnit(mt.genrandInt32()); };
    for (const float n : {1.33f, 2.4f})
        for (const float roughness : {0.3f, 0.8f})
        {
            const RefPtr<Translucent> m = roughGlass(constantScalar(roughness), n);
            const FullHitInfo hit = makeHit(kUp, kUp, kUp);
            int checked = 0;
            for (int i = 0; i < 400; ++i)
            {
                const Vec4f a = dir(unit() - 0.5f, unit() - 0.5f, unit() - 0.5f);
                const Vec4f b = dir(unit() - 0.5f, unit() - 0.5f, unit() - 0.5f);
                const bool a_out = a.x[2] > 0.f, b_out = b.x[2] > 0.f;
                const float n_a = a_out ? 1.f : n, n_b = b_out ? 1.f : n;
                EvalBSDFResults ab, ba;
                m->evaluateBSDF(context, evalArgs(a_out), hit, a, b, wavelengths(), true, ab);
                m->evaluateBSDF(context, evalArgs(b_out), hit, b, a, wavelengths(), true, ba);
                if (ab.bsdfs[0] > 1e-4f)
                    ++checked;
                EXPECT_NEAR(ab.bsdfs[0] / (n_b * n_b), ba.bsdfs[0] / (n_a * n_a),
                            2e-4f * ab.bsdfs[0] / (n_b * n_b) + 1e-7f)
                    << "a " << a.x[2] << " b " << b.x[2];
                // The density of a from b is that of b from a read the other way round.
                EXPECT_NEAR(ab.p_a_given_b, ba.p_b_given_a, 2e-4f * ab.p_a_given_b + 1e-7f);
            }
            EXPECT_GT(checked, 100);
        }
}

// Between equal indices there is no interface: F is 0, every draw refracts (a draw of exactly
// F = 0 too) and the ray goes on along d.
TEST(Translucent, EqualIndicesAlwaysRefractAlongTheRay)
{
    const RefPtr<Medium> water = glasstest::glassMedium(1.33f);
    const RefPtr<Translucent> m = roughGlass(constantScalar(0.8f), 1.33f);
    ThreadContext context;
    for (const bool entering : {true, false})
    {
        View view(0.6f, entering);
        view.hit.external_medium = water.getPointer();
        TestSampler random(3);
        for (int i = 0; i < 200; ++i)
        {
            FixedSampler zero({random.source.next1D(), random.source.next1D(), 0.f});
            ScatterResults r;
            if (!m->scatter(context, view.args, i == 0 ? zero.source : random.source, view.hit,
                            wavelengths(), view.d, i % 2 == 0, true, r))
                continue;
            for (int k = 0; k < 3; ++k)
                ASSERT_NEAR(r.dir.x[k], view.d.x[k], 2e-5f) << "sample " << i;
        }
    }
}

// White furnace: without absorption the surface returns at most what arrives (1 % allowed for
// the tables' interpolation). Single scattering loses the light that would scatter again
// between microfacets, more with roughness; the means are printed.
TEST(Translucent, FurnaceStaysAtMostOne)
{
    ThreadContext context;
    for (const float roughness : {0.07f, 0.3f, 0.8f})
        for (const bool entering : {true, false})
            for (const float c : {0.9f, 0.5f, 0.2f})
                for (const bool adjoint : {false, true})
                {
                    const float n = 1.5f;
                    const RefPtr<Translucent> m = roughGlass(constantScalar(roughness), n);
                    const View view(c, entering);
                    const float n_v = entering ? 1.f : n, n_t = entering ? n : 1.f;
                    TestSampler sampler(8);
                    const stats::MeanEstimate e = stats::whiteFurnace(
                        [&]
                        {
                            ScatterResults r;
                            if (!m->scatter(context, view.args, sampler.source, view.hit,
                                            wavelengths(), view.d, adjoint, false, r))
                                return 0.0;
                            double w = r.bsdf[0];
                            // Radiance weights carry the index ratio on refraction; the energy
                            // is the weight without it.
                            if (!adjoint && (r.dir.x[2] > 0.f) != (view.v.x[2] > 0.f))
                                w *= (n_t * n_t) / (n_v * n_v);
                            return w;
                        },
                        3000);
                    EXPECT_LE(e.mean, 1.01 + 3.0 * e.standard_error)
                        << "roughness " << roughness << " entering " << entering << " cos " << c
                        << " adjoint " << adjoint;
                    if (adjoint)
                        std::printf("furnace roughness %.2f %s cos %.1f: %.4f\n", roughness,
                                    entering ? "entering" : "leaving", c, e.mean);
                }
}

// Roughness below 0.07 counts as 0.07 and above 1 as 1, whether constant or evaluated per hit.
TEST(Translucent, RoughnessIsClamped)
{
    const struct
    {
        float given, used;
    } cases[] = {{0.01f, 0.07f}, {3.f, 1.f}, {-2.f, 0.07f}, {0.5f, 0.5f}};
    ThreadContext context;
    for (const auto& c : cases)
    {
        const RefPtr<Translucent> reference = roughGlass(constantScalar(c.used), 1.5f);
        const RefPtr<Translucent> constant = roughGlass(constantScalar(c.given), 1.5f);
        const RefPtr<FixedScalarParameter> per_hit(new FixedScalarParameter(c.given, false));
        const RefPtr<Translucent> varying = roughGlass(per_hit, 1.5f);
        EXPECT_TRUE(constant->is_roughness_constant);
        EXPECT_FALSE(varying->is_roughness_constant);
        EXPECT_EQ(constant->constant_R, c.used);
        const View view(0.7f, true);
        TestSampler s1(4), s2(4), s3(4);
        for (int i = 0; i < 50; ++i)
        {
            ScatterResults a, b, v;
            const bool ok = reference->scatter(context, view.args, s1.source, view.hit,
                                               wavelengths(), view.d, false, true, a);
            ASSERT_EQ(constant->scatter(context, view.args, s2.source, view.hit, wavelengths(),
                                        view.d, false, true, b),
                      ok);
            ASSERT_EQ(varying->scatter(context, view.args, s3.source, view.hit, wavelengths(),
                                       view.d, false, true, v),
                      ok);
            if (!ok)
                continue;
            EXPECT_EQ(std::memcmp(&a.dir, &b.dir, sizeof(Vec4f)), 0);
            EXPECT_EQ(std::memcmp(&a.dir, &v.dir, sizeof(Vec4f)), 0);
            EXPECT_EQ(a.bsdf[0], b.bsdf[0]);
            EXPECT_EQ(a.bsdf[0], v.bsdf[0]);
            EXPECT_EQ(a.p_out_given_in, v.p_out_given_in);
        }
        EXPECT_GT(per_hit->evaluations, 0);
    }
}

// The absorption layer tints refracted light only, each lane clamped to [0, 1].
TEST(Translucent, AbsorptionLayerTintsRefractionOnly)
{
    SpectralVector tint(0.5f);
    tint[0] = 1.5f;
    tint[1] = -0.3f;
    const RefPtr<Translucent> tinted = roughGlass(
        constantScalar(0.3f), 1.5f, RefPtr<SpectrumMatParameter>(new FixedSpectrumParameter(tint, 0)));
    const RefPtr<Translucent> clear = roughGlass(constantScalar(0.3f), 1.5f);
    ThreadContext context;
    const View view(0.7f, true);
    for (const float u : {0.f, 0.99999f})
    {
        FixedSampler a({0.3f, 0.6f, u}), b({0.3f, 0.6f, u});
        ScatterResults rt, rc;
        ASSERT_TRUE(tinted->scatter(context, view.args, a.source, view.hit, wavelengths(), view.d,
                                    false, true, rt));
        ASSERT_TRUE(clear->scatter(context, view.args, b.source, view.hit, wavelengths(), view.d,
                                   false, true, rc));
        const bool refracted = rt.dir.x[2] < 0.f;
        EXPECT_EQ(refracted, u > 0.5f);
        EXPECT_EQ(rt.bsdf[0], rc.bsdf[0]);
        EXPECT_EQ(rt.bsdf[1], refracted ? 0.f : rc.bsdf[1]);
        EXPECT_EQ(rt.bsdf[4], refracted ? 0.5f * rc.bsdf[4] : rc.bsdf[4]);
    }
}

// A view along the normal takes the frame from the normal alone and stays finite.
TEST(Translucent, ViewAlongTheNormal)
{
    const RefPtr<Translucent> m = roughGlass(constantScalar(0.3f), 1.5f);
    ThreadContext context;
    View view(1.f, true);
    TestSampler sampler(6);
    int ok = 0;
    for (int i = 0; i < 200; ++i)
    {
        ScatterResults r;
        if (!m->scatter(context, view.args, sampler.source, view.hit, wavelengths(), view.d,
                        i % 2 == 0, true, r))
            continue;
        ++ok;
        EXPECT_TRUE(std::isfinite(r.bsdf[0]) && std::isfinite(r.p_out_given_in) &&
                    std::isfinite(r.p_in_given_out));
        EXPECT_NEAR(r.p_out_given_in, densityOf(*m, context, view, r.dir),
                    2e-4f * r.p_out_given_in);
    }
    EXPECT_GT(ok, 150);
}

TEST(Translucent, FlagsAndRequiredParameters)
{
    const RefPtr<Medium> glass = glasstest::glassMedium(1.5f);
    const Translucent m(constantScalar(0.3f), glass, nullptr, nullptr, nullptr, nullptr, nullptr,
                        nullptr, 3, MaterialCommonSettings());
    EXPECT_EQ(m.typeCode, 15u);
    EXPECT_EQ(m.getName(), "Translucent");
    EXPECT_EQ(m.internalMedium, glass);
    EXPECT_TRUE(m.scattersBothSides);
    EXPECT_FALSE(m.isDelta);
    EXPECT_FALSE(m.russianRoulette);
    EXPECT_EQ(m.getLayerIndex(), 3);
    EXPECT_THROW(Translucent(nullptr, glass, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             0, MaterialCommonSettings()),
                 MaterialExcep);
    EXPECT_THROW(Translucent(constantScalar(0.3f), nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, 0, MaterialCommonSettings()),
                 MaterialExcep);
}
} // namespace
