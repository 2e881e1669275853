// The wire format of the material-database client without a server: the service-address and
// upload rules, the multipart body byte for byte, the reply checks and the search-reply reader.

#include "qt/material_editor/MaterialDbProtocol.h"

#include "driver/ProductIdentity.h"
#include "foundation/Exception.h"

#include <QSettings>
#include <QSslSocket>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mdp = MaterialDbProtocol;

namespace
{

std::string failureOf(const std::string& reply, std::vector<mdp::SearchEntry>& entries)
{
    try
    {
        mdp::readSearchReply(reply.data(), reply.size(), entries);
    }
    catch (const Vestra::Exception& e)
    {
        return e.what();
    }
    return "<no failure>";
}

std::string entry(const std::string& id, bool with_image = true)
{
    return "<material><name>n" + id + "</name><description>d</description>"
           "<public-url>http://h/files/" + id + ".pvrm</public-url><user-name>u</user-name>" +
           (with_image ? "<image-url-medium>http://h/t/" + id + ".jpg</image-url-medium>" : "") +
           "<id>" + id + "</id></material>";
}

} // namespace

TEST(MaterialDbProtocolTest, TheServiceAddressIsAnHttpOrHttpsAddressWithAHostOnly)
{
    struct Case
    {
        const char* text;
        const char* url; // nullptr: refused
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"https://db.example.org/", "https://db.example.org"},
        {"  https://db.example.org/base//  ", "https://db.example.org/base"},
        {"HTTPS://DB.example.org", "https://db.example.org"},
        {"ftp://db.example.org", nullptr},
        {"file:///etc/passwd", nullptr},
        {"db.example.org", nullptr},
        {"http://user:secret@db.example.org", nullptr},
        {"http://db.example.org/?q=1", nullptr},
        {"http://db.example.org/#top", nullptr},
        {"http://", nullptr},
        {"javascript:alert(1)", nullptr},
    };
    for (const Case& c : cases)
    {
        const mdp::ServiceAddress a = mdp::checkServiceAddress(c.text);
        if (c.url)
        {
            EXPECT_TRUE(a.error.isEmpty()) << c.text << ": " << a.error.toStdString();
            EXPECT_EQ(a.url.toString().toStdString(), c.url) << c.text;
        }
        else
            EXPECT_EQ(a.error.toStdString(), std::string("The material database address \"") +
                                                 c.text + "\" is not an http or https address.")
                << c.text;
    }
    EXPECT_EQ(mdp::checkServiceAddress("").error, "No material database address is set.");
    EXPECT_EQ(mdp::checkServiceAddress(" \t").error, "No material database address is set.");
    // No default: an absent preference is an unset address.
    EXPECT_EQ(mdp::serviceAddress().error, "No material database address is set.");
    QSettings("Brume Technologies", "Vestra Renderer")
        .setValue("material_database_url", "https://db.example.org:8443");
    EXPECT_EQ(mdp::serviceAddress().url, QUrl("https://db.example.org:8443"));
}

TEST(MaterialDbProtocolTest, AddressesAndHeadersOfTheRequests)
{
    const QUrl service("https://db.example.org:8443/base");
    EXPECT_EQ(mdp::uploadUrl(service), QUrl("https://db.example.org:8443/base/materials/materials.xml"));
    EXPECT_EQ(mdp::publicPageUrl(QUrl("http://127.0.0.1:5000"), 42),
              QUrl("https://127.0.0.1:5000/materials/materials/42"));
    EXPECT_EQ(mdp::publicPageUrl(QUrl("http://db.example.org"), -3),
              QUrl("https://db.example.org/materials/materials/-3"));
    EXPECT_EQ(mdp::hostWithPort(QUrl("http://127.0.0.1:5000")), "127.0.0.1:5000");
    EXPECT_EQ(mdp::hostWithPort(QUrl("https://db.example.org")), "db.example.org");
    EXPECT_EQ(mdp::hostWithPort(QUrl("http://[::1]:81")), "[::1]:81");
    EXPECT_EQ(mdp::guiUserAgent().toStdString(), "Vestra GUI, Vestra " + getVersionDescription());
    EXPECT_EQ(mdp::materialEditorUserAgent().toStdString(),
              "Vestra Material Editor, Vestra " + getVersionDescription());

    const QNetworkRequest r = mdp::uploadRequest(QUrl("http://127.0.0.1:5000"), 1234);
    EXPECT_EQ(r.url(), QUrl("http://127.0.0.1:5000/materials/materials.xml"));
    EXPECT_EQ(r.rawHeader("Host"), "127.0.0.1:5000");
    EXPECT_EQ(r.header(QNetworkRequest::ContentTypeHeader).toString(),
              "multipart/form-data, boundary=AaB03x");
    EXPECT_EQ(r.rawHeader("Cache-Control"), "no-cache");
    EXPECT_EQ(r.rawHeader("Accept"), "*/*");
    EXPECT_EQ(r.header(QNetworkRequest::ContentLengthHeader).toLongLong(), 1234);
    EXPECT_FALSE(r.hasRawHeader("User-Agent"));
    EXPECT_FALSE(r.hasRawHeader("Authorization"));
    EXPECT_FALSE(r.hasRawHeader("Cookie"));
}

