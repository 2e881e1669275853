// The interpreted call: frames on the argument stack, the call-depth limit, function values and
// their captured values, built-ins, external functions and the errors of exec and invoke. The
// targets are set by the tests; the bodies are probe nodes that read the interpreter state.
#include "sorrel/nodes/FunctionExpression.h"

#include "sorrel/base/BaseException.h"
#include "sorrel/functions/FunctionValue.h"
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/types/ScalarTypes.h"
#include "tests/sorrel/nodes/ProbeNode.h"

#include <gtest/gtest.h>

using namespace Sorrel;
using SorrelTest::argument;
using SorrelTest::intOf;
using SorrelTest::ProbeNode;

namespace
{

// The type define() gives to each parameter and, unless told otherwise, to the result. It prints
// as int in signatures, as in 'n(int)'.
TypeRef intT()
{
    return new Int(32, true);
}

// A node that ignores the interpreter state and makes a new value each time it is executed. The
// number is captured by copy, so the node does not depend on the caller's variables.
ASTNodeRef constant(int64_t v)
{
    return new ProbeNode([v](VMState&) { return ValueRef(new IntValue(v, true)); }, intT());
}

// Builds a definition directly, without parsing. A null body serves for external functions and for
// definitions that are only referred to, and a null return type turns the result check off. The
// last constructor argument is the place of a built-in implementation, left null here.
RefPtr<FunctionDefinition> define(const std::string& name, size_t num_params,
                                  const ASTNodeRef& body, const TypeRef& return_type = intT())
{
    std::vector<FunctionParameter> params;
    for (size_t i = 0; i < num_params; ++i)
        params.push_back(FunctionParameter{intT(), "p" + std::to_string(i)});
    return new FunctionDefinition(SourceLocation(), 0, name, params, body, return_type, nullptr);
}

// The target is set by hand, so no binding pass takes part. Passing null gives an unbound call,
// which tests can then complete with get_func_expr to have the callee computed at run time.
RefPtr<FunctionExpression> call(FunctionDefinition* target, const std::vector<ASTNodeRef>& args)
{
    const RefPtr<FunctionExpression> c = new FunctionExpression(SourceLocation());
    c->target = target;
    c->args = args;
    return c;
}

// Returns the message so that a test can compare it in one expression. Only BaseException is
// caught; other exceptions pass on to gtest.
std::string failure(const std::function<void()>& f)
{
    try
    {
        f();
        return "no error";
    }
    catch (const BaseException& e)
    {
        return e.what();
    }
}

// The body records what it sees while its frame is active: the value 100 of the enclosing call
// plus two arguments make three stack entries, and the frame starts at index 1. Arguments are read
// relative to that start, otherwise the 100 would be taken for the first one.
TEST(FunctionCall, ArgumentsInTheirFrameAndStacksBackAfterwards)
{
    VMState vmstate;
    // Values of an enclosing call below the new frame.
    vmstate.argument_stack.push_back(new IntValue(100, true));
    // A new VMState already has one entry, 0, so this makes two, and the call under test adds the
    // third.
    vmstate.func_args_start.push_back(0);

    size_t seen_stack = 0, seen_frames = 0, seen_start = 0;
    const RefPtr<FunctionDefinition> f =
        define("f", 2,
               new ProbeNode(
                   [&](VMState& s)
                   {
                       seen_stack = s.argument_stack.size();
                       seen_frames = s.func_args_start.size();
                       seen_start = s.func_args_start.back();
                       // Weighting the first argument by ten exposes a wrong order: 4 and 2 give
                       // 42, swapped they would give 24.
                       return ValueRef(
                           new IntValue(intOf(argument(s, 0)) * 10 + intOf(argument(s, 1)), true));
                   },
                   intT()));
    const ValueRef result = call(f.getPointer(), {constant(4), constant(2)})->exec(vmstate);
    EXPECT_EQ(intOf(result), 42);
    EXPECT_EQ(seen_stack, 3u);
    EXPECT_EQ(seen_frames, 3u);
    EXPECT_EQ(seen_start, 1u);
    // The enclosing call's own value and both earlier frame entries must survive; only what the
    // call pushed is removed.
    EXPECT_EQ(vmstate.argument_stack.size(), 1u);
    EXPECT_EQ(vmstate.func_args_start.size(), 2u);
}

// A call in an argument is done, and its frame gone, before the next argument is pushed.
TEST(FunctionCall, CallsInArguments)
{
    VMState vmstate;
    const RefPtr<FunctionDefinition> identity =
        define("id", 1, new ProbeNode([](VMState& s) { return argument(s, 0); }, intT()));
    const RefPtr<FunctionDefinition> combine =
        define("combine", 2,
               new ProbeNode(
                   [](VMState& s) {
                       return ValueRef(
                           new IntValue(intOf(argument(s, 0)) * 10 + intOf(argument(s, 1)), true));
                   },
                   intT()));
    const ASTNodeRef inner = call(identity.getPointer(), {constant(7)});
    const ASTNodeRef outer =
        call(combine.getPointer(), {inner, call(identity.getPointer(), {constant(8)})});
    // The two inner calls give 7 and 8, combined as 7 * 10 + 8. Had the first inner call left
    // something on the stack, the outer frame would not line up with its arguments.
    EXPECT_EQ(intOf(outer->exec(vmstate)), 78);
    EXPECT_TRUE(vmstate.argument_stack.empty());
    EXPECT_EQ(vmstate.func_args_start, std::vector<size_t>{0});
}

// An error can strike at two moments: in the body, when the frame is complete, and in a later
// argument, when the first one is already evaluated. Both must leave the stacks as they were
// before the call.
TEST(FunctionCall, StacksBackAfterAnError)
{
    VMState vmstate;
    const RefPtr<FunctionDefinition> throwing = define(
        "t", 1,
        new ProbeNode([](VMState&) -> ValueRef { throw BaseException("body failed"); }, intT()));
    EXPECT_EQ(failure([&] { call(throwing.getPointer(), {constant(1)})->exec(vmstate); }),
              "body failed");
    EXPECT_TRUE(vmstate.argument_stack.empty());
    EXPECT_EQ(vmstate.func_args_start, std::vector<size_t>{0});

    // This node is the second argument, so the call fails with its frame only partly prepared.
    const ASTNodeRef bad_argument =
        new ProbeNode([](VMState&) -> ValueRef { throw BaseException("argument failed"); }, intT());
    const RefPtr<FunctionDefinition> identity =
        define("id", 2, new ProbeNode([](VMState& s) { return argument(s, 0); }, intT()));
    EXPECT_EQ(failure(
                  [&] {
                      call(identity.getPointer(), {constant(1), bad_argument})->exec(vmstate);
                  }),
              "argument failed");
    EXPECT_TRUE(vmstate.argument_stack.empty());
    EXPECT_EQ(vmstate.func_args_start, std::vector<size_t>{0});

    // The state is usable again.
    EXPECT_EQ(intOf(call(identity.getPointer(), {constant(5), constant(6)})->exec(vmstate)), 5);
}

// A recursive function whose body calls itself until the given depth of calls is active.
struct Recursion
{
    // The probes capture this, so the object must stay at its address while its nodes are in use;
    // a copy would run lambdas that still point at the original.
    explicit Recursion(size_t depth)
    {
        argument_evaluations = 0;
        // One node serves as the argument of the first call and of the recursive one, so the
        // counter rises once for each call that gets as far as its arguments.
        const ASTNodeRef counted_argument = new ProbeNode(
            [this](VMState&)
            {
                ++argument_evaluations;
                return ValueRef(new IntValue(0, true));
            },
            intT());
        // The call and the definition refer to each other. The call is made first without a
        // target, and the target is filled in once the definition exists.
        body_call = new FunctionExpression(SourceLocation());
        body_call->args = {counted_argument};
        f = define("f", 1,
                   new ProbeNode(
                       [this, depth](VMState& s)
                       {
                           // The state's initial entry is not a call, hence the subtraction:
                           // inside the first call there are two entries and one active call. This
                           // counting assumes the recursion starts from a new VMState.
                           const size_t active = s.func_args_start.size() - 1;
                           if (active < depth)
                               return body_call->exec(s);
                           return ValueRef(new IntValue(static_cast<int64_t>(active), true));
                       },
                       intT()));
        body_call->target = f.getPointer();
        first_call = call(f.getPointer(), {counted_argument});
    }

