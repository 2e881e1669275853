// The console program rendering scenes and render queues end to end: what it prints, the files
// it leaves, its log and its exit status.

#include "tests/console/ConsoleProgramSupport.h"

#include "foundation/SobolDirectionNumbers.h"
#include "renderer/film/MasterBuffer.h"
#include "renderer/integrators/SamplePool.h"
#include "renderer/integrators/PathTraceRenderer.h"
#include "tests/renderer/loader/SceneFileSupport.h"
#include "tests/renderer/world/CornellBoxFixture.h"

#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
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

// The helper script prints the image size as a "size" line and the text entries as key=value
// lines. The size is stored under "(size)" beside the text keys, so a caller that counts keys has
// to subtract one.
std::map<std::string, std::string> pngText(const Sandbox& box, const std::string& path)
{
    const ExternalTool::Result r = box.shell(
        "/usr/bin/python3 " + quoted(consoletest::sourcePath("tests/console/png_text.py")) + " " +
        quoted(path));
    EXPECT_EQ(0, r.exit_status) << path;
    std::map<std::string, std::string> keys;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);)
    {
        // The line is split at its first '=', so a value may contain more of them: "path=a=b"
        // gives the key "path" and the value "a=b".
        const size_t eq = line.find('=');
        // The size is tested for first and at the start of the line: "size 256 256" is stored as
        // "256 256". A line that is neither a size nor a pair is skipped.
        if (line.rfind("size ", 0) == 0)
            keys["(size)"] = line.substr(5);
        else if (eq != std::string::npos)
            keys[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return keys;
}

// The zero defaults matter: if the script prints too little, the unread fields stay zero and the
// callers' checks on size and samples fail.
struct VriFilm
{
    double samples = 0.0;
    int width = 0, height = 0;
    // Divided by samples, this is the mean Y per sample that is compared with Reference::mean.
    double film_y = 0.0;
    int layers = 0;
};

VriFilm readVri(const Sandbox& box, const std::string& path)
{
    const ExternalTool::Result r = box.shell(
        "/usr/bin/python3 " + quoted(consoletest::sourcePath("tests/console/vri_film.py")) + " " +
        quoted(path));
    EXPECT_EQ(0, r.exit_status) << r.output;
    VriFilm f;
    std::istringstream s(r.output);
    std::string k1, k2, k3, k4, k5;
    // Labels and numbers alternate in a fixed order, so the script has to print samples, width,
    // height, film Y and layers in just this sequence. Of the labels, the first is checked below.
    s >> k1 >> f.samples >> k2 >> f.width >> k3 >> f.height >> k4 >> f.film_y >> k5 >> f.layers;
    EXPECT_EQ("samples", k1) << r.output;
    return f;
}

// The bundled Cornell box rendered in this process by the path tracer, in independent batches
// of equal size: the mean film Y per sample and the spread of the batch means.
struct Reference
{
    double mean = 0.0;
    double batch_sd = 0.0; // of one batch's mean
    double batch_samples = 0.0;
    int batches = 0;
};

// Renders the box the given number of times, with a new film, context and renderer for each batch,
// and keeps one mean per batch. The spread of those means tells how noisy a film of batch_samples
// samples is, which lets the caller derive its tolerance. At least two batches are needed, because
// the variance divides by batches - 1.
Reference renderCornellBoxInProcess(int batches, uint32_t passes_per_batch)
{
    loadSobolDirectionNumbers(PlatformUtils::getResourceDirectoryPath());
    scenefile::LoadedScene scene;
    scenefile::parse(scenefile::bundledScene("cornell_box.vrs"), scene);
    scenefile::load(scene);
    scenefile::build(scene);
    const uint32_t m = cornell::kMargin, w = cornell::kImageWidth, h = cornell::kImageHeight;
    SamplePool pool(1);
    std::vector<double> means;
    Reference ref;
    for (int b = 0; b < batches; ++b)
    {
        // The film is new for each batch, so no light carries over from the one before, and it is
        // larger than the image by the margin on both sides.
        MasterBuffer film(w + 2 * m, h + 2 * m, 1, w, h, m, 1, {"main"}, false, {}, false, false, 0,
                          false);
        ThreadContext context;
        // The batch number goes into the third argument, 1000 to 1007 for eight batches. The
        // batches have to differ, since identical ones would have a spread of zero.
        PathTraceRenderer renderer(context, *scene.world, 1000 + b, scene.settings, film, pool);
        BufferedPrintOutput log;
        double samples = 0.0;
        // The passes report how many samples they took, and their sum is the divisor for this
        // batch's film.
        for (uint32_t p = 0; p < passes_per_batch; ++p)
            samples += renderer.renderPass(*scene.settings.splatter, 4096, true, log);
        const Image& layer = film.getLayerBuffers().layers[0].image;
        double y = 0.0;
        // The green component serves as Y, summed over all pixels of the first layer.
        for (size_t i = 0; i < layer.numPixels(); ++i)
            y += layer.getPixel(i).g;
        // Dividing by the sample count makes films of different length comparable, which the
        // comparison with the console's film relies on.
        means.push_back(y / samples);
        // The last batch's count stands for all of them, which holds because the batches run the
        // same number of passes.
        ref.batch_samples = samples;
    }
    // A plain average of the batch means is enough, since the batches are equally large.
    for (double v : means)
        ref.mean += v / batches;
    // This is the sample variance. Batch means of 1 and 3 have the mean 2, a variance of (1 + 1) /
    // 1 = 2 and a deviation of about 1.41.
    double var = 0.0;
    for (double v : means)
        var += (v - ref.mean) * (v - ref.mean) / (batches - 1);
    ref.batch_sd = std::sqrt(var);
    ref.batches = batches;
    return ref;
}

// The files below the sandbox whose names hold "_temp": a finished save leaves none.
std::string temporaryFiles(const Sandbox& box)
{
    return box.shell("find . -name '*_temp*'").output;
}

// Every log entry starts with its time stamp; a text of several lines continues with lines that
// start with white space or are empty.
void expectLogEntriesStamped(const std::string& log)
{
    EXPECT_NE(std::string::npos, log.find("=============================Vestra Started"
                                          "=======================================\n"));
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
    {
        if (line.empty() || line[0] == '\t' || line[0] == ' ')
            continue;
        EXPECT_TRUE(std::regex_search(line, consoletest::logStamp())) << "log line: " << line;
    }
}

// One run writes all four kinds of output. The test then goes through the printed messages, the
// files, the film's brightness and finally the log.
TEST(ConsoleRenderTest, TheCornellBoxRendersToEveryOutput)
{
    Sandbox box;
    const std::string scene = consoletest::sourcePath("scenes/cornell_box.vrs");
    const ConsoleRun r = box.run({scene, "-haltspp", "16", "-o", "o.png", "-vrio", "o.vri",
                                  "-uexro", "u.exr", "-texro", "t.exr"});
    // The checks after this one read the files of the run, so a failed run ends the test here.
    ASSERT_EQ(0, r.status) << describe(r);
    EXPECT_EQ(1u, count(r.out, "Scene file path: '" + scene + "'")) << describe(r);
    EXPECT_TRUE(std::regex_search(r.out, std::regex("Starting threads\\.\\.\\. \\(num threads: "
                                                    "[1-9][0-9]*\\)")))
        << describe(r);
    EXPECT_EQ(1u, count(r.out, "Halt samples per pixel reached, quitting...")) << describe(r);
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\nDone [0-9]+k samples \\([0-9.e+]+ "
                                                    "samples per pixel\\) \n")))
        << describe(r);
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\n[0-9.e+]+ samples / second \\([0-9.e+-]+ "
                                                    "microseconds / sample\\)\n")))
        << describe(r);
    // The resolved paths are shown before the render, and each file is saved once at the end.
    const std::string where = box.path() + "/";
    for (const auto& [kind, file] :
         std::vector<std::pair<std::string, std::string>>{{"tone-mapped EXR", "t.exr"},
                                                          {"untone-mapped EXR", "u.exr"},
                                                          {"VRI", "o.vri"},
                                                          {"PNG", "o.png"}})
    {
        // The announcement shows the full path and the save message the name as it was given. The
        // leading "Output " and "Saving " also keep "tone-mapped EXR" from being found inside
        // "untone-mapped EXR".
        EXPECT_EQ(1u, count(r.out, "Output " + kind + ": '" + where + file + "'")) << describe(r);
        EXPECT_EQ(1u, count(r.out, "Saving " + kind + " to '" + file + "'...")) << describe(r);
    }
    EXPECT_EQ("", r.err);

    EXPECT_EQ(0, box.shell("pngcheck -q o.png").exit_status);
    EXPECT_EQ("256 256", pngText(box, box.file("o.png"))["(size)"]);
    EXPECT_EQ(0, box.shell("exrheader u.exr >/dev/null").exit_status);
    EXPECT_EQ(0, box.shell("exrheader t.exr >/dev/null").exit_status);
    const VriFilm film = readVri(box, box.file("o.vri"));
    EXPECT_EQ(256, film.width);
    EXPECT_EQ(256, film.height);
    // The image has 256 x 256 = 65536 pixels, so 16 samples per pixel are 1048576 in all. The
    // render may go past that before it stops, hence no upper bound.
    EXPECT_GE(film.samples, 16.0 * 65536.0);
    EXPECT_GT(film.film_y, 0.0);
    EXPECT_EQ("", temporaryFiles(box));

    // The console's film holds what the path tracer renders in this process: the mean Y per
    // sample agrees within three standard deviations of the difference, the console's taken
    // from the batches' spread scaled to its sample count.
    const Reference ref = renderCornellBoxInProcess(8, 16);
    const double console_mean = film.film_y / film.samples;
    // The mean of n independent batches varies less than one batch by the root of n: for eight
    // batches this is about 0.35 of batch_sd.
    const double sd_ref = ref.batch_sd / std::sqrt(double(ref.batches));
    // Noise falls with the root of the sample count, so a console film with four times the samples
    // of a batch has half of batch_sd.
    const double sd_console = ref.batch_sd * std::sqrt(ref.batch_samples / film.samples);
    // The two renders are independent, so the variance of their difference is the sum of their
    // variances.
    const double sd = std::sqrt(sd_ref * sd_ref + sd_console * sd_console);
    EXPECT_GT(ref.batch_sd, 0.0);
    // A large deviation would let the next check accept almost any value. With this limit, three
    // deviations stay below six percent of the mean.
    EXPECT_LT(sd, 0.02 * ref.mean) << "too few samples for a meaningful comparison";
    EXPECT_NEAR(console_mean, ref.mean, 3.0 * sd)
        << "console " << console_mean << ", in process " << ref.mean << " (sd " << sd << ")";

    const std::string log = box.logText();
    expectLogEntriesStamped(log);
    // The ":  " is what separates the time stamp from the text, so these two checks find the
    // message at the start of an entry.
    EXPECT_NE(std::string::npos, log.find(":  Halt samples per pixel reached, quitting..."));
    EXPECT_NE(std::string::npos, log.find(":  Saving PNG to 'o.png'...\n"));
}

