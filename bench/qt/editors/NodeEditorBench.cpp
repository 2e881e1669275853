#include "api/scene/SceneNodeRoot.h"
#include "api/scene/SceneNodeSectionPlane.h"
#include "qt/controls/RealControl.h"
#include "tests/qt/editors/TestPages.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <vector>

namespace
{

std::vector<Vestra::SceneNodeRef> planesUnder(Vestra::SceneNodeRoot& root, int n)
{
    std::vector<Vestra::SceneNodeRef> planes;
    for (int k = 0; k < n; ++k)
    {
        auto* p = new Vestra::SceneNodeSectionPlane;
        p->point = Vec3d(k, 0.5 * k, -k);
        p->normal = Vec3d(0, 0, 1);
        root.addNode(Vestra::SceneNodeRef(p));
        planes.push_back(Vestra::SceneNodeRef(p));
    }
    return planes;
}

} // namespace

// setNode of a shown page of twenty value controls (fourteen real-number controls, four
// three- and two two-component vectors), alternating between nodes so that every control
// changes value.
static void BM_SetNodeOfTwentyControls(benchmark::State& state)
{
    Vestra::Reference<Vestra::SceneNodeRoot> root(new Vestra::SceneNodeRoot);
    const std::vector<Vestra::SceneNodeRef> planes = planesUnder(*root, 2);
    guitest::TwentyControlsTestPage page;
    page.show();
    QCoreApplication::processEvents();
    size_t i = 0;
    for (auto _ : state)
        page.setNode(planes[i++ & 1]);
    QCoreApplication::processEvents();
}
BENCHMARK(BM_SetNodeOfTwentyControls)->Unit(benchmark::kMicrosecond);

// One edit of a deferred page through its control: the slider's value, the write under the
// root's mutex and the pending mark (announced at the next tick, outside the loop).
static void BM_DeferredEditFromTheSlider(benchmark::State& state)
{
    Vestra::Reference<Vestra::SceneNodeRoot> root(new Vestra::SceneNodeRoot);
    const std::vector<Vestra::SceneNodeRef> planes = planesUnder(*root, 1);
    guitest::SectionPlaneTestPage page;
    page.setNode(planes[0]);
    page.show();
    QCoreApplication::processEvents();
    int position = 0;
    for (auto _ : state)
        page.height->realSlider->setValue(position++ % 200);
    QCoreApplication::processEvents();
}
BENCHMARK(BM_DeferredEditFromTheSlider)->Unit(benchmark::kMicrosecond);
