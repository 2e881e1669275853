/*
 * Builds a scene root with material and medium nodes under it, and publishes one window manager
 * and one thumbnail cache as the current instances while the scene object lives. A new material
 * starts as a UI material that the caller's callback may adjust; its node joins the root first,
 * and only then does rebuild() build the node's material against that root.
 */
#include "tests/qt/editors/MaterialPageFixture.h"

#include "api/host/Lock.h"
#include "tests/qt/support/GuiTestEnvironment.h"

namespace guitest
{

MaterialPageScene::MaterialPageScene()
    : manager(new UIMaterialWindowManager()),
      cache(new ThumbnailCache(resourcesDir().toStdString())), root(new Vestra::SceneNodeRoot())
{
    UIMaterialWindowManager::setInstance(manager.get());
    ThumbnailCache::setInstance(cache.get());
}

MaterialPageScene::~MaterialPageScene()
{
    // Unpublishes both pointers before the members that own the objects are destroyed, so no later
    // lookup reaches a deleted one.
    UIMaterialWindowManager::setInstance(nullptr);
    ThumbnailCache::setInstance(nullptr);
}

Vestra::SceneNodeMaterial& MaterialPageScene::addMaterial(const std::string& name, int type,
                                                          const std::function<void(UIMaterial&)>& edit)
{
    UIMaterialRef ui = new UIMaterial(false);
    ui->material_type = type;
    ui->setName(name);
    if (edit)
        edit(*ui);
    Vestra::Reference<Vestra::SceneNodeMaterial> node = new Vestra::SceneNodeMaterial();
    node->setName(Vestra::String(name));
    root->addNode(node);
    if (type >= 0 && type <= 14)
        rebuild(*node, *ui);
    else
        manager->addUINode(ui, node->getUID());
    return *node;
}

Vestra::SceneNodeMedium& MaterialPageScene::addMedium(const std::string& name)
{
    Vestra::Reference<Vestra::SceneNodeMedium> node = new Vestra::SceneNodeMedium();
    node->setName(Vestra::String(name));
    root->addNode(node);
    return *node;
}

void MaterialPageScene::rebuild(Vestra::SceneNodeMaterial& node, const UIMaterial& material)
{
    Vestra::Lock lock(root->getMutex());
    node.material = material.buildMaterial(root);
}

} // namespace guitest
