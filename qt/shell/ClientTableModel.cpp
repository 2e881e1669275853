/*
 * Keeps a list of connected clients and serves it to a Qt view as a two-column, read-only table.
 * Connect and disconnect messages change the rows, with the address as the key, and each change is
 * bracketed by beginResetModel() and endResetModel() so that views drop their old indexes. The
 * description text is prepared when a client is added, while the rate text is made each time
 * data() is asked for it.
 */
#include "qt/shell/ClientTableModel.h"

#include "host/HostMessages.h"
#include "qt/shell/QtUtils.h"

#include <cmath>
#include <cstdint>

namespace
{

// A peer's text on one line: control characters (C0, DEL, C1, and the line and paragraph
// separators) as U+FFFD.
QString oneLine(QString text)
{
    for (QChar& c : text)
    {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7f && u < 0xa0) || u == 0x2028 || u == 0x2029)
            c = QChar(QChar::ReplacementCharacter);
    }
    return text;
}

} // namespace

ClientTableModel::ClientTableModel(QObject* parent) : QAbstractTableModel(parent) {}

ClientTableModel::~ClientTableModel() = default;

int ClientTableModel::rowCount(const QModelIndex& parent) const
{
    // Cells have no children, so a valid parent gets 0 rows; otherwise a tree-aware view would
    // find the whole table again under each cell.
    return parent.isValid() ? 0 : (int)rows.size();
}

int ClientTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 2;
}

QVariant ClientTableModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() < 0 ||
        index.row() >= (int)rows.size())
        return QVariant();
    const Row& row = rows[(size_t)index.row()];
    if (index.column() == 0)
        return row.description_text;
    if (index.column() == 1)
        return rateText(row.samples_per_second);
    return QVariant();
}

QVariant ClientTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal)
        return QVariant();
    if (section == 0)
        return QObject::tr("Description");
    if (section == 1)
        return QObject::tr("samples/sec");
    return QVariant();
}

// For example, 1234567 becomes 1234.567, is truncated to 1234 and shows as "1234k"; 999 shows as
// "0k". The limit is applied before the cast because converting a double too large for int64_t is
// undefined.
QString ClientTableModel::rateText(float samples_per_second)
{
    // NaN fails every comparison, so it is caught by the first test.
    if (!(samples_per_second > 0.0f) || !std::isfinite(samples_per_second))
        return QObject::tr("Unknown");
    const double thousands = std::trunc((double)samples_per_second / 1000.0);
    const int64_t shown = thousands >= 2147483647.0 ? 2147483647 : (int64_t)thousands;
    return QString::number(shown) + QLatin1Char('k');
}

void ClientTableModel::addClient(const Vestra::ClientConnectedMessage& message)
{
    beginResetModel();
    Row row;
    row.key = message.getAddress().toStdString();
    row.description = message.getDescription().toStdString();
    row.samples_per_second = message.getSamplesPerSecond();
    // The cleaning runs on the joined text, so control characters in the address are replaced as
    // well as those in the description.
    row.description_text = oneLine(QtUtils::toQString(row.key) + QStringLiteral(" - ") +
                                   QtUtils::toQString(row.description));
    bool matched = false;
    // The loop does not stop at the first match, and a matched row keeps its place in the table.
    for (Row& existing : rows)
        if (existing.key == row.key)
        {
            existing.description = row.description;
            existing.samples_per_second = row.samples_per_second;
            existing.description_text = row.description_text;
            matched = true;
        }
    // The row is moved from only here, after the loop has finished reading it.
    if (!matched)
        rows.push_back(std::move(row));
    endResetModel();
}

void ClientTableModel::removeClient(const Vestra::ClientDisconnectedMessage& message)
{
    beginResetModel();
    const std::string key = message.getAddress().toStdString();
    // Rows that stay are moved over in their old order, so the table does not reshuffle when a
    // client leaves.
    std::vector<Row> kept;
    for (Row& row : rows)
        if (row.key != key)
            kept.push_back(std::move(row));
    rows.swap(kept);
    endResetModel();
}

void ClientTableModel::clear()
{
    beginResetModel();
    rows.clear();
    endResetModel();
}
