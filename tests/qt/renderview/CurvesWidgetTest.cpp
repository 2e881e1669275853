/*
 * Drives a CurvesWidget as a user would, through its combo box, its reset button and synthetic
 * mouse events on its curve editor, and checks the result in three places: the curve nodes of a
 * CurveScene, the nodeChanged signal and the root's changed-node set. The page and the scene share
 * the same curve nodes, so an edit in the editor can be read straight from the scene. Spies are
 * made once the page is set up where only a later action is to be counted. Coordinates come from
 * the editor's own curveToPixel, which keeps the tests independent of the layout.
 */
#include "qt/renderview/CurvesWidget.h"

#include "qt/renderview/CurveEditorWidget.h"
#include "tests/qt/renderview/CurveScene.h"

#include <QApplication>
#include <QComboBox>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using guitest::CurvePoints;
using guitest::CurveScene;
using guitest::kIdentityPoints;
using guitest::pointsOf;
using Vestra::SceneNodeRef;

namespace
{

// Reads the only argument of emission i. QVariant::value gives a default-constructed reference
// when the stored type does not match, so a wrong type shows up as a failed pointer comparison.
SceneNodeRef announced(const QSignalSpy& spy, int i)
{
    return spy.at(i).at(0).value<SceneNodeRef>();
}

void sendMouse(QWidget* w, QEvent::Type type, QPointF pos, Qt::MouseButton button,
               Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // The event can live on the stack because sendEvent delivers it before returning; the effects
    // can be checked on the next line.
    QMouseEvent event(type, pos, w->mapToGlobal(pos.toPoint()), button, buttons, modifiers);
    QApplication::sendEvent(w, &event);
}

// A press, one move and the release.
void drag(QWidget* w, Qt::MouseButton button, QPointF from, QPointF to,
          Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    sendMouse(w, QEvent::MouseButtonPress, from, button, button, modifiers);
    // Qt's convention for moves: no button caused the event, and the held one appears only in the
    // button mask. On the release below it is the other way round, as the mask no longer holds the
    // button.
    sendMouse(w, QEvent::MouseMove, to, Qt::NoButton, button, modifiers);
    sendMouse(w, QEvent::MouseButtonRelease, to, button, Qt::NoButton, modifiers);
}

// A shown page, laid out with an editor above its minimum size, showing the scene's curves from
// the channel given on.
struct ShownPage
{
    // The order matters. The page is shown and its events processed first, so that the editor has
    // its laid-out size before pixels are computed. The settings come before the channel because
    // new settings put the combo box back to index 0.
    explicit ShownPage(const Vestra::SceneNodeRenderSettingsRef& settings, int channel = 0)
    {
        page.resize(400, 460);
        page.show();
        QApplication::processEvents();
        page.setRenderSettingsNode(SceneNodeRef(settings));
        page.channelComboBox->setCurrentIndex(channel);
    }
    CurvesWidget page;
};

} // namespace

