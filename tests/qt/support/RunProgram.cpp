/*
 * Runs a child process to its end and gathers its outcome in one ProgramResult. runConsole builds
 * on runProgram and buildProgram, while privateHomeEnvironment prepares an environment a caller
 * can pass in the options. Failures are reported through the result's flags, not by exceptions.
 */
#include "tests/qt/support/RunProgram.h"

#include "tests/qt/support/GuiTestEnvironment.h"

#include <QProcess>

namespace guitest
{

std::string ProgramResult::describe() const
{
    std::string s = "exit status " + std::to_string(exit_status);
    if (!started)
        s += " (did not start)";
    if (crashed)
        s += " (crashed)";
    if (timed_out)
        s += " (timed out)";
    return s + "\n--- stdout:\n" + out.toStdString() + "--- stderr:\n" + err.toStdString();
}

ProgramResult runProgram(const QString& program, const QStringList& args,
                         const ProgramOptions& options)
{
    ProgramResult r;
    QProcess process;
    process.setProcessEnvironment(options.environment);
    if (!options.working_dir.isEmpty())
        process.setWorkingDirectory(options.working_dir);
    process.start(program, args);
    // The limit applies to starting and to finishing separately, so a call can last longer than
    // timeout_ms.
    if (!process.waitForStarted(options.timeout_ms))
        return r;
    r.started = true;
    if (!options.input.isEmpty())
        process.write(options.input);
    // Closing the channel gives the child end of file; without it a program that reads all its
    // input would wait until the timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(options.timeout_ms))
    {
        r.timed_out = true;
        process.kill();
        // The killed process is waited for, so output written before the kill can still be
        // collected below.
        process.waitForFinished(5000);
    }
    r.out = process.readAllStandardOutput();
    r.err = process.readAllStandardError();
    // After a timeout the kill would look like a crash, so crashed stays false and the status
    // stays -1.
    if (!r.timed_out)
    {
        r.crashed = process.exitStatus() == QProcess::CrashExit;
        if (!r.crashed)
            r.exit_status = process.exitCode();
    }
    return r;
}

QString buildProgram(const QString& name)
{
    return binDir() + "/" + name;
}

ProgramResult runConsole(const std::vector<std::string>& args)
{
    QStringList q;
    for (const std::string& a : args)
        q << QString::fromStdString(a);
    ProgramOptions options;
    options.timeout_ms = 120000;
    return runProgram(buildProgram("VestraConsole"), q, options);
}

QProcessEnvironment privateHomeEnvironment(const QString& home, const QString& platform)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        env.insert(name, home);
    env.insert("QT_QPA_PLATFORM", platform);
    return env;
}

} // namespace guitest
