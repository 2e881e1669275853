/*
 * Evaluates several kinds of shader parameter inside one lambda and counts the heap allocations
 * around repeated calls. The parameters, their inputs and the output buffer are all built
 * beforehand, so that only evaluation is measured. One uncounted round comes first, then 100
 * rounds that must leave the counter unchanged.
 */
#include "renderer/base/ThreadContext.h"
#include "renderer/geometry/DU.h"
#include "renderer/shaders/ShaderMatParameters.h"
#include "renderer/textures/Noise.h"

#include "bench/AllocationCounter.h"
#include "tests/renderer/shaders/ShaderEnvFixture.h"
#include "tests/renderer/shaders/ShaderParameterSupport.h"

#include <gtest/gtest.h>

// This program replaces the global allocation functions with counting ones (AllocationCounter):
// every evaluation of the shader members (the spectral forms, the derivatives and the flatness
// test included) allocates nothing.
TEST(ShaderParameterAllocation, EvaluationsAllocateNothing)
{
    NoiseTables::init();
    VSLTest::ShaderEnvFixture fx;
    ParameterShaderInputs scalar_in =
        VSLTest::parameterInputs("def eval(vec3 p) real : x(sample2DTextureVec3(0, vec2(x(p), "
                                 "y(p)))) + fbm(p, 3) + z(posOS())");
    // The scalar source is the only one that samples a texture, so only its inputs get the
    // fixture's textures, and they must be set before the parameter is constructed.
    scalar_in.textures = fx.textures;
    const ShaderScalarMatParameter scalar(scalar_in);
    const ShaderSpectrumMatParameter wavelength(
        VSLTest::parameterInputs("def eval(real w, vec3 p) real : w * x(p) + maxCosTheta()"));
    const ShaderSpectrumMatParameter rgb(
        VSLTest::parameterInputs("def eval(vec3 p) vec3 : p * minCosTheta()"));
    const ShaderVec3MatParameter vec3(VSLTest::parameterInputs("def eval(vec3 p) vec3 : p"));
    const ShaderVolumeParameter volume(VSLTest::parameterInputs("def eval(vec3 p) vec3 : p"), true);
    const ShaderDisplaceMatParameter displace(
        VSLTest::parameterInputs("def eval() real : x(posOS()) * y(getTexCoords(0))"));

    ThreadContext tc;
    FullHitInfo hit = fx.full_hit;
    hit.hitpos = Vec4f(0.3f, 0.4f, 0.5f, 1.f);
    SpectralVector w(500.f), out;
    DisplaceEvalContext ctx{&tc, &fx.hitinfo, &fx.evaluator, Vec4f(1, 0, 0, 0),
                            Vec4f(0, 1, 0, 0), Vec4f(0, 0, 1, 0), 0.f};
    // The same unit square serves as corner positions and as texture coordinates.
    const Vec2f uvs[4] = {Vec2f(0, 0), Vec2f(1, 0), Vec2f(1, 1), Vec2f(0, 1)};
    DUErrorQuery query;
    for (int k = 0; k < 4; ++k)
    {
        query.corners[k] = Vec4f(uvs[k].x, uvs[k].y, 0.f, 1.f);
        query.corner_displacements[k] = 0.f;
    }
    query.thread_context = &tc;
    query.uv_evaluator = &fx.evaluator;
    query.corner_uvs = uvs;
    query.num_corners = 4;
    query.num_uv_sets = 1;
    query.error_threshold = 10.f;
    query.resolution = 8;

    // Adding the results up uses them, and an infinity or NaN among the added values shows in the
    // final check.
    float sink = 0.f;
    // Kept as a plain closure that captures by reference; wrapping it in a std::function could add
    // an allocation of its own.
    const auto round = [&]
    {
        sink += scalar.evaluate(tc, hit);
        wavelength.evaluate(tc, hit, fx.invec, fx.outvec, w, out);
        rgb.evaluate(tc, hit, fx.invec, fx.outvec, w, out);
        sink += vec3.evaluate(tc, fx.hitinfo, fx.evaluator, hit.hitpos, nullptr, nullptr).x[0];
        volume.evaluate(tc, hit.hitpos, w, out);
        // out is shared by three calls, so this reads it after the last of them.
        sink += displace.evaluate(ctx) + out[0];
        float a, b;
        displace.evaluateDerivs(ctx, a, b);
        sink += a + b + (displace.exceedsErrorThreshold(query) ? 1.f : 0.f);
    };
    // Anything allocated once, on first use, happens here, before the baseline is read.
    round();
    const uint64_t before = AllocationCounter::allocations();
    for (int i = 0; i < 100; ++i)
        round();
    EXPECT_EQ(AllocationCounter::allocations() - before, 0u);
    EXPECT_TRUE(std::isfinite(sink));
}
