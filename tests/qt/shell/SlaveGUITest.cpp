// The network-slave window in the test process: how it shows and logs the slave's messages, the
// log file it shares with other windows, its theme, a start that fails, unreadable settings, and
// its slave against a console master on loopback (connecting, waiting for discovery, ending).

#include "driver/AppSettings.h"
#include "driver/NetworkRendering.h"
#include "driver/ProgramArguments.h"
#include "driver/ProcessGlobals.h"
#include "foundation/Exception.h"
#include "host/HostMessages.h"
#include "host/NetworkSlave.h"
#include "host/VestraContext.h"
#include "networking/NetworkClientDriver.h"
#include "qt/shell/ApplicationGlobals.h"
#include "qt/shell/SlaveGUI.h"
#include "qt/shell/Theme.h"
#include "tests/qt/support/DialogCloser.h"
#include "tests/qt/support/GuiTestEnvironment.h"
#include "tests/qt/support/MainWindowFixture.h"
#include "tests/qt/support/PeerProcess.h"
#include "tests/qt/support/TinyScene.h"
#include "tests/qt/support/Wait.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QErrorMessage>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QSettings>
#include <QTextBlock>
#include <QTimer>

#include <gtest/gtest.h>

#include <signal.h>

#include <memory>
#include <string>

namespace
{

using MessageRef = Vestra::Reference<Vestra::MessageInterface>;
using MessageList = Vestra::Vector<MessageRef>;

void destroyMessage(Vestra::InterfaceBase* object)
{
    delete object;
}

MessageRef logMessage(const std::string& text)
{
    return MessageRef(new Vestra::LogMessage(&destroyMessage, Vestra::String(text)));
}

MessageRef errorMessage(const std::string& text)
{
    return MessageRef(new Vestra::ErrorMessage(&destroyMessage, Vestra::String(text)));
}

MessageList listOf(std::initializer_list<MessageRef> messages)
{
    MessageList out;
    for (const MessageRef& m : messages)
        out.push_back(m);
    return out;
}

std::string readFile(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return std::string();
    return file.readAll().toStdString();
}

const std::string kBanner =
    "=============================Vestra Started=======================================\n";

size_t countOf(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

QStringList blocksOf(const QPlainTextEdit& view)
{
    QStringList out;
    for (QTextBlock b = view.document()->begin(); b.isValid(); b = b.next())
        out << b.text();
    return out;
}

class SlaveGUITest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        guitest::useTestApplicationAsProgram();
        // As the program does before its first engine start-up; the other tests of the program
        // render without the network.
        ASSERT_EQ(getGlobalsInitCount(), 0);
        registerNetworkRendering();
        sheet = qApp->styleSheet();
        palette = QApplication::palette();
    }

    void TearDown() override
    {
        window.reset();
        qApp->setStyleSheet(sheet);
        QApplication::setPalette(palette);
        Theme::setCurrentTheme("default", "");
        setNetworkRendering(nullptr);
    }

    // A window with its slave started against a port nobody listens on, and its timer stopped:
    // the slave's own messages stay queued, so only what the test hands over reaches the view
    // and the file.
    SlaveGUI& quietWindow(const std::string& app_data_dir)
    {
        open({"-n", "s", "-h", "127.0.0.1:" + QString::number(guitest::freeTcpPort())},
             app_data_dir);
        EXPECT_TRUE(window->isSlaveRunning());
        QTimer* timer = window->findChild<QTimer*>();
        EXPECT_NE(timer, nullptr);
        if (timer)
            timer->stop();
        return *window;
    }

    SlaveGUI& open(const QStringList& args, const std::string& app_data_dir)
    {
        return open(guitest::programArguments(args), app_data_dir);
    }
    SlaveGUI& open(const ArgumentParser& args, const std::string& app_data_dir)
    {
        window.reset();
        window = std::make_unique<SlaveGUI>(guitest::resourcesDir().toStdString(), app_data_dir,
                                            args, qApp, &defaultPalette);
        return *window;
    }

    std::string logPath() const { return app_data.path() + "/log.txt"; }

    guitest::AppDataFolder app_data;
    std::unique_ptr<SlaveGUI> window;
    QString sheet;
    QPalette palette;
};

} // namespace

