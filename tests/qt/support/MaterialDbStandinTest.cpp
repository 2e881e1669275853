#include "tests/qt/support/MaterialDbStandin.h"

#include "tests/qt/support/GuiTestEnvironment.h"
#include "tests/qt/support/RunProgram.h"
#include "tests/qt/support/Wait.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkInterface>
#include <QProcess>
#include <QSettings>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>

namespace
{

// The ASSERT leaves only this helper when the file cannot be opened; the calling test is marked
// failed but goes on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Two entries with dummy files.
class Catalogue
{
public:
    Catalogue()
    {
        // The folder member is initialised before this body runs. The JSON file lies beside
        // files/, not inside it, which the test of refused paths relies on.
        QDir(dir.path()).mkpath("files");
        const QJsonArray entries = {
            QJsonObject{{"id", 7},
                        {"name", "Red Brick"},
                        {"description", "A wall & a <b>tag</b>"},
                        {"user-name", "ann"},
                        {"thumbnail", "seven.jpg"},
                        {"material", "seven.pvrm"}},
            QJsonObject{{"id", 12},
                        {"name", "Frosted glass"},
                        {"description", "Rough dielectric, brick-friendly"},
                        {"user-name", "bo"},
                        {"thumbnail", "twelve.png"},
                        {"material", "twelve.pvrm"}},
        };
        writeFile(dir.path() + "/catalogue.json", QJsonDocument(entries).toJson());
        writeFile(dir.path() + "/files/seven.jpg", "not really a jpeg");
        writeFile(dir.path() + "/files/seven.pvrm", QByteArray("PK\x03\x04 seven", 10));
        writeFile(dir.path() + "/files/twelve.png", "png bytes");
        writeFile(dir.path() + "/files/twelve.pvrm", "twelve");
    }

    QString path() const { return dir.path(); }

private:
    QTemporaryDir dir{guitest::programFolder() + "/catalogue_XXXXXX"};
};

// -s hides the progress meter and -S keeps error messages. The limit of 20 s turns a stalled
// transfer into a failed exit status instead of a hanging test.
guitest::ProgramResult curl(const QStringList& args)
{
    return guitest::runProgram("curl", QStringList({"-s", "-S", "--max-time", "20"}) + args);
}

// The exact reply when both entries match, in catalogue order. The base address is put in because
// the port is known only at run time, and the markup characters of the first description must
// arrive escaped.
std::string searchReply(const QString& base)
{
    const std::string b = base.toStdString();
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<materials>\n"
           "  <material>\n"
           "    <name>Red Brick</name>\n"
           "    <description>A wall &amp; a &lt;b&gt;tag&lt;/b&gt;</description>\n"
           "    <public-url>" +
           b +
           "/files/seven.pvrm</public-url>\n"
           "    <user-name>ann</user-name>\n"
           "    <image-url-medium>" +
           b +
           "/files/seven.jpg</image-url-medium>\n"
           "    <id>7</id>\n"
           "  </material>\n"
           "  <material>\n"
           "    <name>Frosted glass</name>\n"
           "    <description>Rough dielectric, brick-friendly</description>\n"
           "    <public-url>" +
           b +
           "/files/twelve.pvrm</public-url>\n"
           "    <user-name>bo</user-name>\n"
           "    <image-url-medium>" +
           b +
           "/files/twelve.png</image-url-medium>\n"
           "    <id>12</id>\n"
           "  </material>\n"
           "</materials>\n";
}

// Whether the process has ended (a zombie counts as ended: it runs nothing).
bool ended(qint64 pid)
{
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    // The line reads like "812 (python3) S 1 ...", and the name may itself contain brackets, so
    // the last closing one is searched for. The state letter stands two characters after it. An
    // empty read, with no bracket at all, counts as ended.
    const int close = text.lastIndexOf(')');
    return close < 0 || text.mid(close + 2, 1) == "Z";
}

} // namespace

