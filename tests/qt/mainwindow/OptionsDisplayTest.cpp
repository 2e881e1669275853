// The Options, About and Reset Layout actions of the window: what an accepted options dialog
// changes in the running program (the engine's settings, the camera, the OpenGL view, the
// threads, the theme, the open scene's render settings, the wheel behaviour) and what Cancel
// leaves alone; the docks, tool bars and group headers after Reset Layout.

#include "api/scene/SceneNodeRenderSettings.h"
#include "driver/ReloadSettingsMessage.h"
#include "foundation/KillThreadMessage.h"
#include "foundation/MessageableThread.h"
#include "qt/editors/GroupHeader.h"
#include "qt/mainwindow/MainWindow.h"
#include "qt/renderview/VestraGlWidget.h"
#include "qt/shell/AboutDialog.h"
#include "qt/shell/MainOptionsDialog.h"
#include "qt/shell/Theme.h"
#include "tests/qt/support/DialogCloser.h"
#include "tests/qt/support/GuiTestEnvironment.h"
#include "tests/qt/support/ImageCheck.h"
#include "tests/qt/support/MainWindowFixture.h"
#include "tests/qt/support/RenderTestAccess.h"
#include "tests/qt/support/TinyRender.h"
#include "tests/qt/support/TinyScene.h"
#include "tests/qt/support/Wait.h"

#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QToolBar>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <atomic>

