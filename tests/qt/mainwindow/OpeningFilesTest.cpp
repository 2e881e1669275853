// Opening files from the main window: routing by extension, scenes and queues through the
// render queue, packed scenes and queues, material documents, what follows a close, resuming a
// render from a raw image and files dropped onto the window.

#include "api/files/MaterialFile.h"
#include "api/materials/MaterialClasses.h"
#include "api/materials/Spectrum.h"
#include "api/materials/WavelengthDependentParam.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeRenderSettings.h"
#include "driver/ImageSaverUtil.h"
#include "driver/RenderQueue.h"
#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "qt/controls/ImageViewer.h"
#include "qt/controls/RenderQueueWidget.h"
#include "qt/controls/SceneGraphWidget.h"
#include "qt/editors/PropertyEditor.h"
#include "qt/mainwindow/MainWindow.h"
#include "renderer/film/VriIO.h"
#include "tests/qt/controls/ViewerFiles.h"
#include "tests/qt/support/DialogCloser.h"
#include "tests/qt/support/DragDrop.h"
#include "tests/qt/support/GuiTestEnvironment.h"
#include "tests/qt/support/MainWindowFixture.h"
#include "tests/qt/support/RenderTestAccess.h"
#include "tests/qt/support/RunProgram.h"
#include "tests/qt/support/TinyRender.h"
#include "tests/qt/support/TinyScene.h"
#include "tests/qt/support/Wait.h"

#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QMimeData>
#include <QSettings>
#include <QUrl>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <utility>
#include <vector>

namespace
{

// Binary mode writes the bytes just as given, zero bytes and "\n" included. An existing file is
// replaced. The folder must already exist, and a failed open or write goes unreported, so a wrong
// path shows up later as a failure in the test that reads the file.
void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream f(path, std::ios::binary);
    f << text;
}

// Keeps the order of the arguments and reads them as UTF-8, so paths with letters outside ASCII
// survive the conversion.
QStringList toArgs(const std::vector<std::string>& args)
{
    QStringList out;
    for (const std::string& a : args)
        out << QString::fromStdString(a);
    return out;
}

// A zip archive of these (name, bytes) entries, written by Python's zipfile, which stores any
// name it is given (the reader's checks are what is tested).
void makeZip(const std::string& archive, const std::vector<std::pair<std::string, std::string>>& entries)
{
    // The folder and the files staged in it vanish when this object goes out of scope. That is
    // after runProgram has returned the exit status, so Python has finished reading them by then.
    QTemporaryDir staging(guitest::programFolder() + "/zip_XXXXXX");
    // With "-c", sys.argv[0] is "-c" itself, so the archive is argv[1] and the pairs start at
    // index 2. Two entries fill argv[2] to argv[5]: range(2, 6, 2) gives 2 and 4, and each file to
    // read stands one place after its entry name.
    QStringList args = {"-c",
                        "import sys, zipfile\n"
                        "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
                        "for i in range(2, len(sys.argv), 2):\n"
                        "    z.write(sys.argv[i + 1], arcname=sys.argv[i])\n"
                        "z.close()\n",
                        QString::fromStdString(archive)};
    // Staged files are named by this counter and not by their entry, so an entry such as
    // "../escaped.vrs" is just an argument to Python and is not used as a path on disk here. Two
    // entries of the same name would not overwrite each other's bytes either.
    int n = 0;
    for (const auto& entry : entries)
    {
        const std::string staged = staging.path().toStdString() + "/" + std::to_string(n++);
        writeFile(staged, entry.second);
        args << QString::fromStdString(entry.first) << QString::fromStdString(staged);
    }
    const guitest::ProgramResult r = guitest::runProgram(VESTRA_PYTHON, args);
    // A failed assertion here returns from this helper, not from the test that called it. The test
    // is marked as failed but runs on without a usable archive.
    ASSERT_EQ(r.exit_status, 0) << r.describe();
}

// Builds the XML of a queue file. A width of 0 leaves out the renderer settings, and an empty list
// gives a well-formed document with no items, which also serves as a file with the wrong root
// element. Paths go in unescaped, so they must not hold "&" or "<".
std::string queueText(const std::vector<std::string>& scenes, int width = 0)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<render_queue>\n";
    if (width > 0)
        text += "<renderer_settings><width>" + std::to_string(width) + "</width></renderer_settings>\n";
    for (const std::string& s : scenes)
        text += "<item><scene_path>" + s + "</scene_path></item>\n";
    return text + "</render_queue>\n";
}

// Copies the paths out in queue order, so a list taken before an open can still be compared after
// the queue has changed.
std::vector<std::string> scenePaths(RenderQueue& queue)
{
    std::vector<std::string> out;
    for (const RenderQueueItem& item : queue.getItems())
        out.push_back(item.scene_path);
    return out;
}

// Shared base of the window tests in which the files live in the fixture's app_data folder. file()
// only forms a path there and creates nothing, while tiny() writes a scene and returns its path.
// queue() goes through the window, so openWindow() must have been called first.
class OpeningFilesTest : public guitest::MainWindowFixture
{
protected:
    std::string file(const std::string& name) const { return app_data.path() + "/" + name; }
    std::string tiny(const std::string& name = "tiny.vrs") const
    {
        return guitest::TinyScene().write(app_data.path(), name);
    }
    RenderQueue& queue() { return window->renderQueueWidget->getRenderQueue(); }
    // The states the window goes through until it rests in one that is not loading.
    std::vector<MainWindow::WindowState> statesUntilSettled(int timeout_ms = 10000)
    {
        std::vector<MainWindow::WindowState> states;
        // Stores a state only when it differs from the last one stored, so many polls of one state
        // leave a single entry. A state that comes and goes between two polls is not seen.
        const auto record = [&] {
            if (states.empty() || states.back() != window->getState())
                states.push_back(window->getState());
        };
        // Makes the state at the moment of the call the first entry. A caller that expects
        // LoadingScene in the list must therefore call this straight after starting the load.
        record();
        guitest::waitUntil(
            [&] {
                // Recording comes before the test, so the state that ends the wait is in the list
                // too. After a timeout the last entry is still LoadingScene, which makes a
                // caller's check for Stopped fail.
                record();
                return window->getState() != MainWindow::LoadingScene;
            },
            timeout_ms, "the end of the load");
        return states;
    }
};

} // namespace

TEST(OpeningFilesRulesTest, ImageExtensionsAndDroppableExtensions)
{
    // Images: compared without letter case; jpeg and tif are written by the window itself.
    for (const char* ext : {"jpg", "JPG", "jpeg", "vri", "tga", "tif", "TIFF", "bmp", "png", "Exr"})
        EXPECT_TRUE(MainWindow::isImageFile(ext)) << ext;
    // The extension has to match as a whole: "jp" is too short and "pngx" too long. "hdr" and
    // "gif" name image formats as well, but are not among those the window opens as images.
    for (const char* ext : {"", "hdr", "gif", "vrs", "jp", "pngx", "txt"})
        EXPECT_FALSE(MainWindow::isImageFile(ext)) << ext;
}

