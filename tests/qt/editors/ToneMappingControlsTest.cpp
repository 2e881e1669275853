/*
 * Checks a form that edits a tone-mapping node by moving its controls from code and then reading
 * the node, the page's announcements and the root's record of changed nodes. A test typically adds
 * a node to its Scene, binds it to the page and edits; Qt delivers these signals before the setter
 * returns, so the outcome can be read on the next line. Resets need a second, original node to
 * copy from. The final test works on a temporary folder of response files and builds its own page
 * and Scene.
 */
#include "qt/editors/ToneMappingControls.h"

#include "api/scene/SceneNodeRoot.h"
#include "qt/controls/RealControl.h"
#include "tests/qt/editors/RootMutexHolder.h"
#include "tests/qt/support/GuiTestEnvironment.h"
#include "tests/qt/support/QtMessageRecorder.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QStackedWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

using Vestra::SceneNodeRef;
using Vestra::SceneNodeTonemapping;
using Kind = Vestra::SceneNodeTonemapping::ToneMapperType;

namespace
{

// Owns the nodes a test edits. The list keeps a reference to each, so the C++ references returned
// by add stay valid while the Scene lives, even when the list grows.
struct Scene
{
    // A tone-mapping node under a root, every field away from its default.
    SceneNodeTonemapping& add(Kind kind)
    {
        // The argument ends up as the scale, which later tests expect to be 2.0. All the numbers
        // given here differ from one another, so a value written to the wrong field shows.
        auto* t = new SceneNodeTonemapping(2.0);
        t->pre_scale = 3.0;
        t->post_scale = 1.5;
        t->burn = 5.0;
        t->response_function_path = "data/camera_response_functions/b.txt";
        t->film_iso = 400.0;
        t->ev_adjust = -1.5;
        t->tone_mapper_type = kind;
        root->addNode(SceneNodeRef(t));
        nodes.push_back(SceneNodeRef(t));
        return *t;
    }
    // Counts the add calls of this Scene from 0; at() throws for an index that was not added yet.
    SceneNodeRef ref(size_t k) const { return nodes.at(k); }

    Vestra::Reference<Vestra::SceneNodeRoot> root = new Vestra::SceneNodeRoot;
    std::vector<SceneNodeRef> nodes;
};

// Gives a separate node with the same values, to serve as the page's original: edits of the bound
// node leave it alone, and a test can change it without touching the bound one.
SceneNodeRef copyOf(const SceneNodeTonemapping& node)
{
    return node.clone();
}

// The cast is unchecked, so the reference must hold a tone-mapping node and must not be null.
SceneNodeTonemapping& asToneMapping(const SceneNodeRef& ref)
{
    return *static_cast<SceneNodeTonemapping*>(ref.getPointer());
}

// GoogleTest builds a new fixture for each test, so no binding or control value carries over. The
// destructor body runs after the test and before the members are destroyed, when the recorded
// messages can still be read; it uses EXPECT because a fatal assertion is not possible in a
// destructor.
class ToneMappingControlsTest : public ::testing::Test
{
protected:
    ToneMappingControls page;
    Scene scene;
    guitest::QtMessageRecorder messages;

    ~ToneMappingControlsTest() override
    {
        // Connections by name that found no signal, and other warnings.
        EXPECT_TRUE(messages.warnings().isEmpty()) << messages.warnings().join("\n").toStdString();
    }
};

// The value the slider stands for at a position.
double valueAtSliderPosition(RealControl* control, int position)
{
    // The slider signals the change at once, so the control's value is already up to date on the
    // next line. With a node bound to the page this is an edit and writes the node too.
    control->realSlider->setValue(position);
    return control->value();
}

} // namespace

