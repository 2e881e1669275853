/*
 * Connects a world to its GPU scene record: it attaches the holder, builds a record into it and
 * finds that record again. A build hands the world's objects and the material steps to
 * buildOpenCLSceneMeshData, and the steps forward to the material functions.
 */
#include "renderer/gpu/OpenCLWorldScene.h"

#include "renderer/gpu/OpenCLMaterialCode.h"
#include "renderer/gpu/OpenCLMaterialLibrary.h"
#include "renderer/opencl/OpenCL.h"
#include "renderer/world/World.h"
#include "foundation/Exception.h"

std::string OpenCLWorldScene::build(World& world, const RendererSettings& settings_,
                                    const std::string& path_a, const std::string& path_b,
                                    const std::string& cache_dir, TaskManager& task_manager,
                                    PrintOutput& log)
{
    // Without a runtime no device could take the record: refused before it is made.
    if (getGlobalOpenCL().isNull())
        throw Vestra::Exception("OpenCL rendering is not available: " + getGlobalOpenCLFailure());

    // The old record points at the settings member, so it is dropped before that member is
    // overwritten.
    scene_data.reset();
    settings = settings_;
    // Held locally until the build succeeds: if a step throws, the partial record is freed and
    // getSceneData returns null.
    std::unique_ptr<OpenCLSceneData> data(
        new OpenCLSceneData(&world, &settings, path_a, path_b, cache_dir));
    std::string report;
    buildOpenCLSceneMeshData(*data, task_manager, world.objects, log, report,
                             openCLMaterialBuildSteps());
    scene_data = std::move(data);
    return report;
}

OpenCLMaterialBuildSteps openCLMaterialBuildSteps()
{
    OpenCLMaterialBuildSteps steps;
    steps.rebuild_material_data = [](OpenCLSceneData& scene, PrintOutput& log,
                                     const OpenCLObjectList& objects)
    { rebuildOpenCLMaterialData(scene, log, objects); };
    steps.build_material_refs = [](OpenCLSceneData& scene, const OpenCLObjectList& objects)
    { buildOpenCLMaterialRefs(scene, objects); };
    steps.build_material_library_code = [](OpenCLSceneData& scene)
    { buildOpenCLMaterialLibraryCode(scene, newOpenCLMaterialVMArgs(scene)); };
    return steps;
}

void attachOpenCLScene(World& world)
{
    world.setGPUScene(std::unique_ptr<WorldGPUScene>(new OpenCLWorldScene()));
}

OpenCLSceneData* getOpenCLSceneData(const World& world)
{
    // The cast yields null both for a world without a GPU scene and for a GPU scene of another
    // type.
    const OpenCLWorldScene* scene = dynamic_cast<const OpenCLWorldScene*>(world.getGPUScene());
    return scene != nullptr ? scene->getSceneData() : nullptr;
}
