// "--gpu_info" from outside: the OpenCL properties of the machine's platforms and devices under a
// header, checked against the names clinfo lists, and a clear error without any OpenCL driver.

#include "tests/console/ConsoleProgramSupport.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using consoletest::ConsoleRun;
using consoletest::Sandbox;

// The platform and device names of "clinfo -l": "Platform #0: NAME" and " `-- Device #0: NAME".
std::vector<std::string> clinfoNames(const Sandbox& box)
{
    const ExternalTool::Result listed = box.shell("clinfo -l 2>/dev/null");
    EXPECT_EQ(listed.exit_status, 0);
    std::vector<std::string> names;
    const std::regex line_form(R"(^.*(Platform|Device) #[0-9]+: (.*?)\s*$)");
    std::istringstream lines(listed.output);
    std::string line;
    while (std::getline(lines, line))
    {
        std::smatch m;
        if (std::regex_match(line, m, line_form))
            names.push_back(m[2]);
    }
    return names;
}

} // namespace

TEST(ConsoleGpuInfoTest, PrintsTheHeaderThenEveryPlatformAndDeviceThatClinfoLists)
{
    Sandbox box;
    const std::vector<std::string> names = clinfoNames(box);
    ASSERT_GE(names.size(), 2u) << "PoCL's platform and its device";

    const ConsoleRun run = box.run({"--gpu_info"}, 120);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.rfind("OpenCL info:\n------------\n\n", 0), 0u) << run.out;
    for (const std::string& name : names)
        EXPECT_NE(run.out.find(name), std::string::npos) << name << " missing from:\n" << run.out;
}

TEST(ConsoleGpuInfoTest, WithoutAnyOpenCLDriverItSaysOpenCLCouldNotBeInitialised)
{
    Sandbox box;
    ASSERT_EQ(box.shell("mkdir -p no-drivers").exit_status, 0);
    const ConsoleRun run =
        box.runAs("OCL_ICD_VENDORS=" + box.file("no-drivers"), {"--gpu_info"}, 120);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out.rfind("OpenCL info:\n------------\n\n", 0), 0u) << run.out;
    EXPECT_NE(run.err.find("OpenCL could not be initialised: "), std::string::npos) << run.err;
}
