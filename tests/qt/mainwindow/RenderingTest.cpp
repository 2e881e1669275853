// Rendering from the main window: a render of the tiny scene to its halt (states, the queue
// item, the written PNG against the console's, the image view against the tone-mapped film over
// the checkerboard), the start's refusals, the display image, the problem dialog and the
// renderer's messages one by one.

#include "api/scene/SceneNodeCamera.h"
#include "api/scene/SceneNodeMetaData.h"
#include "api/scene/SceneNodeModel.h"
#include "api/scene/SceneNodeRenderSettings.h"
#include "driver/ImageSaverUtil.h"
#include "driver/ProductIdentity.h"
#include "driver/RenderQueue.h"
#include "foundation/FileUtils.h"
#include "graphics/Bitmap.h"
#include "host/HostMessages.h"
#include "qt/controls/RenderQueueWidget.h"
#include "qt/controls/SceneGraphWidget.h"
#include "qt/controls/SignalBlocking.h"
#include "qt/mainwindow/MainWindow.h"
#include "qt/shell/ErrorDialog.h"
#include "qt/shell/QtUtils.h"
#include "qt/shell/SceneMetadataText.h"
#include "renderer/film/LayerBuffers.h"
#include "renderer/film/MasterBuffer.h"
#include "tests/qt/support/DialogCloser.h"
#include "tests/qt/support/GuiTestEnvironment.h"
#include "tests/qt/support/ImageCheck.h"
#include "tests/qt/support/MainWindowFixture.h"
#include "tests/qt/support/RenderTestAccess.h"
#include "tests/qt/support/RunProgram.h"
#include "tests/qt/support/TinyRender.h"
#include "tests/qt/support/TinyScene.h"
#include "tests/qt/support/Wait.h"

#include <QFile>
#include <QTimer>
#include <QFormLayout>
#include <QGraphicsPixmapItem>
#include <QLabel>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QUrl>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using guitest::DialogCloser;
using Vestra::String;

namespace
{

// Each message in these tests is made with new and carries this function as its destroyer, so that
// it is released by the matching delete.
void destroyMessage(Vestra::InterfaceBase* object)
{
    delete object;
}

// Binary mode keeps the line ends as they are in the file. A file that cannot be opened gives an
// empty string, so a search in the result then simply finds nothing.
std::string readFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void writeText(const std::string& path, const std::string& text)
{
    // The stream closes when the function returns, so the file is complete before the caller uses
    // it.
    std::ofstream f(path, std::ios::binary);
    f << text;
}

// The tiny scene with the foreground's alpha rendered, so that the background shows through.
std::string alphaSceneText(const guitest::TinyScene& tiny)
{
    std::string text = tiny.text();
    const std::string anchor = "<super_sample_factor>1</super_sample_factor>";
    const size_t at = text.find(anchor);
    // The anchor has to match the scene's text to the letter, so this works only for a scene with
    // a super sample factor of 1. Without a match the text comes back unchanged. Inserting in
    // front of the anchor makes the new element its sibling.
    if (at != std::string::npos)
        text.insert(at, "<render_foreground_alpha>true</render_foreground_alpha>");
    return text;
}

// Adds to the tiny render fixture what these tests look at after a render: the current queue item
// and the log file. The window itself is held by the base class and is there only after one of the
// open calls.
class RenderingTest : public guitest::TinyRenderFixture
{
protected:
    // With the foreground's alpha rendered.
    MainWindow& openTiny(const guitest::TinyScene& tiny, const std::string& text,
                         const QStringList& extra_args = {})
    {
        return TinyRenderFixture::openTiny(tiny, text, extra_args, true);
    }

    // Looked up on each call and not kept, so it follows the queue. It can be null, which is why
    // the first test asserts it before use.
    RenderQueueItem* item() { return window->renderQueueWidget->getRenderQueue().getCurrentItem(); }

