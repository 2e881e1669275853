#pragma once

#include "ui_MaterialListNode.h"

#include <QByteArray>
#include <QColor>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <string>

class QNetworkAccessManager;
class QNetworkReply;

// One row of a material database window: a material of the online database or an entry of the
// local library, collapsed to a strip with a small thumbnail and the name, or expanded to a
// panel with a large thumbnail, the details and the row's actions. Online rows fetch their
// thumbnail once into the thumbnail cache (only from an http or https address) and can download
// the material into the local library; local rows open their material, add it to the scene or
// open it in a new instance of the program. GUI thread only.
class MaterialListNode : public QWidget
{
    Q_OBJECT

public:
    // The library is the one of the application-data folder given, or of
    // PlatformUtils::getAppDataDirectory when none is.
    MaterialListNode(QWidget* parent, const QString& name, const QString& description,
                     const QString& location, const QString& creator, const QString& image,
                     int identifier, const QString& thumbnail_cache_dir, bool online,
                     const std::string& app_data_dir = std::string());
    ~MaterialListNode() override;

    void setColours(const QString& background, const QString& hover);
    void collapse();
    bool isExpanded() const;

    // The cache file of the row's thumbnail: "mat_thumb_<id>.jpg" when the image address ends in
    // "jpg" or "JPG", else "mat_thumb_<id>.png", in the cache folder.
    std::string thumbnailCachePath() const;
    // The folder of the online thumbnail cache under the user's cache folder, made when
    // missing.
    static QString onlineThumbnailCacheDir();

    // Starts the program's own executable detached with the path as its only argument.
    void openInNewInstance(const std::string& path);
    // What starts a program (executable, arguments); tests replace it. Returns whether it
    // started.
    using StartFunction = std::function<bool(const QString&, const QStringList&)>;
    static void setStartFunction(StartFunction start);

    // Downloads the material into the local library; its path there, or "" when nothing was
    // added (the failure was shown).
    std::string downloadMaterial();

    QLabel* smallImageLabel() const { return ui.imageLabelSmall; }
    QLabel* largeImageLabel() const { return ui.imageLabel; }
    const Ui_MaterialListNode& form() const { return ui; }

signals:
    void controlMaximized();
    void openMaterial(std::string path);
    void addMaterialToScene(std::string path);

public slots:
    void replyFinished(QNetworkReply* r);
    void slotReadyRead();
    void on_downloadMaterialButton_clicked();
    void on_viewOnWebPushButton_clicked();
    void on_addToSceneButton_clicked();
    void on_editInCurrentButton_clicked();
    void on_editInNewButton_clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showThumbnailFile(const std::string& path, bool detect_format);
    std::string libraryPath() const;

    Ui_MaterialListNode ui;
    bool online;
    QString name;
    QString description;
    QString location;
    QString creator;
    QString image;
    int identifier;
    QString thumbnail_cache_dir;
    std::string app_data_dir;
    QNetworkAccessManager* thumbnail_manager = nullptr;
    QPointer<QNetworkReply> thumbnail_reply;
    QByteArray thumbnail_buffer;
    bool thumbnail_too_large = false;
    QColor background_colour;
    QColor hover_colour;
};
