// The render-queue item editor: its form, how it shows one or several items without writing
// back, and what each edit writes into every edited item and announces.

#include "qt/controls/UIRenderQueueItem.h"

#include "driver/RenderQueue.h"
#include "qt/controls/FileSelectWidget.h"
#include "tests/qt/support/DialogCloser.h"
#include "tests/qt/support/GuiTestEnvironment.h"
#include "tests/qt/support/QtMessageRecorder.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

// Holds a queue of five scenes and the helpers that open an editor on some of them. The queue is a
// member of the fixture, so it outlives the editors, which are locals of the test bodies and keep
// pointers to its items.
class UIRenderQueueItemTest : public ::testing::Test
{
protected:
    UIRenderQueueItemTest()
    {
        // QSignalSpy stores signal arguments as QVariant, so the item vector must be a registered
        // metatype before a spy can record it.
        qRegisterMetaType<std::vector<RenderQueueItem*>>();
        // The tests count on these starting values: an item that no editor touched still has seed
        // 7 and both halt values at -1.
        for (const char* name : {"a.vrs", "b.vrs", "c.vrs", "d.vrs", "e.vrs"})
            queue.addScene(std::string("/scenes/") + name, 7, -1, -1);
    }

    // Keeps the order of the rows given, which matters because an editor of several items shows
    // the values of the first one and lists the names in this order.
    std::vector<RenderQueueItem*> items(std::initializer_list<size_t> rows)
    {
        std::vector<RenderQueueItem*> out;
        for (size_t row : rows)
            out.push_back(queue.getItem(row));
        return out;
    }

    // The editor is shown before it is returned, since its boxes are given focus and sent key
    // events by the tests.
    std::unique_ptr<UIRenderQueueItem> editor(const std::vector<RenderQueueItem*>& edited)
    {
        auto e = std::make_unique<UIRenderQueueItem>(nullptr, edited);
        e->show();
        return e;
    }

    // Types the text over the box's text and presses Return.
    static void enter(QSpinBox* box, const QString& text)
    {
        // Selecting all first makes the typed text replace the old value instead of being added to
        // it. Return is needed because the halt boxes have keyboard tracking off and report a
        // typed value only when it is committed.
        box->setFocus();
        box->selectAll();
        QTest::keyClicks(box, text);
        QTest::keyClick(box, Qt::Key_Return);
    }

    RenderQueue queue;
};

} // namespace

