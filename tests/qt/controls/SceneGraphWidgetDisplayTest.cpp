/*
 * Drives a shown SceneGraphWidget with synthetic clicks and key strokes, then reads back the
 * tree's rows, the checked kinds, the tree's style sheet and the node the panel announces or
 * remembers. The fixture builds a fresh panel and scene for each test, and its helpers look up
 * rows by name and work the kind menu. Menu, quick filter buttons and search text narrow the same
 * tree, so a step through one of them is often checked against the state of the others. Theme
 * settings and the working directory are shared by the whole process, so the fixture sets them
 * before building the panel and restores or resets them later.
 */
#include "qt/controls/SceneGraphWidget.h"

#include "qt/shell/Theme.h"
#include "tests/qt/controls/SceneGraphFixtures.h"
#include "tests/qt/support/GuiTestEnvironment.h"
#include "tests/qt/support/Wait.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMenu>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using guitest::RootRef;

namespace
{

// The fixture's theme and the expected link_stripes.png paths both come from this string, so the
// exact style sheet comparisons hold wherever the resources folder lies.
QString themeDir()
{
    return guitest::resourcesDir() + "/config/themes/default";
}

// A shown panel over the panel's scene (Camera, Material 2, Matte, Glass (medium), Teapot
// (mesh), Cut (section plane)), made in the resources folder, with the "default" theme current
// and a second background colour of its own.
class SceneGraphWidgetDisplayTest : public ::testing::Test
{
protected:
    SceneGraphWidgetDisplayTest() : root(guitest::makePanelScene())
    {
        // EXPECT is used because a fatal assertion returns from its function, which a constructor
        // does not allow. A failure is recorded and the setup goes on.
        EXPECT_EQ("xcb", QGuiApplication::platformName().toStdString());
        Theme::setCurrentTheme("default", themeDir().toStdString());
        // Differs from the colour the destructor sets, so a tint of rgb(11, 22, 33) can only come
        // from the theme as it stands during the test.
        Theme::setBackgroundColour2(QColor(11, 22, 33));
        const QString previous = QDir::currentPath();
        EXPECT_TRUE(QDir::setCurrent(guitest::resourcesDir()));
        panel.reset(new SceneGraphWidget);
        QDir::setCurrent(previous);
        panel->resize(400, 400);
        panel->show();
        // Rows, buttons and menu entries are clicked at positions taken from the layout, so the
        // window has to be on screen before a test starts.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(panel.get(), guitest::minimum_wait_ms));
        panel->setRoot(root);
        // Attached after setRoot(), so nothing announced while the scene is loaded is counted and
        // each test starts from zero.
        spy.reset(new QSignalSpy(panel.get(), &SceneGraphWidget::currentNodeChanged));
    }

    // The panel goes before the theme is changed back, so it never sees the reset. The root is a
    // member and outlives both the spy and the panel.
    ~SceneGraphWidgetDisplayTest() override
    {
        spy.reset();
        panel.reset();
        Theme::setCurrentTheme("default", "");
        Theme::setBackgroundColour2(QColor(38, 38, 38));
    }

    QTreeView* tree() const { return panel->sceneGraphTreeView; }

    // Reads the model present at the moment of the call, so the result follows filters and new
    // roots. It dereferences the model and must not be called after clear(), which leaves the tree
    // without one.
    std::vector<std::string> shownNames() const
    {
        return guitest::firstColumnTexts(*tree()->model());
    }

    // Looks through the top-level rows that pass the filters; the first match wins. A hidden or
    // unknown name gives an invalid index, which clickRow() reports as a failure. Like
    // shownNames(), it needs a model.
    QModelIndex rowNamed(const std::string& name) const
    {
        QAbstractItemModel* m = tree()->model();
        for (int row = 0; row < m->rowCount(); ++row)
            if (m->index(row, 0).data().toString().toStdString() == name)
                return m->index(row, 0);
        return QModelIndex();
    }

