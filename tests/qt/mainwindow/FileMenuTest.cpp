// The File menu of the main window: the close question, what follows a close (open, reload, a
// recent file, a file handed over by the desktop or the material database, new scenes and
// materials), the texts of the save actions and the recent-file list.

#include "api/host/Lock.h"
#include "api/parser/SceneParser.h"
#include "driver/RenderQueue.h"
#include "foundation/ErrorMessage.h"
#include "foundation/FileUtils.h"
#include "qt/controls/ImageViewer.h"
#include "qt/controls/RenderQueueWidget.h"
#include "qt/mainwindow/MainWindow.h"
#include "qt/material_editor/MaterialLibrary.h"
#include "qt/shell/GuiThreadMessages.h"
#include "qt/shell/SaveSceneTask.h"
#include "qt/shell/ScenePacking.h"
#include "tests/qt/support/DialogCloser.h"
#include "tests/qt/support/GuiTestEnvironment.h"
#include "tests/qt/support/MainWindowFixture.h"
#include "tests/qt/support/RecordingOpener.h"
#include "tests/qt/support/TinyScene.h"
#include "tests/qt/support/Wait.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QMenu>
#include <QSettings>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

// The close question's texts end in these eighteen spaces, and TheCloseQuestion compares whole
// strings, so another count here makes its expected texts fail.
const QString kPadding(18, QLatin1Char(' '));

// Drives one main window through its real menu actions and reads the outcome back from its queue,
// settings, title and state. Most helpers go through the window pointer, so a test has to call
// openWindow before it uses them; file() and tiny() need only the app data folder.
class FileMenuTest : public guitest::MainWindowFixture
{
protected:
    // Joins the name to the app data folder and creates nothing, so the tests can also use it for
    // paths that must not exist, such as missing/b.vrs.
    std::string file(const std::string& name) const { return app_data.path() + "/" + name; }
    // Writes a tiny scene file into the app data folder. The tests use the returned string as the
    // file's path, both to open it and to compare it with the queue's scene_path.
    std::string tiny(const std::string& name) const
    {
        return guitest::TinyScene().write(app_data.path(), name);
    }
    // The window's live queue, not a copy: what a test adds or removes here is what the window's
    // actions then work on.
    RenderQueue& queue() { return window->renderQueueWidget->getRenderQueue(); }
    QSettings& settings() { return MainWindowTestAccess::settings(*window); }
    // Copies the paths in queue order, so a single comparison with an expected vector checks the
    // number of items, their order and their paths at once.
    std::vector<std::string> scenePaths()
    {
        std::vector<std::string> out;
        for (const RenderQueueItem& item : queue().getItems())
            out.push_back(item.scene_path);
        return out;
    }
    // Waits until the window rests: no close, load or build under way.
    void settle()
    {
        // SavingScene is not in this list: the wait returns during a save, which is why the tests
        // that save wait for that state themselves. Rendering counts as rest, so a new material
        // that goes on rendering does not hold the wait.
        guitest::waitUntil(
            [&] {
                const MainWindow::WindowState s = window->getState();
                return s != MainWindow::ClosingScene && s != MainWindow::LoadingScene &&
                       s != MainWindow::BuildingScene && s != MainWindow::Starting;
            },
            20000, "the window to rest");
    }
    // Back to no scene and an empty queue, without a question.
    void closeEverything()
    {
        // The question is switched off for this one close. The old value is kept and put back at
        // the end, so that the action under test is asked as the test has set it.
        const QVariant ask = settings().value("ask_on_scene_close");
        settings().setValue("ask_on_scene_close", false);
        window->actionNew_Scene->trigger();
        settle();
        // Cleared only after settle(), so that the queue is not emptied while the close is still
        // under way.
        queue().clear();
        settings().setValue("ask_on_scene_close", ask);
        ASSERT_EQ(window->getState(), MainWindow::NoScene);
    }
    // The entries' texts in menu order, in the same type as the stored list, so that the two can
    // be compared directly.
    QStringList recentMenuTexts()
    {
        QStringList out;
        for (QAction* action : window->menuRecent_Scenes->actions())
            out << action->text();
        return out;
    }
};

} // namespace

TEST_F(FileMenuTest, TheSaveActionsFollowTheDocumentsExtension)
{
    MainWindow& w = openWindow({}, nullptr, false);
    struct Case
    {
        // The path is only handed to updateSaveActionsForFile; the test creates no such file.
        const char* path;
        const char* save;
        const char* save_as;
        bool enabled;
    };
    // A queue file leaves the texts of the document before it.
    const Case cases[] = {
        {"/a/m.vrm", "Save Material", "Save Material As...", true},
        {"/a/q.vrq", "Save Material", "Save Material As...", true},
        {"/a/s.PVRS", "Save Scene", "Save Scene As...", true},
        {"/a/Q.VRQ", "Save Scene", "Save Scene As...", true},
        {"/a/m.PvRm", "Save Material", "Save Material As...", true},
        {"/a/s.vrs", "Save Scene", "Save Scene As...", true},
        {"/a/i.png", "Save", "Save As...", false},
        {"/a/noextension", "Save", "Save As...", false},
        {"/a/s.vrs", "Save Scene", "Save Scene As...", true},
    };
    // The rows run in order on one window, so their order is part of the test. "/a/q.vrq" keeps
    // "Save Material" from the .vrm row before it, while "/a/Q.VRQ" keeps "Save Scene" from the
    // .PVRS row. The last row follows two that disable the actions and shows that a scene enables
    // them again.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        MainWindowTestAccess::updateSaveActionsForFile(w, c.path);
        EXPECT_EQ(w.actionSave_Scene->text().toStdString(), c.save);
        EXPECT_EQ(w.actionSave_As->text().toStdString(), c.save_as);
        EXPECT_EQ(w.actionSave_Scene->isEnabled(), c.enabled);
        EXPECT_EQ(w.actionSave_As->isEnabled(), c.enabled);
    }
}

