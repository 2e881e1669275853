/*
 * Checks the console program's command line from both sides: the usage text it prints and the way
 * words become typed option values, a free argument or an error. Most tests turn a line into words
 * with split, which puts the program name first, and hand them to parseProgramArguments. Failures
 * are compared by their full message, so rewording one in the parser means changing it here as
 * well. The later tests read the returned parser by option name and value index, and the last one
 * runs through the option table to confirm how many values an option takes.
 */
#include "driver/ProgramArguments.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace
{

// Breaks the line at white space and knows no quotes, so it cannot produce an empty word or one
// with a space in it. Tests that need such values build the vector themselves. The first word
// stands in for the program name, so the line's own words start at index 1.
std::vector<std::string> split(const std::string& line)
{
    std::vector<std::string> words{"vestra_console"};
    std::istringstream in(line);
    std::string w;
    while (in >> w)
        words.push_back(w);
    return words;
}

// Returns the message of a refused line, or "(no error)" if it parses. Value errors arrive here
// too, because ArgumentValueExcep is caught through ArgumentParserExcep. Any other exception
// escapes and fails the calling test.
std::string parseError(const std::vector<std::string>& args)
{
    try
    {
        parseProgramArguments(args);
    }
    catch (const ArgumentParserExcep& e)
    {
        return e.what();
    }
    return "(no error)";
}

} // namespace

TEST(PrintUsageTest, MatchesTheDocumentedTextByteForByte)
{
    // Neighbouring literals join into one string, so an entry that is split over two of them, such
    // as --settings, is still a single printed line. Spaces count: the comparison is exact.
    const std::string expected =
        "------------Usage:------------\n"
        "vestra_console scene_path [options]\n"
        "-h hostname[:port]           Specify master hostname and port to connect to\n"
        "-halt N                      Halt render after N seconds\n"
        "-haltspp N                   Halt render after N samples per pixel\n"
        "-vrio out_path               Path to write render VRI to\n"
        "-image_save_period N         Image save period (seconds)\n"
        "-n s                         Network render slave mode\n"
        "-n m                         Network render master mode\n"
        "-n wm                        Network render working master mode\n"
        "-o out_path                  Path to write render PNG to\n"
        "-p port                      Network render master port to listen on\n"
        "-r vri_path                  Resume render using Vestra Image (.vri) found at vri_path\n"
        "-seed N                      Use the random number generator seed N\n"
        "-t N                         Use N render threads\n"
        "-v                           Print out version information\n"
        "-texro out_path              Path to write tone mapped EXR to\n"
        "-uexro out_path              Path to write un-tone mapped EXR to\n"
        "--ptest                      Performance test\n"
        "--dumpmetadata png_path      Dump PNG meta data from file at png_path\n"
        "--pack scene.vrs out.pvrs    Pack Vestra scene scene.vrs to out.pvrs\n"
        "--unpack scene.vrs out       Unpack Vestra PVRS or PVRM to out\n"
        "--settings \"settings_xml\"    Appends the specified settings to the scenes settings "
        "and overrides if already present\n"
        "--tonemap scene.vrs in.vri out.png   Tonemap in.vri using parameters in scene.vrs, to "
        "out.png\n"
        "--thread_priority [belownormal|normal]\n"
        "--gpu_info                   Displays information about system OpenCL devices\n"
        "--merge_vri vrilist out.vri  Merges the .vri files listed in vrilist (one per line) "
        "into out.vri\n"
        "--clear_cache                Deletes contents of cache directory\n"
        "------------------------------\n";

    testing::internal::CaptureStdout();
    printUsage();
    // Ends the capture before the first check, so that a failure report goes to the real standard
    // output.
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, expected);

    // The layout independently of the literal: 29 lines, a 30-character header and footer,
    // and every described option with its description at column 29.
    std::vector<std::string> lines;
    std::istringstream in(printed);
    // getline drops the line breaks, and the final one does not produce an extra empty line, so
    // the footer is the last entry.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // The checks below index into lines, so a wrong count must stop the test here.
    ASSERT_EQ(lines.size(), 29u);
    EXPECT_EQ(lines.front().size(), 30u);
    EXPECT_EQ(lines.back(), std::string(30, '-'));
    // Starts after the header and the scene_path line and stops before the footer, which leaves
    // indices 2 to 27.
    for (size_t i = 2; i + 1 < lines.size(); ++i)
    {
        const std::string& line = lines[i];
        // rfind with position 0 is a "starts with" test. The --tonemap option is 34 characters
        // long, so its description begins further right, and --thread_priority has no description.
        if (line.rfind("--tonemap", 0) == 0 || line.rfind("--thread_priority", 0) == 0)
            continue;
        // Makes index 29 valid for the reads below. For example, "-h hostname[:port]" is 18
        // characters followed by 11 spaces, so its description starts at index 29.
        ASSERT_GT(line.size(), 29u) << line;
        EXPECT_EQ(line[28], ' ') << line;
        EXPECT_NE(line[29], ' ') << line;
    }
}

