// From a scene file to the open scene: the open-scene record, the parse task and its failures,
// the load progress, loads that overlap, and the hand-over that brings the window in line with
// the parsed scene.

#include "api/parser/SceneParser.h"
#include "api/scene/SceneNodeModel.h"
#include "api/scene/SceneNodeRenderSettings.h"
#include "api/scene/SceneNodeTonemapping.h"
#include "driver/ProgramArguments.h"
#include "driver/RenderQueue.h"
#include "graphics/TextureServer.h"
#include "host/DataManager.h"
#include "host/TextureManager.h"
#include "qt/controls/RenderQueueWidget.h"
#include "qt/editors/ToneMappingControls.h"
#include "qt/mainwindow/DisplayPeriod.h"
#include "qt/mainwindow/LoadedScene.h"
#include "qt/mainwindow/MainWindow.h"
#include "tests/qt/support/DialogCloser.h"
#include "tests/qt/support/GuiTestEnvironment.h"
#include "tests/qt/support/MainWindowFixture.h"
#include "tests/qt/support/TinyScene.h"
#include "tests/qt/support/Wait.h"

#include <QElapsedTimer>
#include <QFormLayout>
#include <QImage>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <limits>

namespace
{

// Binary mode writes the bytes as given, which the invalid UTF-8 case below depends on. An
// existing file is replaced, and the stream closes on return, so a parse started afterwards sees
// the whole text.
void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream f(path, std::ios::binary);
    f << text;
}

// The tiny scene's text with more elements before its end.
std::string withNodes(const guitest::TinyScene& scene, const std::string& nodes)
{
    // The last closing tag is the one searched for, so the new elements become the final children
    // of the scene. If the text had no such tag, insert would throw std::out_of_range rather than
    // give a wrong file.
    std::string text = scene.text();
    text.insert(text.rfind("</scene>"), nodes);
    return text;
}

// The tiny scene with more children of its renderer_settings.
std::string withSettings(const guitest::TinyScene& scene, const std::string& settings)
{
    std::string text = scene.text();
    // Inserted just ahead of the first closing tag, so the new settings come after those the tiny
    // scene already has.
    text.insert(text.find("</renderer_settings>"), settings);
    return text;
}

// Gives null when no scene is open or when the node is of another type, so tests assert on it
// before they read a value. The root is looked up on each call because a load replaces it; don't
// keep the pointer across loads.
Vestra::SceneNodeRenderSettings* renderSettings(MainWindow& w)
{
    const auto& root = MainWindowTestAccess::loadedScene(w).root;
    return root.isNull() ? nullptr
                         : dynamic_cast<Vestra::SceneNodeRenderSettings*>(root->getRenderSettings().getPointer());
}

class SceneLoadingTest : public guitest::MainWindowFixture
{
protected:
    std::string file(const std::string& name) const { return app_data.path() + "/" + name; }
    // A scene of the tiny scene's kind at that width.
    std::string tiny(const std::string& name, int width = 16)
    {
        // A fresh scene on each call, so a width chosen for one file does not carry over to the
        // next.
        guitest::TinyScene scene;
        scene.width = width;
        return scene.write(app_data.path(), name);
    }
};

// Parses without a window. The file name is fixed, so a second call with the same folder
// overwrites the first one's file; trees already returned live on through their references.
Vestra::Reference<Vestra::SceneNodeRoot> parse(const std::string& text, const std::string& dir)
{
    const std::string path = dir + "/scene.vrs";
    writeFile(path, text);
    Vestra::SceneParser parser;
    Vestra::SceneDirectories dirs{Vestra::String(dir), Vestra::String(guitest::resourcesDir().toStdString())};
    return parser.parseSceneFile(Vestra::String(path), dirs, Vestra::String(""));
}

} // namespace

