/*
 * Checks the table model behind the scene-graph panel against the root it displays: its cells,
 * headers, flags, drag data and lookup by UID. The tests change the root directly, without telling
 * the model, because the model fixes its rows at a reset yet reads names and types from the nodes
 * when asked. A removed node therefore leaves a blank row until the next reset. The last test runs
 * the whole panel, with its filter proxy, through random edits under Qt's model checks.
 */
#include "qt/controls/SceneGraphModel.h"

#include "api/scene/SceneNodeRoot.h"
#include "qt/controls/FilterProxyModel.h"
#include "qt/controls/SceneGraphWidget.h"
#include "qt/shell/Theme.h"
#include "tests/qt/controls/SceneGraphFixtures.h"
#include "tests/qt/support/GuiTestEnvironment.h"

#include <QAbstractItemModelTester>
#include <QMimeData>
#include <QTreeView>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

using guitest::addNode;
using guitest::RootRef;

namespace
{

// Lets expected payloads be written as numbers; values up to 0xFF become one byte each, zeros
// included, which a string literal would make awkward.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

// What the model's display role shows for each row and column, row by row.
std::vector<std::vector<QVariant>> shownTable(const QAbstractItemModel& model)
{
    std::vector<std::vector<QVariant>> out;
    for (int row = 0; row < model.rowCount(); ++row)
    {
        std::vector<QVariant> cells;
        for (int column = 0; column < model.columnCount(); ++column)
            cells.push_back(model.index(row, column).data());
        out.push_back(cells);
    }
    return out;
}

// The model keeps each row's UID as the index's internal id, so this reads rows without touching
// their nodes and works for removed ones too.
std::vector<Vestra::SceneNodeUID> rowUIDs(const QAbstractItemModel& model)
{
    std::vector<Vestra::SceneNodeUID> out;
    for (int row = 0; row < model.rowCount(); ++row)
        out.push_back(Vestra::SceneNodeUID(model.index(row, 0).internalId()));
    return out;
}

// The counterpart of rowUIDs, taken from the root itself; equal results mean the same nodes in the
// same order. Expects no null entry in the list.
std::vector<Vestra::SceneNodeUID> listedUIDs(const Vestra::SceneNodeRoot& root)
{
    std::vector<Vestra::SceneNodeUID> out;
    for (const Vestra::SceneNodeRef& node : root.nodes)
        out.push_back(node->getUID());
    return out;
}

} // namespace

TEST(SceneGraphModelTest, RowsAreTheRootsNodesInListOrderWithNameTypeNameAndCode)
{
    RootRef root = new Vestra::SceneNodeRoot();
    addNode(*root, 15, "Cut");
    addNode(*root, 1, "Camera");
    addNode(*root, 3, "Matte");
    addNode(*root, 16, "Curve");
    SceneGraphModel model(root);

    const std::vector<std::vector<QVariant>> expected = {
        {"Cut", "Section Plane", 15},
        {"Camera", "Camera", 1},
        {"Matte", "Material", 3},
        // Code 16 has no display name of its own.
        {"Curve", "Unknown type", 16},
    };
    EXPECT_EQ(shownTable(model), expected);
    // Comparing QVariants may convert between types, so the table comparison alone would not prove
    // that the code is stored as an integer.
    EXPECT_EQ(model.index(3, 2).data().type(), QVariant::Int);
    // Every column of a row carries its node's UID; the root (UID 0) is no row.
    EXPECT_EQ(rowUIDs(model), listedUIDs(*root));
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 3; ++column)
            EXPECT_EQ(model.index(row, column).internalId(), model.index(row, 0).internalId());
    EXPECT_EQ(model.columnCount(), 3);

    RootRef empty = new Vestra::SceneNodeRoot();
    SceneGraphModel empty_model(empty);
    EXPECT_EQ(empty_model.rowCount(), 0);
    EXPECT_EQ(empty_model.columnCount(), 3);
    EXPECT_FALSE(empty_model.index(0, 0).isValid());
}

TEST(SceneGraphModelTest, TheTableIsFlatAndBounded)
{
    RootRef root = guitest::makePanelScene();
    SceneGraphModel model(root);
    const QModelIndex row = model.index(1, 0);
    ASSERT_TRUE(row.isValid());
    // No row has children and no index has a parent, which is what makes a tree view show a flat
    // list.
    EXPECT_EQ(model.rowCount(row), 0);
    EXPECT_FALSE(model.parent(row).isValid());
    EXPECT_FALSE(model.index(0, 0, row).isValid());
    // The scene has six rows and three columns, so each pair lies one step outside one edge.
    for (const auto& [r, c] : std::vector<std::pair<int, int>>{{-1, 0}, {6, 0}, {0, 3}, {0, -1}})
        EXPECT_FALSE(model.index(r, c).isValid()) << r << ", " << c;
    EXPECT_EQ(model.data(QModelIndex()), QVariant());
    EXPECT_EQ(model.data(QModelIndex(), Qt::ToolTipRole), QVariant());
}

