// The main window's 50 ms tick: the GUI's thread messages as it handles them, a tick that starts
// inside a dialog of another (it returns at once: posters never wait and nothing is handed over
// until the dialog closes), and the tick's waits of the saving and closing states.

#include "foundation/ErrorMessage.h"
#include "foundation/Task.h"
#include "qt/mainwindow/MainWindow.h"
#include "qt/shell/ErrorDialog.h"
#include "qt/shell/GuiThreadMessages.h"
#include "tests/qt/support/DialogCloser.h"
#include "tests/qt/support/GuiTestEnvironment.h"
#include "tests/qt/support/MainWindowFixture.h"
#include "tests/qt/support/SleepTask.h"
#include "tests/qt/support/TinyScene.h"
#include "tests/qt/support/Wait.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using guitest::DialogCloser;

namespace
{

// Posts thread messages or sets a window state, lets the tick run and checks the progress bar, the
// dialogs and the resulting state. open() stops the window's timer so that a test decides itself
// when tick() happens; the case of a tick inside a dialog uses openWindow() instead, because there
// the timer has to fire within the dialog's event loop. A DialogCloser must have its answers
// before the tick, since the dialogs open and close inside that call. The last tests follow the
// saving and closing states to their ends.
class TimerTickTest : public guitest::MainWindowFixture
{
protected:
    MainWindow& open()
    {
        MainWindow& w = openWindow();
        // The test runs the ticks itself.
        MainWindowTestAccess::updateTimer(w)->stop();
        return w;
    }
    // Wraps the raw pointer at once, so callers pass a fresh object and must not delete it.
    void post(ThreadMessage* m) { window->postMessage(RefPtr<ThreadMessage>(m)); }
    void tick() { MainWindowTestAccess::tick(*window); }
};

// An ErrorDialog's title and shown text, then OK.
struct SeenWarning
{
    QString title;
    QString text;
};

// The handler keeps a reference to the vector, which must therefore outlive the DialogCloser
// holding the handler; the test declares the vector first. Accepting the dialog is what lets the
// waiting tick go on to its next message.
std::function<void(QWidget*)> recordWarning(std::vector<SeenWarning>& into)
{
    return [&into](QWidget* w) {
        auto* dialog = dynamic_cast<ErrorDialog*>(w);
        // A failed assertion leaves only this handler, not the test, and the dialog is then not
        // accepted here.
        ASSERT_NE(dialog, nullptr) << w->metaObject()->className();
        into.push_back({dialog->windowTitle(), dialog->textBrowser->toPlainText()});
        dialog->accept();
    };
}

} // namespace

TEST(GuiThreadMessagesTest, TheClassNamesAreTheBasesButForOpenCL)
{
    // className() does not tell a progress message from a warning: both give the name of their
    // base.
    EXPECT_EQ(GenericProgressMessage(0.5f).className(), "ThreadMessage");
    EXPECT_EQ(WarningMessage("w").className(), "ThreadMessage");
    EXPECT_EQ(OpenCLInitialisedMessage().className(), "OpenCLInitialisedMessage");
    // The fraction is stored as given, without being limited to 0 to 1.
    EXPECT_EQ(GenericProgressMessage(-2.5f).fraction, -2.5f);
}

TEST_F(TimerTickTest, ProgressShowsTheCeilingOfTheFractionAndTheLastOfABatchWins)
{
    MainWindow& w = open();
    // Percentages are rounded up, so any progress above zero shows: 0.001 is 0.1 percent and gives
    // 1, 0.123 is 12.3 percent and gives 13.
    const std::pair<float, int> cases[] = {{0.0f, 0}, {0.001f, 1}, {0.123f, 13}, {0.5f, 50}, {1.0f, 100}};
    for (const auto& [fraction, shown] : cases)
    {
        SCOPED_TRACE(fraction);
        // None of the expected values is 77, so each result must come from the tick, also for a
        // fraction of 0.
        w.progressBar->setValue(77);
        post(new GenericProgressMessage(fraction));
        tick();
        EXPECT_EQ(w.progressBar->value(), shown);
    }
    QSignalSpy values(w.progressBar, &QProgressBar::valueChanged);
    // Fractions a float holds exactly: 25, 62.5 and 37.5 percent.
    post(new GenericProgressMessage(0.25f));
    post(new GenericProgressMessage(0.625f));
    post(new GenericProgressMessage(0.375f));
    tick();
    // 37.5 percent rounded up. The bar may go backwards: the last message counts, not the highest.
    EXPECT_EQ(w.progressBar->value(), 38);
    // valueChanged is emitted only for a new value. Three signals show that each message of the
    // batch reached the bar, not just the last.
    ASSERT_EQ(values.count(), 3);
    EXPECT_EQ(values.at(0).at(0).toInt(), 25);
    EXPECT_EQ(values.at(1).at(0).toInt(), 63);
    // Nothing more on the next tick.
    tick();
    EXPECT_EQ(values.count(), 3);
}

