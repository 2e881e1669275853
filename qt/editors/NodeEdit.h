#pragma once

// How a node-editor page writes a scene node while the engine may be rendering from the same
// graph. Qt-free, so that the threading tests can use it without a GUI.

#include "api/host/Lock.h"
#include "api/scene/SceneNode.h"
#include "api/scene/SceneNodeRoot.h"

#include <cstdint>
#include <utility>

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
    if (Vestra::SceneNodeRoot* root = node->getRoot())
    {
        Vestra::Lock lock(root->getMutex());
        node->setDirtyFlags(node->getDirtyFlags() | bits);
        std::forward<Write>(write)();
        return true;
    }
    std::forward<Write>(write)();
    return true;
}
