// The render-queue model: what each cell shows (the progress text against the item's, the
// scene's and the queue's limits, the icons), the row drag payload, and drops.

#include "qt/controls/RenderQueueModel.h"

#include "api/scene/SceneNodeRenderSettings.h"
#include "driver/RenderQueue.h"
#include "tests/qt/support/DragDrop.h"
#include "tests/qt/support/GuiTestEnvironment.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QImage>
#include <QMimeData>
#include <QPixmap>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using Vestra::SceneNodeRenderSettings;
using Vestra::SceneNodeRenderSettingsRef;

namespace
{

// Bytes written as hexadecimal digits, spaces between the integers for reading.
QByteArray hex(const char* digits)
{
    // The spaces are removed first so that digit pairs are all that reach fromHex: "00000003
    // 00000102" gives eight bytes, two big-endian integers.
    return QByteArray::fromHex(QByteArray(digits).replace(' ', ""));
}

// A queue of the scenes a.vrs, b.vrs, ... under /scenes, the first one current.
class RenderQueueModelTest : public ::testing::Test
{
protected:
    // The model is built on the address of the queue before any scene is in it; refill then adds a
    // to e and resets the model, so each test starts from "abcde".
    RenderQueueModelTest() : model(&queue, nullptr) { refill(5); }

    void refill(int n)
    {
        // The queue is edited directly here, which the model does not learn of by itself. The
        // reset at the end is what makes its rows match again, so it has to follow the last
        // addScene.
        queue.clear();
        for (int i = 0; i < n; ++i)
            queue.addScene("/scenes/" + std::string(1, char('a' + i)) + ".vrs", 1, -1, -1);
        model.reset();
    }

    // Runs also when a failed ASSERT leaves a test early, so a test that changes the working
    // directory cannot affect the next one.
    ~RenderQueueModelTest() override { QDir::setCurrent(previous_current); }

    // The scene names of the rows, in row order, as the model shows them.
    std::string shownOrder() const
    {
        // One letter per row is enough because refill gives every scene a one-letter name: "a.vrs"
        // adds "a". Scenes added by hand need a distinct first letter too.
        std::string out;
        for (int row = 0; row < model.rowCount(); ++row)
            out += model.index(row, 1).data().toString().left(1).toStdString();
        return out;
    }

    QString progress(int row) const { return model.index(row, 3).data().toString(); }

    // The row whose column 0 shows the current marker; -1 when none does, -2 when several do.
    int markedRow() const
    {
        // The first marked row replaces -1 and any further one turns the result into -2, which
        // then stays: markers on rows 0 and 2 give -1, 0, -2.
        int marked = -1;
        for (int row = 0; row < model.rowCount(); ++row)
            if (!model.index(row, 0).data(Qt::DecorationRole).value<QIcon>().isNull())
                marked = marked == -1 ? row : -2;
        return marked;
    }

    // Wraps raw bytes under the queue's own format, so that drops can be tried with payloads
    // mimeData would not write, such as three bytes or a negative row. The caller owns the result.
    std::unique_ptr<QMimeData> payload(const QByteArray& data) const
    {
        auto mime = std::make_unique<QMimeData>();
        mime->setData(kQueueItemMimeType, data);
        return mime;
    }

    // Must stay declared above the model, which holds a pointer to it: members are built in this
    // order and destroyed in reverse.
    RenderQueue queue;
    RenderQueueModel model;
    // Read while the fixture is built, before a test body can change the directory.
    QString previous_current = QDir::currentPath();
};

} // namespace

