// The front half of a machine: the definitions of the program registered in the Linker, the
// passes over them in their fixed order, and the pruning of what no entry point reaches.
#include "sorrel/vm/VirtualMachine.h"

#include "sorrel/ast/TraversalPayload.h"
#include "sorrel/base/BaseException.h"
#include "sorrel/lexer/Lexer.h"
#include "sorrel/nodes/BufferRoot.h"
#include "sorrel/nodes/NamedConstant.h"
#include "sorrel/nodes/RuntimeFunctionLookup.h"
#include "sorrel/parser/LangParser.h"
#include "sorrel/vm/PassRun.h"

#include <string>
#include <unordered_set>

namespace Sorrel
{

namespace
{

// Walks one top-level item of the Linker with the payload and a fresh stack. A named constant
// walks as the constant being traversed, which its variables' order checks read.
void traverseItem(const ASTNodeRef& item, TraversalPayload& payload)
{
    NodeStack stack;
    payload.current_named_constant = item->node_type == NodeType::NamedConstant
                                         ? static_cast<NamedConstant*>(item.getPointer())
                                         : nullptr;
    item->traverse(payload, stack);
}

[[noreturn]] void throwNoFixedPoint()
{
    throw BaseException("Optimisation passes did not reach a fixed point.");
}

} // namespace

bool runPassOverAll(Linker& linker, int32_t operation, bool check_bindings)
{
    bool changed = false;
    for (size_t i = 0; i < linker.top_level_defs.size(); ++i)
    {
        const ASTNodeRef item = linker.top_level_defs[i];
        TraversalPayload payload(static_cast<TraversalPayload::Operation>(operation));
        payload.linker = &linker;
        payload.check_bindings = check_bindings;
        traverseItem(item, payload);
        changed = changed || payload.tree_changed;
    }
    return changed;
}

void VirtualMachine::loadSource(const VMConstructionArgs& args_,
                                const std::vector<RefPtr<SourceBuffer>>& sources,
                                const std::vector<RefPtr<FunctionDefinition>>& prebuilt_definitions)
{
    for (const RefPtr<FunctionDefinition>& def : prebuilt_definitions)
        linker.addFunction(def);
    linker.addExternalFunctions(host_functions);

    {
        LangParser parser(args_.unsuffixed_reals_are_double, args_.real_means_double);
        NamedTypesMap named_types;
        int32_t order_number = 0;
        for (const RefPtr<SourceBuffer>& buffer : sources)
        {
            TokenList tokens;
            Lexer::process(*buffer, tokens);
            const RefPtr<BufferRoot> root =
                parser.parseBuffer(tokens, *buffer, named_types, named_struct_types, order_number);
            for (const RefPtr<FunctionRewriter>& rewriter : args_.rewriters)
            {
                std::vector<RefPtr<FunctionDefinition>> defs;
                for (const ASTNodeRef& node : root->top_level_defs)
                    if (node->node_type == NodeType::FunctionDefinition)
                        defs.push_back(static_cast<FunctionDefinition*>(node.getPointer()));
                rewriter->rewrite(defs, buffer);
            }
            linker.addTopLevelDefs(root->top_level_defs);
        }
    }

    runPassOverAll(linker, TraversalPayload::BindVariables, false);
    for (int iteration = 0;; ++iteration)
    {
        if (iteration == max_fixed_point_iterations)
            throwNoFixedPoint();
        const bool folded = runPassOverAll(linker, TraversalPayload::ConstantFolding, false);
        const bool coerced = runPassOverAll(linker, TraversalPayload::TypeCoercion, false);
        if (!folded && !coerced)
            break;
    }
    runPassOverAll(linker, TraversalPayload::BindVariables, true);
    runPassOverAll(linker, TraversalPayload::TypeCheck, false);
    // Emitted code checks no index and no divisor: every definition is proven as written, and
    // one that inlining makes (an instance first called from an inlined body) before anything
    // is inlined into it.
    size_t proven = 0;
    auto proveNewDefinitions = [&]
    {
        if (args_.skip_bounds_proofs)
            return;
        for (; proven < linker.top_level_defs.size(); ++proven)
        {
            TraversalPayload payload(TraversalPayload::CheckInDomain);
            payload.linker = &linker;
            traverseItem(ASTNodeRef(linker.top_level_defs[proven]), payload);
        }
    };
    proveNewDefinitions();
    for (int iteration = 0;; ++iteration)
    {
        if (iteration == max_fixed_point_iterations)
            throwNoFixedPoint();
        // Both halves run in every iteration.
        const bool inlined = runInliningIteration();
        proveNewDefinitions();
        const bool pruned = runLetPruningIteration();
        if (!inlined && !pruned)
            break;
    }

    computeReachabilityAndPrune();
    runPassOverAll(linker, TraversalPayload::CollectAnonFunctions, false);
}

bool VirtualMachine::runInliningIteration()
{
    TraversalPayload payload(TraversalPayload::CountFunctionCalls);
    payload.linker = &linker;
    std::unordered_set<std::string> used_names;
    payload.used_names = &used_names;
    for (size_t i = 0; i < linker.top_level_defs.size(); ++i)
        traverseItem(ASTNodeRef(linker.top_level_defs[i]), payload);
    for (size_t i = 0; i < linker.top_level_defs.size(); ++i)
    {
        const ASTNodeRef item = linker.top_level_defs[i];
        used_names.clear();
        payload.operation = TraversalPayload::CollectUsedNames;
        traverseItem(item, payload);
        payload.operation = TraversalPayload::InlineFunctionCalls;
        traverseItem(item, payload);
    }
    const bool changed = payload.tree_changed;
    // What inlining put in place is bound before the next pass reads it.
    if (changed)
        runPassOverAll(linker, TraversalPayload::BindVariables, false);
    return changed;
}

bool VirtualMachine::runLetPruningIteration()
{
    TraversalPayload payload(TraversalPayload::MarkUsedLets);
    payload.linker = &linker;
    for (size_t i = 0; i < linker.top_level_defs.size(); ++i)
    {
        const ASTNodeRef item = linker.top_level_defs[i];
        // Marking and removal run over one definition at a time: the marking of a definition
        // starts from nothing, and its removal reads only what that marking found.
        payload.operation = TraversalPayload::MarkUsedLets;
        traverseItem(item, payload);
        payload.operation = TraversalPayload::RemoveUnusedLets;
        traverseItem(item, payload);
    }
    return payload.tree_changed;
}

void VirtualMachine::computeReachabilityAndPrune()
{
    TraversalPayload payload(TraversalPayload::ComputeAliveFunctions);
    payload.linker = &linker;
    NodeStack stack;
    for (const FunctionSignature& sig : args.entry_points)
    {
        const RefPtr<FunctionDefinition> def = linker.findMatchingFunctionSimple(sig);
        if (def.isNull())
            continue;
        payload.reachable_nodes.insert(def.getPointer());
        payload.nodes_to_process.push_back(def.getPointer());
    }
    while (!payload.nodes_to_process.empty())
    {
        ASTNode* node = payload.nodes_to_process.back();
        payload.nodes_to_process.pop_back();
        if (!payload.processed_nodes.insert(node).second)
            continue;
        traverseItem(ASTNodeRef(node), payload);
    }
    for (const FunctionSignature& sig : allocationAndFreeSignatures())
    {
        const RefPtr<FunctionDefinition> def = linker.findMatchingFunctionSimple(sig);
        if (def.nonNull())
            payload.reachable_nodes.insert(def.getPointer());
    }

    std::vector<ASTNodeRef> kept;
    for (const ASTNodeRef& item : linker.top_level_defs)
        if (payload.reachable_nodes.count(item.getPointer()) != 0)
            kept.push_back(item);
    std::map<FunctionSignature, RefPtr<FunctionDefinition>> kept_signatures;
    for (const auto& entry : linker.sig_to_function_map)
        if (payload.reachable_nodes.count(entry.second.getPointer()) != 0)
            kept_signatures.emplace(entry.second->signature, entry.second);
    // The name map keeps every definition: isFunctionCalled answers for pruned ones too.
    linker.top_level_defs.swap(kept);
    linker.sig_to_function_map.swap(kept_signatures);
}

} // namespace Sorrel
