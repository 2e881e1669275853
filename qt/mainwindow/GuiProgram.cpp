/*
 * Brings the process to a known state, rewrites and parses the command line, and then hands
 * control to one road whose exit status becomes the program's. Relative paths are joined to the
 * start folder before parsing, because the current folder moves to the resources. The rewriting
 * also notes which options it met, and that decides how a line the parser refuses is reported. The
 * main-window road builds its window first and looks at the test and image tool options after
 * that.
 */
#include "qt/mainwindow/GuiProgram.h"

#include "driver/ConsoleDriver.h"
#include "driver/LibraryEntryPoints.h"
#include "driver/ProgramArguments.h"
#include "driver/ResizeImageCommand.h"
#include "foundation/Clock.h"
#include "foundation/ConsolePrint.h"
#include "foundation/Exception.h"
#include "foundation/PlatformUtils.h"
#include "foundation/StringUtils.h"
#include "graphics/ImageComparison.h"
#include "qt/mainwindow/MainWindow.h"
#include "qt/shell/ApplicationGlobals.h"
#include "qt/shell/QtUtils.h"
#include "qt/shell/SlaveGUI.h"
#include "qt/shell/VestraApplication.h"

#include <QDir>
#include <QErrorMessage>

#include <algorithm>
#include <clocale>
#include <exception>
#include <memory>

namespace
{

// The options whose values are file paths.
bool isPathOption(const std::string& name)
{
    // An option added to the table with a file name as its value has to be listed here too, or its
    // relative path would be looked up in the resources folder.
    for (const char* option : {"-r", "-o", "-vrio", "-texro", "-uexro", "--diff", "--resize"})
        if (name == option)
            return true;
    return false;
}

// On this platform only "/" starts an absolute path: "\\x" and "c:x" are names in the folder.
std::string resolvePath(const std::string& path, const std::string& start_dir)
{
    // An empty path stays empty, so that a blank free argument still means no file.
    if (path.empty() || path[0] == '/' || start_dir.empty())
        return path;
    // With start_dir "/home/u", "a.png" becomes "/home/u/a.png"; with "/" it becomes "/a.png",
    // without a doubled slash.
    return start_dir.back() == '/' ? start_dir + path : start_dir + "/" + path;
}

// A failure of the start-up or of the main window: on standard error and, as it stands, in a
// modal box of its own.
int reportFailure(const std::string& message)
{
    stdErrPrint(message);
    QErrorMessage box;
    // QErrorMessage shows rich text, so a "<" or "&" in the message has to be escaped to appear as
    // written.
    box.showMessage(QtUtils::toQString(message).toHtmlEscaped());
    box.exec();
    return 1;
}

// Takes two input images, the output path and a scale, which comes as text and is converted here.
// An argument, conversion or engine failure is printed and gives status 1.
int runDiffTool(const ArgumentParser& args, const std::string& resources_dir)
{
    try
    {
        const std::string a = args.getArgStringValue("--diff", 0);
        const std::string b = args.getArgStringValue("--diff", 1);
        const std::string out = args.getArgStringValue("--diff", 2);
        const float scale = StringUtils::stringToFloat(args.getArgStringValue("--diff", 3));
        ImageComparison::writeDiffImage(resources_dir, a, b, out, scale);
        return 0;
    }
    catch (const ArgumentParserExcep& e)
    {
        consolePrint("ArgumentParserExcep: " + e.what());
    }
    catch (const StringUtilsExcep& e)
    {
        consolePrint(e.what());
    }
    catch (const Vestra::Exception& e)
    {
        consolePrint(e.what());
    }
    return 1;
}

int runResizeTool(const ArgumentParser& args, const std::string& resources_dir)
{
    std::string source, target;
    int32_t width = 0;
    try
    {
        source = args.getArgStringValue("--resize", 0);
        target = args.getArgStringValue("--resize", 1);
        width = args.getArgIntValue("--resize", 2);
    }
    catch (const ArgumentParserExcep& e)
    {
        consolePrint("ArgumentParserExcep: " + e.what());
        return 1;
    }
    return resizeImageCommand(resources_dir, source, target, width);
}

// Steps 3 to 9 of the main-window roads; the window is destroyed by the caller.
int runMainWindowRoads(VestraApplication& app, const ArgumentParser& args,
                       const std::string& resources_dir, const std::string& app_data_dir,
                       std::unique_ptr<MainWindow>& window)
{
    // The window goes into the caller's pointer, which lets the caller destroy it on a return and
    // on an exception alike.
    window = std::make_unique<MainWindow>(resources_dir, app_data_dir, args,
                                          args.isArgPresent("--uitest"));
    window->initMainWindow();
    // Returns before show() and raise() are reached.
    if (args.isArgPresent("--test"))
        return reportTestsDisabled(app_data_dir, args.isArgPresent("--serial"),
                                   args.isArgPresent("--render_test_scenes"),
                                   args.isArgPresent("--comprehensive"));
    window->show();
    window->raise();
    if (args.isArgPresent("--uitest"))
        return reportUITestsDisabled();
    if (args.isArgPresent("--diff"))
        return runDiffTool(args, resources_dir);
    if (args.isArgPresent("--resize"))
        return runResizeTool(args, resources_dir);

    // A file on the command line wins over one handed over through the application object:
    // getFileToOpen is asked only when the argument is blank.
    const std::string path = StringUtils::stripHeadAndTailWhitespace(args.free_arg);
    if (!path.empty())
        window->openFileFromArguments(path, true, std::string());
    else
    {
        const QString handed_over = app.getFileToOpen();
        if (!handed_over.isEmpty())
            window->openFileOSX(handed_over);
    }
    // Connected only after the start-up file was dealt with; later requests reach the window
    // through this signal while exec() runs.
    QObject::connect(&app, SIGNAL(openFileOSX(const QString)), window.get(),
                     SLOT(openFileOSX(const QString)));
    return QApplication::exec();
}

} // namespace

