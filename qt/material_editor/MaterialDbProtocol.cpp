/*
 * Builds and checks what is exchanged with the material service but sends nothing itself: a caller
 * takes the checked base address, derives the search or upload address from it, wraps that in a
 * request and sends it. The finished reply is judged by replyFailure, then its body goes to
 * readSearchReply or uploadReplyPage. The address builders append paths that begin with a slash
 * and so rely on checkServiceAddress having removed trailing ones. The download limit is the only
 * value kept between calls.
 */
#include "qt/material_editor/MaterialDbProtocol.h"

#include "api/parser/SceneParseUtils.h"
#include "driver/ProductIdentity.h"
#include "foundation/Exception.h"
#include "foundation/StringUtils.h"

#include <QHostAddress>
#include <QSettings>

#include <pugixml.hpp>

namespace MaterialDbProtocol
{

namespace
{

// The line break is part of the search text because a boundary counts only at the start of a line.
// The rest must agree with the literals in buildUploadBody and with the boundary that
// uploadRequest declares.
const char* const BOUNDARY_LINE = "\r\n--AaB03x";

qint64 download_limit = qint64(1) << 30;

} // namespace

qint64 maxDownloadBytes()
{
    return download_limit;
}

void setMaxDownloadBytes(qint64 bytes)
{
    download_limit = bytes;
}

ServiceAddress checkServiceAddress(const QString& text)
{
    ServiceAddress a;
    if (text.trimmed().isEmpty())
    {
        a.error = QObject::tr("No material database address is set.");
        return a;
    }
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme();
    // A valid QUrl can still lack a host or have another scheme, so both are tested. QUrl keeps
    // the scheme in lower case, so "HTTP" passes too.
    if (!url.isValid() || (scheme != "http" && scheme != "https") || url.host().isEmpty() ||
        !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
    {
        a.error = QObject::tr("The material database address \"%1\" is not an http or https "
                              "address.")
                      .arg(text);
        return a;
    }
    a.url = url;
    QString path = url.path();
    // Every trailing slash goes: "/db//" becomes "/db" and "/" becomes empty, so the join in
    // searchUrl does not double it.
    while (path.endsWith('/'))
        path.chop(1);
    a.url.setPath(path);
    return a;
}

ServiceAddress serviceAddress()
{
    const QVariant v =
        QSettings("Brume Technologies", "Vestra Renderer").value("material_database_url");
    return checkServiceAddress(v.toString());
}

QString hostWithPort(const QUrl& url)
{
    QString host = url.host(QUrl::FullyEncoded);
    // QUrl::host drops the brackets of an IPv6 address, and they must be back before a port is
    // added: "::1" with port 8080 becomes "[::1]:8080".
    if (host.contains(':'))
        host = "[" + host + "]";
    if (url.port() >= 0)
        host += ":" + QString::number(url.port());
    return host;
}

QUrl searchUrl(const QUrl& service, const QString& text)
{
    QUrl url = service;
    url.setPath(service.path() + "/materials/materials/search.xml");
    // Every byte but the unreserved ones encoded, so that "&", "=", "+" and "%" reach the
    // service as the text's own characters.
    url.setQuery("q=" + QString::fromLatin1(QUrl::toPercentEncoding(text)), QUrl::StrictMode);
    return url;
}

QUrl uploadUrl(const QUrl& service)
{
    QUrl url = service;
    url.setPath(service.path() + "/materials/materials.xml");
    return url;
}

QUrl publicPageUrl(const QUrl& service, int id)
{
    // Starts from an empty address, so unlike searchUrl it takes over neither the scheme nor the
    // path of the service. A port of -1, meaning none was named, leaves the port unset.
    QUrl url;
    url.setScheme("https");
    url.setHost(service.host());
    url.setPort(service.port());
    url.setPath("/materials/materials/" + QString::number(id));
    return url;
}

QByteArray guiUserAgent()
{
    return QByteArray("Vestra GUI, Vestra ") +
           QString::fromStdString(getVersionDescription()).toLatin1();
}

QByteArray materialEditorUserAgent()
{
    return QByteArray("Vestra Material Editor, Vestra ") +
           QString::fromStdString(getVersionDescription()).toLatin1();
}

namespace
{

// Used for GET requests and uploads alike. With manual cookie handling the manager neither sends
// nor stores cookies, and with the manual redirect policy a redirect comes back as a finished
// reply instead of being followed to an address nobody checked.
void sendNoCredentials(QNetworkRequest& request)
{
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
}

} // namespace

QNetworkRequest getRequest(const QUrl& url, const QByteArray& user_agent)
{
    QNetworkRequest request(url);
    request.setRawHeader("User-Agent", user_agent);
    sendNoCredentials(request);
    return request;
}

std::string replyFailure(const QNetworkReply& reply)
{
    if (reply.error() != QNetworkReply::NoError)
        return reply.errorString().toStdString();
    // A reply without an HTTP status gives 0 here and counts as failed. So does a redirect, which
    // is not followed: a 302 is reported as status 302.
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 200 || status >= 300)
        return "the server answered with status " + std::to_string(status);
    return std::string();
}

bool isFetchable(const QUrl& url)
{
    return url.isValid() && (url.scheme() == "http" || url.scheme() == "https") &&
           !url.host().isEmpty() && url.userInfo().isEmpty();
}

bool isLoopbackHost(const QString& host)
{
    if (host.compare("localhost", Qt::CaseInsensitive) == 0)
        return true;
    QHostAddress address;
    // setAddress only parses numeric addresses and looks nothing up, so a name other than
    // "localhost" counts as remote even if it resolves to 127.0.0.1.
    return address.setAddress(host) && address.isLoopback();
}

QString uploadRefusal(const QUrl& service)
{
    if (service.scheme() == "https" || (service.scheme() == "http" && isLoopbackHost(service.host())))
        return QString();
    return QObject::tr("Uploads need an https address for the material database.");
}

std::string safeDeclaredFileName(const std::string& name)
{
    std::string s = name;
    for (char& c : s)
    {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass for a control
        // byte; the cast keeps such names intact. A quote would end the quoted file name and a
        // line break the header line.
        const unsigned char b = (unsigned char)c;
        if (c == '"' || b < 0x20 || b == 0x7F)
            c = '_';
    }
    return s;
}

QByteArray buildUploadBody(const QByteArray& preview, const QByteArray& material,
                           const std::string& declared_file_name)
{
    // In the body each payload follows a line break, so one is put in front before searching; data
    // that begins with the boundary itself would otherwise be missed.
    for (const QByteArray* payload : {&preview, &material})
        if ((QByteArray("\r\n") + *payload).contains(BOUNDARY_LINE))
            throw Vestra::Exception("The material cannot be uploaded: its data holds the "
                                    "upload's boundary line.");
    QByteArray body;
    body.reserve(preview.size() + material.size() + 512);
    body += "--AaB03x\r\n";
    body += "Content-Disposition: form-data; name=\"preview[uploaded_data]\"; "
            "filename=\"preview.jpg\"\r\n";
    body += "Content-Type: image/jpeg\r\n";
    body += "Content-Transfer-Encoding: binary\r\n";
    body += "\r\n";
    body += preview;
    body += "\r\n";
    body += "--AaB03x\r\n";
    body += "Content-Disposition: form-data; name=\"material[uploaded_data]\"; filename=\"";
    body += QByteArray::fromStdString(safeDeclaredFileName(declared_file_name));
    body += "\"\r\n";
    body += "Content-Type: application/vestra-material-packed\r\n";
    body += "Content-Transfer-Encoding: binary\r\n";
    body += "\r\n";
    body += material;
    body += "\r\n";
    body += "--AaB03x--";
    return body;
}

QNetworkRequest uploadRequest(const QUrl& service, qint64 body_length)
{
    QNetworkRequest request(uploadUrl(service));
    sendNoCredentials(request);
    request.setRawHeader("Host", hostWithPort(service).toLatin1());
    // The comma, not ";", before "boundary" is what the service reads.
    request.setHeader(QNetworkRequest::ContentTypeHeader, "multipart/form-data, boundary=AaB03x");
    request.setRawHeader("Cache-Control", "no-cache");
    request.setRawHeader("Accept", "*/*");
    request.setHeader(QNetworkRequest::ContentLengthHeader, body_length);
    return request;
}

QUrl uploadReplyPage(const QUrl& service, const QByteArray& reply_body)
{
    const QUrl page(QString::fromUtf8(reply_body).trimmed(), QUrl::StrictMode);
    // Only the host has to match; scheme and port may differ, so a service on http can name a page
    // on https.
    if (!isFetchable(page) || page.host().compare(service.host(), Qt::CaseInsensitive) != 0)
        return QUrl();
    return page;
}

bool readSearchReply(const char* data, size_t size, std::vector<SearchEntry>& entries)
{
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed =
        doc.load_buffer(data, size, pugi::parse_default, pugi::encoding_utf8);
    if (!parsed)
        throw Vestra::Exception("Failed to parse XML File.");
    const pugi::xml_node root = doc.document_element();
    if (std::string(root.name()) != "materials")
        return false;
    try
    {
        for (pugi::xml_node m = root.child("material"); m; m = m.next_sibling("material"))
        {
            // Filled completely before it is appended, so an entry whose reading throws is not
            // left half-read in the list.
            SearchEntry e;
            e.name = SceneParseUtils::getChildString(m, "name").toStdString();
            e.description = SceneParseUtils::getChildString(m, "description").toStdString();
            e.public_url = SceneParseUtils::getChildString(m, "public-url").toStdString();
            e.user_name = SceneParseUtils::getChildString(m, "user-name").toStdString();
            e.image_url = SceneParseUtils::getChildString(m, "image-url-medium").toStdString();
            e.id = SceneParseUtils::getChildInt(m, "id");
            entries.push_back(std::move(e));
        }
    }
    catch (const Vestra::SceneParseUtilsExcep& e)
    {
        throw Vestra::Exception(e.what());
    }
    return true;
}

std::string downloadExtension(const QUrl& url)
{
    // The path leaves out the query, so "/files/oak.pvrm?v=2.5" is judged by "oak.pvrm" and not by
    // the "5" at its end.
    const QString last = url.path().section('/', -1);
    return StringUtils::getExtension(last.toStdString());
}

} // namespace MaterialDbProtocol
