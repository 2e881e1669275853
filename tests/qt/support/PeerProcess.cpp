/*
 * Runs a program as a child process in a temporary folder and turns its output into lines a test
 * can wait on. Files go in with write before start; waitForLine then follows the run, and stop or
 * finish ends it and reports through exitCode. Each read appends to output, which is never cut, so
 * a complete line keeps its index for later searches.
 */
#include "tests/qt/support/PeerProcess.h"

#include "tests/qt/support/GuiTestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QThread>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>

namespace guitest
{

// Tries up to 1000 ports and returns the first that can be bound on both addresses. Its listeners
// are closed again by then, so the port is found free, not reserved. When all tries miss, the test
// is marked failed and 0 comes back.
int freeTcpPort()
{
    // Seeding with the process id gives test programs running side by side different sequences;
    // being static, the sequence goes on over later calls.
    static unsigned seed = (unsigned)::getpid();
    for (int attempt = 0; attempt < 1000; ++attempt)
    {
        const quint16 port = quint16(20000 + rand_r(&seed) % 12000);
        // Both the wildcard and the loopback address: a master may listen on either.
        QTcpServer any;
        if (!any.listen(QHostAddress::Any, port))
            continue;
        // Closed first, or this listener would itself block the loopback one on the same port.
        any.close();
        QTcpServer loopback;
        if (loopback.listen(QHostAddress::LocalHost, port))
            return port;
    }
    ADD_FAILURE() << "no free port";
    return 0;
}

PeerProcess::PeerProcess() : dir(programFolder() + "/peer_XXXXXX")
{
    process.setProcessChannelMode(QProcess::MergedChannels);
}

PeerProcess::~PeerProcess()
{
    if (process.state() != QProcess::NotRunning)
    {
        process.kill();
        process.waitForFinished(10000);
    }
}

QString PeerProcess::appData() const
{
    return dir.path() + "/data/Vestra Renderer";
}

QString PeerProcess::write(const QString& relative_path, const QByteArray& bytes) const
{
    const QString path = dir.path() + "/" + relative_path;
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
    return path;
}

void PeerProcess::writeLoopbackMasterSettings() const
{
    write("data/Vestra Renderer/settings.xml",
          "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<settings>"
          "<master_listen_address>127.0.0.1</master_listen_address>"
          "<do_master_search_broadcast>false</do_master_search_broadcast>"
          "</settings>\n");
}

void PeerProcess::start(const QString& program, const QStringList& args,
                        const QStringList& environment)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", dir.path());
    env.insert("XDG_CONFIG_HOME", dir.path() + "/config");
    env.insert("XDG_DATA_HOME", dir.path() + "/data");
    env.insert("XDG_CACHE_HOME", dir.path() + "/cache");
    // AddressSanitizer keeps to the signal stack it finds: a slave asks for the OpenCL runtime
    // on a thread of its own, and PoCL's compiler puts a signal stack of its own there.
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":use_sigaltstack=0");
    // These come last, so an entry replaces a value set above. The split is at the first equals
    // sign: "A=b=c" sets A to "b=c".
    for (const QString& entry : environment)
    {
        const int eq = entry.indexOf('=');
        env.insert(entry.left(eq), entry.mid(eq + 1));
    }
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(dir.path());
    process.start(program, args);
    EXPECT_TRUE(process.waitForStarted(10000)) << program.toStdString();
}

void PeerProcess::readOutput()
{
    output += process.readAll();
}

QStringList PeerProcess::lines()
{
    readOutput();
    // Output "a\nb\n" splits into "a", "b" and an empty piece, which is dropped to leave two
    // lines. All bytes are decoded anew each time, so a UTF-8 character split over two reads comes
    // out whole.
    QStringList out = QString::fromUtf8(output).split('\n');
    if (!out.isEmpty() && out.last().isEmpty())
        out.removeLast();
    return out;
}

std::string PeerProcess::allText()
{
    readOutput();
    return output.toStdString();
}

// Every round scans again from the start index, since the last line may have been incomplete the
// round before. To find a later match of the same text, pass the returned index plus one.
int PeerProcess::waitForLine(const QString& text, int timeout_ms, int from)
{
    QElapsedTimer clock;
    clock.start();
    for (;;)
    {
        const QStringList all = lines();
        for (int i = from; i < all.size(); ++i)
            if (all[i].contains(text))
                return i;
        if (clock.elapsed() > timeout_ms || process.state() == QProcess::NotRunning)
        {
            // One last read: the peer may have said it just before it ended.
            const QStringList last = lines();
            for (int i = from; i < last.size(); ++i)
                if (last[i].contains(text))
                    return i;
            return -1;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
}

int PeerProcess::exitCode() const
{
    if (process.state() != QProcess::NotRunning)
        return -1;
    // QProcess reports a signal's end as a crash without the signal's number.
    return process.exitStatus() == QProcess::CrashExit ? 128 : process.exitCode();
}

int PeerProcess::finish(int timeout_ms)
{
    QElapsedTimer clock;
    clock.start();
    while (process.state() != QProcess::NotRunning && clock.elapsed() < timeout_ms)
    {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        process.waitForFinished(20);
    }
    readOutput();
    return exitCode();
}

int PeerProcess::stop(int signal, int timeout_ms)
{
    if (process.state() == QProcess::NotRunning)
        return exitCode();
    ::kill((pid_t)process.processId(), signal);
    const int code = finish(timeout_ms);
    // exitCode gives 128 for any crash, so the signal sent is taken as its cause: SIGTERM (15)
    // gives 143. A normal code, or -1 for a peer still running, passes unchanged.
    return code == 128 ? 128 + signal : code;
}

} // namespace guitest
