/*
 * Settles the path of each output at construction, then decides which outputs are enabled and when
 * a save is due, and hands the work to the ImageSaver. saveImages only requests the writes; the
 * waiting variants go on to waitAndCheckSaves, which blocks until the saver is idle and turns
 * collected failures into one exception. The constructor's folder creation and
 * checkOutputsWritable rely on getEnabledOutputs, so its conditions must stay equal to those in
 * saveImages. lastSaveTime and savePeriod drive saveIfDue, and updateOutputDirectory can later
 * move paths that still have default names.
 */
#include "driver/ImageSaverUtil.h"

#include "api/host/BufferOStream.h"
#include "api/host/String.h"
#include "api/host/Vector.h"
#include "api/host/VestraException.h"
#include "api/scene/SceneNodeRenderSettings.h"
#include "api/scene/SceneNodeRoot.h"
#include "api/scene/XMLWriter.h"
#include "driver/AppSettings.h"
#include "driver/RenderQueue.h"
#include "foundation/Clock.h"
#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "foundation/PrintOutput.h"
#include "foundation/StringUtils.h"
#include "host/ImageSaver.h"
#include "host/Renderer.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <unistd.h>

namespace Vestra
{

namespace
{

double wallClock()
{
    return Clock::getSecondsSinceEpoch();
}

// Shared by all ImageSaverUtil objects in the process. It is never null, because
// setClockForTesting puts wallClock back when given null.
ImageSaverUtil::ClockFunction clock_function = &wallClock;

// "" when a new file can be made in the folder (it is removed again), else the system's reason.
std::string writeProbe(const std::string& folder)
{
    std::string name = FileUtils::join(folder, ".vestra_write_test_XXXXXX");
    // mkstemp replaces the six X characters in place, so the string must be writable, and
    // afterwards it holds the real name that unlink needs. The file is created exclusively, so an
    // existing file is never opened.
    const int fd = ::mkstemp(&name[0]);
    if (fd < 0)
        return std::strerror(errno);
    ::close(fd);
    ::unlink(name.c_str());
    return "";
}

void createRenderOutputDirectory(const std::string& dir)
{
    // An empty directory comes from a path without a folder part; such a file lands in the working
    // directory, so there is nothing to create.
    if (dir.empty())
        return;
    try
    {
        FileUtils::createDirIfDoesNotExist(dir);
    }
    catch (const FileUtils::FileUtilsExcep& e)
    {
        throw ::Vestra::Exception("Failed to create render output directory: " + e.what());
    }
}

const SceneNodeRenderSettings* settingsOf(const SceneNodeRef& node)
{
    // dynamic_cast gives null for a null pointer as well as for a node of another type, so one
    // null test in the callers covers both.
    return dynamic_cast<const SceneNodeRenderSettings*>(node.getPointer());
}

} // namespace

std::string getDefaultRenderDirectory(const std::string& appdata_dir,
                                      const std::string& resources_dir)
{
    // A failure of either type falls through to the fallback folder, so settings that cannot be
    // loaded do not stop the constructor or updateOutputDirectory.
    try
    {
        return AppSettings::load(resources_dir, appdata_dir).getRenderDirectory(appdata_dir);
    }
    catch (const ::Vestra::Exception&)
    {
    }
    catch (const VestraException&)
    {
    }
    return FileUtils::join(appdata_dir, "renders");
}

void ImageSaverUtil::setClockForTesting(ClockFunction clock)
{
    // Existing objects keep a lastSaveTime read from the previous clock, so a test clock belongs
    // in place before the object is constructed.
    clock_function = clock != nullptr ? clock : &wallClock;
}

ImageSaverUtil::ImageSaverUtil(const RefPtr<ImageSaver>& image_saver,
                               const Reference<Renderer>& renderer_,
                               const SceneNodeRef& render_settings,
                               const std::string& appdata_dir, const std::string& resources_dir,
                               RenderQueue& render_queue, const ArgumentParser& options_)
    : appdataDir(appdata_dir), resourcesDir(resources_dir), imageSaver(image_saver),
      renderer(renderer_), renderSettings(render_settings), options(options_), savePeriod(0)
{
    // All four paths get default names first. A queue path then replaces all of them, while the
    // command line replaces only those it names.
    outputDirectory = getDefaultRenderDirectory(appdataDir, resourcesDir);
    // The cast drops the fraction: 1700000000.9 seconds gives "im1700000000.png", and the other
    // three files share that stem.
    const std::string stamp = StringUtils::toString(uint64_t(Clock::getSecondsSince1970()));
    pngPath = FileUtils::join(outputDirectory, "im" + stamp + ".png");
    vriPath = FileUtils::join(outputDirectory, "im" + stamp + ".vri");
    unToneMappedEXRPath = FileUtils::join(outputDirectory, "im" + stamp + "_untonemapped.exr");
    toneMappedEXRPath = FileUtils::join(outputDirectory, "im" + stamp + "_tonemapped.exr");
    defaultPathsDirectory = outputDirectory;
    defaultPathsStem = "im" + stamp;
    // The first period counts from construction, so a periodic save does not happen right at the
    // start of a render unless the period is tiny.
    lastSaveTime = clock_function();

    const RenderQueueItem* item = render_queue.getCurrentItem();
    // The queue's path wins over the path options. Those are read only for a queue of exactly one
    // item, since a single "-o" path would make several items write to the same file.
    if (item != nullptr && !item->output_path.empty())
    {
        // Index 7 becomes "00007", so an output path of "out/f_%frame" gives "out/f_00007.png".
        const std::string frame =
            StringUtils::leftPad(StringUtils::toString(uint64_t(render_queue.getCurrentIndex())),
                                 '0', 5);
        const std::string base = StringUtils::replaceAll(item->output_path, "%frame", frame);
        pngPath = base + ".png";
        vriPath = base + ".vri";
        unToneMappedEXRPath = base + "_untonemapped.exr";
        toneMappedEXRPath = base + "_tonemapped.exr";
        outputDirectory = FileUtils::getDirectory(pngPath);
        // The empty value tells updateOutputDirectory to leave the queue's paths where they are.
        defaultPathsDirectory.clear();
    }
    else if (render_queue.size() == 1)
    {
        if (options.isArgPresent("-o"))
            pngPath = options.getArgStringValue("-o", 0);
        if (options.isArgPresent("-vrio"))
            vriPath = options.getArgStringValue("-vrio", 0);
        if (options.isArgPresent("-uexro"))
            unToneMappedEXRPath = options.getArgStringValue("-uexro", 0);
        if (options.isArgPresent("-texro"))
            toneMappedEXRPath = options.getArgStringValue("-texro", 0);
    }
    // Only the folders of the files that will be written: a render whose outputs are all named
    // needs no render directory (nor an application-data folder to hold it).
    if (item != nullptr && (!item->output_path.empty() || render_queue.size() == 1))
        for (const Output& output : getEnabledOutputs())
            createRenderOutputDirectory(FileUtils::getDirectory(output.path));

    // The option is read second so that it overrides the node's value; with neither, the period
    // stays 0.
    if (const SceneNodeRenderSettings* s = settingsOf(renderSettings))
        savePeriod = s->image_save_period.value;
    if (options.isArgPresent("-image_save_period"))
        savePeriod = options.getArgDoubleValue("-image_save_period", 0);
}

void ImageSaverUtil::checkOutputsWritable() const
{
    for (const Output& output : getEnabledOutputs())
    {
        const std::string refusal =
            "Cannot write the " + output.kind + " to '" + output.path + "': ";
        // This has to come before the probe: an empty path has an empty folder, which would be
        // probed as "." and could pass.
        if (output.path.empty())
            throw ::Vestra::Exception(refusal + "the path is empty.");
        if (FileUtils::isDirectory(output.path))
            throw ::Vestra::Exception(refusal + "it is a folder.");
        const std::string folder = FileUtils::getDirectory(output.path);
        // Made now as the save would make it; then a file made and removed in it, as the
        // save's "_temp" file will be made there.
        createRenderOutputDirectory(folder);
        const std::string probe = writeProbe(folder.empty() ? "." : folder);
        if (!probe.empty())
            throw ::Vestra::Exception(refusal + "the folder '" + (folder.empty() ? "." : folder) +
                                      "' is not writable (" + probe + ").");
    }
}

ImageSaverUtil::~ImageSaverUtil() {}

bool ImageSaverUtil::isSaveDue()
{
    if (imageSaver.isNull() || settingsOf(renderSettings) == nullptr)
        return false;
    // While a batch is still being written no new one starts, so slow saves delay the next one
    // instead of piling up.
    if (!imageSaver->isSavingDone())
        return false;
    // The comparison is strict: with a period of 60 and a last save at 1000, time 1060 is not yet
    // due and 1060.5 is.
    return clock_function() - lastSaveTime > savePeriod;
}

void ImageSaverUtil::saveIfDue(PrintOutput& output)
{
    if (!isSaveDue())
        return;
    saveImages(output);
    lastSaveTime = clock_function();
}

void ImageSaverUtil::saveImages(PrintOutput& output)
{
    const SceneNodeRenderSettings* s = settingsOf(renderSettings);
    if (imageSaver.isNull() || s == nullptr)
        return;
    // Handed over before the first request, so the whole batch is requested with the current
    // elapsed time in place.
    if (renderer.nonNull())
        imageSaver->setRenderTime(renderer->getRenderTimeElapsed());

    // An option enables its output even when the settings have it off. If the queue named the
    // paths, the option still enables the output but its path is not used.
    if (s->save_tonemapped_exr.value || options.isArgPresent("-texro"))
    {
        createDirectoryFor(toneMappedEXRPath);
        output.print("Saving tone-mapped EXR to '" + toneMappedEXRPath + "'...");
        imageSaver->saveToneMappedEXR(toneMappedEXRPath);
    }
    if (s->save_untonemapped_exr.value || options.isArgPresent("-uexro"))
    {
        createDirectoryFor(unToneMappedEXRPath);
        output.print("Saving untone-mapped EXR to '" + unToneMappedEXRPath + "'...");
        imageSaver->saveUnToneMappedEXR(unToneMappedEXRPath);
    }
    if (isRawImageEnabled())
        startRawImageSave(output);
    if (s->save_png.value || options.isArgPresent("-o"))
    {
        createDirectoryFor(pngPath);
        output.print("Saving PNG to '" + pngPath + "'...");
        imageSaver->savePng(pngPath);
    }
    // This is the time the requests were made, not when writing ended, so writing time counts
    // towards the next period. A save requested directly also postpones the periodic one.
    lastSaveTime = clock_function();
}

void ImageSaverUtil::createDirectoryFor(const std::string& path)
{
    // Outputs that keep their default names go to the render directory, which a fresh
    // application-data folder does not have yet; made when the first file is saved there.
    createRenderOutputDirectory(FileUtils::getDirectory(path));
}

bool ImageSaverUtil::isRawImageEnabled() const
{
    const SceneNodeRenderSettings* s = settingsOf(renderSettings);
    return s != nullptr && (s->save_vri.value || options.isArgPresent("-vrio"));
}

void ImageSaverUtil::startRawImageSave(PrintOutput& output)
{
    createDirectoryFor(vriPath);
    output.print("Saving VRI to '" + vriPath + "'...");
    BufferOStream scene_data;
    // renderSettings is dereferenced without a test here; both callers check isRawImageEnabled
    // first, which is false without a settings node.
    const SceneNodeRoot* root = renderSettings->getRootConst();
    if (root != nullptr)
    {
        // The settings and tone mapping nodes travel with the raw image as one "scenedata"
        // element. A serialisation failure only prints a warning, and the image is still saved.
        try
        {
            XMLWriteOptions write_options;
            scene_data.write(String("<scenedata>"));
            renderSettings->writeXML(scene_data, 0, write_options);
            const SceneNodeRef tonemapping = root->getTonemapping();
            if (tonemapping.nonNull())
                tonemapping->writeXML(scene_data, 0, write_options);
            scene_data.write(String("</scenedata>"));
        }
        catch (const VestraException& e)
        {
            output.print("Warning: failed to serialise nodes: " + e.what());
        }
    }
    imageSaver->saveVri(vriPath, scene_data.getText());
}

void ImageSaverUtil::saveImagesAndWait(PrintOutput& output)
{
    saveImages(output);
    waitAndCheckSaves();
}

bool ImageSaverUtil::saveRawImageAndWait(PrintOutput& output)
{
    // Returning here skips the wait as well, so failures of earlier saves are not reported by this
    // call.
    if (imageSaver.isNull() || !isRawImageEnabled())
        return false;
    if (renderer.nonNull())
        imageSaver->setRenderTime(renderer->getRenderTimeElapsed());
    startRawImageSave(output);
    waitAndCheckSaves();
    return true;
}

void ImageSaverUtil::waitAndCheckSaves()
{
    if (imageSaver.isNull())
        return;
    // Every request keeps its own failure, so one that failed early in the batch is not
    // hidden by a later success; they are read once the saver is idle.
    while (!imageSaver->isSavingDone())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const Vector<String> failures = imageSaver->takeSaveFailures();
    if (failures.empty())
        return;
    std::string text;
    // Two failures "a" and "b" end up as "Failed to save images: a; b".
    for (const String& f : failures)
        text += (text.empty() ? "" : "; ") + f.toStdString();
    throw ::Vestra::Exception("Failed to save images: " + text);
}

std::vector<ImageSaverUtil::Output> ImageSaverUtil::getEnabledOutputs() const
{
    std::vector<Output> outputs;
    const SceneNodeRenderSettings* s = settingsOf(renderSettings);
    // With an empty list the constructor creates no folders and checkOutputsWritable passes.
    if (imageSaver.isNull() || s == nullptr)
        return outputs;
    if (s->save_tonemapped_exr.value || options.isArgPresent("-texro"))
        outputs.push_back({"tone-mapped EXR", toneMappedEXRPath});
    if (s->save_untonemapped_exr.value || options.isArgPresent("-uexro"))
        outputs.push_back({"untone-mapped EXR", unToneMappedEXRPath});
    if (isRawImageEnabled())
        outputs.push_back({"VRI", vriPath});
    if (s->save_png.value || options.isArgPresent("-o"))
        outputs.push_back({"PNG", pngPath});
    return outputs;
}

bool ImageSaverUtil::getSaveImagesOnClose() const
{
    const SceneNodeRenderSettings* s = settingsOf(renderSettings);
    return s != nullptr && s->save_images_on_close.value;
}

void ImageSaverUtil::updateOutputDirectory()
{
    outputDirectory = getDefaultRenderDirectory(appdataDir, resourcesDir);
    // outputDirectory has already been refreshed at this point, even when no path has to move.
    if (defaultPathsDirectory.empty() || defaultPathsDirectory == outputDirectory)
        return;
    for (std::string* path : {&pngPath, &vriPath, &unToneMappedEXRPath, &toneMappedEXRPath})
    {
        const std::string name = FileUtils::getFilename(*path);
        // Both tests are needed: the folder alone would also match a file that "-o" put in the
        // render directory. With stem "im1700000000", "im1700000000_tonemapped.exr" moves and
        // "final.png" stays.
        if (FileUtils::getDirectory(*path) == defaultPathsDirectory &&
            name.compare(0, defaultPathsStem.size(), defaultPathsStem) == 0)
            *path = FileUtils::join(outputDirectory, name);
    }
    // Records where the paths now live; otherwise a second change of the settings would no longer
    // recognise them.
    defaultPathsDirectory = outputDirectory;
}

} // namespace Vestra
