// Output paths, periodic saving and the end-of-render save of the image-saver utility.

#include "driver/ImageSaverUtil.h"

#include "api/host/Lock.h"
#include "driver/AppSettings.h"
#include "driver/ProgramArguments.h"
#include "driver/RenderQueue.h"
#include "foundation/Clock.h"
#include "foundation/Exception.h"
#include "foundation/PrintOutput.h"
#include "graphics/Bitmap.h"
#include "host/ImageSaver.h"
#include "host/Renderer.h"
#include "renderer/film/VriIO.h"
#include "tests/driver/ToneMapperTestScene.h"
#include "tests/foundation/ExternalTool.h"

#include "foundation/FileUtils.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace
{

using ToneMapperTestScene::makeContext;
using ToneMapperTestScene::makeScene;
using ToneMapperTestScene::Scene;
using ToneMapperTestScene::SceneSetup;
using Vestra::ImageSaverUtil;
using Vestra::Reference;
using Vestra::String;

// The time that fakeClock() reports, in seconds. Tests move it by hand, so checks of the save
// period need no real waiting. Time stamps in file names don't follow it: the test of the stamped
// paths compares them with the real clock.
double fake_now = 0;
// A plain function, because setClockForTesting() is given a function pointer; that is why the time
// it returns lives at namespace scope and not in the fixture.
double fakeClock()
{
    return fake_now;
}

// The parser gets the program name first, as in argv[0], so {"-o", "x.png"} is parsed as
// {"vestra", "-o", "x.png"}.
ArgumentParser arguments(const std::vector<std::string>& args)
{
    std::vector<std::string> all = {"vestra"};
    all.insert(all.end(), args.begin(), args.end());
    return parseProgramArguments(all);
}

// GoogleTest builds a new fixture for each test, so the scratch folders, scene and saver start
// fresh there. Loops inside one test share them, so the cases must use different file names or run
// in an order that allows for what earlier ones left. The saver is declared after the scene and so
// lets go of its reference first.
class UtilFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The same scratch folder is later handed to the saver, the utility and
        // AppSettings::load() as the resource directory. copy_file() throws if the source is
        // missing, which fails the test here and not at some later step.
        std::filesystem::copy_file(std::string(VESTRA_SOURCE_DIR) + "/data/default_settings.xml",
                                   resources.file("default_settings.xml"));
        // Set before any utility is made, because the first save period counts from its
        // construction. The variable outlives a test, so without this line a test would start at
        // the time the last one left.
        fake_now = 1000.0;
        ImageSaverUtil::setClockForTesting(&fakeClock);
        scene = makeScene(SceneSetup());
        {
            // Something for the PNG to hold.
            Vestra::Lock lock(scene.uint8_buffer->mutex);
            scene.uint8_buffer->bitmap->resizeNoCopy(12, 8, 4);
            // Fills 12 * 8 * 4 = 384 values. The count must match the size given to resizeNoCopy()
            // above, or the fill would miss pixels or run past the end.
            std::fill(scene.uint8_buffer->bitmap->getData(),
                      scene.uint8_buffer->bitmap->getData() + 12 * 8 * 4, 128);
        }
        saver = new Vestra::ImageSaver(makeContext(resources.path(), appdata.path()),
                                       String("/scenes/a.vrs"), scene.render_buffer,
                                       scene.uint8_buffer, scene.float_buffer, scene.settings);
    }
    // The clock hook is static, so if it stayed set, later tests in the same process would read
    // fake_now too.
    void TearDown() override { ImageSaverUtil::setClockForTesting(nullptr); }

    // Set up the queue's current item, its output path and the options before this call: the
    // constructor already creates output folders and throws when it can't. The renderer reference
    // is empty, as these tests run without one.
    RefPtr<ImageSaverUtil> makeUtil(RenderQueue& queue, const ArgumentParser& options,
                                    const Vestra::SceneNodeRef& settings)
    {
        return new ImageSaverUtil(saver, Reference<Vestra::Renderer>(), settings,
                                  appdata.path(), resources.path(), queue, options);
    }
    RefPtr<ImageSaverUtil> makeUtil(RenderQueue& queue, const ArgumentParser& options)
    {
        return makeUtil(queue, options, scene.settings);
    }

    ExternalTool::ScratchDir resources;
    ExternalTool::ScratchDir appdata;
    ExternalTool::ScratchDir out;
    Scene scene;
    RefPtr<Vestra::ImageSaver> saver;
    BufferedPrintOutput print;
};

