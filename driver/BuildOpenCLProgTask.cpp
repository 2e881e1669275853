/*
 * Builds a scene's OpenCL programs in parallel, one task for each platform among the selected
 * devices, because an OpenCL context belongs to a single platform. The devices are grouped, each
 * group gets a context and a queued task, and the task's worker fills the shared program table.
 * Failures do not cross threads as exceptions: a task stores its failure as text, and the waiting
 * thread throws the first one found. That text may be read only after the task manager has been
 * waited for.
 */
#include "driver/BuildOpenCLProgTask.h"

#include "foundation/Exception.h"
#include "foundation/LogMessage.h"
#include "foundation/TaskManager.h"
#include "foundation/ThreadMessageSink.h"
#include "renderer/gpu/OpenCLProgramBuild.h"
#include "renderer/opencl/OpenCL.h"
#include "renderer/opencl/OpenCLContext.h"
#include "renderer/opencl/OpenCLDevice.h"
#include "renderer/opencl/OpenCLPlatform.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <new>

namespace
{

// A task's devices share one platform, so the first speaks for all. The fall-back keeps the error
// message readable when there is no device, platform or name.
std::string platformName(const std::vector<RefPtr<OpenCLDevice>>& devices)
{
    if (!devices.empty() && devices[0]->platform != nullptr && !devices[0]->platform->name.empty())
        return devices[0]->platform->name;
    return "unnamed";
}

} // namespace

std::vector<OpenCLPlatformDevices>
groupOpenCLDevicesByPlatform(const std::vector<RefPtr<OpenCLDevice>>& selected)
{
    std::vector<OpenCLPlatformDevices> groups;
    for (const RefPtr<OpenCLDevice>& device : selected)
    {
        const cl_platform_id platform = device->platform_id;
        auto it = std::find_if(groups.begin(), groups.end(),
                               [platform](const OpenCLPlatformDevices& g)
                               { return g.platform == platform; });
        if (it == groups.end())
        {
            groups.emplace_back();
            groups.back().platform = platform;
            // Adding a group may move the vector's storage, which invalidates the iterator, so it
            // is taken again.
            it = groups.end() - 1;
        }
        it->devices.push_back(device);
    }
    // Handles are pointers, and std::less orders unrelated pointers consistently where a plain
    // comparison need not. Devices chosen from platforms B, A, B, with A the lower handle, give A
    // with the second device, then B with the first and third.
    std::stable_sort(groups.begin(), groups.end(),
                     [](const OpenCLPlatformDevices& a, const OpenCLPlatformDevices& b)
                     { return std::less<cl_platform_id>()(a.platform, b.platform); });
    return groups;
}

BuildOpenCLProgTask::BuildOpenCLProgTask(bool specialise_, const OpenCLSceneData* scene_,
                                         OpenCLProgramTable* program_table_,
                                         const RefPtr<OpenCLContext>& context_,
                                         ThreadMessageSink* sink_,
                                         const std::vector<RefPtr<OpenCLDevice>>& devices_)
    : specialise(specialise_), scene(scene_), program_table(program_table_), context(context_),
      sink(sink_), devices(devices_)
{
}

// Success returns early and leaves the error text empty, which is how throwFirstOpenCLBuildError
// recognises it. The handler for bad_alloc must stand before the one for std::exception, its base
// class, or it would never be reached.
void BuildOpenCLProgTask::run(size_t)
{
    std::string failure;
    try
    {
        if (specialise)
            buildSpecialisedOpenCLPrograms(*scene, context, devices, *this, *program_table);
        else
            buildOpenCLPrograms(*scene, context, devices, *this, sink, *program_table);
        return;
    }
    catch (const Vestra::Exception& e)
    {
        failure = e.what();
    }
    catch (const std::bad_alloc&)
    {
        failure = "Memory allocation failure.";
    }
    catch (const std::exception& e)
    {
        failure = e.what();
    }
    catch (...)
    {
        // A task must not throw: whatever else went wrong is still this platform's failure.
        failure = "Unknown failure.";
    }
    error_text = "Building the OpenCL programs for platform '" + platformName(devices) +
                 "' failed: " + failure;
}

// Adds the line end itself, and drops the text when there is no sink.
void BuildOpenCLProgTask::print(const std::string& text)
{
    if (sink != nullptr)
        sink->handleMessage(RefPtr<ThreadMessage>(new LogMessage(text + "\n")));
}

// Text arriving here is dropped; of the two printing methods only print reaches the sink.
void BuildOpenCLProgTask::printStr(const std::string&) {}

std::vector<RefPtr<BuildOpenCLProgTask>>
queueOpenCLProgramBuilds(bool specialise, const RefPtr<OpenCL>& open_cl,
                         const std::vector<RefPtr<OpenCLDevice>>& selected,
                         const OpenCLSceneData& scene, OpenCLProgramTable& program_table,
                         ThreadMessageSink* sink, TaskManager& task_manager,
                         OpenCLPlatformContexts& contexts)
{
    std::vector<RefPtr<BuildOpenCLProgTask>> tasks;
    for (const OpenCLPlatformDevices& group : groupOpenCLDevicesByPlatform(selected))
    {
        // Indexing the map inserts a null entry for a new platform, and assigning through the
        // reference stores the context there for the caller. If making the context throws, the
        // null entry stays, and a later call with the same map tries again.
        RefPtr<OpenCLContext>& context = contexts[group.platform];
        if (context.isNull())
            context = new OpenCLContext(open_cl, group.platform);
        RefPtr<BuildOpenCLProgTask> task(new BuildOpenCLProgTask(specialise, &scene, &program_table,
                                                                 context, sink, group.devices));
        task_manager.addTask(RefPtr<Vestra::Task>(task.getPointer()));
        // The list holds its own reference, so the error text, context and devices can still be
        // read once the manager is done with the task.
        tasks.push_back(task);
    }
    return tasks;
}

// Call it after the tasks have ended. Going by list order makes the reported failure independent
// of which task finished first.
void throwFirstOpenCLBuildError(const std::vector<RefPtr<BuildOpenCLProgTask>>& tasks)
{
    for (const RefPtr<BuildOpenCLProgTask>& task : tasks)
        if (!task->getErrorText().empty())
            throw Vestra::Exception(task->getErrorText());
}

std::vector<OpenCLDeviceEntry> buildOpenCLProgramsPerPlatform(
    const RefPtr<OpenCL>& open_cl, const std::vector<RefPtr<OpenCLDevice>>& selected,
    const OpenCLSceneData& scene, OpenCLProgramTable& program_table, ThreadMessageSink* sink,
    TaskManager& task_manager, OpenCLPlatformContexts& contexts)
{
    // Dropping earlier contexts here makes the queueing below create a new one for each platform.
    contexts.clear();
    std::vector<RefPtr<BuildOpenCLProgTask>> tasks;
    try
    {
        tasks = queueOpenCLProgramBuilds(false, open_cl, selected, scene, program_table, sink,
                                         task_manager, contexts);
    }
    catch (...)
    {
        // The tasks already queued read the scene: they end before the caller may change it.
        task_manager.waitForTasksToComplete();
        throw;
    }
    task_manager.waitForTasksToComplete();
    throwFirstOpenCLBuildError(tasks);

    std::vector<OpenCLDeviceEntry> entries;
    // Tasks are in platform order, so two devices on the first platform and one on the second give
    // three entries, the first two sharing a context.
    for (const RefPtr<BuildOpenCLProgTask>& task : tasks)
        for (const RefPtr<OpenCLDevice>& device : task->getDevices())
            entries.push_back(OpenCLDeviceEntry{task->getContext(), device});
    return entries;
}
