// Edits while the main window renders (a material through the material window manager, the
// tone mapping, the render settings, the camera, a new light layer, a material that cannot be
// built), saving the image in each format, closing the scene and restarting.

#include "api/host/Lock.h"
#include "api/materials/Spectrum.h"
#include "api/scene/SceneNodeCamera.h"
#include "api/scene/SceneNodeRenderSettings.h"
#include "driver/ImageSaverUtil.h"
#include "driver/RenderQueue.h"
#include "foundation/FileUtils.h"
#include "qt/controls/RenderQueueWidget.h"
#include "qt/controls/SignalBlocking.h"
#include "qt/mainwindow/MainWindow.h"
#include "qt/material_editor/UIChannelRecords.h"
#include "qt/material_editor/UIMaterial.h"
#include "qt/material_editor/UIMaterialWindowManager.h"
#include "qt/material_editor/UIValueRecords.h"
#include "qt/renderview/LayerControl.h"
#include "renderer/film/VriIO.h"
#include "tests/qt/support/DialogCloser.h"
#include "tests/qt/support/GuiTestEnvironment.h"
#include "tests/qt/support/ImageCheck.h"
#include "tests/qt/support/MainWindowFixture.h"
#include "tests/qt/support/RenderTestAccess.h"
#include "tests/qt/support/RunProgram.h"
#include "tests/qt/support/TinyRender.h"
#include "tests/qt/support/TinyScene.h"
#include "tests/qt/support/Wait.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

using guitest::DialogCloser;

namespace
{

// Binary mode writes the bytes exactly as given, with no line-end translation, and a file already
// at the path is replaced.
void writeText(const std::string& path, const std::string& text)
{
    std::ofstream f(path, std::ios::binary);
    f << text;
}

// Inserts the element directly in front of the super sampling setting, so it becomes a sibling in
// the same settings block. The scene text must contain that setting spelled exactly like the
// anchor; a text without it comes back unchanged.
std::string withRenderSetting(const std::string& text, const std::string& element)
{
    std::string t = text;
    const std::string anchor = "<super_sample_factor>1</super_sample_factor>";
    const size_t at = t.find(anchor);
    if (at != std::string::npos)
        t.insert(at, element);
    return t;
}

// Red minus green on the box's pixels (those of the reference whose red exceeds their blue by
// more than 8 steps: the box is 0.7, 0.6, 0.5, the background grey): the mean over them of the
// change from the reference to the other image, and its standard error from the spread of the
// changes (which holds the box's shading too, so it only overstates the noise).
struct MeanAndError
{
    double mean;
    double error;
    int pixels;
};

// The other image must be at least as large as the reference, because the loop runs over the
// reference's size and reads both at the same position. A pixel going from red 180, green 150 to
// red 190, green 120 counts as (190 - 120) - (180 - 150) = 40, so brightening all channels equally
// counts as 0.
MeanAndError redOverGreenChange(const QImage& reference, const QImage& other)
{
    double sum = 0, sum2 = 0;
    int n = 0;
    for (int y = 0; y < reference.height(); ++y)
        for (int x = 0; x < reference.width(); ++x)
        {
            const QRgb a = reference.pixel(x, y), b = other.pixel(x, y);
            // The mask looks at the reference alone, so the edit being measured can't change which
            // pixels are counted. A difference of 8 is skipped, 9 is kept.
            if (qRed(a) - qBlue(a) <= 8)
                continue;
            const double d = (double(qRed(b)) - qGreen(b)) - (double(qRed(a)) - qGreen(a));
            sum += d;
            sum2 += d * d;
            ++n;
        }
    // The variance below divides by n - 1, so fewer than two pixels give zeros along with the
    // count, which the caller has to check before it uses the mean.
    if (n < 2)
        return {0.0, 0.0, n};
    const double mean = sum / n;
    // Changes of 2, 4 and 6 give sum 12, sum2 56 and mean 4, so the variance is (56 - 48) / 2 = 4
    // and the error sqrt(4 / 3), about 1.15. Rounding can push the difference slightly below zero
    // when all changes are nearly equal; the clamp keeps the square root from returning NaN.
    const double var = std::max(0.0, (sum2 - n * mean * mean) / (n - 1));
    return {mean, std::sqrt(var / n), n};
}

class RenderEditsTest : public guitest::TinyRenderFixture
{
protected:
    // Read from the window on each call, so it follows the scene that is loaded at that moment and
    // is null once the scene is closed.
    Vestra::Reference<Vestra::SceneNodeRoot> root() { return MainWindowTestAccess::loadedScene(*window).root; }

