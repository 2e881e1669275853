#pragma once

#include "renderer/base/Ray.h"
#include "renderer/base/SampleSource.h"
#include "renderer/base/SpectralVector.h"
#include "foundation/MersenneTwister.h"
#include "foundation/SobolSequence.h"
#include "foundation/Vec4f.h"

#include <cmath>
#include <cstdint>
#include <vector>

class Medium;
class MLTPathTracer;
class ThreadContext;
class World;

// The mean over paths of the lane mean of each path's value at one wavelength, arriving at the ray's origin along the ray, over paths
// traced by the path tracer that all start with the ray: at most max_samples paths, fewer once
// the relative standard error of the mean falls below threshold (tested from the path of
// zero-based index min_samples on). The first 32 numbers of each path are one point of a
// 32-dimensional Sobol sequence, turned by an offset the seed selects; later numbers come from
// the path tracer's own twister. Non-finite path values are skipped; 0 when max_samples is 0 or
// no value is finite.
//
// Runs on the calling thread; the world is only read, the thread context and the path tracer
// must be the caller's own. Nothing is allocated per path. Throws what the medium query, the
// Sobol sequence (direction numbers not loaded) or the path tracer throws.
float estimateRayRadiance(const World& world, ThreadContext& thread_context,
                          MLTPathTracer& path_tracer, const Ray& ray, uint32_t min_samples,
                          uint32_t max_samples, float wavelength, double time, double threshold,
                          uint32_t seed);

namespace rayradiance
{
// The seed's 32-bit hash h, and the offset h in unit form that every Sobol point of a call
// is turned by.
inline uint32_t seedHash(uint32_t seed)
{
    const uint32_t c = seed ^ 12345391u;
    const uint32_t x = c * 2654435769u;
    const uint32_t y = x ^ ((x << 6) | (x >> 26));
    const uint32_t z = y * 2654435769u;
    return z + ((z << 5) ^ (z >> 12));
}
inline float seedOffset(uint32_t seed) { return MersenneTwister::unitFloat(seedHash(seed)); }

// The estimate over any world and path tracer with the calls it makes:
//   world.getMediaContainingPoint(point, dir, thread_context, time) -> std::vector<const Medium*>
//   tracer.computeRadiance(media, wavelengths, ray, sample_source, out, time)
//   tracer.randomGenerator() -> MersenneTwister&
// so that tests can stand in for either.
template <class WorldT, class TracerT>
float estimate(const WorldT& world, ThreadContext& thread_context, TracerT& tracer,
               const Ray& ray, uint32_t min_samples, uint32_t max_samples, float wavelength,
               double time, double threshold, uint32_t seed)
{
    // The media are asked along a fixed diagonal, not the ray's direction.
    const float d = 1.f / std::sqrt(3.f);
    const std::vector<const Medium*> media =
        world.getMediaContainingPoint(ray.origin, Vec4f(d, d, d, 0.f), thread_context, time);
    SobolSequence sobol(32);
    if (max_samples == 0)
        return 0.f;

    const float offset = seedOffset(seed);
    alignas(16) float point[32];
    SpectralVector wavelengths(wavelength);
    SpectralVector out;

    int32_t n = 0;
    double mean = 0.0, m2 = 0.0;
    uint32_t i = 0, l = 1;
    for (;;)
    {
        sobol.evalPoints(point);
        for (float& v : point)
        {
            const float shifted = v + offset;
            v = shifted - std::floor(shifted);
        }
        SampleSource source;
        source.precomputed = point;
        source.numPrecomputed = 32;
        source.rng = &tracer.randomGenerator();
        source.index = 0;
        source.stride = 1;
        out = SpectralVector(0.f);
        tracer.computeRadiance(media, wavelengths, ray, source, out, time);

        // All lanes carry the one wavelength. A path that kept its 8 lanes weighs each by 1/8;
        // one that went on in the decisive lane alone carries the whole weight there. The lane
        // mean is the same value in both cases, where lane 7 alone would mix the two scales.
        float lane_sum = 0.f;
        for (int k = 0; k < 8; ++k)
            lane_sum += out[k];
        const float v = lane_sum * 0.125f;
        if (std::isfinite(v))
        {
            const int32_t n1 = n + 1;
            const double delta = static_cast<double>(v) - mean;
            mean += delta / n1;
            m2 += (static_cast<double>(v) - mean) * delta;
            const double variance = n1 >= 2 ? m2 / n : 0.0;
            n = n1;
            // The standard error counts every path traced, the skipped ones too. A mean of 0
            // gives a NaN ratio, which never stops.
            if (i >= min_samples && threshold > std::sqrt(variance / l) / mean)
                break;
        }
        ++i;
        ++l;
        if (i >= max_samples)
            break;
    }
    return static_cast<float>(mean);
}
} // namespace rayradiance
