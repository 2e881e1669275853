#pragma once

#include "ui_UploadMaterialDialog.h"

#include <QByteArray>
#include <QDialog>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <string>

class QNetworkAccessManager;
class QNetworkReply;

// The window that sends a material and its preview image to the online material database and
// shows how the upload goes. Not modal; deletes itself when closed. The constructor takes what
// it sends from the two files, so the caller may delete them once it returns. On success the
// page on which the user completes the material's details opens in the web browser; when no
// browser starts, a message gives the page's address. Uploads go only to an https address, or
// over plain http to a loopback host; the page is opened only when it is an http or https address
// on the service's host. Result 0 after a completed upload, 1 after Cancel or Escape, which abort
// a running upload.
class UploadMaterialDialog : public QDialog, public Ui_UploadMaterialDialog
{
    Q_OBJECT

public:
    // The manager sends the upload when given (tests); else the dialog makes its own.
    UploadMaterialDialog(QWidget* parent, const std::string& material_path,
                         const std::string& preview_path, const std::string& display_name,
                         QNetworkAccessManager* manager = nullptr);
    ~UploadMaterialDialog() override;

    void reject() override;

public slots:
    void uploadProgress(qint64 bytes_sent, qint64 bytes_total);
    void finished(QNetworkReply* reply);
    void cancelPressed();

private:
    void send(const std::string& material_path, const std::string& preview_path,
              const std::string& display_name);

    QNetworkAccessManager* manager = nullptr;
    QPointer<QNetworkReply> reply;
    QByteArray body;
    QUrl service;
};