    Vestra::SceneNodeRef node(Vestra::SceneNodeUID uid)
    {
        // Held until the returned reference has been built, so the lookup and the taking of the
        // reference happen under one lock of the scene's mutex.
        Vestra::Lock lock(root()->getMutex());
        return Vestra::SceneNodeRef(root()->findNode(uid));
    }

    // Starts the render and waits until it renders.
    bool startAndWaitForRendering(MainWindow& w)
    {
        RenderTestAccess::startRendering(w);
        return guitest::waitUntil([&] { return w.getState() == MainWindow::Rendering; }, 15000,
                                  "the render's start");
    }

    // Stopped alone is not enough: images may still be being written, so the image saver has to be
    // done as well. The extra tick after the wait runs whether or not the halt came in time, and
    // the result tells the caller which it was.
    bool waitForHalt(MainWindow& w)
    {
        const bool stopped = guitest::waitUntil(
            [&] {
                return w.getState() == MainWindow::Stopped &&
                       RenderTestAccess::imageSaver(w)->isSavingDone();
            },
            20000, "the halt");
        MainWindowTestAccess::tick(w);
        return stopped;
    }
};

TEST_F(RenderEditsTest, AMaterialRaisedDuringTheRenderReachesTheFilm)
{
    guitest::TinyScene tiny;
    // The colour mask in redOverGreenChange depends on a background whose red and blue are about
    // equal, or it would count background pixels as box.
    tiny.background = guitest::TinyScene::Background::Constant;
    MainWindow& w = openTiny(tiny, tiny.text());
    // A first render, untouched.
    ASSERT_TRUE(renderToHalt().halted);
    // A deep copy, so that the second render, which draws into the display image again, leaves
    // these pixels alone.
    const QImage before = RenderTestAccess::displayImage(w).copy();

    // The second runs for two seconds; the box turns red as soon as it renders.
    setSpinValueBlockingSignals(w.numHaltSpp, 0);
    setSpinValueBlockingSignals(w.numHaltTime, 2);
    ASSERT_TRUE(startAndWaitForRendering(w));
    const Vestra::SceneNodeRef box = node(101);
    UIMaterialRef ui = UIMaterialWindowManager::getInstance()->getUIMaterial(box);
    ASSERT_TRUE(ui.nonNull());
    ui->albedo->constant->type = 2;
    // The box starts with red 0.7 and green 0.6, a gap of 0.1; this colour makes the gap 0.9. The
    // mean change therefore has to be positive if the edit reaches the film.
    ui->albedo->constant->rgb_spectrum =
        Vestra::Reference<Vestra::RGBSpectrum>(new Vestra::RGBSpectrum(0.95, 0.05, 0.05, 1.0));
    ui->albedo->constant->rgb_gain = 1.0;
    // The edit and its flags have to be in place before nodeChanged, which is the call that tells
    // the window about them.
    ui->setChangeFlags(1);
    RenderTestAccess::nodeChanged(w, box);
    EXPECT_TRUE(w.windowTitle().contains("*")) << w.windowTitle().toStdString();
    EXPECT_TRUE(RenderTestAccess::realtime(w));
    ASSERT_TRUE(waitForHalt(w));
    const MeanAndError change = redOverGreenChange(before, RenderTestAccess::displayImage(w));
    // Guards the statistics: with fewer than two pixels the mean and error would both be zero and
    // say nothing about the edit.
    ASSERT_GE(change.pixels, 10);
    // The change has to stand five standard errors above zero. With an error of 3 a mean of 16
    // passes and 15 does not, which puts render noise out of reach as an explanation.
    EXPECT_GT(change.mean, 5 * change.error)
        << "change " << change.mean << " error " << change.error << " over " << change.pixels;
}

TEST_F(RenderEditsTest, ToneMappingAndRenderSettingsEditsStayOutOfRealtimeMode)
{
    guitest::TinyScene tiny;
    tiny.halt_spp = 0;
    MainWindow& w = openTiny(tiny, tiny.text());
    // The time limit keeps the render going through all the steps below, including the wait of up
    // to 6 seconds for realtime mode to end.
    setSpinValueBlockingSignals(w.numHaltTime, 30);
    ASSERT_TRUE(startAndWaitForRendering(w));
    // Cleared by hand, so that a flag found set later can only come from the edits that follow.
    RenderTestAccess::setRealtimeFlag(w, false);
    RenderTestAccess::nodeChanged(w, root()->getTonemapping());
    EXPECT_FALSE(RenderTestAccess::realtime(w));
    EXPECT_TRUE(MainWindowTestAccess::updatingImageFrame(w)->isVisible());
    const Vestra::SceneNodeRef settings = root()->getRenderSettings();
    // No flag at all, then two different bits one at a time. Clearing at the start of each round
    // keeps a bit from carrying over into the next.
    for (uint32_t bits : {0u, 0x100u, 0x200u})
    {
        settings->clearDirtyFlags();
        if (bits)
            settings->setDirtyFlags(bits);
        RenderTestAccess::nodeChanged(w, settings);
        EXPECT_FALSE(RenderTestAccess::realtime(w)) << bits;
    }
    EXPECT_EQ(w.getState(), MainWindow::Rendering);

    // A camera edit switches realtime mode on, with the 2 ms timer; two seconds after the last
    // edit it is off again, at 50 ms.
    const Vestra::SceneNodeRef camera = root()->getCamera();
    RenderTestAccess::nodeChanged(w, camera);
    EXPECT_TRUE(RenderTestAccess::realtime(w));
    EXPECT_EQ(MainWindowTestAccess::updateTimer(w)->interval(), 2);
    ASSERT_TRUE(guitest::waitUntil([&] { return !RenderTestAccess::realtime(w); }, 6000,
                                   "the end of realtime mode"));
    EXPECT_EQ(MainWindowTestAccess::updateTimer(w)->interval(), 50);
    // A camera node that is not the scene's changes nothing.
    Vestra::SceneNodeRef other(new Vestra::SceneNodeCamera());
    // Without different UIDs the new camera could pass for the scene's own, and the check below
    // would prove nothing.
    ASSERT_NE(other->getUID(), camera->getUID());
    RenderTestAccess::nodeChanged(w, other);
    EXPECT_FALSE(RenderTestAccess::realtime(w));
}

TEST_F(RenderEditsTest, AMaterialUsingANewLayerRestartsWithAControlPerLayer)
{
    guitest::TinyScene tiny;
    tiny.light_layers = 2;
    tiny.halt_spp = 0;
    MainWindow& w = openTiny(tiny, tiny.text());
    setSpinValueBlockingSignals(w.numHaltTime, 30);
    ASSERT_TRUE(startAndWaitForRendering(w));
    // Reset here so that the value of 1 checked below comes from the layer edit and not from
    // loading.
    MainWindowTestAccess::loadedScene(w).setModified(0);
    const Vestra::SceneNodeRef box = node(101);
    UIMaterialRef ui = UIMaterialWindowManager::getInstance()->getUIMaterial(box);
    ASSERT_TRUE(ui.nonNull());
    // The scene has layers 0 and 1. Using index 3 needs layers 0 to 3, so two are added and layer
    // 2 gets a control although this edit doesn't use it.
    ui->layer = 3;
    ui->setChangeFlags(2);
    RenderTestAccess::nodeChanged(w, box);
    const std::vector<LayerControl*>& controls = RenderTestAccess::layerControls(w);
    ASSERT_EQ(controls.size(), 4u);
    EXPECT_EQ(controls[0]->minimizeButton->text(), "layer 0");
    EXPECT_EQ(controls[1]->minimizeButton->text(), "layer 1");
    // The added layers carry a capital L, while the two the scene began with keep their lower-case
    // names.
    EXPECT_EQ(controls[2]->minimizeButton->text(), "Layer 2");
    EXPECT_EQ(controls[3]->minimizeButton->text(), "Layer 3");
    EXPECT_EQ(MainWindowTestAccess::loadedScene(w).modified, 1);
    // Checked without a wait: the restart has already begun when nodeChanged returns.
    EXPECT_EQ(w.getState(), MainWindow::BuildingScene);
    ASSERT_TRUE(guitest::waitUntil([&] { return w.getState() == MainWindow::Rendering; }, 15000,
                                   "the restarted render"));
}

TEST_F(RenderEditsTest, AMaterialThatCannotBeBuiltShowsItsMessageAndTheRenderGoesOn)
{
    guitest::TinyScene tiny;
    tiny.halt_spp = 0;
    MainWindow& w = openTiny(tiny, tiny.text());
    setSpinValueBlockingSignals(w.numHaltTime, 30);
    ASSERT_TRUE(startAndWaitForRendering(w));
    const Vestra::SceneNodeRef box = node(101);
    // Holding a reference keeps the old material alive, so its address can't be reused by a new
    // one and equal pointers below really mean the same object.
    const Vestra::Reference<Vestra::Material> material_before =
        dynamic_cast<Vestra::SceneNodeMaterial*>(box.getPointer())->material;
    UIMaterialRef ui = UIMaterialWindowManager::getInstance()->getUIMaterial(box);
    ASSERT_TRUE(ui.nonNull());
    ui->material_type = 99;
    // Has to be ready before the edit, because the message opens inside nodeChanged and needs an
    // answer before that call can return.
    DialogCloser closer;
    closer.answer(QMessageBox::AcceptRole);
    RenderTestAccess::nodeChanged(w, box);
    ASSERT_EQ(closer.seen().size(), 1u);
    EXPECT_TRUE(closer.seen()[0].text.contains("box_material")) << closer.seen()[0].text.toStdString();
    EXPECT_EQ(dynamic_cast<Vestra::SceneNodeMaterial*>(box.getPointer())->material.getPointer(),
              material_before.getPointer());
    EXPECT_EQ(w.getState(), MainWindow::Rendering);
}

TEST_F(RenderEditsTest, SaveImageInEveryFormat)
{
    guitest::TinyScene tiny;
    MainWindow& w = openTiny(tiny, tiny.text());
    ASSERT_TRUE(renderToHalt().halted);
    const QString dir = QString::fromStdString(app_data.path()) + "/saved";
    ASSERT_TRUE(QDir().mkpath(dir));
    const auto path = [&](const QString& name) { return (dir + "/" + name).toStdString(); };
    struct Case
    {
        QString name;
        QString filter;
    };
    // The two EXR names share an extension, so the filter tells them apart; the other names are
    // told apart by extension alone. The last entry is a format that must not produce a file.
    const std::vector<Case> cases = {
        {"a.vri", ""}, {"tm.exr", "Tonemapped EXR (*.exr)"}, {"raw.exr", "Un-tonemapped EXR (*.exr)"},
        {"a.png", ""}, {"b.PNG", ""}, {"a.jpg", ""}, {"a.jpeg", ""}, {"a.tif", ""}, {"a.tiff", ""},
        {"a.bmp", ""}};
    for (const Case& c : cases)
        RenderTestAccess::saveImage(w, path(c.name), c.filter);
    // One wait covers the whole batch, since the saves are requested one after another without
    // waiting in between.
    ASSERT_TRUE(guitest::waitUntil([&] { return RenderTestAccess::imageSaver(w)->isSavingDone(); },
                                   10000, "the saves"));

    // The raw image, with its render settings and tone mapping.
    VriHeader header;
    VriIO::readHeaderOnly(path("a.vri"), header);
    EXPECT_EQ(header.width, 16u);
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test.
    EXPECT_EQ(header.scene_data.rfind("<scenedata>", 0), 0u) << header.scene_data;
    EXPECT_NE(header.scene_data.find("<renderer_settings>"), std::string::npos) << header.scene_data;
    EXPECT_NE(header.scene_data.find("<tonemapping>"), std::string::npos) << header.scene_data;

    // The EXR files, as the OpenEXR tools read them; the two differ.
    for (const char* name : {"tm.exr", "raw.exr"})
    {
        const guitest::ProgramResult r = guitest::runProgram("exrheader", {QString::fromStdString(path(name))});
        EXPECT_EQ(r.exit_status, 0) << name << r.describe();
    }
    QFile tm(QString::fromStdString(path("tm.exr"))), raw(QString::fromStdString(path("raw.exr")));
    // Both opens are asserted because a file that isn't open reads as empty, which would make the
    // comparison below meaningless.
    ASSERT_TRUE(tm.open(QIODevice::ReadOnly) && raw.open(QIODevice::ReadOnly));
    EXPECT_NE(tm.readAll(), raw.readAll());

    // The PNG is the display buffer; upper case is PNG too.
    const QImage& display = RenderTestAccess::displayImage(w);
    for (const char* name : {"a.png", "b.PNG"})
    {
        const QImage png(QString::fromStdString(path(name)), "PNG");
        ASSERT_FALSE(png.isNull()) << name;
        // Converting both sides to RGB32 leaves storage format and alpha out of the comparison.
        // The tolerance of 0 holds because PNG is lossless.
        guitest::expectImagesNear(png.convertToFormat(QImage::Format_RGB32),
                                  display.convertToFormat(QImage::Format_RGB32), 0);
    }
    // JPEG and TIFF by their signatures.
    const auto starts_with = [&](const char* name, const QByteArray& magic) {
        QFile f(QString::fromStdString(path(name)));
        return f.open(QIODevice::ReadOnly) && f.read(magic.size()) == magic;
    };
    for (const char* name : {"a.jpg", "a.jpeg"})
        EXPECT_TRUE(starts_with(name, QByteArray("\xff\xd8\xff", 3))) << name;
    // Either byte order is valid TIFF: II is little-endian, MM big-endian. The explicit length of
    // 4 is needed because the signatures contain a zero byte, where a plain C string would end.
    for (const char* name : {"a.tif", "a.tiff"})
        EXPECT_TRUE(starts_with(name, QByteArray("II*\0", 4)) || starts_with(name, QByteArray("MM\0*", 4)))
            << name;
    // No BMP, and nothing left under a temporary name.
    const QStringList files = QDir(dir).entryList(QDir::Files);
    EXPECT_FALSE(files.contains("a.bmp"));
    for (const QString& f : files)
        EXPECT_FALSE(f.contains("_temp")) << f.toStdString();
    // Ten names were requested and the BMP gives no file, which leaves nine.
    EXPECT_EQ(files.size(), 9) << files.join(", ").toStdString();
}

TEST_F(RenderEditsTest, ComposeOverIsSourceOver)
{
    QImage a(7, 5, QImage::Format_ARGB32);
    QImage b(7, 5, QImage::Format_ARGB32);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
        {
            // With x up to 6 and y up to 4 every channel stays within 0 to 255. The lower image is
            // opaque; the upper one's alpha runs from 0 in the first column to 240 in the last.
            a.setPixel(x, y, qRgba(40 * x, 50 * y, 200, 255));
            b.setPixel(x, y, qRgba(255 - 30 * x, 20, 60 * y, 40 * x));
        }
    const QImage c = MainWindow::composeOver(a, b);
    ASSERT_EQ(c.size(), a.size());
    ASSERT_EQ(c.format(), a.format());
    QImage expected(7, 5, QImage::Format_ARGB32);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
        {
            const QRgb s = b.pixel(x, y), d = a.pixel(x, y);
            const double k = qAlpha(s) / 255.0;
            // At x = 3, y = 0 the upper red is 165 with alpha 120 and the lower red is 120: 165 *
            // 0.471 + 120 * 0.529 gives 141.
            const auto mix = [&](int sc, int dc) { return int(std::lround(sc * k + dc * (1 - k))); };
            expected.setPixel(x, y, qRgba(mix(qRed(s), qRed(d)), mix(qGreen(s), qGreen(d)),
                                          mix(qBlue(s), qBlue(d)), 255));
        }
    // One step of tolerance allows for integer rounding in the blend that differs from the
    // rounding used here.
    guitest::expectImagesNear(c, expected, 1);
}

TEST_F(RenderEditsTest, ClosingWhileRenderingSavesTheImagesAndEndsInNoScene)
{
    guitest::TinyScene tiny;
    tiny.halt_spp = 0;
    MainWindow& w = openTiny(tiny, withRenderSetting(tiny.text(), "<save_images_on_close>true</save_images_on_close>"));
    setSpinValueBlockingSignals(w.numHaltTime, 60);
    ASSERT_TRUE(startAndWaitForRendering(w));
    // The path is fetched while the render is still up. Removing any file already there means that
    // one found after the close was written by the close.
    const std::string png = RenderTestAccess::imageSaverUtil(w)->getPngPath();
    QFile::remove(QString::fromStdString(png));
    RenderTestAccess::closeScene(w, 6);
    // Closing a running render doesn't finish within the call, so the final state has to be waited
    // for.
    ASSERT_TRUE(guitest::waitUntil([&] { return w.getState() == MainWindow::NoScene; }, 10000,
                                   "the end of the close"));
    EXPECT_TRUE(FileUtils::fileExists(png)) << png;
    EXPECT_TRUE(RenderTestAccess::renderer(w).isNull());
    EXPECT_TRUE(MainWindowTestAccess::loadedScene(w).root.isNull());
}

TEST_F(RenderEditsTest, RestartingAStoppedRenderDoesNothing)
{
    guitest::TinyScene tiny;
    MainWindow& w = openTiny(tiny, tiny.text());
    ASSERT_TRUE(renderToHalt().halted);
    // Kept only to compare addresses: a restart that built a new renderer would show up as a
    // different pointer.
    Vestra::Renderer* const renderer = RenderTestAccess::renderer(w).getPointer();
    RenderTestAccess::restartRendering(w);
    EXPECT_EQ(w.getState(), MainWindow::Stopped);
    EXPECT_EQ(RenderTestAccess::renderer(w).getPointer(), renderer);
}

TEST_F(RenderEditsTest, ResumingFromARawImageTakesItsSizeAndABadOneGivesAFreshRender)
{
    guitest::TinyScene tiny;
    // Neither square nor equal to the 100 by 90 set in the panel later, so swapped sides or a
    // panel size left in place would both be noticed.
    tiny.width = 24;
    tiny.height = 12;
    MainWindow& w = openTiny(tiny, tiny.text());
    ASSERT_TRUE(renderToHalt().halted);
    const std::string vri = app_data.path() + "/resume.vri";
    RenderTestAccess::saveImage(w, vri, QString());
    ASSERT_TRUE(guitest::waitUntil([&] { return RenderTestAccess::imageSaver(w)->isSavingDone(); },
                                   10000, "the raw image"));
    setSpinValueBlockingSignals(w.rendererSettingsWidth, 100);
    setSpinValueBlockingSignals(w.rendererSettingsHeight, 90);
    RenderTestAccess::startRendering(w, vri);
    // The panel already shows the file's size when startRendering returns, before the scene has
    // been built.
    EXPECT_EQ(w.rendererSettingsWidth->value(), 24);
    EXPECT_EQ(w.rendererSettingsHeight->value(), 12);
    EXPECT_EQ(w.getState(), MainWindow::BuildingScene);
    ASSERT_TRUE(waitForHalt(w));

    // A file that is no raw image: a fresh render at the panel's size.
    const std::string bad = app_data.path() + "/bad.vri";
    writeText(bad, "not a raw image");
    // Only the width changes; the height is still the 12 taken over from the raw image. A width of
    // 24 afterwards would mean the earlier resume had leaked into this render.
    setSpinValueBlockingSignals(w.rendererSettingsWidth, 20);
    RenderTestAccess::startRendering(w, bad);
    EXPECT_EQ(w.rendererSettingsWidth->value(), 20);
    EXPECT_EQ(w.getState(), MainWindow::BuildingScene);
    ASSERT_TRUE(waitForHalt(w));
    EXPECT_EQ(RenderTestAccess::displayImage(w).width(), 20);
}

TEST_F(RenderEditsTest, ClosingWhileLoadingDropsTheLateParse)
{
    MainWindow& w = openWindow();
    const std::string path = app_data.path() + "/large.vrs";
    // The padding makes the parse long enough for the window to be still loading when the close
    // comes, which the state check below confirms.
    writeText(path, guitest::paddedScene(guitest::TinyScene().text(), 5000000));
    w.renderQueueWidget->getRenderQueue().addScene(path, 1, -1, -1);
    MainWindowTestAccess::startParseScene(w, path);
    ASSERT_EQ(w.getState(), MainWindow::LoadingScene);
    RenderTestAccess::closeScene(w, 6);
    ASSERT_TRUE(guitest::waitUntil([&] { return w.getState() == MainWindow::NoScene; }, 10000,
                                   "the end of the close"));
    // The parse ends later and nothing of it is shown.
    guitest::waitUntil([&] { return MainWindowTestAccess::sceneParseJob(w).isDone(); }, 30000,
                       "the parse");
    // Keeps the event loop running a little longer, so that the window has the chance to react to
    // the finished parse before its state is checked.
    QTest::qWait(300);
    EXPECT_EQ(w.getState(), MainWindow::NoScene);
    EXPECT_TRUE(MainWindowTestAccess::loadedScene(w).root.isNull());
}

} // namespace