TEST(CurvesWidgetTest, TheFormAndTheMetaObject)
{
    CurvesWidget page;
    EXPECT_EQ(page.objectName(), "CurvesWidget");
    EXPECT_EQ(page.windowTitle(), "Form");
    EXPECT_EQ(page.size(), QSize(280, 354));
    EXPECT_EQ(page.nodeType(), 16);
    EXPECT_EQ(page.label->text(), "Channel:");
    EXPECT_EQ(page.resetButton->text(), "Reset");
    EXPECT_EQ(page.resetButton->minimumHeight(), 22);
    EXPECT_EQ(page.resetButton->maximumWidth(), 100);
    EXPECT_EQ(page.channelComboBox->minimumHeight(), 22);
    EXPECT_EQ(page.channelComboBox->maximumWidth(), 100);
    ASSERT_EQ(page.channelComboBox->count(), 4);
    const char* const items[] = {"Overall", "Red", "Green", "Blue"};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(page.channelComboBox->itemText(i), items[i]);
    EXPECT_EQ(page.curve_editor->minimumSize(), QSize(200, 200));
    EXPECT_EQ(page.curve_editor->sizePolicy().verticalPolicy(), QSizePolicy::MinimumExpanding);
    EXPECT_EQ(page.curve_editor->focusPolicy(), Qt::StrongFocus);
    EXPECT_TRUE(page.curve_editor->hasMouseTracking());
    EXPECT_EQ(page.curve_editor->getCurve().getPointer(), nullptr);

    const QMetaObject& mo = CurvesWidget::staticMetaObject;
    std::vector<std::string> methods;
    // Starting at methodOffset leaves out inherited methods, which is why nodeChanged of the base
    // editor is not in the expected list. The order is that of declaration.
    for (int i = mo.methodOffset(); i < mo.methodCount(); ++i)
        methods.push_back(mo.method(i).methodSignature().toStdString());
    const std::vector<std::string> expected = {"on_resetButton_clicked()",
                                               "on_channelComboBox_currentIndexChanged(int)",
                                               "nodeChangedSlot(Vestra::SceneNodeRef)"};
    EXPECT_EQ(methods, expected);
}

TEST(CurvesWidgetTest, SettingsShowTheOverallCurveAndEmitNothing)
{
    CurveScene scene;
    CurvesWidget page;
    QSignalSpy spy(&page, &BaseNodeEditor::nodeChanged);
    // A channel chosen before any settings were given does nothing.
    page.channelComboBox->setCurrentIndex(3);
    EXPECT_EQ(page.curve_editor->getCurve().getPointer(), nullptr);

    page.setRenderSettingsNode(SceneNodeRef(scene.settings));
    EXPECT_EQ(page.channelComboBox->currentText(), "Overall");
    EXPECT_EQ(page.curve_editor->getCurve().getPointer(), &scene.overall());
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(scene.root->changedNodes.size(), 0u);

    // Each entry differs from the index before it, starting from 0, because setCurrentIndex
    // signals only a real change. The last entry is the overall curve, which the out-of-range
    // checks below then expect to find still shown.
    const struct
    {
        int index;
        Vestra::SceneNodeCurve1D* curve;
    } channels[] = {
        {3, &scene.blue()}, {1, &scene.red()}, {2, &scene.green()}, {0, &scene.overall()}};
    for (const auto& c : channels)
    {
        page.channelComboBox->setCurrentIndex(c.index);
        EXPECT_EQ(page.curve_editor->getCurve().getPointer(), c.curve) << c.index;
    }
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(scene.root->changedNodes.size(), 0u);

    // An index outside the table changes nothing.
    page.on_channelComboBox_currentIndexChanged(4);
    // The slot is called directly, since the combo box with its four items would not take index 4.
    // QComboBox itself reports -1 when nothing is selected.
    page.on_channelComboBox_currentIndexChanged(-1);
    EXPECT_EQ(page.curve_editor->getCurve().getPointer(), &scene.overall());

    // New settings put the channel back to "Overall" without running the slot first.
    page.channelComboBox->setCurrentIndex(2);
    CurveScene other;
    page.setRenderSettingsNode(SceneNodeRef(other.settings));
    EXPECT_EQ(page.channelComboBox->currentIndex(), 0);
    EXPECT_EQ(page.curve_editor->getCurve().getPointer(), &other.overall());
}

