// The render-queue panel on the display: its form, adding scenes through the file dialog,
// removing, moving by button and by drop, the item editor it shows for the selection, the three
// signals and the overrides section.

#include "qt/controls/RenderQueueWidget.h"

#include "api/scene/SceneNodeRenderSettings.h"
#include "qt/controls/RenderQueueModel.h"
#include "qt/controls/UIRenderQueueItem.h"
#include "qt/editors/GroupHeader.h"
#include "qt/editors/RenderSettingsControl.h"
#include "tests/qt/support/DialogCloser.h"
#include "tests/qt/support/DragDrop.h"
#include "tests/qt/support/GuiTestEnvironment.h"
#include "tests/qt/support/QtMessageRecorder.h"
#include "tests/qt/support/Wait.h"

#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace
{

// Shows a real panel for each test and drives it with clicks, while tests read the result back
// from the queue, the model and the editor. The model tester runs in fatal mode, so a change the
// model signals inconsistently aborts the run at once instead of failing one expectation. Helpers
// that use ASSERT return from the helper alone; the calling test goes on.
class RenderQueueWidgetDisplayTest : public ::testing::Test
{
protected:
    // Qt replaces the XXXXXX of the template with characters that make the folder unique, so T
    // differs between tests and no scene file is left over from another one.
    RenderQueueWidgetDisplayTest() : dir(guitest::programFolder() + "/T_XXXXXX")
    {
        EXPECT_TRUE(QDir::setCurrent(guitest::resourcesDir()));
        // A signal spy can only record arguments whose type is registered; the tests below read
        // RenderQueueItem pointers out of their spies.
        qRegisterMetaType<RenderQueueItem*>();
        T = dir.path();
        panel = std::make_unique<RenderQueueWidget>();
        tester = std::make_unique<QAbstractItemModelTester>(
            panel->getModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
        panel->resize(446, 700);
        panel->show();
        // Clicks and row rectangles need a laid-out window, so the tests start once it is exposed.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(panel.get(), guitest::minimum_wait_ms));
    }

    ~RenderQueueWidgetDisplayTest() override
    {
        // The tester listens to the panel's model, so it goes before the panel.
        tester.reset();
        panel.reset();
        // No event loop runs between tests, so widgets handed to deleteLater would outlive this
        // one; their deletion is carried out here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QDir::setCurrent(previous_current);
    }

    RenderQueue& queue() { return panel->getRenderQueue(); }
    QTreeView* view() { return panel->renderQueueListView; }

    // Adds the scenes a.vrs, b.vrs, ... as the main window would, and refreshes the panel.
    void fill(int n)
    {
        for (int i = 0; i < n; ++i)
            queue().addScene("/scenes/" + std::string(1, char('a' + i)) + ".vrs", 1, -1, -1);
        panel->refreshAllRows();
    }

    // The queue's order as one letter per item. "/scenes/" is 8 characters long, so character 8 is
    // the letter: "/scenes/b.vrs" gives "b". Meant for scenes added by fill, not for paths chosen
    // in the dialog.
    std::string order()
    {
        std::string out;
        for (size_t i = 0; i < queue().size(); ++i)
            out += queue().getItem(i)->scene_path.substr(8, 1);
        return out;
    }

    // Clicks the row's scene cell; with Ctrl held, adds it to the selection.
    void clickRow(int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // visualRect answers in viewport coordinates, which is why the click goes to the viewport
        // and not to the view. A row the model does not have gives an invalid rectangle and stops
        // here.
        const QRect rect = view()->visualRect(panel->getModel()->index(row, 1));
        ASSERT_TRUE(rect.isValid()) << row;
        QTest::mouseClick(view()->viewport(), Qt::LeftButton, modifiers, rect.center());
    }

    // Row numbers in ascending order. The selection model lists them in no promised order, so they
    // are sorted to compare with a plain list whatever the order of clicks.
    std::vector<int> selectedRows()
    {
        std::vector<int> rows;
        for (const QModelIndex& i : view()->selectionModel()->selectedRows())
            rows.push_back(i.row());
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    // The items the editor writes to, as pointers into the queue; an empty list also stands for
    // having no editor, so tests that care check getItemEditor as well.
    std::vector<RenderQueueItem*> editedItems()
    {
        return panel->getItemEditor() ? panel->getItemEditor()->getItems()
                                      : std::vector<RenderQueueItem*>();
    }

    // The row whose first column shows the current marker; -1 when none.
    int markedRow()
    {
        for (int row = 0; row < panel->getModel()->rowCount(); ++row)
            if (!panel->getModel()->index(row, 0).data(Qt::DecorationRole).value<QIcon>().isNull())
                return row;
        return -1;
    }

    // Whether up and down are enabled, in that order.
    std::pair<bool, bool> moveButtons()
    {
        return {panel->btnMoveItemUp->isEnabled(), panel->btnMoveItemDown->isEnabled()};
    }

    // Creates an empty file and its missing parent folders. The dialog under test picks existing
    // files, so a chosen path has to be on disk.
    void makeFile(const QString& path)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    }

    QTemporaryDir dir;
    QString T;
    // Read by the member initialiser, which runs before the constructor body changes the current
    // folder; the destructor goes back to it before dir deletes the temporary folder.
    QString previous_current = QDir::currentPath();
    std::unique_ptr<RenderQueueWidget> panel;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

} // namespace

TEST_F(RenderQueueWidgetDisplayTest, ItsForm)
{
    {
        // Every slot named after a widget's signal found its signal.
        guitest::QtMessageRecorder messages;
        // The fixture's panel was built before the recorder existed, so a second one is
        // constructed under it. Qt warns during construction when a slot named on_widget_signal
        // matches nothing.
        RenderQueueWidget another;
        EXPECT_TRUE(messages.warnings().isEmpty()) << messages.warnings().join("\n").toStdString();
    }
    EXPECT_EQ(panel->objectName(), "RenderQueueWidget");
    EXPECT_EQ(panel->btnAddScene->text(), "Add Scene(s)");
    EXPECT_EQ(panel->btnRemoveScene->text(), "Remove Scene(s)");
    EXPECT_EQ(panel->btnMoveItemUp->toolTip(), "Move item up");
    EXPECT_EQ(panel->btnMoveItemDown->toolTip(), "Move item down");
    EXPECT_EQ(panel->btnMoveItemUp->iconSize(), QSize(12, 12));
    EXPECT_FALSE(panel->btnMoveItemUp->icon().isNull());
    EXPECT_FALSE(panel->btnMoveItemDown->icon().isNull());
    EXPECT_EQ(panel->btnAddScene->maximumWidth(), 120);

    // Top to bottom: the buttons, the view, the item editor's place, the header directly above
    // the overrides it collapses, the overrides and a spacer.
    QVBoxLayout* layout = panel->verticalLayout_3;
    // Stops the test on a wrong count, since itemAt returns null past the end and the lines below
    // use its result at once.
    ASSERT_EQ(layout->count(), 6);
    EXPECT_EQ(layout->itemAt(0)->widget(), panel->widget);
    EXPECT_EQ(layout->itemAt(1)->widget(), panel->renderQueueListView);
    EXPECT_EQ(layout->itemAt(2)->widget(), panel->queueItemEditor);
    // The header is reached by its place in the layout, and the cast proves that the widget there
    // is a GroupHeader.
    auto* header = qobject_cast<GroupHeader*>(layout->itemAt(3)->widget());
    ASSERT_TRUE(header);
    EXPECT_EQ(header->checkBox->text(), "Overrides");
    EXPECT_TRUE(header->isExpanded());
    EXPECT_EQ(layout->itemAt(4)->widget(), panel->settingsGroupBox);
    EXPECT_TRUE(layout->itemAt(5)->spacerItem());
    EXPECT_EQ(panel->getOverridesEditor()->parentWidget(), panel->settingsGroupBoxContents);

    QTreeView* v = view();
    EXPECT_EQ(v->dragDropMode(), QAbstractItemView::InternalMove);
    EXPECT_EQ(v->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_EQ(v->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_FALSE(v->rootIsDecorated());
    EXPECT_TRUE(v->uniformRowHeights());
    EXPECT_EQ(v->minimumHeight(), 300);
    EXPECT_EQ(v->header()->minimumSectionSize(), 10);
    fill(2);
    // The widths are the panel's and outlive a refresh; the last column takes the rest.
    EXPECT_TRUE(v->header()->stretchLastSection());
    // The first round looks at the widths after fill, the second after one more refresh. Of the
    // panel's 446 pixels the fixed columns take 16 + 150 + 75 = 241, which leaves at most 205 for
    // the last one, well over its 75.
    for (int round = 0; round < 2; ++round)
    {
        EXPECT_EQ(v->columnWidth(0), 16);
        EXPECT_EQ(v->columnWidth(1), 150);
        EXPECT_EQ(v->columnWidth(2), 75);
        EXPECT_GE(v->columnWidth(3), 75);
        panel->refreshAllRows();
    }
    // There are two items but no selection, so neither direction is offered.
    EXPECT_EQ(moveButtons(), std::make_pair(false, false));
}

TEST_F(RenderQueueWidgetDisplayTest, AddScenesAppendsQueuedItemsAndRemembersTheFirstFilesFolder)
{
    makeFile(T + "/a/b/c.vrs");
    makeFile(T + "/d/e.vrs");
    makeFile(T + QString::fromUtf8("/ä ö/Zürich.vrm"));
    // Builds the answer to one file dialog: it checks the dialog's set-up, types the paths and
    // accepts. The paths are captured by value because the returned handler outlives the list
    // passed in.
    const auto choose = [](const QStringList& paths)
    {
        return [paths](QWidget* w)
        {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            ASSERT_TRUE(dialog);
            EXPECT_EQ(dialog->windowTitle(), "Open Scene");
            EXPECT_EQ(dialog->nameFilters(),
                      QStringList("Scene Files (*.vrs *.pvrs *.vrm *.pvrm)"));
            EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFiles);
            // This is the object name of the name field in Qt's own file dialog; a native dialog
            // has no such child and would fail the next line.
            auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
            ASSERT_TRUE(name);
            // Several files are typed as quoted names separated by spaces, as in "/x/a.vrs"
            // "/x/b.vrs", so blanks inside a path do not split it.
            QString text;
            for (const QString& p : paths)
                text += "\"" + p + "\" ";
            name->setText(text);
            // QFileDialog declares accept protected while QDialog has it public; through the base
            // pointer the call compiles and, being virtual, still runs the file dialog's version.
            static_cast<QDialog*>(dialog)->accept();
        };
    };
    // Before the seed is given, added scenes get seed 0.
    {
        guitest::DialogCloser closer;
        // The answer is set before the click, because click does not return until the dialog is
        // closed.
        closer.answerWith(choose({T + "/a/b/c.vrs", T + "/d/e.vrs"}));
        panel->btnAddScene->click();
    }
    ASSERT_EQ(queue().size(), 2u);
    EXPECT_EQ(QSettings("Brume Technologies", "Vestra Renderer")
                  .value("mainwindow/lastFileSelectDir")
                  .toString(),
              T + "/a/b");
    // The first scene added to an empty queue becomes the current item; the second does not take
    // its place.
    EXPECT_EQ(queue().getCurrentItem(), queue().getItem(0));
    for (size_t i = 0; i < 2; ++i)
    {
        const RenderQueueItem& item = *queue().getItem(i);
        EXPECT_EQ(item.seed, 0);
        // -1 stands for no limit, which the last column words as "Not halting".
        EXPECT_EQ(item.halt_spp, -1.0);
        EXPECT_EQ(item.halt_time, -1.0);
        EXPECT_EQ(item.output_path, "");
        EXPECT_EQ(panel->getModel()->index(int(i), 2).data().toString(), "Queued");
        EXPECT_EQ(panel->getModel()->index(int(i), 3).data().toString(), "Not halting");
    }
    EXPECT_EQ(queue().getItem(0)->scene_path, (T + "/a/b/c.vrs").toStdString());
    EXPECT_EQ(queue().getItem(1)->scene_path, (T + "/d/e.vrs").toStdString());
    EXPECT_EQ(view()->model()->rowCount(), 2);
    EXPECT_TRUE(selectedRows().empty());
    EXPECT_EQ(moveButtons(), std::make_pair(false, false));

    // The seed also loads the icons: the first item is marked current.
    EXPECT_EQ(markedRow(), -1);
    panel->setDefaultSeed(7);
    EXPECT_EQ(markedRow(), 0);
    // Opens an editor for the second item, so that the next addition can show what happens to an
    // open editor.
    clickRow(1);
    ASSERT_EQ(editedItems().size(), 1u);
    {
        guitest::DialogCloser closer;
        closer.answerWith(choose({T + QString::fromUtf8("/ä ö/Zürich.vrm")}));
        panel->btnAddScene->click();
    }
    ASSERT_EQ(queue().size(), 3u);
    EXPECT_EQ(queue().getItem(2)->seed, 7);
    // The scene column shows the file name alone, and the letters outside ASCII survive the way
    // through the dialog and the queue's std::string.
    EXPECT_EQ(panel->getModel()->index(2, 1).data().toString(), QString::fromUtf8("Zürich.vrm"));
    EXPECT_EQ(QSettings("Brume Technologies", "Vestra Renderer")
                  .value("mainwindow/lastFileSelectDir")
                  .toString(),
              T + QString::fromUtf8("/ä ö"));
    // The selection is gone with the reset, without a selection signal: the editor stays.
    EXPECT_TRUE(selectedRows().empty());
    EXPECT_EQ(moveButtons(), std::make_pair(false, false));
    EXPECT_EQ(editedItems(), std::vector<RenderQueueItem*>({queue().getItem(1)}));

    // A cancelled dialog adds nothing.
    {
        guitest::DialogCloser closer;
        closer.answer(QMessageBox::RejectRole);
        panel->btnAddScene->click();
    }
    EXPECT_EQ(queue().size(), 3u);
}

TEST_F(RenderQueueWidgetDisplayTest, TheCurrentItemIsNeverRemoved)
{
    fill(5);
    // Alone, it is refused with the message.
    clickRow(0);
    {
        guitest::DialogCloser closer;
        closer.answer(QMessageBox::AcceptRole);
        panel->btnRemoveScene->click();
        // Exactly one dialog must have appeared; the check also guards the indexing below.
        ASSERT_EQ(closer.seen().size(), 1u);
        EXPECT_EQ(closer.seen()[0].kind, "QMessageBox");
        EXPECT_EQ(closer.seen()[0].text, "You cannot remove the current item from the queue.");
    }
    EXPECT_EQ(order(), "abcde");
    // The refused removal has its effect on the panel too: row 0 alone had offered "down", and now
    // the editor is gone and both buttons are off.
    EXPECT_EQ(panel->getItemEditor(), nullptr);
    EXPECT_EQ(moveButtons(), std::make_pair(false, false));

    // Among others it is skipped silently.
    clickRow(0);
    // Rows 0, 2 and 4 hold a, c and e. With a being current, c and e go and "abcde" becomes "abd".
    // No closer is set up for this click, since no message is expected.
    clickRow(2, Qt::ControlModifier);
    clickRow(4, Qt::ControlModifier);
    EXPECT_EQ(selectedRows(), std::vector<int>({0, 2, 4}));
    panel->btnRemoveScene->click();
    EXPECT_EQ(order(), "abd");
    EXPECT_EQ(queue().getCurrentItem(), queue().getItem(0));
    EXPECT_EQ(panel->getItemEditor(), nullptr);
    EXPECT_TRUE(selectedRows().empty());
    EXPECT_EQ(moveButtons(), std::make_pair(false, false));

    // Another single item goes.
    clickRow(1);
    // Row 1 is now b, the rows having closed up after the last removal, so "abd" becomes "ad".
    panel->btnRemoveScene->click();
    EXPECT_EQ(order(), "ad");
    EXPECT_EQ(view()->model()->rowCount(), 2);
    // Dropped editors are deleted later; once that has run, none may remain among the children of
    // their place in the panel.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(panel->queueItemEditor->findChildren<UIRenderQueueItem*>().isEmpty());
}

TEST_F(RenderQueueWidgetDisplayTest, TheMoveButtonsFollowTheSelection)
{
    fill(3);
    // A single row can move wherever it has a neighbour: the first down, the last up, the middle
    // one both ways. Two rows, even adjacent ones, and no row at all offer neither.
    const struct
    {
        std::vector<int> rows;
        std::pair<bool, bool> enabled; // up, down
    } cases[] = {{{0}, {false, true}},     {{2}, {true, false}},     {{1}, {true, true}},
                 {{0, 1}, {false, false}}, {{1, 2}, {false, false}}, {{}, {false, false}}};
    for (const auto& c : cases)
    {
        // Each case starts from nothing selected, then clicks its first row plainly and adds the
        // others with Ctrl.
        view()->clearSelection();
        for (size_t i = 0; i < c.rows.size(); ++i)
            clickRow(c.rows[i], i == 0 ? Qt::NoModifier : Qt::ControlModifier);
        EXPECT_EQ(selectedRows(), c.rows);
        EXPECT_EQ(moveButtons(), c.enabled) << c.rows.size();
    }
    // The only row is first and last at once, so it has nowhere to go.
    queue().clear();
    fill(1);
    clickRow(0);
    EXPECT_EQ(moveButtons(), std::make_pair(false, false));
}

TEST_F(RenderQueueWidgetDisplayTest, MovingTheCurrentItemKeepsItCurrentAndSelected)
{
    // Setting the seed loads the icons; without it markedRow would return -1 throughout.
    panel->setDefaultSeed(1);
    fill(3);
    // Held as a pointer, so the checks below show that the same item object moved and that the
    // editor still edits it, not an equal copy.
    RenderQueueItem* a = queue().getItem(0);
    clickRow(0);
    panel->btnMoveItemDown->click();
    EXPECT_EQ(order(), "bac");
    EXPECT_EQ(queue().getCurrentItem(), a);
    // Being current belongs to the item and not to the place: the index goes from 0 to 1 with it.
    EXPECT_EQ(queue().getCurrentIndex(), 1u);
    EXPECT_EQ(markedRow(), 1);
    EXPECT_EQ(selectedRows(), std::vector<int>({1}));
    EXPECT_EQ(view()->currentIndex().row(), 1);
    EXPECT_EQ(editedItems(), std::vector<RenderQueueItem*>({a}));
    // From the middle of three both ways are open, without a new click: the buttons are brought up
    // to date by the move itself.
    EXPECT_EQ(moveButtons(), std::make_pair(true, true));
    panel->btnMoveItemDown->click();
    EXPECT_EQ(order(), "bca");
    EXPECT_EQ(markedRow(), 2);
    EXPECT_EQ(moveButtons(), std::make_pair(true, false));
    // At the bottom the button does nothing.
    panel->btnMoveItemDown->setEnabled(true);
    panel->btnMoveItemDown->click();
    EXPECT_EQ(order(), "bca");
    // Two steps up undo the two steps down: "bca", "bac", "abc".
    panel->btnMoveItemUp->click();
    panel->btnMoveItemUp->click();
    EXPECT_EQ(order(), "abc");
    EXPECT_EQ(markedRow(), 0);
    EXPECT_EQ(selectedRows(), std::vector<int>({0}));
    EXPECT_EQ(editedItems(), std::vector<RenderQueueItem*>({a}));
    EXPECT_EQ(moveButtons(), std::make_pair(false, true));
}

TEST_F(RenderQueueWidgetDisplayTest, ADropMovesTheItemAndTheSelectionAndEditorFollowIt)
{
    fill(5);
    RenderQueueItem* b = queue().getItem(1);
    clickRow(1);
    ASSERT_EQ(editedItems(), std::vector<RenderQueueItem*>({b}));
    RenderQueueModel* model = panel->getModel();
    const QModelIndexList dragged = view()->selectionModel()->selectedIndexes();
    // One index for each of the row's four columns, as a drag of a whole row passes them.
    ASSERT_EQ(dragged.size(), 4);
    // Onto the item at row 4: in front of it.
    EXPECT_TRUE(
        guitest::dropItems(*model, dragged, *model, Qt::MoveAction, -1, -1, model->index(4, 0)));
    // b leaves row 1 first, which moves e from row 4 up to row 3. Landing in front of e therefore
    // puts b at row 3, not 4.
    EXPECT_EQ(order(), "acdbe");
    EXPECT_EQ(selectedRows(), std::vector<int>({3}));
    EXPECT_EQ(view()->currentIndex().row(), 3);
    EXPECT_EQ(editedItems(), std::vector<RenderQueueItem*>({b}));
    EXPECT_EQ(moveButtons(), std::make_pair(true, true));
    // The editor still edits the item it names.
    panel->getItemEditor()->haltSppSpin->setValue(64);
    EXPECT_EQ(b->halt_spp, 64.0);
    EXPECT_EQ(model->index(3, 3).data().toString(), "0.0 / 64.0 spp");

    // Onto the empty area: to the end.
    EXPECT_TRUE(guitest::dropItems(*model, view()->selectionModel()->selectedIndexes(), *model,
                                   Qt::MoveAction, -1, -1, QModelIndex()));
    // With no row, no column and no parent given, the drop appends: b goes from row 3 to row 4,
    // where only "up" is left.
    EXPECT_EQ(order(), "acdeb");
    EXPECT_EQ(selectedRows(), std::vector<int>({4}));
    EXPECT_EQ(moveButtons(), std::make_pair(true, false));
}

TEST_F(RenderQueueWidgetDisplayTest, ADoubleClickAsksForTheItemAsCurrentScene)
{
    fill(3);
    QSignalSpy spy(panel.get(), &RenderQueueWidget::changeCurrentScene);
    // Watches the view as well, so that a failure tells whether the double-click was not
    // recognised or the panel did not pass it on.
    QSignalSpy vspy(view(), &QAbstractItemView::doubleClicked);
    const QRect rect = view()->visualRect(panel->getModel()->index(2, 1));
    // A double-click is a press, a release, then the double-click's own press.
    QTest::mouseClick(view()->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    QTest::mouseDClick(view()->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    EXPECT_EQ(vspy.count(), 1);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).value<RenderQueueItem*>(), queue().getItem(2));
    // Below the rows nothing is asked.
    const QPoint below(rect.center().x(), view()->viewport()->height() - 5);
    // The view is at least 300 pixels high, so with three rows a point 5 pixels above its bottom
    // edge lies on no item.
    QTest::mouseClick(view()->viewport(), Qt::LeftButton, Qt::NoModifier, below);
    QTest::mouseDClick(view()->viewport(), Qt::LeftButton, Qt::NoModifier, below);
    // Still the one request from the row above.
    EXPECT_EQ(spy.count(), 1);
}

TEST_F(RenderQueueWidgetDisplayTest, HaltEditsOfTheCurrentItemAreAnnouncedOnce)
{
    fill(4);
    QSignalSpy spy(panel.get(), &RenderQueueWidget::currentItemsHaltConditionsChanged);
    // Counts the model's change signals, to see that an edit of two items refreshes the rows with
    // a single signal.
    QSignalSpy changed(panel->getModel(), &QAbstractItemModel::dataChanged);
    // Not touching the current item: the rows are refreshed, nothing is announced.
    clickRow(1);
    clickRow(3, Qt::ControlModifier);
    // One change in the editor is written to both selected items; neither is item 0, the current
    // one.
    panel->getItemEditor()->haltTimeSpin->setValue(30);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(panel->getModel()->index(3, 3).data().toString(), "0.0 / 30.0 s");
    // With the current item among them: once, with it.
    clickRow(2);
    // The current item is clicked second of three, so finding it cannot depend on its being the
    // first or last one clicked.
    clickRow(0, Qt::ControlModifier);
    clickRow(1, Qt::ControlModifier);
    panel->getItemEditor()->haltSppSpin->setValue(100);
    // Three items were changed but the signal comes once, carrying the current item and not one of
    // the others.
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).value<RenderQueueItem*>(), queue().getItem(0));
    // The seed is no halt condition.
    panel->getItemEditor()->seedSpin->setValue(3);
    EXPECT_EQ(spy.count(), 1);
}

TEST_F(RenderQueueWidgetDisplayTest, TheOverridesEditTheQueuesNodeAndCollapse)
{
    QSignalSpy spy(panel.get(), &RenderQueueWidget::queueOverrideSettingChanged);
    RenderSettingsControl* overrides = panel->getOverridesEditor();
    // Finds the override row for the halting sample count afresh. Rows replaced by a refresh may
    // still be waiting for deletion, so those are deleted first, or a stale one could be found.
    const auto haltRow = [&]
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        DoubleSettingWidget* found = nullptr;
        for (DoubleSettingWidget* row : overrides->findChildren<DoubleSettingWidget*>())
            if (row->key.toStdString() == "halt_samples_per_pixel")
                found = row;
        return found;
    };
    // The editor works on the queue's own settings node, not on a copy; the comparison is by
    // pointer.
    EXPECT_EQ(overrides->getNode().getPointer(), queue().getRenderSettings().getPointer());
    DoubleSettingWidget* halt = haltRow();
    ASSERT_TRUE(halt);
    halt->override_box->click();
    // Switching the override on is one announcement, and changing its value to 50 is the second.
    EXPECT_EQ(spy.count(), 1);
    halt->value_box->setValue(50);
    EXPECT_EQ(spy.count(), 2);
    EXPECT_TRUE(queue().getRenderSettings()->halt_samples_per_pixel.is_set);
    EXPECT_EQ(queue().getRenderSettings()->halt_samples_per_pixel.value, 50.0);

    auto* header = panel->findChild<GroupHeader*>();
    ASSERT_TRUE(header);
    EXPECT_TRUE(panel->settingsGroupBoxContents->isVisible());
    header->checkBox->click();
    EXPECT_FALSE(panel->settingsGroupBoxContents->isVisible());
    EXPECT_FALSE(overrides->isVisible());
    header->checkBox->click();
    EXPECT_TRUE(panel->settingsGroupBoxContents->isVisible());
    // Collapsing and expanding changes no setting and so announces nothing.
    EXPECT_EQ(spy.count(), 2);

    // A cleared queue has fresh settings, which the editor shows and edits after the refresh.
    queue().clear();
    panel->refreshAllRows();
    EXPECT_EQ(overrides->getNode().getPointer(), queue().getRenderSettings().getPointer());
    // The rows may have been rebuilt for the new node, so the old pointer must not be used any
    // more.
    halt = haltRow();
    ASSERT_TRUE(halt);
    EXPECT_FALSE(halt->override_box->isChecked());
    halt->override_box->click();
    halt->value_box->setValue(20);
    EXPECT_EQ(queue().getRenderSettings()->halt_samples_per_pixel.value, 20.0);
    // The two edits above bring 2 to 4; clearing the queue and refreshing the panel added none.
    EXPECT_EQ(spy.count(), 4);
}

