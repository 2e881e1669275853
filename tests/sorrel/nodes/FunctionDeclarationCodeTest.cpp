// The LLVM functions of definitions: the two variants and their names, argument names and
// attributes, the argument indices, the captured-variable structure, and the refusals (no return
// type, a mangled name held with another type).
#include "sorrel/base/BaseException.h"
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/types/StructureType.h"
#include "tests/sorrel/LLVMTestSupport.h"
#include "tests/sorrel/TypeBuilders.h"
#include "tests/sorrel/nodes/ProbeNode.h"
#include "tests/sorrel/MessageOf.h"

#include <llvm/IR/Function.h>

#include <gtest/gtest.h>

using namespace Sorrel;
using SorrelTest::messageOf;
using namespace TypeBuilders;
using LLVMTestSupport::PointerMode;
using LLVMTestSupport::TestModule;

namespace
{

// The null body and null built-in leave the declared return type as the only source for the
// result, so callers here always pass one. A definition that has to derive its type from a body is
// built directly instead.
RefPtr<FunctionDefinition> definition(const std::string& name,
                                      const std::vector<FunctionParameter>& params,
                                      const TypeRef& return_type)
{
    return new FunctionDefinition(SourceLocation(), 0, name, params, nullptr, return_type, nullptr);
}

// Each argument's name and attributes as LLVM prints them.
std::vector<std::string> argumentTexts(const llvm::Function& f)
{
    // The texts come in LLVM argument order, so extra arguments such as the result pointer show up
    // where they sit. An argument without attributes gives its bare name, "x", with no trailing
    // space.
    std::vector<std::string> texts;
    for (const llvm::Argument& arg : f.args())
    {
        std::string text = arg.getName().str();
        // Parameter attributes are looked up by the argument's zero-based number. Function and
        // return attributes are kept apart from these and are checked through their own getters.
        const llvm::AttributeSet attrs = f.getAttributes().getParamAttrs(arg.getArgNo());
        if (attrs.hasAttributes())
            text += " " + attrs.getAsString();
        texts.push_back(text);
    }
    return texts;
}

class FunctionDeclaration : public ::testing::TestWithParam<PointerMode>
{
protected:
    bool typed() const { return GetParam() == PointerMode::Typed; }
};

TEST_P(FunctionDeclaration, VariantsNamesAndAttributes)
{
    TestModule m(GetParam());
    // The structure is both a parameter type and a result type below. As a result it is written
    // through a leading "ret" pointer argument, which moves each declared parameter up by one.
    const TypeRef s = structT("S", {floatT(), intT()}, {"a", "n"});
    struct Case
    {
        RefPtr<FunctionDefinition> def;
        bool closure;
        const char* name;
        std::vector<std::string> args;
        // Expected result of llvmArgIndex(1). For g it is parameter s: 1 plus 1 for the result
        // pointer gives 2. For f, which has only parameter 0 and returns a float directly, it is
        // one past the last parameter, 1.
        int32_t arg1_index;
        // The captured-variable structure comes after the declared parameters: 0 + 1 = 1 for f,
        // and 1 + 2 = 3 for g with its result pointer. The index is the same for both variants,
        // though only the closure variant really has an argument there.
        int32_t captured_index;
    };
    const std::string sret = "noalias sret(%S)";
    // The closure variant's name is the mangled name plus "_with_cap_var_struct_arg". As f_float_
    // already ends in an underscore, two of them meet in the result.
    const Case cases[] = {
        {definition("f", {{floatT(), "x"}}, floatT()), false, "f_float_", {"x"}, 1, 1},
        {definition("f", {{floatT(), "x"}}, floatT()),
         true,
         "f_float__with_cap_var_struct_arg",
         {"x", "hidden noalias readonly"},
         1,
         1},
        {definition("g", {{floatT(), "x"}, {s, "s"}}, s),
         false,
         "g_float__S_",
         {"ret " + sret, "x", "s noalias readonly"},
         2,
         3},
        {definition("g", {{floatT(), "x"}, {s, "s"}}, s),
         true,
         "g_float__S__with_cap_var_struct_arg",
         {"ret " + sret, "x", "s noalias readonly", "hidden noalias readonly"},
         2,
         3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The four cases share one module. That works because the variants of a definition differ
        // in name, so asking for one does not find the other with a different argument list.
        llvm::Function* f = c.def->getOrInsertFunction(*m.module, c.closure);
        EXPECT_EQ(f->getName(), c.name);
        EXPECT_EQ(argumentTexts(*f), c.args);
        EXPECT_EQ(f->getAttributes().getFnAttrs().getAsString(), "nounwind");
        EXPECT_EQ(c.def->llvmArgIndex(1), c.arg1_index);
        EXPECT_EQ(c.def->capturedVarStructArgIndex(), c.captured_index);
        // Asking again gives the same function with the same marks.
        EXPECT_EQ(c.def->getOrInsertFunction(*m.module, c.closure), f);
        EXPECT_EQ(argumentTexts(*f), c.args);
    }
}

// A wrapper of an external function that hands out a new object marks its result noalias.
TEST_P(FunctionDeclaration, NewAllocationResultIsNoAlias)
{
    TestModule m(GetParam());
    const RefPtr<FunctionDefinition> def = definition("make", {}, stringT());
    // The external function is attached after construction and before the declaration is
    // requested, because the mark is put on when the LLVM function is made. Its null pointers are
    // enough here, since nothing calls it.
    def->external_func =
        new ExternalFunction(nullptr, nullptr, FunctionSignature("make", {}), stringT(), true);
    llvm::Function* f = def->getOrInsertFunction(*m.module, false);
    EXPECT_EQ(f->getAttributes().getRetAttrs().getAsString(), "noalias");
}

TEST_P(FunctionDeclaration, Refusals)
{
    TestModule m(GetParam());
    // No return type: neither declared nor computable from the body.
    const RefPtr<FunctionDefinition> unknown =
        new FunctionDefinition(SourceLocation(), 0, "u", {},
                               new SorrelTest::ProbeNode(nullptr, TypeRef()), nullptr, nullptr);
    EXPECT_EQ(messageOf([&] { unknown->getOrInsertFunction(*m.module, false); }),
              "Interal error: return type was NULL.");

    // Two signatures of one mangled name: f(int) and a structure named "int" give f_int_.
    definition("f", {{intT(), "x"}}, floatT())->getOrInsertFunction(*m.module, false);
    // The display text collides as well as the mangled name, so the message reads f(int) for the
    // structure too. The LLVM types differ: the first definition takes an integer, this one a
    // structure, and the module already holds f_int_ with the integer form.
    const RefPtr<FunctionDefinition> other =
        definition("f", {{structT("int", {floatT()}, {"a"}), "x"}}, floatT());
    // Both pointer modes must end in this message although LLVM answers differently. With typed
    // pointers it hands back a cast of the existing function; with opaque pointers it hands back
    // the function itself, still with its old type, so a check for a cast alone would miss the
    // clash.
    EXPECT_EQ(messageOf([&] { other->getOrInsertFunction(*m.module, false); }),
              "Internal error while building function 'f(int)', result was not a function.");
}

INSTANTIATE_TEST_SUITE_P(PointerModes, FunctionDeclaration,
                         ::testing::Values(PointerMode::Typed, PointerMode::Opaque),
                         [](const auto& info) { return LLVMTestSupport::modeName(info.param); });

// No LLVM module is involved: the structure is built from Sorrel types alone, so this test does
// not run per pointer mode.
TEST(CapturedVarStruct, FieldsByCapturedVariable)
{
    const RefPtr<FunctionDefinition> outer = definition("outer", {{doubleT(), "d"}}, floatT());
    const RefPtr<FunctionDefinition> middle = definition("anon_func_0", {}, floatT());
    CapturedVariable arg;
    // An Arg capture takes its field type from the parameter at arg_index of bound_function, here
    // outer's parameter 0, a double.
    arg.vartype = CapturedVariable::Arg;
    arg.bound_function = outer.getPointer();
    arg.arg_index = 0;
    CapturedVariable middle_arg;
    middle_arg.vartype = CapturedVariable::Arg;
    middle_arg.bound_function = middle.getPointer();
    middle_arg.arg_index = 0;
    // The parameter is int64 so that its field cannot be mistaken for the double that comes from
    // outer.
    middle->parameters = {FunctionParameter{intT(64), "k"}};
    middle->captured_variables = {middle_arg};
    const RefPtr<FunctionDefinition> closure = definition("anon_func_1", {}, floatT());
    // Through the enclosing closure's captured variable 0.
    CapturedVariable from_outer_closure;
    // A Captured entry has no type of its own. It is followed to entry free_index of
    // outer_closure, here middle's entry 0, which is an Arg naming middle's parameter k, and so
    // ends at int64.
    from_outer_closure.vartype = CapturedVariable::Captured;
    from_outer_closure.outer_closure = middle.getPointer();
    from_outer_closure.free_index = 0;
    closure->captured_variables = {arg, from_outer_closure};
    const RefPtr<StructureType> s = closure->capturedVarStructType();
    EXPECT_EQ(s->name, "anon_func_1___captured_var_struct");
    // Fields are named by their position in captured_variables, not after the captured d and k, so
    // the order of that list fixes the layout.
    EXPECT_EQ(s->component_names, (std::vector<std::string>{"captured_var_0", "captured_var_1"}));
    ASSERT_EQ(s->component_types.size(), 2u);
    EXPECT_EQ(s->component_types[0]->toString(), "double");
    EXPECT_EQ(s->component_types[1]->toString(), "int64");

    // A default entry is bound to nothing, so no field type can be found. The error also shows
    // that the structure is worked out again on each call: the earlier result, with two fields, is
    // not reused after the list has grown.
    CapturedVariable unknown;
    closure->captured_variables.push_back(unknown);
    EXPECT_EQ(messageOf([&] { closure->capturedVarStructType(); }),
              "Error: field type for captured var is null.");
}

} // namespace
