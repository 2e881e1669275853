#pragma once

#include "foundation/PrintOutput.h"
#include "foundation/RefPtr.h"
#include "foundation/Task.h"
#include "renderer/integrators/RenderThread.h"
#include "renderer/opencl/OpenCLApi.h"

#include <map>
#include <string>
#include <vector>

class OpenCL;
class OpenCLContext;
class OpenCLDevice;
class OpenCLProgramTable;
class OpenCLSceneData;
class TaskManager;
class ThreadMessageSink;

// The contexts of a render's OpenCL platforms, by platform handle.
typedef std::map<cl_platform_id, RefPtr<OpenCLContext>> OpenCLPlatformContexts;

// The selected devices of one platform.
struct OpenCLPlatformDevices
{
    cl_platform_id platform = nullptr;
    std::vector<RefPtr<OpenCLDevice>> devices; // in selection order
};

// The selected devices grouped by their platform: the platforms in ascending order of their
// handle, each platform's devices in selection order (a device selected twice stays twice).
std::vector<OpenCLPlatformDevices>
groupOpenCLDevicesByPlatform(const std::vector<RefPtr<OpenCLDevice>>& selected);

// Builds a scene's OpenCL programs for the devices of one platform, in that platform's context:
// the main and generic programs, or (specialise set) the specialised ones. Runs on a task
// manager's worker; a failure is kept as the error text, which names the platform.
class BuildOpenCLProgTask : public Vestra::Task, public PrintOutput
{
public:
    // scene and program_table are the world's and must outlive the task; sink may be null.
    BuildOpenCLProgTask(bool specialise, const OpenCLSceneData* scene,
                        OpenCLProgramTable* program_table, const RefPtr<OpenCLContext>& context,
                        ThreadMessageSink* sink, const std::vector<RefPtr<OpenCLDevice>>& devices);

    void run(size_t thread_index) override;

    // A LogMessage of the line to the sink.
    void print(const std::string& text) override;
    void printStr(const std::string& text) override;

    // Empty, or what ended the build.
    const std::string& getErrorText() const { return error_text; }
    const RefPtr<OpenCLContext>& getContext() const { return context; }
    const std::vector<RefPtr<OpenCLDevice>>& getDevices() const { return devices; }

private:
    bool specialise;
    const OpenCLSceneData* scene;
    OpenCLProgramTable* program_table;
    RefPtr<OpenCLContext> context;
    ThreadMessageSink* sink;
    std::vector<RefPtr<OpenCLDevice>> devices;
    std::string error_text;
};

// One build task per platform of the selected devices, in the platforms' order, queued on
// task_manager and not waited for. Each platform's context is taken from contexts, made there
// (OpenCLContext over open_cl) when missing. Throws Vestra::Exception when a context cannot be
// made; the tasks queued before it still run.
std::vector<RefPtr<BuildOpenCLProgTask>>
queueOpenCLProgramBuilds(bool specialise, const RefPtr<OpenCL>& open_cl,
                         const std::vector<RefPtr<OpenCLDevice>>& selected,
                         const OpenCLSceneData& scene, OpenCLProgramTable& program_table,
                         ThreadMessageSink* sink, TaskManager& task_manager,
                         OpenCLPlatformContexts& contexts);

// The first failure of the tasks, in their order; throws Vestra::Exception with its text.
void throwFirstOpenCLBuildError(const std::vector<RefPtr<BuildOpenCLProgTask>>& tasks);

// A render's first program build: a new context per platform of the selected devices (contexts
// is emptied first and then holds them), one task per platform, all waited for. Answers one
// (context, device) entry per selected device, platform by platform, each platform's in
// selection order. Throws Vestra::Exception with the first failing platform's text.
std::vector<OpenCLDeviceEntry> buildOpenCLProgramsPerPlatform(
    const RefPtr<OpenCL>& open_cl, const std::vector<RefPtr<OpenCLDevice>>& selected,
    const OpenCLSceneData& scene, OpenCLProgramTable& program_table, ThreadMessageSink* sink,
    TaskManager& task_manager, OpenCLPlatformContexts& contexts);