TEST_F(OpeningFilesTest, DroppableExtensions)
{
    // The check is made through an open window, unlike the one for images, which is called on the
    // class. The accepted names take in scenes, materials and queues, plain and packed, as well as
    // images, again in either letter case.
    MainWindow& w = openWindow({}, nullptr, false);
    for (const char* ext : {"vrs", "VRS", "pvrs", "vrm", "pvrm", "vrq", "PVRQ", "jpg", "png", "exr", "vri"})
        EXPECT_TRUE(MainWindowTestAccess::canOpenDroppedExtension(w, ext)) << ext;
    // "vrsx" starts with an accepted extension and must still be refused, so a match on the
    // beginning is not enough.
    for (const char* ext : {"", "obj", "OBJ", "txt", "hdr", "gif", "vrsx", "igs"})
        EXPECT_FALSE(MainWindowTestAccess::canOpenDroppedExtension(w, ext)) << ext;
}

TEST_F(OpeningFilesTest, ImagesGoToANewViewerAndOtherFilesThroughTheQueue)
{
    MainWindow& w = openWindow(QStringList({"-seed", "11"}));
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(qRgb(200, 20, 20));
    ASSERT_TRUE(picture.save(QString::fromStdString(file("d.png")), "PNG"));
    ASSERT_TRUE(picture.save(QString::fromStdString(file("a.JPG")), "JPG"));
    ASSERT_TRUE(picture.save(QString::fromStdString(file("b.jpeg")), "JPG"));
    // Real files of each kind: the viewer reads every one of them.
    const RefPtr<ImageMapUInt8> eight = guitest::makePicture(8, 8, 3, [](uint32_t, uint32_t) {
        return std::array<uint8_t, 4>{200, 20, 20, 255};
    });
    guitest::writePicture(*eight, file("c.tif"));
    guitest::writeExr(8, 8, false, [](uint32_t, uint32_t) { return std::array<float, 4>{0.6f, 0.01f, 0.01f, 1}; },
                      file("e.exr"));
    // Only the size is set here; the other fields keep the defaults of RawImage.
    guitest::RawImage raw;
    raw.width = 8;
    raw.height = 8;
    raw.write(file("f.vri"));

    // One item that stays in the queue.
    queue().addScene(file("queued.vrs"), 1, -1, -1);
    RefPtr<ImageViewer> previous;
    for (const char* name : {"a.JPG", "b.jpeg", "c.tif", "d.png", "e.exr", "f.vri"})
    {
        SCOPED_TRACE(name);
        w.openFileFromArguments(file(name), false, "");
        EXPECT_EQ(w.getState(), MainWindow::ShowingImage);
        // Holding the viewer in a counted reference keeps it alive for the round, so a viewer made
        // later cannot turn up at the same address and pass for the old one in the comparison
        // below.
        const RefPtr<ImageViewer> viewer = MainWindowTestAccess::imageViewer(w);
        ASSERT_TRUE(viewer.nonNull());
        EXPECT_NE(viewer.getPointer(), previous.getPointer());
        // In the first round there is no earlier viewer. From the second on, the test's own
        // reference must be the last one left: a count of 2 would mean that something else still
        // holds the viewer that was replaced.
        if (previous.nonNull())
            EXPECT_EQ(previous->getRefCount(), 1) << "the window still holds the earlier viewer";
        // Opening an image must neither add an item nor drop the one that waits, so the same
        // single path is expected after all six files.
        EXPECT_EQ(scenePaths(queue()), std::vector<std::string>{file("queued.vrs")});
        // Both references exist until the end of the round, when the local one goes away. That
        // leaves the count of 1 that the next round expects once the window has let go.
        previous = viewer;
    }
}

// The first round uses the data folder itself, the second a subfolder with a space and accented
// letters, to show that the path reaches the queue item unchanged and can still be loaded.
TEST_F(OpeningFilesTest, AScenePathBecomesAQueueItemAndIsLoaded)
{
    MainWindow& w = openWindow(QStringList({"-seed", "11"}));
    for (const std::string& folder : {std::string(), std::string("scène ü")})
    {
        SCOPED_TRACE(folder);
        std::string dir = app_data.path();
        if (!folder.empty())
        {
            dir += "/" + folder;
            ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dir)));
        }
        const std::string path = guitest::TinyScene().write(dir);
        queue().clear();
        w.openFileFromArguments(path, false, "");
        ASSERT_EQ(queue().size(), 1u);
        const RenderQueueItem& item = queue().getItems().front();
        EXPECT_EQ(item.scene_path, path);
        // The seed comes from the window's "-seed 11". No halt option was given, and the item then
        // carries -1 for both the halt time and the samples per pixel.
        EXPECT_EQ(item.seed, 11);
        EXPECT_EQ(item.halt_time, -1.0);
        EXPECT_EQ(item.halt_spp, -1.0);
        EXPECT_EQ(item.getStatusText(), "Queued");
        // Taken right after the open, so the list begins with the load. The exact comparison also
        // shows that no render was started: a Rendering state seen by a poll would stand between
        // the two expected ones or after them.
        const std::vector<MainWindow::WindowState> states = statesUntilSettled();
        const std::vector<MainWindow::WindowState> expected = {MainWindow::LoadingScene, MainWindow::Stopped};
        EXPECT_EQ(states, expected);
        // The tests use action 6 to get back to an empty window. The close does not finish inside
        // the call, so they wait for NoScene before they open anything else.
        RenderTestAccess::closeScene(w, 6);
        guitest::waitUntil([&] { return w.getState() == MainWindow::NoScene; }, 5000, "the close");
    }

    // An extension no image has goes to the scene parse, which fails: the item says why.
    writeFile(file("g.hdr"), "#?RADIANCE\n");
    queue().clear();
    // Must exist before the open that fails, since it is what answers a message box while the test
    // itself is inside the call or waiting.
    guitest::DialogCloser closer;
    closer.answer(QMessageBox::AcceptRole);
    w.openFileFromArguments(file("g.hdr"), false, "");
    // The parse has not ended when the call returns, so its failure comes later. That leaves time
    // to add the second item before the failure is handled.
    EXPECT_EQ(w.getState(), MainWindow::LoadingScene);
    // A second item keeps the failed one in the queue.
    queue().addScene(tiny(), 1, -1, -1);
    statesUntilSettled();
    ASSERT_EQ(queue().size(), 2u);
    EXPECT_EQ(queue().getItems().front().getStatusCode(), 5);
    // rfind with position 0 can only match at the start of the text, so a result of 0 means
    // "begins with" and whatever the parser adds after the prefix is left open.
    EXPECT_EQ(queue().getItems().front().getStatusText().rfind("Scene parsing error: ", 0), 0u)
        << queue().getItems().front().getStatusText();
}

