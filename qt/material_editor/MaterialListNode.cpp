/*
 * Shows one material as a row that switches between a strip and a panel, and carries out its
 * buttons' actions. The constructor loads a thumbnail already on disk; failing that, an online row
 * starts a request whose bytes slotReadyRead gathers and replyFinished checks, caches and
 * displays. downloadMaterial goes from the address through a temporary file to a library entry and
 * returns its path. Opening a material in this window or adding it to the scene is left to the
 * receivers of the signals, while a new program instance is started from here.
 */
#include "qt/material_editor/MaterialListNode.h"

#include "driver/ProductIdentity.h"
#include "foundation/ConsolePrint.h"
#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "foundation/PlatformUtils.h"
#include "foundation/StringUtils.h"
#include "qt/mainwindow/MainWindow.h"
#include "qt/material_editor/MaterialDbProtocol.h"
#include "qt/material_editor/MaterialDownloadDialog.h"
#include "qt/material_editor/MaterialLibrary.h"
#include "qt/shell/PrivateTempDirectory.h"
#include "qt/shell/QtUtils.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>

namespace
{

// Returned by reference to a function-local static, so what setStartFunction assigns holds for all
// rows until it is assigned again.
MaterialListNode::StartFunction& startFunction()
{
    static MaterialListNode::StartFunction start = [](const QString& program,
                                                      const QStringList& args)
    { return QProcess::startDetached(program, args); };
    return start;
}

// The placeholder of both image labels; it stays when there is no thumbnail or its download fails.
QPixmap whitePixmap()
{
    QPixmap p(150, 150);
    p.fill(Qt::white);
    return p;
}

// A colour of a style-sheet text: "rgb(r, g, b)" or any name QColor reads.
QColor cssColour(const QString& text)
{
    const QString t = text.trimmed();
    if (t.startsWith("rgb(") && t.endsWith(")"))
    {
        // Drops the four characters of "rgb(" and the closing bracket: "rgb(1, 2, 3)" has 12
        // characters, so mid(4, 7) leaves "1, 2, 3". A part that is no number counts as 0.
        const QStringList parts = t.mid(4, t.size() - 5).split(',');
        if (parts.size() == 3)
            return QColor(parts[0].trimmed().toInt(), parts[1].trimmed().toInt(),
                          parts[2].trimmed().toInt());
    }
    // Also reached by an "rgb(" text without exactly three parts, which gives an invalid QColor,
    // as an unknown name does.
    return QColor(t);
}

} // namespace

