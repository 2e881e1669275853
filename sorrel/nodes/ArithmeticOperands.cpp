/*
 * Holds the rules for arithmetic on two operands: the result type, literal coercion, type checks,
 * interpretation, and LLVM and OpenCL emission. Nodes pass their operands in, by reference to the
 * slot where a pass may replace them. Coercion has to come before the type check, since an integer
 * literal beside a real operand passes the check only once it has become a real literal. The
 * interpreter tests types and values again for itself and throws BaseException on a mismatch,
 * while LLVM emission looks only at the node's own type.
 */
#include "sorrel/nodes/ArithmeticOperands.h"

#include "sorrel/base/BaseException.h"
#include "sorrel/nodes/DoubleLiteral.h"
#include "sorrel/nodes/FloatLiteral.h"
#include "sorrel/nodes/IntLiteral.h"
#include "sorrel/nodes/PassOperations.h"
#include "sorrel/types/AggregateTypes.h"
#include "sorrel/types/EmitLLVMCodeParams.h"
#include "sorrel/types/ScalarTypes.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/IRBuilder.h>

#include <type_traits>

namespace Sorrel
{

namespace
{

// The order of the operands does not matter. A vector operand never counts as a mix, whatever its
// elements are, and an operand of unknown type gives false.
bool mixesIntAnd(const ASTNode& a, const ASTNode& b, int32_t real_code)
{
    const TypeRef ta = a.type();
    const TypeRef tb = b.type();
    if (ta.isNull() || tb.isNull())
        return false;
    return (ta->type_code == TypeCode::Int && tb->type_code == real_code) ||
           (ta->type_code == real_code && tb->type_code == TypeCode::Int);
}

// The float (double) literal of an integer literal whose value converts exactly; null when the
// node is no integer literal or its value does not.
template <bool to_double> ASTNodeRef exactRealLiteral(const ASTNode& node)
{
    if (node.node_type != NodeType::IntLiteral)
        return ASTNodeRef();
    const IntLiteral& literal = static_cast<const IntLiteral&>(node);
    ASTNodeRef replacement;
    if (to_double)
    {
        // Exactness matters because the literal's value must not change: 16777216 fits a float,
        // but 16777217 does not and stays an integer literal there, while a double holds both.
        const auto exact = isIntExactlyRepresentableAsDouble(literal.value);
        if (exact.first)
            replacement = new DoubleLiteral(exact.second, literal.location);
    }
    else
    {
        const auto exact = isIntExactlyRepresentableAsFloat(literal.value);
        if (exact.first)
            replacement = new FloatLiteral(exact.second, literal.location);
    }
    if (replacement.nonNull())
        replacement->can_maybe_constant_fold = true;
    return replacement;
}

template <bool to_double>
void coerceIntLiteralOperands(ASTNodeRef& a, ASTNodeRef& b, TraversalPayload& payload)
{
    const int32_t real_code = to_double ? TypeCode::Double : TypeCode::Float;
    // Both types are read before either slot changes, so the second test does not react to a
    // replacement made by the first. With a float on the left and 3 on the right, only the right
    // slot is rewritten.
    const TypeRef ta = a->type();
    const TypeRef tb = b->type();
    if (ta.nonNull() && ta->type_code == real_code)
    {
        const ASTNodeRef replacement = exactRealLiteral<to_double>(*b);
        if (replacement.nonNull())
        {
            b = replacement;
            payload.tree_changed = true;
        }
    }
    if (tb.nonNull() && tb->type_code == real_code)
    {
        const ASTNodeRef replacement = exactRealLiteral<to_double>(*a);
        if (replacement.nonNull())
        {
            a = replacement;
            payload.tree_changed = true;
        }
    }
}

// Integers come in as uint64_t, where overflow wraps; with a signed T it would be undefined.
template <class T> T apply(ArithmeticOp op, T x, T y)
{
    switch (op)
    {
    case ArithmeticOp::Add:
        return x + y;
    case ArithmeticOp::Sub:
        return x - y;
    default:
        return x * y;
    }
}

// Integer arithmetic on the 64-bit patterns (wrapping, without undefined behaviour), then wrapped
// to the type's width.
ValueRef intResult(ArithmeticOp op, const IntValue& x, const IntValue& y, const Int& type)
{
    // The low bits of a sum, difference or product are the same for signed and unsigned operands,
    // so one unsigned computation serves both. In a signed 16-bit type 32767 + 1 gives 32768 here,
    // which wraps to -32768. The result takes its signedness from x alone.
    const uint64_t bits = apply(op, uint64_t(x.value), uint64_t(y.value));
    return new IntValue(BuiltInSupport::valueAtWidth(int64_t(bits), type), x.is_signed);
}

// One lane or scalar result: both values of class V (else "Type error.").
template <class V>
ValueRef scalarResult(ArithmeticOp op, const ValueRef& x, const ValueRef& y, const Type& type)
{
    const V& vx = checkedValueCast<V>(x);
    const V& vy = checkedValueCast<V>(y);
    if constexpr (std::is_same_v<V, IntValue>)
        return intResult(op, vx, vy, static_cast<const Int&>(type));
    else
        return new V(apply(op, vx.value, vy.value));
}

// The lanes of a vector value with a vector (of as many lanes) or with a scalar; the scalar on
// the left when scalar_left.
ValueRef vectorResult(ArithmeticOp op, const ValueRef& l, const ValueRef& r,
                      const VectorType& vector_type, const TypeRef& other_type, bool scalar_left)
{
    const Type& elem = *vector_type.elem_type;
    auto lane = [&](const ValueRef& x, const ValueRef& y) -> ValueRef
    {
        // Only Int can reach the default: a vector on the left has had its element type checked by
        // interpretArithmetic, and with a scalar on the left the comparison below ties the element
        // type to Float, Double or Int.
        switch (elem.type_code)
        {
        case TypeCode::Float:
            return scalarResult<FloatValue>(op, x, y, elem);
        case TypeCode::Double:
            return scalarResult<DoubleValue>(op, x, y, elem);
        default:
            return scalarResult<IntValue>(op, x, y, elem);
        }
    };
    const bool other_is_vector = other_type->type_code == TypeCode::Vector;
    if (other_is_vector)
    {
        // Only the lane counts are compared here. Differing element types show up in the lanes,
        // where the cast of the second value to the first vector's element class fails.
        if (static_cast<const VectorType&>(*other_type).num != vector_type.num)
            throw BaseException("Invalid types to binary op.");
    }
    else if (other_type->type_code != elem.type_code)
        throw BaseException("Invalid types to binary op.");

    const VectorValue& v = checkedValueCast<VectorValue>(scalar_left ? r : l);
    // A second vector can only be the right operand, since scalar_left comes with a scalar
    // other_type.
    const VectorValue* w = other_is_vector ? &checkedValueCast<VectorValue>(r) : nullptr;
    std::vector<ValueRef> lanes;
    lanes.reserve(v.elements.size());
    // Each branch keeps the source order of the operands, because subtraction depends on it: 10
    // minus the lanes 1 and 2 gives 9 and 8.
    for (size_t i = 0; i < v.elements.size(); ++i)
    {
        if (w != nullptr)
        {
            if (i >= w->elements.size())
                throw BaseException("Type error.");
            lanes.push_back(lane(v.elements[i], w->elements[i]));
        }
        else if (scalar_left)
            lanes.push_back(lane(l, v.elements[i]));
        else
            lanes.push_back(lane(v.elements[i], r));
    }
    return new VectorValue(lanes);
}

} // namespace

bool mixesIntAndFloat(const ASTNode& a, const ASTNode& b)
{
    return mixesIntAnd(a, b, TypeCode::Float);
}

bool mixesIntAndDouble(const ASTNode& a, const ASTNode& b)
{
    return mixesIntAnd(a, b, TypeCode::Double);
}

void coerceIntLiteralOperandsToFloat(ASTNodeRef& a, ASTNodeRef& b, TraversalPayload& payload)
{
    coerceIntLiteralOperands<false>(a, b, payload);
}

void coerceIntLiteralOperandsToDouble(ASTNodeRef& a, ASTNodeRef& b, TraversalPayload& payload)
{
    coerceIntLiteralOperands<true>(a, b, payload);
}

RefPtr<Int> nodeIntType(const ASTNode& node)
{
    const TypeRef t = node.type();
    if (t.isNull() || t->type_code != TypeCode::Int)
        return RefPtr<Int>();
    return RefPtr<Int>(static_cast<Int*>(t.getPointer()));
}

ValueRef interpretArithmetic(ArithmeticOp op, ASTNode& a, ASTNode& b, VMState& vmstate)
{
    // Both operands run, left first, before any type is looked at, so an error thrown while
    // running one comes ahead of the type errors below.
    const ValueRef l = a.exec(vmstate);
    const ValueRef r = b.exec(vmstate);
    const TypeRef ta = a.type();
    const TypeRef tb = b.type();
    if (ta.isNull() || tb.isNull())
        throw BaseException("expression type invalid!");
    switch (ta->type_code)
    {
    case TypeCode::Float:
    case TypeCode::Double:
    case TypeCode::Int:
        if (tb->type_code == TypeCode::Vector)
            return vectorResult(op, l, r, static_cast<const VectorType&>(*tb), ta, true);
        if (tb->type_code != ta->type_code)
            throw BaseException("Invalid types to binary op.");
        if (ta->type_code == TypeCode::Float)
            return scalarResult<FloatValue>(op, l, r, *ta);
        if (ta->type_code == TypeCode::Double)
            return scalarResult<DoubleValue>(op, l, r, *ta);
        return scalarResult<IntValue>(op, l, r, *ta);
    case TypeCode::Vector:
    {
        const VectorType& vt = static_cast<const VectorType&>(*ta);
        const int32_t elem = vt.elem_type->type_code;
        if (elem != TypeCode::Float && elem != TypeCode::Double && elem != TypeCode::Int)
            throw BaseException("expression vector field type invalid!");
        // The result is dropped on purpose: the call makes a left value that is no vector fail
        // before vectorResult compares the types.
        checkedValueCast<VectorValue>(l);
        return vectorResult(op, l, r, vt, tb, false);
    }
    default:
        throw BaseException("expression type invalid!");
    }
}

std::string operandTypesText(const ASTNode& a, const ASTNode& b)
{
    const TypeRef ta = a.type();
    const TypeRef tb = b.type();
    return "'" + (ta.isNull() ? std::string("[Unknown]") : ta->toString()) + "' and '" +
           (tb.isNull() ? std::string("[Unknown]") : tb->toString()) + "'";
}

std::string openCLAtWidth(const ASTNode& node, const std::string& text)
{
    const RefPtr<Int> t = nodeIntType(node);
    // OpenCL C promotes 16-bit operands to int, so the result must be cast back: 65535 + 1 is
    // 65536 as an int and 0 again as an unsigned 16-bit value. Wider integers are not promoted,
    // and other types give a null t.
    if (t.isNull() || t->num_bits != 16)
        return text;
    return "((" + t->OpenCLCType() + ")" + text + ")";
}

void traverseOperands(ASTNode& node, std::initializer_list<ASTNodeRef*> operands,
                      TraversalPayload& payload, NodeStack& stack, bool remove_empty_lets)
{
    // The node stays on the stack through the operands' traversal and the switch, so the calls
    // that receive the stack find it on top as the parent.
    stack.push_back(&node);
    for (ASTNodeRef* slot : operands)
        (*slot)->traverse(payload, stack);
    switch (payload.operation)
    {
    case TraversalPayload::BindVariables:
        for (ASTNodeRef* slot : operands)
            convertOverloadedOperators(*slot, payload, stack);
        break;
    case TraversalPayload::ConstantFolding:
    {
        // Every operand is offered, whatever the ones before answered.
        bool all = true;
        // The call stands to the left of && so that a false from an earlier operand cannot skip
        // it.
        for (ASTNodeRef* slot : operands)
            all = checkFoldExpression(*slot, payload) && all;
        node.can_maybe_constant_fold = all;
        break;
    }
    case TraversalPayload::InlineFunctionCalls:
        for (ASTNodeRef* slot : operands)
            checkInlineExpression(*slot, payload, stack);
        break;
    case TraversalPayload::SubstituteVariables:
        for (ASTNodeRef* slot : operands)
            checkSubstituteVariable(*slot, payload);
        break;
    case TraversalPayload::RemoveUnusedLets:
        if (remove_empty_lets)
            for (ASTNodeRef* slot : operands)
                checkRemoveEmptyLetBlock(*slot, payload, stack);
        break;
    // Coercion and type checking add nothing here; the node does its own part after this returns.
    default:
        break;
    }
    stack.pop_back();
}

std::string binaryOperatorMessage(const char* class_name, const char* op, const ASTNode& node,
                                  const ASTNode& a, const ASTNode& b, bool full_stop)
{
    return std::string(class_name) + ": Binary operator '" + op + "' not defined for types " +
           operandTypesText(a, b) + (full_stop ? "." : "") + errorContext(node);
}

void checkOperandTypesKnown(const ASTNode& node, std::initializer_list<const ASTNode*> operands)
{
    bool known = node.type().nonNull();
    for (const ASTNode* operand : operands)
        known = known && operand->type().nonNull();
    if (!known)
        throw BaseException("Unknown operand type." + errorContext(node));
}

void typeCheckAddOrSub(const ASTNode& node, const ASTNode& a, const ASTNode& b,
                       const char* class_name, const char* op)
{
    checkOperandTypesKnown(node, {&a, &b});
    const TypeRef t = node.type();
    const TypeRef ta = a.type();
    const TypeRef tb = b.type();
    if (t->type_code <= TypeCode::Int)
    {
        // An int variable plus a float has the node type Float yet fails here, since only exact
        // integer literals are coerced.
        if (!sameType(*ta, *tb))
            throw BaseException(binaryOperatorMessage(class_name, op, node, a, b, false));
        return;
    }
    // Both sides must be vectors: the vector and scalar mix that vectorResult can evaluate is
    // refused for these operators.
    if (ta->type_code != TypeCode::Vector || tb->type_code != TypeCode::Vector)
        throw BaseException(binaryOperatorMessage(class_name, op, node, a, b, true));
    const int32_t elem = static_cast<const VectorType&>(*ta).elem_type->type_code;
    if (!sameType(*ta, *tb) ||
        (elem != TypeCode::Float && elem != TypeCode::Double && elem != TypeCode::Int))
        throw BaseException(binaryOperatorMessage(class_name, op, node, a, b, false));
}

TypeRef arithmeticType(const ASTNode& a, const ASTNode& b, TypeRef& cached)
{
    if (cached.nonNull())
        return cached;
    const TypeRef ta = a.type();
    const TypeRef tb = b.type();
    // Nothing is cached while an operand's type is unknown, so a later call tries again.
    if (ta.isNull() || tb.isNull())
        return TypeRef();
    // A mix takes the real type at once, so the cached type still holds after coercion has
    // replaced the literal. Other mismatches simply take the left type and are left to the type
    // check.
    if (mixesIntAndFloat(a, b))
        cached = new Float();
    else if (mixesIntAndDouble(a, b))
        cached = new Double();
    else
        cached = ta;
    return cached;
}

llvm::Value* emitArithmetic(EmitLLVMCodeParams& params, const ASTNode& node, ASTNode& a, ASTNode& b,
                            bool subtract, const char* class_name)
{
    const TypeRef t = node.type();
    int32_t code = t.isNull() ? -1 : t->type_code;
    // LLVM's arithmetic instructions work lane by lane on vectors, so the element type alone
    // selects the instruction.
    if (code == TypeCode::Vector)
        code = static_cast<const VectorType&>(*t).elem_type->type_code;
    if (code != TypeCode::Float && code != TypeCode::Double && code != TypeCode::Int)
        throw BaseException(std::string("Unknown type for ") + class_name + " code emission");
    llvm::IRBuilderBase& builder = *params.ir_builder;
    llvm::Value* l = a.emitLLVMCode(params, nullptr);
    llvm::Value* r = b.emitLLVMCode(params, nullptr);
    // Plain add and sub carry no overflow flags, so they wrap for signed and unsigned alike, as
    // intResult does.
    if (code == TypeCode::Int)
        return subtract ? builder.CreateSub(l, r) : builder.CreateAdd(l, r);
    return subtract ? builder.CreateFSub(l, r) : builder.CreateFAdd(l, r);
}

llvm::Value* emitMaskedShiftAmount(EmitLLVMCodeParams& params, llvm::Value* amount, const Int& type)
{
    // An LLVM shift by the full width or more gives poison, so the amount is reduced first: for 32
    // bits the mask is 31 and 33 becomes 1. This equals a remainder only because the widths are
    // powers of two. For a vector amount, ConstantInt::get repeats the mask in each lane.
    return params.ir_builder->CreateAnd(
        amount, llvm::ConstantInt::get(amount->getType(), uint64_t(type.num_bits - 1)));
}

} // namespace Sorrel
