// The convergence study of "--compare": the RMSE of known films, the history file, the data sets
// of "datasets" and their titles, the graph, and what is refused.

#include "tests/driver/ComparisonFixture.h"

#include "graphics/ImFormatDecoder.h"
#include "foundation/FileUtils.h"
#include "foundation/StringUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{

using comparisontest::ComparisonFixture;

const float kBright = 1000.f; // saturates every channel of the display image
const std::string kHistory = "RMSE_run_scene.vrs.txt";
const std::string kGraph = "RMSE_plot_scene.vrs.png";

// An empty `what` is found in every text, so callers pass a non-empty one.
bool contains(const std::string& text, const std::string& what)
{
    return text.find(what) != std::string::npos;
}

// Returns the whole file, so comparing it for equality also shows that nothing was repeated or
// added, such as a second name line in the history.
std::string fileText(const std::string& path)
{
    std::string text;
    FileUtils::readEntireFile(path, text);
    return text;
}

// Counts overlapping matches too, because the search resumes one character after the last hit:
// "aa" occurs twice in "aaa".
size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The reference is valid and holds 100 samples, so the current film with its 0 samples is the sole
// reason to stop. Samples per pixel would be 0, a point that a logarithmic axis cannot show.
TEST_F(ComparisonFixture, BeforeAnySampleOnlyTheHeadingIsPrinted)
{
    fill({kBright, 0, 0, 0}, 100);
    const std::string reference = saveFilm("ref.vri");
    fill({kBright, 0, 0, 0}, 0);
    EXPECT_EQ(compare(reference, "run"), "----compareWithReference()----\n");
    EXPECT_TRUE(rig->driver->getRMSEHistory().empty());
    EXPECT_FALSE(FileUtils::fileExists(kHistory));
    EXPECT_FALSE(FileUtils::fileExists(kGraph));
}

// The first number in a history line is samples per pixel: 100 samples over 2 by 2 pixels give 25,
// and 200 give 50. The data set name is written once at the top, and the second run appends only
// its own point.
TEST_F(ComparisonFixture, TheCurrentFilmAsReferenceGivesZeroAndTwoRunsTwoPoints)
{
    fill({0.3f, 0.8f, 2.f, 0.05f}, 100);
    const std::string reference = saveFilm("ref.vri");
    const std::string first = compare(reference, "run");
    EXPECT_TRUE(contains(first, "----compareWithReference()----\nRMSE: 0\n")) << first;
    // Only the start of the timing line is compared, since the time itself differs from run to
    // run.
    EXPECT_TRUE(contains(first, "\tcompareWithRef took ")) << first;
    EXPECT_EQ(fileText(kHistory), "run\n25 0\n");

    // Twice the sums over twice the samples: the same picture at 50 samples per pixel.
    fill({0.6f, 1.6f, 4.f, 0.1f}, 200);
    const std::string second = compare(reference, "run");
    EXPECT_TRUE(contains(second, "RMSE: 0\n")) << second;
    EXPECT_EQ(fileText(kHistory), "run\n25 0\n50 0\n");
    ASSERT_EQ(rig->driver->getRMSEHistory().size(), 2u);
}

// Each channel has three pixels with a difference of 1 and one with 0, so its error is sqrt(3 / 4)
// = 0.8660254. The sum over three channels is 2.5980762.
TEST_F(ComparisonFixture, TheRMSEOfATwoByTwoFilmIsTheHandComputedValue)
{
    fill({0, 0, 0, 0}, 100);
    const std::string reference = saveFilm("black.vri");
    // Three of four pixels white against black in each channel: sqrt(3 / 4) per channel, summed
    // over the three (not the root of the mean over all channels, 0.866).
    fill({kBright, kBright, 0, kBright}, 100);
    const std::string out = compare(reference, "run");
    // The cast to float comes before the text is made, so the expected digits carry float
    // rounding, not the digits of the double.
    const std::string expected = "RMSE: " + StringUtils::doubleToString(float(3 * std::sqrt(0.75)));
    EXPECT_TRUE(contains(out, expected + "\n")) << out << " expected " << expected;
    ASSERT_EQ(rig->driver->getRMSEHistory().size(), 1u);
    EXPECT_FLOAT_EQ(rig->driver->getRMSEHistory()[0].second, 2.5980762f);
    EXPECT_FLOAT_EQ(rig->driver->getRMSEHistory()[0].first, 25.f);
}