// Two rounds on the same setting: first a store filled with foreign content, which one added path
// has to bring into shape, then a list built up from nothing by addRecentFile alone. The menu is
// compared last, because it follows the stored list with a delay.
TEST_F(FileMenuTest, RecentFilesAreNewestFirstDistinctAndAtMostTwenty)
{
    MainWindow& w = openWindow({}, nullptr, false);
    // What the store held is outside input: non-strings and thousands of entries.
    QVariantList stored;
    // The number and the list must be dropped rather than turned into text. The first string after
    // them, /old/kept.vrs, therefore has to end up at index 1, right behind the newly added path.
    stored << QVariant(3) << QVariant(QStringList{"x"}) << QVariant("/old/kept.vrs");
    for (int i = 0; i < 5000; ++i)
        stored << QVariant(QString("/old/%1.vrs").arg(i));
    settings().setValue("mainwindow/recentFiles", stored);
    w.addRecentFile("/new/first.vrs");
    QStringList list = settings().value("mainwindow/recentFiles").toStringList();
    ASSERT_EQ(list.size(), 20);
    EXPECT_EQ(list[0], "/new/first.vrs");
    EXPECT_EQ(list[1], "/old/kept.vrs");
    // The cut falls here: one new path, /old/kept.vrs and the eighteen paths /old/0.vrs to
    // /old/17.vrs make twenty.
    EXPECT_EQ(list[19], "/old/17.vrs");

    // From an empty list: front insertion, a second entry of a path moves it to the front, and
    // the 21st distinct path drops the oldest.
    settings().remove("mainwindow/recentFiles");
    // Each path goes in at the front, so the twenty end up in reverse: 19 first, 0 last. The list
    // is then exactly full, which the next two steps rely on.
    for (int i = 0; i < 20; ++i)
        w.addRecentFile(QString("/s/%1.vrs").arg(i));
    list = settings().value("mainwindow/recentFiles").toStringList();
    ASSERT_EQ(list.size(), 20);
    EXPECT_EQ(list.front(), "/s/19.vrs");
    EXPECT_EQ(list.back(), "/s/0.vrs");
    // The path is already in the list, so it moves and nothing is dropped: the size stays 20 and
    // /s/0.vrs is still the last entry.
    w.addRecentFile("/s/5.vrs");
    list = settings().value("mainwindow/recentFiles").toStringList();
    ASSERT_EQ(list.size(), 20);
    EXPECT_EQ(list.front(), "/s/5.vrs");
    EXPECT_EQ(list.count("/s/5.vrs"), 1);
    EXPECT_EQ(list.back(), "/s/0.vrs");
    // Two accented letters as UTF-8 bytes. A hex escape runs on over any hex digits behind it, so
    // the character after each must not be one; here "n" and "." end them. This is the 21st
    // distinct path, so /s/0.vrs drops out and /s/1.vrs becomes the last.
    const QString accented = QString::fromUtf8("/s/sc\xc3\xa8ne \xc3\xbc.vrs");
    w.addRecentFile(accented);
    list = settings().value("mainwindow/recentFiles").toStringList();
    ASSERT_EQ(list.size(), 20);
    EXPECT_EQ(list.front(), accented);
    EXPECT_FALSE(list.contains("/s/0.vrs"));
    EXPECT_EQ(list.back(), "/s/1.vrs");

    // The menu shows the same list once the 1 ms timer has run.
    ASSERT_TRUE(guitest::waitUntil([&] { return recentMenuTexts() == list; }, 2000, "the menu"));
}

// Calls confirmCloseScene directly for all 24 combinations of setting, mark, render state and
// queue length, each answered with Cancel where a question is due, and then tries the answers that
// let the close go on. No scene is loaded: the mark and the state are put in place by hand.
TEST_F(FileMenuTest, TheCloseQuestion)
{
    MainWindow& w = openWindow({}, nullptr, false);
    const QString save_text = "Do you want to save the scene before closing?" + kPadding;
    const QString close_one = "Do you want to close this scene?" + kPadding;
    const QString close_queue = "Do you want to close this scene and clear the queue?" + kPadding;
    // Only the paths matter here; the test writes neither file.
    queue().addScene(file("a.vrs"), 1, -1, -1);
    queue().addScene(file("b.vrs"), 1, -1, -1);
    queue().setCurrentItem(queue().getItem(0));

    // Absent takes the key out of the settings altogether. A missing key has to behave like Yes,
    // which is why the expectation below tests for "not No" rather than for Yes.
    enum Ask
    {
        Yes,
        No,
        Absent
    };
    for (Ask ask : {Yes, No, Absent})
        for (int modified : {0, 1})
            for (bool rendering : {false, true})
                for (int items : {1, 2})
                {
                    SCOPED_TRACE(testing::Message() << "ask " << ask << " modified " << modified
                                                    << " rendering " << rendering << " items " << items);
                    if (ask == Absent)
                        settings().remove("ask_on_scene_close");
                    else
                        settings().setValue("ask_on_scene_close", ask == Yes);
                    // Brings the queue to the wanted length from whatever the round before left.
                    // Items go from the back, so item 0, the current one, stays.
                    while (int(queue().getItems().size()) > items)
                        queue().removeItem(queue().size() - 1);
                    if (int(queue().getItems().size()) < items)
                        queue().addScene(file("b.vrs"), 1, -1, -1);
                    MainWindowTestAccess::loadedScene(w).modified = modified;
                    MainWindowTestAccess::setStateOnly(w, rendering ? MainWindow::Rendering
                                                                    : MainWindow::Stopped);
                    // The mark goes before the render: with modified 1, rendering true and two
                    // items the save question is expected, not the queue one. With modified 0 and
                    // a render, one item gives close_one and two give close_queue. Neither mark
                    // nor render, or the setting at No, means no question, shown by an empty
                    // string.
                    QString expected;
                    if (ask != No && modified)
                        expected = save_text;
                    else if (ask != No && rendering)
                        expected = items < 2 ? close_one : close_queue;

                    // The answer has to be in place before the call, because confirmCloseScene
                    // returns only once its question has been answered.
                    guitest::DialogCloser closer;
                    if (!expected.isEmpty())
                        closer.answerButton("Cancel");
                    // An empty expectation stands for both facts: no dialog, and leave to close.
                    // Where a question does come it is cancelled, so the result has to be false.
                    EXPECT_EQ(MainWindowTestAccess::confirmCloseScene(w), expected.isEmpty());
                    if (expected.isEmpty())
                    {
                        EXPECT_TRUE(closer.seen().empty());
                        continue;
                    }
                    // Fatal, because the next lines read the first entry.
                    ASSERT_EQ(closer.seen().size(), 1u);
                    EXPECT_EQ(closer.seen()[0].text, expected);
                    EXPECT_EQ(closer.seen()[0].title, "Vestra Renderer");
                    EXPECT_EQ(closer.seen()[0].informative_text,
                              "Closing this scene will terminate the current render.");
                    // Cancel changes nothing.
                    EXPECT_EQ(MainWindowTestAccess::loadedScene(w).modified, modified);
                }

    // The accepting answers.
    settings().setValue("ask_on_scene_close", true);
    MainWindowTestAccess::loadedScene(w).modified = 1;
    {
        guitest::DialogCloser closer;
        // No to the save question means closing without saving, so it counts as consent just as
        // Close does for a running render.
        closer.answerButton("No");
        EXPECT_TRUE(MainWindowTestAccess::confirmCloseScene(w));
    }
    MainWindowTestAccess::loadedScene(w).modified = 0;
    MainWindowTestAccess::setStateOnly(w, MainWindow::Rendering);
    {
        guitest::DialogCloser closer;
        closer.answerButton("Close");
        EXPECT_TRUE(MainWindowTestAccess::confirmCloseScene(w));
    }
    // No question in ui-test mode.
    MainWindowTestAccess::loadedScene(w).modified = 1;
    // The setting is still true and the mark is set, so outside this mode the save question would
    // come.
    MainWindowTestAccess::setUITestMode(w, true);
    {
        guitest::DialogCloser closer;
        EXPECT_TRUE(MainWindowTestAccess::confirmCloseScene(w));
        EXPECT_TRUE(closer.seen().empty());
    }
    // Takes back the mode, the mark and the state, so that neither of the two conditions that
    // raise the question is left behind.
    MainWindowTestAccess::setUITestMode(w, false);
    MainWindowTestAccess::loadedScene(w).modified = 0;
    MainWindowTestAccess::setStateOnly(w, MainWindow::NoScene);
}

