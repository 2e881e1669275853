// The call programs as OpenCL C: those with a form are written into one source, which clang-15
// accepts as OpenCL C 1.2 and PoCL runs, each kernel statement writing the entry's value for an
// argument tuple of literals, equal bit for bit to the interpreter's; the others are refused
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
#include "sorrel/types/AggregateTypes.h"
#include "sorrel/types/EmitOpenCLCodeParams.h"
#include "sorrel/types/ScalarTypes.h"
#include "tests/sorrel/CallProgramTable.h"
#include "tests/sorrel/MessageOf.h"
#include "tests/sorrel/ProgramRunner.h"
#include "tests/sorrel/builtins/BuiltInTestSupport.h"
#include "tests/sorrel/opencl/OpenCLCRunner.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using namespace Sorrel;
using namespace SorrelTest;
using BuiltInTest::describe;
using BuiltInTest::sameValue;

namespace
{

// The OpenCL C type of a scalar, and its size in the result buffer (bools as one byte).
std::string scalarType(const Type& t)
{
    return t.type_code == TypeCode::Bool ? "uchar" : t.OpenCLCType();
}

size_t scalarSize(const Type& t)
{
    switch (t.type_code)
    {
    case TypeCode::Float:
        return 4;
    case TypeCode::Double:
        return 8;
    case TypeCode::Int:
        return size_t(static_cast<const Int&>(t).num_bits / 8);
    default:
        return 1;
    }
}

ValueRef readScalar(const Type& t, const unsigned char* p)
{
    switch (t.type_code)
    {
    case TypeCode::Float:
    {
        float x;
        std::memcpy(&x, p, 4);
        return new FloatValue(x);
    }
    case TypeCode::Double:
    {
        double x;
        std::memcpy(&x, p, 8);
        return new DoubleValue(x);
    }
    case TypeCode::Int:
    {
        const Int& it = static_cast<const Int&>(t);
        int64_t x = 0;
        if (it.num_bits == 16)
        {
            int16_t v;
            std::memcpy(&v, p, 2);
            x = it.is_signed ? v : uint16_t(v);
        }
        else if (it.num_bits == 32)
        {
            int32_t v;
            std::memcpy(&v, p, 4);
            x = it.is_signed ? int64_t(v) : int64_t(uint32_t(v));
        }
        else
            std::memcpy(&x, p, 8);
        return new IntValue(x, it.is_signed);
    }
    default:
        return new BoolValue(*p != 0);
    }
}

struct Expected
{
    std::string call;
    TypeRef type;
    size_t offset;
    ValueRef value;
};

TEST(PoCLCallPrograms, KernelsGiveTheInterpretersValues)
{
    const std::vector<CallProgram>& programs = callPrograms();
    EmitOpenCLCodeParams params;
    params.blocks.push_back("");
    std::vector<std::unique_ptr<ProgramRunner>> runners;
    std::vector<const Compilation*> compilations;
    std::string functions;
    std::string kernel = "__kernel void calls(__global uchar* out)\n{\n";
    std::vector<Expected> expected;
    size_t offset = 0;
    size_t refused = 0;
    for (size_t i = 0; i < programs.size(); ++i)
    {
        const CallProgram& program = programs[i];
        SCOPED_TRACE(program.name);
        runners.push_back(std::make_unique<ProgramRunner>(sourceOf(program, i)));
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
        compilations.push_back(&p.compilation);
        if (program.opencl != OpenCLForm::Runs)
            continue;

        FunctionDefinition& main = p.function(entry);
        const TypeRef r = main.returnType();
        const Type* lane = r->type_code == TypeCode::Vector
                               ? static_cast<const VectorType&>(*r).elem_type.getPointer()
                               : r.getPointer();
        const uint32_t lanes =
            r->type_code == TypeCode::Vector ? static_cast<const VectorType&>(*r).num : 1;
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
            for (size_t j = 0; j < args.size(); ++j)
                call += (j > 0 ? ", " : "") + literalText(args[j], main.parameters[j].type, &params);
            call += ")";
            const std::string at = "(__global " + scalarType(*lane) + "*)(out + " +
                                   std::to_string(offset) + ")";
            if (lanes == 1)
                kernel += "\t*" + at + " = (" + scalarType(*lane) + ")(" + call + ");\n";
            else
            {
                kernel += "\t{\n\t\tconst " + r->OpenCLCType() + " r = " + call + ";\n";
                for (uint32_t k = 0; k < lanes; ++k)
                    kernel += "\t\t(" + at + ")[" + std::to_string(k) + "] = r.s" +
                              "0123456789ABCDEF"[k] + ";\n";
                kernel += "\t}\n";
            }
            expected.push_back({call, r, offset, value});
            offset += (scalarSize(*lane) * lanes + 15) / 16 * 16;
        }
    }
    kernel += params.blocks.back() + "}\n";
    const std::string source = std::string(opencl_prelude) +
                               openCLDeclarations(compilations, params) + params.file_scope_code +
                               "\n" + functions + kernel;
    EXPECT_GE(expected.size(), 60u);
    EXPECT_GE(refused, 15u);

    EXPECT_TRUE(OpenCLCRunner::clangAccepts(source, "call_programs.cl")) << source;
    OpenCLCRunner::Program program(source);
    std::vector<unsigned char> out(offset + 16, 0xCD);
    program.run("calls", 1, {OpenCLCRunner::output(out)});
    for (const Expected& e : expected)
    {
        const Type* lane = e.type->type_code == TypeCode::Vector
                               ? static_cast<const VectorType&>(*e.type).elem_type.getPointer()
                               : e.type.getPointer();
        ValueRef got;
        if (e.type->type_code == TypeCode::Vector)
        {
            std::vector<ValueRef> lanes;
            for (uint32_t k = 0; k < static_cast<const VectorType&>(*e.type).num; ++k)
                lanes.push_back(readScalar(*lane, &out[e.offset + k * scalarSize(*lane)]));
            got = new VectorValue(lanes);
        }
        else
            got = readScalar(*lane, &out[e.offset]);
        EXPECT_TRUE(sameValue(*got, *e.value))
            << e.call << ": PoCL " << describe(*got) << ", interpreted " << describe(*e.value);
    }
}

} // namespace
