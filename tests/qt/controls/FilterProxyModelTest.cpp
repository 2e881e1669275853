/*
 * Checks which rows a FilterProxyModel lets through, by the type code in the third column and by a
 * text sought in the name. Most tests run on a plain item model holding one row for each type
 * code, where they set switches and text, invalidate the proxy and compare the visible names. The
 * setters only store their value, so the proxy must be invalidated before the rows are read. The
 * last test puts the proxy over a real scene-graph model from which a node has vanished.
 */
#include "qt/controls/FilterProxyModel.h"

#include "qt/controls/SceneGraphModel.h"
#include "tests/qt/controls/SceneGraphFixtures.h"

#include <QStandardItemModel>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace
{

// A pointer to a member function, so that the switches can sit in a table and be called in a loop.
typedef void (FilterProxyModel::*Setter)(bool);

struct Kind
{
    Setter setter;
    int code;
};

// The order matters: the cases below name a switch by its index here, so 2 is materials and 6 is
// media. Codes 0, 9, 12, 13, 15, 16 and 17 have no switch.
const Kind kKinds[] = {
    {&FilterProxyModel::setShowCameras, 1},
    {&FilterProxyModel::setShowRenderSettings, 2},
    {&FilterProxyModel::setShowMaterials, 3},
    {&FilterProxyModel::setShowMeshes, 4},
    {&FilterProxyModel::setShowObjects, 5},
    {&FilterProxyModel::setShowSpheres, 6},
    {&FilterProxyModel::setShowMedia, 7},
    {&FilterProxyModel::setShowToneMapping, 8},
    {&FilterProxyModel::setShowBackgroundSettings, 10},
    {&FilterProxyModel::setShowMetadata, 11},
    {&FilterProxyModel::setShowScatter, 14},
};

// A source shaped like the scene-graph model: name, type name, type code as display values.
// One row per type code 0-17 named "<code> <tag>", and the three materials of the filter's own
// example.
class FilterProxyModelTest : public ::testing::Test
{
protected:
    FilterProxyModelTest() : source(0, 3)
    {
        // Even codes are named "Item" and odd ones "Node", so a text can select across kinds:
        // "node" finds 9, 13, 15 and 17 among the kinds without a switch.
        for (int code = 0; code <= 17; ++code)
            addRow(QString::number(code) + (code % 2 ? " Node" : " Item"), code);
        addRow("Material 2", 3);
        addRow("Matte", 3);
        addRow("Glass", 3);
        addRow("100% [a].*", 15);
        proxy.setSourceModel(&source);
    }

    // The code is stored as a number under the display role, where the filter looks for it. The
    // three items make up one row of the source.
    void addRow(const QString& name, int code)
    {
        auto* type = new QStandardItem;
        type->setData(code, Qt::DisplayRole);
        source.appendRow({new QStandardItem(name), new QStandardItem("type"), type});
    }

    // Invalidates first so that the latest switches and text take effect. The result is a set, so
    // row order does not count. The names in the source are all different, so no row is lost in
    // it.
    std::set<QString> shown()
    {
        proxy.invalidate();
        std::set<QString> out;
        for (int row = 0; row < proxy.rowCount(); ++row)
            out.insert(proxy.index(row, 0).data().toString());
        return out;
    }

    std::set<QString> allNames() const
    {
        std::set<QString> out;
        for (int row = 0; row < source.rowCount(); ++row)
            out.insert(source.index(row, 0).data().toString());
        return out;
    }

    void showAll(bool show)
    {
        for (const Kind& k : kKinds)
            (proxy.*k.setter)(show);
    }

    QStandardItemModel source;
    FilterProxyModel proxy;
};

} // namespace

TEST_F(FilterProxyModelTest, EachKindSwitchHidesItsOwnTypeCodeOnly)
{
    EXPECT_EQ(shown(), allNames());
    for (const Kind& k : kKinds)
    {
        showAll(true);
        (proxy.*k.setter)(false);
        // Worked out from the source's own codes, so the extra material rows must disappear
        // together with "3 Node".
        std::set<QString> expected;
        for (int row = 0; row < source.rowCount(); ++row)
            if (source.index(row, 2).data().toInt() != k.code)
                expected.insert(source.index(row, 0).data().toString());
        EXPECT_EQ(shown(), expected) << "switch of type code " << k.code;
    }
}

