#include "renderer/loader/SceneLoader.h"

// Stands in for the material builders until they land: a scene whose objects need a material
// that is not already in the loader's cache fails to load with a clear message.

namespace Vestra
{

RefPtr<::Material> SceneLoader::getMaterial(Material* material, SceneLoadContext& context,
                                            SceneNodeUID uid, bool wrap_alpha)
{
    (void)material;
    (void)context;
    (void)wrap_alpha;
    throw SceneLoaderExcep("Material node (UID " + std::to_string(uid) +
                           "): building materials is not supported yet.");
}

} // namespace Vestra
