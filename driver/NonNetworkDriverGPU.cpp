// The local driver's OpenCL side: the programs built per platform when a scene is built, the
// specialised programs queued once the threads run (and a second after each live update), and
// the rebuild after a material update that needs new programs.

#include "driver/NonNetworkDriver.h"

#include "driver/BuildOpenCLProgTask.h"
#include "driver/DriverMessages.h"
#include "foundation/Clock.h"
#include "foundation/ErrorMessage.h"
#include "foundation/Exception.h"
#include "foundation/TaskManager.h"
#include "renderer/film/RendererSettings.h"
#include "renderer/gpu/OpenCLMaterialCode.h"
#include "renderer/gpu/OpenCLWorldScene.h"
#include "renderer/integrators/RenderThreadMessages.h"
#include "renderer/opencl/OpenCL.h"
#include "renderer/opencl/OpenCLDeviceSelection.h"
#include "renderer/world/World.h"

namespace
{

// Shared by the check before the world build and by the three methods that need the global OpenCL
// object, so a missing OpenCL reads the same wherever it is noticed.
const char* const kNoOpenCL = "OpenCL could not be initialised.";

} // namespace

// Needs a non-null render_driver. With the gpu setting off, the short-circuit returns true without
// asking for OpenCL at all.
bool NonNetworkDriver::checkOpenCLForBuild()
{
    if (!render_driver->getSettings().gpu || getGlobalOpenCL().nonNull())
        return true;
    // The same progress step that buildGPUPrograms posts, so the host sees the error after the
    // stage it belongs to.
    post(new BuildProgressMessage(0.9, "Building OpenCL programs."));
    post(new ErrorMessage(kNoOpenCL));
    return false;
}

void NonNetworkDriver::waitForGPUBuilds()
{
    // The manager is null until the first call of gpuTaskManager, and then there is nothing to
    // wait for.
    if (gpu_task_manager)
        gpu_task_manager->waitForTasksToComplete();
}

TaskManager& NonNetworkDriver::gpuTaskManager(const OpenCL& open_cl)
{
    // The platform count matters only on the first call; later calls return the existing manager
    // whatever open_cl they pass. The lower bound keeps at least one worker: 0 platforms give 1, 3
    // platforms give 3.
    if (!gpu_task_manager)
        gpu_task_manager.reset(new TaskManager("OpenCL program builds",
                                               std::max<size_t>(1, open_cl.getNumPlatforms())));
    return *gpu_task_manager;
}

bool NonNetworkDriver::buildGPUPrograms()
{
    post(new BuildProgressMessage(0.9, "Building OpenCL programs."));
    try
    {
        const RefPtr<OpenCL> open_cl = getGlobalOpenCL();
        if (open_cl.isNull())
            throw Vestra::Exception(kNoOpenCL);
        TaskManager& tasks = gpuTaskManager(*open_cl);
        const std::vector<RefPtr<OpenCLDevice>> selected =
            selectOpenCLDevices(*open_cl, settings.selected_opencl_devices);
        // Emptied before the scene is looked up, so a throw from there on cannot leave entries of
        // the previous build behind.
        gpu_devices.clear();
        platform_contexts.clear();
        World& world = *render_driver->getWorld();
        const OpenCLSceneData* scene = getOpenCLSceneData(world);
        if (scene == nullptr)
            throw Vestra::Exception("The world was built without its OpenCL scene.");
        gpu_devices =
            buildOpenCLProgramsPerPlatform(open_cl, selected, *scene, world.getOpenCLProgramTable(),
                                           sink, tasks, platform_contexts);
    }
    catch (const Vestra::Exception& e)
    {
        // Also covers a throw before the clear above, such as a missing OpenCL, when the list
        // would still hold the last build's devices.
        gpu_devices.clear();
        post(new ErrorMessage(e.what()));
        return false;
    }
    return true;
}

