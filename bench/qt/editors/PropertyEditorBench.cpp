// The property panel switching between two real pages: the section-plane page (deferred
// announcements) and the tone-mapping editor, each filled from its node, the way a click in the
// scene graph moves from one node to the other.

#include "api/scene/SceneNodeRoot.h"
#include "api/scene/SceneNodeSectionPlane.h"
#include "api/scene/SceneNodeTonemapping.h"
#include "qt/editors/PropertyEditor.h"
#include "qt/editors/SectionPlaneControl.h"
#include "qt/editors/ToneMappingControls.h"
#include "qt/mainwindow/LoadedScene.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

static void BM_PropertyEditorShowNodeBetweenTwoPages(benchmark::State& state)
{
    LoadedScene scene;
    scene.root = new Vestra::SceneNodeRoot();
    auto* plane = new Vestra::SceneNodeSectionPlane();
    plane->point = Vec3d(1, 2, 3);
    plane->normal = Vec3d(0, 0, 1);
    const Vestra::SceneNodeRef plane_node(plane);
    scene.root->addNode(plane_node);
    const Vestra::SceneNodeRef tone_node(new Vestra::SceneNodeTonemapping(1.5));
    scene.root->addNode(tone_node);

    PropertyEditor editor;
    editor.setLoadedScene(&scene);
    editor.addPage(new SectionPlaneControl());
    editor.addPage(new ToneMappingControls());
    editor.resize(400, 700);
    editor.show();
    editor.showNodeAndAddToHistory(plane_node);
    editor.showNodeAndAddToHistory(tone_node);
    QCoreApplication::processEvents();

    bool plane_next = true;
    for (auto _ : state)
    {
        editor.showNode(plane_next ? plane_node : tone_node);
        // The layout and paint the switch causes, as the event loop would run them.
        QCoreApplication::processEvents();
        plane_next = !plane_next;
    }
}
BENCHMARK(BM_PropertyEditorShowNodeBetweenTwoPages)->Unit(benchmark::kMillisecond);