    // Reads the file again on each call, so text logged since the last call is included.
    std::string logText() { return readFile(app_data.path() + "/log.txt"); }
};

TEST_F(RenderingTest, RenderToHaltMatchesTheConsoleAndTheViewShowsTheFilmOverTheCheckerboard)
{
    guitest::TinyScene tiny;
    MainWindow& w = openTiny(tiny, alphaSceneText(tiny));
    const HaltedRender r = renderToHalt();
    ASSERT_TRUE(r.halted);
    // The whole sequence of states is compared, so an extra, missing or repeated state fails as
    // well as a wrong final one.
    const std::vector<MainWindow::WindowState> expected = {MainWindow::BuildingScene, MainWindow::Rendering,
                                                           MainWindow::Stopped};
    EXPECT_EQ(r.states, expected);
    ASSERT_NE(item(), nullptr);
    // Code 4 goes with the text "Success". A render that ends with an error is expected to leave
    // 3, as HaltAndErrorInOneBatch checks.
    EXPECT_EQ(item()->getStatusCode(), 4);
    EXPECT_EQ(item()->getStatusText(), "Success");
    // The render must stop exactly at the halt value and not run past it.
    EXPECT_DOUBLE_EQ(item()->samples_per_pixel, tiny.halt_spp);

    // The PNG of the halt against the console's render of the same scene and seed.
    const std::string gui_png = RenderTestAccess::imageSaverUtil(w)->getPngPath();
    ASSERT_TRUE(FileUtils::fileExists(gui_png)) << gui_png;
    const std::string console_png = app_data.path() + "/console.png";
    // The console's arguments come from the same TinyScene and the same scene file as the window's
    // render, so both programs have the same work to do.
    const guitest::ProgramResult console = guitest::runProgram(
        guitest::buildProgram("VestraConsole"),
        [&] {
            QStringList a;
            for (const std::string& s : tiny.consoleArguments(scene_path, console_png))
                a << QString::fromStdString(s);
            return a;
        }());
    // Asserted before the images are loaded, so a failed console run is reported with its own
    // description and not as an image difference.
    ASSERT_EQ(console.exit_status, 0) << console.describe();
    const QImage gui_image(QString::fromStdString(gui_png));
    const QImage console_image(QString::fromStdString(console_png));
    ASSERT_FALSE(gui_image.isNull());
    // Both images are brought to one pixel format first. The tolerance is 0: window and console
    // must agree on every pixel.
    guitest::expectImagesNear(gui_image.convertToFormat(QImage::Format_ARGB32),
                              console_image.convertToFormat(QImage::Format_ARGB32), 0);

    // The display holds the tone mapper's 8-bit image; alpha varies over it.
    const Vestra::Reference<Vestra::UInt8Buffer>& buffer = RenderTestAccess::displayBuffer(w);
    // The sizes are asserted first because the loops below index both the image and the buffer by
    // the tiny scene's width and height.
    ASSERT_EQ(r.display.width(), tiny.width);
    ASSERT_EQ(r.display.height(), tiny.height);
    // Each starts at the far end of its range, so the first pixel already replaces them.
    int min_alpha = 255, max_alpha = 0;
    for (int y = 0; y < tiny.height; ++y)
        for (int x = 0; x < tiny.width; ++x)
        {
            // The buffer holds four bytes a pixel in the order red, green, blue, alpha. The
            // display image must carry them over unchanged, alpha included.
            const uint8_t* p = buffer->getPixel(x, y);
            const QRgb d = r.display.pixel(x, y);
            ASSERT_EQ(d, qRgba(p[0], p[1], p[2], p[3])) << x << "," << y;
            min_alpha = std::min(min_alpha, qAlpha(d));
            max_alpha = std::max(max_alpha, qAlpha(d));
        }
    // The image needs both mostly transparent and mostly opaque pixels; otherwise the blend over
    // the checkerboard further down would test only one side of the formula.
    EXPECT_LT(min_alpha, 128);
    EXPECT_GT(max_alpha, 128);

    // The view at zoom 1: the display image drawn over the checkerboard, source over.
    w.graphicsView->resetZoom();
    // Lets the view handle the events still waiting after the zoom change before it is grabbed.
    QCoreApplication::processEvents();
    const QImage grabbed = guitest::grab(w.graphicsView);
    // The image does not start at the view's corner, so its origin is mapped to view coordinates
    // and used below to cut the image out of the grab.
    const QPoint origin = w.graphicsView->mapFromScene(QPointF(0, 0));
    QImage expected_view(tiny.width, tiny.height, QImage::Format_ARGB32);
    for (int y = 0; y < tiny.height; ++y)
        for (int x = 0; x < tiny.width; ++x)
        {
            const QRgb s = r.display.pixel(x, y);
            // Bit 3 changes every 8 pixels, so the test is true where x and y lie in squares of
            // different parity: (8, 0) gives 8 and the dark grey, (8, 8) gives 0 and the light
            // one.
            const QRgb b = ((x ^ y) & 8) ? 0xff646464u : 0xff969696u;
            const double a = qAlpha(s) / 255.0;
            // Plain source over on an opaque background. A source of 200 with alpha 128 over the
            // light grey 150 gives 200 * 0.502 + 150 * 0.498, which rounds to 175.
            const auto mix = [&](int sc, int bc) { return int(std::lround(sc * a + bc * (1.0 - a))); };
            expected_view.setPixel(x, y, qRgb(mix(qRed(s), qRed(b)), mix(qGreen(s), qGreen(b)),
                                              mix(qBlue(s), qBlue(b))));
        }
    // A difference of 1 is allowed here, since the painter may round the blend differently from
    // the formula above.
    guitest::expectImagesNear(grabbed.copy(origin.x(), origin.y(), tiny.width, tiny.height)
                                  .convertToFormat(QImage::Format_ARGB32),
                              expected_view, 1);
}

TEST_F(RenderingTest, StartRefusals)
{
    // No scene: nothing happens.
    MainWindow& w = openWindow();
    // With no scene open the call must return without making a renderer, and no DialogCloser is
    // set up because no message is expected.
    RenderTestAccess::startRendering(w);
    EXPECT_TRUE(RenderTestAccess::renderer(w).isNull());
    // The first window is closed before openTiny opens the next one, since the fixture works with
    // one window at a time.
    closeWindow();

    // A scene without a queue item: the message, nothing made.
    guitest::TinyScene tiny;
    openTiny(tiny, tiny.text());
    // Opening the scene has put an item in the queue, so the queue can only be emptied afterwards.
    window->renderQueueWidget->getRenderQueue().clear();
    {
        // The answer has to be in place before the start: by the time startRendering returns, the
        // dialog has been shown and closed.
        DialogCloser closer;
        closer.answer(QMessageBox::AcceptRole);
        RenderTestAccess::startRendering(*window);
        ASSERT_EQ(closer.seen().size(), 1u);
        EXPECT_TRUE(closer.seen()[0].text.contains("The current render queue item is invalid"));
    }
    // The refusal must come before a renderer is made, so that there is nothing to take back.
    EXPECT_TRUE(RenderTestAccess::renderer(*window).isNull());
}

TEST_F(RenderingTest, AnOutputFolderThatCannotBeMadeRefusesTheStart)
{
    guitest::TinyScene tiny;
    // A file where the output's folder would have to be.
    const std::string blocker = app_data.path() + "/blocker";
    // A path can't lead through a plain file, so with "blocker" being one, the folder
    // "blocker/out" cannot be created.
    writeText(blocker, "x");
    MainWindow& w = openTiny(tiny, tiny.text(), {"-o", QString::fromStdString(blocker + "/out/a.png")});
    DialogCloser closer;
    closer.answer(QMessageBox::AcceptRole);
    RenderTestAccess::startRendering(w);
    ASSERT_EQ(closer.seen().size(), 1u);
    // The message must name the path, so that the user can tell which folder is meant.
    EXPECT_TRUE(closer.seen()[0].text.contains("blocker")) << closer.seen()[0].text.toStdString();
    // The refused start must leave the window as it was: stopped, with neither a renderer nor an
    // image saver left behind.
    EXPECT_EQ(w.getState(), MainWindow::Stopped);
    EXPECT_TRUE(RenderTestAccess::renderer(w).isNull());
    EXPECT_TRUE(RenderTestAccess::imageSaverUtil(w).isNull());
}

TEST_F(RenderingTest, CheckerboardPixels)
{
    MainWindow& w = openWindow();
    // Neither side is a multiple of 8, so the cut squares at the right edge (4 pixels wide) and at
    // the bottom (2 pixels high) are checked too.
    w.makeCheckerboardImage(20, 10);
    const QImage& board = RenderTestAccess::checkerboardImage(w);
    ASSERT_EQ(board.size(), QSize(20, 10));
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x)
        {
            // Dark where exactly one of the square's column and row is odd. Pixel (17, 9) lies in
            // column 2 and row 1, so it is dark.
            const bool dark = ((x / 8) % 2 == 1) != ((y / 8) % 2 == 1);
            EXPECT_EQ(board.pixel(x, y), dark ? 0xff646464u : 0xff969696u) << x << "," << y;
        }
    // The first pixels of four neighbouring squares are written out, so that the formula in the
    // loop is not the only thing vouching for the pattern.
    EXPECT_EQ(board.pixel(0, 0), 0xff969696u);
    EXPECT_EQ(board.pixel(8, 0), 0xff646464u);
    EXPECT_EQ(board.pixel(0, 8), 0xff646464u);
    EXPECT_EQ(board.pixel(8, 8), 0xff969696u);
    // A QImage's cache key changes when its content is replaced or modified. The same key after a
    // second call with the same size shows that the board was kept; one more column must give a
    // new board.
    const qint64 key = board.cacheKey();
    w.makeCheckerboardImage(20, 10);
    EXPECT_EQ(RenderTestAccess::checkerboardImage(w).cacheKey(), key);
    w.makeCheckerboardImage(21, 10);
    EXPECT_NE(RenderTestAccess::checkerboardImage(w).cacheKey(), key);
}

