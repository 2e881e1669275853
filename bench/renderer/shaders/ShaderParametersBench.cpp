// One evaluation of a shader-driven material parameter, with a shader body that is next to
// nothing (a constant, or the wavelength times a constant), so that the time is the overhead
// around the body: the env writes, the native call(s) and, for the spectral member, the eight
// calls in lane order. The native entry called directly on a filled env is the baseline of what
// the body itself costs. Nothing here allocates (a test counts it:
// tests/renderer/allocation/ShaderParameterAllocationTest.cpp).
#include "renderer/base/FullHitInfo.h"
#include "renderer/base/ThreadContext.h"
#include "renderer/shaders/ShaderMatParameters.h"

#include "api/host/Reference.h"
#include "api/materials/ShaderInfo.h"
#include "foundation/PlatformUtils.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace
{

struct Inputs
{
    explicit Inputs(const std::string& text)
        : info(new Vestra::ShaderInfo(Vestra::Vector<Vestra::Reference<Vestra::ShaderParam>>(),
                                      Vestra::Vector<Vestra::String>(),
                                      Vestra::Vector<Vestra::Texture>(), Vestra::String(text)))
    {
        inputs.shader_info = info.getPointer();
        inputs.resources_dir = PlatformUtils::getResourceDirectoryPath();
    }
    Vestra::Reference<Vestra::ShaderInfo> info;
    ParameterShaderInputs inputs;
};

FullHitInfo benchHit()
{
    FullHitInfo hit{};
    hit.hitpos = Vec4f(0.25f, 0.5f, 0.75f, 1.f);
    hit.shading_normal = Vec4f(0.f, 0.f, 1.f, 0.f);
    return hit;
}

void BM_ShaderScalarEvaluate(benchmark::State& state)
{
    const Inputs in("def eval(vec3 pos) real : 0.5");
    const ShaderScalarMatParameter p(in.inputs);
    ThreadContext tc;
    FullHitInfo hit = benchHit();
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(hit);
        benchmark::DoNotOptimize(p.evaluate(tc, hit));
    }
}
BENCHMARK(BM_ShaderScalarEvaluate)->ThreadRange(1, 8)->UseRealTime();

void BM_ShaderDisplaceEvaluate(benchmark::State& state)
{
    const Inputs in("def eval() real : 0.5");
    const ShaderDisplaceMatParameter p(in.inputs);
    ThreadContext tc;
    HitInfo h(Vec2f(0.3f, 0.6f), 1);
    DisplaceEvalContext ctx{&tc, &h, nullptr, Vec4f(1, 0, 0, 0), Vec4f(0, 1, 0, 0),
                            Vec4f(0, 0, 1, 0), 0.f};
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(ctx);
        benchmark::DoNotOptimize(p.evaluate(ctx));
    }
}
BENCHMARK(BM_ShaderDisplaceEvaluate)->ThreadRange(1, 8)->UseRealTime();

void BM_ShaderSpectrumWavelengthEvaluate(benchmark::State& state)
{
    const Inputs in("def eval(real w, vec3 pos) real : w * 0.001");
    const ShaderSpectrumMatParameter p(in.inputs);
    ThreadContext tc;
    FullHitInfo hit = benchHit();
    const Vec4f invec(0, 0, 1, 0), outvec(0, 1, 0, 0);
    SpectralVector w, out;
    for (int i = 0; i < 8; ++i)
        w[i] = 400.f + 40.f * float(i);
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(hit);
        p.evaluate(tc, hit, invec, outvec, w, out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_ShaderSpectrumWavelengthEvaluate)->ThreadRange(1, 8)->UseRealTime();

void BM_ShaderSpectrumRGBEvaluate(benchmark::State& state)
{
    const Inputs in("def eval(vec3 pos) vec3 : vec3(0.5, 0.25, 0.125)");
    const ShaderSpectrumMatParameter p(in.inputs);
    ThreadContext tc;
    FullHitInfo hit = benchHit();
    const Vec4f invec(0, 0, 1, 0), outvec(0, 1, 0, 0);
    SpectralVector w(550.f), out;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(hit);
        p.evaluate(tc, hit, invec, outvec, w, out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_ShaderSpectrumRGBEvaluate)->ThreadRange(1, 8)->UseRealTime();

// The body alone: the native entry of the scalar shader on a filled env, through the
// parameter's own machine (the same code the parameter calls).
void BM_ShaderScalarNativeBody(benchmark::State& state)
{
    const Inputs in("def eval(vec3 pos) real : 0.5");
    const CompiledParameterShader c = compileParameterShader(
        in.inputs, {ParameterShaderEntry::Scalar}, MissingEntryWording::Quoted, true);
    typedef float (*Entry)(const Vec4f*, const ShaderEvalEnv*);
    const Entry entry = reinterpret_cast<Entry>(c.entries[0]);
    ThreadContext tc;
    const Vec4f pos(0.25f, 0.5f, 0.75f, 1.f);
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(pos);
        benchmark::DoNotOptimize(entry(&pos, &tc.shader_env));
    }
}
BENCHMARK(BM_ShaderScalarNativeBody)->ThreadRange(1, 8)->UseRealTime();

} // namespace
