/*
 * Compiles two shader functions and calls them through raw function pointers while counting heap
 * allocations. The first must allocate nothing over 1000 calls. The second prints and must
 * allocate, which also shows that the counter notices allocations made during a shader call. The
 * current world is set before the first call and reset after the last.
 */
#include "renderer/shaders/EnvArgRewriter.h"
#include "renderer/shaders/VSLBuiltInAdapters.h"
#include "renderer/shaders/VSLBuiltIns.h"
#include "renderer/textures/Noise.h"
#include "renderer/world/CurrentWorld.h"

#include "bench/AllocationCounter.h"
#include "tests/renderer/shaders/ShaderEnvFixture.h"
#include "tests/renderer/shaders/VSLTestSupport.h"

#include "sorrel/vm/VirtualMachine.h"

#include <gtest/gtest.h>

// This program replaces the global allocation functions with counting ones (AllocationCounter):
// a compiled shader calling the built-ins allocates nothing per call; print allocates its text.
TEST(VSLShaderAllocation, CompiledShaderCallsAllocateNothing)
{
    NoiseTables::init();
    VSLTest::ShaderEnvFixture fx;
    const Sorrel::FunctionSignature sig("eval", {makeVec3Type(), new Sorrel::OpaqueType()});
    Sorrel::VMConstructionArgs args = VSLTest::shaderArgs(
        "def eval(vec3 p) vec3 : sample2DTextureVec3(0, vec2(x(p), y(p))) * fbm(p, 5) + posOS() "
        "+ sunDir() * meanCurvature() + vec3(voronoiDist(p, 0.5)) * mod(z(p), 0.5)\n"
        "def loud(vec3 p) vec3 : print(p)",
        {sig, Sorrel::FunctionSignature("loud", {makeVec3Type(), new Sorrel::OpaqueType()})});
    addEnvArgRewriter(args);
    const Sorrel::VirtualMachine vm(args);
    // The pointer type has to mirror the compiled signature: the result, the vec3 argument, then
    // the opaque argument as the environment. The cast checks none of this.
    typedef void (*Entry)(VSLVec4*, const VSLVec4*, const ShaderEvalEnv*);
    const Entry eval = reinterpret_cast<Entry>(vm.getJittedFunction(sig));
    const Entry loud = reinterpret_cast<Entry>(vm.getJittedFunction(
        Sorrel::FunctionSignature("loud", {makeVec3Type(), new Sorrel::OpaqueType()})));
    setCurrentWorld(&fx.world);
    VSLVec4 p{{0.1f, 0.2f, 0.3f, 0.f}}, r;
    // Uncounted, so that first-use allocations stay out of the baseline.
    eval(&r, &p, &fx.env);
    const uint64_t before = AllocationCounter::allocations();
    for (int i = 0; i < 1000; ++i)
    {
        p.v[0] += 0.01f;
        // Alternating the two environments covers both within one count.
        eval(&r, &p, i % 2 ? &fx.env : &fx.empty_env);
    }
    EXPECT_EQ(AllocationCounter::allocations() - before, 0u);
    // Capture starts before the baseline and its text is fetched after the difference is taken, so
    // neither step's own allocations are credited to print.
    testing::internal::CaptureStdout();
    const uint64_t before_print = AllocationCounter::allocations();
    loud(&r, &p, &fx.env);
    const uint64_t print_allocations = AllocationCounter::allocations() - before_print;
    testing::internal::GetCapturedStdout();
    EXPECT_GT(print_allocations, 0u);
    setCurrentWorld(nullptr);
}