TEST_F(ToneMappingControlsTest, TheFormHasItsEntriesRangesAndStartingPage)
{
    EXPECT_EQ(page.nodeType(), 8);
    EXPECT_EQ(page.windowTitle(), "Form");
    EXPECT_EQ(page.size(), QSize(322, 144));
    ASSERT_EQ(page.tonemappingSelector->count(), 4);
    const char* kinds[] = {"Linear", "Reinhard", "Camera", "Filmic"};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(page.tonemappingSelector->itemText(i), kinds[i]);
    // Index 2 is the camera group, the one on show until a node is bound.
    EXPECT_EQ(page.stackedWidget_2->currentIndex(), 2);
    EXPECT_EQ(page.stackedWidget_2->widget(0), page.tonemappingLinear);
    EXPECT_EQ(page.stackedWidget_2->widget(3), page.tonemappingFilmic);
    EXPECT_FALSE(page.ResponseFunctionComboBox->isEditable());
    EXPECT_EQ(page.ResponseFunctionComboBox->maximumWidth(), 150);
    EXPECT_EQ(page.tonemappingSelector->minimumHeight(), 22);
    for (QPushButton* reset :
         {page.LinearToneMappingResetButton, page.ReinhardToneMappingResetButton,
          page.CameraToneMappingResetButton, page.FilmicToneMappingResetButton})
    {
        EXPECT_EQ(reset->text(), "Reset");
        EXPECT_EQ(reset->maximumWidth(), 100);
    }
    EXPECT_EQ(page.label_11->text(), "Response func.");
    EXPECT_EQ(page.label_13->text(), "Film iso");

    struct Row
    {
        RealControl* control;
        // The limits are those of the number box, and the slider covers only a part of them:
        // linearScale accepts values up to 1000000 but its slider ends at 10.
        double minimum, maximum, step, value;
        // The slider's two ends and the value halfway.
        double slider_low, slider_high;
        // The slider counts whole positions from 0, so its maximum is its number of steps:
        // evAdjust goes from -10 to 10 in 200 steps of 0.1, filmIso from 1 to 600 in 599 steps of
        // 1.
        int positions;
    };
    const Row rows[] = {
        {page.linearScale, 0, 1000000, 0.1, 1, 0, 10, 100},
        {page.preScale, 0.1, 100, 0.25, 7, 0, 10, 100},
        {page.postScale, 0.1, 100, 0.25, 1, 0, 10, 100},
        {page.reinhardBurn, 0.1, 100, 0.25, 6, 0, 10, 100},
        {page.evAdjust, -20, 20, 0.5, 0, -10, 10, 200},
        {page.filmIso, 1, 10000, 50, 200, 1, 600, 599},
        {page.filmicScale, 0, 1000000, 1, 1, 0, 10, 100},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.control->objectName().toStdString());
        // Limits and steps are compared exactly, while values worked out from a slider position
        // get the small rounding tolerance of EXPECT_DOUBLE_EQ.
        EXPECT_EQ(row.control->realSpin->minimum(), row.minimum);
        EXPECT_EQ(row.control->realSpin->maximum(), row.maximum);
        EXPECT_EQ(row.control->realSpin->singleStep(), row.step);
        EXPECT_EQ(row.control->value(), row.value);
        EXPECT_EQ(row.control->realSlider->maximum(), row.positions);
        // No node: moving the slider changes the control only.
        EXPECT_DOUBLE_EQ(valueAtSliderPosition(row.control, row.positions), row.slider_high);
        // A slider may begin below the control's minimum: position 0 of preScale stands for 0, but
        // the control holds 0.1. For evAdjust the slider's -10 lies above the minimum of -20 and
        // is reached as it is.
        EXPECT_DOUBLE_EQ(valueAtSliderPosition(row.control, 0), std::max(row.slider_low, row.minimum));
    }
}

// Filling the page fits both sliders to the node's scale: the top becomes four times the scale and
// the step a fifth of it, which puts the value a quarter of the way along. A scale of 2.0 gives a
// top of 8.0, a step of 0.4 and position 25 of 100.
TEST_F(ToneMappingControlsTest, TheScaleSetsBothScaleSliders)
{
    struct Row
    {
        double scale;
        int position; // of the slider showing the scale
        double top;   // the value at the slider's last position
        double step;
    };
    // With a scale of zero the slider's range is empty, and relating a position to a value could
    // divide zero by zero. The expected result is 0 throughout, and the isnan check below names
    // that failure directly.
    const Row rows[] = {{2.0, 25, 8.0, 0.4}, {0.5, 25, 2.0, 0.1}, {0.0, 0, 0.0, 0.0}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.scale);
        Scene s;
        SceneNodeTonemapping& node = s.add(Kind::Linear);
        node.scale = row.scale;
        for (RealControl* control : {page.linearScale, page.filmicScale})
        {
            page.setToneMapping(s.ref(0), {});
            EXPECT_EQ(page.linearScale->value(), row.scale);
            EXPECT_EQ(page.filmicScale->value(), row.scale);
            EXPECT_EQ(control->realSlider->value(), row.position);
            EXPECT_DOUBLE_EQ(control->realSpin->singleStep(), row.step);
            // The top of the slider is written into the node: the next filling shows it.
            const double top = valueAtSliderPosition(control, 100);
            // Assigned directly, so that the second control is also filled from the row's scale;
            // in the first row the node would otherwise hold 8.0 by then.
            node.scale = row.scale;
            EXPECT_FALSE(std::isnan(top));
            EXPECT_DOUBLE_EQ(top, row.top);
        }
    }
}