// Each of the four actions has to ask first and, once refused, leave state, mark, queue and title
// as they were. That is also what lets the loop go from one action to the next without setting the
// scene up again.
TEST_F(FileMenuTest, ACancelledCloseKeepsTheSceneAndItsMark)
{
    MainWindow& w = openWindow(QStringList({"-seed", "7"}));
    const std::string a = tiny("a.vrs");
    ASSERT_TRUE(openScene(a));
    settings().setValue("ask_on_scene_close", true);
    MainWindowTestAccess::loadedScene(w).modified = 1;
    // The mark was written straight into the field, so the title has to be refreshed by hand
    // before it shows the "*" behind the file name.
    w.updateWindowTitle();
    const QString title = w.windowTitle();
    EXPECT_TRUE(title.startsWith("a.vrs*")) << title.toStdString();

    const std::vector<QAction*> actions = {w.actionClose, w.actionReload, w.actionNew_Scene,
                                           w.actionNew_Material_2};
    for (QAction* action : actions)
    {
        SCOPED_TRACE(action->text().toStdString());
        guitest::DialogCloser closer;
        // Refuses by the button's role rather than its text, so the answer fits whichever question
        // the action brings up.
        closer.answer(QMessageBox::RejectRole);
        action->trigger();
        EXPECT_EQ(closer.seen().size(), 1u);
        EXPECT_EQ(w.getState(), MainWindow::Stopped);
        EXPECT_EQ(MainWindowTestAccess::loadedScene(w).modified, 1);
        EXPECT_EQ(scenePaths(), std::vector<std::string>{a});
        EXPECT_EQ(w.windowTitle(), title);
    }
    // Yes, then a cancelled Save As: the scene stays, marked.
    {
        guitest::DialogCloser closer;
        // The answers are used in the order given: Yes goes to the question, the refusal to the
        // file dialog that follows it.
        closer.answerButton("Yes");
        closer.answer(QMessageBox::RejectRole);
        w.actionClose->trigger();
        EXPECT_EQ(closer.seen().size(), 2u);
        EXPECT_EQ(w.getState(), MainWindow::Stopped);
        EXPECT_EQ(MainWindowTestAccess::loadedScene(w).modified, 1);
        EXPECT_EQ(scenePaths(), std::vector<std::string>{a});
    }
    // The setting still asks and the scene is still open, so a mark left here would raise the
    // question at the next close.
    MainWindowTestAccess::loadedScene(w).modified = 0;
}

// The parameter is the number of a Start. Each value runs the whole table of actions in a window
// of its own.
class FollowUpTest : public FileMenuTest, public testing::WithParamInterface<int>
{
};

// The start: 0 a scene, stopped, its question answered No; 1 no scene; 2 an image, which closes
// without a question.
TEST_P(FollowUpTest, WhatEachActionLeavesBehind)
{
    MainWindow& w = openWindow(QStringList({"-seed", "7"}));
    // Taken before anything is opened; the cases that end without a document have to bring the
    // window back to exactly this title.
    const QString empty_title = w.windowTitle();
    settings().setValue("ask_on_scene_close", true);
    const std::string a = tiny("a.vrs"), b = tiny("b.vrs");
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(qRgb(10, 200, 20));
    ASSERT_TRUE(picture.save(QString::fromStdString(file("p.png")), "PNG"));
    // The path a new material is expected to carry in the queue: Untitled.vrm in the home folder.
    const std::string untitled = QDir::homePath().toStdString() + "/Untitled.vrm";

    enum Start
    {
        FromStopped,
        FromNoScene,
        FromImage
    };
    // One action and what it has to leave behind. The default of or_state_after allows nothing
    // extra, because settle() waits until the window is past Starting. An empty queue_after also
    // selects the check for the empty window's title.
    struct Case
    {
        const char* name;
        std::function<void()> act;
        std::vector<std::string> queue_after;
        MainWindow::WindowState state_after;
        // Also allowed (a render that halts before the check).
        MainWindow::WindowState or_state_after = MainWindow::Starting;
    };
    // The signal carries no argument, so the slot can learn the path only from the action that
    // sent it; its text is therefore set to the full path of b.
    QAction recent_entry(QString::fromStdString(b));
    QObject::connect(&recent_entry, SIGNAL(triggered()), &w, SLOT(recentFileSlot()));
    // The lambdas hold the window, the paths and recent_entry by reference, so all of these have
    // to be declared before the table and outlive it. The download row calls its slot by name
    // through Qt's meta-object: a renamed slot still compiles and shows up only as a failure here.
    const std::vector<Case> cases = {
        {"Close", [&] { w.actionClose->trigger(); }, {}, MainWindow::NoScene},
        {"Reload", [&] { w.actionReload->trigger(); }, {a}, MainWindow::Stopped},
        {"recent", [&] { recent_entry.trigger(); }, {b}, MainWindow::Stopped},
        {"desktop", [&] { w.openFileOSX(QString::fromStdString(b)); }, {b}, MainWindow::Stopped},
        {"download",
         [&] { QMetaObject::invokeMethod(&w, "openDownloadedMaterial", Q_ARG(std::string, b)); },
         {b},
         MainWindow::Stopped},
        {"New Scene", [&] { w.actionNew_Scene->trigger(); }, {}, MainWindow::NoScene},
        // The new material renders at once.
        {"New Material", [&] { w.actionNew_Material_2->trigger(); }, {untitled}, MainWindow::Rendering, MainWindow::Stopped},
        {"Open", [&] { w.actionOpen->trigger(); }, {b}, MainWindow::Stopped},
    };
    // A plain cast, so the order of the Start enumerators has to agree with the numbers given to
    // INSTANTIATE_TEST_SUITE_P.
    const Start start = Start(GetParam());
    for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message() << c.name << " from " << start);
            // The start: the scene a, no scene, or an image with nothing in the queue.
            closeEverything();
            if (start == FromStopped)
                ASSERT_TRUE(openScene(a));
            else if (start == FromImage)
            {
                // The state is checked straight after the call, without settle(): an image has to
                // be showing by the time openFileFromArguments returns.
                w.openFileFromArguments(file("p.png"), false, "");
                ASSERT_EQ(w.getState(), MainWindow::ShowingImage);
            }
            // The scene's question is answered No; an image closes without one, whatever the
            // mark, and without a current item nothing is asked either.
            MainWindowTestAccess::loadedScene(w).modified = 1;
            {
                // Answers are prepared only for the dialogs that are due. For Open from a stopped
                // scene there are two, and the question's No has to be queued before the file
                // dialog's path, because the question comes first.
                guitest::DialogCloser closer;
                if (start == FromStopped)
                    closer.answerButton("No");
                if (std::string(c.name) == "Open")
                    closer.answerFile(QString::fromStdString(b));
                c.act();
                // Still inside the closer's scope, so that a dialog raised while the follow-up
                // loads or builds meets it too.
                settle();
            }
            if (std::string(c.name) == "Reload" && start != FromStopped)
            {
                // Nothing to reload: the image stays, or the window stays empty.
                EXPECT_EQ(w.getState(), start == FromImage ? MainWindow::ShowingImage : MainWindow::NoScene);
                continue;
            }
            EXPECT_TRUE(w.getState() == c.state_after || w.getState() == c.or_state_after) << w.getState();
            EXPECT_EQ(scenePaths(), c.queue_after);
            // Holds for the image start above all: whatever the action, the viewer has to be gone
            // once something else has taken its place.
            EXPECT_TRUE(MainWindowTestAccess::imageViewer(w).isNull());
            // The mark was set to 1 before the action, so a 0 shows that the follow-up cleared it.
            // A new material is the exception and starts out marked.
            EXPECT_EQ(MainWindowTestAccess::loadedScene(w).modified, std::string(c.name) == "New Material" ? 1 : 0);
            if (c.queue_after.empty())
                EXPECT_EQ(w.windowTitle(), empty_title);
            else
            {
                // The title begins with the bare file name, for instance "b.vrs" for the Open
                // case, so the folder is cut off before the comparison.
                const std::string shown = FileUtils::getFilename(c.queue_after.front());
                EXPECT_TRUE(w.windowTitle().startsWith(QString::fromStdString(shown)))
                    << w.windowTitle().toStdString();
            }
        }
    MainWindowTestAccess::loadedScene(w).modified = 0;
    // The last case opened b through the file dialog, so the remembered folder is the one that
    // holds b.
    EXPECT_EQ(settings().value("mainwindow/lastVRSOpenedDir").toString().toStdString(), app_data.path());
}

