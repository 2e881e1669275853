#pragma once

// Drives a PathBuilder directly, without a renderer or threads: quasi-random sample points from
// a PerThreadSampleGenerator of one's own sample pool, one path per point, the splats handed to
// a callback or sent through a SplatBuffer and a splatter into a film. Also the small worlds and
// statistics the path-builder tests share.

#include "renderer/film/MasterBuffer.h"
#include "renderer/film/SplatBuffer.h"
#include "renderer/film/Splatter.h"
#include "renderer/integrators/SamplePool.h"
#include "renderer/materials/Diffuse.h"
#include "renderer/base/Ray.h"
#include "renderer/base/SampleSource.h"
#include "renderer/spectra/AnalyticSpectra.h"
#include "renderer/textures/ConstantMatParameters.h"
#include "renderer/integrators/MLTPathTracer.h"
#include "renderer/integrators/PathBuilder.h"
#include "renderer/integrators/PerThreadSampleGenerator.h"
#include "renderer/base/PrimarySampleVector.h"
#include "renderer/spectra/SampleWavelengths.h"
#include "renderer/base/ThreadContext.h"
#include "renderer/world/World.h"
#include "foundation/MersenneTwister.h"
#include "foundation/PrintOutput.h"
#include "foundation/TaskManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace pathtest
{
// A world filled by the test and built with its settings (which also become the world's own,
// as the render driver assigns them).
struct TestWorld
{
    void build()
    {
        world.settings = settings;
        world.build(context, "", "", "", 450.0, settings, &log, tasks, nullptr);
    }

    TaskManager tasks{1};
    BufferedPrintOutput log;
    ThreadContext context;
    RendererSettings settings;
    World world;
};

inline RefPtr<SpectrumMatParameter> uniformParam(float value)
{
    return new ConstantSpectrumMatParameter(RefPtr<Spectrum>(new UniformSpectrum(value)));
}

// A Diffuse of the same albedo and emission at every wavelength; albedo 0 is the black,
// path-ending material, emission 0 none.
inline RefPtr<Material> diffuse(float albedo, float emission = 0.f,
                                const MaterialCommonSettings& common = MaterialCommonSettings(),
                                int32_t layer = 0)
{
    return new Diffuse(albedo > 0.f ? uniformParam(albedo) : RefPtr<SpectrumMatParameter>(),
                       nullptr, nullptr,
                       emission > 0.f ? uniformParam(emission) : RefPtr<SpectrumMatParameter>(),
                       nullptr, nullptr, layer, false, common);
}

// One path aimed at the film position (x, y): the other sample dimensions come from a
// generator seeded with seed.
class AimedPaths
{
public:
    const SplatList& pathAt(PathBuilder& builder, float x, float y, uint32_t seed = 1u)
    {
        MersenneTwister mt(seed);
        for (float& v : samples)
            v = SampleSource::toUnit(mt.genrandInt32());
        samples[2] = x;
        samples[3] = y;
        builder.buildPath(samples, 32, nullptr, splats);
        return splats;
    }

    float samples[32];
    SplatList splats;
};

// One render thread's sampling, without the thread.
class PathDriver
{
public:
    explicit PathDriver(PathBuilder& builder_, int32_t seed = 1) : builder(builder_), pool(seed)
    {
        generator.setPool(&pool);
    }

    // The splats of the path of the next sample point.
    const SplatList& next()
    {
        generator.getSamples(samples);
        builder.buildPath(samples, PerThreadSampleGenerator::NUM_DIMS, nullptr, splats);
        return splats;
    }

    // Builds n paths, calling on_path(splats) after each.
    template <class OnPath> void run(uint64_t n, OnPath&& on_path)
    {
        for (uint64_t i = 0; i < n; ++i)
            on_path(next());
    }

    // Builds n paths into the film through a batch of batch_size splats, flushed at the end,
    // and counts the samples; returns n.
    uint64_t renderToFilm(uint64_t n, MasterBuffer& film, Splatter& splatter,
                          uint32_t batch_size = 2048)
    {
        SplatBuffer batch(batch_size, film);
        for (uint64_t i = 0; i < n; ++i)
        {
            const SplatList& list = next();
            for (uint64_t k = 0; k < list.count; ++k)
                batch.append(list.splats[k], splatter);
        }
        batch.flush(splatter);
        film.addSamples(static_cast<double>(n));
        return n;
    }

    PathBuilder& builder;
    SamplePool pool;
    PerThreadSampleGenerator generator;
    alignas(16) float samples[PerThreadSampleGenerator::NUM_DIMS];
    SplatList splats;
};

// The sum of a channel of the light-layer splats of one path (0 X, 1 Y, 2 Z), optionally only
// those inside the film rectangle [x0, x1) x [y0, y1).
inline double layerSum(const SplatList& list, int channel, float x0 = 0.f, float y0 = 0.f,
                       float x1 = 1.f, float y1 = 1.f)
{
    double s = 0.0;
    for (uint64_t k = 0; k < list.count; ++k)
    {
        const Splat& sp = list.splats[k];
        if (sp.target >= Splat::kAlphaTarget)
            continue;
        if (sp.x < x0 || sp.x >= x1 || sp.y < y0 || sp.y >= y1)
            continue;
        s += channel == 0 ? sp.c0 : channel == 1 ? sp.c1 : sp.c2;
    }
    return s;
}

// The mean of a sequence of per-path values and its standard error from the means of
// consecutive batches (which stay honest for correlated quasi-random sequences).
class BatchMeans
{
public:
    explicit BatchMeans(int batches_ = 32) : batches(batches_) {}
    void add(double x) { values.push_back(x); }
    size_t count() const { return values.size(); }
    double mean() const
    {
        double s = 0.0;
        for (double v : values)
            s += v;
        return values.empty() ? 0.0 : s / static_cast<double>(values.size());
    }
    double standardError() const
    {
        const size_t per = values.size() / static_cast<size_t>(batches);
        if (per == 0)
            return INFINITY;
        std::vector<double> means(static_cast<size_t>(batches), 0.0);
        for (int b = 0; b < batches; ++b)
        {
            for (size_t i = 0; i < per; ++i)
                means[static_cast<size_t>(b)] += values[static_cast<size_t>(b) * per + i];
            means[static_cast<size_t>(b)] /= static_cast<double>(per);
        }
        double m = 0.0;
        for (double v : means)
            m += v;
        m /= batches;
        double var = 0.0;
        for (double v : means)
            var += (v - m) * (v - m);
        var /= (batches - 1);
        return std::sqrt(var / batches);
    }

private:
    int batches;
    std::vector<double> values;
};

// The real tracer, with every path's sum of one channel (default Y) recorded for the statistics.
class RecordingTracer : public PathBuilder
{
public:
    RecordingTracer(ThreadContext& context, const World& world, MersenneTwister& rng,
                    const RendererSettings& settings, int channel_ = 1)
        : tracer(new MLTPathTracer(context, world, rng, settings)), channel(channel_)
    {
    }

    void buildPath(const float* samples, int32_t count, PrimarySampleVector* vector,
                   SplatList& out) override
    {
        tracer->buildPath(samples, count, vector, out);
        y.add(layerSum(out, channel));
    }
    std::string getStatsString(double a, double b) override { return tracer->getStatsString(a, b); }
    void resetStats() override { tracer->resetStats(); }
    void prepare() override { tracer->prepare(); }
    void setMaxContribution(float v) override { tracer->setMaxContribution(v); }
    void setRealtime(bool r) override { tracer->setRealtime(r); }

    RefPtr<MLTPathTracer> tracer;
    int channel;
    BatchMeans y{16};
};

// Whether two estimates agree within k combined standard errors.
inline bool agree(const BatchMeans& a, const BatchMeans& b, double k = 4.0)
{
    const double se = std::sqrt(a.standardError() * a.standardError() +
                                b.standardError() * b.standardError());
    return std::fabs(a.mean() - b.mean()) <= k * se;
}

// The mean over n paths of the radiance along the ray (the lanes' sum: every lane carries 1/8
// of its wavelength's radiance), with its standard error. Also checks that the estimate of
// every path is finite and not negative.
inline BatchMeans rayRadiance(MLTPathTracer& tracer, const Vec4f& origin, const Vec4f& dir,
                              int n, uint32_t seed = 5489u)
{
    MersenneTwister mt(seed);
    SampleSource source;
    source.rng = &mt;
    BatchMeans est;
    const Ray ray(origin, dir, 0.f);
    for (int i = 0; i < n; ++i)
    {
        SpectralVector wavelengths;
        sampleWavelengths(wavelengths, source.freshValue());
        SpectralVector out;
        tracer.computeRadiance({}, wavelengths, ray, source, out, 0.0);
        const double v = out.sum();
        EXPECT_TRUE(std::isfinite(v) && v >= 0.0) << v;
        est.add(v);
    }
    return est;
}
} // namespace pathtest
