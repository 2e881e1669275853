#pragma once

// The bundled Cornell box scene loaded into a world, a film of its full size and a sample pool, built once per benchmark
// program and shared by its benchmarks.

#include "foundation/PlatformUtils.h"
#include "foundation/PrintOutput.h"
#include "foundation/SobolDirectionNumbers.h"
#include "foundation/TaskManager.h"
#include "renderer/film/MasterBuffer.h"
#include "renderer/film/RendererSettings.h"
#include "renderer/geometry/RayMesh.h"
#include "renderer/integrators/SamplePool.h"
#include "renderer/geometry/Tree.h"
#include "renderer/base/ThreadContext.h"
#include "renderer/world/World.h"
#include "tests/renderer/loader/SceneFileSupport.h"
#include "tests/renderer/world/CornellBoxFixture.h"

#include <memory>
#include <set>
#include <string>

namespace cornellbench
{

struct CornellRender
{
    scenefile::LoadedScene scene{8};
    RendererSettings& settings = scene.settings;
    World& world = *scene.world;
    std::unique_ptr<MasterBuffer> film;
    std::unique_ptr<SamplePool> pool;
    std::string trees; // the acceleration structures of the meshes
};

// The scene's objects stay apart unless merged is set; merged, the world build joins the static
// meshes that do not emit into one, as for a render of the scene file with its own settings.
inline CornellRender* makeCornellRender(bool merged)
{
    loadSobolDirectionNumbers(PlatformUtils::getResourceDirectoryPath());
    CornellRender* c = new CornellRender();
    scenefile::parse(scenefile::bundledScene("cornell_box.vrs"), c->scene);
    scenefile::load(c->scene);
    c->settings.merging = merged;
    scenefile::build(c->scene);
    const uint32_t m = cornell::kMargin, w = cornell::kImageWidth, h = cornell::kImageHeight;
    c->film.reset(new MasterBuffer(w + 2 * m, h + 2 * m, 1, w, h, m, 1, {"main"}, false, {},
                                   false, false, 0, false));
    c->pool.reset(new SamplePool(1));
    std::set<std::string> names;
    for (const RefPtr<Object>& o : c->world.objects)
        if (const RayMesh* mesh = dynamic_cast<const RayMesh*>(&o->getGeometry()))
            if (mesh->tree)
                names.insert(mesh->tree->getName());
    for (const std::string& n : names)
        c->trees += (c->trees.empty() ? "" : ", ") + n;
    return c;
}

inline CornellRender& cornellRender()
{
    static CornellRender* r = makeCornellRender(false);
    return *r;
}

inline CornellRender& mergedCornellRender()
{
    static CornellRender* r = makeCornellRender(true);
    return *r;
}

} // namespace cornellbench
