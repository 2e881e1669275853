/*
 * Carries a scalar division through the passes, the interpreter and the code generators. Separate
 * passes coerce integer literals, require operands of one scalar type, and prove an integer
 * division defined: no zero divisor and no signed minimum divided by -1. The LLVM emission adds no
 * test of its own unless range traps are on, so it leans on those proofs, while the interpreter
 * tests the same two cases on the actual values. Constants in the proofs and operands in the
 * interpreter are brought to the width of the division's type before they are compared.
 */
#include "sorrel/nodes/DivExpression.h"

#include "sorrel/ast/TraversalPayload.h"
#include "sorrel/ast/VMState.h"
#include "sorrel/base/BaseException.h"
#include "sorrel/builtins/BuiltInSupport.h"
#include "sorrel/nodes/ArithmeticOperands.h"
#include "sorrel/nodes/IntegerRanges.h"
#include "sorrel/nodes/NodeText.h"
#include "sorrel/nodes/PassOperations.h"
#include "sorrel/types/EmitLLVMCodeParams.h"
#include "sorrel/types/EmitOpenCLCodeParams.h"
#include "sorrel/types/ScalarTypes.h"

#include "foundation/StringUtils.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/IRBuilder.h>

namespace Sorrel
{

namespace
{

// The smallest value of a signed type's width: the dividend that overflows when divided by -1.
int64_t minimumOf(const Int& type)
{
    // Callers ask this for signed types only; for a signed 32-bit type it is -2147483648.
    return typeRange(type).front().lower;
}

// A constant operand's value at its type's width.
int64_t constantValue(ASTNode& node, const Int& type)
{
    // The operand runs in a fresh state that holds no call arguments, so callers must test
    // isConstant() first.
    VMState state;
    state.steps_left = default_fold_step_budget;
    return BuiltInSupport::valueAtWidth(
        BuiltInSupport::checkedAs<IntValue>(node.exec(state)).value, type);
}

// Both bounds are inclusive, and an empty list contains nothing. The list [-5, -1], [1, 5] does
// not contain 0, but it does contain -1.
bool contains(const IntervalList& list, int64_t value)
{
    for (const Interval& i : list)
        if (i.lower <= value && i.upper >= value)
            return true;
    return false;
}

} // namespace

ASTNodeRef DivExpression::clone(CloneMapType& clone_map)
{
    return recordClone(clone_map, this,
                       new DivExpression(a->clone(clone_map), b->clone(clone_map), location));
}

void DivExpression::print(int depth, std::ostream& s) const
{
    NodeText::printOperands(depth, s, "Div Expression\n", *a, *b);
}

std::string DivExpression::sourceString() const
{
    // The outer parentheses keep the grouping when this text becomes an operand of a larger
    // expression, as in a / (b / c).
    return "(" + NodeText::operandSource(*a) + " / " + NodeText::operandSource(*b) + ")";
}

TypeRef DivExpression::type() const
{
    return arithmeticType(*a, *b, cached_type);
}

bool DivExpression::isConstant() const
{
    // A constant division can still fail: 1 / 0 counts as constant here, and exec() throws for it.
    return a->isConstant() && b->isConstant();
}

// Floats and doubles by IEEE rules (a zero divisor gives an infinity or a NaN); integers at
// their width and signedness, truncated toward zero. The pairs that compiled code cannot divide
// (a zero divisor; the smallest value of a signed width by -1, which overflows) fail instead.
RefPtr<Value> DivExpression::exec(VMState& vmstate)
{
    // Both operands are evaluated, left first, before the types are looked at, so an error inside
    // an operand is thrown ahead of a type error.
    const ValueRef l = a->exec(vmstate);
    const ValueRef r = b->exec(vmstate);
    const TypeRef t = type();
    const TypeRef ta = a->type();
    const TypeRef tb = b->type();
    if (t.isNull() || ta.isNull() || tb.isNull())
        throw BaseException("invalid types for div op.");
    switch (t->type_code)
    {
    case TypeCode::Float:
        if (ta->type_code != TypeCode::Float || tb->type_code != TypeCode::Float)
            throw BaseException("invalid types for div op.");
        return new FloatValue(checkedValueCast<FloatValue>(l).value /
                              checkedValueCast<FloatValue>(r).value);
    case TypeCode::Double:
        if (ta->type_code != TypeCode::Double || tb->type_code != TypeCode::Double)
            throw BaseException("invalid types for div op.");
        return new DoubleValue(checkedValueCast<DoubleValue>(l).value /
                               checkedValueCast<DoubleValue>(r).value);
    case TypeCode::Int:
    {
        if (ta->type_code != TypeCode::Int || tb->type_code != TypeCode::Int)
            throw BaseException("invalid types for div op.");
        const Int& int_type = static_cast<const Int&>(*t);
        const IntValue& lv = checkedValueCast<IntValue>(l);
        // Both operands are brought to the width first, so the tests for 0, -1 and the minimum see
        // the same values that are divided.
        const int64_t x = BuiltInSupport::valueAtWidth(lv.value, int_type);
        const int64_t y =
            BuiltInSupport::valueAtWidth(checkedValueCast<IntValue>(r).value, int_type);
        if (y == 0)
            throw BaseException("Divide by zero.");
        // The values are carried in int64_t, so a 64-bit unsigned value with its top bit set looks
        // negative. Dividing as uint64_t gives the right quotient: all bits set, divided by 2, is
        // 2^63 - 1, where a signed -1 / 2 would give 0.
        if (!int_type.is_signed)
            return new IntValue(
                BuiltInSupport::valueAtWidth(int64_t(uint64_t(x) / uint64_t(y)), int_type),
                lv.is_signed);
        // This has to come before the division below: at 64 bits the quotient overflows int64_t,
        // which is undefined in C++, and at 32 bits 2147483648 does not fit the type.
        if (y == -1 && x == minimumOf(int_type))
            throw BaseException("Tried to compute " + StringUtils::toString(x) + " / -1.");
        // C++ division truncates as the language does: -7 / 2 gives -3.
        return new IntValue(x / y, lv.is_signed);
    }
    default:
        throw BaseException("invalid types for div op.");
    }
}

void DivExpression::traverse(TraversalPayload& payload, NodeStack& stack)
{
    traverseOperands(*this, {&a, &b}, payload, stack);
    switch (payload.operation)
    {
    case TraversalPayload::TypeCoercion:
        // An integer literal 0 as divisor stays an integer: a real divided by it fails the
        // type check.
        coerceIntLiteralOperandsToFloat(a, b, payload, true);
        coerceIntLiteralOperandsToDouble(a, b, payload, true);
        break;
    case TraversalPayload::TypeCheck:
    {
        // Has to come first, since the lines below dereference the types without a null test.
        checkOperandTypesKnown(*this, {a.getPointer(), b.getPointer()});
        const int32_t code = type()->type_code;
        // A generic type passes here, although exec() and emitLLVMCode() accept only the three
        // concrete kinds.
        const bool scalar = code == TypeCode::Float || code == TypeCode::Double ||
                            code == TypeCode::Int || code == TypeCode::Generic;
        if (!scalar || !sameType(*a->type(), *b->type()))
            throw BaseException("Binary operator '/' not defined for types " +
                                operandTypesText(*a, *b) + "." + errorContext(*this));
        break;
    }
    case TraversalPayload::CheckInDomain:
    {
        const RefPtr<Int> t = nodeIntType(*this);
        // Only integer divisions need the proofs; a real division by zero has a defined result.
        if (t.isNull())
            break;
        // The ranges are read with this node on top of the stack, as the asking node.
        stack.push_back(this);
        try
        {
            proveDivisorNonZero(stack, *t);
            proveNoIntMinDivMinusOne(stack, *t);
        }
        catch (...)
        {
            // The caller goes on using the same stack, so this node is taken off again when a
            // proof throws as well as when it succeeds.
            stack.pop_back();
            throw;
        }
        stack.pop_back();
        break;
    }
    default:
        break;
    }
}

void DivExpression::proveDivisorNonZero(const NodeStack& stack, const Int& type)
{
    // A constant divisor is decided by its exact value, without asking for ranges: 4 passes at
    // once, 0 is an error.
    if (b->isConstant())
    {
        if (constantValue(*b, type) == 0)
            throw BaseException("Integer division by zero." + errorContext(*this));
        return;
    }
    // A divisor known to lie in [1, 10] passes; one in [0, 10] fails, because the bounds are
    // inclusive.
    if (contains(getPossibleIntervals(stack, *b), 0))
        throw BaseException("Failed to prove divisor is != 0." + errorContext(*this));
}

// Only a signed division overflows: the smallest value of its width divided by -1.
void DivExpression::proveNoIntMinDivMinusOne(const NodeStack& stack, const Int& type)
{
    if (!type.is_signed)
        return;
    const int64_t minimum = minimumOf(type);
    // Ruling out one side is enough, so a constant dividend of 100 or a constant divisor of 2 ends
    // the proof here. A constant that is itself the dangerous value falls through to the ranges.
    if (a->isConstant() && constantValue(*a, type) != minimum)
        return;
    if (b->isConstant() && constantValue(*b, type) != -1)
        return;
    // Reading front() needs a list that is not empty and whose first interval holds the smallest
    // value.
    if (getPossibleIntervals(stack, *a).front().lower > minimum)
        return;
    // Reached only when the dividend may be the minimum. A divisor in [-5, -1] or [1, 5] has
    // passed the zero proof but fails here, because it may be -1.
    if (contains(getPossibleIntervals(stack, *b), -1))
        throw BaseException("Failed to prove division is not " + StringUtils::toString(minimum) +
                            " / -1.  (INT_MIN / -1)" + errorContext(*this));
}

// No check is emitted: the proofs have shown the divisor safe (unless unsafe operations are
// allowed). Test builds with range traps check it all the same.
llvm::Value* DivExpression::emitLLVMCode(EmitLLVMCodeParams& params, llvm::Value* /*ret_space*/)
{
    const TypeRef t = type();
    // An unknown type gets a code that matches none of the three kinds, so it is refused by the
    // same test.
    const int32_t code = t.isNull() ? -1 : t->type_code;
    if (code != TypeCode::Float && code != TypeCode::Double && code != TypeCode::Int)
        throw BaseException("Unknown type for DivExpression code emission");
    llvm::IRBuilderBase& builder = *params.ir_builder;
    llvm::Value* l = a->emitLLVMCode(params, nullptr);
    llvm::Value* r = b->emitLLVMCode(params, nullptr);
    if (code != TypeCode::Int)
        return builder.CreateFDiv(l, r);
    const Int& int_type = static_cast<const Int&>(*t);
    if (params.emit_range_traps)
    {
        llvm::Value* zero = llvm::ConstantInt::get(r->getType(), 0);
        llvm::Value* in_range = builder.CreateICmpNE(r, zero);
        if (int_type.is_signed)
        {
            llvm::Value* minimum =
                llvm::ConstantInt::get(l->getType(), uint64_t(minimumOf(int_type)), true);
            llvm::Value* minus_one = llvm::ConstantInt::get(r->getType(), uint64_t(-1), true);
            // Neither value is a problem alone; only the minimum together with -1 overflows, hence
            // the And of both comparisons.
            llvm::Value* overflow = builder.CreateAnd(builder.CreateICmpEQ(l, minimum),
                                                      builder.CreateICmpEQ(r, minus_one));
            in_range = builder.CreateAnd(in_range, builder.CreateNot(overflow));
        }
        BuiltInSupport::emitRangeTrap(params, in_range, BuiltInSupport::RangeTrapKind::Divisor);
        // Where the check fails the divisor becomes 1, so the division that follows stays defined:
        // LLVM's integer division by zero is undefined behaviour. For 7 / 0 the instruction
        // divides 7 by 1.
        r = builder.CreateSelect(in_range, r, llvm::ConstantInt::get(r->getType(), 1));
    }
    // LLVM integer types carry no sign, so the instruction itself has to be chosen by signedness.
    return int_type.is_signed ? builder.CreateSDiv(l, r) : builder.CreateUDiv(l, r);
}

std::string DivExpression::emitOpenCLC(EmitOpenCLCodeParams& params)
{
    // The left operand is emitted in a statement of its own because C++ does not fix the order in
    // which the operands of + are evaluated, and both calls work on the same params.
    const std::string left = a->emitOpenCLC(params);
    return openCLAtWidth(*this, "(" + left + " / " + b->emitOpenCLC(params) + ")");
}

} // namespace Sorrel
