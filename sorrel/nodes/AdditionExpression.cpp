#include "sorrel/nodes/AdditionExpression.h"

#include "sorrel/nodes/NodeText.h"

namespace Sorrel
{

ASTNodeRef AdditionExpression::clone(CloneMapType& clone_map)
{
    return recordClone(clone_map, this,
                       new AdditionExpression(a->clone(clone_map), b->clone(clone_map), location));
}

void AdditionExpression::print(int depth, std::ostream& s) const
{
    NodeText::printOperands(depth, s, "Addition Expression\n", *a, *b);
}

std::string AdditionExpression::sourceString() const
{
    return "(" + NodeText::operandSource(*a) + " + " + NodeText::operandSource(*b) + ")";
}

} // namespace Sorrel