MaterialListNode::MaterialListNode(QWidget* parent, const QString& name_,
                                   const QString& description_, const QString& location_,
                                   const QString& creator_, const QString& image_, int identifier_,
                                   const QString& thumbnail_cache_dir_, bool online_,
                                   const std::string& app_data_dir_)
    : QWidget(parent), online(online_), name(name_), description(description_),
      location(location_), creator(creator_), image(image_), identifier(identifier_),
      thumbnail_cache_dir(thumbnail_cache_dir_)
{
    // 1.
    ui.setupUi(this);
    // Must be set before the thumbnail step below, which looks up the materials folder through it.
    app_data_dir = app_data_dir_.empty() ? PlatformUtils::getAppDataDirectory() : app_data_dir_;
    // 2.
    ui.addToSceneButton->setVisible(!online);
    ui.editInCurrentButton->setVisible(!online);
    ui.editInNewButton->setVisible(!online);
    ui.downloadMaterialButton->setVisible(online);
    ui.viewOnWebPushButton->setVisible(online);
    // 3.
    ui.nameEdit->setReadOnly(true);
    ui.createdByEdit->setReadOnly(true);
    ui.descriptionEdit->setTextInteractionFlags(Qt::NoTextInteraction);
    ui.frameWidget->hide();
    // 4.
    ui.imageLabel->setPixmap(whitePixmap());
    ui.imageLabelSmall->setPixmap(whitePixmap());
    // 5.
    ui.nameLabel->setText(name);
    ui.nameEdit->setText(name);
    ui.createdByEdit->setText(creator);
    ui.descriptionEdit->setPlainText(description);
    // 6.
    std::string thumbnail;
    // An online row's thumbnail is found by its identifier in the cache folder; a local row's
    // image is a path relative to the materials folder. A failure there is only logged, so the row
    // still appears, with the white picture.
    if (online)
        thumbnail = thumbnailCachePath();
    else
    {
        try
        {
            thumbnail = FileUtils::join(getMaterialsDir(app_data_dir), QtUtils::toStdString(image));
        }
        catch (const Vestra::Exception& e)
        {
            consolePrint("MaterialListNode: " + e.what());
        }
        catch (const FileUtils::FileUtilsExcep& e)
        {
            consolePrint("MaterialListNode: " + e.what());
        }
    }
    // 7.
    if (!thumbnail.empty() && FileUtils::fileExists(thumbnail))
    {
        showThumbnailFile(thumbnail, false);
        return;
    }
    // 8. Only http and https: an address of another scheme (file:, data:, qrc:) would read
    // local data into the cache.
    const QUrl url(image, QUrl::StrictMode);
    // A local row ends here and keeps the white picture, as it has nowhere to fetch one from.
    if (!online || !MaterialDbProtocol::isFetchable(url))
        return;
    thumbnail_manager = new QNetworkAccessManager(this);
    connect(thumbnail_manager, SIGNAL(finished(QNetworkReply*)), this,
            SLOT(replyFinished(QNetworkReply*)));
    thumbnail_reply = thumbnail_manager->get(
        MaterialDbProtocol::getRequest(url, MaterialDbProtocol::guiUserAgent()));
    // Connecting after get() loses nothing, since the reply delivers its signals from the event
    // loop, which runs again only after the constructor has returned.
    connect(thumbnail_reply, SIGNAL(readyRead()), this, SLOT(slotReadyRead()));
}

MaterialListNode::~MaterialListNode()
{
    // The manager's "finished" would reach this object while it goes, as a failed download.
    if (thumbnail_reply)
    {
        // Both disconnects come before abort(), which emits "finished" before it returns.
        thumbnail_manager->disconnect(this);
        thumbnail_reply->disconnect(this);
        thumbnail_reply->abort();
    }
}

// Also switches on hover events and installs the event filter, so without this call the row has
// neither hover colour nor grey line. A repeated call just changes the colours, as Qt keeps one
// entry per filter object.
void MaterialListNode::setColours(const QString& background, const QString& hover)
{
    // Palettes rather than style sheets: a style sheet makes Qt polish every widget of the row
    // through a style of its own, which costs more than the rest of the row.
    background_colour = QColor(cssColour(background));
    hover_colour = QColor(cssColour(hover));
    for (QWidget* w : {ui.frameWidget, ui.minimalWidget})
    {
        w->setAutoFillBackground(true);
        QPalette p = w->palette();
        p.setColor(QPalette::Window, background_colour);
        w->setPalette(p);
        w->setAttribute(Qt::WA_Hover);
        w->installEventFilter(this);
    }
}

// Handles the hover colour and the separator line of the strip and the panel. Passing the event to
// the base class at the end returns false, so the widget still handles its own event afterwards.
bool MaterialListNode::eventFilter(QObject* watched, QEvent* event)
{
    auto* w = qobject_cast<QWidget*>(watched);
    if (!w || (w != ui.frameWidget && w != ui.minimalWidget))
        return QWidget::eventFilter(watched, event);
    // The strip alone changes colour under the mouse; the expanded panel keeps the background
    // colour.
    if (w == ui.minimalWidget && (event->type() == QEvent::HoverEnter ||
                                  event->type() == QEvent::HoverLeave))
    {
        QPalette p = w->palette();
        p.setColor(QPalette::Window,
                   event->type() == QEvent::HoverEnter ? hover_colour : background_colour);
        w->setPalette(p);
    }
    else if (event->type() == QEvent::Paint)
    {
        // The grey line below, drawn over the filled background.
        QPainter painter(w);
        painter.setPen(QColor(Qt::gray));
        // The last pixel row: a widget 50 high gets its line at y = 49. The painter ends with this
        // block, before the widget handles the paint event itself, because a widget can have just
        // one active painter.
        painter.drawLine(0, w->height() - 1, w->width() - 1, w->height() - 1);
    }
    return QWidget::eventFilter(watched, event);
}

