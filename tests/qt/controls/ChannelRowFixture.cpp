// The parser's headers come before Qt's, whose "slots" keyword they use as a name.
#include "tests/qt/material_editor/MaterialFixtures.h"

#include "tests/qt/controls/ChannelRowFixture.h"

#include "api/materials/CompoundMaterials.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeMedium.h"
#include "tests/qt/support/GuiTestEnvironment.h"

#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <stdexcept>

namespace guitest
{

namespace
{

// Walks the nodes in the root's order, skips null entries and returns the first match. It throws
// instead of returning a null node, so a scene that came back incomplete stops the constructor and
// no row is bound to nothing.
Vestra::SceneNodeRef firstNodeOfType(Vestra::SceneNodeRoot& root, Vestra::SceneNodeType type)
{
    for (const Vestra::SceneNodeRef& node : root.nodes)
        if (node.nonNull() && node->getType() == type)
            return node;
    throw std::runtime_error("the parsed scene lost a node");
}

} // namespace

// The suffix spells the micro sign as its two UTF-8 bytes, c2 b5. The scale is the size of one
// displayed unit in the record's unit, so a thickness stored as 2.5e-6 reads 2.5 in the row.
ChannelRowWindow::ChannelRowWindow()
    : manager(new UIMaterialWindowManager()),
      cache(new ThumbnailCache(resourcesDir().toStdString())),
      micrometres("Micrometres", QString::fromUtf8(" \xc2\xb5m"), 1e-6), metres("Metres", " m", 1.0)
{
    UIMaterialWindowManager::setInstance(manager.get());
    ThumbnailCache::setInstance(cache.get());

    // The scene as a user's file gives it: written, parsed and linked by the landed code.
    Vestra::Reference<Vestra::SceneNodeRoot> built = new Vestra::SceneNodeRoot();
    // A coating over a diffuse substrate, as the editor makes them.
    Vestra::Reference<Vestra::SceneNodeMaterial> substrate = new Vestra::SceneNodeMaterial();
    substrate->material = UIMaterial(false).buildMaterial(built);
    substrate->setName("substrate");
    built->addNode(substrate);
    UIMaterial fresh(false);
    fresh.material_type = Vestra::Material::Coating;
    // The coating refers to its substrate by UID, so the substrate node has to exist before this
    // line.
    fresh.substrate_material_uid = substrate->getUID();
    fresh.setName("coat");
    Vestra::Reference<Vestra::SceneNodeMaterial> material_node_built =
        new Vestra::SceneNodeMaterial();
    material_node_built->material = fresh.buildMaterial(built);
    material_node_built->setName("coat");
    built->addNode(material_node_built);
    built->addNode(new Vestra::SceneNodeMedium());
    // From here on only the parsed copy is used, and the nodes must be looked up again in it. The
    // coating is found by name because the scene holds two material nodes, the medium by type
    // because there is one and it was given no name.
    root = uimaterialtest::writeAndParse(*built, file("rows.vrs"), dir.path().toStdString());
    material_node = uimaterialtest::materialNodeNamed(*root, "coat");
    if (material_node.isNull())
        throw std::runtime_error("the parsed scene lost the coating");
    medium_node = firstNodeOfType(*root, Vestra::SceneNodeType::Medium);
    material = manager->getUIMaterial(material_node);
    medium = manager->getUIMedium(medium_node);
    // bindAll() dereferences both records without a check, so a missing one has to stop the
    // constructor here.
    if (material.isNull() || medium.isNull() || material->material_type != 11)
        throw std::runtime_error("the window manager made no coating and medium");

    // The window is the parent of every row and deletes them, which is why the members are plain
    // pointers. It is declared after the manager, the cache and the records, so it is destroyed
    // before them.
    auto* layout = new QVBoxLayout(&window);
    thickness = new WavelengthIndependentControl2(&window);
    roughness = new WavelengthIndependentControl2(&window);
    absorption = new WavelengthDependentControl2(&window);
    emission = new WavelengthDependentControl2(&window);
    displacement = new DisplacementControl2(&window);
    bump = new DisplacementControl2(&window);
    normal = new Vec3ParamControl(&window);
    medium_absorption = new VolumeControl2(&window);
    scattering = new VolumeControl2(&window);
    // The list type is spelled out because the rows belong to five different classes and share
    // only the QWidget base.
    for (QWidget* row :
         std::initializer_list<QWidget*>{thickness, roughness, absorption, emission, displacement,
                                         bump, normal, medium_absorption, scattering})
        layout->addWidget(row);
    bindAll();
    window.resize(600, 400);
}

// The editor windows are closed while the manager is still published, and both instances are
// withdrawn before the unique_ptr members delete the objects behind them.
ChannelRowWindow::~ChannelRowWindow()
{
    manager->closeEditorWindows();
    UIMaterialWindowManager::clearInstance();
    ThumbnailCache::clearInstance();
}

void ChannelRowWindow::bindAll()
{
    const Vestra::SceneNodeUID uid = material_node->getUID();
    const Vestra::SceneNodeUID medium_uid = medium_node->getUID();
    thickness->setParam(material->thickness, "Thickness:", uid, micrometres);
    // A default DisplayUnit has scale 1 and no suffix, so the roughness is shown as stored.
    roughness->setParam(material->roughness, "Roughness:", uid, DisplayUnit());
    absorption->setParam(material->absorption, "Absorption:", uid);
    emission->setParam(material->emission, "Emission:", uid);
    displacement->setParam(material->displacement, "Displacement:", uid, metres);
    bump->setParam(material->bump, "Bump:", uid, metres);
    normal->setParam(material->normal_map, "Normal Map:", uid);
    medium_absorption->setParam(medium->absorption, "Absorption:", medium_uid);
    scattering->setParam(medium->scattering, "Scattering:", medium_uid);
}

// Only builds the path and creates nothing. The folder goes away with dir, so the path is of use
// only while this window exists.
std::string ChannelRowWindow::file(const std::string& name) const
{
    return dir.path().toStdString() + "/" + name;
}

} // namespace guitest
