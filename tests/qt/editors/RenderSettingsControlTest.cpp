// The render-settings page of the render queue's overrides: its twenty-five rows and eight
// separators, defaults shown for what the node leaves unset, and what each box and value writes.

#include "qt/editors/RenderSettingsControl.h"

#include "api/host/Lock.h"
#include "api/scene/SceneNodeRenderSettings.h"
#include "api/scene/SceneNodeRoot.h"
#include "tests/qt/support/Wait.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using Vestra::SceneNodeRef;
using Vestra::SceneNodeRenderSettings;

namespace
{

// The page's rows and separators in layout order: a key per row, "-" per separator.
struct Entry
{
    std::string key;
    // A null here is what tells a separator from a row, so the fields below may be read once this
    // has been checked.
    QWidget* row; // the row object, null for a separator
    // The row's widgets, which stand in the page's grid (children of the page, not of the row).
    QLabel* label = nullptr;
    QCheckBox* override_box = nullptr;
    QWidget* value = nullptr;
};

// Walks the layout by item index, which is the order of adding and not the grid position. Labels,
// boxes and other widgets in the same grid match none of the casts and are passed over. The
// pointers are good until the next setNode, which replaces the rows, so the list is built afresh
// on each call.
std::vector<Entry> entriesOf(const RenderSettingsControl& page)
{
    std::vector<Entry> entries;
    QGridLayout* grid = page.gridLayout();
    for (int i = 0; i < grid->count(); ++i)
    {
        QWidget* w = grid->itemAt(i)->widget();
        if (auto* row = qobject_cast<BoolSettingWidget*>(w))
            entries.push_back(
                {row->key.toStdString(), row, row->label, row->override_box, row->value_box});
        else if (auto* row = qobject_cast<IntSettingWidget*>(w))
            entries.push_back(
                {row->key.toStdString(), row, row->label, row->override_box, row->value_box});
        else if (auto* row = qobject_cast<DoubleSettingWidget*>(w))
            entries.push_back(
                {row->key.toStdString(), row, row->label, row->override_box, row->value_box});
        else if (auto* line = qobject_cast<QFrame*>(w))
            if (line->frameShape() == QFrame::HLine)
                entries.push_back({"-", nullptr});
    }
    return entries;
}

// A key that is not there and a row of another kind both record a failure and give null. The kind
// must therefore match: "width" is found as an IntSettingWidget and not as a DoubleSettingWidget.
template <class Row> Row* rowOf(const RenderSettingsControl& page, const std::string& key)
{
    for (const Entry& e : entriesOf(page))
        if (e.key == key)
            if (auto* row = qobject_cast<Row*>(e.row))
                return row;
    ADD_FAILURE() << "no row " << key;
    return nullptr;
}

// Its label's text, whether it is enabled and whether the override box is checked.
template <class Row> void expectRowState(const Row* row, const char* label, bool overridden)
{
    // Ends just this helper when rowOf found nothing; the calling test continues.
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->label->text().toStdString(), label);
    EXPECT_EQ(row->label->isEnabled(), overridden) << label;
    EXPECT_EQ(row->override_box->isChecked(), overridden) << label;
}

// The cast is unchecked, so the node must be a render-settings node. The result refers to the node
// itself, so each read shows its present state.
SceneNodeRenderSettings& settingsOf(const SceneNodeRef& node)
{
    return static_cast<SceneNodeRenderSettings&>(*node);
}

// Types a value into a spin box and finishes the edit, as a user does (keyboard tracking is
// off, so only the finished edit counts).
void typeInto(QAbstractSpinBox* box, const QString& text)
{
    box->setFocus();
    // Selecting the old text first lets the typed keys replace it instead of adding to it.
    box->findChild<QLineEdit*>()->selectAll();
    QTest::keyClicks(box, text);
    QTest::keyClick(box, Qt::Key_Return);
}

class RenderSettingsControlTest : public ::testing::Test
{
protected:
    RenderSettingsControlTest() : node(new SceneNodeRenderSettings())
    {
        // Done before any spy is made: QSignalSpy keeps signal arguments as QVariants, and for
        // that the node reference must be a known meta type.
        registerNodeEditorMetaTypes();
        page.setNode(node);
        // Focus and key events need a visible page.
        page.show();
    }

    // Declared before the page, so it is released after the page that edits it has been destroyed.
    SceneNodeRef node;
    RenderSettingsControl page;
};

} // namespace