void MaterialListNode::collapse()
{
    ui.minimalWidget->show();
    ui.frameWidget->hide();
}

bool MaterialListNode::isExpanded() const
{
    // isHidden rather than isVisible: the latter is also false while the window around the row is
    // not shown, which would make an expanded row look collapsed.
    return !ui.frameWidget->isHidden();
}

void MaterialListNode::mousePressEvent(QMouseEvent*)
{
    // A press on an expanded row does nothing, so controlMaximized is emitted once per expansion.
    if (!ui.frameWidget->isHidden())
        return;
    ui.minimalWidget->hide();
    ui.frameWidget->show();
    // Emitted after the switch, so a receiver that asks isExpanded gets true for this row.
    emit controlMaximized();
}

// The constructor, replyFinished and downloadMaterial all find the file through this name, so they
// must keep sharing it. Just two spellings give ".jpg": with identifier 42, "a.jpg" becomes
// "mat_thumb_42.jpg", but "a.jpeg" and "a.Jpg" become "mat_thumb_42.png".
std::string MaterialListNode::thumbnailCachePath() const
{
    const bool jpg = image.endsWith("jpg") || image.endsWith("JPG");
    return FileUtils::join(QtUtils::toStdString(thumbnail_cache_dir),
                           "mat_thumb_" + std::to_string(identifier) + (jpg ? ".jpg" : ".png"));
}

QString MaterialListNode::onlineThumbnailCacheDir()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
                        "/Vestra Renderer/material_thumbnails";
    // Makes missing parent folders too, and accepts a folder that already exists.
    QDir().mkpath(dir);
    return dir;
}

// With detect_format the hint stays null and Qt judges the format from the content. A fresh
// download needs this, because its cache name says ".png" for everything not named jpg.
void MaterialListNode::showThumbnailFile(const std::string& path, bool detect_format)
{
    const char* hint = nullptr;
    std::string hint_text;
    if (!detect_format)
    {
        const std::string ext = StringUtils::toLowerCase(StringUtils::getExtension(path));
        if (ext == "jpg")
            hint = "JPG";
        else if (ext == "png")
            hint = "PNG";
        // Kept apart from hint because building a std::string from a null pointer is undefined;
        // the log shows an empty format instead.
        hint_text = hint ? hint : "";
    }
    QPixmap pixmap;
    if (!pixmap.load(QtUtils::toQString(path), hint))
        consolePrint("Error loading pixmap from '" + path + "' (format=" + hint_text + ")");
    // A failed load leaves both labels empty.
    ui.imageLabel->setPixmap(pixmap.isNull() ? QPixmap()
                                             : pixmap.scaledToHeight(150, Qt::SmoothTransformation));
    // Both sizes are scaled from the full picture, keeping its proportions: 300 x 600 gives 75 x
    // 150 and 25 x 50.
    ui.imageLabelSmall->setPixmap(pixmap.isNull()
                                      ? QPixmap()
                                      : pixmap.scaledToHeight(50, Qt::SmoothTransformation));
}