TEST(MaterialDbStandinTest, AnswersASearchFromCurlAndLogsTheRequest)
{
    Catalogue catalogue;
    guitest::MaterialDbStandin standin(catalogue.path());
    ASSERT_GT(standin.port(), 0);
    // The constructor must have stored the address in the preference, where the program would look
    // it up.
    EXPECT_EQ(standin.baseUrl(),
              QSettings("Brume Technologies", "Vestra Renderer").value("material_database_url"));

    // The upper-case query must find both entries: "Red Brick" by its name and "Frosted glass" by
    // the "brick-friendly" in its description. The comma in the agent string must reach the log
    // unchanged.
    const guitest::ProgramResult r = curl(
        {"-A", "Vestra GUI, test", standin.baseUrl() + "/materials/materials/search.xml?q=BRICK"});
    ASSERT_EQ(0, r.exit_status) << r.describe();
    EXPECT_EQ(searchReply(standin.baseUrl()), r.out.toStdString());
    // The name or the description: only "Frosted glass" mentions neither "red" nor "brick".
    const guitest::ProgramResult red =
        curl({standin.baseUrl() + "/materials/materials/search.xml?q=red"});
    EXPECT_NE(std::string::npos, red.out.toStdString().find("<id>7</id>"));
    EXPECT_EQ(std::string::npos, red.out.toStdString().find("<id>12</id>"));

    const std::vector<QJsonObject> log = standin.requests();
    ASSERT_EQ(2u, log.size());
    EXPECT_EQ("GET", log[0]["method"].toString().toStdString());
    EXPECT_EQ("/materials/materials/search.xml", log[0]["path"].toString().toStdString());
    // The log keeps the value of a query key as a list, even when it was given once, and in the
    // case in which it was sent.
    EXPECT_EQ(QJsonObject({{"q", QJsonArray({"BRICK"})}}), log[0]["query"].toObject());
    EXPECT_EQ("Vestra GUI, test",
              log[0]["headers"].toObject()["User-Agent"].toString().toStdString());
    EXPECT_EQ(0, log[0]["body_length"].toInt());
}

TEST(MaterialDbStandinTest, ServesTheCatalogueFilesAndNothingElse)
{
    Catalogue catalogue;
    guitest::MaterialDbStandin standin(catalogue.path());
    const guitest::ProgramResult file = curl({standin.baseUrl() + "/files/seven.pvrm"});
    ASSERT_EQ(0, file.exit_status) << file.describe();
    EXPECT_EQ(QByteArray("PK\x03\x04 seven", 10), file.out);
    // The first two try to reach the catalogue's own JSON, directly and by going up one folder.
    // The slash is encoded as %2F because curl would resolve a plain "../" itself before sending.
    for (const char* path :
         {"/files/catalogue.json", "/files/..%2Fcatalogue.json", "/", "/materials/materials/7"})
    {
        // Drops the body and prints only the status code. curl exits with 0 on a 404 unless told
        // otherwise, so the code has to be read from the output.
        const guitest::ProgramResult r =
            curl({"-o", "/dev/null", "-w", "%{http_code}", standin.baseUrl() + path});
        EXPECT_EQ("404", r.out.toStdString()) << path;
    }
}

TEST(MaterialDbStandinTest, StoresAnUploadAndAnswersWithAPageOnItself)
{
    Catalogue catalogue;
    guitest::MaterialDbStandin standin(catalogue.path());
    // The explicit length of 68 is needed because the part's content is a zero byte followed by
    // 0xff; without it the array would end at the zero, after 54 bytes.
    const QByteArray body("--AaB03x\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\n\0\xff"
                          "\r\n--AaB03x--",
                          68);
    const QString body_path = guitest::programFolder() + "/upload_body";
    writeFile(body_path, body);
    const guitest::ProgramResult r =
        curl({"-H", "Content-Type: multipart/form-data, boundary=AaB03x", "--data-binary",
              "@" + body_path, standin.baseUrl() + "/materials/materials.xml"});
    ASSERT_EQ(0, r.exit_status) << r.describe();
    // The number 1 in the returned address and in the name of the stored file both belong to this
    // first upload.
    EXPECT_EQ((standin.baseUrl() + "/materials/materials/1/edit").toStdString(),
              r.out.toStdString());
    QFile stored(standin.uploadsDir() + "/upload_1.bin");
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_EQ(body, stored.readAll());
    const std::vector<QJsonObject> log = standin.requests();
    ASSERT_EQ(1u, log.size());
    // Raw bytes such as 0xff cannot stand in JSON text, so the log holds the body as base64, with
    // its length and hash beside it.
    EXPECT_EQ(body, QByteArray::fromBase64(log[0]["body_base64"].toString().toLatin1()));
    EXPECT_EQ(body.size(), log[0]["body_length"].toInt());
    EXPECT_EQ(QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex().toStdString(),
              log[0]["body_sha256"].toString().toStdString());

    // A body that does not use the announced boundary is refused.
    const guitest::ProgramResult bad =
        curl({"-o", "/dev/null", "-w", "%{http_code}", "-H",
              "Content-Type: multipart/form-data; boundary=Other", "--data-binary", "@" + body_path,
              standin.baseUrl() + "/materials/materials.xml"});
    EXPECT_EQ("400", bad.out.toStdString());
}

