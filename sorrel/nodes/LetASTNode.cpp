#include "sorrel/nodes/LetASTNode.h"

#include "sorrel/nodes/NodeText.h"
#include "sorrel/types/TypeSourceText.h"

namespace Sorrel
{

ASTNodeRef LetASTNode::clone(CloneMapType& clone_map)
{
    return recordClone(clone_map, this, new LetASTNode(vars, expr->clone(clone_map), location));
}

void LetASTNode::print(int depth, std::ostream& s) const
{
    printMargin(depth, s);
    s << "Let node (" << NodeText::addressText(this) << "), var_name = '"
      << (vars.empty() ? std::string() : vars[0].name) << "'\n";
    expr->print(depth + 1, s);
}

// Each name with its declared type in front when it has one: the type decides the value's
// coercion and check, so the text must keep it to mean the same when parsed again.
std::string LetASTNode::sourceString() const
{
    std::string text;
    for (size_t i = 0; i < vars.size(); ++i)
    {
        if (i > 0)
            text += ", ";
        if (vars[i].declared_type.nonNull())
            text += typeSourceString(*vars[i].declared_type) + " ";
        text += vars[i].name;
    }
    return text + " = " + expr->sourceString();
}

} // namespace Sorrel
