#include "sorrel/nodes/LogicalNegationExpr.h"

#include "sorrel/nodes/NodeText.h"

namespace Sorrel
{

ASTNodeRef LogicalNegationExpr::clone(CloneMapType& clone_map)
{
    return recordClone(clone_map, this, new LogicalNegationExpr(expr->clone(clone_map), location));
}

void LogicalNegationExpr::print(int depth, std::ostream& s) const
{
    printMargin(depth, s);
    s << "Logical negation Expression\n";
    expr->print(depth + 1, s);
}

std::string LogicalNegationExpr::sourceString() const
{
    return "!" + NodeText::operandSource(*expr);
}

} // namespace Sorrel
