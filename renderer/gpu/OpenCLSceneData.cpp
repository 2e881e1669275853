/*
 * Starts a scene record from borrowed world and settings pointers and the given directories; its
 * arrays and maps begin empty.
 */
#include "renderer/gpu/OpenCLSceneData.h"

OpenCLSceneData::OpenCLSceneData(World* world_, const RendererSettings* render_settings_,
                                 const std::string& base_dir_, const std::string& log_dir_,
                                 const std::string& cache_dir_)
    : world(world_), render_settings(render_settings_), base_dir(base_dir_), log_dir(log_dir_),
      cache_dir(cache_dir_), renamer(true)
{
}

OpenCLSceneData::~OpenCLSceneData() {}
