// The rig's smaller helpers: processes, the SQLite judge, the address recorder and drops.

#include "tests/qt/support/DragDrop.h"
#include "tests/qt/support/GuiTestEnvironment.h"
#include "tests/qt/support/RunProgram.h"
#include "tests/qt/support/SqliteQuery.h"
#include "tests/qt/support/UrlRecorder.h"

#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QMimeData>
#include <QStandardItemModel>
#include <QWidget>

#include <gtest/gtest.h>

namespace
{

// Takes drops of file addresses, as the main window does.
class UrlDropTarget : public QWidget
{
public:
    // Qt delivers drag events only to widgets that accept drops, so this is set even for the
    // refusing target; refusal happens in dragEnterEvent instead.
    explicit UrlDropTarget(bool accepting) : accepting(accepting) { setAcceptDrops(true); }

    QList<QUrl> dropped;
    QPoint drop_position;

protected:
    void dragEnterEvent(QDragEnterEvent* e) override
    {
        // Both conditions must hold. A target built with accepting false ignores the enter event
        // even when addresses are offered, which is the refusal the drop test looks for.
        if (accepting && e->mimeData()->hasUrls())
            e->acceptProposedAction();
        else
            e->ignore();
    }
    void dropEvent(QDropEvent* e) override
    {
        // The list is copied out here because the mime data belongs to the drag and need not
        // outlive this event.
        dropped = e->mimeData()->urls();
        drop_position = e->pos();
        e->acceptProposedAction();
    }

private:
    bool accepting;
};

} // namespace

TEST(RigHelpersTest, RunProgramKeepsStatusAndBothOutputs)
{
    // The script uses each channel once: it reads a line from standard input, echoes it with a
    // prefix, writes to standard error and exits with 3. Each expectation below thus has a single
    // source.
    const guitest::ProgramResult r =
        guitest::runProgram("sh", {"-c", "read line; echo \"out $line\"; echo err >&2; exit 3"},
                            []
                            {
                                guitest::ProgramOptions o;
                                o.input = "typed\n";
                                return o;
                            }());
    EXPECT_TRUE(r.started);
    EXPECT_EQ(3, r.exit_status);
    EXPECT_EQ("out typed\n", r.out.toStdString());
    EXPECT_EQ("err\n", r.err.toStdString());

    guitest::ProgramOptions quick;
    // A 300 ms limit against a 30 s sleep forces the timeout branch. The 20 s bound leaves room
    // for the wait after the kill and a loaded machine, yet fails if the sleep ran to its end.
    quick.timeout_ms = 300;
    QElapsedTimer clock;
    clock.start();
    const guitest::ProgramResult slow = guitest::runProgram("sleep", {"30"}, quick);
    EXPECT_TRUE(slow.timed_out);
    EXPECT_EQ(-1, slow.exit_status);
    EXPECT_LT(clock.elapsed(), 20000);

    // $$ is the shell's own process id, so the shell itself dies by the signal and QProcess
    // reports a crash rather than an exit code.
    const guitest::ProgramResult crash = guitest::runProgram("sh", {"-c", "kill -SEGV $$"});
    EXPECT_TRUE(crash.crashed);
    EXPECT_EQ(-1, crash.exit_status);

    // A program that cannot start returns early with the defaults of ProgramResult, so started
    // stays false.
    const guitest::ProgramResult missing = guitest::runProgram("/nonexistent/program", {});
    EXPECT_FALSE(missing.started);
}

