// The main window's construction and destruction: the preferences it writes and reads back, its
// log, its private temporary folder, the settings file it reads, the seed taken from the command
// line, its state setter, and that it leaves no task, thread, timer or window behind.

#include "api/scene/SceneNodeRenderSettings.h"
#include "driver/AppSettings.h"
#include "foundation/PlatformUtils.h"
#include "foundation/Task.h"
#include "qt/controls/RenderQueueWidget.h"
#include "qt/controls/ThumbnailCache.h"
#include "qt/mainwindow/Preferences.h"
#include "qt/material_editor/UIMaterialWindowManager.h"
#include "tests/qt/support/MainWindowFixture.h"
#include "tests/qt/support/DialogCloser.h"
#include "tests/qt/support/GuiTestEnvironment.h"
#include "tests/qt/support/RunProgram.h"
#include "tests/qt/support/SleepTask.h"
#include "tests/qt/support/Wait.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

using guitest::AppDataFolder;
using guitest::makeMainWindow;

namespace
{

// The preferences file QSettings("Brume Technologies", "Vestra Renderer") writes.
QString settingsFile()
{
    // QSettings on Linux keeps its native file below XDG_CONFIG_HOME. With the variable unset the
    // path would start at the root, Python's reader would skip the absent file, and the lookup of
    // the General section would fail the test.
    return qEnvironmentVariable("XDG_CONFIG_HOME") + "/Brume Technologies/Vestra Renderer.conf";
}

// Gives an empty string when the file can't be opened, so a missing log shows up as a banner that
// isn't found rather than as an error here.
std::string readText(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Linux shows one folder per live thread under /proc/self/task, so the count includes the main
// thread and those started by libraries.
int threadCount()
{
    return int(QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// Uses lstat, so a symbolic link is judged itself and not its target. The mask keeps the setuid,
// setgid and sticky bits too, so a comparison with 0700 also proves those are clear. A path that
// can't be read gives 0, which never equals 0700.
mode_t modeOf(const std::string& path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

// Holds no character that is special in a regular expression, which lets the log test paste it
// into a pattern unescaped.
const char* const kBanner = "=============================Vestra Started"
                            "=======================================";

} // namespace

TEST(MainWindowLifetimeTest, AFirstStartWritesTheEightDefaultsAndRestoresNoGeometry)
{
    AppDataFolder folder;
    // The test means something only from empty preferences: keys left by an earlier window would
    // hide whether this one wrote its defaults.
    ASSERT_TRUE(QSettings("Brume Technologies", "Vestra Renderer").allKeys().isEmpty());
    {
        // The window lives in its own block because the checks after it need the destructor to
        // have run: both global instances must be null again, and the preferences file is read
        // from disk.
        auto window = makeMainWindow(folder.path());
        EXPECT_EQ(window->getState(), MainWindow::NoScene);
        EXPECT_EQ(window->size(), QSize(1327, 958));
        EXPECT_EQ(ThumbnailCache::getInstance() != nullptr, true);
        EXPECT_NE(UIMaterialWindowManager::getInstance(), nullptr);
    }
    EXPECT_EQ(ThumbnailCache::getInstance(), nullptr);
    EXPECT_EQ(UIMaterialWindowManager::getInstance(), nullptr);

    // Read back by Python's own INI reader, not by QSettings.
    const guitest::ProgramResult r = guitest::runProgram(
        VESTRA_PYTHON,
        {"-c", "import configparser, sys\nc = configparser.ConfigParser()\nc.read(sys.argv[1])\n"
               "for k in sorted(c['General']): print(k + '=' + c['General'][k])",
         settingsFile()});
    ASSERT_EQ(r.exit_status, 0) << r.describe();
    // QSettings puts keys without a group under General, so this compares the whole sorted list
    // there and a ninth key would fail too. Grouped keys such as mainwindow/geometry land in
    // another section and aren't looked at.
    EXPECT_EQ(QString::fromUtf8(r.out).trimmed().split('\n'),
              QStringList({"ask_on_quit=true", "ask_on_scene_close=true", "gl_draw_wireframe=false",
                           "gl_max_tex_res=512", "image_save_period=120", "invert_sideways_movement=false",
                           "mouse_invert=false", "mouse_sensitivity=0"}));
}

TEST(MainWindowLifetimeTest, PreferencesOfTheWrongKindReadAsTheirDefaults)
{
    // Junk where the layout and the eight preferences belong.
    {
        // This block closes before the window is made, so the junk is already stored when the
        // constructor reads its preferences.
        QSettings s("Brume Technologies", "Vestra Renderer");
        s.setValue("mainwindow/geometry", QByteArray("not a geometry at all"));
        s.setValue("mainwindow/windowState", QString("junk"));
        s.setValue("image_save_period", "soon");
        s.setValue("gl_max_tex_res", "big");
        // A fraction is of the wrong kind for a whole number: it must read as the default 0, not
        // be cut to 2.
        s.setValue("mouse_sensitivity", 2.5);
        s.setValue("ask_on_quit", "perhaps");
        // A number other than 0 is not taken as true: 17 has to give the default, false.
        s.setValue("gl_draw_wireframe", 17);
        s.setValue("mouse_invert", QStringList({"a", "b"}));
    }
    AppDataFolder folder;
    auto window = makeMainWindow(folder.path());
    EXPECT_EQ(window->size(), QSize(1327, 958));
    QSettings s("Brume Technologies", "Vestra Renderer");
    EXPECT_EQ(Preferences::readDouble(s, "image_save_period"), 120.0);
    EXPECT_EQ(Preferences::readInt(s, "gl_max_tex_res"), 512);
    EXPECT_EQ(Preferences::readInt(s, "mouse_sensitivity"), 0);
    EXPECT_TRUE(Preferences::readBool(s, "ask_on_quit"));
    EXPECT_FALSE(Preferences::readBool(s, "gl_draw_wireframe"));
    EXPECT_FALSE(Preferences::readBool(s, "mouse_invert"));
    // The user's values are left in the file.
    EXPECT_EQ(s.value("image_save_period").toString(), "soon");
    // Absent keys read as their defaults; values of the right kind as they are.
    s.remove("ask_on_scene_close");
    EXPECT_TRUE(Preferences::readBool(s, "ask_on_scene_close"));
    // Text that spells a number counts as the right kind, since an INI file holds its values as
    // text.
    s.setValue("image_save_period", "30.5");
    s.setValue("gl_max_tex_res", 2048);
    // The default here is false, so reading true proves that the value was used and that capitals
    // don't matter.
    s.setValue("invert_sideways_movement", "TRUE");
    s.setValue("image_save_period_nan", "nan");
    EXPECT_EQ(Preferences::readDouble(s, "image_save_period"), 30.5);
    EXPECT_EQ(Preferences::readInt(s, "gl_max_tex_res"), 2048);
    EXPECT_TRUE(Preferences::readBool(s, "invert_sideways_movement"));
    // Qt converts "inf" to a double without an error, so the reader has to turn away values that
    // aren't finite by itself.
    s.setValue("image_save_period", "inf");
    EXPECT_EQ(Preferences::readDouble(s, "image_save_period"), 120.0);
    EXPECT_FALSE(Preferences::defaultValue("no_such_key").isValid());
}

TEST(MainWindowLifetimeTest, TheLogIsAppendedToWithABannerPerStart)
{
    AppDataFolder folder;
    // The reset destroys the first window at once, so the two starts follow each other and the
    // second finds a log that already exists.
    makeMainWindow(folder.path()).reset();
    makeMainWindow(folder.path()).reset();
    const std::string log = readText(folder.path() + "/log.txt");
    // The date has the layout of ctime, where a day below 10 is padded with a space, hence the
    // class that allows a space or a digit. Both windows run in this process, so both entries
    // carry the same pid.
    const std::regex start(std::string(kBanner) +
                           "\n[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} "
                           "[0-9]{4}, Vestra Renderer, pid " +
                           std::to_string(PlatformUtils::getProcessID()) + "\n");
    const auto count = std::distance(std::sregex_iterator(log.begin(), log.end(), start),
                                     std::sregex_iterator());
    EXPECT_EQ(count, 2) << log;
    // The first entry starts at byte 0, so nothing is logged ahead of the banner.
    EXPECT_EQ(log.find(kBanner), 0u);
}

TEST(MainWindowLifetimeTest, ALogThatCannotBeOpenedIsReportedOnceAndTheWindowOpens)
{
    struct Case
    {
        const char* what;
        std::function<void(const std::string& dir)> spoil;
    };
    std::vector<Case> cases = {
        // Refused even to the superuser, whom folder modes do not stop.
        {"log.txt is a folder", [](const std::string& dir) { ASSERT_EQ(mkdir((dir + "/log.txt").c_str(), 0700), 0); }},
    };
    // Mode 0500 lets the folder be listed and entered but lets no file be created in it.
    if (geteuid() != 0)
        cases.push_back({"a read-only folder", [](const std::string& dir) { ASSERT_EQ(chmod(dir.c_str(), 0500), 0); }});
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        AppDataFolder folder;
        c.spoil(folder.path());
        // The capture spans the window's whole life, so a second warning from showing or
        // destroying it would be counted as well.
        testing::internal::CaptureStdout();
        {
            auto window = makeMainWindow(folder.path());
            window->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get(), guitest::minimum_wait_ms));
        }
        const std::string out = testing::internal::GetCapturedStdout();
        // Gives write access back, without which an ordinary user could not remove what the folder
        // holds.
        chmod(folder.path().c_str(), 0700);
        const std::string warning =
            "WARNING: Failed to open log file at '" + folder.path() + "/log.txt' for writing.\n";
        ASSERT_NE(out.find(warning), std::string::npos) << out;
        // Searches again from one character past the first match; finding nothing means the
        // warning came exactly once.
        EXPECT_EQ(out.find(warning, out.find(warning) + 1), std::string::npos) << out;
    }
}

TEST(MainWindowLifetimeTest, AnApplicationDataFolderWithLettersBeyondAsciiWorks)
{
    AppDataFolder folder(QString::fromUtf8("données Ωμέγα_XXXXXX"));
    std::string temp;
    {
        auto window = makeMainWindow(folder.path());
        temp = window->getTempDirectory();
        EXPECT_FALSE(temp.empty());
        EXPECT_TRUE(QFileInfo(QString::fromStdString(temp)).isDir());
    }
    EXPECT_NE(readText(folder.path() + "/log.txt").find(kBanner), std::string::npos);
}

TEST(MainWindowLifetimeTest, TheSeedIsTakenOutOfTheCommandLine)
{
    AppDataFolder folder;
    {
        // The option and its value are taken out together, while an argument that has nothing to
        // do with the seed must stay.
        auto window = makeMainWindow(folder.path(), {"-seed", "42", "--uitest"});
        EXPECT_EQ(window->getSeed(), 42);
        EXPECT_FALSE(window->getArguments().isArgPresent("-seed"));
        EXPECT_TRUE(window->getArguments().isArgPresent("--uitest"));
    }
    // A second window without arguments shows that the 42 isn't carried over from the first.
    auto window = makeMainWindow(folder.path(), {});
    EXPECT_EQ(window->getSeed(), 0);
}

TEST(MainWindowLifetimeTest, TheTemporaryFolderIsPrivateAndGoesWithTheWindow)
{
    // A name a hostile user of the machine might plant; it must never be followed.
    const std::string planted = PlatformUtils::getTempDirPath() + "/vestra_temp_dir";
    QTemporaryDir target(guitest::programFolder() + "/planted_XXXXXX");
    // Fails if the name is already taken. The result is kept so that the end of the test removes
    // only a link made here.
    const bool planted_here = symlink(target.path().toStdString().c_str(), planted.c_str()) == 0;

    AppDataFolder folder;
    std::string temp;
    {
        auto window = makeMainWindow(folder.path());
        temp = window->getTempDirectory();
        ASSERT_FALSE(temp.empty());
        // The path has two levels of its own: the temporary directory, then a parent folder, then
        // vestra_temp_dir. Both lower levels must have mode 0700, and both must be gone after the
        // window.
        const std::string parent = QFileInfo(QString::fromStdString(temp)).path().toStdString();
        EXPECT_EQ(QFileInfo(QString::fromStdString(temp)).fileName(), "vestra_temp_dir");
        EXPECT_EQ(modeOf(temp), 0700u);
        EXPECT_EQ(modeOf(parent), 0700u);
        EXPECT_NE(temp, planted);
        // The canonical path has every link resolved, so equality shows that no part of the path
        // goes through one.
        EXPECT_EQ(QFileInfo(QString::fromStdString(temp)).canonicalFilePath().toStdString(), temp);
        EXPECT_EQ(QFileInfo(QString::fromStdString(parent)).path().toStdString(),
                  PlatformUtils::getTempDirPath());

        // Another process's window, alive at the same time, has a folder of its own.
        const guitest::ProgramResult other = guitest::runProgram(
            guitest::binDir() + "/qt_tests",
            {"--gtest_filter=MainWindowLifetimeTest.DISABLED_TemporaryFolderOfASecondProcess",
             "--gtest_also_run_disabled_tests"},
            [&]
            {
                guitest::ProgramOptions o;
                // The second process learns the first folder's path through its environment, as
                // its command line carries only test options.
                o.environment.insert("VESTRA_FIRST_TEMP_DIR", QString::fromStdString(temp));
                o.timeout_ms = 120000;
                return o;
            }());
        EXPECT_EQ(other.exit_status, 0) << other.describe();
        // The exit status isn't enough: a filter that matches no test can also end with 0.
        EXPECT_TRUE(other.out.contains("[  PASSED  ] 1 test")) << other.describe();
    }
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(temp)));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(QString::fromStdString(temp)).path()));
    // An empty target shows that nothing was written through the planted link.
    EXPECT_TRUE(QDir(target.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    if (planted_here)
        unlink(planted.c_str());
}

// Run by the test above in a process of its own.
TEST(MainWindowLifetimeTest, DISABLED_TemporaryFolderOfASecondProcess)
{
    const std::string first = qEnvironmentVariable("VESTRA_FIRST_TEMP_DIR").toStdString();
    // Stops a run started by hand, where the variable isn't set and the comparisons would prove
    // nothing.
    ASSERT_FALSE(first.empty());
    AppDataFolder folder;
    auto window = makeMainWindow(folder.path());
    EXPECT_FALSE(window->getTempDirectory().empty());
    EXPECT_NE(window->getTempDirectory(), first);
    // Starting a second window must not clear away the folder of one still alive.
    EXPECT_TRUE(QFileInfo(QString::fromStdString(first)).isDir());
}

TEST(MainWindowLifetimeTest, ASettingsFileThatDoesNotReadLeavesTheDefaults)
{
    const AppSettings defaults;
    struct Case
    {
        const char* what;
        const char* text; // null: no file
        bool reported;
    };
    const Case cases[] = {
        {"no file", nullptr, false},
        {"an empty file", "", true},
        {"not XML", "<settings><use_network_manager>tr", true},
        {"a wrong root", "<?xml version=\"1.0\"?><config/>", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        AppDataFolder folder;
        // Null and empty text differ here: null writes no file and expects silence, while ""
        // writes a file of no bytes and expects a report.
        if (c.text)
        {
            std::ofstream f(folder.path() + "/settings.xml", std::ios::binary);
            f << c.text;
        }
        guitest::DialogCloser closer;
        // The answer is set up before the window is made, since the report may come during
        // construction.
        if (c.reported)
            closer.answer(QMessageBox::AcceptRole);
        auto window = makeMainWindow(folder.path());
        // Runs the event loop briefly, so a report that comes late is still seen, including in the
        // case that expects none.
        QTest::qWait(50);
        if (c.reported)
        {
            ASSERT_EQ(closer.seen().size(), 1u);
            EXPECT_TRUE(closer.seen()[0].text.startsWith("Error: Error while reading network settings: "))
                << closer.seen()[0].text.toStdString();
        }
        else
            EXPECT_TRUE(closer.seen().empty());
        EXPECT_EQ(window->getAppSettings().use_network_manager, defaults.use_network_manager);
        EXPECT_EQ(window->getAppSettings().network_manager_hostname, defaults.network_manager_hostname);
    }
}

TEST(MainWindowLifetimeTest, TheStateSetterMarksTheCurrentQueueItem)
{
    AppDataFolder folder;
    auto window = makeMainWindow(folder.path());
    RenderQueue& queue = window->renderQueueWidget->getRenderQueue();
    queue.addScene("/scenes/a.vrs", 1, -1, -1);
    RenderQueueItem* item = queue.getCurrentItem();
    ASSERT_NE(item, nullptr);
    // Code 7 appears in no row, so the first row can pass only if the setter really changed the
    // item.
    item->setStatus(7, "before");
    struct Row
    {
        MainWindow::WindowState state;
        int code;
        const char* text;
    };
    // The order of the rows matters. Rendering, Paused and Stopped write a status; the other
    // states leave the last one alone. So LoadingScene still shows 3 after Stopped, and
    // SavingScene still shows 1 after Rendering.
    const Row rows[] = {
        {MainWindow::Rendering, 1, "Rendering"},  {MainWindow::Paused, 2, "Paused"},
        {MainWindow::Stopped, 3, "Stopped"},      {MainWindow::LoadingScene, 3, "Stopped"},
        {MainWindow::BuildingScene, 3, "Stopped"}, {MainWindow::NoScene, 3, "Stopped"},
        {MainWindow::Rendering, 1, "Rendering"},  {MainWindow::SavingScene, 1, "Rendering"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(int(row.state));
        window->setState(row.state);
        EXPECT_EQ(window->getState(), row.state);
        EXPECT_EQ(item->getStatusCode(), row.code);
        EXPECT_EQ(item->getStatusText(), row.text);
    }
    // Without a current item nothing is marked.
    queue.clear();
    window->setState(MainWindow::Paused);
    EXPECT_EQ(window->getState(), MainWindow::Paused);
}

TEST(MainWindowLifetimeTest, TheDestructorWaitsForATaskOfTheWindow)
{
    AppDataFolder folder;
    auto window = makeMainWindow(folder.path());
    std::atomic<bool> finished{false};
    window->getTaskManager().addTask(new guitest::SleepTask(finished));
    QElapsedTimer t;
    t.start();
    // The clock covers only the destruction, so the time below is the wait for the task. The flag
    // is declared after the window, so this explicit reset also ends the task while the flag still
    // exists.
    window.reset();
    EXPECT_TRUE(finished.load());
    EXPECT_GE(t.elapsed(), 200);
}

TEST(MainWindowLifetimeTest, TwentyWindowsInARowLeaveNothingBehind)
{
    AppDataFolder folder;
    int threads_after_first = 0;
    std::vector<double> construct_ms, destroy_ms;
    for (int i = 0; i < 20; ++i)
    {
        QElapsedTimer t;
        t.start();
        auto window = makeMainWindow(folder.path());
        construct_ms.push_back(t.nsecsElapsed() / 1e6);
        QCoreApplication::processEvents();
        t.restart();
        window.reset();
        destroy_ms.push_back(t.nsecsElapsed() / 1e6);
        // Outside a running event loop, processEvents may leave deleteLater requests pending, so
        // they are delivered by name before the widgets are counted.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        // The baseline is taken after the first window has gone, because threads that start once
        // per process may stay. The 19 later windows must add none.
        if (i == 0)
            threads_after_first = threadCount();
        EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty()) << i;
    }
    EXPECT_EQ(threadCount(), threads_after_first);
    std::sort(construct_ms.begin(), construct_ms.end());
    std::sort(destroy_ms.begin(), destroy_ms.end());
    // Figures, not checks: speed is judged by the benchmark, in an optimised build.
    std::printf("MainWindow: construction median %.0f ms, destruction median %.0f ms (sanitized "
                "test tree)\n",
                construct_ms[10], destroy_ms[10]);
}
