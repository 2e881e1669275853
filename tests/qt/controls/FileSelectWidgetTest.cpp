/*
 * Drives a FileSelectWidget as a user would, through its Browse button and its text field, and
 * checks three results: the filenameChanged signal, the name it reports and the folder it stores
 * in the preferences. The fixture lays out a small folder tree and shows an empty widget for each
 * test. File dialogs are modal, so a DialogCloser has to be given its answer before the button is
 * clicked. The preferences file is shared between tests, and several of them need it to hold no
 * remembered folder when they start.
 */
#include "qt/controls/FileSelectWidget.h"

#include "tests/qt/support/DialogCloser.h"
#include "tests/qt/support/GuiTestEnvironment.h"
#include "tests/qt/support/Wait.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// The key in use as long as setSettingsKey() has named no other. The part before the slash becomes
// the section of the INI file.
const char* const kDefaultKey = "mainwindow/lastFileSelectDir";

// The preferences file that QSettings("Brume Technologies", "Vestra Renderer") writes.
QString settingsFile()
{
    return qEnvironmentVariable("XDG_CONFIG_HOME") + "/Brume Technologies/Vestra Renderer.conf";
}

// The value under the key as the file on disk holds it, read by a reader of its own.
QVariant storedValue(const QString& key)
{
    // An absent key gives an invalid QVariant, which is how the tests tell that nothing was
    // written.
    return QSettings(settingsFile(), QSettings::IniFormat).value(key);
}

// A folder T in the test's home with T/a/b/c.png, T/a/b/e.png, T/a/b/file.txt, T/link -> T/a
// and T/ä ö/Ω file.png.
class FileSelectWidgetTest : public ::testing::Test
{
protected:
    // QTemporaryDir replaces the XXXXXX with random characters, so each test gets a tree of its
    // own.
    FileSelectWidgetTest() : dir(guitest::programFolder() + "/T_XXXXXX")
    {
        T = dir.path();
        QDir().mkpath(T + "/a/b");
        QDir().mkpath(T + QString::fromUtf8("/ä ö"));
        for (const QString& f : {QString("/a/b/c.png"), QString("/a/b/e.png"),
                                 QString("/a/b/file.txt"), QString::fromUtf8("/ä ö/Ω file.png")})
        {
            // The files stay empty, since only their names matter. Opening a file does not create
            // its folder, so the mkpath calls have to come first.
            QFile file(T + f);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        }
        // The link gives the same files a second path whose text differs, for the tests that
        // compare files and not strings.
        EXPECT_TRUE(QFile::link(T + "/a", T + "/link"));
        widget.show();
    }

    // One test moves the process into T. This body runs before the members are destroyed, so the
    // process has left the folder by the time QTemporaryDir removes it.
    ~FileSelectWidgetTest() override { QDir::setCurrent(previous_current); }

    // Types the text over the field's text, key by key, and presses Return.
    void type(const QString& text)
    {
        widget.filePath->selectAll();
        QTest::keyClick(widget.filePath, Qt::Key_Backspace);
        for (const QChar c : text)
        {
            // The event carries the character as its text and 0 as its key code, so letters such
            // as Ω go in the same way as plain ones.
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(widget.filePath, &press);
        }
        // Checked before Return is pressed, because Return is what makes the widget judge the
        // text.
        EXPECT_EQ(widget.filePath->text(), text);
        QTest::keyClick(widget.filePath, Qt::Key_Return);
    }

    // Resolves links and dots so that two spellings of one folder compare equal. It suits existing
    // paths only, since a missing one gives an empty string.
    QString canonical(const QString& path) const { return QFileInfo(path).canonicalFilePath(); }

    QTemporaryDir dir;
    QString T;
    // Taken when the fixture is built, before the test body can change the current folder.
    QString previous_current = QDir::currentPath();
    FileSelectWidget widget;
};

} // namespace

TEST_F(FileSelectWidgetTest, ItsFormAndDefaults)
{
    EXPECT_EQ(widget.objectName(), "FileSelectWidget");
    EXPECT_EQ(widget.fileSelectButton->text(), "Browse");
    EXPECT_EQ(widget.filePath->objectName(), "filePath");
    EXPECT_EQ(widget.getFilename(), QString());
    EXPECT_EQ(widget.horizontalLayout->contentsMargins(), QMargins(0, 0, 0, 0));
}

