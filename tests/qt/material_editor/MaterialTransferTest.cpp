// Downloads into the local library and uploads to the material database, against the loopback
// stand-in: what is sent, what lands in the library and in cache.db, the answers after a
// download, cancelling, failures that leave nothing behind, the upload's exact body and headers,
// and the checks of the upload's address and reply.

#include "qt/material_editor/MaterialDBDialog.h"

#include "driver/ProductIdentity.h"
#include "foundation/FileUtils.h"
#include "foundation/StringUtils.h"
#include "qt/material_editor/MaterialDbProtocol.h"
#include "qt/material_editor/MaterialDownloadDialog.h"
#include "qt/material_editor/MaterialListNode.h"
#include "qt/material_editor/UploadMaterialDialog.h"
#include "tests/qt/material_editor/MaterialDbFixtures.h"
#include "tests/qt/support/DialogCloser.h"
#include "tests/qt/support/GuiTestEnvironment.h"
#include "tests/qt/support/RunProgram.h"
#include "tests/qt/support/SqliteQuery.h"
#include "tests/qt/support/UrlRecorder.h"
#include "tests/qt/support/Wait.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

using namespace materialdbtest;

namespace
{

// A manager that must never be asked for anything: a request fails the test and goes nowhere.
class RefusingManager : public QNetworkAccessManager
{
public:
    // Read by the upload test at the end, which expects it to stay at 0. It goes up before the
    // failure is recorded, so both the count and the test log show a stray request.
    int requests = 0;

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request,
                                 QIODevice* data) override
    {
        ++requests;
        ADD_FAILURE() << "A request was made for " << request.url().toString().toStdString();
        // The caller needs a reply object back, so the base class still makes one. The real
        // address is swapped for one with the scheme "none", which Qt cannot fetch, so the reply
        // ends in an error instead of reaching a host.
        return QNetworkAccessManager::createRequest(op, QNetworkRequest(QUrl("none:x")), data);
    }
};

// Returns bare names, hidden and system entries included, so a leftover temporary file shows up
// too. A folder that does not exist gives an empty list, so a check for "nothing here" also passes
// when the folder was not created at all.
QStringList filesIn(const std::string& dir)
{
    return QDir(QString::fromStdString(dir))
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    // The file is flushed and closed when f goes out of scope, so the bytes are on disk once the
    // helper returns. A failed ASSERT leaves only this helper; the calling test carries on.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

class MaterialTransferTest : public MaterialDbTest
{
protected:
    void SetUp() override
    {
        MaterialDbTest::SetUp();
        dialog.setMode(1, appData());
        // The id 7 comes back in "/files/7.pvrm", in "mat_thumb_7.png" and in the public page's
        // address. The red PNG is compared byte for byte with the preview that lands in the
        // library.
        catalogue.add(7, "Gold leaf", "shiny", "ann", "seven.png", imageBytes(Qt::red, "PNG"));
    }
    void TearDown() override
    {
        // The limit is set through a static function and so outlives the fixture. One test lowers
        // it to 100 bytes; setting 1 << 30 (1073741824 bytes, 1 GiB) here keeps that from stopping
        // downloads in later tests.
        MaterialDbProtocol::setMaxDownloadBytes(qint64(1) << 30);
        MaterialDbTest::TearDown();
    }

    // Searches and waits for the one row's thumbnail to be cached.
    MaterialListNode* searchForTheRow(guitest::MaterialDbStandin&)
    {
        // The row is looked up again on each call, and the tests fetch a new pointer after a
        // search instead of keeping an old one.
        searchAndWait(dialog, "gold");
        // ASSERT macros cannot be used in a function that returns a value, so a wrong count is
        // recorded here and null is returned. Callers must check the pointer before using it.
        EXPECT_EQ(dialog.rows().size(), 1u);
        if (dialog.rows().size() != 1)
            return nullptr;
        guitest::waitUntil([&] { return QFile::exists(thumbnailCacheDir() + "/mat_thumb_7.png"); },
                           20000, "the thumbnail in the cache");
        return dialog.rows()[0];
    }

    std::string libraryRows()
    {
        // The marker tells a database that was not created from one with an empty table, which
        // gives an empty string. The cancelling test accepts either.
        if (!QFile::exists(dbPath()))
            return "<no database>";
        // The output has one line per row with the columns joined by '|'. Ordering by mId puts the
        // latest row last, and the first test relies on that and on this column order when it
        // splits the last line.
        const guitest::SqliteResult r = guitest::sqliteQuery(
            dbPath(), "SELECT name, description, user_name, material_path, preview_path FROM "
                      "materials ORDER BY mId");
        EXPECT_EQ(r.exit_status, 0) << r.error;
        return r.output;
    }

    // A download dialog run to its end; the action, when given, runs once the stand-in has the
    // request.
    int runDownload(MaterialDownloadDialog& d, guitest::MaterialDbStandin* standin = nullptr,
                    const std::function<void()>& action = nullptr)
    {
        // -1 stands for "not finished", as the results expected here are 0 for a complete download
        // and 1 for a cancelled or failed one. The handler is connected before show() so that an
        // early end is not missed. It writes to this local variable, so a dialog is run once and
        // must not finish again after the return.
        int result = -1;
        QObject::connect(&d, &QDialog::finished, [&](int r) { result = r; });
        d.show();
        if (action)
        {
            EXPECT_TRUE(guitest::waitUntil(
                [&] { return !requestsTo(*standin, "/files/7.pvrm").empty(); }, 20000,
                "the download's request"));
            action();
        }
        // After a time-out the function returns -1, which matches neither expected result, so the
        // caller's check fails as well.
        guitest::waitUntil([&] { return result != -1; }, 20000, "the download's end");
        return result;
    }

    // A packed material "m" and a JPEG preview to upload.
    QString uploadMaterial()
    {
        const QString path = temp.path() + "/m.pvrm";
        writePackedMaterial(path.toStdString(), "m");
        return path;
    }
    QString uploadPreview()
    {
        const QString path = temp.path() + "/p.jpg";
        writeBytes(path, imageBytes(Qt::blue, "JPG"));
        return path;
    }

    // The same path that a row's own download asks for, so requestsTo() counts direct downloads
    // and those made through a row together.
    QString materialUrl(const guitest::MaterialDbStandin& s) const
    {
        return s.baseUrl() + "/files/7.pvrm";
    }

    Catalogue catalogue;
    // Built before SetUp() runs, which is why its mode and folder are given there. Being the last
    // member, it is destroyed before the catalogue.
    MaterialDBDialog dialog;
};

} // namespace

