#include "renderer/media/BasicMedium.h"

#include "renderer/media/PhaseFunctions.h"
#include "renderer/base/SampleSource.h"
#include "renderer/base/ThreadContext.h"
#include "foundation/MersenneTwister.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace
{
// Fixed values per lane whatever the wavelengths. A field that is constant but says it is not
// drives a medium through its tracking estimators.
class LaneVolume : public VolumeParameter
{
public:
    LaneVolume(const SpectralVector& values_, bool constant_) : values(values_), constant(constant_)
    {
    }
    void evaluate(ThreadContext&, const Vec4f&, const SpectralVector&,
                  SpectralVector& out) const override
    {
        out = values;
    }
    float maxValue(ThreadContext&, const Vec4f&, const Vec4f&) const override { return -1.0f; }
    bool isNearlyGrey() const override { return values.max() == values.min(); }
    bool isUniform() const override { return isNearlyGrey(); }
    bool isConstant() const override { return constant; }

    SpectralVector values;
    bool constant;
};

SpectralVector lanes(float a, float step)
{
    SpectralVector v;
    for (int i = 0; i < 8; ++i)
        v[i] = a + step * static_cast<float>(i);
    return v;
}

struct MediumCase
{
    const char* what;
    SpectralVector sigma_a, sigma_s;
    bool constant;
    float majorant;
};

RefPtr<BasicMedium> makeMedium(const MediumCase& c)
{
    return new BasicMedium("test medium", 10, new LaneVolume(c.sigma_a, c.constant),
                           new UniformPhaseFunction(), new LaneVolume(c.sigma_s, c.constant), 1.3f,
                           0.0f, c.majorant, false);
}

struct Fixture
{
    ThreadContext context;
    MersenneTwister mt{11};
    SampleSource samples;
    const Vec4f o{0.3f, -0.2f, 1.0f, 1.0f};
    const Vec4f d{0.0f, 0.6f, 0.8f, 0.0f};
    const SpectralVector wl = lanes(437.5f, 37.5f);
    Fixture() { samples.rng = &mt; }
};

// Mean and standard error per lane.
struct LaneMeans
{
    double sum[8] = {}, sum2[8] = {};
    int n = 0;
    void add(const SpectralVector& v)
    {
        for (int i = 0; i < 8; ++i)
        {
            sum[i] += v[i];
            sum2[i] += static_cast<double>(v[i]) * v[i];
        }
        ++n;
    }
    void addZero() { ++n; }
    double mean(int i) const { return sum[i] / n; }
    double error(int i) const
    {
        const double m = mean(i);
        return std::sqrt(std::max(0.0, sum2[i] / n - m * m) / n);
    }
};

const MediumCase ESTIMATOR_CASES[] = {
    // Grey: one rate for every lane.
    {"grey homogeneous", SpectralVector(0.4f), SpectralVector(0.8f), true, 0.0f},
    // Coloured scattering: hero-lane sampling.
    {"hero-lane homogeneous", lanes(0.1f, 0.2f), lanes(1.2f, -0.15f), true, 0.0f},
    // Coloured absorption, grey scattering: sampling at the smallest extinction.
    {"coloured absorption homogeneous", lanes(0.1f, 0.5f), SpectralVector(0.6f), true, 0.0f},
    // The same three through the tracking estimators.
    {"grey tracked", SpectralVector(0.4f), SpectralVector(0.8f), false, 2.0f},
    {"hero-lane tracked", lanes(0.1f, 0.2f), lanes(1.2f, -0.15f), false, 3.0f},
    {"coloured absorption tracked", lanes(0.1f, 0.5f), SpectralVector(0.6f), false, 5.0f},
};
} // namespace

TEST(BasicMediumTest, HomogeneousTransmittanceIsBeerLambert)
{
    Fixture f;
    const SpectralVector sa = lanes(0.05f, 0.3f), ss = lanes(0.5f, 0.01f);
    // Without a phase function: probabilities 1.
    BasicMedium absorbing("glass", 10, new LaneVolume(sa, true), nullptr,
                          new LaneVolume(SpectralVector(0.0f), true), 1.5f, 0.0f, 0.0f, false);
    EXPECT_TRUE(absorbing.homogeneous);
    EXPECT_FALSE(absorbing.hero_lane); // zero scattering is grey
    for (float L : {0.0f, 0.5f, 3.0f})
    {
        SpectralVector T;
        float fwd = -1, rev = -1;
        absorbing.evaluateTransmittance(f.context, f.o, f.d, f.wl, false, L, f.samples, T, true,
                                        true, fwd, rev);
        for (int i = 0; i < 8; ++i)
            EXPECT_NEAR(T[i], std::exp(-sa[i] * L), 1e-6 * std::exp(-sa[i] * L)) << i;
        EXPECT_EQ(fwd, 1.0f);
        EXPECT_EQ(rev, 1.0f);
    }
    // With scattering: exp(-(sigma_a + sigma_s) L) per lane.
    const MediumCase c{"", sa, ss, true, 0.0f};
    const RefPtr<BasicMedium> m = makeMedium(c);
    SpectralVector T;
    float fwd, rev;
    m->evaluateTransmittance(f.context, f.o, f.d, f.wl, false, 2.0f, f.samples, T, false, false,
                             fwd, rev);
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(T[i], std::exp(-(sa[i] + ss[i]) * 2.0), 1e-6) << i;
}