TEST_F(RenderQueueModelTest, StaysConsistentThroughAddsRemovalsMovesAndDrops)
{
    // Listens to the model's signals for the whole test and aborts on the first inconsistency, so
    // the calls below are checked even where no EXPECT follows them.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    queue.addScene("/scenes/f.vrs", 1, -1, -1);
    model.reset();
    EXPECT_EQ(shownOrder(), "abcdef");
    // Takes out b and c. refreshAll then runs before the reset, when the queue has already shrunk
    // from six items to four.
    queue.removeItems({1, 2});
    model.refreshAll();
    model.reset();
    EXPECT_EQ(shownOrder(), "adef");
    // The destination is counted before the row is taken out, and the row goes in front of it.
    // Moving 3 to 0 turns "adef" into "fade"; moving 0 to 2 then puts f in front of d, giving
    // "afde".
    model.moveItem(3, 0);
    model.moveItem(0, 2);
    EXPECT_EQ(shownOrder(), "afde");
    // Row and column -1 with a valid parent mean a drop onto that item: e, at row 3, goes in front
    // of f, at row 1.
    EXPECT_TRUE(guitest::dropItems(model, {model.index(3, 0)}, model, Qt::MoveAction, -1, -1,
                                   model.index(1, 0)));
    EXPECT_EQ(shownOrder(), "aefd");
    model.refreshRow(int(queue.getCurrentIndex()));
    // With the queue emptied, both refresh calls must cope with a table that has no rows,
    // including a request for row 0.
    queue.clear();
    model.reset();
    model.refreshAll();
    model.refreshRow(0);
    EXPECT_EQ(model.rowCount(), 0);
}