TEST(LoadedSceneTest, TheRecordKeepsTheFirstToneMappingCloneAndItsModifiedMark)
{
    const QTemporaryDir dir(guitest::programFolder() + "/scene_XXXXXX");
    const guitest::TinyScene scene;
    const auto with_tone_mapping = parse(scene.text(), dir.path().toStdString());
    std::string without = scene.text();
    // Cuts from the tone-mapping tag up to the camera tag, the length being the difference of the
    // two positions. This needs the tone mapping to stand directly before the camera in the tiny
    // scene's text; the assertion on the parsed tree confirms that the node is gone.
    without.erase(without.find("\t<tonemapping>"), without.find("\t<camera>") - without.find("\t<tonemapping>"));
    const auto no_tone_mapping = parse(without, dir.path().toStdString());
    ASSERT_TRUE(no_tone_mapping->getTonemapping().isNull());

    LoadedScene record;
    EXPECT_EQ(record.modified, 0);
    EXPECT_TRUE(record.root.isNull());
    // Marked as modified first, so the zero expected after setRoot shows a reset and not just the
    // initial value.
    record.setModified(1);
    record.setRoot(with_tone_mapping);
    EXPECT_EQ(record.modified, 0);
    ASSERT_TRUE(record.loadedToneMapping.nonNull());
    const Vestra::SceneNodeRef original = with_tone_mapping->getTonemapping();
    EXPECT_NE(record.loadedToneMapping.getPointer(), original.getPointer());
    // A later edit of the scene's node leaves the clone as loaded.
    auto* edited = dynamic_cast<Vestra::SceneNodeTonemapping*>(original.getPointer());
    ASSERT_NE(edited, nullptr);
    // A second clone serves as a snapshot: the record's clone must still equal it once the scene's
    // own node has been renamed.
    const Vestra::SceneNodeRef clone_before = record.loadedToneMapping->clone();
    edited->name = Vestra::String("edited");
    EXPECT_TRUE(record.loadedToneMapping->deepEquals(clone_before.getPointer()));
    // Shows that deepEquals does notice the changed name; without this the equality above would
    // prove little.
    EXPECT_FALSE(record.loadedToneMapping->deepEquals(original.getPointer()));

    // A scene without tone mapping keeps the earlier clone.
    const Vestra::SceneNodeRef clone = record.loadedToneMapping;
    // The local reference keeps the earlier clone alive, so its address cannot be reused by a new
    // node and the pointer comparison below is conclusive.
    record.setRoot(no_tone_mapping);
    EXPECT_EQ(record.root.getPointer(), no_tone_mapping.getPointer());
    EXPECT_EQ(record.loadedToneMapping.getPointer(), clone.getPointer());

    // Null after an edit keeps the mark and releases both.
    record.setModified(1);
    record.setRoot(Vestra::Reference<Vestra::SceneNodeRoot>());
    // Unlike a real root, which resets the mark to 0, a null root leaves it at 1.
    EXPECT_EQ(record.modified, 1);
    EXPECT_TRUE(record.root.isNull());
    EXPECT_TRUE(record.loadedToneMapping.isNull());
    record.setMaterialScene(true);
    record.clear();
    // The material mark outlives clear(), so whoever reuses the record for an ordinary scene has
    // to switch it off.
    EXPECT_TRUE(record.isMaterialScene());
}

TEST(LoadedSceneTest, ThePreviewObjectIsFoundOnlyInAMaterialDocument)
{
    const QTemporaryDir dir(guitest::programFolder() + "/scene_XXXXXX");
    guitest::TinyScene scene;
    // The box's model renamed as the preview scene names its sphere, and a second model after it.
    std::string text = scene.text();
    const size_t model = text.find("<model2>");
    // The search starts at the model's tag, so an equal name earlier in the text is left alone.
    // The 16 is the length of the replaced text: 6 for the opening tag, 3 for the name and 7 for
    // the closing tag.
    text.replace(text.find("<name>box</name>", model), 16, "<name>Material Preview_Sphere Instance</name>");
    text.insert(text.rfind("</scene>"),
                "\t<model2><uid>399</uid><name>preview_sphere instance 2</name><geometry_uid>201"
                "</geometry_uid><pos>0 0 0</pos><materials/></model2>\n");
    const auto root = parse(text, dir.path().toStdString());
    root->loadDependencies(Vestra::String(dir.path().toStdString() + "/scene.vrs"));

    LoadedScene record;
    record.setRoot(root);
    // The tree already holds models with matching names, so the null result comes from the
    // material mark being off.
    EXPECT_EQ(record.findPreviewObject(), nullptr);
    EXPECT_TRUE(record.getPreviewMaterial().isNull());
    record.setMaterialScene(true);
    Vestra::SceneNode* found = record.findPreviewObject();
    ASSERT_NE(found, nullptr);
    // Uid 301 is the renamed box and 399 the model added after it: of two candidates the first is
    // taken.
    EXPECT_EQ(found->getUID(), 301u);
    const auto material = record.getPreviewMaterial();
    ASSERT_TRUE(material.nonNull());
    EXPECT_EQ(material->getUID(), 101u);
    // A model without materials gives none.
    dynamic_cast<Vestra::SceneNodeModel*>(found)->materials = Vestra::Vector<Vestra::SceneNodeRef>();
    EXPECT_TRUE(record.getPreviewMaterial().isNull());
    record.clear();
    // clear() keeps the material mark, so here it is the released root that leaves nothing to
    // find.
    EXPECT_EQ(record.findPreviewObject(), nullptr);
}

