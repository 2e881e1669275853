/*
 * Each helper allocates nodes with new, sets them up, adds them to the given root and returns
 * references, so a caller can hand the results straight to a page. Materials go under the root
 * before the model or background node that refers to them.
 */
#include "tests/qt/editors/NodePageScenes.h"

#include "api/scene/SceneNodeBackgroundSettings.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeMesh.h"
#include "api/scene/SceneNodeModel.h"
#include "qt/material_editor/UIMaterial.h"

#include <string>

namespace guitest
{

using Vestra::SceneNodeRef;

std::vector<SceneNodeRef> modelsWithMaterialSlots(Vestra::SceneNodeRoot& root, int models,
                                                  int slot_count)
{
    std::vector<SceneNodeRef> made;
    for (int m = 0; m < models; ++m)
    {
        auto* model = new Vestra::SceneNodeModel();
        model->rotation = new Vestra::AxisRotation(0, 0, 1, 0);
        for (int i = 0; i < slot_count; ++i)
        {
            auto* material = new Vestra::SceneNodeMaterial();
            // The numbering restarts for each model, so two models with 20 slots give 40 material
            // nodes but only the names "material 0" to "material 19". Code that needs one
            // particular node must go by the reference, not the name.
            material->setName(Vestra::String("material " + std::to_string(i)));
            root.addNode(SceneNodeRef(material));
            model->setMaterial(size_t(i), SceneNodeRef(material));
        }
        root.addNode(SceneNodeRef(model));
        made.push_back(SceneNodeRef(model));
    }
    return made;
}

SceneNodeRef meshWithTriangles(Vestra::SceneNodeRoot& root, size_t triangles)
{
    auto* mesh = new Vestra::SceneNodeMesh();
    mesh->mesh = new Vestra::Mesh();
    // Only the count is set; no corner indices or vertices are written here.
    mesh->mesh->triangles.resize(triangles);
    root.addNode(SceneNodeRef(mesh));
    return SceneNodeRef(mesh);
}

std::vector<SceneNodeRef> environmentMapNodes(Vestra::Reference<Vestra::SceneNodeRoot> root,
                                              int count)
{
    std::vector<SceneNodeRef> made;
    for (int k = 0; k < count; ++k)
    {
        auto* node = new Vestra::SceneNodeBackgroundSettings();
        UIMaterial map(true);
        // The index keeps the paths apart: a count of 2 gives /maps/sky_0.exr and /maps/sky_1.exr.
        map.emission->texture->path = "/maps/sky_" + std::to_string(k) + ".exr";
        node->background_material = map.buildMaterial(root);
        root->addNode(SceneNodeRef(node));
        made.push_back(SceneNodeRef(node));
    }
    return made;
}

} // namespace guitest
