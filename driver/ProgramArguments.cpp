#include "driver/ProgramArguments.h"

#include <iostream>

namespace
{

ArgumentParser::Syntax buildSyntax()
{
    const ArgumentParser::ArgType S = ArgumentParser::ArgType_String;
    const ArgumentParser::ArgType I = ArgumentParser::ArgType_Int;
    const ArgumentParser::ArgType D = ArgumentParser::ArgType_Double;

    ArgumentParser::Syntax syntax;
    syntax["-n"] = {S};
    syntax["--test"] = {};
    syntax["--serial"] = {};
    syntax["--render_test_scenes"] = {};
    syntax["--uitest"] = {};
    syntax["--benchmark"] = {I};
    syntax["--buildspeedtest"] = {};
    syntax["--speedtest"] = {S};
    syntax["--ptest"] = {};
    syntax["--dumpmetadata"] = {S};
    syntax["--diff"] = {S, S, S, S};
    syntax["--pack"] = {S, S};
    syntax["--unpack"] = {S, S};
    syntax["-h"] = {S};
    syntax["-o"] = {S};
    syntax["-vrio"] = {S};
    syntax["-uexro"] = {S};
    syntax["-texro"] = {S};
    syntax["-t"] = {I};
    syntax["-halt"] = {D};
    syntax["-haltspp"] = {D};
    syntax["-r"] = {S};
    syntax["-p"] = {I};
    syntax["-frame_upload_period"] = {D};
    syntax["-image_save_period"] = {D};
    syntax["-seed"] = {I};
    syntax["--tonemap"] = {S, S, S};
    syntax["--gen"] = {};
    syntax["--gengraphs"] = {S};
    syntax["--build_brdf"] = {S};
    syntax["--settings"] = {S};
    syntax["-v"] = {};
    syntax["--thread_priority"] = {S};
    syntax["--check_valid"] = {};
    syntax["--gen_sky"] = {};
    syntax["--convert_sky"] = {};
    syntax["--gpu_perf_test"] = {};
    syntax["--gpu_info"] = {};
    syntax["--merge_vri"] = {S, S};
    syntax["--clear_cache"] = {};
    syntax["--compare"] = {S, S};
    syntax["--noninteractive"] = {};
    syntax["--remote"] = {};
    syntax["--comprehensive"] = {};
    // The image resize command of the GUI program: two paths, then the new width, entered in
    // two steps.
    syntax["--resize"] = {S, S};
    syntax["--resize"].push_back(I);
    return syntax;
}

const char* const USAGE_LINES[] = {
    "------------Usage:------------",
    "vestra_console scene_path [options]",
    "-h hostname[:port]           Specify master hostname and port to connect to",
    "-halt N                      Halt render after N seconds",
    "-haltspp N                   Halt render after N samples per pixel",
    "-vrio out_path               Path to write render VRI to",
    "-image_save_period N         Image save period (seconds)",
    "-n s                         Network render slave mode",
    "-n m                         Network render master mode",
    "-n wm                        Network render working master mode",
    "-o out_path                  Path to write render PNG to",
    "-p port                      Network render master port to listen on",
    "-r vri_path                  Resume render using Vestra Image (.vri) found at vri_path",
    "-seed N                      Use the random number generator seed N",
    "-t N                         Use N render threads",
    "-v                           Print out version information",
    "-texro out_path              Path to write tone mapped EXR to",
    "-uexro out_path              Path to write un-tone mapped EXR to",
    "--ptest                      Performance test",
    "--dumpmetadata png_path      Dump PNG meta data from file at png_path",
    "--pack scene.vrs out.pvrs    Pack Vestra scene scene.vrs to out.pvrs",
    "--unpack scene.vrs out       Unpack Vestra PVRS or PVRM to out",
    "--settings \"settings_xml\"    Appends the specified settings to the scenes settings and "
    "overrides if already present",
    "--tonemap scene.vrs in.vri out.png   Tonemap in.vri using parameters in scene.vrs, to "
    "out.png",
    "--thread_priority [belownormal|normal]",
    "--gpu_info                   Displays information about system OpenCL devices",
    "--merge_vri vrilist out.vri  Merges the .vri files listed in vrilist (one per line) into "
    "out.vri",
    "--clear_cache                Deletes contents of cache directory",
    "------------------------------",
};

} // namespace

ArgumentParser parseProgramArguments(const std::vector<std::string>& args)
{
    // Built once: the table never changes, and a command line is parsed more than once (the
    // front end's, then the engine's copy).
    static const ArgumentParser::Syntax syntax = buildSyntax();
    ArgumentParser parser(args, syntax);
    if (parser.isArgPresent("-n"))
    {
        const std::string mode = parser.getArgStringValue("-n", 0);
        if (mode != "s" && mode != "m" && mode != "wm")
            throw ArgumentParserExcep("-n value must be one of 's', 'm', 'wm'.");
    }
    return parser;
}

void printUsage()
{
    std::string text;
    for (const char* line : USAGE_LINES)
    {
        text += line;
        text += '\n';
    }
    std::cout << text << std::flush;
}
