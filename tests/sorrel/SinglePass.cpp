/*
 * Runs one traversal operation over the top-level definitions of a Linker, with a fresh payload
 * and stack per definition, and merges their tree_changed flags into one answer.
 */
#include "tests/sorrel/SinglePass.h"

#include "sorrel/ast/TraversalPayload.h"
#include "sorrel/nodes/NamedConstant.h"

using namespace Sorrel;

namespace SorrelTest
{

bool runPass(Linker& linker, int32_t operation, bool check_bindings)
{
    bool changed = false;
    // By index: binding may add instances to the list while it runs.
    for (size_t i = 0; i < linker.top_level_defs.size(); ++i)
    {
        // A counted reference of its own, not one into the list: a list that grows during the
        // traversal may move its elements.
        const ASTNodeRef item = linker.top_level_defs[i];
        TraversalPayload payload(static_cast<TraversalPayload::Operation>(operation));
        payload.linker = &linker;
        payload.check_bindings = check_bindings;
        payload.current_named_constant = item->node_type == NodeType::NamedConstant
                                             ? static_cast<NamedConstant*>(item.getPointer())
                                             : nullptr;
        NodeStack stack;
        item->traverse(payload, stack);
        changed = changed || payload.tree_changed;
    }
    return changed;
}

} // namespace SorrelTest
