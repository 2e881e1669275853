/*
 * Answers a view's questions straight from the queue at each call and keeps only the icons and the
 * current scene's settings itself, so a change made elsewhere shows once a refresh or reset
 * announces it. A drag turns row numbers into bytes in mimeData; dropMimeData decodes one row,
 * checks it against the queue as it is now and passes it to moveItem, the one method here that
 * changes the queue. The progress text settles each halt limit first and then words it.
 */
#include "qt/controls/RenderQueueModel.h"

#include "driver/RenderQueue.h"
#include "foundation/FileUtils.h"
#include "qt/shell/QtUtils.h"

#include <QCoreApplication>
#include <QMimeData>
#include <QPixmap>

const char* const kQueueItemMimeType = "application/vestra.queue.item";

namespace
{

const int kColumnCount = 4;

// Fixed notation with one decimal: 12.34 gives "12.3" and 500 gives "500.0".
QString number(double v)
{
    return QString::number(v, 'f', 1);
}

} // namespace

// Writes the highest byte first: row 258 becomes the bytes 0, 0, 1, 2.
QByteArray encodeQueueRows(const std::vector<int32_t>& rows)
{
    QByteArray out;
    out.reserve(int(rows.size() * 4));
    for (const int32_t row : rows)
    {
        // Shifting an unsigned value is well defined for negative rows too; each cast to char
        // keeps the low eight bits.
        const uint32_t u = static_cast<uint32_t>(row);
        out.append(char(u >> 24));
        out.append(char(u >> 16));
        out.append(char(u >> 8));
        out.append(char(u));
    }
    return out;
}

// Ten bytes hold two whole integers, so reading starts at offset 4 and the last two bytes are
// ignored. Four bytes of 0xFF also decode to -1, the same answer as for no row.
int32_t decodeQueueRow(const QByteArray& bytes)
{
    const int whole = bytes.size() / 4;
    if (whole == 0)
        return -1;
    // Read as unsigned, since a signed byte of 0x80 or more would spread its sign over the higher
    // bits.
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData()) + (whole - 1) * 4;
    const uint32_t u =
        (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
    return static_cast<int32_t>(u);
}

// The queue is used without a null test, so it must be given and must outlive the model.
RenderQueueModel::RenderQueueModel(RenderQueue* queue_, QObject* parent)
    : QAbstractListModel(parent), queue(queue_)
{
}

RenderQueueModel::~RenderQueueModel() = default;

void RenderQueueModel::loadIcons()
{
    renderingIcon = QIcon(QStringLiteral("icons/rendering.png"));
    pausedIcon = QIcon(QStringLiteral("icons/paused.png"));
    stoppedIcon = QIcon(QStringLiteral("icons/stopped.png"));
    failureIcon = QIcon(QStringLiteral("icons/failure.png"));
    successIcon = QIcon(QStringLiteral("icons/success.png"));
    // A fully transparent icon takes up the icon's place for items without a status picture, so
    // the scene names stay in line.
    QPixmap blank(32, 32);
    blank.fill(QColor(0, 0, 0, 0));
    blankIcon = QIcon(blank);
    currentIcon = QIcon(QStringLiteral("icons/queue-current.png"));
}

void RenderQueueModel::setSceneRenderSettings(const Vestra::SceneNodeRenderSettingsRef& settings)
{
    // progressText applies these to whichever item is current when it is called, so they have to
    // be replaced or set to null when the current item changes.
    sceneSettings = settings;
    refreshAll();
}

void RenderQueueModel::refreshAll()
{
    // An empty queue has no cell to announce.
    if (rowCount() == 0)
        return;
    // Both corners are inclusive. index() accepts columns beyond the first because columnCount is
    // overridden.
    emit dataChanged(index(0, 0), index(rowCount() - 1, kColumnCount - 1));
}

void RenderQueueModel::refreshRow(int row)
{
    if (row < 0 || row >= rowCount())
        return;
    for (int c = 0; c < kColumnCount; ++c)
    {
        const QModelIndex cell = index(row, c);
        emit dataChanged(cell, cell);
    }
}

void RenderQueueModel::reset()
{
    beginResetModel();
    endResetModel();
}

