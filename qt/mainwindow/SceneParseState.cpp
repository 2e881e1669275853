/*
 * Hands a scene parsed on a worker thread over to the thread that polls for it. A caller takes a
 * number from start(), a task parses without holding the lock and passes its result with that
 * number to finish(), and the poller collects it once through takeResult(). Results with an
 * outdated number are dropped, so a parse need not be interrupted to be abandoned.
 */
#include "qt/mainwindow/SceneParseState.h"

#include "api/parser/SceneParser.h"
#include "foundation/FileUtils.h"
#include "foundation/Lock.h"
#include "qt/mainwindow/ExceptionText.h"

#include <utility>

SceneParseState::SceneParseState() : latest(0), done(false) {}

SceneParseState::~SceneParseState() = default;

uint64_t SceneParseState::start(const std::string& path)
{
    // Declared before the lock and so destroyed after it: an old scene graph is released without
    // the mutex held.
    Result dropped;
    Lock lock(mutex);
    scene_path = path;
    done = false;
    dropped = std::move(result);
    result = Result();
    // Incremented before it is returned, so the first parse is number 1. If a second start gives
    // 2, a late finish(1) is ignored and finish(2) is stored.
    return ++latest;
}

void SceneParseState::finish(uint64_t number, Result r)
{
    Lock lock(mutex);
    if (number != latest)
        return; // r goes with the call, its root released
    result = std::move(r);
    done = true;
}

bool SceneParseState::takeResult(Result& out)
{
    Lock lock(mutex);
    if (!done)
        return false;
    out = std::move(result);
    // Resets the moved-from result, so the state keeps no remains of a scene already handed over.
    result = Result();
    done = false;
    return true;
}

void SceneParseState::cancel()
{
    Result dropped;
    Lock lock(mutex);
    // The running task is not stopped; with parse 2 under way, latest becomes 3 and its finish(2)
    // no longer matches.
    ++latest;
    done = false;
    dropped = std::move(result);
    result = Result();
}

bool SceneParseState::isDone() const
{
    Lock lock(mutex);
    return done;
}

std::string SceneParseState::getScenePath() const
{
    Lock lock(mutex);
    return scene_path;
}

uint64_t SceneParseState::getLatestNumber() const
{
    Lock lock(mutex);
    return latest;
}

ParseSceneTask::ParseSceneTask(SceneParseState* state_, uint64_t number_,
                               const std::string& scene_path_, const std::string& settings_text_,
                               const std::string& resources_dir_)
    : state(state_), number(number_), scene_path(scene_path_), settings_text(settings_text_),
      resources_dir(resources_dir_)
{
}

ParseSceneTask::~ParseSceneTask() = default;

SceneParseState::Result ParseSceneTask::parse(const std::string& scene_path,
                                              const std::string& settings_text,
                                              const std::string& resources_dir)
{
    SceneParseState::Result r;
    try
    {
        Vestra::SceneParser parser;
        Vestra::SceneDirectories dirs;
        dirs.scene_directory = Vestra::String(FileUtils::getDirectory(scene_path));
        dirs.settings_directory = Vestra::String(resources_dir);
        Vestra::Reference<Vestra::SceneNodeRoot> root = parser.parseSceneFile(
            Vestra::String(scene_path), dirs, Vestra::String(settings_text));
        r.warnings = parser.getWarnings();
        root->loadDependencies(Vestra::String(scene_path));
        r.root = root;
        return r;
    }
    catch (...)
    {
        // A new Result, so a failure carries neither a root nor the warnings gathered before it.
        // Catching everything here lets run() reach finish() after a failed parse too, so the
        // poller sees the error.
        SceneParseState::Result failed;
        failed.error = "Scene parsing error: " + currentExceptionText();
        return failed;
    }
}

void ParseSceneTask::run(size_t)
{
    state->finish(number, parse(scene_path, settings_text, resources_dir));
}
