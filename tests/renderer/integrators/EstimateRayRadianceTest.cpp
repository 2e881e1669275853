#include "renderer/integrators/EstimateRayRadiance.h"

#include "renderer/lights/IsotropicEnvEmitter.h"
#include "renderer/spectra/AnalyticSpectra.h"
#include "renderer/integrators/MLTPathTracer.h"
#include "tests/foundation/SobolTestSupport.h"
#include "tests/renderer/integrators/PathBuilderTestSupport.h"
#include "foundation/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace
{
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Stands in for the world: counts the medium queries and answers with a fixed list.
struct MediaWorld
{
    std::vector<const Medium*> getMediaContainingPoint(const Vec4f& point, const Vec4f& dir,
                                                       ThreadContext&, double time) const
    {
        ++queries;
        last_point = point;
        last_dir = dir;
        last_time = time;
        return media;
    }

    std::vector<const Medium*> media{reinterpret_cast<const Medium*>(this)};
    mutable int queries = 0;
    mutable Vec4f last_point, last_dir;
    mutable double last_time = -1.0;
};

// Stands in for the path tracer: path k writes value(k) into every lane, or, as a path gone on
// in its decisive lane alone, 8 value(k) into lane 7 and 0 elsewhere; the first path's draws
// are recorded.
struct ScriptedTracer
{
    void computeRadiance(const std::vector<const Medium*>& media, const SpectralVector& wavelengths,
                         const Ray& ray, SampleSource& source, SpectralVector& out, double time)
    {
        if (paths == 0)
        {
            for (int k = 0; k < 34; ++k)
                first_draws.push_back(source.next1D());
            first_media = media;
            first_wavelengths = wavelengths;
            first_origin = ray.origin;
            first_time = time;
        }
        else if (paths == 1)
        {
            for (int k = 0; k < 32; ++k)
                second_draws.push_back(source.next1D());
        }
        if (single_lane)
        {
            out = SpectralVector(0.f);
            out[7] = 8.f * value(paths);
        }
        else
            out = SpectralVector(value(paths));
        ++paths;
    }
    MersenneTwister& randomGenerator() { return rng; }

    std::function<float(uint32_t)> value = [](uint32_t) { return 1.f; };
    bool single_lane = false;
    uint32_t paths = 0;
    MersenneTwister rng{4242u};
    std::vector<float> first_draws, second_draws;
    std::vector<const Medium*> first_media;
    SpectralVector first_wavelengths;
    Vec4f first_origin;
    double first_time = -1.0;
};

class EstimateRayRadianceTest : public ::testing::Test
{
protected:
    void SetUp() override { SobolTestSupport::ensureLoaded(); }

    float estimate(uint32_t min_samples, uint32_t max_samples, double threshold,
                   uint32_t seed = 0)
    {
        return rayradiance::estimate(world, context, tracer, ray, min_samples, max_samples, 550.f,
                                     0.25, threshold, seed);
    }

    MediaWorld world;
    ThreadContext context;
    ScriptedTracer tracer;
    Ray ray{Vec4f(1.f, 2.f, 3.f, 1.f), Vec4f(0.f, 0.f, 1.f, 0.f), 1e-5f};
};
} // namespace

// Each seed's hash and offset; the first path reads the all-zero Sobol point turned by the
// offset in all 32 dimensions, the second the point (1/2, ..., 1/2) turned likewise; draws past
// the 32nd come from the tracer's twister.
TEST_F(EstimateRayRadianceTest, SeedsSelectTheOffsetOfEveryPoint)
{
    struct Case
    {
        uint32_t seed, hash;
        float offset;
    };
    const Case cases[] = {{0u, 155489619u, 0.036202744f}, {1u, 548517411u, 0.12771165f}};
    for (const Case& c : cases)
    {
        EXPECT_EQ(rayradiance::seedHash(c.seed), c.hash);
        EXPECT_EQ(rayradiance::seedOffset(c.seed), c.offset);
        tracer = ScriptedTracer();
        MersenneTwister expected_rng(4242u);
        estimate(0, 2, 0.0, c.seed);
        ASSERT_EQ(tracer.first_draws.size(), 34u);
        for (int k = 0; k < 32; ++k)
            EXPECT_EQ(tracer.first_draws[k], c.offset) << k;
        EXPECT_EQ(tracer.first_draws[32], SampleSource::toUnit(expected_rng.genrandInt32()));
        EXPECT_EQ(tracer.first_draws[33], SampleSource::toUnit(expected_rng.genrandInt32()));
        ASSERT_EQ(tracer.second_draws.size(), 32u);
        for (int k = 0; k < 32; ++k)
            EXPECT_EQ(tracer.second_draws[k], 0.5f + c.offset) << k;
    }
    // The offset wraps round 1: (x + o) - floor(x + o).
    EXPECT_GT(rayradiance::seedOffset(2u), 0.f);
    EXPECT_LT(rayradiance::seedOffset(0xFFFFFFFFu), 1.f);
}