TEST_F(OpeningFilesTest, AnOpenThatAsksForTheRenderRendersAtOnceToTheCommandLinesOutput)
{
    // This path goes to the window as its "-o" argument. The test reads the picture back from the
    // same place, which proves that the command line's output was used.
    const std::string out = file("out.png");
    MainWindow& w = openWindow(QStringList({"-seed", "7", "-haltspp", "4", "-o", QString::fromStdString(out)}));
    // The panel as the scene would fill it: the hand-over does not fill it yet.
    guitest::setPanelToTinyScene(w, guitest::TinyScene());
    w.openFileFromArguments(tiny(), true, "");
    // Waits for status code 4 on the current item, which it has once its render has halted. The
    // null check comes first because the queue may have no current item at a poll.
    ASSERT_TRUE(guitest::waitUntil(
        [&] { return queue().getCurrentItem() && queue().getCurrentItem()->getStatusCode() == 4; }, 20000,
        "the render's halt"));
    // The item can be finished while the picture is still being written. Reading the file before
    // the saver is gone or reports that it is done could give a missing or partial image.
    guitest::waitUntil([&] { return RenderTestAccess::imageSaver(w).isNull() ||
                                    RenderTestAccess::imageSaver(w)->isSavingDone(); },
                       10000, "the final save");
    const QImage written(QString::fromStdString(out));
    ASSERT_FALSE(written.isNull());
    // The tiny scene is 16 by 16 pixels, so this shows that the scene's size was rendered and not
    // some other panel value.
    EXPECT_EQ(written.size(), QSize(16, 16));
    EXPECT_EQ(w.getState(), MainWindow::Stopped);
}

TEST_F(OpeningFilesTest, AQueueFileReplacesTheQueue)
{
    MainWindow& w = openWindow();
    const std::string a = tiny("qa.vrs"), b = tiny("qb.vrs");
    // The width of 24 differs from the tiny scene's own 16, so finding 24 in the queue's settings
    // later shows that it was read from the queue file.
    writeFile(file("two.vrq"), queueText({a, b}, 24));
    for (const char* name : {"x.vrs", "y.vrs", "z.vrs"})
        queue().addScene(file(name), 1, -1, -1);

    w.openFileFromArguments(file("two.vrq"), false, "");
    EXPECT_EQ(scenePaths(queue()), (std::vector<std::string>{a, b}));
    // The fatal form stops the test here if the new queue has no current item, since the next line
    // reads through the pointer.
    ASSERT_NE(queue().getCurrentItem(), nullptr);
    EXPECT_EQ(queue().getCurrentItem()->scene_path, a);
    EXPECT_EQ(queue().getRenderSettings()->width.value, 24);
    EXPECT_EQ(w.renderQueueWidget->findChildren<QWidget*>().isEmpty(), false);
    const std::vector<MainWindow::WindowState> states = statesUntilSettled();
    EXPECT_EQ(states.back(), MainWindow::Stopped);
}

TEST_F(OpeningFilesTest, APackedQueueUsesTheLastListedQueueFile)
{
    MainWindow& w = openWindow();
    const std::string a = tiny("pa.vrs"), b = tiny("pb.vrs");
    // Each queue file lists a different scene, so the path that ends up in the queue tells which
    // of the two was used. The text file must be passed over.
    makeZip(file("two.pvrq"), {{"first.vrq", queueText({a})}, {"second.vrq", queueText({b})},
                               {"notes.txt", "not a queue"}});
    w.openFileFromArguments(file("two.pvrq"), false, "");
    // The unpacked folder's listing decides.
    const std::string dir = file("unpacked_queues/two");
    // The order of a folder listing is not fixed, so the test repeats the choice and does not
    // assume a winner. It keeps the last name that ends in ".vrq": for "first.vrq", 9 characters
    // long, the 4 from position 5 are compared. The size check keeps that position from wrapping
    // below zero on short names.
    std::string last;
    for (const std::string& name : FileUtils::getFilesInDir(dir))
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".vrq") == 0)
            last = name;
    ASSERT_FALSE(last.empty());
    EXPECT_EQ(scenePaths(queue()), std::vector<std::string>{last == "first.vrq" ? a : b});
    statesUntilSettled();
    RenderTestAccess::closeScene(w, 6);
    guitest::waitUntil([&] { return w.getState() == MainWindow::NoScene; }, 5000, "the close");

    makeZip(file("none.pvrq"), {{"readme.txt", "no queue here"}});
    guitest::DialogCloser closer;
    closer.answer(QMessageBox::AcceptRole);
    // The queue is compared with this copy and not with an empty list: the failed open must leave
    // whatever is there at this point.
    const std::vector<std::string> before = scenePaths(queue());
    w.openFileFromArguments(file("none.pvrq"), false, "");
    ASSERT_EQ(closer.seen().size(), 1u);
    EXPECT_EQ(closer.seen()[0].text.toStdString(),
              "Error: Failed to find .vrq file in packed Vestra queue file '" + file("none.pvrq") + "'.");
    EXPECT_EQ(scenePaths(queue()), before);
}

TEST_F(OpeningFilesTest, AQueueFileThatFailsLeavesTheQueueAsItWas)
{
    MainWindow& w = openWindow();
    writeFile(file("not_xml.vrq"), "render queue, honestly");
    // The first item is valid and the second has no scene path. The failure therefore appears
    // after one good item has been read, and that item must not be left in the queue.
    writeFile(file("no_scene_path.vrq"),
              "<?xml version=\"1.0\"?>\n<render_queue><item><scene_path>" + tiny("ok.vrs") +
                  "</scene_path></item><item><seed>3</seed></item></render_queue>\n");
    for (const char* name : {"x.vrs", "y.vrs", "z.vrs"})
        queue().addScene(file(name), 1, -1, -1);
    const std::vector<std::string> before = scenePaths(queue());
    // Takes -1 when the widget has no item view, in which case the row counts below are not
    // compared. Otherwise the table on screen has to stay as unchanged as the queue behind it.
    const int rows = w.renderQueueWidget->findChild<QAbstractItemView*>()
                         ? w.renderQueueWidget->findChild<QAbstractItemView*>()->model()->rowCount()
                         : -1;
    for (const char* name : {"missing.vrq", "not_xml.vrq", "no_scene_path.vrq"})
    {
        SCOPED_TRACE(name);
        // A new one for each file, so that seen() starts empty and a count of 1 means one box for
        // this failure.
        guitest::DialogCloser closer;
        closer.answer(QMessageBox::AcceptRole);
        w.openFileFromArguments(file(name), false, "");
        ASSERT_EQ(closer.seen().size(), 1u);
        EXPECT_TRUE(closer.seen()[0].text.startsWith("Error: ")) << closer.seen()[0].text.toStdString();
        EXPECT_EQ(scenePaths(queue()), before);
        if (rows >= 0)
            EXPECT_EQ(w.renderQueueWidget->findChild<QAbstractItemView*>()->model()->rowCount(), rows);
        EXPECT_EQ(w.getState(), MainWindow::NoScene);

        // In ui-test mode the same failure reaches the caller.
        MainWindowTestAccess::setUITestMode(w, true);
        // Stays empty if nothing is thrown. The text built from it below is then just "Error:" and
        // does not match a box that says more than that.
        std::string passed_on;
        try
        {
            w.openFileFromArguments(file(name), false, "");
        }
        catch (const Vestra::Exception& e)
        {
            passed_on = e.what();
        }
        // Has to be switched back before the next round, whose first open is expected to show a
        // box and not to throw.
        MainWindowTestAccess::setUITestMode(w, false);
        // The box shows the text with its white space simplified.
        EXPECT_EQ(("Error: " + QString::fromStdString(passed_on)).simplified(), closer.seen()[0].text.simplified());
        EXPECT_EQ(scenePaths(queue()), before);
    }
}

