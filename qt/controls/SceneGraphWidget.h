#pragma once

#include "api/host/Reference.h"
#include "api/scene/SceneNode.h"
#include "api/scene/SceneNodeRoot.h"

#include <QWidget>

// The scene panel: the scene graph's nodes as a tree, with a kind menu, quick filters and a
// search field; a click makes a node the current one.
class SceneGraphWidget : public QWidget
{
    Q_OBJECT

public:
    explicit SceneGraphWidget(QWidget* parent = nullptr);
    ~SceneGraphWidget() override;

    void setRoot(const Vestra::Reference<Vestra::SceneNodeRoot>& root);
    void clear();
    void selectNode(Vestra::SceneNodeUID uid);
    // Filters the tree again, after nodes were added.
    void refilter();

signals:
    void currentNodeChanged(Vestra::SceneNodeRef node);
};
