// The command runner's one-shot tools: which one a command line picks, what each prints and
// the status it answers. (Command lines that reach a render driver are in the main thread's
// tests.)

#include "driver/CommandRunner.h"

#include "driver/ProductIdentity.h"
#include "driver/ProgramArguments.h"
#include "foundation/BlockingQueue.h"
#include "foundation/ErrorMessage.h"
#include "foundation/FileUtils.h"
#include "foundation/PlatformUtils.h"
#include "renderer/film/LayerBuffers.h"
#include "renderer/film/VriIO.h"
#include "tests/driver/DriverRig.h"
#include "tests/foundation/ExternalTool.h"
#include "tests/renderer/integrators/RenderTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// What one command line leaves behind. Errors sent as messages are kept apart from the standard
// error text, because a tool may use either way to report.
struct Outcome
{
    int status;
    std::string out;
    std::string err;
    std::vector<std::string> errors; // ErrorMessages handed to the sink
};

// Runs the command line (after the program name) with dir as the application-data directory.
Outcome run(const std::vector<std::string>& line, const std::string& app_data_dir,
            void (*edit)(ArgumentParser&) = nullptr)
{
    // The parser expects the program name first, as in argv.
    std::vector<std::string> args = line;
    args.insert(args.begin(), "vestra");
    // The table alone: the runner's own answer to values a parse would refuse is tested too.
    ArgumentParser parsed(args, programOptionTable());
    // Lets a test change a value after parsing, to reach states that a command line cannot
    // produce.
    if (edit != nullptr)
        edit(parsed);
    BlockingQueue<RefPtr<ThreadMessage>> queue;
    rendertest::RecordingSink sink;
    Outcome o;
    // The capture begins right before the call and is taken right after it, so each text holds
    // this command's output alone. Nothing may return between the two, or the capture would stay
    // on for later tests.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    o.status = runCommand(parsed, PlatformUtils::getResourceDirectoryPath(), app_data_dir, nullptr,
                          nullptr, &queue, &sink, nullptr);
    o.out = testing::internal::GetCapturedStdout();
    o.err = testing::internal::GetCapturedStderr();
    // ofType picks out the ErrorMessages, which is what makes the cast valid.
    for (const RefPtr<ThreadMessage>& m : sink.ofType<ErrorMessage>())
        o.errors.push_back(static_cast<ErrorMessage*>(m.getPointer())->msg);
    return o;
}

// The first line of the usage text. Tests match this alone, so the list of options can change
// freely.
const char* const kUsageHead = "------------Usage:------------";

} // namespace