// The destination is counted before the row is taken out, and the row count means the end. In a
// queue of four, moving 1 to 4 puts the item last, while moving 1 to 1 or to 2 does nothing.
void RenderQueueModel::moveItem(int from, int to)
{
    if (from < 0 || from >= rowCount() || to < 0 || to > rowCount())
        return;
    // A move onto its own row or the row below it changes nothing, and Qt refuses to announce
    // it.
    if (!beginMoveRows(QModelIndex(), from, from, QModelIndex(), to))
        return;
    // The queue must change between the begin and end calls, where Qt adjusts the persistent
    // indexes that selections rest on.
    queue->moveItem(size_t(from), size_t(to));
    endMoveRows();
}

int RenderQueueModel::rowCount(const QModelIndex& parent) const
{
    // Items have no children: a view asks each row for its rows.
    if (parent.isValid())
        return 0;
    return int(queue->size());
}

int RenderQueueModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant RenderQueueModel::data(const QModelIndex& index, int role) const
{
    // A view may hold an index from before the queue shrank, so the row is checked against the
    // queue itself.
    if (!index.isValid() || index.row() < 0 || size_t(index.row()) >= queue->size())
        return QVariant();
    const RenderQueueItem* item = queue->getItem(size_t(index.row()));
    if (!item)
        return QVariant();
    // Compares the items themselves, so two entries for the same scene file are not confused.
    const bool current = item == queue->getCurrentItem();
    if (role == Qt::DecorationRole)
    {
        if (index.column() == 0)
            return current ? QVariant(currentIcon) : QVariant();
        if (index.column() != 1)
            return QVariant();
        // Codes 1 to 5 have an icon of their own; any other, 0 included, gets the blank one.
        switch (item->getStatusCode())
        {
        case 1:
            return renderingIcon;
        case 2:
            return pausedIcon;
        case 3:
            return stoppedIcon;
        case 4:
            return successIcon;
        case 5:
            return failureIcon;
        default:
            return blankIcon;
        }
    }
    if (role == Qt::DisplayRole)
    {
        switch (index.column())
        {
        case 1:
            return QtUtils::toQString(FileUtils::getFilename(item->scene_path));
        case 2:
            return QtUtils::toQString(item->getStatusText());
        case 3:
            return progressText(*item, current);
        default:
            return QVariant();
        }
    }
    return QVariant();
}

// A negative limit means none, while 0 is a limit. Take a current item with halt_spp -1 and
// halt_time 60, a scene that sets 500 samples and no overrides: at 12.34 samples and 5 seconds the
// text is "12.3 / 500.0 spp (from scene), 5.0 / 60.0 s".
QString RenderQueueModel::progressText(const RenderQueueItem& item, bool current) const
{
    double spp_limit = item.halt_spp;
    double time_limit = item.halt_time;
    bool spp_from_scene = false;
    bool time_from_scene = false;
    // A scene node marks what its file names; an unset halt value is no limit of the scene's.
    if (sceneSettings.nonNull() && current)
    {
        // The scene only fills in a limit the item leaves negative; an item's own value stands.
        if (spp_limit < 0 && sceneSettings->halt_samples_per_pixel.is_set)
        {
            spp_limit = sceneSettings->halt_samples_per_pixel.value;
            spp_from_scene = true;
        }
        if (time_limit < 0 && sceneSettings->halt_time.is_set)
        {
            time_limit = sceneSettings->halt_time.value;
            time_from_scene = true;
        }
    }
    // Applied last so that they win over both item and scene, and the scene mark is cleared with
    // them. An override set to a negative value removes the limit.
    const Vestra::SceneNodeRenderSettingsRef& overrides = queue->getRenderSettings();
    if (overrides.nonNull())
    {
        if (overrides->halt_samples_per_pixel.is_set)
        {
            spp_limit = overrides->halt_samples_per_pixel.value;
            spp_from_scene = false;
        }
        if (overrides->halt_time.is_set)
        {
            time_limit = overrides->halt_time.value;
            time_from_scene = false;
        }
    }

    // With nothing to measure against, the plain totals are shown, except for status code 0, which
    // gets a fixed text.
    if (spp_limit < 0 && time_limit < 0)
    {
        if (item.getStatusCode() == 0)
            return QCoreApplication::translate("QObject", "Not halting");
        return number(item.samples_per_pixel) + QStringLiteral(" spp, ") +
               number(item.render_time) + QStringLiteral(" s");
    }
    QString text;
    if (spp_limit >= 0)
    {
        text += number(item.samples_per_pixel) + QStringLiteral(" / ") + number(spp_limit) +
                QStringLiteral(" spp");
        if (spp_from_scene)
            text += QStringLiteral(" (from scene)");
        // The comma is added only when a time part follows.
        if (time_limit >= 0)
            text += QStringLiteral(", ");
    }
    if (time_limit >= 0)
    {
        text += number(item.render_time) + QStringLiteral(" / ") + number(time_limit) +
                QStringLiteral(" s");
        if (time_from_scene)
            text += QStringLiteral(" (from scene)");
    }
    return text;
}

