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
std::string IntLiteral::sourceString() const
{
    std::string text = StringUtils::toString(value);
    if (!is_signed)
        text += "u";
    else if (num_bits != 32)
        text += "i";
    if (num_bits != 32)
        text += StringUtils::toString(num_bits);
    return text;
}

} // namespace Sorrel
