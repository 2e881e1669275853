#pragma once

// Runs a program of the build (bin/VestraConsole, bin/VestraRenderer) or a tool as a process of
// its own, through QProcess: no shell, arguments passed as they are.

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace guitest
{

struct ProgramResult
{
    int exit_status = -1; // the exit code; -1 when the program crashed, timed out or never ran
    bool started = false;
    bool crashed = false;
    bool timed_out = false;
    QByteArray out;
    QByteArray err;

    // Status, standard output and standard error, for failure messages.
    std::string describe() const;
};

struct ProgramOptions
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QString working_dir; // empty: the test's own
    int timeout_ms = 60000;
    QByteArray input; // written to its standard input, which is then closed
};

ProgramResult runProgram(const QString& program, const QStringList& args,
                         const ProgramOptions& options = ProgramOptions());

// A program of the build: bin/<name>.
QString buildProgram(const QString& name);

// The build's VestraConsole with the arguments, given two minutes (a render under the
// sanitizers on a loaded machine).
ProgramResult runConsole(const std::vector<std::string>& args);

// The test's environment with the home and XDG folders pointed into home (so that the program's
// preferences and application data are its own) and Qt's platform set.
QProcessEnvironment privateHomeEnvironment(const QString& home, const QString& platform);

} // namespace guitest
