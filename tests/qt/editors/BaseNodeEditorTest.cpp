/*
 * Checks the two ways in which an editor page announces an edit of its scene node: at once, or
 * through a repeating timer that folds many edits into one signal. In both, the value reaches the
 * node during the edit, and a node under a root also gets its dirty bits and an entry in the
 * root's changedNodes; filling a page with setNode must do none of this. The tests take nodes from
 * Scene, edit through a page's widgets and count signals, running the event loop where the timer
 * has to fire. Others set a second thread against the root's mutex.
 */
#include "api/scene/SceneNodeRoot.h"
#include "api/scene/SceneNodeSectionPlane.h"
#include "api/scene/SceneNodeTonemapping.h"
#include "qt/controls/RealControl.h"
#include "qt/controls/Vec3dControl.h"
#include "qt/editors/BaseNodeEditor.h"
#include "tests/qt/editors/RootMutexHolder.h"
#include "tests/qt/editors/TestPages.h"
#include "tests/qt/support/Wait.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>
#include <vector>

using guitest::SectionPlaneTestPage;
using guitest::ToneMappingTestPage;
using Vestra::SceneNodeRef;
using Vestra::SceneNodeSectionPlane;
using Vestra::SceneNodeTonemapping;

namespace
{

// A root with section planes and tone-mapping nodes; node k's values are made of k.
struct Scene
{
    Scene()
    {
        for (int k = 0; k < 10; ++k)
        {
            auto* p = new SceneNodeSectionPlane;
            // For k = 3 the plane has point (3, 6, 9) and normal (0, 1, 1) and is disabled, and
            // the tone mapping has scale 4, pre_scale 1.5 and burn 0.75. A widget's value thus
            // tells which node it came from.
            p->point = Vec3d(k, 2 * k, 3 * k);
            p->normal = Vec3d(0, k % 2, 1);
            p->enabled = k % 2 == 0;
            root->addNode(SceneNodeRef(p));
            planes.push_back(SceneNodeRef(p));
            auto* t = new SceneNodeTonemapping(1.0 + k);
            t->pre_scale = 0.5 * k;
            t->burn = 0.25 * k;
            root->addNode(SceneNodeRef(t));
            toneMappings.push_back(SceneNodeRef(t));
        }
    }

    SceneNodeSectionPlane& plane(size_t k) const
    {
        // The cast is unchecked. It holds because the constructor puts nothing but section planes
        // into this vector; k must be below 10, as operator[] does not check it either.
        return *static_cast<SceneNodeSectionPlane*>(planes[k].getPointer());
    }
    SceneNodeTonemapping& toneMapping(size_t k) const
    {
        return *static_cast<SceneNodeTonemapping*>(toneMappings[k].getPointer());
    }
    bool isChanged(const SceneNodeRef& node) const
    {
        return root->changedNodes.contains(node.getPointer());
    }

    Vestra::Reference<Vestra::SceneNodeRoot> root = new Vestra::SceneNodeRoot;
    std::vector<SceneNodeRef> planes;
    std::vector<SceneNodeRef> toneMappings;
};

SceneNodeRef announcedNode(const QSignalSpy& spy, int i)
{
    // Argument 0 of emission i. QSignalSpy::at does not accept an index past the end, so callers
    // make sure first that the signal has arrived.
    return spy.at(i).at(0).value<SceneNodeRef>();
}

// Runs the event loop for ms milliseconds.
void spinFor(int ms)
{
    QElapsedTimer t;
    t.start();
    // Waits in short slices until the full time has passed, so timers go on firing meanwhile. It
    // serves to show that something does not happen.
    while (t.elapsed() < ms)
        QTest::qWait(10);
}

} // namespace

