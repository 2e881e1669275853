/*
 * Searches materials and lists the hits as rows in a scroll area, either from a local SQL database
 * or from an online service. Every search first empties the list, then takes one of the two paths
 * by mode. The local path fills the list before it returns; the online path only sends a request,
 * collects the answer in a buffer as it arrives, and builds the rows when the reply finishes. Both
 * paths make their rows through addResultRow, which also wires them to the window's signals.
 */
#include "qt/material_editor/MaterialDBDialog.h"

#include "foundation/ConsolePrint.h"
#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "foundation/StringUtils.h"
#include "qt/material_editor/MaterialDbProtocol.h"
#include "qt/material_editor/MaterialLibrary.h"
#include "qt/material_editor/MaterialListNode.h"
#include "qt/shell/QtUtils.h"
#include "qt/shell/Theme.h"

#include <QKeyEvent>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVBoxLayout>

MaterialDBDialog::MaterialDBDialog(QWidget* parent, Qt::WindowFlags flags)
    : QMainWindow(parent, flags)
{
    setupUi(this);
}

MaterialDBDialog::~MaterialDBDialog() = default;

// Call this before the first search: 0 selects the local database and any other value the online
// service, and the directory is used both to open the database and by each row. It does not
// refresh rows already listed.
void MaterialDBDialog::setMode(int mode_, const std::string& app_data_dir_)
{
    mode = mode_;
    app_data_dir = app_data_dir_;
    setWindowTitle(mode == 0 ? tr("Local Material Database") : tr("Online Material Database"));
}

void MaterialDBDialog::search(const QString& text)
{
    // 1.
    if (QLayout* layout = materialScrollAreaContents->layout())
        QtUtils::clearLayout(layout, true);
    else
    {
        // Rows and spacer are added through layout() without a null check, so one must exist
        // before either search path runs. addResultRow also casts it to QBoxLayout, so another
        // kind of layout would break it.
        auto* box = new QVBoxLayout(materialScrollAreaContents);
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(0);
    }
    if (mode != 0)
        searchOnline(text);
    else
        searchLocal(text);
}

void MaterialDBDialog::searchOnline(const QString& text)
{
    // 1. The pending reply goes with its manager, so a late answer never arrives.
    if (manager)
        manager->disconnect(this);
    delete manager;
    manager = nullptr;
    // The buffer and the size flag belong to a single request; left over from the last one, they
    // would mix two answers or make slotReadyRead ignore the new data.
    reply_buffer.clear();
    reply_too_large = false;
    const MaterialDbProtocol::ServiceAddress service = MaterialDbProtocol::serviceAddress();
    if (!service.error.isEmpty())
    {
        statusbar->showMessage(service.error);
        return;
    }
    // 2.
    statusbar->showMessage(tr("Contacting ") + MaterialDbProtocol::hostWithPort(service.url) +
                           "...");
    // 3.
    manager = new QNetworkAccessManager(this);
    connect(manager, SIGNAL(finished(QNetworkReply*)), this, SLOT(replyFinished(QNetworkReply*)));
    // 4.
    reply = manager->get(MaterialDbProtocol::getRequest(
        MaterialDbProtocol::searchUrl(service.url, text), MaterialDbProtocol::guiUserAgent()));
    // Connecting after get() misses nothing, since the reply's signals are delivered only once
    // control is back in the event loop.
    connect(reply, SIGNAL(readyRead()), this, SLOT(slotReadyRead()));
}

void MaterialDBDialog::searchLocal(const QString& text)
{
    try
    {
        // 1.
        QSqlDatabase db = getMaterialDatabase(app_data_dir);
        // 2. The pattern is bound, never part of the statement; "%" and "_" keep their LIKE
        // meaning.
        QSqlQuery query(db);
        if (text.isEmpty())
            query.prepare("SELECT * FROM materials");
        else
        {
            query.prepare("SELECT * FROM materials WHERE name LIKE ? OR description LIKE ? OR "
                          "material_path LIKE ?");
            // "oak" becomes "%oak%", which matches the text anywhere in a column. The statement
            // has three placeholders, so the same pattern is bound three times.
            const QString pattern = "%" + text + "%";
            for (int i = 0; i < 3; ++i)
                query.addBindValue(pattern);
        }
        // 3.
        if (!query.exec())
            throw Vestra::Exception("Database query failed: " +
                                    query.lastError().text().toStdString());
        // 4.
        addRowsFromQuery(query);
        statusbar->clearMessage();
    }
    catch (const Vestra::Exception& e)
    {
        statusbar->showMessage(QtUtils::toQString(e.what()));
    }
    catch (const FileUtils::FileUtilsExcep& e)
    {
        statusbar->showMessage(QtUtils::toQString(e.what()));
    }
}

