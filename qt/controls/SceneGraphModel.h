#pragma once

#include "api/host/Reference.h"
#include "api/scene/SceneNode.h"
#include "api/scene/SceneNodeRoot.h"

#include <QAbstractItemModel>
#include <QByteArray>
#include <QStringList>

#include <cstdint>
#include <vector>

class QMimeData;

// The format a list view announces for dragged scene nodes, and the one under which the node's
// UID travels. Readers test for and read the second only.
extern const char* const kSceneNodeMimeType;       // "vestra/scenenode"
extern const char* const kSceneNodeUIDMimeFormat;  // "vestra/scenenodeuid"

// The only writer and reader of a dragged node's UID: 4 bytes, the UID as an unsigned 32-bit
// integer in the host's byte order (byte 0 holds bits 0 to 7 on x86-64). A payload may come from
// another program: fewer than 4 bytes read as -1 (no node), bytes after the fourth are ignored.
QByteArray encodeSceneNodeUID(Vestra::SceneNodeUID uid);
int32_t decodeSceneNodeUID(const QByteArray& bytes);

// The nodes of one scene graph as a flat, read-only table: one row per node of the root's node
// list, in list order (the root itself is no row), three columns: the name, the type name and
// the type code. Each index carries its node's UID as its internal identifier. Every row can be
// dragged out as a reference to its node, the drag's text being the dragged cell's text.
//
// The row list is the root's node list as it was at construction or at the last reset(): rows
// added or removed behind a proxy model would otherwise leave the proxy's mapping pointing at
// rows that are no longer there. Names and type names are read from the graph whenever a view
// asks, so a renamed node shows its new name at the next repaint, and a row whose node has left
// the root shows nothing. Everything runs on the GUI thread and reads the graph without the
// root's mutex: the graph's writers on that thread cannot interleave with it.
class SceneGraphModel : public QAbstractItemModel
{
public:
    explicit SceneGraphModel(const Vestra::Reference<Vestra::SceneNodeRoot>& root,
                             QObject* parent = nullptr);
    ~SceneGraphModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    // Null for an empty list, so that no drag starts; otherwise the first index's node only.
    QMimeData* mimeData(const QModelIndexList& indexes) const override;

    // Takes the root's node list afresh as the rows, announcing a reset to the views.
    void reset();

private:
    void readRows();

    Vestra::Reference<Vestra::SceneNodeRoot> root;
    std::vector<Vestra::SceneNodeUID> rows;
};

// The first index under parent, in depth-first order, whose internal identifier's low 32 bits
// equal the UID; the invalid index when there is none.
QModelIndex findIndexByUID(const QAbstractItemModel* model, const QModelIndex& parent,
                           Vestra::SceneNodeUID uid);
