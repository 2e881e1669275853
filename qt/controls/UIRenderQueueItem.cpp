/*
 * Edits a set of render-queue records in place through pointers that the editor does not own.
 * refresh fills the widgets, with the first item standing for all of them in the spin boxes. An
 * edit takes the opposite way: a slot writes the one changed value into every record. An empty
 * list, as after forgetItems, turns both directions into no-ops.
 */
#include "qt/controls/UIRenderQueueItem.h"

#include "driver/RenderQueue.h"
#include "foundation/FileUtils.h"
#include "qt/controls/SignalBlocking.h"
#include "qt/shell/QtUtils.h"

#include <QSignalBlocker>

#include <cmath>
#include <limits>
#include <string>

namespace
{

// A halt value as a spin box holds it: truncated toward zero, and kept inside int so that the
// conversion is defined (the box then clamps it into its own range).
int spinValue(double v)
{
    // Tested first, because not-a-number would fail both comparisons below and its conversion to
    // int is undefined. Other values go as 12.9 to 12 and 1e12 to 2147483647.
    if (std::isnan(v))
        return -1;
    if (v >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (v <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return int(v);
}

} // namespace

UIRenderQueueItem::UIRenderQueueItem(QWidget* parent, const std::vector<RenderQueueItem*>& items_)
    : QWidget(parent), items(items_)
{
    qRegisterMetaType<RenderQueueItem*>();
    qRegisterMetaType<std::vector<RenderQueueItem*>>();
    setupUi(this);
    outputPath->setMode(1);
    outputPath->setFilter(tr("No extension"));
    // Must come after setupUi, which creates the widgets that refresh fills.
    refresh();
}

UIRenderQueueItem::~UIRenderQueueItem() = default;

void UIRenderQueueItem::forgetItems()
{
    // Drops the pointers only. The records stay untouched and the widgets keep their last values,
    // since refresh returns at once on an empty list.
    items.clear();
}

void UIRenderQueueItem::refresh()
{
    if (items.empty())
        return;
    // Silences this editor's own signals only. The spin boxes are blocked one by one below;
    // otherwise their valueChanged slots would write the first item's values into all items.
    const QSignalBlocker blocker(this);
    const RenderQueueItem& first = *items.front();
    setSpinValueBlockingSignals(haltSppSpin, spinValue(first.halt_spp));
    setSpinValueBlockingSignals(haltTimeSpin, spinValue(first.halt_time));
    setSpinValueBlockingSignals(seedSpin, first.seed);

    if (items.size() == 1)
    {
        outputPath->setFilename(QtUtils::toQString(first.output_path));
        const int32_t code = first.getStatusCode();
        // Evaluated on each refresh, so the field is locked or released only when refresh runs
        // again after the status has changed.
        outputPath->setEnabled(code != 1 && code != 2);
        const QString scene = QtUtils::toQString(first.scene_path);
        sceneName->setText(scene);
        sceneName->setToolTip(scene);
        titleLabel->setText(QtUtils::toQString(FileUtils::getFilename(first.scene_path)));
        return;
    }

    sceneName->setEnabled(false);
    const QString multiple = tr("Multiple scenes selected");
    sceneName->setText(multiple);
    sceneName->setToolTip(multiple);
    bool same_output = true;
    for (const RenderQueueItem* item : items)
        if (item->output_path != first.output_path)
            same_output = false;
    // When the paths differ, the field keeps what it held. A path entered there still goes to
    // every item.
    if (same_output)
        outputPath->setFilename(QtUtils::toQString(first.output_path));
    outputPath->setEnabled(true);
    QString title = QString::number(items.size()) + QStringLiteral(" scenes: ");
    // Names at most four files: five scenes a to e give "5 scenes: a, b, c, d...".
    for (size_t i = 0; i < items.size() && i < 4; ++i)
    {
        if (i > 0)
            title += QStringLiteral(", ");
        title += QtUtils::toQString(FileUtils::getFilename(items[i]->scene_path));
    }
    if (items.size() > 4)
        title += QStringLiteral("...");
    titleLabel->setText(title);
}

// The member pointer lets both halt slots share one loop and one announcement.
void UIRenderQueueItem::writeHaltValue(double RenderQueueItem::*field, int v)
{
    if (items.empty())
        return;
    for (RenderQueueItem* item : items)
        item->*field = double(v);
    // Emitted after the loop, so a listener finds all records updated. The signal takes the list
    // by value, which keeps it intact if a listener calls forgetItems.
    emit haltConditionsChanged(items);
}

void UIRenderQueueItem::on_haltSppSpin_valueChanged(int v)
{
    writeHaltValue(&RenderQueueItem::halt_spp, v);
}

void UIRenderQueueItem::on_haltTimeSpin_valueChanged(int v)
{
    writeHaltValue(&RenderQueueItem::halt_time, v);
}

void UIRenderQueueItem::on_seedSpin_valueChanged(int)
{
    // Written without a signal, so whoever shows the seed elsewhere has to read the records again.
    for (RenderQueueItem* item : items)
        item->seed = seedSpin->value();
}

void UIRenderQueueItem::on_outputPath_filenameChanged(const QString& filename)
{
    const std::string path = QtUtils::toStdString(filename);
    for (RenderQueueItem* item : items)
        item->output_path = path;
}