TEST(CurvesWidgetTest, ResetPutsTheChannelsCurveBackAndReCentresTheView)
{
    CurveScene scene;
    ShownPage shown(scene.settings, 1);
    CurvesWidget& page = shown.page;
    // Copies of the points, not references: the nodes are edited in place, so only a copy can show
    // that the other channels kept theirs.
    const CurvePoints overall = pointsOf(scene.overall());
    const CurvePoints green = pointsOf(scene.green());
    const CurvePoints blue = pointsOf(scene.blue());

    // Zoom and pan away from the start view with Alt-drags.
    CurveEditorWidget* editor = page.curve_editor;
    drag(editor, Qt::RightButton, QPointF(5, 150), QPointF(5, 100), Qt::AltModifier);
    drag(editor, Qt::MiddleButton, QPointF(5, 100), QPointF(45, 100), Qt::AltModifier);
    // Without these two checks, drags that did nothing would let the test of the restored view
    // pass.
    ASSERT_NE(editor->getZoom(), 0.85f);
    ASSERT_NE(editor->getViewOffset(), QPointF(-0.5, -0.5));

    QSignalSpy spy(&page, &BaseNodeEditor::nodeChanged);
    page.resetButton->click();
    EXPECT_EQ(pointsOf(scene.red()), kIdentityPoints);
    EXPECT_EQ(pointsOf(scene.overall()), overall);
    EXPECT_EQ(pointsOf(scene.green()), green);
    EXPECT_EQ(pointsOf(scene.blue()), blue);
    EXPECT_EQ(editor->getZoom(), 0.85f);
    EXPECT_EQ(editor->getViewOffset(), QPointF(-0.5, -0.5));
    // The same node as before: reset rewrites the points of the curve and does not put a new curve
    // in its place.
    EXPECT_EQ(editor->getCurve().getPointer(), &scene.red());
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(announced(spy, 0).getPointer(), &scene.red());
    // Marked for the render side: the curve itself and the settings that hold it.
    EXPECT_TRUE(scene.markedChanged(scene.red()));
    EXPECT_TRUE(scene.markedChanged(*scene.settings));
    EXPECT_FALSE(scene.root->changedNodes.contains(&scene.green()));

    // The editor edits the new points: the point at 0.5 is picked where the identity has it.
    const QPointF middle = editor->curveToPixel(0.5f, 0.5f);
    sendMouse(editor, QEvent::MouseButtonPress, middle, Qt::LeftButton, Qt::LeftButton);
    // Index 2 is the middle of the five identity points. The old red curve had three, with (0.5,
    // 0.7) at index 1, so a 2 shows that the editor works on the new points.
    EXPECT_EQ(editor->selectedPoint(), 2);
}

TEST(CurvesWidgetTest, ResetWithoutSettingsDoesNothing)
{
    CurveScene scene;
    CurvesWidget page;
    QSignalSpy spy(&page, &BaseNodeEditor::nodeChanged);
    // A curve alone, as the property editor would hand it, is not reset without its settings.
    page.setNode(SceneNodeRef(scene.settings->colour_curves->red));
    // Taken before the click and compared after it, as red starts with three points and a reset
    // would leave five.
    const CurvePoints red = pointsOf(scene.red());
    page.resetButton->click();
    EXPECT_EQ(pointsOf(scene.red()), red);
    EXPECT_EQ(spy.count(), 0);

    page.setRenderSettingsNode(SceneNodeRef(scene.settings));
    // The null node must also drop the settings, not just the curve shown; otherwise the click and
    // the channel change below would still reach them.
    page.setRenderSettingsNode(SceneNodeRef());
    EXPECT_EQ(page.curve_editor->getCurve().getPointer(), nullptr);
    page.resetButton->click();
    page.channelComboBox->setCurrentIndex(1);
    EXPECT_EQ(page.curve_editor->getCurve().getPointer(), nullptr);
    EXPECT_EQ(pointsOf(scene.overall()).size(), 5u);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(scene.root->changedNodes.size(), 0u);
}