TEST(BaseNodeEditorTest, TheNodeTypesPassThroughQtsTypeSystem)
{
    registerNodeEditorMetaTypes();
    for (const char* name :
         {"Vestra::SceneNodeRef", "Vestra::SceneNodeUID", "Vec2d", "Vec3d", "Matrix2d"})
        EXPECT_NE(QMetaType::type(name), int(QMetaType::UnknownType)) << name;
    // The UID is an alias of unsigned int, so its name has to resolve to Qt's built-in type and
    // not to a new one.
    EXPECT_EQ(QMetaType::type("Vestra::SceneNodeUID"), int(QMetaType::UInt));

    // A node reference survives a queued connection, counted.
    ToneMappingTestPage page;
    Scene scene;
    SceneNodeRef received;
    // A queued connection copies the argument into an event, which works only for a registered
    // type. The slot runs when the event loop turns, so received is still null right after the
    // emit.
    QObject::connect(
        &page, &BaseNodeEditor::nodeChanged, &page, [&](SceneNodeRef node) { received = node; },
        Qt::QueuedConnection);
    emit page.nodeChanged(scene.toneMappings[3]);
    ASSERT_TRUE(guitest::waitUntil([&] { return received.nonNull(); }, 5000, "the queued node"));
    EXPECT_EQ(received, scene.toneMappings[3]);
}

TEST(BaseNodeEditorTest, FillingEmitsNothingWritesNothingAndRestoresTheBlockingState)
{
    Scene scene;
    SectionPlaneTestPage deferred;
    ToneMappingTestPage immediate;
    QSignalSpy deferred_spy(&deferred, &BaseNodeEditor::nodeChanged);
    QSignalSpy immediate_spy(&immediate, &BaseNodeEditor::nodeChanged);
    // The controls inside the pages are watched as well: blocking just the page's own signals
    // would leave these controls emitting during a fill.
    QSignalSpy point_spy(deferred.point, &Vec3dControl::valueChanged);
    QSignalSpy height_spy(deferred.height, &RealControl::valueChanged);
    QSignalSpy scale_spy(immediate.scale, &RealControl::valueChanged);

    for (size_t k = 0; k < 10; ++k)
    {
        deferred.setNode(scene.planes[k]);
        immediate.setNode(scene.toneMappings[k]);
        // The widgets show the node.
        EXPECT_EQ(deferred.point->value().y, 2.0 * k);
        EXPECT_EQ(deferred.height->value(), 3.0 * k);
        EXPECT_EQ(deferred.enabled->isChecked(), k % 2 == 0);
        EXPECT_EQ(immediate.scale->value(), 1.0 + k);
        EXPECT_EQ(immediate.burn->value(), 0.25 * k);
        EXPECT_FALSE(deferred.signalsBlocked());
        EXPECT_FALSE(immediate.signalsBlocked());
    }
    for (const QSignalSpy* spy :
         {&deferred_spy, &immediate_spy, &point_spy, &height_spy, &scale_spy})
        EXPECT_EQ(spy->count(), 0);
    // A fill taken for an edit would show here before any timer tick, without waiting.
    EXPECT_FALSE(deferred.notifier.isPending());
    for (size_t k = 0; k < 10; ++k)
    {
        EXPECT_EQ(scene.planes[k]->getDirtyFlags(), 0u);
        EXPECT_EQ(scene.toneMappings[k]->getDirtyFlags(), 0u);
    }
    EXPECT_EQ(scene.root->changedNodes.size(), 0u);

    // A page blocked before the fill stays blocked.
    deferred.blockSignals(true);
    immediate.blockSignals(true);
    deferred.setNode(scene.planes[1]);
    immediate.setNode(scene.toneMappings[1]);
    EXPECT_TRUE(deferred.signalsBlocked());
    EXPECT_TRUE(immediate.signalsBlocked());
    deferred.blockSignals(false);
    immediate.blockSignals(false);

    // Nothing is left to announce at the next ticks either.
    spinFor(3 * DeferredNodeNotifier::kIntervalMs / 2);
    EXPECT_EQ(deferred_spy.count(), 0);
}

