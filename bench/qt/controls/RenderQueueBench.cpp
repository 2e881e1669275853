// The render-queue panel with 1000 items, on the GUI thread: the main window refreshes the
// current item's row on every progress update, and every row on each state change. Each
// iteration is the refresh and the repaint of the view it causes. The current item stands on
// the first row, or on the last row scrolled into view (the model finds an item by walking the
// queue from its front). A row refresh draws that row; a refresh of every row draws the view.

#include "driver/RenderQueue.h"
#include "qt/controls/RenderQueueWidget.h"

#include <QCoreApplication>
#include <QDir>
#include <QRect>
#include <QTreeView>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace
{

const int kItems = 1000;

// The view drawn as a repaint would draw it, within the region a refresh dirties (grab paints
// whether or not the platform has exposed the window).
void paint(RenderQueueWidget& panel, const QRect& region = QRect(QPoint(0, 0), QSize(-1, -1)))
{
    benchmark::DoNotOptimize(panel.renderQueueListView->viewport()->grab(region));
}

std::unique_ptr<RenderQueueWidget> makePanel(bool current_last)
{
    QDir::setCurrent(QCoreApplication::applicationDirPath() + "/../Resources");
    auto panel = std::make_unique<RenderQueueWidget>();
    panel->setDefaultSeed(1);
    RenderQueue& queue = panel->getRenderQueue();
    for (int i = 0; i < kItems; ++i)
    {
        queue.addScene("/scenes/scene_" + std::to_string(i) + ".vrs", 1, 60, -1);
        queue.getItem(size_t(i))->setStatus(i % 6, "Queued");
    }
    if (current_last)
        queue.setCurrentItem(queue.getItem(kItems - 1));
    panel->resize(446, 800);
    panel->show();
    panel->refreshAllRows();
    if (current_last)
        panel->renderQueueListView->scrollToBottom();
    paint(*panel);
    return panel;
}

} // namespace

static void BM_RenderQueueRefreshCurrentItemRow(benchmark::State& state)
{
    const auto panel = makePanel(state.range(0) != 0);
    RenderQueue& queue = panel->getRenderQueue();
    RenderQueueItem* item = queue.getCurrentItem();
    QTreeView* view = panel->renderQueueListView;
    const QModelIndex first = view->model()->index(int(queue.getCurrentIndex()), 0);
    const QModelIndex last = view->model()->index(int(queue.getCurrentIndex()), 3);
    const QRect row = view->visualRect(first).united(view->visualRect(last));
    for (auto _ : state)
    {
        item->render_time += 0.5;
        panel->refreshCurrentItemRow();
        paint(*panel, row);
    }

    state.SetLabel(state.range(0) ? "current item last" : "current item first");
}
BENCHMARK(BM_RenderQueueRefreshCurrentItemRow)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

static void BM_RenderQueueRefreshAllRows(benchmark::State& state)
{
    const auto panel = makePanel(state.range(0) != 0);
    for (auto _ : state)
    {
        panel->refreshAllRows();
        if (state.range(0))
            panel->renderQueueListView->scrollToBottom();
        paint(*panel);
    }
    state.SetLabel(state.range(0) ? "scrolled to the last row" : "first rows shown");
}
BENCHMARK(BM_RenderQueueRefreshAllRows)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
