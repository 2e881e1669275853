/*
 * Streams one HTTP reply into a QSaveFile and closes the dialog with 0 after the commit, or with 1
 * through fail. Bytes go from readyRead to slotReadyRead, which enforces the size limit and writes
 * them; to stop, it stores pending_error and aborts, and replyFinished then shows that text. An
 * abort can deliver "finished" before it returns, so the flag ended lets only the first outcome
 * count.
 */
#include "qt/material_editor/MaterialDownloadDialog.h"

#include "foundation/StringUtils.h"
#include "qt/material_editor/MaterialDbProtocol.h"
#include "qt/shell/QtUtils.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

MaterialDownloadDialog::MaterialDownloadDialog(QWidget* parent, const QString& url,
                                               const std::string& target_path_)
    : QDialog(parent), target_path(target_path_)
{
    ui.setupUi(this);
    ui.progressBar->setRange(0, 100);
    ui.progressBar->setValue(0);
    connect(ui.cancelPushButton, SIGNAL(clicked()), this, SLOT(cancelPressed()));

    const QUrl address(url, QUrl::StrictMode);
    if (!MaterialDbProtocol::isFetchable(address))
    {
        // Reported once the dialog runs, so the caller's exec sees the result.
        QTimer::singleShot(0, this,
                           [this, url]
                           {
                               fail("There was an error while downloading the material: the "
                                    "address '" +
                                    url.toStdString() + "' is not an http or https address.");
                           });
        return;
    }
    file.reset(new QSaveFile(QString::fromStdString(target_path)));
    if (!file->open(QIODevice::WriteOnly))
    {
        // Read before the reset, which destroys the object holding the text.
        const std::string why = file->errorString().toStdString();
        file.reset();
        QTimer::singleShot(0, this,
                           [this, why]
                           { fail("Error saving material to '" + target_path + "': " + why); });
        return;
    }

    manager = new QNetworkAccessManager(this);
    connect(manager, SIGNAL(finished(QNetworkReply*)), this, SLOT(replyFinished(QNetworkReply*)));
    reply = manager->get(
        MaterialDbProtocol::getRequest(address, MaterialDbProtocol::materialEditorUserAgent()));
    connect(reply, SIGNAL(readyRead()), this, SLOT(slotReadyRead()));
    connect(reply, SIGNAL(downloadProgress(qint64, qint64)), this,
            SLOT(downloadProgress(qint64, qint64)));
}

MaterialDownloadDialog::~MaterialDownloadDialog()
{
    // The manager's "finished" would reach this object while it goes, as a failed download.
    if (reply)
    {
        manager->disconnect(this);
        reply->disconnect(this);
        reply->abort();
    }
}

void MaterialDownloadDialog::fail(const std::string& message)
{
    if (ended)
        return;
    // Set before the message is shown, so a signal that arrives meanwhile finds the dialog ended.
    ended = true;
    if (file)
        file->cancelWriting();
    file.reset();
    if (!message.empty())
        QtUtils::showErrorMessage(message, this);
    done(1);
}

void MaterialDownloadDialog::reject()
{
    // QDialog::reject would close with 0, which means success here, and would leave the transfer
    // running.
    cancelPressed();
}

void MaterialDownloadDialog::cancelPressed()
{
    // The abort can run replyFinished and end the dialog at once; the call below then returns
    // early. It does the closing when there was no reply to abort.
    if (reply)
        reply->abort();
    fail(std::string());
}

void MaterialDownloadDialog::slotReadyRead()
{
    if (!reply || !file || ended)
        return;
    const QByteArray bytes = reply->readAll();
    received += bytes.size();
    // The new bytes are counted before they are written: with a limit of 10, a chunk of 4 after 8
    // gives 12 and is dropped, while exactly 10 passes.
    if (received > MaterialDbProtocol::maxDownloadBytes())
    {
        pending_error = "The material download was stopped: it is larger than " +
                        StringUtils::getNiceByteSize(
                            (uint64_t)MaterialDbProtocol::maxDownloadBytes()) +
                        ".";
        // The abort may lead to fail, which resets file, so the file must not be touched after it.
        reply->abort();
        return;
    }
    if (file->write(bytes) != bytes.size())
    {
        pending_error =
            "Error saving material to '" + target_path + "': " + file->errorString().toStdString();
        reply->abort();
    }
}

void MaterialDownloadDialog::downloadProgress(qint64 bytes_received, qint64 bytes_total)
{
    QString text = tr("Downloading material...") + "\n" + tr("Downloaded ") +
                   QString::fromStdString(StringUtils::getNiceByteSize((uint64_t)bytes_received));
    // A server that announces no length gives a total of -1: the bar stays where it was.
    if (bytes_total > 0)
    {
        text += " / " + QString::fromStdString(StringUtils::getNiceByteSize((uint64_t)bytes_total));
        ui.progressBar->setValue((int)(bytes_received * 100.0 / bytes_total));
    }
    ui.label->setText(text);
}

void MaterialDownloadDialog::replyFinished(QNetworkReply* r)
{
    r->deleteLater();
    if (r != reply || ended)
        return;
    // Comes before the test for cancellation, because an abort from slotReadyRead also ends as
    // OperationCanceledError and would otherwise close without its message.
    if (!pending_error.empty())
    {
        fail(pending_error);
        return;
    }
    if (r->error() == QNetworkReply::OperationCanceledError)
    {
        fail(std::string());
        return;
    }
    const std::string why = MaterialDbProtocol::replyFailure(*r);
    if (!why.empty())
    {
        fail("There was an error while downloading the material: " + why);
        return;
    }
    // Fetches bytes that arrived after the last readyRead. This can still hit the limit or a write
    // error, hence the second look at pending_error.
    slotReadyRead();
    if (!pending_error.empty())
    {
        fail(pending_error);
        return;
    }
    if (!file->commit())
    {
        const std::string why = file->errorString().toStdString();
        // With the file gone, fail skips cancelWriting, which has no place after a commit.
        file.reset();
        fail("Error saving material to '" + target_path + "': " + why);
        return;
    }
    file.reset();
    ended = true;
    done(0);
}
