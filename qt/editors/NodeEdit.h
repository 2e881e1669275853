#pragma once

// How a node-editor page writes a scene node while the engine may be rendering from the same
// graph. Qt-free, so that the threading tests can use it without a GUI.

#include "api/host/Lock.h"
#include "api/scene/SceneNode.h"
#include "api/scene/SceneNodeCurve1D.h"
#include "api/scene/SceneNodeRoot.h"

#include <cstdint>
#include <utility>

// The root whose mutex guards the node: the node's own, or for a curve, which stands in no node
// list, that of the render settings holding it. Null when there is none.
inline Vestra::SceneNodeRoot* editRootOf(Vestra::SceneNode* node)
{
    if (Vestra::SceneNodeRoot* root = node->getRoot())
        return root;
    if (node->getType() == Vestra::SceneNodeType::Curve1D)
        if (Vestra::SceneNode* holder = static_cast<Vestra::SceneNodeCurve1D*>(node)->holder)
            return holder->getRoot();
    return nullptr;
}

// Writes one edit into the node. Under a root, the root's mutex is held while the bits are ORed
// into the node's dirty word and write() runs: the render driver reads the graph and clears the
// bits it has applied under the same mutex, so bits of an edit it has not yet applied (a
// geometry rebuild, say) survive a later edit. A node under no root is written without a lock
// and gets no bits. The lock is released before this returns, so the caller announces the
// change with no lock held. A null node is left alone: the result is false, and true once the
// edit was written.
template <class Write> bool applyNodeEdit(Vestra::SceneNode* node, uint32_t bits, Write&& write)
{
    if (!node)
        return false;
    if (Vestra::SceneNodeRoot* root = editRootOf(node))
    {
        Vestra::Lock lock(root->getMutex());
        node->setDirtyFlags(node->getDirtyFlags() | bits);
        // A held curve does not reach its root through its parents: it is registered by hand,
        // so that the driver sees it and clears its bits with the others.
        if (bits != 0 && node->getRoot() != root)
            root->registerChangedNode(node);
        std::forward<Write>(write)();
        return true;
    }
    std::forward<Write>(write)();
    return true;
}