// Takes the bytes as they arrive, so that an oversized thumbnail is stopped during the download
// instead of being held whole in memory.
void MaterialListNode::slotReadyRead()
{
    if (!thumbnail_reply || thumbnail_too_large)
        return;
    thumbnail_buffer += thumbnail_reply->readAll();
    if (thumbnail_buffer.size() > MaterialDbProtocol::MAX_THUMBNAIL_BYTES)
    {
        // Set before abort(), which runs replyFinished within this call: the flag makes it return
        // without reporting the stop as a second error.
        thumbnail_too_large = true;
        thumbnail_buffer.clear();
        consolePrint("MaterialListNode: the thumbnail of material " + std::to_string(identifier) +
                     " is larger than " +
                     StringUtils::getNiceByteSize(MaterialDbProtocol::MAX_THUMBNAIL_BYTES) +
                     "; its download was stopped.");
        thumbnail_reply->abort();
    }
}

void MaterialListNode::replyFinished(QNetworkReply* r)
{
    // Deleted later, not here, because the reply may still be in the middle of emitting the signal
    // that led to this call.
    r->deleteLater();
    if (r != thumbnail_reply)
        return;
    // Cleared before any return below, so that the destructor does not abort a finished reply.
    thumbnail_reply = nullptr;
    if (thumbnail_too_large)
        return;
    const std::string failure = MaterialDbProtocol::replyFailure(*r);
    if (!failure.empty())
    {
        consolePrint("MaterialListNode: replyFinished(): Error encountered while downloading: " +
                     failure);
        return;
    }
    // Appends what slotReadyRead has not yet taken.
    thumbnail_buffer += r->readAll();
    // Bytes that are no image are not cached: they would be shown, and fail, at every search.
    QPixmap pixmap;
    if (!pixmap.loadFromData(thumbnail_buffer))
    {
        consolePrint("MaterialListNode: the thumbnail of material " + std::to_string(identifier) +
                     " from '" + image.toStdString() + "' is not an image.");
        return;
    }
    const std::string path = thumbnailCachePath();
    try
    {
        FileUtils::writeEntireFileReplacing(path, thumbnail_buffer.toStdString());
    }
    catch (const FileUtils::FileUtilsExcep& e)
    {
        consolePrint(e.what());
        // The picture is shown from the cache file, so a failed write leaves the white one.
        return;
    }
    showThumbnailFile(path, true);
}

// Blocks until the dialog closes. Each early return gives an empty path, which the caller takes as
// nothing added.
std::string MaterialListNode::downloadMaterial()
{
    const QUrl url(location, QUrl::StrictMode);
    // 1. The file is named from the address's last path segment, never its host or query.
    const std::string file_name = FileUtils::makeOSFriendlyFilename(
        QtUtils::toStdString(name) + "." + MaterialDbProtocol::downloadExtension(url));
    // 2.
    std::string target;
    try
    {
        const std::string temp = PrivateTempDirectory::get();
        // Thrown to the handler just below, so that this case ends in the same error box as a
        // failing folder.
        if (temp.empty())
            throw Vestra::Exception("There is no temporary folder to download the material into.");
        const std::string dir = FileUtils::join(temp, "vestra_temp_dir");
        FileUtils::createDirIfDoesNotExist(dir);
        target = FileUtils::join(dir, file_name);
    }
    catch (const Vestra::Exception& e)
    {
        QtUtils::showErrorMessage(e.what(), this);
        return std::string();
    }
    catch (const FileUtils::FileUtilsExcep& e)
    {
        QtUtils::showErrorMessage(e.what(), this);
        return std::string();
    }
    // 3., 4.
    {
        // The inner block destroys the dialog before the file is unpacked. A result of 0 is the
        // one that goes on.
        MaterialDownloadDialog dialog(this, location, target);
        if (dialog.exec() != 0)
            return std::string();
    }
    // 5.
    std::string path;
    try
    {
        // The cached thumbnail becomes the entry's preview; when it was never fetched, the entry
        // is made without one.
        path = unpackMaterialToLibrary(app_data_dir, target, thumbnailCachePath(),
                                       QtUtils::toStdString(name),
                                       QtUtils::toStdString(description),
                                       QtUtils::toStdString(creator));
    }
    catch (const Vestra::Exception& e)
    {
        QtUtils::showErrorMessage("Failed adding the material to the local database: " + e.what(),
                                  this);
    }
    // Runs whether or not unpacking succeeded, as the library has its own copy by then. A failed
    // deletion is shown but does not change the returned path.
    try
    {
        if (FileUtils::fileExists(target))
            FileUtils::deleteFile(target);
    }
    catch (const FileUtils::FileUtilsExcep& e)
    {
        QtUtils::showErrorMessage("Failed deleting temporary material file: " + e.what(), this);
    }
    return path;
}