TEST_F(ToneMappingControlsTest, FillingShowsTheNodeAndWritesNothing)
{
    SceneNodeTonemapping& node = scene.add(Kind::Camera);
    // Out of the controls' ranges: shown clamped, kept in the node.
    node.pre_scale = 0.05;
    node.film_iso = 20000.0;
    node.ev_adjust = 30.0;
    node.burn = 1000.0;
    node.scale = -1.0;
    // Only the file name decides the selection: the folder is not the installation's, yet entry b
    // is expected.
    node.response_function_path = "/elsewhere/b.txt";
    // Attached before the page is filled, because it is the filling itself that has to stay
    // silent.
    QSignalSpy spy(&page, &BaseNodeEditor::nodeChanged);
    page.setToneMapping(scene.ref(0), {"a", "b"});

    EXPECT_EQ(page.tonemappingSelector->currentIndex(), 2);
    EXPECT_EQ(page.stackedWidget_2->currentIndex(), 2);
    EXPECT_FALSE(page.cameraWidget->isHidden());
    EXPECT_TRUE(page.linearWidget->isHidden());
    EXPECT_EQ(page.ResponseFunctionComboBox->currentText(), "b");
    // The controls raise 0.05 to 0.1, cut 20000 to 10000 and 30 to 20. If a control announced such
    // a clamped value, the page would write it over the node's own, which the checks below rule
    // out.
    EXPECT_EQ(page.preScale->value(), 0.1);
    EXPECT_EQ(page.filmIso->value(), 10000.0);
    EXPECT_EQ(page.evAdjust->value(), 20.0);

    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(node.getDirtyFlags(), 0u);
    EXPECT_EQ(scene.root->changedNodes.size(), 0u);
    EXPECT_EQ(node.pre_scale, 0.05);
    EXPECT_EQ(node.film_iso, 20000.0);
    EXPECT_EQ(node.ev_adjust, 30.0);
    EXPECT_EQ(node.burn, 1000.0);
    EXPECT_EQ(node.scale, -1.0);
    EXPECT_EQ(node.response_function_path.toStdString(), "/elsewhere/b.txt");
    EXPECT_EQ(node.tone_mapper_type, Kind::Camera);
    EXPECT_FALSE(page.signalsBlocked());

    // A name that is not listed shows the first entry and keeps the path; so does the first.
    for (const char* path : {"data/camera_response_functions/c.txt", "x/a.txt", "a", "b.TXT"})
    {
        SCOPED_TRACE(path);
        // The cases are an unlisted name, the first entry in another folder, a bare name without
        // extension, and b with its extension in capitals, which must not count as b.txt.
        // Assigning the field directly leaves the filling as the only thing that could alter it.
        node.response_function_path = path;
        page.setToneMapping(scene.ref(0), {"a", "b"});
        EXPECT_EQ(page.ResponseFunctionComboBox->currentIndex(), 0);
        EXPECT_EQ(node.response_function_path.toStdString(), path);
    }
    // No names: an empty box, the path untouched.
    page.setToneMapping(scene.ref(0), {});
    EXPECT_EQ(page.ResponseFunctionComboBox->count(), 0);
    // Still the last path assigned by the loop above.
    EXPECT_EQ(node.response_function_path.toStdString(), "b.TXT");
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(node.getDirtyFlags(), 0u);

    // A page blocked before stays blocked.
    page.blockSignals(true);
    // Filling has to leave the blocking as it found it, instead of switching signals on again at
    // its end.
    page.setNode(scene.ref(0));
    EXPECT_TRUE(page.signalsBlocked());
    page.blockSignals(false);
}

