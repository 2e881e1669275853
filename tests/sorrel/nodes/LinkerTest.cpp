// The Linker: registration with its duplicate checks and positions, the lookups by signature and
// by name, external functions as definitions, and the build of each definition's variants,
// checked by the verifier in both pointer modes and run on the LLJIT oracle against the
// interpreter.
#include "sorrel/nodes/Linker.h"

#include "sorrel/ast/VMState.h"
#include "sorrel/base/BaseException.h"
#include "sorrel/nodes/BufferRoot.h"
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/nodes/NamedConstant.h"
#include "sorrel/types/RuntimeFunctionSet.h"
#include "tests/sorrel/JITOracle.h"
#include "tests/sorrel/LLVMTestSupport.h"
#include "tests/sorrel/TypeBuilders.h"
#include "tests/sorrel/parser/ParserTestSupport.h"
#include "tests/sorrel/MessageOf.h"

#include <gtest/gtest.h>

using namespace Sorrel;
using SorrelTest::messageOf;
using namespace TypeBuilders;
using LLVMTestSupport::PointerMode;
using LLVMTestSupport::TestModule;
using SorrelTest::Compilation;

namespace
{

// The two leading null arguments leave the external without anything to call, so functions made
// here serve registration, lookup and the build's declarations, and no test may invoke them.
RefPtr<ExternalFunction> external(const std::string& name, const std::vector<TypeRef>& params,
                                  const TypeRef& result)
{
    return new ExternalFunction(nullptr, nullptr, FunctionSignature(name, params), result);
}

TEST(Linker, DuplicatesNameBothPositions)
{
    struct Case
    {
        const char* source;
        bool with_external; // f(float) registered as an external function first
        // The whole expected text; "(no exception)" is what messageOf returns when nothing is
        // thrown.
        std::string message;
    };
    // The offending definition's position comes first, then the earlier one's. The caret stands
    // under the name, so at column 4 after "def " for a function and at column 0 for a constant.
    // An external function has no source text, hence "Invalid Location" in its place.
    const Case cases[] = {
        {"def f(float x) int : 1\ndef f(float y) int : 2", false,
         "Function f(float) already defined: \nbuf, line 2:\ndef f(float y) int : 2\n    ^"
         "\nalready defined here: \nbuf, line 1:\ndef f(float x) int : 1\n    ^"},
        {"def f(float x) int : 1", true,
         "Function f(float) already defined: \nbuf, line 1:\ndef f(float x) int : 1\n    ^"
         "\nalready defined here: Invalid Location"},
        {"K = 1\nK = 2", false,
         "Named constant with name 'K' already defined.\nbuf, line 2:\nK = 2\n^"
         "\nalready defined here: \nbuf, line 1:\nK = 1\n^"},
        // Overloads, and a constant beside a function of its name, are not duplicates.
        {"def f(float x) int : 1\ndef f(int x) int : 2\nf = 3", false, "(no exception)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.source);
        // A fresh parse and linker per case, so that no definition of one case counts as a
        // duplicate in the next.
        Compilation compilation;
        const BufferRoot& root = *compilation.parse(c.source).root;
        Linker linker(false);
        if (c.with_external)
            linker.addExternalFunctions({external("f", {floatT()}, intT())});
        // Taken after the external is registered: 1 in the case that has one, otherwise 0.
        const size_t before = linker.top_level_defs.size();
        EXPECT_EQ(messageOf([&] { linker.addTopLevelDefs(root.top_level_defs); }), c.message);
        // What came before the offending item stays registered.
        EXPECT_GE(linker.top_level_defs.size(), before + (c.with_external ? 0 : 1));
    }
}

TEST(Linker, LookupsAndExternalFunctions)
{
    Compilation compilation;
    const BufferRoot& root =
        *compilation.parse("def f(float x) int : 1\ndef f(int x) int : 2\nK = 3").root;
    Linker linker(true);
    linker.addExternalFunctions(
        {external("ext", {doubleT(), intT()}, floatT()), external("none", {}, floatT())});
    linker.addTopLevelDefs(root.top_level_defs);

    const RefPtr<FunctionDefinition> ext =
        linker.findMatchingFunctionSimple(FunctionSignature("ext", {doubleT(), intT()}));
    ASSERT_TRUE(ext.nonNull());
    // An external's signature carries types but no parameter names, so the definition made for it
    // numbers them from zero.
    EXPECT_EQ(ext->parameters[0].name, "arg_0");
    EXPECT_EQ(ext->parameters[1].name, "arg_1");
    EXPECT_EQ(ext->order_number, -1);
    EXPECT_EQ(errorContextOfFunction(*ext), "Invalid Location");
    EXPECT_TRUE(
        linker.findMatchingFunctionSimple(FunctionSignature("none", {}))->parameters.empty());
    // Parameter types must match exactly: double selects neither f(float) nor f(int), and the
    // result is null instead of an exception.
    EXPECT_TRUE(linker.findMatchingFunctionSimple(FunctionSignature("f", {doubleT()})).isNull());

    std::vector<RefPtr<FunctionDefinition>> fs;
    linker.getFuncsWithName("f", fs);
    ASSERT_EQ(fs.size(), 2u);
    EXPECT_EQ(fs[0]->signature.toString(), "f(float)");
    EXPECT_EQ(fs[1]->signature.toString(), "f(int)");
    EXPECT_EQ(linker.getFirstFuncWithName("f"), fs[0]);
    // K is registered, but as a constant, and the lookup by name returns functions only.
    EXPECT_TRUE(linker.getFirstFuncWithName("K").isNull());
    // A name without a match leaves the caller's vector as it was, including what it already held.
    std::vector<RefPtr<FunctionDefinition>> unchanged = {fs[1]};
    linker.getFuncsWithName("nothing", unchanged);
    EXPECT_EQ(unchanged, std::vector<RefPtr<FunctionDefinition>>{fs[1]});

    ASSERT_EQ(linker.named_constant_map.count("K"), 1u);
    // The externals, the two functions and the constant, in the order added.
    EXPECT_EQ(linker.top_level_defs.size(), 5u);
    // Indices 0 and 1 are the externals, 2 and 3 the overloads of f, so K comes at 4.
    EXPECT_EQ(linker.top_level_defs[4]->node_type, NodeType::NamedConstant);
}

class LinkerBuild : public ::testing::TestWithParam<PointerMode>
{
};

// Every definition's variants are built in signature order, and the compiled functions give the
// interpreter's values.
TEST_P(LinkerBuild, VariantsAndValuesAgainstTheInterpreter)
{
    Compilation compilation;
    const BufferRoot& root = *compilation
                                  .parse("def f() float : 1.5\n"
                                         "def g() int64 : -7i64\n"
                                         "def h() bool : true\n"
                                         "def d() double : 0.1d\n"
                                         "def u() uint16 : 65535u16\n"
                                         "def c() char : 'q'\n"
                                         "def id<T>(T x) T : x\n")
                                  .root;
    Linker linker(false);
    linker.addExternalFunctions({external("ext", {floatT()}, floatT())});
    linker.addTopLevelDefs(root.top_level_defs);
    // Must be set before the build: it is what gives f a second variant, the one taking a
    // captured-variable structure, while the other named functions get only the plain one.
    linker.findMatchingFunctionSimple(FunctionSignature("f", {}))->taken_as_value = true;
    const RefPtr<FunctionDefinition> anon =
        new FunctionDefinition(SourceLocation(), 1, "anon_func_1", {}, nullptr, floatT(), nullptr);
    // Shares the body of f, so the closure must also return 1.5. The cast is unchecked and relies
    // on f being the first definition in the source.
    anon->body = static_cast<FunctionDefinition&>(*root.top_level_defs[0]).body;
    anon->anonymous = true;
    linker.anon_functions.push_back(anon);

    TestModule m(GetParam());
    RuntimeFunctionSet runtime;
    int64_t heap_allocations = 0;
    linker.buildLLVMCode(*m.module, m.module->getDataLayout(), runtime, &heap_allocations, false);
    EXPECT_EQ(LLVMTestSupport::verifierErrors(*m.module), "");

    // Read before the module is moved into the oracle below. Iterating a module also visits
    // declarations, so the list shows that neither the uncalled ext nor the generic id leaves a
    // trace.
    std::vector<std::string> names;
    for (const llvm::Function& f : *m.module)
        names.push_back(f.getName().str());
    // Named functions come sorted by signature, not in source order (f, g, h, d, u, c); the
    // anonymous one follows them and has only the variant with the structure argument.
    EXPECT_EQ(names,
              (std::vector<std::string>{"c__", "d__", "f__", "f___with_cap_var_struct_arg", "g__",
                                        "h__", "u__", "anon_func_1___with_cap_var_struct_arg"}));

    auto interpreted = [&](const std::string& name)
    {
        VMState state;
        return linker.findMatchingFunctionSimple(FunctionSignature(name, {}))->invoke(state);
    };
    JITOracle oracle(std::move(m.context), std::move(m.module));
    // The function pointer type given to lookup must match the compiled signature, since nothing
    // checks it. The functions take no parameters, so their symbols are the name and two
    // underscores.
    EXPECT_EQ(oracle.lookup<float (*)()>("f__")(),
              static_cast<const FloatValue&>(*interpreted("f")).value);
    EXPECT_EQ(oracle.lookup<int64_t (*)()>("g__")(),
              static_cast<const IntValue&>(*interpreted("g")).value);
    EXPECT_EQ(oracle.lookup<bool (*)()>("h__")(),
              static_cast<const BoolValue&>(*interpreted("h")).value);
    EXPECT_EQ(oracle.lookup<double (*)()>("d__")(),
              static_cast<const DoubleValue&>(*interpreted("d")).value);
    // 65535 has all 16 bits set: a result treated as signed would come out as -1 and differ from
    // the interpreter's 65535.
    EXPECT_EQ(oracle.lookup<uint16_t (*)()>("u__")(),
              static_cast<const IntValue&>(*interpreted("u")).value);
    // Compiled code returns a char as a 32-bit integer, the interpreter as a CharValue whose first
    // element is compared; for 'q' both are 113.
    EXPECT_EQ(oracle.lookup<int32_t (*)()>("c__")(),
              static_cast<const CharValue&>(*interpreted("c")).value[0]);
    // Null will do for the captured structure because the body is a constant and reads no captured
    // variable.
    EXPECT_EQ(oracle.lookup<float (*)(void*)>("anon_func_1___with_cap_var_struct_arg")(nullptr),
              1.5f);
}

// Runs the suite once per pointer mode; the last argument puts the mode's name into the test name
// instead of an index.
INSTANTIATE_TEST_SUITE_P(PointerModes, LinkerBuild,
                         ::testing::Values(PointerMode::Typed, PointerMode::Opaque),
                         [](const auto& info) { return LLVMTestSupport::modeName(info.param); });

} // namespace
