// The GUI program's roads: bin/VestraRenderer run as a process for the roads that end without an
// event loop (the console driver, the image tools, the test stubs), and runGuiProgram in this
// process for the failures it shows in a dialog and for the interactive road.

#include "graphics/ImageComparison.h"
#include "qt/mainwindow/GuiProgram.h"
#include "qt/mainwindow/MainWindow.h"
#include "qt/shell/VestraApplication.h"
#include "tests/qt/support/DialogCloser.h"
#include "tests/qt/support/GuiTestEnvironment.h"
#include "tests/qt/support/RunProgram.h"
#include "tests/qt/support/TinyScene.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using guitest::ProgramResult;

namespace
{

// A folder of its own for one program run: the working folder, and the home and XDG folders
// of the program's preferences and application data.
struct RunFolder
{
    // The XXXXXX is replaced by a unique suffix, so each RunFolder gets a new folder. EXPECT
    // rather than ASSERT, because a fatal assertion returns from the function and cannot be used
    // in a constructor.
    RunFolder() : dir(guitest::programFolder() + "/run_XXXXXX") { EXPECT_TRUE(dir.isValid()); }
    QString path() const { return dir.path(); }
    // For the test's own reading and writing. The test process does not change into the run
    // folder, whereas the program has it as its working folder and so can be given bare names.
    std::string file(const std::string& name) const { return path().toStdString() + "/" + name; }

    guitest::ProgramOptions options(const QString& platform = "offscreen") const
    {
        guitest::ProgramOptions o;
        o.working_dir = path();
        o.timeout_ms = 120000;
        // All four name the same folder, so the program's log lands at home/Vestra
        // Renderer/log.txt, where the first test reads it.
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
            o.environment.insert(name, path() + "/home");
        o.environment.insert("QT_QPA_PLATFORM", platform);
        // LeakSanitizer's suppressions name Qt's platform plugin, which only the slow unwinder
        // reaches through Qt's frames.
        const QString asan = o.environment.value("ASAN_OPTIONS");
        // Appended to the options already set instead of replacing them: "a=1" becomes
        // "a=1:fast_unwind_on_malloc=0", and with nothing set there is no leading colon.
        o.environment.insert("ASAN_OPTIONS",
                             (asan.isEmpty() ? QString() : asan + ":") + "fast_unwind_on_malloc=0");
        // mkpath also succeeds when the folder exists, so options() can be called several times
        // for one RunFolder.
        QDir().mkpath(path() + "/home");
        return o;
    }
    // Removes the folder with its contents when the RunFolder goes, so outputs must be examined
    // before then. QTemporaryDir cannot be copied, hence a RunFolder is passed by reference.
    QTemporaryDir dir;
};

// A null options pointer means the folder's own defaults on the offscreen platform. A test that
// changes the environment should start from folder.options(), as otherwise the working folder and
// private home are lost.
ProgramResult runGui(const RunFolder& folder, const QStringList& args,
                     const guitest::ProgramOptions* options = nullptr)
{
    return guitest::runProgram(VESTRA_GUI_PROGRAM, args, options ? *options : folder.options());
}

// Writes a pattern that depends on the seed: pixel (1, 1) is (8, 16, 1) with seed 1 and (12, 28,
// 1) with seed 5, so two seeds give images that differ in red and green. The format follows from
// the path's suffix. The assertion ends only this helper; the calling test goes on.
void writeImage(const std::string& path, int width, int height, int seed)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((x * 7 + seed) % 256, (y * 13 + seed * 3) % 256, (x * y) % 256));
    ASSERT_TRUE(image.save(QString::fromStdString(path)));
}

// fromStdString reads the bytes as UTF-8, which the test with the non-ASCII scene name relies on.
QStringList qargs(const std::vector<std::string>& args)
{
    QStringList out;
    for (const std::string& a : args)
        out << QString::fromStdString(a);
    return out;
}

// topLevelWidgets also lists hidden windows, so this finds a main window that exists but was never
// shown. Dialogs are passed over by the cast.
bool anyMainWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<MainWindow*>(w))
            return true;
    return false;
}

