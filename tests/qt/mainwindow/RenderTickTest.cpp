// The timer's work while the window renders: the status line, the display refreshes at a
// doubling period, the periodic image save, and the parse's warnings in the render log.

#include "driver/ImageSaverUtil.h"
#include "driver/RenderQueue.h"
#include "qt/controls/RenderQueueWidget.h"
#include "qt/controls/SignalBlocking.h"
#include "qt/mainwindow/MainWindow.h"
#include "tests/qt/support/MainWindowFixture.h"
#include "tests/qt/support/RenderTestAccess.h"
#include "tests/qt/support/TinyRender.h"
#include "tests/qt/support/TinyScene.h"
#include "tests/qt/support/Wait.h"

#include <QCryptographicHash>
#include <QFile>
#include <QItemSelectionModel>
#include <QSettings>
#include <QTreeView>

#include <gtest/gtest.h>

#include <fstream>

namespace
{

class RenderTickTest : public guitest::MainWindowFixture
{
protected:
    MainWindow& openTiny(std::string text, double halt_time)
    {
        MainWindow& w = openWindow({"-seed", "7"});
        const std::string path = app_data.path() + "/tiny.vrs";
        std::ofstream(path, std::ios::binary) << text;
        EXPECT_TRUE(openScene(path));
        guitest::TinyScene tiny;
        tiny.halt_spp = 0;
        guitest::setPanelToTinyScene(w, tiny);
        setSpinValueBlockingSignals(w.numHaltTime, int(halt_time));
        return w;
    }
};

TEST_F(RenderTickTest, StatusLineDoublingRefreshesAndPeriodicSaves)
{
    QSettings("Brume Technologies", "Vestra Renderer").setValue("image_save_period", 1.0);
    // Five seconds of rendering for at least two periodic saves: the saver waits for the
    // previous save and for tone mapping, so under load a save can slip by most of a period.
    MainWindow& w = openTiny(guitest::TinyScene().text(), 5);
    RenderTestAccess::startRendering(w);
    // 16 x 16 pixels: the shortest period.
    EXPECT_DOUBLE_EQ(RenderTestAccess::displayUpdatePeriod(w), 0.1);
    ASSERT_TRUE(guitest::waitUntil([&] { return w.getState() == MainWindow::Rendering; }, 15000,
                                   "the render"));
    const std::string png = RenderTestAccess::imageSaverUtil(w)->getPngPath();
    std::vector<double> periods;
    std::vector<QByteArray> saved;
    bool status_seen = false;
    guitest::waitUntil(
        [&] {
            const double p = RenderTestAccess::displayUpdatePeriod(w);
            if (w.getState() == MainWindow::Rendering && (periods.empty() || periods.back() != p))
                periods.push_back(p);
            QFile f(QString::fromStdString(png));
            if (f.open(QIODevice::ReadOnly))
            {
                const QByteArray hash = QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1);
                if (!hash.isEmpty() && (saved.empty() || saved.back() != hash))
                    saved.push_back(hash);
            }
            const QString status = w.statusText->text();
            if (status.startsWith("Rendering...  |  Time elapsed: ") && status.contains("  |  Samples per pixel: "))
                status_seen = true;
            return w.getState() == MainWindow::Stopped;
        },
        20000, "the halt");
    EXPECT_TRUE(status_seen) << w.statusText->text().toStdString();
    // Each automatic refresh doubles the period.
    ASSERT_GE(periods.size(), 3u);
    for (size_t i = 1; i < periods.size(); ++i)
        EXPECT_DOUBLE_EQ(periods[i], 2 * periods[i - 1]) << i;
    // Rewritten every second while rendering (at least twice in five seconds), then by the
    // halt's own save.
    EXPECT_GE(saved.size(), 3u);
}

TEST_F(RenderTickTest, ParseWarningsReachTheRenderLogBeforeTheSceneIsShown)
{
    std::string text = guitest::TinyScene().text();
    text.insert(text.find("<super_sample_factor>"), "<no_such_setting>1</no_such_setting>");
    MainWindow& w = openTiny(text, 1);
    const QString log = w.renderProgressPlainTextEdit->toPlainText();
    EXPECT_TRUE(log.contains("Warning: ")) << log.toStdString();
    EXPECT_TRUE(log.contains("no_such_setting")) << log.toStdString();
}

} // namespace

TEST_F(RenderTickTest, ProgressUpdatesKeepTheQueueSelection)
{
    MainWindow& w = openTiny(guitest::TinyScene().text(), 2);
    RenderQueue& queue = w.renderQueueWidget->getRenderQueue();
    queue.addScene(app_data.path() + "/next.vrs", 7, -1, -1);
    w.renderQueueWidget->refreshAllRows();
    QTreeView* view = w.renderQueueWidget->findChild<QTreeView*>("renderQueueListView");
    ASSERT_NE(view, nullptr);
    RenderTestAccess::startRendering(w);
    ASSERT_TRUE(guitest::waitUntil([&] { return w.getState() == MainWindow::Rendering; }, 15000,
                                   "the render"));
    view->selectionModel()->select(view->model()->index(1, 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Several progress updates (one each 0.1 s) while the render goes on.
    const double before = queue.getCurrentItem()->render_time;
    guitest::waitUntil([&] { return queue.getCurrentItem()->render_time > before + 0.5 ||
                                    w.getState() != MainWindow::Rendering; },
                       10000, "progress updates");
    EXPECT_GT(queue.getCurrentItem()->render_time, before);
    EXPECT_TRUE(view->selectionModel()->isRowSelected(1, QModelIndex()));
    RenderTestAccess::closeScene(w, 6);
    guitest::waitUntil([&] { return w.getState() == MainWindow::NoScene; }, 10000, "the close");
}
