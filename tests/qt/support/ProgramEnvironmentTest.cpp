/*
 * Checks the surroundings each GUI test program runs in: its own home folder, settings and
 * application data inside it, the C locale, a fixed style and fixed fonts. Cleaning up can only be
 * seen from outside once a program has ended, so one test runs this same executable again with the
 * two disabled cases. The first of them prints its paths to standard output, and the parent reads
 * them back and looks for what is left on disk.
 */
#include "tests/qt/support/GuiTestEnvironment.h"

#include "foundation/PlatformUtils.h"
#include "tests/qt/support/RunProgram.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLocale>
#include <QStyle>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace
{

// True for a path strictly below the folder. The added slash keeps "/tmp/ab" from counting as
// inside "/tmp/a", and the folder itself does not count either. The comparison is of cleaned text,
// so symbolic links are not resolved.
bool inside(const QString& path, const QString& folder)
{
    return QDir::cleanPath(path).startsWith(QDir::cleanPath(folder) + "/");
}

} // namespace

TEST(ProgramEnvironmentTest, PreferencesAndApplicationDataLieInTheProgramFolder)
{
    const QString folder = guitest::programFolder();
    // An empty folder must stop the test here: inside would then compare with "/" alone and accept
    // any absolute path.
    ASSERT_FALSE(folder.isEmpty());
    EXPECT_EQ(folder, QDir::homePath());
    QSettings settings("Brume Technologies", "Vestra Renderer");
    settings.setValue("theme", "dark");
    // QSettings may hold a value in memory for a while; sync writes it out, so the file can be
    // expected on disk below.
    settings.sync();
    EXPECT_TRUE(inside(settings.fileName(), folder)) << settings.fileName().toStdString();
    EXPECT_TRUE(QFile::exists(settings.fileName()));
    const QString app_data = QString::fromStdString(PlatformUtils::getAppDataDirectory());
    EXPECT_TRUE(inside(app_data, folder)) << app_data.toStdString();
    EXPECT_EQ("Vestra Renderer", QFileInfo(app_data).fileName().toStdString());
    EXPECT_TRUE(QFileInfo(app_data).isDir());
}

// Run only by the test below, in a program of their own: the first leaves a preference and a
// file in the application-data folder, the second sees neither.
TEST(ProgramEnvironmentTest, DISABLED_LeaveSomethingBehind)
{
    QSettings settings("Brume Technologies", "Vestra Renderer");
    settings.setValue("mainwindow/geometry", QByteArray("x"));
    settings.sync();
    const std::string app_data = PlatformUtils::getAppDataDirectory();
    QFile log(QString::fromStdString(app_data) + "/log.txt");
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    log.write("started\n");
    log.close();
    // The parent test looks for these three words at the start of a line, each followed by one
    // space; change them there as well.
    std::printf("FOLDER %s\nSETTINGS %s\nAPPDATA %s\n", guitest::programFolder().toUtf8().data(),
                settings.fileName().toUtf8().data(), app_data.c_str());
}

// Must run after the case above in the same program, which is googletest's order of definition
// when shuffling is off. Alone it would pass without showing anything, as nothing would have been
// left behind.
TEST(ProgramEnvironmentTest, DISABLED_SeeNothingOfTheCaseBefore)
{
    QSettings settings("Brume Technologies", "Vestra Renderer");
    EXPECT_TRUE(settings.allKeys().isEmpty()) << settings.allKeys().join(", ").toStdString();
    const QString app_data = QString::fromStdString(PlatformUtils::getAppDataDirectory());
    EXPECT_TRUE(QDir(app_data).isEmpty()) << app_data.toStdString();
}

TEST(ProgramEnvironmentTest, TheProgramFolderGoesWhenTheProgramEnds)
{
    const guitest::ProgramResult r =
        guitest::runProgram(QCoreApplication::applicationFilePath(),
                            {"--gtest_also_run_disabled_tests",
                             "--gtest_filter=ProgramEnvironmentTest.DISABLED_LeaveSomethingBehind:"
                             "ProgramEnvironmentTest.DISABLED_SeeNothingOfTheCaseBefore"});
    // Zero means both child cases passed, so the second saw no trace of the first.
    ASSERT_EQ(0, r.exit_status) << r.describe();
    QString folder, settings, app_data;
    for (const QByteArray& line : r.out.split('\n'))
    {
        // The child's output also holds googletest's own lines, which match no prefix and are
        // skipped. The offsets are the prefix lengths with the space: 7 for "FOLDER ", 9 and 8 for
        // the others.
        if (line.startsWith("FOLDER "))
            folder = QString::fromUtf8(line.mid(7));
        else if (line.startsWith("SETTINGS "))
            settings = QString::fromUtf8(line.mid(9));
        else if (line.startsWith("APPDATA "))
            app_data = QString::fromUtf8(line.mid(8));
    }
    ASSERT_FALSE(folder.isEmpty()) << r.describe();
    EXPECT_NE(guitest::programFolder(), folder);
    EXPECT_TRUE(inside(settings, folder)) << settings.toStdString();
    EXPECT_TRUE(inside(app_data, folder)) << app_data.toStdString();
    EXPECT_FALSE(QFileInfo::exists(settings));
    EXPECT_FALSE(QFileInfo::exists(app_data));
    EXPECT_FALSE(QFileInfo::exists(folder));
}

TEST(ProgramEnvironmentTest, TheProgramRunsInTheCLocaleWithFusionAndDejaVuSans)
{
    EXPECT_EQ(QLocale::C, QLocale().language());
    EXPECT_EQ("fusion", QApplication::style()->objectName().toStdString());
    // QFontInfo tells which font was really matched, whereas QFont would only repeat the family
    // asked for.
    const QFontInfo font(QApplication::font());
    EXPECT_EQ("DejaVu Sans", font.family().toStdString());
    // fontconfig knows only the DejaVu folder. Qt adds the generic families, which resolve to it.
    const QStringList families = QFontDatabase().families();
    EXPECT_FALSE(families.isEmpty());
    const QStringList generic = {"Serif", "Sans Serif", "Monospace"};
    for (const QString& family : families)
    {
        const QString resolved =
            generic.contains(family) ? QFontInfo(QFont(family)).family() : family;
        EXPECT_TRUE(resolved.startsWith("DejaVu")) << family.toStdString();
    }
}
