/*
 * Serves a scene's nodes to Qt's item views, and encodes, decodes and looks up the UIDs that
 * identify them. readRows copies the UIDs out of the graph, index() puts one into each model
 * index, and data() resolves it through the root again. Indexes thus hold no node pointer that
 * could dangle.
 */
#include "qt/controls/SceneGraphModel.h"

#include "qt/shell/QtUtils.h"

#include <QMimeData>

#include <cstring>

const char* const kSceneNodeMimeType = "vestra/scenenode";
const char* const kSceneNodeUIDMimeFormat = "vestra/scenenodeuid";

namespace
{

const int kColumnCount = 3;
const Qt::ItemFlags kItemFlags = Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsEnabled;

Vestra::SceneNodeUID uidOf(const QModelIndex& index)
{
    // The identifier is as wide as a pointer while a UID has 32 bits, hence the mask. An invalid
    // index carries 0, so callers check validity before relying on the result.
    return static_cast<Vestra::SceneNodeUID>(index.internalId() & 0xFFFFFFFFu);
}

} // namespace

QByteArray encodeSceneNodeUID(Vestra::SceneNodeUID uid)
{
    static_assert(sizeof(uid) == 4, "a dragged UID is 4 bytes");
    // This constructor copies the bytes, so the array does not depend on the local parameter.
    return QByteArray(reinterpret_cast<const char*>(&uid), int(sizeof(uid)));
}

int32_t decodeSceneNodeUID(const QByteArray& bytes)
{
    if (bytes.size() < 4)
        return -1;
    int32_t uid;
    // Copied rather than cast, since the payload need not be aligned for an integer. A UID with
    // all bits set also reads as -1.
    std::memcpy(&uid, bytes.constData(), sizeof(uid));
    return uid;
}

SceneGraphModel::SceneGraphModel(const Vestra::Reference<Vestra::SceneNodeRoot>& root_,
                                 QObject* parent)
    : QAbstractItemModel(parent), root(root_)
{
    readRows();
}

SceneGraphModel::~SceneGraphModel() = default;

void SceneGraphModel::readRows()
{
    rows.clear();
    if (root.isNull())
        return;
    rows.reserve(root->nodes.size());
    // A null entry still gets a row, so row numbers stay equal to positions in the node list.
    for (const Vestra::SceneNodeRef& node : root->nodes)
        rows.push_back(node.nonNull() ? node->getUID() : Vestra::NO_UID);
}

void SceneGraphModel::reset()
{
    beginResetModel();
    // The rows may change only between these two calls, which make attached views and proxies
    // discard their old indexes.
    readRows();
    endResetModel();
}

QModelIndex SceneGraphModel::index(int row, int column, const QModelIndex& parent) const
{
    if (root.isNull() || row < 0 || column < 0 || column >= kColumnCount)
        return QModelIndex();
    // Only the root has rows: a parent index that names a listed node has none.
    if (parent.isValid())
    {
        const Vestra::SceneNode* node = root->findNode(uidOf(parent));
        if (!node || node->getType() != Vestra::SceneNodeType::Root)
            return QModelIndex();
    }
    if (size_t(row) >= rows.size())
        return QModelIndex();
    return createIndex(row, column, quintptr(rows[size_t(row)]));
}

QModelIndex SceneGraphModel::parent(const QModelIndex&) const
{
    return QModelIndex();
}

int SceneGraphModel::rowCount(const QModelIndex& parent) const
{
    // Zero for a listed node tells views it has no children and also ends the recursion in
    // findIndexByUID.
    if (parent.isValid() && uidOf(parent) != Vestra::ROOT_UID)
        return 0;
    return int(rows.size());
}

int SceneGraphModel::columnCount(const QModelIndex&) const
{
    return kColumnCount;
}

QVariant SceneGraphModel::data(const QModelIndex& index, int role) const
{
    // An index of another model, such as a proxy, has an identifier of its own that would be
    // misread as a UID.
    if (!index.isValid() || index.model() != this)
        return QVariant();
    if (role == Qt::ToolTipRole)
    {
        if (index.column() == 0)
            return QStringLiteral("The object's name.");
        if (index.column() == 1)
            return QStringLiteral("The object's type.");
        return QVariant();
    }
    if (role != Qt::DisplayRole || root.isNull())
        return QVariant();
    const Vestra::SceneNode* node = root->findNode(uidOf(index));
    if (!node)
        return QVariant();
    const int32_t type = static_cast<int32_t>(node->getType());
    switch (index.column())
    {
    case 0:
        return QtUtils::apiStringToQString(node->getName());
    case 1:
        return QtUtils::apiStringToQString(Vestra::SceneNode::typeName(type));
    case 2:
        // The raw type code, for code rather than for people: the scene graph panel hides this
        // column.
        return int(type);
    default:
        return QVariant();
    }
}

QVariant SceneGraphModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    if (section == 0)
        return QStringLiteral("Object");
    if (section == 1)
        return QStringLiteral("Type");
    return QVariant();
}

Qt::ItemFlags SceneGraphModel::flags(const QModelIndex& index) const
{
    // The invalid index stands for the root, which is no item: Qt's item views and their model
    // checks expect no flags for it.
    return index.isValid() ? kItemFlags : Qt::ItemFlags();
}

QStringList SceneGraphModel::mimeTypes() const
{
    return QStringList(QString::fromLatin1(kSceneNodeMimeType));
}

QMimeData* SceneGraphModel::mimeData(const QModelIndexList& indexes) const
{
    if (indexes.isEmpty())
        return nullptr;
    // Dragging a row passes one index per column, all with the same UID, so the first is enough.
    // The caller takes ownership of the returned object.
    const QModelIndex& first = indexes.first();
    auto* mime = new QMimeData;
    mime->setData(QString::fromLatin1(kSceneNodeUIDMimeFormat), encodeSceneNodeUID(uidOf(first)));
    mime->setText(data(first, Qt::DisplayRole).toString());
    return mime;
}

// Pass a model whose identifiers are UIDs, not a proxy in front of it. In the flat scene model
// each nested call finds no rows, so the search is a plain walk down the list.
QModelIndex findIndexByUID(const QAbstractItemModel* model, const QModelIndex& parent,
                           Vestra::SceneNodeUID uid)
{
    if (!model)
        return QModelIndex();
    const int n = model->rowCount(parent);
    for (int row = 0; row < n; ++row)
    {
        const QModelIndex index = model->index(row, 0, parent);
        if (!index.isValid())
            continue;
        if (uidOf(index) == uid)
            return index;
        const QModelIndex below = findIndexByUID(model, index, uid);
        if (below.isValid())
            return below;
    }
    return QModelIndex();
}
