// The GUI program's command line is outside input: any bytes. Each input is cut at its NUL bytes
// into the arguments after the program's name; their relative paths are taken from a start
// folder and the line is parsed with the program's option table, as the program's start-up
// does. Nothing may crash or throw anything but the parser's exceptions; the line keeps its
// length, each argument is itself or its path joined to the start folder, and the parsed free
// argument and path values are empty or absolute.

#include "driver/ProgramArguments.h"
#include "foundation/StringUtils.h"
#include "qt/mainwindow/GuiProgram.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

void check(bool condition)
{
    if (!condition)
        abort();
}

const std::string kStart = "/start";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> args = {"VestraRenderer"};
    std::string current;
    for (size_t i = 0; i < size; ++i)
    {
        if (data[i] == 0)
        {
            args.push_back(current);
            current.clear();
        }
        else
            current.push_back(char(data[i]));
    }
    args.push_back(current);

    std::vector<std::string> options;
    const std::vector<std::string> resolved = resolveCommandLinePaths(args, kStart, &options);
    check(resolved.size() == args.size());
    check(resolved[0] == args[0]);
    for (size_t i = 1; i < args.size(); ++i)
    {
        const std::string stripped = StringUtils::stripHeadAndTailWhitespace(args[i]);
        check(resolved[i] == args[i] || resolved[i] == stripped ||
              resolved[i] == kStart + "/" + args[i] || resolved[i] == kStart + "/" + stripped);
    }
    for (const std::string& option : options)
        check(programOptionTable().count(option) == 1);

    try
    {
        const ArgumentParser parsed = parseProgramArguments(resolved);
        check(parsed.free_arg.empty() || parsed.free_arg[0] == '/');
        for (const char* option : {"-o", "-r", "-vrio", "-texro", "-uexro"})
            if (parsed.isArgPresent(option))
            {
                const std::string value = parsed.getArgStringValue(option, 0);
                check(value.empty() || value[0] == '/');
            }
    }
    catch (const ArgumentParserExcep&)
    {
        // A line the table refuses: the program reports it.
    }
    return 0;
}