TEST_F(ToneMappingControlsTest, TheKindChoosesTheGroup)
{
    struct Row
    {
        int code;
        int index;
        QWidget* group;
    };
    // The codes 1000 to 1003 stand for the selector's entries 0 to 3 in order. The two codes
    // outside that run, 999 and 0, must show the Reinhard group instead of an empty or stale one.
    const Row rows[] = {{1000, 0, page.linearWidget},
                        {1001, 1, page.reinhardWidget},
                        {1002, 2, page.cameraWidget},
                        {1003, 3, page.filmicWidget},
                        {999, 1, page.reinhardWidget},
                        {0, 1, page.reinhardWidget}};
    QSignalSpy spy(&page, &BaseNodeEditor::nodeChanged);
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.code);
        Scene s;
        SceneNodeTonemapping& node = s.add(Kind(row.code));
        page.setNode(s.ref(0));
        EXPECT_EQ(page.tonemappingSelector->currentIndex(), row.index);
        EXPECT_EQ(page.stackedWidget_2->currentIndex(), row.index);
        // The page is never shown here, so isVisible would be false for every group; isHidden
        // tells which ones were hidden explicitly.
        for (QWidget* group :
             {page.linearWidget, page.reinhardWidget, page.cameraWidget, page.filmicWidget})
            EXPECT_EQ(group->isHidden(), group != row.group);
        // An unknown code stays.
        EXPECT_EQ(int(node.tone_mapper_type), row.code);
    }
    EXPECT_EQ(spy.count(), 0);

    SceneNodeTonemapping& node = scene.add(Kind::Camera);
    page.setNode(scene.ref(0));
    // The same change of index that filling makes silently is an edit when it comes from the
    // selector: it must write the node, mark it and enter it in the root's changed nodes.
    page.tonemappingSelector->setCurrentIndex(3);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).value<SceneNodeRef>(), scene.ref(0));
    EXPECT_EQ(node.tone_mapper_type, Kind::Filmic);
    EXPECT_EQ(node.getDirtyFlags(), 1u);
    EXPECT_TRUE(scene.root->changedNodes.contains(&node));
    EXPECT_EQ(page.stackedWidget_2->currentIndex(), 3);
    EXPECT_FALSE(page.filmicWidget->isHidden());
    EXPECT_TRUE(page.cameraWidget->isHidden());
    // Nothing else changed.
    EXPECT_EQ(node.scale, 2.0);
    EXPECT_EQ(node.film_iso, 400.0);
}

TEST_F(ToneMappingControlsTest, EachValueSlotWritesItsFieldAndAnnouncesOnce)
{
    SceneNodeTonemapping& node = scene.add(Kind::Reinhard);
    // The node's path ends in b.txt, so entry b becomes current and choosing entry 0 further down
    // is a real change, which the box needs in order to signal.
    page.setToneMapping(scene.ref(0), {"a", "b"});
    QSignalSpy spy(&page, &BaseNodeEditor::nodeChanged);
    struct Row
    {
        RealControl* control;
        double value;
        // The member this control is meant to write, so that two swapped connections would be
        // caught by the loop.
        double SceneNodeTonemapping::*field;
    };
    const Row rows[] = {
        {page.preScale, 9.5, &SceneNodeTonemapping::pre_scale},
        {page.postScale, 2.25, &SceneNodeTonemapping::post_scale},
        {page.reinhardBurn, 0.75, &SceneNodeTonemapping::burn},
        {page.evAdjust, 3.5, &SceneNodeTonemapping::ev_adjust},
        {page.filmIso, 850.0, &SceneNodeTonemapping::film_iso},
    };
    int expected = 0;
    // Each value differs from the node's and lies inside the control's range, so every setValue is
    // a change and no clamping spoils the exact comparison.
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.control->objectName().toStdString());
        row.control->setValue(row.value);
        ++expected;
        EXPECT_EQ(spy.count(), expected);
        EXPECT_EQ(node.*(row.field), row.value);
    }

    // The two scales are one field, shown by both controls, announced once.
    page.linearScale->setValue(3.0);
    // Refreshing the other scale control must not announce a second time: the count goes from 5 to
    // 6 here and to 7 for the filmic control.
    EXPECT_EQ(spy.count(), ++expected);
    EXPECT_EQ(node.scale, 3.0);
    EXPECT_EQ(page.filmicScale->value(), 3.0);
    page.filmicScale->setValue(5.0);
    EXPECT_EQ(spy.count(), ++expected);
    EXPECT_EQ(node.scale, 5.0);
    EXPECT_EQ(page.linearScale->value(), 5.0);

    // The response function: the entry's path under the installation's folder.
    page.ResponseFunctionComboBox->setCurrentIndex(0);
    EXPECT_EQ(spy.count(), ++expected);
    EXPECT_EQ(node.response_function_path.toStdString(), "data/camera_response_functions/a.txt");
    for (int i = 0; i < spy.count(); ++i)
        EXPECT_EQ(spy.at(i).at(0).value<SceneNodeRef>(), scene.ref(0));
    // Eight edits leave the same single flag set, and writing camera and filmic values does not
    // turn a Reinhard node into another kind.
    EXPECT_EQ(node.getDirtyFlags(), 1u);
    EXPECT_EQ(node.tone_mapper_type, Kind::Reinhard);
}