// A display buffer of the size, every pixel the colour.
void fillDisplayBuffer(MainWindow& w, int width, int height, uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    // Bound by reference, so a buffer made here becomes the window's own. A buffer that already
    // exists is kept and only its bitmap is replaced.
    Vestra::Reference<Vestra::UInt8Buffer>& buffer = RenderTestAccess::displayBuffer(w);
    if (buffer.isNull())
        buffer = Vestra::Reference<Vestra::UInt8Buffer>(new Vestra::UInt8Buffer());
    // The cast comes before the multiplication, so the product is worked out in size_t and not in
    // int. For 24 x 18 pixels this gives 1728 bytes.
    std::vector<uint8_t> bytes(size_t(width) * height * 4);
    for (size_t i = 0; i < bytes.size(); i += 4)
    {
        bytes[i] = r;
        bytes[i + 1] = g;
        bytes[i + 2] = b;
        bytes[i + 3] = a;
    }
    // The bitmap is replaced as a whole, which lets a test change the image's size from one call
    // to the next.
    buffer->bitmap.reset(new Bitmap(size_t(width), size_t(height), 4, bytes.data()));
}

TEST_F(RenderingTest, DisplayImageFromTheBuffer)
{
    MainWindow& w = openWindow();
    // Alpha 0 with a colour that is not black: the check of pixel (3, 4) then also shows that the
    // colour survives. A premultiplied image would have lost it.
    fillDisplayBuffer(w, 24, 18, 10, 200, 30, 0);
    RenderTestAccess::updateDisplayImage(w);
    const QImage& image = RenderTestAccess::displayImage(w);
    ASSERT_EQ(image.size(), QSize(24, 18));
    EXPECT_EQ(image.pixel(3, 4), qRgba(10, 200, 30, 0));
    const qint64 board_key = RenderTestAccess::checkerboardImage(w).cacheKey();
    // The scene rectangle leaves 15 units around the image on each side, so 24 x 18 becomes 54 x
    // 48 starting at (-15, -15).
    EXPECT_EQ(RenderTestAccess::renderScene(w).sceneRect(), QRectF(-15, -15, 24 + 30, 18 + 30));

    // Alpha 0 everywhere: the view shows only the checkerboard.
    w.graphicsView->setScene(&RenderTestAccess::renderScene(w));
    w.graphicsView->resetZoom();
    // (12, 9) is the middle of the 24 x 18 image, so all of it is in view for the grab.
    w.graphicsView->centerOn(12, 9);
    QCoreApplication::processEvents();
    const QImage grabbed = guitest::grab(w.graphicsView);
    const QPoint o = w.graphicsView->mapFromScene(QPointF(0, 0));
    guitest::expectImagesNear(grabbed.copy(o.x(), o.y(), 24, 18).convertToFormat(QImage::Format_ARGB32),
                              RenderTestAccess::checkerboardImage(w), 0);

    // The same size again reuses the checkerboard, keeps the scene rectangle and does not
    // centre the view anew.
    w.graphicsView->centerOn(0, 0);
    // Read back from the view and not taken as (0, 0), since the scroll range can keep the view
    // from getting there.
    const QPointF centre_before = w.graphicsView->mapToScene(w.graphicsView->viewport()->rect().center());
    // Same size, other colour: the display image must change while the checkerboard and the view's
    // position must not.
    fillDisplayBuffer(w, 24, 18, 1, 2, 3, 255);
    RenderTestAccess::updateDisplayImage(w);
    EXPECT_EQ(RenderTestAccess::displayImage(w).size(), QSize(24, 18));
    EXPECT_EQ(RenderTestAccess::checkerboardImage(w).cacheKey(), board_key);
    EXPECT_EQ(RenderTestAccess::displayImage(w).pixel(0, 0), qRgba(1, 2, 3, 255));
    EXPECT_EQ(w.graphicsView->mapToScene(w.graphicsView->viewport()->rect().center()), centre_before);

    // A new size makes both anew.
    fillDisplayBuffer(w, 30, 18, 1, 2, 3, 255);
    RenderTestAccess::updateDisplayImage(w);
    EXPECT_EQ(RenderTestAccess::checkerboardImage(w).width(), 30);
    // The margin is the same as before: 30 + 30 is 60 and 18 + 30 is 48.
    EXPECT_EQ(RenderTestAccess::renderScene(w).sceneRect(), QRectF(-15, -15, 60, 48));

    // The histogram is fed outside realtime mode only.
    auto* histogram = w.histogramWidget->findChild<QLabel*>("histogramLabel");
    ASSERT_NE(histogram, nullptr);
    // The label's pixmap key stands for the histogram shown: it changes when the label is given a
    // newly drawn pixmap.
    const qint64 shown = histogram->pixmap(Qt::ReturnByValue).cacheKey();
    RenderTestAccess::setRealtimeFlag(w, true);
    // New colours are put in while the flag is on, so a histogram that was fed by mistake would be
    // drawn anew and change the key.
    fillDisplayBuffer(w, 30, 18, 200, 2, 3, 255);
    RenderTestAccess::updateDisplayImage(w);
    EXPECT_EQ(histogram->pixmap(Qt::ReturnByValue).cacheKey(), shown);
    RenderTestAccess::setRealtimeFlag(w, false);
    // The buffer is not filled again: the same pixels that were passed over in realtime mode must
    // reach the histogram once the flag is off.
    RenderTestAccess::updateDisplayImage(w);
    EXPECT_NE(histogram->pixmap(Qt::ReturnByValue).cacheKey(), shown);
}