TEST(DisplayPeriodTest, ThePeriodAndTheLoadBar)
{
    // 16 x 16 x 1 x 1e-7 is 0.0000256 s, far below the floor of 0.1 s, so the floor is returned.
    EXPECT_EQ(displayUpdatePeriodFor(16, 16, 1, false), 0.1);
    // About 0.415 s, above the floor. With the flag set the factor is five times larger and the
    // same image gives about 2.07 s.
    EXPECT_DOUBLE_EQ(displayUpdatePeriodFor(1920, 1080, 2, false), 1920.0 * 1080 * 2 * 1e-7);
    EXPECT_DOUBLE_EQ(displayUpdatePeriodFor(1920, 1080, 2, true), 1920.0 * 1080 * 2 * 5e-7);
    // Past 32 bits: 32768 x 32768 x 10.
    EXPECT_DOUBLE_EQ(displayUpdatePeriodFor(32768, 32768, 10, false), 32768.0 * 32768.0 * 10 * 1e-7);
    // The product of three such values is near 1e28, which overflows any integer type used here
    // but is an ordinary double.
    EXPECT_TRUE(std::isfinite(displayUpdatePeriodFor(INT32_MAX, INT32_MAX, INT32_MAX, true)));
    // Zero and negative sizes also end at the floor, so a timer is not given a period of zero or
    // less.
    EXPECT_EQ(displayUpdatePeriodFor(0, -5, 0, false), 0.1);

    // The estimate is 1e-7 s per unit of size: 50000000 gives 5 s. An empty file gets the floor of
    // 0.1 s, which keeps the later division by the expected time away from zero.
    EXPECT_EQ(expectedLoadSeconds(50000000), 5.0);
    EXPECT_EQ(expectedLoadSeconds(0), 0.1);
    EXPECT_EQ(loadProgressPercent(2.5, 5.0), 50);
    // Percentages round up: 2.501 of 5 is 50.02 %, shown as 51, while exactly half stays at 50.
    EXPECT_EQ(loadProgressPercent(2.501, 5.0), 51);
    EXPECT_EQ(loadProgressPercent(0.0, 5.0), 0);
    // A load that takes longer than expected, here 180 %, stays at 100.
    EXPECT_EQ(loadProgressPercent(9.0, 5.0), 100);
    // An expected time of zero and an elapsed time that is not a number both give 0. Converting an
    // infinite or NaN quotient to int would be undefined behaviour.
    EXPECT_EQ(loadProgressPercent(1.0, 0.0), 0);
    EXPECT_EQ(loadProgressPercent(std::numeric_limits<double>::quiet_NaN(), 5.0), 0);
}

// Each broken file is loaded twice. Alone in the queue, its failure empties the queue; ahead of a
// second item, it stays there and its status can be read.
TEST_F(SceneLoadingTest, AFileThatDoesNotParseEndsInNoSceneWithItsErrorOnTheQueueItem)
{
    MainWindow& w = openWindow();
    RenderQueue& queue = w.renderQueueWidget->getRenderQueue();
    writeFile(file("empty.vrs"), "");
    writeFile(file("truncated.vrs"), guitest::TinyScene().text().substr(0, 300));
    // The bytes 0xff and 0xfe cannot occur in UTF-8, and 0xc3 opens a two-byte sequence that the
    // following '<' does not continue.
    writeFile(file("bad_utf8.vrs"), withNodes(guitest::TinyScene(), "<mesh><name>\xff\xfe\xc3</name></mesh>"));
    writeFile(file("huge_attribute.vrs"),
              withNodes(guitest::TinyScene(), "<v p=\"" + std::string(10000000, '1') + "\"/>"));
    const std::string next = tiny("next.vrs");
    // The first name is not written above, so that load meets a file that does not exist.
    for (const std::string name : {"missing.vrs", "empty.vrs", "truncated.vrs", "bad_utf8.vrs",
                                   "huge_attribute.vrs"})
    {
        SCOPED_TRACE(name);
        // Each failed load shows its error as a problem with the scene.
        guitest::DialogCloser closer;
        // One answer for each of the two failed loads of this turn. The closer lives for a single
        // turn, so its count of seen dialogs starts again with each file.
        closer.answer(QMessageBox::AcceptRole).answer(QMessageBox::AcceptRole);
        EXPECT_FALSE(openScene(file(name)));
        EXPECT_EQ(w.getState(), MainWindow::NoScene);
        EXPECT_TRUE(MainWindowTestAccess::loadedScene(w).root.isNull());
        // The one item's queue is cleared.
        EXPECT_EQ(queue.size(), 0u);
        EXPECT_EQ(w.statusText->text(), "No scene loaded.");
        // Behind a second item the failed one stays, with the parse's error.
        queue.addScene(file(name), 1, -1, -1);
        queue.addScene(next, 1, -1, -1);
        MainWindowTestAccess::startParseScene(w, file(name));
        // The window is already in NoScene from the load above, so this wait relies on
        // startParseScene leaving that state before it returns. The count of two dialogs confirms
        // that the second load really ran.
        ASSERT_TRUE(guitest::waitUntil([&] { return w.getState() == MainWindow::NoScene; }, 10000,
                                       "the failed load"));
        ASSERT_EQ(closer.seen().size(), 2u);
        for (const guitest::SeenDialog& seen : closer.seen())
            EXPECT_EQ(seen.title, "A problem occurred with the scene.");
        ASSERT_EQ(queue.size(), 2u);
        EXPECT_EQ(queue.getCurrentItem()->getStatusCode(), 5);
        // rfind with position 0 can only match at the start, so this is a test for the prefix.
        EXPECT_EQ(queue.getCurrentItem()->getStatusText().rfind("Scene parsing error: ", 0), 0u)
            << queue.getCurrentItem()->getStatusText();
        // The next turn expects a failed single item to leave an empty queue, so these two items
        // have to go.
        queue.clear();
    }
    // The missing file's error names it.
    queue.addScene(file("missing.vrs"), 1, -1, -1);
    queue.addScene(next, 1, -1, -1);
    {
        guitest::DialogCloser closer;
        closer.answer(QMessageBox::AcceptRole);
        MainWindowTestAccess::startParseScene(w, file("missing.vrs"));
        ASSERT_TRUE(guitest::waitUntil([&] { return w.getState() == MainWindow::NoScene; }, 10000, "the failed load"));
        ASSERT_EQ(closer.seen().size(), 1u);
    }
    EXPECT_NE(queue.getCurrentItem()->getStatusText().find("missing.vrs"), std::string::npos)
        << queue.getCurrentItem()->getStatusText();

    // The next scene opens as usual.
    queue.clear();
    EXPECT_TRUE(openScene(tiny("good.vrs")));
}