// One common format, because QImage's comparison treats images of different formats as unequal. A
// file that is missing or unreadable gives a null image, and two null images compare equal, so
// callers need a separate isNull check.
QImage pixels(const std::string& path)
{
    return QImage(QString::fromStdString(path)).convertToFormat(QImage::Format_ARGB32);
}

} // namespace

TEST(GuiProgramTest, NonInteractiveRendersAsTheConsoleDoesWithoutAWindow)
{
    RunFolder folder;
    const guitest::TinyScene scene;
    scene.write(folder.path().toStdString(), "tiny.vrs");
    // Relative paths: the program changes its folder, the paths stay the caller's.
    const ProgramResult gui =
        runGui(folder, QStringList("--noninteractive") + qargs(scene.consoleArguments("tiny.vrs", "a.png")));
    ASSERT_EQ(gui.exit_status, 0) << gui.describe();
    const ProgramResult console = guitest::runProgram(
        VESTRA_CONSOLE_PROGRAM, qargs(scene.consoleArguments("tiny.vrs", "c.png")), folder.options());
    ASSERT_EQ(console.exit_status, 0) << console.describe();

    const QImage a(QString::fromStdString(folder.file("a.png")));
    const QImage c(QString::fromStdString(folder.file("c.png")));
    ASSERT_FALSE(a.isNull());
    EXPECT_EQ(a.size(), QSize(scene.width, scene.height));
    // Comparing pixels does not cover the text stored in the PNG, so its keys are compared
    // separately below, sorted because their order does not matter here.
    EXPECT_EQ(a.convertToFormat(QImage::Format_ARGB32), c.convertToFormat(QImage::Format_ARGB32));
    QStringList keys_a = a.textKeys(), keys_c = c.textKeys();
    keys_a.sort();
    keys_c.sort();
    EXPECT_EQ(keys_a, keys_c);
    // Two images without any text would also have equal key lists.
    EXPECT_FALSE(keys_a.isEmpty());
    // No window: the log has the console's entries and not the main window's start line.
    QFile log(folder.path() + "/home/Vestra Renderer/log.txt");
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    EXPECT_TRUE(text.contains("Vestra Started"));
    EXPECT_FALSE(text.contains(", Vestra Renderer, pid ")) << text.toStdString();
}

TEST(GuiProgramTest, TheCommandLineIsReadAsUtf8WhateverTheLocale)
{
    RunFolder folder;
    const guitest::TinyScene scene;
    // A two-byte and a three-byte UTF-8 sequence, then a space: the name fails to open if its
    // bytes are read in another encoding or the argument is split.
    const std::string name = "\xc3\xa9\xe6\x97\xa5 scene.vrs";
    scene.write(folder.path().toStdString(), name);
    for (const char* locale : {"C", "C.UTF-8"})
    {
        SCOPED_TRACE(locale);
        guitest::ProgramOptions o = folder.options();
        o.environment.insert("LANG", locale);
        // LC_ALL overrides LANG and the other LC_ variables, so an inherited value would otherwise
        // decide the locale.
        o.environment.insert("LC_ALL", locale);
        // A separate output for each locale, so the second run cannot pass on the image left by
        // the first.
        const std::string out = std::string(locale) == "C" ? "c.png" : "u.png";
        const ProgramResult r =
            runGui(folder, QStringList("--noninteractive") + qargs(scene.consoleArguments(name, out)), &o);
        EXPECT_EQ(r.exit_status, 0) << r.describe();
        EXPECT_FALSE(QImage(QString::fromStdString(folder.file(out))).isNull());
    }
}