// Pins down the generated form: object names, texts, row order, tooltips and the limits of the
// number boxes.
TEST_F(UIRenderQueueItemTest, ItsForm)
{
    // The recorder has to exist before the editor, because Qt warns about slots without a matching
    // signal while the form is being set up.
    guitest::QtMessageRecorder messages;
    auto e = editor(items({0}));
    // Every slot named after a widget's signal found its signal.
    EXPECT_TRUE(messages.warnings().isEmpty()) << messages.warnings().join("\n").toStdString();
    EXPECT_EQ(e->objectName(), "UIRenderQueueItem");
    EXPECT_EQ(e->titleLabel->styleSheet(), "background-color: rgb(98, 98, 98);\n"
                                           "color: rgb(204, 204, 204);\n"
                                           "border-radius: 3px;\n"
                                           "padding: 2px;");
    EXPECT_EQ(e->verticalLayout_2->contentsMargins(), QMargins(3, 3, 3, 3));
    EXPECT_EQ(e->formLayout->fieldGrowthPolicy(), QFormLayout::AllNonFixedFieldsGrow);
    const struct
    {
        int row;
        const char* label;
        const char* text;
        QWidget* field;
    } rows[] = {{0, "lblX_2", "Scene:", e->sceneName},
                {1, "label", "Output path:", e->outputPath},
                {2, "lblX", "Halt spp:", e->haltSppSpin},
                {3, "lblY", "Halt time:", e->haltTimeSpin},
                {4, "lblY_2", "Seed:", e->seedSpin}};
    // Each label and its field must sit in the same form row, so both are looked up by row and
    // role and not by member name alone.
    for (const auto& r : rows)
    {
        auto* label =
            qobject_cast<QLabel*>(e->formLayout->itemAt(r.row, QFormLayout::LabelRole)->widget());
        // Stops here if the row has no QLabel, as the checks below dereference the pointer.
        ASSERT_TRUE(label) << r.row;
        EXPECT_EQ(label->objectName(), r.label);
        EXPECT_EQ(label->text(), r.text);
        EXPECT_EQ(e->formLayout->itemAt(r.row, QFormLayout::FieldRole)->widget(), r.field);
    }
    const QString tip = "Path without file type extension. %frame will be replaced with frame "
                        "index.";
    EXPECT_EQ(e->label->toolTip(), tip);
    EXPECT_EQ(e->outputPath->toolTip(), tip);
    // The last column is keyboard tracking: off for the halt boxes, which report a typed number
    // once it is committed, and on for the seed, which reports each keystroke.
    const struct
    {
        QSpinBox* box;
        int minimum, maximum;
        const char* suffix;
        bool tracking;
    } boxes[] = {{e->haltSppSpin, -1, 1000000, " spp", false},
                 {e->haltTimeSpin, -1, 1000000, " s", false},
                 {e->seedSpin, 0, 1000000000, "", true}};
    for (const auto& b : boxes)
    {
        SCOPED_TRACE(b.box->objectName().toStdString());
        EXPECT_EQ(b.box->minimum(), b.minimum);
        EXPECT_EQ(b.box->maximum(), b.maximum);
        EXPECT_EQ(b.box->suffix(), b.suffix);
        EXPECT_EQ(b.box->keyboardTracking(), b.tracking);
        EXPECT_EQ(b.box->minimumWidth(), 80);
        EXPECT_EQ(b.box->maximumWidth(), 80);
    }
}

TEST_F(UIRenderQueueItemTest, OneItemShowsItsValuesTruncatedAndClampedWithoutChangingIt)
{
    // Pairs the values stored in the item with the whole numbers the boxes should show for them.
    struct Case
    {
        double halt_spp, halt_time;
        int shown_spp, shown_time;
    };
    // Fractions are cut towards zero, so 90.7 shows as 90, 12.99 as 12 and -0.5 as 0. Values
    // outside -1 to 1000000 are clamped: -5 shows as -1 and 2e6 as 1000000. 1e12 does not fit an
    // int, so it has to be clamped before it is converted.
    const Case cases[] = {
        {-1, 90.7, -1, 90}, {-5, -0.5, -1, 0}, {2e6, 1e12, 1000000, 1000000}, {12.99, -1, 12, -1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.halt_time);
        RenderQueueItem* item = queue.getItem(0);
        item->halt_spp = c.halt_spp;
        item->halt_time = c.halt_time;
        auto e = editor({item});
        QSignalSpy spy(e.get(), &UIRenderQueueItem::haltConditionsChanged);
        EXPECT_EQ(e->haltSppSpin->value(), c.shown_spp);
        EXPECT_EQ(e->haltTimeSpin->value(), c.shown_time);
        EXPECT_EQ(e->seedSpin->value(), 7);
        // The stored doubles must keep what the boxes cannot show. Had filling the form written
        // back, 90.7 would now be 90.
        EXPECT_EQ(item->halt_spp, c.halt_spp);
        EXPECT_EQ(item->halt_time, c.halt_time);
        EXPECT_EQ(spy.count(), 0);
    }
}

