#include "sorrel/nodes/SubtractionExpression.h"

#include "sorrel/nodes/NodeText.h"

namespace Sorrel
{

ASTNodeRef SubtractionExpression::clone(CloneMapType& clone_map)
{
    return recordClone(
        clone_map, this,
        new SubtractionExpression(a->clone(clone_map), b->clone(clone_map), location));
}

void SubtractionExpression::print(int depth, std::ostream& s) const
{
    NodeText::printOperands(depth, s, "Subtraction Expression\n", *a, *b);
}

std::string SubtractionExpression::sourceString() const
{
    return "(" + NodeText::operandSource(*a) + " - " + NodeText::operandSource(*b) + ")";
}

} // namespace Sorrel
