/*
 * Does the window's long file jobs as tasks: saving a scene, plain or packed, and packing a render
 * queue. Both tasks have one shape: the work runs inside a try, an exception becomes errorText,
 * the temporary folder is removed, and an ErrorMessage is posted if the text is not empty. Each
 * task passes itself as the progress listener, so the writer and the packer call back into
 * progress, which posts to the window. With a null window nothing is posted and errorText alone
 * tells of a failure.
 */
#include "qt/shell/SaveSceneTask.h"

#include "api/files/VestraScenePacker.h"
#include "api/host/Lock.h"
#include "api/host/String.h"
#include "foundation/Clock.h"
#include "foundation/ErrorMessage.h"
#include "foundation/FileUtils.h"
#include "foundation/PlatformUtils.h"
#include "foundation/StringUtils.h"
#include "qt/mainwindow/ExceptionText.h"
#include "qt/mainwindow/MainWindow.h"
#include "qt/shell/GuiThreadMessages.h"
#include "qt/shell/PrivateTempDirectory.h"

#include <atomic>
#include <vector>

namespace
{

// The error text of an exception caught while saving or packing: the message alone, after
// prefix for the failures of the file and packing layers.
std::string errorTextOfCurrentException(const std::string& prefix)
{
    // Throws the exception being handled once more to sort it by type, so this may be called only
    // from inside a catch block; with no current exception the bare throw ends the program.
    try
    {
        throw;
    }
    catch (const PlatformUtils::PlatformUtilsExcep&)
    {
        return prefix + currentExceptionText();
    }
    catch (const VestraScenePackerExcep&)
    {
        return prefix + currentExceptionText();
    }
    catch (const FileUtils::FileUtilsExcep&)
    {
        return prefix + currentExceptionText();
    }
    catch (...)
    {
        return currentExceptionText();
    }
}

// Removes the folder; a failure only adds to an error text that is still empty.
void removeTempDir(const std::string& dir, const std::string& prefix, std::string& error_text)
{
    // An empty name means that no folder was made or that run has removed it already.
    if (dir.empty() || !FileUtils::fileExists(dir))
        return;
    try
    {
        FileUtils::deleteDirectoryRecursive(dir);
    }
    catch (...)
    {
        // The first error wins: a failed clean-up must not hide why the save itself failed.
        if (error_text.empty())
            error_text = errorTextOfCurrentException(prefix);
    }
}

const char* const kScenePrefix = "Error while packing scene: ";
const char* const kQueuePrefix = "Error while packing queue: ";

} // namespace

std::string makePackingTempDir()
{
    // Shared by all calls and atomic, so two saves started in the same second, even on different
    // threads, get different numbers.
    static std::atomic<unsigned> counter(0);
    const std::string base = PrivateTempDirectory::get();
    if (base.empty())
        throw FileUtils::FileUtilsExcep("There is no private temporary folder.");
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const std::string dir =
            FileUtils::join(base, "vestra_temp_dir_" + std::to_string(Clock::getSecondsSince1970()) +
                                      "_" + std::to_string(counter++));
        // The counter has moved on by now, so the next attempt tries another name. Only a taken
        // name is retried, up to 100 times; an exception from createDir leaves at once.
        if (FileUtils::fileExists(dir))
            continue;
        FileUtils::createDir(dir);
        return dir;
    }
    throw FileUtils::FileUtilsExcep("Could not make a temporary folder in '" + base + "'.");
}

SaveSceneTask::SaveSceneTask(const Vestra::Reference<Vestra::SceneNodeRoot>& root_,
                             const std::string& path_, MainWindow* window_)
    : packingPhase(0), packing(false), root(root_), path(path_), window(window_)
{
}

SaveSceneTask::~SaveSceneTask() = default;

void SaveSceneTask::run(size_t)
{
    // 1.
    packing = !StringUtils::hasExtension(path, "vrs");
    packingPhase = 0;
    std::string temp_dir;
    try
    {
        if (!packing)
        {
            // 2.
            Vestra::Lock lock(root->getMutex());
            root->writeSceneFile(Vestra::String(path), false, this);
            // The writer reports the nodes before each, not its end.
            progress(1.0f);
        }
        else
        {
            // 3.1-3.4
            temp_dir = makePackingTempDir();
            const std::string temp_scene = FileUtils::join(temp_dir, "temp.vrs");
            {
                // The inner block gives the mutex back before the archive is built. Packing reads
                // the temporary scene file, so the scene need not stay locked for that longer
                // part.
                Vestra::Lock lock(root->getMutex());
                root->writeSceneFile(Vestra::String(temp_scene), false, this);
            }
            // Has to come before the phase changes: in phase 0 this reports 0.3, while in phase 1
            // the same call would report 1.0 before packing has begun.
            progress(1.0f);
            // 3.5
            packingPhase = 1;
            const std::vector<std::string> missing =
                VestraScenePacker::packScene(temp_scene, path, this);
            // 3.6
            FileUtils::deleteDirectoryRecursive(temp_dir);
            // Tells the clean-up after the try that nothing is left to do. If the deletion above
            // throws, the name is still set and the removal is tried once more.
            temp_dir.clear();
            // 3.7
            if (!missing.empty() && window)
            {
                std::string text = "Some assets were missing, scene was packed without them: \n";
                for (size_t i = 0; i < missing.size(); ++i)
                    text += (i ? "\n" : "") + missing[i];
                window->postMessage(new WarningMessage(text));
            }
        }
    }
    catch (...)
    {
        // 4.
        errorText = errorTextOfCurrentException(kScenePrefix);
    }
    // A failed save leaves no folder behind either.
    removeTempDir(temp_dir, kScenePrefix, errorText);
    // 5.
    if (!errorText.empty() && window)
        window->postMessage(new ErrorMessage(errorText));
}

void SaveSceneTask::progress(float fraction_done)
{
    float f = fraction_done;
    // Maps both phases onto one bar: a fraction of 0.5 is reported as 0.15 while the scene is
    // written and as 0.65 while the archive is built. A plain save passes its fraction through.
    if (packing)
        f = packingPhase == 0 ? fraction_done * 0.3f : fraction_done * 0.7f + 0.3f;
    if (window)
        window->postMessage(new GenericProgressMessage(f));
}

// The task takes over the temporary folder and deletes it at the end of run, so the caller must
// keep nothing there that it still needs.
PackQueueTask::PackQueueTask(const std::string& source_path, const std::string& temp_dir,
                             const std::string& destination_path, MainWindow* window_)
    : sourcePath(source_path), tempDir(temp_dir), destinationPath(destination_path), window(window_)
{
}

PackQueueTask::~PackQueueTask() = default;

void PackQueueTask::run(size_t)
{
    try
    {
        // 1.
        VestraScenePacker::packScene(sourcePath, destinationPath, this);
    }
    catch (...)
    {
        // Caught here rather than left to escape, so that the folder is removed after a failure as
        // well.
        errorText = errorTextOfCurrentException(kQueuePrefix);
    }
    // 2.
    removeTempDir(tempDir, kQueuePrefix, errorText);
    // 3.
    if (!errorText.empty() && window)
        window->postMessage(new ErrorMessage(errorText));
}

void PackQueueTask::progress(float fraction_done)
{
    // Not scaled, since packing is the only phase of this task.
    if (window)
        window->postMessage(new GenericProgressMessage(fraction_done));
}
