// The local material database window over a real library: a query per keystroke with the LIKE
// pattern bound, rows that are outside input, a library that cannot be opened, Escape, one
// expanded row at a time and the local rows' actions.

#include "qt/material_editor/MaterialDBDialog.h"

#include "foundation/FileUtils.h"
#include "qt/material_editor/MaterialLibrary.h"
#include "qt/material_editor/MaterialListNode.h"
#include "tests/qt/material_editor/MaterialDbFixtures.h"
#include "tests/qt/support/GuiTestEnvironment.h"
#include "tests/qt/support/RunProgram.h"
#include "tests/qt/support/SqliteQuery.h"
#include "tests/qt/support/Wait.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QHoverEvent>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

using namespace materialdbtest;

namespace
{

// The dialog under test works on a library that each test puts in place itself, through the same
// unpack call for every entry or, for odd rows and a broken file, by writing to the database
// directly. Rows are compared right after a search, with no waiting, because a local query is
// finished when the call returns.
class MaterialDBDialogLocalTest : public MaterialDbTest
{
protected:
    void SetUp() override
    {
        // The dialog is a member, so it is constructed before this runs. The base set-up goes
        // first because the data folder is handed over right after it, and mode 0 makes the
        // searches read the local library.
        MaterialDbTest::SetUp();
        dialog.setMode(0, appData());
    }

    // Four library entries; "Gold leaf" with a red preview.
    void fillLibrary()
    {
        const std::string preview = temp.path().toStdString() + "/preview.png";
        QFile f(QString::fromStdString(preview));
        // A failed ASSERT leaves only this helper, not the test that called it, so the test would
        // go on with an empty library.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(imageBytes(QColor(220, 0, 0), "PNG", 64, 32));
        // Closed here so that the bytes are on disk before the preview's path is passed on below.
        f.close();
        struct Entry
        {
            const char* name;
            const char* description;
            const char* user;
            std::string preview;
        };
        // The order matters, as the tests address rows by index. The second entry holds the LIKE
        // wildcards _ and %, the third both kinds of quote, and the empty strings stand for a
        // missing description, user or preview.
        const Entry entries[] = {
            {"Gold leaf", "shiny metal", "ann", preview},
            {"Oak_wood", "100% natural", "bo", ""},
            {"Quote's \"test\"", "O'Brien said \"hi\"", "", ""},
            {"Plain", "", "cy", ""},
        };
        int i = 0;
        for (const Entry& e : entries)
        {
            // The packed files are numbered a1.pvrm to a4.pvrm, so the quotes in an entry's name
            // do not end up in this file name.
            const std::string packed =
                writePackedMaterial(temp.path().toStdString() + "/a" + std::to_string(++i) + ".pvrm",
                                    e.name);
            // The returned paths keep the order of the entries: library_paths[1] belongs to
            // "Oak_wood", which the test of the row actions relies on.
            library_paths.push_back(unpackMaterialToLibrary(appData(), packed, e.preview, e.name,
                                                            e.description, e.user));
        }
    }

    QStringList names() const
    {
        QStringList n;
        for (MaterialListNode* row : dialog.rows())
            n << row->form().nameEdit->text();
        return n;
    }

    QString status() const { return dialog.statusbar->currentMessage(); }

    MaterialDBDialog dialog;
    std::vector<std::string> library_paths;
};

} // namespace

TEST_F(MaterialDBDialogLocalTest, RowsComeFromTheLibraryInItsOrderWithTheirDetails)
{
    fillLibrary();
    dialog.search("");
    // An empty text finds everything. "Plain" comes after "Quote's", so the order is that of
    // adding and not the alphabet.
    ASSERT_EQ(names(), QStringList({"Gold leaf", "Oak_wood", "Quote's \"test\"", "Plain"}));
    MaterialListNode* gold = dialog.rows()[0];
    EXPECT_EQ(gold->form().createdByEdit->text(), "ann");
    EXPECT_EQ(gold->form().descriptionEdit->toPlainText(), "shiny metal");
    EXPECT_EQ(gold->form().nameLabel->text(), "Gold leaf");
    // The preview shows, scaled to the labels' heights.
    EXPECT_EQ(gold->largeImageLabel()->pixmap(Qt::ReturnByValue).size(), QSize(300, 150));
    // The preview is 64 by 32, twice as wide as high, so a height of 50 gives a width of 100, just
    // as 150 gives 300 above.
    EXPECT_EQ(gold->smallImageLabel()->pixmap(Qt::ReturnByValue).size(), QSize(100, 50));
    // PNG is lossless and the picture has a single colour, so scaling leaves the centre exactly as
    // written and no tolerance is needed.
    EXPECT_EQ(centreColour(gold->smallImageLabel()), QColor(220, 0, 0));
    // Without a preview the path tried is the materials folder: the load fails, no pixmap.
    EXPECT_TRUE(dialog.rows()[1]->smallImageLabel()->pixmap(Qt::ReturnByValue).isNull());
    // Local rows offer the local actions only.
    EXPECT_TRUE(gold->form().downloadMaterialButton->isHidden());
    EXPECT_TRUE(gold->form().viewOnWebPushButton->isHidden());
    // The dialog is not shown in this test, so isVisible() would be false for every button.
    // isHidden() tells whether the button itself was hidden.
    EXPECT_FALSE(gold->form().addToSceneButton->isHidden());
    EXPECT_FALSE(gold->form().editInCurrentButton->isHidden());
    EXPECT_FALSE(gold->form().editInNewButton->isHidden());
    EXPECT_TRUE(status().isEmpty());
}