// Several lines end with the GPU performance test as a marker: its message and status 1 would show
// up if the runner went on past the earlier tool. The version line answers 0 and prints the
// version alone, so it stopped there.
TEST(CommandRunnerTest, TheFirstToolNamedDecidesWhatItPrintsAndAnswers)
{
    struct Row
    {
        const char* name;
        std::vector<std::string> line;
        int status;
        std::string out; // whole standard output, or its start when out_prefix
        bool out_prefix;
        std::string err;
        std::vector<std::string> errors;
    };
    // Taken from the function that describes the version, so a new version number does not break
    // the test.
    const std::string version = getVersionDescription() + "\n";
    const std::vector<Row> rows = {
        {"version before everything",
         {"-v", "--clear_cache", "--gpu_perf_test"},
         0,
         version,
         false,
         "",
         {}},
        {"an unknown priority stops the line",
         {"--thread_priority", "bogus", "--gpu_perf_test"},
         1,
         "",
         false,
         "Unknown priority 'bogus'.\n",
         {}},
        {"normal priority lets the tools after it run",
         {"--thread_priority", "normal", "--gpu_perf_test"},
         1,
         "GPU performance tests have been removed.\n",
         false,
         "",
         {}},
        {"benchmark",
         {"--benchmark", "3", "--gpu_perf_test"},
         0,
         "Vestra has to be compiled with BUILD_TESTS to run this test.\n",
         false,
         "",
         {}},
        {"GPU performance test",
         {"--gpu_perf_test"},
         1,
         "GPU performance tests have been removed.\n",
         false,
         "",
         {}},
        {"network slave",
         {"-n", "s"},
         1,
         "",
         false,
         "",
         {"Network rendering is not supported yet."}},
        {"a missing list of raw images",
         {"--merge_vri", "list.txt", "out.vri"},
         1,
         "",
         false,
         "Failed to open file 'list.txt' for reading.\n",
         {}},
        {"tone mapping an image that is not there",
         {"--tonemap", "no_scene.vrs", "no_image.vri", "out.png"},
         1,
         "ERROR: ",
         true,
         "",
         {}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // A new application-data directory for each row, so no settings or cache reach the next
        // one.
        ExternalTool::ScratchDir dir;
        const Outcome o = run(row.line, dir.path());
        EXPECT_EQ(o.status, row.status);
        // Some rows fix only how the output begins, where the rest of an error text is left open.
        if (row.out_prefix)
            EXPECT_EQ(o.out.rfind(row.out, 0), 0u) << o.out;
        else
            EXPECT_EQ(o.out, row.out);
        EXPECT_EQ(o.err, row.err);
        EXPECT_EQ(o.errors, row.errors);
    }
}

// These lines get as far as the render driver but end without rendering. The test looks at the
// status and the last error, not at the printed text.
TEST(CommandRunnerTest, TheRenderDriversOneShotsAnswerTheirOwnStatus)
{
    struct Row
    {
        const char* name;
        std::vector<std::string> line;
        int status;
        std::string error_start; // of the last ErrorMessage, "" for none
    };
    const std::vector<Row> rows = {
        {"a speed test", {"--speedtest", "x"}, 0, ""},
        {"metadata of a missing image", {"--dumpmetadata", "missing.png"}, 1, "ImFormatExcep: "},
        {"a master without a scene", {"-n", "m"}, 1, "No Scene file path specified."},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        ExternalTool::ScratchDir dir;
        const Outcome o = run(row.line, dir.path());
        EXPECT_EQ(o.status, row.status);
        // An empty expectation demands that there be no error at all. Otherwise the last message
        // counts, and others may come before it.
        if (row.error_start.empty())
            EXPECT_TRUE(o.errors.empty());
        else
        {
            ASSERT_FALSE(o.errors.empty());
            EXPECT_EQ(o.errors.back().rfind(row.error_start, 0), 0u) << o.errors.back();
        }
    }
}

// The empty line parses, and the edit then puts "q" where a parse would have refused it. The
// runner has to catch this itself, printing the usage on standard output and sending the parser's
// error to the sink.
TEST(CommandRunnerTest, AnOptionValueOutOfShapePrintsTheUsageAndReportsTheParserError)
{
    ExternalTool::ScratchDir dir;
    const Outcome o = run({}, dir.path(), [](ArgumentParser& a) { a.setStringArg("-n", "q"); });
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out.rfind(kUsageHead, 0), 0u) << o.out;
    EXPECT_EQ(o.errors, (std::vector<std::string>{
                            "ArgumentParserExcep: -n value must be one of 's', 'm', 'wm'."}));
}

TEST(CommandRunnerTest, ClearCacheDeletesTheFiveFoldersAndKeepsEverythingElse)
{
    // The folders the tool is to delete, by name. One added to the tool has to be added here to be
    // covered.
    const char* const folders[] = {"app_diffr_cache", "client_network_cache",
                                   "server_network_cache", "tree_cache", "program_cache"};
    // The second pass has none of the folders: clearing a cache that is already clear succeeds
    // with the same output.
    for (bool made : {true, false})
    {
        SCOPED_TRACE(made ? "all five there" : "none there");
        ExternalTool::ScratchDir dir;
        // There is no settings file in the directory, so the cache lies in its default place below
        // the application data.
        const std::string cache = dir.file("cache");
        FileUtils::createDirIfDoesNotExist(cache);
        // A file and a folder beside the five have to survive. The folder's name ends in "_cache"
        // as well, so deleting by that ending or deleting the whole cache would be caught.
        FileUtils::writeEntireFile(FileUtils::join(cache, "keep.txt"), "kept");
        FileUtils::createDirIfDoesNotExist(FileUtils::join(cache, "other_cache"));
        if (made)
            for (const char* f : folders)
            {
                FileUtils::createDirIfDoesNotExist(FileUtils::join(cache, f));
                // A file in each folder makes sure that folders with content are removed too.
                FileUtils::writeEntireFile(FileUtils::join(FileUtils::join(cache, f), "x.bin"),
                                           "x");
            }
        const Outcome o = run({"--clear_cache"}, dir.path());
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out, "Cache cleared.\n");
        EXPECT_EQ(o.err, "");
        for (const char* f : folders)
            EXPECT_FALSE(FileUtils::fileExists(FileUtils::join(cache, f))) << f;
        EXPECT_TRUE(FileUtils::fileExists(FileUtils::join(cache, "keep.txt")));
        EXPECT_TRUE(FileUtils::fileExists(FileUtils::join(cache, "other_cache")));
    }
}

