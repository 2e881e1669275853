// Machines made from their arguments: the lookups of definitions and native entries, the order
// of the passes and the limit of their fixed points, pruning, rewriters, the errors of the
// program as one exception class, and a machine without native code.
#include "sorrel/base/BaseException.h"
#include "sorrel/lexer/Lexer.h"
#include "sorrel/nodes/FloatLiteral.h"
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/parser/LangParser.h"
#include "sorrel/vm/VirtualMachine.h"
#include "tests/sorrel/MessageOf.h"
#include "tests/sorrel/TypeBuilders.h"
#include "tests/sorrel/vm/MachineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <typeinfo>

using namespace Sorrel;
using namespace TypeBuilders;
using MachineTest::programArgs;
using MachineTest::RecordingNode;
using MachineTest::sig;
using SorrelTest::messageOf;

namespace
{

// Lists what the linker still holds, in its own order, so that a test can compare the whole
// remaining program at once. The cast is valid only behind the node_type check; any other item
// becomes "(constant)", so a constant that outlives pruning shows up as an extra entry instead of
// being skipped.
std::vector<std::string> topLevelNames(const VirtualMachine& vm)
{
    std::vector<std::string> names;
    for (const ASTNodeRef& item : vm.getLinker().top_level_defs)
        names.push_back(item->node_type == NodeType::FunctionDefinition
                            ? static_cast<const FunctionDefinition&>(*item).signature.toString()
                            : "(constant)");
    return names;
}

// The order matters: topLevelNames() is compared with this list unsorted. The comparison with the
// signature map sorts a copy first.
const std::vector<std::string> allocation_and_free_functions = {
    "allocateString(opaque)",     "freeString(string)",
    "allocateVArray(int64, int64)", "freeVArray(varray<int>)",
    "allocateClosure(int64)",     "freeClosure(function<int>)"};

TEST(VirtualMachineLookups, EntryPointFoundAndRunNatively)
{
    const VirtualMachine vm(programArgs({"def unused() float : 1.5\n"
                                         "def eval(float x) float : let y = x in y"},
                                        {sig("eval", {floatT()})}));
    const RefPtr<FunctionDefinition> eval = vm.findMatchingFunction(sig("eval", {floatT()}));
    // An assertion rather than an expectation, because the next line dereferences the pointer.
    ASSERT_TRUE(eval.nonNull());
    EXPECT_EQ(eval->returnType()->toString(), "float");
    // Nothing checks this cast: the function pointer type has to agree with the signature asked
    // for, here float(float) on both sides.
    const auto native =
        reinterpret_cast<float (*)(float)>(vm.getJittedFunction(sig("eval", {floatT()})));
    EXPECT_EQ(native(0.5f), 0.5f);
    EXPECT_EQ(native(-3.25f), -3.25f);

    // Another signature of the name, and a definition no entry point reaches.
    EXPECT_TRUE(vm.findMatchingFunction(sig("eval", {intT()})).isNull());
    // The two lookups fail differently: findMatchingFunction returns a null reference, while
    // getJittedFunction throws with the signature in its message.
    EXPECT_EQ(messageOf([&] { vm.getJittedFunction(sig("eval", {intT()})); }),
              "Failed to find function eval(int)");
    EXPECT_TRUE(vm.findMatchingFunction(sig("unused")).isNull());
    EXPECT_EQ(messageOf([&] { vm.getJittedFunction(sig("unused")); }),
              "Failed to find function unused()");
    // The name map keeps it.
    EXPECT_TRUE(vm.getLinker().getFirstFuncWithName("unused").nonNull());
    // False is the answer both for a definition without a call and for a name that was never
    // defined, so it does not tell the two apart.
    EXPECT_FALSE(vm.isFunctionCalled("unused"));
    EXPECT_FALSE(vm.isFunctionCalled("nothing"));
}

TEST(VirtualMachineLookups, WithoutEntryPointsOnlyTheAllocationAndFreeFunctionsRemain)
{
    // Pruning has to give the same result with and without native code; only the module depends on
    // the flag.
    for (const bool native : {false, true})
    {
        SCOPED_TRACE(native ? "native" : "no native code");
        // With an empty entry list nothing keeps f or g alive, and K goes too although g refers to
        // it.
        VMConstructionArgs args =
            programArgs({"K = 2\ndef f(float x) float : x\ndef g() int : K"}, {});
        args.compile_native = native;
        const VirtualMachine vm(args);
        EXPECT_EQ(topLevelNames(vm), allocation_and_free_functions);
        std::vector<std::string> signatures;
        // The signature map is a second container that must be pruned along with the top-level
        // list. Its order is not that of the list, so both sides are sorted before they are
        // compared.
        for (const auto& entry : vm.getLinker().sig_to_function_map)
            signatures.push_back(entry.first.toString());
        std::vector<std::string> expected = allocation_and_free_functions;
        std::sort(expected.begin(), expected.end());
        std::sort(signatures.begin(), signatures.end());
        EXPECT_EQ(signatures, expected);
        EXPECT_EQ(vm.getModule() != nullptr, native);
    }
}

TEST(VirtualMachineLookups, WithoutNativeCodeNoLLVMObjectIsMade)
{
    VMConstructionArgs args = programArgs({"def eval(float x) float : x"}, {sig("eval", {floatT()})});
    args.compile_native = false;
    const VirtualMachine vm(args);
    EXPECT_EQ(vm.getModule(), nullptr);
    EXPECT_EQ(vm.getTargetMachine(), nullptr);
    EXPECT_TRUE(vm.findMatchingFunction(sig("eval", {floatT()})).nonNull());
    // The definition exists, as the line above shows, yet the message is the same as for an
    // unknown signature: getJittedFunction answers for native code only.
    EXPECT_EQ(messageOf([&] { vm.getJittedFunction(sig("eval", {floatT()})); }),
              "Failed to find function eval(float)");
}

// A call bound once counts, also when inlining removed it and pruning the callee; of several
// definitions of a name only the first registered one is asked.
TEST(VirtualMachineLookups, IsFunctionCalledAsksTheFirstDefinitionOfTheName)
{
    const VirtualMachine vm(programArgs({"def helper(float x) float : x * 2.0\n"
                                         "def lonely() float : 1.0\n"
                                         "def twice(int n) int : n\n"
                                         "def twice(float x) float : x\n"
                                         "def eval(float x) float : helper(x) + twice(x)"},
                                        {sig("eval", {floatT()})}));
    const auto eval =
        reinterpret_cast<float (*)(float)>(vm.getJittedFunction(sig("eval", {floatT()})));
    // helper(1.5) gives 1.5 * 2.0 = 3.0 and the float overload of twice gives 1.5, together 4.5.
    EXPECT_EQ(eval(1.5f), 4.5f);
    // helper was inlined into eval: nothing reaches it any more.
    EXPECT_TRUE(vm.findMatchingFunction(sig("helper", {floatT()})).isNull());
    // The answer outlives the callee: the signature lookup no longer finds helper, but the call
    // bound earlier still counts.
    EXPECT_TRUE(vm.isFunctionCalled("helper"));
    EXPECT_FALSE(vm.isFunctionCalled("lonely"));
    EXPECT_EQ(vm.getLinker().getFirstFuncWithName("twice")->signature.toString(), "twice(int)");
    // eval calls twice(float), but the first registered definition is twice(int), which has no
    // caller, so the name counts as not called.
    EXPECT_FALSE(vm.isFunctionCalled("twice"));
    // Being an entry point is not a call.
    EXPECT_FALSE(vm.isFunctionCalled("eval"));
}

// The passes reach a definition in the machine's order: binding, folding and coercion, binding
// again, the type check, the proofs, one iteration of inlining and of let removal, reachability
// from the entry point, the collection of anonymous functions.
TEST(VirtualMachinePipeline, PassesRunInTheirOrder)
{
    for (const bool skip_proofs : {false, true})
    {
        SCOPED_TRACE(skip_proofs ? "proofs skipped" : "with proofs");
        // The node writes through this pointer during construction of the machine, so the vector
        // is declared before the arguments and the machine and outlives both. A fresh one for each
        // round keeps the two records apart.
        std::vector<int32_t> operations;
        VMConstructionArgs args = programArgs({}, {sig("recorded")});
        // With no source buffers, this prebuilt definition's body is the only node that records,
        // so the list holds one entry for each pass that reaches it.
        args.prebuilt_definitions.push_back(new FunctionDefinition(
            SourceLocation(), -1, "recorded", {}, new RecordingNode(&operations), floatT(),
            nullptr));
        args.skip_bounds_proofs = skip_proofs;
        const VirtualMachine vm(args);
        // The node reports no change here, so each fixed point ends after its first iteration.
        // CountFunctionCalls, CollectUsedNames and InlineFunctionCalls form the inlining
        // iteration; MarkUsedLets and RemoveUnusedLets form that of let removal.
        std::vector<int32_t> expected = {
            TraversalPayload::BindVariables,      TraversalPayload::ConstantFolding,
            TraversalPayload::TypeCoercion,       TraversalPayload::BindVariables,
            TraversalPayload::TypeCheck,          TraversalPayload::CheckInDomain,
            TraversalPayload::CountFunctionCalls, TraversalPayload::CollectUsedNames,
            TraversalPayload::InlineFunctionCalls, TraversalPayload::MarkUsedLets,
            TraversalPayload::RemoveUnusedLets,   TraversalPayload::ComputeAliveFunctions,
            TraversalPayload::CollectAnonFunctions};
        // Index 5 is CheckInDomain, after two bindings, folding, coercion and the type check. A
        // pass added before it in the list shifts this index.
        if (skip_proofs)
            expected.erase(expected.begin() + 5);
        EXPECT_EQ(operations, expected);
        const auto native = reinterpret_cast<float (*)()>(vm.getJittedFunction(sig("recorded")));
        EXPECT_EQ(native(), 0.25f);
    }
}

// A structure of the first buffer is known to the second; one of the second is not to the
// first, whose call of its constructor comes before the constructor.
TEST(VirtualMachinePipeline, StructuresReachLaterBuffersOnly)
{
    const VirtualMachine vm(programArgs({"struct S { float a }", "def eval(float x) float : S(x).a"},
                                        {sig("eval", {floatT()})}));
    EXPECT_EQ(reinterpret_cast<float (*)(float)>(vm.getJittedFunction(sig("eval", {floatT()})))(
                  2.5f),
              2.5f);
    // The constructor is found but rejected for its position, hence "defined later" and not the
    // "Failed to find function" of an unknown name.
    EXPECT_EQ(messageOf(
                  [&]
                  {
                      VirtualMachine reversed(programArgs(
                          {"def eval(float x) float : S(x).a", "struct S { float a }"},
                          {sig("eval", {floatT()})}));
                  }),
              "Tried to refer to a function defined later: S(float)");
}

// An unknown call passes the first binding and folding, and fails in the second binding pass,
// before the type check.
TEST(VirtualMachinePipeline, AnUnknownCallFailsInTheSecondBinding)
{
    std::vector<int32_t> operations;
    VMConstructionArgs args =
        programArgs({"def eval(float x) float : nosuch(x)"}, {sig("eval", {floatT()})});
    // This definition is a probe beside the failing one: it causes no error itself, and its record
    // shows how far the passes got before eval's call threw.
    args.prebuilt_definitions.push_back(new FunctionDefinition(
        SourceLocation(), -1, "recorded", {}, new RecordingNode(&operations), floatT(), nullptr));
    EXPECT_EQ(messageOf([&] { VirtualMachine vm(args); }),
              "Failed to find function 'nosuch(float)'.\nbuf, line 1:\n"
              "def eval(float x) float : nosuch(x)\n                                ^");
    EXPECT_EQ(operations, (std::vector<int32_t>{TraversalPayload::BindVariables,
                                                TraversalPayload::ConstantFolding,
                                                TraversalPayload::TypeCoercion,
                                                TraversalPayload::BindVariables}));
}

// A pass that changes the tree every time ends its fixed point after 1000 iterations.
TEST(VirtualMachinePipeline, EachFixedPointStopsAfterItsLimit)
{
    // changing_pass is the pass in which the node claims a change each time; counted_pass is one
    // that runs once in each iteration of the same loop, so its count is the number of iterations.
    struct Case
    {
        int32_t changing_pass;
        int32_t counted_pass;
    };
    // Folding and coercion share a loop, so a change made by coercion runs folding again and can
    // be counted there. In the same way a removed let brings another MarkUsedLets.
    const Case cases[] = {{TraversalPayload::ConstantFolding, TraversalPayload::ConstantFolding},
                          {TraversalPayload::TypeCoercion, TraversalPayload::ConstantFolding},
                          {TraversalPayload::InlineFunctionCalls,
                           TraversalPayload::InlineFunctionCalls},
                          {TraversalPayload::RemoveUnusedLets, TraversalPayload::MarkUsedLets}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.changing_pass);
        std::vector<int32_t> operations;
        VMConstructionArgs args = programArgs({}, {});
        args.compile_native = false;
        // It needs no entry point: inlining and let removal run before reachability prunes, so
        // even an unreachable definition keeps their loops going.
        args.prebuilt_definitions.push_back(
            new FunctionDefinition(SourceLocation(), -1, "endless", {},
                                   new RecordingNode(&operations, c.changing_pass), floatT(),
                                   nullptr));
        // Stays empty if the constructor returns, so a missing exception fails the comparison
        // below.
        std::string message;
        try
        {
            const VirtualMachine vm(args);
        }
        catch (const BaseException& e)
        {
            message = e.what();
        }
        EXPECT_EQ(message, "Optimisation passes did not reach a fixed point.");
        // The count is exact: the loop runs its full limit of iterations and gives up without
        // starting another.
        EXPECT_EQ(std::count(operations.begin(), operations.end(), c.counted_pass),
                  VirtualMachine::max_fixed_point_iterations);
    }
}

