/*
 * Turns a command line into a parsed, range-checked set of options, and prints the usage text.
 * Checking happens in layers: the parser first applies the option table's value types, then the
 * slave or master mode is checked against its three words, then a table of rules checks the values
 * that need tighter limits. A failure in the first or last layer is worded from the same rule row,
 * so a wrong type and a number out of range read alike. A caller gets a parser back only when
 * every layer has passed.
 */
#include "driver/ProgramArguments.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>

namespace
{

// The order of types in each list fixes the index by which the rules and the parser's getters
// address a value.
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
    // The list is now {S, S, I}, so the width is value 2, the index its row in VALUE_RULES uses.
    syntax["--resize"].push_back(I);
    return syntax;
}

// Kept by hand apart from the option table, which also has options not shown here, such as
// --serial. Neighbouring literals with no comma between them join into one printed line, so a
// dropped comma would merge two entries.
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

// What a value may be: a whole number in [low, high] (written in decimal digits with an
// optional sign and nothing else), a finite number above 0, or one of two words.
struct ValueRule
{
    enum Kind
    {
        kWhole,
        kPositive,
        kWord
    };
    const char* option;
    // Counts from 0 among the values of the option.
    size_t index;
    Kind kind;
    // Both ends are allowed. Read for kWhole only; the other kinds leave them 0.
    int64_t low, high;
    // Null unless the kind is kWord, so they must not be compared before the kind is known.
    const char* words[2];
    // Completes the sentence built by valueError, which adds the full stop itself.
    const char* expected;
};

constexpr ValueRule whole(const char* option, size_t index, int64_t low, int64_t high,
                          const char* expected)
{
    return {option, index, ValueRule::kWhole, low, high, {nullptr, nullptr}, expected};
}

constexpr ValueRule positive(const char* option, const char* expected)
{
    return {option, 0, ValueRule::kPositive, 0, 0, {nullptr, nullptr}, expected};
}

constexpr ValueRule word(const char* option, const char* a, const char* b, const char* expected)
{
    return {option, 0, ValueRule::kWord, 0, 0, {a, b}, expected};
}

const char* const kAnyInt32 = "a whole number from -2147483648 to 2147483647";

// Row order decides which error is reported when several values are out of range: a bad -t is
// named before a bad -p. Each option typed as a number has a row here; a new one without a row
// would get no range check, and its type errors would keep the parser's own wording.
const ValueRule VALUE_RULES[] = {
    whole("-t", 0, 1, 4096, "a whole number of render threads from 1 to 4096"),
    positive("-halt", "a number of seconds above 0"),
    positive("-haltspp", "a number of samples per pixel above 0"),
    positive("-image_save_period", "a number of seconds above 0"),
    positive("-frame_upload_period", "a number of seconds above 0"),
    whole("-p", 0, 1, 65535, "a port number from 1 to 65535"),
    whole("-seed", 0, INT32_MIN, INT32_MAX, kAnyInt32),
    whole("--benchmark", 0, INT32_MIN, INT32_MAX, kAnyInt32),
    whole("--resize", 2, 1, INT32_MAX, "a width in pixels from 1 to 2147483647"),
    word("--thread_priority", "belownormal", "normal", "'belownormal' or 'normal'"),
};

bool isWholeNumberIn(const std::string& text, int64_t low, int64_t high)
{
    size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+'))
        i = 1;
    // Rejects an empty text or a lone sign, which would otherwise count as 0 and pass wherever the
    // range includes 0, as for -seed.
    if (i == text.size())
        return false;
    // The magnitude stops growing past 2^32, beyond every bound.
    int64_t magnitude = 0;
    for (; i < text.size(); ++i)
    {
        if (text[i] < '0' || text[i] > '9')
            return false;
        // Clamping at each digit keeps the multiplication within 64 bits however long the text is,
        // while the loop still goes on to reject a later character that is not a digit.
        magnitude = std::min<int64_t>(magnitude * 10 + (text[i] - '0'), int64_t(1) << 33);
    }
    // Negated in 64 bits, so "-2147483648" has the magnitude 2147483648 and still equals the
    // lowest bound of -seed.
    const int64_t value = negative ? -magnitude : magnitude;
    return value >= low && value <= high;
}

bool fitsRule(const ValueRule& rule, const ArgumentParser& parser)
{
    // Whole numbers and words are judged on the text as typed, positive numbers on the parser's
    // converted double.
    const std::string text = parser.getArgText(rule.option, rule.index);
    switch (rule.kind)
    {
    case ValueRule::kWhole:
        return isWholeNumberIn(text, rule.low, rule.high);
    case ValueRule::kPositive:
    {
        const double value = parser.getArgDoubleValue(rule.option, rule.index);
        // The finite test turns away infinity, which would pass the comparison with 0.
        return std::isfinite(value) && value > 0.0;
    }
    case ValueRule::kWord:
        return text == rule.words[0] || text == rule.words[1];
    }
    return false;
}

// For the text 70000 and the -p row the message is: Invalid value '70000' for -p: expected a port
// number from 1 to 65535.
ArgumentValueExcep valueError(const ValueRule& rule, const std::string& text)
{
    return ArgumentValueExcep("Invalid value '" + text + "' for " + rule.option + ": expected " +
                                  rule.expected + ".",
                              rule.option, text);
}

} // namespace

const ArgumentParser::Syntax& programOptionTable()
{
    // Built once: the table never changes, and a command line is parsed more than once (the
    // front end's, then the engine's copy).
    static const ArgumentParser::Syntax syntax = buildSyntax();
    return syntax;
}

ArgumentParser parseProgramArguments(const std::vector<std::string>& args)
{
    // A lambda called on the spot lets the parser be built inside the try block and still be in
    // scope for the checks below.
    ArgumentParser parser = [&]()
    {
        try
        {
            return ArgumentParser(args, programOptionTable());
        }
        catch (const ArgumentValueExcep& e)
        {
            // A value of the wrong kind: told as a value outside the option's rule.
            for (const ValueRule& rule : VALUE_RULES)
                if (e.option() == rule.option)
                    throw valueError(rule, e.value());
            // Reached when no row names the option; the exception goes on with its type and text
            // unchanged.
            throw;
        }
    }();
    // Comes before the rule table, so a wrong mode is reported ahead of a value out of range.
    if (parser.isArgPresent("-n"))
    {
        const std::string mode = parser.getArgStringValue("-n", 0);
        if (mode != "s" && mode != "m" && mode != "wm")
            throw ArgumentParserExcep("-n value must be one of 's', 'm', 'wm'.");
    }
    // An absent option is skipped, since it has no value to read; the first row that fails ends
    // the parse.
    for (const ValueRule& rule : VALUE_RULES)
        if (parser.isArgPresent(rule.option) && !fitsRule(rule, parser))
            throw valueError(rule, parser.getArgText(rule.option, rule.index));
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
    // The whole text goes out in one write and is flushed, so it is not left in the stream's
    // buffer.
    std::cout << text << std::flush;
}
