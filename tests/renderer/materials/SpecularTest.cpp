#include "renderer/materials/Specular.h"

#include "renderer/materials/ArchGlass.h"
#include "renderer/materials/BlendMaterial.h"
#include "renderer/materials/DiffuseTransmitter.h"
#include "renderer/materials/Fresnel.h"
#include "renderer/materials/Translucent.h"
#include "renderer/spectra/SampleWavelengths.h"
#include "tests/renderer/StatisticsTestSupport.h"
#include "tests/renderer/materials/GlassTestSupport.h"
#include "tests/renderer/materials/MaterialTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

using namespace mattest;

namespace
{
const Vec4f kUp(0.f, 0.f, 1.f, 0.f);
const float kPiOver2 = 1.5707964f;

// A surface with normal +z between an outer medium of index n_out (above) and the material's
// medium (below).
struct Interface
{
    RefPtr<Medium> outer;
    FullHitInfo hit;
    explicit Interface(float n_out, const Vec4f& n_s = kUp)
        : outer(glasstest::glassMedium(n_out)), hit(makeHit(kUp, n_s, n_s))
    {
        hit.external_medium = outer.getPointer();
    }
};

RefPtr<Specular> glass(const RefPtr<Medium>& medium, bool transparent = true,
                       const RefPtr<SpectrumMatParameter>& absorption = nullptr)
{
    return new Specular(transparent, medium, absorption, nullptr, nullptr, nullptr, nullptr,
                        nullptr, 0, nullptr, nullptr, nullptr, MaterialCommonSettings());
}

// A ray at cosine c to the normal, from above (travelling down) or from below.
Vec4f rayAt(float c, bool from_above)
{
    const float s = std::sqrt(1.f - c * c);
    return from_above ? Vec4f(s, 0.f, -c, 0.f) : Vec4f(s, 0.f, c, 0.f);
}

struct Event
{
    bool ok;
    ScatterResults r;
};

// One scatter drawing from the source; the entering flag follows the side the ray comes from.
Event scatterFrom(const Material& m, const FullHitInfo& hit, const Vec4f& d, SampleSource& source,
                  bool adjoint)
{
    static ThreadContext context;
    const bool from_above = d.x[2] < 0.f;
    ScatterArgs args = scatterArgs(from_above ? kUp : negated(kUp));
    args.entering_medium = from_above;
    FullHitInfo h = hit;
    if (!from_above)
    {
        // The objects turn the shading normals to the incoming side.
        h.shading_normal = negated(hit.shading_normal);
        h.pre_bump_shading_normal = negated(hit.pre_bump_shading_normal);
    }
    Event e;
    e.ok = m.scatter(context, args, source, h, wavelengths(), d, adjoint, true, e.r);
    return e;
}

// The same with the first draw u.
Event scatterWith(const Material& m, const FullHitInfo& hit, const Vec4f& d, float u, bool adjoint)
{
    FixedSampler sampler({u});
    return scatterFrom(m, hit, d, sampler.source, adjoint);
}

float sine(const Vec4f& v)
{
    return std::sqrt(v.x[0] * v.x[0] + v.x[1] * v.x[1]);
}

TEST(Specular, FlagsAndRequiredMedium)
{
    const RefPtr<Medium> water = glasstest::glassMedium(1.33f);
    const RefPtr<Medium> dispersive = glasstest::glassMedium(1.5f, 0.f, 0.02f);
    const RefPtr<Specular> m = glass(water);
    EXPECT_EQ(m->typeCode, 13u);
    EXPECT_EQ(m->getName(), "Specular");
    EXPECT_TRUE(m->isDelta);
    EXPECT_FALSE(m->russianRoulette);
    EXPECT_FALSE(m->dispersive);
    EXPECT_FALSE(m->keepsRayDirection);
    EXPECT_EQ(m->internalMedium, water);
    EXPECT_TRUE(glass(dispersive)->dispersive);
    EXPECT_FALSE(glass(dispersive, false)->dispersive);
    EXPECT_TRUE(glass(glasstest::glassMedium(1.f))->keepsRayDirection);
    EXPECT_THROW(glass(nullptr), MaterialExcep);
    EvalBSDFResults r;
    ThreadContext context;
    m->evaluateBSDF(context, evalArgs(), makeHit(kUp, kUp, kUp), kUp, dir(0.f, 0.4f, -1.f),
                    wavelengths(), true, r);
    EXPECT_TRUE(r.bsdfs.isZero());
    EXPECT_EQ(r.p_a_given_b, 0.f);
    EXPECT_EQ(r.p_b_given_a, 0.f);
}

// Over many samples a clear interface returns all importance (R + T = 1 in every sample) and
// radiance R + (1 - R) eta^2, eta being the ratio of the incident to the transmitted index.
TEST(Specular, ClearLayerWeightsAverageToTheFresnelSplit)
{
    const struct
    {
        float n_out, n_in, c;
        bool from_above;
        double R, radiance; // from the Fresnel equations (Python)
    } cases[] = {
        {1.f, 1.5f, 0.6f, true, 0.0645249713, 0.480291651},
        {1.f, 1.5f, 0.9f, false, 0.046332648, 2.19208419},
        {1.33f, 2.4f, 0.3f, true, 0.250552373, 0.480708259},
    };
    for (const auto& c : cases)
    {
        const Interface surface(c.n_out);
        const RefPtr<Specular> m = glass(glasstest::glassMedium(c.n_in));
        const Vec4f d = rayAt(c.c, c.from_above);
        for (const bool adjoint : {false, true})
        {
            TestSampler sampler(21);
            int reflections = 0;
            const int count = 20000;
            const stats::MeanEstimate e = stats::whiteFurnace(
                [&]
                {
                    const Event ev = scatterFrom(*m, surface.hit, d, sampler.source, adjoint);
                    EXPECT_TRUE(ev.ok);
                    if ((ev.r.dir.x[2] > 0.f) == c.from_above)
                        ++reflections;
                    return static_cast<double>(ev.r.bsdf[2]);
                },
                count);
            EXPECT_NEAR(e.mean, adjoint ? 1.0 : c.radiance, 4.0 * e.standard_error + 1e-6);
            EXPECT_NEAR(reflections / static_cast<double>(count), c.R,
                        4.0 * std::sqrt(c.R * (1.0 - c.R) / count));
        }
    }
}

// Refracted rays obey Snell's law and stay in the plane of incidence.
TEST(Specular, RefractionObeysSnellsLaw)
{
    const Interface surface(1.f);
    const float n = 1.5f;
    const RefPtr<Specular> m = glass(glasstest::glassMedium(n));
    for (const float c : {0.95f, 0.7f, 0.3f})
        for (const bool from_above : {true, false})
        {
            if (!from_above && std::sqrt(1.f - c * c) * n >= 1.f)
                continue;
            const Vec4f d = rayAt(c, from_above);
            const Event e = scatterWith(*m, surface.hit, d, 0.99999f, false);
            ASSERT_TRUE(e.ok);
            EXPECT_EQ(e.r.dir.x[2] < 0.f, from_above);
            const float n1 = from_above ? 1.f : n, n2 = from_above ? n : 1.f;
            EXPECT_NEAR(n1 * sine(d), n2 * sine(e.r.dir), 2e-6f);
            EXPECT_NEAR(e.r.dir.x[1], 0.f, 1e-7f);
            EXPECT_GT(e.r.dir.x[0], 0.f);
        }
}

// From inside glass of index 1.5 into vacuum the critical angle is 41.81 degrees: beyond it
// every draw reflects with weight 1 and densities 1; just inside it the ray can leave.
TEST(Specular, TotalInternalReflectionPastTheCriticalAngle)
{
    const Interface surface(1.f);
    const RefPtr<Specular> m = glass(glasstest::glassMedium(1.5f));
    const float deg = 3.14159265f / 180.f;
    for (const bool adjoint : {false, true})
        for (const float u : {0.f, 0.5f, 0.99999f})
        {
            const Event e = scatterWith(*m, surface.hit, rayAt(std::cos(41.9f * deg), false), u,
                                        adjoint);
            ASSERT_TRUE(e.ok);
            EXPECT_LT(e.r.dir.x[2], 0.f);
            EXPECT_EQ(e.r.p_out_given_in, 1.f);
            EXPECT_EQ(e.r.p_in_given_out, 1.f);
            for (int i = 0; i < 8; ++i)
                EXPECT_EQ(e.r.bsdf[i], 1.f);
        }
    const Event out = scatterWith(*m, surface.hit, rayAt(std::cos(41.7f * deg), false), 0.99999f,
                                  false);
    ASSERT_TRUE(out.ok);
    EXPECT_GT(out.r.dir.x[2], 0.f);
}

// With the same index on both sides the ray goes straight on, bit for bit, tinted by the
// absorption layer (lanes clamped to [0, 1]) and otherwise unweighted.
TEST(Specular, EqualIndicesContinueStraightWithTheLayerTint)
{
    const Interface surface(1.33f);
    SpectralVector tint(0.25f);
    tint[0] = 1.7f;
    tint[1] = -0.5f;
    const RefPtr<Specular> m =
        glass(glasstest::glassMedium(1.33f), true,
              RefPtr<SpectrumMatParameter>(new FixedSpectrumParameter(tint, 0)));
    for (const bool adjoint : {false, true})
        for (const float u : {0.f, 0.5f, 0.99999f})
        {
            const Vec4f d = rayAt(0.4f, true);
            const Event e = scatterWith(*m, surface.hit, d, u, adjoint);
            ASSERT_TRUE(e.ok);
            EXPECT_EQ(std::memcmp(&e.r.dir, &d, sizeof(Vec4f)), 0);
            EXPECT_EQ(e.r.bsdf[0], 1.f);
            EXPECT_EQ(e.r.bsdf[1], 0.f);
            EXPECT_EQ(e.r.bsdf[5], 0.25f);
            EXPECT_EQ(e.r.p_out_given_in, 1.f);
        }
}

TEST(Specular, OpaqueMirrorAlwaysReflectsAndBackFacingNormalsEnd)
{
    const Interface surface(1.f);
    const RefPtr<Specular> m = glass(glasstest::glassMedium(1.5f), false);
    for (const float u : {0.f, 0.5f, 0.99999f})
    {
        const Event e = scatterWith(*m, surface.hit, rayAt(0.8f, true), u, false);
        ASSERT_TRUE(e.ok);
        EXPECT_FLOAT_EQ(e.r.dir.x[2], 0.8f);
        EXPECT_EQ(e.r.p_out_given_in, 1.f);
        EXPECT_EQ(e.r.p_in_given_out, 1.f);
        EXPECT_EQ(e.r.bsdf[3], 1.f);
    }
    Interface away(1.f, dir(0.f, 0.f, -1.f));
    ThreadContext context;
    FixedSampler sampler({0.5f});
    ScatterResults r;
    ScatterArgs args = scatterArgs(kUp);
    args.entering_medium = true;
    EXPECT_FALSE(glass(glasstest::glassMedium(1.5f))
                     ->scatter(context, args, sampler.source, away.hit, wavelengths(),
                               rayAt(0.8f, true), false, true, r));
}

// A dispersive medium refracts every lane with the index at the wavelength of lane 7.
TEST(Specular, DispersiveMediumUsesTheHeroLaneIndex)
{
    const Interface surface(1.f);
    const RefPtr<Medium> dispersive = glasstest::glassMedium(1.5f, 0.f, 0.05f);
    const RefPtr<Specular> a = glass(dispersive);
    const RefPtr<Specular> b = glass(glasstest::glassMedium(dispersive->iorAt(wavelengths()[7])));
    const RefPtr<Specular> c = glass(glasstest::glassMedium(dispersive->iorAt(wavelengths()[0])));
    for (const bool adjoint : {false, true})
    {
        const Event ea = scatterWith(*a, surface.hit, rayAt(0.5f, true), 0.99f, adjoint);
        const Event eb = scatterWith(*b, surface.hit, rayAt(0.5f, true), 0.99f, adjoint);
        const Event ec = scatterWith(*c, surface.hit, rayAt(0.5f, true), 0.99f, adjoint);
        EXPECT_EQ(std::memcmp(&ea.r.dir, &eb.r.dir, sizeof(Vec4f)), 0);
        EXPECT_NE(ea.r.dir.x[0], ec.r.dir.x[0]);
        EXPECT_EQ(ea.r.p_out_given_in, eb.r.p_out_given_in);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(ea.r.bsdf[i], eb.r.bsdf[i]);
    }
}

namespace
{
// The unpolarised Fresnel reflectance from index n1 into n2 at incident cosine c, in double; 1
// beyond the critical angle.
double reflectance(double n1, double n2, double c)
{
    const double s2 = (n1 / n2) * (n1 / n2) * (1.0 - c * c);
    if (s2 >= 1.0)
        return 1.0;
    const double ct = std::sqrt(1.0 - s2);
    const double rs = (n1 * c - n2 * ct) / (n1 * c + n2 * ct);
    const double rp = (n2 * c - n1 * ct) / (n2 * c + n1 * ct);
    return 0.5 * (rs * rs + rp * rp);
}
} // namespace

// Over the reflect-or-refract choice of a dispersive interface, every lane reflects its own
// Fresnel share R(lambda_i), while lane 7 (the wavelength that survives a refraction, 400 +
// 300 u) alone refracts, with its share (1 - R(lambda_7)) eta^2. The expectation is taken
// exactly: the choice is a threshold on the draw, found by bisection, times the weights on either
// side. Lanes beyond their critical angle (from inside, between the critical angles of 400 and
// 700 nm) reflect everything, also when lane 7 does not, and the other way round.
TEST(Specular, DispersiveReflectionGivesEveryLaneItsOwnFresnelShare)
{
    const Interface surface(1.f);
    const RefPtr<Medium> medium = glasstest::glassMedium(1.5f, 0.f, 0.01f);
    const RefPtr<Specular> m = glass(medium);
    ThreadContext context;
    // Cosines from outside, and from inside (the critical angles of this glass lie between
    // cosines 0.7533 at 700 nm and 0.7684 at 400 nm: at 0.76 the lanes below about 509 nm are
    // beyond theirs).
    const struct
    {
        float c;
        bool from_above;
    } cases[] = {{0.95f, true}, {0.5f, true}, {0.1f, true}, {0.95f, false}, {0.76f, false}};
    for (const auto& k : cases)
        for (const float u1 : {0.f, 0.2f, 0.45f, 0.7f, 0.999f})
        {
            SpectralVector lambda;
            sampleWavelengths(lambda, u1);
            const Vec4f d = rayAt(k.c, k.from_above);
            ScatterArgs args = scatterArgs(k.from_above ? kUp : negated(kUp));
            args.entering_medium = k.from_above;
            FullHitInfo h = surface.hit;
            if (!k.from_above)
            {
                h.shading_normal = negated(h.shading_normal);
                h.pre_bump_shading_normal = negated(h.pre_bump_shading_normal);
            }
            const auto scatterAt = [&](float u, ScatterResults& r) {
                FixedSampler sampler({u});
                return m->scatter(context, args, sampler.source, h, lambda, d, false, true, r);
            };
            const auto reflects = [&](float u) {
                ScatterResults r;
                EXPECT_TRUE(scatterAt(u, r));
                return (r.dir.x[2] > 0.f) == k.from_above;
            };
            // The largest draw that still reflects (0 when none does).
            float lo = 0.f, hi = 1.f;
            if (!reflects(0.f))
                hi = 0.f;
            for (int it = 0; it < 40 && hi > 0.f; ++it)
            {
                const float mid = 0.5f * (lo + hi);
                (reflects(mid) ? lo : hi) = mid;
            }
            const double p_reflect = hi;
            ScatterResults reflected, refracted;
            ASSERT_TRUE(scatterAt(0.f, reflected));
            const bool can_refract = scatterAt(0x1.fffffep-1f, refracted) &&
                                     (refracted.dir.x[2] > 0.f) != k.from_above;
            SCOPED_TRACE(testing::Message() << "cos " << k.c
                                            << (k.from_above ? " outside" : " inside") << ", u1 "
                                            << u1);
            for (int i = 0; i < 8; ++i)
            {
                const double n = medium->iorAt(lambda[i]);
                const double R = k.from_above ? reflectance(1.0, n, k.c) : reflectance(n, 1.0, k.c);
                const double got = p_reflect > 0.0 ? p_reflect * reflected.bsdf[i] : 0.0;
                EXPECT_NEAR(got, R, 2e-6 + 1e-5 * R)
                    << "lane " << i << " at " << lambda[i] << " nm";
                if (i == 7)
                {
                    const double eta = k.from_above ? 1.0 / n : n;
                    const double expected = (1.0 - R) * eta * eta;
                    EXPECT_NEAR(can_refract ? (1.0 - p_reflect) * refracted.bsdf[7] : 0.0, expected,
                                2e-6 + 1e-5 * expected);
                }
            }
        }
}

// Measured tables over (wavelength, angle in radians) made from the Fresnel reflectances: the
// external and internal reflection and the transmission 1 - R of light from outside.
struct FresnelTables
{
    std::unique_ptr<InterpolatedTable2D> external, internal, transmission;
};

FresnelTables fresnelTables(float n, int angles, const std::function<float(float, float)>& scale)
{
    Array2D<float> ext(17, angles), in(17, angles), tr(17, angles);
    for (int j = 0; j < angles; ++j)
    {
        const float theta = static_cast<float>(j) * kPiOver2 / static_cast<float>(angles - 1);
        for (int i = 0; i < 17; ++i)
        {
            const float lambda = 380.f + 25.f * static_cast<float>(i);
            const float R = fresnelDielectric(1.f, n, std::cos(theta))[0];
            ext.elem(i, j) = R * scale(lambda, theta);
            in.elem(i, j) = fresnelDielectric(n, 1.f, std::cos(theta))[0] * scale(lambda, theta);
            tr.elem(i, j) = (1.f - R) * scale(lambda, theta);
        }
    }
    FresnelTables t;
    t.external.reset(new InterpolatedTable2D(ext, 380.f, 780.f, 0.f, kPiOver2));
    t.internal.reset(new InterpolatedTable2D(in, 380.f, 780.f, 0.f, kPiOver2));
    t.transmission.reset(new InterpolatedTable2D(tr, 380.f, 780.f, 0.f, kPiOver2));
    return t;
}

RefPtr<Specular> tabulated(const RefPtr<Medium>& medium, FresnelTables tables)
{
    return new Specular(true, medium, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                        std::move(tables.external), std::move(tables.internal),
                        std::move(tables.transmission), MaterialCommonSettings());
}

// Tables holding the Fresnel values reproduce the analytic form: the same choice for each draw,
// the same direction, weights and densities (up to the tables' interpolation).
TEST(Specular, FresnelTablesReproduceTheAnalyticForm)
{
    const float n = 1.5f;
    const RefPtr<Medium> medium = glasstest::glassMedium(n);
    const RefPtr<Specular> analytic = glass(medium);
    const RefPtr<Specular> measured =
        tabulated(medium, fresnelTables(n, 721, [](float, float) { return 1.f; }));
    const Interface surface(1.f);
    for (const float c : {0.95f, 0.6f, 0.3f, 0.8f})
        for (const bool from_above : {true, false})
            for (const bool adjoint : {false, true})
            {
                const Vec4f d = rayAt(c, from_above);
                const float n1 = from_above ? 1.f : n, n2 = from_above ? n : 1.f;
                const float R = fresnelDielectric(n1, n2, c)[0];
                for (const float u : {R - 0.01f, R + 0.01f, 0.99f})
                {
                    if (!(u >= 0.f && u < 1.f))
                        continue;
                    SCOPED_TRACE(testing::Message() << "c " << c << " above " << from_above
                                                    << " adjoint " << adjoint << " u " << u);
                    const Event a = scatterWith(*analytic, surface.hit, d, u, adjoint);
                    const Event t = scatterWith(*measured, surface.hit, d, u, adjoint);
                    ASSERT_EQ(a.ok, t.ok);
                    for (int k = 0; k < 3; ++k)
                        EXPECT_NEAR(a.r.dir.x[k], t.r.dir.x[k], 1e-5f);
                    EXPECT_NEAR(a.r.p_out_given_in, t.r.p_out_given_in,
                                1e-3f * a.r.p_out_given_in);
                    EXPECT_NEAR(a.r.p_in_given_out, t.r.p_in_given_out,
                                1e-3f * a.r.p_in_given_out);
                    for (int i = 0; i < 8; ++i)
                        EXPECT_NEAR(a.r.bsdf[i], t.r.bsdf[i], 2e-3f * a.r.bsdf[i]);
                }
            }
}

// Where a table row's reflection and transmission are both 0 the reflection probability is one
// half; the probability tables are the colour-weighted ratios.
TEST(Specular, ProbabilityTables)
{
    const RefPtr<Medium> medium = glasstest::glassMedium(1.5f);
    // Nothing at all below 30 degrees, a coloured scale above.
    const RefPtr<Specular> m = tabulated(
        medium, fresnelTables(1.5f, 7, [](float lambda, float theta)
                              { return theta < 0.5f ? 0.f : 0.5f + lambda / 1000.f; }));
    ASSERT_TRUE(m->externalReflectionProbability.nonNull());
    EXPECT_EQ(m->externalReflectionProbability->num_values, 7);
    EXPECT_EQ(m->externalReflectionProbability->values[0], 0.5f);
    EXPECT_EQ(m->externalReflectionProbability->values[1], 0.5f);
    EXPECT_EQ(m->internalReflectionProbability->values[0], 0.5f);
    // The scale cancels in the ratio: P is the Fresnel reflectance.
    const float theta = 4.f * kPiOver2 / 6.f;
    EXPECT_NEAR(m->externalReflectionProbability->values[4],
                fresnelDielectric(1.f, 1.5f, std::cos(theta))[0], 1e-5f);
    // Past the critical angle inside nothing is transmitted: P = 1.
    EXPECT_NEAR(m->internalReflectionProbability->values[4], 1.f, 1e-6f);

    // A draw below one half reflects with the table's value over that probability: here 0.
    const Interface surface(1.f);
    const Event e = scatterWith(*m, surface.hit, rayAt(0.99f, true), 0.49f, false);
    ASSERT_TRUE(e.ok);
    EXPECT_GT(e.r.dir.x[2], 0.f);
    EXPECT_EQ(e.r.p_out_given_in, 0.5f);
    EXPECT_EQ(e.r.bsdf[0], 0.f);
}

TEST(Specular, RefusesUnusableTables)
{
    const RefPtr<Medium> medium = glasstest::glassMedium(1.5f);
    const auto make = [&](int wavelengths_, int angles, float lambda_end, bool all_three)
    {
        Array2D<float> a(wavelengths_, angles);
        std::unique_ptr<InterpolatedTable2D> ext(
            new InterpolatedTable2D(a, 400.f, lambda_end, 0.f, kPiOver2));
        std::unique_ptr<InterpolatedTable2D> in(
            new InterpolatedTable2D(a, 400.f, lambda_end, 0.f, kPiOver2));
        std::unique_ptr<InterpolatedTable2D> tr(
            all_three ? new InterpolatedTable2D(a, 400.f, lambda_end, 0.f, kPiOver2) : nullptr);
        return RefPtr<Specular>(new Specular(true, medium, nullptr, nullptr, nullptr, nullptr,
                                             nullptr, nullptr, 0, std::move(ext), std::move(in),
                                             std::move(tr), MaterialCommonSettings()));
    };
    EXPECT_NO_THROW(make(2, 2, 700.f, true));
    EXPECT_THROW(make(4, 1, 700.f, true), MaterialExcep);  // one angle row
    EXPECT_THROW(make(4, 3, 400.f, true), MaterialExcep);  // empty wavelength range
    EXPECT_THROW(make(4, 3, 300.f, true), MaterialExcep);  // reversed range
    EXPECT_THROW(make(1, 3, 700.f, true), MaterialExcep);  // one wavelength
    EXPECT_THROW(make(4, 3, 700.f, false), MaterialExcep); // a table missing
}

// The reverse density of an event is the density with which a path travelling the other way
// (the other mode) draws the reversed event, and the other way round: through the interface in
// both directions, analytic and tabulated.
TEST(Specular, ForwardAndReverseDensitiesAgree)
{
    const float n = 1.5f;
    const RefPtr<Medium> medium = glasstest::glassMedium(n);
    const RefPtr<Specular> forms[] = {
        glass(medium), tabulated(medium, fresnelTables(n, 721, [](float, float) { return 1.f; }))};
    const Interface surface(1.f);
    for (const RefPtr<Specular>& m : forms)
        for (const bool adjoint : {false, true})
            for (const bool from_above : {true, false})
                for (const float c : {0.95f, 0.85f, 0.78f}) // inside the critical cone of 1.5
                {
                    SCOPED_TRACE(testing::Message() << "tabulated " << m->transmission.get()
                                                    << " adjoint " << adjoint << " above "
                                                    << from_above << " c " << c);
                    const Vec4f d = rayAt(c, from_above);
                    const Event fwd = scatterWith(*m, surface.hit, d, 0.99999f, adjoint);
                    ASSERT_TRUE(fwd.ok);
                    ASSERT_NE(fwd.r.dir.x[2] > 0.f, from_above) << "not refracted";
                    const Event rev =
                        scatterWith(*m, surface.hit, negated(fwd.r.dir), 0.99999f, !adjoint);
                    ASSERT_TRUE(rev.ok);
                    for (int k = 0; k < 3; ++k)
                        EXPECT_NEAR(rev.r.dir.x[k], -d.x[k], 1e-5f);
                    EXPECT_NEAR(rev.r.p_out_given_in, fwd.r.p_in_given_out,
                                2e-3f * fwd.r.p_in_given_out);
                    EXPECT_NEAR(rev.r.p_in_given_out, fwd.r.p_out_given_in,
                                2e-3f * fwd.r.p_out_given_in);
                }
}

// The polarised scatter at 550 nm: the reflection probability is the mean of the squared
// amplitudes, and every entry receives the chosen event's pair.
TEST(Specular, MicroStructureScatterAmplitudes)
{
    const RefPtr<Medium> dispersive = glasstest::glassMedium(1.5f, 0.f, 0.01f);
    const RefPtr<Specular> m = glass(dispersive);
    const Interface surface(1.f);
    const float n = dispersive->iorAt(550.f);
    const Vec4f d = rayAt(0.5f, true);
    float r_s, r_p, t_s, t_p;
    fresnelAmplitudes(1.f, n, 0.5f, r_s, r_p, t_s, t_p);
    const float R = 0.5f * (r_s * r_s + r_p * r_p);
    EXPECT_NEAR(R, fresnelDielectric(1.f, n, 0.5f)[0], 1e-6f);
    for (const float u : {R - 0.01f, R + 0.01f})
    {
        FixedSampler sampler({u});
        std::vector<std::pair<float, float>> amplitudes(3, std::make_pair(9.f, 9.f));
        Vec4f out;
        float p = 0.f;
        ASSERT_TRUE(m->microStructureScatter(sampler.source, surface.hit, amplitudes, d, out, p));
        const bool reflected = u < R;
        EXPECT_FLOAT_EQ(p, reflected ? R : 1.f - R);
        EXPECT_EQ(out.x[2] > 0.f, reflected);
        for (const auto& a : amplitudes)
        {
            EXPECT_EQ(a.first, reflected ? r_s : t_s);
            EXPECT_EQ(a.second, reflected ? r_p : t_p);
        }
    }
}

// Two smooth dielectrics in one medium blend into a delta material; in different media they
// cannot be blended.
TEST(Specular, BlendOfTwoSpecularMaterials)
{
    const RefPtr<Medium> water = glasstest::glassMedium(1.33f), oil = glasstest::glassMedium(1.47f);
    const RefPtr<DisplaceMatParameter> w = constantDisplace(0.5);
    const BlendMaterial same(glass(water), glass(water, false), nullptr, nullptr, nullptr, nullptr,
                             nullptr, w, false, 0, MaterialCommonSettings());
    EXPECT_TRUE(same.isDelta);
    EXPECT_EQ(same.internalMedium, water);
    try
    {
        BlendMaterial bad(glass(water), glass(oil), nullptr, nullptr, nullptr, nullptr, nullptr, w,
                          false, 0, MaterialCommonSettings());
        FAIL() << "a blend of two media was accepted";
    }
    catch (const MaterialExcep& e)
    {
        EXPECT_EQ(e.what(), "Blend Material Error: both materials 'a' and 'b' are delta materials "
                            "(specular or null), and the internal media differ.");
    }
}

// Every glass and transmitter refuses a base emission that is a texture or shader.
TEST(GlassMaterials, RefuseNonConstantBaseEmission)
{
    const RefPtr<SpectrumMatParameter> texture(new FixedSpectrumParameter(SpectralVector(1.f), 1));
    const RefPtr<Medium> medium = glasstest::glassMedium(1.5f);
    const std::function<void()> constructors[] = {
        [&] { glass(medium)->getName(); },
        [&]
        {
            Specular s(true, medium, nullptr, nullptr, nullptr, texture, nullptr, nullptr, 0,
                       nullptr, nullptr, nullptr, MaterialCommonSettings());
        },
        [&]
        {
            ArchGlass a(medium, nullptr, nullptr, nullptr, texture, nullptr, nullptr, 0, true,
                        MaterialCommonSettings());
        },
        [&]
        {
            Translucent t(constantScalar(0.3f), medium, nullptr, nullptr, nullptr, texture,
                          nullptr, nullptr, 0, MaterialCommonSettings());
        },
        [&]
        {
            DiffuseTransmitter d(constantSpectrum(0.5f), nullptr, nullptr, texture, nullptr,
                                 nullptr, 0, medium, MaterialCommonSettings());
        },
    };
    EXPECT_NO_THROW(constructors[0]());
    for (size_t i = 1; i < sizeof(constructors) / sizeof(constructors[0]); ++i)
    {
        try
        {
            constructors[i]();
            ADD_FAILURE() << "constructor " << i << " accepted a texture base emission";
        }
        catch (const MaterialExcep& e)
        {
            EXPECT_EQ(e.what(), "Base emission parameter must be constant, not shader or texture.");
        }
    }
}
} // namespace

