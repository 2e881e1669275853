// The console program interrupted while it renders: the first SIGINT or SIGTERM ends the render
// as a halt does and saves its images, the second ends the program at once without a
// half-written file under an output's name.

#include "tests/console/ConsoleProgramSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace
{

using consoletest::ConsoleRun;
using consoletest::count;
using consoletest::describe;
using consoletest::fileExists;
using consoletest::Sandbox;

const std::vector<std::string> kOutputs = {"-o",     "o.png", "-vrio",  "o.vri",
                                           "-uexro", "u.exr", "-texro", "t.exr"};

std::vector<std::string> renderLine(const std::string& scene, const std::string& halt_time)
{
    std::vector<std::string> line = {scene, "-halt", halt_time, "-t", "2"};
    line.insert(line.end(), kOutputs.begin(), kOutputs.end());
    return line;
}

// Each output that is there reads whole with an outside reader.
void expectPresentFilesValid(const Sandbox& box)
{
    if (fileExists(box.file("o.png")))
    {
        EXPECT_EQ(0, box.shell("pngcheck -q o.png >/dev/null").exit_status);
    }
    for (const char* exr : {"u.exr", "t.exr"})
    {
        if (fileExists(box.file(exr)))
        {
            EXPECT_EQ(0, box.shell(std::string("exrheader ") + exr + " >/dev/null").exit_status)
                << exr;
        }
    }
    if (fileExists(box.file("o.vri")))
    {
        EXPECT_GT(consoletest::readVri(box, box.file("o.vri")).samples, 0.0);
    }
}

void expectInterruptedRenderSaved(const char* signal_name, int status)
{
    Sandbox box;
    box.write("box.vrs", consoletest::cornellBoxText(64, 64));
    // A render of ten minutes, interrupted once its passes have begun.
    const ConsoleRun r = box.runControlled(renderLine("box.vrs", "600"),
                                           Sandbox::waitForOutput("Starting threads") +
                                               "sleep 1; kill -" + signal_name + " $pid");
    EXPECT_EQ(status, r.status) << describe(r);
    EXPECT_EQ(1u, count(r.out, std::string("Interrupted by SIG") + signal_name +
                                   ": the render stops and its images are saved (a second "
                                   "interrupt ends the program at once).\n"))
        << describe(r);
    EXPECT_EQ(0u, count(r.out, "Halt time reached")) << describe(r);
    EXPECT_EQ("", r.err);
    for (const char* file : {"o.png", "o.vri", "u.exr", "t.exr"})
        EXPECT_TRUE(fileExists(box.file(file))) << file << "\n" << describe(r);
    expectPresentFilesValid(box);
    EXPECT_GT(consoletest::readVri(box, box.file("o.vri")).samples, 0.0);
    EXPECT_EQ("", box.shell("find . -name '*_temp*'").output);
    EXPECT_NE(std::string::npos,
              box.logText().find(std::string(":  Interrupted by SIG") + signal_name))
        << box.logText();
}

} // namespace

TEST(ConsoleInterruptTest, SigintEndsTheRenderWithItsImagesSavedAndStatus130)
{
    expectInterruptedRenderSaved("INT", 130);
}

TEST(ConsoleInterruptTest, SigtermEndsTheRenderWithItsImagesSavedAndStatus143)
{
    expectInterruptedRenderSaved("TERM", 143);
}

// The second interrupt comes while the final images are being written (a large image, so that
// they take a while): the program ends at once, and whatever stands under an output's name is
// a whole file.
TEST(ConsoleInterruptTest, ASecondInterruptEndsAtOnceWithoutAHalfWrittenOutput)
{
    Sandbox box;
    box.write("big.vrs", consoletest::cornellBoxText(2048, 2048));
    const ConsoleRun r =
        box.runControlled(renderLine("big.vrs", "600"),
                          Sandbox::waitForOutput("Starting threads") + "sleep 1; kill -INT $pid; " +
                              Sandbox::waitForOutput("Saving PNG to") + "kill -INT $pid");
    EXPECT_EQ(130, r.status) << describe(r);
    EXPECT_EQ(1u, count(r.out, "Interrupted by SIGINT")) << describe(r);
    // Ended in the saves, before the engine was shut down.
    EXPECT_EQ(0u, count(r.out, "Stopped.")) << describe(r);
    expectPresentFilesValid(box);
}