void NonNetworkDriver::queueSpecialisedGPUPrograms()
{
    const RefPtr<OpenCL> open_cl = getGlobalOpenCL();
    if (open_cl.isNull())
        throw Vestra::Exception(kNoOpenCL);
    World& world = *render_driver->getWorld();
    OpenCLSceneData* scene = getOpenCLSceneData(world);
    if (scene == nullptr)
        throw Vestra::Exception("The world was built without its OpenCL scene.");
    // The tasks still running read the record that the code generation rewrites.
    waitForGPUBuilds();
    jitMaterialsForOpenCL(*scene, world.objects, *render_driver);
    const std::vector<RefPtr<OpenCLDevice>> selected =
        selectOpenCLDevices(*open_cl, settings.selected_opencl_devices);
    // The first argument asks for the specialised programs. The returned tasks are dropped and not
    // waited for, so what this method throws concerns the preparation and queueing, not the
    // outcome of the builds.
    queueOpenCLProgramBuilds(true, open_cl, selected, *scene, world.getOpenCLProgramTable(), sink,
                             gpuTaskManager(*open_cl), platform_contexts);
}

void NonNetworkDriver::specialiseGPUProgramsReporting()
{
    try
    {
        queueSpecialisedGPUPrograms();
    }
    catch (const Vestra::Exception& e)
    {
        post(new ErrorMessage("Preparing the specialised OpenCL programs failed: " + e.what()));
    }
}

void NonNetworkDriver::runDeferredSpecialisation()
{
    if (!specialisation_pending)
        return;
    const double now = clock != nullptr ? clock() : Clock::getSecondsSinceEpoch();
    // The comparison is inclusive: with the last update at 100.0, a call at 101.0 still returns
    // and one at 101.5 goes on. A newer last_update_time pushes the work back again.
    if (now - last_update_time <= 1.0)
        return;
    // Cleared before the checks and the attempt, so a skipped or failed specialisation is not
    // tried again on every call.
    specialisation_pending = false;
    if (render_driver.nonNull() && render_driver->isSceneBuilt() &&
        render_driver->getSettings().gpu)
        specialiseGPUProgramsReporting();
}

void NonNetworkDriver::rebuildGPUProgramsAfterUpdate(uint32_t camera_update_flags)
{
    World& world = *render_driver->getWorld();
    OpenCLSceneData* scene = getOpenCLSceneData(world);
    // Without an OpenCL scene there is nothing to update, so this returns quietly where
    // buildGPUPrograms treats the same case as an error.
    if (scene == nullptr)
        return;
    try
    {
        // Queued builds may still be reading the scene record that the next call updates.
        waitForGPUBuilds();
        // A false result ends the method here, with no build and no reset message.
        if (!updateOpenCLSceneData(*scene, *render_driver, *scene_root, world.objects,
                                   world.getOpenCLProgramTable(), camera_update_flags))
            return;
        const RefPtr<OpenCL> open_cl = getGlobalOpenCL();
        if (open_cl.isNull())
            throw Vestra::Exception(kNoOpenCL);
        const std::vector<RefPtr<OpenCLDevice>> selected =
            selectOpenCLDevices(*open_cl, settings.selected_opencl_devices);
        TaskManager& tasks = gpuTaskManager(*open_cl);
        const std::vector<RefPtr<BuildOpenCLProgTask>> builds =
            queueOpenCLProgramBuilds(false, open_cl, selected, *scene,
                                     world.getOpenCLProgramTable(), sink, tasks, platform_contexts);
        // The tasks must have ended before their errors can be looked at.
        tasks.waitForTasksToComplete();
        throwFirstOpenCLBuildError(builds);
    }
    catch (const Vestra::Exception& e)
    {
        throw VestraDriverExcep("Error while updating OpenCL PT: " + e.what());
    }
    // Reached only when the new programs were built; a failure throws above, so no thread is told
    // to reset for programs that do not exist.
    thread_group.postToAll(RefPtr<ThreadMessage>(new FullResetNeeded()));
}
