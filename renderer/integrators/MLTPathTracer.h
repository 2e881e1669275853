#pragma once

#include "renderer/film/RendererSettings.h"
#include "renderer/media/Medium.h"
#include "renderer/base/SpectralVector.h"
#include "renderer/integrators/PathBuilder.h"
#include "renderer/integrators/RegionSampler.h"
#include "foundation/Vec4f.h"

#include <cstdint>
#include <string>
#include <vector>

class FullHitInfo;
class Material;
class MersenneTwister;
class Object;
class Ray;
class ThreadContext;
class World;
struct SampleSource;

// The unidirectional spectral path tracer (the name is historical: it is also the builder the
// Metropolis renderer mutates when "bidirectional" is off). From one vector of primary samples
// it follows one camera path (or, in receiver mode, one path leaving the receiver quad), samples
// a light at every vertex that can be lit by sampling and weights both strategies by the power
// heuristic, and hands back the path's light-layer sums as splats.
//
// Sample dimensions: 0 time, 1 wavelengths, 2-3 film position, 4-5 lens (or receiver
// direction); every later decision reads on from 6.
//
// One instance belongs to one render thread; nothing in it is shared. After warm-up a path
// allocates nothing: the accumulators are sized once, the medium stacks are fixed arrays, and
// only the splat list and a primary sample vector grow.
class MLTPathTracer : public PathBuilder
{
public:
    // Which strategies carry light into the estimate. Anything but MIS is a test switch: the
    // three agree in expectation, which checks the weights.
    enum class LightStrategy
    {
        MIS,               // both, weighted by the power heuristic
        LightSamplingOnly, // light sampling at every vertex; emitters hit after a non-delta
                           // scatter add nothing
        BSDFSamplingOnly   // no light sampling; every emitter hit counts in full
    };

    MLTPathTracer(ThreadContext& thread_context, const World& world, MersenneTwister& rng,
                  const RendererSettings& settings);
    ~MLTPathTracer() override;

    MLTPathTracer(const MLTPathTracer&) = delete;
    MLTPathTracer& operator=(const MLTPathTracer&) = delete;

    void buildPath(const float* samples, int32_t sample_count, PrimarySampleVector* vector,
                   SplatList& out) override;
    std::string getStatsString(double, double) override { return std::string(); }
    void resetStats() override {}
    // Zeroes the counters and re-reads the render regions from the world's settings.
    void prepare() override;
    void setMaxContribution(float max_contribution_) override { max_contribution = max_contribution_; }
    // Realtime caps the depth at 6; off restores the settings' depth.
    void setRealtime(bool realtime) override;

    // Follows one path from origin along the unit direction dir (w = 0), adding what reaches it
    // into the layer accumulators (which the caller zeroes). throughput is the path's start
    // weight per lane, first_pdf the solid-angle density of the start direction (for the MIS
    // weight of the first hit unless no_mis_at_first_hit). The medium stack must hold the media
    // of the start. Returns the path's foreground flag: false when, with foreground alpha on, the
    // path reached the background without a non-specular bounce.
    //
    // start_normal, when given, is the unit normal of a one-sided surface the path leaves (the
    // receiver quad): the light choice there and at the first hit use it.
    bool tracePath(const Vec4f& origin, const Vec4f& dir, const SpectralVector& throughput,
                   const SpectralVector& wavelengths, SampleSource& sample_source,
                   bool no_mis_at_first_hit, double time, float first_pdf,
                   const Vec4f* start_normal = nullptr);

    void computeRadiance(const std::vector<const Medium*>& media,
                         const SpectralVector& wavelengths, const Ray& ray,
                         SampleSource& sample_source, SpectralVector& out, double time);

    void setLightStrategy(LightStrategy strategy) { light_strategy = strategy; }

    // The twister the paths draw from once their given numbers run out.
    MersenneTwister& randomGenerator() { return rng; }

