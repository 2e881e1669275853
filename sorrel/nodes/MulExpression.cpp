#include "sorrel/nodes/MulExpression.h"

#include "sorrel/nodes/NodeText.h"

namespace Sorrel
{

ASTNodeRef MulExpression::clone(CloneMapType& clone_map)
{
    return recordClone(clone_map, this,
                       new MulExpression(a->clone(clone_map), b->clone(clone_map), location));
}

void MulExpression::print(int depth, std::ostream& s) const
{
    NodeText::printOperands(depth, s, "Mul Expression\n", *a, *b);
}

std::string MulExpression::sourceString() const
{
    return "(" + NodeText::operandSource(*a) + " * " + NodeText::operandSource(*b) + ")";
}

} // namespace Sorrel
