#include "sorrel/nodes/DivExpression.h"

#include "sorrel/nodes/NodeText.h"

namespace Sorrel
{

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
    return "(" + NodeText::operandSource(*a) + " / " + NodeText::operandSource(*b) + ")";
}

} // namespace Sorrel
