/*
 * Picks the one job a parsed command line asks for and turns it into an exit status. runCommand
 * calls runCommandSteps, which tests the options in a fixed sequence: a tool that matches returns
 * its status at once, and a line that names none ends in a slave run or a NonNetworkDriver.
 * Failures a branch expects are reported there and become 1, while an ArgumentParserExcep travels
 * up to runCommand. The merge and cache helpers turn file errors into Vestra::Exception, so their
 * branches need just one catch.
 */
#include "driver/CommandRunner.h"

#include "driver/AppSettings.h"
#include "driver/NetworkRendering.h"
#include "driver/NonNetworkDriver.h"
#include "driver/ProductIdentity.h"
#include "driver/ProgramArguments.h"
#include "driver/ToneMapVriCommand.h"
#include "driver/VestraDriver.h"
#include "foundation/ConsolePrint.h"
#include "foundation/ErrorMessage.h"
#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "foundation/PlatformUtils.h"
#include "foundation/StringUtils.h"
#include "foundation/ThreadMessageSink.h"
#include "renderer/film/MergeVriBuffers.h"
#include "renderer/integrators/SkyDataGeneration.h"
#include "renderer/opencl/OpenCL.h"

#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace
{

// A null sink drops the text, so a caller without one learns of the failure from the exit status
// alone.
void postError(ThreadMessageSink* sink, const std::string& text)
{
    if (sink != nullptr)
        sink->handleMessage(RefPtr<ThreadMessage>(new ErrorMessage(text)));
}

// The list's lines in order, without the empty ones; false when the file cannot be opened.
bool readVriList(const std::string& list_path, std::vector<std::string>& paths_out)
{
    std::ifstream file(list_path, std::ios::in | std::ios::binary);
    if (!file)
        return false;
    std::string line;
    // Paths are added behind whatever paths_out already holds. A list of "a.vri", an empty line
    // and "b.vri" adds two entries, and a last line without a newline still counts.
    while (std::getline(file, line))
        if (!line.empty())
            paths_out.push_back(line);
    return true;
}

// The merge written beside the target under another name, then moved over it, so a failed
// merge never leaves a half-written image where the old one was.
void mergeVriList(const std::vector<std::string>& paths, const std::string& output_path)
{
    // The suffix keeps both names in one directory: "out.vri" is first written as "out.vri_temp".
    const std::string temp_path = output_path + "_temp";
    try
    {
        mergeVriBuffers(paths, temp_path);
        FileUtils::moveFile(temp_path, output_path);
    }
    catch (const FileUtils::FileUtilsExcep& e)
    {
        // The merge may have failed before it created the file, hence the test before deleting it.
        if (FileUtils::fileExists(temp_path))
            FileUtils::deleteFile(temp_path);
        throw Vestra::Exception(e.what());
    }
    catch (const Vestra::Exception&)
    {
        if (FileUtils::fileExists(temp_path))
            FileUtils::deleteFile(temp_path);
        throw;
    }
}

// The first tool found returns, so "--gen_sky --clear_cache" generates the sky and clears nothing.
// A new tool's place in the sequence therefore decides which others it overrides. The priority
// step alone goes on to the tests after it.
int runCommandSteps(const ArgumentParser& args, const std::string& resources_dir,
                    const std::string& app_data_dir, Vestra::RenderBuffer* render_buffer,
                    DataManagers* data_managers,
                    BlockingQueue<RefPtr<ThreadMessage>>* command_queue, ThreadMessageSink* sink,
                    Vestra::ToneMapperDLLAPIInterface* tone_mapper)
{
    if (args.isArgPresent("-v"))
    {
        std::cout << getVersionDescription() << "\n";
        return 0;
    }

    if (args.isArgPresent("--tonemap"))
    {
        try
        {
            toneMapVriCommand(
                *sink, resources_dir, app_data_dir, args.getArgStringValue("--tonemap", 0),
                args.getArgStringValue("--tonemap", 1), args.getArgStringValue("--tonemap", 2));
        }
        catch (const VestraDriverExcep& e)
        {
            std::cout << "ERROR: " << e.what() << "\n";
            return 1;
        }
        return 0;
    }

    {
        // Below normal is the default for everything after this point, tools and renders alike;
        // "-v" and "--tonemap" have already returned and leave the priority untouched.
        // "belownormal" just confirms the default, and any word other than these two ends the run
        // with 1.
        int level = PlatformUtils::ProcessPriority_BelowNormal;
        if (args.isArgPresent("--thread_priority"))
        {
            const std::string value = args.getArgStringValue("--thread_priority", 0);
            if (value == "normal")
                level = PlatformUtils::ProcessPriority_Normal;
            else if (value != "belownormal")
            {
                std::cerr << "Unknown priority '" << value << "'.\n";
                return 1;
            }
        }
        try
        {
            PlatformUtils::setProcessPriority(level);
        }
        catch (const PlatformUtils::PlatformUtilsExcep& e)
        {
            // A priority that cannot be set is reported but does not stop the run, since the work
            // itself does not depend on it.
            std::cout << "ERROR: " << e.what() << "\n";
        }
    }

    if (args.isArgPresent("--benchmark"))
    {
        consolePrint("Vestra has to be compiled with BUILD_TESTS to run this test.");
        return 0;
    }

    if (args.isArgPresent("--gen_sky"))
    {
        try
        {
            generateSkyData(resources_dir);
        }
        catch (const Vestra::Exception& e)
        {
            std::cerr << e.what() << "\n";
            return 1;
        }
        std::cout << "Done.\n";
        return 0;
    }

    if (args.isArgPresent("--convert_sky"))
    {
        try
        {
            addGroundDataToSkyFiles();
        }
        catch (const Vestra::Exception& e)
        {
            std::cerr << e.what() << "\n";
            return 1;
        }
        std::cout << "Done.\n";
        return 0;
    }

    if (args.isArgPresent("--gpu_perf_test"))
    {
        std::cout << "GPU performance tests have been removed.\n";
        return 1;
    }

    if (args.isArgPresent("--gpu_info"))
    {
        std::cout << "OpenCL info:\n------------\n\n" << std::flush;
        try
        {
            // A record of its own, printing every platform's and device's properties as it
            // enumerates them.
            RefPtr<OpenCL> open_cl(new OpenCL(true));
            open_cl->queryPlatformsAndDevices();
        }
        catch (const Vestra::Exception& e)
        {
            // This failure goes through the sink, whereas the sky, merge and cache tools write
            // theirs to the console. With a null sink just the status 1 remains.
            postError(sink, "OpenCL could not be initialised: " + e.what());
            return 1;
        }
        return 0;
    }

    if (args.isArgPresent("--merge_vri"))
    {
        const std::string list_path = args.getArgStringValue("--merge_vri", 0);
        const std::string output_path = args.getArgStringValue("--merge_vri", 1);
        std::vector<std::string> paths;
        if (!readVriList(list_path, paths))
        {
            std::cerr << "Failed to open file '" << list_path << "' for reading.\n";
            return 1;
        }
        std::cout << "Merging VRI files listed in '" << list_path << "'.\n";
        try
        {
            mergeVriList(paths, output_path);
        }
        catch (const Vestra::Exception& e)
        {
            consolePrint("Error: " + e.what());
            return 1;
        }
        return 0;
    }

    if (args.isArgPresent("--clear_cache"))
    {
        try
        {
            clearCache(resources_dir, app_data_dir);
        }
        catch (const Vestra::Exception& e)
        {
            std::cerr << "Error while clearing cache: " << e.what() << "\n";
            return 1;
        }
        std::cout << "Cache cleared.\n";
        return 0;
    }

    // Both flags false means a render without a network role. "wm" sets both, so working_master is
    // never true without master.
    bool master = false;
    bool working_master = false;
    if (args.isArgPresent("-n"))
    {
        const std::string mode = args.getArgStringValue("-n", 0);
        if (mode == "s")
        {
            const NetworkRendering* network = getNetworkRendering();
            // The slave call dereferences the queue and the sink, so all three pointers must be
            // set. postError copes with the null sink that may have led here.
            if (!network || !command_queue || !sink)
            {
                postError(sink, "Network rendering is not supported yet.");
                return 1;
            }
            return network->runSlave(args, resources_dir, app_data_dir, *command_queue, *sink);
        }
        // The master roles do not return here but reach NonNetworkDriver as flags. Any other word
        // throws, and runCommand answers it with the usage and 1.
        if (mode == "m")
            master = true;
        else if (mode == "wm")
            master = working_master = true;
        else
            throw ArgumentParserExcep("-n value must be one of 's', 'm', 'wm'.");
    }
    NonNetworkDriver driver(resources_dir, app_data_dir, args, command_queue, sink, master,
                            working_master, render_buffer, data_managers, tone_mapper);
    return driver.run();
}

} // namespace

