/*
 * Catches desktop file-open events in event(), then passes every event on to QApplication.
 */
#include "qt/shell/VestraApplication.h"

#include <QEvent>
#include <QFileOpenEvent>

VestraApplication::VestraApplication(int& argc, char** argv) : QApplication(argc, argv) {}

VestraApplication::~VestraApplication() = default;

QString VestraApplication::getFileToOpen() const
{
    return file_to_open;
}

bool VestraApplication::event(QEvent* event)
{
    if (event->type() == QEvent::FileOpen)
    {
        // Stored before the signal, so a slot calling getFileToOpen gets the new path.
        file_to_open = static_cast<QFileOpenEvent*>(event)->file();
        emit openFileOSX(file_to_open);
    }
    return QApplication::event(event);
}
