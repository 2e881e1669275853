// The window's place, size and dock layout saved in the preferences come back with the next
// window. On the X display: the offscreen platform's screen is smaller than the window.

#include "tests/qt/support/MainWindowFixture.h"
#include "tests/qt/support/Wait.h"

#include <QDockWidget>
#include <QSettings>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

TEST(MainWindowGeometryDisplayTest, ASavedPlaceSizeAndLayoutAreRestored)
{
    guitest::AppDataFolder folder;
    {
        auto window = guitest::makeMainWindow(folder.path());
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), guitest::minimum_wait_ms));
        // With every dock of the left side closed the form allows a window this narrow.
        for (QDockWidget* dock : {window->glDockWidget, window->sceneGraphDockWidget,
                                  window->attributeManagerDockWidget, window->infoDisplayDockWidget,
                                  window->sceneInfoDockWidget})
            dock->hide();
        // The narrower limit reaches the X window once the layout has run again.
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->windowHandle()->minimumWidth() <= 900; },
                                    guitest::minimum_wait_ms));
        window->move(100, 80);
        window->resize(900, 700);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->geometry().size() == QSize(900, 700); },
                                    guitest::minimum_wait_ms))
            << window->width() << "x" << window->height() << ", at least " << window->minimumSizeHint().width()
            << "x" << window->minimumSizeHint().height();
        // What the window's own settings saving writes, under its keys.
        QSettings settings("Brume Technologies", "Vestra Renderer");
        settings.setValue("mainwindow/geometry", window->saveGeometry());
        settings.setValue("mainwindow/windowState", window->saveState(0));
    }
    auto window = guitest::makeMainWindow(folder.path());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), guitest::minimum_wait_ms));
    EXPECT_EQ(window->size(), QSize(900, 700));
    EXPECT_EQ(window->pos(), QPoint(100, 80));
    EXPECT_FALSE(window->glDockWidget->isVisible());
    EXPECT_FALSE(window->attributeManagerDockWidget->isVisible());
    EXPECT_TRUE(window->settingsDockWidget->isVisible());
    EXPECT_TRUE(window->materialPreviewDockWidget->isVisible());
}