// 0 is FromStopped, 1 FromNoScene and 2 FromImage. A further start needs an enumerator, a branch
// in the test's set-up and its number here.
INSTANTIATE_TEST_SUITE_P(Starts, FollowUpTest, testing::Values(0, 1, 2));

namespace
{

// Each node's XML, in the graph's order.
std::vector<std::string> nodeTexts(const Vestra::Reference<Vestra::SceneNodeRoot>& root)
{
    // One string for each node, so two graphs compare equal only if they have as many nodes, in
    // the same order and with the same XML.
    std::vector<std::string> out;
    for (size_t i = 0; i < root->nodes.size(); ++i)
        out.push_back(root->nodes[i]->writeXMLString().toStdString());
    return out;
}

// Adds what the tests of saving need: a wait for the save to end, since a scene's save goes on
// after the action has returned, and a check whether the result is a packed archive or plain text.
class SaveSceneTest : public FileMenuTest
{
protected:
    // Runs the action and waits until the save has ended and the window is back in its state.
    void saveWith(QAction* action)
    {
        // If the action starts no save, as after a cancelled file dialog, the window is not in
        // SavingScene and the wait ends at once. The helper therefore serves cancelled saves as
        // well.
        action->trigger();
        guitest::waitUntil([&] { return window->getState() != MainWindow::SavingScene; }, 20000,
                           "the end of the save");
        // The tick that ends the save shows its error box before the next.
        guitest::runEventLoopOnce();
    }
    // An archive starts with the four bytes P, K, 3, 4. Searching backwards from position 0 can
    // match only at the very start, so this is a starts-with test; an empty file gives npos and
    // counts as no archive.
    bool isZip(const std::string& path) { return guitest::readFileBytes(path).rfind("PK\x03\x04", 0) == 0; }
};

} // namespace

TEST_F(SaveSceneTest, SaveAsWritesTheGraphAndOnlyThenRenamesAndClearsTheMark)
{
    MainWindow& w = openWindow(QStringList({"-seed", "7"}));
    const std::string a = tiny("a.vrs");
    ASSERT_TRUE(openScene(a));
    // Taken from the loaded graph before any save, to be compared with the graph read back from
    // the saved file. The files' texts would not do for this, as the writer lays them out
    // differently.
    const std::vector<std::string> before = nodeTexts(MainWindowTestAccess::loadedScene(w).root);
    MainWindowTestAccess::loadedScene(w).modified = 1;

    // A folder that does not exist: the error box, the path and the mark stay.
    {
        guitest::DialogCloser closer;
        // The test never creates this folder, so the dialog accepts the path and it is the write
        // that fails. The second answer is for the error box.
        closer.answerFile(QString::fromStdString(file("missing/b.vrs")));
        closer.answer(QMessageBox::AcceptRole);
        saveWith(w.actionSave_As);
        ASSERT_EQ(closer.seen().size(), 2u);
        EXPECT_TRUE(closer.seen()[1].text.startsWith("Error: ")) << closer.seen()[1].text.toStdString();
    }
    EXPECT_EQ(w.getState(), MainWindow::Stopped);
    EXPECT_EQ(MainWindowTestAccess::loadedScene(w).modified, 1);
    EXPECT_EQ(scenePaths(), std::vector<std::string>{a});
    EXPECT_FALSE(settings().value("mainwindow/recentFiles").toStringList().contains(
        QString::fromStdString(file("missing/b.vrs"))));

    // A name with accents and capitals: plain, renamed, listed, the mark cleared.
    const std::string b = file("sc\xc3\xa8ne \xc3\xbc.VRS");
    {
        guitest::DialogCloser closer;
        closer.answerFile(QString::fromStdString(b));
        saveWith(w.actionSave_As);
    }
    EXPECT_EQ(w.getState(), MainWindow::Stopped);
    EXPECT_EQ(MainWindowTestAccess::loadedScene(w).modified, 0);
    EXPECT_EQ(scenePaths(), std::vector<std::string>{b});
    // value(0) gives an empty string when the list is empty, so a missing entry fails the
    // comparison instead of reading past the end.
    EXPECT_EQ(settings().value("mainwindow/recentFiles").toStringList().value(0).toStdString(), b);
    const std::string written = guitest::readFileBytes(b);
    ASSERT_FALSE(written.empty());
    // The capital .VRS must still be taken for a plain scene and not for one of the other
    // extensions, which are packed.
    EXPECT_FALSE(isZip(b));

    // Reopened, the graph is the same, node by node.
    ASSERT_TRUE(openScene(b));
    EXPECT_EQ(nodeTexts(MainWindowTestAccess::loadedScene(w).root), before);

    // Save on a file that went away acts as Save As.
    ASSERT_EQ(std::remove(b.c_str()), 0);
    {
        guitest::DialogCloser closer;
        // The one dialog answered here has to be the Save As dialog, which the title check below
        // confirms. A save that simply wrote the file again would show none.
        closer.answer(QMessageBox::RejectRole);
        saveWith(w.actionSave_Scene);
        ASSERT_EQ(closer.seen().size(), 1u);
        EXPECT_EQ(closer.seen()[0].title, "Save Scene As...");
    }
}