TEST_F(RenderQueueWidgetDisplayTest, AnEditorWhoseItemsLeftTheQueueIsDropped)
{
    fill(3);
    clickRow(1);
    clickRow(2, Qt::ControlModifier);
    // Turns null when the widget is destroyed, which lets the test tell an editor the panel has
    // let go of from one already deleted.
    QPointer<UIRenderQueueItem> editor = panel->getItemEditor();
    ASSERT_TRUE(editor);
    // Items that stay keep their editor through a refresh.
    queue().getItem(1)->setStatus(1, "Rendering");
    panel->refreshAllRows();
    panel->refreshItemEditor();
    // The very same widget, so an edit in progress is not interrupted by a status change.
    EXPECT_EQ(panel->getItemEditor(), editor.data());

    // The main window clears the queue without showQueueItem first.
    queue().clear();
    panel->refreshAllRows();
    // Until this call the editor still names items the queue no longer holds; the refresh is what
    // detaches it.
    panel->refreshItemEditor();
    EXPECT_EQ(panel->getItemEditor(), nullptr);
    ASSERT_TRUE(editor); // deleted later
    // The widget lives on until deferred deletion runs, so its item list has to be empty for a
    // late edit to have nothing to write to.
    EXPECT_TRUE(editor->getItems().empty());
    EXPECT_FALSE(editor->isVisible());
    editor->haltSppSpin->setValue(5); // writes into nothing
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(editor);

    // showQueueItem with an empty list leaves no editor either.
    fill(2);
    clickRow(0);
    ASSERT_TRUE(panel->getItemEditor());
    panel->showQueueItem({});
    EXPECT_EQ(panel->getItemEditor(), nullptr);
    // With no editor to refresh, the call must simply return.
    panel->refreshItemEditor();
}
