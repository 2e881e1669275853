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

// Decimal, as the value reads in C, with three exceptions that a plain decimal would get wrong:
// an unsigned value beyond the largest long is its bit pattern with the suffix UL; a 32-bit
// unsigned value beyond the largest int takes the suffix u, since C reads its digits as a long
// and would compute the expression around it in 64 bits; and the smallest long, whose digits
// alone do not fit a long, is written as a difference.
std::string IntLiteral::emitOpenCLC(EmitOpenCLCodeParams& /*params*/)
{
    if (!is_signed && value < 0)
        return "0x" + StringUtils::toHexString(static_cast<uint64_t>(value)) + "UL";
    if (!is_signed && num_bits == 32 && value > INT32_MAX)
        return StringUtils::toString(value) + "u";
    if (value == INT64_MIN)
        return "(-9223372036854775807L - 1L)";
    return StringUtils::toString(value);
}

} // namespace Sorrel
