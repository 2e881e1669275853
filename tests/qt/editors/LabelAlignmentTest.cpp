/*
 * Checks the helpers that give form labels a common width. collectFormLabels gathers the labels of
 * a form, widestLabelWidth measures their texts, and the result becomes their minimum width. The
 * helpers for visible labels skip hidden ones, so they do nothing before the panel is on screen;
 * alignLabels takes labels in either state.
 */
#include "qt/editors/LabelAlignment.h"

#include <QFontMetrics>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

namespace
{

// Measures with the label's own font at run time, so the expected widths hold for whatever font
// the machine supplies.
int advance(const QFont& font, const QString& text)
{
    return QFontMetrics(font).horizontalAdvance(text);
}

} // namespace

TEST(LabelAlignmentTest, CollectFormLabelsTakesTheLabelsOfTheRowsInOrder)
{
    QWidget page;
    auto* form = new QFormLayout(&page);
    auto* first = new QLabel("Point:");
    auto* third = new QLabel("Normal:");
    auto* fifth = new QLabel("Objects:");
    form->addRow(first, new QLineEdit);
    form->addRow(new QLineEdit); // no label
    form->addRow(third, new QLineEdit);
    form->addRow(new QPushButton("Pick"), new QLineEdit); // a button in the label cell
    form->addRow(fifth, new QLineEdit);

    QList<QLabel*> labels;
    collectFormLabels(labels, form);
    EXPECT_EQ(labels, (QList<QLabel*>{first, third, fifth}));
    // It appends.
    collectFormLabels(labels, form);
    EXPECT_EQ(labels.size(), 6);
    // A null form is accepted and adds nothing. The second call above had doubled the list from 3
    // to 6, so repeated labels are not filtered out.
    collectFormLabels(labels, nullptr);
    EXPECT_EQ(labels.size(), 6);
}

TEST(LabelAlignmentTest, OnlyVisibleLabelsCountAndGetTheWidth)
{
    QWidget page;
    auto* form = new QFormLayout(&page);
    auto* short_label = new QLabel("X:");
    auto* long_label = new QLabel("Emission scale:");
    auto* hidden_label = new QLabel("A much longer hidden label:");
    form->addRow(short_label, new QLineEdit);
    form->addRow(long_label, new QLineEdit);
    form->addRow(hidden_label, new QLineEdit);
    // Hidden explicitly, so showing the page later does not bring it back.
    hidden_label->setVisible(false);
    const QList<QLabel*> labels{short_label, long_label, hidden_label};

    // The panel is hidden: no label is visible, and nothing changes.
    EXPECT_EQ(widestLabelWidth(labels), 0);
    alignVisibleLabels(labels);
    for (QLabel* l : labels)
        EXPECT_EQ(l->minimumWidth(), 0);

    page.show();
    const int widest = advance(long_label->font(), "Emission scale:");
    EXPECT_EQ(widestLabelWidth(labels), widest);
    alignVisibleLabels(labels);
    EXPECT_EQ(short_label->minimumWidth(), widest);
    EXPECT_EQ(long_label->minimumWidth(), widest);
    EXPECT_EQ(hidden_label->minimumWidth(), 0);

    // 0 is what widestLabelWidth gives for a hidden panel; it must leave the earlier width in
    // place rather than reset it.
    setVisibleLabelsMinimumWidth(labels, 0);
    EXPECT_EQ(short_label->minimumWidth(), widest);
    setVisibleLabelsMinimumWidth(labels, 333);
    EXPECT_EQ(short_label->minimumWidth(), 333);
    EXPECT_EQ(hidden_label->minimumWidth(), 0);
}

TEST(LabelAlignmentTest, ATwoLineLabelCountsItsWiderLineInItsOwnFont)
{
    QWidget page;
    auto* plain = new QLabel("Roughness exponent:", &page);
    auto* two_lines = new QLabel("IOR\nwide second line", &page);
    plain->move(0, 0);
    two_lines->move(0, 40);
    QFont big = two_lines->font();
    big.setPointSize(big.pointSize() * 2);
    two_lines->setFont(big);
    page.show();

    const int wide_line = advance(big, "wide second line");
    // These two guards make the final check decisive: without them the plain label, or the second
    // line in the normal font, could give the same result.
    ASSERT_GT(wide_line, advance(plain->font(), "Roughness exponent:"));
    ASSERT_GT(wide_line, advance(page.font(), "wide second line")); // the enlarged font counts
    EXPECT_EQ(widestLabelWidth({plain, two_lines}), wide_line);
}

TEST(LabelAlignmentTest, AlignLabelsReachesHiddenLabelsAndEmptyTextsChangeNothing)
{
    QLabel a("Scale:");
    QLabel b("Filmic scale:");
    const int widest = advance(b.font(), "Filmic scale:");
    alignLabels({&a, &b}); // neither was ever shown
    EXPECT_EQ(a.minimumWidth(), widest);
    EXPECT_EQ(b.minimumWidth(), widest);

    QLabel empty1("");
    QLabel empty2("");
    // A mark other than 0, to tell "left alone" from "set to 0".
    empty2.setMinimumWidth(17);
    alignLabels({&empty1, &empty2});
    EXPECT_EQ(empty1.minimumWidth(), 0);
    EXPECT_EQ(empty2.minimumWidth(), 17);
    // An empty list has no widest label; the call only has to return.
    alignLabels({});
}
