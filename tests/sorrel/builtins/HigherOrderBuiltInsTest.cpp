// map, fold, iterate and makeVArray: the interpretation calls function values as calls do (the
// closure's captured values last, the stacks back at their heights, each call counted against
// the step budget), fold over no elements answers its initial state, makeVArray's counts; and in
// compiled code the loops' blocks, the in-place fold, the state copies and releases, the checked
// varray allocation, each run through the LLJIT oracle against the interpretation.
#include "sorrel/ast/VMState.h"
#include "sorrel/builtins/BuiltInSupport.h"
#include "sorrel/builtins/HigherOrderBuiltIns.h"
#include "sorrel/builtins/MathsBuiltIns.h"
#include "sorrel/builtins/VectorBuiltIns.h"
#include "sorrel/builtins/ElementBuiltIns.h"
#include "sorrel/functions/FunctionValue.h"
#include "sorrel/nodes/FunctionExpression.h"
#include "sorrel/nodes/Variable.h"
#include "sorrel/types/LLVMUtils.h"
#include "tests/sorrel/MessageOf.h"
#include "tests/sorrel/TypeBuilders.h"
#include "tests/sorrel/builtins/BuiltInTestSupport.h"
#include "tests/sorrel/builtins/StepFunction.h"
#include "tests/sorrel/nodes/CompiledProgram.h"

#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/IR/Operator.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>

using namespace Sorrel;
using namespace TypeBuilders;
using namespace BuiltInTest;
using LLVMTestSupport::PointerMode;
using SorrelTest::Step;
using SorrelTest::stepFunctionT;
using SorrelTest::stepTupleT;

