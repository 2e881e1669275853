/*
 * Builds the GPU tracer for one render thread from its device, world and settings, refusing a
 * missing device or a world without GPU scene data.
 */
#include "renderer/integrators/OpenCLPerThreadRenderer.h"

#include "foundation/Exception.h"
#include "renderer/gpu/OpenCLMicroKernelPathTracer.h"
#include "renderer/gpu/OpenCLWorldScene.h"
#include "renderer/integrators/RenderThreadMessages.h"
#include "renderer/opencl/OpenCLContext.h"
#include "renderer/opencl/OpenCLDevice.h"
#include "renderer/world/World.h"

namespace
{
// Handed to the tracer as a callback, so the tracer can announce a pass without knowing the
// message type.
RefPtr<ThreadMessage> makePassDoneMessage(int32_t pass, uint64_t change_count)
{
    return RefPtr<ThreadMessage>(new PassDoneMessage(pass, change_count));
}
} // namespace

// The world and settings pointers are dereferenced unchecked, so callers must set both;
// OpenCLPerThreadRenderer tests the world before it calls its factory.
RefPtr<OpenCLTracer> makeOpenCLMicroKernelPathTracer(const OpenCLTracerArgs& args)
{
    if (args.device.context.isNull() || args.device.device.isNull())
        throw Vestra::Exception("The render thread was given no OpenCL device.");
    OpenCLSceneData* scene = getOpenCLSceneData(*args.world);
    if (scene == nullptr)
        throw Vestra::Exception("The world was not built for GPU rendering.");
    // The render thread's seed as it stands: seeds of 32 bits, one per device (base + index).
    return RefPtr<OpenCLTracer>(new OpenCLMicroKernelPathTracer(
        *args.device.context, *args.device.device, *scene, args.world->getOpenCLProgramTable(),
        static_cast<int32_t>(args.seed), *args.settings, args.path_a, args.sink,
        makePassDoneMessage));
}