    const SpectralVector* layerAccumulators() const { return layer_accumulators.data(); }
    uint32_t numLayers() const { return num_layers; }
    uint64_t pathsTraced() const { return paths_traced; }
    // Queries of the object tree so far: closest hits of the path loop and visibility tests of
    // light samples (never reset).
    uint64_t closestHitQueries() const { return closest_hit_queries; }
    uint64_t visibilityQueries() const { return visibility_queries; }
    int32_t maxDepth() const { return max_depth; }
    float maxContribution() const { return max_contribution; }
    const RegionSampler& regionSampler() const { return regions; }

private:
    // A light chosen for a receiving point and sampled: the unit direction to it, the shadow
    // ray's length, the solid-angle density including the choice, the radiance and its layer,
    // and the scale of environment radiance.
    struct LightSample
    {
        SpectralVector radiance;
        Vec4f omega;
        const Object* emitter; // null for the environment
        float dist; // how far the shadow ray goes: just short of an emitter's surface
        float gap;  // the rest of the way to the emitter's point (0 for the environment)
        float p_light;
        float scale;
        uint32_t layer;
    };
    // Chooses a light with the world's choice for (point, normal, two_sided), the choice the
    // hit side weights with, and samples it; env_normal is the normal the environment's
    // direction sampling takes (null for none). False when there is nothing to add.
    bool sampleLight(const Vec4f& point, const Vec4f& normal, bool two_sided,
                     const Vec4f* env_normal, const SpectralVector& wavelengths,
                     SampleSource& sample_source, double time, LightSample& out);
    // The shadow ray from the point to the sampled light through the shadow medium stack
    // (which the caller sets): false when it is blocked; else the transmittance and the
    // forward density factor of what it crossed.
    bool visible(const Vec4f& from, const LightSample& light, float start_offset,
                 bool start_in_medium, bool single_wavelength, const SpectralVector& wavelengths,
                 SampleSource& sample_source, double time, SpectralVector& transmittance_out,
                 float& fwd_factor_out);
    // The weight of a light sample of solid-angle density p_light against the other strategy's
    // density p_other, divided by p_light (the power heuristic); 1 / p_light when unweighted.
    float misFactor(float p_light, float p_other, bool unweighted) const;
    // Light sampling at a surface hit; n_in is the geometric normal turned to the arriving side.
    // Adds into the accumulators; false when the path must end (a failed medium update).
    // unweighted: the vertex is the path's last, so no direction sample competes.
    bool sampleLightAtSurface(const FullHitInfo& hit, const Vec4f& ray_dir, const Vec4f& n_in,
                              bool entering, float error_bound, const SpectralVector& throughput,
                              const SpectralVector& wavelengths, SampleSource& sample_source,
                              bool single_wavelength, double time, bool unweighted);
    void sampleLightInMedium(const Vec4f& pos, const Vec4f& ray_dir, const Medium& medium,
                             float error_bound, const SpectralVector& throughput,
                             const SpectralVector& wavelengths, SampleSource& sample_source,
                             bool single_wavelength, double time, bool unweighted);
    // The light sample at the receiver quad's start point p (normal n), before its path.
    void sampleLightAtReceiver(const Vec4f& p, const Vec4f& n, const SpectralVector& wavelengths,
                               SampleSource& sample_source, double time);
    void addToLayer(uint32_t layer, const SpectralVector& value);

    ThreadContext& thread_context;
    const World& world;
    MersenneTwister& rng;
    // The media the current ray is inside, innermost last; and a scratch copy for shadow rays.
    MediumStack medium_stack;
    MediumStack shadow_medium_stack;
    RegionSampler regions;
    RendererSettings settings;
    uint64_t paths_traced;
    uint64_t paths_since_prepare;
    uint64_t closest_hit_queries;
    uint64_t visibility_queries;
    // One sum per light layer; sized once, to the world's layer count.
    std::vector<SpectralVector> layer_accumulators;
    uint32_t num_layers;
    int32_t max_depth;
    int32_t settings_max_depth;
    bool vignetting;
    bool aperture_diffraction;
    bool foreground_alpha;
    bool clamp_contributions;
    float max_contribution;
    LightStrategy light_strategy;
};
