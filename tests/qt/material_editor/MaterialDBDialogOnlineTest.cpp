// The online material database window against the loopback stand-in: what a search sends, the
// status texts, the failures of the reply, the thumbnails and their cache, and the address
// checks.

#include "qt/material_editor/MaterialDBDialog.h"

#include "driver/ProductIdentity.h"
#include "foundation/FileUtils.h"
#include "qt/material_editor/MaterialDbProtocol.h"
#include "qt/material_editor/MaterialListNode.h"
#include "tests/qt/material_editor/MaterialDbFixtures.h"
#include "tests/qt/support/DialogCloser.h"
#include "tests/qt/support/Wait.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

using namespace materialdbtest;

namespace
{

const char* const SEARCH = "/materials/materials/search.xml";

class MaterialDBDialogOnlineTest : public MaterialDbTest
{
protected:
    void SetUp() override
    {
        MaterialDbTest::SetUp();
        dialog.setMode(1, appData());
    }

    // Entry i (1 to 31) is "item-i": every entry's description says "all", the first 30 say
    // "group30", the first says "solo"; the thumbnails are PNGs of a colour of their own.
    void addThirtyOne()
    {
        // Entry 1 reads "all group30 solo", entries 2 to 30 "all group30" and entry 31 just "all",
        // so three words give 1, 30 and 31 matches. The red value i * 8 runs from 8 to 248 and
        // stays within a byte.
        for (int i = 1; i <= 31; ++i)
            catalogue.add(i, QString("item-%1").arg(i),
                          QString("all%1%2").arg(i <= 30 ? " group30" : "").arg(i == 1 ? " solo" : ""),
                          "maker", QString("t%1.png").arg(i),
                          imageBytes(QColor(i * 8, 0, 0), "PNG"), "1.pvrm");
    }

    QString status() const { return dialog.statusbar->currentMessage(); }

    Catalogue catalogue;
    MaterialDBDialog dialog;
};

// The rows' names, in order.
QStringList names(const MaterialDBDialog& d)
{
    QStringList n;
    for (MaterialListNode* row : d.rows())
        n << row->form().nameEdit->text();
    return n;
}

// spacerItem() is null for an item that holds a widget, so the result is true only if the last
// item is a stretch. A missing or empty layout gives false.
bool endsWithSpacer(const MaterialDBDialog& d)
{
    QLayout* layout = d.materialScrollAreaContents->layout();
    return layout && layout->count() > 0 && layout->itemAt(layout->count() - 1)->spacerItem();
}

} // namespace

TEST_F(MaterialDBDialogOnlineTest, EachSearchSendsItsTextAsTheOneQueryValueWithTheGuiUserAgent)
{
    // The description contains the other texts searched for, down to the two spaces at its end, so
    // every search finds this one entry. A text that was trimmed or wrongly encoded would show in
    // the query compared below.
    catalogue.add(1, "gold", "a b % &q=x + ü日本 a  ", "maker", "t.png", imageBytes(Qt::red, "PNG"));
    guitest::MaterialDbStandin standin(catalogue.path());
    const QString texts[] = {"", "gold", "a b", "%", "&q=x", "+", "ü日本", " a  "};
    size_t sent = 0;
    for (const QString& text : texts)
    {
        searchAndWait(dialog, text);
        ++sent;
        // The log is filtered by path, because the row's thumbnail request may be in it too.
        const std::vector<QJsonObject> searches = requestsTo(standin, SEARCH);
        ASSERT_EQ(searches.size(), sent) << text.toStdString();
        const QJsonObject& r = searches.back();
        EXPECT_EQ(r.value("method").toString(), "GET");
        const QJsonObject query = r.value("query").toObject();
        // An unescaped "&q=x" would split into a second value, "+" would arrive as a space and "%"
        // as a broken escape. One key with an array of exactly one value rules these out.
        ASSERT_EQ(query.keys(), QStringList{"q"}) << text.toStdString();
        EXPECT_EQ(query.value("q").toArray(), QJsonArray{text}) << text.toStdString();
        EXPECT_EQ(header(r, "User-Agent").toStdString(),
                  "Vestra GUI, Vestra " + getVersionDescription());
        // Neither a login nor a cookie goes along with a search.
        EXPECT_EQ(header(r, "Authorization"), "");
        EXPECT_EQ(header(r, "Cookie"), "");
        EXPECT_EQ(status().toStdString(), "Found 1 matching material.") << text.toStdString();
    }
}