TEST_F(SaveSceneTest, OtherExtensionsArePackedWithoutATemporaryFolderLeft)
{
    MainWindow& w = openWindow(QStringList({"-seed", "7"}));
    const std::string a = tiny("a.vrs");
    ASSERT_TRUE(openScene(a));
    for (const char* name : {"p.pvrs", "p.data", "noextension"})
    {
        SCOPED_TRACE(name);
        // A document named other than .vrs or .pvrs has no Save As: each save starts from a.
        queue().getCurrentItem()->scene_path = a;
        guitest::DialogCloser closer;
        closer.answerFile(QString::fromStdString(file(name)));
        MainWindowTestAccess::loadedScene(w).modified = 1;
        saveWith(w.actionSave_As);
        EXPECT_TRUE(isZip(file(name)));
        EXPECT_EQ(MainWindowTestAccess::loadedScene(w).modified, 0);
        // The listing is narrowed to names with this text in them, so anything else in the
        // window's temporary directory does not disturb the check.
        EXPECT_TRUE(QDir(QString::fromStdString(w.getTempDirectory()))
                        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
                        .filter("vestra_temp_dir_")
                        .isEmpty());
    }
}

TEST_F(SaveSceneTest, YesToTheQuestionClosesOnlyAfterTheSave)
{
    MainWindow& w = openWindow(QStringList({"-seed", "7"}));
    settings().setValue("ask_on_scene_close", true);
    ASSERT_TRUE(openScene(tiny("a.vrs")));
    MainWindowTestAccess::loadedScene(w).modified = 1;

    // A save that fails: the scene, its mark and the queue stay, the close is dropped.
    {
        // Three dialogs in this order: the question, the file dialog and, after the failed write,
        // the error box.
        guitest::DialogCloser closer;
        closer.answerButton("Yes");
        closer.answerFile(QString::fromStdString(file("missing/b.vrs")));
        closer.answer(QMessageBox::AcceptRole);
        w.actionClose->trigger();
        // The action returns before the save has ended, so the third dialog is what tells that the
        // failure has come through.
        guitest::waitUntil([&] { return closer.seen().size() == 3; }, 20000, "the error box");
    }
    settle();
    EXPECT_EQ(w.getState(), MainWindow::Stopped);
    EXPECT_EQ(MainWindowTestAccess::loadedScene(w).modified, 1);
    EXPECT_EQ(queue().getItems().size(), 1u);

    // A save that works: the file is there when the close goes ahead; New Scene's follow-up.
    const std::string b = file("b.vrs");
    {
        guitest::DialogCloser closer;
        closer.answerButton("Yes");
        closer.answerFile(QString::fromStdString(b));
        w.actionNew_Scene->trigger();
        // The action has returned with the save still running, so the close cannot have happened
        // yet. It has to follow by itself once the save has worked, which the wait for NoScene
        // then sees.
        EXPECT_EQ(w.getState(), MainWindow::SavingScene);
        guitest::waitUntil([&] { return w.getState() == MainWindow::NoScene; }, 20000, "the close");
    }
    // The file holds bytes although the scene is closed by now, so the save was not cut off by the
    // close.
    EXPECT_FALSE(guitest::readFileBytes(b).empty());
    EXPECT_TRUE(queue().getItems().empty());
    EXPECT_EQ(MainWindowTestAccess::loadedScene(w).modified, 0);
}

TEST_F(SaveSceneTest, AFailedSaveLeavesTheOldFileByteForByte)
{
    MainWindow& w = openWindow(QStringList({"-seed", "7"}));
    const std::string a = tiny("a.vrs");
    ASSERT_TRUE(openScene(a));
    // Kept as bytes, since the claim is that a failed save does not touch the file at all, not
    // merely that it still loads.
    const std::string before = guitest::readFileBytes(a);
    ASSERT_FALSE(before.empty());
    MainWindowTestAccess::loadedScene(w).modified = 1;

    // The writer writes beside the file and renames over it: a folder with something in it where
    // its working file goes makes the write fail (the tests run as root, so a read-only folder
    // would not).
    const QString blocker = QString::fromStdString(a + "_temp");
    ASSERT_TRUE(QDir().mkpath(blocker + "/keep"));
    {
        guitest::DialogCloser closer;
        // Only the error box is due: the file exists under its own name, so Save needs no file
        // dialog.
        closer.answer(QMessageBox::AcceptRole);
        saveWith(w.actionSave_Scene);
        ASSERT_EQ(closer.seen().size(), 1u);
        EXPECT_TRUE(closer.seen()[0].text.startsWith("Error: ")) << closer.seen()[0].text.toStdString();
    }
    EXPECT_EQ(w.getState(), MainWindow::Stopped);
    EXPECT_EQ(guitest::readFileBytes(a), before);
    EXPECT_EQ(MainWindowTestAccess::loadedScene(w).modified, 1);
    // The failed save must not have cleared away what stood in its path either.
    EXPECT_TRUE(QFileInfo(blocker + "/keep").isDir());

    // Without the obstacle the same save rewrites the file (the writer's layout is not the
    // hand-written one), so the comparison above would have seen a write.
    ASSERT_TRUE(QDir(blocker).removeRecursively());
    saveWith(w.actionSave_Scene);
    EXPECT_NE(guitest::readFileBytes(a), before);
    EXPECT_EQ(MainWindowTestAccess::loadedScene(w).modified, 0);
}

TEST_F(FileMenuTest, SaveQueueProposesAPathAndPacksOtherExtensions)
{
    MainWindow& w = openWindow(QStringList({"-seed", "7"}), nullptr, false);
    const std::string a = tiny("a.vrs");
    queue().addScene(a, 7, -1, -1);
    queue().setCurrentItem(queue().getItem(0));
    QString proposal;
    // Makes the handler for one file dialog. It notes the path the dialog proposes and then
    // accepts the given one. The path is captured by value because the handler runs after this
    // call has returned; proposal is captured by reference so that the test can read it
    // afterwards.
    const auto answer = [&](const std::string& path) {
        return [&, path](QWidget* dialog) {
            auto* fd = qobject_cast<QFileDialog*>(dialog);
            ASSERT_NE(fd, nullptr);
            // Read before selectFile, which would replace the window's proposal by the test's own
            // path.
            proposal = fd->selectedFiles().value(0);
            if (path.empty())
                fd->reject();
            else
            {
                fd->selectFile(QString::fromStdString(path));
                // QFileDialog makes accept protected while QDialog has it public, hence the cast.
                // The call is virtual, so the file dialog's own version still runs.
                static_cast<QDialog*>(fd)->accept();
            }
        };
    };
    {
        guitest::DialogCloser closer;
        closer.answerWith(answer(file("Q.VRQ")));
        w.actionSave_Queue->trigger();
    }
    // The queue has no path of its own yet, so the proposal comes from its scene: the folder and
    // base name of a.vrs with the queue's extension.
    EXPECT_EQ(proposal.toStdString(), file("a.vrq"));
    // The capital .VRQ counts as a plain queue file: readable XML that names the scene by its full
    // path.
    const std::string plain = guitest::readFileBytes(file("Q.VRQ"));
    EXPECT_NE(plain.find("<render_queue>"), std::string::npos);
    EXPECT_NE(plain.find(a), std::string::npos);

    // Packed: the window saves, then gives its state back; no folder is left behind.
    {
        guitest::DialogCloser closer;
        closer.answerWith(answer(file("q.pvrq")));
        w.actionSave_Queue->trigger();
        guitest::waitUntil([&] { return w.getState() != MainWindow::SavingScene; }, 20000, "the pack");
        guitest::runEventLoopOnce();
        // The file dialog alone: a packed queue save that works brings no message box.
        EXPECT_EQ(closer.seen().size(), 1u);
    }
    // The queue's own path, once it has one (the dialog shows it with its filter's suffix); the
    // packed save's temporary file is not it.
    EXPECT_EQ(proposal.compare(QString::fromStdString(file("Q.VRQ")), Qt::CaseInsensitive), 0)
        << proposal.toStdString();
    // No scene was opened in this test, so NoScene is the state the window has to return to after
    // the pack.
    EXPECT_EQ(w.getState(), MainWindow::NoScene);
    EXPECT_EQ(guitest::readFileBytes(file("q.pvrq")).rfind("PK\x03\x04", 0), 0u);
    // Stricter than in the scene tests: the temporary directory has to be empty altogether, not
    // just free of folders with a certain name.
    EXPECT_TRUE(QDir(QString::fromStdString(w.getTempDirectory()))
                    .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
                    .isEmpty());

    // A folder that is no folder: an error box, nothing else.
    {
        guitest::DialogCloser closer;
        closer.answerWith(answer(file("a.vrs/q.vrq")));
        closer.answer(QMessageBox::AcceptRole);
        w.actionSave_Queue->trigger();
        ASSERT_EQ(closer.seen().size(), 2u);
        EXPECT_TRUE(closer.seen()[1].text.startsWith("Error: ")) << closer.seen()[1].text.toStdString();
    }
    // Only the plain save set the queue's path. Neither the packed save nor the failed one may
    // change it.
    EXPECT_EQ(queue().getFilePath(), file("Q.VRQ"));
}

