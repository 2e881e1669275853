/*
 * Implements subtraction as a thin node over its operands a and b, leaving typing, interpretation
 * and code generation to shared arithmetic helpers. What it adds itself is the operator, the order
 * of the passes and the text forms.
 */
#include "sorrel/nodes/SubtractionExpression.h"

#include "sorrel/nodes/ArithmeticOperands.h"
#include "sorrel/nodes/NodeText.h"
#include "sorrel/types/EmitOpenCLCodeParams.h"

namespace Sorrel
{

ASTNodeRef SubtractionExpression::clone(CloneMapType& clone_map)
{
    return recordClone(
        clone_map, this,
        new SubtractionExpression(a->clone(clone_map), b->clone(clone_map), location));
}

void SubtractionExpression::print(int depth, std::ostream& s) const
{
    NodeText::printOperands(depth, s, "Subtraction Expression\n", *a, *b);
}

std::string SubtractionExpression::sourceString() const
{
    // The outer parentheses keep the grouping: a - (b - c) must not read back as (a - b) - c.
    return "(" + NodeText::operandSource(*a) + " - " + NodeText::operandSource(*b) + ")";
}

RefPtr<Value> SubtractionExpression::exec(VMState& vmstate)
{
    return interpretArithmetic(ArithmeticOp::Sub, *a, *b, vmstate);
}

TypeRef SubtractionExpression::type() const
{
    return arithmeticType(*a, *b, cached_type);
}

bool SubtractionExpression::isConstant() const
{
    return a->isConstant() && b->isConstant();
}

void SubtractionExpression::traverse(TraversalPayload& payload, NodeStack& stack)
{
    // The operands are traversed first, so this node's coercion or type check sees them after
    // their own pass. They are passed by address, which lets a pass replace them.
    traverseOperands(*this, {&a, &b}, payload, stack);
    if (payload.operation == TraversalPayload::TypeCoercion)
    {
        coerceIntLiteralOperandsToFloat(a, b, payload);
        coerceIntLiteralOperandsToDouble(a, b, payload);
    }
    else if (payload.operation == TraversalPayload::TypeCheck)
        typeCheckAddOrSub(*this, *a, *b, "SubtractionExpression", "-");
}

llvm::Value* SubtractionExpression::emitLLVMCode(EmitLLVMCodeParams& params,
                                                 llvm::Value* /*ret_space*/)
{
    return emitArithmetic(params, *this, *a, *b, true, "SubtractionExpression");
}

std::string SubtractionExpression::emitOpenCLC(EmitOpenCLCodeParams& params)
{
    // The left operand is emitted in a statement of its own because C++ doesn't fix the order in
    // which the operands of + are evaluated, and both calls work on the same params.
    const std::string left = a->emitOpenCLC(params);
    return openCLAtWidth(*this, "(" + left + " - " + b->emitOpenCLC(params) + ")");
}

} // namespace Sorrel