// Downloads the same material three times into one library, with a different answer to the closing
// question each time. The library is not emptied between the passes, so the rows and folders add
// up and the name clash is tested along the way.
TEST_F(MaterialTransferTest, ADownloadLandsInTheLibraryAndEachAnswerReachesTheWindow)
{
    guitest::MaterialDbStandin standin(catalogue.path());
    // Holds the kind of signal with its path, so one comparison checks which signal came, that it
    // came once, and what it carried.
    std::vector<std::pair<std::string, std::string>> signalled;
    QObject::connect(&dialog, &MaterialDBDialog::openMaterial,
                     [&](std::string p) { signalled.push_back({"open", p}); });
    QObject::connect(&dialog, &MaterialDBDialog::addMaterialToScene,
                     [&](std::string p) { signalled.push_back({"add", p}); });
    std::vector<QStringList> started;
    // Replaces the launching of a program with a recorder that reports success, so no second
    // editor starts. The lambda refers to a local vector, so it has to be taken out again before
    // the test ends.
    MaterialListNode::setStartFunction(
        [&](const QString& program, const QStringList& args)
        {
            started.push_back(QStringList{program} + args);
            return true;
        });
    const std::pair<const char*, const char*> answers[] = {
        {"Yes, add to current scene", "add"},
        {"Yes, edit in current Vestra", "open"},
        {"Yes, edit in new Vestra", "new"},
    };
    // The folders expected for three downloads of one name: the bare name first, then "_0" and
    // "_1". The index is n - 1, after n has been raised for the current pass.
    const char* folders[] = {"Gold leaf", "Gold leaf_0", "Gold leaf_1"};
    int n = 0;
    for (const auto& [answer, kind] : answers)
    {
        MaterialListNode* row = searchForTheRow(standin);
        ASSERT_TRUE(row);
        guitest::DialogCloser closer;
        // Must be set up before the click, because the results are read directly after it with no
        // further waiting. The download dialog is left to end by itself and does not count in
        // seen(), so the question box is the one dialog expected there.
        closer.letRun("MaterialDownloadDialog").answerButton(answer);
        signalled.clear();
        started.clear();
        row->form().downloadMaterialButton->click();
        ASSERT_EQ(closer.seen().size(), 1u);
        const guitest::SeenDialog& box = closer.seen()[0];
        EXPECT_EQ(box.title.toStdString(), getProductName());
        // The comparison is exact, so the 102 trailing spaces belong to the expected text.
        EXPECT_EQ(box.text, "Do you want to open the downloaded material?" + QString(102, ' '));
        EXPECT_EQ(box.informative_text,
                  "Opening the material in the current window will close the current scene.");

        // One more row: the name, description, creator and paths relative to the folder.
        const QStringList rows =
            QString::fromStdString(libraryRows()).split('\n', Qt::SkipEmptyParts);
        // The macro evaluates ++n once. In the first pass n becomes 1, one row is expected, and
        // folders[0] is used below.
        ASSERT_EQ(rows.size(), ++n);
        // In order: name, description, creator, material path, preview path. Splitting this way
        // needs test data without a '|' in any field.
        const QStringList columns = rows.back().split('|');
        ASSERT_EQ(columns.size(), 5) << rows.back().toStdString();
        EXPECT_EQ(columns.mid(0, 3), QStringList({"Gold leaf", "shiny", "ann"}));
        EXPECT_TRUE(columns[3].startsWith(QString(folders[n - 1]) + "/")) << columns[3].toStdString();
        EXPECT_TRUE(columns[4].startsWith(QString(folders[n - 1]) + "/")) << columns[4].toStdString();
        const std::string path = materialsDir() + "/" + columns[3].toStdString();
        EXPECT_TRUE(FileUtils::fileExists(path));
        // Works because imageBytes gives the same bytes for the same arguments, so the preview
        // must have been stored unchanged.
        EXPECT_EQ(guitest::readFileBytes(materialsDir() + "/" + columns[4].toStdString()),
                  imageBytes(Qt::red, "PNG").toStdString());
        // The downloaded file is gone.
        EXPECT_TRUE(filesIn(downloadDir()).isEmpty()) << filesIn(downloadDir()).join(" ").toStdString();

        // A new window goes through the start function, with this program's own path and the
        // material as its argument, and emits no signal. The other two answers emit one signal and
        // start nothing.
        if (std::string(kind) == "new")
        {
            EXPECT_TRUE(signalled.empty());
            ASSERT_EQ(started.size(), 1u);
            EXPECT_EQ(started[0], QStringList({QCoreApplication::applicationFilePath(),
                                               QString::fromStdString(path)}));
        }
        else
        {
            EXPECT_TRUE(started.empty());
            EXPECT_EQ(signalled, (std::vector<std::pair<std::string, std::string>>{{kind, path}}));
        }
    }
    // Back to no replacement, since the recorder above refers to variables that are about to go.
    MaterialListNode::setStartFunction(nullptr);
    const std::vector<QJsonObject> downloads = requestsTo(standin, "/files/7.pvrm");
    // One request per pass shows that the later downloads were fetched again and not taken from an
    // earlier copy.
    ASSERT_EQ(downloads.size(), 3u);
    for (const QJsonObject& r : downloads)
        EXPECT_EQ(header(r, "User-Agent").toStdString(),
                  "Vestra Material Editor, Vestra " + getVersionDescription());
}