TEST(CurvesWidgetTest, NodesOfOtherKindsCountAsNone)
{
    CurveScene scene;
    CurvesWidget page;
    page.setRenderSettingsNode(SceneNodeRef(scene.settings));
    // setNode takes a curve and setRenderSettingsNode takes settings. Each is given the other's
    // kind here, and the curve shown before must go away instead of staying on display.
    page.setNode(SceneNodeRef(scene.settings)); // not a curve
    EXPECT_EQ(page.curve_editor->getCurve().getPointer(), nullptr);
    page.setRenderSettingsNode(SceneNodeRef(scene.settings->colour_curves->red)); // not settings
    EXPECT_EQ(page.curve_editor->getCurve().getPointer(), nullptr);
    // The index really changes here, so the slot runs and must cope with having no settings.
    page.channelComboBox->setCurrentIndex(1);
    EXPECT_EQ(page.curve_editor->getCurve().getPointer(), nullptr);

    // Settings without curves show none, and choose none.
    Vestra::SceneNodeRenderSettingsRef bare(new Vestra::SceneNodeRenderSettings);
    // Guards the premise: a plainly constructed settings node has no curves, unlike the one from
    // getDefaults.
    ASSERT_TRUE(bare->colour_curves.isNull());
    page.setRenderSettingsNode(SceneNodeRef(bare));
    EXPECT_EQ(page.curve_editor->getCurve().getPointer(), nullptr);
    page.channelComboBox->setCurrentIndex(3);
    EXPECT_EQ(page.curve_editor->getCurve().getPointer(), nullptr);
    // No check follows, because the point is that the click returns although there is no curve to
    // reset.
    page.resetButton->click();
}

TEST(CurvesWidgetTest, AnEditorEditLeavesThePageWithTheCurveNode)
{
    CurveScene scene;
    ShownPage shown(scene.settings, 2);
    CurvesWidget& page = shown.page;
    QSignalSpy spy(&page, &BaseNodeEditor::nodeChanged);
    CurveEditorWidget* editor = page.curve_editor;
    // The second of green's two points, (1, 0.8). Pixel rows grow downwards and curve values
    // upwards, so the drag by 20 pixels down has to lower values[1].
    const QPointF start = editor->curveToPixel(1.0f, 0.8f);
    drag(editor, Qt::LeftButton, start, start + QPointF(0, 20));
    // The spy also covers the press, so a count of 2 means that picking a point announces nothing
    // by itself.
    ASSERT_EQ(spy.count(), 2); // the move and the release
    for (int i = 0; i < spy.count(); ++i)
        EXPECT_EQ(announced(spy, i).getPointer(), &scene.green());
    EXPECT_LT(scene.green().values[1], 0.8f);
    EXPECT_TRUE(scene.markedChanged(scene.green()));
}

TEST(CurvesWidgetTest, SettingsUnderNoRootAreShownButNotEdited)
{
    CurveScene scene;
    // These settings are never added to a root, unlike those of the scene.
    Vestra::SceneNodeRenderSettingsRef loose = Vestra::SceneNodeRenderSettings::getDefaults();
    ShownPage shown(loose);
    CurvesWidget& page = shown.page;
    CurveEditorWidget* editor = page.curve_editor;
    ASSERT_EQ(editor->getCurve().getPointer(), loose->colour_curves->overall.getPointer());
    QSignalSpy spy(&page, &BaseNodeEditor::nodeChanged);
    const QPointF middle = editor->curveToPixel(0.5f, 0.5f);
    sendMouse(editor, QEvent::MouseButtonPress, middle, Qt::LeftButton, Qt::LeftButton);
    // The same press at the middle point selects index 2 in the reset test, where the settings are
    // under a root. Here it must pick nothing, so the move that follows has no point to drag.
    EXPECT_EQ(editor->selectedPoint(), -1);
    sendMouse(editor, QEvent::MouseMove, middle + QPointF(30, 0), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(pointsOf(*loose->colour_curves->overall), kIdentityPoints);
    EXPECT_EQ(spy.count(), 0);

    // Reset still writes the settings' curve (there is no render to guard it from).
    page.channelComboBox->setCurrentIndex(1);
    // Takes red away from the identity first. Default curves are already the identity, so without
    // this the check after the reset would prove nothing.
    loose->colour_curves->red->setPoint(0.1f, 0.9f);
    page.resetButton->click();
    EXPECT_EQ(pointsOf(*loose->colour_curves->red), kIdentityPoints);
    EXPECT_EQ(spy.count(), 1);
}