TEST_F(SceneLoadingTest, SettingsTextThatIsNotXmlFailsTheLoad)
{
    // The second tag is cut off, so the settings text is not well-formed. The scene files are
    // good, which leaves the settings as the cause of the failure.
    MainWindow& w = openWindow(QStringList({"--settings", "<width>24</width><height"}));
    RenderQueue& queue = w.renderQueueWidget->getRenderQueue();
    queue.addScene(tiny("a.vrs"), 1, -1, -1);
    // The second item keeps the first in the queue after the failure, so its status can be read
    // below.
    queue.addScene(tiny("b.vrs"), 1, -1, -1);
    guitest::DialogCloser closer;
    closer.answer(QMessageBox::AcceptRole);
    MainWindowTestAccess::startParseScene(w, tiny("a.vrs"));
    // Waits for the end of loading and not for a certain outcome, so a load that wrongly succeeds
    // is reported by the state check instead of as a timeout.
    ASSERT_TRUE(guitest::waitUntil([&] { return w.getState() != MainWindow::LoadingScene; }, 10000,
                                   "the end of the load"));
    EXPECT_EQ(w.getState(), MainWindow::NoScene);
    EXPECT_TRUE(MainWindowTestAccess::loadedScene(w).root.isNull());
    EXPECT_EQ(queue.getCurrentItem()->getStatusText().rfind("Scene parsing error: ", 0), 0u)
        << queue.getCurrentItem()->getStatusText();
}

TEST_F(SceneLoadingTest, TheSettingsOfTheCommandLineReachEveryScene)
{
    // Both values replace what the file says: tiny() writes a width of 16, and 24 is expected. Two
    // scenes are opened in one window to show that the first load does not use the settings up.
    MainWindow& w = openWindow(QStringList({"--settings", "<width>24</width><height>12</height>"}));
    for (const char* name : {"a.vrs", "b.vrs"})
    {
        SCOPED_TRACE(name);
        w.renderQueueWidget->getRenderQueue().clear();
        ASSERT_TRUE(openScene(tiny(name)));
        ASSERT_NE(renderSettings(w), nullptr);
        EXPECT_EQ(renderSettings(w)->width.value, 24);
        EXPECT_EQ(renderSettings(w)->height.value, 12);
    }
}

