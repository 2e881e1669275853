/*
 * Decodes a scene's textures on worker threads and hands them to a TextureServer. preloadTextures
 * collects the paths, derives the keys to keep and the keys to load, has the server drop what is
 * not kept, and passes the rest to loadTextures, which queues one task per key. A task writes only
 * its own result. The server is used by the calling thread alone, and results go in after the
 * wait, so no lock is needed here.
 */
#include "api/files/PreloadTextureTask.h"

#include "api/materials/PathCountMap.h"
#include "api/scene/SceneNodeBackgroundSettings.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeRoot.h"
#include "foundation/TaskManager.h"
#include "graphics/ImFormatDecoder.h"
#include "graphics/TextureServer.h"

#include <new>
#include <vector>

// base_dir is held as a reference and not copied, so the caller's string must outlive the task;
// loadTextures waits for its tasks before it returns. path is a copy.
PreloadTextureTask::PreloadTextureTask(const std::string& base_dir_, const std::string& path_)
    : base_dir(base_dir_), path(path_)
{
}

PreloadTextureTask::~PreloadTextureTask() {}

void PreloadTextureTask::run(size_t /*thread_index*/)
{
    try
    {
        result = ImFormatDecoder::decodeImage(base_dir, path);
    }
    catch (const ImFormatExcep&)
    {
    }
    catch (const std::bad_alloc&)
    {
        // A worker must not throw; the later getTexForPath meets the same shortage on the
        // thread that asked.
    }
}

void PreloadTextureTask::collectScenePaths(const Vestra::SceneNodeRoot& root,
                                           Vestra::PathCountMap& paths)
{
    for (const Vestra::SceneNodeRef& node : root.nodes)
    {
        if (node.isNull())
            continue;
        if (node->getType() == Vestra::SceneNodeType::Material)
            static_cast<const Vestra::SceneNodeMaterial*>(node.getPointer())
                ->material->collectTexturePaths(paths);
        else if (node->getType() == Vestra::SceneNodeType::BackgroundSettings)
        {
            const Vestra::SceneNodeBackgroundSettings* background =
                static_cast<const Vestra::SceneNodeBackgroundSettings*>(node.getPointer());
            if (background->background_material.nonNull())
                background->background_material->collectTexturePaths(paths);
        }
    }
}

void PreloadTextureTask::planPreload(const Vestra::PathCountMap& paths, TextureServer& server,
                                     std::set<std::string>& keep_out,
                                     std::set<std::string>& load_out)
{
    paths.forEach(
        [&](const Vestra::String& p, int32_t /*count*/)
        {
            const std::string path = p.toStdString();
            const std::string key = TextureServer::keyForPath(path);
            // Cached or not, the key is kept, so load_out is a subset of keep_out and the eviction
            // spares textures the scene still names.
            keep_out.insert(key);
            if (!server.isTextureLoadedForPath(path))
                load_out.insert(key);
        });
}

void PreloadTextureTask::preloadTextures(const Vestra::SceneNodeRoot& root,
                                         TaskManager& task_manager, TextureServer& server,
                                         const std::string& base_dir)
{
    Vestra::PathCountMap paths(4);
    collectScenePaths(root, paths);
    std::set<std::string> keep;
    std::set<std::string> load;
    planPreload(paths, server, keep, load);
    // Dropping comes before decoding, so that stale textures need not share memory with the new
    // ones.
    server.removeUnusedTexturesExcept(keep);
    loadTextures(task_manager, server, base_dir, load);
}

void PreloadTextureTask::loadTextures(TaskManager& task_manager, TextureServer& server,
                                      const std::string& base_dir,
                                      const std::set<std::string>& paths)
{
    // These references keep the tasks, and with them their results, alive after the task manager
    // has let go of its own.
    std::vector<RefPtr<PreloadTextureTask>> tasks;
    tasks.reserve(paths.size());
    for (const std::string& path : paths)
    {
        tasks.push_back(RefPtr<PreloadTextureTask>(new PreloadTextureTask(base_dir, path)));
        task_manager.addTask(RefPtr<Vestra::Task>(tasks.back()));
    }
    task_manager.waitForTasksToComplete();
    // A null result means the decode failed; that key is left out of the server.
    for (const RefPtr<PreloadTextureTask>& task : tasks)
        if (task->result.nonNull())
            server.insertTextureForPath(task->result, task->path);
}