TEST(GuiProgramTest, TheImageToolsReportTheirOwnWay)
{
    RunFolder folder;
    writeImage(folder.file("a.png"), 40, 30, 1);
    writeImage(folder.file("b.png"), 40, 30, 5);
    writeImage(folder.file("in.png"), 128, 80, 2);
    // The expected image comes from calling the library directly with the same inputs and the same
    // scale, 2, as the first case below, so no stored reference is needed.
    ImageComparison::writeDiffImage(guitest::resourcesDir().toStdString(), folder.file("a.png"),
                                    folder.file("b.png"), folder.file("expected_d.png"), 2.0f);
    struct Case
    {
        QStringList args;
        int status;
        QString out; // a line standard output must hold
    };
    const Case cases[] = {
        {{"--diff", "a.png", "b.png", "d.png", "2"}, 0, ""},
        {{"--diff", "a.png", "b.png", "x.png", "x"}, 1, "Failed to convert 'x' to a float."},
        {{"--diff", "a.png", "b.png", "y.png"}, 1,
         "ArgumentParserExcep: Failed to find expected token following '--diff'"},
        {{"--resize", "in.png", "out.jpg", "64"}, 0, "Done."},
        {{"--resize", "in.png", "out.bmp", "64"}, 1, "Unhandled target extension: bmp"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.args.join(" ").toStdString());
        const ProgramResult r = runGui(folder, c.args);
        EXPECT_EQ(r.exit_status, c.status) << r.describe();
        if (!c.out.isEmpty())
        {
            // The text must be a complete line of the output, not just part of one.
            EXPECT_TRUE(QString::fromUtf8(r.out).split('\n').contains(c.out)) << r.describe();
        }
        // This holds for the failing cases too: their messages are expected on standard output.
        EXPECT_TRUE(r.err.isEmpty() || !r.err.contains("ERROR")) << r.describe();
    }
    EXPECT_EQ(pixels(folder.file("d.png")), pixels(folder.file("expected_d.png")));
    EXPECT_FALSE(pixels(folder.file("d.png")).isNull());
    EXPECT_FALSE(QFile::exists(folder.path() + "/x.png"));
    EXPECT_FALSE(QFile::exists(folder.path() + "/y.png"));
    // The input is 128 pixels wide and the argument is 64, so the width shows that the resize took
    // place.
    EXPECT_EQ(QImage(folder.path() + "/out.jpg").width(), 64);
    EXPECT_FALSE(QFile::exists(folder.path() + "/out.bmp"));
}

TEST(GuiProgramTest, TheTestStubsSayTestsAreNotBuilt)
{
    RunFolder folder;
    const std::pair<const char*, const char*> cases[] = {
        {"--test", "BUILD_TESTS is not enabled, tests cannot be run."},
        {"--uitest", "BUILD_TESTS is not enabled, ui tests cannot be run."},
    };
    for (const auto& [option, line] : cases)
    {
        SCOPED_TRACE(option);
        const ProgramResult r = runGui(folder, {option});
        EXPECT_EQ(r.exit_status, 1) << r.describe();
        EXPECT_TRUE(QString::fromUtf8(r.out).split('\n').contains(line)) << r.describe();
    }
}

namespace
{

// runGuiProgram in this process, from a folder of its own; gives the current folder back.
class InProcessRoads : public ::testing::Test
{
protected:
    void SetUp() override
    {
        previous = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(start.path()));
    }
    // Needed because the interactive road leaves the process in the resources folder. It runs
    // before the members are destroyed, so the process has left the start folder by the time that
    // is removed.
    void TearDown() override { QDir::setCurrent(previous); }

    // Puts the program's path first, as in argv, so args holds only what follows it. The test
    // program's application object must be a VestraApplication, since the result of the cast is
    // dereferenced.
    int run(const std::vector<std::string>& args)
    {
        std::vector<std::string> all = {(guitest::binDir() + "/VestraRenderer").toStdString()};
        all.insert(all.end(), args.begin(), args.end());
        return runGuiProgram(*qobject_cast<VestraApplication*>(qApp), all);
    }

    QTemporaryDir start{guitest::programFolder() + "/start_XXXXXX"};
    QString previous;
};

} // namespace

TEST_F(InProcessRoads, ALineTheParserRefusesIsShownUnprefixedAndGivesOne)
{
    struct Case
    {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{"a.vrs", "b.vrs"}, "Unknown option 'b.vrs'"},
        {{"-n", "q"}, "-n value must be one of 's', 'm', 'wm'."},
        {{"-seed"}, "Failed to find expected token following '-seed'"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        // Made before run(), which shows the dialog, and anew for each case, so that seen() counts
        // only this case's dialogs.
        guitest::DialogCloser closer;
        closer.answer(QMessageBox::AcceptRole);
        testing::internal::CaptureStderr();
        const int status = run(c.args);
        // Ends the capture before the assertions, so that a fatal one cannot leave it open for the
        // next case.
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, 1);
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        ASSERT_EQ(closer.seen().size(), 1u);
        EXPECT_EQ(closer.seen()[0].kind, "QErrorMessage");
        // The dialog must show exactly the message, while standard error may have other text
        // around it.
        EXPECT_EQ(closer.seen()[0].text, c.message);
        EXPECT_FALSE(anyMainWindow());
    }
}