// What every path is handed, and the medium query along the fixed diagonal from the origin.
TEST_F(EstimateRayRadianceTest, PathsGetTheMediaTheWavelengthTheRayAndTheTime)
{
    estimate(0, 3, 0.0);
    EXPECT_EQ(world.queries, 1);
    const float d = 1.f / std::sqrt(3.f);
    for (int k = 0; k < 3; ++k)
    {
        EXPECT_EQ(world.last_point[k], ray.origin[k]);
        EXPECT_EQ(world.last_dir[k], d);
    }
    EXPECT_EQ(world.last_dir[3], 0.f);
    EXPECT_EQ(world.last_time, 0.25);
    EXPECT_EQ(tracer.first_media, world.media);
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(tracer.first_wavelengths[k], 550.f);
    EXPECT_EQ(tracer.first_origin[2], 3.f);
    EXPECT_EQ(tracer.first_time, 0.25);
}

TEST_F(EstimateRayRadianceTest, NoPathsGiveZeroButStillQueryTheMediaAndMakeTheSequence)
{
    EXPECT_EQ(estimate(0, 0, 0.5), 0.f);
    EXPECT_EQ(tracer.paths, 0u);
    EXPECT_EQ(world.queries, 1);
    // The sequence is made even then: without direction numbers it cannot be.
    freeSobolDirectionNumbers();
    EXPECT_THROW(estimate(0, 0, 0.5), Vestra::Exception);
    SobolTestSupport::ensureLoaded();
    EXPECT_EQ(world.queries, 2);
}

// The plain mean of every finite value of exactly max paths when the threshold is 0.
TEST_F(EstimateRayRadianceTest, ThresholdZeroTracesEveryPath)
{
    tracer.value = [](uint32_t k) {
        if (k % 997 == 3)
            return kNaN;
        if (k % 1009 == 5)
            return kInf;
        return 0.25f + static_cast<float>(k % 13);
    };
    double sum = 0.0;
    int finite = 0;
    for (uint32_t k = 0; k < 26000; ++k)
        if (std::isfinite(tracer.value(k)))
        {
            sum += tracer.value(k);
            ++finite;
        }
    const float mean = estimate(26000, 26000, 0.0);
    EXPECT_EQ(tracer.paths, 26000u);
    EXPECT_FLOAT_EQ(mean, static_cast<float>(sum / finite));
}

// With a constant value the standard error is 0 from the first path on, so the estimate stops
// at the first path allowed to stop: index min, the (min + 1)-th path. A mean of 0 never stops.
TEST_F(EstimateRayRadianceTest, TheEarliestStopIsAfterPathMinPlusOne)
{
    struct Case
    {
        uint32_t min_samples, max_samples;
        float value;
        uint32_t traced;
    };
    const Case cases[] = {
        {0, 100, 2.f, 1}, {10, 100, 2.f, 11}, {10, 11, 2.f, 11},
        {10, 5, 2.f, 5},  {3, 40, 0.f, 40},
    };
    for (const Case& c : cases)
    {
        tracer = ScriptedTracer();
        const float v = c.value;
        tracer.value = [v](uint32_t) { return v; };
        EXPECT_EQ(estimate(c.min_samples, c.max_samples, 0.5), v);
        EXPECT_EQ(tracer.paths, c.traced) << c.min_samples << " " << c.max_samples;
    }
}

