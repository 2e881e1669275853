/*
 * Evaluates, type-checks and emits the two boolean operators on a pair of operand nodes. Traversal
 * visits the operands first and then, in the TypeCheck pass, requires both to be Bool, which lets
 * type() simply report the left operand's type. Interpretation and LLVM emission both process the
 * left operand and then the right, and reject or ignore an unlisted op in their own ways.
 */
#include "sorrel/nodes/BinaryBooleanExpr.h"

#include "sorrel/base/BaseException.h"
#include "sorrel/nodes/ArithmeticOperands.h"
#include "sorrel/nodes/NodeText.h"
#include "sorrel/types/EmitLLVMCodeParams.h"
#include "sorrel/types/EmitOpenCLCodeParams.h"

#include <llvm/IR/IRBuilder.h>

namespace Sorrel
{

ASTNodeRef BinaryBooleanExpr::clone(CloneMapType& clone_map)
{
    return recordClone(
        clone_map, this,
        new BinaryBooleanExpr(op, a->clone(clone_map), b->clone(clone_map), location));
}

void BinaryBooleanExpr::print(int depth, std::ostream& s) const
{
    printMargin(depth, s);
    s << "Binary boolean Expression " << (op == AND ? "AND" : op == OR ? "OR" : "") << "\n";
    a->print(depth + 1, s);
    b->print(depth + 1, s);
}

std::string BinaryBooleanExpr::sourceString() const
{
    return "(" + NodeText::operandSource(*a) + (op == OR ? " || " : " && ") +
           NodeText::operandSource(*b) + ")";
}

// Both operands are interpreted; the right one's value is examined only when the left one does
// not decide.
RefPtr<Value> BinaryBooleanExpr::exec(VMState& vmstate)
{
    const ValueRef l = a->exec(vmstate);
    // Run before the left value is examined, so an exception from the right operand surfaces even
    // for false && b.
    const ValueRef r = b->exec(vmstate);
    if (op != AND && op != OR)
        return ValueRef();
    const bool left = checkedValueCast<BoolValue>(l).value;
    // The left value is itself the answer when it decides: false for AND, true for OR. The right
    // value's class is then not checked.
    if (op == AND ? !left : left)
        return new BoolValue(left);
    return new BoolValue(checkedValueCast<BoolValue>(r).value);
}

TypeRef BinaryBooleanExpr::type() const
{
    return a->type();
}

bool BinaryBooleanExpr::isConstant() const
{
    // A deciding left operand is not enough: false && x is constant only if x is.
    return a->isConstant() && b->isConstant();
}

void BinaryBooleanExpr::traverse(TraversalPayload& payload, NodeStack& stack)
{
    traverseOperands(*this, {&a, &b}, payload, stack);
    if (payload.operation != TraversalPayload::TypeCheck)
        return;
    const TypeRef ta = a->type();
    const TypeRef tb = b->type();
    // The null test has to precede the type_code reads below.
    if (ta.isNull() || tb.isNull())
        throw BaseException("Unknown operand type." + errorContext(*this));
    if (ta->type_code != TypeCode::Bool)
        throw BaseException("First child does not have boolean type." + errorContext(*this));
    if (tb->type_code != TypeCode::Bool)
        throw BaseException("Second child does not have boolean type." + errorContext(*this));
}

// Both operands are emitted and combined: no branch.
llvm::Value* BinaryBooleanExpr::emitLLVMCode(EmitLLVMCodeParams& params, llvm::Value* /*ret_space*/)
{
    // Tested before either operand is emitted, so a bad op adds no instructions.
    if (op != AND && op != OR)
        throw BaseException("Internal error in BinaryBooleanExpr code emission");
    llvm::Value* l = a->emitLLVMCode(params, nullptr);
    llvm::Value* r = b->emitLLVMCode(params, nullptr);
    return op == AND ? params.ir_builder->CreateAnd(l, r) : params.ir_builder->CreateOr(l, r);
}

std::string BinaryBooleanExpr::emitOpenCLC(EmitOpenCLCodeParams& params)
{
    // Emitted in its own statement to fix the order, left before right, in which the operands use
    // params; within one + expression C++ need not keep it.
    const std::string left = a->emitOpenCLC(params);
    return "(" + left + (op == OR ? " || " : " && ") + b->emitOpenCLC(params) + ")";
}

} // namespace Sorrel