TEST_F(InProcessRoads, TheInteractiveRoadRunsTheEventLoopInTheResourcesFolder)
{
    bool window_seen = false;
    QString folder_during;
    // Queued before run() and fired once the event loop inside it turns, which is the only moment
    // the test can look at the live window. The lambda writes to locals by reference, so the loop
    // has to run before this function returns.
    QTimer::singleShot(0, qApp, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* m = qobject_cast<MainWindow*>(w))
                window_seen = m->isVisible() && m->windowTitle() == "Vestra Renderer";
        folder_during = QDir::currentPath();
        // Ends the event loop; without it run() would not come back.
        QCoreApplication::quit();
    });
    const int status = run({});
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(window_seen);
    // Canonical paths, so that symbolic links or another spelling of the same folder do not
    // matter.
    EXPECT_EQ(QDir(folder_during).canonicalPath(), QDir(guitest::resourcesDir()).canonicalPath());
    EXPECT_EQ(QDir::current().canonicalPath(), QDir(guitest::resourcesDir()).canonicalPath());
    EXPECT_FALSE(anyMainWindow()) << "the window was not destroyed";
}

// Calls the path resolution directly, with "/start" as the start folder. "p" stands for the
// program's name and comes back unchanged. The free argument is trimmed before it is prefixed: "
// \t scene.vrs\n" becomes "/start/scene.vrs", while blank text becomes an empty string and not
// "/start/".
TEST(GuiProgramTest, RelativePathsOfTheCommandLineAreTheStartFoldersAndBlankFreeTextIsNone)
{
    struct Case
    {
        std::vector<std::string> in;
        std::vector<std::string> out;
    };
    const Case cases[] = {
        {{"p", "scene.vrs"}, {"p", "/start/scene.vrs"}},
        {{"p", " \t scene.vrs\n"}, {"p", "/start/scene.vrs"}},
        {{"p", "   \n\t"}, {"p", ""}},
        {{"p", "/abs/scene.vrs", "-o", "out/a.png"}, {"p", "/abs/scene.vrs", "-o", "/start/out/a.png"}},
        {{"p", "-r", "r.vri", "-vrio", "v.vri", "-texro", "t.exr", "-uexro", "/u.exr"},
         {"p", "-r", "/start/r.vri", "-vrio", "/start/v.vri", "-texro", "/start/t.exr", "-uexro",
          "/u.exr"}},
        // The scale of --diff and the width of --resize are no paths; nor are other values.
        {{"p", "--diff", "a.png", "b.png", "d.png", "2"},
         {"p", "--diff", "/start/a.png", "/start/b.png", "/start/d.png", "2"}},
        {{"p", "--resize", "in.png", "out.jpg", "64", "-t", "2", "--settings", "s.xml"},
         {"p", "--resize", "/start/in.png", "/start/out.jpg", "64", "-t", "2", "--settings", "s.xml"}},
        // Only "/" starts an absolute path here.
        {{"p", "\\\\share\\x.vrs", "-o", "c:out.png"},
         {"p", "/start/\\\\share\\x.vrs", "-o", "/start/c:out.png"}},
        // A value of an option is never taken for the free argument.
        {{"p", "-seed", "7", "x.vrs"}, {"p", "-seed", "7", "/start/x.vrs"}},
        // A line that does not fit the table goes as far as it goes; the parser refuses it.
        {{"p", "a.vrs", "b.vrs", "-o"}, {"p", "/start/a.vrs", "b.vrs", "-o"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.in));
        std::vector<std::string> options;
        EXPECT_EQ(resolveCommandLinePaths(c.in, "/start", &options), c.out);
    }
    std::vector<std::string> options;
    // "--diff" is listed although only two of its four values follow, so an option is recorded
    // even when the line ends too early.
    resolveCommandLinePaths({"p", "-o", "--noninteractive", "--diff", "a", "b"}, "/s", &options);
    // "--noninteractive" here is the value of "-o".
    EXPECT_EQ(options, std::vector<std::string>({"-o", "--diff"}));
}
