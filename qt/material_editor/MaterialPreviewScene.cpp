/*
 * Loads one preview scene file and prepares it to show a material or a medium. The parsed graph
 * must have a material node to put previews into, a camera and tone mapping; otherwise loading
 * throws. A medium node is added, and the constructor then fixes where the UIDs of later copies
 * start. The public loader runs all this inside asSceneParsingError.
 */
#include "qt/material_editor/MaterialPreviewScene.h"

#include "api/parser/SceneParser.h"
#include "api/scene/SceneNodeMetaData.h"
#include "driver/MaterialPreviewScene.h"
#include "foundation/Exception.h"
#include "foundation/FileUtils.h"

const char* const kDefaultPreviewSceneName = "Vestra Material Preview Scene (10cm)";

// Without a root there are no UIDs to stay clear of, and the base is 1.
MaterialPreviewScene::MaterialPreviewScene(
    const Vestra::Reference<Vestra::SceneNodeRoot>& root_,
    const Vestra::Reference<Vestra::SceneNodeMaterial>& material_node,
    const Vestra::Reference<Vestra::SceneNodeMedium>& medium_node, const Vestra::String& name_)
    : root(root_), preview_material_node(material_node), preview_medium_node(medium_node),
      name(name_), copy_uid_base(root_.nonNull() ? root_->getNextUID() : 1)
{
}

MaterialPreviewScene::~MaterialPreviewScene() = default;

namespace
{

MaterialPreviewSceneRef loadScene(const std::string& path, const std::string& resources_dir)
{
    Vestra::SceneParser parser;
    Vestra::SceneDirectories dirs;
    dirs.scene_directory = Vestra::String(FileUtils::getDirectory(path));
    dirs.settings_directory = Vestra::String(resources_dir);
    const Vestra::Reference<Vestra::SceneNodeRoot> root =
        parser.parseSceneFile(Vestra::String(path), dirs, Vestra::String());
    root->loadDependencies(Vestra::String(path));

    Vestra::Vector<Vestra::SceneNode*> found;
    Vestra::Vector<int32_t> types;
    types.push_back(static_cast<int32_t>(Vestra::SceneNodeType::Material));
    // The search is limited to material nodes, which is what makes the static_cast of found[0]
    // below valid.
    root->findNodesByName(Vestra::String("previewmaterial"), found, types);
    if (found.empty())
        throw Vestra::Exception("Failed to find material with name 'previewmaterial'.");
    // The preview set-up writes into the camera and tone-maps with the scene's tone mapping.
    if (root->getCamera().isNull())
        throw Vestra::Exception("The preview scene has no camera.");
    if (root->getTonemapping().isNull())
        throw Vestra::Exception("The preview scene has no tone mapping.");

    // Added before the constructor reads getNextUID, so that copy_uid_base takes this node into
    // account.
    const Vestra::Reference<Vestra::SceneNodeMedium> medium = new Vestra::SceneNodeMedium();
    root->addNode(medium);

    Vestra::String name;
    const Vestra::SceneNodeRef meta = root->getMetaData();
    if (meta.nonNull())
        name = static_cast<const Vestra::SceneNodeMetaData&>(*meta).scene_name;
    // Covers both missing metadata and an empty scene_name. The name also decides the order:
    // loadPreviewScenes compares it with kDefaultPreviewSceneName.
    if (name.empty())
        name = Vestra::String(FileUtils::getFilename(path));
    return new MaterialPreviewScene(root,
                                    Vestra::Reference<Vestra::SceneNodeMaterial>(
                                        static_cast<Vestra::SceneNodeMaterial*>(found[0])),
                                    medium, name);
}

} // namespace

MaterialPreviewSceneRef loadMaterialPreviewSceneFile(const std::string& path,
                                                     const std::string& resources_dir)
{
    return asSceneParsingError([&] { return loadScene(path, resources_dir); });
}
