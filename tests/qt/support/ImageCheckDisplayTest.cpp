/*
 * Shows the rig's gradient image in a window on the xcb platform, waits until the window is
 * exposed, and requires the label's grabbed pixels to equal the expected ones exactly.
 */
#include "tests/qt/support/ImageCheck.h"

#include "tests/qt/support/RigImages.h"
#include "tests/qt/support/Wait.h"

#include <QGuiApplication>
#include <QTest>

#include <gtest/gtest.h>

TEST(ImageCheckDisplayTest, AnImageShownInALabelGrabsBackIdenticalOnTheDisplay)
{
    ASSERT_EQ("xcb", QGuiApplication::platformName().toStdString());
    const QImage image = guitest::rigGradientImage();
    guitest::ImageWindow shown(image);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shown.window.get(), guitest::minimum_wait_ms));
    EXPECT_TRUE(guitest::expectImagesNear(guitest::grab(shown.label), guitest::asShown(image), 0));
}