TEST_F(ToneMappingControlsTest, APageBoundManyTimesAnnouncesAnEditOnce)
{
    for (int k = 0; k < 5; ++k)
        scene.add(Kind::Linear);
    // Binding must not add connections: if each of the five calls connected the controls again,
    // the one edit below would be announced five times. Only the node bound last may change.
    for (int k = 0; k < 5; ++k)
        page.setToneMapping(scene.ref(size_t(k)), {"a"});
    QSignalSpy spy(&page, &BaseNodeEditor::nodeChanged);
    page.preScale->setValue(8.0);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).value<SceneNodeRef>(), scene.ref(4));
    EXPECT_EQ(asToneMapping(scene.ref(4)).pre_scale, 8.0);
    EXPECT_EQ(asToneMapping(scene.ref(3)).pre_scale, 3.0);
}

TEST_F(ToneMappingControlsTest, ResetsBringBackTheirGroupWithOneAnnouncement)
{
    SceneNodeTonemapping& node = scene.add(Kind::Reinhard);
    const SceneNodeRef original = copyOf(node);
    SceneNodeTonemapping& from = asToneMapping(original);
    // From here on each value of the original differs from the edited node's, so a reset that
    // skips a field of its group is noticed.
    from.burn = 6.0;
    from.pre_scale = 4.0;
    from.post_scale = 1.0;
    from.scale = 7.0;
    from.ev_adjust = 2.5;
    from.film_iso = 1600.0;
    from.response_function_path = "data/camera_response_functions/a.txt";
    page.setOriginalToneMapping(original);
    page.setToneMapping(scene.ref(0), {"a", "b"});
    QSignalSpy spy(&page, &BaseNodeEditor::nodeChanged);

    // Three fields change under one announcement, so the reset cannot simply set three controls
    // that each announce their own edit.
    page.ReinhardToneMappingResetButton->click();
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(node.burn, 6.0);
    EXPECT_EQ(node.pre_scale, 4.0);
    EXPECT_EQ(node.post_scale, 1.0);
    EXPECT_EQ(node.scale, 2.0) << "another group's value";
    EXPECT_EQ(node.getDirtyFlags(), 1u);

    page.LinearToneMappingResetButton->click();
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(node.scale, 7.0);
    EXPECT_EQ(page.filmicScale->value(), 7.0);
    // The linear reset already brought the scale to 7.0. It is set back to 2.0 and the page filled
    // again, so that the filmic reset has something to restore.
    node.scale = 2.0;
    page.setToneMapping(scene.ref(0), {"a", "b"});
    page.FilmicToneMappingResetButton->click();
    EXPECT_EQ(spy.count(), 3);
    EXPECT_EQ(node.scale, 7.0);

    // The listed response function of the original is selected and written in the
    // installation's form.
    page.CameraToneMappingResetButton->click();
    EXPECT_EQ(spy.count(), 4);
    EXPECT_EQ(page.ResponseFunctionComboBox->currentText(), "a");
    EXPECT_EQ(node.response_function_path.toStdString(), "data/camera_response_functions/a.txt");
    EXPECT_EQ(node.ev_adjust, 2.5);
    EXPECT_EQ(node.film_iso, 1600.0);
    // No reset changes the kind.
    EXPECT_EQ(node.tone_mapper_type, Kind::Reinhard);
    for (int i = 0; i < spy.count(); ++i)
        EXPECT_EQ(spy.at(i).at(0).value<SceneNodeRef>(), scene.ref(0));

    // An original whose file is not listed: its path as it stands, while another entry was
    // current.
    from.response_function_path = "/my/curves/custom.txt";
    // Choosing b is an edit with an announcement of its own, which is why the count is taken after
    // it.
    page.ResponseFunctionComboBox->setCurrentIndex(1);
    EXPECT_EQ(node.response_function_path.toStdString(), "data/camera_response_functions/b.txt");
    const int before = spy.count();
    // The page holds the very node that from refers to, so this reset sees the path changed above
    // without a new call of setOriginalToneMapping.
    page.CameraToneMappingResetButton->click();
    EXPECT_EQ(spy.count(), before + 1);
    EXPECT_EQ(node.response_function_path.toStdString(), "/my/curves/custom.txt");
    // The unlisted file shows as the first entry, but selecting that entry must not write the path
    // of a over the custom one.
    EXPECT_EQ(page.ResponseFunctionComboBox->currentIndex(), 0);
}