// Values 2, NaN, 4, 3: after the third path two values are accepted, mean 3, sample variance 2,
// and the error divides by the 3 paths traced: sqrt(2 / 3) / 3 = 0.2722. A threshold just above
// stops there; one just below does not, and neither would dividing by the 2 accepted values
// (0.333) or taking the population variance (0.192 < 0.2).
TEST_F(EstimateRayRadianceTest, TheStopTestDividesByThePathsTraced)
{
    struct Case
    {
        double threshold;
        uint32_t traced;
        float mean;
    };
    const Case cases[] = {{0.28, 3, 3.f}, {0.26, 4, 3.f}, {0.2, 4, 3.f}};
    for (const Case& c : cases)
    {
        tracer = ScriptedTracer();
        tracer.value = [](uint32_t k) {
            const float values[] = {2.f, kNaN, 4.f, 3.f};
            return values[k];
        };
        EXPECT_EQ(estimate(2, 4, c.threshold), c.mean);
        EXPECT_EQ(tracer.paths, c.traced) << c.threshold;
    }
}

TEST_F(EstimateRayRadianceTest, NoFiniteValueGivesZero)
{
    tracer.value = [](uint32_t k) {
        const float values[] = {kNaN, kInf, -kInf};
        return values[k % 3];
    };
    EXPECT_EQ(estimate(0, 9, 0.5), 0.f);
    EXPECT_EQ(tracer.paths, 9u);
}

// With the real path tracer in a world of only a uniform environment every path escapes at once:
// each value, and so the estimate, is the start weight 0.125 times the environment's radiance at
// the wavelength.
TEST_F(EstimateRayRadianceTest, AnEnvironmentAloneGivesAnEighthOfItsRadiance)
{
    RefPtr<Spectrum> sky(new BlackBodySpectrum(5000.f, 1e-9f));
    pathtest::TestWorld scene;
    scene.world.setEnvEmitter(new IsotropicEnvEmitter(sky, 0));
    scene.build();
    ASSERT_EQ(scene.world.env_scale, 1.f);
    MersenneTwister rng(3u);
    MLTPathTracer tracer_(scene.context, scene.world, rng, scene.settings);
    for (const float wavelength : {420.f, 550.f, 690.f})
    {
        const float L = sky->evaluate(wavelength);
        ASSERT_GT(L, 0.f);
        const float e = estimateRayRadiance(scene.world, scene.context, tracer_, ray, 50, 50,
                                            wavelength, 0.0, 0.0, 17u);
        // The lane mean sums eight equal floats: a few units of rounding.
        EXPECT_NEAR(e, 0.125f * L, 2e-6f * L) << wavelength;
    }
    EXPECT_EQ(tracer_.pathsTraced(), 150u);
}

// Paths that keep their 8 lanes and paths that go on in lane 7 alone (dispersion, wavelength-
// dependent media) are counted on one scale: each contributes its lane mean.
TEST_F(EstimateRayRadianceTest, APathInOneLaneCountsAsMuchAsOneInEight)
{
    tracer.value = [](uint32_t k) { return 0.5f + 0.25f * (float)(k % 3); };
    const float eight = estimate(30, 30, 0.0);
    tracer = ScriptedTracer();
    tracer.value = [](uint32_t k) { return 0.5f + 0.25f * (float)(k % 3); };
    tracer.single_lane = true;
    const float one = estimate(30, 30, 0.0);
    EXPECT_FLOAT_EQ(one, eight);
    // Half of the paths in one lane, half in eight: still the mean of the values.
    tracer = ScriptedTracer();
    tracer.value = [](uint32_t) { return 2.f; };
    struct Alternating
    {
        ScriptedTracer& t;
        void computeRadiance(const std::vector<const Medium*>& media, const SpectralVector& w,
                             const Ray& r, SampleSource& s, SpectralVector& out, double time)
        {
            t.single_lane = (t.paths % 2) == 1;
            t.computeRadiance(media, w, r, s, out, time);
        }
        MersenneTwister& randomGenerator() { return t.randomGenerator(); }
    } alternating{tracer};
    EXPECT_FLOAT_EQ(rayradiance::estimate(world, context, alternating, ray, 10, 10, 550.f, 0.25,
                                          0.0, 0),
                    2.f);
}
