/*
 * Turns positions in a widget's own pixels into mouse events for the window that holds it.
 * Presses, moves and releases all go through one sender, which reports the shared set of held
 * buttons, so a press or release changes that set first. Each send also handles pending events
 * before it returns and keeps its position for the releases at destruction.
 */
#include "tests/qt/renderview/WindowPointer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstdlib>

namespace guitest
{

WindowPointer::WindowPointer(QWidget* target_) : target(target_), held(Qt::NoButton) {}

WindowPointer::~WindowPointer()
{
    for (Qt::MouseButton b : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton})
        if (held & b)
            release(last, b);
    move(QPoint(-10000, -10000));
}

void WindowPointer::send(QPoint pos, Qt::MouseButton button, int type,
                         Qt::KeyboardModifiers modifiers)
{
    QWindow* window = target->window()->windowHandle();
    const QPoint global = target->mapToGlobal(pos);
    const QPointF local = window->mapFromGlobal(global);
    // The timestamp goes up with each event, so no two sent here carry the same time.
    qt_handleMouseEvent(window, local, global, held, button, QEvent::Type(type), modifiers,
                        ++QTest::lastMouseTimestamp);
    last = pos;
    QCoreApplication::processEvents();
}

void WindowPointer::press(QPoint pos, Qt::MouseButton button, Qt::KeyboardModifiers modifiers)
{
    held |= button;
    send(pos, button, QEvent::MouseButtonPress, modifiers);
}

void WindowPointer::move(QPoint pos, Qt::KeyboardModifiers modifiers)
{
    send(pos, Qt::NoButton, QEvent::MouseMove, modifiers);
}

void WindowPointer::moveInSteps(QPoint from, QPoint to, int step, Qt::KeyboardModifiers modifiers)
{
    const QPoint d = to - from;
    // Division rounded up: 10 pixels with a step of 4 give (10 + 3) / 4 = 3 moves. An empty
    // distance still gives one move, and step must be above zero.
    const int n = std::max(1, (std::max(std::abs(d.x()), std::abs(d.y())) + step - 1) / step);
    for (int k = 1; k <= n; ++k)
        move(from + d * k / n, modifiers);
}

void WindowPointer::release(QPoint pos, Qt::MouseButton button, Qt::KeyboardModifiers modifiers)
{
    // Qt's release event lists the buttons still down afterwards, so this one goes first.
    held &= ~Qt::MouseButtons(button);
    send(pos, button, QEvent::MouseButtonRelease, modifiers);
    // The next press is never taken for the second half of a double click.
    QTest::lastMouseTimestamp += QTest::mouseDoubleClickInterval;
}

void WindowPointer::click(QPoint pos, Qt::MouseButton button, Qt::KeyboardModifiers modifiers)
{
    press(pos, button, modifiers);
    release(pos, button, modifiers);
}

} // namespace guitest