QVariant RenderQueueModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    // The marker column has no title.
    switch (section)
    {
    case 1:
        return QCoreApplication::translate("QObject", "Scene");
    case 2:
        return QCoreApplication::translate("QObject", "Status");
    case 3:
        return QCoreApplication::translate("QObject", "Progress");
    default:
        return QVariant();
    }
}

Qt::ItemFlags RenderQueueModel::flags(const QModelIndex& index) const
{
    const Qt::ItemFlags base = QAbstractListModel::flags(index);
    // A drop onto an item is allowed and means in front of it, as dropMimeData resolves it.
    if (index.isValid())
        return base | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
    // The empty area below the rows takes drops, which append.
    return base | Qt::ItemIsDropEnabled;
}

QStringList RenderQueueModel::mimeTypes() const
{
    // Qt's default drop check also consults this list, so a drag without this format is turned
    // down before it is dropped.
    return QStringList(QString::fromLatin1(kQueueItemMimeType));
}

QMimeData* RenderQueueModel::mimeData(const QModelIndexList& indexes) const
{
    std::vector<int32_t> rows;
    rows.reserve(size_t(indexes.size()));
    // Views pass one index per selected cell, so a row may appear several times. That makes no
    // difference to a drop, which reads only the last entry; of several dragged rows, the last one
    // moves.
    for (const QModelIndex& i : indexes)
        if (i.isValid() && i.row() >= 0 && i.column() >= 0 && i.model() == this)
            rows.push_back(i.row());
    auto* mime = new QMimeData;
    mime->setData(QString::fromLatin1(kQueueItemMimeType), encodeQueueRows(rows));
    return mime;
}

bool RenderQueueModel::dropMimeData(const QMimeData* mime, Qt::DropAction action, int row,
                                    int column, const QModelIndex& parent)
{
    if (action == Qt::IgnoreAction)
        return true;
    if (action != Qt::MoveAction || !mime)
        return false;
    const QString format = QString::fromLatin1(kQueueItemMimeType);
    if (!mime->hasFormat(format))
        return false;
    // A drop between two rows passes the column of the cell beside it: only beside the first.
    if (column > 0)
        return false;

    const int count = rowCount();
    int destination = row;
    // Qt passes -1 when the drop is on an item or on the empty area rather than between rows. Onto
    // row 2 the destination becomes 2; onto the empty area it becomes the row count.
    if (destination == -1)
    {
        if (parent.isValid())
        {
            if (parent.model() != this)
                return false;
            destination = parent.row();
        }
        else
            destination = count;
    }
    // The row count itself is allowed and means the end.
    if (destination < 0 || destination > count)
        return false;

    const int source = decodeQueueRow(mime->data(format));
    if (source == -1)
        return true; // no row: nothing to move
    // A row this queue does not have comes from a drag that started elsewhere.
    if (source < 0 || source >= count)
        return false;

    // The move is complete here. removeRows is left as Qt's default, which removes nothing, so a
    // view that clears the dragged rows after a move takes none out of the queue.
    moveItem(source, destination);
    refreshAll();
    return true;
}

Qt::DropActions RenderQueueModel::supportedDropActions() const
{
    // Qt's default is copying, which dropMimeData refuses.
    return Qt::MoveAction;
}
