// The image saver through its host object, judged by outside readers of each format
// (exrheader, tiffinfo, pngcheck, djpeg) and by the raw image readers.

#include "host/ImageSaver.h"

#include "api/host/Lock.h"
#include "api/host/VestraException.h"
#include "driver/ImageSaverDLLAPI.h"
#include "graphics/Bitmap.h"
#include "host/ToneMapper.h"
#include "renderer/film/LayerBuffers.h"
#include "renderer/film/VriIO.h"
#include "tests/driver/ToneMapperTestScene.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace
{

using ToneMapperTestScene::makeContext;
using ToneMapperTestScene::makeScene;
using ToneMapperTestScene::Scene;
using ToneMapperTestScene::SceneSetup;
using Vestra::Reference;
using Vestra::String;

// Asks the shell to look the name up, with its output discarded: exit status 0 means the tool is
// on the path.
bool haveTool(const char* name)
{
    return ExternalTool::run(std::string("command -v ") + name + " >/dev/null 2>&1").exit_status ==
           0;
}

// GTEST_SKIP returns from the function it stands in, so this belongs directly in a test body; in a
// helper it would only leave the helper. The caller supplies the closing semicolon.
#define REQUIRE_TOOL(name)                                                                        \
    if (!haveTool(name))                                                                          \
    GTEST_SKIP() << name << " is not installed (scripts/install-deps.sh installs it)"

// Binary mode keeps the bytes as they are, which the PPM offsets and the before-and-after
// comparison rely on. A file that cannot be opened reads as empty.
std::string readFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream o;
    o << f.rdbuf();
    return o.str();
}

// Installed defaults in a resources folder, and an application-data folder whose settings file
// the test writes.
class SaverFixture : public ::testing::Test
{
protected:
    // Runs before each test on a fresh fixture, so each test starts with its own folders and only
    // the installed defaults in them. Tests that need other values call writeSettings.
    void SetUp() override
    {
        std::filesystem::copy_file(std::string(VESTRA_SOURCE_DIR) + "/data/default_settings.xml",
                                   resources.file("default_settings.xml"));
    }

    // The body goes between the root tags unescaped, so it must already be valid XML. Call this
    // before makeSaver, because the saver loads its settings when it is constructed.
    void writeSettings(const std::string& body)
    {
        appdata.write("settings.xml",
                      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<settings>" + body +
                          "</settings>\n");
    }

    // The saver shares the scene's buffers, so a test can change them after this call and the next
    // save will see it. Passing false for with_float hands over a null float buffer, for the
    // refusal test.
    RefPtr<Vestra::ImageSaver> makeSaver(Scene& s, bool with_float = true)
    {
        return new Vestra::ImageSaver(
            makeContext(resources.path(), appdata.path()), String("/scenes/a.vrs"),
            s.render_buffer, s.uint8_buffer,
            with_float ? s.float_buffer : Reference<Vestra::FloatBuffer>(), s.settings);
    }

    // Fills the output buffers with a tone-mapping pass.
    void toneMap(Scene& s)
    {
        Reference<Vestra::ToneMapper> tm(
            new Vestra::ToneMapper(makeContext(resources.path(), appdata.path()), s.render_buffer,
                                   s.uint8_buffer, s.float_buffer));
        // The update has to succeed before the pass can run, as it hands over the scene's settings
        // and camera. A failed assertion here leaves only this helper; the calling test goes on
        // with its buffers unfilled.
        ASSERT_EQ(tm->update(s.tonemapping, s.settings, s.camera), 0);
        tm->toneMapAndWait();
        ASSERT_TRUE(tm->takeImageUpdated());
    }