TEST_F(RenderQueueModelTest, TheProgressTextTakesTheItemsTheScenesAndTheOverridesLimits)
{
    struct Case
    {
        const char* what;
        int row; // row 0 is the current item
        // A negative number means no limit. 0 is a real limit and is shown as "3.5 / 0.0 s".
        double halt_spp, halt_time;
        int status;
        bool scene_spp, scene_time;       // the scene node sets 200 spp / 60 s
        bool unset_scene_values;          // the scene node holds 200 / 60 without setting them
        bool override_spp, override_time; // the queue sets 50 spp / 30 s
        const char* expected;
    };
    // For samples, the queue's override beats the item's own limit, which is 100 against 50 below,
    // and an override also beats the scene's. The item's own limit beats the scene's, and the
    // scene's counts for the current item only. Samples and time are settled separately, so one
    // text can mix two sources.
    const Case cases[] = {
        {"queued without limits", 1, -1, -1, 0, false, false, false, false, false, "Not halting"},
        {"finished without limits", 1, -1, -1, 4, false, false, false, false, false,
         "12.0 spp, 3.5 s"},
        {"own limits", 1, 100, 60, 1, false, false, false, false, false,
         "12.0 / 100.0 spp, 3.5 / 60.0 s"},
        {"own spp limit", 1, 100, -1, 1, false, false, false, false, false, "12.0 / 100.0 spp"},
        {"own time limit of 0", 1, -1, 0, 1, false, false, false, false, false, "3.5 / 0.0 s"},
        {"scene time on the current item", 0, -1, -1, 0, false, true, false, false, false,
         "3.5 / 60.0 s (from scene)"},
        {"scene spp and time on the current item", 0, -1, -1, 1, true, true, false, false, false,
         "12.0 / 200.0 spp (from scene), 3.5 / 60.0 s (from scene)"},
        {"the item's own time beats the scene's", 0, -1, 90, 1, true, true, false, false, false,
         "12.0 / 200.0 spp (from scene), 3.5 / 90.0 s"},
        {"scene values on another item", 1, -1, -1, 0, true, true, false, false, false,
         "Not halting"},
        {"scene values the node does not set", 0, -1, -1, 0, false, false, true, false, false,
         "Not halting"},
        {"override spp on an item with its own", 1, 100, -1, 1, false, false, false, true, false,
         "12.0 / 50.0 spp"},
        {"override spp on the current item with the scene's", 0, -1, -1, 1, true, true, false, true,
         false, "12.0 / 50.0 spp, 3.5 / 60.0 s (from scene)"},
        {"override spp and time", 2, -1, -1, 0, false, false, false, true, true,
         "12.0 / 50.0 spp, 3.5 / 30.0 s"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A reference into the queue, so the writes below change the item itself. The text is
        // computed from it when asked for, with no reset in between.
        RenderQueueItem& item = *queue.getItem(size_t(c.row));
        item.halt_spp = c.halt_spp;
        item.halt_time = c.halt_time;
        item.setStatus(c.status, "x");
        item.samples_per_pixel = 12;
        item.render_time = 3.5;
        SceneNodeRenderSettingsRef scene = new SceneNodeRenderSettings();
        if (c.scene_spp)
            scene->halt_samples_per_pixel.set(200);
        if (c.scene_time)
            scene->halt_time.set(60);
        // Writing value directly, without set(), leaves a number in the node that does not count
        // as set, so the text must stay "Not halting".
        if (c.unset_scene_values)
        {
            scene->halt_samples_per_pixel.value = 200;
            scene->halt_time.value = 60;
        }
        model.setSceneRenderSettings(scene);
        // A fresh node for every case drops the overrides of the case before; without it a 50 spp
        // limit would carry over into later rows of the table.
        queue.getRenderSettings() = new SceneNodeRenderSettings();
        if (c.override_spp)
            queue.getRenderSettings()->halt_samples_per_pixel.set(50);
        if (c.override_time)
            queue.getRenderSettings()->halt_time.set(30);
        EXPECT_EQ(progress(c.row), c.expected);
    }
}

TEST_F(RenderQueueModelTest, WithoutSceneSettingsTheCurrentItemShowsNoSceneValues)
{
    SceneNodeRenderSettingsRef scene = new SceneNodeRenderSettings();
    scene->halt_time.set(60);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.setSceneRenderSettings(scene);
    // Setting the node must announce a change by itself, since the progress text of the current
    // item depends on it.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(progress(0), "0.0 / 60.0 s (from scene)");
    // A null reference takes the scene's limits away again, and the current item falls back to its
    // own, of which it has none.
    model.setSceneRenderSettings(SceneNodeRenderSettingsRef());
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(progress(0), "Not halting");
    // The model let go of the node.
    EXPECT_EQ(scene->getRefCount(), 1);
}

TEST_F(RenderQueueModelTest, CellsShowTheSceneFileTheStatusTextAndHeaders)
{
    // One path has backslashes and one has slashes; the cell shows what follows the last separator
    // of either kind, with non-ASCII letters intact.
    queue.getItem(1)->scene_path = "C:\\scènes\\Ω wide.vrs";
    queue.getItem(2)->scene_path = "/home/ä ö/Zürich.vrm";
    queue.getItem(2)->setStatus(5, "Échec : fichier « x » illisible");
    EXPECT_EQ(model.index(0, 1).data().toString(), "a.vrs");
    EXPECT_EQ(model.index(1, 1).data().toString(), QString::fromUtf8("Ω wide.vrs"));
    EXPECT_EQ(model.index(2, 1).data().toString(), QString::fromUtf8("Zürich.vrm"));
    EXPECT_EQ(model.index(0, 2).data().toString(), "Queued");
    EXPECT_EQ(model.index(2, 2).data().toString(),
              QString::fromUtf8("Échec : fichier « x » illisible"));
    EXPECT_FALSE(model.index(0, 0).data().isValid());
    EXPECT_FALSE(model.index(0, 1).data(Qt::ToolTipRole).isValid());
    EXPECT_FALSE(model.index(0, 2).data(Qt::DecorationRole).isValid());
    // Five scenes give rows 0 to 4, so row 5 is the first one outside.
    EXPECT_FALSE(model.index(5, 1).isValid());

    // An invalid QVariant stands for a section without a title, as for section 0, whose cells show
    // just the marker.
    const std::vector<QVariant> headers = {QVariant(), "Scene", "Status", "Progress", QVariant()};
    for (int section = 0; section < 5; ++section)
        EXPECT_EQ(model.headerData(section, Qt::Horizontal), headers[size_t(section)]) << section;
    EXPECT_FALSE(model.headerData(1, Qt::Vertical).isValid());
    EXPECT_FALSE(model.headerData(1, Qt::Horizontal, Qt::ToolTipRole).isValid());
}

TEST_F(RenderQueueModelTest, StatusCodesGiveTheirIconsAndTheMarkerFollowsTheCurrentItem)
{
    // loadIcons is given no path, so the resources directory is made current first. The fixture's
    // destructor puts the old one back.
    ASSERT_TRUE(QDir::setCurrent(guitest::resourcesDir()));
    // Before loadIcons every icon is null.
    EXPECT_TRUE(model.index(0, 1).data(Qt::DecorationRole).value<QIcon>().isNull());
    EXPECT_EQ(markedRow(), -1);
    model.loadIcons();
    // Both sides are converted to the same format because QImage compares the format as well as
    // the pixels.
    const auto image = [](const QIcon& icon)
    {
        return icon.pixmap(QSize(16, 16))
            .toImage()
            .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    };
    const auto file = [](const char* name)
    {
        return QImage(guitest::resourcesDir() + "/icons/" + name)
            .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    };
    // Codes 1 to 5 have a picture each. 0 and the codes outside the range, 6 and -1, share the
    // blank icon.
    const struct
    {
        int code;
        const char* icon; // null: the blank one
    } cases[] = {{0, nullptr},       {1, "rendering.png"}, {2, "paused.png"}, {3, "stopped.png"},
                 {4, "success.png"}, {5, "failure.png"},   {6, nullptr},      {-1, nullptr}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.code);
        queue.getItem(1)->setStatus(c.code, "x");
        const QIcon icon = model.index(1, 1).data(Qt::DecorationRole).value<QIcon>();
        // Once the icons are loaded, even a code without a picture gives an icon that is not null,
        // only transparent.
        ASSERT_FALSE(icon.isNull());
        if (c.icon)
        {
            ASSERT_FALSE(file(c.icon).isNull());
            EXPECT_EQ(image(icon), file(c.icon));
        }
        else
        {
            // QIcon may return a pixmap smaller than the one asked for, so the size is checked
            // before the pixels: the blank icon has to fill 32 by 32 itself.
            const QImage blank =
                icon.pixmap(QSize(32, 32)).toImage().convertToFormat(QImage::Format_ARGB32);
            EXPECT_EQ(blank.size(), QSize(32, 32));
            bool transparent = true;
            for (int y = 0; y < blank.height(); ++y)
                for (int x = 0; x < blank.width(); ++x)
                    transparent = transparent && blank.pixel(x, y) == 0u;
            EXPECT_TRUE(transparent);
        }
    }

    EXPECT_EQ(markedRow(), 0);
    EXPECT_EQ(image(model.index(0, 0).data(Qt::DecorationRole).value<QIcon>()),
              file("queue-current.png"));
    // The marker is the item's, not the row's.
    EXPECT_TRUE(
        guitest::dropItems(model, {model.index(0, 0)}, model, Qt::MoveAction, 4, 0, QModelIndex()));
    // The drop is in front of row 4, counted with a still at row 0. Once a is taken out, b, c and
    // d move up and a lands at row 3.
    EXPECT_EQ(shownOrder(), "bcdae");
    EXPECT_EQ(markedRow(), 3);
    model.moveItem(3, 0);
    EXPECT_EQ(markedRow(), 0);
    queue.setCurrentItem(queue.getItem(2));
    EXPECT_EQ(markedRow(), 2);
    // The current item is at row 2 of five, so after three steps no row is left to be current and
    // no marker is shown.
    queue.advance();
    queue.advance();
    queue.advance();
    EXPECT_EQ(markedRow(), -1);
}

