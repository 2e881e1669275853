#pragma once

#include "api/host/Reference.h"
#include "api/host/String.h"
#include "api/host/Vector.h"
#include "api/scene/SceneNodeRoot.h"
#include "foundation/Mutex.h"
#include "foundation/Task.h"

#include <cstdint>
#include <string>

// What the scene-parsing task and the main window's timer share. Every field is read and written
// under the mutex. Each parse carries a number: start() hands out the next one, and a result
// whose number is no longer the latest (the window is closing, or a later parse was started)
// is released where it arrives, never shown. Free of Qt.
class SceneParseState
{
public:
    struct Result
    {
        Vestra::Reference<Vestra::SceneNodeRoot> root; // null on failure
        Vestra::Vector<Vestra::String> warnings;
        std::string error; // "Scene parsing error: " + the cause; empty on success
    };

    SceneParseState();
    ~SceneParseState();

    SceneParseState(const SceneParseState&) = delete;
    SceneParseState& operator=(const SceneParseState&) = delete;

    // A new parse of the path: drops any result not yet taken, clears the done flag and
    // returns the parse's number.
    uint64_t start(const std::string& scene_path);
    // The task's end: stores the result and raises the done flag when number is the latest;
    // otherwise releases the result (after the lock is given back).
    void finish(uint64_t number, Result result);
    // When the latest parse is done, moves its result out (clearing the flag) and answers true.
    bool takeResult(Result& out);
    // Makes any parse still running stale, so that its result is dropped.
    void cancel();

    bool isDone() const;
    std::string getScenePath() const;
    uint64_t getLatestNumber() const;

private:
    mutable Mutex mutex;
    std::string scene_path;
    uint64_t latest;
    bool done;
    Result result;
};

// Parses one scene file on the window's task manager: the scene with the settings text of
// "--settings" (render-settings elements, later sources winning), its relative paths read against
// the scene's folder and "inifile.xml" against the resources folder; then loads the graph's
// dependencies and resolves its references. Any failure ends as "Scene parsing error: " + its
// text. The result goes to the state, which must outlive the task (the window waits for its task
// manager before it goes).
class ParseSceneTask : public Vestra::Task
{
public:
    ParseSceneTask(SceneParseState* state, uint64_t number, const std::string& scene_path,
                   const std::string& settings_text, const std::string& resources_dir);
    ~ParseSceneTask() override;

    void run(size_t thread_index) override;

    // The parse itself, on the calling thread.
    static SceneParseState::Result parse(const std::string& scene_path,
                                         const std::string& settings_text,
                                         const std::string& resources_dir);

private:
    SceneParseState* state;
    const uint64_t number;
    const std::string scene_path;
    const std::string settings_text;
    const std::string resources_dir;
};