namespace
{

// A thread of the window's thread manager that counts the settings reloads it is asked for.
class CountingThread : public MessageableThread
{
public:
    // Ends only on a kill message, so whoever stops the thread has to queue one. Until then it
    // sleeps in dequeue, and each other message raises exactly one of the two counters.
    void doRun() override
    {
        for (;;)
        {
            // Declared inside the loop so that the reference to a handled message is dropped
            // before the thread blocks for the next one.
            RefPtr<ThreadMessage> m;
            getMessageQueue().dequeue(m);
            if (dynamic_cast<KillThreadMessage*>(m.getPointer()))
                return;
            if (dynamic_cast<ReloadSettingsMessage*>(m.getPointer()))
                ++reloads;
            else
                ++others;
        }
    }
    // Atomic because the thread writes the counters while the test reads them from its own thread
    // without a lock.
    std::atomic<int> reloads{0};
    std::atomic<int> others{0};
};

// Whether one wheel step over the spin box (not focused) changes its value.
bool wheelChanges(QSpinBox* box)
{
    box->clearFocus();
    // The middle of the range leaves room for a step up: with a range of 0 to 100 the box starts
    // at 50. At the maximum a working wheel would change nothing and look blocked.
    box->setValue((box->minimum() + box->maximum()) / 2);
    // Read back from the box, since it may adjust the value it was given.
    const int before = box->value();
    // 120 is one notch of an ordinary wheel, in Qt's units of an eighth of a degree (15 degrees),
    // with the pointer inside the box.
    QWheelEvent wheel(QPointF(4, 4), QPointF(box->mapToGlobal(QPoint(4, 4))), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    // sendEvent delivers at once, through any event filters, so the result can be read on the next
    // line.
    QApplication::sendEvent(box, &wheel);
    return box->value() != before;
}

// Each test drives the window's real actions and answers the dialogs from a callback, then looks
// at the program's state through the access helpers.
class OptionsDisplayTest : public guitest::TinyRenderFixture
{
protected:
    // Runs the Options action; the step gets the dialog and decides its answer (true OK).
    void runOptions(MainWindow& w, const std::function<bool(MainOptionsDialog&)>& step)
    {
        // Set up before the action is triggered, because the dialog is answered while trigger() is
        // still running; the count of seen dialogs is checked right after it, without a wait.
        guitest::DialogCloser closer;
        closer.answerWith([&](QWidget* widget) {
            MainOptionsDialog* dialog = qobject_cast<MainOptionsDialog*>(widget);
            // A failed ASSERT leaves only this callback, not the test. It also needs a callback
            // that returns void.
            ASSERT_NE(dialog, nullptr);
            const bool ok = step(*dialog);
            // The step has made its edits by now. Clicking the real button sends the answer down
            // the same path as a user's click.
            dialog->buttonBox->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
        });
        w.actionShowOptionsDialog->trigger();
        // Exactly one dialog: a second one, such as an error box, fails here. The ASSERT ends this
        // helper only, and the calling test goes on.
        ASSERT_EQ(closer.seen().size(), 1u);
        EXPECT_EQ(closer.seen()[0].title, "Options");
    }

    // Writes the scene under the fixture's data folder and returns the result for openScene.
    std::string tinyScene(const guitest::TinyScene& tiny = guitest::TinyScene())
    {
        return tiny.write(app_data.path());
    }
};

TEST_F(OptionsDisplayTest, AcceptedOptionsReachTheProgramAfterAHaltedRender)
{
    MainWindow& w = openWindow({"-seed", "7"});
    ASSERT_TRUE(openScene(tinyScene()));
    ASSERT_TRUE(renderToHalt().halted);
    // Two threads, so that a message which reached just the first one would be noticed. The
    // references held here keep the counters readable for the whole test.
    RefPtr<CountingThread> threads[2] = {new CountingThread(), new CountingThread()};
    for (const RefPtr<CountingThread>& t : threads)
        MainWindowTestAccess::threadManager(w).addThread(t);
    // A copy, unlike the reference taken after the dialog: it keeps the old position and angles to
    // compare with.
    const CameraController camera_before = MainWindowTestAccess::cameraController(w);
    Vestra::SceneNodeRenderSettings* s = renderSettingsOf(MainWindowTestAccess::loadedScene(w).root);
    ASSERT_NE(s, nullptr);
    // Absent, the wheel changes values, in the window and in the dialog.
    EXPECT_TRUE(wheelChanges(w.numHaltSpp));

    runOptions(w, [&](MainOptionsDialog& d) {
        // This leaves the box on a changed value, which is accepted with the rest; nothing below
        // depends on the texture limit.
        EXPECT_TRUE(wheelChanges(d.GLMaxTextureResSpinBox));
        d.defaultWheelBehaviourCheckBox->setChecked(false);
        d.mouseSensitivitySlider->setValue(2);
        d.mouseInvertCheckBox->setChecked(true);
        d.invertSidewaysCheckBox->setChecked(true);
        d.showFpsCheckBox->setChecked(true);
        d.infoOverlayCheckBox->setChecked(true);
        d.watermarkCheckBox->setChecked(true);
        d.saveVRICheckBox->setChecked(true);
        // 33.5 has an exact binary form, so it can be compared with == after the round trip.
        d.imageSavePeriodDoubleSpinBox->setValue(33.5);
        return true;
    });

    // The camera turns and moves as a controller with these settings does.
    CameraController expected = camera_before;
    // The copy gets by hand what the dialog should have given the live camera. Both then start
    // from the same state and do the same arithmetic, so exact equality is expected.
    expected.setMouseSensitivity(2);
    expected.invert_mouse = true;
    expected.invert_sideways = true;
    CameraController& camera = MainWindowTestAccess::cameraController(w);
    EXPECT_TRUE(camera.invert_mouse);
    EXPECT_TRUE(camera.invert_sideways);
    // No component is zero: an inverted or rescaled zero is still zero and would hide a setting
    // that was not applied.
    for (CameraController* c : {&expected, &camera})
        c->update(Vec3d(0.25, 0.5, -0.125), Vec2d(0.03, -0.02));
    // Shows that the update moved the camera at all; without it, two controllers standing still
    // would pass the comparisons below.
    EXPECT_NE(camera.getPosition().x, camera_before.getPosition().x);
    EXPECT_EQ(camera.getPosition().x, expected.getPosition().x);
    EXPECT_EQ(camera.getPosition().y, expected.getPosition().y);
    EXPECT_EQ(camera.getPosition().z, expected.getPosition().z);
    EXPECT_EQ(camera.getAngles().x, expected.getAngles().x);
    EXPECT_EQ(camera.getAngles().y, expected.getAngles().y);
    EXPECT_TRUE(MainWindowTestAccess::showFrameRate(w));

    // Each thread is asked once to reload the settings.
    for (const RefPtr<CountingThread>& t : threads)
        guitest::waitUntil([&] { return t->reloads.load() >= 1; }, 15000, "the reload message");
    // Counted in a second loop, after the waits for both threads. A wait that timed out shows up
    // here as a count of 0, a repeated message as 2 or more.
    for (const RefPtr<CountingThread>& t : threads)
    {
        EXPECT_EQ(t->reloads.load(), 1);
        EXPECT_EQ(t->others.load(), 0);
    }

    // The render settings take the four values, set, with the renderer's bits ORed in.
    EXPECT_TRUE(s->info_overlay.is_set && s->info_overlay.value);
    EXPECT_TRUE(s->watermark.is_set && s->watermark.value);
    EXPECT_TRUE(s->save_vri.is_set && s->save_vri.value);
    EXPECT_TRUE(s->image_save_period.is_set);
    EXPECT_EQ(s->image_save_period.value, 33.5);
    // The theme did not change.
    EXPECT_FALSE(MainWindowTestAccess::themeChanged(w));

    // Stored false, the wheel leaves values alone in the window and in the next dialog, however
    // often the behaviour is applied.
    EXPECT_FALSE(wheelChanges(w.numHaltSpp));
    MainWindowTestAccess::applyWheelBehaviour(w, &w);
    EXPECT_FALSE(wheelChanges(w.numHaltSpp));
    // Answered with Cancel, so this look at the stored value applies nothing.
    runOptions(w, [&](MainOptionsDialog& d) {
        EXPECT_FALSE(d.defaultWheelBehaviourCheckBox->isChecked());
        EXPECT_FALSE(wheelChanges(d.GLMaxTextureResSpinBox));
        return false;
    });

    // Cancel changes nothing, not even the wheel behaviour the store now asks for.
    QSettings("Brume Technologies", "Vestra Renderer").setValue("wheel_behaviour", true);
    runOptions(w, [&](MainOptionsDialog& d) {
        d.mouseSensitivitySlider->setValue(-3);
        return false;
    });
    // The store already says true here, so a box that still ignores the wheel shows that Cancel
    // did not apply it.
    EXPECT_FALSE(wheelChanges(w.numHaltSpp));
    EXPECT_TRUE(camera.invert_mouse);
    for (const RefPtr<CountingThread>& t : threads)
        EXPECT_EQ(t->reloads.load(), 1);
    // Accepted, it turns the wheel back on.
    runOptions(w, [&](MainOptionsDialog&) { return true; });
    // The step edited nothing: the dialog took the true from the store when it opened, and OK
    // applied it.
    EXPECT_TRUE(wheelChanges(w.numHaltSpp));
}

// Without a renderer to apply and clear them, the render settings keep the bits of the edit,
// ORed into those they had.
TEST_F(OptionsDisplayTest, TheRenderSettingsTakeThePreferencesWithTheirBits)
{
    MainWindow& w = openWindow({"-seed", "7"});
    ASSERT_TRUE(openScene(tinyScene()));
    // The precondition of the test: a renderer could clear the bits before they are read.
    ASSERT_TRUE(RenderTestAccess::renderer(w).isNull());
    Vestra::SceneNodeRenderSettings* s = renderSettingsOf(MainWindowTestAccess::loadedScene(w).root);
    ASSERT_NE(s, nullptr);
    // Plants a bit that the edit itself does not raise, to tell adding bits from overwriting them.
    s->setDirtyFlags(4);
    runOptions(w, [&](MainOptionsDialog& d) {
        d.watermarkCheckBox->setChecked(true);
        d.imageSavePeriodDoubleSpinBox->setValue(12.25);
        return true;
    });
    // 513 is 512 + 1 and does not contain 4, so the sum is 517. A plain assignment would leave 513
    // and lose the earlier change.
    EXPECT_EQ(s->getDirtyFlags(), 513u | 4u);
    EXPECT_TRUE(s->watermark.is_set && s->watermark.value);
    // A box left unchecked is written too: is_set becomes true with the value false, which differs
    // from a setting that was never given.
    EXPECT_TRUE(s->info_overlay.is_set && !s->info_overlay.value);
    EXPECT_TRUE(s->save_vri.is_set && !s->save_vri.value);
    EXPECT_EQ(s->image_save_period.value, 12.25);
}

// With no scene there are no render settings to write to, so accepting has to pass over that step.
// An error box would break the one-dialog check in runOptions.
TEST_F(OptionsDisplayTest, WithoutASceneAcceptingChangesNoSceneAndShowsNoError)
{
    MainWindow& w = openWindow();
    runOptions(w, [&](MainOptionsDialog& d) {
        d.infoOverlayCheckBox->setChecked(true);
        d.mouseSensitivitySlider->setValue(-1);
        return true;
    });
    EXPECT_TRUE(MainWindowTestAccess::loadedScene(w).root.isNull());
    EXPECT_EQ(w.getState(), MainWindow::NoScene);
}

TEST_F(OptionsDisplayTest, AThemeChangeAloneRaisesOneDelayedUpdate)
{
    MainWindow& w = openWindow({}, nullptr, false);
    runOptions(w, [&](MainOptionsDialog& d) {
        d.mouseInvertCheckBox->setChecked(true);
        return true;
    });
    // The control case: another option was accepted with the theme untouched, and the flag stays
    // down.
    EXPECT_FALSE(MainWindowTestAccess::themeChanged(w));

    runOptions(w, [&](MainOptionsDialog& d) {
        const int dark = d.themeCombo->findText("dark");
        // findText gives -1 when the entry is absent. EXPECT is used because an ASSERT cannot
        // stand in a callback that returns a value.
        EXPECT_GE(dark, 0);
        d.themeCombo->setCurrentIndex(dark);
        return true;
    });
    // Has to be checked before the wait below, which lets the delayed update run and lower the
    // flag again.
    EXPECT_TRUE(MainWindowTestAccess::themeChanged(w));
    guitest::waitUntil([&] { return !MainWindowTestAccess::themeChanged(w); }, 15000,
                       "the delayed update");
    EXPECT_EQ(Theme::getCurrentThemeName(), "dark");
    // The application's style sheet has to equal the theme's text as loaded afresh, so the new
    // name alone is not enough.
    EXPECT_EQ(qApp->styleSheet(),
              QString::fromStdString(Theme::loadTheme(guitest::resourcesDir().toStdString(), "dark")));
}

TEST_F(OptionsDisplayTest, TheOpenGLSettingsReachTheViewOnlyWhileItsDockIsShown)
{
    MainWindow& w = openWindow();
    w.glDockWidget->hide();
    // Created directly, because the dock is hidden and the test needs a view that exists without
    // being shown.
    MainWindowTestAccess::createOpenGLWidget(w);
    VestraGlWidget* view = MainWindowTestAccess::glWidget(w);
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->getMaxTexRes(), 512u);
    runOptions(w, [&](MainOptionsDialog& d) {
        d.GLMaxTextureResSpinBox->setValue(256);
        return true;
    });
    // 256 was accepted, yet the view keeps its 512 while the dock is hidden.
    EXPECT_EQ(view->getMaxTexRes(), 512u);

    w.glDockWidget->show();
    // Visibility decides whether the settings are passed on, so the dialog must not open before
    // the dock is really shown.
    guitest::waitUntil([&] { return w.glDockWidget->isVisible(); }, 15000, "the OpenGL dock");
    runOptions(w, [&](MainOptionsDialog& d) {
        // The earlier 256 was stored although the view never took it. 1024 then differs from both
        // 512 and 256, so the last check cannot pass on an old value.
        EXPECT_EQ(d.GLMaxTextureResSpinBox->value(), 256);
        d.GLMaxTextureResSpinBox->setValue(1024);
        return true;
    });
    EXPECT_EQ(view->getMaxTexRes(), 1024u);
}

// Wireframes switched on in the dialog show in the view's next frame.
TEST_F(OptionsDisplayTest, WireframesSwitchedOnChangeWhatTheViewDraws)
{
    guitest::TinyScene tiny;
    MainWindow& w = openTiny(tiny, tiny.text());
    w.glDockWidget->show();
    ASSERT_TRUE(guitest::waitUntil([&] { return MainWindowTestAccess::glWidget(w) != nullptr; }, 15000,
                                   "the OpenGL view"));
    VestraGlWidget* view = MainWindowTestAccess::glWidget(w);
    // Without this wait the first picture could lack the scene, and the scene's arrival would
    // count as a change made by the wireframes.
    ASSERT_TRUE(guitest::waitUntil([&] { return view->holdsScene(); }, 15000, "the scene in the view"));
    view->updateGL();
    const QImage plain = guitest::grab(view);
    runOptions(w, [&](MainOptionsDialog& d) {
        EXPECT_FALSE(d.useGLWireFramesCheckBox->isChecked());
        d.useGLWireFramesCheckBox->setChecked(true);
        return true;
    });
    // Draws a frame explicitly, so the picture does not depend on when a repaint would happen.
    view->updateGL();
    const QImage wired = guitest::grab(view);
    // The loops use the first picture's size to read both, so the sizes must match.
    ASSERT_EQ(plain.size(), wired.size());
    int changed = 0;
    for (int y = 0; y < plain.height(); ++y)
        for (int x = 0; x < plain.width(); ++x)
        {
            const QRgb a = plain.pixel(x, y), b = wired.pixel(x, y);
            // Sums the differences of the three channels and ignores small ones: 8 in each gives
            // 24 and does not count, 9 in each gives 27 and does.
            if (std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)) > 24)
                ++changed;
        }
    // The box's edges: a few dozen pixels at least.
    EXPECT_GT(changed, 20);
}