// Adds a row for each record that passes the path check and returns how many were added, so 10
// records with 2 skipped give 8. The query must already have been executed.
int MaterialDBDialog::addRowsFromQuery(QSqlQuery& query)
{
    // 1.
    const QSqlRecord record = query.record();
    // SELECT * fixes no column order, so positions are looked up by name. indexOf() gives -1 for a
    // missing column, which is how a table without user_name gets "(Unknown)" as creator.
    const int id_col = record.indexOf("mId");
    const int name_col = record.indexOf("name");
    const int description_col = record.indexOf("description");
    const int material_col = record.indexOf("material_path");
    const int user_col = record.indexOf("user_name");
    const int preview_col = record.indexOf("preview_path");
    // 2.
    int n = 0;
    while (query.next())
    {
        const int id = query.value(id_col).toInt();
        const QString name = query.value(name_col).toString();
        const QString material = query.value(material_col).toString();
        const QString preview = query.value(preview_col).toString();
        // Rows are outside input: a path that is absolute or leaves the materials folder is
        // never opened.
        if (!FileUtils::isPathSafe(QtUtils::toStdString(material)) ||
            (!preview.isEmpty() && !FileUtils::isPathSafe(QtUtils::toStdString(preview))))
        {
            consolePrint("Skipping the library entry " + std::to_string(id) + " '" +
                         QtUtils::toStdString(name) +
                         "': its material or preview path leaves the materials folder.");
            continue;
        }
        const QString creator =
            user_col >= 0 ? query.value(user_col).toString() : QString("(Unknown)");
        addResultRow(false, id, name, query.value(description_col).toString(), material, creator,
                     preview, QString());
        ++n;
    }
    // 3.
    addSpacer();
    return n;
}

// The expanding spacer takes up the spare height, which keeps the rows packed at the top. It has
// to follow the last row.
void MaterialDBDialog::addSpacer()
{
    materialScrollAreaContents->layout()->addItem(
        new QSpacerItem(10, 10, QSizePolicy::Minimum, QSizePolicy::Expanding));
}

void MaterialDBDialog::addResultRow(bool online, int id, const QString& name,
                                    const QString& description, const QString& location,
                                    const QString& creator, const QString& image,
                                    const QString& thumbnail_cache_dir)
{
    // 1.
    auto* row = new MaterialListNode(nullptr, name, description, location, creator, image, id,
                                     thumbnail_cache_dir, online, app_data_dir);
    // 2.
    row->setColours(Theme::getBackgroundColourString(), Theme::getBackgroundColour2String());
    // 3.
    static_cast<QBoxLayout*>(materialScrollAreaContents->layout())->addWidget(row, 0, Qt::AlignTop);
    // 4.
    connect(row, SIGNAL(controlMaximized()), this, SLOT(controlMaximized()));
    // Signal connected to signal: the window re-emits a row's request under its own name, so
    // listeners need not know the rows.
    connect(row, SIGNAL(openMaterial(std::string)), this, SIGNAL(openMaterial(std::string)));
    connect(row, SIGNAL(addMaterialToScene(std::string)), this,
            SIGNAL(addMaterialToScene(std::string)));
}

// Reads the rows back from the layout instead of keeping a second list that could go stale. The
// spacer has no widget, so the cast drops it, and before the first search the result is empty.
std::vector<MaterialListNode*> MaterialDBDialog::rows() const
{
    std::vector<MaterialListNode*> found;
    QLayout* layout = materialScrollAreaContents->layout();
    for (int i = 0; layout && i < layout->count(); ++i)
        if (auto* row = qobject_cast<MaterialListNode*>(layout->itemAt(i)->widget()))
            found.push_back(row);
    return found;
}