TEST(BaseNodeEditorTest, APageWithoutANodeIgnoresEdits)
{
    SectionPlaneTestPage deferred;
    ToneMappingTestPage immediate;
    QSignalSpy deferred_spy(&deferred, &BaseNodeEditor::nodeChanged);
    QSignalSpy immediate_spy(&immediate, &BaseNodeEditor::nodeChanged);
    // The widgets do change and emit here; with no node set, the pages must drop the edits instead
    // of writing through a null node.
    deferred.point->setValue(Vec3d(1, 2, 3));
    deferred.height->setValue(5);
    deferred.enabled->click();
    immediate.scale->setValue(0.5);
    EXPECT_FALSE(deferred.notifier.isPending());
    EXPECT_EQ(immediate_spy.count(), 0);
    spinFor(3 * DeferredNodeNotifier::kIntervalMs / 2);
    EXPECT_EQ(deferred_spy.count(), 0);
}

TEST(DeferredNodeNotifierTest, TheTimerRepeatsEveryHalfSecondFromConstruction)
{
    SectionPlaneTestPage page;
    // The timer runs even before a node is set and is not restarted by edits, so a change waits
    // for the next tick, at most about 500 ms, and not for a pause in the editing.
    EXPECT_TRUE(page.notifier.timer().isActive());
    EXPECT_FALSE(page.notifier.timer().isSingleShot());
    EXPECT_EQ(page.notifier.timer().interval(), 500);
    EXPECT_EQ(page.notifier.timer().parent(), &page);
}

TEST(DeferredNodeNotifierTest, TwentyEditsGiveOneAnnouncementCarryingTheLastValue)
{
    Scene scene;
    SectionPlaneTestPage page;
    page.setNode(scene.planes[4]);
    QSignalSpy spy(&page, &BaseNodeEditor::nodeChanged);

    // Without returning to the event loop; each edit is written at once.
    for (int k = 1; k <= 20; ++k)
    {
        page.height->setValue(k);
        EXPECT_EQ(scene.plane(4).point.z, double(k));
    }
    // The timer cannot fire while the loop above holds the thread, so the twenty edits are still
    // waiting as one pending change.
    EXPECT_EQ(spy.count(), 0);
    EXPECT_TRUE(page.notifier.isPending());
    EXPECT_EQ(scene.planes[4]->getDirtyFlags() & 1u, 1u);
    EXPECT_TRUE(scene.isChanged(scene.planes[4]));
    EXPECT_EQ(scene.root->changedNodes.size(), 1u);

    QElapsedTimer since_edits;
    since_edits.start();
    // 1200 ms covers two intervals of 500 ms and leaves some slack for a busy machine.
    ASSERT_TRUE(guitest::waitUntil([&] { return spy.count() > 0; }, 1200, "the announcement"));
    EXPECT_LE(since_edits.elapsed(), 1200);
    EXPECT_EQ(announcedNode(spy, 0), scene.planes[4]);
    EXPECT_EQ(static_cast<SceneNodeSectionPlane*>(announcedNode(spy, 0).getPointer())->point.z,
              20.0);
    EXPECT_FALSE(page.notifier.isPending());
    // Takes in one more tick, which must find nothing pending and stay silent.
    spinFor(600);
    EXPECT_EQ(spy.count(), 1);
}

TEST(DeferredNodeNotifierTest, AChangePendingWhenThePageIsHiddenIsAnnouncedAtOnceForItsNode)
{
    Scene scene;
    SectionPlaneTestPage page;
    page.setNode(scene.planes[0]);
    QSignalSpy spy(&page, &BaseNodeEditor::nodeChanged);
    // Plane 0 starts enabled, as 0 is even, so the click turns it off.
    page.enabled->click();
    EXPECT_FALSE(scene.plane(0).enabled);

    // What the property editor does when it shows another node.
    page.pageHidden();
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(announcedNode(spy, 0), scene.planes[0]);
    page.setNode(scene.planes[1]);
    EXPECT_EQ(spy.count(), 1);
    spinFor(600);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(scene.planes[1]->getDirtyFlags(), 0u);
    EXPECT_FALSE(scene.isChanged(scene.planes[1]));
}

