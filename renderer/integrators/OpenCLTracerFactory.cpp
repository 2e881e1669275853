#include "renderer/integrators/OpenCLPerThreadRenderer.h"

#include "foundation/Exception.h"
#include "renderer/gpu/OpenCLTracer.h"

RefPtr<OpenCLTracer> makeOpenCLMicroKernelPathTracer(const OpenCLTracerArgs& args)
{
    if (args.device.context.isNull() || args.device.device.isNull())
        throw Vestra::Exception("The render thread was given no OpenCL device.");
    throw Vestra::Exception("This build has no OpenCL path tracer.");
}