// The bundled box's near-pinhole camera lets little power onto the film (it holds the power
// through a 1e-7 m aperture); its tone mapper takes the exposure from the image's luminance, so
// the picture shows lit walls and the light at full white.
TEST(ConsoleRenderTest, ATinySceneGivesAnImageThatIsNotBlack)
{
    Sandbox box;
    box.write("tiny.vrs", consoletest::cornellBoxText(32, 32));
    const ConsoleRun r = box.run({"tiny.vrs", "-haltspp", "16", "-o", "tiny.png"});
    ASSERT_EQ(0, r.status) << describe(r);
    const ExternalTool::Result stats =
        box.shell("/usr/bin/python3 " +
                  quoted(consoletest::sourcePath("tests/console/png_stats.py")) + " tiny.png");
    std::istringstream s(stats.output);
    std::string size_word, mean_word, max_word;
    int w = 0, h = 0, largest = 0;
    double mean = 0.0;
    // The script prints "size", width and height, then "mean" and "max" with a number after each,
    // and the words are read just to step over them.
    s >> size_word >> w >> h >> mean_word >> mean >> max_word >> largest;
    EXPECT_EQ(32, w) << stats.output;
    EXPECT_EQ(32, h) << stats.output;
    // The bound is well above zero, so an image that is nearly black fails as well.
    EXPECT_GT(mean, 30.0) << stats.output;
    EXPECT_EQ(255, largest) << stats.output;
}

