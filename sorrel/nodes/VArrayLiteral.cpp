/*
 * Builds, copies and prints the variable-length array literal, whose element list and optional
 * repeat count are checked once, on construction.
 */
#include "sorrel/nodes/VArrayLiteral.h"

#include "sorrel/nodes/NodeText.h"

#include "foundation/StringUtils.h"

namespace Sorrel
{

VArrayLiteral::VArrayLiteral(const std::vector<ASTNodeRef>& elements_,
                             const SourceLocation& location_, bool has_int_suffix_,
                             int32_t int_suffix_)
    : ASTNode(NodeType::VArrayLiteral, location_), elements(elements_),
      has_int_suffix(has_int_suffix_), int_suffix(int_suffix_)
{
    checkLiteralElements("VArray", *this, elements.size(), has_int_suffix, int_suffix);
}

ASTNodeRef VArrayLiteral::clone(CloneMapType& clone_map)
{
    // A copy runs the constructor's checks again, on the same element count and suffix.
    return recordClone(
        clone_map, this,
        new VArrayLiteral(cloneAll(elements, clone_map), location, has_int_suffix, int_suffix));
}

void VArrayLiteral::print(int depth, std::ostream& s) const
{
    NodeText::printElements(depth, s, "VArray literal\n", elements);
}

std::string VArrayLiteral::sourceString() const
{
    // A repeated element keeps its short form: a count of 8 gives the suffix va8, not eight
    // elements written out.
    return NodeText::bracketedSource(
        elements, has_int_suffix ? "va" + StringUtils::toString(int_suffix) : "va");
}

} // namespace Sorrel