TEST(ParseProgramArgumentsTest, GivesValuesOrExactMessages)
{
    struct Case
    {
        const char* line;
        const char* error; // null: parses
    };
    // The cases fix some finer points: -n is case-sensitive, a second free argument is reported as
    // an unknown option, and a missing third value of --resize is reported under the option's
    // name. In the last line "-3" follows -seed and is taken as its value, although it begins with
    // a dash.
    const Case cases[] = {
        {"-n S", "-n value must be one of 's', 'm', 'wm'."},
        {"-n master", "-n value must be one of 's', 'm', 'wm'."},
        {"-n", "Failed to find expected token following '-n'"},
        {"-halt x", "Invalid value 'x' for -halt: expected a number of seconds above 0."},
        {"a.vrs -haltspp 1e",
         "Invalid value '1e' for -haltspp: expected a number of samples per pixel above 0."},
        {"-t two",
         "Invalid value 'two' for -t: expected a whole number of render threads from 1 to 4096."},
        {"a.vrs -o", "Failed to find expected token following '-o'"},
        {"a.vrs b.vrs", "Unknown option 'b.vrs'"},
        {"--resize a b", "Failed to find expected token following '--resize'"},
        {"--resize a b c",
         "Invalid value 'c' for --resize: expected a width in pixels from 1 to 2147483647."},
        {"-n s", nullptr},
        {"-n m a.vrs", nullptr},
        {"-n wm", nullptr},
        {"a.vrs -halt 10 -haltspp 2.5 -t 4 -seed -3 -o out.png", nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.line);
        if (c.error)
            EXPECT_EQ(parseError(split(c.line)), c.error);
        else
            EXPECT_NO_THROW(parseProgramArguments(split(c.line)));
    }
}