TEST_F(OpeningFilesTest, APackedSceneOpensFromItsUnpackedFolder)
{
    MainWindow& w = openWindow(QStringList({"-seed", "7"}));
    const guitest::TinyScene scene;
    const std::string plain = tiny("plain.vrs");
    // The archive holds the same scene text as the plain file, so the two renders can differ only
    // by the way the scene was opened.
    makeZip(file("packed.pvrs"), {{"packed.vrs", scene.text()}});

    // The plain scene's halt image first.
    ASSERT_TRUE(openScene(plain));
    // The panel is set to the same values before both renders, and the window's seed is 7
    // throughout. The exact comparison of the two pictures depends on both.
    guitest::setPanelToTinyScene(w, scene);
    HaltedRender plain_render = renderToHalt();
    ASSERT_TRUE(plain_render.halted);
    // Loads the pixels into memory now, so they are still there for the comparison after the scene
    // has been closed and another one rendered.
    const QImage plain_png(QString::fromStdString(RenderTestAccess::imageSaverUtil(w)->getPngPath()));
    ASSERT_FALSE(plain_png.isNull());
    RenderTestAccess::closeScene(w, 6);
    guitest::waitUntil([&] { return w.getState() == MainWindow::NoScene; }, 5000, "the close");
    queue().clear();

    // The first round unpacks into a new folder and the second meets that folder already in place.
    // Both must open, and the listing must show one folder, not a second one under another name.
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        ASSERT_TRUE(openScene(file("packed.pvrs")));
        // The item keeps the path of the archive. The path of the unpacked scene file does not
        // replace it.
        EXPECT_EQ(queue().getCurrentItem()->scene_path, file("packed.pvrs"));
        // The second open finds the folder the first one made.
        EXPECT_EQ(QDir(QString::fromStdString(file("unpacked_scenes")))
                      .entryList(QDir::Dirs | QDir::NoDotAndDotDot),
                  QStringList({"packed"}));
        if (round == 0)
        {
            guitest::setPanelToTinyScene(w, scene);
            HaltedRender packed_render = renderToHalt();
            ASSERT_TRUE(packed_render.halted);
            const std::string png = RenderTestAccess::imageSaverUtil(w)->getPngPath();
            const QImage packed_png(QString::fromStdString(png));
            // Compares the pixels exactly, with no tolerance.
            EXPECT_EQ(packed_png, plain_png);
        }
        RenderTestAccess::closeScene(w, 6);
        guitest::waitUntil([&] { return w.getState() == MainWindow::NoScene; }, 5000, "the close");
        queue().clear();
    }
}

TEST_F(OpeningFilesTest, APackedSceneChoosesItsSceneFileAndRefusesBadArchives)
{
    MainWindow& w = openWindow();
    // The two scenes differ in width so that the loaded settings reveal which file was chosen: 8
    // for "n.vrs", 12 for "w.vrs".
    guitest::TinyScene narrow, wide;
    narrow.width = 8;
    wide.width = 12;
    // Besides the two usable scenes there is one whose XML is cut short and one whose root element
    // is not a scene. Both have the right extension and must be passed over, not end the search.
    makeZip(file("two.pvrs"), {{"n.vrs", narrow.text()}, {"w.vrs", wide.text()},
                               {"broken.vrs", "<scene><mesh>"}, {"queue.vrs", queueText({})}});
    ASSERT_TRUE(openScene(file("two.pvrs")));
    // As with packed queues, the listing decides. Only the two valid scenes are considered,
    // because the others cannot win even when they are listed last.
    std::string last;
    for (const std::string& name : FileUtils::getFilesInDir(file("unpacked_scenes/two")))
        if (name == "n.vrs" || name == "w.vrs")
            last = name;
    const auto* settings = dynamic_cast<Vestra::SceneNodeRenderSettings*>(
        MainWindowTestAccess::loadedScene(w).root->getRenderSettings().getPointer());
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->width.value, last == "n.vrs" ? 8 : 12);
    RenderTestAccess::closeScene(w, 6);
    guitest::waitUntil([&] { return w.getState() == MainWindow::NoScene; }, 5000, "the close");
    queue().clear();

    // Each entry fails for a different reason: XML that does not parse, a wrong root element, and
    // a proper scene root in a file with the wrong extension.
    makeZip(file("none.pvrs"), {{"broken.vrs", "<scene"}, {"q.vrs", queueText({})}, {"s.txt", "<scene/>"}});
    // The entry name climbs one folder up from the place of unpacking.
    makeZip(file("escape.pvrs"), {{"../escaped.vrs", narrow.text()}});
    const struct
    {
        const char* name;
        std::string message_start;
    } cases[] = {
        {"none.pvrs", "Failed to find .vrs file with root <scene> element in packed Vestra scene file '" +
                          file("none.pvrs") + "'."},
        {"escape.pvrs", "Unpack error: "},
        {"missing.pvrs", "Unpack error: "},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        queue().addScene(file("behind.vrs"), 1, -1, -1);
        guitest::DialogCloser closer;
        closer.answer(QMessageBox::AcceptRole);
        queue().clear();
        // The failed item is looked at in the queue afterwards, so its text can be compared with
        // the message box: the box shows the same text with "Error: " in front.
        w.openFileFromArguments(file(c.name), false, "");
        ASSERT_EQ(closer.seen().size(), 1u);
        ASSERT_EQ(queue().size(), 1u);
        const RenderQueueItem& item = queue().getItems().front();
        EXPECT_EQ(item.getStatusCode(), 5);
        EXPECT_EQ(item.getStatusText().rfind(c.message_start, 0), 0u) << item.getStatusText();
        EXPECT_EQ(closer.seen()[0].text.toStdString(), "Error: " + item.getStatusText());
        EXPECT_EQ(w.getState(), MainWindow::NoScene);
    }
    // These are the two places the entry could reach: one level above "unpacked_scenes/escape",
    // and one level above "unpacked_scenes". Neither may hold the file.
    EXPECT_FALSE(FileUtils::fileExists(file("unpacked_scenes/escaped.vrs")));
    EXPECT_FALSE(FileUtils::fileExists(file("escaped.vrs")));
}

