// Saving the rendered image from the main window and copying it to the clipboard.

#include "driver/RenderQueue.h"
#include "host/ImageSaver.h"
#include "qt/controls/RenderQueueWidget.h"
#include "qt/mainwindow/MainWindow.h"
#include "renderer/film/VriIO.h"
#include "tests/qt/support/DialogCloser.h"
#include "tests/qt/support/GuiTestEnvironment.h"
#include "tests/qt/support/MainWindowFixture.h"
#include "tests/qt/support/RenderTestAccess.h"
#include "tests/qt/support/RunProgram.h"
#include "tests/qt/support/TinyRender.h"
#include "tests/qt/support/TinyScene.h"
#include "tests/qt/support/Wait.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QImage>
#include <QSettings>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

namespace
{

// Triggers the main window's Save Image and copy actions on small real renders, then checks the
// files, the clipboard, the stored preferences and the window's state. A test opens a window,
// writes a tiny scene into the application data folder, sets the panel to it and renders, in most
// cases to a halt so that the picture stands still. saveImage answers the modal dialog from a
// callback and hands back what the dialog offered. Writing can go on after the action returns, so
// the tests wait for isSavingDone before they read a saved file.
class ImageSavingTest : public guitest::MainWindowFixture
{
protected:
    // Joined with a forward slash, as Qt spells paths on each platform, so proposals can be
    // compared as plain strings.
    std::string file(const std::string& name) const { return app_data.path() + "/" + name; }
    struct SeenSaveDialog
    {
        // Read before the test changes anything in the dialog; empty when the dialog preselects no
        // file.
        QString proposed;
        QString selected_filter;
        QStringList filters;
    };
    // Runs Save Image; the dialog is read, then given the path (rejected when empty) with the
    // filter (the one it offers when empty).
    SeenSaveDialog saveImage(const std::string& path, const QString& filter = QString())
    {
        // Declared before closer and so destroyed after it, because the callback writes into it by
        // reference.
        SeenSaveDialog seen;
        guitest::DialogCloser closer;
        // The answer is set up before the action is triggered: the dialog is modal, and no line
        // after trigger() runs until it closes.
        closer.answerWith([&](QWidget* dialog) {
            auto* fd = qobject_cast<QFileDialog*>(dialog);
            // An ASSERT in a lambda leaves just the lambda. After a failure here saveImage still
            // returns, with seen empty.
            ASSERT_NE(fd, nullptr);
            seen.proposed = fd->selectedFiles().value(0);
            seen.selected_filter = fd->selectedNameFilter();
            seen.filters = fd->nameFilters();
            if (path.empty())
            {
                static_cast<QDialog*>(fd)->reject();
                return;
            }
            // The filter comes before the file name, since Qt's own dialog may rewrite the
            // extension of a name already entered when the filter changes.
            if (!filter.isEmpty())
                fd->selectNameFilter(filter);
            fd->selectFile(QString::fromStdString(path));
            // QFileDialog makes accept() protected. Through the base class it can be called, and
            // being virtual it still runs the file dialog's own version.
            static_cast<QDialog*>(fd)->accept();
        });
        window->actionSaveImage->trigger();
        return seen;
    }
    // The mean absolute difference per channel, in 1/255, of two images of one size.
    static double meanDifference(const QImage& a, const QImage& b)
    {
        // Both images must have one size, as y is read at x's coordinates. RGB32 leaves alpha out
        // of the comparison.
        const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
        double sum = 0;
        for (int j = 0; j < x.height(); ++j)
            for (int i = 0; i < x.width(); ++i)
            {
                const QRgb p = x.pixel(i, j), q = y.pixel(i, j);
                sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
            }
        // Three channels per pixel: a single pixel that is off by 3, 0 and 3 gives 6 / 3 = 2.0.
        return sum / (3.0 * x.width() * x.height());
    }
};

} // namespace

