#pragma once

// Main windows for the tests of the window's class and form: built in the build tree's
// Resources/ as the program builds them (its icons are read relative to that folder), with an
// application-data folder of their own and a command line of the program's options.

#include "qt/mainwindow/MainWindow.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <string>

namespace guitest
{

// The program's options parsed from these arguments (the program's name is added in front).
ArgumentParser programArguments(const QStringList& args = {});

// Constructs a window with the current folder set to Resources/ for the construction, and gives
// the current folder back afterwards.
std::unique_ptr<MainWindow> makeMainWindow(const std::string& app_data_dir,
                                           const QStringList& args = {});

// A fresh application-data folder inside the program's private folder.
struct AppDataFolder
{
    AppDataFolder();
    explicit AppDataFolder(const QString& name_template);
    std::string path() const { return dir.path().toStdString(); }
    QTemporaryDir dir;
};

} // namespace guitest
