#pragma once

// The GPU form of a world's scene: the scene record the world owns and its GPU build step fills.

#include "renderer/gpu/OpenCLSceneData.h"
#include "renderer/gpu/OpenCLSceneMeshData.h"
#include "renderer/film/RendererSettings.h"
#include "renderer/world/WorldGPUScene.h"

#include <memory>
#include <string>

class World;

// The world's GPU scene: at each build, a new record made with the world, the build's settings
// (a copy the record points at, so that it lives as long as the record) and the three paths, and
// filled by buildOpenCLSceneMeshData with the material steps.
class OpenCLWorldScene : public WorldGPUScene
{
public:
    // Throws Vestra::Exception "OpenCL rendering is not available: " + the reason when the
    // machine has no usable OpenCL runtime, and what the scene build throws.
    std::string build(World& world, const RendererSettings& settings, const std::string& path_a,
                      const std::string& path_b, const std::string& cache_dir,
                      TaskManager& task_manager, PrintOutput& log) override;

    // Null before the first build.
    OpenCLSceneData* getSceneData() const { return scene_data.get(); }

private:
    RendererSettings settings;
    std::unique_ptr<OpenCLSceneData> scene_data;
};

// The material side of the scene build: the material data and types, the material references
// and the material library's code, with the GPU material environment.
OpenCLMaterialBuildSteps openCLMaterialBuildSteps();

// Gives the world a GPU scene (replacing any), so that its builds with the "gpu" setting make the
// scene record.
void attachOpenCLScene(World& world);

// The world's scene record: null when the world has no GPU scene or it was not built yet.
OpenCLSceneData* getOpenCLSceneData(const World& world);