// All items name the same scene, so only their index in the queue tells them apart.
void addScenes(RenderQueue& queue, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        queue.addScene("/scenes/a.vrs", 1, -1, -1);
}

} // namespace

TEST_F(UtilFixture, RenderQueueOutputPathsCarryThePaddedFrameNumber)
{
    struct Case
    {
        size_t index;
        const char* frame;
    };
    // The index is padded with zeros to five digits and never cut: 7 gives 00007, while 123456
    // keeps all six digits.
    const Case cases[] = {{7, "00007"}, {0, "00000"}, {123456, "123456"}};
    RenderQueue queue;
    // Index 123456 is the highest one used, so the queue needs 123457 items.
    addScenes(queue, 123457);
    for (const Case& c : cases)
    {
        queue.setCurrentItem(queue.getItem(c.index));
        ASSERT_EQ(queue.getCurrentIndex(), c.index);
        // A folder of its own for each case, so the directory check below can't be met by a folder
        // that an earlier case made.
        const std::string dir = out.file("out" + std::to_string(c.index));
        queue.getCurrentItem()->output_path = dir + "/frame_%frame";
        // The -o option is given on purpose: the queue item's own output path must win over it.
        RefPtr<ImageSaverUtil> util = makeUtil(queue, arguments({"-o", out.file("ignored.png")}));
        const std::string base = dir + "/frame_" + c.frame;
        EXPECT_EQ(util->getPngPath(), base + ".png");
        EXPECT_EQ(util->getVriPath(), base + ".vri");
        EXPECT_EQ(util->getUnToneMappedEXRPath(), base + "_untonemapped.exr");
        EXPECT_EQ(util->getToneMappedEXRPath(), base + "_tonemapped.exr");
        EXPECT_EQ(util->getOutputDirectory(), dir);
        EXPECT_TRUE(std::filesystem::is_directory(dir)) << dir;
    }
}

TEST_F(UtilFixture, WithoutQueuePathOrOptionsThePathsAreTimeStampedInTheRenderDirectory)
{
    // A lone render makes the folders of the files it writes (the default one included); a
    // queue of several without output paths makes none.
    scene.settings->save_png.set(true);
    // The order matters. Both rounds share one render directory, so the queue of two must come
    // first, while the folder doesn't exist yet; after the lone render it would be there in either
    // case.
    for (const size_t items : {2, 1})
    {
        RenderQueue queue;
        addScenes(queue, items);
        // The stamp is taken from the real clock at some moment between the two readings. If they
        // are 100 and 101, both im100 and im101 are accepted.
        const uint64_t before = Clock::getSecondsSince1970();
        RefPtr<ImageSaverUtil> util = makeUtil(queue, arguments({}));
        const uint64_t after = Clock::getSecondsSince1970();
        const std::string dir = appdata.path() + "/renders";
        EXPECT_EQ(util->getOutputDirectory(), dir);
        bool matched = false;
        for (uint64_t t = before; t <= after; ++t)
        {
            const std::string stem = dir + "/im" + std::to_string(t);
            // The four paths must match for the same t, so they have to share one time stamp.
            matched |= util->getPngPath() == stem + ".png" && util->getVriPath() == stem + ".vri" &&
                       util->getUnToneMappedEXRPath() == stem + "_untonemapped.exr" &&
                       util->getToneMappedEXRPath() == stem + "_tonemapped.exr";
        }
        EXPECT_TRUE(matched) << util->getPngPath();
        EXPECT_EQ(std::filesystem::is_directory(dir), items == 1) << items;
    }
}

// Outputs named on the command line need no render directory: only their own folders are made.
TEST_F(UtilFixture, OnlyTheFoldersOfTheFilesWrittenAreMade)
{
    RenderQueue queue;
    addScenes(queue, 1);
    RefPtr<ImageSaverUtil> util =
        makeUtil(queue, arguments({"-o", out.file("p/a.png"), "-vrio", out.file("v/b.vri")}));
    EXPECT_TRUE(std::filesystem::is_directory(out.file("p")));
    EXPECT_TRUE(std::filesystem::is_directory(out.file("v")));
    EXPECT_FALSE(std::filesystem::exists(appdata.path() + "/renders"));
    // Checking writes a probe file next to the output and must remove it again, which the empty
    // folder below shows.
    util->checkOutputsWritable();
    // The probe file is gone again.
    EXPECT_TRUE(std::filesystem::is_empty(out.file("p")));
}

