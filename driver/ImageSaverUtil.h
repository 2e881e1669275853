#pragma once

#include "api/host/Reference.h"
#include "api/scene/SceneNode.h"
#include "foundation/ArgumentParser.h"
#include "foundation/RefCounted.h"
#include "foundation/RefPtr.h"

#include <string>
#include <vector>

class PrintOutput;
class RenderQueue;

namespace Vestra
{

class ImageSaver;
class Renderer;

// Where a render's images go and when they are saved, for both front ends: the PNG, raw image
// (".vri"), un-tone-mapped and tone-mapped EXR paths come from the render queue's output path,
// the command line ("-o", "-vrio", "-uexro", "-texro") or a time stamp in the render directory;
// the render settings (or those options) choose which are written. Used from one thread.
class ImageSaverUtil : public RefCounted
{
public:
    // Creates the folders of the enabled outputs whose paths come from the render queue or the
    // command line; throws Vestra::Exception "Failed to create render output directory: " + the
    // cause.
    ImageSaverUtil(const RefPtr<ImageSaver>& image_saver, const Reference<Renderer>& renderer,
                   const SceneNodeRef& render_settings, const std::string& appdata_dir,
                   const std::string& resources_dir, RenderQueue& render_queue,
                   const ArgumentParser& options);
    ~ImageSaverUtil() override;

    // A save period has passed since the last save and the saver has finished the last batch.
    bool isSaveDue();
    void saveIfDue(PrintOutput& output);
    // Queues the enabled saves and returns. Creates the folder of each file first; throws
    // Vestra::Exception "Failed to create render output directory: " + the cause.
    void saveImages(PrintOutput& output);
    // Saves, waits until the saver is idle, then throws Vestra::Exception "Failed to save
    // images: " + the failures' texts when any save of this batch (or an earlier unchecked
    // one) failed.
    void saveImagesAndWait(PrintOutput& output);
    // Saves only the raw image (".vri"), when the render settings or "-vrio" enable it, and
    // waits for it; false when it is not enabled. Throws as saveImagesAndWait.
    bool saveRawImageAndWait(PrintOutput& output);
    bool getSaveImagesOnClose() const;

    // One output that a save writes: what it is ("tone-mapped EXR", "untone-mapped EXR", "VRI",
    // "PNG") and its path as resolved at construction.
    struct Output
    {
        std::string kind;
        std::string path;
    };
    // The outputs a save writes, in the order it writes them.
    std::vector<Output> getEnabledOutputs() const;
    // Before a render: throws Vestra::Exception "Cannot write the <kind> to '<path>': " + the
    // reason ("it is a folder.", "the folder '<folder>' is not writable (<system text>).", "the
    // path is empty.") for the first enabled output a save could not write, or as the
    // constructor when a folder cannot be made. Each output's folder is made as its save would
    // make it, and a file is made in it and removed again; no output file is touched.
    void checkOutputsWritable() const;
    // The output directory from the current application settings. The time-stamped paths made
    // in the previous default directory move into the new one with their names, so the next save
    // goes where the settings now say; paths named by the queue or the command line stay.
    void updateOutputDirectory();

    const std::string& getOutputDirectory() const { return outputDirectory; }
    const std::string& getPngPath() const { return pngPath; }
    const std::string& getVriPath() const { return vriPath; }
    const std::string& getUnToneMappedEXRPath() const { return unToneMappedEXRPath; }
    const std::string& getToneMappedEXRPath() const { return toneMappedEXRPath; }
    double getSavePeriod() const { return savePeriod; }
    double getLastSaveTime() const { return lastSaveTime; }

    // The clock of the due test (seconds since the epoch); tests replace it.
    typedef double (*ClockFunction)();
    static void setClockForTesting(ClockFunction clock);

private:
    static void createDirectoryFor(const std::string& path);
    bool isRawImageEnabled() const;
    void startRawImageSave(PrintOutput& output);
    void waitAndCheckSaves();

    std::string appdataDir;
    std::string resourcesDir;
    std::string outputDirectory;
    // The folder the time-stamped paths were made in and their stem ("im" + seconds); empty when
    // the queue names the outputs.
    std::string defaultPathsDirectory;
    std::string defaultPathsStem;
    std::string pngPath;
    std::string vriPath;
    std::string unToneMappedEXRPath;
    std::string toneMappedEXRPath;
    double lastSaveTime;
    RefPtr<ImageSaver> imageSaver;
    Reference<Renderer> renderer;
    SceneNodeRef renderSettings;
    ArgumentParser options;
    double savePeriod;
};

// The render directory of the application settings; appdata_dir/renders when they cannot be
// loaded.
std::string getDefaultRenderDirectory(const std::string& appdata_dir,
                                      const std::string& resources_dir);

} // namespace Vestra