TEST_F(UIRenderQueueItemTest, OneItemShowsItsSceneAndOutputPath)
{
    RenderQueueItem* item = queue.getItem(1);
    // Letters outside ASCII in the folder and the file name show that the UTF-8 paths reach the
    // widgets intact; the title takes the file name alone.
    item->scene_path = "/home/ä ö/Zürich Ω.vrs";
    item->output_path = "/renders/Zürich";
    auto e = editor({item});
    EXPECT_EQ(e->sceneName->text(), QString::fromUtf8("/home/ä ö/Zürich Ω.vrs"));
    EXPECT_EQ(e->sceneName->toolTip(), QString::fromUtf8("/home/ä ö/Zürich Ω.vrs"));
    EXPECT_TRUE(e->sceneName->isEnabled());
    EXPECT_EQ(e->titleLabel->text(), QString::fromUtf8("Zürich Ω.vrs"));
    EXPECT_EQ(e->outputPath->getFilename(), QString::fromUtf8("/renders/Zürich"));
    EXPECT_EQ(e->outputPath->filePath->text(), QString::fromUtf8("/renders/Zürich"));

    // The output path is disabled while the one item renders or is paused.
    for (const auto& [code, enabled] : std::vector<std::pair<int, bool>>{
             {0, true}, {1, false}, {2, false}, {3, true}, {4, true}, {5, true}})
    {
        item->setStatus(code, "x");
        // The editor is told of the new status by refresh(), so the enabled state is read only
        // after it.
        e->refresh();
        EXPECT_EQ(e->outputPath->isEnabled(), enabled) << code;
    }
    // Several items never disable it.
    queue.getItem(2)->setStatus(1, "Rendering");
    // Item 2 comes first and has status 1, which would disable the path box if it were edited
    // alone.
    auto several = editor(items({2, 1}));
    EXPECT_TRUE(several->outputPath->isEnabled());
}

TEST_F(UIRenderQueueItemTest, SeveralItemsShowTheFirstItemsValuesAndTheirNames)
{
    // Row 2 gets values of its own and is put first below, so 64 and 11 can only come from the
    // first item of the list and not from the first row of the queue.
    queue.getItem(2)->halt_spp = 64;
    queue.getItem(2)->seed = 11;
    auto five = editor(items({2, 0, 1, 3, 4}));
    // The title names at most four scenes: the fifth is replaced by dots, while exactly four, as
    // below, are listed without them.
    EXPECT_EQ(five->titleLabel->text(), "5 scenes: c.vrs, a.vrs, b.vrs, d.vrs...");
    EXPECT_EQ(five->sceneName->text(), "Multiple scenes selected");
    EXPECT_EQ(five->sceneName->toolTip(), "Multiple scenes selected");
    EXPECT_FALSE(five->sceneName->isEnabled());
    EXPECT_EQ(five->haltSppSpin->value(), 64);
    EXPECT_EQ(five->seedSpin->value(), 11);
    auto four = editor(items({0, 1, 2, 3}));
    EXPECT_EQ(four->titleLabel->text(), "4 scenes: a.vrs, b.vrs, c.vrs, d.vrs");
    auto two = editor(items({4, 3}));
    EXPECT_EQ(two->titleLabel->text(), "2 scenes: e.vrs, d.vrs");
}

// Edits rows 0, 2 and 4, so the rows between them show whether a write strays to an item outside
// the editor.
TEST_F(UIRenderQueueItemTest, AHaltValueEnteredIsWrittenIntoEveryItemAndAnnouncedOnce)
{
    const std::vector<RenderQueueItem*> edited = items({0, 2, 4});
    auto e = editor(edited);
    QSignalSpy spy(e.get(), &UIRenderQueueItem::haltConditionsChanged);
    enter(e->haltSppSpin, "500");
    for (RenderQueueItem* item : edited)
        EXPECT_EQ(item->halt_spp, 500.0);
    EXPECT_EQ(queue.getItem(1)->halt_spp, -1.0);
    // One signal for the whole edit, not one for each of the three items. The assertion also
    // guards the spy.at(0) that follows.
    ASSERT_EQ(spy.count(), 1);
    // The signal carries the edited items themselves, in the order the editor was given them.
    EXPECT_EQ(spy.at(0).at(0).value<std::vector<RenderQueueItem*>>(), edited);

    enter(e->haltTimeSpin, "90");
    for (RenderQueueItem* item : edited)
        EXPECT_EQ(item->halt_time, 90.0);
    EXPECT_EQ(queue.getItem(3)->halt_time, -1.0);
    EXPECT_EQ(spy.count(), 2);
    // A step of the arrows is an edit as well.
    QTest::keyClick(e->haltTimeSpin, Qt::Key_Up);
    // One step up from the 90 entered above. An arrow key commits at once, without Return, even
    // with keyboard tracking off.
    EXPECT_EQ(queue.getItem(4)->halt_time, 91.0);
    EXPECT_EQ(spy.count(), 3);
}