// The distances of a homogeneous medium follow the exponential of the sampling rate: lane 7's
// extinction with the hero-lane flag, the smallest extinction without it.
TEST(BasicMediumTest, HomogeneousDistancesAreExponential)
{
    Fixture f;
    struct Case
    {
        MediumCase medium;
        double rate;
    };
    const Case cases[] = {
        {{"hero", lanes(0.1f, 0.2f), lanes(1.2f, -0.15f), true, 0.0f}, 0.1 + 1.4 + 1.2 - 1.05},
        {{"minimum", lanes(0.1f, 0.5f), SpectralVector(0.6f), true, 0.0f}, 0.7},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.medium.what);
        const RefPtr<BasicMedium> m = makeMedium(c.medium);
        const int n = 20000;
        std::vector<double> s(n);
        for (int k = 0; k < n; ++k)
        {
            SpectralVector w;
            float fwd, rev;
            s[static_cast<size_t>(k)] = m->sampleScatterDistance(
                f.context, f.o, f.d, f.wl, f.samples, std::numeric_limits<float>::infinity(), w,
                false, fwd, rev);
        }
        std::sort(s.begin(), s.end());
        double D = 0.0;
        for (int k = 0; k < n; ++k)
        {
            const double F = 1.0 - std::exp(-c.rate * s[static_cast<size_t>(k)]);
            D = std::max(D, std::max(F - double(k) / n, double(k + 1) / n - F));
        }
        // Kolmogorov-Smirnov at the 0.001 level.
        EXPECT_LT(D, 1.95 / std::sqrt(double(n)));
    }
}

// E[weight of passing] = T_i(L) and E[weight of scattering] = sigma_s_i / sigma_t_i (1 - T_i(L))
// in every lane (scattering: lane 7 of a homogeneous hero-lane medium), for the closed forms and
// the tracking estimators alike; the tracked transmittance estimate averages to T_i(L) too. A
// constant medium driven through tracking therefore agrees with the closed form. The null-collision
// weight 1 - (sigma_t_i - m) / sigma_bar fails this in the lanes above the smallest extinction.
TEST(BasicMediumTest, WeightsReproduceTransmittanceAndScattering)
{
    const float L = 1.5f;
    for (const MediumCase& c : ESTIMATOR_CASES)
    {
        SCOPED_TRACE(c.what);
        Fixture f;
        const RefPtr<BasicMedium> m = makeMedium(c);
        EXPECT_EQ(m->homogeneous, c.constant);
        const int n = c.constant ? 40000 : 20000;
        LaneMeans pass, scatter, tracked;
        for (int k = 0; k < n; ++k)
        {
            SpectralVector w;
            float fwd, rev;
            const float s = m->sampleScatterDistance(f.context, f.o, f.d, f.wl, f.samples, L, w,
                                                     false, fwd, rev);
            ASSERT_FALSE(std::isnan(s));
            if (s >= L)
            {
                pass.add(w);
                scatter.addZero();
            }
            else
            {
                scatter.add(w);
                pass.addZero();
            }
            SpectralVector T;
            m->evaluateTransmittance(f.context, f.o, f.d, f.wl, false, L, f.samples, T, false,
                                     false, fwd, rev);
            tracked.add(T);
        }
        for (int i = 0; i < 8; ++i)
        {
            const double st = c.sigma_a[i] + c.sigma_s[i];
            const double T = std::exp(-st * L);
            const double S = c.sigma_s[i] / st * (1.0 - T);
            EXPECT_NEAR(pass.mean(i), T, 3.0 * pass.error(i) + 1e-6) << "lane " << i;
            // A hero-lane medium's closed form scatters for lane 7 alone (the path keeps only
            // that lane after it).
            if (!m->hero_lane || !m->homogeneous || i == 7)
            {
                EXPECT_NEAR(scatter.mean(i), S, 3.0 * scatter.error(i) + 1e-6) << "lane " << i;
            }
            EXPECT_NEAR(tracked.mean(i), T, 3.0 * tracked.error(i) + 1e-6) << "lane " << i;
        }
    }
}

