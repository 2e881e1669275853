// Live updates of a running render on the local driver: the changed nodes classified, applied
// in place (or by a rebuild) with the render threads paused, paced by finished passes.

#include "driver/NonNetworkDriver.h"

#include "driver/CommandMessages.h"
#include "driver/DriverThreadMessages.h"
#include "driver/RefCountedLock.h"
#include "driver/SceneChangeClassification.h"
#include "host/RenderBuffer.h"
#include "renderer/film/MasterBuffer.h"
#include "renderer/world/World.h"
#include "api/host/Lock.h"
#include "api/scene/SceneNodeRenderSettings.h"
#include "api/scene/SceneNodeRoot.h"
#include "foundation/Clock.h"
#include "foundation/ConsolePrint.h"
#include "foundation/Lock.h"

#include <new>
#include <string>
#include <vector>

void NonNetworkDriver::classifySceneChanges(VestraDriver* driver, Vestra::SceneNodeRoot& root,
                                            const Vestra::Lock& lock, bool& world_update,
                                            bool& full_rebuild, bool& region_change)
{
    if (&lock.getMutex() != &root.getMutex())
        consolePrint("WARNING: NonNetworkDriver::writeSceneToDisk(): Lock is holding wrong mutex.");
    SceneChangeFlags flags;
    const SceneChangeContext context = sceneChangeContextOf(driver);
    root.changedNodes.forEach([&](const Vestra::SceneNode*, const Vestra::SceneNodeRef& node)
                              { classifyNodeChange(context, node.getPointer(), flags); });
    world_update = flags.world_update;
    full_rebuild = flags.full_rebuild;
    region_change = flags.region_change;
}

void NonNetworkDriver::handleUpdateNode(const UpdateNodeMessage&)
{
    if (scene_root.isNull())
        return;
    bool world_update = false, full_rebuild = false, region_change = false;
    bool halt_changed = false;
    {
        Vestra::Lock lock(scene_root->getMutex());
        // Edits of the halt conditions alone need no pause: they reach the driver's settings
        // now, and the threads never read them.
        std::vector<Vestra::SceneNodeRef> halt_only;
        scene_root->changedNodes.forEach(
            [&](const Vestra::SceneNode*, const Vestra::SceneNodeRef& node)
            {
                if (node.nonNull() && node->getType() == Vestra::SceneNodeType::RenderSettings &&
                    node->getDirtyFlags() == SceneDirtyBits::kHaltOnly)
                    halt_only.push_back(node);
            });
        for (const Vestra::SceneNodeRef& node : halt_only)
        {
            if (render_driver.nonNull())
                render_driver->updateHaltConditions(
                    static_cast<const Vestra::SceneNodeRenderSettings&>(*node));
            node->clearDirtyFlags();
        }
        halt_changed = !halt_only.empty();
        classifySceneChanges(render_driver.getPointer(), *scene_root, lock, world_update,
                             full_rebuild, region_change);
    }
    // New limits give the threads of a budget a new budget: they are paused for it, since
    // their pass counters are their own while they render.
    if (halt_changed && thread_group.getPassSchedule() != nullptr &&
        thread_group.pauseAll([this]() { return killQueued(); }))
        rescheduleSampleBudget(run_state == kRendering);
    if (!world_update && !full_rebuild && !region_change)
        return;

    if (pass_done_since_update || passCountedSinceUpdate() || run_state == kUpdateFailed)
        runSceneUpdates();
    else
        updates_pending = true;
}

void NonNetworkDriver::failUpdate(const std::string& text, uint64_t sequence)
{
    run_state = kUpdateFailed;
    post(new RealtimeErrorMessage(text));
    post(new UpdateDoneMessage(false, sequence));
}

void NonNetworkDriver::runSceneUpdates()
{
    if (applySceneUpdates() && render_buffer != nullptr)
        render_buffer->getFilm()->buildTileQueue();
    updates_pending = false;
    pass_done_since_update = false;
    samples_at_update = filmSamples();
}

double NonNetworkDriver::filmSamples() const
{
    if (render_buffer == nullptr)
        return 0.0;
    const MasterBuffer& film = *render_buffer->getFilm();
    // The flag is written under both mutexes, so one of them suffices to read it.
    ::Lock lock(const_cast<MasterBuffer&>(film).sampleCountMutex);
    return film.getLayerBuffers().regionsActive ? film.getRegionSampleTotal()
                                                : film.getFullSampleTotal();
}

bool NonNetworkDriver::passCountedSinceUpdate() const
{
    return run_state == kRendering && filmSamples() != samples_at_update;
}

