#pragma once

#include "api/scene/SceneNode.h"

#include <QWidget>

class MaterialPreviewManager;

// The material preview panel: a rendered preview of the current material node.
class PreviewWidget : public QWidget
{
    Q_OBJECT

public:
    explicit PreviewWidget(QWidget* parent = nullptr);
    ~PreviewWidget() override;

    void setPreviewManager(MaterialPreviewManager* manager);
    void setNode(const Vestra::SceneNodeRef& node);
    Vestra::SceneNodeRef getNode() const { return node; }
    // The node changed: its preview is rendered again.
    void nodeChanged(const Vestra::SceneNodeRef& node);

private:
    Vestra::SceneNodeRef node;
};