// Each way of stopping is tried twice: on a download dialog alone, where its result and reply can
// be inspected, and through a row, where the library and the download folder must stay untouched.
TEST_F(MaterialTransferTest, CancelEscapeAndClosingAbortTheDownloadAndLeaveNothing)
{
    guitest::MaterialDbStandin standin(catalogue.path());
    // The functions take a plain QWidget, so the same one can be called on a dialog directly or
    // handed to the DialogCloser.
    const std::pair<const char*, std::function<void(QWidget*)>> ways[] = {
        {"Cancel", [](QWidget* w) { w->findChild<QPushButton*>("cancelPushButton")->click(); }},
        {"Escape", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); }},
        {"close", [](QWidget* w) { w->close(); }},
    };
    const std::string target = temp.path().toStdString() + "/direct.pvrm";
    for (const auto& [name, way] : ways)
    {
        // Through the dialog alone: the result, the file and the transfer.
        standin.setFaults(QJsonObject{{"file", QJsonObject{{"delay", 30}}}});
        const size_t before = requestsTo(standin, "/files/7.pvrm").size();
        {
            // The inner block destroys the dialog before the folder is searched, so whatever it
            // cleans up on destruction is done by then.
            MaterialDownloadDialog d(nullptr, materialUrl(standin), target);
            int result = -1;
            QObject::connect(&d, &QDialog::finished, [&](int r) { result = r; });
            d.show();
            ASSERT_TRUE(guitest::waitUntil(
                [&] { return requestsTo(standin, "/files/7.pvrm").size() == before + 1; }, 20000,
                "the download's request"));
            way(&d);
            // Read straight after the call without waiting, so finished must be emitted while the
            // button, key or close is being handled.
            EXPECT_EQ(result, 1) << name;
            EXPECT_FALSE(d.isVisible()) << name;
            // A reply that has already been deleted is fine as well; what must not happen is that
            // one is still running.
            for (QNetworkReply* r : d.findChildren<QNetworkReply*>())
                EXPECT_FALSE(r->isRunning()) << name;
        }
        // filter() matches any name containing "direct", so a partial file with an added suffix
        // would be found too.
        EXPECT_TRUE(filesIn(temp.path().toStdString()).filter("direct").isEmpty()) << name;

        // Through a row: no row, no folder, no file.
        standin.setFaults(QJsonObject());
        MaterialListNode* row = searchForTheRow(standin);
        ASSERT_TRUE(row);
        // The delay is set after the search, which ran without faults, so it affects the download
        // and not the finding of the row.
        standin.setFaults(QJsonObject{{"file", QJsonObject{{"delay", 30}}}});
        guitest::DialogCloser closer;
        // Here the download dialog itself is the one to be acted on, unlike with letRun(), so it
        // is the single entry in seen(). Neither the question about opening nor an error box may
        // follow a cancelled download.
        closer.answerWith(way);
        row->form().downloadMaterialButton->click();
        EXPECT_EQ(closer.seen().size(), 1u) << name;
        EXPECT_EQ(closer.seen()[0].kind, "MaterialDownloadDialog");
        EXPECT_TRUE(filesIn(materialsDir()).filter("Gold").isEmpty()) << name;
        EXPECT_TRUE(filesIn(downloadDir()).isEmpty()) << name;
        const std::string rows = libraryRows();
        EXPECT_TRUE(rows == "<no database>" || rows.empty()) << rows;
    }
}