TEST_F(UtilFixture, AnOutputThatCannotBeWrittenIsRefusedWithItsPathAndReason)
{
    const std::string folder_path = out.file("a_folder.png");
    std::filesystem::create_directory(folder_path);
    struct Case
    {
        std::vector<std::string> options;
        std::string message;
    };
    // The second case has a writable PNG path, so the check must go on to the VRI and name that
    // one. Making the utility must succeed in each case; only checkOutputsWritable() may refuse.
    const Case cases[] = {
        {{"-o", folder_path}, "Cannot write the PNG to '" + folder_path + "': it is a folder."},
        {{"-o", out.file("ok.png"), "-vrio", folder_path},
         "Cannot write the VRI to '" + folder_path + "': it is a folder."},
        {{"-uexro", ""}, "Cannot write the untone-mapped EXR to '': the path is empty."},
    };
    for (const Case& c : cases)
    {
        RenderQueue queue;
        addScenes(queue, 1);
        RefPtr<ImageSaverUtil> util = makeUtil(queue, arguments(c.options));
        // Stays in place if nothing is thrown, so a missing exception shows up as a wrong message.
        std::string message = "(none)";
        try
        {
            util->checkOutputsWritable();
        }
        catch (const Vestra::Exception& e)
        {
            message = e.what();
        }
        EXPECT_EQ(message, c.message);
    }
    // The PNG path of the second case passed its check, yet no file may be left there.
    EXPECT_FALSE(std::filesystem::exists(out.file("ok.png")));
}

TEST_F(UtilFixture, ItemsOfALongerQueueAreSavedIntoARenderDirectoryMadeForThem)
{
    scene.settings->save_png.set(true);
    RenderQueue queue;
    addScenes(queue, 3);
    RefPtr<ImageSaverUtil> util = makeUtil(queue, arguments({}));
    // With three items and no paths of their own, the constructor makes no folder. The save below
    // has to create it.
    ASSERT_FALSE(std::filesystem::exists(util->getOutputDirectory()));
    util->saveImagesAndWait(print);
    EXPECT_TRUE(std::filesystem::exists(util->getPngPath())) << util->getPngPath();
    EXPECT_EQ(FileUtils::getDirectory(util->getPngPath()), util->getOutputDirectory());
}

TEST_F(UtilFixture, CommandLinePathsOverrideAndTheirOptionsSaveEvenWhenTheSettingsDoNot)
{
    // Both settings are off, so the files can only come from the -o and -vrio options.
    scene.settings->save_png.set(false);
    scene.settings->save_vri.set(false);
    RenderQueue queue;
    addScenes(queue, 1);
    const std::string png = out.file("o/a.png");
    const std::string vri = out.file("v/a.vri");
    RefPtr<ImageSaverUtil> util = makeUtil(queue, arguments({"-o", png, "-vrio", vri}));
    EXPECT_EQ(util->getPngPath(), png);
    EXPECT_EQ(util->getVriPath(), vri);
    EXPECT_TRUE(std::filesystem::is_directory(out.file("o")));
    EXPECT_TRUE(std::filesystem::is_directory(out.file("v")));
    util->saveImagesAndWait(print);
    EXPECT_TRUE(std::filesystem::exists(png));
    EXPECT_TRUE(std::filesystem::exists(vri));
    // The getter returns a path even for an output that isn't going to be written.
    EXPECT_FALSE(std::filesystem::exists(util->getToneMappedEXRPath())) << "not asked for";
}