namespace
{

// A diffuse material of this colour, saved as a material file.
void writeDiffuseMaterial(const std::string& path, const char* name, double r, double g, double b)
{
    Vestra::Reference<Vestra::SceneNodeMaterial> node(new Vestra::SceneNodeMaterial());
    Vestra::Reference<Vestra::DiffuseMaterial> diffuse(new Vestra::DiffuseMaterial());
    // The parts nest as node, material, albedo parameter and spectrum, and albedoOf() follows the
    // same chain back. The last argument is the gamma, which the test of a new material expects to
    // be 2.2 as well.
    diffuse->albedo = new Vestra::ConstantWavelengthDependentParam(new Vestra::RGBSpectrum(r, g, b, 2.2));
    node->material = diffuse;
    node->setName(Vestra::String(name));
    Vestra::SceneNodeRoot root;
    root.addNode(node);
    Vestra::saveMaterialFile(path, node, 0);
}

// Follows a node down to its RGB albedo and returns null at the first link of another type, so
// callers assert on the result before using it. A null node is accepted, since dynamic_cast of
// null gives null. The pointer leads into the scene and is valid only as long as the scene is.
const Vestra::RGBSpectrum* albedoOf(const Vestra::SceneNode* node)
{
    const auto* material_node = dynamic_cast<const Vestra::SceneNodeMaterial*>(node);
    if (!material_node)
        return nullptr;
    const auto* diffuse = dynamic_cast<const Vestra::DiffuseMaterial*>(material_node->material.getPointer());
    if (!diffuse)
        return nullptr;
    const auto* constant =
        dynamic_cast<const Vestra::ConstantWavelengthDependentParam*>(diffuse->albedo.getPointer());
    return constant ? dynamic_cast<const Vestra::RGBSpectrum*>(constant->spectrum.getPointer()) : nullptr;
}

} // namespace

TEST_F(OpeningFilesTest, AMaterialFileOpensAtOnceOnThePreviewScene)
{
    MainWindow& w = openWindow(QStringList({"-seed", "3"}));
    writeDiffuseMaterial(file("red.vrm"), "red paint", 0.9, 0.05, 0.05);

    // The number is compared with its later value, so it does not matter how many parses came
    // before: from 0, for instance, it may end at 0 or 1.
    const uint64_t parses_before = MainWindowTestAccess::sceneParseJob(w).getLatestNumber();
    w.openFileFromArguments(file("red.vrm"), false, "");
    // Handed over before the call returns: no parse was started, only any earlier one dropped.
    EXPECT_EQ(w.getState(), MainWindow::Stopped);
    EXPECT_LE(MainWindowTestAccess::sceneParseJob(w).getLatestNumber(), parses_before + 1);
    EXPECT_FALSE(w.statusText->text().startsWith("Loading"));
    const LoadedScene& loaded = MainWindowTestAccess::loadedScene(w);
    ASSERT_TRUE(loaded.root.nonNull());
    EXPECT_TRUE(loaded.isMaterialScene());
    // The document counts as changed from the start, although nothing has been edited, and the
    // window title shows this with its asterisk.
    EXPECT_EQ(loaded.modified, 1);
    EXPECT_TRUE(w.windowTitle().contains("*")) << w.windowTitle().toStdString();
    EXPECT_TRUE(w.actionUpload_Material->isEnabled());
    // The selected node is the material and not the root or a part of the preview scene. The name
    // read from the file proves it, and the property editor's history must end with the same node.
    const Vestra::SceneNodeUID current = w.sceneGraphWidget->getSelectedUID();
    const Vestra::SceneNode* material = loaded.root->findNode(current);
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(material->getName().toStdString(), "red paint");
    ASSERT_FALSE(w.propertyEditor->getHistory().isEmpty());
    EXPECT_EQ(w.propertyEditor->getHistory().back(), current);
    EXPECT_FALSE(MainWindowTestAccess::sceneParseJob(w).isDone());

    // Rendered, it is red.
    guitest::TinyScene small;
    small.width = small.height = 24;
    guitest::setPanelToTinyScene(w, small);
    const HaltedRender r = renderToHalt(30000);
    ASSERT_TRUE(r.halted);
    // The preview scene's floor and background are grey: only the material can be red.
    int red_pixels = 0;
    for (int y = 0; y < r.display.height(); ++y)
        for (int x = 0; x < r.display.width(); ++x)
        {
            const QRgb p = r.display.pixel(x, y);
            // Red must exceed 40 and be more than twice each of the other two. (90, 30, 30)
            // counts, (90, 50, 30) does not, as 90 is below 100. The lower limit keeps out dark
            // pixels, where a small difference would already double the value.
            if (qRed(p) > 40 && qRed(p) > 2 * qGreen(p) && qRed(p) > 2 * qBlue(p))
                ++red_pixels;
        }
    // At least a twentieth of the picture must be red. A display of 24 by 24 has 576 pixels, and
    // 576 / 20 gives 28 in whole numbers, so a few stray red pixels do not pass.
    EXPECT_GE(red_pixels, r.display.width() * r.display.height() / 20);
    RenderTestAccess::closeScene(w, 6);
    guitest::waitUntil([&] { return w.getState() == MainWindow::NoScene; }, 5000, "the close");
    queue().clear();

    // A material that has no file yet is a grey diffuse one.
    w.openFileFromArguments(file("new.vrm"), false, "");
    // A missing material file is not an error: the window comes to rest with a new material,
    // without a message box or a failed item.
    ASSERT_EQ(w.getState(), MainWindow::Stopped);
    const Vestra::RGBSpectrum* grey = albedoOf(
        MainWindowTestAccess::loadedScene(w).root->findNode(w.sceneGraphWidget->getSelectedUID()));
    ASSERT_NE(grey, nullptr);
    EXPECT_DOUBLE_EQ(grey->rgb[0], 0.8);
    EXPECT_DOUBLE_EQ(grey->rgb[1], 0.8);
    EXPECT_DOUBLE_EQ(grey->rgb[2], 0.8);
    EXPECT_DOUBLE_EQ(grey->gamma, 2.2);
    RenderTestAccess::closeScene(w, 6);
    guitest::waitUntil([&] { return w.getState() == MainWindow::NoScene; }, 5000, "the close");
    queue().clear();

    // One that does not parse.
    writeFile(file("broken.vrm"), "<scenedata><material><uid>");
    guitest::DialogCloser closer;
    closer.answer(QMessageBox::AcceptRole);
    w.openFileFromArguments(file("broken.vrm"), false, "");
    ASSERT_EQ(closer.seen().size(), 1u);
    // The queue was emptied above, so this one item is the failed file. It stays in the queue and
    // carries the reason.
    ASSERT_EQ(queue().size(), 1u);
    EXPECT_EQ(queue().getItems().front().getStatusCode(), 5);
    EXPECT_EQ(queue().getItems().front().getStatusText().rfind("Failed to parse material: ", 0), 0u)
        << queue().getItems().front().getStatusText();
    EXPECT_EQ(w.getState(), MainWindow::NoScene);
}