// Each row hands the window one batch; the file must grow by exactly what the row says and the
// view end with its blocks.
TEST_F(SlaveGUITest, LogTextsAndErrorsReachTheViewAndTheFileAsTheyCame)
{
    SlaveGUI& w = quietWindow(app_data.path());
    const std::string start = readFile(logPath());
    ASSERT_EQ(start.substr(0, kBanner.size()), kBanner);
    // The empty view's one empty block is the first append's.
    w.handleMessages(listOf({logMessage("start\n")}));
    ASSERT_EQ(blocksOf(*w.renderProgressPlainTextEdit), QStringList{"start"});

    const struct
    {
        const char* name;
        MessageList batch;
        std::string file_gains;
        QStringList view_gains;
        int boxes; // error boxes expected, each showing the batch's first error
        QString box_text;
    } rows[] = {
        {"a line ending in a line feed", listOf({logMessage("one\n")}), "one\n", {"one"}, 0, {}},
        {"a text without one", listOf({logMessage("two")}), "two", {"two"}, 0, {}},
        {"only one line feed is taken off", listOf({logMessage("three\n\n")}), "three\n\n",
         {"three", ""}, 0, {}},
        {"markup is text", listOf({logMessage("<b>bold</b> &amp; <a href=x>y</a>\n")}),
         "<b>bold</b> &amp; <a href=x>y</a>\n", {"<b>bold</b> &amp; <a href=x>y</a>"}, 0, {}},
        {"bytes that are not UTF-8", listOf({logMessage("bad \xff\xfe\n")}), "bad \xff\xfe\n",
         {"bad " + QString(2, QChar::ReplacementCharacter)}, 0, {}},
        {"an error", listOf({errorMessage("it <i>broke</i> & stopped")}),
         "Error: it <i>broke</i> & stopped\n", {}, 1, "Error: it <i>broke</i> & stopped"},
        {"five errors in one tick",
         listOf({errorMessage("e1"), logMessage("between\n"), errorMessage("e2"),
                 errorMessage("e3"), errorMessage("e4"), errorMessage("e5")}),
         "Error: e1\nbetween\nError: e2\nError: e3\nError: e4\nError: e5\n", {"between"}, 1,
         "Error: e1"},
        {"other messages are ignored",
         listOf({MessageRef(new Vestra::EventMessage(&destroyMessage, 1)),
                 MessageRef(new Vestra::ClientConnectedMessage(&destroyMessage, "a:1", "d", 1.0f)),
                 MessageRef(new Vestra::StatusMessage(&destroyMessage, 3)), MessageRef()}),
         "", {}, 0, {}},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        const std::string before = readFile(logPath());
        const QStringList blocks_before = blocksOf(*w.renderProgressPlainTextEdit);
        guitest::DialogCloser closer;
        for (int i = 0; i < row.boxes; ++i)
            closer.answer(QMessageBox::AcceptRole);
        w.handleMessages(row.batch);

        // In the file by the batch's end: a slave killed after it loses nothing.
        EXPECT_EQ(readFile(logPath()).substr(before.size()), row.file_gains);
        ASSERT_EQ(closer.seen().size(), (size_t)row.boxes);
        for (const guitest::SeenDialog& d : closer.seen())
        {
            EXPECT_EQ(d.kind, "QErrorMessage");
            EXPECT_EQ(d.text, row.box_text);
        }
        EXPECT_EQ(blocksOf(*w.renderProgressPlainTextEdit).mid(blocks_before.size()),
                  row.view_gains);
    }

    // All of it, verbatim, once the window has gone.
    window.reset();
    EXPECT_EQ(readFile(logPath()).substr(start.size()),
              "start\none\ntwothree\n\n<b>bold</b> &amp; <a href=x>y</a>\nbad \xff\xfe\n"
              "Error: it <i>broke</i> & stopped\n"
              "Error: e1\nbetween\nError: e2\nError: e3\nError: e4\nError: e5\n");
}

// The timer goes on inside an open box; errors that come meanwhile are written, not shown.
TEST_F(SlaveGUITest, ErrorsWhileABoxIsOpenGoToTheFileOnly)
{
    SlaveGUI& w = quietWindow(app_data.path());
    guitest::DialogCloser closer;
    closer.answerWith([&](QWidget* box) {
        w.handleMessages(listOf({errorMessage("second"), errorMessage("third")}));
        static_cast<QErrorMessage*>(box)->accept();
    });
    w.handleMessages(listOf({errorMessage("first")}));
    ASSERT_EQ(closer.seen().size(), 1u);
    EXPECT_EQ(closer.seen()[0].text, "Error: first");
    const std::string log = readFile(logPath());
    EXPECT_NE(log.find("Error: first\nError: second\nError: third\n"), std::string::npos) << log;

    // Once it is closed, the next error has a box again.
    closer.answer(QMessageBox::AcceptRole);
    w.handleMessages(listOf({errorMessage("fourth")}));
    ASSERT_EQ(closer.seen().size(), 2u);
    EXPECT_EQ(closer.seen()[1].text, "Error: fourth");
}

