// Where the console program may not write: an output path that is a folder, a read-only folder,
// no home folder. A refusal comes before the render, and what stood at the path is left as it
// was; a render whose outputs are all named needs no application-data folder.

#include "tests/console/ConsoleProgramSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using consoletest::ConsoleRun;
using consoletest::count;
using consoletest::describe;
using consoletest::fileExists;
using consoletest::readFile;
using consoletest::Sandbox;

} // namespace

TEST(ConsoleOutputsTest, AnOutputPathThatIsAFolderIsRefusedBeforeTheRender)
{
    Sandbox box;
    box.write("box.vrs", consoletest::cornellBoxText(16, 16));
    ASSERT_EQ(0, box.shell("mkdir taken.png && mkdir taken.vri").exit_status);
    struct Case
    {
        std::vector<std::string> options;
        std::string refusal;
    };
    const Case cases[] = {
        {{"-o", "taken.png"}, "Cannot write the PNG to 'taken.png': it is a folder."},
        {{"-o", "fine.png", "-vrio", "taken.vri"},
         "Cannot write the VRI to 'taken.vri': it is a folder."},
    };
    for (const Case& c : cases)
    {
        std::vector<std::string> line = {"box.vrs", "-haltspp", "1"};
        line.insert(line.end(), c.options.begin(), c.options.end());
        const ConsoleRun r = box.run(line, 60);
        EXPECT_EQ(1, r.status) << describe(r);
        EXPECT_EQ(c.refusal + "\n", r.err) << describe(r);
        EXPECT_EQ(0u, count(r.out, "Starting threads")) << describe(r);
    }
    EXPECT_FALSE(fileExists(box.file("fine.png")));
}

// A folder the user may not write into (the console runs as an unprivileged user, since root
// writes anywhere): refused before the render, the file already there unchanged.
TEST(ConsoleOutputsTest, AReadOnlyFolderIsRefusedAndItsFileLeftAlone)
{
    Sandbox box;
    consoletest::openToOtherUser(box);
    box.write("box.vrs", consoletest::cornellBoxText(16, 16));
    ASSERT_EQ(
        0,
        box.shell("mkdir ro && printf 'an earlier image' > ro/o.png && chmod 555 ro").exit_status);
    const ConsoleRun r =
        box.runAs(consoletest::asOtherUser(), {"box.vrs", "-haltspp", "1", "-o", "ro/o.png"}, 60);
    EXPECT_EQ(1, r.status) << describe(r);
    EXPECT_EQ("Cannot write the PNG to 'ro/o.png': the folder 'ro' is not writable (Permission "
              "denied).\n",
              r.err)
        << describe(r);
    EXPECT_EQ(0u, count(r.out, "Starting threads")) << describe(r);
    EXPECT_EQ("an earlier image", readFile(box.file("ro/o.png")));
    EXPECT_EQ("ro/o.png\n", box.shell("find ro -type f").output);
}

// Without a home folder, or with one the user may not write, the render of named outputs runs:
// one warning line on standard error tells that the log cannot be kept.
TEST(ConsoleOutputsTest, ARenderWithItsOutputsNamedNeedsNoHomeFolder)
{
    struct Case
    {
        const char* name;
        std::string prefix;
    };
    const std::vector<Case> cases = {
        {"no HOME", "env -u HOME -u XDG_DATA_HOME"},
        {"a home the user may not write",
         "env HOME=/ XDG_DATA_HOME=/proc " + consoletest::asOtherUser()},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Sandbox box;
        consoletest::openToOtherUser(box);
        box.write("box.vrs", consoletest::cornellBoxText(16, 16));
        const ConsoleRun r = box.runAs(c.prefix, {"box.vrs", "-haltspp", "1", "-o", "o.png"}, 60);
        EXPECT_EQ(0, r.status) << describe(r);
        ASSERT_EQ(1u, count(r.err, "\n")) << describe(r);
        EXPECT_EQ(0u, r.err.rfind("WARNING: Failed to open log file at '", 0)) << describe(r);
        EXPECT_EQ(0, box.shell("pngcheck -q o.png").exit_status) << describe(r);
    }
}
