/*
 * Builds main windows for tests: an argument list becomes parsed options, and the constructor runs
 * with the resources folder as current folder. A temporary folder supplies the path for
 * application data.
 */
#include "tests/qt/mainwindow/MainWindowFixture.h"

#include "driver/ProgramArguments.h"
#include "tests/qt/support/GuiTestEnvironment.h"

#include <QDir>

#include <gtest/gtest.h>

#include <vector>

namespace guitest
{

ArgumentParser programArguments(const QStringList& args)
{
    std::vector<std::string> all = {"VestraRenderer"};
    for (const QString& a : args)
        all.push_back(a.toStdString());
    return parseProgramArguments(all);
}

std::unique_ptr<MainWindow> makeMainWindow(const std::string& app_data_dir, const QStringList& args)
{
    const QString previous = QDir::currentPath();
    // The current folder belongs to the whole process. EXPECT is used because ASSERT cannot return
    // from a function that has a result.
    EXPECT_TRUE(QDir::setCurrent(resourcesDir()));
    auto window = std::make_unique<MainWindow>(resourcesDir().toStdString(), app_data_dir,
                                               programArguments(args), false);
    QDir::setCurrent(previous);
    return window;
}

// QTemporaryDir replaces the trailing X's with random characters, so two folders do not collide.
AppDataFolder::AppDataFolder() : AppDataFolder("appdata_XXXXXX") {}

AppDataFolder::AppDataFolder(const QString& name_template)
    : dir(programFolder() + "/" + name_template)
{
    EXPECT_TRUE(dir.isValid());
}

} // namespace guitest