    // The click goes to the viewport because visualRect() is in viewport coordinates. The
    // assertion ends only this helper; the calling test goes on and its own checks see that no
    // click happened.
    void clickRow(const QModelIndex& index, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        ASSERT_TRUE(index.isValid());
        QTest::mouseClick(tree()->viewport(), Qt::LeftButton, modifiers,
                          tree()->visualRect(index).center());
    }

    QMenu* kindMenu() const { return panel->findChild<QMenu*>(); }

    // The text must match exactly, case included. Without a match the failure is recorded but not
    // fatal, and the result is null.
    QAction* kindAction(const char* text) const
    {
        for (QAction* a : kindMenu()->actions())
            if (a->text() == text)
                return a;
        ADD_FAILURE() << "no kind action " << text;
        return nullptr;
    }

    // The result is in menu order, not click order: with Objects and Media checked, a later click
    // on Cameras gives Cameras, Objects, Media. Expected lists have to be written that way.
    std::vector<std::string> checkedKinds() const
    {
        std::vector<std::string> out;
        for (QAction* a : kindMenu()->actions())
            if (a->isChecked())
                out.push_back(a->text().toStdString());
        return out;
    }

    // Opens the kind menu with its button, clicks the entry through the window system (so that
    // the application sees the modifiers as the user's) and waits until the menu has closed.
    void clickMenuEntry(const char* text, Qt::KeyboardModifiers modifiers)
    {
        QMenu* menu = kindMenu();
        QAction* action = kindAction(text);
        // The check of this flag follows directly on the button click that opens the menu, so the
        // entry has to be clicked while that call is still running. The timer does this from
        // within the event loop.
        bool clicked = false;
        QTimer poll;
        poll.setInterval(20);
        // The lambda refers to locals of this function. The timer is declared after them and so
        // destroyed before them, which means no tick can reach a dead variable.
        QObject::connect(&poll, &QTimer::timeout,
                         [&]
                         {
                             // A tick does nothing until the menu is the active popup with an
                             // exposed window, since an earlier click could miss it. The flag also
                             // keeps later ticks from toggling the entry back.
                             if (clicked || QApplication::activePopupWidget() != menu ||
                                 !menu->windowHandle() || !menu->windowHandle()->isExposed())
                                 return;
                             // Set before the click, because the click may process events and let
                             // the timer fire again before it returns.
                             clicked = true;
                             // The geometry is in the menu's own coordinates, which fit its window
                             // handle too, as a popup menu is a top-level window.
                             const QPoint at = menu->actionGeometry(action).center();
                             QTest::mouseClick(menu->windowHandle(), Qt::LeftButton, modifiers, at);
                         });
        poll.start();
        // With the menu as receiver, the pending call is dropped when the menu is destroyed, so it
        // may outlive this function.
        QTimer::singleShot(10000, menu, &QMenu::close); // never hang
        QTest::mouseClick(panel->showFilterMenuButton, Qt::LeftButton);
        EXPECT_TRUE(clicked) << "the kind menu did not show";
        guitest::waitUntil([&] { return !menu->isVisible(); }, 5000, "the kind menu to close");
    }

    // Held here so that tests can change the scene behind the panel and take UIDs by position:
    // nodes[2] is Matte, nodes[3] Glass and nodes[4] Teapot.
    RootRef root;
    std::unique_ptr<SceneGraphWidget> panel;
    std::unique_ptr<QSignalSpy> spy;
};

// What shownNames() gives for an unchanged scene with no filter in force; the position in this
// list is also the row number.
const std::vector<std::string> kAll = {"Camera", "Material 2", "Matte", "Glass", "Teapot", "Cut"};

} // namespace