namespace
{

// The captured values become the fields of a structure in the order given, and a captured
// variable's free_index selects among them. With none given the structure is empty. Callers keep
// the definition in a RefPtr of their own while they use the value.
ValueRef functionValue(FunctionDefinition* def, const std::vector<ValueRef>& captured = {})
{
    return new FunctionValue(def, new StructureValue(captured));
}

// Answers its first argument, recording the height of the argument stack at each call.
class Recorder final : public BuiltInFunctionImpl
{
public:
    Recorder() : BuiltInFunctionImpl(100) {}
    ValueRef invoke(VMState& vmstate) override
    {
        // This is the height of the whole stack, including all that lies below the arguments of
        // this call, so anything left over from an earlier call raises the next number.
        heights.push_back(vmstate.argument_stack.size());
        // As a folded function this answers the running state, since the state is passed before
        // the element.
        return BuiltInSupport::argValue(vmstate, 0);
    }
    // Emits nothing, so this class serves the interpreted tests only.
    llvm::Value* emitLLVMCode(EmitLLVMCodeParams&) const override { return nullptr; }
    std::vector<size_t> heights;
};

TEST(HigherOrderBuiltInsInterpretation, MapCallsOncePerElementAtOneHeight)
{
    RefPtr<Recorder> recorder = new Recorder();
    const RefPtr<FunctionDefinition> f = definition("id", {floatT()}, floatT(), recorder);
    ArrayMapBuiltInFunc map(new ArrayType(floatT(), 2), new Function({floatT()}, floatT()));
    // The function answers its argument, so the mapped array must print like the input; what the
    // test is after is the recorded heights.
    const ValueRef r = invoke(map, {functionValue(f.getPointer()), arr({f32(1.0f), f32(2.0f)})});
    EXPECT_EQ(describe(*r), "[1.f(0x3F800000), 2.f(0x40000000)]");
    ASSERT_EQ(recorder->heights.size(), 2u);
    // Below the call: one value, the map's two arguments, then the element.
    EXPECT_EQ(recorder->heights[0], 4u);
    // Equal to the first height: had the first element stayed on the stack, the second call would
    // have seen 5.
    EXPECT_EQ(recorder->heights[1], 4u);
}

// The closure's captured values come last, as a call pushes them: the body reads its captured
// k, not the element.
TEST(HigherOrderBuiltInsInterpretation, ClosuresReadTheirCapturedValues)
{
    // The variable is bound as captured, with free_index 0 choosing the first field of the
    // closure's structure. The same node serves as the body of both functions below.
    RefPtr<Variable> k = new Variable("k", SourceLocation());
    k->binding_type = Variable::bound_to_arg;
    k->free_index = 0;
    // Two parameters, state and element, so the captured structure is the third thing pushed.
    const RefPtr<FunctionDefinition> f =
        new FunctionDefinition(SourceLocation(), -1, "anon_func_0",
                               {{floatT(), "s"}, {floatT(), "e"}}, k, nullptr, nullptr);
    f->anonymous = true;
    const ValueRef kv = f32(42.0f);
    const RefPtr<Function> ft = new Function({floatT(), floatT()}, floatT());
    ArrayFoldBuiltInFunc fold(ft, new ArrayType(floatT(), 2), floatT());
    const ValueRef closure = functionValue(f.getPointer(), {kv});
    // Both steps ignore state and element and answer k, so the fold must end with the kv object
    // itself. A structure pushed in the wrong place would not give 42, as the elements are 1 and 2
    // and the initial state is 0.
    EXPECT_EQ(invoke(fold, {closure, arr({f32(1.0f), f32(2.0f)}), f32(0.0f)}).getPointer(),
              kv.getPointer());
    ArrayMapBuiltInFunc map(new ArrayType(floatT(), 1), new Function({floatT()}, floatT()));
    // With one parameter the captured structure comes second instead of third, so a position fixed
    // for the fold would fail in the map.
    RefPtr<FunctionDefinition> g = new FunctionDefinition(SourceLocation(), -1, "anon_func_1",
                                                          {{floatT(), "x"}}, k, nullptr, nullptr);
    g->anonymous = true;
    EXPECT_EQ(describe(*invoke(map, {functionValue(g.getPointer(), {kv}), arr({f32(1.0f)})})),
              "[42.f(0x42280000)]");
}

TEST(HigherOrderBuiltInsInterpretation, Table)
{
    // One implementation serves all rows that need a callable value but no real computation; it
    // hands back its first argument.
    const RefPtr<FunctionDefinition> id = definition("id", {floatT()}, floatT(), new Recorder());
    const RefPtr<FunctionDefinition> step =
        definition("step", {intT(), intT(), intT()}, stepTupleT(), new Step());
    const RefPtr<Function> ft = new Function({floatT(), floatT()}, floatT());
    const RefPtr<VArrayType> vf = new VArrayType(floatT());
    // The expected text is either the description of the result or the message of the failure,
    // since outcomeOf gives both as a string.
    struct Case
    {
        const char* what;
        RefPtr<BuiltInFunctionImpl> impl;
        std::vector<ValueRef> args;
        std::string expected;
    };
    // The iterate rows pass function, initial state and limit. From 0 with limit 3 the states run
    // 0, 1, 3, 6, and the state that arrives together with false still counts. From 10 with limit
    // -1 the first call adds iteration number 0 and stops, giving 10. The counts of makeVArray
    // cover empty, ordinary, negative and oversized requests; the last is refused before any such
    // array could be built.
    const Case cases[] = {
        {"map of a non-function",
         new ArrayMapBuiltInFunc(new ArrayType(floatT(), 1), ft),
         {f32(1.0f), arr({f32(1.0f)})},
         "Type error."},
        {"map over a non-array",
         new ArrayMapBuiltInFunc(new ArrayType(floatT(), 1), ft),
         {functionValue(id.getPointer()), fvec({1.0f})},
         "Type error."},
        {"fold over a non-array",
         new ArrayFoldBuiltInFunc(ft, new ArrayType(floatT(), 1), floatT()),
         {functionValue(id.getPointer()), fvec({1.0f}), f32(0.0f)},
         "Type error."},
        {"fold of a non-function",
         new ArrayFoldBuiltInFunc(ft, new ArrayType(floatT(), 1), floatT()),
         {i32(1), arr({f32(1.0f)}), f32(0.0f)},
         "Type error."},
        {"iterate of a non-function",
         new IterateBuiltInFunc(stepFunctionT(), intT(), {intT()}),
         {i32(1), i32(0), i32(3)},
         "Type error."},
        // id answers its float state: not a tuple.
        {"iterate whose function answers no tuple",
         new IterateBuiltInFunc(stepFunctionT(), intT(), {intT()}),
         {functionValue(id.getPointer()), i32(0), i32(3)},
         "Type error."},
        {"iterate 0 + 1 + 2 + 3",
         new IterateBuiltInFunc(stepFunctionT(), intT(), {intT()}),
         {functionValue(step.getPointer()), i32(0), i32(3)},
         "6"},
        // The first call answers false: its new state, not the initial one.
        {"iterate answering false at once",
         new IterateBuiltInFunc(stepFunctionT(), intT(), {intT()}),
         {functionValue(step.getPointer()), i32(10), i32(-1)},
         "10"},
        {"makeVArray count 0", new MakeVArrayBuiltInFunc(vf), {f32(1.0f), i64(0)}, "[]"},
        {"makeVArray count 2",
         new MakeVArrayBuiltInFunc(vf),
         {f32(1.0f), i64(2)},
         "[1.f(0x3F800000), 1.f(0x3F800000)]"},
        {"makeVArray count -1",
         new MakeVArrayBuiltInFunc(vf),
         {f32(1.0f), i64(-1)},
         "Count value is invalid."},
        {"makeVArray count 10^12",
         new MakeVArrayBuiltInFunc(vf),
         {f32(1.0f), i64(1000000000000)},
         "Count value is too large to interpret."},
        {"makeVArray count of a float",
         new MakeVArrayBuiltInFunc(vf),
         {f32(1.0f), f32(2.0f)},
         "Type error."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(outcomeOf(*c.impl, c.args), c.expected);
    }
}

TEST(HigherOrderBuiltInsInterpretation, SharingIterationNumbersAndBudget)
{
    const RefPtr<FunctionDefinition> id = definition("id", {floatT()}, floatT(), new Recorder());
    const RefPtr<Function> ft = new Function({floatT(), floatT()}, floatT());
    // The array type has length 0, so the function is never called and the fold has only the
    // initial state to answer, as the same object.
    ArrayFoldBuiltInFunc empty(ft, new ArrayType(floatT(), 0), floatT());
    const ValueRef initial = f32(3.0f);
    EXPECT_EQ(invoke(empty, {functionValue(id.getPointer()), arr({}), initial}).getPointer(),
              initial.getPointer());

    MakeVArrayBuiltInFunc make(new VArrayType(floatT()));
    const ValueRef x = f32(1.0f);
    const ValueRef v = invoke(make, {x, i64(3)});
    // All three elements are the one object x: repeating a value shares it and makes no copies.
    for (const ValueRef& e : static_cast<const VArrayValue&>(*v).elements)
        EXPECT_EQ(e.getPointer(), x.getPointer());

    // Kept under its own type as well as inside the definition, because the test reads the
    // recorded numbers from it afterwards.
    RefPtr<Step> step_impl = new Step();
    const RefPtr<FunctionDefinition> step =
        definition("step", {intT(), intT(), intT()}, stepTupleT(), step_impl);
    IterateBuiltInFunc iterate(stepFunctionT(), intT(), {intT()});
    invoke(iterate, {functionValue(step.getPointer()), i32(0), i32(3)});
    // Limit 3 takes four calls, numbered from 0. The call numbered 3 is the one that answers false
    // and ends the loop.
    EXPECT_EQ(step_impl->seen, (std::vector<int64_t>{0, 1, 2, 3}));
    EXPECT_TRUE(step_impl->signed_numbers);

    // A loop that never ends stops at the folding budget: each call is a step.
    VMState state;
    // Small enough to run out quickly, yet far below the limit of INT32_MAX passed next, so only
    // the budget can end this loop.
    state.steps_left = 1000;
    // The state is built by hand instead of through the helper, because it has to be inspected
    // after the exception. This entry says that the arguments of iterate start at position 0 of
    // the argument stack.
    state.func_args_start.push_back(0);
    state.argument_stack = {functionValue(step.getPointer()), i32(0), i32(INT32_MAX)};
    EXPECT_EQ(SorrelTest::messageOf([&] { iterate.invoke(state); }),
              "Interpretation step budget exhausted.");
    // Only the function, the initial state and the limit remain: whatever the interrupted calls
    // pushed is gone even though they ended in an exception.
    EXPECT_EQ(state.argument_stack.size(), 3u);
    EXPECT_EQ(state.func_args_start.size(), 2u);
}

// A closure record of compiled code whose captured-variable structure is empty.
struct ClosureRecord
{
    // Compiled code reaches these members through a plain pointer, so their order and widths must
    // stay as the generated code expects them.
    int64_t count = 1;
    int64_t flags = 0;
    // Filled in by the tests that really call the closure, after compile(). Where it stays null, a
    // call through the closure would crash the test.
    void* function = nullptr;
    // Can stay null because the compiled loops only borrow the closure and do not destroy it.
    void* destructor = nullptr;
};

// Like its interpreted counterpart above, but each test runs once per pointer mode and builds its
// own module.
class HigherOrderBuiltInsCode : public ::testing::TestWithParam<PointerMode>
{
};

// Calls the wrapper with the closure record as argument 0 and values for the others.
template <class... Buffers>
void callWithClosure(CompiledBuiltIns& c, int n, ClosureRecord& closure, Buffers*... buffers)
{
    void* closure_ptr = &closure;
    c.wrapper<void (*)(void*, void**, Buffers*...)>(n)(nullptr, &closure_ptr, buffers...);
}

TEST_P(HigherOrderBuiltInsCode, MapAndFoldCompiledEqualInterpreted)
{
    // Two shapes of value are covered: the map works on single floats, the fold on vectors of four
    // lanes as state and element.
    const TypeRef f4 = vectorT(floatT(), 4);
    const RefPtr<FunctionDefinition> sqrt_def =
        definition("sqrt", {floatT()}, floatT(), new SqrtBuiltInFunc(floatT()));
    const RefPtr<FunctionDefinition> max_def =
        definition("max", {f4, f4}, f4, new VectorMaxBuiltInFunc(new VectorType(floatT(), 4)));
    const RefPtr<ArrayType> a8 = new ArrayType(floatT(), 8);
    const RefPtr<ArrayType> av = new ArrayType(f4, 64);
    const RefPtr<Function> sqrt_t = new Function({floatT()}, floatT());
    const RefPtr<Function> max_t = new Function({f4, f4}, f4);
    const RefPtr<FunctionDefinition> map =
        definition("map", {sqrt_t, a8}, arrayT(floatT(), 8), new ArrayMapBuiltInFunc(a8, sqrt_t));
    const RefPtr<FunctionDefinition> fold =
        definition("fold", {max_t, av, f4}, f4, new ArrayFoldBuiltInFunc(max_t, av, f4));

    CompiledBuiltIns c(GetParam());
    // The functions called through closures go in with addFunction, the built-ins under test with
    // add. Only the latter are numbered for wrapper(), so the map is 0 and the fold is 1.
    c.addFunction(sqrt_def, true);
    c.addFunction(max_def, true);
    c.add(map);
    c.add(fold);
    ASSERT_EQ(c.verifierErrors(), "");
    c.compile();
    ClosureRecord sqrt_closure, max_closure;
    // An address exists only after compile(). The closure needs the variant that takes the
    // captured-variable structure as a further argument, hence the suffix on the mangled name.
    sqrt_closure.function =
        c.functionAddress(sqrt_def->signature.mangledName() + "_with_cap_var_struct_arg");
    max_closure.function =
        c.functionAddress(max_def->signature.mangledName() + "_with_cap_var_struct_arg");

    // A fixed seed makes every run draw the same numbers, so a failure can be repeated.
    std::mt19937 rng(5);
    // About half of the values are negative and their square root is NaN, so the results must be
    // compared with sameValue; a plain == would reject two NaNs.
    std::uniform_real_distribution<float> lane(-100.0f, 100.0f);
    for (int round = 0; round < 80; ++round)
    {
        std::vector<ValueRef> floats, vectors;
        float in[8], out[8];
        for (int i = 0; i < 8; ++i)
        {
            in[i] = lane(rng);
            floats.push_back(f32(in[i]));
        }
        // The wrapper receives the address of each argument. A closure argument is itself a
        // pointer, so it is passed as the address of a pointer.
        void* closure_ptr = &sqrt_closure;
        // The result buffer comes first, then the arguments in the order of the signature.
        c.wrapper<void (*)(float*, void**, float*)>(0)(out, &closure_ptr, in);
        const ValueRef expected =
            invoke(*map->builtin_impl, {functionValue(sqrt_def.getPointer()), arr(floats)});
        std::vector<ValueRef> got;
        for (float x : out)
            got.push_back(f32(x));
        EXPECT_TRUE(sameValue(*arr(got), *expected)) << describe(*expected);

        // Compiled code may load four-lane float vectors with instructions that need 16-byte
        // alignment, which a plain float array does not promise.
        alignas(16) float lanes[64][4];
        // Each lane starts from a different hard case: -1e30 lies below every element, the two
        // zeros differ only in sign, and with NaN the answer depends on how max treats an
        // unordered comparison. Both ways of running must choose alike.
        alignas(16) float initial[4] = {-1e30f, 0.0f, -0.0f, NAN};
        alignas(16) float result[4];
        for (int i = 0; i < 64; ++i)
        {
            std::vector<float> l;
            // One draw feeds both the native array and the interpreted vector, so the two sides
            // see the same bits.
            for (int j = 0; j < 4; ++j)
                l.push_back(lanes[i][j] = lane(rng));
            vectors.push_back(fvec(l));
        }
        void* max_ptr = &max_closure;
        c.wrapper<void (*)(float*, void**, void*, float*)>(1)(result, &max_ptr, lanes, initial);
        // The interpreted side calls the same implementation object that produced the compiled
        // code, with a function value in place of the closure record.
        const ValueRef folded =
            invoke(*fold->builtin_impl, {functionValue(max_def.getPointer()), arr(vectors),
                                         fvec({initial[0], initial[1], initial[2], initial[3]})});
        EXPECT_TRUE(sameValue(*fvec({result[0], result[1], result[2], result[3]}), *folded))
            << describe(*folded);
    }
}

// min folded over 5000 random vectors of two doubles, NaNs and zeros of both signs among the
// lanes: the same bits compiled as interpreted.
TEST_P(HigherOrderBuiltInsCode, FoldOfDoubleVectorsCompiledEqualsInterpreted)
{
    const TypeRef d2 = vectorT(doubleT(), 2);
    const RefPtr<FunctionDefinition> min_def =
        definition("min", {d2, d2}, d2, new VectorMinBuiltInFunc(new VectorType(doubleT(), 2)));
    // One hundred elements in each of the 50 rounds below give the 5000 vectors.
    const RefPtr<ArrayType> av = new ArrayType(d2, 100);
    const RefPtr<Function> min_t = new Function({d2, d2}, d2);
    const RefPtr<FunctionDefinition> fold =
        definition("fold", {min_t, av, d2}, d2, new ArrayFoldBuiltInFunc(min_t, av, d2));
    CompiledBuiltIns c(GetParam());
    c.addFunction(min_def, true);
    c.add(fold);
    ASSERT_EQ(c.verifierErrors(), "");
    c.compile();
    ClosureRecord closure;
    closure.function =
        c.functionAddress(min_def->signature.mangledName() + "_with_cap_var_struct_arg");
    void* closure_ptr = &closure;
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> lane(-1e6, 1e6);
    // The range includes both ends, 31 values, so NaN, -0.0 and 0.0 each turn up in about one lane
    // of 31. With 200 lanes a round that is six or seven of each.
    std::uniform_int_distribution<int> special(0, 30);
    // Every branch has to yield a double, because the return type of the lambda is deduced from
    // them.
    auto draw = [&]
    {
        switch (special(rng))
        {
        case 0:
            return std::nan("");
        case 1:
            return -0.0;
        case 2:
            return 0.0;
        default:
            return lane(rng);
        }
    };
    for (int round = 0; round < 50; ++round)
    {
        alignas(16) double lanes[100][2];
        // The initial state is drawn like the elements, so some folds start from a NaN or a signed
        // zero.
        alignas(16) double initial[2] = {draw(), draw()};
        alignas(16) double result[2];
        std::vector<ValueRef> vectors;
        for (auto& v : lanes)
        {
            v[0] = draw();
            v[1] = draw();
            vectors.push_back(dvec({v[0], v[1]}));
        }
        c.wrapper<void (*)(double*, void**, void*, double*)>(0)(result, &closure_ptr, lanes,
                                                                initial);
        const ValueRef expected =
            invoke(*fold->builtin_impl, {functionValue(min_def.getPointer()), arr(vectors),
                                         dvec({initial[0], initial[1]})});
        EXPECT_TRUE(sameValue(*dvec({result[0], result[1]}), *expected)) << describe(*expected);
    }
}

// Sums folded over 10^4 random arrays of 8 floats and of 8 doubles by a definition whose body
// is acc * 0.7 + x: interpreted, every product and sum rounds in element order, and the
// compiled loop gives the same bits (no instruction of the module carries a fast-math flag).
template <class Real> void checkFoldSums(PointerMode mode, const char* type)
{
    SCOPED_TRACE(type);
    const std::string t = type;
    // The suffix makes the constant a double in the double version, so the product is formed in
    // the type under test.
    const std::string k = std::is_same_v<Real, float> ? "0.7" : "0.7d";
    // For float the source reads: def add(float acc, float x) float : acc * 0.7 + x.
    SorrelTest::CompiledProgram program("def add(" + t + " acc, " + t + " x) " + t + " : acc * " +
                                        k + " + x");
    const RefPtr<FunctionDefinition> add = &program.function("add");
    const TypeRef real = add->returnType();
    const RefPtr<ArrayType> a8 = new ArrayType(real, 8);
    const RefPtr<Function> add_t = new Function({real, real}, real);
    const RefPtr<FunctionDefinition> fold =
        definition("fold", {add_t, a8, real}, real, new ArrayFoldBuiltInFunc(add_t, a8, real));
    CompiledBuiltIns c(mode);
    c.addFunction(add, true);
    c.add(fold);
    ASSERT_EQ(c.verifierErrors(), "");
    // Counts instructions carrying any fast-math flag, including the ones that permit reordering
    // or contraction. One of these would let the compiler change the rounding, so the total must
    // be zero before the code is run.
    int fast_math = 0;
    for (const llvm::Function& f : c.module())
        for (const llvm::BasicBlock& block : f)
            for (const llvm::Instruction& inst : block)
                fast_math += llvm::isa<llvm::FPMathOperator>(inst) && inst.getFastMathFlags().any();
    EXPECT_EQ(fast_math, 0);
    c.compile();
    ClosureRecord closure;
    closure.function = c.functionAddress(add->signature.mangledName() + "_with_cap_var_struct_arg");
    void* closure_ptr = &closure;
    std::mt19937_64 rng(17);
    // Together with the exponent below, the magnitudes reach from 2^-12 to just under 2^13. Such
    // unequal terms make most additions round, so a change of order or a missing rounding shows in
    // the bits.
    std::uniform_real_distribution<Real> unit(Real(1), Real(2));
    std::uniform_int_distribution<int> exponent(-12, 12);
    size_t failures = 0;
    size_t fused_differs = 0;
    // Ends early after ten failures, which keeps a broken build from printing thousands of
    // messages.
    for (int round = 0; round < 10000 && failures < 10; ++round)
    {
        Real elements[8];
        std::vector<ValueRef> values;
        for (Real& e : elements)
        {
            // The last draw chooses the sign, so sums also cancel and lose leading digits.
            e = std::ldexp(unit(rng), exponent(rng)) * (rng() % 2 ? 1 : -1);
            values.push_back(std::is_same_v<Real, float> ? f32(float(e)) : f64(double(e)));
        }
        Real initial = std::ldexp(unit(rng), exponent(rng));
        Real result;
        c.wrapper<void (*)(Real*, void**, Real*, Real*)>(0)(&result, &closure_ptr, elements,
                                                            &initial);
        const ValueRef expected =
            invoke(*fold->builtin_impl,
                   {functionValue(add.getPointer()), arr(values),
                    std::is_same_v<Real, float> ? f32(float(initial)) : f64(double(initial))});
        // A third opinion beside the compiled and the interpreted result: the same recurrence
        // written directly in C++.
        Real sum = initial;
        Real fused = initial;
        for (Real e : elements)
        {
            // Rounds twice, after the product and after the sum. This reference holds only if the
            // tests themselves are built without contracting the expression into a fused
            // operation.
            sum = sum * Real(0.7) + e;
            // Rounds once, which is what a contracted loop body would compute.
            fused = std::fma(fused, Real(0.7), e);
        }
        fused_differs += fused != sum;
        const ValueRef compiled =
            std::is_same_v<Real, float> ? f32(float(result)) : f64(double(result));
        const ValueRef rounded = std::is_same_v<Real, float> ? f32(float(sum)) : f64(double(sum));
        // Both the compiled result and the C++ loop are held against the interpretation, so an
        // error shared by two of the three still shows.
        if (!sameValue(*compiled, *expected) || !sameValue(*rounded, *expected))
        {
            ++failures;
            ADD_FAILURE() << "interpreted " << describe(*expected) << ", compiled "
                          << describe(*compiled) << ", in element order " << describe(*rounded);
        }
    }
    EXPECT_EQ(failures, 0u);
    // The sums tell contraction apart: a fused loop body would have failed.
    EXPECT_GT(fused_differs, 1000u);
}

TEST_P(HigherOrderBuiltInsCode, FoldSumsCompiledEqualInterpreted)
{
    checkFoldSums<float>(GetParam(), "float");
    checkFoldSums<double>(GetParam(), "double");
}

// update(s, e, e) as the folded function: no call of it, one running state stored through
// "target elem ptr", and the same array as interpreted.
TEST_P(HigherOrderBuiltInsCode, InPlaceFold)
{
    // The state has 4 entries and the array folded over has 6, so the two lengths cannot be
    // confused without notice.
    const RefPtr<ArrayType> a4 = new ArrayType(intT(), 4);
    const RefPtr<ArrayType> a6 = new ArrayType(intT(), 6);
    const RefPtr<FunctionDefinition> update_def =
        definition("update", {a4, intT(), intT()}, a4, new UpdateElementBuiltInFunc(a4));
    // The call node is put together by hand, with its target set directly, so no binding pass is
    // needed to resolve "update".
    RefPtr<FunctionExpression> call = new FunctionExpression(SourceLocation());
    call->static_function_name = "update";
    call->target = update_def.getPointer();
    // The function and its body refer to each other: the body goes in now, and its arguments
    // follow below because they need the finished function's address.
    const RefPtr<FunctionDefinition> f = new FunctionDefinition(
        SourceLocation(), 1, "set", {{a4, "s"}, {intT(), "e"}}, call, a4, nullptr);
    // Makes a new node for each use, tied to a parameter of f by position, so the two mentions of
    // "e" are separate nodes with the same index.
    auto argument = [&](const char* name, int index)
    {
        RefPtr<Variable> v = new Variable(name, SourceLocation());
        v->binding_type = Variable::bound_to_arg;
        v->arg_index = index;
        v->bound_function = f.getPointer();
        return v;
    };
    call->args = {argument("s", 0), argument("e", 1), argument("e", 1)};
    const RefPtr<Function> ft = new Function({a4, intT()}, a4);
    RefPtr<ArrayFoldBuiltInFunc> impl = new ArrayFoldBuiltInFunc(ft, a6, a4);
    // Tells the fold which function it will be given, so that the body is known while code is
    // generated. Neither f nor update is added to the module, so the loop has to do the work
    // itself.
    impl->setSpecialisedFunction(f.getPointer());
    const RefPtr<FunctionDefinition> fold = definition("fold", {ft, a6, a4}, a4, impl);

    CompiledBuiltIns c(GetParam());
    c.add(fold);
    ASSERT_EQ(c.verifierErrors(), "");
    const llvm::Function& code = *c.module().getFunction(fold->signature.mangledName());
    int calls = 0, running = 0, targets = 0;
    for (const llvm::BasicBlock& block : code)
        for (const llvm::Instruction& inst : block)
        {
            // Intrinsics such as memcpy are call instructions too, so they are left out; what
            // remains would be real calls of the folded function or of update.
            calls += llvm::isa<llvm::CallInst>(inst) && !llvm::isa<llvm::IntrinsicInst>(inst);
            running += llvm::isa<llvm::AllocaInst>(inst) && inst.getName() == "Running state";
            targets += inst.getName() == "target elem ptr";
        }
    EXPECT_EQ(calls, 0);
    // A second running state would mean that the array is copied from one buffer to another
    // between the steps.
    EXPECT_EQ(running, 1);
    EXPECT_EQ(targets, 1);
    c.compile();
    // Each element e stores e at index e, so the values must stay within 0 to 3. All four indices
    // occur, and repeating 1 and 3 writes the same number again.
    int32_t elements[6] = {3, 1, 1, 0, 2, 3};
    // Negative numbers cannot come from the elements, so an entry the fold failed to overwrite
    // would stand out.
    int32_t initial[4] = {-5, -6, -7, -8};
    int32_t result[4] = {0, 0, 0, 0};
    // Its function pointer is null: the fold must run without calling through the closure.
    ClosureRecord unused;
    void* closure_ptr = &unused;
    c.wrapper<void (*)(int32_t*, void**, int32_t*, int32_t*)>(0)(result, &closure_ptr, elements,
                                                                 initial);
    std::vector<ValueRef> es, is;
    for (int32_t e : elements)
        es.push_back(i32(e));
    for (int32_t i : initial)
        is.push_back(i32(i));
    const ValueRef expected = invoke(*impl, {functionValue(f.getPointer()), arr(es), arr(is)});
    // A fixed answer, so that an error common to both ways of running cannot pass.
    EXPECT_EQ(describe(*expected), "[0, 1, 2, 3]");
    EXPECT_EQ(describe(*arr({i32(result[0]), i32(result[1]), i32(result[2]), i32(result[3])})),
              describe(*expected));
}

// Memcpy sizes and call counts of the fold's and iterate's functions.
struct LoopIR
{
    // Only copies inside the loop block are kept, as those are paid for once per element; copies
    // before or after the loop are not recorded.
    std::vector<uint64_t> copies_in_loop;
    bool has_loop = false;
    // Unlike the copies, these are counted over the whole function. They are call instructions in
    // the code, not calls made at run time.
    int decrements = 0;
    int increments = 0;
};

LoopIR loopIR(llvm::Module& module, const std::string& name)
{
    LoopIR ir;
    for (const llvm::BasicBlock& block : *module.getFunction(name))
    {
        // The name must match exactly. LLVM adds a suffix to a repeated block name, so a second
        // loop in the same function would not be seen here.
        const bool in_loop = block.getName() == "loop";
        ir.has_loop = ir.has_loop || in_loop;
        for (const llvm::Instruction& inst : block)
        {
            if (const auto* copy = llvm::dyn_cast<llvm::MemCpyInst>(&inst))
                if (in_loop)
                    ir.copies_in_loop.push_back(
                        llvm::cast<llvm::ConstantInt>(copy->getLength())->getZExtValue());
            // A call through a function pointer, as made for a closure, has no called function and
            // is passed over.
            if (const auto* call = llvm::dyn_cast<llvm::CallInst>(&inst))
                if (const llvm::Function* callee = call->getCalledFunction())
                {
                    ir.decrements += callee->getName() == "decr_string";
                    ir.increments += callee->getName() == "incrStringRefCount";
                }
        }
    }
    return ir;
}

// Takes the place of the string reference functions when the module is linked. Their symbols must
// resolve even though no function using strings is run.
void ignore(void*) {}

TEST_P(HigherOrderBuiltInsCode, StatesCopiesAndReleases)
{
    // Each definition below shows one property: a large state, a string state in the fold and in
    // iterate, and a fold with nothing to visit.
    const RefPtr<ArrayType> ad8 = new ArrayType(doubleT(), 8);
    const RefPtr<ArrayType> af3 = new ArrayType(floatT(), 3);
    const RefPtr<ArrayType> af0 = new ArrayType(floatT(), 0);
    const RefPtr<Function> big = new Function({ad8, floatT()}, ad8);
    const RefPtr<Function> strings = new Function({stringT(), floatT()}, stringT());
    const RefPtr<Function> plain = new Function({floatT(), floatT()}, floatT());
    // Iterate without further arguments: the function takes the state and the iteration number,
    // and answers the next state with a flag to continue.
    const RefPtr<Function> iterate_t =
        new Function({stringT(), intT()}, tupleT({stringT(), boolT()}));
    const RefPtr<FunctionDefinition> big_fold =
        definition("fold", {big, af3, ad8}, ad8, new ArrayFoldBuiltInFunc(big, af3, ad8));
    const RefPtr<FunctionDefinition> string_fold =
        definition("fold", {strings, af3, stringT()}, stringT(),
                   new ArrayFoldBuiltInFunc(strings, af3, stringT()));
    const RefPtr<FunctionDefinition> empty_fold = definition(
        "fold", {plain, af0, floatT()}, floatT(), new ArrayFoldBuiltInFunc(plain, af0, floatT()));
    const RefPtr<FunctionDefinition> string_iterate =
        definition("iterate", {iterate_t, stringT()}, stringT(),
                   new IterateBuiltInFunc(iterate_t, stringT(), {}));
    CompiledBuiltIns c(GetParam());
    // The order fixes the wrapper numbers, so the empty fold is number 2 in the call at the end.
    for (const auto& d : {big_fold, string_fold, empty_fold, string_iterate})
        c.add(d);
    ASSERT_EQ(c.verifierErrors(), "");
    // The state of 8 doubles is copied whole, 64 bytes, once per element.
    EXPECT_EQ(loopIR(c.module(), big_fold->signature.mangledName()).copies_in_loop,
              std::vector<uint64_t>{64});
    // A string state is counted once when taken, released once per replacement.
    for (const auto& d : {string_fold, string_iterate})
    {
        SCOPED_TRACE(d->signature.toString());
        const LoopIR ir = loopIR(c.module(), d->signature.mangledName());
        // The increment takes a reference to the initial state and the decrement gives up the
        // state being replaced, so after any number of steps one reference is left for the result.
        EXPECT_EQ(ir.increments, 1);
        EXPECT_EQ(ir.decrements, 1);
    }
    // No elements: no loop, and the initial state is the answer.
    EXPECT_FALSE(loopIR(c.module(), empty_fold->signature.mangledName()).has_loop);
    c.compile({{"decr_string", reinterpret_cast<void*>(&ignore)},
               {"incrStringRefCount", reinterpret_cast<void*>(&ignore)}});
    ClosureRecord unused;
    void* closure_ptr = &unused;
    // The array has no elements, but its argument still needs an address, so a single unused float
    // lends one.
    float none = 0.0f, initial = 2.5f, result = 0.0f;
    c.wrapper<void (*)(float*, void**, float*, float*)>(2)(&result, &closure_ptr, &none, &initial);
    EXPECT_EQ(result, 2.5f);
}

TEST_P(HigherOrderBuiltInsCode, IterateCompiledEqualsInterpreted)
{
    RefPtr<Step> step_impl = new Step();
    const RefPtr<FunctionDefinition> step =
        definition("step", {intT(), intT(), intT()}, stepTupleT(), step_impl);
    const RefPtr<Function> ft = stepFunctionT();
    const RefPtr<FunctionDefinition> iterate = definition(
        "iterate", {ft, intT(), intT()}, intT(), new IterateBuiltInFunc(ft, intT(), {intT()}));
    CompiledBuiltIns c(GetParam());
    // Step can be interpreted and compiled, so one definition stands behind both the function
    // value and the closure.
    c.addFunction(step, true);
    c.add(iterate);
    ASSERT_EQ(c.verifierErrors(), "");
    c.compile();
    ClosureRecord closure;
    closure.function =
        c.functionAddress(step->signature.mangledName() + "_with_cap_var_struct_arg");
    void* closure_ptr = &closure;
    // Limits -5 and 0 both end with the first call, which adds 0. Limit 1 takes two calls, and
    // limit 9 adds 45, giving 45, 55 and 42 for the three initial states. Limit 1000 adds 500500,
    // well within 32 bits.
    for (int32_t limit : {-5, 0, 1, 9, 1000})
        for (int32_t initial : {0, 10, -3})
        {
            SCOPED_TRACE(std::to_string(limit) + " " + std::to_string(initial));
            int32_t result = 0;
            c.wrapper<void (*)(int32_t*, void**, int32_t*, int32_t*)>(0)(&result, &closure_ptr,
                                                                         &initial, &limit);
            const ValueRef expected =
                invoke(*iterate->builtin_impl,
                       {functionValue(step.getPointer()), i32(initial), i32(limit)});
            // An int is described by its plain digits, so the native result can be compared as
            // text.
            EXPECT_EQ(describe(*expected), std::to_string(result));
        }
}

int allocations = 0;
// Linked in place of the runtime's allocator. It neither checks nor corrects its arguments, so a
// bad count has to be dealt with by the generated code before this call.
void* allocateVArrayForTest(int64_t element_size, int64_t count)
{
    ++allocations;
    // Exactly the header and the elements: a store past them is a heap overflow.
    return std::malloc(size_t(24 + element_size * count));
}

TEST_P(HigherOrderBuiltInsCode, MakeVArray)
{
    const RefPtr<VArrayType> vd = new VArrayType(doubleT());
    // Declared without a body: the symbol is bound to the test allocator when the module is
    // compiled.
    const RefPtr<FunctionDefinition> allocate =
        definition("allocateVArray", {intT(64), intT(64)}, varrayT(intT()), nullptr);
    const RefPtr<FunctionDefinition> make =
        definition("makeVArray", {doubleT(), intT(64)}, vd, new MakeVArrayBuiltInFunc(vd));
    // The counter is global and the test runs once for each pointer mode, so it has to start again
    // from zero.
    allocations = 0;
    CompiledBuiltIns c(GetParam());
    // Must be set before add(), which generates the code that calls the allocator.
    c.runtimeFunctions().allocate_varray_def = allocate.getPointer();
    c.add(make);
    ASSERT_EQ(c.verifierErrors(), "");
    EXPECT_EQ(c.num_heap_allocation_calls, 1);
    std::vector<std::string> blocks;
    for (const llvm::BasicBlock& b : *c.module().getFunction(make->signature.mangledName()))
        blocks.push_back(b.getName().str());
    // The condition comes ahead of the body, so a count of 0 passes straight to the end without
    // storing an element.
    EXPECT_EQ(blocks, (std::vector<std::string>{"entry", "condition", "loop_body", "after_loop"}));
    c.compile(
        {{allocate->signature.mangledName(), reinterpret_cast<void*>(&allocateVArrayForTest)}});
    // Mirrors the memory of a varray: reference count, length, flags, then the elements from byte
    // 24 on. The array of one only marks where they begin; the allocation decides how many there
    // are.
    struct Header
    {
        int64_t count, length, flags;
        double data[1];
    };
    // A varray is handled by pointer, so the result buffer is a pointer to be filled in.
    auto run = c.wrapper<void (*)(Header**, double*, int64_t*)>(0);
    // A negative count, or one whose size overflows, gives an empty varray: no element is
    // stored past the header (AddressSanitizer watches the allocation).
    for (int64_t count :
         {int64_t(0), int64_t(-1), int64_t(3), INT64_MIN, int64_t(1) << 61, INT64_MAX})
    {
        SCOPED_TRACE(count);
        Header* v = nullptr;
        double x = 1.5;
        run(&v, &x, &count);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->count, 1);
        EXPECT_EQ(v->flags, 1);
        // Only the count of 3 is honoured; all others must report length 0, which also keeps the
        // loop below within the allocation.
        EXPECT_EQ(v->length, count == 3 ? 3 : 0);
        for (int64_t i = 0; i < v->length; ++i)
            EXPECT_EQ(v->data[i], 1.5);
        std::free(v);
    }
    // One allocation for each of the six counts: a refused count still yields a real, empty varray
    // for the caller to release.
    EXPECT_EQ(allocations, 6);
}

TEST_P(HigherOrderBuiltInsCode, Refusals)
{
    // A structure serves as the value passed by pointer. The rows place it as the element of a
    // map, as the result of a map and as the element of a fold whose state is a plain float, so
    // each position is refused on its own.
    const RefPtr<StructureType> p = new StructureType("P", {floatT()}, {"a"});
    const RefPtr<ArrayType> ap = new ArrayType(p, 2);
    const RefPtr<ArrayType> af = new ArrayType(floatT(), 2);
    const RefPtr<Function> from_p = new Function({p}, floatT());
    const RefPtr<Function> to_p = new Function({floatT()}, p);
    const RefPtr<Function> fold_p = new Function({floatT(), p}, floatT());
    const RefPtr<VArrayType> vp = new VArrayType(p);
    struct Case
    {
        RefPtr<FunctionDefinition> def;
        std::string message;
    };
    const std::string by_pointer = "map and fold over values passed by pointer are not supported";
    const Case cases[] = {
        {definition("map", {from_p, ap}, arrayT(floatT(), 2), new ArrayMapBuiltInFunc(ap, from_p)),
         by_pointer},
        {definition("map", {to_p, af}, arrayT(p, 2), new ArrayMapBuiltInFunc(af, to_p)),
         by_pointer},
        {definition("fold", {fold_p, ap, floatT()}, floatT(),
                    new ArrayFoldBuiltInFunc(fold_p, ap, floatT())),
         by_pointer},
        {definition("makeVArray", {p, intT(64)}, vp, new MakeVArrayBuiltInFunc(vp)),
         "not implemented"},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.def->signature.toString());
        // A new module for every row, because a refusal breaks off in the middle of generating a
        // function and would leave the rest behind for the next one.
        CompiledBuiltIns c(GetParam());
        EXPECT_EQ(SorrelTest::messageOf([&] { c.add(k.def); }), k.message);
    }
}

// Runs every test of the fixture in both pointer modes, with the mode's name as the suffix of the
// test.
INSTANTIATE_TEST_SUITE_P(Modes, HigherOrderBuiltInsCode,
                         ::testing::Values(PointerMode::Typed, PointerMode::Opaque),
                         [](const auto& info) { return LLVMTestSupport::modeName(info.param); });

} // namespace
