/*
 * Covers the construction, copying and printing of tuple literals; the constructor enforces at
 * least one element.
 */
#include "sorrel/nodes/TupleLiteral.h"

#include "sorrel/base/BaseException.h"
#include "sorrel/nodes/NodeText.h"

namespace Sorrel
{

TupleLiteral::TupleLiteral(const std::vector<ASTNodeRef>& elements_,
                           const SourceLocation& location_)
    : ASTNode(NodeType::TupleLiteral, location_), elements(elements_)
{
    // The base class is already constructed here, so the error text can draw on this node.
    if (elements.empty())
        throw BaseException("Tuple literal can't be empty." + errorContext(*this));
}

ASTNodeRef TupleLiteral::clone(CloneMapType& clone_map)
{
    // The elements are cloned too, so the copy can be changed separately.
    return recordClone(clone_map, this, new TupleLiteral(cloneAll(elements, clone_map), location));
}

void TupleLiteral::print(int depth, std::ostream& s) const
{
    NodeText::printElements(depth, s, "Tuple literal\n", elements);
}

// Both written forms are the same node; the bracketed one is written.
std::string TupleLiteral::sourceString() const
{
    // A literal written (1, 2) thus comes out as [1, 2]t.
    return NodeText::bracketedSource(elements, "t");
}

} // namespace Sorrel
