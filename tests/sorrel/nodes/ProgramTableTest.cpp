// Whole programs through the parser, the Linker and the passes: the interpreter's values of the
// entry function for given arguments, and the same from the LLJIT oracle over the module the
// Linker builds, verified in both pointer modes; the messages of binding, lets and definitions
// with their positions; the captured-variable entries of closures; let marking and removal.
#include "sorrel/ast/TraversalPayload.h"
#include "sorrel/ast/VMState.h"
#include "sorrel/base/BaseException.h"
#include "sorrel/functions/FunctionValue.h"
#include "sorrel/nodes/BufferRoot.h"
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/nodes/LetBlock.h"
#include "sorrel/nodes/Linker.h"
#include "sorrel/nodes/Variable.h"
#include "sorrel/types/EmitOpenCLCodeParams.h"
#include "sorrel/types/RuntimeFunctionSet.h"
#include "sorrel/types/ScalarTypes.h"
#include "tests/sorrel/JITOracle.h"
#include "tests/sorrel/LLVMTestSupport.h"
#include "tests/sorrel/PassDriver.h"
#include "tests/sorrel/nodes/CompiledProgram.h"
#include "tests/sorrel/nodes/ProbeNode.h"
#include "tests/sorrel/parser/ParserTestSupport.h"
#include "tests/sorrel/MessageOf.h"
#include "tests/sorrel/ValueText.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Sorrel;
using LLVMTestSupport::PointerMode;
using LLVMTestSupport::TestModule;
using SorrelTest::Compilation;
using SorrelTest::messageOf;
using SorrelTest::valueText;

