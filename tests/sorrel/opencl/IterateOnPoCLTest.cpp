// "iterate" as OpenCL C: the generated function's text, a number of its own per call, and a
// kernel calling it that clang reads as OpenCL C 1.2 and that PoCL runs to the interpreter's
// result.
#include "sorrel/ast/VMState.h"
#include "sorrel/builtins/HigherOrderBuiltIns.h"
#include "sorrel/functions/FunctionValue.h"
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/nodes/IntLiteral.h"
#include "sorrel/nodes/Variable.h"
#include "sorrel/types/EmitOpenCLCodeParams.h"
#include "tests/sorrel/builtins/StepFunction.h"
#include "tests/sorrel/opencl/OpenCLCRunner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace Sorrel;
using SorrelTest::Step;
using SorrelTest::stepFunctionT;
using SorrelTest::stepTupleT;
using TypeBuilders::intT;

namespace
{

// Three int parameters give the function its name in OpenCL C, step_int__int__int_, which both the
// golden text and the hand-written step below must use.
RefPtr<FunctionDefinition> stepDefinition()
{
    return new FunctionDefinition(SourceLocation(), 0, "step",
                                  {{intT(), "s"}, {intT(), "n"}, {intT(), "limit"}}, nullptr,
                                  stepTupleT(), new Step());
}

// The argument expressions in iterate's own order: function, initial state, limit. The limit's
// name is written as it stands into the emitted call, so it has to be the name of a parameter of
// the kernel that holds the call.
std::vector<ASTNodeRef> callArgs(int64_t initial, const char* limit_name)
{
    RefPtr<Variable> f = new Variable("step", SourceLocation());
    RefPtr<Variable> limit = new Variable(limit_name, SourceLocation());
    return {f, new IntLiteral(initial, 32, true, SourceLocation()), limit};
}

// The step that gives false still counts: its field_0 is returned, not the state before it. With
// limit 9 the loop runs n = 0 to 9, and 9 is added before 9 < 9 ends it.
const char* const golden = "int iterate_0(int initial_state, int LoopInvariantData0)\n"
                           "{\n"
                           "\tint state = initial_state;\n"
                           "\tint iteration = 0;\n"
                           "\twhile(1)\n"
                           "\t{\n"
                           "\t\ttuple_int__bool_ res = step_int__int__int_(state, iteration, "
                           "LoopInvariantData0);\n"
                           "\t\tif(res.field_1 == false)\n"
                           "\t\t\treturn res.field_0;\n"
                           "\t\titeration++;\n"
                           "\t\tstate = res.field_0;\n"
                           "\t}\n"
                           "}\n";

TEST(IterateOnPoCL, GeneratedFunctionsAndKernel)
{
    const RefPtr<FunctionDefinition> step = stepDefinition();
    // One type of loop-invariant data, the limit's int, gives the one parameter
    // LoopInvariantData0.
    IterateBuiltInFunc iterate(stepFunctionT(), intT(), {intT()});
    EmitOpenCLCodeParams params;
    // The function's text goes into params.file_scope_code, and only the call expression is
    // returned.
    const std::string first = iterate.emitOpenCLForFunctionArg(params, *step, callArgs(0, "limit"));
    // Compared before the second emission, which adds another function to the same text.
    EXPECT_EQ(params.file_scope_code, golden);
    EXPECT_EQ(first, "iterate_0(0, limit)");
    const std::string second =
        iterate.emitOpenCLForFunctionArg(params, *step, callArgs(5, "limit"));
    // The same params carry uid on from 1, so the two functions can stand in one program without a
    // clash of names.
    EXPECT_EQ(second, "iterate_1(5, limit)");
    EXPECT_EQ(params.uid, 2);

    // The step function written by hand, as the call node would write its definition.
    const TypeRef tuple = stepTupleT();
    // OpenCL C needs declarations before their use: the tuple type, then the step that returns it,
    // then the iterate functions that call the step, and the kernel last.
    const std::string source =
        static_cast<const TupleType&>(*tuple).OpenCLCDefinition(false) +
        "tuple_int__bool_ step_int__int__int_(const int s, const int n, const int limit)\n{\n"
        "\ttuple_int__bool_ r;\n\tr.field_0 = s + n;\n\tr.field_1 = n < limit;\n\treturn r;\n}\n" +
        params.file_scope_code +
        "__kernel void iterate_kernel(__global int* out, const int limit)\n{\n\tout[0] = " + first +
        ";\n\tout[1] = " + second + ";\n}\n";

    std::filesystem::create_directories(VESTRA_TEST_TEMP_DIR);
    const std::string path = std::string(VESTRA_TEST_TEMP_DIR) + "/iterate.cl";
    {
        // The inner scope closes the file, so its text is on disk before clang opens it.
        std::ofstream file(path);
        file << "#pragma OPENCL FP_CONTRACT OFF\n" << source;
    }
    // With -Werror a mere warning fails the test too; clang's messages go to the .log file beside
    // the source.
    const std::string command = std::string(VESTRA_CLANG_15) +
                                " -x cl -cl-std=CL1.2 -fsyntax-only -Werror '" + path + "' > '" +
                                path + ".log' 2>&1";
    std::fflush(nullptr);
    EXPECT_EQ(std::system(command.c_str()), 0) << source;

    // 0 + 0 + 1 + ... + 9 and 5 + 0 + ... + 9, as interpreted.
    std::vector<int32_t> expected;
    for (int64_t initial : {0, 5})
    {
        // A fresh state for each run, with the arguments in the order that callArgs uses.
        VMState state;
        state.argument_stack = {new FunctionValue(step.getPointer(), new StructureValue({})),
                                new IntValue(initial, true), new IntValue(9, true)};
        expected.push_back(int32_t(static_cast<const IntValue&>(*iterate.invoke(state)).value));
    }
    // Pins the interpreter to known sums, 0 + 45 and 5 + 45, so that it and the device cannot
    // agree on a wrong result.
    EXPECT_EQ(expected, (std::vector<int32_t>{45, 50}));
    OpenCLCRunner::Program program(source);
    // Neither sum is -1, so a slot the kernel leaves unwritten shows.
    std::vector<int32_t> out(2, -1);
    // One work item is enough, as the kernel writes the fixed slots 0 and 1. The limit arrives at
    // run time as the second argument.
    program.run("iterate_kernel", 1, {OpenCLCRunner::output(out), OpenCLCRunner::scalar(9)});
    EXPECT_EQ(out, expected) << source;
}

} // namespace
