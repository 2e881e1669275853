// The scattering calls of the materials allocate nothing: counted by the sanitizer's allocation
// hook, which sees every malloc and operator new of the process.
#include "tests/renderer/materials/MaterialContractRows.h"
#include "tests/renderer/materials/MaterialTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang announces the sanitizer through __has_feature, which must be tested for existence first
// because other preprocessors may fail to parse the call. GCC defines __SANITIZE_ADDRESS__
// instead.
#define VESTRA_TEST_ALLOCATION_HOOK 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VESTRA_TEST_ALLOCATION_HOOK 1
#endif

#ifdef VESTRA_TEST_ALLOCATION_HOOK
#include <sanitizer/allocator_interface.h>
#endif

using namespace mattest;

namespace
{
#ifdef VESTRA_TEST_ALLOCATION_HOOK
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};

// Runs inside the allocator, so it must not allocate itself. It sees every thread, which is why
// the counters are atomic and why an allocation by another thread during the window would count
// too.
void countAllocation(const volatile void*, size_t)
{
    if (g_counting.load(std::memory_order_relaxed))
        g_allocations.fetch_add(1, std::memory_order_relaxed);
}
void ignoreFree(const volatile void*) {}

// Allocations made by the calls of f.
template <class F> long allocationsOf(F f)
{
    // The static belongs to one instantiation of F. The single lambda below keeps one type for all
    // rows, so the hooks go in once; a second call site with its own lambda would install them
    // again and count each allocation twice. Zero means the installation failed.
    static const bool installed =
        __sanitizer_install_malloc_and_free_hooks(countAllocation, ignoreFree) != 0;
    EXPECT_TRUE(installed);
    // Reset before counting starts, and after the EXPECT above, so that only f falls inside the
    // window.
    g_allocations = 0;
    g_counting = true;
    f();
    g_counting = false;
    return g_allocations.load();
}
#endif

TEST(MaterialAllocation, ScatteringCallsAllocateNothing)
{
#ifndef VESTRA_TEST_ALLOCATION_HOOK
    GTEST_SKIP() << "the allocation hook needs the address sanitizer";
#else
    ThreadContext context;
    const Vec4f n(0.f, 0.f, 1.f, 0.f);
    const FullHitInfo hit = makeHit(n, dir(0.2f, 0.f, 1.f), n);
    const SpectralVector w = wavelengths();
    const EvaluateBSDFArgs eval_args = evalArgs();
    const ScatterArgs args = scatterArgs(n);
    for (const ContractRow& row : contractRows())
    {
        // Building the material may allocate, so it stays outside the counted call.
        const RefPtr<Material> m = row.make();
        TestSampler sampler(2);
        // Warm up anything the first call may set up lazily.
        ScatterResults r;
        m->scatter(context, args, sampler.source, hit, w, dir(0.3f, 0.1f, -1.f), false, true, r);
        const long count = allocationsOf(
            [&]
            {
                // Each row makes 64 * 4 = 256 scatter and evaluateBSDF calls, covering both values
                // of adjoint and reverse. Keep test assertions out of this lambda, since their own
                // allocations would be counted.
                for (int k = 0; k < 64; ++k)
                {
                    const Vec4f d = dir(0.3f * std::cos(k * 0.7f), 0.2f, -1.f);
                    for (bool adjoint : {false, true})
                        for (bool reverse : {false, true})
                        {
                            // The return value is ignored because absorbing rows return false;
                            // only allocations matter here.
                            ScatterResults sr;
                            m->scatter(context, args, sampler.source, hit, w, d, adjoint, reverse,
                                       sr);
                            EvalBSDFResults er;
                            m->evaluateBSDF(context, eval_args, hit, dir(0.1f, 0.4f, 1.f),
                                            negated(d), w, reverse, er);
                        }
                    SpectralVector radiance;
                    int32_t layer;
                    m->evalEmission(context, hit, n, w, radiance, layer);
                    m->useDirectLightSampling(context, hit);
                    m->getPassThroughFraction(context, hit);
                }
            });
        EXPECT_EQ(count, 0) << row.name;
    }
#endif
}
} // namespace
