#include "qt/editors/DeferredNodeNotifier.h"

#include "qt/editors/BaseNodeEditor.h"

DeferredNodeNotifier::DeferredNodeNotifier(BaseNodeEditor& page_) : page(page_), tick(&page_)
{
    tick.setInterval(kIntervalMs);
    tick.setSingleShot(false);
    QObject::connect(&tick, &QTimer::timeout, &page_, [this] { timerFired(); });
    tick.start();
}

void DeferredNodeNotifier::markPending(const Vestra::SceneNodeRef& node)
{
    if (pending_node.nonNull() && pending_node != node)
        flush();
    pending_node = node;
}

void DeferredNodeNotifier::flush()
{
    // A page whose signals are blocked (it is being filled) would drop the announcement: the
    // change stays pending for the next tick instead.
    if (pending_node.isNull() || page.signalsBlocked())
        return;
    // Cleared before the emission, so that a receiver that edits again starts a new change.
    const Vestra::SceneNodeRef node = std::move(pending_node); // leaves pending_node null
    emit page.nodeChanged(node);
}

void DeferredNodeNotifier::timerFired()
{
    flush();
}