// The probabilities that sampling reports are those evaluateTransmittance gives for the same
// segment: the density of a scattering at s, the probability of passing L.
TEST(BasicMediumTest, SampledProbabilitiesMatchEvaluated)
{
    for (const MediumCase& c : ESTIMATOR_CASES)
    {
        if (!c.constant)
            continue;
        SCOPED_TRACE(c.what);
        Fixture f;
        const RefPtr<BasicMedium> m = makeMedium(c);
        const float L = 1.0f;
        int passes = 0, scatters = 0;
        for (int k = 0; k < 200; ++k)
        {
            const bool start_event = (k & 1) != 0;
            SpectralVector w, T;
            float fwd, rev, efwd, erev;
            const float s = m->sampleScatterDistance(f.context, f.o, f.d, f.wl, f.samples, L, w,
                                                     start_event, fwd, rev);
            const bool scattered = s < L;
            m->evaluateTransmittance(f.context, f.o, f.d, f.wl, false, scattered ? s : L, f.samples,
                                     T, start_event, scattered, efwd, erev);
            EXPECT_NEAR(fwd, efwd, 1e-5f * efwd);
            EXPECT_NEAR(rev, erev, 1e-5f * erev);
            (scattered ? scatters : passes) += 1;
        }
        EXPECT_GT(passes, 0);
        EXPECT_GT(scatters, 0);
    }
}

TEST(BasicMediumTest, HomogeneousWithoutExtinctionInALane)
{
    Fixture f;
    // Lane 0 neither absorbs nor scatters: m = 0, no scattering, weights T_i / max T.
    SpectralVector sa = lanes(0.0f, 0.3f);
    const MediumCase c{"", sa, SpectralVector(0.0f), true, 0.0f};
    const RefPtr<BasicMedium> m = makeMedium(c);
    EXPECT_FALSE(m->hero_lane);
    SpectralVector w;
    float fwd, rev;
    const float s =
        m->sampleScatterDistance(f.context, f.o, f.d, f.wl, f.samples, 2.0f, w, true, fwd, rev);
    EXPECT_EQ(s, std::numeric_limits<float>::infinity());
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(w[i], std::exp(-sa[i] * 2.0f), 1e-6);
    EXPECT_EQ(fwd, 1.0f);
    EXPECT_EQ(rev, 0.0f); // M m with m = 0
    EXPECT_EQ(m->scatteringAlbedo(f.context, f.o, f.wl), 0.0f);
}

TEST(BasicMediumTest, TrackingGivesUpWithAPassOfWeightZero)
{
    Fixture f;
    // No lane ever collides for real (the smallest extinction is 0) and the segment is far
    // longer than 100000 mean free paths of the majorant.
    const MediumCase c{"", lanes(0.0f, 0.1f), SpectralVector(0.0f), false, 1.0f};
    const RefPtr<BasicMedium> m = makeMedium(c);
    const float L = 1e7f;
    SpectralVector w, T;
    float fwd, rev;
    const float s =
        m->sampleScatterDistance(f.context, f.o, f.d, f.wl, f.samples, L, w, false, fwd, rev);
    EXPECT_GE(s, L);
    EXPECT_TRUE(w.isZero());
    // Lane 0 never ends, so the transmittance loop runs to its limit as well.
    const MediumCase clear{"", SpectralVector(0.0f), SpectralVector(0.0f), false, 1.0f};
    makeMedium(clear)->evaluateTransmittance(f.context, f.o, f.d, f.wl, false, L, f.samples, T,
                                             false, false, fwd, rev);
    EXPECT_TRUE(T.isZero());
}

TEST(BasicMediumTest, ExceededMajorantGivesFiniteWeights)
{
    Fixture f;
    // Lanes up to 3.5 against a majorant of 1.
    const MediumCase c{"", lanes(0.1f, 0.4f), SpectralVector(0.3f), false, 1.0f};
    const RefPtr<BasicMedium> m = makeMedium(c);
    bool negative = false;
    for (int k = 0; k < 5000; ++k)
    {
        SpectralVector w;
        float fwd, rev;
        m->sampleScatterDistance(f.context, f.o, f.d, f.wl, f.samples, 2.0f, w, false, fwd, rev);
        for (int i = 0; i < 8; ++i)
        {
            ASSERT_TRUE(std::isfinite(w[i]));
            negative = negative || w[i] < 0.0f;
        }
    }
    EXPECT_TRUE(negative);
}