namespace
{

using Program = SorrelTest::CompiledProgram;

// The entry function "main" of each program, its arguments (as the interpreter's values and as
// raw 64-bit words for the compiled code) and the expected value.
struct ProgramCase
{
    // Goes into SCOPED_TRACE in both tests, so a failure inside the loop says which program it
    // belongs to.
    const char* name;
    const char* source;
    // Passed as they are to the interpreter. The compiled run repeats several of them as C++
    // literals (2.f, 4.5f, 0.25, true, -3), so changing a value here means changing it in the
    // matching branch of OracleGivesTheInterpretersValues too.
    std::vector<ValueRef> args;
    // Compared with valueText, where the suffix carries the type: "3.f" is a float, "3.d" a double
    // and "3" an int. A program that yields the right number in the wrong type therefore still
    // fails.
    std::string expected; // the value's text
};

// Shared by the interpreter test and the compiled test, each call building new argument values. A
// program whose main has a parameter list not yet in the table also needs a branch in the compiled
// test, which otherwise reports the unknown signature as a failure.
std::vector<ProgramCase> programCases()
{
    // The coercion rows use small integers such as 1 and 3, which a float holds exactly. The
    // opposite case, 16777217, is in the Messages test, where the type check rejects it.
    return {
        {"float literal", "def main() float : 1.5", {}, "1.5f"},
        {"int literal coerced to float", "def main() float : 1", {}, "1.f"},
        {"int literal coerced to double", "def main() double : 3", {}, "3.d"},
        {"argument",
         "def main(float x, float y) float : y",
         {new FloatValue(2.f), new FloatValue(4.5f)},
         "4.5f"},
        {"let of an argument",
         "def main(int n) int : let a = n in a",
         {new IntValue(7, true)},
         "7"},
        {"let chain",
         "def main(double x) double : let a = x  b = a  c = b in c",
         {new DoubleValue(0.25)},
         "0.25d"},
        {"typed let coerced", "def main() float : let float a = 3 in a", {}, "3.f"},
        {"let shadowing an argument",
         "def main(int a) int : let a = 5 in a",
         {new IntValue(9, true)},
         "5"},
        {"let reading an earlier let",
         "def main(bool b) bool : let x = b  y = x in y",
         {new BoolValue(true)},
         "true"},
        {"destructuring",
         "def main(tuple<float, int> t) int : let a, b = t in b",
         {new TupleValue({new FloatValue(1.f), new IntValue(-3, true)})},
         "-3"},
        {"destructuring, first name",
         "def main(tuple<float, int> t) float : let a, b = t in a",
         {new TupleValue({new FloatValue(1.25f), new IntValue(-3, true)})},
         "1.25f"},
        {"named constant", "K = 3\ndef main() int : K", {}, "3"},
        {"named constant coerced to float",
         "float K = 3\ndef main() float : let a = K in a",
         {},
         "3.f"},
        {"named constant of a named constant",
         "K = 2.5d\nL = K\ndef main() double : L",
         {},
         "2.5d"},
        {"nested let blocks",
         "def main(int n) int : let a = n in let b = a in b",
         {new IntValue(11, true)},
         "11"},
    };
}

// Has the shape of a destructor taking the tuple's address. The oracle binds the destructor symbol
// of tuple<float, int> to it, so that the symbol resolves when the module is loaded.
void releaseNothing(void*) {}

TEST(Programs, InterpretedValues)
{
    for (const ProgramCase& c : programCases())
    {
        SCOPED_TRACE(c.name);
        // Constructing the Program already parses, binds and type-checks the source, so a broken
        // row throws here, before anything is interpreted.
        Program p(c.source);
        EXPECT_EQ(valueText(p.interpret("main", c.args)), c.expected);
    }
}

// The parameter is the pointer mode handed to TestModule, so the whole table is compiled once for
// each mode.
class ProgramCode : public ::testing::TestWithParam<PointerMode>
{
};

// The same programs compiled: the module verifies and the oracle returns the interpreter's
// value (arguments passed as the calling convention says: scalars by value, tuples by address).
TEST_P(ProgramCode, OracleGivesTheInterpretersValues)
{
    for (const ProgramCase& c : programCases())
    {
        SCOPED_TRACE(c.name);
        Program p(c.source);
        // Needs to be new for each program: its context and module are moved into the oracle below
        // and cannot be used again.
        TestModule m(GetParam());
        RuntimeFunctionSet runtime;
        // The code build receives this counter's address. Being declared before the oracle, it is
        // destroyed after it, so the address stays valid as long as the compiled code exists.
        int64_t heap_allocations = 0;
        // Has to come before the verification and before the module is moved away, since it fills
        // the module that both of them use.
        p.linker.buildLLVMCode(*m.module, m.module->getDataLayout(), runtime, &heap_allocations,
                               false);
        // An ASSERT, because a module that does not verify must not be run. It leaves the test at
        // once, so the remaining programs are not tried in this mode.
        ASSERT_EQ(LLVMTestSupport::verifierErrors(*m.module), "");
        // The compiled function is looked up by its mangled name, not by the plain "main" that the
        // interpreter takes.
        const std::string name = p.function("main").signature.mangledName();
        // The interpreter is run again here, and its result serves two ends: its kind picks the
        // return type of the function pointer, and in several branches its value is what the
        // compiled code must return.
        const ValueRef expected = p.interpret("main", c.args);
        // Tuples of scalars hold nothing to release; their destructor's body comes with the
        // build of the release functions, which is not part of these programs.
        JITOracle oracle(
            std::move(m.context), std::move(m.module),
            {{"destructor_tuple<float, int>", reinterpret_cast<void*>(&releaseNothing)}});
        // The text selects the C++ function pointer type for the lookup, which must agree with the
        // compiled function, as nothing checks the call itself. It lists the parameter types but
        // not the return type, so where programs with the same parameters return different types,
        // the expected value's kind decides.
        const std::string sig = p.function("main").signature.toString();
        if (sig == "main()")
        {
            // Float and int are tested for, and any other kind is read as double. A program
            // without arguments that returned, say, a bool would need its own branch.
            if (expected->kind == FloatValue::KIND)
                EXPECT_EQ(oracle.lookup<float (*)()>(name)(),
                          static_cast<const FloatValue&>(*expected).value);
            else if (expected->kind == IntValue::KIND)
                EXPECT_EQ(oracle.lookup<int32_t (*)()>(name)(),
                          static_cast<const IntValue&>(*expected).value);
            else
                EXPECT_EQ(oracle.lookup<double (*)()>(name)(),
                          static_cast<const DoubleValue&>(*expected).value);
        }
        else if (sig == "main(float, float)")
            EXPECT_EQ(oracle.lookup<float (*)(float, float)>(name)(2.f, 4.5f), 4.5f);
        else if (sig == "main(int)")
            EXPECT_EQ(oracle.lookup<int32_t (*)(int32_t)>(name)(
                          static_cast<int32_t>(static_cast<const IntValue&>(*c.args[0]).value)),
                      static_cast<const IntValue&>(*expected).value);
        else if (sig == "main(double)")
            EXPECT_EQ(oracle.lookup<double (*)(double)>(name)(0.25), 0.25);
        else if (sig == "main(bool)")
            EXPECT_EQ(oracle.lookup<bool (*)(bool)>(name)(true), true);
        else if (sig == "main(tuple<float, int>)")
        {
            // Mirrors the tuple in memory: the float at offset 0 and the 32-bit int at offset 4.
            // The compiled main gets the address of t, so the order and the widths of the fields
            // must match the tuple's elements. The float comes from the row's argument, while the
            // -3 is written out because both tuple rows use it.
            struct
            {
                float a;
                int32_t b;
            } t{static_cast<const FloatValue&>(
                    *static_cast<const TupleValue&>(*c.args[0]).elements[0])
                    .value,
                -3};
            // Both destructuring programs have this signature. The one returning b gives an int,
            // -3; the one returning a gives a float, 1.25f.
            if (expected->kind == IntValue::KIND)
                EXPECT_EQ(oracle.lookup<int32_t (*)(void*)>(name)(&t), -3);
            else
                EXPECT_EQ(oracle.lookup<float (*)(void*)>(name)(&t), 1.25f);
        }
        else
            ADD_FAILURE() << sig;
    }
}

// The name generator puts the mode's name into the test name; without it googletest would number
// the instances.
INSTANTIATE_TEST_SUITE_P(PointerModes, ProgramCode,
                         ::testing::Values(PointerMode::Typed, PointerMode::Opaque),
                         [](const auto& info) { return LLVMTestSupport::modeName(info.param); });

// Naming a function without calling it gives a function value, and binding marks the definition as
// used that way.
TEST(Programs, FunctionTakenAsValue)
{
    // g stands before main because a function defined later is not visible, as the Messages test
    // shows.
    Program p("def g(int x) float : 1.5\ndef main() function<int, float> : g");
    const ValueRef v = p.interpret("main", {});
    // The kind is asserted first because the casts below are unchecked.
    ASSERT_EQ(v->kind, FunctionValue::KIND);
    // Compares addresses: the value must refer to the very definition the program holds, not to a
    // copy of it.
    EXPECT_EQ(static_cast<const FunctionValue&>(*v).definition, &p.function("g"));
    // A plain function captures nothing, yet its value still carries a captured_values structure,
    // here one with no fields.
    EXPECT_TRUE(static_cast<const FunctionValue&>(*v).captured_values->fields.empty());
    EXPECT_TRUE(p.function("g").taken_as_value);
}

// Each message is compared whole, including the quoted source line and the caret, so a change of
// wording or of a reported position shows up here.
TEST(Programs, Messages)
{
    struct Case
    {
        const char* source;
        // Ends with the caret line, whose blanks count the column. In "def f() float : y" the y
        // has 16 characters before it, so the caret follows 16 blanks.
        std::string message;
    };
    // 16777217 is 2^24 + 1, the first positive integer a float cannot hold, so the literal stays
    // an int and the types differ. "double K = 3" is rejected as well, although a function
    // declared double accepts the literal 3 as its body.
    const Case cases[] = {
        {"def f(float x) float : let x = x in x",
         "Variable 'x' is in a let expression with the same name\nbuf, line 1:\n"
         "def f(float x) float : let x = x in x\n                               ^"},
        {"def f() float : y",
         "No such function, function argument, named constant or let definition 'y'.\n"
         "buf, line 1:\ndef f() float : y\n                ^"},
        {"def g(int a) int : 1\ndef g(float a) int : 2\ndef f() function<int, int> : g",
         "Ambiguous binding for variable 'g': multiple functions with name.\nbuf, line 3:\n"
         "def f() function<int, int> : g\n                             ^"},
        // A function defined later is not visible.
        {"def f() function<int> : g\ndef g() int : 1",
         "No such function, function argument, named constant or let definition 'g'.\n"
         "buf, line 1:\ndef f() function<int> : g\n                        ^"},
        // A let after the one that reads it is not visible either.
        {"def f() int : let a = b  b = 1 in a",
         "No such function, function argument, named constant or let definition 'b'.\n"
         "buf, line 1:\ndef f() int : let a = b  b = 1 in a\n                      ^"},
        {"def f() float : let float y = 16777217 in y",
         "Type error for let 'y': Computed return type 'int' is not equal to the declared "
         "return type 'float'.\nbuf, line 1:\ndef f() float : let float y = 16777217 in y\n"
         "                    ^"},
        {"def f(tuple<float, int> t) float : let a, b, c = t in a",
         "Number of let vars must equal num elements in tuple.\nbuf, line 1:\n"
         "def f(tuple<float, int> t) float : let a, b, c = t in a\n"
         "                                       ^"},
        {"def f(float t) float : let a, b = t in a",
         "Type error for let with destructuring assignment.  Value expression must have tuple "
         "type.\nbuf, line 1:\ndef f(float t) float : let a, b = t in a\n"
         "                           ^"},
        {"def f() float : 16777217",
         "Type error for function 'f()': Computed return type 'int' is not equal to the "
         "declared return type 'float'.\nbuf, line 1:\ndef f() float : 16777217\n    ^"},
        {"K = g\ndef g() int : 1",
         "No such function, function argument, named constant or let definition 'g'.\n"
         "buf, line 1:\nK = g\n    ^"},
        {"K = L\nL = 1", "No such function, function argument, named constant or let "
                         "definition 'L'.\nbuf, line 1:\nK = L\n    ^"},
        {"def g() int : 1\nK = g",
         "Named constant value was not constant. \nbuf, line 2:\nK = g\n^"},
        {"double K = 3",
         "Type error for named constant 'K': Computed return type 'int' is not equal to the "
         "declared return type 'double'.\nbuf, line 1:\ndouble K = 3\n^"},
        {"def f(Foo x) float : 1.0",
         "Unknown type 'Foo'.\nbuf, line 1:\ndef f(Foo x) float : 1.0\n    ^"},
        {"def f() Foo : 1.0", "Unknown type 'Foo'.\nbuf, line 1:\ndef f() Foo : 1.0\n    ^"},
    };
    // The error is thrown while the Program is being constructed, inside the lambda, and messageOf
    // returns its text. EXPECT lets the later rows run after a mismatch, and the source is printed
    // to identify the row.
    for (const Case& c : cases)
        EXPECT_EQ(messageOf([&] { Program p(c.source); }), c.message) << c.source;

    // A body whose type cannot be computed.
    const RefPtr<FunctionDefinition> unknown =
        new FunctionDefinition(SourceLocation(), 0, "u", {},
                               new SorrelTest::ProbeNode(nullptr, TypeRef()), new Float(), nullptr);
    // The definition is built by hand and traversed directly, with no parser or Linker involved.
    // The probe's null exec function does no harm because a type check does not execute the body.
    // The default TypeRef is reported as [Unknown], and the default SourceLocation as "Invalid
    // Location" in place of a line and caret.
    TraversalPayload check(TraversalPayload::TypeCheck);
    NodeStack stack;
    EXPECT_EQ(messageOf([&] { unknown->traverse(check, stack); }),
              "Type error for function 'u()': Computed return type [Unknown] is not equal to the "
              "declared return type 'float'.Invalid Location");
}

// Closures capture a let (kind 0), an argument (kind 1) and, through an enclosing closure, what
// that closure captured (kind 2); every read makes its own entry.
TEST(Programs, CapturedVariableEntries)
{
    Compilation c;
    const BufferRoot& root = *c.parse("def main(float x) int : let y = x in\n"
                                      "  let f = \\() float : y\n"
                                      "      g = \\() float : x\n"
                                      "      h = \\() function<float> : \\() float : x\n"
                                      "  in 1")
                                  .root;
    // The Linker is used directly and only the binding pass is run, so the entries are examined
    // just as binding leaves them.
    Linker linker(false);
    // The pass walks what the linker holds, so the definitions must be added before it runs.
    linker.addTopLevelDefs(root.top_level_defs);
    PassDriver::runPass(linker, TraversalPayload::BindVariables);
    FunctionDefinition& main = *linker.getFirstFuncWithName("main");
    // The unchecked casts here and below follow the shape of the source: main's body is the let
    // block of y, and the expression of that block is the let block of f, g and h. Changing the
    // program text means changing them too.
    const LetBlock& outer = static_cast<const LetBlock&>(*main.body);
    const LetBlock& inner = static_cast<const LetBlock&>(*outer.expr);
    // Gives the closure bound by the i-th inner let: 0 is f, 1 is g and 2 is h. The cast holds
    // because each of these lets has an anonymous function as its value.
    auto anon = [&](size_t i)
    { return static_cast<FunctionDefinition*>(inner.lets[i]->expr.getPointer()); };

    // The size is asserted before element 0 is read, here and for the other closures.
    ASSERT_EQ(anon(0)->captured_variables.size(), 1u);
    EXPECT_EQ(anon(0)->captured_variables[0].vartype, CapturedVariable::Let);
    // The entry names the let node of y itself, not the argument x from which y gets its value.
    EXPECT_EQ(anon(0)->captured_variables[0].bound_let_node, outer.lets[0].getPointer());
    ASSERT_EQ(anon(1)->captured_variables.size(), 1u);
    EXPECT_EQ(anon(1)->captured_variables[0].vartype, CapturedVariable::Arg);
    // An argument entry records the function that owns the argument, here main.
    EXPECT_EQ(anon(1)->captured_variables[0].bound_function, &main);
    const FunctionDefinition& h = *anon(2);
    // The body of h is itself a closure, the one that actually reads x.
    const FunctionDefinition& h_inner = static_cast<const FunctionDefinition&>(*h.body);
    // h does not read x on its own account. It still needs an entry, because the inner closure can
    // get x only from what h has captured.
    ASSERT_EQ(h.captured_variables.size(), 1u);
    EXPECT_EQ(h.captured_variables[0].vartype, CapturedVariable::Arg);
    ASSERT_EQ(h_inner.captured_variables.size(), 1u);
    // The same x is an argument seen from h but a captured value seen from the closure inside it.
    // That entry points to slot 0 of h's captured variables, and outer_closure says whose slots
    // are meant.
    EXPECT_EQ(h_inner.captured_variables[0].vartype, CapturedVariable::Captured);
    EXPECT_EQ(h_inner.captured_variables[0].free_index, 0);
    EXPECT_EQ(h_inner.captured_variables[0].outer_closure, &h);
    // The variable keeps two facts: free_index is its entry in the closure that directly contains
    // it, and binding_type is what the name finally stands for. So it reads bound_to_arg although
    // its entry is of the Captured kind.
    const Variable& read = static_cast<const Variable&>(*h_inner.body);
    EXPECT_EQ(read.free_index, 0);
    EXPECT_EQ(read.binding_type, Variable::bound_to_arg);
}

// Reads of the same argument are not merged: a = x and b = x each add an entry to f. The final
// read of b adds none, since b is a let inside the closure itself.
TEST(Programs, TwoReadsGiveTwoEntries)
{
    Compilation c;
    const BufferRoot& root =
        *c.parse("def main(float x) int : let f = \\() float : let a = x  b = x in b in 1").root;
    Linker linker(false);
    linker.addTopLevelDefs(root.top_level_defs);
    PassDriver::runPass(linker, TraversalPayload::BindVariables);
    // main's body is the let block that binds f, so its first let holds the closure.
    const LetBlock& block =
        static_cast<const LetBlock&>(*linker.getFirstFuncWithName("main")->body);
    const FunctionDefinition& f = static_cast<const FunctionDefinition&>(*block.lets[0]->expr);
    ASSERT_EQ(f.captured_variables.size(), 2u);
    EXPECT_EQ(f.captured_variables[0].vartype, CapturedVariable::Arg);
    EXPECT_EQ(f.captured_variables[1].vartype, CapturedVariable::Arg);
}

} // namespace