TEST_F(FilterProxyModelTest, KindsAndTextsTogether)
{
    struct Case
    {
        const char* name;
        bool all_kinds;            // every switch on, else every switch off ...
        std::vector<int> switched; // ... except these, which take the other state
        QString text;
        std::set<QString> expected;
    };
    // The rows whose type code has no switch. They stay visible when every switch is off.
    const std::set<QString> flagless = {"0 Item", "9 Node", "12 Item", "13 Node", "15 Node",
                                        "16 Item", "17 Node", "100% [a].*"};
    const Case cases[] = {
        {"upper-case text is lowered", true, {}, "MAT", {"Material 2", "Matte"}},
        {"text in any case", true, {}, "mAt", {"Material 2", "Matte"}},
        {"material switch off beats the text", true, {2}, "MAT", {}},
        {"every switch off leaves the flagless kinds", false, {}, "", flagless},
        {"flagless kinds still answer to the text", false, {}, "node",
         {"9 Node", "13 Node", "15 Node", "17 Node"}},
        {"one kind on among none", false, {6}, "", [&] {
             std::set<QString> s = flagless;
             s.insert("7 Node");
             return s;
         }()},
        {"the text is plain, not a pattern", true, {}, "[a].*", {"100% [a].*"}},
        {"a percent sign is a character", true, {}, "0%", {"100% [a].*"}},
        {"no match", true, {}, "zzz", {}},
    };
    for (const Case& c : cases)
    {
        showAll(c.all_kinds);
        // Each listed switch takes the state opposite to the rest: {2} with all on hides the
        // materials, {6} with all off shows "7 Node" only.
        for (int k : c.switched)
            (proxy.*kKinds[k].setter)(!c.all_kinds);
        proxy.setFilterText(c.text);
        EXPECT_EQ(shown(), c.expected) << c.name;
    }
}

TEST_F(FilterProxyModelTest, SettersWaitForTheNextInvalidation)
{
    // Reading the count first makes the proxy build its row mapping. The setters below must then
    // leave that mapping as it is.
    EXPECT_EQ(proxy.rowCount(), source.rowCount());
    proxy.setShowMaterials(false);
    proxy.setFilterText("Matte");
    EXPECT_EQ(proxy.rowCount(), source.rowCount());
    // Empty, because "Matte" is a material and both conditions have to hold.
    EXPECT_EQ(shown(), std::set<QString>());
}

TEST(FilterProxyModelGoneNodeTest, AGoneNodeReadsTypeZeroAndPassesOnlyAnEmptyText)
{
    guitest::RootRef root = guitest::makePanelScene();
    SceneGraphModel model(root);
    FilterProxyModel proxy;
    proxy.setSourceModel(&model);
    // The node is taken out of the root without the model being told, so the model keeps a row
    // whose node is gone.
    ASSERT_TRUE(guitest::removeNode(*root, root->nodes[1]->getUID())); // "Material 2"

    // Every switch off: only type 0 (the gone row) and the section plane pass.
    for (const Kind& k : kKinds)
        (proxy.*k.setter)(false);
    proxy.invalidate();
    ASSERT_EQ(proxy.rowCount(), 2);
    // The first visible row maps back to source row 1, the place of the removed node.
    EXPECT_EQ(proxy.mapToSource(proxy.index(0, 0)).row(), 1);
    EXPECT_EQ(proxy.index(0, 0).data(), QVariant());
    EXPECT_EQ(proxy.index(1, 0).data(), "Cut");

    // Any text hides it, even one that its old name contained.
    proxy.setFilterText("Mat");
    proxy.invalidate();
    EXPECT_EQ(proxy.rowCount(), 0);
    // Matches "Cut" whatever the letter case, while the gone row has no name in which a text could
    // be found.
    proxy.setFilterText("c");
    proxy.invalidate();
    ASSERT_EQ(proxy.rowCount(), 1);
    EXPECT_EQ(proxy.index(0, 0).data(), "Cut");
}
