/*
 * Builds the frame once and checks the layout, texts and icon it sets up in its constructor.
 */
#include "qt/controls/UpdatingImageFrame.h"

#include "tests/qt/support/GuiTestEnvironment.h"

#include <QDir>
#include <QLabel>

#include <gtest/gtest.h>

TEST(UpdatingImageFrameTest, TheFormHasItsObjectsTextsAndIcon)
{
    // The program works in its resources folder, which holds the icon.
    const QString previous = QDir::currentPath();
    // The folder must be changed before the frame is constructed, because that is when the icon is
    // looked up relative to it.
    ASSERT_TRUE(QDir::setCurrent(guitest::resourcesDir()));
    UpdatingImageFrame frame;
    // Restored at once, before any check can end the test, so that later tests in the process find
    // their old working folder.
    QDir::setCurrent(previous);

    EXPECT_EQ(frame.objectName(), "UpdatingImageFrame");
    EXPECT_EQ(frame.windowTitle(), "Frame");
    EXPECT_EQ(frame.size(), QSize(162, 68));
    EXPECT_EQ(frame.sizePolicy().horizontalPolicy(), QSizePolicy::Minimum);
    EXPECT_EQ(frame.sizePolicy().verticalPolicy(), QSizePolicy::Preferred);
    EXPECT_EQ(frame.frameShape(), QFrame::StyledPanel);
    EXPECT_EQ(frame.frameShadow(), QFrame::Raised);
    ASSERT_NE(frame.horizontalLayout, nullptr);
    EXPECT_EQ(frame.horizontalLayout->count(), 2);
    EXPECT_EQ(frame.horizontalLayout->itemAt(0)->widget(), frame.label);
    EXPECT_EQ(frame.horizontalLayout->itemAt(1)->widget(), frame.label_2);
    EXPECT_EQ(frame.label->text(), "");
    EXPECT_FALSE(frame.label->hasScaledContents());
    EXPECT_FALSE(frame.label->wordWrap());
    // A pixmap that is not null shows that the icon file was found and decoded.
    EXPECT_FALSE(frame.label->pixmap(Qt::ReturnByValue).isNull());
    EXPECT_EQ(frame.label_2->text(), "Updating Image...");
}
