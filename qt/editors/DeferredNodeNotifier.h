#pragma once

#include "api/scene/SceneNode.h"
#include "qt/editors/NodeEdit.h"

#include <QTimer>

#include <cstdint>
#include <utility>

class BaseNodeEditor;

// The deferred pattern of a node-editor page: edits are written into the node at once, under
// the root's mutex, but announced (the page's nodeChanged) at most once per 500 ms tick, so that
// dragging a control does not post an engine update per step. The pending change remembers the
// node it was made on and is announced for that node, also when the page has moved on to
// another node meanwhile; flush announces it at once (a page's pageHidden calls it, before the
// property editor disconnects the page).
//
// A member of the page; its timer is a child of the page, runs from construction to
// destruction, also while the page is hidden, and everything here runs on the GUI thread.
class DeferredNodeNotifier
{
public:
    static const int kIntervalMs = 500;

    explicit DeferredNodeNotifier(BaseNodeEditor& page);
    DeferredNodeNotifier(const DeferredNodeNotifier&) = delete;
    DeferredNodeNotifier& operator=(const DeferredNodeNotifier&) = delete;

    // applyNodeEdit, then marks the change pending. Nothing happens for a null node.
    template <class Write> void edit(const Vestra::SceneNodeRef& node, uint32_t bits, Write&& write)
    {
        if (applyNodeEdit(node.getPointer(), bits, std::forward<Write>(write)))
            markPending(node);
    }

    // Marks a change of the node pending. A change still pending for another node is announced
    // first, so that no node's change is lost.
    void markPending(const Vestra::SceneNodeRef& node);
    bool isPending() const { return pending_node.nonNull(); }
    // Announces a pending change now; nothing when none is pending or while the page's signals
    // are blocked.
    void flush();
    // The timer's tick: flush.
    void timerFired();

    const QTimer& timer() const { return tick; }

private:
    BaseNodeEditor& page;
    QTimer tick;
    Vestra::SceneNodeRef pending_node; // null: nothing pending
};
