#include "sorrel/nodes/DivExpression.h"

#include "sorrel/nodes/ArithmeticOperands.h"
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

// Division's typing, interpretation and code come with its definedness proofs; its operands
// take part in the passes as every operator's do, so that a division of structures or arrays
// becomes a call of op_div.
void DivExpression::traverse(TraversalPayload& payload, NodeStack& stack)
{
    traverseOperands(*this, {&a, &b}, payload, stack);
}

} // namespace Sorrel
