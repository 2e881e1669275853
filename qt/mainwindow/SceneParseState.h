#pragma once

#include "api/host/Reference.h"
#include "api/scene/SceneNodeRoot.h"
#include "foundation/Mutex.h"

#include <string>
#include <vector>

class MainWindow;

// What the scene-parsing task and the main window's timer share: the task writes the parsed
// root, its warnings or the error and then the done flag, all under the mutex; the timer reads
// them under the same mutex.
struct SceneParseState
{
    SceneParseState();
    ~SceneParseState();

    SceneParseState(const SceneParseState&) = delete;
    SceneParseState& operator=(const SceneParseState&) = delete;

    Mutex mutex;
    MainWindow* window;
    std::string scene_path;
    Vestra::Reference<Vestra::SceneNodeRoot> root;
    std::vector<std::string> warnings;
    std::string error;
    bool done;
};
