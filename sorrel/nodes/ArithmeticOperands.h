#pragma once

#include "sorrel/ast/ASTNode.h"

namespace Sorrel
{

struct TraversalPayload;

// What the arithmetic, comparison and unary nodes share about their operands. Values of one
// required class are taken with BuiltInSupport::checkedAs ("Type error." for another class).

// Whether both operands have types and one is an Int (of any width and signedness) and the
// other a Float, in either order.
bool mixesIntAndFloat(const ASTNode& a, const ASTNode& b);
// The same with Double.
bool mixesIntAndDouble(const ASTNode& a, const ASTNode& b);

// TypeCoercion of an operand pair: an integer literal beside a float (double) operand becomes
// the float (double) literal of its value when that is exact. Both types are taken before
// either slot changes; sets tree_changed when a slot was replaced.
void coerceIntLiteralOperandsToFloat(ASTNodeRef& a, ASTNodeRef& b, TraversalPayload& payload);
void coerceIntLiteralOperandsToDouble(ASTNodeRef& a, ASTNodeRef& b, TraversalPayload& payload);

// The type of a + b, a - b and a * b (multiplication: vector_scalar), kept in cache once both
// operand types are known: a vector operand's type for a product with a vector; float or
// double where an int meets one; else the left operand's type. Null while an operand's type
// is unknown, and nothing is kept then.
TypeRef arithmeticResultType(const ASTNode& a, const ASTNode& b, bool vector_scalar,
                             TypeRef& cache);

} // namespace Sorrel
