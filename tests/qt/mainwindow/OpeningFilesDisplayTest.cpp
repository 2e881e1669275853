// A scene named on the GUI program's command line, relative to the folder the program starts
// in, is opened, rendered at once and written where "-o" says at the halt, as the console
// program writes it: the render-settings panel, filled from the scene, gives the render the
// scene's own settings.

#include "tests/qt/support/GuiTestEnvironment.h"
#include "tests/qt/support/ImageCheck.h"
#include "tests/qt/support/RunProgram.h"
#include "tests/qt/support/TinyScene.h"
#include "tests/qt/support/Wait.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

TEST(OpeningFilesDisplayTest, ASceneOnTheCommandLineRendersToItsOutputAsTheConsoleDoes)
{
    QTemporaryDir home(guitest::programFolder() + "/home_XXXXXX");
    QTemporaryDir scene_dir(guitest::programFolder() + "/scene_XXXXXX");
    const guitest::TinyScene tiny;
    tiny.write(scene_dir.path().toStdString());
    const QString gui_png = scene_dir.path() + "/out.png";

    QProcess program;
    program.setProcessEnvironment(guitest::privateHomeEnvironment(home.path(), "xcb"));
    program.setWorkingDirectory(scene_dir.path());
    program.start(VESTRA_GUI_PROGRAM, {"tiny.vrs", "-seed", QString::number(tiny.seed), "-o", gui_png});
    ASSERT_TRUE(program.waitForStarted(10000));
    // The image is written at the halt; it is read once it is complete.
    QImage gui_image;
    guitest::waitUntil(
        [&] {
            if (QFileInfo::exists(gui_png))
                gui_image = QImage(gui_png);
            return !gui_image.isNull() || program.state() != QProcess::Running;
        },
        25000, "the halt's image");
    program.kill();
    program.waitForFinished(10000);
    if (gui_image.isNull())
    {
        // The program's render log says how far it came.
        QDirIterator logs(home.path(), {"log.txt"}, QDir::Files, QDirIterator::Subdirectories);
        QByteArray log;
        while (logs.hasNext())
        {
            QFile f(logs.next());
            if (f.open(QIODevice::ReadOnly))
                log += f.readAll();
        }
        FAIL() << "no image at the halt; standard output:\n"
               << program.readAllStandardOutput().toStdString() << "\nstandard error:\n"
               << program.readAllStandardError().toStdString() << "\nrender log:\n"
               << log.toStdString();
    }

    const std::string console_png = scene_dir.path().toStdString() + "/console.png";
    QStringList args;
    for (const std::string& a : tiny.consoleArguments(scene_dir.path().toStdString() + "/tiny.vrs", console_png))
        args << QString::fromStdString(a);
    const guitest::ProgramResult console = guitest::runProgram(guitest::buildProgram("VestraConsole"), args);
    ASSERT_EQ(console.exit_status, 0) << console.describe();
    const QImage console_image(QString::fromStdString(console_png));
    ASSERT_EQ(gui_image.size(), console_image.size());
    guitest::expectImagesNear(gui_image.convertToFormat(QImage::Format_ARGB32),
                              console_image.convertToFormat(QImage::Format_ARGB32), 0);
}
