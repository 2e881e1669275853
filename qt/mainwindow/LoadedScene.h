#pragma once

#include "api/host/Reference.h"
#include "api/scene/SceneNode.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeRoot.h"

// The scene open in the main window: its graph, a reference to its tone-mapping node, whether it
// was changed since it was loaded or saved, and whether it is a material document shown in a
// preview scene. The property editor reads the modified mark through the window's record.
class LoadedScene
{
public:
    LoadedScene();
    ~LoadedScene();

    LoadedScene(const LoadedScene&) = delete;
    LoadedScene& operator=(const LoadedScene&) = delete;

    // Takes the root (null allowed) and finds its tone-mapping node.
    void setRoot(const Vestra::Reference<Vestra::SceneNodeRoot>& new_root);
    // Releases the root and the tone-mapping node; the two flags keep their values.
    void clear();
    void setModified(int value) { modified = value; }
    bool isMaterialScene() const { return materialScene; }
    // The preview object of a material document; null when there is none.
    Vestra::SceneNode* findPreviewObject() const;
    // The material of that object; null when there is none.
    Vestra::Reference<Vestra::SceneNodeMaterial> getPreviewMaterial() const;

    int modified;
    Vestra::Reference<Vestra::SceneNodeRoot> root;
    Vestra::SceneNodeRef loadedToneMapping;
    bool materialScene;
};