TEST_F(MaterialDBDialogOnlineTest, TypingSendsNothingUntilReturnOrTheSearchButton)
{
    catalogue.add(1, "gold", "", "maker", "t.png", imageBytes(Qt::red, "PNG"));
    guitest::MaterialDbStandin standin(catalogue.path());
    dialog.show();
    // Nothing is checked right here. If typing sent requests, the log would hold more than the two
    // searches counted at the end.
    QTest::keyClicks(dialog.searchBox, "gol");
    QTest::keyClick(dialog.searchBox, Qt::Key_Return);
    ASSERT_TRUE(guitest::waitUntil([&] { return status().startsWith("Found"); }, 20000,
                                   "the search on Return"));
    // The letter is added to the text already in the box, which makes it "gold".
    QTest::keyClicks(dialog.searchBox, "d");
    dialog.searchButton->click();
    // The first search's status begins with "Found" as well, so only the second request in the log
    // shows that the button has sent one.
    ASSERT_TRUE(guitest::waitUntil([&] { return requestsTo(standin, SEARCH).size() == 2; },
                                   20000, "the search of the button"));
    guitest::waitUntil([&] { return status().startsWith("Found"); }, 20000, "the second search");
    const std::vector<QJsonObject> searches = requestsTo(standin, SEARCH);
    ASSERT_EQ(searches.size(), 2u);
    EXPECT_EQ(searches[0].value("query").toObject().value("q").toArray(), QJsonArray{"gol"});
    EXPECT_EQ(searches[1].value("query").toObject().value("q").toArray(), QJsonArray{"gold"});
}

TEST_F(MaterialDBDialogOnlineTest, TheStatusCountsTheRowsAndShowsWhenThirtyMayBeTheFirstOnly)
{
    addThirtyOne();
    guitest::MaterialDbStandin standin(catalogue.path());
    // The wording depends on the count: exactly 30 rows may be just the first page, while 31 are
    // reported as found. One match takes the singular, none the plural.
    const std::pair<const char*, const char*> cases[] = {
        {"none", "Found 0 matching materials."},
        {"solo", "Found 1 matching material."},
        {"group30", "Showing first 30 matching materials."},
        {"all", "Found 31 matching materials."},
    };
    for (const auto& [text, expected] : cases)
    {
        searchAndWait(dialog, text);
        EXPECT_EQ(status().toStdString(), expected);
        const QStringList rows = names(dialog);
        // The number of rows is read from the expected text: "31" gives 31, "30" gives 30, " 1 "
        // with its spaces gives 1, and otherwise none are expected.
        EXPECT_EQ(rows.size(), QString(expected).contains("31") ? 31
                               : QString(expected).contains("30") ? 30
                               : QString(expected).contains(" 1 ") ? 1
                                                                  : 0)
            << text;
        if (!rows.isEmpty())
            EXPECT_EQ(rows.front(), "item-1");
        // The spacer is there even for "none": it belongs to a list read to its end, not to there
        // being rows.
        EXPECT_TRUE(endsWithSpacer(dialog)) << text;
    }
    // Another root: no rows, no spacer, and the count 0.
    standin.setFaults(QJsonObject{{"search", QJsonObject{{"root", "results"}}}});
    searchAndWait(dialog, "all");
    EXPECT_EQ(status(), "Found 0 matching materials.");
    EXPECT_TRUE(dialog.rows().empty());
    EXPECT_FALSE(endsWithSpacer(dialog));
    // The layout itself still exists, with nothing in it.
    EXPECT_EQ(dialog.materialScrollAreaContents->layout()->count(), 0);
}

