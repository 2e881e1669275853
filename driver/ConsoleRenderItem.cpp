#include "driver/ConsoleDriver.h"

#include "api/files/VestraScenePacker.h"
#include "api/files/VestraScenePackerExcep.h"
#include "api/host/String.h"
#include "api/host/Vector.h"
#include "api/host/VestraException.h"
#include "api/parser/SceneParser.h"
#include "api/parser/SceneParserExcep.h"
#include "api/scene/SceneNodeRenderSettings.h"
#include "api/scene/SceneNodeRoot.h"
#include "driver/ConsoleInterrupt.h"
#include "driver/ConsoleMessages.h"
#include "driver/ImageSaverUtil.h"
#include "driver/RenderQueue.h"
#include "foundation/ConsolePrint.h"
#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "foundation/PlatformUtils.h"
#include "foundation/PrintOutput.h"
#include "foundation/StringUtils.h"
#include "foundation/VestraXMLDoc.h"
#include "host/DataManager.h"
#include "host/FloatBuffer.h"
#include "host/ImageSaver.h"
#include "host/RenderBuffer.h"
#include "host/Renderer.h"
#include "host/ToneMapper.h"
#include "host/UInt8Buffer.h"
#include "host/VestraContext.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

using Vestra::Reference;
using Vestra::String;

