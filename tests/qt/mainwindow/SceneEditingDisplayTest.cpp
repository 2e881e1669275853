// The main window's OpenGL dock on the X display.

#include "qt/mainwindow/MainWindow.h"
#include "qt/renderview/VestraGlWidget.h"
#include "tests/qt/support/TinyRender.h"
#include "tests/qt/support/TinyScene.h"
#include "tests/qt/support/Wait.h"

#include <QTest>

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

} // namespace
