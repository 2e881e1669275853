#pragma once

// Starts tests/qt/standin/materialdb_standin.py for one test: on construction it starts the
// stand-in over a catalogue folder, reads its port and sets the preference
// "material_database_url" to its address; on destruction it stops it. The request log, the
// faults file and the stored uploads lie in a folder of its own inside the program's folder.

#include <QJsonObject>
#include <QProcess>
#include <QString>

#include <vector>

namespace guitest
{

class MaterialDbStandin
{
public:
    // Fails the test (and leaves port() 0) when the stand-in does not start within 10 s.
    explicit MaterialDbStandin(const QString& catalogue_dir, double idle_timeout_s = 60);
    ~MaterialDbStandin();
    MaterialDbStandin(const MaterialDbStandin&) = delete;
    MaterialDbStandin& operator=(const MaterialDbStandin&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>"
    QString baseUrl() const;
    qint64 pid() const { return process.processId(); }

    // Replaces the fault switches (see the script); an empty object clears them.
    void setFaults(const QJsonObject& faults);
    // Every request so far, oldest first, as the script logged it.
    std::vector<QJsonObject> requests() const;

    QString logPath() const { return folder + "/requests.jsonl"; }
    QString uploadsDir() const { return folder + "/uploads"; }

    // The script's path in the source tree.
    static QString scriptPath();

private:
    QString folder;
    QProcess process;
    int port_ = 0;
};

} // namespace guitest
