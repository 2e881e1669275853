#include "sorrel/nodes/ComparisonExpression.h"

#include "sorrel/nodes/NodeText.h"

namespace Sorrel
{

const char* ComparisonExpression::operatorText(int32_t token_kind)
{
    switch (token_kind)
    {
    case LEFT_ANGLE_BRACKET_Token::KIND:
        return " < ";
    case RIGHT_ANGLE_BRACKET_Token::KIND:
        return " > ";
    case LESS_EQUAL_Token::KIND:
        return " <= ";
    case GREATER_EQUAL_Token::KIND:
        return " >= ";
    case DOUBLE_EQUALS_Token::KIND:
        return " == ";
    case NOT_EQUALS_Token::KIND:
        return " != ";
    default:
        return "";
    }
}

ASTNodeRef ComparisonExpression::clone(CloneMapType& clone_map)
{
    return recordClone(
        clone_map, this,
        new ComparisonExpression(location, token, a->clone(clone_map), b->clone(clone_map)));
}

void ComparisonExpression::print(int depth, std::ostream& s) const
{
    printMargin(depth, s);
    s << "Comparison, token = '" << tokenName(token->kind) << "'\n";
    a->print(depth + 1, s);
    b->print(depth + 1, s);
}

std::string ComparisonExpression::sourceString() const
{
    return "(" + NodeText::operandSource(*a) + operatorText(token->kind) +
           NodeText::operandSource(*b) + ")";
}

} // namespace Sorrel