TEST_F(RenderingTest, InfoOverlayChangesOnlyTheBottomRows)
{
    guitest::TinyScene tiny;
    tiny.width = 300;
    // 40 rows leave 26 above the bottom 14, and those must stay untouched.
    tiny.height = 40;
    // The render only has to take place; its pixels are replaced below, so one sample is enough.
    tiny.halt_spp = 1;
    MainWindow& w = openTiny(tiny, tiny.text());
    const HaltedRender r = renderToHalt();
    ASSERT_TRUE(r.halted);
    // These are the loaded scene's own settings, so changing info_overlay on them affects the next
    // display update without another render.
    auto* s = dynamic_cast<Vestra::SceneNodeRenderSettings*>(
        MainWindowTestAccess::loadedScene(w).root->getRenderSettings().getPointer());
    ASSERT_NE(s, nullptr);
    // The same image with and without the line.
    fillDisplayBuffer(w, 300, 40, 128, 128, 128, 255);
    s->info_overlay.set(false);
    RenderTestAccess::updateDisplayImage(w);
    // A copy of its own, so that the second update cannot change the picture it is compared with.
    const QImage plain = RenderTestAccess::displayImage(w).copy();
    // Filled again so that both updates start from the same pixels, whatever the first one did to
    // the buffer.
    fillDisplayBuffer(w, 300, 40, 128, 128, 128, 255);
    s->info_overlay.set(true);
    RenderTestAccess::updateDisplayImage(w);
    const QImage stamped = RenderTestAccess::displayImage(w);
    int changed_top = 0, changed_bottom = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 300; ++x)
            if (plain.pixel(x, y) != stamped.pixel(x, y))
                ++(y < 40 - 14 ? changed_top : changed_bottom);
    EXPECT_EQ(changed_top, 0);
    // Asks for more than a few stray pixels, so that the line must really have been drawn.
    EXPECT_GT(changed_bottom, 50);
}