    // Polls for at least 20 seconds before failing. Results such as files, error text and failures
    // should be looked at only after this returns, since the saves run on the saver's own thread.
    static void waitForSaver(Vestra::ImageSaver& saver)
    {
        for (int i = 0; i < 20000 && !saver.isSavingDone(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(saver.isSavingDone());
    }

    // The first two folders are the saver's inputs, defaults and user settings; the third takes
    // the images. They are members, so they outlive the savers that the tests create as locals.
    ExternalTool::ScratchDir resources;
    ExternalTool::ScratchDir appdata;
    ExternalTool::ScratchDir out;
};

} // namespace

// One row pairs the settings given to the saver with the text that exrheader must print for both
// EXR files saved under them.
struct ExrCase
{
    // Written into the settings as it stands and also used in the output names, so each row needs
    // its own spelling to keep its files apart.
    const char* method;
    int bit_depth;
    bool alpha;
    const char* compression; // as exrheader names it
    const char* type;
};

// Each row writes its settings, builds a new scene and saver, and saves both the tone-mapped and
// the un-tone-mapped EXR. The same header checks then run on the two files, which shows that both
// paths follow the same settings.
TEST_F(SaverFixture, EXRFilesCarryTheChannelsCompressionAndSampleTypeOfTheSettings)
{
    REQUIRE_TOOL("exrheader");
    const ExrCase cases[] = {
        {"ZIP", 16, true, "zip", "16-bit floating-point"},
        {"PIZ", 32, false, "piz", "32-bit floating-point"},
        {"RLE", 32, true, "run-length encoding", "32-bit floating-point"},
        {"PXR24", 16, true, "pxr24", "16-bit floating-point"},
        // Names are matched exactly: lower case falls back to PIZ.
        {"pxr24", 32, true, "piz", "32-bit floating-point"},
        {"None", 16, false, "none", "16-bit floating-point"},
    };
    for (const ExrCase& c : cases)
    {
        writeSettings(std::string("<exr_compression_method>") + c.method +
                      "</exr_compression_method><exr_bit_depth>" + std::to_string(c.bit_depth) +
                      "</exr_bit_depth>");
        SceneSetup setup;
        setup.foreground_alpha = c.alpha;
        Scene s = makeScene(setup);
        {
            // The float buffer is filled by hand, as these checks need only its size and channels
            // and no tone mapping. The block ends before any save is requested, so the lock is
            // free when the saver's thread needs the buffer.
            Vestra::Lock lock(s.float_buffer->mutex);
            s.float_buffer->resize(12, 8);
            for (size_t i = 0; i < s.float_buffer->getSize(); ++i)
                s.float_buffer->getData()[i] = float(i % 5) * 0.25f;
        }
        RefPtr<Vestra::ImageSaver> saver = makeSaver(s);
        const std::string tone_mapped = out.file(std::string("t_") + c.method + ".exr");
        const std::string raw = out.file(std::string("u_") + c.method + ".exr");
        saver->saveToneMappedEXR(tone_mapped);
        saver->saveUnToneMappedEXR(raw);
        waitForSaver(*saver);
        ASSERT_TRUE(saver->getErrorText().empty()) << saver->getErrorText().toStdString();
        // The error text can be cleared by a later request, so with two saves queued the list of
        // failures is what proves that both worked.
        ASSERT_TRUE(saver->takeSaveFailures().empty());
        for (const std::string& path : {tone_mapped, raw})
        {
            // The saver writes to a name ending in _temp and then moves the file into place; after
            // a good save that name must be gone.
            EXPECT_FALSE(std::filesystem::exists(path + "_temp")) << path;
            const ExternalTool::Result r = ExternalTool::run("exrheader '" + path + "'");
            ASSERT_EQ(r.exit_status, 0) << path << r.output;
            const std::string& h = r.output;
            EXPECT_NE(h.find(std::string("compression (type compression): ") + c.compression),
                      std::string::npos)
                << c.method << "\n"
                << h;
            // The leading spaces are the indent of exrheader's channel list. Including them keeps
            // a lone letter such as R from matching elsewhere in the header.
            for (const char* ch : {"R", "G", "B"})
                EXPECT_NE(h.find(std::string("    ") + ch + ", " + c.type), std::string::npos)
                    << c.method << " " << ch << "\n"
                    << h;
            // Compares presence with the flag, so the test fails both when alpha is missing and
            // when an opaque image carries a needless A channel.
            EXPECT_EQ(h.find(std::string("    A, ")) != std::string::npos, c.alpha)
                << c.method << "\n"
                << h;
            // The bounds are inclusive, so a 12 x 8 image ends at (11 7). For the un-tone-mapped
            // file this also shows that the film's border was left out.
            EXPECT_NE(h.find("dataWindow (type box2i): (0 0) - (11 7)"), std::string::npos) << h;
        }
    }
}

TEST_F(SaverFixture, TIFFIsLZWCompressedRGBWithUnassociatedAlphaFromTheTop)
{
    REQUIRE_TOOL("tiffinfo");
    Scene s = makeScene(SceneSetup());
    // TIFF is saved from the 8-bit buffer, which is empty until a tone-mapping pass fills it;
    // without this call the save would be refused.
    toneMap(s);
    RefPtr<Vestra::ImageSaver> saver = makeSaver(s);
    const std::string path = out.file("a.tif");
    saver->saveTiff(path);
    waitForSaver(*saver);
    ASSERT_TRUE(saver->getErrorText().empty()) << saver->getErrorText().toStdString();
    // Error output is merged in so that a complaint from tiffinfo appears in the failure message.
    const ExternalTool::Result r = ExternalTool::run("tiffinfo '" + path + "' 2>&1");
    ASSERT_EQ(r.exit_status, 0) << r.output;
    for (const char* expected :
         {"Image Width: 12 Image Length: 8", "Compression Scheme: LZW",
          "Photometric Interpretation: RGB color", "Samples/Pixel: 4",
          "Extra Samples: 1<unassoc-alpha>", "Orientation: row 0 top, col 0 lhs"})
        EXPECT_NE(r.output.find(expected), std::string::npos) << expected << "\n" << r.output;
    EXPECT_FALSE(std::filesystem::exists(path + "_temp"));
}

TEST_F(SaverFixture, PNGCarriesTheFifteenMetadataKeys)
{
    REQUIRE_TOOL("pngcheck");
    SceneSetup setup;
    setup.samples = 960; // the film has 320 pixels; the image 96
    Scene s = makeScene(setup);
    toneMap(s);
    RefPtr<Vestra::ImageSaver> saver = makeSaver(s);
    // Set before the save is requested, because samples_per_sec is derived from it.
    saver->setRenderTime(4.0);
    const std::string path = out.file("a.png");
    saver->savePng(path);
    waitForSaver(*saver);
    ASSERT_TRUE(saver->getErrorText().empty()) << saver->getErrorText().toStdString();
    const ExternalTool::Result r = ExternalTool::run("pngcheck -t '" + path + "'");
    ASSERT_EQ(r.exit_status, 0) << r.output;
    const std::string keys[] = {"Vestra version used",
                                "scene_file_path",
                                "num_samples",
                                "samples_per_sec",
                                "samples_per_pixel",
                                "render time elapsed",
                                "bidirectional",
                                "metropolis",
                                "large_mutation_prob",
                                "max_change",
                                "max_num_consec_rejections",
                                "maxdepth",
                                "num_threads",
                                "super_sample_factor",
                                "width"};
    // Each text chunk is listed as its key alone on a line, then its value indented.
    size_t key_lines = 0;
    std::istringstream lines(r.output);
    // A key line starts without a space and ends in a colon. Counting them catches an extra key,
    // which the search by name below would not notice.
    for (std::string line; std::getline(lines, line);)
        key_lines += (!line.empty() && line[0] != ' ' && line.back() == ':') ? 1 : 0;
    EXPECT_EQ(key_lines, 15u) << r.output;
    // The newline before the key and the colon after it make the whole line match, so "width"
    // cannot be found inside a longer key.
    for (const std::string& key : keys)
        EXPECT_NE(r.output.find("\n" + key + ":\n    "), std::string::npos) << key << "\n"
                                                                           << r.output;
    // The rates follow from the setup: 960 samples over 4 seconds is 240 per second, and 960 over
    // the image's 96 pixels is 10 per pixel. Dividing by the film's 320 pixels would give 3, so
    // this pins down which size is used. The closing newline rejects longer numbers such as 9600.
    for (const char* pair : {"num_samples:\n    960\n", "samples_per_sec:\n    240\n",
                             "samples_per_pixel:\n    10\n",
                             "scene_file_path:\n    /scenes/a.vrs\n", "width:\n    12\n",
                             "super_sample_factor:\n    1\n"})
        EXPECT_NE(r.output.find(pair), std::string::npos) << pair << "\n" << r.output;
}

// Fills the 8-bit buffer directly, saves it, and decodes the JPEG with djpeg into a plain PPM
// whose pixels can be read by offset.
TEST_F(SaverFixture, JPEGShowsTransparencyOverTheCheckerboard)
{
    REQUIRE_TOOL("djpeg");
    Scene s = makeScene(SceneSetup());
    RefPtr<Vestra::ImageSaver> saver = makeSaver(s);
    {
        // Transparent everywhere but one opaque 8 x 8 square at (16, 8).
        Vestra::Lock lock(s.uint8_buffer->mutex);
        Bitmap& b = *s.uint8_buffer->bitmap;
        b.resizeNoCopy(32, 24, 4);
        for (uint32_t y = 0; y < 24; ++y)
            for (uint32_t x = 0; x < 32; ++x)
            {
                // The opaque square covers x 16 to 23 and y 8 to 15, exactly one 8 x 8 block of
                // the JPEG and one square of the checkerboard.
                const bool opaque = x >= 16 && x < 24 && y >= 8 && y < 16;
                unsigned char* p = b.getPixel(x, y);
                // Transparent pixels get the same colour as the opaque ones, so a saver that
                // ignored alpha would show 200, 40, 90 where the checkerboard is expected.
                p[0] = 200;
                p[1] = 40;
                p[2] = 90;
                p[3] = opaque ? 255 : 0;
            }
    }
    const std::string path = out.file("a.jpg");
    saver->saveJpeg(path);
    waitForSaver(*saver);
    ASSERT_TRUE(saver->getErrorText().empty()) << saver->getErrorText().toStdString();
    const std::string ppm = out.file("a.ppm");
    ASSERT_EQ(ExternalTool::run("djpeg -pnm -outfile '" + ppm + "' '" + path + "'").exit_status,
              0);
    const std::string data = readFile(ppm);
    // The header takes 12 bytes here, and one whitespace byte ends it, so the pixels start at
    // offset 13. Checking the text first makes that fixed offset valid.
    ASSERT_EQ(data.compare(0, 12, "P6\n32 24\n255"), 0) << data.substr(0, 16);
    const unsigned char* px = reinterpret_cast<const unsigned char*>(data.data()) + 13;
    struct Probe
    {
        uint32_t x, y;
        int r, g, b;
    };
    // Each probe lies three pixels into its 8 x 8 square, away from the edges where JPEG blurs
    // most. A square is light when its column and row numbers add up to an even number: (27, 19)
    // is in column 3, row 2, so it is dark.
    const Probe probes[] = {
        {3, 3, 150, 150, 150},  // light square at the origin
        {11, 3, 100, 100, 100}, // dark beside it
        {3, 11, 100, 100, 100}, // dark below it
        {11, 11, 150, 150, 150},
        {27, 19, 100, 100, 100},
        {19, 11, 200, 40, 90}, // opaque keeps its colour
    };
    for (const Probe& p : probes)
    {
        // Rows are 32 pixels of three bytes with no padding, so probe (19, 11) reads from 3 * (19
        // + 32 * 11) = 1113.
        const unsigned char* q = px + 3 * (p.x + 32 * p.y);
        // JPEG is lossy, hence the tolerance of 8. It stays well below the gap of 50 between light
        // and dark squares, so the two cannot be confused.
        EXPECT_NEAR(q[0], p.r, 8) << p.x << "," << p.y;
        EXPECT_NEAR(q[1], p.g, 8) << p.x << "," << p.y;
        EXPECT_NEAR(q[2], p.b, 8) << p.x << "," << p.y;
    }
}

// Saves a raw image and reads it back twice, through VriIO and through a separate Python reader,
// so that a mistake shared by the writer and its own reader would still be found.
TEST_F(SaverFixture, TheRawImageRecordsTheImageSizeBesideItsBorderedLayers)
{
    SceneSetup setup;
    setup.width = 600;
    setup.height = 450;
    setup.ss = 2;
    Scene s = makeScene(setup);
    RefPtr<Vestra::ImageSaver> saver = makeSaver(s);
    saver->setRenderTime(12.5);
    const std::string path = out.file("a.vri");
    saver->saveVri(path, String("<scenedata></scenedata>"));
    waitForSaver(*saver);
    ASSERT_TRUE(saver->getErrorText().empty()) << saver->getErrorText().toStdString();
    EXPECT_FALSE(std::filesystem::exists(path + "_temp"));

    LayerBuffers layers;
    VriHeader header;
    VriIO::read(path, layers, header);
    EXPECT_EQ(header.width, 600u);
    EXPECT_EQ(header.height, 450u);
    EXPECT_EQ(header.supersample_factor, 2u);
    EXPECT_EQ(header.render_time, 12.5);
    // The default scene holds one sample for each film pixel, border included: 1216 * 916, not the
    // 600 * 450 of the image.
    EXPECT_EQ(header.sample_count, 1216.0 * 916.0);
    EXPECT_EQ(header.scene_path, "/scenes/a.vrs");
    EXPECT_EQ(header.scene_data, "<scenedata></scenedata>");
    ASSERT_EQ(layers.layers.size(), 1u);
    // The layer is 600 * 2 wide plus a border of 8 on each side, 1216 in all; the height is 450 *
    // 2 + 16 = 916. The header above keeps the plain 600 x 450.
    EXPECT_EQ(layers.layers[0].image.width(), 1216u);
    EXPECT_EQ(layers.layers[0].image.height(), 916u);

    // The dump is cut to 40 columns, enough for the fields compared here while keeping long lines
    // out of the failure message.
    const ExternalTool::Result r = ExternalTool::run(
        "/usr/bin/python3 " VESTRA_SOURCE_DIR "/tests/renderer/film/vri_reference.py dump '" +
        path + "' | cut -c1-40");
    ASSERT_EQ(r.exit_status, 0) << r.output;
    for (const char* line : {"\nwidth 600\n", "\nheight 450\n", "\nsupersample 2\n",
                             "\nchunk layers 1\n", "\nend\n"})
        EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
    EXPECT_NE(r.output.find("\nimage  1 1216 916 "), std::string::npos) << r.output;
}

// Runs the four saves that depend on the output buffers while the 8-bit one is empty and the float
// one is null, and expects the exact text of each refusal. Each save is waited for in turn, so the
// error text belongs to that request.
TEST_F(SaverFixture, RefusalsAndMissingBuffersAreReportedInTheirOwnWords)
{
    Scene s = makeScene(SceneSetup()); // the 8-bit buffer is still empty
    RefPtr<Vestra::ImageSaver> saver = makeSaver(s, false);
    struct Case
    {
        // A member pointer lets one loop drive all four saves, which share this signature.
        void (Vestra::ImageSaver::*save)(const String&);
        const char* name;
        const char* error;
    };
    const Case cases[] = {
        {&Vestra::ImageSaver::savePng, "a.png",
         "WARNING: Failed to save PNG: zero width or height when trying to save PNG."},
        {&Vestra::ImageSaver::saveJpeg, "a.jpg",
         "WARNING: Failed to save Jpeg: zero width or height when trying to save Jpeg."},
        {&Vestra::ImageSaver::saveTiff, "a.tif",
         "WARNING: Failed to save TIFF: zero width or height when trying to save TIFF."},
        {&Vestra::ImageSaver::saveToneMappedEXR, "a.exr",
         "Failed to save EXR, float buffer was NULL."},
    };
    for (const Case& c : cases)
    {
        // Capturing starts before the request and ends after the wait, because the message may be
        // printed from the saver's thread at any point between.
        testing::internal::CaptureStdout();
        ((*saver).*(c.save))(String(out.file(c.name)));
        waitForSaver(*saver);
        const std::string console = testing::internal::GetCapturedStdout();
        EXPECT_EQ(saver->getErrorText().toStdString(), c.error);
        EXPECT_FALSE(std::filesystem::exists(out.file(c.name)));
        // Only the missing float buffer is checked on the console as well; the other three are
        // judged by the error text alone.
        if (std::string(c.name) == "a.exr")
        {
            EXPECT_NE(console.find("Failed to save EXR, float buffer was NULL."), std::string::npos)
                << console;
        }
    }
    // A later request that succeeds clears the text.
    saver->saveVri(String(out.file("a.vri")), String(""));
    waitForSaver(*saver);
    EXPECT_TRUE(saver->getErrorText().empty()) << saver->getErrorText().toStdString();
    EXPECT_TRUE(std::filesystem::exists(out.file("a.vri")));
}

// Queues four saves at once and then takes the failures as a list: the two refusals must be there
// in the order requested, and the two raw images add nothing.
TEST_F(SaverFixture, EveryFailedRequestKeepsItsOwnFailure)
{
    Scene s = makeScene(SceneSetup()); // the 8-bit buffer is still empty
    RefPtr<Vestra::ImageSaver> saver = makeSaver(s);
    // Queued together: two refusals then a success. One shared text would keep only the last
    // failure, and the success's request cleared it before either ran.
    {
        ::Lock hold(s.film().imageMutex); // keeps the worker on the first task until all are queued
        // A raw save needs the film's lock, so this one blocks while the test holds it and the
        // other three pile up behind it.
        saver->saveVri(String(out.file("first.vri")), String(""));
        saver->savePng(String(out.file("a.png")));
        saver->saveTiff(String(out.file("a.tif")));
        saver->saveVri(String(out.file("b.vri")), String(""));
    }
    // The wait has to come after the block that holds the film's lock. Inside it, the first save
    // could never finish and the wait would run into its limit.
    waitForSaver(*saver);
    const Vestra::Vector<String> failures = saver->takeSaveFailures();
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0].toStdString(),
              "WARNING: Failed to save PNG: zero width or height when trying to save PNG.");
    EXPECT_EQ(failures[1].toStdString(),
              "WARNING: Failed to save TIFF: zero width or height when trying to save TIFF.");
    EXPECT_TRUE(saver->takeSaveFailures().empty()) << "each failure is taken once";
}

