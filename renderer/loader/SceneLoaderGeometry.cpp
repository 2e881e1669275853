#include "renderer/loader/SceneLoader.h"

#include "api/scene/SceneNodeBackgroundSettings.h"
#include "api/scene/SceneNodeModel.h"
#include "api/scene/SceneNodeParametricSurface.h"
#include "api/scene/SceneNodeScatter.h"
#include "api/scene/SceneNodeSectionPlane.h"
#include "api/scene/SceneNodeSphere.h"
#include "renderer/geometry/RayMesh.h"
#include "renderer/world/Object.h"

// The builders the walk calls for the nodes that place things in the world. Until they exist, a
// scene holding such a node fails to load with a message naming the node, rather than loading
// without it.

namespace Vestra
{

namespace
{

[[noreturn]] void notSupportedYet(const char* kind, const SceneNode* node)
{
    throw SceneLoaderExcep(std::string(kind) + " node '" + node->getName().toStdString() +
                           "' (UID " + std::to_string(node->getUID()) +
                           "): loading this kind of node is not supported yet.");
}

} // namespace

RefPtr<::Object> SceneLoader::buildModel(SceneNodeModel* node, SceneLoadContext& context)
{
    (void)context;
    notSupportedYet("Model", node);
}

void SceneLoader::buildScatter(SceneNodeScatter* node, SceneLoadContext& context)
{
    (void)context;
    notSupportedYet("Scatter", node);
}

void SceneLoader::buildSphere(SceneNodeSphere* node, SceneLoadContext& context)
{
    (void)context;
    notSupportedYet("Sphere", node);
}

RefPtr<::RayMesh> SceneLoader::buildParametricSurface(SceneNodeParametricSurface* node,
                                                      SceneLoadContext& context)
{
    (void)context;
    notSupportedYet("Parametric surface", node);
}

void SceneLoader::buildBackground(SceneNodeBackgroundSettings* node, SceneLoadContext& context)
{
    (void)context;
    notSupportedYet("Background settings", node);
}

void SceneLoader::buildSectionPlane(SceneNodeSectionPlane* node, SceneLoadContext& context)
{
    (void)context;
    notSupportedYet("Section plane", node);
}

} // namespace Vestra