namespace
{

// What a task posted, sorted by kind. Within a kind the order of posting is kept, which the check
// of rising fractions needs; the order between kinds is lost.
struct TaskReport
{
    std::vector<float> fractions;
    std::vector<std::string> warnings;
    std::vector<std::string> errors;
};

// Runs the task on this thread and collects what it posted to the window.
TaskReport runAndCollect(MainWindow& w, Vestra::Task& task)
{
    // Messages left over from opening the window or loading a scene are taken out first, so that
    // the report holds the task's own. No event loop turns here between the two takeAll calls, so
    // the window's ticks do not take the messages before the second one does.
    std::vector<RefPtr<ThreadMessage>> stale;
    MainWindowTestAccess::messageQueue(w).takeAll(stale);
    task.run(0);
    std::vector<RefPtr<ThreadMessage>> posted;
    MainWindowTestAccess::messageQueue(w).takeAll(posted);
    TaskReport report;
    for (const RefPtr<ThreadMessage>& m : posted)
    {
        // Each message goes to the first type that fits; other kinds of message are passed over.
        if (const auto* p = dynamic_cast<const GenericProgressMessage*>(m.getPointer()))
            report.fractions.push_back(p->fraction);
        else if (const auto* warning = dynamic_cast<const WarningMessage*>(m.getPointer()))
            report.warnings.push_back(warning->text);
        else if (const auto* error = dynamic_cast<const ErrorMessage*>(m.getPointer()))
            report.errors.push_back(error->getMessage());
    }
    return report;
}

// True if no value is below the one before it and the final value is exactly last. Equal
// neighbours are fine: 0, 0.3, 0.3, 1 rises to 1, while 0.3, 0.2, 1 does not. An empty list gives
// false, and it is tested before back() is called.
bool risesTo(const std::vector<float>& f, float last)
{
    for (size_t i = 1; i < f.size(); ++i)
        if (f[i] < f[i - 1])
            return false;
    return !f.empty() && f.back() == last;
}

} // namespace

// Runs four tasks by hand on the test's thread, a plain and a packed save that work and one of
// each that fails, so that their messages can be looked at without the window showing them.
TEST_F(SaveSceneTest, TheTaskReportsItsProgressAndFailuresAndLeavesNoFolder)
{
    MainWindow& w = openWindow(QStringList({"-seed", "7"}), nullptr, false);
    ASSERT_TRUE(openScene(tiny("a.vrs")));
    const Vestra::Reference<Vestra::SceneNodeRoot> root = MainWindowTestAccess::loadedScene(w).root;
    const QDir temp(QString::fromStdString(w.getTempDirectory()));
    const auto tempFolders = [&] {
        return temp.entryList(QDir::AllEntries | QDir::NoDotAndDotDot).filter("vestra_temp_dir_");
    };

    // Plain: the writer's fractions unchanged.
    SaveSceneTask plain(root, file("plain.vrs"), &w);
    TaskReport r = runAndCollect(w, plain);
    EXPECT_FALSE(plain.isPacking());
    EXPECT_TRUE(r.errors.empty());
    EXPECT_TRUE(risesTo(r.fractions, 1.0f)) << ::testing::PrintToString(r.fractions);

    // Packed: the writing is the first 0.3, the packing the rest.
    SaveSceneTask packed(root, file("packed.pvrs"), &w);
    r = runAndCollect(w, packed);
    EXPECT_TRUE(packed.isPacking());
    // The text behind << is evaluated only if the check fails, and then there is an error for
    // front() to read.
    EXPECT_TRUE(r.errors.empty()) << r.errors.front();
    EXPECT_TRUE(r.warnings.empty());
    ASSERT_TRUE(risesTo(r.fractions, 1.0f)) << ::testing::PrintToString(r.fractions);
    // A value strictly between 0 and 0.3 shows that the writing reports on its way and not only
    // when done. The next check looks for its end as exactly 0.3f, so the task has to post that
    // very float, as 1.0f * 0.3f gives it.
    EXPECT_TRUE(std::any_of(r.fractions.begin(), r.fractions.end(), [](float f) { return f > 0 && f < 0.3f; }));
    EXPECT_GE(std::count(r.fractions.begin(), r.fractions.end(), 0.3f), 1) << ::testing::PrintToString(r.fractions);
    EXPECT_TRUE(tempFolders().isEmpty());

    // A packing that fails: one error, no warning, no folder left, the task's text the same.
    SaveSceneTask failing(root, file("missing/packed.pvrs"), &w);
    r = runAndCollect(w, failing);
    ASSERT_EQ(r.errors.size(), 1u);
    // The failure travels two ways, as a message to the window and as the task's own text, and
    // both have to say the same.
    EXPECT_EQ(r.errors[0], failing.getErrorText());
    EXPECT_EQ(r.errors[0].rfind("Error while packing scene: ", 0), 0u) << r.errors[0];
    EXPECT_TRUE(r.warnings.empty());
    EXPECT_TRUE(tempFolders().isEmpty());

    // A plain save that fails reports the writer's message alone.
    SaveSceneTask failing_plain(root, file("missing/plain.vrs"), &w);
    r = runAndCollect(w, failing_plain);
    ASSERT_EQ(r.errors.size(), 1u);
    // npos means that the text does not begin with the packing prefix, which belongs to packed
    // saves alone.
    EXPECT_EQ(r.errors[0].rfind("Error while packing", 0), std::string::npos) << r.errors[0];
}