TEST(DeferredNodeNotifierTest, AChangeStillPendingAtTheNextNodeIsAnnouncedForItsOwnNode)
{
    Scene scene;
    SectionPlaneTestPage page;
    page.setNode(scene.planes[0]);
    QSignalSpy spy(&page, &BaseNodeEditor::nodeChanged);
    page.height->setValue(7);

    // The node was updated elsewhere, or the page was rebound without being hidden.
    page.setNode(scene.planes[2]);
    ASSERT_TRUE(guitest::waitUntil([&] { return spy.count() > 0; }, 1200, "the announcement"));
    EXPECT_EQ(announcedNode(spy, 0), scene.planes[0]);

    // An edit of the next node while the first is still pending announces both.
    page.setNode(scene.planes[0]);
    page.height->setValue(8);
    page.setNode(scene.planes[2]);
    // The notifier keeps one pending node. An edit of plane 2 therefore first announces plane 0,
    // taking the count from 1 to 2 without the event loop, and plane 2 then waits for the tick.
    page.height->setValue(9);
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(announcedNode(spy, 1), scene.planes[0]);
    ASSERT_TRUE(guitest::waitUntil([&] { return spy.count() > 2; }, 1200, "the second node"));
    EXPECT_EQ(announcedNode(spy, 2), scene.planes[2]);
    EXPECT_EQ(scene.plane(0).point.z, 8.0);
    EXPECT_EQ(scene.plane(2).point.z, 9.0);
}

TEST(DeferredNodeNotifierTest, DraggingTheSliderGivesAtMostTwoAnnouncementsASecond)
{
    Scene scene;
    SectionPlaneTestPage page;
    page.setNode(scene.planes[3]);
    QSignalSpy spy(&page, &BaseNodeEditor::nodeChanged);
    QSignalSpy height_spy(page.height, &RealControl::valueChanged);
    QElapsedTimer drag;
    drag.start();
    // All hundred positions give a new value, the last one, 199, giving 99. The wait after each
    // step lets the timer fire during the drag.
    for (int position = 100; position < 200; ++position)
    {
        page.height->realSlider->setValue(position);
        QTest::qWait(10);
    }
    const qint64 elapsed = drag.elapsed();
    const int announced = spy.count();
    EXPECT_EQ(height_spy.count(), 100);
    EXPECT_EQ(scene.plane(3).point.z, 99.0);
    // Qt lets a coarse timer fire up to 5% early.
    EXPECT_LE(announced, 1 + int(elapsed / (0.95 * DeferredNodeNotifier::kIntervalMs)))
        << "over " << elapsed << " ms";
    EXPECT_GE(announced, 1);
    // The last edits may have come after the last tick, so the final announcement is awaited
    // before its node is checked.
    ASSERT_TRUE(guitest::waitUntil([&] { return !page.notifier.isPending(); }, 1200,
                                   "the last announcement"));
    EXPECT_EQ(announcedNode(spy, spy.count() - 1), scene.planes[3]);
}

TEST(DeferredNodeNotifierTest, ANodeUnderNoRootIsWrittenWithoutBitsAndAnnounced)
{
    SectionPlaneTestPage page;
    // With no root above it there is no mutex to take and no changed set to enter. The value and
    // the signal must still come through, while the dirty word stays 0.
    SceneNodeRef loose(new SceneNodeSectionPlane);
    page.setNode(loose);
    QSignalSpy spy(&page, &BaseNodeEditor::nodeChanged);
    page.height->setValue(-4);
    EXPECT_EQ(static_cast<SceneNodeSectionPlane*>(loose.getPointer())->point.z, -4.0);
    EXPECT_EQ(loose->getDirtyFlags(), 0u);
    ASSERT_TRUE(guitest::waitUntil([&] { return spy.count() > 0; }, 1200, "the announcement"));
    EXPECT_EQ(announcedNode(spy, 0), loose);
}

