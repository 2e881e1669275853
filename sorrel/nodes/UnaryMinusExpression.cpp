/*
 * Negation as a tree node whose type is that of its operand. The type check turns away unsigned
 * integers and types that have no minus, and lets a generic operand through. The interpreter and
 * LLVM emission then look at the type code again, taking the element type for a vector, and throw
 * on what they cannot negate. The two agree on the sign of a NaN and on integer wrap-around, so a
 * change to one needs the matching change in the other.
 */
#include "sorrel/nodes/UnaryMinusExpression.h"

#include "sorrel/base/BaseException.h"
#include "sorrel/nodes/ArithmeticOperands.h"
#include "sorrel/nodes/NodeText.h"
#include "sorrel/types/AggregateTypes.h"
#include "sorrel/types/EmitLLVMCodeParams.h"
#include "sorrel/types/EmitOpenCLCodeParams.h"
#include "sorrel/types/ScalarTypes.h"

#include <llvm/IR/IRBuilder.h>

#include <cstdint>
#include <cstring>

namespace Sorrel
{

ASTNodeRef UnaryMinusExpression::clone(CloneMapType& clone_map)
{
    return recordClone(clone_map, this, new UnaryMinusExpression(expr->clone(clone_map), location));
}

void UnaryMinusExpression::print(int depth, std::ostream& s) const
{
    printMargin(depth, s);
    s << "Unary Minus Expression\n";
    expr->print(depth + 1, s);
}

// A minus directly followed by a digit is the sign of a number literal: the negation of 1 is
// written "- 1", which parses back to the negation and not to the literal -1.
std::string UnaryMinusExpression::sourceString() const
{
    const std::string operand = NodeText::operandSource(*expr);
    const bool starts_number = !operand.empty() && operand[0] >= '0' && operand[0] <= '9';
    return (starts_number ? "- " : "-") + operand;
}

namespace
{

// The sign bit flipped, NaNs included.
template <class Real, class Bits> Real flipSign(Real x)
{
    // The bits travel through memcpy because reading a real through an integer pointer would break
    // the aliasing rules. Bits must be as wide as Real, since its size governs both copies.
    Bits bits;
    std::memcpy(&bits, &x, sizeof bits);
    // The top bit of Bits: 1 << 31 for uint32_t, 1 << 63 for uint64_t. Subtracting from zero
    // instead would turn 0.0 into 0.0, not -0.0.
    bits ^= Bits(1) << (8 * sizeof(Bits) - 1);
    std::memcpy(&x, &bits, sizeof bits);
    return x;
}

ValueRef negated(const ValueRef& v, const Type& type)
{
    switch (type.type_code)
    {
    case TypeCode::Float:
        return new FloatValue(flipSign<float, uint32_t>(checkedValueCast<FloatValue>(v).value));
    case TypeCode::Double:
        return new DoubleValue(flipSign<double, uint64_t>(checkedValueCast<DoubleValue>(v).value));
    case TypeCode::Int:
    {
        const IntValue& x = checkedValueCast<IntValue>(v);
        // The subtraction is unsigned because signed overflow is undefined, while here the lowest
        // int64_t wraps to itself. The result may not fit a narrower type: -128 in 8 bits gives
        // 128, hence the valueAtWidth step.
        return new IntValue(BuiltInSupport::valueAtWidth(int64_t(uint64_t(0) - uint64_t(x.value)),
                                                         static_cast<const Int&>(type)),
                            x.is_signed);
    }
    default:
        throw BaseException("UnaryMinusExpression type invalid!");
    }
}

} // namespace

// Floats change sign (0.0 gives -0.0); integers negate at their width.
RefPtr<Value> UnaryMinusExpression::exec(VMState& vmstate)
{
    const ValueRef v = expr->exec(vmstate);
    const TypeRef t = type();
    if (t.isNull())
        throw BaseException("UnaryMinusExpression type invalid!");
    if (t->type_code != TypeCode::Vector)
        return negated(v, *t);
    // A vector has no negation of its own: its lanes are negated one by one with the element type,
    // into a new value that leaves the operand's untouched.
    const Type& elem = *static_cast<const VectorType&>(*t).elem_type;
    const VectorValue& vector = checkedValueCast<VectorValue>(v);
    std::vector<ValueRef> lanes;
    lanes.reserve(vector.elements.size());
    for (const ValueRef& lane : vector.elements)
        lanes.push_back(negated(lane, elem));
    return new VectorValue(lanes);
}

TypeRef UnaryMinusExpression::type() const
{
    return expr->type();
}

bool UnaryMinusExpression::isConstant() const
{
    return expr->isConstant();
}

void UnaryMinusExpression::traverse(TraversalPayload& payload, NodeStack& stack)
{
    traverseOperands(*this, {&expr}, payload, stack);
    if (payload.operation != TraversalPayload::TypeCheck)
        return;
    const TypeRef t = type();
    if (t.isNull())
        throw BaseException("Unknown operand type." + errorContext(*this));
    switch (t->type_code)
    {
    // A generic operand has no concrete type to judge yet, so it passes.
    case TypeCode::Generic:
    case TypeCode::Float:
    case TypeCode::Double:
        return;
    case TypeCode::Int:
        if (!static_cast<const Int&>(*t).is_signed)
            throw BaseException("Unary minus not defined for unsigned type '" + t->toString() +
                                "'.");
        return;
    case TypeCode::Vector:
    {
        const int32_t elem = static_cast<const VectorType&>(*t).elem_type->type_code;
        if (elem == TypeCode::Float || elem == TypeCode::Double || elem == TypeCode::Int)
            return;
        break;
    }
    default:
        break;
    }
    throw BaseException("Type '" + t->toString() + "' does not define unary operator '-'.");
}

// fneg for floats and doubles (it flips the sign of a NaN too, as interpretation does), integer
// negation without wrap flags.
llvm::Value* UnaryMinusExpression::emitLLVMCode(EmitLLVMCodeParams& params,
                                                llvm::Value* /*ret_space*/)
{
    const TypeRef t = type();
    // A null type gets the code -1, so that it ends in the throw below together with the
    // unsupported types.
    int32_t code = t.isNull() ? -1 : t->type_code;
    if (code == TypeCode::Vector)
        code = static_cast<const VectorType&>(*t).elem_type->type_code;
    if (code != TypeCode::Float && code != TypeCode::Double && code != TypeCode::Int)
        throw BaseException("UnaryMinusExpression type invalid!");
    // One path serves scalars and vectors, as the LLVM negations work lane by lane on vector
    // operands.
    llvm::Value* v = expr->emitLLVMCode(params, nullptr);
    return code == TypeCode::Int ? params.ir_builder->CreateNeg(v)
                                 : params.ir_builder->CreateFNeg(v);
}

std::string UnaryMinusExpression::emitOpenCLC(EmitOpenCLCodeParams& params)
{
    // The spaces keep this minus apart from one that starts the operand's text: two joined minus
    // signs would read as a decrement in OpenCL C.
    return openCLAtWidth(*this, " - " + expr->emitOpenCLC(params));
}

} // namespace Sorrel
