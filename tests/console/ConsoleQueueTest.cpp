// Render queues and packed scenes through the console program.

#include "tests/console/ConsoleProgramSupport.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using consoletest::ConsoleRun;
using consoletest::count;
using consoletest::describe;
using consoletest::fileExists;
using consoletest::quoted;
using consoletest::Sandbox;

// The small Cornell box with halt conditions of its own that no item here waits for.
std::string smallSceneWithOwnHalts()
{
    std::string text = consoletest::cornellBoxText(24, 24);
    const std::string settings = "<renderer_settings>";
    // The two halts become the first children of the settings element, so the box text has to
    // contain this opening tag. Their values lie far beyond what the items ask for, so a run that
    // used them in place of an item's own halt would last far longer.
    text.insert(text.find(settings) + settings.size(),
                "<halt_time>1000</halt_time><halt_samples_per_pixel>100000"
                "</halt_samples_per_pixel>");
    return text;
}

// The items go in verbatim and unescaped, so callers pass complete item elements and join them for
// a longer queue.
std::string queueFile(const std::string& items)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<render_queue>" + items +
           "</render_queue>\n";
}

// The file names in a folder that match the pattern, sorted.
std::vector<std::string> filesMatching(const Sandbox& box, const std::string& folder,
                                       const std::string& pattern)
{
    std::vector<std::string> names;
    // A missing folder prints nothing once its error is discarded, so callers see an empty list
    // and their size check fails. The sorting comes from ls.
    std::istringstream lines(box.shell("ls -1 " + quoted(folder) + " 2>/dev/null").output);
    const std::regex re(pattern);
    for (std::string line; std::getline(lines, line);)
        if (std::regex_match(line, re))
            names.push_back(line);
    return names;
}

TEST(ConsoleQueueTest, ABrokenItemFailsTheRunButNotTheItemsAfterIt)
{
    Sandbox box;
    box.write("small.vrs", smallSceneWithOwnHalts());
    // Two elements that are never closed make the XML itself unreadable, so this item fails while
    // loading.
    box.write("broken.vrs", "<scene><camera>");
    box.write("queue.vrq",
              queueFile("<item><scene_path>small.vrs</scene_path><halt_spp>2</halt_spp></item>"
                        "<item><scene_path>broken.vrs</scene_path><halt_spp>2</halt_spp></item>"
                        "<item><scene_path>small.vrs</scene_path>"
                        "<output_path>third/frame_%frame</output_path>"
                        "<halt_time>2</halt_time></item>"));
    const ConsoleRun r = box.run({"queue.vrq", "-o", "ignored.png"});
    EXPECT_EQ(1, r.status) << describe(r);
    // The broken item's reason is the only error.
    EXPECT_EQ(0u, r.err.rfind("Error while loading scene: Failed to open XML doc from path '" +
                                  box.file("broken.vrs") + "': ",
                              0))
        << describe(r);
    // The message checked above already holds the word once, so a count of one means the two good
    // items reported nothing.
    EXPECT_EQ(1u, count(r.err, "Error")) << describe(r);
    // The first item keeps the default names, so "-o" is dropped for it; the third has its own
    // output path.
    EXPECT_EQ(1u, count(r.out, "Warning: Removing argument \"-o\" because of multiple items being "
                               "queued. Renderings will be saved in the default directory.\n"))
        << describe(r);
    EXPECT_FALSE(fileExists(box.file("ignored.png")));
    // The third item saves elsewhere, which leaves one image under a default name, the first
    // item's.
    EXPECT_EQ(1u, filesMatching(box, box.appData() + "/renders", "im[0-9]+\\.png").size())
        << describe(r);
    // The %frame in the third item's path becomes 00002, the .png ending is added, and the run
    // itself creates the folder "third".
    EXPECT_TRUE(fileExists(box.file("third/frame_00002.png"))) << describe(r);
    // Each item's halt condition overrides the scene's.
    EXPECT_EQ(1u, count(r.out, "Halt samples per pixel reached, quitting...")) << describe(r);
    // The first item halts by samples and the third by time, so one message of each kind shows
    // that both ran to their own halt.
    EXPECT_EQ(1u, count(r.out, "Halt time reached, quitting...")) << describe(r);
}