TEST(RigHelpersTest, SqliteQueryReadsButNeverWrites)
{
    const QString db = guitest::programFolder() + "/library.db";
    // The database is made by calling sqlite3 directly, since sqliteQuery opens files read-only
    // and could not create it.
    const guitest::ProgramResult made = guitest::runProgram(
        "sqlite3", {db, "create table materials (name text, user_name text);"
                        "insert into materials values ('brick', 'ann'), ('glass', 'bo');"});
    ASSERT_EQ(0, made.exit_status) << made.describe();

    const guitest::SqliteResult rows =
        guitest::sqliteQuery(db, "select name, user_name from materials order by name;");
    EXPECT_EQ(0, rows.exit_status) << rows.error;
    // The order by clause fixes the row order, which makes a comparison of the whole output
    // possible.
    EXPECT_EQ("brick|ann\nglass|bo\n", rows.output);

    const guitest::SqliteResult write = guitest::sqliteQuery(db, "delete from materials;");
    EXPECT_NE(0, write.exit_status);
    // The complete message is compared, so this line depends on the sqlite3 tool's wording as well
    // as on the refusal.
    EXPECT_EQ("Error: stepping, attempt to write a readonly database (8)\n", write.error);
    // A second process counts the rows, which shows that the delete changed nothing and did not
    // merely report an error.
    EXPECT_EQ("2\n", guitest::sqliteQuery(db, "select count(*) from materials;").output);

    // Safe mode: no dot-command reaches other files or programs.
    const guitest::SqliteResult shell = guitest::sqliteQuery(db, ".shell touch x");
    EXPECT_NE(0, shell.exit_status);

    // Opened for writing, sqlite3 could create the absent file and answer the query. Both the
    // failure and the file's continued absence are checked.
    const QString missing = guitest::programFolder() + "/missing.db";
    EXPECT_NE(0, guitest::sqliteQuery(missing, "select 1;").exit_status);
    EXPECT_FALSE(QFile::exists(missing));
}

TEST(RigHelpersTest, WebAddressesAreRecordedInsteadOfOpened)
{
    // The recorder is reached through a shared instance, so it must start empty here for the exact
    // list comparison at the end to hold.
    EXPECT_TRUE(guitest::UrlRecorder::instance().urls().isEmpty());
    EXPECT_TRUE(QDesktopServices::openUrl(QUrl("https://materials.example/materials/7")));
    EXPECT_TRUE(QDesktopServices::openUrl(QUrl("http://127.0.0.1:1/page")));
    EXPECT_EQ(QList<QUrl>(
                  {QUrl("https://materials.example/materials/7"), QUrl("http://127.0.0.1:1/page")}),
              guitest::UrlRecorder::instance().urls());
}

TEST(RigHelpersTest, DropsReachTheWidgetWithTheirPayload)
{
    UrlDropTarget target(true);
    const QList<QUrl> urls = {QUrl::fromLocalFile("/scenes/a b.vrs"),
                              QUrl::fromLocalFile("/scenes/c.vrq")};
    const guitest::DropResult r = guitest::dropUrls(&target, urls, QPoint(5, 7));
    EXPECT_TRUE(r.enter_accepted);
    EXPECT_TRUE(r.drop_accepted);
    EXPECT_EQ(urls, target.dropped);
    EXPECT_EQ(QPoint(5, 7), target.drop_position);

    UrlDropTarget refusing(false);
    const guitest::DropResult refused = guitest::dropUrls(&refusing, urls, QPoint(1, 1));
    EXPECT_FALSE(refused.enter_accepted);
    EXPECT_FALSE(refused.drop_accepted);
    EXPECT_TRUE(refusing.dropped.isEmpty());
}

TEST(RigHelpersTest, DragPayloadsGoThroughTheModels)
{
    QStandardItemModel source, target;
    source.appendRow(new QStandardItem("brick"));
    source.appendRow(new QStandardItem("glass"));
    target.appendRow(new QStandardItem("first"));
    EXPECT_TRUE(guitest::dropItems(source, {source.index(1, 0)}, target, Qt::CopyAction, 1, 0,
                                   QModelIndex()));
    // Row 1 of the source, glass, goes in at row 1 under the root, after the existing item. The
    // count is asserted first because item(1) would be null if nothing had arrived.
    ASSERT_EQ(2, target.rowCount());
    EXPECT_EQ("glass", target.item(1)->text().toStdString());
    // Nothing to drag, nothing dropped.
    EXPECT_FALSE(guitest::dropItems(source, {}, target, Qt::CopyAction, 0, 0, QModelIndex()));
}