TEST_F(MaterialDBDialogLocalTest, EachKeystrokeQueriesWithTheTextAsABoundLikePattern)
{
    fillLibrary();
    dialog.show();
    // No Return is sent: the key alone has to run the query. Only "Gold leaf" has a g in any of
    // its texts, and it matches the lower case letter.
    QTest::keyClicks(dialog.searchBox, "g");
    EXPECT_EQ(names(), QStringList{"Gold leaf"});
    QTest::keyClick(dialog.searchBox, Qt::Key_Backspace);
    EXPECT_EQ(names().size(), 4);

    // Taken once the library is filled and before the hostile texts are searched, to be compared
    // byte for byte at the end.
    const QByteArray before = QByteArray::fromStdString(guitest::readFileBytes(dbPath().toStdString()));
    ASSERT_FALSE(before.isEmpty());
    const QStringList all = {"Gold leaf", "Oak_wood", "Quote's \"test\"", "Plain"};
    // Wildcards typed by the user keep their meaning, so "%" and "_" alone match every row. "a%l"
    // finds "Gold leaf" through "metal" and "Oak_wood" through "natural", while "Plain" has its l
    // before the a. Quotes and SQL are plain text to the query, so they match only where they
    // really occur.
    const std::pair<QString, QStringList> cases[] = {
        {"GOLD", {"Gold leaf"}},
        {"metal", {"Gold leaf"}},
        {"%", all},
        {"_", all},
        {"100%", {"Oak_wood"}},
        {"k_w", {"Oak_wood"}},
        {"a%l", {"Gold leaf", "Oak_wood"}},
        {"'", {"Quote's \"test\""}},
        {"\"hi\"", {"Quote's \"test\""}},
        {"' OR '1'='1", {}},
        {"'; DROP TABLE materials;--", {}},
        {"\"); DELETE FROM materials; --", {}},
        {"nothing", {}},
    };
    for (const auto& [text, expected] : cases)
    {
        // Setting the text from code runs the search as well, so no key press is needed for each
        // case.
        dialog.searchBox->setText(text);
        EXPECT_EQ(names(), expected) << text.toStdString();
        EXPECT_TRUE(status().isEmpty()) << status().toStdString();
    }
    // The connection is closed before the file is read again, so the comparison sees the file as
    // the dialog leaves it behind.
    closeMaterialDatabase();
    EXPECT_EQ(QByteArray::fromStdString(guitest::readFileBytes(dbPath().toStdString())), before);
    // A query made apart from the dialog confirms that the table still exists with its four rows.
    EXPECT_EQ(guitest::sqliteQuery(dbPath(), "SELECT count(*) FROM materials").output, "4\n");
}