namespace
{
// The glass and transmitter materials emit through the shared rules: the base emission times the
// modulating one, into their layer, with the constant power of the base emission's luminance.
TEST(GlassMaterials, EmissionAndLayer)
{
    SpectralVector lanes(2.f);
    lanes[3] = -1.f;
    const RefPtr<SpectrumMatParameter> base(new FixedSpectrumParameter(lanes, 0, 3.f));
    const RefPtr<Medium> medium = glasstest::glassMedium(1.5f);
    const RefPtr<Material> materials[] = {
        new Specular(true, medium, nullptr, nullptr, nullptr, base, nullptr, nullptr, 4, nullptr,
                     nullptr, nullptr, MaterialCommonSettings()),
        new ArchGlass(medium, nullptr, nullptr, nullptr, base, nullptr, nullptr, 4, false,
                      MaterialCommonSettings()),
        new Translucent(constantScalar(0.3f), medium, nullptr, nullptr, nullptr, base, nullptr,
                        nullptr, 4, MaterialCommonSettings()),
        new DiffuseTransmitter(constantSpectrum(0.5f), nullptr, nullptr, base, nullptr, nullptr, 4,
                               nullptr, MaterialCommonSettings()),
    };
    ThreadContext context;
    for (const RefPtr<Material>& m : materials)
    {
        SCOPED_TRACE(m->getName());
        EXPECT_TRUE(m->emits);
        EXPECT_EQ(m->getLayerIndex(), 4);
        EXPECT_EQ(m->getBaseEmissionParameter(), base);
        SpectralVector radiance;
        int32_t layer = -1;
        m->evalEmission(context, makeHit(kUp, kUp, kUp), kUp, wavelengths(), radiance, layer);
        EXPECT_EQ(layer, 4);
        EXPECT_EQ(radiance[0], 2.f);
        EXPECT_EQ(radiance[3], 0.f);
        float power = 0.f;
        EXPECT_TRUE(m->getConstantEmittedPower(power));
        EXPECT_FLOAT_EQ(power, 3.f * 3.1415927f);
    }
}
} // namespace