TEST_F(OpeningFilesTest, LoadingTheCurrentItem)
{
    MainWindow& w = openWindow();
    // Without a current item.
    std::string failure;
    // With an empty queue the call must throw. If it does not, the text stays empty and the
    // comparison below fails.
    try
    {
        MainWindowTestAccess::loadCurrentQueueItem(w, false, "");
    }
    catch (const Vestra::Exception& e)
    {
        failure = e.what();
    }
    EXPECT_EQ(failure, "The current render queue item is invalid.");

    // The log line, and the once-per-scene flags cleared.
    MainWindowTestAccess::setStatusMessage(w, "engine said something");
    // The flag and the status message are set by hand before the load, because a check that they
    // are cleared proves nothing if they were clear to begin with.
    RenderTestAccess::missingAssetsShown(w) = true;
    queue().addScene(tiny(), 1, -1, -1);
    // Called directly, without openFileFromArguments(), so the resets checked next belong to the
    // loading of an item and not to the opening of a file.
    MainWindowTestAccess::loadCurrentQueueItem(w, false, "");
    EXPECT_TRUE(MainWindowTestAccess::statusMessage(w).isEmpty());
    EXPECT_FALSE(RenderTestAccess::missingAssetsShown(w));
    EXPECT_EQ(w.getState(), MainWindow::LoadingScene);
    statesUntilSettled();
    EXPECT_TRUE(w.renderProgressPlainTextEdit->toPlainText().contains("============ Opening Scene ============"))
        << w.renderProgressPlainTextEdit->toPlainText().toStdString();
}

TEST_F(OpeningFilesTest, WhatFollowsAClose)
{
    MainWindow& w = openWindow(QStringList({"-seed", "7"}));
    const guitest::TinyScene scene;
    const std::string a = tiny("a.vrs"), c = tiny("c.vrs");
    makeZip(file("broken.pvrs"), {{"readme.txt", "nothing"}});

    // 2: the next item; one that fails to load is marked and passed over.
    ASSERT_TRUE(openScene(a));
    // The queue is now the open scene at index 0, the broken archive at 1 and the good scene at 2.
    // The close has to try 1, mark it with code 5 and go on to 2.
    queue().addScene(file("broken.pvrs"), 7, -1, -1);
    queue().addScene(c, 7, -1, -1);
    guitest::setPanelToTinyScene(w, scene);
    RenderTestAccess::closeScene(w, 2);
    // The index alone is not enough, since it changes before the render has run. Code 4 on the
    // same item shows that it was rendered as well.
    ASSERT_TRUE(guitest::waitUntil(
        [&] { return queue().getCurrentIndex() == 2 && queue().getItem(2)->getStatusCode() == 4; }, 20000,
        "the render of the third item"));
    EXPECT_EQ(queue().getItem(1)->getStatusCode(), 5);
    EXPECT_EQ(queue().getItem(1)->getStatusText().rfind("Failed to find .vrs file", 0), 0u);
    // The item's code and the window's state are separate, so the window's own halt is awaited
    // before the next close.
    guitest::waitUntil([&] { return w.getState() == MainWindow::Stopped; }, 20000, "the halt");

    // 3: switching to an item that fails shows why.
    {
        guitest::DialogCloser closer;
        closer.answer(QMessageBox::AcceptRole);
        // Action 3 needs to be told which item to switch to, so this is set before the close
        // starts.
        MainWindowTestAccess::setPostCloseQueueItem(w, queue().getItem(1));
        RenderTestAccess::closeScene(w, 3);
        guitest::waitUntil([&] { return closer.seen().size() == 1; }, 5000, "the error box");
        ASSERT_EQ(closer.seen().size(), 1u);
        EXPECT_TRUE(closer.seen()[0].text.contains("Failed to find .vrs file")) << closer.seen()[0].text.toStdString();
        EXPECT_EQ(w.getState(), MainWindow::NoScene);
    }

    // 4: the file to open.
    queue().clear();
    MainWindowTestAccess::setFileToOpen(w, QString::fromStdString(a));
    MainWindowTestAccess::setPostCloseAction(w, 4);
    // No scene is open at this point, so the last step of a close is called directly. It acts on
    // the stored action and file, which must both be set beforehand.
    MainWindowTestAccess::finishSceneClose(w);
    EXPECT_EQ(queue().getCurrentItem()->scene_path, a);
    statesUntilSettled();
    EXPECT_EQ(w.getState(), MainWindow::Stopped);
    RenderTestAccess::closeScene(w, 6);
    guitest::waitUntil([&] { return w.getState() == MainWindow::NoScene; }, 5000, "the close");

    // 5: a new material document, current although other items wait.
    queue().clear();
    // This item is in the queue first and would be next in line. The new material must become the
    // current item all the same.
    queue().addScene(c, 7, -1, -1);
    MainWindowTestAccess::setPostCloseAction(w, 5);
    MainWindowTestAccess::finishSceneClose(w);
    ASSERT_NE(queue().getCurrentItem(), nullptr);
    // The new document gets a path in the home folder at once, though nothing here requires a file
    // to exist there.
    EXPECT_EQ(queue().getCurrentItem()->scene_path, QDir::homePath().toStdString() + "/Untitled.vrm");
    EXPECT_NE(w.getState(), MainWindow::NoScene);
    EXPECT_EQ(MainWindowTestAccess::loadedScene(w).modified, 1);
    const Vestra::RGBSpectrum* grey = albedoOf(
        MainWindowTestAccess::loadedScene(w).root->findNode(w.sceneGraphWidget->getSelectedUID()));
    ASSERT_NE(grey, nullptr);
    EXPECT_DOUBLE_EQ(grey->rgb[0], 0.8);
}

