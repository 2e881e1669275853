/*
 * Makes the runtime context of one platform together with its program cache, and takes both down
 * in reverse order.
 */
#include "renderer/opencl/OpenCLContext.h"

#include "foundation/ConsolePrint.h"
#include "foundation/Exception.h"
#include "renderer/opencl/OpenCLErrors.h"

OpenCLContext::OpenCLContext(const RefPtr<OpenCL>& open_cl_, cl_platform_id platform_id)
    : open_cl(open_cl_), handle(nullptr)
{
    const cl_context_properties properties[] = {
        CL_CONTEXT_PLATFORM, reinterpret_cast<cl_context_properties>(platform_id), 0};
    cl_int result = CL_SUCCESS;
    handle =
        open_cl->clCreateContextFromType(properties, CL_DEVICE_TYPE_ALL, nullptr, nullptr, &result);
    // The handle alone decides success; result serves to name the error.
    if (!handle)
        throw Vestra::Exception("clCreateContextFromType failed: " + getOpenCLErrorString(result));
    program_cache = new ProgramCache();
}

OpenCLContext::~OpenCLContext()
{
    // The cached programs belong to the context: they go first.
    program_cache.setNull();
    // Left to member destruction, the cache would go after this call. open_cl does go later, so
    // its entry points still work here.
    const cl_int result = open_cl->clReleaseContext(handle);
    if (result != CL_SUCCESS)
        consolePrint("WARNING: clReleaseContext failed: " + getOpenCLErrorString(result));
}