// Rewriters see each buffer's definitions in source order and change them in place; what they
// append to the list is not part of the program.
class RecordingRewriter final : public FunctionRewriter
{
public:
    // Called once for each buffer. The list is passed by reference but its elements are shared
    // with the program, so a new body takes effect while a longer list does not.
    void rewrite(std::vector<RefPtr<FunctionDefinition>>& defs,
                 const RefPtr<SourceBuffer>& buffer) override
    {
        for (const RefPtr<FunctionDefinition>& def : defs)
        {
            seen.push_back(buffer->name + ":" + def->signature.name);
            // The new body is a float like the old one, so eval still fits its declared return
            // type in the later type check.
            if (def->signature.name == "eval")
                def->body = new FloatLiteral(2.f, SourceLocation());
        }
        // Appended after the loop, since growing the vector inside it would invalidate the
        // iterators. It also keeps "appended" out of seen, unless the list were handed on to the
        // next buffer.
        defs.push_back(new FunctionDefinition(SourceLocation(), -1, "appended", {},
                                              new FloatLiteral(1.f, SourceLocation()),
                                              floatT(), nullptr));
    }

    std::vector<std::string> seen;
};

TEST(VirtualMachinePipeline, RewritersChangeDefinitionsInPlaceOnly)
{
    // The test keeps its own reference so that it can read seen once the machine is built.
    const RefPtr<RecordingRewriter> rewriter = new RecordingRewriter();
    // The entry point appended() matches no definition, and construction still succeeds: a missing
    // entry point is no error by itself.
    VMConstructionArgs args = programArgs(
        {"def a() float : 1.0\ndef eval(float x) float : x", "K = 1\ndef b() float : 3.0"},
        {sig("eval", {floatT()}), sig("appended")});
    args.rewriters.push_back(rewriter.getPointer());
    const VirtualMachine vm(args);
    // K does not appear for the second buffer: rewriters are given function definitions, not
    // constants.
    EXPECT_EQ(rewriter->seen, (std::vector<std::string>{"buf:a", "buf:eval", "buf2:b"}));
    EXPECT_TRUE(vm.findMatchingFunction(sig("appended")).isNull());
    EXPECT_TRUE(vm.getLinker().getFirstFuncWithName("appended").isNull());
    const auto native =
        reinterpret_cast<float (*)(float)>(vm.getJittedFunction(sig("eval", {floatT()})));
    // The original body would return its argument, 7; the result 2 shows that the replaced body
    // was compiled.
    EXPECT_EQ(native(7.f), 2.f);
}