void MaterialDBDialog::on_searchBox_textChanged()
{
    // Only the local database is searched at each keystroke; online, that would send a request per
    // letter, so the search waits for the button or Return.
    if (mode == 0)
        search(searchBox->text());
}

void MaterialDBDialog::on_searchButton_clicked()
{
    search(searchBox->text());
}

void MaterialDBDialog::on_searchBox_returnPressed()
{
    search(searchBox->text());
}

void MaterialDBDialog::slotReadyRead()
{
    if (!reply || reply_too_large)
        return;
    reply_buffer += reply->readAll();
    if (reply_buffer.size() > MaterialDbProtocol::MAX_SEARCH_REPLY_BYTES)
    {
        // Set before abort(), which makes the reply finish at once: replyFinished must already see
        // the flag to report the size and not a general download error. A reply of exactly the
        // limit is still accepted.
        reply_too_large = true;
        reply_buffer.clear();
        reply->abort();
    }
}

// Ends an online search. The size flag is tested before the general failure because an aborted
// reply counts as failed too, and slotReadyRead is called once more to pick up bytes not yet read
// from the reply.
void MaterialDBDialog::replyFinished(QNetworkReply* r)
{
    // 3.
    r->deleteLater();
    if (r != reply)
        return;
    if (reply_too_large)
    {
        statusbar->showMessage(
            tr("The material list was larger than %1 and was not read.")
                .arg(QtUtils::toQString(
                    StringUtils::getNiceByteSize(MaterialDbProtocol::MAX_SEARCH_REPLY_BYTES))));
        return;
    }
    // 1.
    if (!MaterialDbProtocol::replyFailure(*r).empty())
    {
        statusbar->showMessage(tr("Error while attempting to download material list."));
        return;
    }
    // 2.
    slotReadyRead();
    std::vector<MaterialDbProtocol::SearchEntry> entries;
    std::string failure;
    bool has_root = false;
    try
    {
        has_root = MaterialDbProtocol::readSearchReply(reply_buffer.constData(),
                                                       (size_t)reply_buffer.size(), entries);
    }
    catch (const Vestra::Exception& e)
    {
        // Kept for later instead of returning here, so that entries parsed before the exception
        // are still turned into rows.
        failure = e.what();
    }
    reply_buffer.clear();
    QString cache_dir;
    // The cache folder is asked for only when there is at least one row to use it.
    if (!entries.empty())
        cache_dir = MaterialListNode::onlineThumbnailCacheDir();
    for (const MaterialDbProtocol::SearchEntry& e : entries)
        addResultRow(true, e.id, QtUtils::toQString(e.name), QtUtils::toQString(e.description),
                     QtUtils::toQString(e.public_url), QtUtils::toQString(e.user_name),
                     QtUtils::toQString(e.image_url), cache_dir);
    if (!failure.empty())
    {
        // The rows read before the fault stay.
        statusbar->showMessage(tr("Error while reading material list."));
        QtUtils::showErrorMessage(failure, this);
        return;
    }
    const int n = (int)entries.size();
    if (has_root)
        addSpacer();
    // The count alone cannot tell 30 matches from a list cut at 30, so 30 reads as "Showing first
    // 30"; 1 gives "Found 1 matching material." and 0 "Found 0 matching materials."
    if (n == 30)
        statusbar->showMessage(tr("Showing first ") + "30" + tr(" matching materials."));
    else
        statusbar->showMessage(tr("Found ") + QString::number(n) + tr(" matching material") +
                               (n == 1 ? "" : "s") + ".");
}

void MaterialDBDialog::controlMaximized()
{
    // Keeps at most one row open by collapsing every row but the one that signalled. It relies on
    // sender(), so it must be reached through a signal and not called directly.
    QObject* from = sender();
    for (MaterialListNode* row : rows())
        if (row != from)
            row->collapse();
}

void MaterialDBDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->key() != Qt::Key_Escape)
    {
        QMainWindow::keyPressEvent(event);
        return;
    }
    // Escape with the search box focused empties it and leaves the window open, even when the box
    // is already empty; with the focus elsewhere it closes the window. Clearing text in local mode
    // also starts a search that lists every material.
    if (searchBox->hasFocus())
        searchBox->clear();
    else
        close();
}
