#include "sorrel/nodes/IfExpression.h"

#include "sorrel/nodes/NodeText.h"

namespace Sorrel
{

ASTNodeRef IfExpression::clone(CloneMapType& clone_map)
{
    // The children are copied in order before the node, so that the clone map sees them first.
    ASTNodeRef c = condition->clone(clone_map);
    ASTNodeRef t = then_expr->clone(clone_map);
    ASTNodeRef e = else_expr->clone(clone_map);
    return recordClone(clone_map, this, new IfExpression(location, c, t, e));
}

void IfExpression::print(int depth, std::ostream& s) const
{
    printMargin(depth, s);
    s << "if\n";
    condition->print(depth + 1, s);
    printMargin(depth, s);
    s << "then\n";
    then_expr->print(depth + 1, s);
    printMargin(depth, s);
    s << "else\n";
    else_expr->print(depth + 1, s);
}

std::string IfExpression::sourceString() const
{
    return "if " + condition->sourceString() + " then " + then_expr->sourceString() + " else " +
           else_expr->sourceString();
}

} // namespace Sorrel
