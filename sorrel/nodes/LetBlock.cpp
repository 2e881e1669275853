/*
 * Destroys, copies and prints a let block, taking the lets before the value when copying and
 * printing.
 */
#include "sorrel/nodes/LetBlock.h"

#include "sorrel/nodes/NodeText.h"

namespace Sorrel
{

LetBlock::~LetBlock()
{
    // A vector does not promise the order in which it destroys its elements, so the loop fixes it.
    expr.setNull();
    while (!lets.empty())
        lets.pop_back();
}

ASTNodeRef LetBlock::clone(CloneMapType& clone_map)
{
    // The lets are copied before the value, with the same clone_map, so that their copies exist by
    // the time the value is cloned.
    std::vector<RefPtr<LetASTNode>> let_copies;
    let_copies.reserve(lets.size());
    for (const RefPtr<LetASTNode>& let : lets)
        let_copies.push_back(
            RefPtr<LetASTNode>(static_cast<LetASTNode*>(let->clone(clone_map).getPointer())));
    ASTNodeRef e = expr->clone(clone_map);
    return recordClone(clone_map, this, new LetBlock(location, let_copies, e));
}

void LetBlock::print(int depth, std::ostream& s) const
{
    printMargin(depth, s);
    s << "Let Block.  (" << NodeText::addressText(this) << ") lets:\n";
    for (const RefPtr<LetASTNode>& let : lets)
        let->print(depth + 1, s);
    printMargin(depth, s);
    s << "in:\n";
    expr->print(depth + 1, s);
}

std::string LetBlock::sourceString() const
{
    std::string text = "let\n";
    for (const RefPtr<LetASTNode>& let : lets)
        text += "\t" + let->sourceString() + "\n";
    return text + "in\n\t" + expr->sourceString();
}

} // namespace Sorrel
