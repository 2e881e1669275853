/*
 * Implements the "+" node of the syntax tree, leaving the typing, interpretation and emission
 * rules to the functions of ArithmeticOperands. The passes go through traverse, where coercion may
 * replace either operand in place; type, exec and the emitters then work on whatever operands
 * stand there.
 */
#include "sorrel/nodes/AdditionExpression.h"

#include "sorrel/nodes/ArithmeticOperands.h"
#include "sorrel/nodes/NodeText.h"
#include "sorrel/types/EmitOpenCLCodeParams.h"

namespace Sorrel
{

ASTNodeRef AdditionExpression::clone(CloneMapType& clone_map)
{
    return recordClone(clone_map, this,
                       new AdditionExpression(a->clone(clone_map), b->clone(clone_map), location));
}

void AdditionExpression::print(int depth, std::ostream& s) const
{
    NodeText::printOperands(depth, s, "Addition Expression\n", *a, *b);
}

std::string AdditionExpression::sourceString() const
{
    return "(" + NodeText::operandSource(*a) + " + " + NodeText::operandSource(*b) + ")";
}

RefPtr<Value> AdditionExpression::exec(VMState& vmstate)
{
    return interpretArithmetic(ArithmeticOp::Add, *a, *b, vmstate);
}

TypeRef AdditionExpression::type() const
{
    return arithmeticType(*a, *b, cached_type);
}

bool AdditionExpression::isConstant() const
{
    return a->isConstant() && b->isConstant();
}

void AdditionExpression::traverse(TraversalPayload& payload, NodeStack& stack)
{
    // The operands finish the pass first, so the steps below see their coerced or checked forms.
    traverseOperands(*this, {&a, &b}, payload, stack);
    if (payload.operation == TraversalPayload::TypeCoercion)
    {
        // For 1 + 2.0f this call makes the left side 1.0f, and the double call then finds nothing
        // to change.
        coerceIntLiteralOperandsToFloat(a, b, payload);
        coerceIntLiteralOperandsToDouble(a, b, payload);
    }
    else if (payload.operation == TraversalPayload::TypeCheck)
        typeCheckAddOrSub(*this, *a, *b, "AdditionExpression", "+");
}

llvm::Value* AdditionExpression::emitLLVMCode(EmitLLVMCodeParams& params,
                                              llvm::Value* /*ret_space*/)
{
    return emitArithmetic(params, *this, *a, *b, false, "AdditionExpression");
}

std::string AdditionExpression::emitOpenCLC(EmitOpenCLCodeParams& params)
{
    // Emitted in its own statement because C++ leaves the order of the operands of + open, and
    // both calls share params.
    const std::string left = a->emitOpenCLC(params);
    return openCLAtWidth(*this, "(" + left + " + " + b->emitOpenCLC(params) + ")");
}

} // namespace Sorrel
