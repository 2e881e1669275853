#include "qt/mainwindow/LoadedScene.h"

LoadedScene::LoadedScene() : modified(0), materialScene(false) {}

LoadedScene::~LoadedScene() = default;

void LoadedScene::setRoot(const Vestra::Reference<Vestra::SceneNodeRoot>&) {}

void LoadedScene::clear() {}

Vestra::SceneNode* LoadedScene::findPreviewObject() const
{
    return nullptr;
}

Vestra::Reference<Vestra::SceneNodeMaterial> LoadedScene::getPreviewMaterial() const
{
    return Vestra::Reference<Vestra::SceneNodeMaterial>();
}
