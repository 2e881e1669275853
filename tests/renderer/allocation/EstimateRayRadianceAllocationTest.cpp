#include "renderer/integrators/EstimateRayRadiance.h"

#include "bench/AllocationCounter.h"
#include "renderer/geometry/RaySphere.h"
#include "renderer/lights/IsotropicEnvEmitter.h"
#include "renderer/spectra/AnalyticSpectra.h"
#include "renderer/integrators/MLTPathTracer.h"
#include "tests/foundation/SobolTestSupport.h"
#include "tests/renderer/integrators/PathBuilderTestSupport.h"
#include "tests/renderer/world/WorldTestSupport.h"

#include <gtest/gtest.h>

// This program replaces the global allocation functions with counting ones (AllocationCounter),
// so these tests see every heap allocation of the estimate.

// The allocations of one estimate do not grow with its path count: nothing is allocated per
// path, with paths that escape at once and with paths that bounce off a diffuse sphere.
TEST(EstimateRayRadianceAllocation, NothingIsAllocatedPerPath)
{
    SobolTestSupport::ensureLoaded();
    pathtest::TestWorld scene;
    scene.world.setEnvEmitter(
        new IsotropicEnvEmitter(RefPtr<Spectrum>(new UniformSpectrum(2.f)), 0));
    scene.world.addObject(worldtest::sphereObject(objtest::v4(0, 0, 5, 1), 1.0,
                                                  pathtest::diffuse(0.7f)));
    scene.build();
    MersenneTwister rng(5u);
    MLTPathTracer tracer(scene.context, scene.world, rng, scene.settings);

    for (const float dz : {-1.f, 1.f}) // away from the sphere, towards it
    {
        const Ray ray(Vec4f(0.f, 0.f, 0.f, 1.f), Vec4f(0.f, 0.f, dz, 0.f), 1e-5f);
        auto allocationsOf = [&](uint32_t paths) {
            const uint64_t before = AllocationCounter::allocations();
            const float e = estimateRayRadiance(scene.world, scene.context, tracer, ray, paths,
                                                paths, 550.f, 0.0, 0.0, 3u);
            EXPECT_GT(e, 0.f);
            return AllocationCounter::allocations() - before;
        };
        allocationsOf(16); // warm-up
        const uint64_t few = allocationsOf(16);
        const uint64_t many = allocationsOf(4000);
        EXPECT_GT(few, 0u); // the hook counts: the call's own list and sequence
        EXPECT_EQ(many, few) << "towards " << dz;
    }
}