TEST_F(RenderingTest, SceneProblemDialog)
{
    MainWindow& w = openWindow();
    // A scene whose metadata carries markup.
    Vestra::Reference<Vestra::SceneNodeRoot> root(new Vestra::SceneNodeRoot());
    Vestra::Reference<Vestra::SceneNodeMetaData> meta(new Vestra::SceneNodeMetaData());
    meta->author = String("<a href='x'>y</a>");
    meta->exporter = String("exp & co");
    root->addNode(Vestra::SceneNodeRef(meta.getPointer()));
    const auto show = [&](const std::string& error) {
        QString title, html, plain;
        DialogCloser closer;
        // Runs while the dialog is open. The texts are copied out before accept, because the
        // dialog cannot be relied on after showSceneProblem returns.
        closer.answerWith([&](QWidget* dialog) {
            auto* d = dynamic_cast<ErrorDialog*>(dialog);
            ASSERT_NE(d, nullptr);
            title = d->windowTitle();
            html = d->textBrowser->toHtml();
            plain = d->textBrowser->toPlainText();
            d->accept();
        });
        RenderTestAccess::showSceneProblem(w, error);
        return std::make_tuple(title, html, plain);
    };

    // If the error were inserted as HTML, the b tags would become formatting and be missing from
    // the plain text. Finding them there shows that the error was escaped.
    auto [title, html, plain] = show("bad <b>thing</b> & more");
    EXPECT_EQ(title, "A problem occurred with the scene.");
    EXPECT_TRUE(plain.contains("bad <b>thing</b> & more")) << plain.toStdString();
    EXPECT_TRUE(plain.contains(QString::fromStdString("Vestra version: " + getVersionDescription())));
    EXPECT_TRUE(plain.contains("No metadata."));

    MainWindowTestAccess::loadedScene(w).root = root;
    std::tie(title, html, plain) = show("e");
    // The same for the metadata: the author's tag and the exporter's ampersand must be readable as
    // typed.
    EXPECT_TRUE(plain.contains("Author: <a href='x'>y</a>")) << plain.toStdString();
    EXPECT_TRUE(plain.contains("Exporter: exp & co"));
    // toHtml writes attributes in double quotes, so a link made from the author's text would show
    // up in this form although the metadata uses single quotes.
    EXPECT_FALSE(html.contains("href=\"x\"")) << "the metadata's link became a link";
    // The mail link's body is the error and the metadata on one line, URL-encoded.
    EXPECT_TRUE(html.contains(QString::fromStdString(
        "body=" + QtUtils::urlEncode("e | " + sceneMetadataText(root->getMetaData())))))
        << html.toStdString();
    // The mail link's subject and body are URL-encoded.
    EXPECT_TRUE(html.contains(QString::fromStdString(
        "subject=" + QtUtils::urlEncode("A problem occurred with the scene"))))
        << html.toStdString();
    // Takes the hand-made root out again, so that the window is closed in the state in which it
    // was opened, without a scene.
    MainWindowTestAccess::loadedScene(w).root = Vestra::Reference<Vestra::SceneNodeRoot>();
}

// The renderer's messages, one by one through the window's handler.
class RendererMessagesTest : public RenderingTest
{
protected:
    // Passes one message to the window's handler without a renderer behind it. What the handler
    // notes in flags adds up over the calls until a test passes the flags to finishBatch or resets
    // them.
    void handle(Vestra::MessageInterface* m) { RenderTestAccess::handle(*window, m, flags); }
    RenderTestAccess::Flags flags;
};