TEST_F(FileSelectWidgetTest, TheFirstDialogStartsAtHomeWithTheModesCaptionAndFilter)
{
    struct Case
    {
        int mode;
        const char* title;
        QFileDialog::FileMode file_mode; // directory mode: shown through ShowDirsOnly
        QFileDialog::AcceptMode accept_mode;
    };
    const Case cases[] = {
        {0, "Select a file.", QFileDialog::ExistingFile, QFileDialog::AcceptOpen},
        {1, "Select a file.", QFileDialog::AnyFile, QFileDialog::AcceptSave},
        {2, "Select a directory.", QFileDialog::AnyFile, QFileDialog::AcceptOpen}};
    for (const Case& c : cases)
    {
        widget.setMode(c.mode);
        QSignalSpy spy(&widget, &FileSelectWidget::filenameChanged);
        guitest::DialogCloser closer;
        QString start, title;
        QStringList filters;
        QFileDialog::FileMode file_mode = QFileDialog::AnyFile;
        QFileDialog::AcceptMode accept_mode = QFileDialog::AcceptOpen;
        bool dirs_only = false;
        // The lambda runs while the dialog is open, copies what is to be judged and rejects it.
        // The copies are compared after the click, when the dialog is gone.
        closer.answerWith(
            [&](QWidget* w)
            {
                auto* dialog = qobject_cast<QFileDialog*>(w);
                ASSERT_NE(dialog, nullptr);
                start = dialog->directory().absolutePath();
                title = dialog->windowTitle();
                filters = dialog->nameFilters();
                file_mode = dialog->fileMode();
                accept_mode = dialog->acceptMode();
                dirs_only = dialog->testOption(QFileDialog::ShowDirsOnly);
                dialog->reject();
            });
        widget.fileSelectButton->click();
        EXPECT_EQ(closer.unanswered(), 0u);
        EXPECT_EQ(canonical(start), canonical(QDir::homePath())) << c.mode;
        EXPECT_EQ(title, c.title);
        // Directory mode is recognised by this option alone. The file mode and the name filters
        // are compared only for modes 0 and 1.
        EXPECT_EQ(dirs_only, c.mode == 2);
        if (c.mode != 2)
        {
            EXPECT_EQ(file_mode, c.file_mode);
        }
        EXPECT_EQ(accept_mode, c.accept_mode);
        if (c.mode != 2)
        {
            EXPECT_EQ(filters, QStringList{"All files (*.*)"});
        }
        // Cancelled: nothing changes.
        EXPECT_EQ(spy.count(), 0);
        EXPECT_EQ(widget.filePath->text(), QString());
        EXPECT_FALSE(storedValue(kDefaultKey).isValid());
        // Asks a QSettings made from the organisation and program names as well as the file opened
        // by path, so a value kept under either view would be noticed.
        EXPECT_FALSE(QSettings("Brume Technologies", "Vestra Renderer").contains(kDefaultKey));
    }
}

