// One shader parameter evaluated by several threads at once, each with its own ThreadContext and
// its own hits: every thread gets the results a single thread gets for its hits.
#include "tests/renderer/shaders/ShaderEnvFixture.h"
#include "tests/renderer/shaders/ShaderParameterSupport.h"

#include "renderer/base/ThreadContext.h"

#include <gtest/gtest.h>

#include <thread>

using namespace VSLTest;

// The expected results come from a single-threaded pass that ends before any thread starts. The
// threads then evaluate the same hits through the same parameter object, so a difference can only
// come from evaluating concurrently or from the separate contexts.
TEST(ShaderMatParametersThreadTest, ThreadsEvaluatingOneParameterGetIndependentResults)
{
    ShaderEnvFixture fx;
    ParameterShaderInputs inputs = parameterInputs(
        "def eval(real w, vec3 pos) real :\n"
        "\tx(pos) * w * 0.001 + y(posOS()) + x(sample2DTextureVec3(0, vec2(x(pos), 0.5))) + "
        "z(normalWS())");
    // The shader samples texture 0, so the textures must be in the inputs before the parameter is
    // built from them.
    inputs.textures = fx.textures;
    const RefPtr<ShaderSpectrumMatParameter> p = new ShaderSpectrumMatParameter(inputs);

    const int threads = 4, calls = 400;
    // Each thread's hits differ in position, coordinates and normal.
    std::vector<std::vector<FullHitInfo>> hits(threads);
    SpectralVector w;
    // The eight lanes run from 420 to 665 in steps of 35, so each lane passes a different w to the
    // shader.
    for (int i = 0; i < 8; ++i)
        w[i] = 420.f + 35.f * float(i);
    const Vec4f invec(0, 0, 1, 0), outvec(0, 1, 0, 0);
    std::vector<std::vector<SpectralVector>> expected(threads), got(threads);
    ThreadContext single;
    for (int t = 0; t < threads; ++t)
        for (int i = 0; i < calls; ++i)
        {
            FullHitInfo h = fx.full_hit;
            // Over 400 calls x runs from 0 to 0.798, while y is the thread index.
            h.hitpos = Vec4f(0.002f * float(i), float(t), 0.f, 1.f);
            h.hitinfo = HitInfo(Vec2f(0.1f * float(t), 0.001f * float(i)), 0);
            h.shading_normal = Vec4f(0.f, 0.f, float(t) * 0.25f, 0.f);
            hits[size_t(t)].push_back(h);
        }
    for (int t = 0; t < threads; ++t)
        for (const FullHitInfo& h : hits[size_t(t)])
        {
            SpectralVector out;
            p->evaluate(single, h, invec, outvec, w, out);
            expected[size_t(t)].push_back(out);
        }

    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back(
            [&, t]
            {
                ThreadContext tc;
                for (const FullHitInfo& h : hits[size_t(t)])
                {
                    SpectralVector out;
                    p->evaluate(tc, h, invec, outvec, w, out);
                    // No lock is needed: the outer vector already has one entry per thread and is
                    // not resized here, and each thread appends only to its own entry.
                    got[size_t(t)].push_back(out);
                }
            });
    // The lambdas hold references to this function's locals, and got is complete only once every
    // thread has finished.
    for (std::thread& th : pool)
        th.join();
    for (int t = 0; t < threads; ++t)
        for (int i = 0; i < calls; ++i)
            for (int k = 0; k < 8; ++k)
                ASSERT_EQ(got[size_t(t)][size_t(i)][k], expected[size_t(t)][size_t(i)][k])
                    << "thread " << t << " call " << i << " lane " << k;
    // The threads' hits differ, and so do their results.
    EXPECT_NE(expected[0][7][3], expected[3][7][3]);
}
