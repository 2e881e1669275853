#pragma once

#include "api/scene/SceneNode.h"
#include "foundation/Singleton.h"
#include "qt/material_editor/UIMaterial.h"

#include <QObject>

#include <string>

// The one keeper of the GUI's editing models of scene nodes and of the editor windows opened on
// them (textures, shaders). The main window makes and publishes it and deletes it; GUI thread
// only.
class UIMaterialWindowManager : public QObject, public Singleton<UIMaterialWindowManager>
{
    Q_OBJECT

public:
    UIMaterialWindowManager();
    ~UIMaterialWindowManager() override;

    // The editing model of a material node, made when absent; null for another kind of node.
    UIMaterialRef getUIMaterial(const Vestra::SceneNodeRef& node);
    // Forgets every editing model.
    void clearUINodes();
    void closeEditorWindows();

signals:
    // A file that scenes use was changed by an editor window: its users must read it again.
    void resourceInvalidated(const std::string& path);
};
