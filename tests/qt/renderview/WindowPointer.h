#pragma once

// Mouse input to a shown widget through its window, as the window system delivers it: presses,
// moves and releases carry the buttons held at that moment and the modifiers given, and Qt
// routes them itself (the widget under the pointer, or the one a press grabbed the mouse for).
// QTest's own moves carry no modifiers, which Alt-drags need. Qt drops a move to the position
// of the move, press or release before it (the position is the application's, not the
// window's), so tests never move twice to one place.

#include <Qt>
#include <QPoint>

class QWidget;

namespace guitest
{

class WindowPointer
{
public:
    // Positions are the target's own pixels; the target must be shown.
    explicit WindowPointer(QWidget* target);
    // Lets go of any button still held and moves far off, so that a later pointer's first move
    // is never dropped as a repeat of this one's last.
    ~WindowPointer();
    WindowPointer(const WindowPointer&) = delete;
    WindowPointer& operator=(const WindowPointer&) = delete;

    void press(QPoint pos, Qt::MouseButton button,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    void move(QPoint pos, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    // Moves in steps of at most step pixels along each axis, ending at `to`.
    void moveInSteps(QPoint from, QPoint to, int step,
                     Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    void release(QPoint pos, Qt::MouseButton button,
                 Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    void click(QPoint pos, Qt::MouseButton button,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier);

private:
    void send(QPoint pos, Qt::MouseButton button, int type, Qt::KeyboardModifiers modifiers);

    QWidget* target;
    Qt::MouseButtons held;
    QPoint last;
};

} // namespace guitest