    int argument_evaluations;
    RefPtr<FunctionExpression> body_call;
    RefPtr<FunctionDefinition> f;
    RefPtr<FunctionExpression> first_call;
};

// A depth of 1000 is the deepest that must still work. The innermost body returns the number of
// active calls, and each call evaluated its argument once.
TEST(FunctionCall, ThousandFramesRun)
{
    Recursion r(1000);
    VMState vmstate;
    EXPECT_EQ(intOf(r.first_call->exec(vmstate)), 1000);
    EXPECT_EQ(r.argument_evaluations, 1000);
    EXPECT_EQ(vmstate.func_args_start, std::vector<size_t>{0});
}

// The body of call 1000 attempts one more. The unchanged count of 1000 shows that the limit is
// tested before any argument is evaluated, and the final checks show that the error unwound all
// the frames.
TEST(FunctionCall, FrameThousandAndOneFailsBeforeItsArguments)
{
    Recursion r(1001);
    VMState vmstate;
    EXPECT_EQ(failure([&] { r.first_call->exec(vmstate); }),
              "Function call level too deep, aborting.");
    // The 1001st call's argument was not evaluated.
    EXPECT_EQ(r.argument_evaluations, 1000);
    EXPECT_TRUE(vmstate.argument_stack.empty());
    EXPECT_EQ(vmstate.func_args_start, std::vector<size_t>{0});
}

// The limit is reached by filling the frame list directly instead of recursing. With the initial
// entry that makes max_call_depth + 1 entries, the same state a call finds when max_call_depth
// calls are already active.
TEST(FunctionCall, DepthLimitAlsoForExternalFunctions)
{
    VMState vmstate;
    for (size_t i = 0; i < FunctionExpression::max_call_depth; ++i)
        vmstate.func_args_start.push_back(0);
    // A static variable can be used by the probe without a capture. It outlives the test body, so
    // it is reset explicitly in case the test is run again in the same process.
    static int evaluations = 0;
    evaluations = 0;
    const RefPtr<FunctionDefinition> f = define("ext", 1, nullptr);
    f->external_func = new ExternalFunction(
        nullptr, [](const std::vector<ValueRef>& args) { return args[0]; },
        FunctionSignature("ext", {intT()}), intT());
    const ASTNodeRef counted = new ProbeNode(
        [](VMState&)
        {
            ++evaluations;
            return ValueRef(new IntValue(1, true));
        },
        intT());
    EXPECT_EQ(failure([&] { call(f.getPointer(), {counted})->exec(vmstate); }),
              "Function call level too deep, aborting.");
    EXPECT_EQ(evaluations, 0);
    // With one entry fewer the same call is just within the limit, and its argument is evaluated
    // exactly once.
    vmstate.func_args_start.pop_back();
    EXPECT_EQ(intOf(call(f.getPointer(), {counted})->exec(vmstate)), 1);
    EXPECT_EQ(evaluations, 1);
}

TEST(FunctionCall, ExternalFunctionGetsTheArgumentValues)
{
    VMState vmstate;
    const RefPtr<FunctionDefinition> f = define("ext", 2, nullptr);
    f->external_func = new ExternalFunction(
        nullptr,
        [](const std::vector<ValueRef>& args)
        { return ValueRef(new IntValue(intOf(args[0]) - intOf(args[1]), true)); },
        FunctionSignature("ext", {intT(), intT()}), intT());
    // The start value cannot be the expected answer, so a probe that never ran would be noticed.
    size_t stack_seen = 99;
    const ASTNodeRef watching = new ProbeNode(
        [&](VMState& s)
        {
            stack_seen = s.argument_stack.size();
            return ValueRef(new IntValue(3, true));
        },
        intT());
    // Subtraction shows the argument order, 10 - 3 = 7. The watching node is the second argument,
    // so it runs when the value of the first is already known.
    EXPECT_EQ(intOf(call(f.getPointer(), {constant(10), watching})->exec(vmstate)), 7);
    // The interpreter stacks are not used for the arguments of an external function.
    EXPECT_EQ(stack_seen, 0u);

    // The second constructor argument is the function used for interpretation. With null there,
    // the call must report an error that names the signature.
    const RefPtr<FunctionDefinition> g = define("free", 1, nullptr);
    g->external_func =
        new ExternalFunction(nullptr, nullptr, FunctionSignature("free", {intT()}), intT());
    EXPECT_EQ(failure([&] { call(g.getPointer(), {constant(1)})->exec(vmstate); }),
              "Function 'free(int)' cannot be interpreted.");
}

// A call needs either a target or an expression that yields a function value. The first case has
// neither; in the second the expression yields the integer 3.
TEST(FunctionCall, UnboundCallAndNonFunctionCallee)
{
    VMState vmstate;
    EXPECT_EQ(failure([&] { call(nullptr, {constant(1)})->exec(vmstate); }),
              "Function is not bound.");
    const RefPtr<FunctionExpression> c = call(nullptr, {});
    c->get_func_expr = constant(3);
    EXPECT_EQ(failure([&] { c->exec(vmstate); }), "Type error.");
}

// A built-in answers for the definition; what it answers is not checked against the declared
// return type, while a body's type is.
class FloatAnswer final : public BuiltInFunctionImpl
{
public:
    // The base class requires a kind. The test reaches this object through the definition that
    // holds it, so the kind plays no part in the result.
    FloatAnswer() : BuiltInFunctionImpl(BuiltInKind::Iterate) {}
    // Answers with a float although the definition declares int: the argument 2 gives 2.5.
    ValueRef invoke(VMState& vmstate) override
    {
        return new FloatValue(static_cast<float>(intOf(argument(vmstate, 0))) + 0.5f);
    }
    // The test only interprets, so there is no code to emit.
    llvm::Value* emitLLVMCode(EmitLLVMCodeParams&) const override { return nullptr; }
};

// Four definitions are compared: a built-in with a mismatched result, a body with the same kind of
// mismatch, a body without a declared type, and one with neither body nor implementation.
TEST(FunctionCall, BuiltInSkipsTheReturnTypeCheck)
{
    VMState vmstate;
    const RefPtr<FunctionDefinition> builtin =
        new FunctionDefinition(SourceLocation(), 0, "b", {FunctionParameter{intT(), "x"}}, nullptr,
                               intT(), new FloatAnswer());
    const ValueRef v = call(builtin.getPointer(), {constant(2)})->exec(vmstate);
    ASSERT_EQ(v->kind, FloatValue::KIND);
    EXPECT_EQ(static_cast<const FloatValue&>(*v).value, 2.5f);

    const RefPtr<FunctionDefinition> mistyped =
        define("m", 1,
               new ProbeNode([](VMState&) { return ValueRef(new FloatValue(1.0f)); }, new Float()));
    EXPECT_EQ(failure([&] { call(mistyped.getPointer(), {constant(1)})->exec(vmstate); }),
              "Returned object has invalid type.");

    // Without a declared return type nothing is checked.
    const RefPtr<FunctionDefinition> undeclared = define(
        "u", 0, new ProbeNode([](VMState&) { return ValueRef(new FloatValue(1.0f)); }, TypeRef()),
        TypeRef());
    EXPECT_EQ(call(undeclared.getPointer(), {})->exec(vmstate)->kind, FloatValue::KIND);

    const RefPtr<FunctionDefinition> bodiless = define("n", 1, nullptr);
    EXPECT_EQ(failure([&] { call(bodiless.getPointer(), {constant(1)})->exec(vmstate); }),
              "Function 'n(int)' has no body to interpret.");
}

// An anonymous function that captures argument 1 of the enclosing call and an outer closure's
// captured value 0; its body reads its captured values from the end of its frame.
TEST(FunctionCall, FunctionValuesCarryTheirCapturedValues)
{
    // These two definitions are only named by the captured variables below. They are never called,
    // so they need no body.
    const RefPtr<FunctionDefinition> enclosing = define("outer", 2, nullptr);
    const RefPtr<FunctionDefinition> outer_closure = define("anon_func_1", 0, nullptr);
    outer_closure->anonymous = true;

    std::vector<ValueRef> seen_captures;
    const RefPtr<FunctionDefinition> closure =
        define("anon_func_9", 1,
               new ProbeNode(
                   [&](VMState& s)
                   {
                       // The captured values travel as one structure pushed after the arguments,
                       // so they are the last entry of the frame, and argument 0 keeps its usual
                       // place.
                       const ValueRef& captured = s.argument_stack.back();
                       seen_captures = static_cast<const StructureValue&>(*captured).fields;
                       return argument(s, 0);
                   },
                   intT()));
    closure->anonymous = true;
    CapturedVariable arg;
    arg.vartype = CapturedVariable::Arg;
    arg.arg_index = 1;
    arg.bound_function = enclosing.getPointer();
    CapturedVariable outer;
    outer.vartype = CapturedVariable::Captured;
    outer.free_index = 0;
    outer.outer_closure = outer_closure.getPointer();
    // The order of this list is the order of the fields in the function value: the argument 6
    // comes first, the outer closure's string second.
    closure->captured_variables = {arg, outer};

    // The state of a call of the outer closure inside a call of outer(5, 6): the outer
    // closure's captured values end its frame.
    VMState vmstate;
    vmstate.capture_variables = true;
    // The frame is laid out by hand as 5, 6 and a structure, starting at index 0. arg_index 1
    // therefore finds 6, and free_index 0 finds the string inside the structure at the end.
    vmstate.argument_stack = {new IntValue(5, true), new IntValue(6, true),
                              new StructureValue({new StringValue("outer capture")})};
    vmstate.func_args_start.push_back(0);
    // Executing a definition makes a function value from it and does not run its body; the
    // captures are resolved at this moment from the current frame.
    const ValueRef value = closure->exec(vmstate);
    ASSERT_EQ(value->kind, FunctionValue::KIND);
    const FunctionValue& fv = static_cast<const FunctionValue&>(*value);
    EXPECT_EQ(fv.definition, closure.getPointer());
    ASSERT_EQ(fv.captured_values->fields.size(), 2u);
    EXPECT_EQ(intOf(fv.captured_values->fields[0]), 6);
    EXPECT_EQ(static_cast<const StringValue&>(*fv.captured_values->fields[1]).value,
              "outer capture");

    // A copy of the value shares the captured values.
    const ValueRef copy = value->clone();
    // The pointers are compared, not the contents: the copy must refer to the very same structure.
    EXPECT_EQ(static_cast<const FunctionValue&>(*copy).captured_values.getPointer(),
              fv.captured_values.getPointer());

    // Called through the copy, the body finds the captured values after its argument.
    VMState fresh;
    const RefPtr<FunctionExpression> c = call(nullptr, {constant(3)});
    // With a null target the callee comes from this expression. The lambda holds its own reference
    // to the copied value.
    c->get_func_expr = new ProbeNode([copy](VMState&) { return copy; }, TypeRef());
    EXPECT_EQ(intOf(c->exec(fresh)), 3);
    ASSERT_EQ(seen_captures.size(), 2u);
    EXPECT_EQ(seen_captures[0].getPointer(), fv.captured_values->fields[0].getPointer());
    EXPECT_TRUE(fresh.argument_stack.empty());

    // Without capture_variables the value has no captured values.
    VMState plain;
    // The argument stack of this state is empty, so neither capture could be resolved. The value
    // is made all the same and holds an empty structure, not a null one.
    EXPECT_TRUE(
        static_cast<const FunctionValue&>(*closure->exec(plain)).captured_values->fields.empty());

    // Called by its target, an anonymous function gets empty captured values.
    seen_captures = {new IntValue(0, true)};
    EXPECT_EQ(intOf(call(closure.getPointer(), {constant(4)})->exec(fresh)), 4);
    EXPECT_TRUE(seen_captures.empty());
}

// The closure is executed, not called, with capturing switched on. Each step replaces its capture
// list by a single entry that cannot be resolved.
TEST(FunctionCall, CapturedVariableErrors)
{
    const RefPtr<FunctionDefinition> closure = define("anon_func_2", 0, constant(0));
    closure->anonymous = true;
    VMState vmstate;
    vmstate.capture_variables = true;

    // A default CapturedVariable is neither an argument nor a captured value, which is reported as
    // an internal error.
    CapturedVariable unknown;
    closure->captured_variables = {unknown};
    EXPECT_EQ(failure([&] { closure->exec(vmstate); }), "internal error 136");

    CapturedVariable arg;
    arg.vartype = CapturedVariable::Arg;
    arg.arg_index = 3;
    closure->captured_variables = {arg};
    // Only one value is on the stack, so argument index 3 lies outside the frame.
    vmstate.argument_stack = {new IntValue(1, true)};
    EXPECT_EQ(failure([&] { closure->exec(vmstate); }), "out of bounds");

    CapturedVariable captured;
    captured.vartype = CapturedVariable::Captured;
    captured.free_index = 0;
    // The stack still ends with the integer from the previous step. A captured value must be taken
    // from a structure there, hence the type error.
    closure->captured_variables = {captured};
    EXPECT_EQ(failure([&] { closure->exec(vmstate); }), "Type error.");
    // Now the last entry has the right kind but no fields, so free index 0 is already past its
    // end.
    vmstate.argument_stack = {new StructureValue({})};
    EXPECT_EQ(failure([&] { closure->exec(vmstate); }), "out of bounds");
}

} // namespace