void NonNetworkDriver::applyUpdatesAfterCountedPasses()
{
    if (updates_pending && passCountedSinceUpdate())
        runSceneUpdates();
}

bool NonNetworkDriver::applySceneUpdates()
{
    if (scene_root.isNull() || run_state == kStopped || render_driver.isNull() ||
        render_buffer == nullptr)
        return false;
    MasterBuffer& film = *render_buffer->getFilm();

    RefPtr<RefCountedLock> lock(new RefCountedLock(scene_root->getMutex()));
    const uint64_t sequence = scene_root->changeCount;
    bool world_update = false, full_rebuild = false, region_change = false;
    classifySceneChanges(render_driver.getPointer(), *scene_root, lock->getLock(), world_update,
                         full_rebuild, region_change);

    if (full_rebuild)
    {
        scene_root->clearDirtyFlags();
        thread_group.stop();
        // The slaves' scene is no longer this one: the rebuild writes it anew and starts the
        // server again over it.
        stopNetworkThreads();
        scene_written = false;
        {
            ::Lock image_lock(film.imageMutex);
            ::Lock count_lock(film.sampleCountMutex);
            film.scene_sequence = sequence;
        }
        // A paused render is rebuilt when it resumes.
        if (run_state == kPaused)
        {
            run_state = kStopped;
            return false;
        }
        // Rendering, or paused by a failed update (whose threads are now stopped too): the
        // world is built again from the graph, which the load takes under its own hold of the
        // mutex and answers with its UpdateDoneMessage, and the threads start over it.
        lock = nullptr;
        try
        {
            rebuildFromSceneGraph();
        }
        catch (const VestraDriverExcep& e)
        {
            failUpdate(e.what(), sequence);
            return false;
        }
        return true;
    }

    const bool touches_render = world_update || region_change;
    try
    {
        if (touches_render)
            thread_group.pauseAll();
        render_driver->getTaskManager().waitForTasksToComplete();
        waitForGPUBuilds();

        const int32_t update_flags = render_driver->applyChangedNodes(*scene_root, world_update);

        if (touches_render)
        {
            ::Lock image_lock(film.imageMutex);
            ::Lock count_lock(film.sampleCountMutex);
            const std::vector<PixelRegion>& regions =
                render_driver->getWorld()->settings.render_regions;
            const bool gpu = render_driver->getSettings().gpu;
            if (region_change)
            {
                // The samples of the old regions go into the full image, which the new
                // regions then start from.
                film.mergeRegionLayers();
                if (regions.empty())
                    film.getLayerBuffers().regionsActive = false;
                else
                {
                    film.setRenderRegions(regions);
                    film.prepareRegionLayers();
                    film.getLayerBuffers().regionsActive = true;
                }
            }
            else if (!regions.empty())
            {
                // Only the regions render again; the full image keeps what it has.
                film.setRenderRegions(regions);
                film.prepareRegionLayers();
                film.getLayerBuffers().regionsActive = true;
            }
            else
            {
                if (!gpu)
                    film.clearAll();
                film.getLayerBuffers().regionsActive = false;
            }
            film.setResumeValue(0.0);
            if (gpu)
                film.resetPreviewLayers();
            previous_spp = 0;
        }

        if (render_driver->getSettings().gpu)
            rebuildGPUProgramsAfterUpdate(static_cast<uint32_t>(update_flags));

        {
            ::Lock image_lock(film.imageMutex);
            ::Lock count_lock(film.sampleCountMutex);
            film.scene_sequence = sequence;
        }
        if (scene_written)
            distributeUpdate(sequence);
        scene_root->clearDirtyFlags();

        // The film starts over (or its regions do): so do the threads' passes of a budget.
        if (touches_render)
            rescheduleSampleBudget(false);
        if (touches_render && render_driver->getWorld()->hasLights())
        {
            if (run_state == kRendering)
                thread_group.restartAndResumeAll();
            else if (run_state == kUpdateFailed)
            {
                thread_group.restartAndResumeAll();
                run_state = kRendering;
            }
            else if (run_state == kPaused)
                thread_group.restartAll();
        }
        last_update_time = clock != nullptr ? clock() : Clock::getSecondsSinceEpoch();
        // The GPU path builds its specialised programs a second later.
        specialisation_pending = true;
        post(new UpdateDoneMessage(true, sequence));
    }
    catch (const VestraDriverExcep& e)
    {
        failUpdate(e.what(), sequence);
        return false;
    }
    catch (const std::bad_alloc&)
    {
        // An update that runs out of memory leaves the render paused, as any failed update.
        failUpdate("Memory allocation failure while updating the scene.", sequence);
        return false;
    }
    return touches_render;
}