TEST_F(ToneMappingControlsTest, WithoutNodesNothingIsWrittenOrAnnounced)
{
    SceneNodeTonemapping& node = scene.add(Kind::Linear);
    QSignalSpy spy(&page, &BaseNodeEditor::nodeChanged);
    // No edited node: the scales do not even show each other.
    page.linearScale->setValue(4.0);
    // The filmic control keeps its starting value; with a node bound it would follow to 4.0.
    EXPECT_EQ(page.filmicScale->value(), 1.0);
    page.preScale->setValue(9.0);
    page.tonemappingSelector->setCurrentIndex(1);
    page.ReinhardToneMappingResetButton->click();
    EXPECT_EQ(spy.count(), 0);

    // No original node: the resets do nothing.
    page.setToneMapping(scene.ref(0), {"a"});
    for (QPushButton* reset :
         {page.LinearToneMappingResetButton, page.ReinhardToneMappingResetButton,
          page.CameraToneMappingResetButton, page.FilmicToneMappingResetButton})
        reset->click();
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(node.getDirtyFlags(), 0u);

    // Cleared: neither node is held, and edits go nowhere.
    page.setOriginalToneMapping(copyOf(node));
    page.clearNodes();
    EXPECT_TRUE(page.getToneMapping().isNull());
    EXPECT_TRUE(page.getOriginalToneMapping().isNull());
    // 50 lies within the control's range, so the node's burn staying at 5.0 shows that the binding
    // is gone, not that the value was refused.
    page.reinhardBurn->setValue(50.0);
    page.LinearToneMappingResetButton->click();
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(node.burn, 5.0);

    // A node of another type is no tone-mapping node.
    page.setToneMapping(SceneNodeRef(new Vestra::SceneNodeRoot), {});
    // The page has to check the type before it keeps a node, as its controls would otherwise write
    // tone-mapping fields into an object that has none.
    EXPECT_TRUE(page.getToneMapping().isNull());
}

TEST_F(ToneMappingControlsTest, ANodeUnderNoRootIsWrittenWithoutBitsAndAnnounced)
{
    SceneNodeRef loose(new SceneNodeTonemapping(1.0));
    page.setToneMapping(loose, {});
    QSignalSpy spy(&page, &BaseNodeEditor::nodeChanged);
    page.postScale->setValue(4.0);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(asToneMapping(loose).post_scale, 4.0);
    // The flag depends on the node being under a root. Without one the value and the announcement
    // must still go through, for edits and for the reset below alike.
    EXPECT_EQ(loose->getDirtyFlags(), 0u);

    SceneNodeRef original(new SceneNodeTonemapping(1.0));
    asToneMapping(original).post_scale = 0.5;
    page.setOriginalToneMapping(original);
    page.ReinhardToneMappingResetButton->click();
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(asToneMapping(loose).post_scale, 0.5);
    EXPECT_EQ(loose->getDirtyFlags(), 0u);
}

