#include "sorrel/nodes/BinaryBitwiseExpression.h"

#include "sorrel/nodes/NodeText.h"

namespace Sorrel
{

const char* BinaryBitwiseExpression::operatorText(int32_t op)
{
    switch (op)
    {
    case BITWISE_AND:
        return "&";
    case BITWISE_OR:
        return "|";
    case BITWISE_XOR:
        return "^";
    case LEFT_SHIFT:
        return "<<";
    case RIGHT_SHIFT:
        return ">>";
    default:
        return "";
    }
}

ASTNodeRef BinaryBitwiseExpression::clone(CloneMapType& clone_map)
{
    return recordClone(
        clone_map, this,
        new BinaryBitwiseExpression(op, a->clone(clone_map), b->clone(clone_map), location));
}

void BinaryBitwiseExpression::print(int depth, std::ostream& s) const
{
    NodeText::printOperands(depth, s, "Binary Bitwise Expression\n", *a, *b);
}

std::string BinaryBitwiseExpression::sourceString() const
{
    return "(" + NodeText::operandSource(*a) + " " + operatorText(op) + " " +
           NodeText::operandSource(*b) + ")";
}

} // namespace Sorrel