TEST_F(MaterialDBDialogOnlineTest, ANewSearchDiscardsTheOneStillRunning)
{
    addThirtyOne();
    guitest::MaterialDbStandin standin(catalogue.path());
    // The reply is held back for 3 seconds. The clock starts before the search and is waited on
    // until 4500 ms, which leaves about a second and a half to spare.
    standin.setFaults(QJsonObject{{"search", QJsonObject{{"delay", 3}}}});
    QElapsedTimer clock;
    clock.start();
    dialog.search("all");
    // The stand-in has read its faults once the request is in the log.
    ASSERT_TRUE(guitest::waitUntil([&] { return requestsTo(standin, SEARCH).size() == 1; }, 20000,
                                   "the slow search to arrive"));
    // Cleared so that only the first search is slow and the second one overtakes it.
    standin.setFaults(QJsonObject());
    searchAndWait(dialog, "solo");
    EXPECT_EQ(status(), "Found 1 matching material.");
    // Long enough for the slow reply to have come, had it not gone with its manager.
    guitest::waitUntil([&] { return clock.elapsed() > 4500; }, 20000, "the slow reply's time");
    // The late reply would have brought 31 rows and changed both the list and the status.
    EXPECT_EQ(names(dialog), QStringList{"item-1"});
    EXPECT_EQ(status(), "Found 1 matching material.");
}

TEST_F(MaterialDBDialogOnlineTest, TransportFailuresLeaveAnEmptyList)
{
    addThirtyOne();
    guitest::MaterialDbStandin standin(catalogue.path());
    // Two error statuses and two replies that end too early. The user sees the same text for each
    // of them.
    const QJsonObject faults[] = {
        QJsonObject{{"status", 500}},
        QJsonObject{{"status", 404}},
        QJsonObject{{"drop_after", 200}},
        QJsonObject{{"truncate", 200}},
    };
    for (const QJsonObject& f : faults)
    {
        standin.setFaults(QJsonObject{{"search", f}});
        // The same search gives 31 rows without a fault, so the empty list below comes from the
        // failure and shows no part of a broken reply.
        searchAndWait(dialog, "all");
        EXPECT_EQ(status(), "Error while attempting to download material list.")
            << QJsonDocument(f).toJson().toStdString();
        EXPECT_TRUE(dialog.rows().empty());
    }
}

TEST_F(MaterialDBDialogOnlineTest, ABadDocumentIsShownAndTheRowsBeforeAFaultyEntryStay)
{
    addThirtyOne();
    guitest::MaterialDbStandin standin(catalogue.path());
    struct Case
    {
        QJsonObject faults;
        int rows;
        const char* message_part;
    };
    // Entries become rows one after another as the document is walked. A missing image address in
    // entry 3 leaves two rows and a bad id in entry 2 leaves one, while a document that cannot be
    // parsed gives none.
    const Case cases[] = {
        {QJsonObject{{"malformed_xml", true}}, 0, "Failed to parse XML File."},
        {QJsonObject{{"omit_image_url", 3}}, 2, "image-url-medium"},
        {QJsonObject{{"bad_id", 2}}, 1, "'x'"},
    };
    for (const Case& c : cases)
    {
        standin.setFaults(QJsonObject{{"search", c.faults}});
        // The answer is prepared before the search, because the error box comes up while the reply
        // is being handled and would otherwise wait for a user.
        guitest::DialogCloser closer;
        closer.answer(QMessageBox::AcceptRole);
        searchAndWait(dialog, "all");
        // The box may come after the status has settled, so its answer is waited for before the
        // closer's record is read.
        guitest::waitUntil([&] { return closer.unanswered() == 0; }, 20000, "the error box");
        ASSERT_EQ(closer.seen().size(), 1u);
        EXPECT_EQ(closer.seen()[0].title, "Error");
        EXPECT_TRUE(closer.seen()[0].text.contains(c.message_part))
            << closer.seen()[0].text.toStdString();
        EXPECT_EQ((int)dialog.rows().size(), c.rows) << closer.seen()[0].text.toStdString();
        // The spacer is added after the last entry, a point that a walk ended by an error does not
        // reach.
        EXPECT_FALSE(endsWithSpacer(dialog));
    }
}