TEST_F(ComparisonFixture, AnotherResolutionIsRefusedWithoutAPointOrAFile)
{
    // A second scene of 3 by 2 pixels in its own folder gives a well-formed file whose only
    // mismatch is its size.
    driverrig::Rig other(comparisontest::tinySceneText(3, 2), work.file("other"));
    const std::string reference = work.file("other.vri");
    MasterBuffer& f = *other.render_buffer->getFilm();
    f.setSampleTotals(0, 10);
    VriIO::write(f.getLayerBuffers(), 3, 2, 1, reference, 1, 10, 1, "o.vrs", "");

    fill({kBright, 0, 0, 0}, 100);
    // The whole output is compared: a refusal for size prints neither an RMSE line nor the line
    // with the time taken.
    EXPECT_EQ(compare(reference, "run"),
              "----compareWithReference()----\n"
              "ERROR: Ref image and current image have different dimensions.\n");
    EXPECT_TRUE(rig->driver->getRMSEHistory().empty());
    EXPECT_FALSE(FileUtils::fileExists(kHistory));
    EXPECT_FALSE(FileUtils::fileExists(kGraph));
}

// A missing file is reported in the output instead of leaving `compare` as an exception. Unlike
// the refusal for size, this path still prints the time taken.
TEST_F(ComparisonFixture, AnUnreadableReferenceIsAnErrorLine)
{
    fill({kBright, 0, 0, 0}, 100);
    const std::string out = compare(work.file("missing.vri"), "run");
    EXPECT_TRUE(contains(out, "ERROR: Error while reading VRI from file: ")) << out;
    EXPECT_TRUE(contains(out, "\tcompareWithRef took ")) << out;
    EXPECT_TRUE(rig->driver->getRMSEHistory().empty());
}

TEST_F(ComparisonFixture, DataSetsFromTheFolderAddOneCurveAndTheGraphIs1000By800)
{
    FileUtils::createDir("datasets");
    // The upper-case extension must be accepted, while x.png must be skipped although its content
    // has the form of a data set. That leaves two curves: this one and the run itself.
    FileUtils::writeEntireFile("datasets/old.TXT", std::string("old run\n1 0.5\n2 0.25\n4 0.125\n"));
    FileUtils::writeEntireFile("datasets/x.png", std::string("not a data set\n1 2\n"));
    fill({0.2f, 0.4f, 0.6f, 0.8f}, 100);
    const std::string reference = saveFilm("ref.vri");
    // One value differs from the reference, so the RMSE is above zero and has a place on the
    // logarithmic y axis.
    fill({0.25f, 0.4f, 0.6f, 0.8f}, 100);
    const std::string out = compare(reference, "run");
    EXPECT_FALSE(contains(out, "ERROR")) << out;

    const std::vector<std::string> scripts = plotScripts();
    // Fatal on a mismatch, because the checks below index the first script.
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(count(scripts[0], " using 1:2 title "), 2u) << scripts[0];
    EXPECT_TRUE(contains(scripts[0], "title \"old run\"")) << scripts[0];
    EXPECT_TRUE(contains(scripts[0], "title \"run\"")) << scripts[0];
    EXPECT_TRUE(contains(scripts[0], "set logscale x\nset logscale y\n")) << scripts[0];
    EXPECT_TRUE(contains(scripts[0], "set title \"Root-mean-squared error vs. reference image, "
                                     "scene.vrs\"")) << scripts[0];

    // The size is read from the decoded image, so the test covers what was drawn and not just what
    // the script asked for.
    const RefPtr<Map2D> graph = ImFormatDecoder::decodePNG(kGraph);
    EXPECT_EQ(graph->width(), 1000u);
    EXPECT_EQ(graph->height(), 800u);
}