// Runs two real downloads and then calls the progress slot by hand, because the in-between states
// of a real transfer cannot be timed.
TEST_F(MaterialTransferTest, TheProgressShowsTheSizesAndWithoutALengthOnlyTheReceivedSize)
{
    guitest::MaterialDbStandin standin(catalogue.path());
    const std::string source = (catalogue.filesDir() + "/7.pvrm").toStdString();
    // The expected text is computed from the served file with the program's own formatter, so the
    // test does not depend on how large the packed material turns out.
    const std::string size = StringUtils::getNiceByteSize(FileUtils::getFileSize(source));
    // With and without an announced length the whole material arrives.
    for (const bool announced : {true, false})
    {
        // Both passes expect the same final label, "size / size", and a bar at 100. So even when
        // no length was announced, the end of the download must fill in the total.
        standin.setFaults(announced ? QJsonObject()
                                    : QJsonObject{{"file", QJsonObject{{"no_length", true}}}});
        const std::string target = temp.path().toStdString() + "/p.pvrm";
        MaterialDownloadDialog d(nullptr, materialUrl(standin), target);
        EXPECT_EQ(runDownload(d), 0);
        EXPECT_EQ(d.findChild<QLabel*>("label")->text().toStdString(),
                  "Downloading material...\nDownloaded " + size + " / " + size);
        EXPECT_EQ(d.findChild<QProgressBar*>("progressBar")->value(), 100);
        EXPECT_EQ(guitest::readFileBytes(target), guitest::readFileBytes(source)) << announced;
        // Removed so that the second pass cannot succeed on the bytes left by the first.
        FileUtils::deleteFile(target);
        const QJsonObject last = requestsTo(standin, "/files/7.pvrm").back();
        EXPECT_EQ(header(last, "User-Agent").toStdString(),
                  "Vestra Material Editor, Vestra " + getVersionDescription());
    }
    // While no length is known (a total of -1, or 0) the bar stays where it was.
    MaterialDownloadDialog d(nullptr, "file:///none", temp.path().toStdString() + "/q.pvrm");
    QLabel* label = d.findChild<QLabel*>("label");
    QProgressBar* bar = d.findChild<QProgressBar*>("progressBar");
    // 524288 of 1048576 bytes is 50 percent. The bar must keep this value through the two calls
    // below, which have no usable total.
    d.downloadProgress(512 * 1024, 1024 * 1024);
    EXPECT_EQ(bar->value(), 50);
    EXPECT_EQ(label->text(), "Downloading material...\nDownloaded 512.000 KB / 1.000 MB");
    d.downloadProgress(700 * 1024, -1);
    EXPECT_EQ(bar->value(), 50);
    EXPECT_EQ(label->text(), "Downloading material...\nDownloaded 700.000 KB");
    // 1000 is below 1024, so the size is written in plain bytes without decimals, and the total is
    // left out as it is for -1.
    d.downloadProgress(1000, 0);
    EXPECT_EQ(bar->value(), 50);
    EXPECT_EQ(label->text(), "Downloading material...\nDownloaded 1000 B");
    // The dialog is finally run with its "file:" address, which is refused with an error box. The
    // closer accepts the box so that the dialog can end with result 1.
    guitest::DialogCloser closer;
    closer.answer(QMessageBox::AcceptRole);
    EXPECT_EQ(runDownload(d), 1);
}