TEST_F(FileSelectWidgetTest, AChosenFileIsTakenAndItsFolderRemembered)
{
    QSignalSpy spy(&widget, &FileSelectWidget::filenameChanged);
    const QString chosen = T + "/a/b/c.png";
    {
        // The block ends the closer's life before the next one is made, so each dialog is answered
        // by the closer meant for it.
        guitest::DialogCloser closer;
        closer.answerFile(chosen);
        widget.fileSelectButton->click();
    }
    // An assertion that ends the test, because reading the first signal below needs one to be
    // there.
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toString(), chosen);
    EXPECT_EQ(widget.getFilename(), chosen);
    EXPECT_EQ(widget.filePath->text(), chosen);
    // What is remembered is the folder holding the choice: T/a/b/c.png stores T/a/b.
    EXPECT_EQ(storedValue(kDefaultKey).toString(), T + "/a/b");
    // Written to disk at once.
    QFile ini(settingsFile());
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(ini.readAll())
                    .contains("[mainwindow]\nlastFileSelectDir=" + T + "/a/b\n"));

    // A cancelled dialog changes neither the field nor the preferences. It starts on the file
    // the field names.
    QString start;
    {
        guitest::DialogCloser closer;
        closer.answerWith(
            [&](QWidget* w)
            {
                start = static_cast<QFileDialog*>(w)->directory().absolutePath();
                static_cast<QDialog*>(w)->reject();
            });
        widget.fileSelectButton->click();
    }
    EXPECT_EQ(canonical(start), canonical(T + "/a/b"));
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(widget.getFilename(), chosen);
    EXPECT_EQ(storedValue(kDefaultKey).toString(), T + "/a/b");

    // A new widget with an empty field starts where the last choice was made.
    FileSelectWidget next;
    {
        guitest::DialogCloser closer;
        closer.answerWith(
            [&](QWidget* w)
            {
                start = static_cast<QFileDialog*>(w)->directory().absolutePath();
                static_cast<QDialog*>(w)->reject();
            });
        // Opened by the method itself and not by the button. The field is empty here, so the start
        // folder can come only from the preferences.
        next.openFileDialog();
    }
    EXPECT_EQ(canonical(start), canonical(T + "/a/b"));
}

// A chosen directory is treated like a chosen file and its parent is stored, so picking T/a/b
// stores T/a. The default key must stay absent, which shows that the host's key replaces it and is
// not written beside it.
TEST_F(FileSelectWidgetTest, ADirectoryChoiceRemembersItsParentUnderTheHostsKey)
{
    const QString key = "options/cacheDirFileSelectWidget/lastFileSelectDir";
    widget.setMode(2);
    widget.setSettingsKey(key);
    QSignalSpy spy(&widget, &FileSelectWidget::filenameChanged);
    {
        guitest::DialogCloser closer;
        closer.answerFile(T + "/a/b");
        widget.fileSelectButton->click();
    }
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(widget.getFilename(), T + "/a/b");
    EXPECT_EQ(storedValue(key).toString(), T + "/a");
    EXPECT_FALSE(storedValue(kDefaultKey).isValid());
}

TEST_F(FileSelectWidgetTest, SaveModeTakesANewFile)
{
    widget.setMode(1);
    QSignalSpy spy(&widget, &FileSelectWidget::filenameChanged);
    {
        guitest::DialogCloser closer;
        // The file does not exist. Save mode has to accept it all the same and remember its
        // folder.
        closer.answerFile(T + "/a/new.vrs");
        widget.fileSelectButton->click();
    }
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(widget.getFilename(), T + "/a/new.vrs");
    EXPECT_EQ(storedValue(kDefaultKey).toString(), T + "/a");
}

