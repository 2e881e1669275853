#pragma once

#include "ui_UIRenderQueueItem.h"

#include <QMetaType>
#include <QString>
#include <QWidget>

#include <vector>

class RenderQueueItem;

// The types of the queue panel's and editor's signals, registered by their constructors.
Q_DECLARE_METATYPE(RenderQueueItem*)
Q_DECLARE_METATYPE(std::vector<RenderQueueItem*>)

// The editor of one or several selected render-queue items: the scene, the output path, the
// halt samples per pixel, the halt time and the seed. With several items it shows the first
// item's values and writes a value entered into every item. It edits the queue's item records
// directly; halt-condition edits are announced, the output path and the seed are not. Filling
// the editor writes nothing back.
//
// The items belong to the panel's queue, which drops the editor (forgetItems, then a deferred
// deletion) before any of them can go.
class UIRenderQueueItem : public QWidget, public Ui_UIRenderQueueItem
{
    Q_OBJECT

public:
    UIRenderQueueItem(QWidget* parent, const std::vector<RenderQueueItem*>& items);
    ~UIRenderQueueItem() override;

    // Fills the widgets from the items without echo.
    void refresh();

    const std::vector<RenderQueueItem*>& getItems() const { return items; }
    // The editor lets go of its items: from now on it reads and writes none.
    void forgetItems();

signals:
    void haltConditionsChanged(std::vector<RenderQueueItem*> queue_items);

private slots:
    void on_haltSppSpin_valueChanged(int v);
    void on_haltTimeSpin_valueChanged(int v);
    void on_seedSpin_valueChanged(int v);
    void on_outputPath_filenameChanged(const QString& filename);

private:
    // Writes the value into the field of every item and announces the edit.
    void writeHaltValue(double RenderQueueItem::*field, int v);

    std::vector<RenderQueueItem*> items;
};
