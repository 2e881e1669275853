/*
 * Times the text work behind generated shader code: hashing identifiers, renaming the functions of
 * a whole shader, and emitting the code that reads material parameters. Each benchmark prepares
 * its names, text or settings before the loop, so only the hashing, renaming or emitting is timed.
 * Where several threads are asked for, each runs the whole function with inputs of its own, so the
 * threads share none of the objects made here.
 */
#include "renderer/shaders/HashedName.h"
#include "renderer/shaders/IdentifierRenamer.h"
#include "renderer/shaders/ParamEmitters.h"
#include "renderer/materials/Material.h"
#include "foundation/StringUtils.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace
{

// Short identifiers as generated code has them (4 to 20 bytes), hashed into a buffer: the
// figure is names per second on one core.
void BM_HashedNameShort(benchmark::State& state)
{
    std::vector<std::string> names;
    // Gives 1024 distinct names of 12 to 18 characters, from basic_data_0 to basic_data_8101137.
    // The largest product, 1023 * 7919, still fits an int.
    for (int i = 0; i < 1024; ++i)
        names.push_back("basic_data_" + StringUtils::toString(uint64_t(i * 7919)));
    char out[hashedNameLength];
    size_t i = 0;
    for (auto _ : state)
    {
        // The mask wraps the index, so i = 1024 reads name 0 again. It works only while the number
        // of names is a power of two and the mask is one less.
        const std::string& n = names[i++ & 1023];
        writeHashedName(n.data(), n.size(), out);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HashedNameShort)->Threads(1)->Threads(8);

// The same through the std::string form the emitters and rewriters use.
void BM_HashedNameString(benchmark::State& state)
{
    const std::string name = "evalScalarMatParam";
    for (auto _ : state)
        benchmark::DoNotOptimize(hashedName(name));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HashedNameString);

// A shader text of about 1000 lines: functions with lets, calls and field accesses.
std::string thousandLineShader()
{
    // One line for the struct and nine for each of the 111 functions, counting the blank one: 1 +
    // 111 * 9 = 1000.
    std::string text = "struct Sample { float weight, float value }\n";
    for (int f = 0; f < 111; ++f)
    {
        const std::string n = StringUtils::toString(uint64_t(f));
        // Each function calls the one before it: helper5 adds 5.0 in a and sets d to helper4(b,
        // s). helper0 has no predecessor and uses b instead, so every call refers to a function
        // already defined.
        text += "def helper" + n +
                "(float x, Sample s) float :\n"
                "\tlet\n"
                "\t\ta = x * s.weight + " +
                n +
                ".0\n"
                "\t\tb = sqrt(abs(a)) + s.value\n"
                "\t\tc = floor(a * b)\n"
                "\t\td = " +
                (f > 0 ? "helper" + StringUtils::toString(uint64_t(f - 1)) + "(b, s)"
                       : std::string("b")) +
                "\n"
                "\tin\n"
                "\t\tif a < b then c + d else c - d\n"
                "\n";
    }
    return text;
}

void BM_RenameShaderFunctions1000Lines(benchmark::State& state)
{
    const std::string text = thousandLineShader();
    const IdentifierRenamer renamer(true);
    size_t lines = 0;
    // Counted from the text itself, so the reported figure follows any change to the generator.
    for (char c : text)
        lines += c == '\n';
    for (auto _ : state)
        benchmark::DoNotOptimize(renameShaderFunctions(renamer, text));
    state.counters["lines"] = double(lines);
}
BENCHMARK(BM_RenameShaderFunctions1000Lines)->Unit(benchmark::kMillisecond)->Threads(1)->Threads(8);

// The result keeps a pointer to renamer, so the caller's renamer must outlive it; the benchmarks
// declare the renamer first for that reason.
ParamCodeArgs emitterArgs(const IdentifierRenamer& renamer)
{
    ParamCodeArgs a;
    a.key_prefix = "phong";
    a.renamer = &renamer;
    a.specialise = true;
    // The key is key_prefix, two colons and the parameter name, so it must match the "rough" that
    // the benchmarks pass to the emitters. Two values are listed for it.
    a.int_values["phong::rough"] = {0, 1};
    return a;
}

void BM_EmitScalarMatParameter(benchmark::State& state)
{
    const IdentifierRenamer renamer(true);
    const ParamCodeArgs args = emitterArgs(renamer);
    for (auto _ : state)
        benchmark::DoNotOptimize(emitScalarMatParameterOpenCL(args, "rough", "3"));
}
BENCHMARK(BM_EmitScalarMatParameter)->Unit(benchmark::kMicrosecond)->Threads(1)->Threads(8);

void BM_EmitDisplaceMatParameter(benchmark::State& state)
{
    const IdentifierRenamer renamer(true);
    const ParamCodeArgs args = emitterArgs(renamer);
    for (auto _ : state)
        benchmark::DoNotOptimize(emitDisplaceMatParameterOpenCL(args, "rough", "3"));
}
BENCHMARK(BM_EmitDisplaceMatParameter)->Unit(benchmark::kMicrosecond);

void BM_EmitSpectrumMatParameter(benchmark::State& state)
{
    const IdentifierRenamer renamer(true);
    const ParamCodeArgs args = emitterArgs(renamer);
    for (auto _ : state)
        benchmark::DoNotOptimize(emitSpectrumMatParameterOpenCL(args, "rough", "3"));
}
BENCHMARK(BM_EmitSpectrumMatParameter)->Unit(benchmark::kMicrosecond);

void BM_EmitNormalMappedNormal(benchmark::State& state)
{
    const IdentifierRenamer renamer(true);
    const ParamCodeArgs args = emitterArgs(renamer);
    for (auto _ : state)
    {
        // A new list for each iteration, so that buffers from earlier ones do not pile up in it.
        SourceBufferList list;
        emitNormalMappedNormalOpenCL(args, nullptr, "3", list);
        benchmark::DoNotOptimize(list);
    }
}
BENCHMARK(BM_EmitNormalMappedNormal)->Unit(benchmark::kMicrosecond);

void BM_EmitBoolData(benchmark::State& state)
{
    const IdentifierRenamer renamer(true);
    MaterialCodeGenSettings settings;
    settings.name_prefix = "phong";
    settings.renamer = &renamer;
    settings.specialise = true;
    // Same key form as in emitterArgs, here with name_prefix and the name "flag", but with a
    // single value listed.
    settings.int_values["phong::flag"] = {1};
    for (auto _ : state)
        benchmark::DoNotOptimize(emitBoolDataOpenCL(settings, "flag", "3"));
}
BENCHMARK(BM_EmitBoolData)->Unit(benchmark::kMicrosecond);

} // namespace
