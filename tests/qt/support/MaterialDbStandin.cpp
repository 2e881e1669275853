#include "tests/qt/support/MaterialDbStandin.h"

#include "tests/qt/support/GuiTestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

namespace guitest
{

MaterialDbStandin::MaterialDbStandin(const QString& catalogue_dir, double idle_timeout_s)
{
    QTemporaryDir dir(programFolder() + "/standin_XXXXXX");
    // Otherwise the folder would vanish with this local object at the end of the constructor,
    // while the script still needs it.
    dir.setAutoRemove(false);
    folder = dir.path();
    process.setProgram(VESTRA_PYTHON);
    process.setArguments({scriptPath(), "--catalogue", catalogue_dir, "--log", logPath(),
                          "--faults", folder + "/faults.json", "--uploads", uploadsDir(),
                          "--idle-timeout", QString::number(idle_timeout_s)});
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start();
    QElapsedTimer clock;
    clock.start();
    QByteArray first_line;
    // Polls in steps of 100 ms and ends at a full line, after 10 s or as soon as the process is
    // gone, so a script that fails at once does not cost the whole wait.
    while (!first_line.endsWith('\n') && clock.elapsed() < 10000 &&
           process.state() != QProcess::NotRunning)
    {
        if (process.waitForReadyRead(100))
            first_line += process.readLine();
    }
    if (!first_line.startsWith("PORT "))
    {
        ADD_FAILURE() << "The material-database stand-in did not start: '"
                      << first_line.toStdString() << "'";
        return;
    }
    // "PORT 40123\n" gives 40123: five characters are skipped and the line end trimmed.
    port_ = first_line.mid(5).trimmed().toInt();
    QSettings("Brume Technologies", "Vestra Renderer").setValue("material_database_url", baseUrl());
}

MaterialDbStandin::~MaterialDbStandin()
{
    if (process.state() != QProcess::NotRunning)
    {
        process.terminate();
        if (!process.waitForFinished(5000))
        {
            process.kill();
            process.waitForFinished(5000);
        }
    }
}

QString MaterialDbStandin::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port_);
}

void MaterialDbStandin::setFaults(const QJsonObject& faults)
{
    // Written whole under another name and renamed, so the script never reads half a file.
    const QString path = folder + "/faults.json", part = path + ".part";
    QFile f(part);
    if (!f.open(QIODevice::WriteOnly) || f.write(QJsonDocument(faults).toJson()) < 0)
    {
        ADD_FAILURE() << "Could not write " << part.toStdString();
        return;
    }
    f.close();
    // std::rename replaces an existing target on POSIX systems, whereas QFile::rename refuses to.
    std::rename(QFile::encodeName(part).constData(), QFile::encodeName(path).constData());
}

std::vector<QJsonObject> MaterialDbStandin::requests() const
{
    std::vector<QJsonObject> result;
    QFile f(logPath());
    if (!f.open(QIODevice::ReadOnly))
        return result;
    // The newline after the last entry leaves an empty piece, which is skipped. A log that cannot
    // be opened gives an empty list.
    for (const QByteArray& line : f.readAll().split('\n'))
        if (!line.isEmpty())
            result.push_back(QJsonDocument::fromJson(line).object());
    return result;
}

QString MaterialDbStandin::scriptPath()
{
    return sourceDir() + "/tests/qt/standin/materialdb_standin.py";
}

} // namespace guitest
