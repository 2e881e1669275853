#pragma once

#include "sorrel/ast/ASTNode.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace Sorrel
{

// What the node classes share in their dumps, source texts and copies.
namespace NodeText
{

// A node's or other object's identity in dumps: its address in upper-case hexadecimal.
std::string addressText(const void* object);

// The source text of an operand. The forms that end in an expression of their own (a
// conditional, a let block, an anonymous function) are put in parentheses, so that what follows
// the operand in the enclosing text is not read as part of that expression: (if c then 1 else 2)
// + 3 must not come back as if c then 1 else (2 + 3).
std::string operandSource(const ASTNode& node);

// Margin, label, then both operands at depth + 1: the dump of the two-operand nodes.
void printOperands(int depth, std::ostream& s, const char* label, const ASTNode& left,
                   const ASTNode& right);

// "[" + the elements' source texts joined by ", " + "]" + suffix: the collection literals.
std::string bracketedSource(const std::vector<ASTNodeRef>& elements, const std::string& suffix);

// Margin, label, then each element at depth + 1.
void printElements(int depth, std::ostream& s, const char* label,
                   const std::vector<ASTNodeRef>& elements);

} // namespace NodeText

// The copies of the nodes, in order, all recorded in the one clone map.
std::vector<ASTNodeRef> cloneAll(const std::vector<ASTNodeRef>& nodes, CloneMapType& clone_map);

// The construction checks of the array, varray and vector literals, in this order: a repeat
// count below 1, a repeat count with other than one element, no element at all. kind names the
// literal in the messages ("Array", "VArray", "Vector"); each failure throws BaseException with
// the message and the literal's position text.
void checkLiteralElements(const char* kind, const ASTNode& literal, size_t num_elements,
                          bool has_int_suffix, int32_t int_suffix);

// Records (source, copy) in the clone map unless source is a key already, and answers copy.
ASTNodeRef recordClone(CloneMapType& clone_map, const ASTNode* source, const ASTNodeRef& copy);

} // namespace Sorrel
