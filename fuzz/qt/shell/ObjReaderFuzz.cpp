// Any bytes as an OBJ file for Import Model: the parse either fails with the importer's or the
// mesh's exception and the scene is untouched, or the addition gives exactly the mesh node, its
// material nodes in order and the model node last, referring to them.

#include "api/host/VestraException.h"
#include "api/scene/SceneNodeCamera.h"
#include "api/scene/SceneNodeModel.h"
#include "foundation/Exception.h"
#include "qt/shell/ObjReader.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace Vestra;
    Reference<SceneNodeRoot> root(new SceneNodeRoot());
    root->addNode(SceneNodeRef(new SceneNodeCamera()));
    const SceneNodeUID next = root->getNextUID();
    Reference<Mesh> mesh;
    try
    {
        mesh = ObjReader::parseMemory(reinterpret_cast<const char*>(data), size, "fuzz.obj");
    }
    catch (const Vestra::Exception&)
    {
    }
    catch (const VestraException&)
    {
    }
    if (mesh.isNull())
    {
        if (root->nodes.size() != 1 || root->getNextUID() != next)
            abort();
        return 0;
    }
    ObjReader::addToScene(mesh, *root);
    const size_t materials = mesh->used_materials.size();
    if (root->nodes.size() != 3 + materials)
        abort();
    if (root->nodes[1]->getType() != SceneNodeType::Mesh)
        abort();
    auto* model = dynamic_cast<SceneNodeModel*>(root->nodes.back().getPointer());
    if (!model || model->geometry.getPointer() != root->nodes[1].getPointer() ||
        model->materials.size() != materials)
        abort();
    for (size_t i = 0; i < materials; ++i)
        if (root->nodes[2 + i]->getType() != SceneNodeType::Material ||
            model->materials[i].getPointer() != root->nodes[2 + i].getPointer() ||
            !(root->nodes[2 + i]->getName() == mesh->used_materials[i]))
            abort();
    return 0;
}
