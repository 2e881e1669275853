// The operations that nodes perform on their child slots: folding and its refusals (a failing or
// unending interpretation, values without literals), the literals of values, the exactness tests
// and the coercions built on them, the order check, the same-variable test, the removal of empty
// let blocks, operator overloading and the cleanup of values.
#include "sorrel/nodes/PassOperations.h"

#include "sorrel/ast/VMState.h"
#include "sorrel/base/BaseException.h"
#include "sorrel/lexer/TokenBase.h"
#include "sorrel/nodes/AdditionExpression.h"
#include "sorrel/nodes/ComparisonExpression.h"
#include "sorrel/nodes/DoubleLiteral.h"
#include "sorrel/nodes/FloatLiteral.h"
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/nodes/FunctionExpression.h"
#include "sorrel/nodes/IntLiteral.h"
#include "sorrel/nodes/LetBlock.h"
#include "sorrel/nodes/Linker.h"
#include "sorrel/nodes/UnaryMinusExpression.h"
#include "sorrel/nodes/Variable.h"
#include "sorrel/vm/PassRun.h"
#include "tests/sorrel/LLVMTestSupport.h"
#include "tests/sorrel/TypeBuilders.h"
#include "tests/sorrel/nodes/ProbeNode.h"
#include "tests/sorrel/parser/ParserTestSupport.h"
#include "tests/sorrel/MessageOf.h"

#include <gtest/gtest.h>

#include <limits>

using namespace Sorrel;
using SorrelTest::messageOf;
using namespace TypeBuilders;
using SorrelTest::ProbeNode;

