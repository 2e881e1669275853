// Collection literals and conditionals in OpenCL C: programs returning arrays, vectors and
// tuples, conditionals of scalars and of tuples, and a named constant array, each parsed,
// linked and through the passes, written as one OpenCL C source with the tuple definitions
// they need, checked by clang-15 as OpenCL C 1.2 and run on PoCL; each kernel statement writes
// one lane of the interpreter's value.
#include "sorrel/ast/VMState.h"
#include "sorrel/nodes/BufferRoot.h"
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/nodes/Linker.h"
#include "sorrel/nodes/NamedConstant.h"
#include "sorrel/types/AggregateTypes.h"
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
    // Kernel statements reading the result into r; {out} stands for the next output slot.
    const char* kernel;
    std::vector<ValueRef> args;
    // The value whose lanes are compared: main's, or the named constant's.
    const char* value_of;
};

// The lanes of a value of floats and ints, in order.
void lanes(const ValueRef& v, std::vector<float>& out)
{
    switch (v->kind)
    {
    case FloatValue::KIND:
        out.push_back(static_cast<const FloatValue&>(*v).value);
        break;
    case IntValue::KIND:
        out.push_back(static_cast<float>(static_cast<const IntValue&>(*v).value));
        break;
    case ArrayValue::KIND:
        for (const ValueRef& e : static_cast<const ArrayValue&>(*v).elements)
            lanes(e, out);
        break;
    case VectorValue::KIND:
        for (const ValueRef& e : static_cast<const VectorValue&>(*v).elements)
            lanes(e, out);
        break;
    case TupleValue::KIND:
        for (const ValueRef& e : static_cast<const TupleValue&>(*v).elements)
            lanes(e, out);
        break;
    default:
        ADD_FAILURE() << "no lanes in " << v->toString();
    }
}

TEST(CollectionsOnPoCL, KernelsGiveTheInterpretersValues)
{
    const Case cases[] = {
        {"def main(bool c, float x) float : if c then x else 2.5",
         "float r = main_bool__float_(true, 1.5f); {out} = r;",
         {new BoolValue(true), new FloatValue(1.5f)},
         "main"},
        {"def main(bool c, float x) float : if c then x else 2.5",
         "float r = main_bool__float_(false, 1.5f); {out} = r;",
         {new BoolValue(false), new FloatValue(1.5f)},
         "main"},
        {"def main(bool c, bool d) float : if c then 1 else if d then 2 else 3.5",
         "float r = main_bool__bool_(false, false); {out} = r;",
         {new BoolValue(false), new BoolValue(false)},
         "main"},
        {"def main(float x) vector<float, 4> : [x, 1, 2.5, 3]v",
         "float4 r = main_float_(-0.5f); {out} = r.s0; {out} = r.s1; {out} = r.s2; {out} = r.s3;",
         {new FloatValue(-0.5f)},
         "main"},
        {"def main(int x) vector<int, 2> : [x]v2",
         "int2 r = main_int_(9); {out} = (float)r.s0; {out} = (float)r.s1;",
         {new IntValue(9, true)},
         "main"},
        {"def main(float x) tuple<float, float> : (x, 2.0)",
         "tuple_float__float_ r = main_float_(0.75f); {out} = r.field_0; {out} = r.field_1;",
         {new FloatValue(0.75f)},
         "main"},
        {"def main(bool c, float x) tuple<float, float> : if c then (x, x) else (1.0, x)",
         "tuple_float__float_ r = main_bool__float_(false, 8.f); {out} = r.field_0; "
         "{out} = r.field_1;",
         {new BoolValue(false), new FloatValue(8.f)},
         "main"},
        {"def main() array<int, 3> : [4, 5, 6]a",
         "__constant int* r = main__(); {out} = (float)r[0]; {out} = (float)r[1]; "
         "{out} = (float)r[2];",
         {},
         "main"},
        {"def main() array<float, 4> : [0.25]a4",
         "__constant float* r = main__(); {out} = r[0]; {out} = r[1]; {out} = r[2]; "
         "{out} = r[3];",
         {},
         "main"},
        {"K = [1.5, 2.5, 4.0]a\ndef main() float : 1.0",
         "{out} = K[0]; {out} = K[1]; {out} = K[2];",
         {},
         "K"},
    };

    std::string definitions;
    std::string source;
    std::string kernel = "__kernel void collections(__global float* out)\n{\n";
    std::vector<float> expected;
    std::vector<std::unique_ptr<SorrelTest::ProgramRunner>> programs;
    TypeSet tuple_types;
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        const Case& c = cases[i];
        SCOPED_TRACE(c.source);
        programs.push_back(std::make_unique<SorrelTest::ProgramRunner>(c.source));
        Linker& linker = programs.back()->linker;
        VMState state;
        state.argument_stack = c.args;
        const std::string value_of = c.value_of;
        const ValueRef value = value_of == "main"
                                   ? linker.getFirstFuncWithName("main")->invoke(state)
                                   : linker.named_constant_map.at(value_of)->exec(state);
        std::vector<float> program_lanes;
        lanes(value, program_lanes);

        // Each program in a namespace of its own: its names get a suffix.
        EmitOpenCLCodeParams params;
        params.uid = static_cast<int32_t>(100 * i);
        std::string constants;
        std::string functions;
        // Every named constant, also one that no function reads (the kernel does).
        for (NamedConstant* constant : programs.back()->namedConstants())
            constants += constant->emitOpenCLC(params) + "\n";
        for (const ASTNodeRef& def : linker.top_level_defs)
            if (def->node_type == NodeType::FunctionDefinition &&
                static_cast<const FunctionDefinition&>(*def).body.nonNull())
                functions += def->emitOpenCLC(params) + "\n";
        tuple_types.insert(params.tuple_types.begin(), params.tuple_types.end());
        const std::string suffix = "_p" + std::to_string(i);
        std::string text = params.file_scope_code + constants + functions;
        std::string statements = c.kernel;
        for (const std::string& name : {std::string("main_"), std::string("K[")})
        {
            const std::string renamed =
                name.substr(0, name.size() - 1) + suffix + name.substr(name.size() - 1);
            for (std::string* t : {&text, &statements})
            {
                size_t at = 0;
                while ((at = t->find(name, at)) != std::string::npos)
                {
                    t->replace(at, name.size(), renamed);
                    at += renamed.size();
                }
            }
        }
        source += text;
        size_t lane = 0;
        size_t at;
        while ((at = statements.find("{out}")) != std::string::npos)
        {
            ASSERT_LT(lane, program_lanes.size());
            statements.replace(at, 5, "out[" + std::to_string(expected.size()) + "]");
            expected.push_back(program_lanes[lane++]);
        }
        EXPECT_EQ(lane, program_lanes.size());
        kernel += "\t{ " + statements + " }\n";
    }
    kernel += "}\n";
    for (const TypeRef& t : tuple_types)
        definitions += static_cast<const TupleType&>(*t).OpenCLCDefinition(false);
    source = definitions + source + kernel;

    // The text as clang reads OpenCL C 1.2, warnings being errors.
    EXPECT_TRUE(OpenCLCRunner::clangAccepts(source, "collections.cl")) << source;

    OpenCLCRunner::Program program(source);
    std::vector<float> out(expected.size());
    program.run("collections", 1, {OpenCLCRunner::output(out)});
    EXPECT_EQ(out, expected) << source;
}

} // namespace
