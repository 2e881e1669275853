/*
 * Drives a section plane's property page through its own widgets and checks the form, the writes
 * into the bound node and the delayed nodeChanged announcement. Tests that edit a plane bind it
 * with setNode, change the controls, then either let the notifier's period pass or call timerFired
 * to get the tick at once. An edit reaches the plane and its dirty flags immediately, while the
 * signal waits for a tick, so several edits can share one announcement. The waits have to run the
 * event loop, since the notifier's timer can't fire without it.
 */
#include "qt/editors/SectionPlaneControl.h"

#include "api/scene/SceneNodeRoot.h"
#include "qt/controls/Vec3dControl.h"
#include "tests/qt/editors/RootMutexHolder.h"
#include "tests/qt/support/QtMessageRecorder.h"
#include "tests/qt/support/Wait.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFormLayout>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using Vestra::SceneNodeRef;
using Vestra::SceneNodeSectionPlane;

namespace
{

struct Scene
{
    // The root and the nodes list both hold the new plane, so the returned reference stays valid
    // as long as the Scene keeps it. cull_geometry gets the opposite of enabled, so a page that
    // mixed up its two check boxes would be caught.
    SceneNodeSectionPlane& add(bool enabled)
    {
        auto* p = new SceneNodeSectionPlane;
        p->point = Vec3d(1, 2, 3);
        p->normal = Vec3d(0, 0, 1);
        p->enabled = enabled;
        p->cull_geometry = !enabled;
        root->addNode(SceneNodeRef(p));
        nodes.push_back(SceneNodeRef(p));
        return *p;
    }
    Vestra::Reference<Vestra::SceneNodeRoot> root = new Vestra::SceneNodeRoot;
    // Indices follow the order of the add calls; tests pass these references to setNode.
    std::vector<SceneNodeRef> nodes;
};

// Keeps the event loop running for at least ms milliseconds. Calls with kPeriod + 100 outlast one
// notifier period, so a tick falls inside the wait and an unwanted announcement would show in the
// spy.
void spinFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QTest::qWait(10);
}

// The cast is unchecked, so the announced node must be a section plane, and i must be below
// spy.count(). The result outlives the temporary SceneNodeRef because the scene still holds the
// node.
SceneNodeSectionPlane& announced(const QSignalSpy& spy, int i)
{
    return *static_cast<SceneNodeSectionPlane*>(spy.at(i).at(0).value<SceneNodeRef>().getPointer());
}

const int kPeriod = DeferredNodeNotifier::kIntervalMs;

} // namespace

TEST(SectionPlaneControlTest, TheFormHasItsRowsTextsAndRanges)
{
    // Created before the page so that warnings raised while the form is being built are recorded
    // too.
    guitest::QtMessageRecorder messages;
    SectionPlaneControl page;
    EXPECT_EQ(page.nodeType(), 15);
    EXPECT_EQ(page.windowTitle(), "Form");
    EXPECT_EQ(page.size(), QSize(400, 300));
    EXPECT_EQ(page.formLayout->fieldGrowthPolicy(), QFormLayout::AllNonFixedFieldsGrow);
    const QLabel* labels[] = {page.labelEnabled, page.labelPosition, page.labelNormal, page.label};
    const char* texts[] = {"Enabled:", "Position:", "Normal:", "Cull Geometry:"};
    const QWidget* fields[] = {page.enabledCheck, page.positionSpin, page.normalSpin,
                               page.cullGeometryCheck};
    // The index is the form row in the three arrays alike: row 3, for example, pairs page.label
    // with cullGeometryCheck.
    for (int row = 0; row < 4; ++row)
    {
        EXPECT_EQ(labels[row]->text(), texts[row]);
        EXPECT_EQ(page.formLayout->itemAt(row, QFormLayout::LabelRole)->widget(), labels[row]);
        EXPECT_EQ(page.formLayout->itemAt(row, QFormLayout::FieldRole)->widget(), fields[row]);
    }
    EXPECT_EQ(page.enabledCheck->text(), "");
    const QString tip = "A culling section plane actually removes all geometry behind the plane.\n"
                        "A non-culling section plane doesn't actually remove the geometry, but "
                        "just makes it invisible on primary eye rays.";
    EXPECT_EQ(page.label->toolTip(), tip);
    EXPECT_EQ(page.cullGeometryCheck->toolTip(), tip);
    for (Vec3dControl* v : {page.positionSpin, page.normalSpin})
        for (QDoubleSpinBox* spin : {v->spinX, v->spinY, v->spinZ})
        {
            EXPECT_EQ(spin->minimum(), -1e9);
            EXPECT_EQ(spin->maximum(), 1e9);
            EXPECT_EQ(spin->singleStep(), 0.1);
        }
    // The timer already runs on a new page, before a node is bound or an edit is made.
    EXPECT_TRUE(page.getNotifier().timer().isActive());
    EXPECT_EQ(page.getNotifier().timer().interval(), 500);
    EXPECT_TRUE(messages.warnings().isEmpty()) << messages.warnings().join("\n").toStdString();
}

