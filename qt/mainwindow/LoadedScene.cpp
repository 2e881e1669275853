/*
 * Holds the open document's graph beside a clone of its tone-mapping node, taken as the root is
 * set so that later edits of the graph leave the reset values alone, and looks up the preview
 * model and its material on demand.
 */
#include "qt/mainwindow/LoadedScene.h"

#include "api/scene/SceneNodeModel.h"

LoadedScene::LoadedScene() : modified(0), materialScene(false) {}

LoadedScene::~LoadedScene() = default;

void LoadedScene::setRoot(const Vestra::Reference<Vestra::SceneNodeRoot>& new_root)
{
    if (new_root.isNull())
    {
        clear();
        return;
    }
    modified = 0;
    root = new_root;
    const Vestra::SceneNodeRef tone_mapping = root->getTonemapping();
    if (!tone_mapping.isNull())
        loadedToneMapping = tone_mapping->clone();
}

void LoadedScene::clear()
{
    root = Vestra::Reference<Vestra::SceneNodeRoot>();
    loadedToneMapping = Vestra::SceneNodeRef();
}

Vestra::SceneNode* LoadedScene::findPreviewObject() const
{
    if (!materialScene || root.isNull())
        return nullptr;
    Vestra::Vector<Vestra::SceneNode*> found;
    Vestra::Vector<int32_t> types;
    types.push_back(static_cast<int32_t>(Vestra::SceneNodeType::Model));
    root->findNodesByName(Vestra::String("preview_sphere instance"), found, types);
    return found.empty() ? nullptr : found[0];
}

Vestra::Reference<Vestra::SceneNodeMaterial> LoadedScene::getPreviewMaterial() const
{
    // The cast passes a null node through as null, so the one test below covers no preview scene,
    // no match and a node of another class.
    const auto* model = dynamic_cast<const Vestra::SceneNodeModel*>(findPreviewObject());
    if (!model || model->materials.empty())
        return Vestra::Reference<Vestra::SceneNodeMaterial>();
    return Vestra::Reference<Vestra::SceneNodeMaterial>(
        dynamic_cast<Vestra::SceneNodeMaterial*>(model->materials[0].getPointer()));
}
