// Render control from the main window: render, pause and resume from the actions, the space bar
// and a click on the start prompt; the restart of a running render when a control of the
// render-settings panel changes; the resolution aids; the halt conditions and the queue's
// overrides of them; switching the current queue item; starting a network slave.

#include "api/host/Lock.h"
#include "api/scene/SceneNodeRenderSettings.h"
#include "driver/RenderQueue.h"
#include "foundation/FileUtils.h"
#include "qt/controls/RealControl.h"
#include "qt/controls/RenderQueueWidget.h"
#include "qt/controls/SignalBlocking.h"
#include "qt/mainwindow/MainWindow.h"
#include "renderer/film/MasterBuffer.h"
#include "host/UInt8Buffer.h"
#include "tests/qt/support/DialogCloser.h"
#include "tests/qt/support/ImageCheck.h"
#include "tests/qt/support/MainWindowFixture.h"
#include "tests/qt/support/RenderTestAccess.h"
#include "tests/qt/support/TinyRender.h"
#include "tests/qt/support/TinyScene.h"
#include "tests/qt/support/Wait.h"

#include <QFile>
#include <QFileDevice>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace
{

typedef Vestra::SceneNodeRenderSettings RS;

// The helpers fall into two groups: root(), settings() and dirtyFlags() read the loaded scene, the
// last two under the root's mutex, while the others drive the window and poll it. The waits give
// back a bool and do not fail a test themselves, so callers must assert on it.
class RenderControlTest : public guitest::TinyRenderFixture
{
protected:
    Vestra::Reference<Vestra::SceneNodeRoot> root() { return MainWindowTestAccess::loadedScene(*window).root; }

    // A copy of the scene's render settings, read under the root's mutex.
    RS settings()
    {
        // The copy is declared before the lock, so the mutex is released first and the caller gets
        // a snapshot that needs no lock. The dirty flags are copied in a step of their own, so the
        // snapshot carries the node's flags whatever overrideWith does with them.
        RS copy;
        Vestra::Lock lock(root()->getMutex());
        copy.overrideWith(*renderSettingsOf(root()));
        copy.setDirtyFlags(renderSettingsOf(root())->getDirtyFlags());
        return copy;
    }

    uint32_t dirtyFlags()
    {
        Vestra::Lock lock(root()->getMutex());
        return renderSettingsOf(root())->getDirtyFlags();
    }

    // A tiny scene that renders far longer than any test waits for it.
    MainWindow& openLongRender(const guitest::TinyScene& base = guitest::TinyScene())
    {
        // The caller's scene is copied, so its size and other values are kept and only the halt is
        // raised.
        guitest::TinyScene tiny = base;
        tiny.halt_spp = 1e6;
        MainWindow& w = openTiny(tiny, tiny.text());
        // The panel has a halt of its own, which must be raised too or it could end the render
        // early. Signals are blocked so that this counts as set-up and not as an edit by the user.
        setSpinValueBlockingSignals(w.numHaltSpp, w.numHaltSpp->maximum());
        return w;
    }

    bool waitForState(MainWindow& w, MainWindow::WindowState s, const std::string& what)
    {
        return guitest::waitUntil([&] { return w.getState() == s; }, 15000, what);
    }

    bool startAndWaitForRendering(MainWindow& w)
    {
        w.actionRender->trigger();
        return waitForState(w, MainWindow::Rendering, "the render");
    }

    // The bare address serves to tell whether the window still has the same renderer. It keeps
    // nothing alive, so a pointer taken before a restart must not be dereferenced after it.
    Vestra::Renderer* rendererOf(MainWindow& w) { return RenderTestAccess::renderer(w).getPointer(); }

    // Gives 0 while there is no renderer, so a wait for a count above 0 may begin before the
    // renderer exists.
    double samplesPerPixel(MainWindow& w)
    {
        return RenderTestAccess::renderer(w).isNull() ? 0.0 : RenderTestAccess::renderer(w)->getSamplesPerPixel();
    }
};

} // namespace

