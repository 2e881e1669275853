// The node-edit pattern against render threads that read the scene graph, without Qt, so that
// the ThreadSanitizer tree runs it too.

#include "api/host/Lock.h"
#include "api/scene/SceneNodeRoot.h"
#include "api/scene/SceneNodeSectionPlane.h"
#include "qt/editors/NodeEdit.h"
#include "tests/qt/editors/RootMutexHolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using Vestra::SceneNodeRef;
using Vestra::SceneNodeSectionPlane;

namespace
{

struct PlaneUnderRoot
{
    PlaneUnderRoot() { root->addNode(SceneNodeRef(plane)); }

    Vestra::Reference<Vestra::SceneNodeRoot> root = new Vestra::SceneNodeRoot;
    SceneNodeSectionPlane* plane = new SceneNodeSectionPlane;
};

// One edit as a page writes a vector: component by component.
void writeTriple(SceneNodeSectionPlane& plane, double k)
{
    applyNodeEdit(&plane, 1,
                  [&]
                  {
                      plane.point.x = k;
                      plane.point.y = k;
                      plane.point.z = k;
                  });
}

} // namespace

TEST(NodeEditThreadTest, AnEditWaitsWhileARenderThreadHoldsTheRootMutex)
{
    PlaneUnderRoot scene;
    const auto took =
        guitest::timeEditWhileRootIsHeld(*scene.root, [&] { writeTriple(*scene.plane, 1); });
    EXPECT_GE(took.count(), 150);
    EXPECT_EQ(scene.plane->point.z, 1.0);
}

TEST(NodeEditThreadTest, FourReadersNeverSeeAMixedTripleWhileTheDriverClearsTheBits)
{
    PlaneUnderRoot scene;
    const int kReaders = 4;
    const int kReads = 10000;
    std::atomic<int> readers_left{kReaders};
    std::vector<int> mixed(kReaders, 0);
    std::vector<int> dirty_without_registration(kReaders, 0);
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r)
        readers.emplace_back(
            [&, r]
            {
                for (int i = 0; i < kReads; ++i)
                {
                    Vestra::Lock lock(scene.root->getMutex());
                    const Vec3d p = scene.plane->point;
                    if (p.x != p.y || p.y != p.z)
                        ++mixed[r];
                    // A node with bits is in the changed set until the driver clears both.
                    if (scene.plane->getDirtyFlags() != 0 &&
                        !scene.root->changedNodes.contains(scene.plane))
                        ++dirty_without_registration[r];
                    // Reader 0 plays the render driver, which applies and clears the changes.
                    if (r == 0 && i % 16 == 0)
                        scene.root->clearDirtyFlags();
                }
                readers_left.fetch_sub(1);
            });
    int edits = 0;
    for (double k = 1; readers_left.load() > 0; ++k, ++edits)
        writeTriple(*scene.plane, k);
    for (std::thread& t : readers)
        t.join();
    EXPECT_GT(edits, 0);
    for (int r = 0; r < kReaders; ++r)
    {
        EXPECT_EQ(mixed[r], 0) << "reader " << r;
        EXPECT_EQ(dirty_without_registration[r], 0) << "reader " << r;
    }
}