TEST_F(TimerTickTest, WarningsOpenOneDialogEachInOrderAndErrorsTheErrorBox)
{
    open();
    std::vector<SeenWarning> warnings;
    DialogCloser closer;
    closer.answerWith(recordWarning(warnings))
        .answerWith(recordWarning(warnings))
        .answer(QMessageBox::AcceptRole);
    post(new WarningMessage("Some assets were missing:\n/a/wood.png\n/b/<stone>.jpg"));
    post(new WarningMessage("second"));
    post(new ErrorMessage("it failed & <b>why</b>"));
    // One tick handles all three messages, each dialog closing before the next opens.
    tick();
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0].title, "Warning");
    // Line breaks and "<stone>" must come through as plain text; read as HTML, the angle brackets
    // would vanish as a tag.
    EXPECT_EQ(warnings[0].text, "Some assets were missing:\n/a/wood.png\n/b/<stone>.jpg");
    EXPECT_EQ(warnings[1].text, "second");
    ASSERT_EQ(closer.seen().size(), 3u);
    EXPECT_EQ(closer.seen()[2].kind, "QErrorMessage");
    EXPECT_EQ(closer.seen()[2].text, "Error: it failed & <b>why</b>");
}

TEST_F(TimerTickTest, ATickInsideADialogReturnsAtOnceAndTheNextTicksCatchUp)
{
    MainWindow& w = openWindow(); // the window's own timer ticks throughout
    const guitest::TinyScene scene;
    const std::string path = scene.write(app_data.path(), "tiny.vrs");
    w.renderQueueWidget->getRenderQueue().addScene(path, 1, -1, -1);

    QSignalSpy values(w.progressBar, &QProgressBar::valueChanged);
    // Written by the posting thread and read by the GUI thread. Testing and then storing is
    // enough, as only one thread writes.
    std::atomic<double> slowest_post{0.0};
    int values_before_close = -1;
    bool checked_inside = false;
    DialogCloser closer;
    // Runs on the GUI thread inside the tick that opened the dialog, so that tick is still
    // unfinished throughout.
    closer.answerWith([&](QWidget* dialog) {
        // While the warning's dialog is open: a parse finishes and a task posts 1000 messages.
        const int shown = w.progressBar->value();
        MainWindowTestAccess::startParseScene(w, path);
        std::thread poster([&] {
            for (int i = 1; i <= 1000; ++i)
            {
                // Each post is timed by itself and the slowest kept, so one that blocks shows up
                // among a thousand quick ones.
                const auto t0 = std::chrono::steady_clock::now();
                w.postMessage(RefPtr<ThreadMessage>(new GenericProgressMessage(float(i) / 1000.0f)));
                const double s =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                if (s > slowest_post)
                    slowest_post = s;
            }
        });
        // This blocks the GUI thread until all posts are through. If posting waited for the GUI to
        // take messages, the two would hold each other up forever.
        poster.join();
        guitest::waitUntil([&] { return MainWindowTestAccess::sceneParseJob(w).isDone(); }, 10000,
                           "the parse");
        // Ticks of the window's timer ran in the dialog's loop meanwhile.
        QTest::qWait(300);
        // The 300 ms leave room for about six ticks. The parse is done, yet the state may not move
        // on while the dialog is open.
        EXPECT_EQ(w.getState(), MainWindow::LoadingScene);
        EXPECT_TRUE(MainWindowTestAccess::sceneParseJob(w).isDone());
        EXPECT_EQ(w.progressBar->value(), shown);
        // Exactly the thousand: the nested ticks took none, and the warning had already left the
        // queue.
        EXPECT_EQ(MainWindowTestAccess::messageQueue(w).size(), 1000u);
        // A handler's own post (here, on the GUI thread inside the handling) waits too.
        w.postMessage(RefPtr<ThreadMessage>(new GenericProgressMessage(0.42f)));
        // Marks how many bar changes came before the dialog closed, for the last check of the
        // test.
        values_before_close = values.count();
        checked_inside = true;
        static_cast<QDialog*>(dialog)->accept();
    });
    w.postMessage(RefPtr<ThreadMessage>(new WarningMessage("hold on")));
    ASSERT_TRUE(guitest::waitUntil([&] { return checked_inside; }, 10000, "the dialog"));
    ASSERT_TRUE(guitest::waitUntil([&] { return w.getState() == MainWindow::Stopped; }, 10000,
                                   "the hand-over after the dialog"));
    ASSERT_TRUE(guitest::waitUntil([&] { return w.progressBar->value() == 42; }, 5000,
                                   "the messages posted during the dialog"));
    // 0.05 s is one tick period, so no post may take as long as waiting for the next tick would.
    EXPECT_LT(slowest_post.load(), 0.05);
    EXPECT_EQ(MainWindowTestAccess::messageQueue(w).size(), 0u);
    // After the dialog: the thousand in their order, each step of the bar once (1 to 100),
    // then the handler's 42.
    ASSERT_GE(values.count(), 101);
    QList<int> tail;
    // Counted from the end, because the bar may have changed for other reasons earlier. About ten
    // messages in a row share a percentage and the bar signals only new values, so the thousand
    // give 100 changes and the 42 one more.
    for (int i = values.count() - 101; i < values.count(); ++i)
        tail << values.at(i).at(0).toInt();
    QList<int> expected;
    for (int v = 1; v <= 100; ++v)
        expected << v;
    expected << 42;
    EXPECT_EQ(tail, expected);
    // The 101 changes must start no earlier than the count taken in the dialog, so none of them
    // happened while it was open.
    EXPECT_GE(values.count() - 101, values_before_close);
}

