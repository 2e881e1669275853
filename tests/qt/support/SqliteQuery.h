#pragma once

// Reads an SQLite database the way an outside judge would: through the sqlite3 command line,
// read-only and in safe mode (no dot-command may touch other files), never through Qt's driver
// that the code under test uses.

#include <QString>

#include <string>

namespace guitest
{

struct SqliteResult
{
    int exit_status = -1;
    std::string output; // rows, one per line, columns separated by "|"
    std::string error;
};

SqliteResult sqliteQuery(const QString& db_path, const QString& sql);

} // namespace guitest