namespace
{

// Builds a node whose interpretation runs exec, so a test chooses the value, the exception or the
// endless loop that folding meets. The foldable flag is set by hand because folding refuses a node
// without it, and the type may be null to stand for an operand whose type is not known.
ASTNodeRef probe(ProbeNode::ExecFunction exec, const TypeRef& type, bool foldable = true)
{
    // An expression that is not a literal (the probe's own class stands for a sum).
    const ASTNodeRef node = new ProbeNode(exec, type, NodeType::AdditionExpression);
    node->can_maybe_constant_fold = foldable;
    return node;
}

// Gives a probe an interpretation that returns v each time it runs. The lambda holds its own
// reference, so the value lives as long as the probe; null will do for probes that are never
// interpreted.
ProbeNode::ExecFunction answer(const ValueRef& v)
{
    return [v](VMState&) { return v; };
}

TEST(Exactness, IntegersAsFloatAndDouble)
{
    struct Case
    {
        int64_t x;
        bool as_float;
        bool as_double;
    };
    // A float has 24 significant bits and a double 53, so 2^24 = 16777216 fits a float and
    // 16777217 does not, and 2^53 + 1 is the first positive integer a double misses. Size alone
    // does not decide: 2^53 and the smallest int64, -2^63, are powers of two and so exact in both
    // types.
    const Case cases[] = {
        {0, true, true},
        {16777216, true, true},
        {16777217, false, true},
        {-16777216, true, true},
        {-16777217, false, true},
        {int64_t(1) << 53, true, true},
        {(int64_t(1) << 53) + 1, false, false},
        // The largest value rounds to 2^63, which no int64 holds.
        {std::numeric_limits<int64_t>::max(), false, false},
        {std::numeric_limits<int64_t>::min(), true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.x);
        const auto f = isIntExactlyRepresentableAsFloat(c.x);
        EXPECT_EQ(f.first, c.as_float);
        // The second member is the converted value even when the first says it is not exact, so it
        // then holds the rounded number.
        EXPECT_EQ(f.second, static_cast<float>(c.x));
        const auto d = isIntExactlyRepresentableAsDouble(c.x);
        EXPECT_EQ(d.first, c.as_double);
        EXPECT_EQ(d.second, static_cast<double>(c.x));
    }
}

TEST(Coercion, IntegerLiteralsInFloatAndDoubleFunctions)
{
    struct Case
    {
        TypeRef return_type;
        int64_t value;
        bool to_double; // which coercion runs
        const char* result;
    };
    // A literal is converted only if the enclosing function returns the type that the coercion
    // produces and the value is exact in it. So 16777217 stays an integer in a float function but
    // becomes a double in a double function, while 2^53 + 1 stays an integer there too. The other
    // rows run a coercion in a function of another return type and expect no change.
    const Case cases[] = {
        {floatT(), 3, false, "3.f"},
        {floatT(), 16777217, false, "16777217"},
        {intT(), 3, false, "3"},
        {doubleT(), 3, false, "3"},
        {doubleT(), 16777217, true, "16777217.d"},
        {doubleT(), (int64_t(1) << 53) + 1, true, "9007199254740993i64"},
        {floatT(), 3, true, "3"},
    };
    for (const Case& c : cases)
    {
        // The function needs no body: it is here to be the enclosing function, whose return type
        // the coercion consults.
        const RefPtr<FunctionDefinition> f =
            new FunctionDefinition(SourceLocation(), 0, "f", {}, nullptr, c.return_type, nullptr);
        TraversalPayload payload(TraversalPayload::TypeCoercion);
        // The stack holds a plain pointer, so f has to stay alive for as long as the payload is
        // used.
        payload.func_def_stack.push_back(f.getPointer());
        // Values above the int range get a 64-bit literal, which is why 2^53 + 1 prints with the
        // suffix i64. The test looks only at the upper bound, so a row with a value below the int
        // range would need more. Position 7 is there to be found again on the result.
        ASTNodeRef slot = new IntLiteral(c.value, c.value > INT32_MAX ? 64 : 32, true,
                                         SourceLocation(7, nullptr));
        if (c.to_double)
            doImplicitIntToDoubleTypeCoercion(slot, payload);
        else
            doImplicitIntToFloatTypeCoercion(slot, payload);
        EXPECT_EQ(slot->sourceString(), c.result);
        // The flag must agree with what happened to the slot: set when the literal was replaced,
        // clear when it was kept.
        EXPECT_EQ(payload.tree_changed, slot->node_type != NodeType::IntLiteral);
        // A replacement takes over the position of the literal it replaces, so later messages can
        // still point at the source.
        EXPECT_EQ(slot->location.char_index, 7u);
        EXPECT_TRUE(slot->can_maybe_constant_fold);
    }
}

TEST(Folding, ReplacesWhatInterpretsAndLeavesTheRest)
{
    struct Case
    {
        const char* name;
        ASTNodeRef child;
        // True means that the parent may treat this child as a constant, which is also the case
        // for a literal that needed no replacing.
        bool constant;    // the answer to the parent
        bool replaced;    // the slot holds a new literal
        const char* text; // the slot's source text afterwards
    };
    const ASTNodeRef five = new IntLiteral(5, 32, true, SourceLocation());
    // Being a literal is not enough: with the flag cleared the child does not count as constant,
    // although its text is already a value.
    ASTNodeRef unfoldable_literal = new IntLiteral(6, 32, true, SourceLocation());
    unfoldable_literal->can_maybe_constant_fold = false;
    // The exception must not leave checkFoldExpression; a failing interpretation just means that
    // the expression is kept.
    const ASTNodeRef throws = probe([](VMState&) -> ValueRef { throw BaseException("x"); }, intT());
    // The answer and the replacement are separate results: the plain literal is constant without
    // being replaced. Tuples and strings interpret without trouble but have no literal to stand
    // for them, so their slots keep the probe, and so does the slot whose type is unknown.
    const Case cases[] = {
        {"an int expression", probe(answer(new IntValue(5, true)), intT()), true, true, "5"},
        {"a bool expression", probe(answer(new BoolValue(true)), boolT()), true, true, "true"},
        {"an int64 expression", probe(answer(new IntValue(-2, true)), intT(64)), true, true,
         "-2i64"},
        {"a literal already", five, true, false, "5"},
        {"a literal that may not fold", unfoldable_literal, false, false, "6"},
        {"an interpretation that fails", throws, false, false, "probe"},
        {"a tuple value, which has no literal",
         probe(answer(new TupleValue({new IntValue(1, true)})), tupleT({intT()})), false, false,
         "probe"},
        {"a string value", probe(answer(new StringValue("s")), stringT()), false, false, "probe"},
        {"an unknown type", probe(answer(new IntValue(5, true)), TypeRef()), false, false, "probe"},
        {"not foldable", probe(answer(new IntValue(5, true)), intT(), false), false, false,
         "probe"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TraversalPayload payload(TraversalPayload::ConstantFolding);
        // The slot is a second reference to the child, so folding can redirect it while the
        // table's own reference stays available for the pointer comparison.
        ASTNodeRef slot = c.child;
        EXPECT_EQ(checkFoldExpression(slot, payload), c.constant);
        EXPECT_EQ(slot.getPointer() != c.child.getPointer(), c.replaced);
        EXPECT_EQ(payload.tree_changed, c.replaced);
        EXPECT_EQ(slot->sourceString(), c.text);
    }
    // A slot without a node is accepted and answered with false, so a caller may pass an optional
    // child unchecked.
    ASTNodeRef empty;
    TraversalPayload payload(TraversalPayload::ConstantFolding);
    EXPECT_FALSE(checkFoldExpression(empty, payload));
}

// An interpretation that does not end is cut off by the step budget and stays unfolded.
TEST(Folding, StepBudgetEndsAnUnendingInterpretation)
{
    // Declared before the probe because the lambda refers to it; it must live for as long as the
    // probe can be interpreted.
    int64_t steps = 0;
    ASTNodeRef forever = probe(
        [&steps](VMState& state) -> ValueRef
        {
            for (;;)
            {
                // The exception from this call is the only way out of the loop. It comes before
                // the increment, so steps counts the calls that returned: with a budget of 1000
                // the next call throws and steps stays at 1000.
                state.countStep();
                ++steps;
            }
        },
        intT());
    // foldExpression takes the budget as an argument and lets the exception through, unlike
    // checkFoldExpression further down.
    EXPECT_EQ(messageOf([&] { foldExpression(forever, 1000); }),
              "Interpretation step budget exhausted.");
    EXPECT_EQ(steps, 1000);
    // Reset so that the next count belongs to the second interpretation alone.
    steps = 0;
    TraversalPayload payload(TraversalPayload::ConstantFolding);
    ASTNodeRef slot = forever;
    EXPECT_FALSE(checkFoldExpression(slot, payload));
    // No budget was passed this time, so the count shows that checkFoldExpression applies the
    // default one, and that it interpreted the node just once.
    EXPECT_EQ(steps, default_fold_step_budget);
    EXPECT_EQ(slot.getPointer(), forever.getPointer());
}

TEST(Folding, LiteralsOfValues)
{
    const SourceLocation at;
    struct Case
    {
        ValueRef value;
        TypeRef type;
        // Null means that no literal can be made and the call throws.
        const char* text;
    };
    // The type takes part as well as the value: an unsigned 16-bit type gives 7 the suffix u16,
    // and an integer value offered with a float type is refused instead of converted. Arrays and
    // vectors are built from the literals of their elements, so an array of strings fails because
    // a string has no literal.
    const Case cases[] = {
        {new FloatValue(1.5f), floatT(), "1.5f"},
        {new DoubleValue(0.25), doubleT(), "0.25d"},
        {new IntValue(7, false), intT(16, false), "7u16"},
        {new ArrayValue({new FloatValue(1.f), new FloatValue(2.f)}), arrayT(floatT(), 2),
         "[1.f, 2.f]a"},
        {new VectorValue({new IntValue(1, true), new IntValue(2, true)}), vectorT(intT(), 2),
         "[1, 2]v"},
        {new IntValue(7, true), floatT(), nullptr},
        {new StringValue("s"), stringT(), nullptr},
        {new TupleValue({new IntValue(1, true)}), tupleT({intT()}), nullptr},
        {new ArrayValue({new StringValue("s")}), arrayT(stringT(), 1), nullptr},
    };
    for (const Case& c : cases)
    {
        if (c.text == nullptr)
            EXPECT_EQ(messageOf([&] { makeLiteralASTNodeFromValue(c.value, at, c.type); }),
                      "invalid type");
        else
        {
            const ASTNodeRef literal = makeLiteralASTNodeFromValue(c.value, at, c.type);
            EXPECT_EQ(literal->sourceString(), c.text);
            // A new literal has to be foldable, or the enclosing expression could not be folded in
            // its turn.
            EXPECT_TRUE(literal->can_maybe_constant_fold);
        }
    }
}

TEST(OrderCheck, DefinitionsBeforeTheEnclosingFunctions)
{
    // The second argument is the position in the order of definitions, here 5, and it is what the
    // check compares.
    const RefPtr<FunctionDefinition> f5 =
        new FunctionDefinition(SourceLocation(), 5, "f", {}, nullptr, intT(), nullptr);
    const RefPtr<FunctionDefinition> f9 =
        new FunctionDefinition(SourceLocation(), 9, "g", {}, nullptr, intT(), nullptr);
    struct Case
    {
        std::vector<FunctionDefinition*> functions;
        int32_t order;
        bool before;
    };
    // The order must be strictly below that of each function on the stack. With 9 and 5 on it, 6
    // is below 9 but not below 5 and is refused. An equal order is refused too, which keeps a
    // function from counting as defined before itself, and an empty stack sets no limit.
    const Case cases[] = {
        {{}, 7, true},
        {{f5.getPointer()}, -1, true},
        {{f5.getPointer()}, 4, true},
        {{f5.getPointer()}, 5, false},
        {{f9.getPointer(), f5.getPointer()}, 6, false},
        {{f9.getPointer(), f5.getPointer()}, 0, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isDefinedBeforeStackFunctions(c.functions, c.order), c.before) << c.order;
}

TEST(SameVariable, LetsAndArgumentsOnly)
{
    const RefPtr<FunctionDefinition> f =
        new FunctionDefinition(SourceLocation(), 0, "f", {}, nullptr, intT(), nullptr);
    // One let with two names, so that variables bound to the same let can still differ by their
    // index.
    const RefPtr<LetASTNode> let = new LetASTNode(
        {LetNodeVar{"a", nullptr}, LetNodeVar{"b", nullptr}}, nullptr, SourceLocation());
    // Makes a new variable with its binding filled in by hand. They are all named "v" and no two
    // are the same node, so neither the name nor the address can explain a match.
    auto variable = [&](int32_t binding, int32_t index)
    {
        RefPtr<Variable> v = new Variable("v", SourceLocation());
        v->binding_type = binding;
        if (binding == Variable::bound_to_let)
        {
            v->bound_let_node = let.getPointer();
            v->let_var_index = index;
        }
        else
        {
            // Variables bound to a function come through here too and get the same function and
            // index. Their row still expects false, so the kind of binding is what rules them out.
            v->bound_function = f.getPointer();
            v->arg_index = index;
        }
        return v;
    };
    struct Case
    {
        ASTNodeRef a;
        ASTNodeRef b;
        bool same;
    };
    // Two variables match when both the kind of binding and the index agree, and only for lets and
    // arguments. The mixed pair has index 0 on both sides and still differs, and a node that is
    // not a variable never matches.
    const Case cases[] = {
        {variable(Variable::bound_to_let, 1), variable(Variable::bound_to_let, 1), true},
        {variable(Variable::bound_to_let, 0), variable(Variable::bound_to_let, 1), false},
        {variable(Variable::bound_to_arg, 0), variable(Variable::bound_to_arg, 0), true},
        {variable(Variable::bound_to_arg, 0), variable(Variable::bound_to_arg, 1), false},
        {variable(Variable::bound_to_arg, 0), variable(Variable::bound_to_let, 0), false},
        {variable(Variable::bound_to_function, 0), variable(Variable::bound_to_function, 0), false},
        {variable(Variable::bound_to_arg, 0), new IntLiteral(0, 32, true, SourceLocation()), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isSameVariable(c.a.getPointer(), c.b.getPointer()), c.same);
}

TEST(EmptyLetBlocks, GiveWayToTheirValue)
{
    const ASTNodeRef value = new IntLiteral(3, 32, true, SourceLocation());
    // One payload serves both halves, so the block that must stay has to come first: once the
    // empty block has set tree_changed, the flag could no longer show that nothing happened.
    TraversalPayload payload(TraversalPayload::RemoveUnusedLets);
    NodeStack stack;
    // Nothing reads x, yet the block stays: this operation looks only for blocks without lets and
    // does not judge whether a let is used.
    ASTNodeRef with_let =
        new LetBlock(SourceLocation(),
                     {new LetASTNode({LetNodeVar{"x", nullptr}}, value, SourceLocation())}, value);
    const ASTNode* before = with_let.getPointer();
    checkRemoveEmptyLetBlock(with_let, payload, stack);
    EXPECT_EQ(with_let.getPointer(), before);
    EXPECT_FALSE(payload.tree_changed);

    ASTNodeRef empty = new LetBlock(SourceLocation(), {}, value);
    checkRemoveEmptyLetBlock(empty, payload, stack);
    // The slot now holds the very node that was the block's value, not a copy of it.
    EXPECT_EQ(empty.getPointer(), value.getPointer());
    EXPECT_TRUE(payload.tree_changed);
}

TEST(OperatorOverloading, StructureOperandsBecomeCalls)
{
    // The operands pass for a class no pass reads (the new call binds them, and an operand
    // posing as an operator would be taken for one).
    auto operand = [](const TypeRef& t)
    { return ASTNodeRef(new ProbeNode(answer(nullptr), t, NodeType::CharLiteral)); };
    const TypeRef s = structT("S", {floatT()}, {"x"});
    const ASTNodeRef a = operand(s);
    const ASTNodeRef b = operand(s);
    const ASTNodeRef arr = operand(arrayT(floatT(), 2));
    const ASTNodeRef f = operand(floatT());
    // Stands for an operand whose type is not known yet.
    const ASTNodeRef unknown = operand(TypeRef());
    const SourceLocation at(3, nullptr);
    struct Case
    {
        ASTNodeRef node;
        const char* call; // null: left alone
    };
    // For '+' one structure operand on either side is enough, and arrays are turned into calls as
    // well. Arrays under '<' or unary minus are left alone, as are plain floats. An operand of
    // unknown type holds the conversion back even when the other is a structure.
    const Case cases[] = {
        {new AdditionExpression(a, b, at), "op_add"},
        {new AdditionExpression(arr, arr, at), "op_add"},
        {new AdditionExpression(f, b, at), "op_add"},
        {new AdditionExpression(f, f, at), nullptr},
        {new AdditionExpression(a, unknown, at), nullptr},
        {new ComparisonExpression(at, new LESS_EQUAL_Token(0), a, b), "op_lte"},
        {new ComparisonExpression(at, new NOT_EQUALS_Token(0), a, f), "op_neq"},
        {new ComparisonExpression(at, new LEFT_ANGLE_BRACKET_Token(0), arr, arr), nullptr},
        {new UnaryMinusExpression(a, at), "op_unary_minus"},
        {new UnaryMinusExpression(arr, at), nullptr},
    };
    for (const Case& c : cases)
    {
        TraversalPayload payload(TraversalPayload::BindVariables);
        NodeStack stack;
        // The conversion rewrites this reference only, so c.node still names the original for the
        // comparison.
        ASTNodeRef slot = c.node;
        convertOverloadedOperators(slot, payload, stack);
        if (c.call == nullptr)
        {
            EXPECT_EQ(slot.getPointer(), c.node.getPointer()) << c.node->sourceString();
            EXPECT_FALSE(payload.tree_changed);
            continue;
        }
        // This has to stop the test on a mismatch, because the cast below is valid only for a call
        // node.
        ASSERT_EQ(slot->node_type, NodeType::FunctionExpression) << c.call;
        const FunctionExpression& call = static_cast<const FunctionExpression&>(*slot);
        EXPECT_EQ(call.static_function_name, c.call);
        EXPECT_EQ(call.location.char_index, 3u);
        // The conversion gives the call a name but no target, so finding the function is a
        // separate step.
        EXPECT_EQ(call.target, nullptr);
        EXPECT_TRUE(payload.tree_changed);
    }
}

TEST(OperatorOverloading, ComparisonNames)
{
    // One literal serves as both operands, since the name is chosen by the token and not by the
    // operand types.
    const ASTNodeRef x = new IntLiteral(1, 32, true, SourceLocation());
    struct Case
    {
        RefPtr<TokenBase> token;
        const char* name;
    };
    const Case cases[] = {
        {new LEFT_ANGLE_BRACKET_Token(0), "op_lt"}, {new RIGHT_ANGLE_BRACKET_Token(0), "op_gt"},
        {new LESS_EQUAL_Token(0), "op_lte"},        {new GREATER_EQUAL_Token(0), "op_gte"},
        {new DOUBLE_EQUALS_Token(0), "op_eq"},      {new NOT_EQUALS_Token(0), "op_neq"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(
            overloadedComparisonFunctionName(ComparisonExpression(SourceLocation(), c.token, x, x)),
            c.name);
    // The constructor accepts any token, so an operator that is no comparison is noticed only when
    // its name is asked for.
    EXPECT_EQ(messageOf(
                  [&]
                  {
                      overloadedComparisonFunctionName(
                          ComparisonExpression(SourceLocation(), new PLUS_Token(0), x, x));
                  }),
              "Unsupported token type for comparison");
}

TEST(Cleanup, HeapObjectsDecrementOthersDestruct)
{
    using namespace LLVMTestSupport;
    struct Case
    {
        TypeRef type;
        const char* callee; // null: nothing is emitted
    };
    // What counts is whether something has to be released: a string is decremented directly, a
    // structure with a string member goes through its destructor, and a structure of floats needs
    // nothing, just like a float.
    const Case cases[] = {
        {stringT(), "decr_string"},
        {structT("S", {stringT(), floatT()}, {"s", "x"}), "destructor_S"},
        {structT("P", {floatT()}, {"x"}), nullptr},
        {floatT(), nullptr},
    };
    for (const Case& c : cases)
    {
        // Each row has its own module, so the calls counted below come from this row alone.
        TestModule m(PointerMode::Typed);
        // The function takes the value in the form cleanup expects: directly for a type passed by
        // value, otherwise through a pointer to it.
        llvm::Type* param = c.type->passByValue()
                                ? c.type->LLVMType(*m.module)
                                : llvm::PointerType::get(c.type->LLVMType(*m.module), 0);
        FunctionUnderConstruction f(
            m, "f", llvm::FunctionType::get(llvm::Type::getVoidTy(*m.context), {param}, false));
        // The probe has no interpretation because only its type is needed; the value to release is
        // the function's own argument.
        emitCleanupLLVM(f.params, ProbeNode(nullptr, c.type), f.func->getArg(0), "release");
        f.finish();
        EXPECT_EQ(verifierErrors(*m.module), "");
        if (c.callee != nullptr)
            EXPECT_EQ(countCallsTo(*m.module, c.callee), 1) << c.callee;
        else
            EXPECT_EQ(f.func->getEntryBlock().size(), 1u) << c.type->toString();
    }
    EXPECT_EQ(messageOf(
                  [&]
                  {
                      // The params are empty and the value is null, so the missing type has to be
                      // reported before either of them is used.
                      EmitLLVMCodeParams params;
                      emitCleanupLLVM(params, ProbeNode(nullptr, TypeRef()), nullptr, "");
                  }),
              "Internal error: the value to release has no type.");
}

} // namespace

namespace
{

// The rules that decide whether a call whose target is set is inlined: the target's marks, its
// call count, the arguments' cost, and the growth budget of the function inlined into.
TEST(Inlining, RulesForCallsWithATarget)
{
    const SourceLocation at;
    // Makes a function g with one int parameter around the given body, which may be null. Its
    // order 0 places it before the calling function, which gets 1.
    auto target = [&](const ASTNodeRef& body)
    {
        return RefPtr<FunctionDefinition>(new FunctionDefinition(
            at, 0, "g", {FunctionParameter{intT(), "x"}}, body, intT(), nullptr));
    };
    const RefPtr<FunctionDefinition> plain = target(new IntLiteral(3, 32, true, at));
    const RefPtr<FunctionDefinition> marked = target(new IntLiteral(3, 32, true, at));
    marked->no_inline = true;
    const RefPtr<FunctionDefinition> bodyless = target(nullptr);
    // The body is itself just a call, the case in which a second call of the target does not
    // prevent inlining.
    const RefPtr<FunctionDefinition> forwarding =
        target(new FunctionExpression(at, "h", new IntLiteral(1, 32, true, at)));
    const ASTNodeRef cheap = new IntLiteral(1, 32, true, at);
    // The probe poses as an addition, so it is not the plain literal that the cheap argument is.
    const ASTNodeRef expensive = probe(answer(nullptr), intT());
    struct Case
    {
        const char* name;
        RefPtr<FunctionDefinition> def;
        int32_t count;
        ASTNodeRef arg;
        bool inlined;
    };
    // The first two rows differ only in the count, and the third shows that a forwarding body
    // lifts that limit. The refused rows after it use count 0, so the call count cannot be the
    // reason; the argument, the mark or the missing body is.
    const Case cases[] = {
        {"called once", plain, 1, cheap, true},
        {"called twice", plain, 2, cheap, false},
        {"called twice, forwarding to a call", forwarding, 2, cheap, true},
        {"an expensive argument", plain, 0, expensive, false},
        {"noinline", marked, 0, cheap, false},
        {"no body", bodyless, 0, cheap, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const RefPtr<FunctionExpression> call = new FunctionExpression(at, "g", c.arg);
        // The target is set by hand, and c.def keeps the function alive behind the plain pointer.
        call->target = c.def.getPointer();
        // The call is the whole body of f, so the slot that inlining rewrites is outer->body
        // itself.
        const RefPtr<FunctionDefinition> outer =
            new FunctionDefinition(at, 1, "f", {}, call.getPointer(), intT(), nullptr);
        TraversalPayload payload(TraversalPayload::InlineFunctionCalls);
        payload.func_def_stack.push_back(outer.getPointer());
        payload.calls_to_func_count[c.def.getPointer()] = c.count;
        NodeStack stack;
        checkInlineExpression(outer->body, payload, stack);
        // The local reference keeps the old call alive, so a new node cannot reuse its address and
        // the pointer comparison is reliable.
        EXPECT_EQ(outer->body.getPointer() != call.getPointer(), c.inlined);
        EXPECT_EQ(payload.tree_changed, c.inlined);
        if (c.inlined)
        {
            // A copy: the target keeps its body.
            EXPECT_NE(outer->body.getPointer(), c.def->body.getPointer());
            // The texts agree because these bodies do not read x, so no argument expression
            // appears in the copy.
            EXPECT_EQ(outer->body->sourceString(), c.def->body->sourceString());
        }
    }
}

// A function grows through inlining to at most a fixed factor of its size (or a minimum
// budget), however many calls of a large body are offered.
TEST(Inlining, GrowthOfAFunctionIsBounded)
{
    const SourceLocation at;
    // g's body: a call of 300 literal arguments, about 1500 characters of source.
    const RefPtr<FunctionExpression> g_body = new FunctionExpression(at);
    g_body->static_function_name = "h";
    for (int i = 0; i < 300; ++i)
        g_body->args.push_back(new IntLiteral(1000 + i, 32, true, at));
    const RefPtr<FunctionDefinition> g =
        new FunctionDefinition(at, 0, "g", {}, g_body.getPointer(), intT(), nullptr);
    // Sizes are measured as lengths of source text, the unit in which the growth budget is checked
    // below.
    const size_t body_size = g_body->sourceString().size();

    // f's body: a let block of 1000 calls of g.
    std::vector<RefPtr<LetASTNode>> lets;
    for (int i = 0; i < 1000; ++i)
    {
        const RefPtr<FunctionExpression> call = new FunctionExpression(at);
        call->static_function_name = "g";
        // All the calls share one target, while each call is a node of its own that can be
        // replaced separately.
        call->target = g.getPointer();
        lets.push_back(
            new LetASTNode({LetNodeVar{"v" + std::to_string(i), nullptr}}, call.getPointer(), at));
    }
    const RefPtr<LetBlock> block = new LetBlock(at, lets, new IntLiteral(0, 32, true, at));
    const RefPtr<FunctionDefinition> outer =
        new FunctionDefinition(at, 1, "f", {}, block.getPointer(), intT(), nullptr);
    // Has to be taken before the first inlining, because the limit is relative to the size f
    // started with.
    const size_t start = block->sourceString().size();

    TraversalPayload payload(TraversalPayload::InlineFunctionCalls);
    payload.func_def_stack.push_back(outer.getPointer());
    NodeStack stack;
    size_t inlined = 0;
    // Taken by reference, so the calls are replaced inside the block and its size at the end
    // includes the copies.
    for (RefPtr<LetASTNode>& let : block->lets)
    {
        const ASTNode* before = let->expr.getPointer();
        checkInlineExpression(let->expr, payload, stack);
        inlined += let->expr.getPointer() != before;
    }
    // The room is the allowed size less the starting size, and each inlining uses up the length of
    // g's body; the division rounds down because a body goes in whole or not at all. With room for
    // 20000 characters and a body of 1500, for example, 13 calls would be inlined. The formula
    // fits because f is large enough for the factor, not the minimum budget, to set its limit.
    EXPECT_EQ(inlined, (start * max_inline_growth_factor - start) / body_size);
    // The real size can stay below the limit, since each copy also takes away the text of the call
    // it replaces.
    EXPECT_LE(block->sourceString().size(), start * max_inline_growth_factor);
}

} // namespace

namespace
{

// Inlining a call whose target reads its argument twice puts a copy of the argument expression
// at each read, and the copies bind again where they now stand.
TEST(Inlining, OneCopyPerArgumentUse)
{
    SorrelTest::Compilation compilation;
    Linker linker(false);
    linker.addTopLevelDefs(
        compilation.parse("def g(int x) int : let a = x  b = x in b\ndef main(int n) int : n")
            .root->top_level_defs);
    // Binding has to come first: inlining finds the reads of x through their bindings, and main's
    // body must already be bound to be used as the argument.
    runPassOverAll(linker, TraversalPayload::BindVariables);
    FunctionDefinition& g = *linker.getFirstFuncWithName("g");
    FunctionDefinition& main = *linker.getFirstFuncWithName("main");
    // Taken before main.body is overwritten below; this reference then keeps the variable alive
    // and lets the test tell it from its copies.
    const ASTNodeRef argument = main.body; // the variable n, bound to main's argument
    const RefPtr<FunctionExpression> call = new FunctionExpression(SourceLocation(), "g", argument);
    // The call is made after the binding pass has run, so its target is filled in by hand.
    call->target = &g;
    main.body = call.getPointer();

    TraversalPayload payload(TraversalPayload::InlineFunctionCalls);
    payload.linker = &linker;
    payload.func_def_stack.push_back(&main);
    // The name that main already uses. The payload keeps only a pointer to the set, so the set
    // must outlive the inlining.
    std::unordered_set<std::string> used_names = {"n"};
    payload.used_names = &used_names;
    // The slot being rewritten belongs to main, so main is the node on the stack above it.
    NodeStack stack{&main};
    checkInlineExpression(main.body, payload, stack);
    ASSERT_EQ(main.body->node_type, NodeType::LetBlock);
    const LetBlock& block = static_cast<const LetBlock&>(*main.body);
    EXPECT_NE(&block, g.body.getPointer());
    const Variable& first = static_cast<const Variable&>(*block.lets[0]->expr);
    const Variable& second = static_cast<const Variable&>(*block.lets[1]->expr);
    // Each read of x gets its own node. With one shared node, a later pass that changed or bound
    // one use would change the other as well.
    EXPECT_NE(&first, &second);
    EXPECT_NE(&first, argument.getPointer());
    for (const Variable* v : {&first, &second})
    {
        // The copies carry the name of main's variable, not x, and are bound to main's argument; a
        // binding left on g would read the argument of a function that is no longer called.
        EXPECT_EQ(v->name, "n");
        EXPECT_EQ(v->binding_type, Variable::bound_to_arg);
        EXPECT_EQ(v->bound_function, &main);
    }
    // The copy's lets are its own: the body reads the copied let, not g's.
    const Variable& value = static_cast<const Variable&>(*block.expr);
    EXPECT_EQ(value.bound_let_node, block.lets[1].getPointer());
    // g keeps its body, reading its own argument.
    const LetBlock& original = static_cast<const LetBlock&>(*g.body);
    // If inlining had rebound the original instead of a copy, g would be broken for its other
    // callers.
    EXPECT_EQ(static_cast<const Variable&>(*original.lets[0]->expr).bound_function, &g);

    VMState state;
    // The stack holds main's single argument, n = 42. The inlined block sets both a and b to n and
    // returns b, so the result is 42.
    state.argument_stack = {new IntValue(42, true)};
    EXPECT_EQ(static_cast<const IntValue&>(*main.invoke(state)).value, 42);
}

} // namespace
