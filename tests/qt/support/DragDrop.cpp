/*
 * Delivers drops by two routes. For widgets, the events are sent synchronously, so their
 * acceptance can be read as soon as each send returns. For models no event is involved: one
 * model's payload goes straight into the other's dropMimeData.
 */
#include "tests/qt/support/DragDrop.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QWidget>

#include <memory>

namespace guitest
{

DropResult dropOn(QWidget* target, const QMimeData& payload, const QPoint& pos,
                  Qt::DropActions actions)
{
    DropResult r;
    QDragEnterEvent enter(pos, actions, &payload, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    r.enter_accepted = enter.isAccepted();
    // As in a real drag, a widget that refuses the enter gets no further events, and the result
    // keeps its defaults.
    if (!r.enter_accepted)
        return r;
    QDragMoveEvent move(pos, actions, &payload, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    QDropEvent drop(QPointF(pos), actions, &payload, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    r.drop_accepted = drop.isAccepted();
    r.action = drop.dropAction();
    return r;
}

DropResult dropUrls(QWidget* target, const QList<QUrl>& urls, const QPoint& pos)
{
    QMimeData payload;
    payload.setUrls(urls);
    return dropOn(target, payload, pos);
}

bool dropItems(QAbstractItemModel& source, const QModelIndexList& items, QAbstractItemModel& target,
               Qt::DropAction action, int row, int column, const QModelIndex& parent)
{
    // The caller owns what mimeData returns. Qt's default implementation gives null for an empty
    // item list.
    std::unique_ptr<QMimeData> payload(source.mimeData(items));
    if (!payload)
        return false;
    return target.dropMimeData(payload.get(), action, row, column, parent);
}

} // namespace guitest
