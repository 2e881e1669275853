/*
 * Collects the material nodes a material refers to and searches for a chain of references that
 * closes on itself. Both materialReferences overloads give direct links only, read from the UI
 * model by type code or from the API object by its class; materials without links give an empty
 * list. referencesLeadBack follows such lists to any depth through the callback it is given, so it
 * needs no access to the scene itself.
 */
#include "qt/editors/MaterialCycles.h"

#include "api/materials/CompoundMaterials.h"
#include "api/scene/SceneNodeMaterial.h"

#include <unordered_map>

using Vestra::SceneNodeUID;

namespace
{

const SceneNodeUID kNone = 0xFFFFFFFFu;

void addUID(std::vector<SceneNodeUID>& out, SceneNodeUID uid)
{
    if (uid != kNone)
        out.push_back(uid);
}

void addNode(std::vector<SceneNodeUID>& out, const Vestra::Reference<Vestra::SceneNodeMaterial>& node)
{
    if (node.nonNull())
        addUID(out, node->getUID());
}

} // namespace

std::vector<SceneNodeUID> materialReferences(const UIMaterial& material, int type)
{
    std::vector<SceneNodeUID> out;
    switch (type)
    {
    case 0:
        addUID(out, material.a_mat_uid);
        addUID(out, material.b_mat_uid);
        break;
    case 9:
        for (SceneNodeUID uid : material.mat_uids)
            addUID(out, uid);
        break;
    case 11:
        addUID(out, material.substrate_material_uid);
        break;
    case 12:
        addUID(out, material.front_material_uid);
        addUID(out, material.back_material_uid);
        break;
    default:
        break;
    }
    return out;
}

std::vector<SceneNodeUID> materialReferences(const Vestra::Material& material)
{
    std::vector<SceneNodeUID> out;
    if (const auto* blend = dynamic_cast<const Vestra::BlendMaterial*>(&material))
    {
        addNode(out, blend->a_node);
        addNode(out, blend->b_node);
    }
    else if (const auto* sum = dynamic_cast<const Vestra::SumMaterial*>(&material))
    {
        for (size_t i = 0; i < sum->mat_nodes.size(); ++i)
            addNode(out, sum->mat_nodes[i]);
    }
    else if (const auto* coating = dynamic_cast<const Vestra::CoatingMaterial*>(&material))
        addNode(out, coating->substrate_node);
    else if (const auto* thin = dynamic_cast<const Vestra::DoubleSidedThinMaterial*>(&material))
    {
        addNode(out, thin->front_node);
        addNode(out, thin->back_node);
    }
    return out;
}

bool referencesLeadBack(SceneNodeUID self, const std::vector<SceneNodeUID>& start,
                        const ReferencesOf& references_of)
{
    // Three colours: absent = not reached, false = on the current chain, true = searched.
    std::unordered_map<SceneNodeUID, bool> state;
    // The starting material counts as on the chain from the outset, so any path that reaches it
    // closes a cycle.
    state[self] = false;
    struct Frame
    {
        SceneNodeUID uid;
        std::vector<SceneNodeUID> next;
        size_t i;
    };
    std::vector<Frame> stack;
    // Steps onto a node: true when it closes a chain; a node not reached before is pushed.
    const auto enter = [&](SceneNodeUID uid)
    {
        if (uid == kNone)
            return false;
        // With 2 leading to 3 and 4, and both of those to 5, the second visit finds 5 already true
        // and goes on: a shared child is no cycle. A false entry is still on the stack or is self,
        // and does close one.
        const auto seen = state.find(uid);
        if (seen != state.end())
            return !seen->second;
        state[uid] = false;
        stack.push_back(Frame{uid, references_of(uid), 0});
        return false;
    };
    for (SceneNodeUID first : start)
    {
        if (enter(first))
            return true;
        while (!stack.empty())
        {
            // This reference may dangle once enter pushes a frame, as the vector can reallocate.
            // The index is therefore advanced before the call, and top is fetched afresh on each
            // round.
            Frame& top = stack.back();
            if (top.i == top.next.size())
            {
                state[top.uid] = true;
                stack.pop_back();
            }
            else if (enter(top.next[top.i++]))
                return true;
        }
    }
    return false;
}
