/*
 * Builds, copies and prints the vector literal, either a list of elements or one element with a
 * repeat count.
 */
#include "sorrel/nodes/VectorLiteral.h"

#include "sorrel/nodes/NodeText.h"

#include "foundation/StringUtils.h"

namespace Sorrel
{

VectorLiteral::VectorLiteral(const std::vector<ASTNodeRef>& elements_,
                             const SourceLocation& location_, bool has_int_suffix_,
                             int32_t int_suffix_)
    : ASTNode(NodeType::VectorLiteral, location_), elements(elements_),
      has_int_suffix(has_int_suffix_), int_suffix(int_suffix_)
{
    // Throwing here keeps a malformed literal from ever entering the tree.
    checkLiteralElements("Vector", *this, elements.size(), has_int_suffix, int_suffix);
}

ASTNodeRef VectorLiteral::clone(CloneMapType& clone_map)
{
    // The elements are cloned too, so the copy shares no child node with the original.
    return recordClone(
        clone_map, this,
        new VectorLiteral(cloneAll(elements, clone_map), location, has_int_suffix, int_suffix));
}

void VectorLiteral::print(int depth, std::ostream& s) const
{
    NodeText::printElements(depth, s, "Vector literal\n", elements);
}

std::string VectorLiteral::sourceString() const
{
    // Without a count the suffix is plain v; one element repeated four times ends in v4.
    return NodeText::bracketedSource(
        elements, has_int_suffix ? "v" + StringUtils::toString(int_suffix) : "v");
}

} // namespace Sorrel
