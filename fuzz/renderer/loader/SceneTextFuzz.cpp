// Whole scene files from any source, taken as the render driver takes them: parsed, their
// dependencies read, loaded into a world by the scene loader, the camera built from the render
// settings, and the world built. Every failure must be one of the stages' exceptions with a
// message; anything else (a crash, a sanitizer report, another exception) is a fault.
//
// Caps keep each input quick: inputs above 64 KiB are skipped, and before loading, mesh
// subdivision is limited to one level, parametric surfaces to 64 x 64 points and four surfaces
// (grids the loader refuses are left as they are), scatter densities to 10 per square metre and
// the image to 64 x 64 with super-sample factor at most 2.

#include "api/host/String.h"
#include "api/host/VestraException.h"
#include "api/parser/SceneParser.h"
#include "api/parser/SceneParserExcep.h"
#include "api/scene/SceneLoaderExcep.h"
#include "api/scene/SceneNodeCamera.h"
#include "api/scene/SceneNodeMesh.h"
#include "api/scene/SceneNodeParametricSurface.h"
#include "api/scene/SceneNodeRenderSettings.h"
#include "api/scene/SceneNodeRoot.h"
#include "api/scene/SceneNodeScatter.h"
#include "foundation/Exception.h"
#include "fuzz/SceneFuzzDirectory.h"
#include "foundation/PlatformUtils.h"
#include "foundation/PrintOutput.h"
#include "foundation/SobolDirectionNumbers.h"
#include "foundation/TaskManager.h"
#include "renderer/camera/Camera.h"
#include "renderer/film/RenderSettingFactories.h"
#include "renderer/film/RendererSettings.h"
#include "renderer/loader/DataManagers.h"
#include "renderer/loader/SceneLoader.h"
#include "renderer/base/ThreadContext.h"
#include "renderer/world/World.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{

const size_t kMaxInputSize = 64 * 1024;

const SceneFuzzDirectory& fuzzDirectory()
{
    static const SceneFuzzDirectory d("vestra_fuzz_scenetext");
    // The thin-lens camera draws Sobol points while it is built.
    static const bool sobol_loaded = []
    {
        loadSobolDirectionNumbers(PlatformUtils::getResourceDirectoryPath());
        return true;
    }();
    (void)sobol_loaded;
    return d;
}

// The time caps, applied to the parsed graph.
void capWork(Vestra::SceneNode& node)
{
    if (node.getType() == Vestra::SceneNodeType::Mesh)
    {
        Vestra::SceneNodeMesh& mesh = static_cast<Vestra::SceneNodeMesh&>(node);
        mesh.max_num_subdivisions = std::min(mesh.max_num_subdivisions, 1);
    }
    else if (node.getType() == Vestra::SceneNodeType::ParametricSurface)
    {
        // Grids the loader refuses stay refused; the others are cut to 64 x 64 points and four
        // surfaces.
        Vestra::SceneNodeParametricSurface& surface =
            static_cast<Vestra::SceneNodeParametricSurface&>(node);
        const bool refused = surface.num_u < 0 || surface.num_v < 0 || surface.num_surfaces < 0 ||
                             (uint64_t)surface.num_u * (uint64_t)surface.num_v > UINT32_MAX;
        if (!refused)
        {
            surface.num_u = std::min(surface.num_u, 64);
            surface.num_v = std::min(surface.num_v, 64);
            surface.num_surfaces = std::min(surface.num_surfaces, 4);
        }
    }
    else if (node.getType() == Vestra::SceneNodeType::Scatter)
    {
        Vestra::SceneNodeScatter& scatter = static_cast<Vestra::SceneNodeScatter&>(node);
        if (!(scatter.density <= 10.0))
            scatter.density = 10.0;
    }
    for (Vestra::SceneNodeRef* c = node.children_begin; c != node.children_end; ++c)
        if (c->nonNull())
            capWork(**c);
}

void loadAndBuild(const SceneFuzzDirectory& d, const std::string& scene_text)
{
    SceneFuzzDirectory::writeFile(d.scene_path, scene_text);
    const std::string resources = PlatformUtils::getResourceDirectoryPath();

    Vestra::SceneParser parser;
    Vestra::SceneNodeRootRef root =
        parser.parseSceneFile(Vestra::String(d.scene_path),
                              {Vestra::String(d.dir), Vestra::String(d.dir)}, Vestra::String());
    root->loadDependencies(Vestra::String(d.scene_path));
    capWork(*root);

    TaskManager tasks(1);
    BufferedPrintOutput log;
    RefPtr<DataManagers> data_managers(new DataManagers(resources));
    RefPtr<Vestra::SceneLoader> loader(new Vestra::SceneLoader(data_managers));
    World world;
    Vestra::SceneLoadContext context;
    context.resourcesPath = resources;
    context.world = &world;
    context.printOutput = &log;
    context.taskManager = &tasks;
    loader->loadScene(context, root.getPointer());

    RendererSettings settings =
        makeRendererSettings(static_cast<const Vestra::SceneNodeRenderSettings*>(
                                 context.renderSettingsNode.getPointer()),
                             log);
    settings.width = std::min(settings.width, 64);
    settings.height = std::min(settings.height, 64);
    settings.super_sample_factor = std::min(settings.super_sample_factor, 2);
    const RefPtr<Camera> camera = loader->buildCamera(
        static_cast<Vestra::SceneNodeCamera*>(context.cameraNode), settings, d.dir, tasks);
    world.setCamera(camera);
    world.settings = settings;
    ThreadContext thread_context;
    world.build(thread_context, "", "", "", static_cast<double>(settings.height), settings, &log,
                tasks, nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInputSize)
        return 0;
    const SceneFuzzDirectory& d = fuzzDirectory();
    const std::string input(reinterpret_cast<const char*>(data), size);
    // Each failure carries the text that says what went wrong.
    std::string message;
    bool failed = true;
    try
    {
        loadAndBuild(d, input);
        failed = false;
    }
    catch (const SceneParserExcep& e)
    {
        message = e.what();
    }
    catch (const Vestra::VestraException& e)
    {
        message = e.what();
    }
    catch (const Vestra::SceneLoaderExcep& e)
    {
        message = e.what();
    }
    catch (const Vestra::Exception& e)
    {
        message = e.what();
    }
    catch (const WorldExcep& e)
    {
        message = e.what();
    }
    if (failed && message.empty())
        abort();
    return 0;
}
