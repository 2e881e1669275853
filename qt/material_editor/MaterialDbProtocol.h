#pragma once

// What the GUI says to the material-database web service, in one place: the service's address
// (the preference "material_database_url", without a default), the search, upload and web-page
// addresses, the User-Agent texts, the upload request and its multipart body, the reader of the
// search reply, and the checks every address from outside passes before anything is fetched or
// opened. Only http and https are ever fetched; uploads over plain http go to loopback hosts
// only. GUI thread only, except the reader and the body builder, which keep no state.

#include <QByteArray>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <string>
#include <vector>

namespace MaterialDbProtocol
{

// Replies larger than these are aborted.
const qint64 MAX_SEARCH_REPLY_BYTES = 8 << 20;
const qint64 MAX_THUMBNAIL_BYTES = 16 << 20;
// The limit of a material download: 1 GiB unless set otherwise (tests lower it).
qint64 maxDownloadBytes();
void setMaxDownloadBytes(qint64 bytes);

// The service address the preference gives, checked: an http or https address with a host and
// nothing else but an optional port and path. Empty when valid, else the message to show.
struct ServiceAddress
{
    QUrl url;      // the address, without a trailing "/"
    QString error; // empty when url is usable
};
ServiceAddress serviceAddress();
ServiceAddress checkServiceAddress(const QString& text);

// The host, with ":" and the port when the address names one.
QString hostWithPort(const QUrl& url);

// GET address of a search for the text: "q" holds the text as a query value, unaltered.
QUrl searchUrl(const QUrl& service, const QString& text);
QUrl uploadUrl(const QUrl& service);
// The material's public page: https on the service's host (and port).
QUrl publicPageUrl(const QUrl& service, int id);

// "Vestra GUI, Vestra " + the version description: searches and thumbnails.
QByteArray guiUserAgent();
// "Vestra Material Editor, Vestra " + the version description: material downloads.
QByteArray materialEditorUserAgent();

// A GET of an address with the User-Agent, sending no cookies and no stored credentials.
QNetworkRequest getRequest(const QUrl& url, const QByteArray& user_agent);
// Empty when the finished reply succeeded (no error, an HTTP status of 200 to 299); else why it
// failed: the reply's error text, or the status the server answered with.
std::string replyFailure(const QNetworkReply& reply);

// Whether an address from a reply may be fetched: http or https, a host, no user name or
// password.
bool isFetchable(const QUrl& url);

// Whether the host is a loopback address ("localhost", 127.0.0.0/8 or ::1).
bool isLoopbackHost(const QString& host);
// Empty when an upload to the service may be sent; else the refusal: plain http reaches only
// loopback hosts.
QString uploadRefusal(const QUrl& service);

// The declared file name as the body carries it: '"', CR, LF and the other control bytes
// become "_".
std::string safeDeclaredFileName(const std::string& name);
// The multipart body of an upload. Throws Vestra::Exception when a payload holds the boundary
// line, which would end its part early.
QByteArray buildUploadBody(const QByteArray& preview, const QByteArray& material,
                           const std::string& declared_file_name);
// The POST request for a body of that length.
QNetworkRequest uploadRequest(const QUrl& service, qint64 body_length);
// The page the upload reply names, when it is an http or https address on the service's host;
// else an invalid address.
QUrl uploadReplyPage(const QUrl& service, const QByteArray& reply_body);

// One "material" element of a search reply.
struct SearchEntry
{
    std::string name;
    std::string description;
    std::string public_url;
    std::string user_name;
    std::string image_url;
    int32_t id = 0;
};

// Reads a search reply, appending its entries in document order. Returns false when the root
// element is not "materials" (no entries). Throws Vestra::Exception "Failed to parse XML File."
// when the document does not parse, and with the reader's message when an entry lacks a child
// or has a bad "id"; the entries before it stay appended.
bool readSearchReply(const char* data, size_t size, std::vector<SearchEntry>& entries);

// The extension of the address's last path segment, which names a downloaded file (nothing of
// its host, port or query counts).
std::string downloadExtension(const QUrl& url);

} // namespace MaterialDbProtocol
