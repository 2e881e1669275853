#pragma once

// Stands in for the web browser: the GUI test programs hand every "http" and "https" address
// that QDesktopServices::openUrl is asked to open to this recorder, so that no browser starts and
// the tests can see what would have been opened.

#include <QList>
#include <QObject>
#include <QUrl>

namespace guitest
{

class UrlRecorder : public QObject
{
    Q_OBJECT

public:
    // The program's one recorder; GuiTestMain installs it for "http" and "https".
    static UrlRecorder& instance();

    void install();
    void uninstall();

    QList<QUrl> urls() const { return opened; }
    void clear() { opened.clear(); }

public slots:
    void openUrl(const QUrl& url);

private:
    QList<QUrl> opened;
};

} // namespace guitest