TEST_F(ComparisonFixture, ADataSetFileYieldsOnePointPerLineAfterItsName)
{
    FileUtils::createDir("datasets");
    // The last line ends with a line feed: three points, not a fourth from the empty tail.
    FileUtils::writeEntireFile("datasets/a.txt", std::string("a\n1 2\n3 4\n5 6\n"));
    fill({0.2f, 0.4f, 0.6f, 0.8f}, 100);
    const std::string reference = saveFilm("ref.vri");
    compare(reference, "run");
    const std::vector<std::string> scripts = plotScripts();
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(count(scripts[0], " using 1:2 title "), 2u) << scripts[0];
    // The name line is left out of the plotted data. Sets from the folder come first, and the
    // current run takes the next number.
    EXPECT_EQ(plotFile(0, "plotdata0.txt"), "1 2\n3 4\n5 6\n");
    EXPECT_EQ(plotFile(0, "plotdata1.txt"), "25 " + StringUtils::floatToString(
                                                       rig->driver->getRMSEHistory()[0].second) +
                                                "\n");
}

// The title line holds a double quote, which would end the quoted string in the gnuplot script,
// and a backquote, which gnuplot expands inside double quotes. The graph must still be drawn, and
// neither file named in the title may appear.
TEST_F(ComparisonFixture, TitlesFromDataSetsCannotRunCommands)
{
    FileUtils::createDir("datasets");
    FileUtils::writeEntireFile(
        "datasets/evil.txt",
        std::string("x\" . system(\"touch pwned\") . \"`touch pwned2`\n1 1\n2 0.5\n"));
    fill({0.2f, 0.4f, 0.6f, 0.8f}, 100);
    const std::string reference = saveFilm("ref.vri");
    fill({0.3f, 0.4f, 0.6f, 0.8f}, 100);
    const std::string out = compare(reference, "run");
    EXPECT_FALSE(contains(out, "ERROR")) << out;
    EXPECT_TRUE(FileUtils::fileExists(kGraph));
    EXPECT_FALSE(FileUtils::fileExists("pwned"));
    EXPECT_FALSE(FileUtils::fileExists("pwned2"));
}

// Runs one test body for each refused name, with the films and folders of the comparison fixture.
class UnsafeNameTest : public ComparisonFixture, public ::testing::WithParamInterface<const char*>
{
};

TEST_P(UnsafeNameTest, ANameThatCouldLeaveTheFolderIsRefused)
{
    const std::string name = GetParam();
    fill({0.2f, 0.4f, 0.6f, 0.8f}, 100);
    const std::string reference = saveFilm("ref.vri");
    // With this folder present, "sub/x" would be a path that can be written, so the refusal has to
    // come from the check of the name and not from a failed write.
    FileUtils::createDir("sub");
    const std::string out = compare(reference, name);
    // The name is refused before any result: no RMSE line, no point, no graph and no plot script.
    EXPECT_EQ(out, "----compareWithReference()----\nERROR: Invalid data set name '" + name +
                       "': it may not hold '/', '\\' or '..'.\n");
    EXPECT_TRUE(rig->driver->getRMSEHistory().empty());
    EXPECT_FALSE(FileUtils::fileExists(kGraph));
    EXPECT_TRUE(FileUtils::getFilesInDir("sub").size() == 2u); // "." and ".." only
    EXPECT_TRUE(plotScripts().empty());
}

// "a..b" has no separator and is still refused, so the rule is about the two dots anywhere in the
// name. The backslash is refused on each platform, not just where it separates folders.
INSTANTIATE_TEST_SUITE_P(Names, UnsafeNameTest,
                         ::testing::Values("sub/x", "..", "a..b", "sub\\x", "../../etc/x",
                                           "/tmp/x"));

} // namespace