TEST_F(SaverFixture, AFailedMoveLeavesWhatIsAtThePathAndRemovesTheTemporaryFile)
{
    Scene s = makeScene(SceneSetup());
    toneMap(s);
    RefPtr<Vestra::ImageSaver> saver = makeSaver(s);
    // A non-empty directory where the file should go: writing the temporary file works, moving
    // it over the directory does not.
    const std::string path = out.file("taken.png");
    std::filesystem::create_directory(path);
    out.write("taken.png/keep.txt", "kept");
    // And an earlier good file of another name that a second, failing save must not touch.
    const std::string good = out.file("good.tif");
    saver->saveTiff(good);
    waitForSaver(*saver);
    ASSERT_TRUE(saver->getErrorText().empty()) << saver->getErrorText().toStdString();
    // Kept to compare with the file after the failing save. The check for emptiness matters
    // because readFile also returns an empty string for a missing file.
    const std::string before = readFile(good);
    ASSERT_FALSE(before.empty());

    saver->savePng(path);
    waitForSaver(*saver);
    // A search limited to position 0 is a test for a prefix. What follows the prefix describes the
    // failed move and is not compared.
    EXPECT_EQ(saver->getErrorText().toStdString().rfind("WARNING: Failed to save PNG: Warning: ", 0),
              0u)
        << saver->getErrorText().toStdString();
    EXPECT_FALSE(std::filesystem::exists(path + "_temp"));
    // The directory and its content must survive: a saver that removed the target before moving
    // would lose this file.
    EXPECT_EQ(readFile(out.file("taken.png/keep.txt")), "kept");

    {
        // The 8-bit buffer emptied: the TIFF refuses before writing anything.
        Vestra::Lock lock(s.uint8_buffer->mutex);
        // The saver shares this bitmap, so emptying it here makes its next TIFF save refuse. The
        // lock is released before that request.
        s.uint8_buffer->bitmap->resizeNoCopy(0, 0, 4);
    }
    saver->saveTiff(good);
    waitForSaver(*saver);
    EXPECT_FALSE(saver->getErrorText().empty());
    // An unchanged file shows that the refusal came before the target was touched, not after it
    // had been truncated or replaced.
    EXPECT_EQ(readFile(good), before);
    EXPECT_FALSE(std::filesystem::exists(good + "_temp"));
}