TEST_F(MaterialDBDialogOnlineTest, AnOversizedReplyIsStoppedWithAMessage)
{
    addThirtyOne();
    guitest::MaterialDbStandin standin(catalogue.path());
    standin.setFaults(
        QJsonObject{{"search", QJsonObject{{"oversize", MaterialDbProtocol::MAX_SEARCH_REPLY_BYTES + 1}}}});
    // The reply is one byte over the limit, which is enough to refuse it as a whole; the list
    // stays empty.
    searchAndWait(dialog, "all");
    EXPECT_EQ(status(), "The material list was larger than 8.000 MB and was not read.");
    EXPECT_TRUE(dialog.rows().empty());
    // Just under the limit is read.
    standin.setFaults(
        QJsonObject{{"search", QJsonObject{{"oversize", MaterialDbProtocol::MAX_SEARCH_REPLY_BYTES}}}});
    // A reply of exactly the limit is still accepted, and its one match is found.
    searchAndWait(dialog, "solo");
    EXPECT_EQ(status(), "Found 1 matching material.");
}

TEST_F(MaterialDBDialogOnlineTest, AnUnsetOrNonWebAddressIsSaidAndNothingIsSent)
{
    // An empty value has a message of its own. The third value has a host and port but no scheme,
    // and is refused like the ftp address.
    const std::pair<const char*, const char*> cases[] = {
        {"", "No material database address is set."},
        {"ftp://127.0.0.1:1", "The material database address \"ftp://127.0.0.1:1\" is not an "
                              "http or https address."},
        {"127.0.0.1:1", "The material database address \"127.0.0.1:1\" is not an http or https "
                        "address."},
    };
    for (const auto& [value, message] : cases)
    {
        // The address is looked up anew for each search, so changing the setting is enough and the
        // same dialog serves all three cases.
        QSettings("Brume Technologies", "Vestra Renderer").setValue("material_database_url", value);
        dialog.search("gold");
        // The check comes before any network use, so the status is there as soon as search()
        // returns and nothing is waited for.
        EXPECT_EQ(status().toStdString(), message);
        // Without a network manager below the dialog there is nothing that could have sent a
        // request.
        EXPECT_TRUE(dialog.findChildren<QNetworkAccessManager*>().isEmpty()) << value;
        EXPECT_TRUE(dialog.rows().empty());
    }
}

