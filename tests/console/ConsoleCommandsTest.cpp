// The console program's one-shot commands over the files its renders leave, and what reaches
// the engine from its command line.

#include "tests/console/ConsoleProgramSupport.h"

#include "driver/ProductIdentity.h"

#include <gtest/gtest.h>

#include <cmath>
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

// The script's path is quoted, but args goes in as it stands, so the shell splits "o.png tm.png"
// into two arguments. A name with spaces must be quoted by the caller.
std::string python(const std::string& script, const std::string& args)
{
    return "/usr/bin/python3 " + quoted(consoletest::sourcePath("tests/console/" + script)) + " " +
           args;
}

TEST(ConsoleCommandsTest, VersionAloneIsPrintedAndNothingRenders)
{
    Sandbox box;
    // A second command follows "-v" on the line, so the missing "Cache cleared." below shows that
    // printing the version left it undone.
    const ConsoleRun r = box.run({"-v", "--clear_cache"});
    EXPECT_EQ(0, r.status) << describe(r);
    EXPECT_NE(std::string::npos, r.out.find(getVersionDescription() + "\n")) << describe(r);
    EXPECT_EQ(std::string::npos, r.out.find("Cache cleared.")) << describe(r);
}

TEST(ConsoleCommandsTest, TheSeedReachesTheEngineOnce)
{
    Sandbox box;
    box.write("small.vrs", consoletest::cornellBoxText(16, 16));
    // The seed is negative, so its value starts with a dash as an option does and must still be
    // taken as the seed's value.
    const ConsoleRun r = box.run({"small.vrs", "-seed", "-7", "-haltspp", "1", "-o", "s.png"});
    ASSERT_EQ(0, r.status) << describe(r);
    // The engine's first line repeats the option list it was given.
    std::smatch m;
    // The class [^\n] keeps the capture on one line, and its greedy match runs to the last quote
    // before the line's end. The match refers into r.out, so the list is copied out as a string.
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("Executing '([^\n]*)'\n"))) << describe(r);
    const std::string engine_args = m[1];
    EXPECT_EQ(1u, count(engine_args, "-seed")) << engine_args;
    EXPECT_NE(std::string::npos, engine_args.find("-seed -7")) << engine_args;
}

TEST(ConsoleCommandsTest, RawImagesOfTwoSeedsMergeIntoTheirSum)
{
    Sandbox box;
    box.write("small.vrs", consoletest::cornellBoxText(24, 24));
    for (const char* seed : {"1", "2"})
    {
        const ConsoleRun r = box.run({"small.vrs", "-seed", seed, "-haltspp", "2", "-vrio",
                                      std::string("s") + seed + ".vri"});
        ASSERT_EQ(0, r.status) << describe(r);
    }
    // The blank line and the missing newline at the end are part of the test: the merge must pass
    // over the one and still read the last name.
    box.write("list.txt", "s1.vri\n\ns2.vri");
    const ConsoleRun r = box.run({"--merge_vri", "list.txt", "merged.vri"});
    ASSERT_EQ(0, r.status) << describe(r);
    EXPECT_NE(std::string::npos, r.out.find("Merging VRI files listed in 'list.txt'."))
        << describe(r);
    const consoletest::VriFilm a = consoletest::readVri(box, box.file("s1.vri")),
                               b = consoletest::readVri(box, box.file("s2.vri")),
                               merged = consoletest::readVri(box, box.file("merged.vri"));
    // Without positive counts, empty films would meet the sum below as 0 + 0 = 0.
    ASSERT_GT(a.samples, 0.0);
    ASSERT_GT(b.samples, 0.0);
    // Sample counts are whole numbers that a double holds exactly: 24 x 24 x 2 = 1152 from each
    // render, 2304 merged. The film sums below get a relative tolerance instead, for the rounding
    // of the added pixels.
    EXPECT_DOUBLE_EQ(a.samples + b.samples, merged.samples);
    EXPECT_NEAR(a.film_y + b.film_y, merged.film_y, 1e-5 * merged.film_y);
    // Two seeds are two different sample sets.
    EXPECT_NE(a.film_y, b.film_y);
}

TEST(ConsoleCommandsTest, ARenderedPngListsItsMetadata)
{
    Sandbox box;
    box.write("small.vrs", consoletest::cornellBoxText(16, 16));
    ASSERT_EQ(0, box.run({"small.vrs", "-haltspp", "1", "-o", "m.png"}).status);
    const ConsoleRun r = box.run({"--dumpmetadata", "m.png"});
    ASSERT_EQ(0, r.status) << describe(r);
    // Reading starts at the header, so earlier output containing ": " is not taken for a key.
    const size_t header = r.out.find("------------ Metadata --------------\n");
    ASSERT_NE(std::string::npos, header) << describe(r);
    std::istringstream lines(r.out.substr(header));
    std::string line;
    // Drops the header line, which has no ": " and would end the loop before the first key.
    std::getline(lines, line);
    std::vector<std::string> keys;
    // The list ends at the first line without ": ". A key is the text before the first one, so
    // "width: 16" gives "width" and a value may hold ": " itself.
    while (std::getline(lines, line) && line.find(": ") != std::string::npos)
        keys.push_back(line.substr(0, line.find(": ")));
    // The whole list is compared, so an added, missing or moved key fails. The order is by
    // character code: "V" comes before the small letters, and "max_change" before "maxdepth"
    // because "_" precedes "d".
    const std::vector<std::string> expected = {"Vestra version used",
                                               "bidirectional",
                                               "height",
                                               "large_mutation_prob",
                                               "max_change",
                                               "max_num_consec_rejections",
                                               "maxdepth",
                                               "metropolis",
                                               "num_samples",
                                               "num_threads",
                                               "render time elapsed",
                                               "samples_per_pixel",
                                               "samples_per_sec",
                                               "scene_file_path",
                                               "super_sample_factor",
                                               "width"};
    EXPECT_EQ(expected, keys) << describe(r);
}

TEST(ConsoleCommandsTest, ToneMappingTheRawImageGivesTheRendersPng)
{
    Sandbox box;
    // The sides differ, so an image with width and height swapped fails the size check.
    box.write("small.vrs", consoletest::cornellBoxText(48, 40));
    // Both files come from one run, so the PNG and the raw image hold the same render.
    ConsoleRun r = box.run({"small.vrs", "-haltspp", "4", "-o", "o.png", "-vrio", "o.vri"});
    ASSERT_EQ(0, r.status) << describe(r);
    r = box.run({"--tonemap", "small.vrs", "o.vri", "tm.png"});
    ASSERT_EQ(0, r.status) << describe(r);
    // The pattern must match the script's entire output, so an error message, another size or a
    // difference of 2 fails without a look at the exit status.
    const ExternalTool::Result compared = box.shell(python("png_compare.py", "o.png tm.png"));
    // The same film through the same pipeline: every channel within one 8-bit step.
    EXPECT_TRUE(std::regex_match(compared.output, std::regex("size 48 40 max_difference [01]\n")))
        << compared.output << describe(r);
}

} // namespace
