#pragma once

#include "foundation/RefPtr.h"
#include "foundation/Task.h"
#include "graphics/Map2D.h"

#include <cstddef>
#include <set>
#include <string>

class TaskManager;
class TextureServer;

namespace Vestra
{
class PathCountMap;
class SceneNodeRoot;
} // namespace Vestra

// Fills a texture server before a scene is built: decodes every texture the scene's materials
// use that is not cached yet, one task per file on the task manager, and first drops cached
// textures that nobody holds and the scene no longer names.
class PreloadTextureTask : public Vestra::Task
{
public:
    PreloadTextureTask(const std::string& base_dir, const std::string& path);
    ~PreloadTextureTask() override;

    // Decodes path into result. A file that does not decode leaves result null, and says so
    // only when it is later asked for through TextureServer::getTexForPath.
    void run(size_t thread_index) override;

    static void preloadTextures(const Vestra::SceneNodeRoot& root, TaskManager& task_manager,
                                TextureServer& server, const std::string& base_dir);

    // Decodes the paths in parallel and puts each result into the server.
    static void loadTextures(TaskManager& task_manager, TextureServer& server,
                             const std::string& base_dir, const std::set<std::string>& paths);

    // The steps of preloadTextures. collectScenePaths adds the texture paths of every material
    // node and of the background-settings material, in node-list order. planPreload gives the
    // keys to keep and the files to decode: one key per file, so that two ways of writing one
    // file name decode it once.
    static void collectScenePaths(const Vestra::SceneNodeRoot& root, Vestra::PathCountMap& paths);
    static void planPreload(const Vestra::PathCountMap& paths, TextureServer& server,
                            std::set<std::string>& keep_out, std::set<std::string>& load_out);

    const std::string& base_dir;
    std::string path;
    RefPtr<Map2D> result;
};
