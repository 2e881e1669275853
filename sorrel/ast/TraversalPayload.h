#pragma once

#include "sorrel/ast/ASTNode.h"
#include "sorrel/ast/ASTNodeVisitor.h"
#include "sorrel/types/Type.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace Sorrel
{

class FunctionDefinition;
class LetASTNode;
class Linker;
class NamedConstant;

// The state of one pass over the syntax trees: the operation every node performs on the way
// and what the pass collects. A new payload has every field empty, false or 0.
struct TraversalPayload
{
    // The operation codes, in the numbering every node's traverse tests; 4 and 5 name no pass.
    enum Operation : int32_t
    {
        // Names bind to their definitions and calls to their targets; operators on structures
        // (and arithmetic on arrays) become calls.
        BindVariables = 0,
        // Integer literals in a float or double context become float or double literals.
        TypeCoercion = 1,
        // Operand, element and return types are checked; a mismatch throws.
        TypeCheck = 2,
        // Nodes set can_maybe_constant_fold and replace foldable children by literals.
        ConstantFolding = 3,
        // Divisors and element indices are proven in range.
        CheckInDomain = 6,
        // Calls are offered to the inliner.
        InlineFunctionCalls = 7,
        // In a body being inlined: arguments become the call's argument expressions, clashing
        // let variables get new names.
        SubstituteVariables = 8,
        // Definitions, calls, variables, lets and named constants call ast_visitor.
        CustomVisit = 9,
        // Over a fresh clone: references into the copied subtree move to the copies.
        UpdateClonedReferences = 10,
        // From the entry points: everything reached goes into reachable_nodes.
        ComputeAliveFunctions = 11,
        // Per function: every let reached from the body goes into reachable_nodes.
        MarkUsedLets = 12,
        // Let blocks drop the lets not reached; empty let blocks give way to their values.
        RemoveUnusedLets = 13,
        // Each call counts one for its target in calls_to_func_count.
        CountFunctionCalls = 14,
        // Anonymous definitions add themselves to the Linker's anonymous functions.
        CollectAnonFunctions = 15,
        // Variables and lets insert their names into used_names.
        CollectUsedNames = 16,
        // Variables bound to anything but a function or a named constant become unbound.
        UnbindVariables = 17
    };

    TraversalPayload() = default;
    explicit TraversalPayload(Operation operation_) : operation(operation_) {}

    // The function table of the program; null in the payloads of sub-passes unless stated.
    Linker* linker = nullptr;
    int32_t operation = BindVariables;
    // Nodes the pass driver keeps alive for the pass; no node reads them.
    std::vector<ASTNodeRef> node_refs;
    // Set by a node that replaced or removed a node; the driver repeats passes while it is set.
    bool tree_changed = false;
    // The enclosing function definitions, innermost last.
    std::vector<FunctionDefinition*> func_def_stack;
    // The named constant whose value is being traversed.
    NamedConstant* current_named_constant = nullptr;
    // SubstituteVariables: the inlined function whose arguments are replaced, the call's
    // argument expressions by argument index, the new names of let variables by (let, index),
    // and the order number of cloned anonymous functions.
    FunctionDefinition* func_args_to_sub = nullptr;
    std::vector<ASTNodeRef> variable_substitutes;
    std::map<std::pair<LetASTNode*, int>, std::string> new_let_var_name_map;
    int32_t new_order_num = 0;
    // CustomVisit: the visitor to call.
    RefPtr<ASTNodeVisitor> ast_visitor;
    // BindVariables: a call that finds no target is an error.
    bool check_bindings = false;
    // TypeCheck: the types captured by the closures of the function being checked, by identity.
    std::set<TypeRef> captured_types;
    // Clone correspondences, copied node to copy.
    CloneMapType clone_map;
    // ComputeAliveFunctions and MarkUsedLets: the nodes reached, the work list (a stack) and
    // the nodes already taken from it.
    std::unordered_set<ASTNode*> reachable_nodes;
    std::vector<ASTNode*> nodes_to_process;
    std::unordered_set<ASTNode*> processed_nodes;
    // CountFunctionCalls: calls per function.
    std::map<FunctionDefinition*, int32_t> calls_to_func_count;
    // CollectUsedNames: the names in use in the function being inlined into.
    std::unordered_set<std::string>* used_names = nullptr;
};

} // namespace Sorrel
