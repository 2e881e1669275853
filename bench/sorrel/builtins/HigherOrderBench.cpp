// Constant folding of map then fold over array<float, 1024>: the interpreter calls a function
// value per element, each call counted against the folding budget. The bound the built-ins
// promise is 1 ms per map and fold on one core. The functions are built-ins (sqrt, pow) and, as
// a shader writes them, definitions of operators (x * x, acc + x).
#include "sorrel/ast/VMState.h"
#include "sorrel/builtins/HigherOrderBuiltIns.h"
#include "sorrel/builtins/MathsBuiltIns.h"
#include "sorrel/functions/FunctionValue.h"
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/types/ScalarTypes.h"
#include "tests/sorrel/nodes/CompiledProgram.h"

#include <benchmark/benchmark.h>

using namespace Sorrel;

namespace
{

RefPtr<FunctionDefinition> builtIn(const std::string& name, const std::vector<TypeRef>& params,
                                   const RefPtr<BuiltInFunctionImpl>& impl)
{
    std::vector<FunctionParameter> parameters;
    for (const TypeRef& t : params)
        parameters.push_back({t, "x"});
    return new FunctionDefinition(SourceLocation(), -1, name, parameters, nullptr, new Float(),
                                  impl);
}

// map of the first function over 1024 floats, then fold of the second over the result, as
// folding interprets them.
void foldMapThenFold(benchmark::State& state, FunctionDefinition* map_function,
                     FunctionDefinition* fold_function)
{
    const TypeRef f = new Float();
    const RefPtr<ArrayType> array_type = new ArrayType(f, 1024);
    ArrayMapBuiltInFunc map(array_type, new Function({f}, f));
    ArrayFoldBuiltInFunc fold(new Function({f, f}, f), array_type, f);
    std::vector<ValueRef> elements;
    for (int i = 0; i < 1024; ++i)
        elements.push_back(new FloatValue(float(i) * 0.25f));
    const ValueRef array = new ArrayValue(elements);
    const ValueRef map_value = new FunctionValue(map_function, new StructureValue({}));
    const ValueRef fold_value = new FunctionValue(fold_function, new StructureValue({}));
    for (auto _ : state)
    {
        VMState vm;
        vm.steps_left = 100000;
        vm.argument_stack = {map_value, array};
        const ValueRef mapped = map.invoke(vm);
        vm.argument_stack = {fold_value, mapped, new FloatValue(1.0f)};
        benchmark::DoNotOptimize(fold.invoke(vm));
    }
}

// Each thread folds with its own objects: counts are not atomic.
void BM_FoldMapThenFold1024(benchmark::State& state)
{
    const TypeRef f = new Float();
    const RefPtr<FunctionDefinition> sqrt_def = builtIn("sqrt", {f}, new SqrtBuiltInFunc(f));
    const RefPtr<FunctionDefinition> pow_def = builtIn("pow", {f, f}, new PowBuiltInFunc(f));
    foldMapThenFold(state, sqrt_def.getPointer(), pow_def.getPointer());
}
BENCHMARK(BM_FoldMapThenFold1024)->Unit(benchmark::kMicrosecond)->Threads(1)->Threads(8);

void BM_FoldMapThenFoldDefinitions1024(benchmark::State& state)
{
    SorrelTest::CompiledProgram program("def sq(float x) float : x * x\n"
                                        "def add(float acc, float x) float : acc + x");
    foldMapThenFold(state, &program.function("sq"), &program.function("add"));
}
BENCHMARK(BM_FoldMapThenFoldDefinitions1024)->Unit(benchmark::kMicrosecond)->Threads(1)->Threads(8);

} // namespace
