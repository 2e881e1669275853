#pragma once

#include <string>

class PrintOutput;
class RendererSettings;
class TaskManager;
class World;

// The GPU form of a world's scene, which the GPU renderer makes and fills: the world owns it but
// knows nothing of it. The GPU renderer attaches one to a world before its build; a build with
// the "gpu" setting calls build at its GPU step and refuses to run without one.
class WorldGPUScene
{
public:
    virtual ~WorldGPUScene() = default;

    // Makes the scene's GPU record anew for the built world (the objects final, their geometry
    // and emitters built) and returns the build's report. path_a is the resources directory,
    // path_b the directory of the build log, cache_dir the geometry cache. Throws
    // Vestra::Exception.
    virtual std::string build(World& world, const RendererSettings& settings,
                              const std::string& path_a, const std::string& path_b,
                              const std::string& cache_dir, TaskManager& task_manager,
                              PrintOutput& log) = 0;
};
