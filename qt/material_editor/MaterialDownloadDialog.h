#pragma once

#include "ui_MaterialDownloadDialog.h"

#include <QDialog>
#include <QPointer>
#include <QSaveFile>
#include <QString>

#include <memory>
#include <string>

class QNetworkAccessManager;
class QNetworkReply;

// Downloads one packed material to a file, showing the progress. Run modally; its result is 0
// when the file is on disk and 1 when the download was cancelled (the Cancel button, Escape or
// closing the window, which abort the transfer) or failed. The bytes are written as they arrive
// to a temporary file beside the target, which is renamed into place only when the whole
// material has arrived, so a failure leaves nothing behind. Only http and https addresses are
// fetched, and a download over MaterialDbProtocol::maxDownloadBytes is stopped.
class MaterialDownloadDialog : public QDialog
{
    Q_OBJECT

public:
    MaterialDownloadDialog(QWidget* parent, const QString& url, const std::string& target_path);
    ~MaterialDownloadDialog() override;

    void reject() override;

public slots:
    void replyFinished(QNetworkReply* reply);
    void slotReadyRead();
    void downloadProgress(qint64 bytes_received, qint64 bytes_total);
    void cancelPressed();

private:
    // Shows the message (when not empty) and closes with 1.
    void fail(const std::string& message);

    Ui_MaterialDownloadDialog ui;
    QNetworkAccessManager* manager = nullptr;
    QPointer<QNetworkReply> reply;
    std::unique_ptr<QSaveFile> file;
    qint64 received = 0;
    std::string target_path;
    std::string pending_error; // set while the reply is aborted for a reason of ours
    bool ended = false;
};