TEST_F(SlaveGUITest, TheViewKeepsTheNewest5000LinesAndTheFileAll)
{
    for (const int batches : {1, 3})
    {
        SCOPED_TRACE(batches);
        guitest::AppDataFolder folder;
        SlaveGUI& w = quietWindow(folder.path());
        const int per_batch = 6000 / batches;
        for (int b = 0; b < batches; ++b)
        {
            MessageList batch;
            for (int i = 1; i <= per_batch; ++i)
                batch.push_back(logMessage("line " + std::to_string(b * per_batch + i) + "\n"));
            w.handleMessages(batch);
        }
        const QTextDocument& doc = *w.renderProgressPlainTextEdit->document();
        EXPECT_EQ(doc.blockCount(), 5000);
        EXPECT_EQ(doc.firstBlock().text(), "line 1001");
        EXPECT_EQ(doc.lastBlock().text(), "line 6000");
        window.reset();
        const std::string log = readFile(folder.path() + "/log.txt");
        EXPECT_EQ(countOf(log, "\n"), 6000u + 2u); // the banner and the time line
        EXPECT_NE(log.find("\nline 1\nline 2\n"), std::string::npos);
    }
}

// Starts append: nothing that another window of the user wrote is lost.
TEST_F(SlaveGUITest, TheLogIsAppendedToByEveryWindowOnTheFolder)
{
    quietWindow(app_data.path()).handleMessages(listOf({logMessage("first run\n")}));
    quietWindow(app_data.path()).handleMessages(listOf({logMessage("second run\n")}));
    window.reset();
    std::string log = readFile(logPath());
    EXPECT_EQ(countOf(log, kBanner), 2u) << log;
    const size_t first = log.find("first run\n"), second = log.find("second run\n");
    ASSERT_NE(first, std::string::npos) << log;
    ASSERT_NE(second, std::string::npos) << log;
    EXPECT_LT(first, log.rfind(kBanner));
    EXPECT_GT(second, log.rfind(kBanner));
    EXPECT_NE(log.find(", Vestra Renderer, pid " + std::to_string(QCoreApplication::applicationPid())),
              std::string::npos);

    // A main window opened on the folder while the slave window writes, as "Start Network
    // Slave" has it: both keep their banners and lines.
    guitest::AppDataFolder shared;
    SlaveGUI& slave = quietWindow(shared.path());
    slave.handleMessages(listOf({logMessage("slave before\n")}));
    const QString previous = QDir::currentPath();
    std::unique_ptr<MainWindow> main = guitest::makeMainWindow(shared.path());
    {
        guitest::DialogCloser closer;
        closer.answer(QMessageBox::AcceptRole);
        slave.handleMessages(listOf({logMessage("slave after\n"), errorMessage("flushed")}));
    }
    main.reset();
    window.reset();
    QDir::setCurrent(previous);
    log = readFile(shared.path() + "/log.txt");
    EXPECT_EQ(countOf(log, kBanner), 2u) << log;
    EXPECT_EQ(countOf(log, ", Vestra Renderer, pid "), 2u) << log;
    const size_t before = log.find("slave before\n"), main_banner = log.rfind(kBanner),
                 after = log.find("slave after\nError: flushed\n");
    ASSERT_NE(before, std::string::npos) << log;
    ASSERT_NE(after, std::string::npos) << log;
    EXPECT_LT(before, main_banner);
    EXPECT_GT(after, main_banner);
}