TEST(SceneGraphModelTest, HeadersToolTipsAndFlags)
{
    RootRef root = guitest::makePanelScene();
    SceneGraphModel model(root);
    struct Header
    {
        int section;
        Qt::Orientation orientation;
        int role;
        QVariant expected;
    };
    const Header headers[] = {
        {0, Qt::Horizontal, Qt::DisplayRole, "Object"},
        {1, Qt::Horizontal, Qt::DisplayRole, "Type"},
        {2, Qt::Horizontal, Qt::DisplayRole, QVariant()},
        {0, Qt::Horizontal, Qt::ToolTipRole, QVariant()},
        {0, Qt::Vertical, Qt::DisplayRole, QVariant()},
        {1, Qt::Vertical, Qt::DisplayRole, QVariant()},
    };
    for (const Header& h : headers)
        EXPECT_EQ(model.headerData(h.section, h.orientation, h.role), h.expected)
            << h.section << " " << h.orientation << " " << h.role;

    // A row whose node has gone keeps its tool tips.
    const Vestra::SceneNodeUID gone = root->nodes[2]->getUID();
    ASSERT_TRUE(guitest::removeNode(*root, gone));
    // The model was not reset, so this still visits six rows, the removed one among them; tool
    // tips depend on the column alone.
    for (int row = 0; row < model.rowCount(); ++row)
    {
        EXPECT_EQ(model.index(row, 0).data(Qt::ToolTipRole), "The object's name.");
        EXPECT_EQ(model.index(row, 1).data(Qt::ToolTipRole), "The object's type.");
        EXPECT_EQ(model.index(row, 2).data(Qt::ToolTipRole), QVariant());
        for (int column = 0; column < 3; ++column)
        {
            // 37 = 32 + 4 + 1: enabled, draggable and selectable. Neither editable (2) nor a drop
            // target (8), and the removed node's row is no exception.
            EXPECT_EQ(int(model.flags(model.index(row, column))), 37);
            for (int role : {Qt::EditRole, Qt::DecorationRole, Qt::UserRole})
                EXPECT_EQ(model.index(row, column).data(role), QVariant()) << role;
        }
    }
    // The root stands behind the invalid index and is no item.
    EXPECT_EQ(int(model.flags(QModelIndex())), 0);
    EXPECT_EQ(model.mimeTypes(), QStringList{"vestra/scenenode"});
}

TEST(SceneGraphModelTest, NamesAreReadLiveAndAGoneNodeShowsNothing)
{
    RootRef root = guitest::makePanelScene();
    SceneGraphModel model(root);
    // Renaming the node sends the model no signal, yet the next read shows the new name, because
    // the model stores none.
    root->nodes[4]->setName(Vestra::String("Teapot 2"));
    EXPECT_EQ(model.index(4, 0).data(), "Teapot 2");

    // The UID is passed by value, so it stays usable while the node it was read from is released.
    ASSERT_TRUE(guitest::removeNode(*root, root->nodes[4]->getUID()));
    // The row stays until a reset and shows nothing; the others are unchanged.
    ASSERT_EQ(model.rowCount(), 6);
    for (int column = 0; column < 3; ++column)
        EXPECT_EQ(model.index(4, column).data(), QVariant());
    EXPECT_EQ(model.index(5, 0).data(), "Cut");

    // Only now are the rows built anew from the root's list, and the blank one disappears.
    model.reset();
    EXPECT_EQ(model.rowCount(), 5);
    EXPECT_EQ(rowUIDs(model), listedUIDs(*root));
}

