/*
 * Checks a header whose check box opens and closes the group of widgets below it. The header does
 * not touch the group: it emits expandedChanged, and the page connects that to the group's
 * setVisible, which PageWithGroup does here. The last test renders a header under the loaded
 * theme, to show that the style sheet's rules reach it.
 */
#include "qt/editors/GroupHeader.h"

#include "qt/shell/Theme.h"
#include "tests/qt/support/GuiTestEnvironment.h"

#include <QCheckBox>
#include <QDir>
#include <QImage>
#include <QHBoxLayout>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace
{

// A page with a header above its group, connected as the pages connect them.
struct PageWithGroup
{
    PageWithGroup()
    {
        auto* layout = new QVBoxLayout(&page);
        layout->addWidget(header);
        layout->addWidget(group);
        QObject::connect(header, &GroupHeader::expandedChanged, group, &QWidget::setVisible);
        page.show();
    }

    // Must stay the first member: members are built in declaration order, and the header and group
    // take this page as parent. As its children they are also deleted by it.
    QWidget page;
    GroupHeader* header = new GroupHeader(&page, "Emission");
    QWidget* group = new QWidget(&page);
};

} // namespace

TEST(GroupHeaderTest, ItsFormAndProperties)
{
    GroupHeader header(nullptr, "Volume");
    EXPECT_EQ(header.objectName(), "GroupHeader");
    EXPECT_EQ(header.windowTitle(), "Form");
    EXPECT_EQ(header.checkBox->objectName(), "checkBox");
    EXPECT_EQ(header.checkBox->text(), "Volume");
    EXPECT_EQ(header.horizontalLayout->spacing(), 0);
    EXPECT_EQ(header.horizontalLayout->contentsMargins(), QMargins(0, 0, 0, 0));
    EXPECT_EQ(header.property("IsGroupHeader"), QVariant(true));
    EXPECT_EQ(header.checkBox->property("GroupHeaderCheckBox"), QVariant(true));
    // Non-null only if the meta-object data lists Ui_GroupHeader as a base of the header's class.
    EXPECT_NE(header.qt_metacast("Ui_GroupHeader"), nullptr);
}

TEST(GroupHeaderTest, TickingShowsAndHidesTheGroup)
{
    PageWithGroup p;
    QSignalSpy spy(p.header, &GroupHeader::expandedChanged);
    EXPECT_TRUE(p.header->isExpanded());
    EXPECT_TRUE(p.group->isVisible());

    // The user unticks the box.
    QTest::mouseClick(p.header->checkBox, Qt::LeftButton);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toBool(), false);
    EXPECT_FALSE(p.header->isExpanded());
    EXPECT_FALSE(p.group->isVisible());

    p.header->setExpanded(true);
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(1).at(0).toBool(), true);
    EXPECT_TRUE(p.header->checkBox->isChecked());
    EXPECT_TRUE(p.group->isVisible());

    // The state it already has: nothing.
    p.header->setExpanded(true);
    EXPECT_EQ(spy.count(), 2);
    p.header->setExpanded(false);
    p.header->setExpanded(false);
    // From 2 to 3: the first call closes the group and emits, the second finds it closed and stays
    // silent.
    EXPECT_EQ(spy.count(), 3);
    EXPECT_FALSE(p.group->isVisible());
}

TEST(GroupHeaderTest, TheThemesStyleSheetFindsTheHeaderByItsProperties)
{
    const QString previous_dir = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(guitest::resourcesDir()));
    const std::string sheet = Theme::loadTheme(guitest::resourcesDir().toStdString(), "default");
    // The current directory belongs to the whole process, so it is put back before any check can
    // end the test.
    QDir::setCurrent(previous_dir);
    QWidget page;
    page.setStyleSheet(QString::fromStdString(sheet));
    auto* header = new GroupHeader(&page, "Emission");
    header->setGeometry(0, 0, 200, 24);
    page.resize(200, 24);
    page.show();
    // The header's fill is the theme's second background colour, rgb(222, 222, 222); the page
    // around it has the first.
    const QImage image = page.grab().toImage();
    // Near the right end of the 200 pixel header, clear of the short title, so the pixel shows the
    // fill.
    EXPECT_EQ(QColor(image.pixel(190, 3)), QColor(222, 222, 222));
    EXPECT_TRUE(header->checkBox->font().bold());
    QWidget plain(&page);
    // A sibling without the properties stays unbolded, so the bold is not simply inherited from
    // the page.
    EXPECT_FALSE(plain.font().bold());
}