TEST_F(SceneGraphWidgetDisplayTest, TheFormAndTheTreeOfTheRootsNodes)
{
    EXPECT_EQ(panel->objectName(), "SceneGraphWidget");
    EXPECT_EQ(panel->verticalLayout->contentsMargins(), QMargins(0, 0, 0, 0));
    EXPECT_EQ(panel->verticalLayout->itemAt(0)->widget(), panel->widget);
    EXPECT_EQ(panel->verticalLayout->itemAt(1)->widget(), tree());
    const QWidget* row[] = {panel->showFilterMenuButton, panel->quickFilterMaterials,
                            panel->quickFilterMedia, panel->quickFilterModels};
    const char* tips[] = {"Advanced Filter Options", "Material Quick Filter", "Medium Quick Filter",
                          "Model Quick Filter"};
    // The index is the place in the layout and ties each button to its tip. Only the first, which
    // opens the menu, holds no state of its own and is not checkable.
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(panel->horizontalLayout->itemAt(i)->widget(), row[i]);
        auto* button = static_cast<const QPushButton*>(row[i]);
        EXPECT_EQ(button->toolTip().toStdString(), tips[i]);
        EXPECT_EQ(button->property("smallButton").toString(), "true");
        EXPECT_EQ(button->isCheckable(), i > 0);
        EXPECT_TRUE(button->isFlat());
        EXPECT_FALSE(button->icon().isNull()) << tips[i];
        EXPECT_EQ(button->maximumSize(), QSize(20, 20));
    }
    EXPECT_EQ(panel->showFilterMenuButton->iconSize(), QSize(8, 8));
    EXPECT_TRUE(panel->horizontalLayout->itemAt(4)->spacerItem());
    EXPECT_EQ(panel->horizontalLayout->itemAt(5)->widget(), panel->textFilter);
    EXPECT_EQ(tree()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(tree()->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_TRUE(tree()->dragEnabled());
    EXPECT_EQ(tree()->dragDropMode(), QAbstractItemView::DragOnly);
    EXPECT_EQ(tree()->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(tree()->indentation(), 10);
    EXPECT_EQ(tree()->header()->defaultSectionSize(), 100);
    std::vector<std::string> menu;
    for (QAction* a : kindMenu()->actions())
    {
        menu.push_back(a->text().toStdString());
        EXPECT_TRUE(a->isCheckable());
    }
    EXPECT_EQ(menu, (std::vector<std::string>{"Cameras", "Render Settings", "Materials", "Meshes",
                                               "Objects", "Spheres", "Media", "Tone Mapping",
                                               "Background Settings", "Metadata", "Scatter"}));
    // Every kind starts checked, so no row is hidden before the user acts.
    EXPECT_EQ(checkedKinds(), menu);

    // The rows in root order, the type column and the hidden type code.
    EXPECT_EQ(shownNames(), kAll);
    // Row 3 is Glass.
    EXPECT_EQ(tree()->model()->index(3, 1).data().toString(), "Medium");
    EXPECT_TRUE(tree()->isColumnHidden(2));
    EXPECT_FALSE(tree()->isColumnHidden(1));
    EXPECT_EQ(tree()->model()->headerData(0, Qt::Horizontal).toString(), "Object");
    EXPECT_EQ(tree()->styleSheet(), "");
    // -1 stands for no remembered node.
    EXPECT_EQ(panel->getSelectedUID(), -1);
}

TEST_F(SceneGraphWidgetDisplayTest, TypingFiltersAndTintsTheTree)
{
    // Matching ignores case: upper-case MAT finds both names that begin with "Mat".
    QTest::keyClicks(panel->textFilter->searchBoxLineEdit, "MAT");
    EXPECT_EQ(shownNames(), (std::vector<std::string>{"Material 2", "Matte"}));
    EXPECT_EQ(tree()->styleSheet(), "background-color: rgb(11, 22, 33)");

    // The keys are appended, so the filter is now "MATzz" and matches no row. The tint then
    // changes from the plain colour to the stripes image.
    QTest::keyClicks(panel->textFilter->searchBoxLineEdit, "zz");
    EXPECT_TRUE(shownNames().empty());
    EXPECT_EQ(tree()->styleSheet(), "background-image: url(" + themeDir() + "/link_stripes.png);");

    QTest::keyClick(panel->textFilter->searchBoxLineEdit, Qt::Key_Escape);
    EXPECT_EQ(shownNames(), kAll);
    EXPECT_EQ(tree()->styleSheet(), "");

    // A theme folder written with backslashes is named with forward slashes.
    Theme::setCurrentTheme("default", QString(themeDir()).replace('/', '\\').toStdString());
    // The style sheet was empty until here, so this text change makes the panel build a new one
    // from the changed folder name.
    panel->textFilter->searchBoxLineEdit->setText("none of them");
    EXPECT_EQ(tree()->styleSheet(), "background-image: url(" + themeDir() + "/link_stripes.png);");
}

TEST_F(SceneGraphWidgetDisplayTest, ShiftClickingAKindShowsItAloneAndTurnsTheQuickFiltersOff)
{
    // Switched on first so that the menu click has a quick filter to turn off.
    QTest::mouseClick(panel->quickFilterMaterials, Qt::LeftButton);
    ASSERT_TRUE(panel->quickFilterMaterials->isChecked());
    clickMenuEntry("Media", Qt::ShiftModifier);
    EXPECT_EQ(checkedKinds(), std::vector<std::string>{"Media"});
    EXPECT_FALSE(panel->quickFilterMaterials->isChecked());
    // The medium and the section plane, which no kind switch hides.
    EXPECT_EQ(shownNames(), (std::vector<std::string>{"Glass", "Cut"}));
    // A kind filter alone tints the tree; no search text is needed.
    EXPECT_EQ(tree()->styleSheet(), "background-color: rgb(11, 22, 33)");
}

TEST_F(SceneGraphWidgetDisplayTest, APlainToggleUnchecksOnlyTheQuickFilters)
{
    QTest::mouseClick(panel->quickFilterModels, Qt::LeftButton);
    QTest::mouseClick(panel->quickFilterMedia, Qt::LeftButton);
    // The Model quick filter checks Objects and not Meshes, so the mesh Teapot stays hidden
    // through this test.
    ASSERT_EQ(checkedKinds(), (std::vector<std::string>{"Objects", "Media"}));
    clickMenuEntry("Cameras", Qt::NoModifier);
    // The plain click adds its kind to what the quick filters had checked. The buttons go off, yet
    // their kinds stay in force.
    EXPECT_EQ(checkedKinds(), (std::vector<std::string>{"Cameras", "Objects", "Media"}));
    EXPECT_FALSE(panel->quickFilterModels->isChecked());
    EXPECT_FALSE(panel->quickFilterMedia->isChecked());
    EXPECT_EQ(shownNames(), (std::vector<std::string>{"Camera", "Glass", "Cut"}));
}

TEST_F(SceneGraphWidgetDisplayTest, QuickFiltersCombineAndTheirEndShowsEveryKind)
{
    clickMenuEntry("Meshes", Qt::NoModifier); // hidden by the menu before
    ASSERT_EQ(shownNames(),
              (std::vector<std::string>{"Camera", "Material 2", "Matte", "Glass", "Cut"}));
    // The first quick filter replaces the menu's choice instead of narrowing it: Camera and Glass,
    // shown a moment ago, are now hidden.
    QTest::mouseClick(panel->quickFilterMaterials, Qt::LeftButton);
    EXPECT_EQ(shownNames(), (std::vector<std::string>{"Material 2", "Matte", "Cut"}));
    QTest::mouseClick(panel->quickFilterMedia, Qt::LeftButton);
    EXPECT_EQ(shownNames(), (std::vector<std::string>{"Material 2", "Matte", "Glass", "Cut"}));
    EXPECT_EQ(checkedKinds(), (std::vector<std::string>{"Materials", "Media"}));
    QTest::mouseClick(panel->quickFilterMaterials, Qt::LeftButton);
    QTest::mouseClick(panel->quickFilterMedia, Qt::LeftButton);
    // When the last quick filter goes off, every kind is checked again. Teapot is back although
    // Meshes had been unchecked by hand, so the earlier menu choice is not restored.
    EXPECT_EQ(shownNames(), kAll);
    EXPECT_EQ(checkedKinds().size(), 11u);
    EXPECT_EQ(tree()->styleSheet(), "");
}

TEST_F(SceneGraphWidgetDisplayTest, OneClickAnnouncesTheNodeOnceAndKeyboardMovesNothing)
{
    clickRow(rowNamed("Matte"));
    ASSERT_EQ(spy->count(), 1);
    const auto node = spy->at(0).at(0).value<Vestra::SceneNodeRef>();
    ASSERT_TRUE(node.nonNull());
    // Compared by pointer: the signal carries the root's own node, not a copy.
    EXPECT_EQ(node.getPointer(), root->nodes[2].getPointer());
    EXPECT_EQ(panel->getSelectedUID(), int32_t(root->nodes[2]->getUID()));

    tree()->setFocus();
    QTest::keyClick(tree(), Qt::Key_Down);
    // The key moves the tree's current row from 2 to 3, while the remembered UID and the signal
    // count stay with the clicked node. The tree's current row and getSelectedUID() can therefore
    // differ.
    EXPECT_EQ(tree()->currentIndex().row(), 3);
    EXPECT_EQ(spy->count(), 1);
    EXPECT_EQ(panel->getSelectedUID(), int32_t(root->nodes[2]->getUID()));

    // A second scene: one connection still, one announcement per click.
    panel->clear();
    EXPECT_EQ(panel->getSelectedUID(), -1);
    EXPECT_EQ(tree()->model(), nullptr);
    RootRef second = guitest::makePanelScene();
    panel->setRoot(second);
    spy->clear();
    clickRow(rowNamed("Teapot"));
    // A connection left over from the first root beside the new one would give a count of 2.
    ASSERT_EQ(spy->count(), 1);
    EXPECT_EQ(spy->at(0).at(0).value<Vestra::SceneNodeRef>().getPointer(),
              second->nodes[4].getPointer());
}

TEST_F(SceneGraphWidgetDisplayTest, SelectNodeShowsAHiddenNodeByResettingTheFiltersSilently)
{
    QTest::mouseClick(panel->quickFilterMaterials, Qt::LeftButton);
    QTest::keyClicks(panel->textFilter->searchBoxLineEdit, "MAT");
    // A row has to pass both filters: Cut gets past the kind switches but does not match the text.
    // Teapot is now hidden by kind and by text, so selectNode() has to lift both.
    ASSERT_EQ(shownNames(), (std::vector<std::string>{"Material 2", "Matte"}));
    spy->clear();

    const Vestra::SceneNodeUID teapot = root->nodes[4]->getUID();
    panel->selectNode(teapot);
    EXPECT_EQ(panel->textFilter->text(), "");
    EXPECT_FALSE(panel->quickFilterMaterials->isChecked());
    EXPECT_EQ(checkedKinds().size(), 11u);
    EXPECT_EQ(shownNames(), kAll);
    EXPECT_EQ(tree()->currentIndex().row(), 4);
    const QModelIndexList selected = tree()->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected[0].row(), 4);
    EXPECT_EQ(panel->getSelectedUID(), int32_t(teapot));
    // Selecting by program changes the tree and the remembered UID but sends no
    // currentNodeChanged.
    EXPECT_EQ(spy->count(), 0);
    EXPECT_EQ(tree()->styleSheet(), "");

    // -1 is remembered, and the selection stays.
    panel->selectNode(Vestra::SceneNodeUID(-1));
    // The remembered UID and the tree's selection part here: the panel reports -1 while Teapot's
    // row stays selected.
    EXPECT_EQ(panel->getSelectedUID(), -1);
    EXPECT_EQ(tree()->selectionModel()->selectedRows().size(), 1);
    // A UID no row carries is only remembered.
    panel->selectNode(999);
    EXPECT_EQ(panel->getSelectedUID(), 999);
    EXPECT_EQ(tree()->currentIndex().row(), 4);
    EXPECT_EQ(spy->count(), 0);
}

TEST_F(SceneGraphWidgetDisplayTest, NodesAddedOrRemovedShowAfterARefilterOnly)
{
    clickRow(rowNamed("Glass"));
    // Taken by position before the scene changes, as removing a node shifts those behind it.
    const Vestra::SceneNodeUID glass = root->nodes[3]->getUID();
    guitest::addNode(*root, 3, "Chrome");
    // The panel does not notice changes in the root by itself; the tree keeps its old rows until
    // refilter().
    EXPECT_EQ(shownNames(), kAll);
    panel->refilter();
    std::vector<std::string> more = kAll;
    more.push_back("Chrome");
    EXPECT_EQ(shownNames(), more);
    // The remembered node stays selected.
    EXPECT_EQ(tree()->currentIndex().data().toString(), "Glass");
    EXPECT_EQ(panel->getSelectedUID(), int32_t(glass));

    // A node removed: its row stays, empty, until the refilter. A click on it announces no
    // node and remembers the row's UID.
    const Vestra::SceneNodeUID matte = root->nodes[2]->getUID();
    ASSERT_TRUE(guitest::removeNode(*root, matte));
    // Six nodes from the start plus Chrome; the removed node still counts.
    ASSERT_EQ(tree()->model()->rowCount(), 7);
    EXPECT_EQ(tree()->model()->index(2, 0).data(), QVariant());
    spy->clear();
    // Addressed by row number, since the removed node's row has no name left for rowNamed() to
    // find.
    clickRow(tree()->model()->index(2, 0));
    ASSERT_EQ(spy->count(), 1);
    EXPECT_TRUE(spy->at(0).at(0).value<Vestra::SceneNodeRef>().isNull());
    EXPECT_EQ(panel->getSelectedUID(), int32_t(matte));
    panel->refilter();
    EXPECT_EQ(shownNames(),
              (std::vector<std::string>{"Camera", "Material 2", "Glass", "Teapot", "Cut", "Chrome"}));
    // The click made Matte the remembered node. The refilter finds no row with its UID, so nothing
    // is selected, unlike Glass before.
    EXPECT_FALSE(tree()->currentIndex().isValid());

    // A refilter under a filter that hides the new node keeps it hidden; the tint follows.
    panel->textFilter->searchBoxLineEdit->setText("Brass");
    // No node has this name yet, so the tree is empty and striped.
    EXPECT_TRUE(tree()->styleSheet().startsWith("background-image"));
    guitest::addNode(*root, 3, "Brass");
    panel->refilter();
    // The search text stays in force through the refilter: the new node matches it, the others
    // remain hidden, and the stripes give way to the plain tint.
    EXPECT_EQ(shownNames(), std::vector<std::string>{"Brass"});
    EXPECT_EQ(tree()->styleSheet(), "background-color: rgb(11, 22, 33)");
}

TEST_F(SceneGraphWidgetDisplayTest, WithoutARootTheWidgetsStillReact)
{
    panel->clear();
    QTest::mouseClick(panel->quickFilterMaterials, Qt::LeftButton);
    QTest::keyClicks(panel->textFilter->searchBoxLineEdit, "x");
    panel->refilter();
    panel->selectNode(3);
    EXPECT_EQ(tree()->model(), nullptr);
    // The text and the quick filter are set, but without a model the tree gets no tint.
    EXPECT_EQ(tree()->styleSheet(), "");
    // The next root resets what the widgets held.
    panel->setRoot(root);
    EXPECT_EQ(panel->textFilter->text(), "");
    EXPECT_FALSE(panel->quickFilterMaterials->isChecked());
    EXPECT_EQ(shownNames(), kAll);
}