// The saves form a chain: a dialog's proposal is checked against the path stored by the save
// before it, so adding, dropping or moving a step changes what the later ones expect.
TEST_F(ImageSavingTest, ProposalsFiltersAndTheSavedPixels)
{
    MainWindow& w = openWindow(QStringList({"-seed", "7"}));
    // JPEG's loss grows with the picture's fine detail: at 4 samples per pixel the noise of this
    // small render alone costs it a mean of 2.2/255.
    guitest::TinyScene scene;
    // Sixteen times the 4 samples named above, which brings random noise down to about a quarter.
    scene.halt_spp = 64;
    const std::string room = scene.write(app_data.path(), "room.vrs");
    ASSERT_TRUE(openScene(room));
    guitest::setPanelToTinyScene(w, scene);
    // The halt comes before the reference picture is taken, since further samples would change the
    // pixels between display and file.
    const HaltedRender halted = renderToHalt();
    ASSERT_TRUE(halted.halted);
    // QImage's equality also compares the format, so both sides of the later checks are brought to
    // RGB32.
    const QImage display = halted.display.convertToFormat(QImage::Format_RGB32);
    QSettings& settings = MainWindowTestAccess::settings(w);

    // The first proposal: the scene's name without extension, no filter chosen in advance.
    SeenSaveDialog seen = saveImage(file("out.png"));
    EXPECT_EQ(seen.proposed.toStdString(), file("room"));
    // Compares the order as well as the texts.
    EXPECT_EQ(seen.filters, QStringList({"PNG (*.png)", "JPEG (*.jpg)", "TIFF (*.tif)", "Vestra Image (*.vri)",
                                         "Un-tonemapped EXR (*.exr)", "Tonemapped EXR (*.exr)"}));
    EXPECT_EQ(settings.value("mainwindow/lastImageSavedPath").toString().toStdString(), file("out.png"));
    EXPECT_EQ(settings.value("mainwindow/lastImageSavedScenePath").toString().toStdString(), room);
    // Without a saver there is nothing to wait for. The event loop keeps turning meanwhile, so the
    // window can go on handling its events.
    const auto waitForSaves = [&] {
        while (RenderTestAccess::imageSaver(w).nonNull() && !RenderTestAccess::imageSaver(w)->isSavingDone())
            guitest::runEventLoopOnce();
    };
    waitForSaves();
    QImage png(QString::fromStdString(file("out.png")));
    ASSERT_FALSE(png.isNull());
    // PNG loses nothing, so the pixels must match exactly; JPEG below gets a tolerance instead.
    EXPECT_EQ(png.convertToFormat(QImage::Format_RGB32), display);

    // Then the last path, with its filter.
    seen = saveImage(file("out.tif"));
    EXPECT_EQ(seen.proposed.toStdString(), file("out.png"));
    EXPECT_EQ(seen.selected_filter, "PNG (*.png)");
    seen = saveImage(file("out.jpg"));
    EXPECT_EQ(seen.selected_filter, "TIFF (*.tif)");
    // The TIFF and the JPEG may both still be in the making here.
    waitForSaves();
    // Qt reads no TIFF here: Python's imaging library turns it into a PNG.
    const guitest::ProgramResult converted = guitest::runProgram(
        VESTRA_PYTHON, {"-c",
                        "import sys\nfrom PIL import Image\n"
                        "Image.open(sys.argv[1]).convert('RGB').save(sys.argv[2])\n",
                        QString::fromStdString(file("out.tif")), QString::fromStdString(file("tif.png"))});
    ASSERT_EQ(converted.exit_status, 0) << converted.describe();
    QImage tiff(QString::fromStdString(file("tif.png")));
    ASSERT_FALSE(tiff.isNull());
    EXPECT_EQ(tiff.convertToFormat(QImage::Format_RGB32), display);
    QImage jpeg(QString::fromStdString(file("out.jpg")));
    // The size is asserted first because meanDifference relies on it; an unreadable file gives a
    // null image and stops here too.
    ASSERT_EQ(jpeg.size(), display.size());
    EXPECT_LE(meanDifference(jpeg, display), 2.0);

    // A cancel changes neither preference.
    seen = saveImage("");
    EXPECT_EQ(seen.selected_filter, "JPEG (*.jpg)");
    EXPECT_EQ(settings.value("mainwindow/lastImageSavedPath").toString().toStdString(), file("out.jpg"));

    // Another current item: its own name again.
    RenderQueue& queue = w.renderQueueWidget->getRenderQueue();
    // The item's path no longer equals the stored scene path, room.vrs, so out.jpg is not proposed
    // again. No file other.vrs is needed for that.
    queue.getCurrentItem()->scene_path = file("other.vrs");
    seen = saveImage("");
    EXPECT_EQ(seen.proposed.toStdString(), file("other"));
}