TEST_F(RenderSettingsControlTest, TheRowsAndSeparatorsStandInTheirOrder)
{
    EXPECT_EQ(page.nodeType(), 2);
    EXPECT_EQ(page.objectName(), "RenderSettingsControl");
    EXPECT_EQ(page.windowTitle(), "Form");
    EXPECT_EQ(page.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(page.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(page.gridLayout()->verticalSpacing(), 5);
    EXPECT_EQ(page.gridLayout()->contentsMargins(), QMargins(0, 0, 0, 0));
    auto* override_label = qobject_cast<QLabel*>(page.gridLayout()->itemAtPosition(0, 0)->widget());
    ASSERT_NE(override_label, nullptr);
    EXPECT_EQ(override_label->text(), "Override");

    std::string order;
    int rows = 0, separators = 0;
    for (const Entry& e : entriesOf(page))
    {
        // A space follows each key, the last one included, which is why the expected text ends in
        // a space.
        order += e.key + " ";
        (e.row ? rows : separators) += 1;
    }
    EXPECT_EQ(rows, 25);
    EXPECT_EQ(separators, 8);
    EXPECT_EQ(order,
              "width height super_sample_factor - bidirectional metropolis - halt_time "
              "halt_samples_per_pixel - clamp_contributions max_contribution - gpu "
              "material_id_tracer render_foreground_alpha depth_pass shadow_pass - "
              "aperture_diffraction post_process_diffraction - vignetting dithering - verbose "
              "logging auto_choose_num_threads num_threads - wait_for_slave_frames_on_stop "
              "close_gui_on_halt save_images_on_close ");
    // Each row's widgets share one grid row: override box, label, value.
    const IntSettingWidget* width = rowOf<IntSettingWidget>(page, "width");
    int r = -1, c = -1, rs = 0, cs = 0;
    // The grid row is looked up from the label, so the test does not depend on how many rows stand
    // above. The -1 start values match no cell if the lookup fills in nothing.
    const int label_index = page.gridLayout()->indexOf(width->label);
    page.gridLayout()->getItemPosition(label_index, &r, &c, &rs, &cs);
    EXPECT_EQ(c, 1);
    EXPECT_EQ(page.gridLayout()->itemAtPosition(r, 2)->widget(), width->value_box);
    // The first cell holds a container with the box inside it: isAncestorOf is false for a widget
    // and itself, so the box standing there directly would not pass.
    EXPECT_TRUE(
        page.gridLayout()->itemAtPosition(r, 0)->widget()->isAncestorOf(width->override_box));
    // With tracking on, typing 640 would write 6, 64 and 640 in turn, each a change of its own.
    EXPECT_FALSE(width->value_box->keyboardTracking());
    EXPECT_EQ(width->value_box->maximumWidth(), 80);
}

TEST_F(RenderSettingsControlTest, ANodeThatSetsNothingShowsTheDefaultsUnchecked)
{
    for (const Entry& e : entriesOf(page))
        if (e.row)
        {
            EXPECT_FALSE(e.label->isEnabled()) << e.key;
            EXPECT_FALSE(e.override_box->isChecked()) << e.key;
            // The value can be edited while the row is unchecked, so that it can be prepared
            // before it takes effect; the greyed label is what shows that the row is inactive.
            EXPECT_TRUE(e.value->isEnabled()) << e.key;
        }
    expectRowState(rowOf<IntSettingWidget>(page, "width"), "Width", false);
    EXPECT_EQ(rowOf<IntSettingWidget>(page, "width")->value_box->value(), 800);
    EXPECT_EQ(rowOf<IntSettingWidget>(page, "height")->value_box->value(), 600);
    EXPECT_EQ(rowOf<IntSettingWidget>(page, "super_sample_factor")->value_box->value(), 2);
    EXPECT_EQ(rowOf<DoubleSettingWidget>(page, "halt_time")->value_box->value(), -1);
    EXPECT_EQ(rowOf<DoubleSettingWidget>(page, "halt_samples_per_pixel")->value_box->value(), -1);
    EXPECT_EQ(rowOf<DoubleSettingWidget>(page, "max_contribution")->value_box->value(), 10);
    expectRowState(rowOf<BoolSettingWidget>(page, "metropolis"), "MLT", false);
    // The value box shows the default, which is on, while the override box is off. The two check
    // boxes of a row are independent.
    EXPECT_TRUE(rowOf<BoolSettingWidget>(page, "metropolis")->value_box->isChecked());
    EXPECT_TRUE(rowOf<BoolSettingWidget>(page, "post_process_diffraction")->value_box->isChecked());
    EXPECT_FALSE(rowOf<BoolSettingWidget>(page, "gpu")->value_box->isChecked());
    EXPECT_EQ(rowOf<BoolSettingWidget>(page, "gpu")->label->text(), "OpenCL (GPU) Rendering");
    EXPECT_EQ(rowOf<IntSettingWidget>(page, "num_threads")->value_box->value(), 1);
}

TEST_F(RenderSettingsControlTest, CheckingABoxWritesTheShownValueAndAnnouncesItOnce)
{
    QSignalSpy changed(&page, &BaseNodeEditor::nodeChanged);
    IntSettingWidget* width = rowOf<IntSettingWidget>(page, "width");
    // Checking the box is itself a write: the 800 on show goes into the node without the value
    // having been touched.
    width->override_box->click();
    EXPECT_TRUE(settingsOf(node).width.is_set);
    EXPECT_EQ(settingsOf(node).width.value, 800);
    EXPECT_TRUE(width->label->isEnabled());
    ASSERT_EQ(changed.count(), 1);
    // Compared by address: the signal carries the edited node itself, not an equal copy.
    EXPECT_EQ(changed.at(0).at(0).value<SceneNodeRef>().getPointer(), node.getPointer());
    EXPECT_EQ(node->getDirtyFlags(), 1u);

    // With the box checked a finished edit of the value writes at once.
    typeInto(width->value_box, "640");
    EXPECT_EQ(settingsOf(node).width.value, 640);
    // Three digits and a Return add up to one more announcement.
    EXPECT_EQ(changed.count(), 2);

    // Bits already raised stay.
    node->setDirtyFlags(8);
    BoolSettingWidget* mlt = rowOf<BoolSettingWidget>(page, "metropolis");
    mlt->override_box->setChecked(true);
    EXPECT_TRUE(settingsOf(node).metropolis.is_set);
    EXPECT_TRUE(settingsOf(node).metropolis.value);
    mlt->value_box->setChecked(false);
    EXPECT_FALSE(settingsOf(node).metropolis.value);
    // The edit adds its bit to what was there, 8 | 1 = 9. A plain assignment of 1 would lose a
    // change that someone else had flagged.
    EXPECT_EQ(node->getDirtyFlags(), 9u);
    // Two more than before: one for checking the override box and one for the value.
    EXPECT_EQ(changed.count(), 4);
}

TEST_F(RenderSettingsControlTest, AValueChangedWhileUncheckedWaitsForTheBox)
{
    QSignalSpy changed(&page, &BaseNodeEditor::nodeChanged);
    DoubleSettingWidget* halt = rowOf<DoubleSettingWidget>(page, "halt_time");
    // Set from code, the box signals its change at once even with tracking off, so the row does
    // hear of it and has to hold it back itself.
    halt->value_box->setValue(120.5);
    BoolSettingWidget* vignetting = rowOf<BoolSettingWidget>(page, "vignetting");
    vignetting->value_box->setChecked(false);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_FALSE(settingsOf(node).halt_time.is_set);
    EXPECT_FALSE(settingsOf(node).vignetting.is_set);
    EXPECT_EQ(node->getDirtyFlags(), 0u);

    halt->override_box->setChecked(true);
    EXPECT_TRUE(settingsOf(node).halt_time.is_set);
    EXPECT_EQ(settingsOf(node).halt_time.value, 120.5);
    vignetting->override_box->setChecked(true);
    // What gets written is the value on show when the box is checked, here the false set earlier.
    EXPECT_FALSE(settingsOf(node).vignetting.value);
    EXPECT_EQ(changed.count(), 2);
}

TEST_F(RenderSettingsControlTest, UncheckingClearsTheFlagAndKeepsTheNumber)
{
    settingsOf(node).super_sample_factor.set(4);
    // The node was changed behind the page's back, so it is bound again. That rebuilds the rows,
    // which is why the row is looked up after it.
    page.setNode(node);
    IntSettingWidget* factor = rowOf<IntSettingWidget>(page, "super_sample_factor");
    expectRowState(factor, "Supersampling factor", true);
    EXPECT_EQ(factor->value_box->value(), 4);

    QSignalSpy changed(&page, &BaseNodeEditor::nodeChanged);
    factor->override_box->setChecked(false);
    EXPECT_FALSE(settingsOf(node).super_sample_factor.is_set);
    // Unchecking drops just the flag. With 4 still in both the node and the box, checking again
    // would write the same 4.
    EXPECT_EQ(settingsOf(node).super_sample_factor.value, 4);
    EXPECT_EQ(factor->value_box->value(), 4);
    EXPECT_FALSE(factor->label->isEnabled());
    EXPECT_EQ(changed.count(), 1);
    // A value changed with the box unchecked and the flag clear changes nothing.
    factor->value_box->setValue(3);
    // The count stays at the one from unchecking, although the value box did change.
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(RenderSettingsControlTest, SpinBoxesStopAtTheirLimits)
{
    struct Case
    {
        const char* key;
        // Doubles serve both kinds of spin box: the integer limits, up to 1000000, are exact in a
        // double.
        double minimum;
        double maximum;
    };
    const Case cases[] = {
        {"width", 1, 1000000},        {"height", 1, 1000000}, {"super_sample_factor", 1, 10},
        {"num_threads", 1, 1000},     {"halt_time", -1, 1e9}, {"halt_samples_per_pixel", -1, 1e9},
        {"max_contribution", 1, 1e9},
    };
    for (const Case& c : cases)
    {
        // The value widget is held as a plain QWidget, so it is cast to the base that both kinds
        // of spin box share. A key whose value is a check box would leave this null.
        QAbstractSpinBox* box = nullptr;
        for (const Entry& e : entriesOf(page))
            if (e.key == c.key)
                box = qobject_cast<QAbstractSpinBox*>(e.value);
        ASSERT_NE(box, nullptr) << c.key;
        if (auto* spin = qobject_cast<QSpinBox*>(box))
        {
            EXPECT_EQ(spin->minimum(), c.minimum) << c.key;
            EXPECT_EQ(spin->maximum(), c.maximum) << c.key;
            // One past each end: for width 1000001 falls back to 1000000, and 0 rises to 1.
            spin->setValue(int(c.maximum) + 1);
            EXPECT_EQ(spin->value(), c.maximum) << c.key;
            spin->setValue(int(c.minimum) - 1);
            EXPECT_EQ(spin->value(), c.minimum) << c.key;
        }
        else
        {
            auto* dspin = qobject_cast<QDoubleSpinBox*>(box);
            ASSERT_NE(dspin, nullptr) << c.key;
            EXPECT_EQ(dspin->minimum(), c.minimum) << c.key;
            EXPECT_EQ(dspin->maximum(), c.maximum) << c.key;
            EXPECT_EQ(dspin->decimals(), 2) << c.key;
            // Even the rows that allow -1 are tried at -6, so the limit has to hold below zero
            // too.
            dspin->setValue(c.minimum - 5);
            EXPECT_EQ(dspin->value(), c.minimum) << c.key;
        }
    }
}

TEST_F(RenderSettingsControlTest, ASecondSetNodeDeletesTheOldRows)
{
    // A QPointer turns null when its widget is deleted, so the old widgets can be asked about
    // without touching freed memory.
    std::vector<QPointer<QWidget>> old_widgets;
    for (QWidget* w : page.findChildren<QWidget*>())
        old_widgets.emplace_back(w);
    // The 25 rows and 8 separators alone make 33, and the rows' labels and boxes come on top. This
    // guards against the loop below passing on an almost empty list.
    ASSERT_GT(old_widgets.size(), 33u);
    SceneNodeRef other = new SceneNodeRenderSettings();
    settingsOf(other).width.set(1024);
    page.setNode(other);
    // Widgets handed to deleteLater go away only when the event loop runs, so it is given a turn
    // before the pointers are checked.
    guitest::runEventLoopOnce();
    for (const QPointer<QWidget>& w : old_widgets)
        EXPECT_TRUE(w.isNull());
    // 25 rows and 8 separators again: the new rows replace the old ones and are not added to them.
    EXPECT_EQ(entriesOf(page).size(), 33u);
    expectRowState(rowOf<IntSettingWidget>(page, "width"), "Width", true);
    EXPECT_EQ(rowOf<IntSettingWidget>(page, "width")->value_box->value(), 1024);

    // The old node is no longer written.
    rowOf<IntSettingWidget>(page, "height")->override_box->setChecked(true);
    EXPECT_FALSE(settingsOf(node).height.is_set);
    EXPECT_TRUE(settingsOf(other).height.is_set);

    // A null node leaves the page empty.
    page.setNode(SceneNodeRef());
    guitest::runEventLoopOnce();
    // The count covers the whole layout, so the "Override" heading has to go along with the rows.
    EXPECT_EQ(page.gridLayout()->count(), 0);
}

TEST_F(RenderSettingsControlTest, AValueOutsideTheRangeShowsClampedAndIsWrittenOnlyWhenEdited)
{
    // One value above its range and two below: 50 against a limit of 10, 0 against 1 and 0.25
    // against 1.
    settingsOf(node).super_sample_factor.set(50);
    settingsOf(node).num_threads.set(0);
    settingsOf(node).max_contribution.set(0.25);
    page.setNode(node);
    EXPECT_EQ(rowOf<IntSettingWidget>(page, "super_sample_factor")->value_box->value(), 10);
    EXPECT_EQ(rowOf<IntSettingWidget>(page, "num_threads")->value_box->value(), 1);
    EXPECT_EQ(rowOf<DoubleSettingWidget>(page, "max_contribution")->value_box->value(), 1);
    EXPECT_EQ(settingsOf(node).super_sample_factor.value, 50);
    EXPECT_EQ(settingsOf(node).num_threads.value, 0);
    EXPECT_EQ(settingsOf(node).max_contribution.value, 0.25);
    // Clamping happens in the boxes alone. Had showing the node written anything back, merely
    // opening the page would have altered the settings.
    EXPECT_EQ(node->getDirtyFlags(), 0u);

    // Editing one row writes that row alone, clamped.
    rowOf<IntSettingWidget>(page, "super_sample_factor")->value_box->setValue(9);
    // The box already shows 10, and setting a spin box to the value it has sends no signal. The
    // detour over 9 makes this a real change that is written.
    rowOf<IntSettingWidget>(page, "super_sample_factor")->value_box->setValue(10);
    EXPECT_EQ(settingsOf(node).super_sample_factor.value, 10);
    // The neighbours keep their out-of-range values: an edit does not gather up the whole page.
    EXPECT_EQ(settingsOf(node).num_threads.value, 0);
    EXPECT_EQ(settingsOf(node).max_contribution.value, 0.25);
}

namespace
{

// Whether the thread waits in the kernel on a futex (a mutex or a join), as /proc tells.
bool threadWaitsOnFutex(pid_t tid)
{
    std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/syscall");
    std::string number;
    f >> number;
    return number == std::to_string(SYS_futex);
}

} // namespace

TEST_F(RenderSettingsControlTest, AnEditOfASceneNodeWaitsForTheRootsMutex)
{
    // The engine reads the node while it renders, under the root's mutex: an edit made while
    // another thread holds it must wait for it.
    Vestra::Reference<Vestra::SceneNodeRoot> root(new Vestra::SceneNodeRoot());
    root->addNode(node);
    // Joining the scene may raise flags. Cleared here, a flag that the holder sees later can come
    // just from the edit.
    node->clearDirtyFlags();
    page.setNode(node);
    IntSettingWidget* width = rowOf<IntSettingWidget>(page, "width");
    ASSERT_NE(width, nullptr);

    // The test runs on the GUI thread, so its own kernel id is the one to watch. It is taken here
    // because the call gives the id of whichever thread makes it.
    const pid_t gui_thread = pid_t(syscall(SYS_gettid));
    std::atomic<bool> held{false};
    std::atomic<bool> editing{false};
    // Plain bools are enough: the holder writes them and this thread reads them after the join,
    // which orders the two.
    bool written_while_held = false;
    bool gave_up = false;
    std::thread holder([&] {
        // Held until the lambda returns, so leaving the loop below is what lets the waiting edit
        // proceed.
        Vestra::Lock lock(root->getMutex());
        held = true;
        // A limit on the wait, so that an edit that neither writes nor blocks ends in a failed
        // check and not in a hang.
        const auto give_up_at = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;)
        {
            // Asked first: an edit that went ahead unlocked is then already visible.
            const bool gui_waits = editing && threadWaitsOnFutex(gui_thread);
            if (node->getDirtyFlags() != 0 || settingsOf(node).width.is_set)
            {
                written_while_held = true;
                break;
            }
            // The good outcome: the click is blocked and the node is still untouched. An edit that
            // took no lock would also end up in a futex wait, in the join below, but by then its
            // write is visible and the check above has caught it.
            if (gui_waits)
                break;
            if (std::chrono::steady_clock::now() > give_up_at)
            {
                gave_up = true;
                break;
            }
            std::this_thread::yield();
        }
    });
    // Without this the click could take the mutex before the holder does, and the test would show
    // nothing.
    while (!held)
        std::this_thread::yield();
    // Set just before the click, so that a futex wait from before the edit is not taken for the
    // edit's own.
    editing = true;
    // Blocks inside the click until the holder lets go of the mutex, then writes and returns.
    width->override_box->click();
    holder.join();
    EXPECT_FALSE(written_while_held);
    EXPECT_FALSE(gave_up);
    // The edit was delayed, not dropped: once the mutex is free it goes through, with its dirty
    // bit.
    EXPECT_TRUE(settingsOf(node).width.is_set);
    EXPECT_EQ(node->getDirtyFlags(), 1u);
}