TEST(ImmediateEditTest, EveryEditIsAnnouncedOnceWithTheNode)
{
    Scene scene;
    ToneMappingTestPage page;
    page.setNode(scene.toneMappings[2]);
    QSignalSpy spy(&page, &BaseNodeEditor::nodeChanged);
    // Plane values play no part here: the scale starts at 3, and no value equals the one before
    // it, so each call is a real edit. The last is 0.0, which makes the later setValue(0.0) a
    // repeat.
    const double values[] = {0.5, 2.0, 7.25, 99.0, 0.0};
    for (int i = 0; i < 5; ++i)
    {
        page.scale->setValue(values[i]);
        // Checked straight after the edit, without the event loop: the signal is sent inside
        // setValue.
        ASSERT_EQ(spy.count(), i + 1);
        EXPECT_EQ(announcedNode(spy, i), scene.toneMappings[2]);
        EXPECT_EQ(scene.toneMapping(2).scale, values[i]);
    }
    page.burn->setValue(3);
    EXPECT_EQ(spy.count(), 6);
    EXPECT_EQ(scene.toneMapping(2).burn, 3.0);
    EXPECT_EQ(scene.toneMappings[2]->getDirtyFlags(), 1u);
    EXPECT_TRUE(scene.isChanged(scene.toneMappings[2]));
    // The shown value again is no edit.
    page.scale->setValue(0.0);
    EXPECT_EQ(spy.count(), 6);
}

TEST(ImmediateEditTest, TheRootMutexIsFreeWhileTheChangeIsAnnounced)
{
    Scene scene;
    ToneMappingTestPage page;
    page.setNode(scene.toneMappings[0]);
    bool locked_in_time = false;
    // Declared outside the slot so that it can be joined after setValue has returned.
    std::thread locker;
    QObject::connect(&page, &BaseNodeEditor::nodeChanged,
                     [&](SceneNodeRef)
                     {
                         // The slot waits on a future with a time limit and does not join the
                         // thread. If the page still held the mutex, a join here would deadlock;
                         // this way the wait runs out, the flag stays false and the thread gets
                         // the lock once the edit is over.
                         std::promise<void> locked;
                         std::future<void> done = locked.get_future();
                         locker = std::thread(
                             [&scene, p = std::move(locked)]() mutable
                             {
                                 Vestra::Lock lock(scene.root->getMutex());
                                 p.set_value();
                             });
                         // A render thread's lock, taken while the slot runs.
                         locked_in_time =
                             done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
                     });
    page.scale->setValue(4);
    locker.join();
    EXPECT_TRUE(locked_in_time);
}

TEST(ImmediateEditTest, ANodeUnderNoRootIsWrittenWithoutBitsAndAnnounced)
{
    ToneMappingTestPage page;
    SceneNodeRef loose(new SceneNodeTonemapping(1.0));
    page.setNode(loose);
    QSignalSpy spy(&page, &BaseNodeEditor::nodeChanged);
    page.preScale->setValue(6);
    EXPECT_EQ(static_cast<SceneNodeTonemapping*>(loose.getPointer())->pre_scale, 6.0);
    EXPECT_EQ(loose->getDirtyFlags(), 0u);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(announcedNode(spy, 0), loose);
}