TEST(SectionPlaneControlTest, EditsWithinOnePeriodAreAnnouncedOnceWithTheLastValues)
{
    Scene scene;
    SceneNodeSectionPlane& plane = scene.add(true);
    SectionPlaneControl page;
    page.setNode(scene.nodes[0]);
    QSignalSpy spy(&page, &BaseNodeEditor::nodeChanged);
    // Each component of each edit is written at once.
    page.positionSpin->setValue(Vec3d(-5, 6, 1e9));
    EXPECT_EQ(plane.point.z, 1e9);
    page.positionSpin->setValue(Vec3d(10, 20, 30));
    page.positionSpin->setValue(Vec3d(-1e9, 0.1, -2.5));
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(plane.point.x, -1e9);
    // Three position edits still leave the flags at 1, because setting a bit again changes
    // nothing.
    EXPECT_EQ(plane.getDirtyFlags(), 1u);
    EXPECT_TRUE(scene.root->changedNodes.contains(&plane));
    // Three periods leave room for a late tick on a busy machine.
    ASSERT_TRUE(guitest::waitUntil([&] { return spy.count() > 0; }, 3 * kPeriod, "the announcement"));
    EXPECT_EQ(&announced(spy, 0), &plane);
    EXPECT_EQ(plane.point.x, -1e9);
    EXPECT_DOUBLE_EQ(plane.point.y, 0.1);
    EXPECT_EQ(plane.point.z, -2.5);
    // A further tick without a new edit must not repeat the announcement.
    spinFor(kPeriod + 100);
    EXPECT_EQ(spy.count(), 1);

    // The normal is written as entered, also when it has no direction; the boxes too.
    page.normalSpin->setValue(Vec3d(0, 0, 0));
    // The plane started enabled and not culling, so one click flips each box.
    page.enabledCheck->click();
    page.cullGeometryCheck->click();
    EXPECT_EQ(plane.normal.x, 0.0);
    EXPECT_EQ(plane.normal.y, 0.0);
    EXPECT_EQ(plane.normal.z, 0.0);
    EXPECT_FALSE(plane.enabled);
    EXPECT_TRUE(plane.cull_geometry);
    // The tick's own slot announces it.
    page.timerFired();
    EXPECT_EQ(spy.count(), 2);
    page.timerFired();
    EXPECT_EQ(spy.count(), 2);
}

TEST(SectionPlaneControlTest, ShowingANodeWritesAndAnnouncesNothing)
{
    Scene scene;
    SceneNodeSectionPlane& off = scene.add(false);
    scene.add(true);
    SectionPlaneControl page;
    // Showing the enabled plane first leaves both boxes opposite to what the next node needs, so
    // the second setNode must change widgets without those changes counting as edits.
    page.setNode(scene.nodes[1]);
    EXPECT_TRUE(page.enabledCheck->isChecked());
    QSignalSpy spy(&page, &BaseNodeEditor::nodeChanged);
    QSignalSpy position_spy(page.positionSpin, &Vec3dControl::valueChanged);
    // Written straight to the node, so the position control has to move from (1, 2, 3) to (7, 8,
    // 9) when the node is shown.
    off.point = Vec3d(7, 8, 9);
    page.setNode(scene.nodes[0]);
    EXPECT_FALSE(page.enabledCheck->isChecked());
    EXPECT_TRUE(page.cullGeometryCheck->isChecked());
    EXPECT_EQ(page.positionSpin->value().y, 8.0);
    EXPECT_EQ(position_spy.count(), 0);
    EXPECT_FALSE(page.getNotifier().isPending());
    spinFor(kPeriod + 100);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(off.getDirtyFlags(), 0u);
    EXPECT_EQ(scene.root->changedNodes.size(), 0u);
    // Signals left blocked after the node was shown would also swallow the announcements of later
    // edits.
    EXPECT_FALSE(page.signalsBlocked());

    // Another kind of node, or none, is no plane: edits go nowhere.
    page.setNode(SceneNodeRef(new Vestra::SceneNodeRoot));
    EXPECT_TRUE(page.getNode().isNull());
    page.enabledCheck->click();
    EXPECT_FALSE(page.getNotifier().isPending());
}

TEST(SectionPlaneControlTest, AChangePendingWhenThePageIsLeftIsAnnouncedForItsNode)
{
    Scene scene;
    SceneNodeSectionPlane& first = scene.add(true);
    scene.add(true);
    SectionPlaneControl page;
    page.setNode(scene.nodes[0]);
    QSignalSpy spy(&page, &BaseNodeEditor::nodeChanged);
    page.enabledCheck->click();
    // Leaving the page sends the pending change at once, without a tick. Were it still pending
    // after the switch below, the wait would bring a second signal.
    page.pageHidden();
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(&announced(spy, 0), &first);
    page.setNode(scene.nodes[1]);
    spinFor(kPeriod + 100);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(scene.nodes[1]->getDirtyFlags(), 0u);
}

TEST(SectionPlaneControlTest, WritesWaitForAReaderHoldingTheRootMutex)
{
    Scene scene;
    SceneNodeSectionPlane& plane = scene.add(true);
    SectionPlaneControl page;
    page.setNode(scene.nodes[0]);
    const auto took = guitest::timeEditWhileRootIsHeld(
        *scene.root, [&] { page.normalSpin->spinY->setValue(0.5); });
    // The time taken shows that the edit waited for the mutex; a write without the lock would
    // return at once.
    EXPECT_GE(took.count(), 150);
    EXPECT_EQ(plane.normal.y, 0.5);

    // A plane under no root is written without bits and still announced.
    SceneNodeRef loose(new SceneNodeSectionPlane);
    page.setNode(loose);
    QSignalSpy spy(&page, &BaseNodeEditor::nodeChanged);
    const bool culled = static_cast<SceneNodeSectionPlane*>(loose.getPointer())->cull_geometry;
    page.cullGeometryCheck->click();
    EXPECT_EQ(static_cast<SceneNodeSectionPlane*>(loose.getPointer())->cull_geometry, !culled);
    EXPECT_EQ(loose->getDirtyFlags(), 0u);
    page.timerFired();
    // The last signal is checked instead of an exact count, so an announcement left over from the
    // first plane doesn't matter.
    ASSERT_GE(spy.count(), 1);
    EXPECT_EQ(spy.at(spy.count() - 1).at(0).value<SceneNodeRef>(), loose);
}
