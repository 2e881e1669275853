#include "sorrel/nodes/BoolLiteral.h"

#include "sorrel/nodes/NodeText.h"

#include "foundation/StringUtils.h"

namespace Sorrel
{

ASTNodeRef BoolLiteral::clone(CloneMapType& clone_map)
{
    return recordClone(clone_map, this, new BoolLiteral(value, location));
}

void BoolLiteral::print(int depth, std::ostream& s) const
{
    printMargin(depth, s);
    s << "Bool literal: " << StringUtils::boolToString(value) << "\n";
}

std::string BoolLiteral::sourceString() const
{
    return StringUtils::boolToString(value);
}

} // namespace Sorrel