// The expected image comes from the window's own composeOver, so this checks which images are
// copied and in which order, not the blending arithmetic.
TEST_F(ImageSavingTest, CopiesTheDisplayOverTheCheckerboard)
{
    MainWindow& w = openWindow(QStringList({"-seed", "7"}));
    const guitest::TinyScene scene;
    ASSERT_TRUE(openScene(scene.write(app_data.path(), "room.vrs")));
    guitest::setPanelToTinyScene(w, scene);
    ASSERT_TRUE(renderToHalt().halted);
    QImage display = RenderTestAccess::displayImage(w);
    ASSERT_FALSE(display.isNull());
    const QImage& checkerboard = RenderTestAccess::checkerboardImage(w);
    ASSERT_EQ(checkerboard.size(), display.size());

    w.actionCopy->trigger();
    const QImage copied = QApplication::clipboard()->image();
    // The first argument lies below, the second is drawn over it.
    const QImage expected = MainWindow::composeOver(checkerboard, display);
    EXPECT_EQ(copied.convertToFormat(QImage::Format_ARGB32), expected.convertToFormat(QImage::Format_ARGB32));

    // No selection: an empty image.
    w.actionCopy_Selection->trigger();
    EXPECT_TRUE(QApplication::clipboard()->image().isNull());
}

TEST_F(ImageSavingTest, RawImagesKeepTheSceneDataAndTheTwoExrFiltersDiffer)
{
    MainWindow& w = openWindow(QStringList({"-seed", "7"}));
    const guitest::TinyScene scene;
    ASSERT_TRUE(openScene(scene.write(app_data.path(), "room.vrs")));
    guitest::setPanelToTinyScene(w, scene);
    ASSERT_TRUE(renderToHalt().halted);
    saveImage(file("raw.vri"));
    // Both EXR kinds share one extension, so the filter has to be named; for raw.vri the extension
    // is enough.
    saveImage(file("un.exr"), "Un-tonemapped EXR (*.exr)");
    saveImage(file("tone.exr"), "Tonemapped EXR (*.exr)");
    while (RenderTestAccess::imageSaver(w).nonNull() && !RenderTestAccess::imageSaver(w)->isSavingDone())
        guitest::runEventLoopOnce();

    VriHeader header;
    VriIO::readHeaderOnly(file("raw.vri"), header);
    // rfind from position 0 can match only at the very start, so a result of 0 means "begins
    // with".
    EXPECT_EQ(header.scene_data.rfind("<scenedata>", 0), 0u) << header.scene_data.substr(0, 80);
    EXPECT_NE(header.scene_data.find("renderer_settings"), std::string::npos);
    EXPECT_NE(header.scene_data.find("tonemapping"), std::string::npos);

    // The same film through the two savers: two EXR files that are not the same.
    const std::string un = guitest::readFileBytes(file("un.exr")), tone = guitest::readFileBytes(file("tone.exr"));
    // The two files open with the same four bytes, so the difference checked below lies further
    // in.
    EXPECT_EQ(un.rfind("\x76\x2f\x31\x01", 0), 0u);
    EXPECT_EQ(tone.rfind("\x76\x2f\x31\x01", 0), 0u);
    EXPECT_NE(un, tone);
    // ... and each is what the host saver writes for that film.
    const RefPtr<Vestra::ImageSaver> saver = RenderTestAccess::imageSaver(w);
    ASSERT_TRUE(saver.nonNull());
    // New names keep the first pair of files for the comparison. The film is halted, so writing it
    // twice can give the same bytes.
    saver->saveUnToneMappedEXR(Vestra::String(file("un_direct.exr")));
    saver->saveToneMappedEXR(Vestra::String(file("tone_direct.exr")));
    while (!saver->isSavingDone())
        guitest::runEventLoopOnce();
    EXPECT_EQ(guitest::readFileBytes(file("un_direct.exr")), un);
    EXPECT_EQ(guitest::readFileBytes(file("tone_direct.exr")), tone);
}

