#pragma once

#include <QObject>

class QEvent;

// Swallows mouse-wheel events, so that scrolling over a window does not change the spin boxes,
// combo boxes and sliders it passes over by accident: a filtered wheel event reaches neither the
// control nor its parents. Every other event passes unchanged. Owned by its Qt parent.
class WheelEventFilter : public QObject
{
    Q_OBJECT

public:
    explicit WheelEventFilter(QObject* parent);

    bool eventFilter(QObject* watched, QEvent* event) override;
};