TEST_F(SceneLoadingTest, ALargeSceneLoadsWithARisingBarWhileTheTicksGoOn)
{
    MainWindow& w = openWindow();
    const std::string path = file("large.vrs");
    // Padded to 50000000 bytes, which at 1e-7 s per byte gives the expected load time of 5.0 s
    // checked below.
    writeFile(path, guitest::paddedScene(guitest::TinyScene().text(), 50000000));
    QElapsedTimer clock;
    // The ticks while the parse runs (the hand-over's own tick does the GUI's work of the
    // load, and is not counted).
    std::vector<qint64> ticks;
    std::vector<int> bar;
    QObject::connect(MainWindowTestAccess::updateTimer(w), &QTimer::timeout, &w, [&] {
        // The state is still LoadingScene when the parse has finished but its result is not yet
        // handed over, so the job has to be asked as well.
        if (w.getState() != MainWindow::LoadingScene || MainWindowTestAccess::sceneParseJob(w).isDone())
            return;
        ticks.push_back(clock.elapsed());
        bar.push_back(w.progressBar->value());
    });
    // The hand-over needs a current queue item; without one it refuses the scene.
    w.renderQueueWidget->getRenderQueue().addScene(path, 1, -1, -1);
    clock.start();
    MainWindowTestAccess::startParseScene(w, path);
    EXPECT_EQ(MainWindowTestAccess::expectedLoadTime(w), 5.0);
    ASSERT_TRUE(guitest::waitUntil([&] { return w.getState() == MainWindow::Stopped; }, 20000, "the load"));
    // Equal neighbours count as sorted: the bar may stand still between ticks but must not drop.
    EXPECT_TRUE(std::is_sorted(bar.begin(), bar.end())) << "the bar went back";
    // The padding keeps the parse going for many ticks.
    ASSERT_GE(ticks.size(), 5u);
    // The assertion on five ticks makes front() and back() valid here, and gives at least four
    // gaps below, so gaps.size() - 1 cannot wrap round.
    EXPECT_GT(bar.back(), bar.front());
    std::vector<qint64> gaps;
    for (size_t i = 1; i < ticks.size(); ++i)
        gaps.push_back(ticks[i] - ticks[i - 1]);
    std::sort(gaps.begin(), gaps.end());
    // The index is 99 % of the count, rounded down: 4 gaps give index 3, the largest, and 200 give
    // index 198, the second largest.
    const qint64 p99 = gaps[std::min(gaps.size() - 1, size_t(double(gaps.size()) * 0.99))];
    // A figure, not a check: the gaps' target is judged by the benchmark, in an optimised build.
    std::printf("50 MB scene: %zu ticks while parsing, gap p99 %lld ms (sanitised test tree)\n",
                ticks.size(), static_cast<long long>(p99));
}

TEST_F(SceneLoadingTest, OfTwoOverlappingLoadsOnlyTheSecondIsHandedOver)
{
    MainWindow& w = openWindow();
    const std::string large = file("large.vrs");
    guitest::TinyScene wide;
    // The width tells the two scenes apart afterwards: 20 would mean the first load was handed
    // over, 16 the second.
    wide.width = 20;
    writeFile(large, guitest::paddedScene(wide.text(), 50000000));
    RenderQueue& queue = w.renderQueueWidget->getRenderQueue();
    queue.addScene(large, 1, -1, -1);
    MainWindowTestAccess::startParseScene(w, large);
    // Drops the first scene's item while its parse is still running, so the second load starts
    // from an empty queue.
    queue.clear();
    // The second load may queue behind the first's 50 MB parse: wait for both.
    ASSERT_TRUE(openScene(tiny("second.vrs", 16), 30000));
    ASSERT_NE(renderSettings(w), nullptr);
    EXPECT_EQ(renderSettings(w)->width.value, 16);
    // The first parse's result came later or earlier, and was dropped either way.
    w.getTaskManager().waitForTasksToComplete();
    // With the tasks finished, this keeps the event loop running for a few ticks, so a late result
    // of the first parse would have its chance to replace the scene before the checks are
    // repeated.
    QTest::qWait(200);
    EXPECT_EQ(renderSettings(w)->width.value, 16);
    EXPECT_EQ(w.getState(), MainWindow::Stopped);
}

TEST_F(SceneLoadingTest, TheWindowGoesMidParseWithoutWaitingForever)
{
    MainWindow& w = openWindow();
    const std::string large = file("large.vrs");
    writeFile(large, guitest::paddedScene(guitest::TinyScene().text(), 50000000));
    w.renderQueueWidget->getRenderQueue().addScene(large, 1, -1, -1);
    MainWindowTestAccess::startParseScene(w, large);
    QElapsedTimer t;
    // Started after the parse has begun, so only the closing is timed. The 20 s limit is there to
    // catch a hang and is not a target for speed.
    t.start();
    closeWindow();
    EXPECT_LT(t.elapsed(), 20000);
}