// The first error of the program, as BaseException itself: a parse error of the second buffer.
TEST(VirtualMachineErrors, AnErrorInTheSecondBufferThrowsItsMessage)
{
    const std::vector<std::string> sources = {"def eval(float x) float : x", "def g( : 1"};
    std::string expected;
    // The expected text is taken from the lexer and parser run directly on the second source, so
    // the test does not depend on the wording. The buffer name has to be the one programArgs gives
    // the second source, since messages can quote it.
    try
    {
        LangParser parser(false, false);
        TokenList tokens;
        const SourceBuffer buffer("buf2", sources[1]);
        Lexer::process(buffer, tokens);
        NamedTypesMap types;
        std::vector<RefPtr<StructureType>> structures;
        int32_t order = 1;
        parser.parseBuffer(tokens, buffer, types, structures, order);
    }
    catch (const BaseException& e)
    {
        expected = e.what();
    }
    // Without an error from the direct parse there would be nothing to compare with, so the test
    // stops here.
    ASSERT_NE(expected, "");
    for (const bool native : {false, true})
    {
        VMConstructionArgs args = programArgs(sources, {sig("eval", {floatT()})});
        args.compile_native = native;
        try
        {
            const VirtualMachine vm(args);
            // Reached only when the constructor does not throw; otherwise a missing exception
            // would pass unnoticed, as the checks are in the handler.
            ADD_FAILURE() << "no exception";
        }
        catch (const BaseException& e)
        {
            EXPECT_EQ(e.what(), expected);
            // The handler would also take a derived class, so the type is compared as well.
            EXPECT_EQ(typeid(e), typeid(BaseException));
        }
    }
}

} // namespace
