#pragma once

#include "api/scene/SceneNodeRenderSettings.h"

#include <QAbstractListModel>
#include <QByteArray>
#include <QIcon>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

class QMimeData;
class RenderQueue;
class RenderQueueItem;

// The format under which the render-queue view drags its rows.
extern const char* const kQueueItemMimeType; // "application/vestra.queue.item"

// The only writer and reader of a dragged row payload: a run of 32-bit signed integers,
// big-endian, with no header or count (what a default QDataStream writes). The reader takes the
// last whole integer; a payload with none reads as -1. Bytes after the last whole integer are
// ignored. A payload may come from another running program: any bytes.
QByteArray encodeQueueRows(const std::vector<int32_t>& rows);
int32_t decodeQueueRow(const QByteArray& bytes);

// The render queue as a table for the queue panel's tree view: one row per item, four columns
// (the current item's marker, the scene's file name with the item's status icon, the status
// text, and the progress against the item's halt conditions). The model owns nothing: it reads
// the panel's queue, and every change made elsewhere is announced through refreshAll,
// refreshRow or reset. A drop of one of its own rows reorders the queue, announced as a row move,
// so that a view's selection and current index follow the moved item.
//
// The progress column shows where a limit comes from: the item's own value, the queue's override
// settings (which win for every item), or, for the current item only, the settings of the scene
// loaded for it (marked " (from scene)"), where the scene's node sets that value.
//
// GUI thread only; the queue is read without a lock.
class RenderQueueModel : public QAbstractListModel
{
public:
    RenderQueueModel(RenderQueue* queue, QObject* parent);
    ~RenderQueueModel() override;

    // Loads the status, marker and blank icons; until then every icon is null. The paths are
    // relative to the working directory (the installation's resources directory).
    void loadIcons();
    // The render settings of the scene loaded for the current item, or null; announces the whole
    // table.
    void setSceneRenderSettings(const Vestra::SceneNodeRenderSettingsRef& settings);
    // Announces a change of every cell, in one signal (none for an empty queue).
    void refreshAll();
    // Announces a change of each cell of the row, one signal per cell; nothing for a row outside
    // the queue.
    void refreshRow(int row);
    // Announces a reset: items were added or removed behind the model. Views forget their
    // selection and current index, without a selection signal.
    void reset();
    // RenderQueue::moveItem, announced as a row move so that selections follow the item.
    void moveItem(int from, int to);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    // The rows of the valid indexes, in list order.
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    // Moves the payload's row in front of the item at the drop's row (the end for the row count,
    // or a drop onto the empty area). Refuses another action than move (ignore is accepted and
    // does nothing), another format, a column beyond the first, and a source row or destination
    // outside the queue; a payload without a row is accepted and moves nothing.
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;
    Qt::DropActions supportedDropActions() const override;

private:
    QString progressText(const RenderQueueItem& item, bool current) const;

    RenderQueue* queue;
    Vestra::SceneNodeRenderSettingsRef sceneSettings;
    QIcon renderingIcon;
    QIcon pausedIcon;
    QIcon stoppedIcon;
    QIcon failureIcon;
    QIcon successIcon;
    QIcon blankIcon;
    QIcon currentIcon;
};
