/*
 * Rewrites child slots of the syntax tree for the passes: it folds constants, inlines calls, turns
 * operators on structures into function calls and coerces integer literals. A rewriting operation
 * takes the parent's slot by reference, returns early when its conditions do not hold, and
 * otherwise assigns a new node and sets tree_changed on its payload. Folding is a chain: a type
 * check on a private payload, interpretation, then a literal built from the value and the type.
 * Inlining clones the target's body, substitutes the arguments in the copy, then unbinds and
 * rebinds it, in that order. Assigning a slot may free the old node, so whatever is still needed
 * from it is held or copied first.
 */
#include "sorrel/nodes/PassOperations.h"

#include "sorrel/ast/VMState.h"
#include "sorrel/base/BaseException.h"
#include "sorrel/lexer/TokenBase.h"
#include "sorrel/nodes/AdditionExpression.h"
#include "sorrel/nodes/ArrayLiteral.h"
#include "sorrel/nodes/BoolLiteral.h"
#include "sorrel/nodes/ComparisonExpression.h"
#include "sorrel/nodes/DivExpression.h"
#include "sorrel/nodes/DoubleLiteral.h"
#include "sorrel/nodes/FloatLiteral.h"
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/nodes/FunctionExpression.h"
#include "sorrel/nodes/IntLiteral.h"
#include "sorrel/nodes/LetASTNode.h"
#include "sorrel/nodes/LetBlock.h"
#include "sorrel/nodes/MulExpression.h"
#include "sorrel/nodes/NamedConstant.h"
#include "sorrel/nodes/SubtractionExpression.h"
#include "sorrel/nodes/UnaryMinusExpression.h"
#include "sorrel/nodes/Variable.h"
#include "sorrel/nodes/VectorLiteral.h"
#include "sorrel/types/AggregateTypes.h"
#include "sorrel/types/ScalarTypes.h"

#include <algorithm>