TEST_F(RenderControlTest, RenderPausesAndResumes)
{
    MainWindow& w = openLongRender();
    ASSERT_EQ(w.getState(), MainWindow::Stopped);
    w.actionRender->trigger();
    // No wait is needed here: trigger() runs the action's slot before it returns, and the slot
    // already sets BuildingScene. Rendering comes later, from the event loop.
    EXPECT_EQ(w.getState(), MainWindow::BuildingScene);
    ASSERT_TRUE(waitForState(w, MainWindow::Rendering, "the render"));
    ASSERT_TRUE(guitest::waitUntil([&] { return samplesPerPixel(w) > 0.0; }, 15000, "the first samples"));

    w.actionPause->trigger();
    EXPECT_EQ(w.getState(), MainWindow::Paused);
    // Paused when two readings half a second apart agree (the threads finish their batches
    // first); a render that goes on never agrees.
    double last = -1.0;
    // The first poll cannot succeed, because no count equals the starting -1. With a render
    // stopped at 3.0, the first poll stores 3.0, and the second finds it equal, waits half a
    // second and reads 3.0 again, which ends the wait. If the count moves from 3.0 to 3.2 during
    // that half second, the poll fails and the next one compares with 3.0 again.
    ASSERT_TRUE(guitest::waitUntil(
        [&] {
            const double now = samplesPerPixel(w);
            const bool same = now == last;
            last = now;
            QTest::qWait(500);
            return same && now == samplesPerPixel(w);
        },
        10000, "the samples to stop"));
    const double paused_spp = samplesPerPixel(w);

    w.actionRender->trigger();
    // Resuming goes straight to Rendering with no BuildingScene between, unlike the first start.
    EXPECT_EQ(w.getState(), MainWindow::Rendering);
    // The count is compared with the paused one, since a check for more than 0 would hold even if
    // nothing had resumed.
    EXPECT_TRUE(guitest::waitUntil([&] { return samplesPerPixel(w) > paused_spp; }, 10000,
                                   "the samples to grow again"));
}

// The same key is sent in four situations: with no scene it must do nothing, and with a scene open
// it starts, pauses and resumes in turn.
TEST_F(RenderControlTest, TheSpaceBarStartsPausesAndResumesOnlyWithAQueue)
{
    MainWindow& w = openWindow();
    w.graphicsView->setFocus();
    QTest::keyClick(w.graphicsView, Qt::Key_Space);
    EXPECT_EQ(w.getState(), MainWindow::NoScene);
    EXPECT_TRUE(RenderTestAccess::renderer(w).isNull());
    // The fixture works on one window at a time, so the first is closed before openLongRender()
    // opens the next. w is not used from here on.
    closeWindow();

    MainWindow& v = openLongRender();
    QTest::keyClick(v.graphicsView, Qt::Key_Space);
    EXPECT_EQ(v.getState(), MainWindow::BuildingScene);
    ASSERT_TRUE(waitForState(v, MainWindow::Rendering, "the render"));
    QTest::keyClick(v.graphicsView, Qt::Key_Space);
    EXPECT_EQ(v.getState(), MainWindow::Paused);
    QTest::keyClick(v.graphicsView, Qt::Key_Space);
    EXPECT_EQ(v.getState(), MainWindow::Rendering);
}

TEST_F(RenderControlTest, AClickOnTheStartPromptStartsTheRender)
{
    MainWindow& w = openLongRender();
    ASSERT_EQ(w.getState(), MainWindow::Stopped);
    // The start prompt belongs to the blank scene, so the view must still show that scene for the
    // click to mean a start.
    ASSERT_EQ(w.graphicsView->scene(), &MainWindowTestAccess::blankScene(w));
    // Mouse events of a scrolling view arrive at its viewport, so the click is sent there and not
    // to the view itself.
    QTest::mouseClick(w.graphicsView->viewport(), Qt::LeftButton, Qt::NoModifier,
                      w.graphicsView->viewport()->rect().center());
    EXPECT_EQ(w.getState(), MainWindow::BuildingScene);
    EXPECT_TRUE(waitForState(w, MainWindow::Rendering, "the render"));
}