// Queues eight saves and drops the saver at once, with no wait for it. The files can all exist
// right afterwards only if destroying the saver runs its queue to the end.
TEST_F(SaverFixture, DroppingTheSaverFinishesItsQueuedSavesBeforeItsBuffersGo)
{
    Scene s = makeScene(SceneSetup());
    {
        Vestra::Lock lock(s.uint8_buffer->mutex);
        // A 64 x 64 image gives each PNG some work, so saves are likely to be still queued when
        // the saver is dropped.
        s.uint8_buffer->bitmap->resizeNoCopy(64, 64, 4);
        std::fill(s.uint8_buffer->bitmap->getData(), s.uint8_buffer->bitmap->getData() + 64 * 64 * 4,
                  200);
    }
    RefPtr<Vestra::ImageSaver> saver = makeSaver(s);
    for (int i = 0; i < 4; ++i)
    {
        saver->savePng(String(out.file("a" + std::to_string(i) + ".png")));
        saver->saveVri(String(out.file("a" + std::to_string(i) + ".vri")), String(""));
    }
    // The saver holds the last references to the buffers.
    s.uint8_buffer.setNull();
    s.float_buffer.setNull();
    s.render_buffer.setNull();
    // Drops the test's only reference to the saver. Nothing polls after this, so the checks below
    // depend on the destructor having waited.
    saver = nullptr;
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_TRUE(std::filesystem::exists(out.file("a" + std::to_string(i) + ".png"))) << i;
        EXPECT_TRUE(std::filesystem::exists(out.file("a" + std::to_string(i) + ".vri"))) << i;
    }
}