TEST_F(TimerTickTest, SavingEndsInTheStateBeforeOnceTheTasksAreDone)
{
    MainWindow& w = open();
    std::atomic<bool> finished{false};
    w.getTaskManager().addTask(new guitest::SleepTask(finished));
    // Set by hand, as the test enters the saving state directly; this is the state the tick has to
    // return to.
    MainWindowTestAccess::setStateBeforeSaving(w, MainWindow::Stopped);
    w.setState(MainWindow::SavingScene);
    tick();
    // The task may already have ended on a slow machine. If it is still unfinished here, it was so
    // during the tick, and the state must have stayed.
    if (!finished)
    {
        EXPECT_EQ(w.getState(), MainWindow::SavingScene);
    }
    ASSERT_TRUE(guitest::waitUntil([&] { return finished.load(); }, 5000, "the task"));
    // The flag is set within the task, which the manager may count as running a moment longer.
    // Waiting for the manager makes the next tick's result certain.
    w.getTaskManager().waitForTasksToComplete();
    tick();
    EXPECT_EQ(w.getState(), MainWindow::Stopped);
}

TEST_F(TimerTickTest, ClosingWithoutAnImageSaverReleasesTheRenderAndEndsInNoScene)
{
    MainWindow& w = open();
    MainWindowTestAccess::giveRenderObjects(w);
    ASSERT_TRUE(MainWindowTestAccess::hasRenderObjects(w));
    MainWindowTestAccess::setPostCloseAction(w, 6);
    w.setState(MainWindow::ClosingScene);
    QSignalSpy quitting(qApp, &QCoreApplication::aboutToQuit);
    tick();
    // A single tick does the whole close: render objects released, state, status text and title
    // back to those without a scene, and no quit.
    EXPECT_FALSE(MainWindowTestAccess::hasRenderObjects(w));
    EXPECT_EQ(w.getState(), MainWindow::NoScene);
    EXPECT_EQ(w.statusText->text(), "No scene loaded.");
    EXPECT_EQ(quitting.count(), 0);
    EXPECT_EQ(w.windowTitle(), "Vestra Renderer");
}

TEST_F(TimerTickTest, ClosingToQuitEndsTheEventLoop)
{
    MainWindow& w = open();
    MainWindowTestAccess::setPostCloseAction(w, 1);
    w.setState(MainWindow::ClosingScene);
    QSignalSpy quitting(qApp, &QCoreApplication::aboutToQuit);
    // Queued so that it runs once exec() has started: a quit before the loop runs has no effect,
    // and aboutToQuit comes only as the loop ends.
    QTimer::singleShot(0, &w, [&] { tick(); });
    // A limit, should the close not quit.
    QTimer limit;
    limit.setSingleShot(true);
    bool limited = false;
    QObject::connect(&limit, &QTimer::timeout, [&] {
        limited = true;
        QCoreApplication::quit();
    });
    limit.start(10000);
    QApplication::exec();
    // Tells the two ways out apart, since the time limit also quits and would give the same signal
    // count.
    EXPECT_FALSE(limited);
    EXPECT_EQ(quitting.count(), 1);
    EXPECT_EQ(w.getState(), MainWindow::NoScene);
}
