#pragma once

// A scene file taken the whole way the render driver takes it: parsed, its meshes read, loaded
// into a world by the scene loader, its camera built from the camera node and the render
// settings, and the world built, ready for a path tracer. Header-only so that the test and
// benchmark programs can both include it.

#include "api/host/String.h"
#include "api/host/VestraException.h"
#include "api/parser/SceneParser.h"
#include "api/parser/SceneParserExcep.h"
#include "api/scene/SceneNodeCamera.h"
#include "api/scene/SceneNodeRenderSettings.h"
#include "api/scene/SceneNodeRoot.h"
#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "foundation/PlatformUtils.h"
#include "foundation/PrintOutput.h"
#include "foundation/RefPtr.h"
#include "foundation/TaskManager.h"
#include "renderer/camera/Camera.h"
#include "renderer/film/RenderSettingFactories.h"
#include "renderer/film/RendererSettings.h"
#include "renderer/loader/DataManagers.h"
#include "renderer/loader/SceneLoader.h"
#include "renderer/base/ThreadContext.h"
#include "renderer/world/World.h"

#include <memory>
#include <string>

namespace scenefile
{

// Everything a loaded scene lives on, in the order it must be torn down (last member first).
struct LoadedScene
{
    explicit LoadedScene(int num_threads = 1)
        : tasks(num_threads),
          data_managers(new DataManagers(PlatformUtils::getResourceDirectoryPath())),
          loader(new Vestra::SceneLoader(data_managers)), world(new World())
    {
    }

    TaskManager tasks;
    BufferedPrintOutput log;
    ThreadContext context;
    RefPtr<DataManagers> data_managers;
    RefPtr<Vestra::SceneLoader> loader;
    Vestra::Reference<Vestra::SceneNodeRoot> root;
    RendererSettings settings;
    std::unique_ptr<World> world;
    RefPtr<Camera> camera;
};

// The steps of the render driver up to the world build, each of which may be timed alone.
// Every failure is the exception of its stage: SceneParserExcep, VestraException,
// SceneLoaderExcep, Vestra::Exception (render settings) or WorldExcep.
inline void parse(const std::string& path, LoadedScene& scene)
{
    const std::string resources = PlatformUtils::getResourceDirectoryPath();
    Vestra::SceneParser parser;
    scene.root = parser.parseSceneFile(
        Vestra::String(path),
        {Vestra::String(FileUtils::getDirectory(path)), Vestra::String(resources)},
        Vestra::String());
    scene.root->loadDependencies(Vestra::String(path));
}

inline void load(LoadedScene& scene)
{
    Vestra::SceneLoadContext context;
    context.resourcesPath = PlatformUtils::getResourceDirectoryPath();
    context.world = scene.world.get();
    context.printOutput = &scene.log;
    context.taskManager = &scene.tasks;
    scene.loader->loadScene(context, scene.root.getPointer());

    scene.settings = makeRendererSettings(static_cast<const Vestra::SceneNodeRenderSettings*>(
                                              context.renderSettingsNode.getPointer()),
                                          scene.log);
    scene.camera =
        scene.loader->buildCamera(static_cast<Vestra::SceneNodeCamera*>(context.cameraNode),
                                  scene.settings, std::string(), scene.tasks);
    scene.world->setCamera(scene.camera);
}

inline void build(LoadedScene& scene)
{
    scene.world->settings = scene.settings;
    scene.world->build(scene.context, "", "", "", static_cast<double>(scene.settings.height),
                       scene.settings, &scene.log, scene.tasks, nullptr);
}

// Parse, load and build.
inline void loadSceneFile(const std::string& path, LoadedScene& scene)
{
    parse(path, scene);
    load(scene);
    build(scene);
}

// Runs one of the steps above: "" when it succeeded, else the failure's message.
template <class Step> std::string attempt(Step&& step)
{
    try
    {
        step();
    }
    catch (const SceneParserExcep& e)
    {
        return "parse: " + e.what();
    }
    catch (const Vestra::VestraException& e)
    {
        return "scene graph: " + e.what();
    }
    catch (const Vestra::SceneLoaderExcep& e)
    {
        return "load: " + e.what();
    }
    catch (const Vestra::Exception& e)
    {
        return "settings: " + e.what();
    }
    catch (const WorldExcep& e)
    {
        return "world build: " + e.what();
    }
    return "";
}

// A scene of the given elements with render settings (a size x size image, one sample per
// pixel's sub-sample, max_depth bounces, no merging), linear tone mapping and a thin-lens camera
// at (0, -5, 0) looking along +y with z up, focused at 5.
inline std::string sceneWithCamera(const std::string& body, int size, int max_depth)
{
    return "<scene><renderer_settings><width>" + std::to_string(size) + "</width><height>" +
           std::to_string(size) +
           "</height><super_sample_factor>1</super_sample_factor><max_depth>" +
           std::to_string(max_depth) +
           "</max_depth><merging>false</merging></renderer_settings>"
           "<tonemapping><linear><scale>1</scale></linear></tonemapping>"
           "<camera><pos>0 -5 0</pos><up>0 0 1</up><forwards>0 1 0</forwards>"
           "<aperture_radius>0.0001</aperture_radius><focus_distance>5</focus_distance>"
           "<sensor_width>0.036</sensor_width><lens_sensor_dist>0.03</lens_sensor_dist>"
           "</camera>" +
           body + "</scene>";
}

// Parse, load and build a scene given as text, written to path first: "" or the failure.
inline std::string loadSceneText(const std::string& text, const std::string& path,
                                 LoadedScene& scene)
{
    FileUtils::writeEntireFile(path, text);
    return attempt([&] { loadSceneFile(path, scene); });
}

// A bundled scene's path in the staged resources.
inline std::string bundledScene(const std::string& name)
{
    return FileUtils::join(PlatformUtils::getResourceDirectoryPath(), "scenes/" + name);
}

} // namespace scenefile
