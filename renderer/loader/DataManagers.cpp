/*
 * Creates the shared caches together and destroys them in a set order.
 */
#include "renderer/loader/DataManagers.h"

#include "graphics/TextureServer.h"
#include "renderer/lights/IESDataCache.h"
#include "renderer/materials/ComplexIOR.h"

DataManagers::DataManagers(const std::string& base_path_)
    : base_path(base_path_), ies_profiles(new IESDataCache()), texture_server(new TextureServer()),
      complex_ior(new ComplexIOR(base_path_))
{
}

// Without the explicit resets, members would be destroyed in reverse order of declaration,
// complex_ior first.
DataManagers::~DataManagers()
{
    // The caches go in the order they were made.
    ies_profiles.reset();
    texture_server.reset();
    complex_ior.reset();
}