// The custom flag is on and the path empty, so the settings give an empty cache directory, and the
// tool must stop before it deletes anything.
TEST(CommandRunnerTest, AnEmptyCustomCacheDirectoryIsRefused)
{
    ExternalTool::ScratchDir dir;
    dir.write("settings.xml",
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<settings>"
              "<use_custom_cache_directory_path>true</use_custom_cache_directory_path>"
              "<cache_directory_path></cache_directory_path></settings>\n");
    // A folder of that name in the working directory would be deleted if the empty path were
    // taken as relative.
    ExternalTool::ScratchDir cwd;
    FileUtils::createDirIfDoesNotExist(cwd.file("tree_cache"));
    char previous[4096];
    // The working directory belongs to the whole process, so it is noted here and put back after
    // the run.
    ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
    ASSERT_EQ(chdir(cwd.path().c_str()), 0);
    const Outcome o = run({"--clear_cache"}, dir.path());
    // Only recorded here and checked further down: a fatal check at this point would leave later
    // tests running in the scratch folder.
    const bool kept = FileUtils::fileExists(cwd.file("tree_cache"));
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "Error while clearing cache: Cache directory path is empty.\n");
    EXPECT_TRUE(kept);
}

namespace
{

// "sample_count <hex of the double's little-endian bytes>" from the reference reader's dump.
double dumpedSampleCount(const std::string& vri_path)
{
    // The reader is a separate Python script, so the count does not pass through the code under
    // test.
    const std::string dump = ExternalTool::run("/usr/bin/python3 " VESTRA_SOURCE_DIR
                                               "/tests/renderer/film/vri_reference.py dump '" +
                                               vri_path + "'")
                                 .output;
    std::istringstream lines(dump);
    std::string line;
    // The line must hold 13 characters of label and blank and then 16 hex digits, two for each of
    // the double's 8 bytes.
    while (std::getline(lines, line))
        if (line.rfind("sample_count ", 0) == 0 && line.size() == 13 + 16)
        {
            unsigned char bytes[8];
            // Byte 0 comes from characters 13 and 14, byte 7 from 27 and 28.
            for (int i = 0; i < 8; ++i)
                bytes[i] =
                    static_cast<unsigned char>(std::stoi(line.substr(13 + 2 * i, 2), nullptr, 16));
            double v;
            // The bytes are copied in the order of the dump, which gives the right value on a
            // little-endian machine.
            std::memcpy(&v, bytes, 8);
            return v;
        }
    // No count is negative, so this marks a dump without a usable line, a failed script included.
    return -1;
}

} // namespace