// Runs the four actions twice: with a stub opener that writes down what it is given, and with no
// opener to be found. The order of the actions list fixes both the order of the recorded lines and
// the order of the messages.
TEST_F(FileMenuTest, TheRevealActionsHandTheirFolderToTheOpener)
{
    MainWindow& w = openWindow({}, nullptr, false);
    const std::string scene = file("scenes/s.vrs");
    // The scene's folder is made, but not s.vrs itself: the action hands over the folder, so the
    // file is not needed.
    QDir(QString::fromStdString(app_data.path())).mkpath("scenes");
    queue().addScene(scene, 1, -1, -1);
    settings().setValue("mainwindow/lastImageSavedPath", QString::fromStdString(file("images/last.png")));
    QDir(QString::fromStdString(app_data.path())).mkpath("images");
    const std::string render_dir = w.getAppSettings().getRenderDirectory(app_data.path());
    QDir().mkpath(QString::fromStdString(render_dir));
    const std::string materials_dir = getMaterialsDir(app_data.path());

    // A stub opener first on the path records its argument.
    const guitest::RecordingOpener opener;
    const std::string& record = opener.recordPath();
    const std::vector<QAction*> actions = {w.actionShow_Scene_File, w.actionShow_Render_Folder,
                                           w.actionShow_Materials_Folder, w.actionShowLastSavedImage};
    for (size_t i = 0; i < actions.size(); ++i)
    {
        actions[i]->trigger();
        // One at a time, so that the lines come in order.
        guitest::waitUntil(
            [&] {
                const std::string text = guitest::readFileBytes(record);
                // Waits for one line more than the actions before have left: one after the first
                // action, four after the last.
                return size_t(std::count(text.begin(), text.end(), '\n')) > i;
            },
            5000, "the opener");
    }
    EXPECT_EQ(guitest::readFileBytes(record), file("scenes") + "\n" + render_dir + "\n" + materials_dir + "\n" + file("images") + "\n");

    // Without an opener: each says so as its table has it.
    QTemporaryDir empty(guitest::programFolder() + "/empty_XXXXXX");
    // Replaces the whole search path with an empty folder, so that the stub opener is no longer
    // found either.
    qputenv("PATH", empty.path().toLocal8Bit());
    {
        guitest::DialogCloser closer;
        for (int i = 0; i < 4; ++i)
            closer.answer(QMessageBox::AcceptRole);
        for (QAction* action : actions)
            action->trigger();
        guitest::waitUntil([&] { return closer.seen().size() == 4; }, 5000, "the four messages");
        // The messages come in the order of the actions: the first two belong to the scene file
        // and the render folder, the last two to the materials folder and the last saved image.
        ASSERT_EQ(closer.seen().size(), 4u);
        EXPECT_EQ(closer.seen()[0].title, "Debug Print");
        EXPECT_EQ(closer.seen()[1].title, "Debug Print");
        EXPECT_FALSE(closer.seen()[0].text.isEmpty());
        EXPECT_TRUE(closer.seen()[2].text.startsWith("Error: ")) << closer.seen()[2].text.toStdString();
        EXPECT_TRUE(closer.seen()[3].text.startsWith("Error: ")) << closer.seen()[3].text.toStdString();
    }
}

// Takes one material document through a cancelled Save As, a Save As, a Save with its file gone
// and a plain Save.
TEST_F(FileMenuTest, SaveMaterialWritesTheDocumentThroughTheLibrary)
{
    MainWindow& w = openWindow(QStringList({"-seed", "7"}));
    // A material document that does not exist yet opens as a grey material, marked modified.
    const std::string fresh = file("fresh.vrm");
    w.openFileFromArguments(fresh, false, "");
    settle();
    ASSERT_TRUE(MainWindowTestAccess::loadedScene(w).isMaterialScene());
    EXPECT_EQ(w.actionSave_Scene->text(), "Save Material");
    MainWindowTestAccess::loadedScene(w).modified = 1;

    // A cancelled Save Material As changes nothing.
    {
        guitest::DialogCloser closer;
        closer.answer(QMessageBox::RejectRole);
        w.actionSave_As->trigger();
        ASSERT_EQ(closer.seen().size(), 1u);
        EXPECT_EQ(closer.seen()[0].title, "Save Material As...");
    }
    EXPECT_EQ(MainWindowTestAccess::loadedScene(w).modified, 1);
    EXPECT_EQ(scenePaths(), std::vector<std::string>{fresh});

    // As: written, the item renamed, the recent file added, the mark cleared.
    const std::string named = file("named.vrm");
    {
        guitest::DialogCloser closer;
        closer.answerFile(QString::fromStdString(named));
        // There is no wait after this, unlike for scenes: the file is read right after the action,
        // so a material has to be written in full by the time trigger() returns.
        w.actionSave_As->trigger();
    }
    const std::string written = guitest::readFileBytes(named);
    EXPECT_NE(written.find("<material"), std::string::npos) << written.substr(0, 200);
    EXPECT_EQ(scenePaths(), std::vector<std::string>{named});
    EXPECT_EQ(settings().value("mainwindow/recentFiles").toStringList().value(0).toStdString(), named);
    EXPECT_EQ(MainWindowTestAccess::loadedScene(w).modified, 0);

    // Save: the same file again, without a question.
    ASSERT_EQ(std::remove(named.c_str()), 0);
    MainWindowTestAccess::loadedScene(w).modified = 1;
    {
        guitest::DialogCloser closer;
        closer.answerFile(QString::fromStdString(named)); // the file went: Save acts as Save As
        w.actionSave_Scene->trigger();
    }
    EXPECT_FALSE(guitest::readFileBytes(named).empty());
    MainWindowTestAccess::loadedScene(w).modified = 1;
    {
        guitest::DialogCloser closer;
        w.actionSave_Scene->trigger();
        // The file is back in place, so Save must write to it without asking. The cleared mark
        // below tells that it did save.
        EXPECT_TRUE(closer.seen().empty());
    }
    EXPECT_EQ(MainWindowTestAccess::loadedScene(w).modified, 0);
}