namespace
{

typedef Vestra::Vector<Reference<Vestra::MessageInterface>> MessageList;

const char* const OUTPUT_OPTIONS[] = {"-o", "-vrio", "-uexro", "-texro"};

// The scene file inside an unpacked archive: the last ".vrs" entry whose root element is
// "scene". Entries that are not well-formed XML are passed over.
std::string findSceneInUnpackedArchive(const std::string& folder, const std::string& archive_path)
{
    std::string scene_path;
    for (const std::string& name : FileUtils::getFilesInDir(folder))
    {
        if (!StringUtils::hasExtension(name, "vrs"))
            continue;
        const std::string path = FileUtils::join(folder, name);
        try
        {
            VestraXMLDoc doc(path);
            if (std::string(doc.getRootElement().name()) == "scene")
                scene_path = path;
        }
        catch (const VestraXMLDocExcep&)
        {
        }
    }
    if (scene_path.empty())
        throw Vestra::Exception(
            "Failed to find .vrs file with root <scene> element in packed Vestra scene file '" +
            archive_path + "'.");
    return scene_path;
}

std::string unpackScene(const std::string& archive_path, const std::string& app_data_dir)
{
    try
    {
        const std::string folder = VestraScenePacker::unpackArchive(
            archive_path, FileUtils::join(app_data_dir, "unpacked_scenes"));
        return findSceneInUnpackedArchive(folder, archive_path);
    }
    catch (const FileUtils::FileUtilsExcep& e)
    {
        throw Vestra::Exception("File error: " + e.what());
    }
    catch (const VestraScenePackerExcep& e)
    {
        throw Vestra::Exception("Unpack error: " + e.what());
    }
    catch (const PlatformUtils::PlatformUtilsExcep& e)
    {
        throw Vestra::Exception(e.what());
    }
}

Vestra::SceneNodeRenderSettings& renderSettingsOf(Vestra::SceneNodeRoot& root)
{
    Vestra::SceneNodeRenderSettings* settings =
        dynamic_cast<Vestra::SceneNodeRenderSettings*>(root.getRenderSettings().getPointer());
    if (settings == nullptr)
        throw Vestra::Exception("The scene has no render settings.");
    return *settings;
}

// Shows each of the saver's lines as it comes (a save the reader is told of while it is
// written) and copies it into the log.
class LoggedPrintOutput : public PrintOutput
{
public:
    explicit LoggedPrintOutput(std::ostream& log_) : log(log_) {}
    void print(const std::string& text) override
    {
        consolePrint(text);
        writeConsoleLogEntry(log, text + "\n");
    }
    void printStr(const std::string& text) override
    {
        consolePrintStr(text);
        writeConsoleLogEntry(log, text);
    }

private:
    std::ostream& log;
};

// An error of the console itself, shown and logged as the engine's are.
void reportError(const std::string& text, std::ostream& log)
{
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    writeConsoleLogEntry(log, "Error: " + text + "\n");
}

std::string absolutePath(const std::string& path)
{
    // join keeps an absolute path as it is.
    return path.empty() ? path : FileUtils::join(PlatformUtils::getCurrentWorkingDir(), path);
}

struct LoadedItem
{
    Vestra::SceneNodeRootRef root;
    std::string scene_path;        // the scene file that is rendered
    std::string dependencies_path; // what the scene's relative paths are read against
};

LoadedItem loadItemScene(const ConsoleRunState& state, const RenderQueueItem& item,
                         ArgumentParser& options)
{
    LoadedItem loaded;
    try
    {
        const std::string settings_text =
            options.isArgPresent("--settings") ? options.getArgStringValue("--settings", 0) : "";
        loaded.scene_path = item.scene_path;
        loaded.dependencies_path = item.scene_path;
        if (StringUtils::hasExtension(item.scene_path, "pvrs"))
            loaded.scene_path = unpackScene(item.scene_path, state.app_data_dir);

        Vestra::SceneParser parser;
        Vestra::SceneDirectories dirs;
        dirs.scene_directory = String(FileUtils::getDirectory(loaded.scene_path));
        dirs.settings_directory = String(state.resources_dir);
        loaded.root = parser.parseSceneFile(String(loaded.scene_path), dirs, String(settings_text));
        const Vestra::Vector<String>& warnings = parser.getWarnings();
        for (size_t i = 0; i < warnings.size(); ++i)
            consolePrint("Warning: " + warnings[i].toStdString());

        options.free_arg = loaded.scene_path;

        Vestra::SceneNodeRenderSettings& settings = renderSettingsOf(*loaded.root);
        if (item.halt_time != -1.0)
            settings.halt_time.set(item.halt_time);
        if (item.halt_spp != -1.0)
            settings.halt_samples_per_pixel.set(item.halt_spp);

        loaded.root->loadDependencies(String(loaded.dependencies_path));
    }
    catch (const SceneParserExcep& e)
    {
        throw Vestra::Exception("Error while loading scene: " + e.what());
    }
    catch (const Vestra::Exception& e)
    {
        throw Vestra::Exception("Error while loading scene: " + e.what());
    }
    catch (const Vestra::VestraException& e)
    {
        throw Vestra::Exception("Error while loading scene: " + e.what());
    }
    catch (const ArgumentParserExcep& e)
    {
        throw Vestra::Exception("Error while loading scene: " + e.what());
    }
    return loaded;
}

void renderLoadedItem(ConsoleRunState& state, ArgumentParser& options, RenderQueue& queue,
                      const RenderQueueItem& item, const LoadedItem& loaded,
                      const Reference<Vestra::Renderer>& renderer,
                      const Reference<Vestra::DataManager>& data_manager, std::ostream& log)
{
    Vestra::SceneNodeRoot& root = *loaded.root;
    const Vestra::SceneNodeRef render_settings_node = root.getRenderSettings();
    const Vestra::SceneNodeRenderSettings& settings = renderSettingsOf(root);

    // Setting up the engine.
    Reference<Vestra::RenderBuffer> render_buffer(new Vestra::RenderBuffer(loaded.root));
    Reference<Vestra::UInt8Buffer> uint8_buffer(new Vestra::UInt8Buffer());
    // The tone-mapped EXR is written from the float image, so "-texro" needs it as much as
    // the setting does.
    Reference<Vestra::FloatBuffer> float_buffer;
    if (settings.save_tonemapped_exr.value || options.isArgPresent("-texro"))
        float_buffer = Reference<Vestra::FloatBuffer>(new Vestra::FloatBuffer());
    Reference<Vestra::ToneMapper> tone_mapper(
        new Vestra::ToneMapper(state.context, render_buffer, uint8_buffer, float_buffer));
    RefPtr<Vestra::ImageSaver> image_saver(
        new Vestra::ImageSaver(state.context, String(loaded.scene_path), render_buffer,
                               uint8_buffer, float_buffer, render_settings_node));
    RefPtr<Vestra::ImageSaverUtil> saver_util(
        new Vestra::ImageSaverUtil(image_saver, renderer, render_settings_node, state.app_data_dir,
                                   state.resources_dir, queue, options));
    if (!tone_mapper->getErrorMessage().empty())
        throw Vestra::Exception(tone_mapper->getErrorMessage().toStdString());

    if (item.output_path.empty() && queue.size() >= 2)
        for (const char* option : OUTPUT_OPTIONS)
            if (options.isArgPresent(option))
            {
                options.removeArg(option);
                consolePrint(std::string("Warning: Removing argument \"") + option +
                             "\" because of multiple items being queued. Renderings will be "
                             "saved in the default directory.");
            }

    // Where the files will go, before anything is rendered: a queue file chooses its own
    // output paths, and the reader should see them resolved.
    for (const Vestra::ImageSaverUtil::Output& output : saver_util->getEnabledOutputs())
        consolePrint("Output " + output.kind + ": '" + absolutePath(output.path) + "'");
    // A render whose files could not be written is refused before it starts.
    saver_util->checkOutputsWritable();

    // The engine reads "-seed" as a signed 32-bit number, so the seed is passed that way.
    std::vector<std::string> engine_args = options.getArgsAsStrings();
    engine_args.push_back("-seed");
    engine_args.push_back(StringUtils::toString(int64_t(item.seed)));
    Vestra::Vector<String> engine_options;
    for (const std::string& a : engine_args)
        engine_options.push_back(String(a));

    if (renderer->buildScene(loaded.root, render_buffer, engine_options, data_manager,
                             tone_mapper) != 0)
        throw Vestra::Exception("Error while initialising with scene: " +
                                renderer->getLastError().toStdString());

    tone_mapper->update(root.getTonemapping(), render_settings_node, root.getCamera());
    if (!tone_mapper->getErrorMessage().empty())
        throw Vestra::Exception(tone_mapper->getErrorMessage().toStdString());

    // Interrupted while the scene was built: the render does not start.
    if (interruptSignal() == 0)
        renderer->startRendering();

    // The render loop: the engine is only seen through its messages. A periodic save starts
    // only when the saver is idle and is not waited for. An interrupt ends the render as a halt
    // does; an engine that stops without a halt or an error ends it as an error.
    bool halted = false;
    bool errored = false;
    bool engine_stopped = false;
    bool interrupted = false;
    LoggedPrintOutput lines(log);
    MessageList messages;
    while (true)
    {
        renderer->getMessages(messages);
        pumpConsoleMessages(messages, halted, errored, log, &engine_stopped);
        if (!halted && engine_stopped)
        {
            reportError("The engine stopped before the render halted.", log);
            halted = errored = true;
        }
        if (!halted && interruptSignal() != 0)
        {
            interrupted = halted = true;
            lines.print("Interrupted by " + interruptSignalName(interruptSignal()) +
                        ": the render stops and its images are saved (a second interrupt ends "
                        "the program at once).");
        }
        if (!halted && saver_util->isSaveDue())
        {
            tone_mapper->toneMapAndWait();
            saver_util->saveImages(lines);
        }
        messages = MessageList();
        if (halted)
            break;
        PlatformUtils::Sleep(50);
    }

    if (errored)
    {
        // The samples taken so far are not thrown away when a raw image was asked for: it can
        // be resumed or tone-mapped later. The item still fails.
        if (renderer->getTotalSamples() > 0)
        {
            try
            {
                saver_util->saveRawImageAndWait(lines);
            }
            catch (const Vestra::Exception& e)
            {
                lines.print(e.what());
            }
        }
        throw Vestra::Exception(
            "Vestra encountered an error during rendering, check the log for more details.");
    }

    // The halt is answered by stopping the render before the final images, so that they all
    // show one film: the threads are paused and the film's sample count is read until it has
    // stood still for three polls (at most 5 s).
    renderer->pauseRendering();
    uint64_t samples = renderer->getTotalSamples();
    for (int polls = 0, still = 0; still < 3 && polls < 100; ++polls)
    {
        PlatformUtils::Sleep(50);
        const uint64_t now = renderer->getTotalSamples();
        still = now == samples ? still + 1 : 0;
        samples = now;
    }

    // Interrupted before the first pass: there is nothing to save, and files of an earlier
    // render at the output paths are kept.
    if (interrupted && samples == 0)
        lines.print("Nothing was rendered yet: no image is saved.");
    else
    {
        tone_mapper->toneMapAndWait();
        saver_util->saveImagesAndWait(lines);
    }

    renderer->shutdown();
    renderer->getMessages(messages);
    bool ignored_halted = false, ignored_errored = false;
    pumpConsoleMessages(messages, ignored_halted, ignored_errored, log);
}

} // namespace

void renderQueueItem(ConsoleRunState& state, const ArgumentParser& parsed_options,
                     RenderQueue& queue, std::ostream& log)
{
    Reference<Vestra::Renderer> renderer(new Vestra::Renderer(state.context));
    Reference<Vestra::DataManager> data_manager(new Vestra::DataManager(state.context));
    const RenderQueueItem* current = queue.getCurrentItem();
    if (current == nullptr)
        return;
    const RenderQueueItem item = *current;
    ArgumentParser options = parsed_options;

    const LoadedItem loaded = loadItemScene(state, item, options);
    try
    {
        renderLoadedItem(state, options, queue, item, loaded, renderer, data_manager, log);
    }
    // The host objects report their own failures (a film the settings cannot size, a saver
    // that cannot be made) with their own class; the console reports them like the others.
    catch (const Vestra::VestraException& e)
    {
        throw Vestra::Exception(e.what());
    }
}
