// Eight render threads calling one compiled shader at once, each with its own env record and
// world: each gets its own results.
#include "tests/renderer/shaders/ShaderEnvFixture.h"
#include "tests/renderer/shaders/VSLTestSupport.h"

#include "renderer/shaders/EnvArgRewriter.h"
#include "renderer/shaders/VSLBuiltInAdapters.h"
#include "renderer/textures/Noise.h"
#include "renderer/world/CurrentWorld.h"

#include "sorrel/vm/VirtualMachine.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

using namespace VSLTest;

// Runs one compiled function from several threads whose inputs and hidden state differ, and checks
// that no result leaks between them. A first pass on the main thread calls the function with each
// fixture's env and world in turn and keeps the answers as expected. A second pass gives each
// fixture to its own thread, repeats the same calls and stores them in got. The two tables are
// then compared bit for bit, so the shared machine code must take the env from its argument and
// the world from the calling thread.
TEST(VSLShaderThreadTest, EachThreadSeesItsOwnEnvAndWorld)
{
    // The shader calls fbm, so the noise tables have to be filled before the first evaluation.
    NoiseTables::init();
    // The source's eval takes only pos. The second, opaque parameter is the env, which the
    // rewriter added below puts into the shader's functions, so the entry point is looked up with
    // both.
    const std::vector<Sorrel::TypeRef> params = {makeVec3Type(), new Sorrel::OpaqueType()};
    const Sorrel::FunctionSignature sig("eval", params);
    Sorrel::VMConstructionArgs args = shaderArgs(
        "def eval(vec3 pos) vec3 : sample2DTextureVec3(1, vec2(x(pos), y(pos))) * fbm(pos, 4) + "
        "posOS() + sunDir() * camPos().x",
        {sig});
    addEnvArgRewriter(args);
    const Sorrel::VirtualMachine vm(args);
    // The result goes out through the first pointer and the structures come in by pointer. The
    // cast is unchecked, so this type must follow the signature in sig.
    typedef void (*Entry)(VSLVec4*, const VSLVec4*, const ShaderEvalEnv*);
    const Entry eval = reinterpret_cast<Entry>(vm.getJittedFunction(sig));

    const int threads = 8, calls = 500;
    std::vector<std::unique_ptr<ShaderEnvFixture>> fixtures;
    // Both outer vectors get their full size here. During the parallel pass a thread grows only
    // the inner vector at its own index, so no lock is needed.
    std::vector<std::vector<VSLVec4>> expected(threads), got(threads);
    auto point = [](int t, int i) { return VSLVec4{{0.01f * i, 0.3f * t, 0.5f, 0.f}}; };
    for (int t = 0; t < threads; ++t)
    {
        // Held by pointer, so a fixture keeps its address while the vector grows. The threads
        // later use the env and world inside it.
        fixtures.emplace_back(new ShaderEnvFixture());
        ShaderEnvFixture& fx = *fixtures.back();
        fx.env.position_offset = Vec4f(float(t), 0.f, 0.f, 0.f);
        fx.world.sun_dir = Vec4f(0.f, 0.f, float(t + 1), 0.f);
        setCurrentWorld(&fx.world);
        for (int i = 0; i < calls; ++i)
        {
            const VSLVec4 p = point(t, i);
            VSLVec4 r;
            eval(&r, &p, &fx.env);
            expected[size_t(t)].push_back(r);
        }
    }
    setCurrentWorld(nullptr);

    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back(
            [&, t]
            {
                ShaderEnvFixture& fx = *fixtures[size_t(t)];
                // A pass of another world first: the latest pass's world is the one read.
                setCurrentWorld(&fixtures[size_t((t + 1) % threads)]->world);
                setCurrentWorld(&fx.world);
                for (int i = 0; i < calls; ++i)
                {
                    const VSLVec4 p = point(t, i);
                    VSLVec4 r;
                    eval(&r, &p, &fx.env);
                    got[size_t(t)].push_back(r);
                }
                setCurrentWorld(nullptr);
            });
    // After the joins the main thread can read got, and no thread still refers to the fixtures or
    // the machine.
    for (std::thread& th : pool)
        th.join();
    for (int t = 0; t < threads; ++t)
        for (int i = 0; i < calls; ++i)
            for (int k = 0; k < 4; ++k)
                ASSERT_EQ(bitsOf(got[size_t(t)][size_t(i)].v[k]),
                          bitsOf(expected[size_t(t)][size_t(i)].v[k]))
                    << "thread " << t << " call " << i << " lane " << k;
    // The threads' results differ (their worlds and offsets do).
    EXPECT_NE(bitsOf(expected[0][7].v[0]), bitsOf(expected[1][7].v[0]));
    // The suns differ in this lane: z is 1 for thread 0 and 6 for thread 5.
    EXPECT_NE(bitsOf(expected[0][7].v[2]), bitsOf(expected[5][7].v[2]));
}