TEST_F(OpeningFilesTest, TheSettingsDockIsClosableOnlyWhenAsked)
{
    MainWindow& w = openWindow({}, nullptr, false);
    // Both checks compare the full set of flags, so moving and floating have to remain possible
    // whichever way the closing is set.
    w.setSettingsDockClosable(false);
    EXPECT_EQ(w.settingsDockWidget->features(),
              QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
    w.setSettingsDockClosable(true);
    EXPECT_EQ(w.settingsDockWidget->features(), QDockWidget::DockWidgetClosable |
                                                    QDockWidget::DockWidgetMovable |
                                                    QDockWidget::DockWidgetFloatable);
}

// Gives its tests a raw image with a known number of samples and the scene it was rendered from,
// both made by the console program before any window is open. The tests then tell a resumed render
// from a fresh one by the sample count.
class ResumeFromRawImageTest : public OpeningFilesTest
{
protected:
    // Answers a file dialog with the path after checking its one filter and its start folder
    // (empty: not checked).
    static std::function<void(QWidget*)> fileWithFilter(const QString& filter, const QString& path,
                                                        const QString& start_dir = QString())
    {
        // Captures by value, because the function runs later, when the dialog appears, and the
        // parameters of the enclosing call are gone by then. A failed assertion inside leaves this
        // function, not the test.
        return [=](QWidget* widget) {
            auto* dialog = qobject_cast<QFileDialog*>(widget);
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->nameFilters(), QStringList({filter}));
            if (!start_dir.isEmpty())
                EXPECT_EQ(dialog->directory().absolutePath(), start_dir);
            dialog->selectFile(path);
            // accept() is protected in QFileDialog but public in QDialog, hence the cast. It is
            // virtual, so the file dialog's own version still runs and takes the file selected
            // above.
            static_cast<QDialog*>(dialog)->accept();
        };
    }

    // The tiny scene rendered by the console to 64 samples per pixel, with its raw image.
    void SetUp() override
    {
        guitest::TinyScene scene;
        scene.halt_spp = 64;
        scene_path = scene.write(app_data.path(), "resume.vrs");
        vri_path = file("resume.vri");
        std::vector<std::string> args = scene.consoleArguments(scene_path, file("console.png"));
        args.insert(args.end(), {"-vrio", vri_path});
        const guitest::ProgramResult r =
            guitest::runProgram(guitest::buildProgram("VestraConsole"), toArgs(args));
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without
        // the raw image.
        ASSERT_EQ(r.exit_status, 0) << r.describe();
        VriHeader header;
        VriIO::readHeaderOnly(vri_path, header);
        // The header counts the samples of the whole picture: 64 for each of 16 * 16 = 256 pixels,
        // so 16384.
        ASSERT_EQ(header.sample_count, 64.0 * 256);
    }

    std::string scene_path;
    std::string vri_path;
};

TEST_F(ResumeFromRawImageTest, TheRecordedSceneResumesFromTheImage)
{
    // The halt at 96 lies above the 64 samples in the image, so the resumed render has 32 per
    // pixel left to do before it stops and saves.
    MainWindow& w = openWindow(
        QStringList({"-seed", "7", "-haltspp", "96", "-vrio", QString::fromStdString(file("halt.vri"))}));
    guitest::DialogCloser closer;
    // The answer must be in place before the action is triggered, since the dialog opens while the
    // action runs.
    closer.answerWith(fileWithFilter("Vestra Image files (*.vri)", QString::fromStdString(vri_path)));
    w.actionResume_Render_from_VRI->trigger();
    // One dialog was enough: the scene's path is taken from the raw image, so there is no question
    // about the scene.
    ASSERT_EQ(closer.seen().size(), 1u);
    EXPECT_EQ(closer.seen()[0].title, "Open Vestra Image file...");
    EXPECT_EQ(QSettings("Brume Technologies", "Vestra Renderer").value("mainwindow/lastVRIOpenedDir").toString(),
              QString::fromStdString(app_data.path()));
    ASSERT_EQ(queue().size(), 1u);
    EXPECT_EQ(queue().getCurrentItem()->scene_path, scene_path);

    // Stays at -1 until the first poll that finds a render running, and then keeps that first
    // reading. The wait cannot end without one, so a render that was not seen running counts as a
    // failure.
    double first_spp = -1;
    ASSERT_TRUE(guitest::waitUntil(
        [&] {
            if (first_spp < 0 && w.getState() == MainWindow::Rendering && RenderTestAccess::renderer(w).nonNull())
                first_spp = RenderTestAccess::renderer(w)->getSamplesPerPixel();
            return first_spp >= 0 && w.getState() == MainWindow::Stopped;
        },
        30000, "the resumed render's halt"));
    // The first reading is already at 64 or above, so the samples of the image were taken over and
    // not rendered again.
    EXPECT_GE(first_spp, 64.0);
    guitest::waitUntil([&] { return RenderTestAccess::imageSaver(w).isNull() ||
                                    RenderTestAccess::imageSaver(w)->isSavingDone(); },
                       10000, "the final save");
    VriHeader header;
    VriIO::readHeaderOnly(file("halt.vri"), header);
    // In the same count as in SetUp, 96 * 256 = 24576 samples: those of the image and the new ones
    // together.
    EXPECT_GE(header.sample_count, 96.0 * 256);
}

TEST_F(ResumeFromRawImageTest, AMovedSceneOrACancelledImageAsksForTheScene)
{
    MainWindow& w = openWindow(QStringList({"-seed", "7", "-haltspp", "72"}));
    // The recorded scene has moved: the scene chosen instead resumes.
    const std::string moved = file("moved.vrs");
    // Renaming leaves the raw image pointing at a path that no longer exists, which is what brings
    // up the second dialog.
    ASSERT_EQ(std::rename(scene_path.c_str(), moved.c_str()), 0);
    {
        guitest::DialogCloser closer;
        // The answers are used in the order given: the first dialog asks for the image, the second
        // for the scene.
        closer.answerFile(QString::fromStdString(vri_path))
            .answerWith(fileWithFilter("Vestra scene files (*.vrs *.pvrs)", QString::fromStdString(moved)));
        w.actionResume_Render_from_VRI->trigger();
        ASSERT_EQ(closer.seen().size(), 2u);
        EXPECT_EQ(closer.seen()[1].title, "Open Vestra Scene file...");
    }
    ASSERT_EQ(queue().size(), 1u);
    EXPECT_EQ(queue().getCurrentItem()->scene_path, moved);
    // "&&" binds tighter than "||": either a render is running, or the window is stopped and has a
    // renderer. Stopped alone would not do, as a loaded scene also rests there before its render,
    // while a short render may be over before a poll sees it running.
    ASSERT_TRUE(guitest::waitUntil([&] { return w.getState() == MainWindow::Rendering ||
                                                 w.getState() == MainWindow::Stopped &&
                                                     RenderTestAccess::renderer(w).nonNull(); },
                                   30000, "the resumed render"));
    ASSERT_TRUE(RenderTestAccess::renderer(w).nonNull());
    EXPECT_GE(RenderTestAccess::renderer(w)->getSamplesPerPixel(), 64.0);
    EXPECT_EQ(QSettings("Brume Technologies", "Vestra Renderer").value("mainwindow/lastVRSOpenedDir").toString(),
              QString::fromStdString(app_data.path()));

    // While a scene is open the action refuses.
    guitest::waitUntil([&] { return w.getState() == MainWindow::Stopped; }, 30000, "the halt");
    {
        guitest::DialogCloser closer;
        closer.answer(QMessageBox::AcceptRole);
        w.actionResume_Render_from_VRI->trigger();
        ASSERT_EQ(closer.seen().size(), 1u);
        EXPECT_EQ(closer.seen()[0].text,
                  "Error: Close the open scene or image before resuming a render from a raw image.");
    }
    // The refused action has not added, removed or replaced an item.
    EXPECT_EQ(queue().size(), 1u);
    RenderTestAccess::closeScene(w, 6);
    guitest::waitUntil([&] { return w.getState() == MainWindow::NoScene; }, 5000, "the close");
    queue().clear();

    // The image dialog cancelled: the scene chosen renders afresh.
    {
        guitest::DialogCloser closer;
        // Both dialogs start in the folders chosen before.
        closer.answer(QMessageBox::RejectRole)
            .answerWith(fileWithFilter("Vestra scene files (*.vrs *.pvrs)", QString::fromStdString(moved),
                                       QString::fromStdString(app_data.path())));
        w.actionResume_Render_from_VRI->trigger();
        ASSERT_EQ(closer.seen().size(), 2u);
    }
    // Waits for the renderer to exist and no longer, because the render goes on to 72 samples per
    // pixel. Read late, a fresh render would have passed 64 and looked like a resumed one.
    ASSERT_TRUE(guitest::waitUntil([&] { return RenderTestAccess::renderer(w).nonNull(); }, 30000,
                                   "the fresh render"));
    EXPECT_LT(RenderTestAccess::renderer(w)->getSamplesPerPixel(), 64.0);
}