// setupUi connects this slot and the other on_..._clicked slots by name, so renaming a button or
// its slot silently breaks the link.
void MaterialListNode::on_downloadMaterialButton_clicked()
{
    // 1.
    const std::string path = downloadMaterial();
    if (path.empty())
        return;
    // 2.
    QMessageBox box(this);
    box.setWindowModality(Qt::WindowModal);
    box.setWindowTitle(QtUtils::toQString(getProductName()));
    // The spaces widen the box.
    box.setText(tr("Do you want to open the downloaded material?"
                   "                                                   "
                   "                                                   "));
    box.setInformativeText(
        tr("Opening the material in the current window will close the current scene."));
    // The three buttons share one role, so the answer is told by comparing clickedButton() with
    // these pointers, which the box owns.
    QPushButton* add = box.addButton(tr("Yes, add to current scene"), QMessageBox::YesRole);
    QPushButton* edit = box.addButton(tr("Yes, edit in current Vestra"), QMessageBox::YesRole);
    QPushButton* edit_new = box.addButton(tr("Yes, edit in new Vestra"), QMessageBox::YesRole);
    const QPixmap logo(getLogoIconPath(PlatformUtils::getResourceDirectoryPath()));
    if (!logo.isNull())
        box.setIconPixmap(logo.scaledToWidth(64, Qt::SmoothTransformation));
    box.exec();
    // 3.
    if (box.clickedButton() == edit)
        emit openMaterial(path);
    else if (box.clickedButton() == edit_new)
        openInNewInstance(path);
    else if (box.clickedButton() == add)
        emit addMaterialToScene(path);
}

void MaterialListNode::on_viewOnWebPushButton_clicked()
{
    // Without a usable service address there is no page to build, so the error is shown and no
    // browser is opened.
    const MaterialDbProtocol::ServiceAddress service = MaterialDbProtocol::serviceAddress();
    if (!service.error.isEmpty())
    {
        QtUtils::showQErrorMessage(service.error, this);
        return;
    }
    QDesktopServices::openUrl(MaterialDbProtocol::publicPageUrl(service.url, identifier));
}

// For local rows, whose location is relative to the materials folder. An online row's location is
// a web address, and the buttons that lead here are hidden there.
std::string MaterialListNode::libraryPath() const
{
    return FileUtils::join(getMaterialsDir(app_data_dir), QtUtils::toStdString(location));
}

void MaterialListNode::on_addToSceneButton_clicked()
{
    emit addMaterialToScene(libraryPath());
}

void MaterialListNode::on_editInCurrentButton_clicked()
{
    emit openMaterial(libraryPath());
}

void MaterialListNode::on_editInNewButton_clicked()
{
    openInNewInstance(libraryPath());
}

void MaterialListNode::openInNewInstance(const std::string& path)
{
    // The path is passed as one list element, so spaces in it need no quoting.
    if (!startFunction()(QCoreApplication::applicationFilePath(),
                         QStringList{QtUtils::toQString(path)}))
        QtUtils::showErrorMessage("Failed to start a new instance of " + getProductName() + ".",
                                  this);
}

void MaterialListNode::setStartFunction(StartFunction start)
{
    // An empty function restores the default, so openInNewInstance never calls an empty
    // std::function, which would throw.
    startFunction() = start ? std::move(start) : [](const QString& program, const QStringList& args)
    { return QProcess::startDetached(program, args); };
}
