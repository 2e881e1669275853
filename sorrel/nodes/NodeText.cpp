/*
 * Provides the helpers that expression nodes share for printing trees, writing source text,
 * cloning and checking literals. The text helpers recurse through the nodes' own print and
 * sourceString, while cloneAll and recordClone work together through one clone map that is passed
 * down the whole copy.
 */
#include "sorrel/nodes/NodeText.h"

#include "sorrel/base/BaseException.h"

#include "foundation/StringUtils.h"

#include <cstdint>

namespace Sorrel
{

namespace NodeText
{

std::string addressText(const void* object)
{
    return StringUtils::toHexString(reinterpret_cast<uintptr_t>(object));
}

// Brackets the listed kinds so that an operator written beside the text applies to all of it;
// other nodes are trusted to delimit themselves, as a product does.
std::string operandSource(const ASTNode& node)
{
    switch (node.node_type)
    {
    case NodeType::IfExpression:
    case NodeType::LetBlock:
    case NodeType::FunctionDefinition:
        return "(" + node.sourceString() + ")";
    default:
        return node.sourceString();
    }
}

void printOperands(int depth, std::ostream& s, const char* label, const ASTNode& left,
                   const ASTNode& right)
{
    printMargin(depth, s);
    s << label;
    left.print(depth + 1, s);
    right.print(depth + 1, s);
}

std::string bracketedSource(const std::vector<ASTNodeRef>& elements, const std::string& suffix)
{
    // Elements a and b with suffix "f" give "[a, b]f"; no elements give "[]f".
    std::string text = "[";
    for (size_t i = 0; i < elements.size(); ++i)
    {
        if (i > 0)
            text += ", ";
        text += elements[i]->sourceString();
    }
    return text + "]" + suffix;
}

void printElements(int depth, std::ostream& s, const char* label,
                   const std::vector<ASTNodeRef>& elements)
{
    printMargin(depth, s);
    s << label;
    for (const ASTNodeRef& e : elements)
        e->print(depth + 1, s);
}

} // namespace NodeText

std::vector<ASTNodeRef> cloneAll(const std::vector<ASTNodeRef>& nodes, CloneMapType& clone_map)
{
    std::vector<ASTNodeRef> copies;
    copies.reserve(nodes.size());
    for (const ASTNodeRef& n : nodes)
        copies.push_back(n->clone(clone_map));
    return copies;
}

void checkLiteralElements(const char* kind, const ASTNode& literal, size_t num_elements,
                          bool has_int_suffix, int32_t int_suffix)
{
    // The order decides the message: a suffix of 0 on three elements reports the suffix, and an
    // empty literal with a valid suffix reports the element count, so the last test serves
    // literals without a suffix.
    if (has_int_suffix && int_suffix < 1)
        throw BaseException(std::string(kind) + " literal int suffix must be > 0." +
                            errorContext(literal));
    if (has_int_suffix && num_elements != 1)
        throw BaseException(std::string(kind) +
                            " literal with int suffix must have only one explicit elem." +
                            errorContext(literal));
    if (num_elements == 0)
        throw BaseException(std::string(kind) + " literal can't be empty." + errorContext(literal));
}

ASTNodeRef recordClone(CloneMapType& clone_map, const ASTNode* source, const ASTNodeRef& copy)
{
    // emplace keeps an entry that is already there, so a source cloned twice with one map stays
    // mapped to its first copy.
    clone_map.emplace(source, copy.getPointer());
    return copy;
}

} // namespace Sorrel
