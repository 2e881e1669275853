#pragma once

#include "api/scene/SceneNode.h"
#include "driver/RenderQueue.h"
#include "ui_RenderQueueWidget.h"

#include <QItemSelection>
#include <QList>
#include <QModelIndex>
#include <QModelIndexList>
#include <QWidget>

#include <cstdint>
#include <vector>

class RenderQueueModel;
class RenderSettingsControl;
class UIRenderQueueItem;

// The render-queue panel: the queue's items with their progress in a tree view, buttons to add
// scenes, remove items and move the selected item, the editor of the selected items, and the
// "Overrides" editor of the queue's own render settings, whose set values override every scene's.
// It owns the queue; the main window reads and changes the queue directly and then calls the
// refresh operations. The panel reports a double-click on an item, a halt-condition edit that
// touches the current item, and an override edit.
//
// The item editor edits records of the queue: the panel drops it whenever items it edits may be
// gone (a removal, showQueueItem, and a refresh that finds one of them no longer in the queue).
class RenderQueueWidget : public QWidget, public Ui_RenderQueueWidget
{
    Q_OBJECT

public:
    explicit RenderQueueWidget(QWidget* parent = nullptr);
    ~RenderQueueWidget() override;

    RenderQueue& getRenderQueue() { return queue; }
    // The seed of the items the panel adds; also loads the model's icons (the main window calls
    // it once while it sets up).
    void setDefaultSeed(int32_t seed);
    // Announces every row and resets the view, which forgets its selection without a selection
    // signal. An item editor whose items are not all in the queue any more is dropped, and the
    // overrides editor is bound to the queue's render settings when the queue has new ones.
    void refreshAllRows();
    // Announces the current item's row.
    void refreshCurrentItemRow();
    // Fills the item editor again, when one is shown.
    void refreshItemEditor();
    // Binds the overrides editor to the queue's render settings afresh (the panel binds it at
    // construction).
    void refreshOverridesEditor();
    // The render settings of the scene loaded for the current item (null allowed; a node of
    // another type counts as null), whose halt values the progress column shows.
    void setSceneRenderSettings(const Vestra::SceneNodeRef& render_settings);

    RenderQueueModel* getModel() const { return model; }
    UIRenderQueueItem* getItemEditor() const { return itemEditor; }
    RenderSettingsControl* getOverridesEditor() const { return overridesEditor; }

public slots:
    // Replaces the item editor by one for the items; an empty list leaves none.
    void showQueueItem(const QList<RenderQueueItem*>& items);
    void onHaltConditionsChanged(std::vector<RenderQueueItem*> queue_items);

signals:
    void currentItemsHaltConditionsChanged(RenderQueueItem* item);
    void changeCurrentScene(RenderQueueItem* item);
    void queueOverrideSettingChanged();

private slots:
    void on_btnAddScene_clicked();
    void on_btnRemoveScene_clicked();
    void on_btnMoveItemUp_clicked();
    void on_btnMoveItemDown_clicked();
    void on_renderQueueListView_doubleClicked(const QModelIndex& index);
    void onSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);

private:
    void updateMoveButtons(const QModelIndexList& selected_rows);
    void removeSingleItem(int row);
    // Drops the item editor when one of its items is no longer in the queue.
    void dropStaleItemEditor();

    int32_t seed;
    RenderQueueModel* model;
    RenderQueue queue;
    UIRenderQueueItem* itemEditor;
    RenderSettingsControl* overridesEditor;
};
