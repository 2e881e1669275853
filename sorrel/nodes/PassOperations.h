#pragma once

#include "sorrel/ast/ASTNode.h"
#include "sorrel/ast/TraversalPayload.h"
#include "sorrel/values/Value.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace llvm
{
class Value;
} // namespace llvm

namespace Sorrel
{

class ComparisonExpression;
class FunctionDefinition;
struct EmitLLVMCodeParams;

// The operations that the node classes perform on their child slots during the passes. A slot
// is the parent's counted reference to a child; an operation that replaces the child assigns the
// slot and sets the payload's tree_changed.

// ConstantFolding: folds the child into a literal when it is worth it; answers whether the child
// is now a constant the parent may fold. A child whose interpretation fails stays as it is.
bool checkFoldExpression(ASTNodeRef& slot, TraversalPayload& payload);
// Whether the child is foldable, type-checks and is not yet the literal of its type.
bool shouldFoldExpression(ASTNodeRef& slot, TraversalPayload& payload);
// Whether a TypeCheck traversal of the subtree throws no BaseException.
bool passesTypeCheck(ASTNode& node, TraversalPayload& payload);

// Folding interprets at most this many steps (calls, loop rounds) per expression.
constexpr int64_t default_fold_step_budget = 1000000;
// The literal of the child's interpreted value; throws BaseException when the child does not
// interpret within the budget or its value has no literal.
ASTNodeRef foldExpression(ASTNodeRef& slot, int64_t step_budget = default_fold_step_budget);
// The literal of a value: int, float, double and bool literals, array and vector literals of
// them; anything else throws "invalid type".
ASTNodeRef makeLiteralASTNodeFromValue(const ValueRef& value, const SourceLocation& location,
                                       const TypeRef& type);

// InlineFunctionCalls: replaces a call child by a copy of its target's body with the arguments
// substituted, when the target may be inlined and no argument is expensive. A body is inlined
// into a top-level function only while that function's text stays within
// max_inline_growth_factor times its size before inlining (and at least min_inline_budget
// characters), so that recursion through function values cannot grow a body without end.
void checkInlineExpression(ASTNodeRef& slot, TraversalPayload& payload, NodeStack& stack);
constexpr size_t max_inline_growth_factor = 8;
constexpr size_t min_inline_budget = 4096;
// The node's clone, with the references inside the copy moved to the copies.
ASTNodeRef cloneWithUpdatedReferences(ASTNode& node);
// SubstituteVariables: an argument variable of the inlined function becomes a copy of the
// call's argument expression.
void checkSubstituteVariable(ASTNodeRef& slot, TraversalPayload& payload);
// RemoveUnusedLets: a let block without lets becomes its value.
void checkRemoveEmptyLetBlock(ASTNodeRef& slot, TraversalPayload& payload, NodeStack& stack);
// BindVariables: an operator on structures (or arithmetic on arrays) becomes a call of the
// user's "op_add", "op_lt", ..., which is then bound.
void convertOverloadedOperators(ASTNodeRef& slot, TraversalPayload& payload, NodeStack& stack);
// "op_lt", "op_gt", "op_lte", "op_gte", "op_eq", "op_neq" by the operator; another token throws
// "Unsupported token type for comparison".
std::string overloadedComparisonFunctionName(const ComparisonExpression& comparison);

// Whether the integer converts to float (double) and back unchanged, and the converted value.
std::pair<bool, float> isIntExactlyRepresentableAsFloat(int64_t x);
std::pair<bool, double> isIntExactlyRepresentableAsDouble(int64_t x);
// TypeCoercion: an integer literal in a function declared to return float (double) becomes the
// float (double) literal of the same value, when that value is exact.
void doImplicitIntToFloatTypeCoercion(ASTNodeRef& slot, TraversalPayload& payload);
void doImplicitIntToDoubleTypeCoercion(ASTNodeRef& slot, TraversalPayload& payload);
// An integer literal child becomes the float literal of its value when that is exact (the
// coercion of a declared float let or named constant).
void coerceIntLiteralToFloat(ASTNodeRef& slot, TraversalPayload& payload);

// The smallest order number of the enclosing functions and of the named constant being
// traversed (1000000000 when there is none): what is traversed binds only to what comes before
// all of them.
int32_t effectiveOrderNumber(const TraversalPayload& payload);
// Whether a definition of this order number comes before every function of the list (-1, what
// the Linker made, always does).
bool isDefinedBeforeStackFunctions(const std::vector<FunctionDefinition*>& functions,
                                   int32_t order_num);
// Whether both nodes are variables bound to the same let variable or the same argument.
bool isSameVariable(const ASTNode* a, const ASTNode* b);

// Releases a value that is no longer needed: the count of a heap object, the destructor of
// anything else that holds heap objects.
void emitCleanupLLVM(EmitLLVMCodeParams& params, const ASTNode& node, llvm::Value* value,
                     const std::string& comment);

} // namespace Sorrel
