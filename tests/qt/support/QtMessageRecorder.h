#pragma once

// Collects the messages Qt writes through its message handler (qDebug, qWarning, ...) while it
// lives, so that a test can check that an operation warned about nothing. The messages are
// passed on to the previous handler as well.
//
// GuiTestMain drops one message for the whole program: the offscreen platform's "This plugin does
// not support propagateSizeHints()", written whenever a window with size limits is shown. It
// speaks of the test platform, not of the program, and neither is recorded nor printed.

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace guitest
{

class QtMessageRecorder
{
public:
    QtMessageRecorder();
    ~QtMessageRecorder();
    QtMessageRecorder(const QtMessageRecorder&) = delete;
    QtMessageRecorder& operator=(const QtMessageRecorder&) = delete;

    // Warnings, criticals and fatals, in order.
    QStringList warnings() const { return recorded; }

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& text);

    QStringList recorded;
    QtMessageHandler previous;
};

// Installs the program's handler that drops the offscreen platform's message (GuiTestMain).
void installPlatformMessageFilter();

} // namespace guitest
