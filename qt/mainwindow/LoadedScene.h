#pragma once

#include "api/host/Reference.h"
#include "api/scene/SceneNode.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeRoot.h"

// The scene open in the main window: its graph, a copy of its tone-mapping node as loaded (what
// the tone-mapping page's resets go back to), whether it was changed since it was loaded or
// saved, and whether it is a material document shown on the preview sphere of a preview scene.
// The property editor reads the modified mark through the window's record. GUI thread only;
// the graph itself is guarded by the root's mutex.
class LoadedScene
{
public:
    LoadedScene();
    ~LoadedScene();

    LoadedScene(const LoadedScene&) = delete;
    LoadedScene& operator=(const LoadedScene&) = delete;

    // A root: clears the modified mark, takes the root and, when it has a tone-mapping node,
    // a clone of it (without one the earlier clone stays). Null: releases the root and the
    // clone, the mark left as it was.
    void setRoot(const Vestra::Reference<Vestra::SceneNodeRoot>& new_root);
    // Releases the root and the tone-mapping node; the two flags keep their values.
    void clear();
    void setModified(int value) { modified = value; }
    bool isMaterialScene() const { return materialScene; }
    // Set when the open file is a material document (the window's opening of a material
    // file), cleared when it is a scene.
    void setMaterialScene(bool value) { materialScene = value; }
    // For a material document, the first model (depth first) whose lower-cased name holds
    // "preview_sphere instance", among the first 64 that match; null otherwise.
    Vestra::SceneNode* findPreviewObject() const;
    // The first material of that model; null without one.
    Vestra::Reference<Vestra::SceneNodeMaterial> getPreviewMaterial() const;

    int modified;
    Vestra::Reference<Vestra::SceneNodeRoot> root;
    Vestra::SceneNodeRef loadedToneMapping;
    bool materialScene;
};
