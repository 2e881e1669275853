// VSL shaders on the CPU: the build of a machine for the standard library and a 50-line shader
// with the renderer's built-ins; one native noise built-in call; an fBm shader run natively and
// interpreted. (That a compiled shader's call allocates nothing is a test of its own:
// tests/renderer/allocation/VSLShaderAllocationTest.cpp.)
#include "renderer/shaders/EnvArgRewriter.h"
#include "renderer/base/ShaderEvalEnv.h"
#include "renderer/shaders/VSLBuiltIns.h"
#include "renderer/shaders/VSLTypes.h"
#include "renderer/textures/Noise.h"

#include "foundation/PlatformUtils.h"
#include "sorrel/ast/VMState.h"
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/types/ScalarTypes.h"
#include "sorrel/vm/VirtualMachine.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace
{

// The 16-byte alignment lets a compiled shader use aligned four-float loads and stores on the
// vectors that are passed to it by pointer.
struct alignas(16) Lanes4
{
    float v[4];
};

const RefPtr<Sorrel::SourceBuffer>& stdlib()
{
    // A function-local static, so the file is read on the first call only and later machines share
    // the buffer. That first read falls inside whichever caller gets here first.
    static const RefPtr<Sorrel::SourceBuffer> buffer = Sorrel::SourceBuffer::loadFromDisk(
        PlatformUtils::getResourceDirectoryPath() + "/VSL_stdlib.txt");
    return buffer;
}

// Fifty lines: ten helpers of five lines over noise, the hit and the vector helpers, and eval.
std::string fiftyLineShader()
{
    std::string s;
    // Nine helpers, h0 to h8, of five lines each counting the blank one make 45 lines; the five
    // lines of eval bring the text to fifty.
    for (int i = 0; i < 9; ++i)
    {
        const std::string k = std::to_string(i);
        s += "def h" + k + "(vec3 p, float t) vec3 :\n";
        // The index is pasted into a literal, so h3 scales by (1.0 + 3.0) and no two helpers have
        // the same body.
        s += "\tlet a = fbm(p * (1.0 + " + k + ".0), 4)  b = noise01(p + vec3(t))\n";
        s +=
            "\t    c = smoothstep(0.0, 1.0, a * b)  n = normalise(cross(p, vec3(0.0, 0.0, 1.0)))\n";
        s += "\tin lerp(p, n, c) + posOS() * mod(t, 2.0)\n";
        s += "\n";
    }
    s += "def eval(vec3 pos) vec3 :\n";
    // Each helper takes the previous one's result, so all nine are reachable from eval and none
    // can be dropped as unused.
    s += "\tlet q = h0(pos, 0.5)  r = h1(q, 1.5)  s = h2(r, 2.5)  t = h3(s, 0.25)\n";
    s += "\t    u = h4(t, 0.75)  v = h5(u, 1.25)  w = h6(v, 1.75)  x2 = h7(w, 2.25)\n";
    s += "\tin h8(x2, 3.0) + sample2DTextureVec3(0, vec2(x(pos), y(pos)))\n";
    s += "\n";
    return s;
}

// Gathers what a machine needs: the env rewriter, the built-ins, the standard library ahead of the
// shader text, and the one entry point. The same signature must later be given to
// getJittedFunction.
Sorrel::VMConstructionArgs shaderArgs(const std::string& shader,
                                      const Sorrel::FunctionSignature& entry)
{
    Sorrel::VMConstructionArgs args;
    addEnvArgRewriter(args);
    addVSLBuiltInFunctions(args);
    args.sources.push_back(stdlib());
    args.sources.push_back(new Sorrel::SourceBuffer("shader", shader));
    args.entry_points = {entry};
    return args;
}

// The shader text declares eval with the vec3 alone. The second, opaque parameter is where the
// callers below pass their ShaderEvalEnv pointer.
Sorrel::FunctionSignature evalSignature()
{
    return Sorrel::FunctionSignature("eval", {makeVec3Type(), new Sorrel::OpaqueType()});
}

void BM_MachineForStdLibAndFiftyLineShader(benchmark::State& state)
{
    const std::string shader = fiftyLineShader();
    for (auto _ : state)
    {
        // Machine and arguments are made afresh in each iteration, and the machine is destroyed at
        // its end, so the figure covers construction, the entry look-up and teardown.
        Sorrel::VirtualMachine vm(shaderArgs(shader, evalSignature()));
        benchmark::DoNotOptimize(vm.getJittedFunction(evalSignature()));
    }
}
// Process CPU time also counts threads the build may start, which the main thread's own clock
// would miss.
BENCHMARK(BM_MachineForStdLibAndFiftyLineShader)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// noise(float, float, float) through its native entry, as compiled code calls it.
void BM_NativeNoiseBuiltInCall(benchmark::State& state)
{
    // The native entry is called here without any machine, so the noise tables must be set up by
    // hand first.
    NoiseTables::init();
    typedef float (*Noise3)(float, float, float);
    // The row is chosen by position and the cast is unchecked: if rows are added or moved in
    // vslBuiltInRows(), this index must follow the three-float noise.
    const Noise3 native = reinterpret_cast<Noise3>(vslBuiltInRows()[21].native);
    float x = 0.1f, sum = 0.f;
    for (auto _ : state)
    {
        sum += native(x, 1.3f * x, 0.7f - x);
        // Moving x gives each call a new argument; it climbs from 0.1 to 100 in about 7,300 steps
        // and then starts over.
        x += 0.0137f;
        if (x > 100.f)
            x = 0.1f;
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_NativeNoiseBuiltInCall)->ThreadRange(1, 8);

const char* const kFbmShader =
    "def eval(vec3 pos) vec3 : vec3(fbm(pos * 2.0, 6), fbm(pos + vec3(5.2, 1.3, 0.0), 6), "
    "fbm01(pos * 0.5, 6))\n";

// One machine with its two ways of running eval: the native entry and the function definition for
// the interpreter. Both are plain pointers obtained from vm, so they may be used only while this
// object lives.
struct FbmShader
{
    FbmShader() : vm(shaderArgs(kFbmShader, evalSignature()))
    {
        NoiseTables::init();
        native = reinterpret_cast<Entry>(vm.getJittedFunction(evalSignature()));
        def = vm.findMatchingFunction(evalSignature()).getPointer();
        env = ShaderEvalEnv{};
    }
    // The vec3 result comes back through the first pointer, and the vec3 argument also goes by
    // pointer, each as four floats.
    typedef void (*Entry)(Lanes4*, const Lanes4*, const ShaderEvalEnv*);
    Sorrel::VirtualMachine vm;
    Entry native;
    Sorrel::FunctionDefinition* def;
    ShaderEvalEnv env;
};

FbmShader& fbmShader()
{
    // Built once and shared by the native and interpreted benchmarks. The language makes this
    // initialisation thread-safe, so with eight threads one builds and the others wait.
    static FbmShader shader;
    return shader;
}

void BM_FbmShaderNative(benchmark::State& state)
{
    FbmShader& shader = fbmShader();
    Lanes4 pos{{0.3f, 0.4f, 0.5f, 0.f}}, out;
    for (auto _ : state)
    {
        shader.native(&out, &pos, &shader.env);
        pos.v[0] += 0.001f;
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_FbmShaderNative)->ThreadRange(1, 8);

void BM_FbmShaderInterpreted(benchmark::State& state)
{
    FbmShader& shader = fbmShader();
    float pos[4] = {0.3f, 0.4f, 0.5f, 0.f};
    for (auto _ : state)
    {
        Sorrel::VMState vmstate;
        // The arguments stand in the order of evalSignature(): position, then env. Building the
        // state and these value objects is part of the interpreted figure.
        vmstate.argument_stack = {makeVec3Value(pos), new Sorrel::VoidPtrValue(&shader.env)};
        benchmark::DoNotOptimize(shader.def->invoke(vmstate));
        pos[0] += 0.001f;
    }
}
BENCHMARK(BM_FbmShaderInterpreted);

} // namespace