// Runs a table of failures through the dialog. For each one it checks the result, the start of the
// single error box, and that nothing named like the target is left.
TEST_F(MaterialTransferTest, FailedDownloadsSayWhyAndLeaveNoFile)
{
    guitest::MaterialDbStandin standin(catalogue.path());
    const std::string dir = temp.path().toStdString() + "/downloads";
    // A folder of its own, so the search for leftovers sees just what these downloads write.
    FileUtils::createDir(dir);
    const std::string target = dir + "/m.pvrm";
    struct Case
    {
        const char* name;
        QJsonObject faults;
        qint64 limit;
        QString url;         // empty: the material's
        std::string target;  // empty: target
        std::string message; // the start of the error box's text
    };
    // The first three cases fail during the transfer, the last two before it. "limit" allows 100
    // bytes, less than the packed material holds; "folder" aims at a directory that does not
    // exist. Texts are compared by their start, as some go on with details that are not fixed
    // here.
    const Case cases[] = {
        {"status", QJsonObject{{"status", 500}}, qint64(1) << 30, "", "",
         "Error: There was an error while downloading the material: "},
        {"dropped", QJsonObject{{"drop_after", 10}}, qint64(1) << 30, "", "",
         "Error: There was an error while downloading the material: "},
        {"limit", QJsonObject(), 100, "", "",
         "Error: The material download was stopped: it is larger than 100 B."},
        {"scheme", QJsonObject(), qint64(1) << 30, "file:///etc/passwd", "",
         "Error: There was an error while downloading the material: the address "
         "'file:///etc/passwd' is not an http or https address."},
        {"folder", QJsonObject(), qint64(1) << 30, "", dir + "/missing/m.pvrm",
         "Error: Error saving material to '" + dir + "/missing/m.pvrm': "},
    };
    for (const Case& c : cases)
    {
        standin.setFaults(QJsonObject{{"file", c.faults}});
        // Set for each case, so the 100 bytes of "limit" do not carry over into "scheme" and
        // "folder".
        MaterialDbProtocol::setMaxDownloadBytes(c.limit);
        const size_t before = standin.requests().size();
        guitest::DialogCloser closer;
        closer.answer(QMessageBox::AcceptRole);
        MaterialDownloadDialog d(nullptr, c.url.isEmpty() ? materialUrl(standin) : c.url,
                                 c.target.empty() ? target : c.target);
        EXPECT_EQ(runDownload(d), 1) << c.name;
        // The dialog's end does not prove that the box has been answered, so that is awaited
        // separately before seen() is read.
        guitest::waitUntil([&] { return closer.unanswered() == 0; }, 20000, "the error box");
        ASSERT_EQ(closer.seen().size(), 1u) << c.name;
        EXPECT_TRUE(closer.seen()[0].text.startsWith(QString::fromStdString(c.message)))
            << c.name << ": " << closer.seen()[0].text.toStdString();
        EXPECT_TRUE(filesIn(dir).filter("m.pvrm").isEmpty())
            << c.name << ": " << filesIn(dir).join(" ").toStdString();
        // An unchanged count shows that the address and the target file are checked before the
        // network is used.
        if (std::string(c.name) == "scheme" || std::string(c.name) == "folder")
            EXPECT_EQ(standin.requests().size(), before) << c.name;
    }
}

// The download itself succeeds here; it is adding the archive to the library that must fail, and
// as a whole, although the archive also holds a usable entry.
TEST_F(MaterialTransferTest, AnArchiveWithEntriesOutsideItsFolderAddsNothing)
{
    // An entry "../escape.txt" beside a plain material.
    Catalogue evil_catalogue;
    const QString ok_vrm = temp.path() + "/ok.vrm";
    writeBytes(ok_vrm, "<material/>");
    // Python's zipfile stores an entry under the name it is given, so the "../" survives into the
    // archive. That entry is written first and the plain one after it.
    const guitest::ProgramResult made = guitest::runProgram(
        VESTRA_PYTHON, {"-c",
                        "import sys, zipfile\n"
                        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                        "    z.writestr('../escape.txt', 'outside')\n"
                        "    z.write(sys.argv[2], 'ok.vrm')\n",
                        evil_catalogue.filesDir() + "/evil.pvrm", ok_vrm});
    // Without the archive the download would fail by itself and the unpacking would not be tested,
    // so the test stops here.
    ASSERT_EQ(made.exit_status, 0) << made.describe();
    // The last argument ties the entry to the archive just written.
    evil_catalogue.add(9, "Gold evil", "", "eve", "nine.png", imageBytes(Qt::red, "PNG"),
                       "evil.pvrm");
    guitest::MaterialDbStandin standin(evil_catalogue.path());
    // Searches directly, because searchForTheRow() waits for the thumbnail of id 7 and this entry
    // has id 9.
    searchAndWait(dialog, "evil");
    ASSERT_EQ(dialog.rows().size(), 1u);
    guitest::DialogCloser closer;
    closer.letRun("MaterialDownloadDialog").answer(QMessageBox::AcceptRole);
    dialog.rows()[0]->form().downloadMaterialButton->click();
    ASSERT_EQ(closer.seen().size(), 1u);
    EXPECT_TRUE(closer.seen()[0].text.startsWith(
        "Error: Failed adding the material to the local database: "))
        << closer.seen()[0].text.toStdString();
    // The folder for "Gold evil" must not remain either, even if it was created before the bad
    // entry was found.
    EXPECT_TRUE(filesIn(materialsDir()).filter("Gold").isEmpty())
        << filesIn(materialsDir()).join(" ").toStdString();
    EXPECT_FALSE(FileUtils::fileExists(materialsDir() + "/../escape.txt"));
    EXPECT_FALSE(FileUtils::fileExists(appData() + "/escape.txt"));
    EXPECT_TRUE(filesIn(downloadDir()).isEmpty());
}

