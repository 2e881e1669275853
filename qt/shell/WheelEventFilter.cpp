#include "qt/shell/WheelEventFilter.h"

#include <QEvent>

WheelEventFilter::WheelEventFilter(QObject* parent) : QObject(parent) {}

bool WheelEventFilter::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Wheel)
    {
        // Marked as taken too: Qt hands a wheel event that is still ignored on to the parent
        // widgets, even after a filter has stopped it, and a scroll area among them would scroll.
        event->accept();
        return true;
    }
    return QObject::eventFilter(watched, event);
}
