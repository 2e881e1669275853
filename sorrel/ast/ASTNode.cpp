#include "sorrel/ast/ASTNode.h"

namespace Sorrel
{

void ASTNode::traverse(TraversalPayload& /*payload*/, NodeStack& /*stack*/) {}

// The index the system gives what it makes is tested before the buffer is used, so that a
// node made by the system never shows a line of some buffer it was given.
static std::string positionText(const SourceLocation& location)
{
    if (location.char_index == SourceLocation::invalid_char_index)
        return "Invalid Location";
    return errorContext(location);
}

std::string errorContext(const ASTNode& node)
{
    return positionText(node.location);
}

std::string errorContextOfFunction(const ASTNode& function_definition)
{
    return positionText(function_definition.location);
}

std::string errorContextInPass(const ASTNode& node, const TraversalPayload& /*payload*/)
{
    return positionText(node.location);
}

void printMargin(int depth, std::ostream& s)
{
    for (int i = 0; i < depth; ++i)
        s << "  ";
}

} // namespace Sorrel
