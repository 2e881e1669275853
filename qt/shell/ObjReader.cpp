/*
 * Turns a Wavefront OBJ file, or the same text in memory, into a mesh and hangs it in a scene as a
 * mesh node, one material node per used material name and a model node that ties them together.
 * The parsing half takes no lock and does not see the scene; the adding half takes the root's
 * mutex. read runs them in that order, so an exception from the parser leaves before the root is
 * touched.
 */
#include "qt/shell/ObjReader.h"

#include "api/files/MTLLibrary.h"
#include "api/files/OBJImporter.h"
#include "api/host/Lock.h"
#include "api/materials/MaterialClasses.h"
#include "api/materials/Spectrum.h"
#include "api/materials/WavelengthDependentParam.h"
#include "api/scene/KeyFrame.h"
#include "api/scene/Rotation.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeMesh.h"
#include "api/scene/SceneNodeModel.h"

namespace ObjReader
{

using namespace Vestra;

Reference<Mesh> parse(const std::string& path)
{
    Reference<Mesh> mesh(new Mesh());
    // A local that goes on return: whatever the importer puts into it does not reach the caller,
    // who gets the mesh alone.
    MTLLibrary library;
    MeshFile::readOBJ(path, *mesh, false, library, 1.0f);
    return mesh;
}

Reference<Mesh> parseMemory(const char* data, uint64_t size, const std::string& path)
{
    Reference<Mesh> mesh(new Mesh());
    MTLLibrary library;
    MeshFile::readOBJFromMemory(data, size, path, *mesh, false, library, 1.0f);
    return mesh;
}

void addToScene(const Reference<Mesh>& mesh, SceneNodeRoot& root)
{
    // Everything is built before the first addition, so that a failure (no identifier left)
    // can only come from addNode itself.
    Reference<SceneNodeMesh> mesh_node(new SceneNodeMesh());
    mesh_node->mesh = mesh;
    mesh_node->normal_smoothing = true;

    Vector<SceneNodeRef> materials;
    // Position links a name to its node: materials[i] stands for used_materials[i], and the model
    // receives the list in that order.
    for (size_t i = 0; i < mesh->used_materials.size(); ++i)
    {
        Reference<DiffuseMaterial> diffuse(new DiffuseMaterial());
        diffuse->albedo = Reference<WavelengthDependentParam>(new ConstantWavelengthDependentParam(
            Reference<Spectrum>(new RGBSpectrum(0.8, 0.8, 0.8, 2.2))));
        Reference<SceneNodeMaterial> node(new SceneNodeMaterial());
        node->material = Reference<Material>(diffuse.getPointer());
        node->setName(mesh->used_materials[i]);
        materials.push_back(SceneNodeRef(node));
    }

    Reference<SceneNodeModel> model(new SceneNodeModel());
    model->keyframes.push_back(KeyFrame());
    model->rotation = Reference<Rotation>(new MatrixRotation());

    // Held to the end of the function, so that no thread that takes the mutex sees half an import.
    Lock lock(root.getMutex());
    // Marked after each addition: only a node that has its root is registered as changed.
    root.addNode(SceneNodeRef(mesh_node));
    mesh_node->setDirtyFlags(mesh_node->getDirtyFlags() | 1);
    model->setGeometry(SceneNodeRef(mesh_node));
    for (size_t i = 0; i < materials.size(); ++i)
    {
        root.addNode(materials[i]);
        materials[i]->setDirtyFlags(materials[i]->getDirtyFlags() | 1);
    }
    model->setMaterials(materials);
    // The model goes in last, when the nodes it refers to are in the root already.
    root.addNode(SceneNodeRef(model));
    model->setDirtyFlags(model->getDirtyFlags() | 1);
}

void read(const std::string& path, const Reference<SceneNodeRoot>& root)
{
    const Reference<Mesh> mesh = parse(path);
    addToScene(mesh, *root);
}

} // namespace ObjReader