// A render folder chosen in the settings while a render runs takes its next save; outputs named
// on the command line or by the queue stay where they were named.
TEST_F(UtilFixture, ANewRenderFolderTakesTheTimeStampedOutputsOnly)
{
    scene.settings->save_png.set(true);
    RenderQueue queue;
    addScenes(queue, 1);
    const std::string vri = out.file("v/a.vri");
    RefPtr<ImageSaverUtil> util = makeUtil(queue, arguments({"-vrio", vri}));
    const std::string old_png = util->getPngPath();
    const std::string old_exr = util->getToneMappedEXRPath();
    ASSERT_EQ(FileUtils::getDirectory(old_png), appdata.path() + "/renders");

    AppSettings chosen = AppSettings::load(resources.path(), appdata.path());
    chosen.use_custom_render_directory_path = true;
    chosen.render_directory_path = out.file("chosen");
    // The utility learns of the new folder only through this file, so it must be saved before
    // updateOutputDirectory() is called.
    chosen.save(appdata.file("settings.xml"));
    util->updateOutputDirectory();
    EXPECT_EQ(util->getOutputDirectory(), out.file("chosen"));
    // Only the folder changes. The file name keeps the time stamp from construction, so
    // renders/im100.png becomes chosen/im100.png.
    EXPECT_EQ(util->getPngPath(), out.file("chosen") + "/" + FileUtils::getFilename(old_png));
    EXPECT_EQ(util->getToneMappedEXRPath(), out.file("chosen") + "/" + FileUtils::getFilename(old_exr));
    EXPECT_EQ(util->getVriPath(), vri);
    util->saveImagesAndWait(print);
    EXPECT_TRUE(std::filesystem::exists(util->getPngPath()));
    EXPECT_FALSE(std::filesystem::exists(old_png));

    // Back to the default folder, and a queue's named outputs, which never move.
    chosen.use_custom_render_directory_path = false;
    chosen.save(appdata.file("settings.xml"));
    util->updateOutputDirectory();
    EXPECT_EQ(util->getPngPath(), old_png);
    // Must be set before the next utility is made, which then takes its paths from the queue.
    queue.getCurrentItem()->output_path = out.file("q/frame_%frame");
    RefPtr<ImageSaverUtil> named = makeUtil(queue, arguments({}));
    const std::string named_png = named->getPngPath();
    // render_directory_path still holds the folder chosen earlier, so switching the flag is enough
    // to select it again.
    chosen.use_custom_render_directory_path = true;
    chosen.save(appdata.file("settings.xml"));
    named->updateOutputDirectory();
    EXPECT_EQ(named->getPngPath(), named_png);
}

