/*
 * Keeps a GUI test program's files and settings in one temporary folder. Setup makes the folder
 * and redirects the environment to it, a listener empties the preferences and data before each
 * test, and teardown deletes everything. The folder's path is the shared state: it is empty
 * outside that span. The remaining functions give paths, a test name for file names, and file
 * contents.
 */
#include "tests/qt/support/GuiTestEnvironment.h"

#include "foundation/PlatformUtils.h"
#include "tests/qt/support/UrlRecorder.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace guitest
{

namespace
{

std::string& folder()
{
    static std::string f;
    return f;
}

// Fails also when the folder already exists, so a caller that wants a fresh one must remove the
// old one first. Mode 0700 keeps other users out, as XDG_RUNTIME_DIR requires.
void makePrivateDir(const std::string& path)
{
    if (mkdir(path.c_str(), 0700) != 0)
        throw std::runtime_error("could not make " + path);
}

// Must stay the folder that setUpProgramEnvironment gives XDG_DATA_HOME, or the reset between
// tests would empty the wrong one.
std::string dataHome()
{
    return folder() + "/data";
}

} // namespace

QString programFolder()
{
    return QString::fromStdString(folder());
}

void setUpProgramEnvironment()
{
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the X characters in place, so templ holds
    // the real path afterwards.
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/vestra_gui_test_XXXXXX";
    if (!mkdtemp(templ.data()))
        throw std::runtime_error("mkdtemp failed for " + templ);
    folder() = templ;
    const std::pair<const char*, const char*> dirs[] = {{"XDG_CONFIG_HOME", "config"},
                                                        {"XDG_DATA_HOME", "data"},
                                                        {"XDG_CACHE_HOME", "cache"},
                                                        {"XDG_RUNTIME_DIR", "runtime"}};
    setenv("HOME", templ.c_str(), 1);
    for (const auto& [variable, name] : dirs)
    {
        const std::string path = templ + "/" + name;
        makePrivateDir(path);
        setenv(variable, path.c_str(), 1);
    }
    setenv("FONTCONFIG_FILE",
           (std::string(VESTRA_SOURCE_DIR) + "/tests/qt/support/fonts.conf").c_str(), 1);
    // No desktop session bus: the tests use no desktop services and must not reach the session
    // of whoever runs them. Without an address libdbus tries other ways to find one, and Qt's
    // D-Bus thread then keeps a connection's buffers past the program's end.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + templ + "/runtime/no-session-bus").c_str(),
           1);
}

void tearDownProgramEnvironment()
{
    // An empty path means the current directory to QDir, so without this check a teardown with no
    // setup would delete the working directory.
    if (!folder().empty())
        QDir(QString::fromStdString(folder())).removeRecursively();
    folder().clear();
}

void TestCaseReset::OnTestStart(const ::testing::TestInfo&)
{
    QSettings settings("Brume Technologies", "Vestra Renderer");
    settings.clear();
    // Writes the cleared store out now instead of at some later pass of the event loop.
    settings.sync();
    QDir data(QString::fromStdString(dataHome()));
    data.removeRecursively();
    // The removal must come first, because makePrivateDir throws on a folder that exists.
    makePrivateDir(dataHome());
    UrlRecorder::instance().clear();
}

QString resourcesDir()
{
    // Folds the path as text: "/build/bin/../Resources" becomes "/build/Resources".
    return QDir::cleanPath(QString::fromStdString(PlatformUtils::getResourceDirectoryPath()));
}

QString binDir()
{
    return QCoreApplication::applicationDirPath();
}

QString sourceDir()
{
    return QStringLiteral(VESTRA_SOURCE_DIR);
}

QString failuresDir()
{
    return QStringLiteral(VESTRA_BINARY_DIR) + "/Testing/qt-failures";
}

QString currentTestName()
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (!info)
        return QStringLiteral("no_test");
    QString name = QString::fromUtf8(info->test_suite_name()) + "." + info->name();
    // "Sizes/GridTest.Draws/0" becomes "Sizes_GridTest.Draws_0", which creates no subfolders.
    return name.replace('/', '_');
}

std::string readFileBytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void writeRandomFile(const std::string& path, int megabytes)
{
    std::ofstream f(path, std::ios::binary);
    // The fixed seed makes every call with the same size write the same bytes.
    std::mt19937 random(1);
    std::string block(1 << 20, '\0');
    for (int mb = 0; mb < megabytes; ++mb)
    {
        for (char& c : block)
            c = char(random());
        f << block;
    }
    // A stream's error state persists, so this one check also catches a failed open or an earlier
    // failed block.
    if (!f)
        throw std::runtime_error("could not write " + path);
}

} // namespace guitest
