/*
 * Collects the URLs that QDesktopServices is asked to open under two schemes.
 */
#include "tests/qt/support/UrlRecorder.h"

#include <QDesktopServices>

namespace guitest
{

UrlRecorder& UrlRecorder::instance()
{
    static UrlRecorder recorder;
    return recorder;
}

void UrlRecorder::install()
{
    // Qt finds the slot by this string at run time, so a renamed openUrl would still compile.
    for (const char* scheme : {"http", "https"})
        QDesktopServices::setUrlHandler(scheme, this, "openUrl");
}

void UrlRecorder::uninstall()
{
    for (const char* scheme : {"http", "https"})
        QDesktopServices::unsetUrlHandler(scheme);
}

void UrlRecorder::openUrl(const QUrl& url)
{
    opened.append(url);
}

} // namespace guitest
