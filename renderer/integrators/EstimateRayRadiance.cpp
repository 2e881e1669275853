/*
 * Instantiates the estimator template for the real World and MLTPathTracer, whose full definitions
 * are included here so that callers of the header get by with forward declarations.
 */
#include "renderer/integrators/EstimateRayRadiance.h"

#include "renderer/integrators/MLTPathTracer.h"
#include "renderer/world/World.h"

float estimateRayRadiance(const World& world, ThreadContext& thread_context,
                          MLTPathTracer& path_tracer, const Ray& ray, uint32_t min_samples,
                          uint32_t max_samples, float wavelength, double time, double threshold,
                          uint32_t seed)
{
    return rayradiance::estimate(world, thread_context, path_tracer, ray, min_samples,
                                 max_samples, wavelength, time, threshold, seed);
}
