#pragma once

// The programs of the build as network peers of the code under test (a console master, a
// console slave, the GUI program as a slave), each a process in a folder of its own that is its
// home and application-data folder, with its standard error joined to its output. The output is
// read line by line while the test's event loop runs, so a test waits on what a peer says
// without blocking the window under test.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <string>
#include <utility>
#include <vector>

namespace guitest
{

// A TCP port nobody listens on now, between 20000 and 32000: below the system's range of ports
// for outgoing connections and for listeners on port 0, so that tests beside this one do not
// take it before the peer does.
int freeTcpPort();

class PeerProcess
{
public:
    // Makes the folder; nothing runs yet.
    PeerProcess();
    // Kills a peer still running and waits for it.
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    QString folder() const { return dir.path(); }
    // <folder>/data/Vestra Renderer, the peer's application-data folder.
    QString appData() const;
    // Writes the file (and its folders) relative to the folder; returns its path.
    QString write(const QString& relative_path, const QByteArray& bytes) const;
    // A settings.xml in the application-data folder for a master on loopback only: it listens
    // on 127.0.0.1 and answers no discovery broadcast.
    void writeLoopbackMasterSettings() const;

    // Runs the program with the arguments in the folder; extra environment entries
    // ("NAME=value") are added to the test's own.
    void start(const QString& program, const QStringList& args,
               const QStringList& environment = {});
    qint64 pid() const { return process.processId(); }
    bool running() const { return process.state() != QProcess::NotRunning; }

    // The index of the first line at or after from that contains the text, waiting up to
    // timeout_ms with the event loop running; -1 when none came.
    int waitForLine(const QString& text, int timeout_ms, int from = 0);
    // The lines read so far (a last line without its line feed included).
    QStringList lines();
    // Everything read so far, for failure messages.
    std::string allText();
    // Sends the signal and waits up to timeout_ms for the end. The exit code, 128 + the signal
    // when a signal ended it, or -1 when it still runs.
    int stop(int signal, int timeout_ms);
    // Waits up to timeout_ms for the peer to end by itself; the exit code as stop gives it.
    int finish(int timeout_ms);

private:
    void readOutput();
    int exitCode() const;

    QTemporaryDir dir;
    QProcess process;
    QByteArray output;
};

} // namespace guitest