namespace Sorrel
{

namespace
{

// The literal class that stands for a value of the type, or -1 for a type without one.
int32_t literalNodeTypeOf(int32_t type_code)
{
    // Array has no entry here and gives -1, so both folding functions deal with arrays in a branch
    // of their own.
    switch (type_code)
    {
    case TypeCode::Float:
        return NodeType::FloatLiteral;
    case TypeCode::Double:
        return NodeType::DoubleLiteral;
    case TypeCode::Int:
        return NodeType::IntLiteral;
    case TypeCode::Bool:
        return NodeType::BoolLiteral;
    case TypeCode::Vector:
        return NodeType::VectorLiteral;
    case TypeCode::Tuple:
        return NodeType::TupleLiteral;
    default:
        return -1;
    }
}

// The array forms that folding leaves alone. A variable counts as finished, so an array's elements
// are not copied into the place where the variable is used.
bool isVariableOrArrayLiteral(const ASTNode& node)
{
    return node.node_type == NodeType::Variable || node.node_type == NodeType::ArrayLiteral;
}

// Substitution puts a separate copy of the argument at each use of the parameter, so an argument
// used three times is evaluated three times. Only expressions for which that repetition costs
// little pass.
bool isCheapArgument(const ASTNode& arg)
{
    switch (arg.node_type)
    {
    case NodeType::Variable:
    case NodeType::FloatLiteral:
    case NodeType::DoubleLiteral:
    case NodeType::IntLiteral:
    case NodeType::BoolLiteral:
    case NodeType::CharLiteral:
        return true;
    case NodeType::FunctionExpression:
    {
        // A call through a function value has no target and is refused, as is a call of a function
        // that is not built in.
        const FunctionDefinition* target = static_cast<const FunctionExpression&>(arg).target;
        return target != nullptr && target->builtin_impl.nonNull() &&
               !target->builtin_impl->isExpensive();
    }
    default:
        return false;
    }
}

// Whether inlining a body of body_size characters keeps the outermost enclosing function within
// its budget; fixes the budget on the first inlining and counts the body in. The size is kept
// as a sum rather than measured again, so that each decision costs only the inlined body's text.
bool withinInlineBudget(TraversalPayload& payload, size_t body_size)
{
    if (payload.func_def_stack.empty())
        return true; // A named constant's value: it is folded, never emitted as a body.
    // The front of the stack is the outermost function, so inlining inside nested functions draws
    // on one shared budget.
    FunctionDefinition& outer = *payload.func_def_stack.front();
    if (outer.body.isNull())
        return true;
    // Zero means that the limit is not fixed yet. Later calls skip this block, so the limit keeps
    // referring to the size before the first inlining.
    if (outer.inline_size_limit == 0)
    {
        outer.inline_size_estimate = outer.body->sourceString().size();
        // A body of 300 characters gives 2400, which the minimum raises to 4096; one of 1000
        // characters gives 8000.
        outer.inline_size_limit =
            std::max(outer.inline_size_estimate * max_inline_growth_factor, min_inline_budget);
    }
    // Reaching the limit exactly is allowed: with an estimate of 4000 and a limit of 4096, a body
    // of 96 characters fits and one of 97 does not. A refusal leaves the sum alone, so a smaller
    // body may still fit later.
    if (outer.inline_size_estimate + body_size > outer.inline_size_limit)
        return false;
    // The replaced call's text is not subtracted and the substituted arguments are not added, so
    // the sum is an estimate and not the real length.
    outer.inline_size_estimate += body_size;
    return true;
}

} // namespace

int32_t effectiveOrderNumber(const TraversalPayload& payload)
{
    int32_t order = payload.current_named_constant != nullptr
                        ? payload.current_named_constant->order_number
                        : 1000000000;
    // The minimum over the whole stack is taken, not just the innermost function: inside functions
    // numbered 7 and 12 and a named constant numbered 9, the result is 7.
    for (const FunctionDefinition* f : payload.func_def_stack)
        order = std::min(order, f->order_number);
    return order;
}

// Answers true in two cases: the child was folded just now, or it already was a constant in its
// final form. A child that is foldable but could not be folded gives false, which keeps the parent
// from folding over it.
bool checkFoldExpression(ASTNodeRef& slot, TraversalPayload& payload)
{
    if (slot.isNull())
        return false;
    if (shouldFoldExpression(slot, payload))
    {
        try
        {
            // The slot is assigned only after foldExpression has returned, so an exception leaves
            // the old child in place and tree_changed untouched.
            slot = foldExpression(slot);
        }
        catch (const BaseException&)
        {
            return false;
        }
        payload.tree_changed = true;
        return true;
    }
    // Only a foldable child can be a literal the parent folds; the type of any other is not
    // asked for, since asking may be an error the type check reports with its own message.
    if (!slot->can_maybe_constant_fold)
        return false;
    const TypeRef t = slot->type();
    if (t.isNull())
        return false;
    if (t->type_code == TypeCode::Array)
        return isVariableOrArrayLiteral(*slot) && slot->can_maybe_constant_fold;
    const int32_t literal = literalNodeTypeOf(t->type_code);
    // The test against zero turns away types without a literal class. A sum of type Float that is
    // still an AdditionExpression also fails here, because its node is not a FloatLiteral.
    return literal >= 0 && slot->node_type == literal && slot->can_maybe_constant_fold;
}

bool shouldFoldExpression(ASTNodeRef& slot, TraversalPayload& payload)
{
    if (slot.isNull() || !slot->can_maybe_constant_fold)
        return false;
    // This traverses the whole subtree, so it comes after the cheap test of the flag above.
    const bool type_checks = passesTypeCheck(*slot, payload);
    const TypeRef t = slot->type();
    if (t.isNull() || !type_checks)
        return false;
    switch (t->type_code)
    {
    case TypeCode::Float:
    case TypeCode::Double:
    case TypeCode::Int:
    case TypeCode::Bool:
    case TypeCode::Vector:
    case TypeCode::Tuple:
        // A child that is already the literal of its type is refused; otherwise each visit would
        // replace it with an equal literal and report a change again.
        return slot->node_type != literalNodeTypeOf(t->type_code);
    case TypeCode::Array:
        return !isVariableOrArrayLiteral(*slot);
    default:
        return false;
    }
}

bool passesTypeCheck(ASTNode& node, TraversalPayload& /*payload*/)
{
    // The check runs with its own payload and an empty stack, so the caller's payload is not
    // altered. The exception is swallowed here, and its message goes no further than this
    // function.
    TraversalPayload check(TraversalPayload::TypeCheck);
    NodeStack stack;
    try
    {
        node.traverse(check, stack);
    }
    catch (const BaseException&)
    {
        return false;
    }
    return true;
}

ASTNodeRef foldExpression(ASTNodeRef& slot, int64_t step_budget)
{
    VMState state;
    // The budget must be set before exec, since it is what stops an expression whose evaluation
    // would run on.
    state.steps_left = step_budget;
    const ValueRef value = slot->exec(state);
    const TypeRef t = slot->type();
    if (t.isNull())
        throw BaseException("Internal error: Expression type was null during constant folding.");
    return makeLiteralASTNodeFromValue(value, slot->location, t);
}

// The value and the type must agree: a mismatch, such as an IntValue with type Float, leaves the
// switch and reaches the throw at the end. No conversion takes place here.
ASTNodeRef makeLiteralASTNodeFromValue(const ValueRef& value, const SourceLocation& location,
                                       const TypeRef& type)
{
    if (value.isNull())
        throw BaseException("invalid type");
    switch (value->kind)
    {
    case IntValue::KIND:
        if (type->type_code == TypeCode::Int)
        {
            const IntValue& v = static_cast<const IntValue&>(*value);
            // The bit width comes from the type, while the signedness comes from the value.
            return new IntLiteral(v.value, static_cast<const Int&>(*type).num_bits, v.is_signed,
                                  location);
        }
        break;
    case FloatValue::KIND:
        if (type->type_code == TypeCode::Float)
            return new FloatLiteral(static_cast<const FloatValue&>(*value).value, location);
        break;
    case DoubleValue::KIND:
        if (type->type_code == TypeCode::Double)
            return new DoubleLiteral(static_cast<const DoubleValue&>(*value).value, location);
        break;
    case BoolValue::KIND:
        if (type->type_code == TypeCode::Bool)
            return new BoolLiteral(static_cast<const BoolValue&>(*value).value, location);
        break;
    case ArrayValue::KIND:
    case VectorValue::KIND:
    {
        const bool array = value->kind == ArrayValue::KIND;
        // This test must come before the casts below, which rely on the type being an array or a
        // vector just as the value is.
        if (type->type_code != (array ? TypeCode::Array : TypeCode::Vector))
            break;
        const TypeRef elem_type = array ? static_cast<const ArrayType&>(*type).elem_type
                                        : static_cast<const VectorType&>(*type).elem_type;
        const std::vector<ValueRef>& elements =
            array ? static_cast<const ArrayValue&>(*value).elements
                  : static_cast<const VectorValue&>(*value).elements;
        std::vector<ASTNodeRef> literals;
        literals.reserve(elements.size());
        // Each element goes through this same function with the element type, so an array of float
        // vectors becomes an ArrayLiteral of VectorLiterals. One element without a literal makes
        // the whole conversion throw.
        for (const ValueRef& e : elements)
            literals.push_back(makeLiteralASTNodeFromValue(e, location, elem_type));
        ASTNodeRef literal;
        if (array)
            literal = new ArrayLiteral(literals, location, false, 0);
        else
            literal = new VectorLiteral(literals, location, false, 0);
        // checkFoldExpression tests this flag before anything else, so without it a later visit
        // would not accept the literal as a constant.
        literal->can_maybe_constant_fold = true;
        return literal;
    }
    default:
        break;
    }
    throw BaseException("invalid type");
}

void checkInlineExpression(ASTNodeRef& slot, TraversalPayload& payload, NodeStack& stack)
{
    if (slot.isNull() || slot->node_type != NodeType::FunctionExpression)
        return;
    FunctionExpression& call = static_cast<FunctionExpression&>(*slot);

    FunctionDefinition* target = call.calledDefinition();
    // The function is written directly in the call as its callee expression, so the limit on the
    // number of calls further down is waived for it.
    const bool anonymous_literal = call.target == nullptr && call.get_func_expr.nonNull() &&
                                   call.get_func_expr->node_type == NodeType::FunctionDefinition;
    if (target == nullptr || target->no_inline || target->external_func.nonNull() ||
        target->body.isNull())
        return;

    const int32_t count = payload.calls_to_func_count[target];
    // A single argument that is not cheap rules out the whole call; no part of the arguments is
    // substituted on its own.
    for (const ASTNodeRef& arg : call.args)
        if (!isCheapArgument(*arg))
            return;
    // A function called from several places is copied only when its body is itself just a call,
    // where the copy adds little more than the call it replaces.
    if (!(anonymous_literal || count < 2 ||
          target->body->node_type == NodeType::FunctionExpression))
        return;
    // This has to stay the last condition, because agreeing also adds the body's size to the sum.
    // A refusal after it would leave text counted that was never inlined.
    if (!withinInlineBudget(payload, target->body->sourceString().size()))
        return;

    // The call node holds the arguments while the body is substituted.
    const ASTNodeRef call_ref = slot;
    // The definition stays in the tree and may have other callers, so the substitution must work
    // on a copy and not on its body.
    slot = cloneWithUpdatedReferences(*target->body);

    TraversalPayload substitute(TraversalPayload::SubstituteVariables);
    // Only variables bound to this function's arguments are replaced; arguments of other functions
    // in the body keep their nodes.
    substitute.func_args_to_sub = target;
    substitute.variable_substitutes = call.args;
    substitute.new_order_num = effectiveOrderNumber(payload);
    substitute.used_names = payload.used_names;
    slot->traverse(substitute, stack);
    // The traversal reaches the slots below the root, but the root's own slot belongs to the
    // caller. For a body that is just the variable x, this call does the replacement.
    checkSubstituteVariable(slot, substitute);

    // The copy now stands in another function than the body it came from, so its bindings are
    // dropped and looked up again with the caller's function stack. Unbinding must come first.
    TraversalPayload unbind(TraversalPayload::UnbindVariables);
    unbind.linker = payload.linker;
    unbind.func_def_stack = payload.func_def_stack;
    slot->traverse(unbind, stack);
    TraversalPayload bind(TraversalPayload::BindVariables);
    bind.linker = payload.linker;
    bind.func_def_stack = payload.func_def_stack;
    slot->traverse(bind, stack);

    // The traversals above ran on payloads of their own, so the change has to be reported on the
    // caller's payload here.
    payload.tree_changed = true;
}

ASTNodeRef cloneWithUpdatedReferences(ASTNode& node)
{
    // The same payload serves both steps: clone fills its clone_map with the originals and their
    // copies, and the traversal reads it to redirect references. A variable bound to a let inside
    // the subtree thus ends up bound to the copied let.
    TraversalPayload update(TraversalPayload::UpdateClonedReferences);
    const ASTNodeRef copy = node.clone(update.clone_map);
    NodeStack stack;
    copy->traverse(update, stack);
    return copy;
}

void checkSubstituteVariable(ASTNodeRef& slot, TraversalPayload& payload)
{
    if (slot.isNull() || slot->node_type != NodeType::Variable)
        return;
    const Variable& v = static_cast<const Variable&>(*slot);
    // The index is checked against the arguments actually given: with two substitutes, 0 and 1 are
    // replaced and 2 leaves the variable as it is.
    if (v.binding_type == Variable::bound_to_arg && v.bound_function == payload.func_args_to_sub &&
        v.arg_index >= 0 && v.arg_index < static_cast<int32_t>(payload.variable_substitutes.size()))
    {
        // Held while the slot is reassigned: the substitute may be owned by the old child only.
        const ASTNodeRef substitute = payload.variable_substitutes[v.arg_index];
        // Each use receives a clone of its own, so in x + x the two operands do not share a node
        // and later passes can change one without the other.
        slot = cloneWithUpdatedReferences(*substitute);
        payload.tree_changed = true;
    }
}

void checkRemoveEmptyLetBlock(ASTNodeRef& slot, TraversalPayload& payload, NodeStack& /*stack*/)
{
    if (slot.isNull() || slot->node_type != NodeType::LetBlock)
        return;
    const LetBlock& block = static_cast<const LetBlock&>(*slot);
    if (!block.lets.empty())
        return;
    // The block owns its value, and assigning the slot may free the block, so the value needs a
    // reference of its own first.
    const ASTNodeRef value = block.expr;
    slot = value;
    payload.tree_changed = true;
}

// Works in three steps: pick the operands and the function name, replace the operator by a call of
// that name, and bind the call. Operands of other types leave the operator in place.
void convertOverloadedOperators(ASTNodeRef& slot, TraversalPayload& payload, NodeStack& stack)
{
    if (slot.isNull())
        return;
    auto isStructure = [](const TypeRef& t) { return t->type_code == TypeCode::Structure; };
    auto isStructureOrArray = [&](const TypeRef& t)
    { return isStructure(t) || t->type_code == TypeCode::Array; };

    std::string name;
    ASTNodeRef a;
    // Stays null for the unary minus, which is how the code below chooses between a call with one
    // argument and one with two.
    ASTNodeRef b;
    switch (slot->node_type)
    {
    case NodeType::AdditionExpression:
    case NodeType::SubtractionExpression:
    case NodeType::MulExpression:
    case NodeType::DivExpression:
    case NodeType::ComparisonExpression:
    {
        switch (slot->node_type)
        {
        case NodeType::AdditionExpression:
            a = static_cast<AdditionExpression&>(*slot).a;
            b = static_cast<AdditionExpression&>(*slot).b;
            name = "op_add";
            break;
        case NodeType::SubtractionExpression:
            a = static_cast<SubtractionExpression&>(*slot).a;
            b = static_cast<SubtractionExpression&>(*slot).b;
            name = "op_sub";
            break;
        case NodeType::MulExpression:
            a = static_cast<MulExpression&>(*slot).a;
            b = static_cast<MulExpression&>(*slot).b;
            name = "op_mul";
            break;
        case NodeType::DivExpression:
            a = static_cast<DivExpression&>(*slot).a;
            b = static_cast<DivExpression&>(*slot).b;
            name = "op_div";
            break;
        default:
            a = static_cast<ComparisonExpression&>(*slot).a;
            b = static_cast<ComparisonExpression&>(*slot).b;
            break;
        }
        const TypeRef ta = a->type();
        const TypeRef tb = b->type();
        // While an operand's type is unknown the operator is left unchanged, so a later traversal
        // can still convert it.
        if (ta.isNull() || tb.isNull())
            return;
        if (slot->node_type == NodeType::ComparisonExpression)
        {
            // One structure operand is enough, on either side. Arrays do not count here, so a
            // comparison of two arrays remains a ComparisonExpression.
            if (!isStructure(ta) && !isStructure(tb))
                return;
            name = overloadedComparisonFunctionName(static_cast<ComparisonExpression&>(*slot));
        }
        else if (!isStructureOrArray(ta) && !isStructureOrArray(tb))
            return;
        break;
    }
    case NodeType::UnaryMinusExpression:
    {
        a = static_cast<UnaryMinusExpression&>(*slot).expr;
        const TypeRef t = a->type();
        // Negation is converted for structures only; unlike binary arithmetic, an array operand is
        // left alone.
        if (t.isNull() || !isStructure(t))
            return;
        name = "op_unary_minus";
        break;
    }
    default:
        return;
    }

    // Copied because the assignment below may free the operator node; a and b already hold the
    // operands.
    const SourceLocation location = slot->location;
    if (b.isNull())
        slot = new FunctionExpression(location, name, a);
    else
        slot = new FunctionExpression(location, name, a, b);
    payload.tree_changed = true;

    // The new call carries only a name, so it is bound at once, with the linker and function stack
    // of the traversal in progress.
    TraversalPayload bind(TraversalPayload::BindVariables);
    bind.linker = payload.linker;
    bind.func_def_stack = payload.func_def_stack;
    slot->traverse(bind, stack);
}

std::string overloadedComparisonFunctionName(const ComparisonExpression& comparison)
{
    switch (comparison.token->kind)
    {
    case LEFT_ANGLE_BRACKET_Token::KIND:
        return "op_lt";
    case RIGHT_ANGLE_BRACKET_Token::KIND:
        return "op_gt";
    case LESS_EQUAL_Token::KIND:
        return "op_lte";
    case GREATER_EQUAL_Token::KIND:
        return "op_gte";
    case DOUBLE_EQUALS_Token::KIND:
        return "op_eq";
    case NOT_EQUALS_Token::KIND:
        return "op_neq";
    default:
        throw BaseException("Unsupported token type for comparison");
    }
}

// The conversion back is written so that no value is out of range for it: a float or double of
// 2^63 or more (the rounding of the largest integers) is not exact.
std::pair<bool, float> isIntExactlyRepresentableAsFloat(int64_t x)
{
    // The conversion may round: 16777217 becomes 16777216.0, which converts back to a different
    // integer and is reported as not exact. The rounded value is still returned, so callers must
    // test the first member before using the second.
    const float f = static_cast<float>(x);
    // The range test must come first, as casting a float of 2^63 to int64_t is undefined. The
    // lower end needs no test, since -2^63 is itself an int64_t.
    const bool exact = f < 9223372036854775808.0f && static_cast<int64_t>(f) == x;
    return {exact, f};
}

std::pair<bool, double> isIntExactlyRepresentableAsDouble(int64_t x)
{
    const double d = static_cast<double>(x);
    // Integers up to 2^53 in magnitude pass; 9007199254740993, which is 2^53 + 1, rounds to
    // 9007199254740992 and fails.
    const bool exact = d < 9223372036854775808.0 && static_cast<int64_t>(d) == x;
    return {exact, d};
}

namespace
{

// The common part of the float and double coercions: the caller supplies the literal class to
// create, the return type it applies to and the matching exactness test.
template <class Literal, class Exactness>
void coerceIntLiteral(ASTNodeRef& slot, TraversalPayload& payload, int32_t type_code,
                      Exactness exactness)
{
    if (slot.isNull() || slot->node_type != NodeType::IntLiteral || payload.func_def_stack.empty())
        return;
    // The innermost function decides, and only through a return type that was written out; without
    // one the literal stays an integer.
    const TypeRef r = payload.func_def_stack.back()->explicit_return_type;
    if (r.isNull() || r->type_code != type_code)
        return;
    const IntLiteral& literal = static_cast<const IntLiteral&>(*slot);
    const auto exact = exactness(literal.value);
    // An inexact integer stays an IntLiteral, so the value is never changed silently by rounding.
    if (!exact.first)
        return;
    // The literal is a reference into the node held by the slot, so its location is copied before
    // the slot is assigned.
    const SourceLocation location = literal.location;
    slot = new Literal(exact.second, location);
    payload.tree_changed = true;
}

} // namespace

void doImplicitIntToFloatTypeCoercion(ASTNodeRef& slot, TraversalPayload& payload)
{
    coerceIntLiteral<FloatLiteral>(slot, payload, TypeCode::Float,
                                   isIntExactlyRepresentableAsFloat);
}

void doImplicitIntToDoubleTypeCoercion(ASTNodeRef& slot, TraversalPayload& payload)
{
    coerceIntLiteral<DoubleLiteral>(slot, payload, TypeCode::Double,
                                    isIntExactlyRepresentableAsDouble);
}

// Unlike the coercion for return values, this looks at no enclosing function: the caller has
// already established that a float is wanted.
void coerceIntLiteralToFloat(ASTNodeRef& slot, TraversalPayload& payload)
{
    if (slot.isNull() || slot->node_type != NodeType::IntLiteral)
        return;
    const IntLiteral& literal = static_cast<const IntLiteral&>(*slot);
    const auto exact = isIntExactlyRepresentableAsFloat(literal.value);
    if (!exact.first)
        return;
    const SourceLocation location = literal.location;
    slot = new FloatLiteral(exact.second, location);
    payload.tree_changed = true;
}

bool isDefinedBeforeStackFunctions(const std::vector<FunctionDefinition*>& functions,
                                   int32_t order_num)
{
    if (order_num == -1)
        return true;
    // The comparison is strict, so a function does not come before itself. With functions numbered
    // 5 and 9, order number 4 gives true, while 5 and 7 give false. An empty list gives true.
    for (const FunctionDefinition* f : functions)
        if (f->order_number <= order_num)
            return false;
    return true;
}

// Compares what the variables are bound to and not their names, so equal names in different scopes
// are told apart.
bool isSameVariable(const ASTNode* a, const ASTNode* b)
{
    if (a == nullptr || b == nullptr || a->node_type != NodeType::Variable ||
        b->node_type != NodeType::Variable)
        return false;
    const Variable& x = static_cast<const Variable&>(*a);
    const Variable& y = static_cast<const Variable&>(*b);
    if (x.binding_type != y.binding_type)
        return false;
    // The index matters as well as the node, because two variables may be bound to the same let
    // node.
    if (x.binding_type == Variable::bound_to_let)
        return x.bound_let_node == y.bound_let_node && x.let_var_index == y.let_var_index;
    if (x.binding_type == Variable::bound_to_arg)
        return x.bound_function == y.bound_function && x.arg_index == y.arg_index;
    // Variables with any other binding count as different, even when both have the same one.
    return false;
}

void emitCleanupLLVM(EmitLLVMCodeParams& params, const ASTNode& node, llvm::Value* value,
                     const std::string& comment)
{
    // The type decides how the value is released, so emission cannot go on without it.
    const TypeRef t = node.type();
    if (t.isNull())
        throw BaseException("Internal error: the value to release has no type.");
    if (t->isHeapAllocated())
        t->emitDecrRefCount(params, value, comment);
    else
        t->emitDestructorCall(params, value, comment);
}

} // namespace Sorrel