// Types 123 without Return and notes the seed after each key. The spy on the halt signal stays
// empty, because a seed edit is not a change of the halt conditions.
TEST_F(UIRenderQueueItemTest, TheSeedIsWrittenOnEveryKeystrokeWithoutAnnouncement)
{
    const std::vector<RenderQueueItem*> edited = items({1, 3});
    auto e = editor(edited);
    QSignalSpy spy(e.get(), &UIRenderQueueItem::haltConditionsChanged);
    e->seedSpin->setFocus();
    e->seedSpin->selectAll();
    std::vector<int> written;
    for (const char* key : {"1", "2", "3"})
    {
        QTest::keyClicks(e->seedSpin, key);
        // Both items are compared after each key, so a write that reached only the first one would
        // show.
        EXPECT_EQ(edited[0]->seed, edited[1]->seed);
        written.push_back(edited[0]->seed);
    }
    // The first key replaces the selected 7, giving 1; the next two are appended, giving 12 and
    // 123.
    EXPECT_EQ(written, std::vector<int>({1, 12, 123}));
    EXPECT_EQ(queue.getItem(0)->seed, 7);
    EXPECT_EQ(spy.count(), 0);
}

TEST_F(UIRenderQueueItemTest, AnOutputPathChosenIsWrittenIntoEveryItem)
{
    // QTemporaryDir replaces the XXXXXX with a unique name and removes the folder when it goes out
    // of scope.
    QTemporaryDir dir(guitest::programFolder() + "/out_XXXXXX");
    // Items with different paths have no common one to show, so the line edit is expected to be
    // empty.
    queue.getItem(0)->output_path = "/renders/one";
    queue.getItem(1)->output_path = "/renders/two";
    auto differing = editor(items({0, 1}));
    EXPECT_EQ(differing->outputPath->filePath->text(), "");
    {
        // The answer is lined up before the click, because the results are read right after this
        // block and the dialog must be dealt with by then.
        guitest::DialogCloser closer;
        closer.answerFile(dir.path() + "/frame_%frame");
        differing->outputPath->fileSelectButton->click();
    }
    const std::string chosen = dir.path().toStdString() + "/frame_%frame";
    EXPECT_EQ(queue.getItem(0)->output_path, chosen);
    EXPECT_EQ(queue.getItem(1)->output_path, chosen);
    // Row 2 is not in the editor and keeps its empty path.
    EXPECT_EQ(queue.getItem(2)->output_path, "");

    // The same path in every item is shown; a typed one is written too, as UTF-8.
    auto same = editor(items({0, 1}));
    EXPECT_EQ(same->outputPath->filePath->text(), dir.path() + "/frame_%frame");
    same->outputPath->filePath->setFocus();
    same->outputPath->filePath->selectAll();
    // QTest::keyClicks passes each character on as Latin-1, which has no Ω. The key events are
    // therefore built by hand with the character as their text, which is what a line edit inserts;
    // the key code can stay 0.
    for (const QChar c : QString::fromUtf8("/renders/Ωmega"))
    {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(same->outputPath->filePath, &press);
    }
    QTest::keyClick(same->outputPath->filePath, Qt::Key_Return);
    EXPECT_EQ(queue.getItem(0)->output_path, "/renders/Ωmega");
    EXPECT_EQ(queue.getItem(1)->output_path, "/renders/Ωmega");
}

