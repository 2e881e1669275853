#include "tests/qt/support/SqliteQuery.h"

#include "tests/qt/support/RunProgram.h"

namespace guitest
{

SqliteResult sqliteQuery(const QString& db_path, const QString& sql)
{
    // Read-only also means a missing file is an error rather than a new empty database.
    const ProgramResult r =
        runProgram("sqlite3", {"-readonly", "-safe", "-batch", "-bail", db_path, sql});
    SqliteResult result;
    result.exit_status = r.exit_status;
    result.output = r.out.toStdString();
    result.error = r.err.toStdString();
    return result;
}

} // namespace guitest