TEST(ConsoleRenderTest, AHaltTimeEndsTheRenderAfterThatTime)
{
    Sandbox box;
    box.write("small.vrs", consoletest::cornellBoxText(32, 32));
    const ConsoleRun r = box.run({"small.vrs", "-halt", "3", "-o", "o.png"});
    ASSERT_EQ(0, r.status) << describe(r);
    EXPECT_EQ(1u, count(r.out, "Halt time reached, quitting...")) << describe(r);
    std::map<std::string, std::string> keys = pngText(box, box.file("o.png"));
    // This count has to come before the lookups below, because operator[] adds a key that is
    // absent. Fifteen text entries and "(size)" make sixteen.
    EXPECT_EQ(15u, keys.size() - 1) << "the tEXt keys and the size";
    // If the key were absent, the lookup would give an empty string and stod would throw, which
    // also fails the test.
    const double elapsed = std::stod(keys["render time elapsed"]);
    EXPECT_GE(elapsed, 3.0);
    // The two seconds above the halt time leave room for a slow machine to notice the halt and
    // stop.
    EXPECT_LT(elapsed, 5.0);
    // The scene was given by a relative name, while the image records its full path.
    EXPECT_EQ(box.file("small.vrs"), keys["scene_file_path"]);
}

TEST(ConsoleRenderTest, PeriodicSavesRunWhileRenderingAndEachIsLogged)
{
    Sandbox box;
    box.write("small.vrs", consoletest::cornellBoxText(32, 32));
    const ConsoleRun r =
        box.run({"small.vrs", "-halt", "3", "-image_save_period", "1", "-o", "o.png"});
    ASSERT_EQ(0, r.status) << describe(r);
    // At least one save during the render, then the final one.
    const size_t saves = count(r.out, "Saving PNG to 'o.png'...\n");
    EXPECT_GE(saves, 2u) << describe(r);
    // The number of saves depends on timing, so the log is compared with what this run printed
    // instead of with a fixed count.
    EXPECT_EQ(saves, count(box.logText(), ":  Saving PNG to 'o.png'...\n"));
    EXPECT_EQ(0, box.shell("pngcheck -q o.png").exit_status);
    EXPECT_EQ("", temporaryFiles(box));
}