// Every option with a number, and the priority word, against the values a user mistypes: each
// refusal is one message naming the option and the value, thrown as ArgumentValueExcep.
TEST(ParseProgramArgumentsTest, EveryNumericValueIsCheckedAtTheParse)
{
    const std::string threads = "expected a whole number of render threads from 1 to 4096.";
    const std::string seconds = "expected a number of seconds above 0.";
    const std::string spp = "expected a number of samples per pixel above 0.";
    const std::string port = "expected a port number from 1 to 65535.";
    const std::string int32 = "expected a whole number from -2147483648 to 2147483647.";
    const std::string width = "expected a width in pixels from 1 to 2147483647.";
    struct Option
    {
        std::vector<std::string> before; // the option and any values before the checked one
        std::string expected;
        std::vector<std::string> good, bad; // beyond the five every option is tried with
    };
    // The bad values sit just past a limit or get through a careless conversion. 4294967297 is
    // 2^32 + 1 and would become 1 if cut to 32 bits, 1e-400 is too small for a double and becomes
    // 0, and " 4" has a leading space that many number readers skip. "007" is good because it is
    // read as a plain 7.
    const std::vector<Option> options = {
        {{"-t"}, threads, {"1", "4096", "+8", "007"}, {"4097", "2.5", "4abc", " 4", "4294967297"}},
        {{"-halt"}, seconds, {"0.001", "1e5", "3"}, {"inf", "nan", "-0", "1e-400"}},
        {{"-haltspp"}, spp, {"0.5", "16"}, {"inf", "-inf", "1,5"}},
        {{"-image_save_period"}, seconds, {"60"}, {"-60"}},
        {{"-frame_upload_period"}, seconds, {"0.25"}, {"x1"}},
        {{"-p"}, port, {"1", "65535", "7777"}, {"65536", "-7777", "80a"}},
        {{"-seed"}, int32, {"2147483647", "-2147483648", "+5"}, {"2147483648", "-2147483649"}},
        {{"--benchmark"}, int32, {"3"}, {"3.5", "99999999999999999999"}},
        {{"--resize", "a.png", "b.png"}, width, {"1", "2147483647"}, {"2147483648"}},
    };
    for (const Option& o : options)
    {
        const std::string& name = o.before[0];
        struct Try
        {
            std::string value;
            bool accepted;
        };
        // Tried with every option in the table. 1e999 is too large for a double, and the empty
        // string is a value that is present but holds no number.
        std::vector<Try> tries = {
            {"0", false}, {"-1", false}, {"abc", false}, {"1e999", false}, {"", false}};
        // A seed or a benchmark number may be 0 or negative.
        if (name == "-seed" || name == "--benchmark")
            tries[0].accepted = tries[1].accepted = true;
        for (const std::string& v : o.good)
            tries.push_back({v, true});
        for (const std::string& v : o.bad)
            tries.push_back({v, false});
        for (const Try& t : tries)
        {
            // Built by hand because split would lose the empty value and strip the space from "
            // 4". For -t this makes 5 + 4 + 5 = 14 command lines.
            std::vector<std::string> line = {"vestra_console", "scene.vrs"};
            line.insert(line.end(), o.before.begin(), o.before.end());
            line.push_back(t.value);
            SCOPED_TRACE(name + " '" + t.value + "'");
            // The text stays "(no error)" if nothing is thrown, so one comparison covers both
            // outcomes.
            std::string message = "(no error)", option, value;
            try
            {
                parseProgramArguments(line);
            }
            catch (const ArgumentValueExcep& e)
            {
                message = e.what();
                option = e.option();
                value = e.value();
            }
            if (t.accepted)
                EXPECT_EQ(message, "(no error)");
            else
            {
                EXPECT_EQ(message,
                          "Invalid value '" + t.value + "' for " + name + ": " + o.expected);
                EXPECT_EQ(option, name);
                EXPECT_EQ(value, t.value);
            }
        }
    }
    EXPECT_EQ(parseError(split("--thread_priority high")),
              "Invalid value 'high' for --thread_priority: expected 'belownormal' or 'normal'.");
    EXPECT_EQ(parseError(split("--thread_priority belownormal")), "(no error)");
}

TEST(ParseProgramArgumentsTest, ReadsTypedValuesAndTheFreeArgument)
{
    // The free argument stands between two options, which shows that it need not come first. The
    // second parameter of the getters below counts an option's values from 0, so index 2 of
    // --tonemap is its third word.
    const ArgumentParser p = parseProgramArguments(
        split("-halt 10.5 a.vrs -t 4 -seed -3 --tonemap s.vrs in.vri out.png"));
    EXPECT_EQ(p.free_arg, "a.vrs");
    EXPECT_EQ(p.getArgDoubleValue("-halt", 0), 10.5);
    EXPECT_EQ(p.getArgIntValue("-t", 0), 4);
    EXPECT_EQ(p.getArgIntValue("-seed", 0), -3);
    EXPECT_EQ(p.getArgStringValue("--tonemap", 0), "s.vrs");
    EXPECT_EQ(p.getArgStringValue("--tonemap", 2), "out.png");
}