// The engine reads the settings again: a render folder chosen while rendering takes the next
// periodic save.
TEST_F(OptionsDisplayTest, ARenderFolderChosenWhileRenderingTakesTheNextSave)
{
    guitest::TinyScene tiny;
    std::string text = tiny.text();
    // The tag has to occur in the text: if find fails, insert throws for a position past the end.
    text.insert(text.find("<super_sample_factor>"), "<image_save_period>1</image_save_period>");
    tiny.halt_spp = 0;
    MainWindow& w = openTiny(tiny, text);
    w.numHaltTime->setValue(25);
    RenderTestAccess::startRendering(w);
    ASSERT_TRUE(guitest::waitUntil([&] { return w.getState() == MainWindow::Rendering; }, 15000,
                                   "the render"));
    const QString chosen = QString::fromStdString(app_data.path()) + "/chosen renders";
    // Accepting also writes the dialog's save period into the open scene, so the dialog must be
    // given the scene's own 1 or the saves would follow another period.
    runOptions(w, [&](MainOptionsDialog& d) {
        d.customAutoSaveRenderDirCheckbox->setChecked(true);
        d.renderDirFileSelectWidget->setFilename(chosen);
        // The scene's period stays what the scene says.
        d.imageSavePeriodDoubleSpinBox->setValue(1);
        return true;
    });
    // The test does not create the folder. A folder that does not exist lists no files, so the
    // wait simply goes on until a picture appears.
    guitest::waitUntil(
        [&] { return !QDir(chosen).entryList({"*.png"}, QDir::Files).isEmpty(); }, 20000,
        "a periodic save into the chosen folder");
    // Still rendering, so the picture came from a save during the run and not from its end.
    EXPECT_EQ(w.getState(), MainWindow::Rendering);
}

