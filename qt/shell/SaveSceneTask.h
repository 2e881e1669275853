#pragma once

#include "api/host/Reference.h"
#include "api/scene/SceneNodeRoot.h"
#include "foundation/Task.h"

#include <cstddef>
#include <string>

class MainWindow;

// Writes the scene of the root to the path on the window's task manager, reporting its progress
// to the window as GenericProgressMessages. The window is in its saving state until the task
// manager is idle again.
class SaveSceneTask : public Vestra::Task
{
public:
    SaveSceneTask(const Vestra::Reference<Vestra::SceneNodeRoot>& root, const std::string& path,
                  MainWindow* window);
    ~SaveSceneTask() override;

    void run(size_t thread_index) override;

    const std::string& getPath() const { return path; }
    MainWindow* getWindow() const { return window; }

private:
    Vestra::Reference<Vestra::SceneNodeRoot> root;
    std::string path;
    MainWindow* window; // not owned
};
