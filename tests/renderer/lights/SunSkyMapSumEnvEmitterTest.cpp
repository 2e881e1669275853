/*
 * Checks a weighted sum of a sun-and-sky light and a uniform light against its two parts. The
 * fixture keeps handles to both parts, so the tests can evaluate them directly and work out what
 * the sum should report. One test switches a part off with a zero weight, one compares evaluation
 * term by term, and one sets the random draws of an even mixture against the reported density.
 * Weights scale the radiance, while densities are mixed by selection probability.
 */
#include "renderer/lights/SunSkyMapSumEnvEmitter.h"

#include "foundation/MersenneTwister.h"
#include "foundation/PrintOutput.h"
#include "foundation/TaskManager.h"
#include "renderer/lights/IsotropicEnvEmitter.h"
#include "renderer/lights/SkyLight.h"
#include "renderer/lights/SunFrame.h"
#include "renderer/base/SampleSource.h"
#include "renderer/spectra/AnalyticSpectra.h"
#include "renderer/base/ThreadContext.h"
#include "tests/renderer/StatisticsTestSupport.h"
#include "tests/renderer/lights/EnvEmitterTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
const float kInvFourPi = 0.0795774715f;

// s has unit length (0.2304 + 0.36 + 0.4096 = 1); 2, 6 and 9 are the layers of sky, sun and
// uniform light. prepare is called on the sum alone, and the tests then evaluate the parts without
// preparing them.
struct Fixture
{
    Fixture(float wa, float wb)
        : s(0.48f, -0.6f, 0.64f, 0.0f),
          sky(new SkyLight(s[0], s[1], s[2], false, true, log, 2, 2.0, 6)),
          uniform(new IsotropicEnvEmitter(new PeakSpectrum(500.0f, 600.0f, 3.0f, 0.5f), 9)),
          sum(new SunSkyMapSumEnvEmitter(sky, uniform, wa, wb))
    {
        TaskManager tasks(0);
        sum->prepare(log, tasks);
    }
    // Members are initialised in declaration order, whatever the constructor's list says. log and
    // s must stay above sky, and sky and uniform above sum, because the later ones are built from
    // them.
    BufferedPrintOutput log;
    Vec4f s;
    RefPtr<SkyLight> sky;
    RefPtr<IsotropicEnvEmitter> uniform;
    RefPtr<SunSkyMapSumEnvEmitter> sum;
    ThreadContext context;
    SpectralVector w = envtest::testWavelengths();
};
} // namespace

// With one weight 0 every draw comes from the other part, and the parts' densities are weighted
// by the selection probabilities.
TEST(SunSkyMapSumEnvEmitterTest, AZeroWeightSamplesOnlyTheOtherPart)
{
    for (int which = 0; which < 2; ++which)
    {
        SCOPED_TRACE(which);
        Fixture f(which == 0 ? 0.0f : 1.5f, which == 0 ? 2.0f : 0.0f);
        EXPECT_EQ(f.sum->getSunSkyProbability(), which == 0 ? 0.0f : 1.0f);
        MersenneTwister mt(7);
        SampleSource source;
        source.rng = &mt;
        int mismatches = 0, in_sun = 0;
        for (int n = 0; n < 2000; ++n)
        {
            Vec4f d;
            SpectralVector r;
            float pn, pf;
            int32_t layer;
            f.sum->sampleDirection(f.context, source, f.w, nullptr, false, d, r, pn, pf, layer);
            EnvEmission a, b;
            f.sky->evaluate(f.context, d, f.w, nullptr, false, true, a);
            f.uniform->evaluate(f.context, d, f.w, nullptr, false, true, b);
            const bool sun = insideSunDisc(d, f.s, 1.0791654e-5f);
            in_sun += sun;
            // The chosen part has probability 1, so its density comes back undiluted, while its
            // radiance is scaled by the weight.
            const float expected_pdf = which == 0 ? kInvFourPi : a.pdfWithNormal;
            const SpectralVector expected_radiance =
                which == 0 ? b.radiance * 2.0f : a.radiance * 1.5f;
            mismatches += std::fabs(pn - expected_pdf) > 1e-5f * expected_pdf || pf != pn;
            // The layer comes from the sky part even when the uniform light made the draw, so 9 is
            // not expected here.
            mismatches += layer != a.layerIndex || layer != (sun ? 6 : 2);
            for (int k = 0; k < 8; ++k)
                mismatches += std::fabs(r[k] - expected_radiance[k]) >
                              1e-5f * expected_radiance[k] + 1e-30f;
        }
        EXPECT_EQ(mismatches, 0);
        // The disc covers about 5.4e-6 of the sphere, so 2000 uniform draws hit it about 0.01
        // times on average; the sky part sends more than half of its draws there.
        EXPECT_TRUE(which == 0 ? in_sun < 5 : in_sun > 1000) << in_sun;
    }
}