TEST_F(SlaveGUITest, TheThemePreferenceNamesAFolderOrReadsAsDefault)
{
    const std::string resources = guitest::resourcesDir().toStdString();
    const std::string dark_sheet = Theme::loadTheme(resources, "dark");
    const std::string default_sheet = Theme::loadTheme(resources, "default");
    ASSERT_NE(dark_sheet, default_sheet);
    const struct
    {
        const char* stored;
        const char* used;
    } rows[] = {
        {"dark", "dark"},       {"default", "default"}, {"", "default"},
        {"missing", "default"}, {"../x", "default"},    {"..", "default"},
        {"../themes/dark", "default"}, {"dark/", "default"}, {"dark\\..", "default"},
        {"a\\b", "default"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.stored);
        window.reset();
        qApp->setStyleSheet(sheet);
        QApplication::setPalette(palette);
        QSettings("Brume Technologies", "Vestra Renderer").setValue("theme", row.stored);
        guitest::AppDataFolder folder;
        SlaveGUI& w = quietWindow(folder.path());
        (void)w;
        EXPECT_EQ(Theme::getCurrentThemeName(), row.used);
        EXPECT_EQ(Theme::getCurrentThemeDir(), resources + "/config/themes/" + row.used);
        const bool dark = std::string(row.used) == "dark";
        EXPECT_EQ(qApp->styleSheet().toStdString(), dark ? dark_sheet : default_sheet);
        const QPalette now = QApplication::palette();
        if (dark)
        {
            // After the sheet: the theme's colour was the one loaded with it.
            for (const QPalette::ColorGroup group :
                 {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            {
                EXPECT_EQ(now.color(group, QPalette::Light), QColor(10, 10, 10));
                EXPECT_EQ(now.color(group, QPalette::Dark), QColor(38, 38, 38));
                EXPECT_EQ(now.color(group, QPalette::ButtonText), QColor(100, 100, 100));
                EXPECT_EQ(now.color(group, QPalette::Shadow), QColor(38, 38, 38));
                EXPECT_EQ(now.color(group, QPalette::Base), Theme::getBackgroundColour2());
            }
            // The rest is the start-up palette's.
            EXPECT_EQ(now.color(QPalette::Active, QPalette::Window),
                      defaultPalette.color(QPalette::Active, QPalette::Window));
        }
        else
        {
            EXPECT_EQ(now, palette);
        }
    }
}

// Options the slave refuses (the program's own checks refuse them before any window; the slave
// judges them again): its error once, then an idle window that writes nothing and keeps no
// geometry.
TEST_F(SlaveGUITest, AStartTheSlaveRefusesLeavesAnIdleWindow)
{
    for (const char* threads : {"0", "5000"})
    {
        SCOPED_TRACE(threads);
        guitest::AppDataFolder folder;
        const std::vector<std::string> line = {"VestraRenderer", "-n", "s", "-h", "127.0.0.1:7",
                                               "-t", threads};

        // The slave's own words for it.
        Vestra::Reference<Vestra::VestraContext> context(new Vestra::VestraContext());
        Vestra::String error;
        ASSERT_EQ(context->initialise(Vestra::String(guitest::resourcesDir().toStdString()),
                                      Vestra::String(folder.path()), error),
                  0);
        std::string expected;
        {
            Vestra::Reference<Vestra::NetworkSlave> probe(new Vestra::NetworkSlave(context));
            Vestra::Vector<Vestra::String> options;
            options.push_back(Vestra::String("-t"));
            options.push_back(Vestra::String(threads));
            ASSERT_NE(probe->initialise(Vestra::String("127.0.0.1:7"), options), 0);
            expected = probe->getErrorMessage().toStdString();
        }
        ASSERT_FALSE(expected.empty());

        const int globals = getGlobalsInitCount();
        {
            guitest::DialogCloser closer;
            closer.answer(QMessageBox::AcceptRole);
            open(ArgumentParser(line, programOptionTable()), folder.path());
            ASSERT_EQ(closer.seen().size(), 1u);
            EXPECT_EQ(closer.seen()[0].text.toStdString(),
                      "Error: Vestra Initialisation failed: " + expected);
        }
        EXPECT_FALSE(window->isSlaveRunning());
        EXPECT_EQ(window->findChild<QTimer*>(), nullptr);
        EXPECT_FALSE(QFile::exists(QString::fromStdString(folder.path() + "/log.txt")));
        window->show();
        EXPECT_TRUE(window->close());
        window.reset();
        EXPECT_FALSE(QSettings("Brume Technologies", "Vestra Renderer").contains("slavegui/geometry"));
        EXPECT_EQ(getGlobalsInitCount(), globals);
    }
}

// Settings that cannot be read are said once; the slave runs on. A log file that cannot be
// opened loses its lines and nothing else.
TEST_F(SlaveGUITest, UnreadableSettingsAndAnUnwritableLogDoNotStopTheSlave)
{
    QDir().mkpath(QString::fromStdString(app_data.path()));
    QFile settings(QString::fromStdString(app_data.path() + "/settings.xml"));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write("<settings><do_master_search_broadcast>maybe</do_master_search_broadcast>");
    settings.close();
    std::string reason;
    try
    {
        AppSettings::load(guitest::resourcesDir().toStdString(), app_data.path());
    }
    catch (const Vestra::Exception& e)
    {
        reason = e.what();
    }
    ASSERT_FALSE(reason.empty());
    // The log's path is taken by a folder.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(logPath())));

    guitest::DialogCloser closer;
    closer.answer(QMessageBox::AcceptRole);
    SlaveGUI& w = quietWindow(app_data.path());
    ASSERT_EQ(closer.seen().size(), 1u);
    // The box shows the message as HTML text, its line breaks and runs of blanks as one space.
    EXPECT_EQ(closer.seen()[0].text,
              QString::fromStdString("Error: Error while reading network settings: " + reason)
                  .simplified());
    EXPECT_TRUE(w.isSlaveRunning());

    closer.answer(QMessageBox::AcceptRole);
    w.handleMessages(listOf({logMessage("kept in the view\n"), errorMessage("still shown")}));
    ASSERT_EQ(closer.seen().size(), 2u);
    EXPECT_EQ(blocksOf(*w.renderProgressPlainTextEdit), QStringList{"kept in the view"});
    EXPECT_TRUE(QFileInfo(QString::fromStdString(logPath())).isDir());
}

namespace
{

// A console master on loopback for the tiny scene, rendering nothing itself and halting late.
void startMaster(guitest::PeerProcess& master, int port)
{
    master.writeLoopbackMasterSettings();
    guitest::TinyScene tiny;
    tiny.write(master.folder().toStdString());
    master.start(VESTRA_CONSOLE_PROGRAM,
                 {"tiny.vrs", "-n", "m", "-p", QString::number(port), "-haltspp", "1000000"});
    ASSERT_GE(master.waitForLine("Starting Render Master Server on port " + QString::number(port),
                                 30000),
              0)
        << master.allText();
}

bool viewHolds(const SlaveGUI& w, const QString& text)
{
    return w.renderProgressPlainTextEdit->toPlainText().contains(text);
}

} // namespace

// Connected to its master, the window shows the slave's lines; closing and destroying it ends
// the slave at once, the master hears of it, and the process is left as it was.
TEST_F(SlaveGUITest, WithAMasterAddressTheSlaveConnectsAndClosingEndsIt)
{
    const int port = guitest::freeTcpPort();
    guitest::PeerProcess master;
    startMaster(master, port);
    if (HasFatalFailure())
        return;

    const int globals = getGlobalsInitCount();
    SlaveGUI& w = open({"-n", "s", "-h", "127.0.0.1:" + QString::number(port), "-t", "1"},
                       app_data.path());
    ASSERT_TRUE(w.isSlaveRunning());
    w.show();
    const int connected = master.waitForLine("Network slave connected from", 30000);
    ASSERT_GE(connected, 0) << master.allText();
    ASSERT_TRUE(guitest::waitUntil([&] { return viewHolds(w, "Connected to render master."); },
                                   30000, "the slave's connection in its view"));

    QElapsedTimer clock;
    clock.start();
    w.close();
    window.reset();
    const qint64 ms = clock.elapsed();
    EXPECT_LT(ms, 5000);
    std::printf("Closing and destroying a connected slave window took %lld ms\n", (long long)ms);
    EXPECT_EQ(getGlobalsInitCount(), globals);
    // The slave's connection ends with it (the master's words depend on where the slave was).
    EXPECT_TRUE(guitest::waitUntil(
        [&] {
            return master.waitForLine("Slave disconnected.", 0, connected) >= 0 ||
                   master.waitForLine("Dropping connection to slave.", 0, connected) >= 0;
        },
        15000, "the master to hear of the slave's end"))
        << master.allText();
    EXPECT_TRUE(QSettings("Brume Technologies", "Vestra Renderer").contains("slavegui/geometry"));

    const std::string log = readFile(logPath());
    const size_t waiting = log.find("Waiting for a render master."),
                 got = log.find("Connected to render master.");
    EXPECT_NE(got, std::string::npos) << log;
    if (waiting != std::string::npos)
        EXPECT_LT(waiting, got);
}

// Without "-h" the slave looks for a master by discovery; a loopback master that answers no
// discovery is never found.
TEST_F(SlaveGUITest, WithoutAMasterAddressTheSlaveWaitsForDiscovery)
{
    const int port = guitest::freeTcpPort();
    guitest::PeerProcess master;
    startMaster(master, port);
    if (HasFatalFailure())
        return;

    SlaveGUI& w = open({"-n", "s", "-t", "1"}, app_data.path());
    ASSERT_TRUE(w.isSlaveRunning());
    ASSERT_TRUE(guitest::waitUntil([&] { return viewHolds(w, "Waiting for a render master."); },
                                   20000, "the slave's waiting line"));
    QElapsedTimer clock;
    clock.start();
    guitest::waitUntil([&] { return clock.elapsed() > 3000; }, 10000, "3 s");
    EXPECT_LT(master.waitForLine("Network slave connected from", 0), 0) << master.allText();
    EXPECT_FALSE(viewHolds(w, "Connected to render master."));
}
