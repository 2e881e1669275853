// The console program's answers to command lines that render nothing: usage, argument errors,
// disabled modes, and a log folder it cannot write.

#include "tests/console/ConsoleProgramSupport.h"

#include "driver/ProductIdentity.h"

#include <gtest/gtest.h>

#include <ostream>
#include <regex>
#include <string>
#include <vector>

namespace
{

using consoletest::ConsoleRun;
using consoletest::describe;
using consoletest::Sandbox;

const std::string USAGE_HEADER = "------------Usage:------------\n";

struct ArgumentCase
{
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out_prefix; // standard output starts with this
    std::string err;        // standard error, whole; "<sandbox>" stands for the run's folder
};

// Names the case in the test's description instead of the bytes of the struct.
void PrintTo(const ArgumentCase& c, std::ostream* out)
{
    *out << c.name;
}

class ConsoleArgumentsTest : public testing::TestWithParam<ArgumentCase>
{
};

TEST_P(ConsoleArgumentsTest, AnswersWithTheTextAndStatus)
{
    const ArgumentCase& c = GetParam();
    Sandbox box;
    const ConsoleRun r = box.run(c.args);
    EXPECT_EQ(c.status, r.status) << describe(r);
    EXPECT_EQ(c.out_prefix, r.out.substr(0, c.out_prefix.size())) << describe(r);
    std::string err = c.err;
    const std::string folder = "<sandbox>";
    if (err.find(folder) != std::string::npos)
        err.replace(err.find(folder), folder.size(), box.path());
    EXPECT_EQ(err, r.err) << describe(r);
}

const std::string VERSION_THEN_USAGE = getVersionDescription() + "\n" + USAGE_HEADER;

INSTANTIATE_TEST_SUITE_P(
    CommandLines, ConsoleArgumentsTest,
    testing::Values(
        ArgumentCase{"ProgramNameAlonePrintsTheUsage", {}, 0, USAGE_HEADER, ""},
        ArgumentCase{"ASecondFreeArgumentIsAnUnknownOption",
                     {"a.vrs", "b.vrs"},
                     1,
                     VERSION_THEN_USAGE,
                     "Error parsing arguments: Unknown option 'b.vrs'\n"},
        ArgumentCase{"AMissingValue",
                     {"a.vrs", "-halt"},
                     1,
                     VERSION_THEN_USAGE,
                     "Error parsing arguments: Failed to find expected token following '-halt'\n"},
        ArgumentCase{"AnUnknownNetworkMode",
                     {"-n", "S"},
                     1,
                     VERSION_THEN_USAGE,
                     "Error parsing arguments: -n value must be one of 's', 'm', 'wm'.\n"},
        ArgumentCase{"TestsAreNotBuilt",
                     {"--test", "--serial"},
                     1,
                     "BUILD_TESTS is not enabled, tests cannot be run.\n",
                     ""},
        // A master serves a scene: without one it has nothing to render or serve.
        ArgumentCase{"AWorkingMasterWithoutASceneShowsTheUsage",
                     {"-n", "wm", "-p", "7777"},
                     1,
                     VERSION_THEN_USAGE,
                     "No Scene file path specified.\n"},
        ArgumentCase{"AMasterLoadsItsSceneFirst",
                     {"scene.vrs", "-n", "m"},
                     1,
                     "",
                     "Error while loading scene: Failed to open file '<sandbox>/scene.vrs'\n"},
        // The version beside a scene prints and ends; nothing is rendered.
        ArgumentCase{
            "VersionBesideAScene", {"scene.vrs", "-v"}, 0, getVersionDescription() + "\n", ""}),
    [](const testing::TestParamInfo<ArgumentCase>& info) { return info.param.name; });

TEST(ConsoleArgumentsTest, AMissingSceneFileNamesThePathItLookedFor)
{
    Sandbox box;
    const ConsoleRun r = box.run({"no_such_scene.vrs", "-halt", "1"});
    EXPECT_EQ(1, r.status) << describe(r);
    EXPECT_EQ(0u, r.err.rfind("Error while loading scene: ", 0)) << describe(r);
    EXPECT_NE(std::string::npos, r.err.find(box.file("no_such_scene.vrs"))) << describe(r);
    EXPECT_EQ(std::string::npos, r.out.find("Starting threads")) << describe(r);
}

// A scene file of random bytes: the error says where the XML broke and shows at most 60 bytes
// of it, escaped, so that nothing but printable text reaches the terminal; no line about
// metadata the file does not have follows.
TEST(ConsoleArgumentsTest, ABinarySceneFileIsReportedInPrintableText)
{
    Sandbox box;
    std::string bytes;
    uint32_t state = 12345;
    for (int i = 0; i < 4096; ++i)
    {
        state = state * 1664525u + 1013904223u;
        bytes += char(state >> 24);
    }
    bytes[0] = '<'; // an element starts, and breaks at once
    box.write("noise.vrs", bytes);
    const ConsoleRun r = box.run({"noise.vrs", "-o", "o.png"}, 60);
    EXPECT_EQ(1, r.status) << describe(r);
    EXPECT_EQ(0u, r.err.rfind("Error while loading scene: Failed to open XML doc from path '" +
                                  box.file("noise.vrs") + "': ",
                              0))
        << describe(r);
    for (char c : r.err)
        ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << "byte " << int(c) << describe(r);
    const size_t excerpt = r.err.find("XML around error:\n");
    ASSERT_NE(std::string::npos, excerpt) << describe(r);
    const std::string shown =
        r.err.substr(excerpt + 18, r.err.find('\n', excerpt + 18) - excerpt - 18);
    // 60 bytes at most, each shown in at most four characters, and the marks of a cut.
    EXPECT_LE(shown.size(), 60u * 4 + 6) << shown;
    EXPECT_EQ(std::string::npos, r.err.find("No Metadata.")) << describe(r);
    EXPECT_FALSE(consoletest::fileExists(box.file("o.png")));
}

// The log cannot be opened (its name is taken by a folder, which stops root as well): the run
// says so in one line on standard error and goes on.
TEST(ConsoleArgumentsTest, ALogThatCannotBeOpenedIsAWarningOnly)
{
    Sandbox box;
    ASSERT_EQ(0,
              box.shell("mkdir -p " + consoletest::quoted(box.appData() + "/log.txt")).exit_status);
    const ConsoleRun r = box.run({"--test"});
    EXPECT_EQ(1, r.status) << describe(r);
    EXPECT_EQ("BUILD_TESTS is not enabled, tests cannot be run.\n", r.out) << describe(r);
    EXPECT_EQ("WARNING: Failed to open log file at '" + box.appData() + "/log.txt' for writing.\n",
              r.err)
        << describe(r);
}

// Every option that takes a number, with the values a user mistypes: refused when the options
// are parsed, before the scene is read, in one line naming the option and the value; an output
// already there is left as it was.
TEST(ConsoleArgumentsTest, EveryNumericOptionRefusesABadValueBeforeTheSceneLoads)
{
    Sandbox box;
    box.write("scene.vrs", consoletest::cornellBoxText(16, 16));
    box.write("o.png", "an earlier image");
    struct Option
    {
        std::vector<std::string> before; // the option and the values before the checked one
        std::string expected;
    };
    const std::string int32 = "expected a whole number from -2147483648 to 2147483647.";
    const std::vector<Option> options = {
        {{"-t"}, "expected a whole number of render threads from 1 to 4096."},
        {{"-halt"}, "expected a number of seconds above 0."},
        {{"-haltspp"}, "expected a number of samples per pixel above 0."},
        {{"-image_save_period"}, "expected a number of seconds above 0."},
        {{"-frame_upload_period"}, "expected a number of seconds above 0."},
        {{"-p"}, "expected a port number from 1 to 65535."},
        {{"-seed"}, int32},
        {{"--benchmark"}, int32},
        {{"--resize", "a.png", "b.png"}, "expected a width in pixels from 1 to 2147483647."},
    };
    size_t runs = 0;
    for (const Option& o : options)
        for (const std::string value : {"0", "-1", "abc", "1e999", ""})
        {
            const std::string& name = o.before[0];
            // A seed or a benchmark number may be 0 or negative.
            if ((name == "-seed" || name == "--benchmark") && (value == "0" || value == "-1"))
                continue;
            SCOPED_TRACE(name + " '" + value + "'");
            std::vector<std::string> line = {"scene.vrs", "-o", "o.png"};
            line.insert(line.end(), o.before.begin(), o.before.end());
            line.push_back(value);
            const ConsoleRun r = box.run(line, 60);
            ++runs;
            EXPECT_EQ(1, r.status) << describe(r);
            EXPECT_EQ("", r.out) << describe(r);
            EXPECT_EQ("Error parsing arguments: Invalid value '" + value + "' for " + name + ": " +
                          o.expected + "\n",
                      r.err)
                << describe(r);
        }
    EXPECT_EQ(41u, runs);
    EXPECT_EQ("an earlier image", consoletest::readFile(box.file("o.png")));
    EXPECT_FALSE(consoletest::fileExists(box.appData() + "/log.txt")) << "the log was opened";
}

#ifdef VESTRA_INFO_PROGRAM
// One version for every program: the console's and vestra-info's come from the build.
TEST(ConsoleArgumentsTest, TheConsoleAndVestraInfoShowOneVersion)
{
    Sandbox box;
    const ConsoleRun r = box.run({"-v"}, 60);
    ASSERT_EQ(0, r.status) << describe(r);
    std::smatch m;
    const std::regex line("Vestra Renderer v([0-9]+\\.[0-9]+\\.[0-9]+), Linux 64-bit build\\.\n");
    ASSERT_TRUE(std::regex_match(r.out, m, line)) << r.out;
    const std::string version = m[1].str();
    EXPECT_EQ("vestra-info " + version + " (Vestra Renderer, Linux 64-bit build)\n",
              box.shell(consoletest::quoted(VESTRA_INFO_PROGRAM) + " --version").output);
}
#endif

TEST(ConsoleArgumentsTest, EveryRunStartsItsLogEntriesWithTheBanner)
{
    Sandbox box;
    for (int i = 0; i < 2; ++i)
        box.run({"--test"});
    const std::string log = box.logText();
    std::vector<std::string> lines;
    for (size_t start = 0; start < log.size();)
    {
        const size_t end = log.find('\n', start);
        ASSERT_NE(std::string::npos, end) << "the log ends without a line end";
        lines.push_back(log.substr(start, end - start));
        start = end + 1;
    }
    ASSERT_EQ(2u, lines.size()) << log;
    for (const std::string& line : lines)
    {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(line, m, consoletest::logStamp())) << line;
        EXPECT_EQ("=============================Vestra Started"
                  "=======================================",
                  m.suffix().str());
    }
}

} // namespace