TEST_F(MaterialDBDialogOnlineTest, ThumbnailsAreCachedByIdAndEndingAndThenShownWithoutARequest)
{
    catalogue.add(1, "upper", "t", "maker", "one.JPG", imageBytes(QColor(200, 0, 0), "JPG"));
    catalogue.add(2, "jpeg", "t", "maker", "two.jpeg", imageBytes(QColor(0, 200, 0), "JPG"));
    catalogue.add(3, "png", "t", "maker", "three.png", imageBytes(QColor(0, 0, 200), "PNG"));
    guitest::MaterialDbStandin standin(catalogue.path());
    // The name is built from the id and the address's ending: one.JPG is kept as .jpg whatever its
    // case, and two.jpeg goes under .png like three.png.
    const QString cached[] = {"mat_thumb_1.jpg", "mat_thumb_2.png", "mat_thumb_3.png"};
    const QColor colours[] = {QColor(200, 0, 0), QColor(0, 200, 0), QColor(0, 0, 200)};
    searchAndWait(dialog, "t");
    ASSERT_EQ(dialog.rows().size(), 3u);
    // The search is over once the list is there, but each row fetches its own picture afterwards,
    // so all three are waited for here.
    ASSERT_TRUE(guitest::waitUntil(
        [&]
        {
            for (MaterialListNode* row : dialog.rows())
                if (showsWhitePlaceholder(row->smallImageLabel()))
                    return false;
            return true;
        },
        20000, "the three thumbnails"));
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_TRUE(QFile::exists(thumbnailCacheDir() + "/" + cached[i])) << i;
        MaterialListNode* row = dialog.rows()[i];
        // JPEG within a few steps of its colour.
        const QColor small = centreColour(row->smallImageLabel());
        EXPECT_NEAR(small.red(), colours[i].red(), 8) << i;
        EXPECT_NEAR(small.green(), colours[i].green(), 8) << i;
        EXPECT_NEAR(small.blue(), colours[i].blue(), 8) << i;
        EXPECT_EQ(row->largeImageLabel()->pixmap(Qt::ReturnByValue).height(), 150);
        EXPECT_EQ(row->smallImageLabel()->pixmap(Qt::ReturnByValue).height(), 50);
    }
    // The log holds one search and the thumbnails: 4 - 1 = 3.
    const size_t thumbnail_requests = standin.requests().size() - 1;
    EXPECT_EQ(thumbnail_requests, 3u);
    for (const QJsonObject& r : standin.requests())
        EXPECT_EQ(header(r, "User-Agent").toStdString(),
                  "Vestra GUI, Vestra " + getVersionDescription());

    // The next search shows the cached files at once and asks for no thumbnail.
    searchAndWait(dialog, "t");
    ASSERT_EQ(dialog.rows().size(), 3u);
    for (int i = 0; i < 3; ++i)
    {
        MaterialListNode* row = dialog.rows()[i];
        // Checked with no further wait: a cached picture is in place as soon as the row is listed.
        EXPECT_FALSE(showsWhitePlaceholder(row->smallImageLabel())) << i;
        EXPECT_NEAR(centreColour(row->largeImageLabel()).red(), colours[i].red(), 8) << i;
        EXPECT_TRUE(row->findChildren<QNetworkAccessManager*>().isEmpty()) << i;
    }
    // One more round trip gives a late thumbnail request time to reach the log. The expected total
    // is 3 thumbnails and 3 searches, 6 requests.
    searchAndWait(dialog, "none");
    EXPECT_EQ(standin.requests().size(), thumbnail_requests + 3);
}

TEST_F(MaterialDBDialogOnlineTest, BytesThatAreNoImageLeaveThePlaceholdersAndAConsoleLine)
{
    // The ending says PNG but the bytes are text, so the download succeeds and only the decoding
    // fails.
    catalogue.add(5, "broken", "t", "maker", "five.png", "this is not a picture");
    guitest::MaterialDbStandin standin(catalogue.path());
    StdoutCapture console;
    searchAndWait(dialog, "t");
    ASSERT_TRUE(guitest::waitUntil(
        [&] { return console.text().find("is not an image") != std::string::npos; }, 20000,
        "the console line"));
    ASSERT_EQ(dialog.rows().size(), 1u);
    EXPECT_TRUE(showsWhitePlaceholder(dialog.rows()[0]->smallImageLabel()));
    EXPECT_TRUE(showsWhitePlaceholder(dialog.rows()[0]->largeImageLabel()));
    // Nothing that failed to decode goes into the cache, so the next search has to fetch the file
    // again, which the second half of this test depends on.
    EXPECT_FALSE(QFile::exists(thumbnailCacheDir() + "/mat_thumb_5.png"));
    // A failed fetch: the console names the error, the placeholders stay.
    standin.setFaults(QJsonObject{{"file", QJsonObject{{"status", 500}}}});
    // The capture still holds the first line, so the wait below looks for a different text.
    searchAndWait(dialog, "t");
    ASSERT_TRUE(guitest::waitUntil(
        [&]
        {
            return console.text().find("Error encountered while downloading") !=
                   std::string::npos;
        },
        20000, "the console line of the failed fetch"));
    EXPECT_TRUE(showsWhitePlaceholder(dialog.rows()[0]->smallImageLabel()));
}

