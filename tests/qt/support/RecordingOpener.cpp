/*
 * Puts a small shell script ahead of the real opener on PATH for as long as the object lives, so
 * programs started meanwhile with this environment find it first.
 */
#include "tests/qt/support/RecordingOpener.h"

#include "tests/qt/support/GuiTestEnvironment.h"

#include <QFile>

#include <fstream>

namespace guitest
{

RecordingOpener::RecordingOpener()
    : old_path(qgetenv("PATH")), bin(programFolder() + "/bin_XXXXXX"),
      record(bin.path().toStdString() + "/opened.txt")
{
    const QString stub_path = bin.path() + "/xdg-open";
    {
        // The inner scope closes the stream, so the script is fully written before it can run.
        std::ofstream stub(stub_path.toStdString());
        stub << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record << "'\n";
    }
    QFile::setPermissions(stub_path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("PATH", bin.path().toLocal8Bit() + ":" + old_path);
}

RecordingOpener::~RecordingOpener()
{
    qputenv("PATH", old_path);
}

} // namespace guitest