TEST_F(UtilFixture, TheSavePeriodOptionOverridesTheSceneAndBatchesNeverPileUp)
{
    scene.settings->image_save_period.set(1800);
    scene.settings->save_vri.set(true);
    RenderQueue queue;
    addScenes(queue, 1);
    const std::string vri = out.file("a.vri");
    {
        RefPtr<ImageSaverUtil> plain = makeUtil(queue, arguments({}));
        EXPECT_EQ(plain->getSavePeriod(), 1800);
    }
    RefPtr<ImageSaverUtil> util =
        makeUtil(queue, arguments({"-image_save_period", "60", "-vrio", vri}));
    EXPECT_EQ(util->getSavePeriod(), 60);
    // The utility was made at 1000 with a period of 60, so a save is not yet due at 1059 but is at
    // 1061.
    fake_now = 1059;
    EXPECT_FALSE(util->isSaveDue());
    fake_now = 1061;
    EXPECT_TRUE(util->isSaveDue());

    // While the batch is being written (the film is held, so the raw image waits) no save is
    // due, however long ago the last one was.
    {
        ::Lock hold(scene.film().imageMutex);
        // Starts a batch whose raw image can't be finished while this thread holds the film's
        // mutex. The call must return without waiting for it, or the test would hang.
        util->saveIfDue(print);
        EXPECT_FALSE(saver->isSavingDone());
        // Far more than one period later, so only the unfinished batch can keep a save from being
        // due.
        fake_now = 1061 + 10000;
        EXPECT_FALSE(util->isSaveDue());
        util->saveIfDue(print);
    }
    // Polls for at least 20 seconds before giving up. On a timeout the loop just ends, and the
    // expectations that follow report it.
    for (int i = 0; i < 20000 && !saver->isSavingDone(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(std::filesystem::exists(vri));
    EXPECT_TRUE(util->isSaveDue());
    // This save happens at 11061, so the next is not due at 11120 but is at 11122.
    util->saveIfDue(print);
    fake_now += 59;
    EXPECT_FALSE(util->isSaveDue()) << "the period restarts with every save";
    fake_now += 2;
    // An unfinished batch alone makes isSaveDue() false, so it has to end before the elapsed time
    // can be judged.
    for (int i = 0; i < 20000 && !saver->isSavingDone(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(util->isSaveDue());
}

TEST_F(UtilFixture, TheRawImageCarriesTheSettingsAndToneMappingAsSceneData)
{
    scene.settings->save_vri.set(true);
    scene.settings->save_png.set(false);
    RenderQueue queue;
    addScenes(queue, 1);
    struct Case
    {
        bool in_root;
    };
    for (const bool in_root : {true, false})
    {
        Vestra::SceneNodeRef settings = scene.settings;
        // The clone has no root to take scene data from. The save must still succeed, with the
        // header's scene data left empty.
        if (!in_root)
            settings = scene.settings->clone(); // hangs under no root
        ASSERT_EQ(settings->getRootConst() != nullptr, in_root);
        const std::string vri = out.file(in_root ? "rooted.vri" : "loose.vri");
        RefPtr<ImageSaverUtil> util = makeUtil(queue, arguments({"-vrio", vri}), settings);
        util->saveImagesAndWait(print);
        VriHeader header;
        VriIO::readHeaderOnly(vri, header);
        if (!in_root)
        {
            EXPECT_EQ(header.scene_data, "");
            continue;
        }
        const std::string& d = header.scene_data;
        // rfind() with position 0 matches only at the very start, so this is a test for a prefix.
        EXPECT_EQ(d.rfind("<scenedata>", 0), 0u) << d;
        // 12 is the length of the closing tag.
        EXPECT_EQ(d.substr(d.size() - 12), "</scenedata>") << d;
        const size_t settings_at = d.find("<renderer_settings>");
        const size_t tonemapping_at = d.find("<tonemapping>");
        EXPECT_NE(settings_at, std::string::npos) << d;
        EXPECT_NE(tonemapping_at, std::string::npos) << d;
        EXPECT_LT(settings_at, tonemapping_at) << d;
    }
}

TEST_F(UtilFixture, AFailedFinalSaveIsRaisedAndNotReportedAsSuccess)
{
    scene.settings->save_png.set(true);
    struct Case
    {
        const char* name;
        bool read_only_directory; // else the 8-bit buffer is empty
        const char* text;
    };
    // The texts are compared as prefixes. The second stops where the details of the underlying
    // error begin.
    const Case cases[] = {
        {"empty image", false,
         "Failed to save images: WARNING: Failed to save PNG: zero width or height when trying "
         "to save PNG."},
        {"read-only directory", true,
         "Failed to save images: WARNING: Failed to save PNG: Warning: ImFormatExcep: "},
    };
    for (const Case& c : cases)
    {
        const std::string dir = out.file(c.name);
        std::filesystem::create_directory(dir);
        if (c.read_only_directory)
        {
            // Read and execute rights let the owner list and enter the folder but not create files
            // in it.
            std::filesystem::permissions(dir, std::filesystem::perms::owner_read |
                                                  std::filesystem::perms::owner_exec);
            // The superuser writes anyway.
            if (ExternalTool::run("touch '" + dir + "/probe' 2>/dev/null").exit_status == 0)
            {
                std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
                std::cout << "[   SKIP   ] read-only directory case: this user writes into "
                             "read-only directories\n";
                // Leaves out this case only; the test as a whole still counts.
                continue;
            }
        }
        {
            Vestra::Lock lock(scene.uint8_buffer->mutex);
            // The empty image is 0 by 0. The other case gets a valid 12 by 8 image, so that its
            // failure can only come from the folder.
            scene.uint8_buffer->bitmap->resizeNoCopy(c.read_only_directory ? 12 : 0,
                                                     c.read_only_directory ? 8 : 0, 4);
        }
        RenderQueue queue;
        addScenes(queue, 1);
        RefPtr<ImageSaverUtil> util = makeUtil(queue, arguments({"-o", dir + "/a.png"}));
        std::string raised = "(nothing raised)";
        try
        {
            util->saveImagesAndWait(print);
        }
        catch (const Vestra::Exception& e)
        {
            raised = e.what();
        }
        EXPECT_EQ(raised.rfind(c.text, 0), 0u) << c.name << ": " << raised;
        EXPECT_FALSE(std::filesystem::exists(dir + "/a.png")) << c.name;
        // Reached after a failed save too, since the exception was caught above, so the folder
        // doesn't stay read-only.
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
    }
}

TEST_F(UtilFixture, AnUncreatableOutputDirectoryIsRefused)
{
    // A regular file stands where the path needs a folder, so file/sub can't be created, whatever
    // rights the user has.
    out.write("file", "x");
    RenderQueue queue;
    addScenes(queue, 1);
    try
    {
        makeUtil(queue, arguments({"-o", out.file("file/sub/a.png")}));
        // Reached only if the constructor didn't throw.
        FAIL() << "no error";
    }
    catch (const Vestra::Exception& e)
    {
        EXPECT_EQ(e.what().rfind("Failed to create render output directory: ", 0), 0u)
            << e.what();
    }
}

TEST_F(UtilFixture, SaveImagesOnCloseFollowsTheSettings)
{
    RenderQueue queue;
    addScenes(queue, 1);
    for (const bool on : {true, false})
    {
        scene.settings->save_images_on_close.set(on);
        // A new utility for each value, made after the setting was changed.
        EXPECT_EQ(makeUtil(queue, arguments({}))->getSaveImagesOnClose(), on);
    }
}