TEST(MaterialDbStandinTest, FaultSwitchesChangeTheReplies)
{
    Catalogue catalogue;
    guitest::MaterialDbStandin standin(catalogue.path());
    // The empty query matches both entries, so without faults the reply is the full list, as the
    // last check of this test confirms.
    const QString search = standin.baseUrl() + "/materials/materials/search.xml?q=";
    const QStringList code = {"-o", "/dev/null", "-w", "%{http_code}"};

    // Each call replaces the whole set of switches, so the faults of one step do not carry over
    // into the next, and the running server must pick up the change without a restart.
    standin.setFaults(QJsonObject{{"search", QJsonObject{{"status", 503}}}});
    EXPECT_EQ("503", curl(code + QStringList{search}).out.toStdString());
    // The switch belongs to its route.
    EXPECT_EQ("200",
              curl(code + QStringList{standin.baseUrl() + "/files/seven.jpg"}).out.toStdString());

    // The value is the id of the entry that loses its image address: 12 drops that of twelve.png,
    // while 7 keeps its own.
    standin.setFaults(QJsonObject{{"search", QJsonObject{{"omit_image_url", 12}}}});
    const std::string omitted = curl({search}).out.toStdString();
    EXPECT_NE(std::string::npos, omitted.find("seven.jpg</image-url-medium>"));
    EXPECT_EQ(std::string::npos, omitted.find("twelve.png</image-url-medium>"));

    standin.setFaults(QJsonObject{{"search", QJsonObject{{"malformed_xml", true}}}});
    const std::string malformed = curl({search}).out.toStdString();
    EXPECT_EQ(std::string::npos, malformed.find("</materials>"));
    // The reply is cut off in the middle of a tag, so that no XML parser can take it for a
    // complete document.
    EXPECT_EQ("<id", malformed.substr(malformed.size() - 3));

    // The star stands for every route, so the search and the file reply both grow to exactly
    // 100000 bytes.
    standin.setFaults(QJsonObject{{"*", QJsonObject{{"oversize", 100000}}}});
    EXPECT_EQ(100000, curl({search}).out.size());
    EXPECT_EQ(100000, curl({standin.baseUrl() + "/files/seven.jpg"}).out.size());

    // A short body or a reset connection: curl sees the transfer fail.
    standin.setFaults(QJsonObject{{"file", QJsonObject{{"truncate", 5}}}});
    // seven.jpg holds the 17 bytes "not really a jpeg". Only the first five arrive, and curl
    // reports status 18 because the reply promised more.
    const guitest::ProgramResult truncated = curl({standin.baseUrl() + "/files/seven.jpg"});
    EXPECT_EQ(18, truncated.exit_status) << truncated.describe(); // partial file
    EXPECT_EQ("not r", truncated.out.toStdString());
    standin.setFaults(QJsonObject{{"file", QJsonObject{{"drop_after", 3}}}});
    const guitest::ProgramResult dropped = curl({standin.baseUrl() + "/files/seven.jpg"});
    // Only a failure is asked for, not a certain status, since a broken connection can reach curl
    // as different errors.
    EXPECT_NE(0, dropped.exit_status) << dropped.describe();

    standin.setFaults(QJsonObject{{"search", QJsonObject{{"delay", 0.5}}}});
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ("200", curl(code + QStringList{search}).out.toStdString());
    // The delay is given in seconds, so 0.5 means at least 500 ms. There is no upper bound,
    // because the time also includes starting curl.
    EXPECT_GE(clock.elapsed(), 500);

    standin.setFaults(QJsonObject());
    EXPECT_EQ(searchReply(standin.baseUrl()), curl({search}).out.toStdString());
}