TEST_F(MaterialDBDialogOnlineTest, AnOversizedThumbnailIsStopped)
{
    catalogue.add(6, "huge", "t", "maker", "six.png", imageBytes(Qt::red, "PNG"));
    guitest::MaterialDbStandin standin(catalogue.path());
    // The fault applies to files only: the search itself succeeds and the row is listed, with its
    // thumbnail one byte over the limit.
    standin.setFaults(
        QJsonObject{{"file", QJsonObject{{"oversize", MaterialDbProtocol::MAX_THUMBNAIL_BYTES + 1}}}});
    StdoutCapture console;
    searchAndWait(dialog, "t");
    ASSERT_TRUE(guitest::waitUntil(
        [&] { return console.text().find("its download was stopped") != std::string::npos; },
        20000, "the console line"));
    EXPECT_TRUE(showsWhitePlaceholder(dialog.rows()[0]->smallImageLabel()));
    // A download that was stopped leaves no file under the name that a later search would look
    // for.
    EXPECT_FALSE(QFile::exists(thumbnailCacheDir() + "/mat_thumb_6.png"));
}

TEST_F(MaterialDBDialogOnlineTest, ThumbnailAddressesOfOtherSchemesAreNeverRead)
{
    // A real image the row could read, were it to follow a file: address.
    const QString local = temp.path() + "/local.png";
    {
        // The inner block closes the file at its end, so the picture is complete on disk before a
        // row is given its address.
        QFile f(local);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(imageBytes(Qt::red, "PNG"));
    }
    // A new folder of its own, so that any file found in it at the end must come from these rows.
    const QString cache = temp.path() + "/cache";
    QDir().mkpath(cache);
    // A file address, a data address that carries the picture itself, a Qt resource and a bare
    // path with no scheme. A loader that followed any scheme could get a picture without the
    // network.
    const QString addresses[] = {
        QUrl::fromLocalFile(local).toString(),
        "data:image/png;base64," + QString::fromLatin1(imageBytes(Qt::red, "PNG").toBase64()),
        "qrc:/icons/vestra_renderer_logo.png",
        local,
    };
    int id = 40;
    for (const QString& address : addresses)
    {
        // The rows are built directly, without a dialog or a search. The ids run from 41 to 44, so
        // no row could find a cache file named for another.
        MaterialListNode row(nullptr, "n", "d", "http://127.0.0.1:1/x.pvrm", "c", address, ++id,
                             cache, true);
        // One turn of the event loop lets a load that was merely queued take place before the
        // checks.
        guitest::runEventLoopOnce();
        EXPECT_TRUE(showsWhitePlaceholder(row.smallImageLabel())) << address.left(40).toStdString();
        EXPECT_TRUE(row.findChildren<QNetworkAccessManager*>().isEmpty());
    }
    EXPECT_TRUE(QDir(cache).entryList(QDir::Files).isEmpty());
}

TEST_F(MaterialDBDialogOnlineTest, ARowDeletedDuringItsThumbnailDownloadReportsNoFailure)
{
    catalogue.add(7, "slow", "t", "maker", "seven.png", imageBytes(Qt::blue, "PNG"));
    guitest::MaterialDbStandin standin(catalogue.path());
    // The answer is held back far longer than the test needs, so the row is deleted while its
    // download is under way.
    standin.setFaults(QJsonObject{{"file", QJsonObject{{"delay", 30}}}});
    searchAndWait(dialog, "t");
    ASSERT_EQ(dialog.rows().size(), 1u);
    // Waiting for the request in the log makes sure that the download has begun; a row deleted
    // earlier would prove nothing.
    ASSERT_TRUE(guitest::waitUntil([&] { return requestsTo(standin, "/files/seven.png").size() == 1; },
                                   20000, "the thumbnail request"));
    StdoutCapture console;
    // The download is still running: the stand-in holds its answer back.
    delete dialog.rows()[0];
    // Handles whatever the deletion has queued, so that a message caused by it is printed before
    // the console is read.
    QCoreApplication::processEvents();
    // Qt reports an aborted reply as an error, so without special care the deletion would look
    // like a failed download.
    EXPECT_EQ(console.text().find("Error encountered while downloading"), std::string::npos)
        << console.text();
}
