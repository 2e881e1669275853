#include "sorrel/nodes/UnaryMinusExpression.h"

#include "sorrel/nodes/NodeText.h"

namespace Sorrel
{

ASTNodeRef UnaryMinusExpression::clone(CloneMapType& clone_map)
{
    return recordClone(clone_map, this, new UnaryMinusExpression(expr->clone(clone_map), location));
}

void UnaryMinusExpression::print(int depth, std::ostream& s) const
{
    printMargin(depth, s);
    s << "Unary Minus Expression\n";
    expr->print(depth + 1, s);
}

// A minus directly followed by a digit is the sign of a number literal: the negation of 1 is
// written "- 1", which parses back to the negation and not to the literal -1.
std::string UnaryMinusExpression::sourceString() const
{
    const std::string operand = NodeText::operandSource(*expr);
    const bool starts_number = !operand.empty() && operand[0] >= '0' && operand[0] <= '9';
    return (starts_number ? "- " : "-") + operand;
}

} // namespace Sorrel
