#include "sorrel/nodes/IntLiteral.h"

#include "sorrel/nodes/NodeText.h"

#include "foundation/StringUtils.h"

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

} // namespace Sorrel