TEST_F(RendererMessagesTest, LogProgressStatusAndErrors)
{
    guitest::TinyScene tiny;
    MainWindow& w = openTiny(tiny, tiny.text());
    // With the timer running, its own ticks could change the status text or the state between a
    // message and the check that follows it.
    MainWindowTestAccess::updateTimer(w)->stop();

    // Log while building.
    MainWindowTestAccess::setStateOnly(w, MainWindow::BuildingScene);
    // The first part of the expected status text comes from the state set above, the rest from the
    // message.
    handle(new Vestra::LogMessage(&destroyMessage, String("Loading meshes")));
    EXPECT_EQ(w.statusText->text(), "Building scene... | Loading meshes");
    EXPECT_TRUE(w.renderProgressPlainTextEdit->toPlainText().endsWith("Loading meshes"));

    // Progress.
    w.progressBar->setMaximum(100);
    // The message carries a fraction: 0.5 of the maximum of 100 set above gives 50.
    handle(new Vestra::ProgressMessage(&destroyMessage, String("Building BVH"), 0.5));
    EXPECT_EQ(w.progressBar->value(), 50);
    EXPECT_EQ(w.statusText->text(), "Building scene... | Building BVH");

    // Status 0: building, realtime off.
    MainWindowTestAccess::setStateOnly(w, MainWindow::Stopped);
    // Turned on first, so that the message has something to turn off.
    RenderTestAccess::setRealtimeFlag(w, true);
    handle(new Vestra::StatusMessage(&destroyMessage, 0));
    EXPECT_EQ(w.getState(), MainWindow::BuildingScene);
    EXPECT_FALSE(RenderTestAccess::realtime(w));

    // Status 2 while stopped starts nothing.
    MainWindowTestAccess::setStateOnly(w, MainWindow::Stopped);
    // Cleared so that scene_built can only come from the next message.
    flags = {};
    handle(new Vestra::StatusMessage(&destroyMessage, 2));
    EXPECT_TRUE(flags.scene_built);
    // The message itself only sets the flag; acting on it is left to finishBatch, which must look
    // at the state and do nothing while stopped.
    RenderTestAccess::finishBatch(w, flags);
    EXPECT_EQ(w.getState(), MainWindow::Stopped);

    // Error: the log file, the dialog, and a stop after the batch.
    MainWindowTestAccess::setStateOnly(w, MainWindow::Rendering);
    // Drops scene_built from the step before, so that finishBatch below sees the error alone.
    flags = {};
    {
        DialogCloser closer;
        closer.answer(QMessageBox::AcceptRole);
        handle(new Vestra::ErrorMessage(&destroyMessage, String("the engine broke")));
        ASSERT_EQ(closer.seen().size(), 1u);
        EXPECT_EQ(closer.seen()[0].title, "A problem occurred with the scene.");
    }
    EXPECT_TRUE(flags.error_seen);
    // The error must not stop the render from inside the handler. The state changes only in
    // finishBatch, when the messages of the batch have been handled.
    EXPECT_EQ(w.getState(), MainWindow::Rendering);
    EXPECT_NE(logText().find("Error: the engine broke\n"), std::string::npos);
    RenderTestAccess::finishBatch(w, flags);
    EXPECT_EQ(w.getState(), MainWindow::Stopped);
}

TEST_F(RendererMessagesTest, HaltAndErrorInOneBatch)
{
    guitest::TinyScene tiny;
    MainWindow& w = openTiny(tiny, tiny.text());
    ASSERT_TRUE(renderToHalt().halted);
    const std::string png = RenderTestAccess::imageSaverUtil(w)->getPngPath();
    // The render to the halt has already written this file. With it removed, its return can only
    // come from a save made in the batch below.
    ASSERT_TRUE(QFile::remove(QString::fromStdString(png)));
    // The first render has ended and left the window stopped, so the state is put back for the
    // halt to have a render to end.
    MainWindowTestAccess::setStateOnly(w, MainWindow::Rendering);
    flags = {};
    {
        DialogCloser closer;
        closer.answer(QMessageBox::AcceptRole);
        // The error arrives before the halt, yet the halt has to be carried out first; the order
        // must come from finishBatch and not from the messages.
        handle(new Vestra::ErrorMessage(&destroyMessage, String("late failure")));
        handle(new Vestra::EventMessage(&destroyMessage, 1));
        RenderTestAccess::finishBatch(w, flags);
        EXPECT_EQ(closer.seen().size(), 1u);
    }
    EXPECT_EQ(w.getState(), MainWindow::Stopped);
    // The halt's final save ran (once: the error's stop saves nothing), and the error's stop ran
    // after the halt's success.
    guitest::waitUntil([&] { return RenderTestAccess::imageSaver(w)->isSavingDone(); }, 5000, "the save");
    EXPECT_TRUE(FileUtils::fileExists(png));
    // The error's code 3 must have replaced the halt's 4. In the opposite order the item would end
    // as a success.
    EXPECT_EQ(item()->getStatusCode(), 3);
}

