/*
 * Sends one material with its preview image in a single POST and turns the answer into a web page
 * for the user to open. The constructor starts the upload through send(), and from then on the
 * manager's and the reply's signals drive the dialog: uploadProgress moves the bar, finished
 * judges the reply. The shared state is reply, the upload this dialog still answers for;
 * cancelPressed clears it before aborting, so that the end of a cancelled upload is told from that
 * of a running one.
 */
#include "qt/material_editor/UploadMaterialDialog.h"

#include "foundation/Exception.h"
#include "foundation/StringUtils.h"
#include "qt/material_editor/MaterialDbProtocol.h"
#include "qt/shell/QtUtils.h"

#include <QDesktopServices>
#include <QFile>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <algorithm>

namespace
{

// A page address is short; anything longer is no address of the service's.
const qint64 MAX_REPLY_BYTES = 64 * 1024;

// Throws when the file cannot be opened; an empty file gives an empty array.
QByteArray readFile(const std::string& path)
{
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly))
        throw Vestra::Exception("Failed to open temp file '" + path + "' for reading.");
    return f.readAll();
}

} // namespace

UploadMaterialDialog::UploadMaterialDialog(QWidget* parent, const std::string& material_path,
                                           const std::string& preview_path,
                                           const std::string& display_name,
                                           QNetworkAccessManager* given_manager)
    : QDialog(parent), manager(given_manager)
{
    // Closing deletes the object, so it must be created with new.
    setAttribute(Qt::WA_DeleteOnClose);
    setupUi(this);
    uploadProgressBar->setRange(0, 100);
    uploadProgressBar->setValue(0);
    label->setText(tr("Uploading material..."));
    connect(cancelPushButton, SIGNAL(clicked()), this, SLOT(cancelPressed()));
    // An own manager is a child of the dialog and goes with it.
    if (!manager)
        manager = new QNetworkAccessManager(this);
    // A failure in send() leaves reply null: the window stays open with the message, and Cancel
    // merely closes it.
    try
    {
        send(material_path, preview_path, display_name);
    }
    catch (const Vestra::Exception& e)
    {
        label->setText(tr("The material was not uploaded."));
        QtUtils::showErrorMessage(e.what(), this);
    }
}

UploadMaterialDialog::~UploadMaterialDialog()
{
    // The manager's "finished" would reach this object while it goes, as a failed upload.
    if (reply)
    {
        manager->disconnect(this);
        reply->disconnect(this);
        reply->abort();
    }
}

void UploadMaterialDialog::send(const std::string& material_path, const std::string& preview_path,
                                const std::string& display_name)
{
    // The address is checked before the files are read or a connection is made, so a refused
    // address costs nothing and sends nothing.
    const MaterialDbProtocol::ServiceAddress address = MaterialDbProtocol::serviceAddress();
    if (!address.error.isEmpty())
        throw Vestra::Exception(address.error.toStdString());
    const QString refusal = MaterialDbProtocol::uploadRefusal(address.url);
    if (!refusal.isEmpty())
        throw Vestra::Exception(refusal.toStdString());
    // Kept for finished(), which judges the returned page against it.
    service = address.url;

    const QByteArray material = readFile(material_path);
    const QByteArray preview = readFile(preview_path);
    body = MaterialDbProtocol::buildUploadBody(preview, material, display_name);

    connect(manager, SIGNAL(finished(QNetworkReply*)), this, SLOT(finished(QNetworkReply*)));
    reply = manager->post(MaterialDbProtocol::uploadRequest(service, body.size()), body);
    connect(reply, SIGNAL(uploadProgress(qint64, qint64)), this,
            SLOT(uploadProgress(qint64, qint64)));
}

// Qt reports an unknown total as -1, which the cast to unsigned would turn into a huge size; hence
// the clamps to 0.
void UploadMaterialDialog::uploadProgress(qint64 bytes_sent, qint64 bytes_total)
{
    label->setText(
        tr("Uploading material...") + "\n" + tr("Uploaded ") +
        QString::fromStdString(StringUtils::getNiceByteSize((uint64_t)std::max<qint64>(bytes_sent, 0))) +
        " / " +
        QString::fromStdString(StringUtils::getNiceByteSize((uint64_t)std::max<qint64>(bytes_total, 0))));
    // An unknown or zero total leaves the bar alone. 512 of 2048 bytes gives 25.
    if (bytes_total > 0)
        uploadProgressBar->setValue((int)(bytes_sent * 100.0 / bytes_total));
}

void UploadMaterialDialog::finished(QNetworkReply* r)
{
    r->deleteLater();
    // The manager announces the end of each of its requests, and a cancelled upload arrives here
    // with reply already null.
    if (r != reply)
        return;
    if (r->error() == QNetworkReply::OperationCanceledError)
        return;
    const std::string why = MaterialDbProtocol::replyFailure(*r);
    if (!why.empty())
    {
        QtUtils::showErrorMessage("There was an error while uploading the material: " + why,
                                  nullptr);
        return;
    }
    label->setText(tr("Launching edit material details web-page..."));
    const QUrl page = MaterialDbProtocol::uploadReplyPage(service, r->read(MAX_REPLY_BYTES));
    if (!page.isValid())
        QtUtils::showQErrorMessage(tr("An invalid response was received from the material "
                                      "database."),
                                   this);
    else if (!QDesktopServices::openUrl(page))
        QMessageBox::information(this, windowTitle(),
                                 tr("The material was uploaded. No web browser could be "
                                    "started: open %1 to complete its details.")
                                     .arg(page.toString()));
    // The upload itself succeeded, so the result is 0 even when no page could be opened.
    done(0);
}

// Escape arrives here, so it must abort the upload as the button does.
void UploadMaterialDialog::reject()
{
    cancelPressed();
}

void UploadMaterialDialog::cancelPressed()
{
    if (reply)
    {
        QNetworkReply* r = reply;
        // Cleared first because abort() makes the manager emit finished, whose slot then just
        // schedules the reply's deletion.
        reply = nullptr;
        r->disconnect(this);
        r->abort();
    }
    done(1);
}
