#include "driver/ConsoleDriver.h"

#include "api/host/String.h"
#include "api/host/VestraException.h"
#include "api/parser/SceneParseUtils.h"
#include "driver/CommandRunner.h"
#include "driver/ConsoleInterrupt.h"
#include "driver/ConsoleMessages.h"
#include "driver/LibraryEntryPoints.h"
#include "driver/NetworkRendering.h"
#include "driver/ProcessGlobals.h"
#include "driver/ProductIdentity.h"
#include "driver/ProgramArguments.h"
#include "driver/RenderQueue.h"
#include "foundation/Clock.h"
#include "foundation/ConsolePrint.h"
#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "foundation/PlatformUtils.h"
#include "foundation/StringUtils.h"
#include "host/DataManager.h"
#include "host/NetworkSlave.h"
#include "host/VestraContext.h"

#include <cstdio>
#include <exception>
#include <fstream>

namespace
{

void printError(const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

// Balances initialiseGlobals however the run ends.
class GlobalsScope
{
public:
    explicit GlobalsScope(const std::string& resources_dir)
    {
        initialiseGlobals(resources_dir);
        PlatformUtils::afterEngineStartHook();
    }
    ~GlobalsScope() { shutdownGlobals(); }
    GlobalsScope(const GlobalsScope&) = delete;
    GlobalsScope& operator=(const GlobalsScope&) = delete;
};

// Interrupts are noted while it lives (see installInterruptHandlers).
class InterruptScope
{
public:
    InterruptScope()
    {
        clearInterrupt();
        installInterruptHandlers();
    }
    ~InterruptScope() { restoreInterruptDefaults(); }
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;
};

// The options that end the run after one tool, even beside a scene path: they run as a
// command, whose status becomes the exit status. (Beside a scene they would otherwise reach the
// engine of a render, which runs the tool instead of the render and leaves the render waiting.)
bool isOneShotCommand(const ArgumentParser& options)
{
    for (const char* name :
         {"--pack", "--unpack", "--dumpmetadata", "--buildspeedtest", "--speedtest", "--benchmark",
          "-v", "--tonemap", "--gen_sky", "--convert_sky", "--gpu_perf_test", "--gpu_info",
          "--merge_vri", "--clear_cache"})
        if (options.isArgPresent(name))
            return true;
    return false;
}

int runRenderMode(ConsoleRunState& state, const ArgumentParser& options, int32_t seed,
                  std::ostream& log)
{
    RenderQueue queue;
    try
    {
        const std::string path =
            FileUtils::join(PlatformUtils::getCurrentWorkingDir(), options.free_arg);
        if (StringUtils::hasExtension(path, "vrq"))
            queue.loadFromFile(path, seed);
        else
            queue.addScene(path, seed, -1.0, -1.0);
    }
    catch (const PlatformUtils::PlatformUtilsExcep& e)
    {
        throw Vestra::Exception("Error while loading scene/queue: " + e.what());
    }
    catch (const Vestra::Exception& e)
    {
        throw Vestra::Exception("Error while parsing render queue file : " + e.what());
    }
    catch (const Vestra::SceneParseUtilsExcep& e)
    {
        throw Vestra::Exception("Error while parsing render queue file : " + e.what());
    }

    // From here on an interrupt ends the render with its images saved, and ends the queue.
    InterruptScope interrupts;
    bool error = false;
    while (queue.getCurrentItem() != nullptr && interruptSignal() == 0)
    {
        try
        {
            renderQueueItem(state, options, queue, log);
        }
        catch (const Vestra::Exception& e)
        {
            printError(e.what());
            error = true;
        }
        queue.advance();
    }
    if (interruptSignal() != 0)
        return 128 + interruptSignal();
    return error ? 1 : 0;
}

int runCommandMode(ConsoleRunState& state, const ArgumentParser& options, std::ostream& log)
{
    BlockingQueue<RefPtr<ThreadMessage>> queue;
    ConsoleLoggingMessageSink sink(log, queue);
    Vestra::Reference<Vestra::DataManager> data_manager(new Vestra::DataManager(state.context));
    DataManagers* caches = data_manager->getLibraryObject() != nullptr
                               ? data_manager->getLibraryObject()->getDataManagers()
                               : nullptr;
    const int status = runCommand(options, state.resources_dir, state.app_data_dir, nullptr, caches,
                                  &queue, &sink, nullptr);
    data_manager = Vestra::Reference<Vestra::DataManager>();
    return status;
}

int runModes(ConsoleRunState& state, const std::vector<std::string>& args)
{
    // The options first: a bad one is refused before anything is set up or loaded.
    ArgumentParser options = parseProgramArguments(args);
    // The network roles need the network rendering the program registered.
    if (options.isArgPresent("-n") && getNetworkRendering() == nullptr)
    {
        printError("Network rendering is not supported yet.");
        return 1;
    }

    state.resources_dir = PlatformUtils::getResourceDirectoryPath();
    state.app_data_dir = PlatformUtils::getAppDataDirectory();

    // The library side answers the context's class names; the context is the only join.
    registerVestraLibrary();
    state.context = Vestra::Reference<Vestra::VestraContext>(new Vestra::VestraContext());
    Vestra::String init_error;
    const int init_result = state.context->initialise(
        Vestra::String(state.resources_dir), Vestra::String(state.app_data_dir), init_error);
    if (init_result != 0)
    {
        printError("Failed initialising Vestra (error code:" + StringUtils::toString(init_result) +
                   "):");
        printError(init_error.toStdString());
        return 1;
    }

    const std::string log_path = FileUtils::join(state.app_data_dir, "log.txt");
    std::ofstream log(log_path, std::ios::out | std::ios::app | std::ios::binary);
    if (!log.is_open())
        printError("WARNING: Failed to open log file at '" + log_path + "' for writing.");
    writeConsoleLogEntry(log, "=============================Vestra Started"
                              "=======================================\n");

    GlobalsScope globals(state.resources_dir);

    int32_t seed = 0;
    if (options.isArgPresent("-seed"))
    {
        seed = options.getArgIntValue("-seed", 0);
        options.removeArg("-seed");
    }

    if (options.isArgPresent("--test"))
        return reportTestsDisabled(state.app_data_dir, options.isArgPresent("--serial"),
                                   options.isArgPresent("--render_test_scenes"),
                                   options.isArgPresent("--comprehensive"));

    if (options.isArgPresent("-n") && options.getArgStringValue("-n", 0) == "s")
        return runSlaveMode(state, options, log);
    if (!options.free_arg.empty() && !isOneShotCommand(options))
        return runRenderMode(state, options, seed, log);
    return runCommandMode(state, options, log);
}

} // namespace

int runSlaveMode(ConsoleRunState& state, const ArgumentParser& options, std::ostream& log)
{
    Vestra::Reference<Vestra::NetworkSlave> slave(new Vestra::NetworkSlave(state.context));
    const std::string master = options.isArgPresent("-h") ? options.getArgStringValue("-h", 0) : "";
    // The slave renders with the thread count asked for; the rest of the render comes from its
    // master.
    Vestra::Vector<Vestra::String> more_options;
    if (options.isArgPresent("-t"))
    {
        more_options.push_back(Vestra::String("-t"));
        more_options.push_back(
            Vestra::String(StringUtils::toString((int64_t)options.getArgIntValue("-t", 0))));
    }
    if (slave->initialise(Vestra::String(master), more_options) != 0)
    {
        printError("Error: Vestra Initialisation failed: " +
                   slave->getErrorMessage().toStdString());
        return 1;
    }

    // Until a halt; an interrupt releases the slave, which ends its connection to the master.
    InterruptScope interrupts;
    bool halted = false;
    bool errored = false;
    Vestra::Vector<Vestra::Reference<Vestra::MessageInterface>> messages;
    while (!halted && interruptSignal() == 0)
    {
        slave->getMessages(messages);
        pumpConsoleMessages(messages, halted, errored, log);
        messages = Vestra::Vector<Vestra::Reference<Vestra::MessageInterface>>();
        if (!halted)
            PlatformUtils::Sleep(50);
    }
    slave = Vestra::Reference<Vestra::NetworkSlave>();
    if (!halted)
        return 128 + interruptSignal();
    // A slave halted by an error has failed.
    return errored ? 1 : 0;
}

int reportTestsDisabled(const std::string& /*app_data_dir*/, bool /*serial*/,
                        bool /*render_test_scenes*/, bool /*comprehensive*/)
{
    consolePrint("BUILD_TESTS is not enabled, tests cannot be run.");
    return 1;
}

int runConsole(ConsoleRunState& state, const std::vector<std::string>& args)
{
    if (args.empty())
    {
        printError("Error, argc == 0");
        return 1;
    }
    if (args.size() == 1)
    {
        printUsage();
        return 0;
    }
    try
    {
        return runModes(state, args);
    }
    catch (const PlatformUtils::PlatformUtilsExcep& e)
    {
        printError(e.what());
    }
    catch (const ArgumentValueExcep& e)
    {
        // The line names the option and its value; the usage would only bury it.
        printError("Error parsing arguments: " + e.what());
    }
    catch (const ArgumentParserExcep& e)
    {
        printError("Error parsing arguments: " + e.what());
        consolePrint(getVersionDescription());
        printUsage();
    }
    catch (const Vestra::Exception& e)
    {
        printError(e.what());
    }
    // The host-side objects' own class, and the standard library's (memory exhausted): the
    // run fails with their text rather than ending the process.
    catch (const Vestra::VestraException& e)
    {
        printError(e.what());
    }
    catch (const std::exception& e)
    {
        printError(e.what());
    }
    return 1;
}
