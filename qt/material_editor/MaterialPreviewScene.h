#pragma once

#include "api/host/Reference.h"
#include "api/host/String.h"
#include "api/scene/SceneNode.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeMedium.h"
#include "api/scene/SceneNodeRoot.h"
#include "foundation/RefCounted.h"
#include "foundation/RefPtr.h"

#include <string>

// One installed scene in which materials and media are previewed: its parsed graph, held for
// the life of the preview manager, the material node whose material the previewed one replaces,
// and a medium node of its own for previewed media. GUI thread only; the preview renderer's
// engine threads read the graph while a preview of it renders, so the preview manager changes
// it only under the root's mutex, or while no preview of it renders.
class MaterialPreviewScene : public RefCounted
{
public:
    MaterialPreviewScene(const Vestra::Reference<Vestra::SceneNodeRoot>& root,
                         const Vestra::Reference<Vestra::SceneNodeMaterial>& material_node,
                         const Vestra::Reference<Vestra::SceneNodeMedium>& medium_node,
                         const Vestra::String& name);
    ~MaterialPreviewScene() override;

    Vestra::Reference<Vestra::SceneNodeRoot> root;
    // The scene's material named "previewmaterial" (the first, depth first).
    Vestra::Reference<Vestra::SceneNodeMaterial> preview_material_node;
    // A default medium node added to the graph by the loader.
    Vestra::Reference<Vestra::SceneNodeMedium> preview_medium_node;
    // The scene's own name (its metadata's scene_name), else its file name.
    Vestra::String name;
    // The UIDs of the copies of previewed nodes start here: the copy of the main scene's node
    // of UID u has UID u + copy_uid_base, past every UID the scene file gave.
    Vestra::SceneNodeUID copy_uid_base;
};

typedef RefPtr<MaterialPreviewScene> MaterialPreviewSceneRef;

// The name of the installed preview scene that comes first in the list.
extern const char* const kDefaultPreviewSceneName;

// Loads one preview scene file, its relative paths against its own folder and the settings
// overrides from the resources folder. Throws Vestra::Exception "Scene parsing error: " + the
// cause for a file that does not parse, has no material named "previewmaterial" (in any letter
// case, anywhere in the name), no camera or no tone mapping.
MaterialPreviewSceneRef loadMaterialPreviewSceneFile(const std::string& path,
                                                     const std::string& resources_dir);