TEST_F(ToneMappingControlsTest, EditsAndResetsWaitForAReaderHoldingTheRootMutex)
{
    SceneNodeTonemapping& node = scene.add(Kind::Linear);
    page.setToneMapping(scene.ref(0), {});
    // Copied before the edit, so it holds the pre-scale of 3.0 that the reset brings back at the
    // end.
    page.setOriginalToneMapping(copyOf(node));
    const auto edit =
        guitest::timeEditWhileRootIsHeld(*scene.root, [&] { page.preScale->setValue(9.0); });
    // An edit that wrote the node without taking the root's mutex would return at once and fall
    // short of this bound.
    EXPECT_GE(edit.count(), 150);
    EXPECT_EQ(node.pre_scale, 9.0);
    const auto reset = guitest::timeEditWhileRootIsHeld(
        *scene.root, [&] { page.ReinhardToneMappingResetButton->click(); });
    EXPECT_GE(reset.count(), 150);
    EXPECT_EQ(node.pre_scale, 3.0);
}

TEST(ToneMappingResponseFunctionsTest, TheInstalledFilesAreListedByName)
{
    // Qt replaces the XXXXXX with a unique name and removes the folder with its contents when the
    // object goes out of scope.
    QTemporaryDir resources(guitest::programFolder() + "/res_XXXXXX");
    const QString dir = resources.path() + "/data/camera_response_functions";
    ASSERT_TRUE(QDir().mkpath(dir));
    // A folder whose name ends like a response file, which the list must not contain.
    ASSERT_TRUE(QDir().mkpath(dir + "/folder.txt"));
    for (const char* name : {"dscs315.txt", "a b.txt", "\xc3\xa9t\xc3\xa9.txt", "Zeta.txt",
                             "source.txt", "notes", "B.txt"})
    {
        QFile f(dir + "/" + QString::fromUtf8(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const QStringList names =
        ToneMappingControls::listResponseFunctionNames(resources.path().toStdString());
    // Of the seven files source.txt is left out, while notes is listed although it has no
    // extension. The order goes by character code, not by language: capitals come before small
    // letters, and the accented name follows all of ASCII.
    EXPECT_EQ(names, QStringList({"B", "Zeta", "a b", "dscs315", "notes",
                                  QString::fromUtf8("\xc3\xa9t\xc3\xa9")}));
    EXPECT_EQ(ToneMappingControls::getResponseFunctionsDir(), "data/camera_response_functions");
    EXPECT_TRUE(ToneMappingControls::listResponseFunctionNames("/no/such/folder").isEmpty());

    // Names with spaces and letters beyond ASCII go into the node and come back.
    ToneMappingControls page;
    Scene scene;
    SceneNodeTonemapping& node = scene.add(Kind::Camera);
    for (const QString& name : {QString("a b"), QString::fromUtf8("\xc3\xa9t\xc3\xa9")})
    {
        SCOPED_TRACE(name.toStdString());
        // The first round starts at entry 0 and the second at the name of the first, so
        // setCurrentText below is a real change in both.
        page.setToneMapping(scene.ref(0), names);
        page.ResponseFunctionComboBox->setCurrentText(name);
        EXPECT_EQ(node.response_function_path.toStdString(),
                  "data/camera_response_functions/" + name.toStdString() + ".txt");
        // Moves the selection away, which also writes the path of B into the node. Finding the
        // name again after the next filling is then due to the path assigned below and not to a
        // selection left over.
        page.ResponseFunctionComboBox->setCurrentIndex(0);
        node.response_function_path = "data/camera_response_functions/" + name.toStdString() + ".txt";
        page.setToneMapping(scene.ref(0), names);
        EXPECT_EQ(page.ResponseFunctionComboBox->currentText(), name);
    }

    // The installation's own list holds the default response function.
    EXPECT_TRUE(ToneMappingControls::listResponseFunctionNames(
                    guitest::resourcesDir().toStdString())
                    .contains("dscs315"));
}
