/*
 * Puts two handlers in Qt's message chain: a program-wide filter and, while a recorder lives, one
 * that collects warnings. With the filter installed first, a message goes from the recorder to the
 * filter and on to the handler before it. The static handler finds its recorder through active,
 * which holds one at a time.
 */
#include "tests/qt/support/QtMessageRecorder.h"

#include <QLatin1String>

#include <gtest/gtest.h>

#include <cstdio>

namespace guitest
{

namespace
{

QtMessageRecorder* active = nullptr;
QtMessageHandler program_previous = nullptr;

bool isPlatformNoise(const QString& text)
{
    return text == QLatin1String("This plugin does not support propagateSizeHints()");
}

void programHandler(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (isPlatformNoise(text))
        return;
    // A slot named for a signal that no child has is a slot that never runs.
    if (text.startsWith(QLatin1String("QMetaObject::connectSlotsByName: No matching signal")))
        ADD_FAILURE() << text.toStdString();
    if (program_previous)
        program_previous(type, context, text);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
}

} // namespace

void installPlatformMessageFilter()
{
    program_previous = qInstallMessageHandler(&programHandler);
}

QtMessageRecorder::QtMessageRecorder()
{
    // Set before the handler is installed, so the first message already finds its recorder; the
    // destructor undoes the two in reverse.
    active = this;
    previous = qInstallMessageHandler(&QtMessageRecorder::handler);
}

QtMessageRecorder::~QtMessageRecorder()
{
    qInstallMessageHandler(previous);
    active = nullptr;
}

void QtMessageRecorder::handler(QtMsgType type, const QMessageLogContext& context,
                                const QString& text)
{
    if (active)
    {
        // The types are named because QtInfoMsg has a higher value than QtFatalMsg, so a
        // greater-than test would not sort by severity.
        if (type != QtDebugMsg && type != QtInfoMsg && !isPlatformNoise(text))
            active->recorded.append(text);
        if (active->previous)
            active->previous(type, context, text);
    }
}

} // namespace guitest
