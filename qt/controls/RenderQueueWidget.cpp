/*
 * Shows a render queue in a tree view and turns button presses, selection changes and
 * double-clicks into edits or signals. The widget holds the queue itself and gives the model a
 * pointer to it, so a change made directly to the queue must be followed by a model refresh or
 * reset. A new selection runs through onSelectionChanged to showQueueItem, which builds an editor
 * on raw pointers to the selected items; code that may have removed items therefore has to drop
 * that editor. Edits made there return through onHaltConditionsChanged.
 */
#include "qt/controls/RenderQueueWidget.h"

#include "api/scene/SceneNodeRenderSettings.h"
#include "foundation/FileUtils.h"
#include "qt/controls/RenderQueueModel.h"
#include "qt/controls/UIRenderQueueItem.h"
#include "qt/editors/GroupHeader.h"
#include "qt/editors/RenderSettingsControl.h"
#include "qt/shell/QtUtils.h"

#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QSettings>
#include <QStringList>

#include <set>
#include <string>
#include <unordered_set>

RenderQueueWidget::RenderQueueWidget(QWidget* parent)
    : QWidget(parent), seed(0), model(nullptr), itemEditor(nullptr), overridesEditor(nullptr)
{
    // Registration lets these pointer types travel in a QVariant or through a queued connection.
    qRegisterMetaType<RenderQueueItem*>();
    qRegisterMetaType<std::vector<RenderQueueItem*>>();
    setupUi(this);

    // Members are constructed before the body runs, so the queue already exists when its address
    // is taken. The destructor keeps the matching order and deletes the model while the queue is
    // still alive.
    model = new RenderQueueModel(&queue, this);
    renderQueueListView->setModel(model);
    renderQueueListView->setColumnWidth(0, 16);
    renderQueueListView->setColumnWidth(1, 150);
    renderQueueListView->setColumnWidth(2, 75);
    renderQueueListView->setColumnWidth(3, 75);
    renderQueueListView->setUniformRowHeights(true);
    renderQueueListView->setItemsExpandable(false);

    // The view gets its selection model from setModel, so this connection has to come after it;
    // setting another model later would bring a new selection model without this connection.
    connect(renderQueueListView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &RenderQueueWidget::onSelectionChanged);
    // A move keeps the selection on the moved item without a selection signal; the buttons
    // follow its new row.
    connect(model, &QAbstractItemModel::rowsMoved, this,
            [this] { updateMoveButtons(renderQueueListView->selectionModel()->selectedRows()); });

    overridesEditor = new RenderSettingsControl(settingsGroupBoxContents);
    settingsGroupBoxContents->layout()->addWidget(overridesEditor);
    connect(overridesEditor, &BaseNodeEditor::nodeChanged, this,
            &RenderQueueWidget::queueOverrideSettingChanged);
    refreshOverridesEditor();

    // The header stands directly above the overrides it collapses.
    auto* header = new GroupHeader(this, QStringLiteral("Overrides"));
    // Inserting at the box's own index pushes the box down by one: with the box at 3, the header
    // takes 3 and the box moves to 4.
    verticalLayout_3->insertWidget(verticalLayout_3->indexOf(settingsGroupBox), header);
    connect(header, &GroupHeader::expandedChanged, settingsGroupBoxContents, &QWidget::setVisible);

    updateMoveButtons(QModelIndexList());
}

RenderQueueWidget::~RenderQueueWidget()
{
    // The children go after the queue: neither the editor nor the view may read it in between.
    if (itemEditor)
        itemEditor->forgetItems();
    // The view lets go of the model before the model is deleted. Left to Qt's parent ownership,
    // the model would go only in the QWidget destructor, after the queue member.
    renderQueueListView->setModel(nullptr);
    delete model;
    model = nullptr;
}

void RenderQueueWidget::setDefaultSeed(int32_t new_seed)
{
    // Used for scenes added from now on; nothing here touches items that are already queued.
    seed = new_seed;
    model->loadIcons();
}

void RenderQueueWidget::refreshAllRows()
{
    // Comes first because the caller may just have removed items that the editor still points to.
    dropStaleItemEditor();
    // A cleared or loaded queue has a new render-settings node: edits of the old one would be
    // lost.
    if (overridesEditor->getNode().getPointer() != queue.getRenderSettings().getPointer())
        refreshOverridesEditor();
    model->refreshAll();
    model->reset();
}