namespace
{

// The OpenCL C of a definition: its prototype in the file-scope text (a structure parameter by
// pointer, with two blanks after the first const, the address space being empty), then the
// definition with the body's statements tabbed in and the value returned: a let block's
// let_result_ and its statements in a block of their own, the conditional's if_res_.
TEST(Programs, OpenCLCOfADefinition)
{
    Program p("struct S { float a, int n }\n"
              "def f(float x, S s) float : x\n"
              "def g(S s, bool c) S : let t = s in if c then t else s");
    // One params object serves both functions, and it carries state between the calls: the
    // file-scope text and the numbering of the temporaries.
    EmitOpenCLCodeParams params;
    EXPECT_EQ(p.function("f").emitOpenCLC(params),
              "float f_float__S_(const float x, const  S* const s)\n{\n\treturn x;\n}\n");
    // Checked before g is written through the same params, while the text holds the prototype of f
    // alone.
    EXPECT_EQ(params.file_scope_code, "float f_float__S_(const float x, const  S* const s);\n");
    // The temporaries share one counter: f needed none, so the let block takes 0 and the
    // conditional 1. let_result_0 is declared outside the inner braces so that it is still in
    // scope at the return, where t no longer is. The parameter s is a pointer, hence *s wherever
    // its value is needed, while t is a structure and is used directly.
    EXPECT_EQ(p.function("g").emitOpenCLC(params),
              "S g_S__bool_(const  S* const s, const bool c)\n{\n\tS let_result_0;\n\t{\n"
              "\t\tS t = *s;\n\t\tS if_res_1;\n\t\tif(c) {\n\t\t\tif_res_1 = t;\n\t\t} else {\n"
              "\t\t\tif_res_1 = *s;\n\t\t}\n\t\tlet_result_0 = if_res_1;\n\t}\n"
              "\treturn let_result_0;\n}\n");

    // A generic definition is written only through its instances.
    Program generic("def id<T>(T x) T : let y = x in y");
    // The generic program itself is accepted, its constructor standing outside messageOf; only
    // asking the definition for its OpenCL C raises the error.
    EXPECT_EQ(messageOf([&] { generic.function("id").emitOpenCLC(params); }),
              "Internal error: the generic function 'id(T)' has no OpenCL C form; its instances "
              "have.");
}

} // namespace
