#include "renderer/loader/DataManagers.h"

#include "graphics/TextureServer.h"

DataManagers::DataManagers(const std::string& base_path_)
    : base_path(base_path_), texture_server(new TextureServer())
{
}

DataManagers::~DataManagers() {}