// Uses values the boxes cannot hold: 2e6 is shown as 1000000 and 90.7 as 90. If refresh() wrote
// the shown values back, the item would change and the checks on its doubles would fail.
TEST_F(UIRenderQueueItemTest, RefillingAfterAStatusChangeWritesNothingBack)
{
    RenderQueueItem* item = queue.getItem(0);
    item->halt_spp = 2e6;
    item->halt_time = 90.7;
    item->seed = 5;
    auto e = editor({item});
    QSignalSpy spy(e.get(), &UIRenderQueueItem::haltConditionsChanged);
    item->setStatus(1, "Rendering");
    // Changes the seed behind the editor's back, so that a box showing 9 proves refresh() read the
    // item again.
    item->seed = 9;
    e->refresh();
    EXPECT_EQ(item->halt_spp, 2e6);
    EXPECT_EQ(item->halt_time, 90.7);
    EXPECT_EQ(e->seedSpin->value(), 9);
    EXPECT_EQ(item->seed, 9);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_FALSE(e->outputPath->isEnabled());
    // Signals left blocked after a refill would silence later edits, so both the editor and a box
    // must be unblocked again.
    EXPECT_FALSE(e->signalsBlocked());
    EXPECT_FALSE(e->haltSppSpin->signalsBlocked());
}

// Makes each kind of edit on rows 1 and 2, saves the queue, loads it into a second one and
// compares all five rows, so both the edits and the untouched defaults have to survive.
TEST_F(UIRenderQueueItemTest, EditsSurviveTheQueueFile)
{
    QTemporaryDir dir(guitest::programFolder() + "/queue_XXXXXX");
    auto e = editor(items({1, 2}));
    enter(e->haltSppSpin, "250");
    enter(e->haltTimeSpin, "45");
    // The seed needs no Return, since it is written on each keystroke.
    e->seedSpin->setFocus();
    e->seedSpin->selectAll();
    QTest::keyClicks(e->seedSpin, "31");
    // Both items still have an empty path, so there is no old text to select; Return commits the
    // typed one.
    e->outputPath->filePath->setFocus();
    QTest::keyClicks(e->outputPath->filePath, "/renders/night");
    QTest::keyClick(e->outputPath->filePath, Qt::Key_Return);

    const std::string path = dir.path().toStdString() + "/edited.vrq";
    queue.saveToFile(path);
    RenderQueue reloaded;
    reloaded.loadFromFile(path, 0);
    // The loop below fetches rows 0 to 4, so a shorter queue has to end the test here.
    ASSERT_EQ(reloaded.size(), 5u);
    for (size_t row = 0; row < 5; ++row)
    {
        SCOPED_TRACE(row);
        const bool edited = row == 1 || row == 2;
        const RenderQueueItem& item = *reloaded.getItem(row);
        EXPECT_EQ(item.halt_spp, edited ? 250.0 : -1.0);
        EXPECT_EQ(item.halt_time, edited ? 45.0 : -1.0);
        EXPECT_EQ(item.seed, edited ? 31 : 7);
        EXPECT_EQ(item.output_path, edited ? "/renders/night" : "");
    }
}

// After forgetItems() the widgets still accept input, but there is nothing left to write to: the
// item keeps its values and no signal is sent, even though a halt value is committed with Return.
TEST_F(UIRenderQueueItemTest, AnEditorThatForgotItsItemsWritesNothing)
{
    RenderQueueItem* item = queue.getItem(0);
    auto e = editor({item});
    QSignalSpy spy(e.get(), &UIRenderQueueItem::haltConditionsChanged);
    e->forgetItems();
    EXPECT_TRUE(e->getItems().empty());
    enter(e->haltSppSpin, "40");
    QTest::keyClicks(e->seedSpin, "4");
    // Refilling must also cope with an empty item list.
    e->refresh();
    EXPECT_EQ(item->halt_spp, -1.0);
    EXPECT_EQ(item->seed, 7);
    EXPECT_EQ(spy.count(), 0);
}