TEST_F(MaterialTransferTest, ViewOnWebOpensThePublicPageOnTheServicesHost)
{
    guitest::MaterialDbStandin standin(catalogue.path());
    searchAndWait(dialog, "gold");
    ASSERT_EQ(dialog.rows().size(), 1u);
    dialog.rows()[0]->form().viewOnWebPushButton->click();
    EXPECT_EQ(guitest::UrlRecorder::instance().urls(),
              QList<QUrl>{QUrl(QString("https://127.0.0.1:%1/materials/materials/7").arg(standin.port()))});
}

// Uploads twice, first with a preview that nearly contains the boundary and then with an empty
// one. Each time the body received is compared with one built by hand, byte for byte.
TEST_F(MaterialTransferTest, TheUploadSendsTheExactBodyAndHeadersAndOpensTheReplyPage)
{
    guitest::MaterialDbStandin standin(catalogue.path());
    const QString material = temp.path() + "/gold.pvrm";
    writePackedMaterial(material.toStdString(), "Gold leaf");
    const QByteArray material_bytes =
        QByteArray::fromStdString(guitest::readFileBytes(material.toStdString()));
    // The boundary line is "\r\n--AaB03x". The appended bytes lack the final 'x' and are followed
    // in the body by "\r\n", so there is no match and the upload must go through.
    QByteArray jpeg = imageBytes(Qt::yellow, "JPG", 32, 32);
    jpeg.append("\r\n--AaB03"); // close to the boundary, but not it
    int n = 0;
    for (const QByteArray& preview_bytes : {jpeg, QByteArray()})
    {
        const QString preview = temp.path() + "/shot.jpg";
        writeBytes(preview, preview_bytes);
        // Cleared so that each pass expects just its own page.
        guitest::UrlRecorder::instance().clear();
        // The dialog has no parent and the test does not delete it: it deletes itself after
        // closing. The QPointer then turns null, and that is how the tests recognise the end of an
        // upload.
        QPointer<UploadMaterialDialog> d =
            new UploadMaterialDialog(nullptr, material.toStdString(), preview.toStdString(),
                                     "gold.pvrm");
        d->show();
        ++n;
        ASSERT_TRUE(guitest::waitUntil([&] { return d.isNull(); }, 20000, "the upload's end"));
        const QString page = standin.baseUrl() + QString("/materials/materials/%1/edit").arg(n);
        EXPECT_EQ(guitest::UrlRecorder::instance().urls(), QList<QUrl>{QUrl(page)});

        // The preview part comes first, and its file name is "preview.jpg" although the file is
        // called shot.jpg. The material's name is the dialog's fourth constructor argument. An
        // empty preview keeps its part, headers included, and the closing boundary has no line
        // break after it.
        const QByteArray expected =
            "--AaB03x\r\n"
            "Content-Disposition: form-data; name=\"preview[uploaded_data]\"; "
            "filename=\"preview.jpg\"\r\n"
            "Content-Type: image/jpeg\r\n"
            "Content-Transfer-Encoding: binary\r\n"
            "\r\n" +
            preview_bytes +
            "\r\n"
            "--AaB03x\r\n"
            "Content-Disposition: form-data; name=\"material[uploaded_data]\"; "
            "filename=\"gold.pvrm\"\r\n"
            "Content-Type: application/vestra-material-packed\r\n"
            "Content-Transfer-Encoding: binary\r\n"
            "\r\n" +
            material_bytes + "\r\n--AaB03x--";
        const std::vector<QJsonObject> uploads = requestsTo(standin, "/materials/materials.xml");
        ASSERT_EQ((int)uploads.size(), n);
        const QJsonObject& r = uploads.back();
        EXPECT_EQ(r.value("method").toString(), "POST");
        EXPECT_EQ(QByteArray::fromBase64(r.value("body_base64").toString().toLatin1()), expected);
        EXPECT_EQ(header(r, "Content-Type"), "multipart/form-data, boundary=AaB03x");
        EXPECT_EQ(header(r, "Cache-Control"), "no-cache");
        EXPECT_EQ(header(r, "Accept"), "*/*");
        EXPECT_EQ(header(r, "Content-Length"), QString::number(expected.size()));
        EXPECT_EQ(header(r, "Host"), QString("127.0.0.1:%1").arg(standin.port()));
        // The upload must carry no credentials and no cookies; an empty value is what is expected
        // for both.
        EXPECT_EQ(header(r, "Authorization"), "");
        EXPECT_EQ(header(r, "Cookie"), "");
    }
}