// Without a defaults file the constructor must warn and carry on, while an explicit reloadSettings
// must throw. The saved EXR then shows which defaults are in use: PIZ compression and 32-bit
// samples.
TEST(ImageSaverSettingsTest, UnreadableSettingsLeaveTheSaverWithTheDefaults)
{
    REQUIRE_TOOL("exrheader");
    ExternalTool::ScratchDir empty_resources; // no defaults file
    ExternalTool::ScratchDir out;
    Scene s = makeScene(SceneSetup());
    {
        Vestra::Lock lock(s.float_buffer->mutex);
        s.float_buffer->resize(12, 8);
        // Four floats per pixel for 12 x 8 pixels, 384 values in all.
        std::fill(s.float_buffer->getData(), s.float_buffer->getData() + 12 * 8 * 4, 0.5f);
    }
    RefPtr<Vestra::ImageSaver> saver;
    // The warning is printed during construction, so the capture has to begin before it.
    testing::internal::CaptureStdout();
    ASSERT_NO_THROW(saver = new Vestra::ImageSaver(
                        makeContext(empty_resources.path(), empty_resources.path()),
                        String("a.vrs"), s.render_buffer, s.uint8_buffer, s.float_buffer,
                        s.settings));
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_NE(console.find("Warning: failed to load settings"), std::string::npos) << console;
    saver->saveToneMappedEXR(String(out.file("a.exr")));
    // This test does not use the fixture, so it repeats the bounded wait itself; the file must be
    // finished before exrheader reads it.
    for (int i = 0; i < 20000 && !saver->isSavingDone(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(saver->getErrorText().empty()) << saver->getErrorText().toStdString();
    const ExternalTool::Result r = ExternalTool::run("exrheader '" + out.file("a.exr") + "'");
    EXPECT_NE(r.output.find("compression (type compression): piz"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("R, 32-bit floating-point"), std::string::npos) << r.output;
    EXPECT_THROW(saver->reloadSettings(), Vestra::VestraException);
}

// Besides the six accepted names, the table tries near misses: lower case, an empty string, a
// trailing space and "B44" without its last letter. Each gives 3, the index of PIZ, so an unknown
// name is never an error.
TEST(ImageSaverNamesTest, EXRCompressionNamesAreMatchedExactly)
{
    const std::pair<const char*, int> cases[] = {{"None", 0},  {"RLE", 1},   {"ZIP", 2},
                                                 {"PIZ", 3},   {"PXR24", 4}, {"B44A", 5},
                                                 {"zip", 3},   {"", 3},      {"PIZ ", 3},
                                                 {"B44", 3}};
    for (const auto& c : cases)
        EXPECT_EQ(Vestra::exrCompressionIndex(c.first), c.second) << "'" << c.first << "'";
}