TEST(SceneGraphModelTest, TheDragCarriesTheFirstNodesUIDInFourNativeBytesAndItsText)
{
    RootRef root = new Vestra::SceneNodeRoot();
    // Fixes the numbering so that the nodes get UIDs 5 and 6 and the payload bytes below are known
    // in advance.
    root->setNextUID(5);
    addNode(*root, 3, "Matte");
    addNode(*root, 4, "Teapot");
    SceneGraphModel model(root);
    ASSERT_EQ(root->nodes[0]->getUID(), 5u);
    ASSERT_EQ(root->nodes[1]->getUID(), 6u);

    struct Case
    {
        QModelIndexList indexes;
        QByteArray uid;
        QString text;
    };
    // The first index decides both parts: its node gives the UID, its own cell gives the text, so
    // dragging from the type column carries "Material". Bytes are expected lowest first, as on a
    // little-endian machine.
    const Case cases[] = {
        {{model.index(0, 0)}, bytes({5, 0, 0, 0}), "Matte"},
        {{model.index(0, 1)}, bytes({5, 0, 0, 0}), "Material"},
        {{model.index(1, 0), model.index(0, 0)}, bytes({6, 0, 0, 0}), "Teapot"},
        {{model.index(0, 0), model.index(1, 0), model.index(1, 1)}, bytes({5, 0, 0, 0}), "Matte"},
    };
    for (const Case& c : cases)
    {
        // mimeData hands over ownership of the object, so it is held in a smart pointer.
        std::unique_ptr<QMimeData> mime(model.mimeData(c.indexes));
        ASSERT_TRUE(mime);
        EXPECT_EQ(mime->data("vestra/scenenodeuid"), c.uid);
        EXPECT_EQ(mime->text(), c.text);
        EXPECT_FALSE(mime->hasFormat("vestra/scenenode"));
    }
    // Nothing to drag gives no object at all, not an empty one.
    EXPECT_EQ(model.mimeData({}), nullptr);
    // An index of no model: the UID of its identifier and no text.
    std::unique_ptr<QMimeData> loose(model.mimeData({QModelIndex()}));
    ASSERT_TRUE(loose);
    EXPECT_EQ(loose->text(), "");
}

