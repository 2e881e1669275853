#pragma once

#include "api/host/ProgressListener.h"
#include "api/host/Reference.h"
#include "api/scene/SceneNodeRoot.h"
#include "foundation/Task.h"

#include <cstddef>
#include <cstdint>
#include <string>

class MainWindow;

// A new folder "vestra_temp_dir_<seconds since 1970>_<n>" inside the process's private
// temporary folder, for one packed save; its path. Throws FileUtils::FileUtilsExcep when there is
// no private folder or the new one cannot be made.
std::string makePackingTempDir();

// Writes the scene of the root to the path on the window's task manager: a plain scene file for
// the extension "vrs" (any letter case), else a packed archive of the scene and every file it
// names, built from a scene file written into a folder of makePackingTempDir, which goes again
// whatever the outcome. Reports to the window as messages only: GenericProgressMessages (the
// scene's writing is the first 0.3 of a packed save), one WarningMessage listing the files a
// packed save had to leave out, and an ErrorMessage with the error text on failure. The scene
// file is written with the root's mutex held. The window reads the error text once the task
// manager is idle again: the save happened when it is empty.
class SaveSceneTask : public Vestra::Task, public Vestra::ProgressListener
{
public:
    SaveSceneTask(const Vestra::Reference<Vestra::SceneNodeRoot>& root, const std::string& path,
                  MainWindow* window);
    ~SaveSceneTask() override;

    void run(size_t thread_index) override;
    void progress(float fraction_done) override;

    const std::string& getPath() const { return path; }
    MainWindow* getWindow() const { return window; }
    bool isPacking() const { return packing; }
    const std::string& getErrorText() const { return errorText; }

private:
    void save();

    int32_t packingPhase; // 0 while the scene file is written, 1 while the archive is built
    bool packing;
    Vestra::Reference<Vestra::SceneNodeRoot> root;
    std::string path;
    MainWindow* window; // not owned
    std::string errorText;
};

// Packs a render-queue file the window has written (normally "temp.vrq" in a folder of
// makePackingTempDir) into an archive with every scene and file it names, then removes that
// folder, whatever the outcome. Files that could not be packed are left out without a warning.
// Reports as SaveSceneTask does.
class PackQueueTask : public Vestra::Task, public Vestra::ProgressListener
{
public:
    PackQueueTask(const std::string& source_path, const std::string& temp_dir,
                  const std::string& destination_path, MainWindow* window);
    ~PackQueueTask() override;

    void run(size_t thread_index) override;
    void progress(float fraction_done) override;

    const std::string& getErrorText() const { return errorText; }

private:
    std::string sourcePath;
    std::string tempDir;
    std::string destinationPath;
    MainWindow* window; // not owned
    std::string errorText;
};