TEST(RenderQueuePayloadTest, RowsAreBigEndianIntegersAndTheLastWholeOneIsRead)
{
    EXPECT_EQ(encodeQueueRows({}), QByteArray());
    // 258 is 0x102, and -2 is written in two's complement as fffffffe.
    EXPECT_EQ(encodeQueueRows({3, 258, -2}), hex("00000003 00000102 fffffffe"));
    // Too short a payload gives -1, and so does an encoded -1, so callers cannot tell the two
    // apart. With eleven bytes there are two whole integers, and the second, 7, is the result.
    const struct
    {
        QByteArray payload;
        int32_t row;
    } cases[] = {
        {QByteArray(), -1},
        {hex("000001"), -1},
        {hex("00000003"), 3},
        {hex("00000003 00000007"), 7},
        {hex("00000003 00000007 090909"), 7}, // a partial integer at the end is ignored
        {hex("7fffffff"), 2147483647},
        {hex("80000000"), -2147483647 - 1},
        {hex("ffffffff"), -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodeQueueRow(c.payload), c.row) << c.payload.toHex().toStdString();
}

TEST_F(RenderQueueModelTest, ADragOfOneRowWritesTheRowOncePerCell)
{
    EXPECT_EQ(model.mimeTypes(), QStringList("application/vestra.queue.item"));
    // A selected row is passed as one index per cell, hence the same row four times. Reading back
    // just the last integer makes the repetition harmless.
    const QModelIndexList cells = {model.index(2, 0), model.index(2, 1), model.index(2, 2),
                                   model.index(2, 3)};
    std::unique_ptr<QMimeData> drag(model.mimeData(cells));
    ASSERT_TRUE(drag);
    EXPECT_EQ(drag->formats(), QStringList("application/vestra.queue.item"));
    EXPECT_EQ(drag->data(kQueueItemMimeType), hex("00000002 00000002 00000002 00000002"));
    // Invalid indexes are skipped; an empty list gives an empty payload.
    std::unique_ptr<QMimeData> mixed(
        model.mimeData({model.index(1, 0), QModelIndex(), model.index(4, 3)}));
    EXPECT_EQ(mixed->data(kQueueItemMimeType), hex("00000001 00000004"));
    std::unique_ptr<QMimeData> none(model.mimeData({}));
    // With nothing to drag, the result is still an object that carries the format, with no bytes
    // in it.
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->hasFormat(kQueueItemMimeType));
    EXPECT_TRUE(none->data(kQueueItemMimeType).isEmpty());

    EXPECT_EQ(model.supportedDropActions(), Qt::MoveAction);
    EXPECT_TRUE(model.flags(model.index(0, 1)) & Qt::ItemIsDragEnabled);
    EXPECT_TRUE(model.flags(model.index(0, 1)) & Qt::ItemIsDropEnabled);
    // The invalid index stands for the area outside the items. It has to accept drops, or rows
    // could not be dropped between others or below the last one, but there is nothing in it to
    // drag.
    EXPECT_TRUE(model.flags(QModelIndex()) & Qt::ItemIsDropEnabled);
    EXPECT_FALSE(model.flags(QModelIndex()) & Qt::ItemIsDragEnabled);
}

