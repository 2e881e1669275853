#include "tests/renderer/opencl/OpenCLTestSupport.h"

#include "foundation/Exception.h"
#include "renderer/opencl/OpenCLContext.h"
#include "renderer/opencl/OpenCLDevice.h"
#include "renderer/opencl/OpenCLErrors.h"
#include "renderer/opencl/OpenCLPlatform.h"
#include "renderer/opencl/OpenCLProgram.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

// PoCL compiles kernels on first use and caches them under POCL_CACHE_DIR; without it the cache
// lies in the user's home. Set before main, so before any OpenCL call loads the driver.
static const bool pocl_cache_dir_set = []
{
    std::filesystem::create_directories(VESTRA_POCL_CACHE_DIR);
    setenv("POCL_CACHE_DIR", VESTRA_POCL_CACHE_DIR, 1);
    return true;
}();

// PoCL leaks what its kernel compiler allocates when it builds a work-group function, and neither
// PoCL nor LLVM keeps frame pointers, so the leak check's default stacks stop in operator new and
// cannot be told from ours. Full stacks let the suppressions name those libraries alone; they
// cost time at each allocation, which only these programs pay.
//
// PoCL's compiler runs on the thread that builds a program, and LLVM puts an alternate signal
// stack of its own on that thread, which AddressSanitizer would unmap as its own when the thread
// ends: the sanitizer keeps to the signal stack it finds.
extern "C" const char* __asan_default_options()
{
    return "fast_unwind_on_malloc=0:use_sigaltstack=0";
}

// At exit the leak check reads the threads' dynamic TLS blocks, and crashes on one of the modules
// that PoCL loads and unloads (LLVM 15's runtime on Debian's glibc). Without TLS as a root the
// check can only report more, never less: nothing of ours is referenced from TLS alone.
extern "C" const char* __lsan_default_options()
{
    return "use_tls=0";
}

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libpocl.so\n"
           "leak:libpocl-devices-\n";
}

namespace OpenCLTestSupport
{

const char* const kPoCLPlatformName = "Portable Computing Language";

const char* const kTwiceKernelSource = "__kernel void twice(__global int* out)\n"
                                       "{\n"
                                       "    const size_t i = get_global_id(0);\n"
                                       "    out[i] = (int)(2 * i);\n"
                                       "}\n";

OpenCLDevice* findPoCLDevice(const OpenCL& open_cl)
{
    for (const RefPtr<OpenCLDevice>& device : open_cl.getDevices())
        if (device->platform->name == kPoCLPlatformName)
            return device.getPointer();
    return nullptr;
}

RefPtr<OpenCL> enumeratePoCL()
{
    RefPtr<OpenCL> open_cl = new OpenCL(false);
    try
    {
        open_cl->queryPlatformsAndDevices();
    }
    catch (const Vestra::Exception& e)
    {
        ADD_FAILURE() << "enumeration failed: " << e.what();
        return RefPtr<OpenCL>();
    }
    if (!findPoCLDevice(*open_cl))
    {
        ADD_FAILURE() << "no device of the platform '" << kPoCLPlatformName << "'";
        return RefPtr<OpenCL>();
    }
    return open_cl;
}

std::vector<int32_t> runTwiceKernel(OpenCL& cl, const OpenCLContext& context,
                                    const OpenCLProgram& program, const OpenCLDevice& device,
                                    size_t count)
{
    std::vector<int32_t> out(count, -1);
    cl_int e = CL_SUCCESS;
    cl_command_queue queue = cl.clCreateCommandQueue(context.getHandle(), device.device_id, 0, &e);
    EXPECT_EQ(getOpenCLErrorString(e), "CL_SUCCESS");
    cl_kernel kernel = cl.clCreateKernel(program.getHandle(), "twice", &e);
    EXPECT_EQ(getOpenCLErrorString(e), "CL_SUCCESS");
    cl_mem buffer = cl.clCreateBuffer(context.getHandle(), CL_MEM_WRITE_ONLY,
                                      count * sizeof(int32_t), nullptr, &e);
    EXPECT_EQ(getOpenCLErrorString(e), "CL_SUCCESS");
    if (queue && kernel && buffer)
    {
        EXPECT_EQ(getOpenCLErrorString(cl.clSetKernelArg(kernel, 0, sizeof(buffer), &buffer)),
                  "CL_SUCCESS");
        EXPECT_EQ(getOpenCLErrorString(cl.clEnqueueNDRangeKernel(queue, kernel, 1, nullptr, &count,
                                                                 nullptr, 0, nullptr, nullptr)),
                  "CL_SUCCESS");
        EXPECT_EQ(getOpenCLErrorString(cl.clEnqueueReadBuffer(queue, buffer, CL_TRUE, 0,
                                                              count * sizeof(int32_t), out.data(),
                                                              0, nullptr, nullptr)),
                  "CL_SUCCESS");
    }
    if (buffer)
        cl.clReleaseMemObject(buffer);
    if (kernel)
        cl.clReleaseKernel(kernel);
    if (queue)
        cl.clReleaseCommandQueue(queue);
    return out;
}

} // namespace OpenCLTestSupport