// Renames two nodes over and over on one thread while the save runs on another, then looks at
// which names reached the file. Each pair of renames is made under one lock, so a file with only
// one of the two shows that the save read the graph in the middle of a change.
TEST(SaveSceneTaskTest, AnEditFromAnotherThreadIsInTheFileWhollyOrNotAtAll)
{
    // A scene of 10^4 materials, named m0 ... m9999.
    const QTemporaryDir dir(guitest::programFolder() + "/edit_XXXXXX");
    const std::string folder = dir.path().toStdString();
    std::string text = guitest::TinyScene().text();
    std::string materials;
    const int n = 10000;
    // The uids run from 100000 to 109999; the first and the last of them are what findNode looks
    // up below.
    for (int i = 0; i < n; ++i)
        materials += "<material><uid>" + std::to_string(100000 + i) + "</uid><name>m" + std::to_string(i) +
                     "</name><diffuse><albedo><constant><rgb><rgb>0.5 0.5 0.5</rgb><gamma>1</gamma></rgb>"
                     "</constant></albedo></diffuse></material>\n";
    text.insert(text.rfind("</scene>"), materials);
    {
        // The block ends the stream's life, which flushes and closes the file before the parser
        // reads it.
        std::ofstream f(folder + "/big.vrs");
        f << text;
    }
    Vestra::SceneParser parser;
    const Vestra::SceneDirectories dirs{Vestra::String(folder), Vestra::String(guitest::resourcesDir().toStdString())};
    const Vestra::Reference<Vestra::SceneNodeRoot> root =
        parser.parseSceneFile(Vestra::String(folder + "/big.vrs"), dirs, Vestra::String(""));
    Vestra::SceneNode* first = root->findNode(Vestra::SceneNodeUID(100000));
    Vestra::SceneNode* last = root->findNode(Vestra::SceneNodeUID(100000 + n - 1));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(last, nullptr);

    // The edit renames the first and the last as one change, under the root's mutex, back and
    // forth for as long as the save runs.
    SaveSceneTask task(root, folder + "/saved.vrs", nullptr);
    // Shared by the two threads, hence atomic: done tells the editing thread to stop, edits tells
    // this one that the editing has begun.
    std::atomic<bool> done(false);
    std::atomic<int> edits(0);
    std::thread edit([&] {
        bool renamed = false;
        while (!done.load())
        {
            // Held for both renames and released at the end of each round, so the save can get in
            // between two edits but not between the two halves of one.
            Vestra::Lock lock(root->getMutex());
            renamed = !renamed;
            first->setName(Vestra::String(renamed ? "edited" : "m0"));
            last->setName(Vestra::String(renamed ? "edited" : "m" + std::to_string(n - 1)));
            ++edits;
        }
    });
    // Holds the save back until ten edits are through, so that the thread is certainly at work
    // when the save starts.
    while (edits.load() < 10)
        std::this_thread::yield();
    task.run(0);
    // Set only after run() has returned, so the edits go on through the whole save. The thread has
    // to be joined before its std::thread object goes, or the program terminates; for that reason
    // no fatal check stands between its start and the join.
    done = true;
    edit.join();
    ASSERT_TRUE(task.getErrorText().empty()) << task.getErrorText();
    const std::string saved = guitest::readFileBytes(folder + "/saved.vrs");
    // True only if both old names are in the file. A save that caught the graph between the two
    // renames would have one old and one new name: old_names false and edited 1, which fits
    // neither accepted outcome.
    const bool old_names = saved.find("<name>m0</name>") != std::string::npos &&
                           saved.find("<name>m" + std::to_string(n - 1) + "</name>") != std::string::npos;
    size_t edited = 0;
    // Counts the new name by searching on from one character past each hit until none is left.
    for (size_t at = saved.find("<name>edited</name>"); at != std::string::npos;
         at = saved.find("<name>edited</name>", at + 1))
        ++edited;
    EXPECT_TRUE((old_names && edited == 0) || (!old_names && edited == 2)) << edited;
}

// Parses a scene with two textures that do not exist and packs it. The missing files must be
// gathered into a single warning and must not count as an error.
TEST_F(SaveSceneTest, MissingTexturesGiveOneWarningAndTheArchiveIsWritten)
{
    MainWindow& w = openWindow({}, nullptr, false);
    std::string text = guitest::TinyScene().text();
    text.insert(text.rfind("</scene>"),
                "<material><uid>9001</uid><name>t1</name><diffuse><albedo><texture><path>gone/one.png</path>"
                "</texture></albedo></diffuse></material>\n"
                "<material><uid>9002</uid><name>t2</name><diffuse><albedo><texture><path>gone/two.png</path>"
                "</texture></albedo></diffuse></material>\n");
    {
        std::ofstream f(file("textured.vrs"));
        f << text;
    }
    Vestra::SceneParser parser;
    const Vestra::SceneDirectories dirs{Vestra::String(app_data.path()),
                                        Vestra::String(guitest::resourcesDir().toStdString())};
    const Vestra::Reference<Vestra::SceneNodeRoot> root =
        parser.parseSceneFile(Vestra::String(file("textured.vrs")), dirs, Vestra::String(""));

    SaveSceneTask task(root, file("textured.pvrs"), &w);
    const TaskReport r = runAndCollect(w, task);
    EXPECT_TRUE(r.errors.empty()) << r.errors.front();
    ASSERT_EQ(r.warnings.size(), 1u);
    const std::string prefix = "Some assets were missing, scene was packed without them: \n";
    ASSERT_EQ(r.warnings[0].rfind(prefix, 0), 0u) << r.warnings[0];
    const std::string list = r.warnings[0].substr(prefix.size());
    // Two missing files give two entries with one line break between them. The last entry has none
    // behind it, as the check further down confirms.
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 1) << list;
    EXPECT_NE(list.find("one.png"), std::string::npos) << list;
    EXPECT_NE(list.find("two.png"), std::string::npos) << list;
    EXPECT_NE(list.back(), '\n');
    // The archive has to be there in spite of the missing files, which is what sets the warning
    // apart from a failure.
    EXPECT_EQ(guitest::readFileBytes(file("textured.pvrs")).rfind("PK\x03\x04", 0), 0u);
}

// Tells by the order of two dialogs whether the window stayed alive during a pack: a warning that
// was already waiting has to appear before the message that the pack is done.
TEST_F(FileMenuTest, TheWindowsTicksGoOnDuringAPack)
{
    MainWindow& w = openWindow({}, nullptr, false);
    // A scene naming 30 MB of texture bytes (random, so the packing takes a while).
    guitest::writeRandomFile(file("big.png"), 30);
    std::string text = guitest::TinyScene().text();
    text.insert(text.rfind("</scene>"), "<material><uid>9001</uid><name>t</name><diffuse><albedo><texture><path>"
                                        "big.png</path></texture></albedo></diffuse></material>\n");
    {
        std::ofstream f(file("textured.vrs"));
        f << text;
    }
    // A warning posted before the pack is shown by a tick that runs while the pack works.
    w.postMessage(new WarningMessage("posted meanwhile"));
    // Declared outside the block so that it outlives the closer, whose handlers write to it by
    // reference.
    std::vector<QString> order;
    {
        guitest::DialogCloser closer;
        for (int i = 0; i < 2; ++i)
            closer.answerWith([&](QWidget* dialog) {
                order.push_back(dialog->windowTitle());
                static_cast<QDialog*>(dialog)->accept();
            });
        // Returns once the pack is over. If the window's ticks stood still until then, the warning
        // could be shown only after the success message and the two titles would come in the other
        // order.
        packSceneInteractive(&w, file("textured.vrs"), file("textured.pvrs"), "Scene");
        guitest::runEventLoopOnce();
    }
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order[0], "Warning");
    EXPECT_EQ(order[1], "Packed Vestra Scene successfully saved.");
    EXPECT_EQ(guitest::readFileBytes(file("textured.pvrs")).rfind("PK\x03\x04", 0), 0u);
}
