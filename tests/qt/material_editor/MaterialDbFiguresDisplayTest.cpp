// The material database windows at their working sizes: 30 online rows whose thumbnails are
// cached, a local search over 200 library rows, and reading a 30-entry search reply. The times
// are printed, not judged. It runs in the display program, whose sanitiser unwinds allocations
// the fast way: the offscreen program's slow unwinding would cost it more than the rows do.

#include "qt/material_editor/MaterialDBDialog.h"

#include "foundation/FileUtils.h"
#include "qt/material_editor/MaterialDbProtocol.h"
#include "qt/material_editor/MaterialLibrary.h"
#include "qt/material_editor/MaterialListNode.h"
#include "tests/qt/material_editor/MaterialDbFixtures.h"
#include "tests/qt/support/RunProgram.h"
#include "tests/qt/support/Wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cstdio>

using namespace materialdbtest;

TEST_F(MaterialDbTest, ThirtyCachedRowsTwoHundredLocalRowsAndAThirtyEntryReply)
{
    // 30 online rows, every thumbnail in the cache.
    const QString cache = MaterialListNode::onlineThumbnailCacheDir();
    const QByteArray png = imageBytes(QColor(10, 120, 200), "PNG", 150, 150);
    for (int id = 1; id <= 30; ++id)
    {
        QFile f(cache + QString("/mat_thumb_%1.png").arg(id));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(png);
    }
    QWidget list;
    auto* layout = new QVBoxLayout(&list);
    const double rows_ms = guitest::medianOfFiveMs(
        [&]
        {
            while (QLayoutItem* item = layout->takeAt(0))
            {
                delete item->widget();
                delete item;
            }
            for (int id = 1; id <= 30; ++id)
            {
                auto* row = new MaterialListNode(nullptr, "name", "description",
                                                 "http://127.0.0.1:1/files/a.pvrm", "maker",
                                                 "http://127.0.0.1:1/files/a.png", id, cache, true);
                row->setColours("rgb(50, 50, 50)", "rgb(38, 38, 38)");
                layout->addWidget(row, 0, Qt::AlignTop);
            }
        });
    ASSERT_EQ(layout->count(), 30);
    for (int i = 0; i < 30; ++i)
    {
        auto* row = static_cast<MaterialListNode*>(layout->itemAt(i)->widget());
        ASSERT_FALSE(showsWhitePlaceholder(row->smallImageLabel())) << i;
        ASSERT_TRUE(row->findChildren<QNetworkAccessManager*>().isEmpty());
    }

    // 200 local rows; a search as a keystroke runs it.
    getMaterialDatabase(appData());
    std::string sql = "INSERT INTO materials (name, description, material_path, preview_path, "
                      "user_name) VALUES ";
    for (int i = 0; i < 200; ++i)
        sql += std::string(i ? "," : "") + "('item " + std::to_string(i) +
               "', 'wood', 'item/m.vrm', 'item/none.png', 'maker')";
    const guitest::ProgramResult inserted =
        guitest::runProgram("sqlite3", {dbPath(), QString::fromStdString(sql)});
    ASSERT_EQ(inserted.exit_status, 0) << inserted.describe();
    MaterialDBDialog local;
    local.setMode(0, appData());
    bool odd = false;
    const double search_ms = guitest::medianOfFiveMs(
        [&]
        {
            local.searchBox->setText(odd ? "item" : "ite");
            odd = !odd;
            // What the event loop does between two keystrokes: the old rows go, the new ones
            // are laid out.
            QCoreApplication::sendPostedEvents();
        });
    ASSERT_EQ(local.rows().size(), 200u);

    // A 30-entry reply.
    std::string reply = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<materials>\n";
    for (int i = 1; i <= 30; ++i)
        reply += "<material><name>item " + std::to_string(i) +
                 "</name><description>A material of the catalogue</description>"
                 "<public-url>http://127.0.0.1:5000/files/" + std::to_string(i) +
                 ".pvrm</public-url><user-name>maker</user-name><image-url-medium>"
                 "http://127.0.0.1:5000/files/t" + std::to_string(i) +
                 ".png</image-url-medium><id>" + std::to_string(i) + "</id></material>\n";
    reply += "</materials>\n";
    std::vector<MaterialDbProtocol::SearchEntry> entries;
    const double read_ms = guitest::medianOfFiveMs(
        [&]
        {
            entries.clear();
            MaterialDbProtocol::readSearchReply(reply.data(), reply.size(), entries);
        });
    ASSERT_EQ(entries.size(), 30u);
    EXPECT_EQ(entries[29].id, 30);

    std::printf("Material database windows (test tree, median of 5): 30 rows with cached "
                "thumbnails %.1f ms; a local search listing 200 rows %.1f ms; reading a "
                "30-entry reply %.3f ms\n",
                rows_ms, search_ms, read_ms);
}
