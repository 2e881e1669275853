#pragma once

// Drops without a real drag: QDrag::exec would need a window system's drag loop, so the tests
// send the drag-enter, drag-move and drop events a drop would bring, and test drag payloads
// through the models' own mimeData and dropMimeData.

#include <QList>
#include <QModelIndexList>
#include <QPoint>
#include <QUrl>

class QAbstractItemModel;
class QMimeData;
class QModelIndex;
class QWidget;

namespace guitest
{

struct DropResult
{
    bool enter_accepted = false;
    bool drop_accepted = false; // false when the enter was refused: no drop is sent then
    Qt::DropAction action = Qt::IgnoreAction;
};

// Sends drag enter, drag move and drop of the payload to the widget itself (no child is looked
// up), at pos in the widget's coordinates.
DropResult dropOn(QWidget* target, const QMimeData& payload, const QPoint& pos,
                  Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction);
DropResult dropUrls(QWidget* target, const QList<QUrl>& urls, const QPoint& pos);

// The payload the source model gives for the items, dropped on the target model as a drop of
// that action at (row, column, parent) would. Returns dropMimeData's answer; false when the
// source gives no payload.
bool dropItems(QAbstractItemModel& source, const QModelIndexList& items, QAbstractItemModel& target,
               Qt::DropAction action, int row, int column, const QModelIndex& parent);

} // namespace guitest
