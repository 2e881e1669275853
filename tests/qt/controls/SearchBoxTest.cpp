/*
 * Drives a shown SearchBox through its line edit and clear button and checks that each change of
 * the text comes out once as textChanged, while the magnifier and the clear button take turns with
 * empty and non-empty text. The fixture builds a new box for each test, and the signal counts run
 * on within a test, so each expected number includes the steps before it.
 */
#include "qt/controls/SearchBox.h"

#include "tests/qt/support/GuiTestEnvironment.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace
{

// The program works in its resources folder, where the form's icons lie.
class SearchBoxTest : public ::testing::Test
{
protected:
    SearchBoxTest()
    {
        EXPECT_TRUE(QDir::setCurrent(guitest::resourcesDir()));
        box.reset(new SearchBox);
        QDir::setCurrent(previous);
        // isVisible() is false for children of a window that is not shown, so
        // expectMagnifierShown() would fail without this.
        box->show();
    }

    // Which of the pair shows: true for the magnifier alone, false for the clear button alone.
    void expectMagnifierShown(bool magnifier)
    {
        EXPECT_EQ(box->magLabel->isVisible(), magnifier);
        EXPECT_EQ(box->clearButton->isVisible(), !magnifier);
    }

    // Default member initialisers run before the constructor's body, so this holds the folder from
    // before the switch and the body can go back to it.
    QString previous = QDir::currentPath();
    std::unique_ptr<SearchBox> box;
};

} // namespace

TEST_F(SearchBoxTest, TheForm)
{
    EXPECT_EQ(box->objectName(), "SearchBox");
    EXPECT_EQ(box->windowTitle(), "Form");
    // Uses a second box that is never shown, because showing the fixture's box may have changed
    // its size.
    EXPECT_EQ(SearchBox().size(), QSize(295, 22)); // before a layout has run
    EXPECT_EQ(box->horizontalLayout->spacing(), 6);
    EXPECT_EQ(box->horizontalLayout->contentsMargins(), QMargins(0, 0, 0, 0));
    EXPECT_EQ(box->horizontalLayout_2->contentsMargins(), QMargins(0, 0, 0, 0));
    EXPECT_EQ(box->horizontalLayout->itemAt(0)->widget(), box->frame);
    EXPECT_EQ(box->horizontalLayout_2->itemAt(0)->widget(), box->searchBoxLineEdit);
    EXPECT_EQ(box->horizontalLayout_2->itemAt(1)->widget(), box->magLabel);
    EXPECT_EQ(box->horizontalLayout_2->itemAt(2)->widget(), box->clearButton);
    EXPECT_TRUE(box->frame->acceptDrops());
    EXPECT_EQ(box->frame->frameShape(), QFrame::StyledPanel);
    EXPECT_EQ(box->frame->frameShadow(), QFrame::Sunken);
    EXPECT_EQ(box->searchBoxLineEdit->placeholderText(), "Filter... <Ctrl + F>");
    EXPECT_EQ(box->searchBoxLineEdit->contextMenuPolicy(), Qt::NoContextMenu);
    EXPECT_FALSE(box->searchBoxLineEdit->acceptDrops());
    EXPECT_FALSE(box->searchBoxLineEdit->hasFrame());
    EXPECT_EQ(box->magLabel->minimumSize(), QSize(16, 16));
    EXPECT_EQ(box->magLabel->maximumSize(), QSize(16, 16));
    EXPECT_TRUE(box->magLabel->hasScaledContents());
    // ReturnByValue selects the overload that gives a pixmap and not a pointer. A null pixmap
    // would mean the image was not loaded.
    EXPECT_FALSE(box->magLabel->pixmap(Qt::ReturnByValue).isNull());
    EXPECT_EQ(box->clearButton->maximumSize(), QSize(16, 16));
    EXPECT_EQ(box->clearButton->iconSize(), QSize(12, 12));
    EXPECT_TRUE(box->clearButton->isFlat());
    EXPECT_FALSE(box->clearButton->icon().isNull());
    // Empty at construction: the magnifier shows.
    expectMagnifierShown(true);
}

TEST_F(SearchBoxTest, EveryChangeOfTheTextIsReportedAndEscapeOrTheButtonClearIt)
{
    QSignalSpy spy(box.get(), &SearchBox::textChanged);
    QTest::keyClicks(box->searchBoxLineEdit, "abc");
    // One signal per key, each with the whole text so far: "a", "ab", "abc".
    ASSERT_EQ(spy.count(), 3);
    EXPECT_EQ(spy.at(0).at(0).toString(), "a");
    EXPECT_EQ(spy.at(2).at(0).toString(), "abc");
    EXPECT_EQ(box->text(), "abc");
    expectMagnifierShown(false);

    QTest::keyClick(box->searchBoxLineEdit, Qt::Key_Escape);
    // Escape removes three characters in one change, so the count rises by one only.
    ASSERT_EQ(spy.count(), 4);
    EXPECT_EQ(spy.at(3).at(0).toString(), "");
    expectMagnifierShown(true);

    QTest::keyClicks(box->searchBoxLineEdit, "x");
    expectMagnifierShown(false);
    QTest::mouseClick(box->clearButton, Qt::LeftButton);
    // Four signals so far, one for typing "x" and one for the button, which puts the last at index
    // 5.
    ASSERT_EQ(spy.count(), 6);
    EXPECT_EQ(spy.at(5).at(0).toString(), "");
    EXPECT_EQ(box->text(), "");
    expectMagnifierShown(true);

    // Text set by program is reported too; clear and selectAll act on the line edit.
    box->searchBoxLineEdit->setText("set");
    // Three characters set at once make one signal, where typing them made three.
    EXPECT_EQ(spy.count(), 7);
    box->selectAll();
    EXPECT_EQ(box->searchBoxLineEdit->selectedText(), "set");
    box->clear();
    // selectAll() changes no text and sends nothing, so the step from 7 to 8 is due to clear()
    // alone.
    EXPECT_EQ(spy.count(), 8);
    expectMagnifierShown(true);
}

TEST_F(SearchBoxTest, OtherKeysAreTyped)
{
    QSignalSpy spy(box.get(), &SearchBox::textChanged);
    QTest::keyClicks(box->searchBoxLineEdit, "ab");
    QTest::keyClick(box->searchBoxLineEdit, Qt::Key_Backspace);
    EXPECT_EQ(box->text(), "a");
    // "a", "ab" and, after Backspace, "a" again: a shorter text is reported like a longer one.
    EXPECT_EQ(spy.count(), 3);
}
