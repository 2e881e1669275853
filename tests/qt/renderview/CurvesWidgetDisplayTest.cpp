#include "qt/renderview/CurvesWidget.h"

#include "qt/renderview/CurveEditorWidget.h"
#include "tests/qt/renderview/CurveScene.h"
#include "tests/qt/support/ImageCheck.h"
#include "tests/qt/support/Wait.h"

#include <QGuiApplication>
#include <QTest>

#include <gtest/gtest.h>

namespace
{

// The pixels inside the editor's one-pixel outline that are not the background.
int pixelsOtherThanTheBackground(const QImage& image)
{
    int n = 0;
    for (int y = 2; y < image.height() - 2; ++y)
        for (int x = 2; x < image.width() - 2; ++x)
            n += image.pixelColor(x, y) != QColor(108, 108, 108);
    return n;
}

} // namespace

TEST(CurvesWidgetDisplayTest, WithoutSettingsTheEditorDrawsOnlyItsBackground)
{
    ASSERT_EQ("xcb", QGuiApplication::platformName().toStdString());
    guitest::CurveScene scene;
    CurvesWidget page;
    page.resize(300, 360);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page, guitest::minimum_wait_ms));
    ASSERT_GE(page.curve_editor->width(), 200);
    ASSERT_GE(page.curve_editor->height(), 200);

    // Before any settings, with settings, and after a null node (a closed scene).
    EXPECT_EQ(pixelsOtherThanTheBackground(guitest::grab(page.curve_editor)), 0);
    page.setRenderSettingsNode(Vestra::SceneNodeRef(scene.settings));
    EXPECT_GT(pixelsOtherThanTheBackground(guitest::grab(page.curve_editor)), 1000);
    page.setRenderSettingsNode(Vestra::SceneNodeRef());
    const QImage cleared = guitest::grab(page.curve_editor);
    EXPECT_EQ(pixelsOtherThanTheBackground(cleared), 0);
    // The outline is drawn with the painter's default pen.
    EXPECT_LT(cleared.pixelColor(0, cleared.height() / 2).red(), 108);
}
