#pragma once

#include "ui_MaterialDBDialog.h"

#include <QByteArray>
#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <string>
#include <vector>

class MaterialListNode;
class QNetworkAccessManager;
class QNetworkReply;
class QSqlQuery;

// The window of a material database: the user's local library (mode 0) or the online service
// (any other mode). Top-level; the main window keeps one of each. A search replaces the result
// rows: the local library is searched at every keystroke, the online service on Return or the
// Search button, at the address of the preference "material_database_url" (the window says so
// when it is not set or not an http or https address, and sends nothing). Only one row is
// expanded at a time. GUI thread only.
class MaterialDBDialog : public QMainWindow, public Ui_MaterialDBDialog
{
    Q_OBJECT

public:
    explicit MaterialDBDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~MaterialDBDialog() override;

    void setMode(int mode, const std::string& app_data_dir);
    // Lists the materials matching the text (every material for an empty text).
    void search(const QString& text);

    // The rows of the current result list, in order.
    std::vector<MaterialListNode*> rows() const;

signals:
    void openMaterial(std::string path);
    void addMaterialToScene(std::string path);

public slots:
    void on_searchBox_textChanged();
    void on_searchButton_clicked();
    void on_searchBox_returnPressed();
    void replyFinished(QNetworkReply* reply);
    void slotReadyRead();
    void controlMaximized();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void searchOnline(const QString& text);
    void searchLocal(const QString& text);
    int addRowsFromQuery(QSqlQuery& query);
    void addResultRow(bool online, int id, const QString& name, const QString& description,
                      const QString& location, const QString& creator, const QString& image,
                      const QString& thumbnail_cache_dir);
    void addSpacer();

    int mode = 0;
    QNetworkAccessManager* manager = nullptr;
    QPointer<QNetworkReply> reply;
    QByteArray reply_buffer;
    bool reply_too_large = false;
    std::string app_data_dir;
};