TEST(NodeEditTest, TheBitsOfAnEditAreOredIntoTheDirtyWord)
{
    // Each row: an edit's bits and the word after it. Replacing would leave 8 after the last
    // row and lose the geometry rebuild of the first.
    struct Step
    {
        uint32_t bits;
        uint32_t word;
    };
    // Traced from a word of 0: 0|4 = 4, 4|1 = 5, 5|8 = 13, 13|1 = 13 because that bit is already
    // set, and 13|2 = 15.
    const Step steps[] = {{4, 4}, {1, 5}, {8, 13}, {1, 13}, {2, 15}};
    Scene scene;
    int writes = 0;
    for (const Step& step : steps)
    {
        EXPECT_TRUE(applyNodeEdit(scene.planes[5].getPointer(), step.bits, [&] { ++writes; }));
        EXPECT_EQ(scene.planes[5]->getDirtyFlags(), step.word) << "after bits " << step.bits;
    }
    EXPECT_EQ(writes, 5);
    EXPECT_TRUE(scene.isChanged(scene.planes[5]));

    // After the driver applied the change and cleared the word, the next edit starts afresh.
    scene.root->clearDirtyFlags();
    applyNodeEdit(scene.planes[5].getPointer(), 8, [] {});
    EXPECT_EQ(scene.planes[5]->getDirtyFlags(), 8u);

    // A null node gives false and the write callback is not run, so the count stays at 5.
    EXPECT_FALSE(applyNodeEdit(nullptr, 1, [&] { ++writes; }));
    EXPECT_EQ(writes, 5);
}

TEST(NodeEditLockTest, AnEditWaitsForAReaderHoldingTheRootMutex)
{
    Scene scene;
    SectionPlaneTestPage page;
    page.setNode(scene.planes[0]);
    // The page's edit method is called directly, so the time measured is that of the edit itself,
    // which has to block until the root is released.
    const auto took =
        guitest::timeEditWhileRootIsHeld(*scene.root, [&] { page.pointEdited(Vec3d(1, 1, 1)); });
    EXPECT_GE(took.count(), 150);
    EXPECT_EQ(scene.plane(0).point.y, 1.0);
}

TEST(NodeEditLockTest, AReaderUnderTheRootMutexNeverSeesAMixedTriple)
{
    Scene scene;
    SectionPlaneTestPage page;
    page.setNode(scene.planes[0]);
    // Ends the writer's loop. The two counters need not be atomic: the reader thread alone changes
    // them, and they are read after the join.
    std::atomic<bool> reading{true};
    int mixed = 0;
    int reads = 0;
    std::thread reader(
        [&]
        {
            for (; reads < 10000; ++reads)
            {
                // Locked anew for each read, so the writer gets its turns in between, and the
                // point is copied while the lock is held.
                Vestra::Lock lock(scene.root->getMutex());
                const Vec3d p = scene.plane(0).point;
                if (p.x != p.y || p.y != p.z)
                    ++mixed;
            }
            reading.store(false);
        });
    // Every write has three equal components, and plane 0 starts at (0, 0, 0), so unequal
    // components can come only from a read in the middle of a write.
    for (int k = 1; reading.load(); ++k)
        page.pointEdited(Vec3d(k, k, k));
    reader.join();
    EXPECT_EQ(reads, 10000);
    EXPECT_EQ(mixed, 0);
}

TEST(BaseNodeEditorTest, FillingAPageOfTwentyValueControls)
{
    Scene scene;
    guitest::TwentyControlsTestPage page;
    QSignalSpy spy(&page, &BaseNodeEditor::nodeChanged);
    page.show();
    std::vector<double> ms;
    for (int i = 0; i < 50; ++i)
    {
        QElapsedTimer t;
        t.start();
        // The index moves on at every step, so no call sets the node that is already shown.
        page.setNode(scene.planes[i % 10]);
        ms.push_back(t.nsecsElapsed() / 1e6);
    }
    EXPECT_EQ(spy.count(), 0);
    // The last step is i = 49, which shows plane 9 with y = 18, so control 13 has to hold 18 + 13
    // = 31.
    EXPECT_EQ(page.reals[13]->value(), scene.plane(9).point.y + 13);
    std::sort(ms.begin(), ms.end());
    // A figure, not a check: speed is judged by the benchmark.
    std::printf("setNode of a page of 20 value controls: median %.3f ms, slowest %.3f ms\n",
                ms[ms.size() / 2], ms.back());
}