std::vector<std::string> resolveCommandLinePaths(const std::vector<std::string>& args,
                                                 const std::string& start_dir,
                                                 std::vector<std::string>* options_out)
{
    const ArgumentParser::Syntax& syntax = programOptionTable();
    std::vector<std::string> out = args;
    bool free_arg_taken = false;
    // Starts at 1 because entry 0 is the program path, which stays as received.
    for (size_t i = 1; i < out.size(); ++i)
    {
        const auto option = syntax.find(out[i]);
        if (option == syntax.end())
        {
            // Blank space around the one free argument is dropped, and blank space alone is
            // no file; the parser refuses a second free argument, left as it is.
            if (!free_arg_taken)
                out[i] = resolvePath(StringUtils::stripHeadAndTailWhitespace(out[i]), start_dir);
            free_arg_taken = true;
            continue;
        }
        // Recorded here rather than by searching the line, since a value may look like an option:
        // in "-o --diff", "--diff" is the value of "-o" and does not count as met.
        if (options_out)
            options_out->push_back(option->first);
        const bool paths = isPathOption(option->first);
        // Consumes as many words as the table gives the option, or fewer when the line ends early;
        // the short line is left for the parser to judge.
        for (size_t v = 0; v < option->second.size() && i + 1 < out.size(); ++v)
        {
            ++i;
            // The fourth value of "--diff" is the scale: "--diff a.png b.png d.png 2" has its
            // three names joined and keeps "2", which would not convert to a number as
            // "/home/u/2".
            if (paths && option->second[v] == ArgumentParser::ArgType_String &&
                !(option->first == "--diff" && v == 3))
                out[i] = resolvePath(out[i], start_dir);
        }
    }
    return out;
}

int reportUITestsDisabled()
{
    consolePrint("BUILD_TESTS is not enabled, ui tests cannot be run.");
    return 1;
}

int runGuiProgram(VestraApplication& app, const std::vector<std::string>& raw_args)
{
    // 1, 2.
    setApplication(&app);
    defaultPalette = QApplication::palette();

    // 3, 4.
    std::setlocale(LC_ALL, "C");
    Clock::init();
    PlatformUtils::ignoreUnixSignals();
    // The library side answers the engine context's class names; the context is the only join.
    registerVestraLibrary();

    // 5-7. Relative paths of the command line belong to the folder the program started in.
    std::string resources_dir;
    try
    {
        resources_dir = PlatformUtils::getResourceDirectoryPath();
    }
    catch (const PlatformUtils::PlatformUtilsExcep& e)
    {
        consolePrint(e.what());
        QErrorMessage box;
        box.showMessage(QtUtils::toQString(e.what()).toHtmlEscaped());
        box.exec();
        return 1;
    }
    const std::string app_data_dir = PlatformUtils::getAppDataDirectory();
    // Has to be read before setCurrent below, or relative paths would be joined to the resources
    // folder.
    const std::string start_dir = QtUtils::toStdString(QDir::currentPath());
    QDir::setCurrent(QtUtils::toQString(resources_dir));
    std::vector<std::string> options_met;
    const std::vector<std::string> args =
        resolveCommandLinePaths(raw_args, start_dir, &options_met);
    const auto met = [&](const char* name) {
        return std::find(options_met.begin(), options_met.end(), name) != options_met.end();
    };

    // 8.
    std::unique_ptr<ArgumentParser> parsed;
    try
    {
        parsed = std::make_unique<ArgumentParser>(parseProgramArguments(args));
    }
    catch (const ArgumentParserExcep& e)
    {
        // The non-interactive roads report a line they cannot use their own way, with no
        // window: the console driver parses it again and says why; the image tools print.
        if (met("--noninteractive"))
        {
            ConsoleRunState console;
            return runConsole(console, args);
        }
        if (met("--diff") || met("--resize"))
        {
            consolePrint("ArgumentParserExcep: " + e.what());
            return 1;
        }
        return reportFailure(e.what());
    }

    // Road 1.
    if (parsed->isArgPresent("--noninteractive"))
    {
        // args already holds the joined paths, so the move to the resources folder does not change
        // which files the console run is given.
        ConsoleRunState console;
        return runConsole(console, args);
    }

    try
    {
        // Road 2.
        if (parsed->isArgPresent("-n") && parsed->getArgStringValue("-n", 0) == "s")
        {
            int result;
            {
                // The slave window is given the parsed arguments and the palette; the inner block
                // ends its life right after the event loop, while both still exist.
                SlaveGUI slave(resources_dir, app_data_dir, *parsed, &app, &defaultPalette);
                slave.show();
                slave.raise();
                result = QApplication::exec();
            }
            return result;
        }

        // Roads 3 to 9; 10 the window goes before the command line.
        std::unique_ptr<MainWindow> window;
        int result;
        try
        {
            result = runMainWindowRoads(app, *parsed, resources_dir, app_data_dir, window);
        }
        catch (...)
        {
            // The window is gone before the outer handlers open their message box, whose event
            // loop could otherwise still deliver events to it.
            window.reset();
            throw;
        }
        window.reset();
        return result;
    }
    catch (const ArgumentParserExcep& e)
    {
        return reportFailure(e.what());
    }
    catch (const Vestra::Exception& e)
    {
        return reportFailure(e.what());
    }
    catch (const std::exception& e)
    {
        return reportFailure(e.what());
    }
}
