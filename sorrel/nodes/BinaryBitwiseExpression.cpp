/*
 * Evaluates, type-checks and emits the integer bit operators, with the left operand's type fixing
 * the width and signedness of the result. traverse hands both operand slots to traverseOperands
 * and, in the TypeCheck pass, requires equal Int or Generic types. exec works in 64 bits and wraps
 * to the width, while emitLLVMCode and emitOpenCLC generate code for the same type. The paths
 * differ for a shift amount outside the width: interpretation throws, emitted code masks it.
 */
#include "sorrel/nodes/BinaryBitwiseExpression.h"

#include "sorrel/base/BaseException.h"
#include "sorrel/nodes/ArithmeticOperands.h"
#include "sorrel/nodes/NodeText.h"
#include "sorrel/types/EmitLLVMCodeParams.h"
#include "sorrel/types/EmitOpenCLCodeParams.h"
#include "sorrel/types/ScalarTypes.h"

#include <llvm/IR/IRBuilder.h>

namespace Sorrel
{

// This spelling serves source text, error messages and generated OpenCL C alike, so a change here
// also changes the emitted code.
const char* BinaryBitwiseExpression::operatorText(int32_t op)
{
    switch (op)
    {
    case BITWISE_AND:
        return "&";
    case BITWISE_OR:
        return "|";
    case BITWISE_XOR:
        return "^";
    case LEFT_SHIFT:
        return "<<";
    case RIGHT_SHIFT:
        return ">>";
    default:
        return "";
    }
}

ASTNodeRef BinaryBitwiseExpression::clone(CloneMapType& clone_map)
{
    return recordClone(
        clone_map, this,
        new BinaryBitwiseExpression(op, a->clone(clone_map), b->clone(clone_map), location));
}

void BinaryBitwiseExpression::print(int depth, std::ostream& s) const
{
    NodeText::printOperands(depth, s, "Binary Bitwise Expression\n", *a, *b);
}

std::string BinaryBitwiseExpression::sourceString() const
{
    return "(" + NodeText::operandSource(*a) + " " + operatorText(op) + " " +
           NodeText::operandSource(*b) + ")";
}

// On the values at the left operand's width and signedness: >> is arithmetic on signed types
// and logical on unsigned ones; a shift amount that is negative, or not below the width, is an
// error (and so never folded), read at the right operand's width and signedness.
RefPtr<Value> BinaryBitwiseExpression::exec(VMState& vmstate)
{
    // l and r must live to the end of the method, because x and y are references into the values
    // they hold.
    const ValueRef l = a->exec(vmstate);
    const ValueRef r = b->exec(vmstate);
    const IntValue& x = checkedValueCast<IntValue>(l);
    const IntValue& y = checkedValueCast<IntValue>(r);
    const RefPtr<Int> t = nodeIntType(*a);
    if (t.isNull())
        throw BaseException("Type error.");
    const RefPtr<Int> amount_type = nodeIntType(*b);
    const int64_t lv = BuiltInSupport::valueAtWidth(x.value, *t);
    const int64_t rv =
        amount_type.isNull() ? y.value : BuiltInSupport::valueAtWidth(y.value, *amount_type);
    // An unsigned 64-bit amount with its top bit set also reads as rv < 0, but it is not negative,
    // so the type's signedness is consulted and such an amount counts as too large instead.
    const bool amount_negative = (amount_type.isNull() || amount_type->is_signed) && rv < 0;
    // The unsigned comparison makes a negative rv huge, so it is too large as well; the shift
    // cases therefore test amount_negative first to give the right message. For a 32-bit type the
    // amounts 0 to 31 pass and 32 throws.
    const bool amount_too_large = uint64_t(rv) >= uint64_t(t->num_bits);
    uint64_t result;
    switch (op)
    {
    case BITWISE_AND:
        result = uint64_t(lv) & uint64_t(rv);
        break;
    case BITWISE_OR:
        result = uint64_t(lv) | uint64_t(rv);
        break;
    case BITWISE_XOR:
        result = uint64_t(lv) ^ uint64_t(rv);
        break;
    case LEFT_SHIFT:
        if (amount_negative)
            throw BaseException("left shift by negative value.");
        if (amount_too_large)
            throw BaseException("left shift by value >= bit width");
        // rv is now at least 0 and below the width. Shifting the unsigned form keeps a negative
        // lv, or a bit moved into the sign, from being a signed overflow.
        result = uint64_t(lv) << rv;
        break;
    // For 16 bits, signed -8 >> 1 gives -4, while the same bits unsigned, 65528 >> 1, give 32764.
    case RIGHT_SHIFT:
        if (amount_negative)
            throw BaseException("right shift by negative value.");
        if (amount_too_large)
            throw BaseException("right shift by value >= bit width");
        // A signed value is sign-extended and shifts in its sign; an unsigned one is
        // zero-extended.
        result = t->is_signed ? uint64_t(lv >> rv) : uint64_t(lv) >> rv;
        break;
    default:
        throw BaseException("Internal error in BinaryBitwiseExpression::exec()");
    }
    // Wrapping drops bits shifted past the width: 16384 << 1 is 32768 in 64 bits, which becomes
    // -32768 for a signed 16-bit type and stays 32768 for an unsigned one.
    return new IntValue(BuiltInSupport::valueAtWidth(int64_t(result), *t), x.is_signed);
}

TypeRef BinaryBitwiseExpression::type() const
{
    return a->type();
}

bool BinaryBitwiseExpression::isConstant() const
{
    // exec reads both operands for every operator, so both must be constant.
    return a->isConstant() && b->isConstant();
}

void BinaryBitwiseExpression::traverse(TraversalPayload& payload, NodeStack& stack)
{
    traverseOperands(*this, {&a, &b}, payload, stack);
    if (payload.operation != TraversalPayload::TypeCheck)
        return;
    // Must come before the types are dereferenced below, since an unbound operand can have a null
    // type.
    checkOperandTypesKnown(*this, {a.getPointer(), b.getPointer()});
    const TypeRef ta = a->type();
    const TypeRef tb = b->type();
    if ((ta->type_code != TypeCode::Int && ta->type_code != TypeCode::Generic) ||
        !sameType(*ta, *tb))
        throw BaseException(binaryOperatorMessage("BinaryBitwiseExpression", operatorText(op),
                                                  *this, *a, *b, false));
}

// Shift amounts are masked to the width less one, as OpenCL C defines them.
llvm::Value* BinaryBitwiseExpression::emitLLVMCode(EmitLLVMCodeParams& params,
                                                   llvm::Value* /*ret_space*/)
{
    // type() is the left operand's, so t describes l, and its signedness selects the right shift
    // instruction below.
    const RefPtr<Int> t = nodeIntType(*this);
    if (t.isNull())
        throw BaseException("Unknown type for BinaryBitwiseExpression code emission");
    llvm::IRBuilderBase& builder = *params.ir_builder;
    llvm::Value* l = a->emitLLVMCode(params, nullptr);
    llvm::Value* r = b->emitLLVMCode(params, nullptr);
    switch (op)
    {
    case BITWISE_AND:
        return builder.CreateAnd(l, r);
    case BITWISE_OR:
        return builder.CreateOr(l, r);
    case BITWISE_XOR:
        return builder.CreateXor(l, r);
    case LEFT_SHIFT:
        // For a 32-bit type an amount of 33 is masked with 31 and shifts by 1.
        return builder.CreateShl(l, emitMaskedShiftAmount(params, r, *t));
    case RIGHT_SHIFT:
        return t->is_signed ? builder.CreateAShr(l, emitMaskedShiftAmount(params, r, *t))
                            : builder.CreateLShr(l, emitMaskedShiftAmount(params, r, *t));
    default:
        throw BaseException("Internal error in BinaryBitwiseExpression code emission");
    }
}

// C promotes 16-bit operands to int, whose shifts take 5 bits of the amount: a 16-bit shift
// masks its amount itself, and every 16-bit result is cast back.
std::string BinaryBitwiseExpression::emitOpenCLC(EmitOpenCLCodeParams& params)
{
    const std::string left = a->emitOpenCLC(params);
    std::string right = b->emitOpenCLC(params);
    const RefPtr<Int> t = nodeIntType(*this);
    // With a 16-bit type an amount of 17 becomes 1; unmasked, the promoted int would shift by 17
    // and move all the low 16 bits out. Wider types are not promoted, so OpenCL C's own masking
    // already fits them.
    if ((op == LEFT_SHIFT || op == RIGHT_SHIFT) && t.nonNull() && t->num_bits == 16)
        right = "(" + right + " & 15)";
    return openCLAtWidth(*this, "(" + left + " " + operatorText(op) + " " + right + ")");
}

} // namespace Sorrel