TEST(MaterialDbProtocolTest, UploadsOverPlainHttpReachLoopbackHostsOnly)
{
    const std::string refused = "Uploads need an https address for the material database.";
    const std::pair<const char*, bool> cases[] = {
        {"https://192.0.2.1", true},      {"https://db.example.org:8443", true},
        {"http://127.0.0.1:5000", true},  {"http://127.1.2.3", true},
        {"http://localhost:81", true},    {"http://LOCALHOST", true},
        {"http://[::1]:8080", true},      {"http://192.0.2.1", false},
        {"http://db.example.org", false}, {"http://127.0.0.1.example.org", false},
        {"http://[::2]", false},          {"http://0.0.0.0", false},
    };
    for (const auto& [text, allowed] : cases)
        EXPECT_EQ(mdp::uploadRefusal(QUrl(text)).toStdString(), allowed ? "" : refused) << text;
    // An https service works: Qt finds Debian's OpenSSL.
    EXPECT_TRUE(QSslSocket::supportsSsl());
}

TEST(MaterialDbProtocolTest, OnlyHttpAndHttpsAddressesWithoutCredentialsAreFetched)
{
    const std::pair<const char*, bool> cases[] = {
        {"http://h/files/a.pvrm", true},
        {"https://h:1/t/a.jpg", true},
        {"file:///etc/passwd", false},
        {"data:image/png;base64,iVBORw0KGgo=", false},
        {"qrc:/icons/a.png", false},
        {"ftp://h/a.pvrm", false},
        {"http://u:p@h/a.pvrm", false},
        {"/files/a.pvrm", false},
        {"", false},
    };
    for (const auto& [text, fetchable] : cases)
        EXPECT_EQ(mdp::isFetchable(QUrl(text, QUrl::StrictMode)), fetchable) << text;
}

TEST(MaterialDbProtocolTest, TheUploadBodyIsByteExactAndNeverCarriesABrokenPart)
{
    const char preview_bytes[] = "\xFF\xD8\xFF\x00jpeg\r\n--AaB03";
    const QByteArray preview(preview_bytes, sizeof(preview_bytes) - 1);
    const char material_bytes[] = "PK\x03\x04\x00zip";
    const QByteArray material(material_bytes, sizeof(material_bytes) - 1);
    const QByteArray expected =
        QByteArray("--AaB03x\r\n"
                   "Content-Disposition: form-data; name=\"preview[uploaded_data]\"; "
                   "filename=\"preview.jpg\"\r\n"
                   "Content-Type: image/jpeg\r\n"
                   "Content-Transfer-Encoding: binary\r\n"
                   "\r\n") +
        preview +
        "\r\n--AaB03x\r\n"
        "Content-Disposition: form-data; name=\"material[uploaded_data]\"; "
        "filename=\"gold leaf.pvrm\"\r\n"
        "Content-Type: application/vestra-material-packed\r\n"
        "Content-Transfer-Encoding: binary\r\n"
        "\r\n" +
        material + "\r\n--AaB03x--";
    EXPECT_EQ(mdp::buildUploadBody(preview, material, "gold leaf.pvrm"), expected);

    // The declared name cannot end its header or start another.
    const QByteArray tricky =
        mdp::buildUploadBody("", "", std::string("a\"b\r\nContent-Type: x\x01\x7F\t.pvrm"));
    EXPECT_TRUE(tricky.contains("filename=\"a_b__Content-Type: x___.pvrm\"\r\n"))
        << tricky.toStdString();
    EXPECT_EQ(mdp::safeDeclaredFileName("ü日本.pvrm"), "ü日本.pvrm");

    // A payload holding the boundary line is refused, wherever it lies.
    for (const QByteArray& bad :
         {QByteArray("--AaB03x--"), QByteArray("abc\r\n--AaB03x"), QByteArray("\r\n--AaB03xyz")})
    {
        EXPECT_THROW(mdp::buildUploadBody(bad, "m", "m.pvrm"), Vestra::Exception) << bad.data();
        EXPECT_THROW(mdp::buildUploadBody("p", bad, "m.pvrm"), Vestra::Exception) << bad.data();
    }
}

