// The call programs as OpenCL C: those with a form are written into one source, which clang-15
// accepts as OpenCL C 1.2 and PoCL runs, each kernel statement writing the entry's value for an
// argument tuple read at run time, equal bit for bit to the interpreter's; the others are refused
// with a message: "Error while emitting OpenCL C: " and the reason for a call of a built-in
// without an OpenCL C form or of a function value, and the type's message for a value of
// function type where it is declared.
//
// The written list of what OpenCL C may answer otherwise, which the table's programs keep out of
// their compared runs: signed integer overflow (undefined in OpenCL C); sin, cos, exp, log and
// pow away from the arguments where every correctly rounded result is exact (OpenCL C's
// functions are not the C library's); min and max of NaNs and of zeros of opposite signs
// (fmin and fmax answer the other operand); dot, whose sum OpenCL C may form in another order
// (the table's are exact); truncateToInt outside the int range (the prelude's cast).
#include "sorrel/base/BaseException.h"
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/types/EmitOpenCLCodeParams.h"
#include "tests/sorrel/CallProgramTable.h"
#include "tests/sorrel/MessageOf.h"
#include "tests/sorrel/ProgramRunner.h"
#include "tests/sorrel/opencl/KernelResults.h"
#include "tests/sorrel/opencl/OpenCLCRunner.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Sorrel;
using namespace SorrelTest;
namespace
{

TEST(PoCLCallPrograms, KernelsGiveTheInterpretersValues)
{
    const std::vector<CallProgram>& programs = callPrograms();
    EmitOpenCLCodeParams params;
    params.blocks.push_back("");
    std::vector<std::unique_ptr<ProgramRunner>> runners;
    std::vector<const ProgramRunner*> built;
    std::string functions;
    KernelResults results;
    size_t refused = 0;
    for (size_t i = 0; i < programs.size(); ++i)
    {
        const CallProgram& program = programs[i];
        SCOPED_TRACE(program.name);
        runners.push_back(std::make_unique<ProgramRunner>(sourceOf(program, i), optionsOf(program)));
        ProgramRunner& p = *runners.back();
        const std::string entry = "main_p" + std::to_string(i);
        std::string text;
        const std::string message = SorrelTest::messageOf([&] { text = p.openCLFunctions(params); });
        if (program.opencl == OpenCLForm::None)
        {
            EXPECT_NE(message, "(no exception)");
            ++refused;
            continue;
        }
        ASSERT_EQ(message, "(no exception)");
        functions += text;
        built.push_back(&p);
        if (program.opencl != OpenCLForm::Runs)
            continue;

        FunctionDefinition& main = p.function(entry);
        for (const std::vector<ValueRef>& args : program.args)
        {
            ValueRef value;
            try
            {
                value = p.interpret(entry, args);
            }
            catch (const BaseException&)
            {
                continue;
            }
            std::string call = main.signature.mangledName() + "(";
            // Arrays are __constant data of the program; the rest is read at run time.
            for (size_t j = 0; j < args.size(); ++j)
            {
                const TypeRef& t = main.parameters[j].type;
                call += (j > 0 ? ", " : "") + (t->type_code == TypeCode::Array
                                                   ? literalText(args[j], t, &params)
                                                   : results.input(args[j], t));
            }
            results.add(call + ")", main.returnType(), value);
        }
    }
    const std::string kernel = "__kernel void calls(__global uchar* out, __global const uchar* "
                               "in)\n{\n" +
                               params.blocks.back() + results.statements() + "}\n";
    const std::string source = std::string(opencl_prelude) +
                               openCLDeclarations(built, params) + params.file_scope_code +
                               "\n" + functions + kernel;
    EXPECT_GE(results.count(), 60u);
    EXPECT_GE(refused, 15u);

    EXPECT_TRUE(OpenCLCRunner::clangAccepts(source, "call_programs.cl")) << source;
    OpenCLCRunner::Program program(source);
    std::vector<char> out = results.buffer();
    program.run("calls", 1, {OpenCLCRunner::output(out), OpenCLCRunner::input(results.inputs())});
    results.expectEqual(out);
}

} // namespace
