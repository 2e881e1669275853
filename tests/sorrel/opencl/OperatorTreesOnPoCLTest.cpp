// Folding never changes a result, on PoCL: the OpenCL C of the generated operator trees of the
// types whose results OpenCL C defines (unsigned integers, float, double, vectors of floats; by
// the written list signed overflow is undefined in OpenCL C) gives the interpreter's values bit
// for bit, under FP_CONTRACT OFF, in one program that clang-15 accepts as OpenCL C 1.2, the
// arguments read at run time.
#include "sorrel/base/BaseException.h"
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/types/EmitOpenCLCodeParams.h"
#include "tests/sorrel/OperatorTrees.h"
#include "tests/sorrel/ProgramRunner.h"
#include "tests/sorrel/opencl/KernelResults.h"
#include "tests/sorrel/opencl/OpenCLCRunner.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Sorrel;
using namespace SorrelTest;

namespace
{

constexpr size_t kTreesPerType = 30;

TEST(PoCLOperatorTrees, KernelsGiveTheInterpretersValues)
{
    // The types' functions differ in their signatures, so one source holds them all.
    EmitOpenCLCodeParams params;
    params.blocks.push_back("");
    std::vector<std::unique_ptr<ProgramRunner>> programs;
    std::string functions;
    KernelResults results;
    size_t trees = 0;
    for (size_t t = 0; t < num_operator_tree_types; ++t)
    {
        const OperatorTreeBatch batch = operatorTreeBatch(t, kTreesPerType);
        if (!batch.opencl_defined ||
            (batch.type_name == "double" && !OpenCLCRunner::deviceHasDoubles()))
            continue;
        SCOPED_TRACE(batch.type_name);
        programs.push_back(std::make_unique<ProgramRunner>(batch.source));
        ProgramRunner& p = *programs.back();
        functions += p.openCLFunctions(params);
        for (size_t i = 0; i < batch.names.size(); ++i)
        {
            ValueRef value;
            try
            {
                value = p.interpret(batch.names[i], batch.args[i]);
            }
            catch (const BaseException&)
            {
                continue;
            }
            std::string call = p.function(batch.names[i]).signature.mangledName() + "(";
            for (size_t j = 0; j < 3; ++j)
                call += (j > 0 ? ", " : "") + results.input(batch.args[i][j], batch.type);
            results.add(call + ")", batch.return_types[i], value);
        }
        trees += batch.names.size();
    }
    EXPECT_GE(results.count(), trees * 9 / 10);
    const std::string source = params.file_scope_code + "\n" + functions +
                               "__kernel void trees(__global uchar* out, __global const uchar* "
                               "in)\n{\n" +
                               params.blocks.back() + results.statements() + "}\n";
    // Generated trees compare values with themselves and combine constants, as a program may:
    // clang's warnings of those are no errors here.
    EXPECT_TRUE(OpenCLCRunner::clangAccepts(
        source, "operator_trees.cl", "-Wno-tautological-compare -Wno-constant-logical-operand"));
    OpenCLCRunner::Program program(source);
    std::vector<char> out = results.buffer();
    program.run("trees", 1,
                {OpenCLCRunner::output(out), OpenCLCRunner::input(results.inputs())});
    results.expectEqual(out);
}

} // namespace