TEST_F(SceneLoadingTest, TheHandOverBringsTheWindowInLineWithTheScene)
{
    MainWindow& w = openWindow();
    // A region past the image's width, cut in the view and kept as the scene has it.
    const std::string path = file("room.vrs");
    writeFile(path, withSettings(guitest::TinyScene(),
                                 "<render_region><x1>2</x1><y1>3</y1><x2>40</x2><y2>10</y2>"
                                 "</render_region><zero_alpha_outside_region>true"
                                 "</zero_alpha_outside_region>"));
    ASSERT_TRUE(openScene(path));
    EXPECT_EQ(w.windowTitle(), "room.vrs - Vestra Renderer");
    EXPECT_TRUE(w.actionShow_Scene_File->isEnabled());
    EXPECT_EQ(w.statusText->text(), QString::fromStdString("Loaded " + path));
    EXPECT_EQ(w.getState(), MainWindow::Stopped);
    // Filling the controls from the scene must not count as an edit by the user.
    EXPECT_EQ(MainWindowTestAccess::loadedScene(w).modified, 0);
    EXPECT_FALSE(w.lockAspectCheckBox->isChecked());

    // The tone-mapping page has the clone as loaded.
    const Vestra::SceneNodeRef original = w.tonemappingControls->getOriginalToneMapping();
    ASSERT_TRUE(original.nonNull());
    EXPECT_EQ(original.getPointer(), MainWindowTestAccess::loadedScene(w).loadedToneMapping.getPointer());
    // The page refers to the clone, not to the node in the tree, so later edits of the scene leave
    // its original values intact.
    EXPECT_NE(original.getPointer(), MainWindowTestAccess::loadedScene(w).root->getTonemapping().getPointer());

    const std::vector<MainWindow::PixelRect> remembered = MainWindowTestAccess::rememberedRegions(w);
    ASSERT_EQ(remembered.size(), 1u);
    EXPECT_EQ(remembered[0].x0, 2);
    // The remembered region keeps the scene's 40, though the image is only 16 wide; the view's
    // copy below is cut to min(40, 16) = 16.
    EXPECT_EQ(remembered[0].x1, 40);
    ASSERT_EQ(w.graphicsView->render_regions.size(), 1u);
    const VestraGraphicsView::RegionRect& r = w.graphicsView->render_regions[0];
    EXPECT_EQ(r.left, 2);
    EXPECT_EQ(r.top, 3);
    EXPECT_EQ(r.right, 16);
    EXPECT_EQ(r.bottom, 10);
    EXPECT_TRUE(w.regionRenderCheckBox->isChecked());
    EXPECT_TRUE(w.regionOnZeroAlphaCheckBox->isChecked());
    EXPECT_TRUE(w.regionOnZeroAlphaCheckBox->isEnabled());
    EXPECT_TRUE(w.regionOnZeroAlphaLabel->isEnabled());
    EXPECT_TRUE(w.RendererSettingsPage->isEnabled());

    // The mode follows the flags of the scene.
    const bool* flags = MainWindowTestAccess::renderModeFlags(w);
    // Flags 2, 3 and 4 take precedence in that order and give modes 4, 5 and 6. Otherwise flags 0
    // and 1 form a two-bit number: only flag 0 set gives 2, both set give 3.
    const int expected_mode = flags[2] ? 4 : flags[3] ? 5 : flags[4] ? 6 : 2 * flags[0] + flags[1];
    EXPECT_EQ(w.rendererSettingsMode->currentIndex(), expected_mode);

    // The scene without regions: none in the view, the boxes off.
    w.renderQueueWidget->getRenderQueue().clear();
    // Opened in the same window, so a region or a ticked box left over from the first scene would
    // show.
    ASSERT_TRUE(openScene(tiny("plain.vrs")));
    EXPECT_TRUE(w.graphicsView->render_regions.empty());
    EXPECT_FALSE(w.regionRenderCheckBox->isChecked());
    EXPECT_FALSE(w.regionOnZeroAlphaCheckBox->isEnabled());
}

TEST_F(SceneLoadingTest, WithGpuRenderingOnTheModeIsPathTracing)
{
    MainWindow& w = openWindow();
    w.gpuAccelerationCheckBox->setChecked(true);
    // Starts away from 0, so the expected index can only come from the load.
    w.rendererSettingsMode->setCurrentIndex(3);
    // Created after the index is set, so it counts only what the load emits. A count of 0 with a
    // changed index means the hand-over sets the mode without a signal.
    QSignalSpy mode_changes(w.rendererSettingsMode, qOverload<int>(&QComboBox::currentIndexChanged));
    ASSERT_TRUE(openScene(tiny("a.vrs")));
    EXPECT_EQ(w.rendererSettingsMode->currentIndex(), 0);
    EXPECT_EQ(mode_changes.count(), 0);
}

TEST_F(SceneLoadingTest, HaltValuesOfTheCommandLineAreClampedToTheirBoxes)
{
    // In the expected values -2 means that the box keeps what it held before the load; -1 is
    // itself a value the box can take.
    struct Case
    {
        std::vector<std::string> args;
        int halt_time;
        int halt_spp;
    };
    // 30.7 loses its fraction. 1e12 does not fit a 32-bit int, so it has to be limited to
    // 1000000000 before the conversion, and -7 is raised to -1.
    const Case cases[] = {
        {{"p", "-halt", "30.7"}, 30, -2},
        {{"p", "-halt", "1e12", "-haltspp", "-7"}, 1000000000, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.args));
        // Parsed with the table alone: the program's own checks would refuse some before.
        MainWindow& w = openWindow(ArgumentParser(c.args, programOptionTable()));
        QSignalSpy time_changes(w.numHaltTime, qOverload<int>(&QSpinBox::valueChanged));
        const int time_before = w.numHaltTime->value();
        const int spp_before = w.numHaltSpp->value();
        ASSERT_TRUE(openScene(tiny("a.vrs")));
        EXPECT_EQ(w.numHaltTime->value(), c.halt_time == -2 ? time_before : c.halt_time);
        EXPECT_EQ(w.numHaltSpp->value(), c.halt_spp == -2 ? spp_before : c.halt_spp);
        // Not blocked: the halt slot hears of it.
        if (c.halt_time != -2 && c.halt_time != time_before)
        {
            EXPECT_EQ(time_changes.count(), 1);
        }
        // The arguments are given when a window opens, so each case needs its own window.
        closeWindow();
    }
}

