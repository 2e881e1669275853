#include "sorrel/nodes/DoubleLiteral.h"

#include "sorrel/nodes/NodeText.h"

#include "foundation/StringUtils.h"

namespace Sorrel
{

ASTNodeRef DoubleLiteral::clone(CloneMapType& clone_map)
{
    return recordClone(clone_map, this, new DoubleLiteral(value, location));
}

void DoubleLiteral::print(int depth, std::ostream& s) const
{
    printMargin(depth, s);
    s << "Double literal: " << StringUtils::doubleLiteralString(value) << "\n";
}

// The "d" keeps the literal a double when the text is parsed again, as the shader rewriters do,
// by a parser that reads unsuffixed reals as floats.
std::string DoubleLiteral::sourceString() const
{
    return StringUtils::doubleLiteralString(value) + "d";
}

} // namespace Sorrel