TEST(BasicMediumTest, HeterogeneousMediumNeedsAFinitePositiveMajorant)
{
    const float bad[] = {0.0f, -1.0f, std::numeric_limits<float>::infinity(),
                         std::numeric_limits<float>::quiet_NaN()};
    for (float majorant : bad)
    {
        SCOPED_TRACE(majorant);
        const MediumCase c{"", SpectralVector(0.1f), SpectralVector(0.1f), false, majorant};
        try
        {
            makeMedium(c);
            ADD_FAILURE() << "accepted";
        }
        catch (const MediumExcep& e)
        {
            EXPECT_EQ(e.what(), "Medium 'test medium': max_extinction_coeff must be finite and "
                                "positive for a medium whose coefficients vary in space.");
        }
    }
    // A homogeneous medium does not use it.
    const MediumCase ok{"", SpectralVector(0.1f), SpectralVector(0.1f), true, 0.0f};
    EXPECT_NO_THROW(makeMedium(ok));
}

TEST(BasicMediumTest, AlbedoCoefficientAndFastSSS)
{
    Fixture f;
    const SpectralVector sa = lanes(0.2f, 0.1f), ss = lanes(1.0f, 0.1f);
    const RefPtr<BasicMedium> hero = makeMedium({"", sa, ss, true, 0.0f});
    ASSERT_TRUE(hero->hero_lane);
    // max sigma_s (1.7) over sigma_t of lane 7 (0.9 + 1.7).
    EXPECT_FLOAT_EQ(hero->scatteringAlbedo(f.context, f.o, f.wl), 1.7f / 2.6f);
    const RefPtr<BasicMedium> grey = makeMedium({"", sa, SpectralVector(0.5f), true, 0.0f});
    ASSERT_FALSE(grey->hero_lane);
    // 0.5 over the smallest sigma_t (0.7).
    EXPECT_FLOAT_EQ(grey->scatteringAlbedo(f.context, f.o, f.wl), 0.5f / 0.7f);
    EXPECT_FLOAT_EQ(hero->scatteringCoefficient(f.context, f.o, 600.0f), 1.7f);
    EXPECT_EQ(hero->maxExtinction(f.o, f.d, f.wl), 0.0f);

    SpectralVector out;
    hero->fastSSSTransmittance(f.context, f.o, f.d, f.wl, false, 0.7f, f.samples, out);
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(out[i], std::exp(-std::sqrt(3.0 * sa[i] * (sa[i] + ss[i])) * 0.7), 1e-6);
}

TEST(BasicMediumTest, LaneExponentials)
{
    // Within 2 ulp of the library's exponential over the range the media use.
    MersenneTwister mt(9);
    for (int k = 0; k < 20000; ++k)
    {
        SpectralVector x;
        for (int i = 0; i < 8; ++i)
            x[i] = -87.0f * MersenneTwister::unitFloat(mt.genrandInt32()) + (i == 0 ? 0.0f : 0.5f);
        const SpectralVector e = expLanes(x);
        for (int i = 0; i < 8; ++i)
        {
            const double expected = std::exp(double(x[i]));
            ASSERT_NEAR(e[i], expected, 2.5e-7 * expected) << x[i];
        }
    }
    EXPECT_EQ(expLanes(SpectralVector(0.0f))[3], 1.0f);
    EXPECT_EQ(expLanes(SpectralVector(-100.0f))[5], 0.0f);
    EXPECT_EQ(expLanes(SpectralVector(-std::numeric_limits<float>::infinity()))[0], 0.0f);

    // Transmittances over an infinite length: 1 where nothing attenuates, else 0; never NaN.
    const float inf = std::numeric_limits<float>::infinity();
    const SpectralVector T = transmittanceLanes(lanes(0.0f, 0.5f), inf);
    EXPECT_EQ(T[0], 1.0f);
    for (int i = 1; i < 8; ++i)
        EXPECT_EQ(T[i], 0.0f);
    const SpectralVector U = transmittanceLanes(lanes(0.0f, 0.5f), 2.0f);
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(U[i], std::exp(-0.5 * i * 2.0), 2.5e-7);
}

TEST(BasicMediumTest, InfiniteSegmentWithAClearLane)
{
    Fixture f;
    // Lane 0 is clear: m = 0, so nothing scatters and only lane 0 comes through.
    const MediumCase c{"", lanes(0.0f, 0.3f), SpectralVector(0.0f), true, 0.0f};
    const RefPtr<BasicMedium> m = makeMedium(c);
    const float inf = std::numeric_limits<float>::infinity();
    SpectralVector w, T;
    float fwd, rev;
    const float s =
        m->sampleScatterDistance(f.context, f.o, f.d, f.wl, f.samples, inf, w, false, fwd, rev);
    EXPECT_GE(s, inf);
    EXPECT_EQ(w[0], 1.0f);
    for (int i = 1; i < 8; ++i)
        EXPECT_EQ(w[i], 0.0f);
    m->evaluateTransmittance(f.context, f.o, f.d, f.wl, false, inf, f.samples, T, false, false, fwd,
                             rev);
    EXPECT_EQ(T[0], 1.0f);
    EXPECT_EQ(T[7], 0.0f);
}