TEST_F(RenderQueueModelTest, DropsMoveThePayloadsLastRowInFrontOfTheDestination)
{
    enum Parent
    {
        None,
        Row3,
        OtherModel
    };
    struct Case
    {
        const char* what;
        QByteArray payload;
        Qt::DropAction action;
        // Qt passes -1 for both when the drop is onto the parent itself, and the parent then
        // decides the destination.
        int row, column;
        Parent parent;
        // The return value of dropMimeData, which does not say whether a row moved: an ignored
        // action and an empty payload both return true and leave the order alone.
        bool accepted;
        const char* order;
    };
    const QByteArray row0 = encodeQueueRows({0, 0, 0, 0});
    // Destinations run from 0 to the row count: 5 means the end and 6 is refused. Source rows stop
    // at 4. Row 0 dropped at 0 or 1 stays where it is, since in front of row 1 is its own place. A
    // payload that decodes to -1 is accepted without a move, while -7 is refused as a row out of
    // range.
    const Case cases[] = {
        {"onto the item at row 3", row0, Qt::MoveAction, -1, -1, Row3, true, "bcade"},
        {"onto the empty area", row0, Qt::MoveAction, -1, -1, None, true, "bcdea"},
        {"between rows 3 and 4", row0, Qt::MoveAction, 4, 0, None, true, "bcdae"},
        {"after the last row", row0, Qt::MoveAction, 5, 0, None, true, "bcdea"},
        {"onto its own row", row0, Qt::MoveAction, 0, 0, None, true, "abcde"},
        {"just below itself", row0, Qt::MoveAction, 1, 0, None, true, "abcde"},
        {"up to the top", encodeQueueRows({4}), Qt::MoveAction, 0, -1, None, true, "eabcd"},
        {"several rows: the last one moves", encodeQueueRows({0, 0, 3, 3}), Qt::MoveAction, 0, 0,
         None, true, "dabce"},
        {"beside column 1", row0, Qt::MoveAction, 4, 1, None, false, "abcde"},
        {"a copy", row0, Qt::CopyAction, 4, 0, None, false, "abcde"},
        {"a link", row0, Qt::LinkAction, 4, 0, None, false, "abcde"},
        {"ignore", row0, Qt::IgnoreAction, 4, 0, None, true, "abcde"},
        {"an empty payload", QByteArray(), Qt::MoveAction, 4, 0, None, true, "abcde"},
        {"a payload of three bytes", hex("000000"), Qt::MoveAction, 4, 0, None, true, "abcde"},
        {"a row equal to the count", encodeQueueRows({5}), Qt::MoveAction, 0, 0, None, false,
         "abcde"},
        {"a row far outside", encodeQueueRows({0, 1000000}), Qt::MoveAction, 0, 0, None, false,
         "abcde"},
        {"a negative row", encodeQueueRows({-7}), Qt::MoveAction, 0, 0, None, false, "abcde"},
        {"a destination past the end", row0, Qt::MoveAction, 6, 0, None, false, "abcde"},
        {"a parent of another model", row0, Qt::MoveAction, -1, -1, OtherModel, false, "abcde"},
    };
    // A second model supplies an index that is valid in itself but belongs elsewhere; it must be
    // refused even though its row 0 exists here too.
    RenderQueue other_queue;
    other_queue.addScene("/x.vrs", 0, -1, -1);
    RenderQueueModel other(&other_queue, nullptr);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Puts back "abcde" with a as the current item, because the accepted cases change the
        // order.
        refill(5);
        // Made after refill, since a model reset invalidates the indexes taken before it.
        const QModelIndex parent = c.parent == Row3         ? model.index(3, 0)
                                   : c.parent == OtherModel ? other.index(0, 0)
                                                            : QModelIndex();
        // Created after refill too, so that it counts the signals of the drop alone.
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        // The payload is a temporary that is destroyed at the end of this statement, so the model
        // has to finish with it during the call.
        EXPECT_EQ(model.dropMimeData(payload(c.payload).get(), c.action, c.row, c.column, parent),
                  c.accepted);
        EXPECT_EQ(shownOrder(), c.order);
        // The current item stays current wherever it lands.
        EXPECT_EQ(queue.getCurrentItem()->scene_path, "/scenes/a.vrs");
        // The index must follow the item: for "bcade", a is found at position 3, and the queue has
        // to report 3 as well.
        EXPECT_EQ(queue.getCurrentIndex(), shownOrder().find('a'));
        // Every drop that names a row announces the table, also when nothing moved.
        if (c.accepted && c.action == Qt::MoveAction && decodeQueueRow(c.payload) != -1)
            EXPECT_EQ(changed.count(), 1);
        else
            EXPECT_EQ(changed.count(), 0);
    }

    // Another format is refused.
    QMimeData text;
    // The text looks like a row number, but it is the format that decides, not the content.
    text.setText("0");
    EXPECT_FALSE(model.dropMimeData(&text, Qt::MoveAction, 4, 0, QModelIndex()));
    // Null data gives false as well, with the same destination that a proper payload is accepted
    // for.
    EXPECT_FALSE(model.dropMimeData(nullptr, Qt::MoveAction, 4, 0, QModelIndex()));
}
