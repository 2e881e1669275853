#pragma once

#include "renderer/film/RendererSettings.h"
#include "renderer/media/Medium.h"
#include "renderer/base/SpectralVector.h"
#include "renderer/integrators/PathBuilder.h"
#include "renderer/integrators/RegionSampler.h"
#include "foundation/Vec4f.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class FullHitInfo;
class MersenneTwister;
class ThreadContext;
class World;
struct SampleSource;

// The auxiliary passes for compositing: a camera ray is followed through the surfaces it may
// pass (objects the camera does not see, and, for passes that ask for it, surfaces whose
// pass-through weight keeps the product of the weights above 1/2), and the subclass turns the
// first surface that stops it into a value of light layer 0. Paths of one pass allocate
// nothing beyond the growth of the splat list.
class SimpleCompositingPassTracer : public PathBuilder
{
public:
    SimpleCompositingPassTracer(ThreadContext& thread_context, const World& world,
                                MersenneTwister& rng, const RendererSettings& settings);
    ~SimpleCompositingPassTracer() override;

    SimpleCompositingPassTracer(const SimpleCompositingPassTracer&) = delete;
    SimpleCompositingPassTracer& operator=(const SimpleCompositingPassTracer&) = delete;

    void buildPath(const float* samples, int32_t sample_count, PrimarySampleVector* vector,
                   SplatList& out) override;
    std::string getStatsString(double, double) override { return std::string(); }
    void resetStats() override {}
    // Re-reads the render regions of the world's settings.
    void prepare() override;
    void setMaxContribution(float) override {}
    void setRealtime(bool) override {}

    // The value of the pass at the surface that stopped the camera ray: distance is the length
    // of the ray from the lens to the hit, through_weight the product of the pass-through
    // weights of the surfaces passed.
    virtual void evalPassAtHit(const SpectralVector& wavelengths, const Vec4f& ray_dir,
                               const FullHitInfo& hit, const MediumStack& media,
                               SampleSource& sample_source, double time, float distance,
                               float through_weight) = 0;
    // Whether the ray passes surfaces by their pass-through weight.
    virtual bool passesThroughTransparent() const = 0;

    // accumulator[layer] += value x regions area, so that sampling only the regions leaves the
    // covered pixels' values unchanged.
    void addToLayer(float v0, float v1, float v2, uint32_t layer);

    uint64_t pathsTraced() const { return paths_traced; }
    float regionsArea() const { return regions.regions_area; }

protected:
    ThreadContext& thread_context;
    const World& world;
    MersenneTwister& rng;
    RegionSampler regions;
    RendererSettings settings;
    uint64_t paths_traced;
    std::vector<std::array<float, 3>> layer_accumulators;
    MediumStack medium_stack;
};

// 1 / (d + 1) of the distance d to the first surface.
class DepthTracer : public SimpleCompositingPassTracer
{
public:
    using SimpleCompositingPassTracer::SimpleCompositingPassTracer;
    void evalPassAtHit(const SpectralVector& wavelengths, const Vec4f& ray_dir,
                       const FullHitInfo& hit, const MediumStack& media,
                       SampleSource& sample_source, double time, float distance,
                       float through_weight) override;
    bool passesThroughTransparent() const override { return true; }
};

// The identifier colour of the first surface's material.
class MaterialIDTracer : public SimpleCompositingPassTracer
{
public:
    using SimpleCompositingPassTracer::SimpleCompositingPassTracer;
    void evalPassAtHit(const SpectralVector& wavelengths, const Vec4f& ray_dir,
                       const FullHitInfo& hit, const MediumStack& media,
                       SampleSource& sample_source, double time, float distance,
                       float through_weight) override;
    bool passesThroughTransparent() const override { return true; }
};

// For shadow-catcher compositing: at a shadow-catcher surface the light arriving with shadows
// and without them, from one light sample (first two channels); (1, 1, 1) on every other
// surface.
class ShadowPassTracer : public SimpleCompositingPassTracer
{
public:
    using SimpleCompositingPassTracer::SimpleCompositingPassTracer;
    void evalPassAtHit(const SpectralVector& wavelengths, const Vec4f& ray_dir,
                       const FullHitInfo& hit, const MediumStack& media,
                       SampleSource& sample_source, double time, float distance,
                       float through_weight) override;
    bool passesThroughTransparent() const override { return true; }

    // The light estimate at a shadow-catcher hit: the mean over the lanes of the reflected
    // light of one light sample, with the shadow ray's transmittance (shadowed) and without
    // (unshadowed).
    void estimateLight(const SpectralVector& wavelengths, const Vec4f& ray_dir,
                       const FullHitInfo& hit, const MediumStack& media,
                       SampleSource& sample_source, double time, float& shadowed_out,
                       float& unshadowed_out);

private:
    MediumStack shadow_medium_stack;
};
