/*
 * Turns the payload of a drop into a kind, a path and an extension by looking at the front URL
 * alone; a local URL whose path comes out empty is reported as NotLocal, just like a remote one.
 */
#include "qt/mainwindow/DroppedFile.h"

#include "foundation/StringUtils.h"
#include "qt/shell/QtUtils.h"

#include <QList>
#include <QMimeData>
#include <QUrl>

DroppedFile readDroppedFile(const QMimeData& payload)
{
    DroppedFile dropped;
    const QList<QUrl> urls = payload.urls();
    if (urls.isEmpty())
        return dropped;
    const QUrl& url = urls.front();
    // The local path of the URL, fully decoded; no leading "/" is guessed at.
    const QString path = url.isLocalFile() ? url.toLocalFile() : QString();
    if (path.isEmpty())
    {
        dropped.kind = DroppedFile::NotLocal;
        return dropped;
    }
    dropped.kind = DroppedFile::LocalFile;
    dropped.path = path;
    dropped.extension = StringUtils::getExtension(QtUtils::toStdString(path));
    return dropped;
}
