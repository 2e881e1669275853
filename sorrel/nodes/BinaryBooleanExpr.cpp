#include "sorrel/nodes/BinaryBooleanExpr.h"

#include "sorrel/nodes/NodeText.h"

namespace Sorrel
{

ASTNodeRef BinaryBooleanExpr::clone(CloneMapType& clone_map)
{
    return recordClone(
        clone_map, this,
        new BinaryBooleanExpr(op, a->clone(clone_map), b->clone(clone_map), location));
}

void BinaryBooleanExpr::print(int depth, std::ostream& s) const
{
    printMargin(depth, s);
    s << "Binary boolean Expression " << (op == AND ? "AND" : op == OR ? "OR" : "") << "\n";
    a->print(depth + 1, s);
    b->print(depth + 1, s);
}

std::string BinaryBooleanExpr::sourceString() const
{
    return "(" + NodeText::operandSource(*a) + (op == OR ? " || " : " && ") +
           NodeText::operandSource(*b) + ")";
}

} // namespace Sorrel
