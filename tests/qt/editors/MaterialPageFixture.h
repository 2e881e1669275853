#pragma once

// A scene of material and medium nodes for the tests and benchmarks of the material and medium
// pages, with the material window manager and the thumbnail cache published as the main window
// publishes them. Materials are made through the editing model (a UI material of the type, built
// into the node under the root's mutex), so the node holds what the page would build.

#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeMedium.h"
#include "api/scene/SceneNodeRoot.h"
#include "qt/controls/ThumbnailCache.h"
#include "qt/material_editor/UIMaterial.h"
#include "qt/material_editor/UIMaterialWindowManager.h"

#include <functional>
#include <memory>
#include <string>

namespace guitest
{

class MaterialPageScene
{
public:
    MaterialPageScene();
    ~MaterialPageScene();
    MaterialPageScene(const MaterialPageScene&) = delete;
    MaterialPageScene& operator=(const MaterialPageScene&) = delete;

    // A material node of the type under the root; `edit` adjusts the UI material first. A type
    // the model cannot build (outside 0 to 14) leaves the node's default material, and the UI
    // material of that type is cached for the node, as the page would find it.
    Vestra::SceneNodeMaterial& addMaterial(const std::string& name, int type,
                                           const std::function<void(UIMaterial&)>& edit = {});
    Vestra::SceneNodeMedium& addMedium(const std::string& name);
    // Rebuilds the node's material from a UI material, as the main window does after an edit.
    void rebuild(Vestra::SceneNodeMaterial& node, const UIMaterial& material);

    std::unique_ptr<UIMaterialWindowManager> manager;
    std::unique_ptr<ThumbnailCache> cache;
    Vestra::Reference<Vestra::SceneNodeRoot> root;
};

} // namespace guitest