TEST_F(OptionsDisplayTest, AboutShowsTheOpenScenesMetadataInTheMail)
{
    MainWindow& w = openWindow({"-seed", "7"});
    guitest::DialogCloser closer;
    std::string html;
    closer.answerWith([&](QWidget* widget) {
        AboutDialog* about = qobject_cast<AboutDialog*>(widget);
        ASSERT_NE(about, nullptr);
        // Read before the click that closes the dialog, and kept in a string that outlives it.
        html = about->textBrowser->toHtml().toStdString();
        about->pushButton->click();
    });
    w.actionAbout->trigger();
    ASSERT_EQ(closer.seen().size(), 1u);
    EXPECT_EQ(closer.seen()[0].title, "About Vestra Renderer");
    // The text stands inside a mail link, where spaces are written as %20. With no scene open,
    // this placeholder takes the place of the metadata.
    EXPECT_NE(html.find("No%20scene%20metadata."), std::string::npos);
}

// Disturbs the layout in several ways first (floating, hidden, wrong side, collapsed), so that
// each check afterwards has something that the reset must have put back.
TEST_F(OptionsDisplayTest, ResetLayoutPutsTheDocksBackAndExpandsTheGroups)
{
    MainWindow& w = openWindow();
    for (QDockWidget* dock : {w.settingsDockWidget, w.glDockWidget, w.sceneGraphDockWidget})
        dock->setFloating(true);
    w.attributeManagerDockWidget->hide();
    w.sceneGraphDockWidget->hide();
    // The right side is the wrong one for this dock: the reset has to bring it back to the left.
    w.addDockWidget(Qt::RightDockWidgetArea, w.glDockWidget);
    w.toolBar->hide();
    w.toolBarRealtime->hide();
    for (GroupHeader* header : MainWindowTestAccess::headers(w))
        header->setExpanded(false);

    w.actionReset_Layout->trigger();
    // Docks settle while events are processed, so the test waits for all four before it reads
    // areas and positions.
    guitest::waitUntil(
        [&] {
            return w.glDockWidget->isVisible() && w.sceneGraphDockWidget->isVisible() &&
                   w.attributeManagerDockWidget->isVisible() && w.settingsDockWidget->isVisible();
        },
        15000, "the docks shown");
    EXPECT_EQ(w.dockWidgetArea(w.settingsDockWidget), Qt::RightDockWidgetArea);
    for (QDockWidget* dock : {w.glDockWidget, w.sceneGraphDockWidget, w.attributeManagerDockWidget})
    {
        EXPECT_FALSE(dock->isFloating()) << dock->objectName().toStdString();
        EXPECT_EQ(w.dockWidgetArea(dock), Qt::LeftDockWidgetArea) << dock->objectName().toStdString();
    }
    EXPECT_FALSE(w.settingsDockWidget->isFloating());
    // One above the other, in this order, in one column.
    guitest::waitUntil(
        [&] {
            // QRect's bottom is the last row inside it: a dock at top 0 with height 100 ends at
            // 99, so a neighbour starting at 100 passes and any overlap fails.
            return w.glDockWidget->geometry().bottom() < w.sceneGraphDockWidget->geometry().top() &&
                   w.sceneGraphDockWidget->geometry().bottom() <
                       w.attributeManagerDockWidget->geometry().top();
        },
        15000, "the left docks stacked");
    // Equal left edges make it one column; the vertical order alone would also hold for docks
    // shifted sideways.
    EXPECT_EQ(w.glDockWidget->geometry().left(), w.sceneGraphDockWidget->geometry().left());
    EXPECT_EQ(w.sceneGraphDockWidget->geometry().left(), w.attributeManagerDockWidget->geometry().left());
    EXPECT_TRUE(w.toolBar->isVisible());
    EXPECT_TRUE(w.toolBarRealtime->isVisible());
    for (GroupHeader* header : MainWindowTestAccess::headers(w))
        EXPECT_TRUE(header->isExpanded()) << header->checkBox->text().toStdString();
}

} // namespace