TEST_F(MaterialTransferTest, WithoutABrowserAGoodUploadGivesThePageAddress)
{
    guitest::MaterialDbStandin standin(catalogue.path());
    const QString material = uploadMaterial(), preview = uploadPreview();
    // A handler that cannot be called: opening fails as it does where no browser starts.
    QObject nothing;
    // Qt calls a URL handler by its slot name, and a plain QObject has no such slot, so the call
    // fails and no real browser is started.
    QDesktopServices::setUrlHandler("http", &nothing, "noSuchSlot");
    guitest::DialogCloser closer;
    closer.answer(QMessageBox::AcceptRole);
    QPointer<UploadMaterialDialog> d =
        new UploadMaterialDialog(nullptr, material.toStdString(), preview.toStdString(), "m.pvrm");
    d->show();
    const bool ended = guitest::waitUntil([&] { return d.isNull(); }, 20000, "the upload's end");
    // The recorder is put back before any ASSERT can leave the test, and the wait's result is kept
    // in a variable for that reason. Otherwise the handler would still refer to the local object
    // after its destruction.
    guitest::UrlRecorder::instance().install();
    ASSERT_TRUE(ended);
    ASSERT_EQ(closer.seen().size(), 1u);
    EXPECT_EQ(closer.seen()[0].kind, "QMessageBox");
    EXPECT_EQ(closer.seen()[0].title, "Upload Material");
    EXPECT_EQ(closer.seen()[0].text.toStdString(),
              "The material was uploaded. No web browser could be started: open " +
                  standin.baseUrl().toStdString() +
                  "/materials/materials/1/edit to complete its details.");
}

TEST_F(MaterialTransferTest, UploadProgressAndCancel)
{
    guitest::MaterialDbStandin standin(catalogue.path());
    const QString material = uploadMaterial(), preview = uploadPreview();
    standin.setFaults(QJsonObject{{"upload", QJsonObject{{"delay", 30}}}});
    int result = -1;
    QPointer<UploadMaterialDialog> d =
        new UploadMaterialDialog(nullptr, material.toStdString(), preview.toStdString(), "m.pvrm");
    QObject::connect(d, &QDialog::finished, [&](int r) { result = r; });
    // Called before show(), so no progress of a real transfer can mix with these values.
    d->uploadProgress(512 * 1024, 1024 * 1024);
    EXPECT_EQ(d->uploadProgressBar->value(), 50);
    EXPECT_EQ(d->label->text(), "Uploading material...\nUploaded 512.000 KB / 1.000 MB");
    d->uploadProgress(10, -1);
    EXPECT_EQ(d->uploadProgressBar->value(), 50);
    d->show();
    ASSERT_TRUE(guitest::waitUntil(
        [&] { return !requestsTo(standin, "/materials/materials.xml").empty(); }, 20000,
        "the upload's request"));
    d->cancelPushButton->click();
    // The result is there as soon as the click returns, while the deletion comes later through the
    // event loop and has to be awaited.
    EXPECT_EQ(result, 1);
    ASSERT_TRUE(guitest::waitUntil([&] { return d.isNull(); }, 20000, "the dialog's deletion"));
    EXPECT_TRUE(guitest::UrlRecorder::instance().urls().isEmpty());
}