TEST_F(SceneLoadingTest, TheMetadataPanelListsTheFieldsAndTheSceneSpan)
{
    MainWindow& w = openWindow();
    // The box spans [-0.4, 0.4] on each axis; a triangle out to (1.6, 1.1, 2.85) makes the
    // scene 2 x 1.5 x 3.25.
    const std::string triangle =
        "\t<mesh>\n\t\t<uid>250</uid>\n\t\t<name>far</name>\n\t\t<normal_smoothing>false"
        "</normal_smoothing>\n\t\t<embedded_2>\n\t\t\t<used_material_name>m</used_material_name>\n"
        "\t\t\t<v p=\"0 0 0\" n=\"0 0 1\"/>\n\t\t\t<v p=\"1.6 0 0\" n=\"0 0 1\"/>\n"
        "\t\t\t<v p=\"1.6 1.1 2.85\" n=\"0 0 1\"/>\n\t\t\t<t v=\"0 1 2\" m=\"0\"/>\n"
        "\t\t</embedded_2>\n\t</mesh>\n\t<model2>\n\t\t<uid>350</uid>\n\t\t<name>far</name>\n"
        "\t\t<geometry_uid>250</geometry_uid>\n\t\t<pos>0 0 0</pos>\n\t\t<materials>\n"
        "\t\t\t<uid>101</uid>\n\t\t</materials>\n\t</model2>\n";
    // The empty note gets no row, and the escaped ampersand must appear as a plain one in the
    // description.
    const std::string metadata = "<metadata><author>Ann</author><created_date>2026-01-02"
                                 "</created_date><description>A box &amp; more</description>"
                                 "<exporter>hand</exporter><platform>Debian</platform><note></note>"
                                 "</metadata>";
    // The camera's point counts too: it stands at the box's near face.
    std::string text = withNodes(guitest::TinyScene(), triangle + metadata);
    // The 19 is the length of the replaced text. Left at y = -3, the camera would stretch the y
    // extent to 1.1 + 3 = 4.1 m; at -0.4 it stays 1.1 + 0.4 = 1.5 m.
    text.replace(text.find("<pos>0 -3 0.2</pos>"), 19, "<pos>0 -0.4 0.2</pos>");
    const std::string path = file("meta.vrs");
    writeFile(path, text);
    ASSERT_TRUE(openScene(path));
    QStringList rows;
    for (int i = 0; i < w.metadataLayout->rowCount(); ++i)
    {
        auto* label = qobject_cast<QLabel*>(w.metadataLayout->itemAt(i, QFormLayout::LabelRole)->widget());
        auto* value = qobject_cast<QLabel*>(w.metadataLayout->itemAt(i, QFormLayout::FieldRole)->widget());
        ASSERT_NE(label, nullptr);
        ASSERT_NE(value, nullptr);
        EXPECT_TRUE(value->wordWrap());
        rows << label->text() + " " + value->text();
    }
    // The order counts: the metadata fields come first and the span last, with two decimals for
    // each axis.
    EXPECT_EQ(rows, QStringList({"Author: Ann", "Created Date: 2026-01-02", "Description: A box & more",
                                 "Exporter: hand", "Platform: Debian",
                                 "Scene span: 2.00m x 1.50m x 3.25m"}));

    // The movement scale is min(1, 0.02 M) with M = 3.25: a step moves the camera as a
    // controller of that scale does.
    CameraController reference;
    // The largest of the three extents decides: 0.02 x 3.25 = 0.065, below the limit of 1.
    reference.setMoveScale(0.02 * 3.25);
    CameraController& camera = MainWindowTestAccess::cameraController(w);
    // Both controllers start from the same place and take the same step, so only their scales can
    // make them differ. The reference gets its scale before initialise, so the comparison relies
    // on initialise leaving the scale alone.
    for (CameraController* c : {&reference, &camera})
    {
        c->initialise(Vec3d(0, 0, 0), Vec3d(0, 1, 0), Vec3d(0, 0, 1), 0.035, 0, 0);
        c->update(Vec3d(0, 1, 0), Vec2d(0, 0));
    }
    EXPECT_NEAR(camera.getPosition().y, reference.getPosition().y, 1e-12);
    // If neither camera moved, the comparison above would pass without showing anything.
    EXPECT_GT(camera.getPosition().y, 0.0);

    // A note, when there is one, has its row.
    w.renderQueueWidget->getRenderQueue().clear();
    const std::string noted = file("noted.vrs");
    writeFile(noted, withNodes(guitest::TinyScene(), "<metadata><note>see me</note></metadata>"));
    ASSERT_TRUE(openScene(noted));
    bool note_found = false;
    for (int i = 0; i < w.metadataLayout->rowCount(); ++i)
        if (qobject_cast<QLabel*>(w.metadataLayout->itemAt(i, QFormLayout::LabelRole)->widget())->text() == "Note:")
            note_found = true;
    EXPECT_TRUE(note_found);
    // Five standard fields, the note and the span. The standard fields have rows even though this
    // file gives none of them, and the first scene's rows are gone.
    EXPECT_EQ(w.metadataLayout->rowCount(), 7);
}