TEST_F(FileSelectWidgetTest, AnotherModeOpensNoDialog)
{
    widget.setMode(7);
    QSignalSpy spy(&widget, &FileSelectWidget::filenameChanged);
    guitest::DialogCloser closer;
    widget.fileSelectButton->click();
    QElapsedTimer t;
    t.start();
    // Half a second with the event loop turning, so that a dialog opened late, by a queued call or
    // a timer, would be caught too.
    while (t.elapsed() < 500)
    {
        QTest::qWait(20);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
    EXPECT_TRUE(closer.seen().empty());
    EXPECT_EQ(spy.count(), 0);
    EXPECT_FALSE(storedValue(kDefaultKey).isValid());
}

TEST_F(FileSelectWidgetTest, SetFilenameNeverEmits)
{
    QSignalSpy spy(&widget, &FileSelectWidget::filenameChanged);
    widget.setFilename(T + "/a/b/c.png");
    // A second call covers the change from one name to another as well as the first name.
    widget.setFilename(T + "/a/b/e.png");
    EXPECT_EQ(widget.filePath->text(), T + "/a/b/e.png");
    EXPECT_EQ(widget.getFilename(), T + "/a/b/e.png");
    EXPECT_EQ(spy.count(), 0);
}

TEST_F(FileSelectWidgetTest, ATypedPathIsNewWhenItNamesAnotherFile)
{
    // Relative cases such as "a/b/c.png" and "link" are resolved against the current folder, so T
    // has to be that folder.
    QDir::setCurrent(T);
    QString backslashed = T + "/a/b/c.png";
    backslashed.replace('/', '\\');
    struct Case
    {
        int mode;
        QString current;
        QString typed;
        bool emits;
    };
    const QString c_png = T + "/a/b/c.png";
    // Modes 0 and 2 compare the files behind the names: "./a/b/../b/c.png" and the path through
    // the link both lead to T/a/b/c.png, so neither emits. Letter case and the direction of the
    // slashes do not count either. In mode 1 the same backslashed path is a new name.
    const std::vector<Case> cases = {
        // Other forms of the current file.
        {0, c_png, "a/b/c.png", false},
        {0, c_png, "./a/b/../b/c.png", false},
        {0, c_png, T + "/link/b/c.png", false},
        {0, c_png, backslashed, false},
        {0, c_png, T + "/a/b/C.PNG", false},
        {0, c_png, c_png, false},
        {2, T + "/a", T + "/a/b/..", false},
        {2, T + "/a", "link", false},
        // Other files, existing or not.
        {0, c_png, T + "/a/b/e.png", true},
        {0, c_png, T + "/a/b/missing.png", true},
        {0, c_png, "", true},
        {0, "", "", false},
        {2, T + "/a", T + "/a/b", true},
        // A folder that cannot be listed: compared as text.
        {0, c_png, T + "/nowhere/c.png", true},
        {0, c_png, T + "/a/b/file.txt/c.png", true},
        {0, T + "/a/b/file.txt/c.png", T + "/a/b/file.txt/c.png", false},
        // Save mode compares the text.
        {1, c_png, backslashed, true},
        {1, c_png, "a/b/c.png", true},
        {1, c_png, c_png, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + ", current '" + c.current.toStdString() +
                     "', typed '" + c.typed.toStdString() + "'");
        widget.setMode(c.mode);
        // Sets the starting name without a signal. The spy is made afterwards, so it counts only
        // what the typing causes.
        widget.setFilename(c.current);
        QSignalSpy spy(&widget, &FileSelectWidget::filenameChanged);
        type(c.typed);
        // The field shows what was typed either way.
        EXPECT_EQ(widget.filePath->text(), c.typed);
        ASSERT_EQ(spy.count(), c.emits ? 1 : 0);
        // The field and the reported name may differ. With T/a/b/c.png set and "a/b/c.png" typed,
        // the field shows the short form while getFilename() keeps the full path.
        EXPECT_EQ(widget.getFilename(), c.emits ? c.typed : c.current);
        if (c.emits)
        {
            EXPECT_EQ(spy.at(0).at(0).toString(), c.typed);
        }
    }
    // Typing never writes the preferences.
    EXPECT_FALSE(storedValue(kDefaultKey).isValid());
}

TEST_F(FileSelectWidgetTest, PathsWithSpacesAndNonAsciiLettersRoundTrip)
{
    const QString folder = T + QString::fromUtf8("/ä ö");
    const QString chosen = folder + QString::fromUtf8("/Ω file.png");
    QSignalSpy spy(&widget, &FileSelectWidget::filenameChanged);
    {
        guitest::DialogCloser closer;
        closer.answerFile(chosen);
        widget.fileSelectButton->click();
    }
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(widget.getFilename(), chosen);
    EXPECT_EQ(storedValue(kDefaultKey).toString(), folder);

    // Found on disk through the UTF-8 path: other forms of it are the same file.
    for (const QString& same :
         {chosen, folder + QString::fromUtf8("/Ω FILE.PNG"), QString(chosen).replace('/', '\\')})
    {
        // The count stays at 1, the signal of the dialog's choice, as long as the typed form leads
        // to the same file.
        type(same);
        EXPECT_EQ(spy.count(), 1) << same.toStdString();
        EXPECT_EQ(widget.getFilename(), chosen);
    }
    // No such file exists in the folder, which still makes it another file and so a new name.
    const QString other = folder + QString::fromUtf8("/Ω other.png");
    type(other);
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(widget.getFilename(), other);
}