TEST(MaterialDbStandinTest, ListensOnLoopbackOnly)
{
    Catalogue catalogue;
    guitest::MaterialDbStandin standin(catalogue.path());
    ASSERT_GT(standin.port(), 0);
    QList<QHostAddress> others = {QHostAddress("127.0.0.2")};
    for (const QHostAddress& a : QNetworkInterface::allAddresses())
        if (!a.isLoopback() && !a.isLinkLocal())
            others.append(a);
    for (const QHostAddress& a : others)
    {
        QTcpSocket socket;
        socket.connectToHost(a, static_cast<quint16>(standin.port()));
        EXPECT_FALSE(socket.waitForConnected(3000)) << a.toString().toStdString();
    }
    // Done last, to show that the server is still listening and that the refusals above did not
    // come from a process that had already ended.
    QTcpSocket loopback;
    loopback.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(standin.port()));
    EXPECT_TRUE(loopback.waitForConnected(3000));
}

TEST(MaterialDbStandinTest, EndsSoonAfterItsParentIsKilled)
{
    Catalogue catalogue;
    QProcess parent;
    parent.start("sh", {"-c",
                        "\"$0\" \"$1\" --catalogue \"$2\" --log \"$3\" --idle-timeout 60 & "
                        "echo \"CHILD $!\"; wait",
                        VESTRA_PYTHON, guitest::MaterialDbStandin::scriptPath(), catalogue.path(),
                        guitest::programFolder() + "/orphan.jsonl"});
    QByteArray out;
    ASSERT_TRUE(guitest::waitUntil(
        [&]
        {
            // Two processes write to the same pipe, so the lines may come in either order and in
            // pieces; the output is collected until both markers are there.
            out += parent.readAllStandardOutput();
            return out.contains("PORT ") && out.contains("CHILD ");
        },
        10000, "the stand-in's port and process id"));
    qint64 pid = 0;
    for (const QByteArray& line : out.split('\n'))
        if (line.startsWith("CHILD "))
            pid = line.mid(6).toLongLong();
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(ended(pid));
    // QProcess::kill sends SIGKILL on Unix, so the shell has no chance to stop its child, which
    // must notice by itself.
    parent.kill();
    parent.waitForFinished(5000);
    // Well before the idle timeout of 60 s.
    EXPECT_TRUE(guitest::waitUntil([&] { return ended(pid); }, 10000, "the stand-in to end"));
    // Cleans up after a failed expectation, so that the orphan does not run on after the test.
    if (!ended(pid))
        ::kill(static_cast<pid_t>(pid), SIGKILL);
}

TEST(MaterialDbStandinTest, EndsAfterItsIdleTimeout)
{
    Catalogue catalogue;
    QProcess standin;
    // No request is ever sent, so the idle time counts from the start. Faults and uploads are not
    // given, so the script must also run without those options.
    standin.start(VESTRA_PYTHON,
                  {guitest::MaterialDbStandin::scriptPath(), "--catalogue", catalogue.path(),
                   "--log", guitest::programFolder() + "/idle.jsonl", "--idle-timeout", "0.5"});
    // Far longer than the 0.5 s, to leave room for the interpreter to start on a busy machine. The
    // script has to finish with status 0 by itself, as nothing here stops it.
    ASSERT_TRUE(standin.waitForFinished(15000));
    EXPECT_EQ(QProcess::NormalExit, standin.exitStatus());
    EXPECT_EQ(0, standin.exitCode());
    EXPECT_TRUE(standin.readAllStandardOutput().startsWith("PORT "));
}
