#include "renderer/loader/SceneLoader.h"

#include "api/scene/SceneNodeScatter.h"

namespace Vestra
{

// Scatter nodes strew instances through the world's scatter list, which the world does not
// have yet: a scene holding one fails to load with a message naming the node.
void SceneLoader::buildScatter(SceneNodeScatter* node, SceneLoadContext& context)
{
    (void)context;
    if (node == nullptr)
        throw SceneLoaderExcep("Invalid scatter node.");
    throw SceneLoaderExcep("Scatter node '" + node->getName().toStdString() + "' (UID " +
                           std::to_string(node->getUID()) +
                           "): loading this kind of node is not supported yet.");
}

} // namespace Vestra
