/*
 * Interprets, type-checks and emits the prefix operator '!'. Each operation works on the operand
 * first and then negates or passes on its result. The node's type is simply the operand's, so it
 * is the TypeCheck pass that establishes that it is a bool; code emission tests this again before
 * it builds anything.
 */
#include "sorrel/nodes/LogicalNegationExpr.h"

#include "sorrel/base/BaseException.h"
#include "sorrel/nodes/ArithmeticOperands.h"
#include "sorrel/nodes/NodeText.h"
#include "sorrel/types/EmitLLVMCodeParams.h"
#include "sorrel/types/EmitOpenCLCodeParams.h"

#include <llvm/IR/IRBuilder.h>

namespace Sorrel
{

ASTNodeRef LogicalNegationExpr::clone(CloneMapType& clone_map)
{
    return recordClone(clone_map, this, new LogicalNegationExpr(expr->clone(clone_map), location));
}

void LogicalNegationExpr::print(int depth, std::ostream& s) const
{
    printMargin(depth, s);
    s << "Logical negation Expression\n";
    expr->print(depth + 1, s);
}

std::string LogicalNegationExpr::sourceString() const
{
    // Some operands get brackets from operandSource, as in "!(" + text + ")" for a conditional, so
    // that the negation covers the whole of it.
    return "!" + NodeText::operandSource(*expr);
}

RefPtr<Value> LogicalNegationExpr::exec(VMState& vmstate)
{
    return new BoolValue(!checkedValueCast<BoolValue>(expr->exec(vmstate)).value);
}

TypeRef LogicalNegationExpr::type() const
{
    // Can be null or something other than bool until TypeCheck has passed.
    return expr->type();
}

bool LogicalNegationExpr::isConstant() const
{
    return expr->isConstant();
}

// An operand that is a let block without lets stays in RemoveUnusedLets.
void LogicalNegationExpr::traverse(TraversalPayload& payload, NodeStack& stack)
{
    traverseOperands(*this, {&expr}, payload, stack, false);
    // The operand has been traversed by now, so its own type errors are reported before this
    // node's.
    if (payload.operation != TraversalPayload::TypeCheck)
        return;
    const TypeRef t = type();
    if (t.isNull())
        throw BaseException("Unknown operand type." + errorContext(*this));
    if (t->type_code != TypeCode::Bool)
        throw BaseException("Type '" + t->toString() +
                            "' does not define logical negation operator '!'." +
                            errorContext(*this));
}

llvm::Value* LogicalNegationExpr::emitLLVMCode(EmitLLVMCodeParams& params,
                                               llvm::Value* /*ret_space*/)
{
    const TypeRef t = type();
    if (t.isNull() || t->type_code != TypeCode::Bool)
        throw BaseException("LogicalNegationExpr type invalid!");
    // CreateNot inverts every bit, which equals logical negation only for a one-bit value.
    return params.ir_builder->CreateNot(expr->emitLLVMCode(params, nullptr));
}

std::string LogicalNegationExpr::emitOpenCLC(EmitOpenCLCodeParams& params)
{
    return "!" + expr->emitOpenCLC(params);
}

} // namespace Sorrel