TEST(ConsoleQueueTest, OutputOptionsAreDroppedForEveryItemOfALongerQueue)
{
    Sandbox box;
    box.write("small.vrs", smallSceneWithOwnHalts());
    // Each item lasts more than a second, so that the default names (whole seconds) differ.
    const std::string item =
        "<item><scene_path>small.vrs</scene_path><halt_time>1.5</halt_time></item>";
    box.write("two.vrq", queueFile(item + item));
    const ConsoleRun r = box.run({"two.vrq", "-o", "a.png", "-vrio", "a.vri"});
    EXPECT_EQ(0, r.status) << describe(r);
    // The warning comes once for each item and option: two items with two options give four.
    for (const char* option : {"-o", "-vrio"})
        EXPECT_EQ(2u, count(r.out, std::string("Warning: Removing argument \"") + option +
                                       "\" because of multiple items being queued."))
            << describe(r);
    EXPECT_FALSE(fileExists(box.file("a.png")));
    EXPECT_FALSE(fileExists(box.file("a.vri")));
    // Two images mean that the second item did not overwrite the first.
    EXPECT_EQ(2u, filesMatching(box, box.appData() + "/renders", "im[0-9]+\\.png").size())
        << describe(r);
}

// The item sets its own output path without an extension, so q.png shows both that the file was
// read as a queue and that the ending was added.
TEST(ConsoleQueueTest, AnUpperCaseExtensionIsStillAQueue)
{
    Sandbox box;
    box.write("small.vrs", smallSceneWithOwnHalts());
    box.write("Q.VRQ", queueFile("<item><scene_path>small.vrs</scene_path>"
                                 "<output_path>q</output_path><halt_spp>1</halt_spp></item>"));
    const ConsoleRun r = box.run({"Q.VRQ"});
    EXPECT_EQ(0, r.status) << describe(r);
    EXPECT_TRUE(fileExists(box.file("q.png"))) << describe(r);
}

TEST(ConsoleQueueTest, APackedSceneRendersFromItsUnpackedFolder)
{
    Sandbox box;
    box.write("small.vrs", consoletest::cornellBoxText(24, 24));
    // Packing beside a scene path packs only: the scene is not rendered.
    ConsoleRun r = box.run({"small.vrs", "--pack", "small.vrs", "small.pvrs"});
    ASSERT_EQ(0, r.status) << describe(r);
    EXPECT_EQ(std::string::npos, r.out.find("Starting threads")) << describe(r);
    // The pack is an ordinary zip archive, and unzip tests its entries without extracting them.
    EXPECT_EQ(0, box.shell("unzip -tq small.pvrs >/dev/null").exit_status);

    r = box.run({"--unpack", "small.pvrs", "unpacked"});
    ASSERT_EQ(0, r.status) << describe(r);
    // The listing does not descend into subfolders, so the scene has to lie at the top of the
    // unpacked folder.
    EXPECT_EQ(1u, filesMatching(box, box.file("unpacked"), ".*\\.vrs").size());

    r = box.run({"small.pvrs", "-haltspp", "1", "-o", "p.png"});
    ASSERT_EQ(0, r.status) << describe(r);
    EXPECT_NE(std::string::npos,
              r.out.find("Scene file path: '" + box.appData() + "/unpacked_scenes/"))
        << describe(r);
    EXPECT_TRUE(fileExists(box.file("p.png")));
}

// The archive does hold a .vrs file, but its root is <notes>, so the extension alone must not make
// it a scene.
TEST(ConsoleQueueTest, APackedSceneWithoutASceneFileIsRefused)
{
    Sandbox box;
    box.write("notes.vrs", "<notes>not a scene</notes>");
    box.write("readme.txt", "nothing to render");
    // Python's zipfile builds the archive directly from the two files written above, without going
    // through the console's own packing.
    ASSERT_EQ(0,
              box.shell("/usr/bin/python3 -c \"import zipfile; z = zipfile.ZipFile('empty.pvrs', "
                        "'w'); z.write('notes.vrs'); z.write('readme.txt'); z.close()\"")
                  .exit_status);
    const ConsoleRun r = box.run({"empty.pvrs", "-haltspp", "1"});
    EXPECT_EQ(1, r.status) << describe(r);
    // The whole error output is compared, so an additional message would fail the test too.
    EXPECT_EQ("Error while loading scene: Failed to find .vrs file with root <scene> element in "
              "packed Vestra scene file '" +
                  box.file("empty.pvrs") + "'.\n",
              r.err);
}

} // namespace