TEST_F(MaterialDBDialogLocalTest, RowsWhosePathsLeaveTheMaterialsFolderAreSkipped)
{
    fillLibrary();
    const QString insert = "INSERT INTO materials (name, material_path, preview_path) VALUES ";
    // The rows are written straight into the table, past the unpack call that would choose proper
    // paths. 'deep' climbs out because a/../../b.vrm comes down to ../b.vrm. 'pic' and 'pic2' have
    // an acceptable material path and fail on the preview alone. 'fine' is listed although this
    // test writes neither of its files.
    const guitest::ProgramResult r = guitest::runProgram(
        "sqlite3", {dbPath(), insert + "('abs', '/etc/passwd', ''), ('up', '../outside.vrm', ''), "
                              "('deep', 'a/../../b.vrm', ''), ('pic', 'Plain/x.vrm', "
                              "'/etc/x.png'), ('pic2', 'Plain/x.vrm', '../x.png'), "
                              "('empty', '', ''), ('fine', 'Plain/x.vrm', 'Plain/p.png')"});
    ASSERT_EQ(r.exit_status, 0) << r.describe();
    // Capturing starts before the search because the messages are printed while the rows are read.
    StdoutCapture console;
    dialog.search("");
    EXPECT_EQ(names(), QStringList({"Gold leaf", "Oak_wood", "Quote's \"test\"", "Plain", "fine"}));
    const std::string out = console.text();
    // The quotes are part of the text looked for; without them the message for 'pic2' could not be
    // told from one for 'pic' by its beginning.
    for (const char* skipped : {"'abs'", "'up'", "'deep'", "'pic'", "'pic2'", "'empty'"})
        EXPECT_NE(out.find(std::string(skipped) + ": its material or preview path leaves the "
                                                  "materials folder."),
                  std::string::npos)
            << skipped << "\n"
            << out;
}

