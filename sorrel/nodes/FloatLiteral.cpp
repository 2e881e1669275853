#include "sorrel/nodes/FloatLiteral.h"

#include "sorrel/nodes/NodeText.h"

#include "foundation/StringUtils.h"

namespace Sorrel
{

ASTNodeRef FloatLiteral::clone(CloneMapType& clone_map)
{
    return recordClone(clone_map, this, new FloatLiteral(value, location));
}

void FloatLiteral::print(int depth, std::ostream& s) const
{
    printMargin(depth, s);
    s << "Float literal: " << StringUtils::floatLiteralString(value) << "\n";
}

std::string FloatLiteral::sourceString() const
{
    return StringUtils::floatLiteralString(value);
}

} // namespace Sorrel