TEST_F(RendererMessagesTest, RealtimeErrorUntilAnUpdateSucceeds)
{
    MainWindow& w = openWindow();
    QFrame* frame = MainWindowTestAccess::errorFrame(w);
    handle(new Vestra::RealtimeErrorMessage(&destroyMessage, String("bad node")));
    EXPECT_TRUE(frame->isVisible());
    // The labels are found by their text, as the order in which findChildren returns them does not
    // matter here. Each flag is gathered over all labels.
    const QList<QLabel*> labels = frame->findChildren<QLabel*>();
    bool heading = false, body = false;
    for (QLabel* l : labels)
    {
        heading |= l->text() == "Error while updating Scene:";
        body |= l->text() == "bad node";
    }
    EXPECT_TRUE(heading && body);
    // A finished update that failed leaves the message standing; only the one with true takes it
    // away.
    handle(new Vestra::UpdateDoneMessage(&destroyMessage, false, 1));
    EXPECT_TRUE(frame->isVisible());
    handle(new Vestra::UpdateDoneMessage(&destroyMessage, true, 2));
    EXPECT_FALSE(frame->isVisible());
}

TEST_F(RendererMessagesTest, SceneInfoRows)
{
    MainWindow& w = openWindow();
    // Starts with all counts at zero. The values set below all differ, so two rows that are mixed
    // up show in the comparison.
    Vestra::SceneInfoMessage::Counts counts{};
    counts.light_layers = 2;
    counts.objects = 3;
    counts.dynamic_objects = 1;
    counts.emitting_objects = 4;
    // Larger than 4294967295, the most an unsigned 32-bit number holds, so a count cut to 32 bits
    // on its way to the label would fail.
    counts.triangles = 5000000000ull;
    counts.unique_triangles = 6;
    counts.materials = 7;
    // A second report replaces the first.
    handle(new Vestra::SceneInfoMessage(&destroyMessage, counts, String("old: rows\nmore")));
    // Three kinds of line: a name with a value, one without a colon and one with several. Only the
    // first is split over the two cells; the other two go whole into the label cell.
    handle(new Vestra::SceneInfoMessage(&destroyMessage, counts,
                                        String("BVH build: 0.5 s\nno colon here\na:b:c")));
    QFormLayout* form = w.sceneInfoLayout;
    const auto row = [&](int i) {
        const auto text = [&](QFormLayout::ItemRole role) {
            QLayoutItem* item = form->itemAt(i, role);
            auto* label = item ? qobject_cast<QLabel*>(item->widget()) : nullptr;
            return label ? label->text() : QString("<none>");
        };
        return (text(QFormLayout::LabelRole) + "|" + text(QFormLayout::FieldRole)).toStdString();
    };
    const std::vector<std::string> expected = {
        "Light Layers:|2", "Objects:|3", "Dynamic Objects:|1", "Emitting Objects:|4",
        "Triangles:|5000000000", "Unique Triangles:|6", "Materials:|7", "|",
        "BVH build:|0.5 s", "no colon here|", "a:b:c|"};
    // Seven counts, the separator and three lines make 11 rows. Rows left over from the first
    // report would raise the number, and the assertion keeps the loop within the form.
    ASSERT_EQ(form->rowCount(), int(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(row(int(i)), expected[i]) << i;
}

TEST(LogoIconPathTest, IsTheFolderJoinedWithTheLogosPath)
{
    // The folder is given without a slash at its end, so the join has to add it.
    EXPECT_EQ(getLogoIconPath("/opt/vestra"), "/opt/vestra/icons/vestra_renderer_logo.png");
}

TEST_F(RendererMessagesTest, MissingAssetsShowTheDialogOnce)
{
    MainWindow& w = openWindow();
    Vestra::Vector<String> first, second;
    first.push_back(String("/textures/a.png"));
    second.push_back(String("/textures/b.png"));
    handle(new Vestra::AssetsMissingMessage(&destroyMessage, first));
    MissingAssetsDialog& dialog = RenderTestAccess::missingAssetsDialog(w);
    EXPECT_TRUE(dialog.isVisible());
    // Hidden by hand, as a user would close it. If the second message opened the dialog again, the
    // next check would see it.
    dialog.hide();
    handle(new Vestra::AssetsMissingMessage(&destroyMessage, second));
    EXPECT_FALSE(dialog.isVisible());
    QString all;
    // The file names may be shown in a text browser or in a label, so the text of both kinds is
    // collected and the test does not depend on the dialog's layout.
    for (QWidget* child : dialog.findChildren<QWidget*>())
        if (auto* browser = qobject_cast<QTextBrowser*>(child))
            all += browser->toPlainText();
        else if (auto* label = qobject_cast<QLabel*>(child))
            all += label->text();
    // Reads the plainText property by name, which covers the other text edits without naming their
    // classes. A widget without that property adds an empty string.
    for (QWidget* child : dialog.findChildren<QWidget*>())
        all += child->property("plainText").toString();
    // The second file must be listed too, even though its message did not bring the dialog back.
    EXPECT_TRUE(all.contains("a.png") && all.contains("b.png")) << all.toStdString();
}

// What a traced ray's answer does, by the picker mode that asked for it.
TEST_F(RendererMessagesTest, TraceRayResultsByPickerMode)
{
    guitest::TinyScene tiny;
    // The second object gives the rays something other than the box to hit: 302 beside 301.
    tiny.second_object = true;
    MainWindow& w = openTiny(tiny, tiny.text());
    MainWindowTestAccess::updateTimer(w)->stop();
    const Vestra::Reference<Vestra::SceneNodeRoot> root = MainWindowTestAccess::loadedScene(w).root;
    const auto trace = [&](int mode, double distance, Vestra::TraceRayDoneMessageInterface::Position hit,
                           int32_t material_uid, int32_t object_uid, int32_t material_index) {
        // The mode has to be set before the answer is handled, since the message does not say
        // which tool asked for the ray.
        RenderTestAccess::setPickerMode(w, mode);
        handle(new Vestra::TraceRayDoneMessage(&destroyMessage, distance, hit, material_uid, object_uid,
                                               0, material_index, String("")));
    };
    auto* camera = dynamic_cast<Vestra::SceneNodeCamera*>(root->getCamera().getPointer());
    ASSERT_NE(camera, nullptr);

    // 0: the focus distance, autofocus off, bit 1 ORed into the camera's flags.
    camera->autofocus = true;
    // A bit other than 1 is set beforehand, so the result 0x11 shows that the flags are added to:
    // assigning 1 would lose the 0x10.
    camera->setDirtyFlags(0x10);
    trace(0, 2.5, {0, 1, 0}, 101, 301, 0);
    EXPECT_FALSE(camera->autofocus);
    EXPECT_EQ(camera->focus_distance, 2.5);
    EXPECT_EQ(camera->getDirtyFlags(), 0x11u);

    // 1: a ray that left the scene shows the background settings; 2: the hit object.
    trace(1, 0, {0, 0, 0}, -1, -1, 0);
    // The expected title is put together from the node's own name and its type's name, so it does
    // not depend on what the scene file calls the background settings.
    const QString background_title =
        "Property Editor: " + QtUtils::apiStringToQString(root->getBackgroundSettings()->getName()) +
        " (" + QtUtils::apiStringToQString(Vestra::SceneNode::typeName(10)) + ")";
    EXPECT_EQ(w.attributeManagerDockWidget->windowTitle(), background_title);
    trace(2, 1, {0, 1, 0}, 101, 302, 0);
    EXPECT_TRUE(w.attributeManagerDockWidget->windowTitle().startsWith("Property Editor: second_box"))
        << w.attributeManagerDockWidget->windowTitle().toStdString();
    // An identifier that names no node changes nothing.
    trace(2, 1, {0, 1, 0}, 101, 9999, 0);
    EXPECT_TRUE(w.attributeManagerDockWidget->windowTitle().startsWith("Property Editor: second_box"));

    // 4: the selected material painted into slot 5 of the box, its list grown.
    auto* box = dynamic_cast<Vestra::SceneNodeModel*>(root->findNode(301));
    ASSERT_NE(box, nullptr);
    // The list starts with a single material, 101, so slot 5 lies well past its end.
    ASSERT_EQ(box->materials.size(), 1u);
    // The hit only tells where to paint; what is painted is the material selected in the scene
    // graph, here 102.
    w.sceneGraphWidget->selectNode(102);
    // Cleared so that bit 1, checked below, can only come from the painting.
    box->clearDirtyFlags();
    trace(4, 1, {0, 1, 0}, 101, 301, 5);
    // Index 5 needs six entries. The new material goes in at the end, and slot 0 must keep its
    // 101.
    ASSERT_EQ(box->materials.size(), 6u);
    EXPECT_EQ(box->materials[5]->getUID(), 102u);
    EXPECT_EQ(box->materials[0]->getUID(), 101u);
    EXPECT_TRUE(box->getDirtyFlags() & 1);
    // A hit object that is no model, or a selection that is no material, paints nothing.
    trace(4, 1, {0, 1, 0}, 101, 101, 7);
    // Now the ray hits the box again, but an object is selected instead of a material. Either of
    // the two answers would have grown the list to 8, as index 7 lies past its end.
    w.sceneGraphWidget->selectNode(302);
    trace(4, 1, {0, 1, 0}, 101, 301, 7);
    EXPECT_EQ(box->materials.size(), 6u);

    // 6 and 7: the orbit target, unless the ray hit nothing.
    CameraController& controller = RenderTestAccess::cameraController(w);
    // The three coordinates differ, so swapped axes would be noticed.
    trace(7, 1, {0.25, 0.5, 0.75}, 101, 301, 0);
    EXPECT_EQ(controller.getTargetPos().x, 0.25);
    EXPECT_EQ(controller.getTargetPos().z, 0.75);
    trace(7, 1, {0, 0, 0}, -1, -1, 0);
    // The height of the earlier hit is still there: a ray with -1 for its identifiers must not
    // move the target to its zero position.
    EXPECT_EQ(controller.getTargetPos().y, 0.5);
    trace(6, 1, {1, 2, 3}, 101, 301, 0);
    EXPECT_EQ(controller.getTargetPos().y, 2.0);
}

} // namespace
