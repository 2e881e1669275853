// A machine's whole program as OpenCL C (buildOpenCLCode): the prelude in every combination of
// its flags against its golden text, compiled by clang-15 (also without doubles); the order and
// separation of the texts; reserved names renamed in definitions and uses; what is left out;
// the tuples defined once with their constructors; the bounds assertions printing on PoCL; a
// construct without an OpenCL C form refused with its message.
#include "sorrel/base/BaseException.h"
#include "sorrel/functions/ExternalFunction.h"
#include "sorrel/types/AggregateTypes.h"
#include "sorrel/types/ScalarTypes.h"
#include "sorrel/vm/OpenCLPrelude.h"
#include "sorrel/vm/VirtualMachine.h"
#include "tests/sorrel/MessageOf.h"
#include "tests/sorrel/ProgramRunner.h"
#include "tests/sorrel/builtins/BuiltInTestSupport.h"
#include "tests/sorrel/opencl/OpenCLCRunner.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

using namespace Sorrel;

namespace
{

// The text with the blanks and tabs at the ends of its lines removed.
std::string withoutTrailingBlanks(const std::string& text)
{
    return std::regex_replace(text, std::regex("[ \t]+\n"), "\n");
}

std::string readFile(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream s;
    s << file.rdbuf();
    return s.str();
}

size_t occurrences(const std::string& text, const std::string& needle)
{
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

// A machine without native code over the source, every function it defines an entry point.
std::unique_ptr<VirtualMachine> machineOf(const std::string& source, bool comments = false,
                                          const std::vector<RefPtr<ExternalFunction>>& host = {})
{
    VMConstructionArgs args = SorrelTest::programArgs({source});
    args.opencl_comments = comments;
    args.host_functions = host;
    // The host functions stay too, called or not.
    for (const RefPtr<ExternalFunction>& f : host)
        args.entry_points.push_back(f->signature);
    return std::make_unique<VirtualMachine>(args);
}

const char* const flag_names[] = {"off", "on"};

TEST(OpenCLPrelude, EachFlagCombinationIsItsGoldenTextAndCompiles)
{
    for (int flags = 0; flags < 8; ++flags)
    {
        const bool printf_calls = (flags & 1) != 0;
        const bool doubles = (flags & 2) != 0;
        const bool asserts = (flags & 4) != 0;
        const std::string name = std::string("prelude_printf_") + flag_names[printf_calls] +
                                 "_doubles_" + flag_names[doubles] + "_asserts_" +
                                 flag_names[asserts] + ".cl";
        SCOPED_TRACE(name);
        const std::string prelude = openCLPrelude(printf_calls, doubles, asserts);
        EXPECT_EQ(withoutTrailingBlanks(prelude),
                  withoutTrailingBlanks(readFile(std::string(VESTRA_SORREL_TEST_SOURCE_DIR) +
                                                 "/opencl/golden/" + name)));
        EXPECT_EQ(prelude.rfind("#pragma OPENCL FP_CONTRACT OFF\n", 0), 0u);
        EXPECT_EQ(doubles, prelude.find("double") != std::string::npos);
        EXPECT_EQ(printf_calls, prelude.find("printf(") != std::string::npos);
        EXPECT_EQ(!printf_calls,
                  prelude.find("// NOTE: printf calls have been disabled as "
                               "emit_opencl_printf_calls vm arg is false.\n") != std::string::npos);
        if (printf_calls)
            EXPECT_EQ(occurrences(prelude, "printf((__constant char *)\""),
                      occurrences(prelude, "printf("));

        // A kernel that calls every function of the prelude, which clang must accept as
        // OpenCL C 1.2 with warnings as errors; without doubles also with fp64 disabled.
        std::string kernel =
            "__kernel void prelude_calls(__global float* out, __global int* iout)\n{\n"
            "\tconst int i = iout[0];\n"
            "\tint p = 0;\n"
            "\tout[0] = toFloat_int_(i) + print_float_(out[1]) + print_bool_(i > 0);\n"
            "\tiout[1] = truncateToInt_float_(out[2]) + print_int_(i) + "
            "toInt32_int64_(toInt64_int_(i)) "
            "+ (int)toInt_opaque_(&p) + isFinite_float_(out[3]) + isNAN_float_(out[4]);\n"
            "\tvstore8(truncateToInt_vector_float__8__(vload8(0, out)), 0, iout + 8);\n";
        if (doubles)
            kernel += "\tiout[2] = truncateToInt_double_(print_double_(toDouble_int_(i)));\n"
                      "\tvstore8(truncateToInt_vector_double__8__(convert_double8(vload8(0, "
                      "out))), 0, iout + 16);\n";
        if (asserts)
            kernel += "\tsorrelAssert(i >= 0 && i < 4);\n";
        kernel += "}\n";
        EXPECT_TRUE(OpenCLCRunner::clangAccepts(prelude + kernel, name));
        if (!doubles)
            EXPECT_TRUE(OpenCLCRunner::clangAccepts(prelude + kernel, "no_fp64_" + name,
                                                    "-Xclang -cl-ext=-cl_khr_fp64"));
    }
    // The check without doubles does refuse a double.
    EXPECT_FALSE(OpenCLCRunner::clangAccepts("double twice(double x) { return 2.0 * x; }\n",
                                             "no_fp64_double.cl", "-Xclang -cl-ext=-cl_khr_fp64"));
}

TEST(BuildOpenCLCode, TextsInOrderAndSeparated)
{
    const std::unique_ptr<VirtualMachine> vm =
        machineOf("def g(float x) float : x * 2.5\ndef main(float x) float : g(x) + 1.0");
    const OpenCLCodeOutput out = vm->buildOpenCLCode();
    // No structure, no tuple, no comments: nothing to define.
    EXPECT_EQ(out.type_definitions_text, "");
    const std::string constructors =
        "// Constructor OpenCL code, from VirtualMachine::buildOpenCLCode()\n";
    const std::string prelude = openCLPrelude(true, true, false);
    const std::string& f = out.functions_text;
    ASSERT_EQ(f.rfind(constructors + "\n\n" + prelude + "\n\n", 0), 0u) << f;
    // Then the file-scope text (the prototypes), a blank line and the functions in order, each
    // ended by one line break of its own after its closing brace's.
    EXPECT_EQ(f.substr(constructors.size() + 2 + prelude.size() + 2),
              "float g_float_(const float x);\nfloat main_float_(const float x);\n\n\n"
              "float g_float_(const float x)\n{\n\treturn (x * 2.5f);\n}\n\n"
              "float main_float_(const float x)\n{\n\treturn ((x * 2.5f) + 1.f);\n}\n\n");

    // A named constant that stays (an array the code indexes at run time) is an item too, at
    // file scope: its text is empty, its one line break stands.
    const OpenCLCodeOutput constant =
        machineOf("A = [1.5, 2.5]a\ndef main(int i) float : if inBounds(A, i) then elem(A, i) "
                  "else 0.0")
            ->buildOpenCLCode();
    EXPECT_NE(constant.functions_text.find("__constant float A[] = {1.5f, 2.5f};"),
              std::string::npos)
        << constant.functions_text;

    // With comments the definitions text is headed by its line even when empty of types.
    const OpenCLCodeOutput commented =
        machineOf("def main(float x) float : x", true)->buildOpenCLCode();
    EXPECT_EQ(commented.type_definitions_text,
              "// OpenCL structure definitions for Sorrel structs and tuples, from "
              "VirtualMachine::buildOpenCLCode()\n");
    EXPECT_EQ(commented.functions_text.rfind(constructors, 0), 0u);

    // The flags of the machine choose the prelude.
    VMConstructionArgs args = SorrelTest::programArgs({"def main(float x) float : x"});
    args.opencl_doubles = false;
    args.emit_opencl_printf_calls = false;
    args.opencl_bounds_asserts = true;
    const OpenCLCodeOutput flagged = VirtualMachine(args).buildOpenCLCode();
    EXPECT_NE(flagged.functions_text.find("\n\n" + openCLPrelude(false, false, true) + "\n\n"),
              std::string::npos);
    EXPECT_EQ(flagged.functions_text.find("double"), std::string::npos);
}

// Identifiers that OpenCL C reserves are written with "_MODIFIED_" wherever they stand: an
// argument and a let named "kernel", a structure named "half" (its definition, constructor,
// parameters and return types), a let named "float4"; clang accepts the program and PoCL runs it.
TEST(BuildOpenCLCode, ReservedNamesAreModifiedEverywhere)
{
    const std::unique_ptr<VirtualMachine> vm =
        machineOf("struct half { float kernel, int n }\n"
                  "def scaled(half h, float kernel) half : half(h.kernel * kernel, h.n)\n"
                  "def main(float kernel) float : let float4 = scaled(half(kernel, 2), 3.0) "
                  "kernel2 = float4.kernel in kernel2 + kernel");
    const OpenCLCodeOutput out = vm->buildOpenCLCode();
    const std::string program = out.type_definitions_text + out.functions_text;
    const std::string code =
        out.type_definitions_text +
        out.functions_text.substr(out.functions_text.find("// End Sorrel built-in functions"));
    // "kernel" stays only as the field's name (fields are not renamed) after "." or "->", and
    // in the field's own declaration.
    for (const std::string& word : {std::string("half"), std::string("float4")})
        EXPECT_FALSE(std::regex_search(code, std::regex("\\b" + word + "\\b(?!_MODIFIED_)")))
            << word << " unrenamed in\n"
            << code;
    EXPECT_NE(code.find("typedef struct half_MODIFIED_"), std::string::npos) << code;
    EXPECT_NE(code.find("half_MODIFIED_ scaled_half__float_(const  half_MODIFIED_* const h, "
                        "const float kernel_MODIFIED_)"),
              std::string::npos)
        << code;
    EXPECT_NE(code.find("float4_MODIFIED_"), std::string::npos) << code;
    EXPECT_NE(code.find("const float kernel_MODIFIED_)"), std::string::npos) << code;

    const std::string kernel = "__kernel void renamed(__global float* out)\n{\n"
                               "\tout[0] = main_float_(out[0]);\n}\n";
    EXPECT_TRUE(OpenCLCRunner::clangAccepts(program + kernel, "reserved_names.cl")) << program;
    OpenCLCRunner::Program device(program + kernel);
    std::vector<float> value = {1.5f};
    device.run("renamed", 1, {OpenCLCRunner::output(value)});
    EXPECT_EQ(value[0], 1.5f * 3.0f + 1.5f);
}

float hostTupleFirst(void*)
{
    return 0.0f;
}

// Generic definitions (only their instances), host functions and built-ins (the constructor and
// getters of a structure) have no OpenCL C of their own; a tuple that only a host function's
// signature names is defined, with its constructor; a tuple field of a structure is defined once,
// ahead of the structure, and has its constructor too, also when the code and the caller's list
// name it again.
TEST(BuildOpenCLCode, WhatIsWrittenAndWhatIsDefinedOnce)
{
    const TypeRef host_tuple = new TupleType({new Float(), new Int(32, true), new Int(32, true)});
    const RefPtr<ExternalFunction> host =
        new ExternalFunction(reinterpret_cast<void*>(&hostTupleFirst), nullptr,
                             FunctionSignature("hostFirst", {host_tuple}), new Float());
    const std::unique_ptr<VirtualMachine> vm =
        machineOf("struct S { tuple<int, int> t, float x }\n"
                  "def id<T>(T x) T : x\n"
                  "def swap(S s) tuple<int, int> : let a, b = s.t in [b, a]t\n"
                  "def main(S s) float : id(s.x) + id(2.0)",
                  false, {host});
    const TupleType& pair =
        static_cast<const TupleType&>(*new TupleType({new Int(32, true), new Int(32, true)}));
    const OpenCLCodeOutput out = vm->buildOpenCLCode({const_cast<TupleType*>(&pair)});
    const std::string& defs = out.type_definitions_text;
    const std::string& f = out.functions_text;

    // A function definition's head stands at the start of a line and ends with ")" + line break.
    auto defined = [&](const std::string& mangled)
    { return std::regex_search(f, std::regex("(^|\n)\\S+ " + mangled + "\\(")); };
    EXPECT_TRUE(defined("main_S_"));
    EXPECT_TRUE(defined("swap_S_"));
    EXPECT_FALSE(defined("id_T_"));
    EXPECT_EQ(f.find("hostFirst"), std::string::npos);
    // The getter and the constructor of S are the structure's own constructor text only.
    EXPECT_EQ(f.find("x_S_("), std::string::npos) << f;
    EXPECT_EQ(occurrences(f, "S S_tuple_int__int___float_("), 1u) << f;

    EXPECT_EQ(occurrences(defs, "} tuple_int__int_;"), 1u) << defs;
    EXPECT_LT(defs.find("} tuple_int__int_;"), defs.find("typedef struct S\n"));
    EXPECT_EQ(occurrences(f, "tuple_int__int_ tuple_int__int__cnstr("), 1u) << f;
    EXPECT_EQ(occurrences(defs, "} tuple_float__int__int_;"), 1u) << defs;
    EXPECT_EQ(occurrences(f, "tuple_float__int__int_ tuple_float__int__int__cnstr("), 1u);

    const std::string kernel = "__kernel void defined_once(__global float* out)\n{\n"
                               "\tconst tuple_int__int_ pair = {3, 4};\n"
                               "\tconst S s = S_tuple_int__int___float_(&pair, out[0]);\n"
                               "\tconst tuple_int__int_ t = swap_S_(&s);\n"
                               "\tout[0] = main_S_(&s) + (float)t.field_0;\n}\n";
    EXPECT_TRUE(OpenCLCRunner::clangAccepts(defs + f + kernel, "defined_once.cl")) << defs + f;
    OpenCLCRunner::Program device(defs + f + kernel);
    std::vector<float> value = {0.5f};
    device.run("defined_once", 1, {OpenCLCRunner::output(value)});
    EXPECT_EQ(value[0], 0.5f + 2.0f + 4.0f);
}

// A construct without an OpenCL C form (a value of function type) fails with the node's
// message, every time: nothing is kept of a failed run.
TEST(BuildOpenCLCode, ConstructWithoutAFormIsRefused)
{
    const std::unique_ptr<VirtualMachine> vm =
        machineOf("def twice(float x) float : x * 2.0\n"
                  "def apply(function<float, float> f, float x) float : f(x)\n"
                  "def main(float x) float : apply(twice, x)");
    const std::string message = SorrelTest::messageOf([&] { vm->buildOpenCLCode(); });
    EXPECT_EQ(message, "Function (closure) types not supported for OpenCL C emission");
    EXPECT_EQ(SorrelTest::messageOf([&] { vm->buildOpenCLCode(); }), message);
}

// With bounds assertions an element access by an index known only at run time, guarded by the
// condition that proves it in range, carries a sorrelAssert of that condition: silent on PoCL
// for every index the guard lets through, and printing "!!! sorrel assert failed: " with the
// condition when a test kernel forces an index out of range through the same statement.
TEST(BuildOpenCLCode, BoundsAssertionsPrintOnPoCL)
{
    VMConstructionArgs args = SorrelTest::programArgs(
        {"def main(array<float, 4> a, int i) float : if inBounds(a, i) then elem(a, i) else -1.0"});
    args.opencl_bounds_asserts = true;
    args.opencl_comments = false;
    VirtualMachine vm(args);
    const OpenCLCodeOutput out = vm.buildOpenCLCode();
    const std::string& f = out.functions_text;
    std::smatch assertion;
    ASSERT_TRUE(std::regex_search(f, assertion, std::regex("sorrelAssert\\(\\([^;]*\\);"))) << f;
    // Inside the guarded branch: after the condition's "if".
    const std::string body = f.substr(f.find("float main_array_float__4___int_("));
    EXPECT_LT(body.find("if("), body.find("sorrelAssert")) << body;

    const std::string kernel =
        "__constant float a[4] = {1.0f, 2.0f, 3.0f, 4.0f};\n"
        "__kernel void guarded(__global float* out, __global const int* index)\n{\n"
        "\tout[get_global_id(0)] = main_array_float__4___int_(a, index[get_global_id(0)]);\n}\n"
        "__kernel void forced(__global float* out)\n{\n"
        "\tconst int i = 9;\n\t" +
        assertion.str() + "\n\tout[0] = 1.0f;\n}\n";
    const std::string source = out.type_definitions_text + f + kernel;
    EXPECT_TRUE(OpenCLCRunner::clangAccepts(source, "bounds_asserts.cl")) << source;
    OpenCLCRunner::Program device(source);

    std::vector<int32_t> indices = {0, 3, -1, 4, 9, INT32_MIN, INT32_MAX};
    std::vector<float> values(indices.size());
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    device.run("guarded", indices.size(),
               {OpenCLCRunner::output(values), OpenCLCRunner::input(indices)});
    std::fflush(stdout);
    const std::string guarded_output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(values, (std::vector<float>{1.0f, 4.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f}));
    EXPECT_EQ(guarded_output.find("sorrel assert failed"), std::string::npos) << guarded_output;

    std::vector<float> done = {0.0f};
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    device.run("forced", 1, {OpenCLCRunner::output(done)});
    std::fflush(stdout);
    const std::string forced_output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(done[0], 1.0f);
    EXPECT_EQ(forced_output.rfind("!!! sorrel assert failed: ", 0), 0u) << forced_output;
    EXPECT_NE(forced_output.find("< 4"), std::string::npos) << forced_output;
}

} // namespace

namespace
{

// One process, one libLLVM-15: a machine with native code, then PoCL building and running its
// program's OpenCL C, then another machine with native code; the process then ends normally
// (LLVM's and PoCL's exit-time clean-ups both run), with status 0. Run in a process of its own.
void nativeThenPoCLThenNative()
{
    const std::string source = "def main(float x) float : x * 3.0 + 1.0";
    VMConstructionArgs args = SorrelTest::programArgs({source});
    args.compile_native = true;
    VirtualMachine first(args);
    const FunctionSignature sig("main", {new Float()});
    const float native = reinterpret_cast<float (*)(float)>(first.getJittedFunction(sig))(2.0f);

    const OpenCLCodeOutput code = first.buildOpenCLCode();
    OpenCLCRunner::Program device(code.type_definitions_text + code.functions_text +
                                      "__kernel void k(__global float* out)\n{\n"
                                      "\tout[0] = main_float_(out[0]);\n}\n",
                                  false);
    std::vector<float> out = {2.0f};
    device.run("k", 1, {OpenCLCRunner::output(out)});

    VirtualMachine second(args);
    const float again = reinterpret_cast<float (*)(float)>(second.getJittedFunction(sig))(2.0f);
    std::exit(native == 7.0f && out[0] == 7.0f && again == 7.0f ? 0 : 3);
}

TEST(BuildOpenCLCodeProcess, NativeCodeAndPoCLShareOneLLVMAndExitCleanly)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(nativeThenPoCLThenNative(), testing::ExitedWithCode(0), "");
}

} // namespace