TEST(SunSkyMapSumEnvEmitterTest, EvaluateSumsTheWeightedPartsAndKeepsTheSunSkyLayer)
{
    Fixture f(1.5f, 2.0f);
    EXPECT_EQ(f.sum->getMaxLayerIndex(), 9u);
    EXPECT_EQ(f.sum->getSunDirection()[0], f.sky->getSunDirection()[0]);
    EXPECT_FALSE(f.sum->isSunSky());
    // The sun's centre, the zenith and a direction below the horizon.
    for (const Vec4f& d : {f.s, Vec4f(0, 0, 1, 0), Vec4f(0.6f, 0.0f, -0.8f, 0.0f)})
    {
        EnvEmission e, a, b;
        f.sum->evaluate(f.context, d, f.w, nullptr, false, true, e);
        f.sky->evaluate(f.context, d, f.w, nullptr, false, true, a);
        f.uniform->evaluate(f.context, d, f.w, nullptr, false, true, b);
        EXPECT_EQ(e.layerIndex, a.layerIndex);
        // Two non-zero weights give each part a chance of one half, even though 1.5 and 2.0
        // differ; the weights appear in the radiance alone.
        EXPECT_FLOAT_EQ(e.pdfWithNormal, 0.5f * a.pdfWithNormal + 0.5f * b.pdfWithNormal);
        for (int k = 0; k < 8; ++k)
            EXPECT_FLOAT_EQ(e.radiance[k], 1.5f * a.radiance[k] + 2.0f * b.radiance[k]);
    }
}

TEST(SunSkyMapSumEnvEmitterTest, TheMixtureFollowsItsDensity)
{
    Fixture f(1.0f, 1.0f);
    MersenneTwister mt(21);
    SampleSource source;
    source.rng = &mt;
    int mismatches = 0, in_sun = 0;
    const int n = 40000;
    const stats::ChiSquareResult r = stats::directionChiSquareTest(
        [&](stats::Direction& out)
        {
            Vec4f d;
            SpectralVector radiance;
            float pn, pf;
            int32_t layer;
            f.sum->sampleDirection(f.context, source, f.w, nullptr, false, d, radiance, pn, pf,
                                   layer);
            EnvEmission e;
            f.sum->evaluate(f.context, d, f.w, nullptr, false, true, e);
            mismatches += std::fabs(e.pdfWithNormal - pn) > 1e-5f * pn || e.layerIndex != layer;
            const bool sun = insideSunDisc(d, f.s, 1.0791654e-5f);
            in_sun += sun;
            out = {d[0], d[1], d[2]};
            // Sun draws are left out here and the density below is 0 in the disc, so both sides of
            // the chi-square test cover the same directions.
            return !sun;
        },
        [&](const stats::Direction& d)
        {
            const Vec4f v(static_cast<float>(d.x), static_cast<float>(d.y),
                          static_cast<float>(d.z), 0.0f);
            if (insideSunDisc(v, f.s, 1.0791654e-5f))
                return 0.0;
            EnvEmission e;
            f.sum->evaluate(f.context, v, f.w, nullptr, false, true, e);
            return static_cast<double>(e.pdfWithNormal);
        },
        n, stats::SphereGrid());
    EXPECT_GT(r.p_value, 1e-4) << r.statistic;
    EXPECT_EQ(mismatches, 0);
    // 0.33 of 40000 is 13200 hits, with about 470 allowed either way. Half of the draws go to the
    // sky part, so about 0.66 of its own draws aim at the sun.
    EXPECT_NEAR(in_sun, 0.33 * n, 5.0 * std::sqrt(0.33 * 0.67 * n));
}
