#pragma once

#include <QString>

#include <string>

class QMimeData;

// What a drop onto the main window names, read from its payload's URL list: only the first URL
// counts, and only a local file is a path. Free of the window, so that any payload can be tried.
struct DroppedFile
{
    enum Kind
    {
        None,     // no URL
        NotLocal, // the first URL names no local file
        LocalFile
    };
    Kind kind = None;
    // For LocalFile: the path with every escape decoded, and the text after its last "." as
    // written (empty without a "." or with the "." last).
    QString path;
    std::string extension;
};

DroppedFile readDroppedFile(const QMimeData& payload);