TEST_F(ImageSavingTest, TheRenderPausesForTheDialogAndACancelLeavesItAsItWas)
{
    MainWindow& w = openWindow(QStringList({"-seed", "7"}));
    guitest::TinyScene scene;
    scene.halt_spp = 1e7; // renders on for the whole test
    ASSERT_TRUE(openScene(scene.write(app_data.path(), "long.vrs")));
    guitest::setPanelToTinyScene(w, scene);
    RenderTestAccess::startRendering(w);
    // Rendering must have begun, or the Paused seen in the dialog would not show that the dialog
    // caused it.
    ASSERT_TRUE(guitest::waitUntil([&] { return w.getState() == MainWindow::Rendering; }, 20000, "the render"));
    QSettings& settings = MainWindowTestAccess::settings(w);
    // With the key removed, contains() reveals even an empty value written by a cancel.
    settings.remove("mainwindow/lastImageSavedPath");
    // A value neither check accepts: if no dialog opens, it stays and the test fails.
    MainWindow::WindowState during = MainWindow::Starting;
    {
        guitest::DialogCloser closer;
        closer.answerWith([&](QWidget* dialog) {
            // The state is read while the dialog is open, because the render is running again once
            // trigger() returns.
            during = w.getState();
            static_cast<QDialog*>(dialog)->reject();
        });
        w.actionSaveImage->trigger();
    }
    EXPECT_EQ(during, MainWindow::Paused);
    EXPECT_EQ(w.getState(), MainWindow::Rendering);
    EXPECT_FALSE(settings.contains("mainwindow/lastImageSavedPath"));
    // Paused by the user, the render stays paused after the dialog's cancel.
    w.actionPause->trigger();
    ASSERT_EQ(w.getState(), MainWindow::Paused);
    {
        guitest::DialogCloser closer;
        closer.answerWith([&](QWidget* dialog) { static_cast<QDialog*>(dialog)->reject(); });
        w.actionSaveImage->trigger();
    }
    EXPECT_EQ(w.getState(), MainWindow::Paused);
    EXPECT_FALSE(settings.contains("mainwindow/lastImageSavedPath"));
    // At 1e7 samples per pixel the render would not end by itself, so the scene is closed before
    // the test is over.
    RenderTestAccess::closeScene(w, 6);
    guitest::waitUntil([&] { return w.getState() == MainWindow::NoScene; }, 10000, "the close");
}

TEST_F(ImageSavingTest, ACopyOfAForegroundAlphaRenderShowsTheSquares)
{
    MainWindow& w = openWindow(QStringList({"-seed", "7"}));
    const guitest::TinyScene scene;
    ASSERT_TRUE(openScene(scene.write(app_data.path(), "room.vrs")));
    guitest::setPanelToTinyScene(w, scene, true);
    ASSERT_TRUE(renderToHalt().halted);
    const QImage display = RenderTestAccess::displayImage(w).convertToFormat(QImage::Format_ARGB32);
    const QImage checkerboard = RenderTestAccess::checkerboardImage(w).convertToFormat(QImage::Format_ARGB32);
    w.actionCopy->trigger();
    const QImage copied = QApplication::clipboard()->image().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(copied.size(), display.size());
    int transparent = 0;
    // Pixels that are partly transparent mix both images and are left out; at alpha 0 the
    // checkerboard must come through unchanged.
    for (int y = 0; y < display.height(); ++y)
        for (int x = 0; x < display.width(); ++x)
            if (qAlpha(display.pixel(x, y)) == 0)
            {
                ++transparent;
                EXPECT_EQ(copied.pixel(x, y), checkerboard.pixel(x, y)) << x << ", " << y;
            }
    // Without this an opaque render would pass with no pixel compared.
    EXPECT_GT(transparent, 0) << "the render shows no background";
}