TEST_F(OpeningFilesTest, ARawImageThatCannotBeReadAsksForTheScene)
{
    MainWindow& w = openWindow();
    // The length of 8 is needed because the literal contains zero bytes; without it the string
    // would end at the first of them, after 5 bytes. The second part fills the rest with 40 bytes
    // of 0xff.
    writeFile(file("bad.vri"), std::string("\x7d\x70\xf8\x03\x08\x00\x00\x00", 8) + std::string(40, '\xff'));
    writeFile(file("text.vri"), "not a raw image");
    for (const char* name : {"bad.vri", "text.vri"})
    {
        SCOPED_TRACE(name);
        guitest::DialogCloser closer;
        // The unreadable image is chosen in the first dialog and the second is cancelled, so the
        // action ends with nothing to open: the queue stays empty and the window without a scene.
        closer.answerFile(QString::fromStdString(file(name))).answer(QMessageBox::RejectRole);
        w.actionResume_Render_from_VRI->trigger();
        ASSERT_EQ(closer.seen().size(), 2u);
        EXPECT_EQ(closer.seen()[1].title, "Open Vestra Scene file...");
        EXPECT_EQ(queue().size(), 0u);
        EXPECT_EQ(w.getState(), MainWindow::NoScene);
    }
}

class DropTest : public OpeningFilesTest
{
protected:
    // The drops are looked at here, not the close question that a drop onto a scene asks.
    void SetUp() override
    {
        // The base class goes first, so the setting below is written after its preparations and
        // before a test opens the window.
        OpeningFilesTest::SetUp();
        QSettings("Brume Technologies", "Vestra Renderer").setValue("ask_on_scene_close", false);
    }
    guitest::DropResult drop(QWidget* target, const QList<QUrl>& urls)
    {
        return guitest::dropUrls(target, urls, QPoint(5, 5));
    }
};

TEST_F(DropTest, OnlyUriListsAreAcceptedAndOnlyTheFirstFileCounts)
{
    MainWindow& w = openWindow();
    // The text is a valid scene name, so the refusal is due to the kind of data and not to its
    // content.
    QMimeData text;
    text.setText("tiny.vrs");
    EXPECT_FALSE(guitest::dropOn(&w, text, QPoint(5, 5)).enter_accepted);

    const std::string first = tiny("TINY.VRS");
    // A drop may land on the window itself or on the view that covers its middle, which receives
    // its own events. Both must behave alike.
    for (QWidget* target : {static_cast<QWidget*>(&w), w.graphicsView->viewport()})
    {
        // The first round leaves a file name, a clean document and a plain title behind. Setting
        // them back makes the second round prove its own drop.
        MainWindowTestAccess::setFileToOpen(w, QString());
        MainWindowTestAccess::loadedScene(w).setModified(1);
        w.updateWindowTitle();
        const guitest::DropResult r = drop(target, {QUrl::fromLocalFile(QString::fromStdString(first)),
                                                   QUrl::fromLocalFile(QString::fromStdString(file("other.vrs")))});
        EXPECT_TRUE(r.enter_accepted);
        EXPECT_TRUE(r.drop_accepted);
        // The first of the two URLs is kept, in its original letter case. The second names a file
        // that does not exist, and it brings no error.
        EXPECT_EQ(MainWindowTestAccess::fileToOpen(w).toStdString(), first);
        EXPECT_EQ(MainWindowTestAccess::loadedScene(w).modified, 0);
        EXPECT_FALSE(w.windowTitle().contains("*"));
    }
    // The close it starts opens the file.
    guitest::waitUntil([&] { return w.getState() == MainWindow::Stopped; }, 10000, "the open");
    EXPECT_EQ(w.getState(), MainWindow::Stopped);
    // The same file was dropped twice before the window settled, yet the queue ends with one item.
    EXPECT_EQ(scenePaths(queue()), std::vector<std::string>{first});
}

TEST_F(DropTest, DroppedPathsAreDecodedExactly)
{
    MainWindow& w = openWindow();
    // The file name really contains "%25". In the URL its percent sign is encoded once more, so
    // decoding once gives the name back, while decoding twice would give "a b%ü.vrs", a file that
    // does not exist.
    const std::string odd = tiny("a b%25ü.vrs");
    EXPECT_TRUE(drop(&w, {QUrl::fromLocalFile(QString::fromStdString(odd))}).drop_accepted);
    EXPECT_EQ(MainWindowTestAccess::fileToOpen(w).toStdString(), odd);
    guitest::waitUntil([&] { return w.getState() == MainWindow::Stopped; }, 10000, "the open");
    EXPECT_EQ(w.getState(), MainWindow::Stopped);
    EXPECT_EQ(queue().getCurrentItem()->scene_path, odd);
}

TEST_F(DropTest, RefusedDropsSayWhy)
{
    MainWindow& w = openWindow();
    // The message repeats the extension as it is written in the file name, "OBJ" in capitals. The
    // last case has a valid scene extension, so it is refused for not being a local file.
    const struct
    {
        QUrl url;
        const char* message;
    } cases[] = {
        {QUrl::fromLocalFile(QString::fromStdString(file("x.OBJ"))),
         "Error: Files with extension 'OBJ' can not be opened directly in Vestra."},
        {QUrl::fromLocalFile(QString::fromStdString(file("n.txt"))),
         "Error: Files with extension 'txt' can not be opened directly in Vestra."},
        {QUrl("http://127.0.0.1/x.vrs"), "Error: Only local files can be opened by dropping them onto Vestra."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.message);
        guitest::DialogCloser closer;
        closer.answer(QMessageBox::AcceptRole);
        const guitest::DropResult r = drop(&w, {c.url});
        // A refused file still counts as an accepted drop, because the window takes the drop first
        // and then explains the refusal in a box.
        EXPECT_TRUE(r.drop_accepted);
        ASSERT_EQ(closer.seen().size(), 1u);
        EXPECT_EQ(closer.seen()[0].text.toStdString(), c.message);
        // No file is left behind to be opened by a later close.
        EXPECT_TRUE(MainWindowTestAccess::fileToOpen(w).isEmpty());
        EXPECT_EQ(w.getState(), MainWindow::NoScene);
    }
}