TEST(CommandRunnerTest, ToneMapWritesThePngOfARawImageWithTheScenesSettings)
{
    // The Sobol table is shared by the whole process. It is loaded only if no one has done so, and
    // freed below only in that case, so tests that hold it keep it.
    const bool sobol_loaded_here = getSobolDirectionNumbers() == nullptr;
    if (sobol_loaded_here)
        SobolTestSupport::ensureLoaded();
    ExternalTool::ScratchDir dir;
    std::string scene = driverrig::cornellBoxText();
    // The scene must have the 5 by 4 size of the film below, in place of its usual 256 by 256.
    scene = driverrig::replaced(scene, "<width>256</width>", "<width>5</width>");
    scene = driverrig::replaced(scene, "<height>256</height>", "<height>4</height>");
    const std::string scene_path = dir.write("scene.vrs", scene);
    // 5 x 4 pixels with a border of 1 at supersample factor 3, one layer of 0.5.
    LayerBuffers film;
    film.layers.resize(1);
    film.layers[0].name = "layer 0";
    // A border of 1 on each side makes 7 by 6 pixels, and three samples along each axis make that
    // 21 by 18.
    film.layers[0].image.resize(21, 18);
    for (size_t i = 0; i < film.layers[0].image.numPixels(); ++i)
        film.layers[0].image.getPixel(i) = Colour3f(0.5f, 0.5f, 0.5f);
    const std::string vri = dir.file("in.vri");
    // The 400 is the sample count that the tool has to print below.
    VriIO::write(film, 5, 4, 3, vri, 3, 400.0, 2.5, scene_path, "");

    const Outcome o = run({"--tonemap", scene_path, vri, dir.file("out.png")}, dir.path());
    if (sobol_loaded_here)
        freeSobolDirectionNumbers();
    EXPECT_EQ(o.status, 0) << o.out;
    EXPECT_NE(o.out.find("image_data.num_samples: 400"), std::string::npos) << o.out;
    EXPECT_TRUE(FileUtils::fileExists(dir.file("out.png")));
    EXPECT_FALSE(FileUtils::fileExists(dir.file("out.png_temp")));
    EXPECT_TRUE(o.errors.empty());
}

// Merges three images, then repeats the merge with a list that fails, over the same output file.
TEST(CommandRunnerTest, MergeTakesEveryListedImageAndSkipsBlankLines)
{
    ExternalTool::ScratchDir dir;
    // All three are written by the reference script with the same argument, so the merged count
    // can be checked as a multiple of one of them.
    for (const char* name : {"a.vri", "b.vri", "c.vri"})
        ASSERT_EQ(ExternalTool::run("/usr/bin/python3 " VESTRA_SOURCE_DIR
                                    "/tests/renderer/film/vri_reference.py write '" +
                                    dir.file(name) + "' 8")
                      .exit_status,
                  0);
    const double one = dumpedSampleCount(dir.file("a.vri"));
    // Stops here if the dump could not be read, which would have given -1.
    ASSERT_GT(one, 0);
    // Blank lines between and no line end after the last name.
    const std::string list = dir.write("list.txt", dir.file("a.vri") + "\n\n" + dir.file("b.vri") +
                                                       "\n\n\n" + dir.file("c.vri"));
    const Outcome o = run({"--merge_vri", list, dir.file("out.vri")}, dir.path());
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "Merging VRI files listed in '" + list + "'.\n");
    EXPECT_EQ(o.err, "");
    // Losing the last name for want of a line end would give twice the count, not three times.
    EXPECT_EQ(dumpedSampleCount(dir.file("out.vri")), 3 * one);
    EXPECT_FALSE(FileUtils::fileExists(dir.file("out.vri_temp")));

    // A list naming a missing image leaves an earlier output whole and no temporary file.
    const std::string before = [&]
    {
        std::string t;
        FileUtils::readEntireFile(dir.file("out.vri"), t);
        return t;
    }();
    // The first image is good, so the failure comes at the second entry of the list and not at its
    // start.
    const std::string bad =
        dir.write("bad.txt", dir.file("a.vri") + "\n" + dir.file("gone.vri") + "\n");
    const Outcome failed = run({"--merge_vri", bad, dir.file("out.vri")}, dir.path());
    EXPECT_EQ(failed.status, 1);
    // The error follows the progress line on standard output, where the tool reports it.
    EXPECT_EQ(failed.out.rfind("Merging VRI files listed in '" + bad + "'.\nError: ", 0), 0u)
        << failed.out;
    std::string after;
    FileUtils::readEntireFile(dir.file("out.vri"), after);
    // The earlier result must be the same byte for byte, so a failed merge costs the user nothing
    // that was there before.
    EXPECT_EQ(after, before);
    EXPECT_FALSE(FileUtils::fileExists(dir.file("out.vri_temp")));
}
