#include "qt/controls/LinkField.h"
#include "qt/controls/SceneGraphWidget.h"
#include "tests/qt/controls/SceneGraphFixtures.h"
#include "tests/qt/support/Wait.h"

#include <QCompleter>
#include <QCoreApplication>
#include <QStringListModel>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>

// The panel and a link field over 10^4 nodes do what they should at that size; the times are
// printed, not judged: speed is judged by the benchmarks, in an optimised build.
TEST(SceneGraphFiguresTest, ATenThousandNodeScene)
{
    guitest::RootRef root = guitest::makeLargeScene(10000);
    SceneGraphWidget panel;
    panel.resize(300, 800);
    panel.show();
    QTreeView* tree = panel.sceneGraphTreeView;

    const double set_root = guitest::medianOfFiveMs(
        [&]
        {
            panel.clear();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            panel.setRoot(root);
            tree->viewport()->repaint();
        });
    ASSERT_EQ(tree->model()->rowCount(), 10000);

    QLineEdit* edit = panel.textFilter->searchBoxLineEdit;
    QTest::keyClicks(edit, "ma");
    bool typed = false;
    const double keystroke = guitest::medianOfFiveMs(
        [&]
        {
            if (typed)
                QTest::keyClick(edit, Qt::Key_Backspace);
            else
                QTest::keyClick(edit, 't');
            typed = !typed;
            tree->viewport()->repaint();
        });
    // Five keystrokes end on "mat": the materials, a quarter of the rows.
    EXPECT_EQ(edit->text(), "mat");
    EXPECT_EQ(tree->model()->rowCount(), 2500);

    LinkField field;
    field.init(-1, root, {3});
    const double search = guitest::medianOfFiveMs([&] { emit field.lineEdit->textEdited("mat"); });
    auto* listed = static_cast<QStringListModel*>(field.lineEdit->completer()->model());
    ASSERT_EQ(listed->rowCount(), 64);
    EXPECT_EQ(listed->stringList().front(), "Material 0");
    EXPECT_EQ(listed->stringList().back(), "Material 252");

    std::printf("10^4-node scene: setRoot and paint median %.1f ms, one keystroke of the search "
                "field with the tree painted median %.1f ms, one link-field search (64 matches) "
                "median %.2f ms (sanitized test tree)\n",
                set_root, keystroke, search);
}