TEST(ParseProgramArgumentsTest, ResizeTakesTwoWordsAndANumber)
{
    const ArgumentParser p = parseProgramArguments(split("--resize a b 300"));
    EXPECT_EQ(p.getArgStringValue("--resize", 0), "a");
    EXPECT_EQ(p.getArgStringValue("--resize", 1), "b");
    EXPECT_EQ(p.getArgIntValue("--resize", 2), 300);
    // An empty free argument shows that --resize took all three words and left none over.
    EXPECT_TRUE(p.free_arg.empty());
}

TEST(ParseProgramArgumentsTest, ARepeatedOptionKeepsItsLastValues)
{
    // The later use replaces the earlier values as a whole and does not append to them: index 0 of
    // --pack is z, not x.
    const ArgumentParser p = parseProgramArguments(split("-o a.png --pack x y -o b.png --pack z w"));
    EXPECT_EQ(p.getArgStringValue("-o", 0), "b.png");
    EXPECT_EQ(p.getArgStringValue("--pack", 0), "z");
    EXPECT_EQ(p.getArgStringValue("--pack", 1), "w");
}

TEST(ParseProgramArgumentsTest, OptionsNoPartReadsChangeNothing)
{
    const ArgumentParser plain = parseProgramArguments(split("scene.vrs -halt 3"));
    // Since --gen takes no value, the scene.vrs right after it is the free argument, as it is on
    // the plain line.
    const ArgumentParser extra = parseProgramArguments(split(
        "--gen scene.vrs --check_valid -frame_upload_period 2.5 --gengraphs g --build_brdf b "
        "-halt 3"));
    EXPECT_EQ(extra.free_arg, plain.free_arg);
    EXPECT_EQ(extra.getArgDoubleValue("-halt", 0), plain.getArgDoubleValue("-halt", 0));
    // Every option the parsed line holds beyond the plain one is one of the inert ones.
    const std::vector<std::string> inert = {"--gen", "--check_valid", "-frame_upload_period",
                                            "--gengraphs", "--build_brdf"};
    // The options are still recorded as present; they are not dropped during the parse.
    for (const std::string& name : inert)
        EXPECT_TRUE(extra.isArgPresent(name)) << name;
    EXPECT_FALSE(extra.isArgPresent("-o"));
    EXPECT_FALSE(extra.isArgPresent("-n"));
}

TEST(ParseProgramArgumentsTest, EveryOptionOfTheTableIsKnown)
{
    // Each option with well-typed values parses: none is missing from the table.
    const char* const lines[] = {
        "-n s", "--test", "--serial", "--render_test_scenes", "--uitest", "--benchmark 3",
        "--buildspeedtest", "--speedtest x", "--ptest", "--dumpmetadata x",
        "--diff a b c d", "--pack a b", "--unpack a b", "-h host", "-o x", "-vrio x",
        "-uexro x", "-texro x", "-t 2", "-halt 1", "-haltspp 1", "-r x", "-p 7777",
        "-frame_upload_period 1", "-image_save_period 1", "-seed 1", "--tonemap a b c",
        "--gen", "--gengraphs x", "--build_brdf x", "--settings x", "-v",
        "--thread_priority normal", "--check_valid", "--gen_sky", "--convert_sky",
        "--gpu_perf_test", "--gpu_info", "--merge_vri a b", "--clear_cache", "--compare a b",
        "--noninteractive", "--remote", "--comprehensive", "--resize a b 3"};
    // Ties the list to the number of options, so an entry removed by accident is noticed.
    EXPECT_EQ(sizeof(lines) / sizeof(lines[0]), 45u);
    for (const char* line : lines)
    {
        // A trailing free argument after the option's values shows its value count is right.
        const ArgumentParser p = parseProgramArguments(split(std::string(line) + " scene.vrs"));
        // Index 1, because split puts the program name at index 0.
        const std::string name = split(line)[1];
        EXPECT_TRUE(p.isArgPresent(name)) << line;
        EXPECT_EQ(p.free_arg, "scene.vrs") << line;
    }
}
