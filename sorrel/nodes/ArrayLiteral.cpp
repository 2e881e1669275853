/*
 * Implements the parts of an array literal that handle its element list as a whole: construction
 * checks, copying, printing and source text.
 */
#include "sorrel/nodes/ArrayLiteral.h"

#include "sorrel/nodes/NodeText.h"

#include "foundation/StringUtils.h"

namespace Sorrel
{

ArrayLiteral::ArrayLiteral(const std::vector<ASTNodeRef>& elements_,
                           const SourceLocation& location_, bool has_int_suffix_,
                           int32_t int_suffix_)
    : ASTNode(NodeType::ArrayLiteral, location_), elements(elements_),
      has_int_suffix(has_int_suffix_), int_suffix(int_suffix_)
{
    // Runs after the member initialisers, so the checks see the stored suffix and element count.
    checkLiteralElements("Array", *this, elements.size(), has_int_suffix, int_suffix);
}

ASTNodeRef ArrayLiteral::clone(CloneMapType& clone_map)
{
    // The copy goes through the same constructor, so its elements are checked again.
    return recordClone(
        clone_map, this,
        new ArrayLiteral(cloneAll(elements, clone_map), location, has_int_suffix, int_suffix));
}

void ArrayLiteral::print(int depth, std::ostream& s) const
{
    NodeText::printElements(depth, s, "Array literal\n", elements);
}

std::string ArrayLiteral::sourceString() const
{
    return NodeText::bracketedSource(
        elements, has_int_suffix ? "a" + StringUtils::toString(int_suffix) : "a");
}

} // namespace Sorrel