// The host's film refuses a size it cannot hold; the item fails with that reason, and the
// process is not ended by the exception.
TEST(ConsoleRenderTest, AFilmTooLargeForTheHostIsAFailedItem)
{
    Sandbox box;
    // One side alone is extreme: 100000 by 16 is no more than 1.6 million pixels.
    box.write("huge.vrs", consoletest::cornellBoxText(100000, 16));
    const ConsoleRun r = box.run({"huge.vrs", "-haltspp", "1", "-o", "huge.png"});
    EXPECT_EQ(1, r.status) << describe(r);
    EXPECT_FALSE(r.err.empty()) << describe(r);
    // The refusal has to come before the render threads start.
    EXPECT_EQ(std::string::npos, r.out.find("Starting threads")) << describe(r);
    EXPECT_FALSE(fileExists(box.file("huge.png")));
}

TEST(ConsoleRenderTest, ASceneWithoutLightFailsWithTheEnginesReason)
{
    Sandbox box;
    std::string text = consoletest::cornellBoxText(16, 16);
    const size_t light = text.find("<base_emission>");
    ASSERT_NE(std::string::npos, light);
    // The closing tag "</base_emission>" is 16 characters long, so the erased range runs from the
    // start of the opening tag to just past the closing one. This removes the first such element,
    // so the box must have no other emitter for the scene to be dark.
    text.erase(light, text.find("</base_emission>") + 16 - light);
    box.write("dark.vrs", text);
    const ConsoleRun r = box.run({"dark.vrs", "-haltspp", "4", "-o", "dark.png"});
    EXPECT_EQ(1, r.status) << describe(r);
    EXPECT_NE(std::string::npos, r.err.find("Scene must contain at least one light source."))
        << describe(r);
    // The engine's reason is followed by a general notice that points to the log, and both go to
    // the error output.
    EXPECT_NE(std::string::npos,
              r.err.find("Vestra encountered an error during rendering, check the log for more "
                         "details.\n"))
        << describe(r);
    EXPECT_FALSE(fileExists(box.file("dark.png")));
    const std::string log = box.logText();
    expectLogEntriesStamped(log);
    EXPECT_NE(std::string::npos,
              log.find(":  Error: Scene must contain at least one light source."))
        << log;
}

TEST(ConsoleRenderTest, EachMissingAssetIsReportedAndLogged)
{
    Sandbox box;
    std::string text = consoletest::cornellBoxText(16, 16);
    // Two wall materials take their albedo from files that are not there.
    const std::vector<std::pair<std::string, std::string>> walls = {
        {"white", "<rgb>0.725 0.71 0.68</rgb>"}, {"left_wall", "<rgb>0.63 0.065 0.05</rgb>"}};
    for (const auto& [name, rgb] : walls)
    {
        // This has to repeat the support code's text for the material character by character, as
        // it is searched for literally.
        const std::string albedo =
            "<albedo><constant><rgb>" + rgb + "<gamma>1</gamma></rgb></constant></albedo>";
        const size_t a = text.find(albedo);
        ASSERT_NE(std::string::npos, a) << name;
        // The new text adds a texture to the material and lets the albedo refer to it by index.
        // Both walls use index 0 although their files differ.
        text.replace(a, albedo.size(),
                     "<texture><path>" + box.file("gone_" + name + ".png") +
                         "</path></texture><albedo><texture><texture_index>0</texture_index>"
                         "</texture></albedo>");
    }
    box.write("missing.vrs", text);
    const ConsoleRun r = box.run({"missing.vrs", "-haltspp", "2", "-o", "m.png"});
    // A missing texture is reported but does not fail the run, unlike a scene that cannot be
    // loaded.
    EXPECT_EQ(0, r.status) << describe(r);
    const std::string log = box.logText();
    expectLogEntriesStamped(log);
    EXPECT_EQ(2u, count(r.out, "Missing asset: ")) << describe(r);
    EXPECT_EQ(2u, count(log, ":  Missing asset: ")) << log;
    // Two reports in total and one mention of each path together show that neither file was
    // reported twice in place of the other.
    for (const auto& wall : walls)
    {
        const std::string path = box.file("gone_" + wall.first + ".png");
        EXPECT_EQ(1u, count(r.out, path)) << describe(r);
        EXPECT_EQ(1u, count(log, path)) << log;
    }
}

} // namespace
