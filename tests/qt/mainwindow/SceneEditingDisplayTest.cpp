// The main window's OpenGL dock on the X display.

#include "qt/mainwindow/MainWindow.h"
#include "qt/renderview/VestraGlWidget.h"
#include "tests/qt/support/TinyRender.h"
#include "tests/qt/support/TinyScene.h"
#include "tests/qt/support/Wait.h"

#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace
{

class SceneEditingDisplayTest : public guitest::TinyRenderFixture
{
protected:
    MainWindow& open()
    {
        guitest::TinyScene tiny;
        return openTiny(tiny, tiny.text());
    }
};

TEST_F(SceneEditingDisplayTest, TheOpenGLDockMakesItsViewOnceWithTheSceneAndThePreferences)
{
    MainWindow& w = open();
    w.glDockWidget->show();
    ASSERT_TRUE(guitest::waitUntil([&] { return MainWindowTestAccess::glWidget(w) != nullptr; }, 10000,
                                   "the OpenGL view"));
    VestraGlWidget* view = MainWindowTestAccess::glWidget(w);
    ASSERT_TRUE(guitest::waitUntil([&] { return view->holdsScene(); }, 10000, "the scene in the view"));
    // Absent preferences: 512 texels, textures drawn.
    EXPECT_EQ(view->getMaxTexRes(), 512u);
    w.glDockWidget->hide();
    w.glDockWidget->show();
    ASSERT_TRUE(guitest::waitUntil([&] { return w.glDockWidget->isVisible(); }, 10000, "the dock"));
    EXPECT_EQ(MainWindowTestAccess::glWidget(w), view);
}

// The view redraws (a paint done at once) when the last redraw is more than 17 ms ago, else the
// redraw waits for the window's tick. The redraw clock is held still between the steps, and the
// window's own ticks are stopped, so only the calls made here count.
TEST_F(SceneEditingDisplayTest, CameraEditsRedrawTheViewAtMostEverySeventeenMilliseconds)
{
    MainWindow& w = open();
    w.glDockWidget->show();
    ASSERT_TRUE(guitest::waitUntil([&] { return MainWindowTestAccess::glWidget(w) != nullptr; }, 15000,
                                   "the OpenGL view"));
    VestraGlWidget* view = MainWindowTestAccess::glWidget(w);
    ASSERT_TRUE(guitest::waitUntil([&] { return view->holdsScene() && view->getPaintCount() > 0; }, 15000,
                                   "the view's first paint"));
    ASSERT_FALSE(view->getContinuousRedraw());
    MainWindowTestAccess::updateTimer(w)->stop();
    Timer& clock = MainWindowTestAccess::cameraUpdateTimer(w);
    clock.pause();
    clock.reset();
    // Lets the held clock run on until it has passed the limit, then holds it again.
    const auto pass_the_limit = [&] {
        clock.unpause();
        while (clock.elapsed() <= 0.02)
        {
        }
        clock.pause();
    };
    const auto camera_edit = [&] {
        ASSERT_TRUE(QMetaObject::invokeMethod(&w, "doCameraControllerChanged", Qt::DirectConnection));
    };

    const uint64_t before = view->getPaintCount();
    for (int i = 0; i < 3; ++i)
        camera_edit();
    EXPECT_EQ(view->getPaintCount(), before) << "within 17 ms of the last redraw";
    EXPECT_TRUE(MainWindowTestAccess::cameraUpdatePending(w));

    pass_the_limit();
    camera_edit();
    EXPECT_EQ(view->getPaintCount(), before + 1);
    EXPECT_FALSE(MainWindowTestAccess::cameraUpdatePending(w));
    EXPECT_EQ(clock.elapsed(), 0.0) << "the redraw restarts the clock";

    camera_edit();
    EXPECT_EQ(view->getPaintCount(), before + 1);
    ASSERT_TRUE(MainWindowTestAccess::cameraUpdatePending(w));
    // The tick does the pending redraw only once the limit has passed.
    MainWindowTestAccess::tick(w);
    EXPECT_EQ(view->getPaintCount(), before + 1);
    EXPECT_TRUE(MainWindowTestAccess::cameraUpdatePending(w));
    pass_the_limit();
    MainWindowTestAccess::tick(w);
    EXPECT_EQ(view->getPaintCount(), before + 2);
    EXPECT_FALSE(MainWindowTestAccess::cameraUpdatePending(w));
    MainWindowTestAccess::tick(w);
    EXPECT_EQ(view->getPaintCount(), before + 2) << "nothing was pending";
    MainWindowTestAccess::updateTimer(w)->start();
}

} // namespace