TEST(MaterialDbProtocolTest, TheUploadReplyIsOpenedOnlyAsAWebAddressOnTheServicesHost)
{
    const QUrl service("https://db.example.org");
    const std::pair<const char*, const char*> cases[] = {
        {"https://db.example.org/materials/materials/7/edit",
         "https://db.example.org/materials/materials/7/edit"},
        {"  http://DB.example.org:81/x\r\n", "http://db.example.org:81/x"},
        {"https://evil.example.org/materials/7/edit", nullptr},
        {"file:///etc/passwd", nullptr},
        {"javascript:alert(1)", nullptr},
        {"https://user@db.example.org/x", nullptr},
        {"/materials/materials/7/edit", nullptr},
        {"", nullptr},
        {"<html>error</html>", nullptr},
    };
    for (const auto& [body, page] : cases)
    {
        const QUrl url = mdp::uploadReplyPage(service, body);
        if (page)
            EXPECT_EQ(url, QUrl(page)) << body;
        else
            EXPECT_FALSE(url.isValid()) << body << " gave " << url.toString().toStdString();
    }
}

TEST(MaterialDbProtocolTest, TheDownloadNameComesFromTheLastPathSegmentOnly)
{
    const std::pair<const char*, const char*> cases[] = {
        {"http://127.0.0.1:5000/files/7.pvrm", "pvrm"},
        {"http://db.example.org/files/7.pvrm?token=a.zip", "pvrm"},
        {"http://db.example.org:8080/files/download", ""},
        {"http://db.example.org/files.v2/material", ""},
        {"http://db.example.org/files/a.b.PVRM#x.y", "PVRM"},
        {"http://db.example.org", ""},
    };
    for (const auto& [url, ext] : cases)
        EXPECT_EQ(mdp::downloadExtension(QUrl(url)), ext) << url;
}

TEST(MaterialDbProtocolTest, TheSearchReaderReadsEntriesInOrderAndKeepsThoseBeforeAFault)
{
    std::vector<mdp::SearchEntry> entries;
    const std::string reply = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><materials>"
                              "<material><name>Gold &amp; <![CDATA[<leaf>]]></name>"
                              "<description> two\nlines </description>"
                              "<public-url>http://h/f/1.pvrm</public-url>"
                              "<user-name>ü日本</user-name><extra/>"
                              "<image-url-medium>http://h/t/1.JPG</image-url-medium>"
                              "<id> 17 </id></material><other/>" +
                              entry("-4") + "</materials>";
    ASSERT_TRUE(mdp::readSearchReply(reply.data(), reply.size(), entries));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "Gold & <leaf>");
    EXPECT_EQ(entries[0].description, " two\nlines ");
    EXPECT_EQ(entries[0].public_url, "http://h/f/1.pvrm");
    EXPECT_EQ(entries[0].user_name, "ü日本");
    EXPECT_EQ(entries[0].image_url, "http://h/t/1.JPG");
    EXPECT_EQ(entries[0].id, 17);
    EXPECT_EQ(entries[1].id, -4);

    struct Fault
    {
        std::string reply;
        size_t kept;
        const char* message_part;
    };
    const Fault faults[] = {
        {"<materials>" + entry("1") + entry("2", false) + entry("3") + "</materials>", 1,
         "image-url-medium"},
        {"<materials>" + entry("1") + entry("x") + "</materials>", 1, "x"},
        {"<materials>" + entry("1") + entry("99999999999") + "</materials>", 1, "99999999999"},
        {"<materials><material><name>a</name></material></materials>", 0, "description"},
        {"<materials>" + entry("1"), 0, "Failed to parse XML File."},
        {"", 0, "Failed to parse XML File."},
        {"not xml", 0, "Failed to parse XML File."},
    };
    for (const Fault& f : faults)
    {
        entries.clear();
        const std::string message = failureOf(f.reply, entries);
        EXPECT_NE(message.find(f.message_part), std::string::npos) << f.reply << ": " << message;
        EXPECT_EQ(entries.size(), f.kept) << f.reply;
    }

    // Another root holds no results and is no failure.
    for (const std::string& other : {"<results>" + entry("1") + "</results>",
                                    std::string("<?xml version=\"1.0\"?><material/>")})
    {
        entries.clear();
        EXPECT_FALSE(mdp::readSearchReply(other.data(), other.size(), entries)) << other;
        EXPECT_TRUE(entries.empty());
    }
    const std::string none = "<materials/>";
    EXPECT_TRUE(mdp::readSearchReply(none.data(), none.size(), entries));
    EXPECT_TRUE(entries.empty());
}
