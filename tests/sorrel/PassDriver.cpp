/*
 * Runs tree passes over a Linker's top-level items, in the order later passes depend on. Every
 * traversal goes through traverseItem, with a payload that carries the operation and its results.
 * runPass gives each item a payload of its own, while the inlining rounds in runPasses build
 * payloads by hand, because there one pass hands its findings to the next. The tree_changed flags
 * decide whether a repeated group runs again.
 */
#include "tests/sorrel/PassDriver.h"

#include "sorrel/ast/TraversalPayload.h"
#include "sorrel/nodes/NamedConstant.h"

#include <string>
#include <unordered_set>

using namespace Sorrel;

namespace PassDriver
{

namespace
{

// Sets current_named_constant afresh for each item, since a payload may serve several items and
// would otherwise still name an earlier constant.
void traverseItem(ASTNode& item, TraversalPayload& payload)
{
    NodeStack stack;
    payload.current_named_constant =
        item.node_type == NodeType::NamedConstant ? static_cast<NamedConstant*>(&item) : nullptr;
    item.traverse(payload, stack);
}

} // namespace

bool runPass(Linker& linker, int32_t operation, bool check_bindings)
{
    bool changed = false;
    // By index: binding may add instances to the list while it runs.
    for (size_t i = 0; i < linker.top_level_defs.size(); ++i)
    {
        // A counted reference of its own, not a reference into the list, whose storage may move
        // when an item is appended during the traversal.
        const ASTNodeRef item = linker.top_level_defs[i];
        TraversalPayload payload(static_cast<TraversalPayload::Operation>(operation));
        payload.linker = &linker;
        payload.check_bindings = check_bindings;
        traverseItem(*item, payload);
        changed = changed || payload.tree_changed;
    }
    return changed;
}

Rounds runPasses(Linker& linker, const Options& options)
{
    Rounds rounds;
    runPass(linker, TraversalPayload::BindVariables);
    // The count includes the last round, which changes nothing: if only the first round changes a
    // tree, folding ends at 2. With max_rounds 0 the group is skipped.
    for (bool changed = true; changed && rounds.folding < options.max_rounds; ++rounds.folding)
    {
        changed = runPass(linker, TraversalPayload::ConstantFolding);
        // The pass stands left of ||, so coercion runs even when folding has already reported a
        // change.
        changed = runPass(linker, TraversalPayload::TypeCoercion) || changed;
    }
    runPass(linker, TraversalPayload::BindVariables, true);
    runPass(linker, TraversalPayload::TypeCheck);
    if (!options.allow_unsafe_operations)
        runPass(linker, TraversalPayload::CheckInDomain);

    for (bool changed = true; changed && rounds.inlining < options.max_rounds; ++rounds.inlining)
    {
        // One payload counts the calls across all items before anything is inlined, since a
        // function may be called from several of them. The counts are taken anew in each round.
        TraversalPayload count(TraversalPayload::CountFunctionCalls);
        count.linker = &linker;
        for (size_t i = 0; i < linker.top_level_defs.size(); ++i)
            traverseItem(*ASTNodeRef(linker.top_level_defs[i]), count);
        bool inlined = false;
        for (size_t i = 0; i < linker.top_level_defs.size(); ++i)
        {
            const ASTNodeRef item = linker.top_level_defs[i];
            // Collected per item just before its inlining, so the names reflect the item as it
            // stands now.
            std::unordered_set<std::string> used_names;
            TraversalPayload collect(TraversalPayload::CollectUsedNames);
            collect.linker = &linker;
            collect.used_names = &used_names;
            traverseItem(*item, collect);
            TraversalPayload inline_calls(TraversalPayload::InlineFunctionCalls);
            inline_calls.linker = &linker;
            inline_calls.used_names = &used_names;
            // The counts are read, not changed: lent to each item's pass rather than copied.
            inline_calls.calls_to_func_count.swap(count.calls_to_func_count);
            traverseItem(*item, inline_calls);
            // Handed back, or the next item would be given an empty map.
            inline_calls.calls_to_func_count.swap(count.calls_to_func_count);
            inlined = inlined || inline_calls.tree_changed;
        }
        if (inlined)
            runPass(linker, TraversalPayload::BindVariables);
        // Marking and removal run over one function at a time, so that no variable is left
        // pointing at a let another function's marking did not see.
        bool removed = false;
        for (size_t i = 0; i < linker.top_level_defs.size(); ++i)
        {
            const ASTNodeRef item = linker.top_level_defs[i];
            TraversalPayload mark(TraversalPayload::MarkUsedLets);
            mark.linker = &linker;
            traverseItem(*item, mark);
            TraversalPayload remove(TraversalPayload::RemoveUnusedLets);
            remove.linker = &linker;
            // Removal relies on the marks just made for this same item; with an empty set it would
            // have nothing to tell used lets by.
            remove.reachable_nodes = mark.reachable_nodes;
            traverseItem(*item, remove);
            removed = removed || remove.tree_changed;
        }
        changed = inlined || removed;
    }
    // Runs last, on the trees as inlining and removal have left them.
    runPass(linker, TraversalPayload::CollectAnonFunctions);
    return rounds;
}

} // namespace PassDriver