void RenderQueueWidget::refreshCurrentItemRow()
{
    model->refreshRow(int(queue.getCurrentIndex()));
}

void RenderQueueWidget::refreshItemEditor()
{
    dropStaleItemEditor();
    if (itemEditor)
        itemEditor->refresh();
}

void RenderQueueWidget::refreshOverridesEditor()
{
    overridesEditor->setNode(Vestra::SceneNodeRef(queue.getRenderSettings()));
}

void RenderQueueWidget::setSceneRenderSettings(const Vestra::SceneNodeRef& render_settings)
{
    model->setSceneRenderSettings(Vestra::SceneNodeRenderSettingsRef(
        dynamic_cast<Vestra::SceneNodeRenderSettings*>(render_settings.getPointer())));
}

// Items are compared by address only, so a pointer whose item is already gone is never followed
// here. One missing item is enough: with A and B in the editor and A and C in the queue, B is not
// found and the whole editor goes, although A still exists.
void RenderQueueWidget::dropStaleItemEditor()
{
    if (!itemEditor)
        return;
    std::unordered_set<const RenderQueueItem*> present;
    present.reserve(queue.size());
    for (const RenderQueueItem& item : queue.getItems())
        present.insert(&item);
    for (const RenderQueueItem* item : itemEditor->getItems())
        if (!present.count(item))
        {
            // The loop has to end with this call, since it walks the item list of the very editor
            // that is being dropped.
            showQueueItem(QList<RenderQueueItem*>());
            return;
        }
}

void RenderQueueWidget::showQueueItem(const QList<RenderQueueItem*>& items)
{
    if (itemEditor)
    {
        // The old editor gives up its item pointers before the layout is cleared, so it cannot
        // reach into the queue even if it outlives this call.
        itemEditor->forgetItems();
        itemEditor->hide();
    }
    // Cleared before the early return below, so that after an empty list the other methods see
    // that no editor is shown.
    itemEditor = nullptr;
    QtUtils::clearLayout(queueItemEditor->layout(), true);
    if (items.isEmpty())
        return;
    // The vector copies the pointers, not the items: the editor works on the queue's own records.
    itemEditor =
        new UIRenderQueueItem(this, std::vector<RenderQueueItem*>(items.begin(), items.end()));
    queueItemEditor->layout()->addWidget(itemEditor);
    connect(itemEditor, &UIRenderQueueItem::haltConditionsChanged, this,
            &RenderQueueWidget::onHaltConditionsChanged);
}

void RenderQueueWidget::onHaltConditionsChanged(std::vector<RenderQueueItem*> queue_items)
{
    model->refreshAll();
    const RenderQueueItem* current = queue.getCurrentItem();
    if (!current)
        return;
    // The signal goes out at most once per edit. If items 1, 2 and 3 were edited and 2 is current,
    // it carries 2 and the loop stops; if the current item was not among them, only the rows are
    // refreshed.
    for (RenderQueueItem* item : queue_items)
        if (item == current)
        {
            emit currentItemsHaltConditionsChanged(item);
            return;
        }
}

void RenderQueueWidget::on_btnAddScene_clicked()
{
    QSettings settings(QStringLiteral("Brume Technologies"), QStringLiteral("Vestra Renderer"));
    const QString start =
        settings.value(QStringLiteral("mainwindow/lastFileSelectDir"), QDir::homePath()).toString();
    const QStringList paths = QFileDialog::getOpenFileNames(
        this, tr("Open Scene"), start, tr("Scene Files (*.vrs *.pvrs *.vrm *.pvrm)"));
    bool first = true;
    // A cancelled dialog gives an empty list, so nothing is added and the stored directory stays
    // as it was.
    for (const QString& path : paths)
    {
        if (path.isNull())
            continue;
        const std::string p = QtUtils::toStdString(path);
        // Only the first path's directory is stored, as the place where the next dialog opens.
        if (first)
        {
            settings.setValue(QStringLiteral("mainwindow/lastFileSelectDir"),
                              QtUtils::toQString(FileUtils::getDirectory(p)));
            first = false;
        }
        queue.addScene(p, seed, -1.0, -1.0);
    }
    model->reset();
    // The reset dropped the selection without a signal, so onSelectionChanged does not run and the
    // buttons must be updated by hand.
    updateMoveButtons(renderQueueListView->selectionModel()->selectedRows());
}