TEST_F(SceneLoadingTest, AnEmptySceneHasNoSpanAndAMovementScaleOfOne)
{
    MainWindow& w = openWindow();
    std::string text = guitest::TinyScene().text();
    // Nothing but the settings: no camera, no background, no box.
    text.erase(text.find("\t<camera>"), text.rfind("</scene>") - text.find("\t<camera>"));
    const std::string path = file("empty_scene.vrs");
    writeFile(path, text);
    ASSERT_TRUE(openScene(path));
    // The span is the last row, whatever metadata rows come before it.
    const int last = w.metadataLayout->rowCount() - 1;
    ASSERT_GE(last, 0);
    EXPECT_EQ(qobject_cast<QLabel*>(w.metadataLayout->itemAt(last, QFormLayout::FieldRole)->widget())->text(),
              "0.00m x 0.00m x 0.00m");
    CameraController reference;
    // With no extent the formula min(1, 0.02 M) would give 0 and the camera could not move, so an
    // empty scene is expected to use 1 instead.
    reference.setMoveScale(1.0);
    CameraController& camera = MainWindowTestAccess::cameraController(w);
    for (CameraController* c : {&reference, &camera})
    {
        c->initialise(Vec3d(0, 0, 0), Vec3d(0, 1, 0), Vec3d(0, 0, 1), 0.035, 0, 0);
        c->update(Vec3d(0, 1, 0), Vec2d(0, 0));
    }
    EXPECT_NEAR(camera.getPosition().y, reference.getPosition().y, 1e-12);
    EXPECT_TRUE(std::isfinite(camera.getPosition().y));
}

TEST_F(SceneLoadingTest, EveryTextureOfTheSceneIsDecodedBeforeTheHandOverEnds)
{
    MainWindow& w = openWindow();
    std::string materials;
    std::vector<std::string> paths;
    for (int i = 0; i < 20; ++i)
    {
        const std::string path = file("texture_" + std::to_string(i) + ".png");
        QImage image(8, 8, QImage::Format_RGB32);
        // Each image has its own colour, and for i up to 19 the channels stay within 0 to 255.
        image.fill(QColor(10 * i, 255 - 10 * i, 100));
        ASSERT_TRUE(image.save(QString::fromStdString(path)));
        paths.push_back(path);
        const std::string uid = std::to_string(900 + i);
        // No model is given these materials, so the test also requires the textures of unused
        // materials to be loaded. The uids 900 to 919 keep clear of the uids that the tests use
        // for the box, its mesh and its material.
        materials += "<material><uid>" + uid + "</uid><name>textured " + uid +
                     "</name><diffuse><texture><path>" + path +
                     "</path></texture><albedo><texture><texture_index>0</texture_index>"
                     "</texture></albedo></diffuse></material>\n";
    }
    const std::string path = file("textures.vrs");
    writeFile(path, withNodes(guitest::TinyScene(), materials));
    ASSERT_TRUE(openScene(path));
    Vestra::DataManager* data = MainWindowTestAccess::dataManager(w);
    ASSERT_NE(data, nullptr);
    ASSERT_TRUE(data->getTextureManager().nonNull());
    ASSERT_NE(data->getTextureManager()->getLibraryObject(), nullptr);
    TextureServer* server = data->getTextureManager()->getLibraryObject()->getTextureServer();
    ASSERT_NE(server, nullptr);
    // Asked straight after openScene returns, with no further wait, so a texture still being
    // decoded would fail here.
    for (const std::string& p : paths)
        EXPECT_TRUE(server->isTextureLoadedForPath(p)) << p;
}

TEST_F(SceneLoadingTest, AHandOverThatFailsIsShownAndLeavesNoExceptionToTheTick)
{
    MainWindow& w = openWindow();
    // No queue item: the hand-over refuses the scene.
    guitest::DialogCloser closer;
    closer.answer(QMessageBox::AcceptRole);
    // The file itself is good, so the parse succeeds and the error arises in the hand-over. That
    // runs from a timer tick, and Qt does not support exceptions that leave a slot, so the error
    // has to be caught there and shown.
    MainWindowTestAccess::startParseScene(w, tiny("orphan.vrs"));
    ASSERT_TRUE(guitest::waitUntil([&] { return closer.seen().size() == 1; }, 10000, "the error box"));
    EXPECT_EQ(closer.seen()[0].text, "Error: The current render queue item is invalid.");
    // A refused scene must not stay behind as the open one.
    EXPECT_TRUE(MainWindowTestAccess::loadedScene(w).root.isNull());
}
