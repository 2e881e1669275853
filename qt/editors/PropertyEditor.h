#pragma once

#include "api/scene/SceneNode.h"
#include "qt/editors/BaseNodeEditor.h"

#include <QStringList>
#include <QWidget>

class LoadedScene;

// The property panel: one node-editor page per scene-node type, showing the page of the node
// chosen in the scene graph, with a history of the nodes shown. Passes the pages' edits on to
// the main window.
class PropertyEditor : public QWidget
{
    Q_OBJECT

public:
    explicit PropertyEditor(QWidget* parent = nullptr);
    ~PropertyEditor() override;

    // Makes and registers the pages.
    void createPages();
    // The main window's open-scene record, read for its modified mark.
    void setLoadedScene(LoadedScene* scene);
    void setCameraResponseFunctionNames(const QStringList& names);
    // Shows the node's page (none for null) and remembers the node.
    void showNodeAndAddToHistory(Vestra::SceneNodeRef node);
    void clearHistory();

public slots:
    // Refills the page showing the node, which changed elsewhere.
    void nodeUpdated(const Vestra::SceneNodeRef& node);
    // The panel was shown or hidden.
    void visibilityChanged(bool visible);

signals:
    void nodeChanged(Vestra::SceneNodeRef node);
    void pickFocusPoint();
    void nodeAdded();
    void currentNodeChanged(Vestra::SceneNodeRef node);
};
