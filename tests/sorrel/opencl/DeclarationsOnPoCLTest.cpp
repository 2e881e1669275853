// The OpenCL C declarations of structures and tuples, built on PoCL with a kernel that calls
// every constructor for each work item and writes back the fields it finds; and LLVM used by
// this process beside PoCL's, which is the same shared library.
#include "sorrel/types/EmitOpenCLCodeParams.h"
#include "sorrel/types/AggregateTypes.h"
#include "sorrel/types/ScalarTypes.h"
#include "sorrel/types/StructureType.h"
#include "tests/sorrel/opencl/OpenCLCRunner.h"

#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>

#include <gtest/gtest.h>

using namespace Sorrel;

namespace
{

// Each call makes a new type object, so the tuple inside T and the separate pair describe the same
// type without sharing an object. They must still agree on one OpenCL C name, since the kernel
// passes a pair to T's constructor.
TypeRef f32()
{
    return new Float();
}
TypeRef i32()
{
    return new Int(32, true);
}

// Every field is computed from the work item's index, and the host repeats the arithmetic. The
// values are small whole numbers or quarters, exact in float, so plain equality is enough.
TEST(DeclarationsOnPoCL, ConstructorsReturnTheirFields)
{
    const RefPtr<StructureType> vec3 = new StructureType("vec3", {new VectorType(f32(), 3)}, {"v"});
    const RefPtr<TupleType> pair = new TupleType({f32(), i32()});
    const RefPtr<StructureType> s = new StructureType("S", {f32(), vec3}, {"a", "b"});
    const RefPtr<StructureType> t = new StructureType(
        "T", {new TupleType({f32(), i32()}), new Double(), new VectorType(new Int(64, true), 4)},
        {"p", "d", "l"});
    const RefPtr<TupleType> nested = new TupleType({s, pair, new Int(16, false)});
    // A reserved name: the structure is "half_MODIFIED_" in OpenCL C.
    const RefPtr<StructureType> half = new StructureType("half", {new Int(64, false)}, {"u"});
    const RefPtr<StructureType> e = new StructureType("E", {}, {});
    EmitOpenCLCodeParams params;
    // Renaming touches the structure's type name only: the kernel declares half_MODIFIED_ but
    // calls the constructor half_uint64_.
    params.names_to_rename = {"half"};

    // Dependent tuples first, as the program writer orders them.
    std::string source;
    // This also supplies the definition of pair's type, which T contains. Pair's own definition is
    // therefore not added below, only its constructor; a second one would redefine the type.
    for (const RefPtr<TupleType>& dep : t->getDependentTupleTypes())
        source += dep->OpenCLCDefinition(true);
    // C needs a member's type complete before its use, so vec3 precedes S, and S precedes the
    // nested tuple.
    source += vec3->OpenCLCDefinition(params) + s->OpenCLCDefinition(params) +
              t->OpenCLCDefinition(params) + half->OpenCLCDefinition(params) +
              e->OpenCLCDefinition(params) + nested->OpenCLCDefinition(false);
    source += vec3->OpenCLCConstructor(params, true) + pair->OpenCLCConstructor(true) +
              s->OpenCLCConstructor(params, false) + t->OpenCLCConstructor(params, true) +
              half->OpenCLCConstructor(params, true) + e->OpenCLCConstructor(params, false) +
              nested->OpenCLCConstructor(true);
    // Constructors take scalars and vectors by value but structures and tuples by address. The
    // multiplier of h.u pushes it past 32 bits from i = 1, so dividing gives i back only if the
    // whole 64-bit field survives. The ushort reaches 60063, which fits unsigned 16 bits but not
    // signed. Each work item owns the 16 floats from 16 * i.
    source +=
        "__kernel void construct(__global float* out)\n{\n"
        "\tconst int i = (int)get_global_id(0);\n"
        "\tconst float x = (float)i;\n"
        "\tconst vec3 v = vec3_vector_float__3__((float3)(x, x + 0.5f, x + 0.25f));\n"
        "\tconst tuple_float__int_ p = tuple_float__int__cnstr(x * 2.0f, i + 3);\n"
        "\tconst S s = S_float__vec3_(x - 1.0f, &v);\n"
        "\tconst T t = T_tuple_float__int___double__vector_int64__4__(&p, (double)x / 4.0,\n"
        "\t\t(long4)(i, 2 * i, 3 * i, -i));\n"
        "\tconst half_MODIFIED_ h = half_uint64_((ulong)i * 1000000000000ul);\n"
        "\tconst E e = E__();\n"
        "\tconst tuple_S__tuple_float__int___uint16_ n =\n"
        "\t\ttuple_S__tuple_float__int___uint16__cnstr(&s, &p, (ushort)(i + 60000));\n"
        "\t__global float* o = out + 16 * i;\n"
        "\to[0] = v.v.x; o[1] = v.v.y; o[2] = v.v.z;\n"
        "\to[3] = p.field_0; o[4] = (float)p.field_1;\n"
        "\to[5] = s.a; o[6] = s.b.v.z;\n"
        "\to[7] = t.p.field_0; o[8] = (float)t.d; o[9] = (float)t.l.y; o[10] = (float)t.l.w;\n"
        "\to[11] = (float)(h.u / 1000000000000ul);\n"
        "\to[12] = n.field_0.b.v.y; o[13] = (float)n.field_1.field_1; o[14] = (float)n.field_2;\n"
        "\to[15] = (float)sizeof(e);\n"
        "}\n";
    OpenCLCRunner::Program program(source);
    constexpr size_t kItems = 64;
    // No size is negative, so a last slot still at -1 shows that the kernel did not write it.
    std::vector<float> out(16 * kItems, -1.0f);
    program.run("construct", kItems, {OpenCLCRunner::output(out)});
    for (size_t i = 0; i < kItems; ++i)
    {
        SCOPED_TRACE(i);
        const float x = static_cast<float>(i);
        const int n = static_cast<int>(i);
        // In the order of o[0] to o[15]. For i = 2: 2, 2.5, 2.25, 4, 5, 1, 2.25, 4, 0.5, 4, -2, 2,
        // 2.5, 5, 60002. The last entry is the device's own answer, because the size of an empty
        // structure is not fixed here; the check after the comparison covers it.
        const std::vector<float> expected = {x,
                                             x + 0.5f,
                                             x + 0.25f,
                                             x * 2.0f,
                                             float(n + 3),
                                             x - 1.0f,
                                             x + 0.25f,
                                             x * 2.0f,
                                             float(double(x) / 4.0),
                                             float(2 * n),
                                             float(-n),
                                             x,
                                             x + 0.5f,
                                             float(n + 3),
                                             float(n + 60000),
                                             out[16 * i + 15]};
        EXPECT_EQ(std::vector<float>(out.begin() + 16 * i, out.begin() + 16 * (i + 1)), expected);
        // An empty structure has some size of its own.
        EXPECT_GE(out[16 * i + 15], 0.0f);
    }
}

// This process uses LLVM itself after PoCL has compiled with it: one libLLVM-15.so serves both.
TEST(DeclarationsOnPoCL, LLVMServesThisProcessBesidePoCL)
{
    // Building and running a kernel first makes PoCL compile before this process creates its own
    // LLVM context.
    OpenCLCRunner::Program program("__kernel void k(__global int* o) { o[0] = 1; }\n");
    std::vector<int32_t> out(1, 0);
    program.run("k", 1, {OpenCLCRunner::output(out)});
    EXPECT_EQ(out[0], 1);
    llvm::LLVMContext context;
    // Declared after the context so that it is destroyed before it, as LLVM requires.
    llvm::Module module("beside_pocl", context);
    const RefPtr<StructureType> s = new StructureType("S", {f32(), new String()}, {"a", "b"});
    EXPECT_NE(s->LLVMType(module), nullptr);
    // verifyModule returns true for a broken module, so false is the passing answer.
    EXPECT_FALSE(llvm::verifyModule(module, nullptr));
}

} // namespace
