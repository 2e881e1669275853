#include "qt/shell/SaveSceneTask.h"

SaveSceneTask::SaveSceneTask(const Vestra::Reference<Vestra::SceneNodeRoot>& root_,
                             const std::string& path_, MainWindow* window_)
    : root(root_), path(path_), window(window_)
{
}

SaveSceneTask::~SaveSceneTask() = default;

void SaveSceneTask::run(size_t) {}