TEST_F(MaterialDBDialogLocalTest, ALibraryThatCannotBeOpenedSaysSoInTheStatusBar)
{
    // fillLibrary() is not used here, and QFile does not create missing folders, so the folder has
    // to be made first.
    FileUtils::createDirIfDoesNotExist(materialsDir());
    QFile f(dbPath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    QByteArray garbage;
    // A fixed pattern, the same on every run: the first bytes are 11, 48 and 85, which is not how
    // an SQLite file begins. The file must not be left empty, since SQLite takes an empty file for
    // a new database.
    for (int i = 0; i < 4096; ++i)
        garbage.append(char((i * 37 + 11) & 0xff));
    f.write(garbage);
    f.close();
    dialog.search("");
    EXPECT_TRUE(dialog.rows().empty());
    // Only the start of the message is compared, as the reason after the colon is not fixed by
    // this test.
    EXPECT_TRUE(status().startsWith("The material library '" + dbPath() + "' cannot be read: "))
        << status().toStdString();
}

TEST_F(MaterialDBDialogLocalTest, EscapeClearsAFocusedSearchBoxAndOtherwiseClosesTheWindow)
{
    fillLibrary();
    dialog.show();
    // A widget gets the keyboard focus only in the active window, so the dialog is made active
    // before setFocus().
    QApplication::setActiveWindow(&dialog);
    dialog.searchBox->setFocus();
    ASSERT_TRUE(guitest::waitUntil([&] { return dialog.searchBox->hasFocus(); }, 15000,
                                   "the search box's focus"));
    QTest::keyClicks(dialog.searchBox, "gold");
    ASSERT_EQ(names().size(), 1);
    // Clearing the box counts as a change of its text, so the full list is back without another
    // key.
    QTest::keyClick(dialog.searchBox, Qt::Key_Escape);
    EXPECT_EQ(dialog.searchBox->text(), "");
    EXPECT_EQ(names().size(), 4);
    EXPECT_TRUE(dialog.isVisible());

    // The same key is sent again with the focus elsewhere; now it has to close the window.
    dialog.searchButton->setFocus();
    ASSERT_TRUE(guitest::waitUntil([&] { return dialog.searchButton->hasFocus(); }, 15000,
                                   "the button's focus"));
    QTest::keyClick(dialog.searchButton, Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
}

TEST_F(MaterialDBDialogLocalTest, ExpandingARowCollapsesTheOthersAndAPressOnAnOpenRowDoesNothing)
{
    fillLibrary();
    dialog.resize(800, 600);
    dialog.show();
    dialog.search("");
    // The pointers are taken once and stay usable, because no search runs after this and the
    // presses only change the rows' state.
    std::vector<MaterialListNode*> rows = dialog.rows();
    ASSERT_EQ(rows.size(), 4u);
    ASSERT_TRUE(guitest::waitUntil([&] { return rows[3]->isVisible(); }, 15000, "the rows"));
    auto expanded = [&]
    {
        std::vector<bool> e;
        for (MaterialListNode* row : rows)
            e.push_back(row->isExpanded());
        return e;
    };
    EXPECT_EQ(expanded(), std::vector<bool>({false, false, false, false}));
    QTest::mouseClick(rows[1], Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_EQ(expanded(), std::vector<bool>({false, true, false, false}));
    // Row 3 is pressed while row 1 is open, so this one press has to do both: open its own row and
    // close the other.
    QTest::mouseClick(rows[3], Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_EQ(expanded(), std::vector<bool>({false, false, false, true}));
    // A row that simply toggled would close here.
    QTest::mouseClick(rows[3], Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_EQ(expanded(), std::vector<bool>({false, false, false, true}));
    // The two parts of a row replace each other: the panel shows when it is expanded, the strip
    // when it is collapsed.
    EXPECT_TRUE(rows[3]->form().frameWidget->isVisible());
    EXPECT_FALSE(rows[3]->form().minimalWidget->isVisible());
}

TEST_F(MaterialDBDialogLocalTest, TheRowsActionsNameTheMaterialsFullPath)
{
    fillLibrary();
    dialog.search("Oak");
    ASSERT_EQ(dialog.rows().size(), 1u);
    MaterialListNode* row = dialog.rows()[0];
    std::vector<std::pair<std::string, std::string>> seen;
    // Both signals go into one list with a tag, so the comparison below checks which was emitted,
    // in what order, and that nothing else came.
    QObject::connect(&dialog, &MaterialDBDialog::openMaterial,
                     [&](std::string p) { seen.push_back({"open", p}); });
    QObject::connect(&dialog, &MaterialDBDialog::addMaterialToScene,
                     [&](std::string p) { seen.push_back({"add", p}); });
    std::vector<QStringList> started;
    // Takes the place of really starting a process: the call is recorded and reported as
    // successful.
    MaterialListNode::setStartFunction(
        [&](const QString& program, const QStringList& args)
        {
            started.push_back(QStringList{program} + args);
            return true;
        });
    row->form().addToSceneButton->click();
    row->form().editInCurrentButton->click();
    row->form().editInNewButton->click();
    // The function is set on the class, not on this row, and holds a reference to the local list,
    // so it must be taken out before the test ends.
    MaterialListNode::setStartFunction(nullptr);
    const std::string path = library_paths[1];
    ASSERT_TRUE(FileUtils::fileExists(path)) << path;
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{{"add", path}, {"open", path}}));
    ASSERT_EQ(started.size(), 1u);
    // Editing in a new window emits neither signal. It starts the running program's own executable
    // with the path as its only argument.
    EXPECT_EQ(started[0],
              QStringList({QCoreApplication::applicationFilePath(), QString::fromStdString(path)}));
}

TEST_F(MaterialDBDialogLocalTest, RowsTakeTheThemesColoursWithALineBelowAndTheHoverColour)
{
    fillLibrary();
    dialog.resize(800, 600);
    dialog.show();
    dialog.search("Plain");
    ASSERT_EQ(dialog.rows().size(), 1u);
    MaterialListNode* row = dialog.rows()[0];
    ASSERT_TRUE(guitest::waitUntil([&] { return row->isVisible(); }, 15000, "the row"));
    QWidget* strip = row->form().minimalWidget;
    // grab() paints the widget into a picture, so the colours are read from what the row draws and
    // not from its settings.
    auto pixelAt = [&](QWidget* w, int x, int y)
    {
        const QImage image = w->grab().toImage();
        return QColor(image.pixel(x, y));
    };
    // Theme colours before a theme is loaded: rgb(50, 50, 50) and, on hover, rgb(38, 38, 38).
    EXPECT_EQ(pixelAt(strip, strip->width() - 3, 3), QColor(50, 50, 50));
    // The last row of pixels, at height - 1, is the line that separates a row from the next.
    EXPECT_EQ(pixelAt(strip, strip->width() - 3, strip->height() - 1), QColor(Qt::gray));
    // The hover events are sent by hand, so the result does not hang on where the real pointer is.
    // The old position (-1, -1) lies outside the strip; the leave event below swaps the two.
    QHoverEvent enter(QEvent::HoverEnter, QPointF(5, 5), QPointF(-1, -1));
    QCoreApplication::sendEvent(strip, &enter);
    EXPECT_EQ(pixelAt(strip, strip->width() - 3, 3), QColor(38, 38, 38));
    QHoverEvent leave(QEvent::HoverLeave, QPointF(-1, -1), QPointF(5, 5));
    QCoreApplication::sendEvent(strip, &leave);
    EXPECT_EQ(pixelAt(strip, strip->width() - 3, 3), QColor(50, 50, 50));

    // Opens the row, as the panel has its own background and line to check and can be seen only
    // when expanded.
    QTest::mouseClick(row, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QWidget* panel = row->form().frameWidget;
    ASSERT_TRUE(guitest::waitUntil([&] { return panel->isVisible(); }, 15000, "the panel"));
    EXPECT_EQ(pixelAt(panel, panel->width() - 3, 3), QColor(50, 50, 50));
    EXPECT_EQ(pixelAt(panel, panel->width() - 3, panel->height() - 1), QColor(Qt::gray));
}
