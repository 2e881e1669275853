#pragma once

#include "api/scene/SceneNode.h"
#include "qt/controls/ValueMetaTypes.h"
#include "qt/editors/NodeEdit.h"

#include <QMetaType>
#include <QWidget>

#include <cstdint>
#include <utility>

// Registers the types that node-editor signals carry (Vestra::SceneNodeRef, Vestra::SceneNodeUID
// and the value types of ValueMetaTypes.h), so that they pass queued connections and signal
// spies. Idempotent; every page's constructor calls it.
void registerNodeEditorMetaTypes();

// The base of every page of the property editor. One instance serves every node of its type:
// the property editor calls pageHidden on the page it leaves, then setNode with the node it
// shows (never null), and forwards the panel's visibility.
//
// A page fills its widgets in setNode with its own signals and each widget's blocked, so that
// filling never announces a change. It writes a node in one of two ways: at once
// (editNodeNow: written under the root's mutex, then announced), or deferred (a
// DeferredNodeNotifier folds the edits of 500 ms into one announcement).
class BaseNodeEditor : public QWidget
{
    Q_OBJECT

public:
    explicit BaseNodeEditor(QWidget* parent = nullptr);
    ~BaseNodeEditor() override;

    // The scene-node type code of the nodes the page edits.
    virtual int nodeType() const = 0;
    // Binds the page to the node and fills its widgets without emitting.
    virtual void setNode(Vestra::SceneNodeRef node) = 0;
    // Called on the page the property editor leaves, before it disconnects the page.
    virtual void pageHidden();
    // The property panel was shown or hidden.
    virtual void visibilityChanged(bool visible);

signals:
    void nodeChanged(Vestra::SceneNodeRef node);
    void showNode(Vestra::SceneNodeRef node);
    void nodeAdded();

protected:
    // The immediate pattern: applyNodeEdit, then nodeChanged with the lock released. Nothing
    // happens for a null node.
    template <class Write>
    void editNodeNow(const Vestra::SceneNodeRef& node, uint32_t bits, Write&& write)
    {
        if (applyNodeEdit(node.getPointer(), bits, std::forward<Write>(write)))
            emit nodeChanged(node);
    }
};
