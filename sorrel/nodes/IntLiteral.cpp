#include "sorrel/nodes/IntLiteral.h"

#include "sorrel/nodes/NodeText.h"
#include "sorrel/types/EmitLLVMCodeParams.h"
#include "sorrel/types/EmitOpenCLCodeParams.h"
#include "sorrel/types/ScalarTypes.h"
#include "sorrel/values/Value.h"

#include "foundation/StringUtils.h"

#include <llvm/IR/Constants.h>

#include <cstdint>

namespace Sorrel
{

ASTNodeRef IntLiteral::clone(CloneMapType& clone_map)
{
    return recordClone(clone_map, this, new IntLiteral(value, num_bits, is_signed, location));
}

void IntLiteral::print(int depth, std::ostream& s) const
{
    printMargin(depth, s);
    s << "Int literal: " << StringUtils::toString(value) << ", signed: " << (is_signed ? 1 : 0)
      << "\n";
}

// The suffix that gives the literal its width and signedness again when the text is parsed:
// none for a signed 32-bit literal, "u" for an unsigned one, "i" or "u" and the width otherwise.
// An unsigned value held as a negative number (above the largest int64) is written as its bit
// pattern in hexadecimal, since a negative unsigned literal is refused.
std::string IntLiteral::sourceString() const
{
    std::string text;
    if (!is_signed && value < 0)
    {
        const uint64_t mask = num_bits >= 64 ? ~uint64_t(0) : (uint64_t(1) << num_bits) - 1;
        text = "0x" + StringUtils::toHexString(static_cast<uint64_t>(value) & mask);
    }
    else
        text = StringUtils::toString(value);
    if (!is_signed)
        text += "u";
    else if (num_bits != 32)
        text += "i";
    if (num_bits != 32)
        text += StringUtils::toString(num_bits);
    return text;
}

RefPtr<Value> IntLiteral::exec(VMState& /*vmstate*/)
{
    return new IntValue(value, is_signed);
}

TypeRef IntLiteral::type() const
{
    return new Int(num_bits, is_signed);
}

bool IntLiteral::isConstant() const
{
    return true;
}

llvm::Value* IntLiteral::emitLLVMCode(EmitLLVMCodeParams& params, llvm::Value* /*ret_space*/)
{
    return llvm::ConstantInt::get(
        llvm::Type::getIntNTy(*params.context, static_cast<unsigned>(num_bits)),
        static_cast<uint64_t>(value), is_signed);
}

// Decimal, as the value reads in C, with the suffix of its type: "u" for a 32-bit unsigned
// literal and "L" or "UL" for 64 bits, so that C does not widen an operation beside it to
// another type (4294967295 alone is a long, and a + 4294967295 would not wrap as a uint).
// An unsigned value beyond the largest long is its bit pattern, and the smallest int and long,
// whose digits alone do not fit them (C reads -2147483648 as the negation of a long), are
// written as differences.
std::string IntLiteral::emitOpenCLC(EmitOpenCLCodeParams& /*params*/)
{
    if (!is_signed && value < 0)
        return "0x" + StringUtils::toHexString(static_cast<uint64_t>(value)) + "UL";
    if (value == INT64_MIN)
        return "(-9223372036854775807L - 1L)";
    if (num_bits == 32 && is_signed && value == INT32_MIN)
        return "(-2147483647 - 1)";
    const std::string digits = StringUtils::toString(value);
    if (num_bits == 64)
        return digits + (is_signed ? "L" : "UL");
    if (num_bits == 32 && !is_signed)
        return digits + "u";
    return digits;
}

} // namespace Sorrel