TEST(SceneGraphModelTest, PayloadBytesDecodeToAUIDOrMinusOne)
{
    struct Case
    {
        QByteArray payload;
        int32_t uid;
    };
    // Fewer than four bytes decode to -1, and bytes after the fourth are ignored: 07 01 00 00 is
    // 0x107 whatever follows. Four 0xFF bytes also read as -1, so that UID cannot be told from a
    // failure.
    const Case cases[] = {
        {QByteArray(), -1},
        {bytes({5}), -1},
        {bytes({5, 0, 0}), -1},
        {bytes({5, 0, 0, 0}), 5},
        {bytes({0x07, 0x01, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}), 0x107},
        {bytes({0x78, 0x56, 0x34, 0x12}), 0x12345678},
        {bytes({0xFF, 0xFF, 0xFF, 0xFF}), -1},
        {bytes({0, 0, 0, 0}), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decodeSceneNodeUID(c.payload), c.uid) << c.payload.toHex().constData();

    EXPECT_EQ(encodeSceneNodeUID(5), bytes({5, 0, 0, 0}));
    // 0x80000000 and above turn negative in the signed result and come back unchanged by the cast.
    // The list stops at 0xFFFFFFFE, since one more would be the value for "no UID".
    for (Vestra::SceneNodeUID uid : {0u, 1u, 255u, 256u, 0x12345678u, 0x80000000u, 0xFFFFFFFEu})
        EXPECT_EQ(Vestra::SceneNodeUID(decodeSceneNodeUID(encodeSceneNodeUID(uid))), uid);
}

TEST(SceneGraphModelTest, FindIndexByUIDFindsTheRowOrNothing)
{
    RootRef root = guitest::makePanelScene();
    SceneGraphModel model(root);
    for (int row = 0; row < 6; ++row)
    {
        // The search begins at the invalid index, meaning the top level, and returns the first
        // column's index.
        const QModelIndex found = findIndexByUID(&model, QModelIndex(), root->nodes[row]->getUID());
        EXPECT_EQ(found.row(), row);
        EXPECT_EQ(found.column(), 0);
    }
    // Not found is an invalid index in three cases: a UID no node has, the root's own UID, which
    // is no row, and a null model.
    EXPECT_FALSE(findIndexByUID(&model, QModelIndex(), 999).isValid());
    EXPECT_FALSE(findIndexByUID(&model, QModelIndex(), Vestra::ROOT_UID).isValid());
    EXPECT_FALSE(findIndexByUID(nullptr, QModelIndex(), 1).isValid());
}

TEST(SceneGraphModelTest, NamesFromAFileShowAsWritten)
{
    const std::string long_name(10000, 'x');
    // A very long name, UTF-8 beyond ASCII, characters that printf or QString::arg would replace,
    // a line break and an empty name.
    const std::string names[] = {long_name, "Gl\xC3\xA4ser \xE2\x80\x94 \xCE\xA9", "100% %s %1",
                                 "two\nlines", ""};
    RootRef root = new Vestra::SceneNodeRoot();
    for (const std::string& name : names)
        addNode(*root, 3, name);
    SceneGraphModel model(root);
    for (int row = 0; row < 5; ++row)
        EXPECT_EQ(model.index(row, 0).data().toString(), QString::fromStdString(names[row]));

    QTreeView view;
    view.setModel(&model);
    view.resize(300, 200);
    // Grabbing the viewport makes the view really paint these names, which reading the model does
    // not do.
    EXPECT_FALSE(view.viewport()->grab().isNull());
}

// The model and the proxy stay consistent, by Qt's own checks, through a panel's whole use:
// nodes added and removed at random, each change followed by a refilter, and filter changes in
// between. Before a refilter, the gone node's row stays and shows nothing.
TEST(SceneGraphModelTest, ModelAndProxyPassQtsChecksThroughRandomEdits)
{
    // The stripes a filter that hides everything shows come from the theme's folder.
    Theme::setCurrentTheme("default", (guitest::resourcesDir() + "/config/themes/default").toStdString());
    RootRef root = guitest::makePanelScene();
    SceneGraphWidget panel;
    panel.setRoot(root);
    auto* proxy = qobject_cast<QSortFilterProxyModel*>(panel.sceneGraphTreeView->model());
    ASSERT_TRUE(proxy);
    QAbstractItemModel* source = proxy->sourceModel();
    ASSERT_TRUE(source);
    // One tester for each layer: the source reports its resets, the proxy must pass them on
    // correctly. Both are declared after the panel and so are destroyed before it.
    QAbstractItemModelTester source_tester(source,
                                           QAbstractItemModelTester::FailureReportingMode::Fatal);
    QAbstractItemModelTester proxy_tester(proxy,
                                          QAbstractItemModelTester::FailureReportingMode::Fatal);
    panel.resize(300, 400);

    // A fixed seed with plain remainders gives the same sequence on each run, so a failing step
    // can be repeated.
    std::mt19937 rng(20261219);
    const int32_t types[] = {1, 3, 4, 5, 7, 14, 15};
    const char* const texts[] = {"", "a", "mat", "Node 1", "zz"};
    int removals = 0;
    for (int step = 0; step < 50; ++step)
    {
        // With an empty list there is nothing to remove, so the step adds a node and does not draw
        // a number for the choice.
        const bool remove = root->nodes.size() > 0 && (rng() % 2 == 0);
        if (remove)
        {
            const size_t victim = rng() % root->nodes.size();
            const Vestra::SceneNodeUID uid = root->nodes[victim]->getUID();
            const int shown_before = proxy->rowCount();
            ASSERT_TRUE(guitest::removeNode(*root, uid));
            // Counted so that the end of the test can tell whether removal was exercised at all.
            ++removals;
            // The views keep working on the old rows; the gone one shows nothing.
            const QModelIndex row = findIndexByUID(source, QModelIndex(), uid);
            ASSERT_TRUE(row.isValid());
            for (int column = 0; column < 3; ++column)
                EXPECT_EQ(source->index(row.row(), column).data(), QVariant());
            // The proxy has not been told of the removal either, so it keeps its row count until
            // the refilter below.
            EXPECT_EQ(proxy->rowCount(), shown_before);
            for (int r = 0; r < proxy->rowCount(); ++r)
                proxy->index(r, 0).data();
            // Paints the tree while it may still show the removed node's row, the moment when a
            // view could reach for a node that is gone.
            EXPECT_FALSE(panel.sceneGraphTreeView->viewport()->grab().isNull());
        }
        else
        {
            addNode(*root, types[rng() % 7], "Node " + std::to_string(step));
        }
        panel.refilter();
        // Compares the source and not the proxy, so it holds whatever filter is active.
        ASSERT_EQ(rowUIDs(*source), listedUIDs(*root)) << "step " << step;

        // The two filters change in different rhythms: the text at steps 3, 10, 17 and so on, the
        // materials button at 5, 16, 27, 38 and 49. Both change at step 38.
        if (step % 7 == 3)
            panel.textFilter->searchBoxLineEdit->setText(texts[rng() % 5]);
        if (step % 11 == 5)
            panel.quickFilterMaterials->toggle();
        // Every shown row is a listed node that passes the filter.
        for (int r = 0; r < proxy->rowCount(); ++r)
            EXPECT_TRUE(proxy->index(r, 0).data().isValid());
    }
    // Guards the test itself: with few removals the checks on blank rows would have passed almost
    // unused.
    EXPECT_GT(removals, 10);
    Theme::setCurrentTheme("default", "");
}
