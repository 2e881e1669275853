// The console program's answers to command lines that render nothing: usage, argument errors,
// disabled modes, and a log folder it cannot write.

#include "tests/console/ConsoleProgramSupport.h"

#include "driver/ProductIdentity.h"

#include <gtest/gtest.h>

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
    std::string err;        // standard error, whole
};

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
    EXPECT_EQ(c.err, r.err) << describe(r);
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
        ArgumentCase{"NetworkSlaveIsNotThereYet",
                     {"-n", "s", "-h", "127.0.0.1:7777"},
                     1,
                     "",
                     "Network rendering is not supported yet.\n"}),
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