// One control of the render-settings panel: how to change it, and whether the scene's node
// then holds the value.
struct RestartCase
{
    // Also becomes the end of the test's name, so it must be unique and hold only letters, digits
    // and underscores, as GoogleTest requires.
    const char* name;
    // May be null, which the test checks before calling it.
    std::function<void(MainWindow&)> prepare; // before the render, signals blocked
    // Must really alter the control's value: a Qt control set to the value it already has sends no
    // change signal, and no restart would follow.
    std::function<void(MainWindow&)> change;
    std::function<bool(const RS&)> holds;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RestartCase. Without it a failure would print the struct as raw bytes.
void PrintTo(const RestartCase& c, std::ostream* os)
{
    *os << c.name;
}

// RenderControlTest is a plain fixture without parameters, so WithParamInterface is added beside
// it to supply GetParam().
class RenderSettingsRestartTest : public RenderControlTest, public ::testing::WithParamInterface<RestartCase>
{
};

TEST_P(RenderSettingsRestartTest, AChangeWhileRenderingStartsAFreshRenderWithTheValue)
{
    const RestartCase& c = GetParam();
    MainWindow& w = openLongRender();
    if (c.prepare)
        c.prepare(w);
    ASSERT_TRUE(startAndWaitForRendering(w));
    const RenderQueueItem* item = w.renderQueueWidget->getRenderQueue().getCurrentItem();
    ASSERT_NE(item, nullptr);
    ASSERT_EQ(item->getStatusCode(), 1);
    // A counted reference and not a bare pointer: it keeps the old renderer alive, so the fresh
    // one cannot be given the same address and the comparison below is sound.
    const Vestra::Reference<Vestra::Renderer> old_renderer = RenderTestAccess::renderer(w);
    c.change(w);
    // Stopped, then started again at once: the item keeps the mark of the stop until the fresh
    // render runs.
    EXPECT_EQ(w.getState(), MainWindow::BuildingScene);
    EXPECT_EQ(item->getStatusCode(), 3);
    EXPECT_EQ(item->getStatusText(), "Stopped");
    EXPECT_NE(rendererOf(w), old_renderer.getPointer());
    // The node must hold the value already at this point, while the fresh render is still being
    // built, and not only once it runs.
    EXPECT_TRUE(c.holds(settings()));
    EXPECT_TRUE(waitForState(w, MainWindow::Rendering, "the fresh render"));
    EXPECT_EQ(item->getStatusCode(), 1);
}

std::vector<RestartCase> restartCases()
{
    std::vector<RestartCase> cases;
    // The index is captured by value because the returned function is called long after this one
    // has ended. This form lets the combo box send its signals, while start_in_mode blocks them
    // and so only prepares.
    const auto mode = [](int index) {
        return [index](MainWindow& w) { w.rendererSettingsMode->setCurrentIndex(index); };
    };
    const auto start_in_mode = [](int index) {
        return [index](MainWindow& w) { setComboIndexBlockingSignals(w.rendererSettingsMode, index); };
    };
    // Begins in mode 1, because choosing index 0 in a combo box that already stands there would
    // signal nothing. Modes 0 to 3 are the four combinations of two flags: neither, bidirectional,
    // metropolis, both. Each of these cases checks both flags, so one left over from the earlier
    // mode is caught.
    cases.push_back({"PathTracing", start_in_mode(1), mode(0),
                     [](const RS& s) { return !s.bidirectional.value && !s.metropolis.value; }});
    cases.push_back({"Bidirectional", nullptr, mode(1),
                     [](const RS& s) { return s.bidirectional.value && !s.metropolis.value; }});
    cases.push_back({"Metropolis", nullptr, mode(2),
                     [](const RS& s) { return !s.bidirectional.value && s.metropolis.value; }});
    cases.push_back({"BidirectionalMetropolis", nullptr, mode(3),
                     [](const RS& s) { return s.bidirectional.value && s.metropolis.value; }});
    cases.push_back({"MaterialIds", nullptr, mode(4), [](const RS& s) { return s.material_id_tracer.value; }});
    cases.push_back({"Depth", nullptr, mode(5), [](const RS& s) { return s.depth_pass.value; }});
    cases.push_back({"Shadows", nullptr, mode(6), [](const RS& s) { return s.shadow_pass.value; }});
    cases.push_back({"ForegroundAlpha", nullptr, [](MainWindow& w) { w.renderForegroundAlphaCheckBox->setChecked(true); },
                     [](const RS& s) { return s.render_foreground_alpha.value; }});
    cases.push_back({"Clamp", nullptr, [](MainWindow& w) { w.clampContributionsCheckBox->setChecked(true); },
                     [](const RS& s) { return s.clamp_contributions.value; }});
    // 3.5 has an exact binary form, so comparing with == is sound here; a value such as 3.3 could
    // differ in its last bits.
    cases.push_back({"MaxContribution", nullptr, [](MainWindow& w) { w.maxContributionSpinBox->setValue(3.5); },
                     [](const RS& s) { return s.max_contribution.value == 3.5; }});
    cases.push_back({"GpuDepth", nullptr, [](MainWindow& w) { w.gpuMaxPathDepthSpinBox->setValue(11); },
                     [](const RS& s) { return s.gpu_max_depth.value == 11; }});
    // The tiny scene is 16 by 16, so this case and the next also check that changing one side
    // leaves the other at 16.
    cases.push_back({"Width", nullptr, [](MainWindow& w) { w.rendererSettingsWidth->setValue(24); },
                     [](const RS& s) { return s.width.value == 24 && s.height.value == 16; }});
    cases.push_back({"Height", nullptr, [](MainWindow& w) { w.rendererSettingsHeight->setValue(20); },
                     [](const RS& s) { return s.width.value == 16 && s.height.value == 20; }});
    cases.push_back({"SuperSampling", nullptr, [](MainWindow& w) { w.SSFSpinBox->setValue(2); },
                     [](const RS& s) { return s.super_sample_factor.value == 2; }});
    return cases;
}

// The case list is built when the tests are registered, before a window is open, which is why its
// functions are handed their window as an argument.
INSTANTIATE_TEST_SUITE_P(Controls, RenderSettingsRestartTest, ::testing::ValuesIn(restartCases()),
                         [](const ::testing::TestParamInfo<RestartCase>& info) { return std::string(info.param.name); });

TEST_F(RenderControlTest, AWiderImageGivesAWiderFilm)
{
    MainWindow& w = openLongRender();
    ASSERT_TRUE(startAndWaitForRendering(w));
    w.rendererSettingsWidth->setValue(24);
    // The wait cannot be met by the old render: setValue() has already taken the window to
    // BuildingScene when it returns, so Rendering here means the fresh render and its new film.
    ASSERT_TRUE(waitForState(w, MainWindow::Rendering, "the fresh render"));
    const MasterBuffer* film = RenderTestAccess::renderBuffer(w)->getFilm();
    ASSERT_NE(film, nullptr);
    EXPECT_EQ(film->getFinalWidth(), 24u);
    EXPECT_EQ(film->getFinalHeight(), 16u);
}

TEST_F(RenderControlTest, AChangeWhilePausedStopsWithoutANewRender)
{
    MainWindow& w = openLongRender();
    ASSERT_TRUE(startAndWaitForRendering(w));
    w.actionPause->trigger();
    ASSERT_EQ(w.getState(), MainWindow::Paused);
    const Vestra::Renderer* before = rendererOf(w);
    // The same kind of edit that restarts a running render only stops a paused one. The stopped
    // renderer stays in place, which the unchanged pointer below shows.
    w.SSFSpinBox->setValue(3);
    EXPECT_EQ(w.getState(), MainWindow::Stopped);
    EXPECT_EQ(rendererOf(w), before);
}

TEST_F(RenderControlTest, TheAspectLockAndTheResolutionSignalRestartNothing)
{
    MainWindow& w = openLongRender();
    ASSERT_TRUE(startAndWaitForRendering(w));
    const Vestra::Renderer* before = rendererOf(w);
    w.lockAspectCheckBox->setChecked(true);
    // Emitted by hand, as Qt signals are public methods. The width of 32 checked at the end proves
    // that the signal was handled, so the missing restart is not just a signal that went nowhere.
    emit w.resolutionChanged(32, 32);
    EXPECT_EQ(w.getState(), MainWindow::Rendering);
    EXPECT_EQ(rendererOf(w), before);
    EXPECT_EQ(w.rendererSettingsWidth->value(), 32);
}

TEST_F(RenderControlTest, DepthClearsAlphaAndGpuAndPathTracingGivesBackOnlyAlpha)
{
    MainWindow& w = openLongRender();
    // Alpha is ticked without a signal before the start, so the depth mode has something to clear.
    setCheckedBlockingSignals(w.renderForegroundAlphaCheckBox, true);
    ASSERT_TRUE(startAndWaitForRendering(w));
    // Ticked after the start, so that this render stays on the CPU.
    w.gpuAccelerationCheckBox->setEnabled(true);
    setCheckedBlockingSignals(w.gpuAccelerationCheckBox, true);
    // The spies are made after the set-up and before the mode changes, so they count just what the
    // mode's slot does to the boxes.
    QSignalSpy alpha_changes(w.renderForegroundAlphaCheckBox, &QCheckBox::stateChanged);
    QSignalSpy gpu_changes(w.gpuAccelerationCheckBox, &QCheckBox::stateChanged);

    const Vestra::Renderer* first = rendererOf(w);
    w.rendererSettingsMode->setCurrentIndex(5);
    EXPECT_FALSE(w.renderForegroundAlphaCheckBox->isEnabled());
    EXPECT_FALSE(w.renderForegroundAlphaCheckBox->isChecked());
    EXPECT_FALSE(w.gpuAccelerationCheckBox->isChecked());
    const Vestra::Renderer* second = rendererOf(w);
    EXPECT_NE(second, first);
    ASSERT_TRUE(waitForState(w, MainWindow::Rendering, "the depth render"));

    // Going back makes the alpha box usable again but does not restore its tick, and the GPU box
    // stays cleared as well.
    w.rendererSettingsMode->setCurrentIndex(0);
    EXPECT_TRUE(w.renderForegroundAlphaCheckBox->isEnabled());
    EXPECT_FALSE(w.renderForegroundAlphaCheckBox->isChecked());
    EXPECT_FALSE(w.gpuAccelerationCheckBox->isChecked());
    EXPECT_NE(rendererOf(w), second);
    // No echo: the boxes were set without a slot of theirs running (each would restart again).
    EXPECT_EQ(alpha_changes.count(), 0);
    EXPECT_EQ(gpu_changes.count(), 0);
}

TEST_F(RenderControlTest, ResolutionPresetsLockAndLabel)
{
    MainWindow& w = openWindow();
    // 700x500 matches no entry, so the combo box is left at -1. That also makes the choice of
    // index 0 below a real change that sends its signal.
    emit w.resolutionChanged(700, 500);
    EXPECT_EQ(w.resolutionCombo->currentIndex(), -1);
    w.resolutionCombo->setCurrentIndex(0);
    EXPECT_EQ(w.rendererSettingsWidth->value(), 640);
    EXPECT_EQ(w.rendererSettingsHeight->value(), 480);
    // 640 x 480 is 307200 pixels, shown as 0.31 million.
    EXPECT_EQ(w.labelResolution->text(), "0.31 MP");

    emit w.resolutionChanged(800, 600);
    EXPECT_EQ(w.resolutionCombo->currentText(), "800x600");
    w.lockAspectCheckBox->setChecked(true);
    // The lock keeps the ratio of 800 to 600, so a width of 1000 gives 1000 x 600 / 800 = 750.
    w.rendererSettingsWidth->setValue(1000);
    EXPECT_EQ(w.rendererSettingsHeight->value(), 750);
    // Puts the pair back to 800x600, so the next edit starts from that ratio. A height of 601 then
    // gives 601 x 800 / 600 = 801.33, which becomes 801.
    emit w.resolutionChanged(800, 600);
    w.rendererSettingsHeight->setValue(601);
    EXPECT_EQ(w.rendererSettingsWidth->value(), 801);
    w.lockAspectCheckBox->setChecked(false);

    emit w.resolutionChanged(777, 555);
    EXPECT_EQ(w.resolutionCombo->currentIndex(), -1);
    emit w.resolutionChanged(1920, 1200);
    EXPECT_EQ(w.resolutionCombo->currentText(), "1920x1200");
    EXPECT_EQ(w.labelResolution->text(), "2.30 MP");

    // An item that names no resolution changes nothing.
    w.resolutionCombo->addItem("wide");
    // The new entry is the last one. Selecting it does send the change signal, but "wide" cannot
    // be read as a width and a height, so both boxes keep their values.
    w.resolutionCombo->setCurrentIndex(w.resolutionCombo->count() - 1);
    EXPECT_EQ(w.rendererSettingsWidth->value(), 1920);
    EXPECT_EQ(w.rendererSettingsHeight->value(), 1200);
}

TEST_F(RenderControlTest, AQueueItemsHaltTimeOverridesThePanel)
{
    MainWindow& w = openTiny(guitest::TinyScene(), guitest::TinyScene().text());
    RenderQueueItem* item = w.renderQueueWidget->getRenderQueue().getCurrentItem();
    ASSERT_NE(item, nullptr);
    // A mark of an earlier edit, which the halt's bits join.
    {
        Vestra::Lock lock(root()->getMutex());
        renderSettingsOf(root())->setDirtyFlags(4);
    }
    item->halt_time = 60;
    // Writing the item's field tells nobody, so the widget's signal is emitted by hand.
    emit w.renderQueueWidget->currentItemsHaltConditionsChanged(item);
    EXPECT_FALSE(w.haltTimeOverriddenByQueue->isHidden());
    EXPECT_FALSE(w.numHaltTime->isEnabled());
    EXPECT_TRUE(w.haltSppOverriddenByQueue->isHidden());
    EXPECT_TRUE(w.numHaltSpp->isEnabled());
    const RS s = settings();
    EXPECT_TRUE(s.halt_time.is_set);
    EXPECT_EQ(s.halt_time.value, 60.0);
    EXPECT_TRUE(s.halt_samples_per_pixel.is_set);
    // The item overrides only the time, so the sample halt still comes from the panel, and both
    // are written to the node.
    EXPECT_EQ(s.halt_samples_per_pixel.value, double(w.numHaltSpp->value()));
    // 513 is 512 + 1, and with the 4 set above the result is 517. The check fails if the update
    // replaces the earlier flags and does not add to them.
    EXPECT_EQ(dirtyFlags(), 4u | 513u);

    // -1 stands for no override, so the panel's own time box takes over again.
    item->halt_time = -1;
    emit w.renderQueueWidget->currentItemsHaltConditionsChanged(item);
    EXPECT_TRUE(w.haltTimeOverriddenByQueue->isHidden());
    EXPECT_TRUE(w.numHaltTime->isEnabled());
}

TEST_F(RenderControlTest, LoweringTheHaltDuringTheRenderHaltsItThere)
{
    // Large enough that 8 samples per pixel take a while.
    guitest::TinyScene tiny;
    // 160 x 120 is 19200 pixels, so the halt at 8 samples per pixel is reached after 153600
    // samples.
    tiny.width = 160;
    tiny.height = 120;
    MainWindow& w = openLongRender(tiny);
    ASSERT_TRUE(startAndWaitForRendering(w));
    const Vestra::Renderer* before = rendererOf(w);
    // Read before the edit, so that a render already beyond 8 samples is reported below as such
    // and not as a wrong total.
    const double spp_at_edit = samplesPerPixel(w);
    w.numHaltSpp->setValue(8);
    EXPECT_EQ(settings().halt_samples_per_pixel.value, 8.0);
    // Stopped alone is not enough: the final images may still be being written, so the saver must
    // be done too.
    ASSERT_TRUE(guitest::waitUntil(
        [&] { return w.getState() == MainWindow::Stopped && RenderTestAccess::imageSaver(w)->isSavingDone(); },
        25000, "the halt"));
    // The same renderer to the end: unlike the settings of the restart cases, a new halt is taken
    // up by the running render.
    EXPECT_EQ(rendererOf(w), before);
    ASSERT_LT(spp_at_edit, 8.0) << "the render was past the new halt before the edit";
    const MasterBuffer* film = RenderTestAccess::renderBuffer(w)->getFilm();
    // The total must match exactly, so the render may neither stop short of the new halt nor run
    // past it.
    EXPECT_EQ(film->getFullSampleTotal(), 8.0 * tiny.width * tiny.height);
}

TEST_F(RenderControlTest, ChangingTheCurrentItemOpensItsScene)
{
    guitest::TinyScene second;
    // A width other than the usual 16 lets the last check tell which scene is open.
    second.width = 24;
    MainWindow& w = openTiny(guitest::TinyScene(), guitest::TinyScene().text());
    const std::string second_path = second.write(app_data.path(), "second.vrs");
    RenderQueue& queue = w.renderQueueWidget->getRenderQueue();
    queue.addScene(second_path, 1, -1, -1);
    w.renderQueueWidget->refreshAllRows();
    RenderQueueItem* first_item = queue.getCurrentItem();
    RenderQueueItem* second_item = queue.getItem(1);
    ASSERT_NE(first_item, second_item);

    // The current item again: nothing.
    emit w.renderQueueWidget->changeCurrentScene(first_item);
    EXPECT_EQ(w.getState(), MainWindow::Stopped);
    EXPECT_EQ(queue.getCurrentItem(), first_item);

    emit w.renderQueueWidget->changeCurrentScene(second_item);
    // The item left behind gets its status at once, before the second scene has been loaded.
    EXPECT_EQ(first_item->getStatusCode(), 0);
    EXPECT_EQ(first_item->getStatusText(), "Not Finished");
    // Both conditions are needed, since the window was Stopped with the first scene too.
    ASSERT_TRUE(guitest::waitUntil(
        [&] { return w.getState() == MainWindow::Stopped && queue.getCurrentItem() == second_item; }, 15000,
        "the second scene"));
    EXPECT_EQ(w.rendererSettingsWidth->value(), 24);
}

TEST_F(RenderControlTest, AFinishedItemKeepsItsStatusWhenAnotherIsChosen)
{
    MainWindow& w = openTiny(guitest::TinyScene(), guitest::TinyScene().text());
    RenderQueue& queue = w.renderQueueWidget->getRenderQueue();
    queue.addScene(guitest::TinyScene().write(app_data.path(), "second.vrs"), 1, -1, -1);
    RenderQueueItem* first_item = queue.getCurrentItem();
    // Set by hand in place of a real render. An unfinished item would be reset to 0 by the switch,
    // as the test above shows, but this mark has to survive it.
    first_item->setStatus(4, "Success");
    emit w.renderQueueWidget->changeCurrentScene(queue.getItem(1));
    EXPECT_EQ(first_item->getStatusCode(), 4);
    EXPECT_TRUE(guitest::waitUntil([&] { return queue.getCurrentItem() == queue.getItem(1) && w.getState() == MainWindow::Stopped; },
                                   15000, "the second scene"));
}

TEST_F(RenderControlTest, StartNetworkSlaveRunsTheProgramDetachedWithItsTwoArguments)
{
    MainWindow& w = openWindow();
    // A stand-in for the program: it writes its arguments, then waits until it is let go, so
    // that a window waiting for it would hang here.
    const std::string dir = app_data.path();
    const std::string script = dir + "/slave.sh";
    const std::string args_file = dir + "/slave_args.txt";
    const std::string release = dir + "/release";
    {
        std::ofstream f(script);
        // The script prints each argument on its own line into a .part file and then renames it,
        // so the awaited file appears only when complete. It uses printf because echo could take
        // -n for an option. The loop ends after 400 rounds of 0.05 seconds, about 20 seconds, so
        // the script does not linger if the test fails before releasing it.
        f << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << args_file << ".part'\n"
          << "mv '" << args_file << ".part' '" << args_file << "'\n"
          << "i=0; while [ ! -e '" << release << "' ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\n";
    }
    // The file must be executable, as the window starts it directly as a program.
    QFile::setPermissions(QString::fromStdString(script), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                              QFileDevice::ExeOwner);
    RenderTestAccess::setSlaveProgramPath(w, QString::fromStdString(script));
    w.actionStart_Slave->trigger();
    EXPECT_FALSE(FileUtils::fileExists(release));
    ASSERT_TRUE(guitest::waitUntil([&] { return FileUtils::fileExists(args_file); }, 10000, "the slave's start"));
    // The temporary stream is closed at the end of the statement, and the file it leaves behind
    // lets the script finish.
    std::ofstream(release) << "go";
    std::ifstream in(args_file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Two lines mean two separate arguments; a single argument "-n s" would give one line.
    EXPECT_EQ(text, "-n\ns\n");
}

TEST_F(RenderControlTest, UpdateImageShowsTheFrameThenTheHostsDisplay)
{
    MainWindow& w = openTiny(guitest::TinyScene(), guitest::TinyScene().text());
    const auto render = renderToHalt();
    ASSERT_TRUE(render.halted);
    QFrame* frame = MainWindowTestAccess::updatingImageFrame(w);
    ASSERT_NE(frame, nullptr);
    // Hidden beforehand, so that its appearance right after the trigger is due to the action.
    ASSERT_TRUE(frame->isHidden());
    w.actionUpdate_Image->trigger();
    EXPECT_FALSE(frame->isHidden());
    ASSERT_TRUE(guitest::waitUntil([&] { return frame->isHidden(); }, 10000, "the updated image"));

    // The view shows the host's display buffer, pixel for pixel.
    QImage expected;
    {
        Vestra::UInt8Buffer& buffer = *RenderTestAccess::displayBuffer(w);
        // The buffer is shared with the host, so it is copied under its mutex. The block ends
        // before the view is painted, so the lock is not held while the window draws.
        Vestra::Lock lock(buffer.mutex);
        const int width = int(buffer.getWidth());
        const int height = int(buffer.getHeight());
        const int channels = int(buffer.getNumChannels());
        expected = QImage(width, height, QImage::Format_ARGB32);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                // Pixels lie row by row with their channels together: at width 16, the pixel x =
                // 3, y = 2 begins at (2 x 16 + 3) x channels = 35 x channels. The first three
                // channels are taken as red, green and blue, and any others are skipped.
                const uint8_t* p = buffer.getData() + (size_t(y) * width + x) * channels;
                expected.setPixel(x, y, qRgb(p[0], p[1], p[2]));
            }
    }
    ASSERT_EQ(expected.size(), QSize(16, 16));
    w.graphicsView->viewport()->repaint();
    const QImage view = guitest::grab(w.graphicsView);
    // The image starts at the scene's origin, which may lie anywhere in the view, so its place is
    // looked up and only that 16 by 16 part is compared. This relies on the view showing the image
    // unscaled.
    const QPoint origin = w.graphicsView->mapFromScene(QPointF(0, 0));
    guitest::expectImagesNear(view.copy(QRect(origin, expected.size())), expected, 1);
}

TEST_F(RenderControlTest, AClickOnTheViewWithAnEmptyQueueOpensTheOpenDialog)
{
    MainWindow& w = openWindow();
    ASSERT_EQ(w.renderQueueWidget->getRenderQueue().size(), 0u);
    guitest::DialogCloser closer;
    // The answer is set up before the click because the dialog opens inside the click's handler
    // and would otherwise hold the test there.
    closer.answer(QMessageBox::RejectRole);
    QTest::mouseClick(w.graphicsView->viewport(), Qt::LeftButton, Qt::NoModifier,
                      w.graphicsView->viewport()->rect().center());
    ASSERT_EQ(closer.seen().size(), 1u);
    EXPECT_EQ(closer.seen()[0].title, "Open scene file...");
    EXPECT_EQ(w.getState(), MainWindow::NoScene);
}

TEST_F(RenderControlTest, ChangingTheItemDuringARenderAsksAndCancelKeepsRendering)
{
    MainWindow& w = openLongRender();
    RenderQueue& queue = w.renderQueueWidget->getRenderQueue();
    queue.addScene(guitest::TinyScene().write(app_data.path(), "second.vrs"), 1, -1, -1);
    RenderQueueItem* first_item = queue.getCurrentItem();
    ASSERT_TRUE(startAndWaitForRendering(w));
    const Vestra::Renderer* renderer = rendererOf(w);
    guitest::DialogCloser closer;
    closer.answerButton("Cancel");
    // Returns only after the question has been answered, so the checks below need no wait. Cancel
    // must leave the state, the renderer and the current item all as they were.
    emit w.renderQueueWidget->changeCurrentScene(queue.getItem(1));
    ASSERT_EQ(closer.seen().size(), 1u);
    EXPECT_TRUE(closer.seen()[0].text.startsWith("Do you want to close this scene")) << closer.seen()[0].text.toStdString();
    EXPECT_EQ(w.getState(), MainWindow::Rendering);
    EXPECT_EQ(rendererOf(w), renderer);
    EXPECT_EQ(queue.getCurrentItem(), first_item);
}
