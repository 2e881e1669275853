// The OpenCL C of whole programs, each parsed, linked and through the passes: the prototypes
// ahead of the definitions, let blocks and destructuring temporaries, __constant named
// constants, renamed reserved names; all of one program's functions in one source, checked by
// clang-15 as OpenCL C 1.2 and run on PoCL, where each kernel writes the entry function's
// value for the interpreter's arguments.
#include "sorrel/ast/VMState.h"
#include "sorrel/nodes/BufferRoot.h"
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/nodes/Linker.h"
#include "sorrel/types/EmitOpenCLCodeParams.h"
#include "tests/sorrel/ProgramRunner.h"
#include "tests/sorrel/opencl/OpenCLCRunner.h"
#include "tests/sorrel/parser/ParserTestSupport.h"

#include <gtest/gtest.h>

using namespace Sorrel;

namespace
{

struct Case
{
    const char* source;
    const char* call; // the kernel's call of main, with its arguments
    std::vector<ValueRef> args;
};

// The program's OpenCL C: prototypes, constants, functions.
std::string openCLOf(Linker& linker, EmitOpenCLCodeParams& params)
{
    std::string constants;
    std::string functions;
    for (const ASTNodeRef& def : linker.top_level_defs)
        if (def->node_type == NodeType::NamedConstant)
            constants += def->emitOpenCLC(params) + "\n";
        // The run time's functions have no OpenCL C.
        else if (static_cast<const FunctionDefinition&>(*def).body.nonNull())
            functions += def->emitOpenCLC(params) + "\n";
    return params.file_scope_code + "\n" + constants + "\n" + functions;
}

TEST(ProgramsOnPoCL, KernelsGiveTheInterpretersValues)
{
    const Case cases[] = {
        {"def main(float x, float y) float : y",
         "main_float__float_(2.0f, 4.5f)",
         {new FloatValue(2.f), new FloatValue(4.5f)}},
        {"def main() float : 1", "main__()", {}},
        {"def main(float x) float : let a = x  b = a in let c = b in c",
         "main_float_(0.75f)",
         {new FloatValue(0.75f)}},
        {"K = 2.5\ndef main() float : let k = K in k", "main__()", {}},
        {"def main(tuple<float, float> t) float : let a, b = t in b",
         "main_tuple_float__float__(&pair)",
         {new TupleValue({new FloatValue(3.f), new FloatValue(-1.25f)})}},
        // "half" is reserved in OpenCL C; the let and the argument are renamed.
        {"def main(float half) float : let float = half in float",
         "main_float_(6.5f)",
         {new FloatValue(6.5f)}},
    };
    std::string source = "typedef struct { float field_0; float field_1; } tuple_float__float_;\n";
    std::string kernel = "__kernel void programs(__global float* out)\n{\n"
                         "\tconst tuple_float__float_ pair = {3.0f, -1.25f};\n";
    std::vector<float> expected;
    std::vector<std::unique_ptr<SorrelTest::ProgramRunner>> programs;
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        const Case& c = cases[i];
        SCOPED_TRACE(c.source);
        programs.push_back(std::make_unique<SorrelTest::ProgramRunner>(c.source));
        Linker& linker = programs.back()->linker;
        VMState state;
        state.argument_stack = c.args;
        expected.push_back(
            static_cast<const FloatValue&>(*linker.getFirstFuncWithName("main")->invoke(state))
                .value);

        EmitOpenCLCodeParams params;
        params.names_to_rename = {"half", "float"};
        // Each program in a namespace of its own: its names get a suffix.
        const std::string suffix = "_p" + std::to_string(i);
        std::string text = openCLOf(linker, params);
        for (const std::string& name : {std::string("main_"), std::string("K ")})
        {
            size_t at = 0;
            const std::string renamed =
                name.substr(0, name.size() - 1) + suffix + name.substr(name.size() - 1);
            while ((at = text.find(name, at)) != std::string::npos)
            {
                text.replace(at, name.size(), renamed);
                at += renamed.size();
            }
        }
        source += text;
        std::string call = c.call;
        call.replace(0, 5, "main" + suffix + "_");
        kernel += "\tout[" + std::to_string(i) + "] = " + call + ";\n";
    }
    kernel += "}\n";
    source += kernel;

    // The text as clang reads OpenCL C 1.2, warnings being errors.
    EXPECT_TRUE(OpenCLCRunner::clangAccepts(source, "programs.cl")) << source;

    OpenCLCRunner::Program program(source);
    std::vector<float> out(expected.size());
    program.run("programs", 1, {OpenCLCRunner::output(out)});
    EXPECT_EQ(out, expected) << source;
}

} // namespace