int runCommand(const ArgumentParser& args, const std::string& resources_dir,
               const std::string& app_data_dir, Vestra::RenderBuffer* render_buffer,
               DataManagers* data_managers, BlockingQueue<RefPtr<ThreadMessage>>* command_queue,
               ThreadMessageSink* sink, Vestra::ToneMapperDLLAPIInterface* tone_mapper)
{
    // One try surrounds all the steps, so a bad option value ends the same way wherever it is
    // found, even after the priority was changed. Exceptions of unrelated types pass through to
    // the caller.
    try
    {
        return runCommandSteps(args, resources_dir, app_data_dir, render_buffer, data_managers,
                               command_queue, sink, tone_mapper);
    }
    catch (const ArgumentParserExcep& e)
    {
        printUsage();
        postError(sink, "ArgumentParserExcep: " + e.what());
        return 1;
    }
}

void clearCache(const std::string& resources_dir, const std::string& app_data_dir)
{
    const AppSettings settings = AppSettings::load(resources_dir, app_data_dir);
    const std::string cache_dir = settings.getCacheDirectory(app_data_dir);
    if (cache_dir.empty())
        throw Vestra::Exception("Cache directory path is empty.");
    try
    {
        // The first failed deletion ends the loop and leaves the directories after it in place; a
        // repeated call skips those already gone.
        for (const char* sub : {"app_diffr_cache", "client_network_cache", "server_network_cache",
                                "tree_cache", "program_cache"})
        {
            const std::string dir = FileUtils::join(cache_dir, sub);
            if (FileUtils::fileExists(dir))
                FileUtils::deleteDirectoryRecursive(dir);
        }
    }
    catch (const FileUtils::FileUtilsExcep& e)
    {
        throw Vestra::Exception(e.what());
    }
}
