#pragma once

#include "api/host/String.h"
#include "driver/AppSettings.h"
#include "foundation/Mutex.h"
#include "foundation/PrintOutput.h"
#include "foundation/Task.h"
#include "graphics/Image4f.h"
#include "host/LibraryObjects.h"
#include "renderer/film/LayerBuffers.h"

#include <memory>
#include <string>
#include <vector>

class TaskManager;

namespace Vestra
{

// What the save tasks share: the buffers (owned by the host side), the scene path, the render
// time and the failures.
class SaveImageInfo
{
public:
    SaveImageInfo();
    ~SaveImageInfo();
    SaveImageInfo(const SaveImageInfo&) = delete;
    SaveImageInfo& operator=(const SaveImageInfo&) = delete;

    // A failed save: its text becomes the error text and joins the failures not yet taken.
    void fail(const std::string& text);
    double getRenderTime();

    RenderBuffer* render_buffer;
    UInt8Buffer* uint8_buffer;
    FloatBuffer* float_buffer;
    SceneNode* render_settings;
    String scene_path;
    std::unique_ptr<TaskManager> subtask_manager; // "SaveImageInfo subtask manager"
    // Warnings of the settings conversion; a save prints nothing itself (its caller announces
    // it, and a failure is kept in failures).
    StandardPrintOutput print_output;
    String error_text;                // guarded by mutex
    std::vector<std::string> failures; // guarded by mutex
    double render_time; // guarded by mutex
    // The raw image save copies the film here while it holds its locks, and writes the file
    // from the copy once the renderers can go on: the file holds the film's layers as they are,
    // and writing them out (some 100 MB at 3840 x 2160) under the locks would stop the
    // renderers for as long as the disk takes. Kept from save to save (saves run one at a time
    // on the saver's worker), so that a film of unchanged shape is copied into storage that is
    // already there: no allocation and no page faults while the renderers wait. It costs a
    // second film's worth of memory, in a render that saves raw images only.
    LayerBuffers film_copy;
    // The un-tone-mapped EXR's layer sum, made from the film under its locks; likewise reused.
    Image4f layer_sum;
    ::Mutex mutex;
};

// One save request: writes path + "_temp", then moves it over path. A failure leaves an earlier
// file at path as it was, removes the temporary file and is recorded in the info.
class SaveTask : public Task
{
public:
    SaveTask(SaveImageInfo* info_, const std::string& path_, const AppSettings& settings_)
        : info(info_), path(path_), settings(settings_)
    {
    }

    void run(size_t thread_index) override;
    // Throws Vestra::Exception with the text after the task's failure prefix.
    virtual void save() = 0;
    // Put in front of a failure's text.
    virtual const char* failurePrefix() const = 0;

    std::string tempPath() const { return path + "_temp"; }
    // Moves the temporary file over path.
    void moveIntoPlace() const;

    SaveImageInfo* info;
    std::string path;
    AppSettings settings;
};

class SaveVriTask : public SaveTask
{
public:
    SaveVriTask(SaveImageInfo* info_, const std::string& path_, const std::string& scene_data_,
                const AppSettings& settings_)
        : SaveTask(info_, path_, settings_), scene_data(scene_data_)
    {
    }
    void save() override;
    const char* failurePrefix() const override { return "Failed to save VRI : "; }

    std::string scene_data;
    double film_lock_seconds = 0; // how long the last run held the film's locks
};

class SaveToneMappedEXRTask : public SaveTask
{
public:
    using SaveTask::SaveTask;
    void save() override;
    const char* failurePrefix() const override { return "Failed to save EXR : "; }
};

// The film itself, in 32-bit floats unless the settings ask for 16 bits and half floats hold
// every value (each finite non-zero one in [2^-14, 65504]): a film of tiny values (a scene of
// physical units) is never written as zeros.
class SaveUnToneMappedEXRTask : public SaveTask
{
public:
    using SaveTask::SaveTask;
    void save() override;
    const char* failurePrefix() const override { return "Failed to save un-tonemapped EXR : "; }

    double film_lock_seconds = 0; // how long the last run held the film's locks
};

class SavePngTask : public SaveTask
{
public:
    using SaveTask::SaveTask;
    void save() override;
    const char* failurePrefix() const override { return "WARNING: Failed to save PNG: "; }
};

class SaveJpegTask : public SaveTask
{
public:
    using SaveTask::SaveTask;
    void save() override;
    const char* failurePrefix() const override { return "WARNING: Failed to save Jpeg: "; }
};

class SaveTiffTask : public SaveTask
{
public:
    using SaveTask::SaveTask;
    void save() override;
    const char* failurePrefix() const override { return "WARNING: Failed to save TIFF: "; }
};

// The index of an EXR compression name ("None" 0, "RLE" 1, "ZIP" 2, "PIZ" 3, "PXR24" 4,
// "B44A" 5, matched exactly); any other text gives PIZ.
int32_t exrCompressionIndex(const std::string& name);

// The library side of Vestra::ImageSaver, made by the name "ImageSaverDLLAPI".
class ImageSaverDLLAPI : public ImageSaverDLLAPIInterface
{
public:
    ImageSaverDLLAPI();
    // Runs the queued saves, then joins the worker.
    ~ImageSaverDLLAPI() override;

    // Settings that cannot be loaded are reported on the console and the defaults serve.
    void initialise(const String& resources_dir, const String& appdata_dir,
                    const String& scene_path, RenderBuffer* render_buffer,
                    UInt8Buffer* uint8_buffer, FloatBuffer* float_buffer,
                    SceneNode* render_settings) override;
    void setFloatBuffer(FloatBuffer* float_buffer) override;
    void saveVri(const String& path, const String& scene_data) override;
    void saveToneMappedEXR(const String& path) override;
    void saveUnToneMappedEXR(const String& path) override;
    void savePng(const String& path) override;
    void saveJpeg(const String& path) override;
    void saveTiff(const String& path) override;
    void setRenderTime(double seconds) override;
    bool isSavingDone() override;
    void reloadSettings() override;
    const String& getErrorText() override;
    void takeSaveFailures(Vector<String>& failures_out) override;

    SaveImageInfo& getInfo() { return *info; }
    const AppSettings& getSettings() const { return settings; }

private:
    void request(SaveTask* task);

    String resourcesDir;
    String appdataDir;
    AppSettings settings;
    std::unique_ptr<TaskManager> taskManager; // "ImageSaverDLLAPI", one worker
    std::unique_ptr<SaveImageInfo> info;
    String errorCopy;
};

} // namespace Vestra