void RenderQueueWidget::on_btnRemoveScene_clicked()
{
    // The selection lists an index for each selected cell, so one row turns up once per column.
    // The set reduces that to distinct rows: row 2 selected across four columns gives just {2}.
    std::set<size_t> rows;
    for (const QModelIndex& index : renderQueueListView->selectionModel()->selectedIndexes())
        if (index.isValid())
            rows.insert(size_t(index.row()));
    // A single row takes the path that tells the user when it is the current item. Other counts,
    // zero included, go to the queue as a set.
    if (rows.size() == 1)
        removeSingleItem(int(*rows.begin()));
    else
        queue.removeItems(rows);
    // Done whether or not anything was removed: the reset below clears the selection, and the
    // editor goes with it.
    showQueueItem(QList<RenderQueueItem*>());
    model->refreshAll();
    model->reset();
    updateMoveButtons(renderQueueListView->selectionModel()->selectedRows());
}

void RenderQueueWidget::removeSingleItem(int row)
{
    if (!renderQueueListView->currentIndex().isValid() || row < 0)
        return;
    RenderQueueItem* item = queue.getItem(size_t(row));
    if (!item)
        return;
    // The current item stays in the queue; the box is modal, and the caller refreshes the view
    // after it closes.
    if (item == queue.getCurrentItem())
    {
        QMessageBox box;
        box.setText(tr("You cannot remove the current item from the queue."));
        box.exec();
        return;
    }
    queue.removeItem(size_t(row));
}

void RenderQueueWidget::on_btnMoveItemUp_clicked()
{
    const QModelIndex current = renderQueueListView->currentIndex();
    if (!current.isValid() || current.row() <= 0)
        return;
    const int r = current.row();
    model->moveItem(r, r - 1);
    model->refreshAll();
    // Keeping the current index on the moved item lets repeated presses carry the same item
    // further up.
    renderQueueListView->setCurrentIndex(model->index(r - 1, current.column()));
    updateMoveButtons(renderQueueListView->selectionModel()->selectedRows());
}

void RenderQueueWidget::on_btnMoveItemDown_clicked()
{
    const QModelIndex current = renderQueueListView->currentIndex();
    if (!current.isValid() || queue.size() == 0 || current.row() >= int(queue.size()) - 1)
        return;
    const int r = current.row();
    // The destination is the row the item is put in front of, counted before it leaves its place.
    // Moving row 1 down means going in front of row 3, and once row 1 is vacated the item stands
    // at row 2, which is r + 1.
    model->moveItem(r, r + 2);
    model->refreshAll();
    renderQueueListView->setCurrentIndex(model->index(r + 1, current.column()));
    updateMoveButtons(renderQueueListView->selectionModel()->selectedRows());
}

// Moving needs exactly one selected row and at least two items. Of three items, row 0 can only go
// down, row 2 only up, and row 1 both ways.
void RenderQueueWidget::updateMoveButtons(const QModelIndexList& selected_rows)
{
    if (selected_rows.size() == 1 && selected_rows.front().isValid() && queue.size() > 1)
    {
        const int row = selected_rows.front().row();
        btnMoveItemUp->setEnabled(row != 0);
        btnMoveItemDown->setEnabled(row != int(queue.size()) - 1);
        return;
    }
    btnMoveItemUp->setEnabled(false);
    btnMoveItemDown->setEnabled(false);
}

void RenderQueueWidget::onSelectionChanged(const QItemSelection&, const QItemSelection&)
{
    // The signal's arguments hold only what changed, so the full selection is read from the
    // selection model; asking for rows gives one index per row.
    const QModelIndexList rows = renderQueueListView->selectionModel()->selectedRows(0);
    updateMoveButtons(rows);
    QList<RenderQueueItem*> items;
    for (const QModelIndex& index : rows)
        if (RenderQueueItem* item = queue.getItem(size_t(index.row())))
            items.append(item);
    showQueueItem(items);
}

void RenderQueueWidget::on_renderQueueListView_doubleClicked(const QModelIndex& index)
{
    if (!index.isValid() || index.row() < 0)
        return;
    // Only announces the wish to switch: the queue's current item is not changed here.
    if (RenderQueueItem* item = queue.getItem(size_t(index.row())))
        emit changeCurrentScene(item);
}
