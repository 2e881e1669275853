#include "tests/renderer/opencl/OpenCLTestSupport.h"

#include "foundation/Exception.h"
#include "foundation/Lock.h"
#include "renderer/opencl/OpenCLContext.h"
#include "renderer/opencl/OpenCLDevice.h"
#include "renderer/opencl/OpenCLErrors.h"
#include "renderer/opencl/OpenCLPlatform.h"
#include "renderer/opencl/OpenCLProgram.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>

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

// The dynamic loader's list of global modules, grown when a library is loaded after PoCL has
// loaded and unloaded its own (TBB under Embree, in a world build on two PoCL devices), is held
// only by the loader itself.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libpocl.so\n"
           "leak:libpocl-devices-\n"
           "leak:add_to_global_resize\n";
}

namespace OpenCLTestSupport
{

const char* const kPoCLPlatformName = "Portable Computing Language";

const char* const kTwiceKernelSource = "__kernel void twice(__global int* out)\n"
                                       "{\n"
                                       "    const size_t i = get_global_id(0);\n"
                                       "    out[i] = (int)(2 * i);\n"
                                       "}\n";

const char* const kIdsKernelSource = "__kernel void ids(__global uint* out, __global uint* hits)\n"
                                     "{\n"
                                     "    const size_t i = get_global_id(0);\n"
                                     "    out[i] = (uint)i;\n"
                                     "    atomic_inc(&hits[i]);\n"
                                     "}\n";

const char* const kArgsKernelSource =
    "__kernel void args(__global int* out, int first, int second)\n"
    "{\n"
    "    out[0] = first;\n"
    "    out[1] = second;\n"
    "}\n";

const char* const kSyntaxErrorSource = "__kernel void broken(__global int* out)\n"
                                       "{\n"
                                       "    out[0] = undefined_name;\n"
                                       "}\n";

const char* const kMarkerKernelSource = "__kernel void marker(__global int* out)\n"
                                        "{\n"
                                        "    out[get_global_id(0)] = MARKER;\n"
                                        "}\n";

bool isSyntaxErrorLog(const std::string& log, const OpenCLDevice& device)
{
    const std::regex expected(
        "error: [^\n]*\\.cl:3:14: use of undeclared identifier 'undefined_name'\n"
        "Device " +
        std::regex_replace(device.name, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
        " failed to build the program\n");
    return std::regex_match(log, expected);
}

OpenCLDevice* findPoCLDevice(const OpenCL& open_cl)
{
    for (const RefPtr<OpenCLDevice>& device : open_cl.getDevices())
        if (device->platform->name == kPoCLPlatformName)
            return device.getPointer();
    return nullptr;
}

const char* const kChildVariable = "VESTRA_TEST_OPENCL_CHILD";

bool isChildRun()
{
    return std::getenv(kChildVariable) != nullptr;
}

namespace
{

std::string shellQuoted(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

} // namespace

testing::AssertionResult
passesInChild(const std::string& test,
              const std::vector<std::pair<std::string, std::string>>& environment)
{
    std::string command;
    for (const auto& [name, value] : environment)
        command += name + "=" + shellQuoted(value) + " ";
    command += std::string(kChildVariable) + "=1 ";
    command += shellQuoted(std::filesystem::read_symlink("/proc/self/exe").string()) +
               " --gtest_filter=" + shellQuoted(test) + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return testing::AssertionFailure() << "cannot run: " << command;
    std::string output;
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        output.append(buffer, n);
    const int status = pclose(pipe);
    if (status != 0 || output.find("[       OK ] " + test) == std::string::npos)
        return testing::AssertionFailure() << "status " << status << "\n" << output;
    return testing::AssertionSuccess();
}

std::string errorOf(const std::function<void()>& body)
{
    try
    {
        body();
    }
    catch (const Vestra::Exception& e)
    {
        return e.what();
    }
    return "";
}

std::atomic<int> pocl_build_calls{0};

namespace
{

cl_int CL_API_CALL countedBuildProgram(cl_program program, cl_uint num_devices,
                                       const cl_device_id* devices, const char* options,
                                       void(CL_CALLBACK* notify)(cl_program, void*),
                                       void* user_data)
{
    ++pocl_build_calls;
    return ::clBuildProgram(program, num_devices, devices, options, notify, user_data);
}

} // namespace

OpenCLEntryPoints countingEntryPoints()
{
    OpenCLEntryPoints e = linkedOpenCLEntryPoints();
    e.clBuildProgram = countedBuildProgram;
    return e;
}

RefPtr<OpenCL> enumeratePoCL(const OpenCLEntryPoints& entry_points)
{
    RefPtr<OpenCL> open_cl = new OpenCL(entry_points, false);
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

namespace OpenCLTestSupport
{

CheckedBuffer::CheckedBuffer(OpenCL& open_cl_, cl_context context, size_t count_, uint32_t fill_)
    : open_cl(open_cl_), count(count_), fill(fill_)
{
    std::vector<uint32_t> initial(2 * count, fill);
    cl_int e = CL_SUCCESS;
    buffer = open_cl.clCreateBuffer(context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR,
                                    initial.size() * sizeof(uint32_t), initial.data(), &e);
    EXPECT_EQ(getOpenCLErrorString(e), "CL_SUCCESS");
}

CheckedBuffer::~CheckedBuffer()
{
    if (buffer)
        open_cl.clReleaseMemObject(buffer);
}

std::vector<uint32_t> CheckedBuffer::read(cl_command_queue queue) const
{
    std::vector<uint32_t> all(2 * count, ~fill);
    EXPECT_EQ(getOpenCLErrorString(open_cl.clEnqueueReadBuffer(queue, buffer, CL_TRUE, 0,
                                                               all.size() * sizeof(uint32_t),
                                                               all.data(), 0, nullptr, nullptr)),
              "CL_SUCCESS");
    for (size_t i = count; i < all.size(); ++i)
        if (all[i] != fill)
        {
            ADD_FAILURE() << "the guard behind " << count << " values was written at " << i;
            break;
        }
    all.resize(count);
    return all;
}

void CollectingSink::handleMessage(const RefPtr<ThreadMessage>& msg)
{
    Lock lock(mutex);
    kept.push_back(msg);
}

std::vector<RefPtr<ThreadMessage>> CollectingSink::messages()
{
    Lock lock(mutex);
    return kept;
}

void PoCLTest::SetUp()
{
    cl = enumeratePoCL(countingEntryPoints());
    ASSERT_TRUE(cl.nonNull());
    device = findPoCLDevice(*cl);
    context = new OpenCLContext(cl, device->platform_id);
    build_calls_at_start = pocl_build_calls;
}

} // namespace OpenCLTestSupport
