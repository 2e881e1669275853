#pragma once

// A stand-in for the desktop's file opener: an "xdg-open" first on PATH that appends the
// argument it is handed, as one line, to a record file. PATH is restored when it goes.

#include <QByteArray>
#include <QTemporaryDir>

#include <string>

namespace guitest
{

class RecordingOpener
{
public:
    RecordingOpener();
    ~RecordingOpener();
    RecordingOpener(const RecordingOpener&) = delete;
    RecordingOpener& operator=(const RecordingOpener&) = delete;

    // The record: what the opener was handed, a line each.
    const std::string& recordPath() const { return record; }

private:
    QByteArray old_path;
    QTemporaryDir bin;
    std::string record;
};

} // namespace guitest