// Contrasts two outcomes: a failed transfer leaves the dialog open until it is cancelled, while a
// successful one with an unusable reply ends the dialog after an error box. No page is opened for
// such a reply.
TEST_F(MaterialTransferTest, AFailedUploadKeepsTheDialogAndABadReplyIsNeverOpened)
{
    guitest::MaterialDbStandin standin(catalogue.path());
    const QString material = uploadMaterial(), preview = uploadPreview();

    standin.setFaults(QJsonObject{{"upload", QJsonObject{{"status", 500}}}});
    {
        guitest::DialogCloser closer;
        closer.answer(QMessageBox::AcceptRole);
        QPointer<UploadMaterialDialog> d = new UploadMaterialDialog(
            nullptr, material.toStdString(), preview.toStdString(), "m.pvrm");
        d->show();
        ASSERT_TRUE(guitest::waitUntil([&] { return closer.unanswered() == 0; }, 20000,
                                       "the error box"));
        EXPECT_TRUE(closer.seen()[0].text.startsWith(
            "Error: There was an error while uploading the material: "))
            << closer.seen()[0].text.toStdString();
        ASSERT_FALSE(d.isNull());
        EXPECT_TRUE(d->isVisible());
        // The dialog has no owner and stays open after the failure, so it must be cancelled here
        // or it would outlive this block.
        d->cancelPushButton->click();
        ASSERT_TRUE(guitest::waitUntil([&] { return d.isNull(); }, 20000, "the deletion"));
    }
    const char* bad_replies[] = {
        "file:///etc/passwd",
        "https://evil.example.org/materials/materials/1/edit",
        "javascript:alert(1)",
        "<html><body>error</body></html>",
    };
    for (const char* reply : bad_replies)
    {
        standin.setFaults(QJsonObject{{"upload", QJsonObject{{"reply_body", reply}}}});
        guitest::DialogCloser closer;
        closer.answer(QMessageBox::AcceptRole);
        QPointer<UploadMaterialDialog> d = new UploadMaterialDialog(
            nullptr, material.toStdString(), preview.toStdString(), "m.pvrm");
        d->show();
        ASSERT_TRUE(guitest::waitUntil([&] { return d.isNull(); }, 20000, "the upload's end"));
        ASSERT_EQ(closer.seen().size(), 1u) << reply;
        EXPECT_EQ(closer.seen()[0].text,
                  "Error: An invalid response was received from the material database.")
            << reply;
        EXPECT_TRUE(guitest::UrlRecorder::instance().urls().isEmpty()) << reply;
    }
}

// All these cases are refused while the dialog is being constructed. The manager passed in fails
// the test if it is asked for anything.
TEST_F(MaterialTransferTest, UploadsThatMustNotBeSentNeverReachTheNetwork)
{
    const QString material = uploadMaterial(), preview = uploadPreview();
    const QString broken = temp.path() + "/broken.pvrm";
    // Holds the complete boundary line between line breaks. The space after \x04 ends the hex
    // escape; without it the letters "da" would be read as further hex digits. The length is
    // passed as sizeof minus 1 to leave out the terminating zero.
    const char broken_bytes[] = "PK\x03\x04 data\r\n--AaB03x\r\nmore";
    writeBytes(broken, QByteArray(broken_bytes, sizeof(broken_bytes) - 1));
    struct Case
    {
        const char* address;
        QString material;
        QString preview;
        QString message;
    };
    const Case cases[] = {
        {"http://192.0.2.1", material, preview,
         "Error: Uploads need an https address for the material database."},
        {"http://db.example.org:80", material, preview,
         "Error: Uploads need an https address for the material database."},
        {"", material, preview, "Error: No material database address is set."},
        {"http://127.0.0.1:1", broken, preview,
         "Error: The material cannot be uploaded: its data holds the upload's boundary line."},
        {"http://127.0.0.1:1", temp.path() + "/none.pvrm", preview,
         "Error: Failed to open temp file '" + temp.path() + "/none.pvrm' for reading."},
        {"http://127.0.0.1:1", material, temp.path() + "/none.jpg",
         "Error: Failed to open temp file '" + temp.path() + "/none.jpg' for reading."},
    };
    for (const Case& c : cases)
    {
        // Written before the dialog is built, because the checks already run in its constructor.
        QSettings("Brume Technologies", "Vestra Renderer").setValue("material_database_url", c.address);
        // Declared before the dialog and destroyed at the end of the pass, so the dialog has to be
        // gone by then. The wait at the end of the loop sees to that.
        RefusingManager manager;
        guitest::DialogCloser closer;
        closer.answer(QMessageBox::AcceptRole);
        QPointer<UploadMaterialDialog> d =
            new UploadMaterialDialog(nullptr, c.material.toStdString(), c.preview.toStdString(),
                                     "m.pvrm", &manager);
        // Checked without waiting and before show(): the box has appeared and been answered by the
        // time the constructor returns.
        ASSERT_EQ(closer.seen().size(), 1u) << c.address;
        EXPECT_EQ(closer.seen()[0].text, c.message) << c.address;
        EXPECT_EQ(manager.requests, 0) << c.address;
        ASSERT_FALSE(d.isNull());
        // A refused dialog still exists, so it is shown and cancelled to make it delete itself.
        d->show();
        d->cancelPushButton->click();
        ASSERT_TRUE(guitest::waitUntil([&] { return d.isNull(); }, 20000, "the deletion"));
    }
}
