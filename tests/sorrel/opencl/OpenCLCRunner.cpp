#include "tests/sorrel/opencl/OpenCLCRunner.h"

#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>

#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

// PoCL caches what it compiles under POCL_CACHE_DIR, by default in the user's home: set before
// main, so before any OpenCL call loads the driver.
[[maybe_unused]] static const bool pocl_cache_dir_set = []
{
    std::filesystem::create_directories(VESTRA_POCL_CACHE_DIR);
    setenv("POCL_CACHE_DIR", VESTRA_POCL_CACHE_DIR, 1);
    return true;
}();

// Under the sanitizers: PoCL leaks what its kernel compiler allocates, which the suppressions
// below name by PoCL's libraries. Those keep no frame pointers, but the frame that calls the
// allocator is found by the fast unwinder all the same and names the library (a full unwind on
// every allocation made PoCL's compiler six times slower); LLVM installs an alternate signal
// stack on the thread that builds a program, which AddressSanitizer would otherwise unmap as its
// own; and the leak check must not read the TLS blocks of the modules PoCL loads and unloads.
// Only this test program pays for these.
extern "C" const char* __asan_default_options()
{
    return "use_sigaltstack=0";
}

extern "C" const char* __lsan_default_options()
{
    return "use_tls=0";
}

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libpocl.so\n"
           "leak:libpocl-devices-\n";
}

namespace OpenCLCRunner
{

const char* const kBuildOptions = "-cl-std=CL1.2 -cl-fp32-correctly-rounded-divide-sqrt";

bool clangAccepts(const std::string& source, const std::string& file_name)
{
    std::filesystem::create_directories(VESTRA_TEST_TEMP_DIR);
    const std::string path = std::string(VESTRA_TEST_TEMP_DIR) + "/" + file_name;
    {
        std::ofstream file(path);
        file << "#pragma OPENCL FP_CONTRACT OFF\n" << source;
    }
    const std::string command = std::string(VESTRA_CLANG_15) +
                                " -x cl -cl-std=CL1.2 -fsyntax-only -Werror '" + path + "' > '" +
                                path + ".log' 2>&1";
    std::fflush(nullptr);
    return std::system(command.c_str()) == 0;
}

static void check(cl_int status, const std::string& what)
{
    if (status != CL_SUCCESS)
        throw std::runtime_error(what + " failed with OpenCL error " + std::to_string(status));
}

namespace
{

// The PoCL device with one context and one in-order queue, for the whole test process.
struct Device
{
    Device()
    {
        cl_uint num_platforms = 0;
        check(clGetPlatformIDs(0, nullptr, &num_platforms), "clGetPlatformIDs");
        std::vector<cl_platform_id> platforms(num_platforms);
        check(clGetPlatformIDs(num_platforms, platforms.data(), nullptr), "clGetPlatformIDs");
        for (cl_platform_id p : platforms)
        {
            char name[256] = {};
            check(clGetPlatformInfo(p, CL_PLATFORM_NAME, sizeof(name) - 1, name, nullptr),
                  "clGetPlatformInfo");
            if (std::string(name) != "Portable Computing Language")
                continue;
            if (clGetDeviceIDs(p, CL_DEVICE_TYPE_CPU, 1, &device, nullptr) == CL_SUCCESS)
                break;
        }
        if (device == nullptr)
            throw std::runtime_error("no PoCL CPU device (is pocl-opencl-icd installed?)");
        char extensions[8192] = {};
        check(clGetDeviceInfo(device, CL_DEVICE_EXTENSIONS, sizeof(extensions) - 1, extensions,
                              nullptr),
              "clGetDeviceInfo");
        has_doubles = std::strstr(extensions, "cl_khr_fp64") != nullptr;
        cl_int status = CL_SUCCESS;
        context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &status);
        check(status, "clCreateContext");
        queue = clCreateCommandQueue(context, device, 0, &status);
        check(status, "clCreateCommandQueue");
    }

    ~Device()
    {
        if (queue != nullptr)
            clReleaseCommandQueue(queue);
        if (context != nullptr)
            clReleaseContext(context);
    }

    cl_device_id device = nullptr;
    cl_context context = nullptr;
    cl_command_queue queue = nullptr;
    bool has_doubles = false;
};

Device& device()
{
    static Device d;
    return d;
}

// Releases an OpenCL object when it goes.
template <class T, cl_int (*Release)(T)> struct Handle
{
    explicit Handle(T h_ = nullptr) : h(h_) {}
    ~Handle()
    {
        if (h != nullptr)
            Release(h);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    T h;
};

} // namespace

bool deviceHasDoubles()
{
    return device().has_doubles;
}

struct Program::Impl
{
    cl_program program = nullptr;
    ~Impl()
    {
        if (program != nullptr)
            clReleaseProgram(program);
    }
};

Program::Program(const std::string& source) : impl(new Impl())
{
    Device& d = device();
    full_source = "#pragma OPENCL FP_CONTRACT OFF\n";
    if (d.has_doubles)
        full_source += "#pragma OPENCL EXTENSION cl_khr_fp64 : enable\n";
    full_source += source;
    const char* text = full_source.c_str();
    const size_t length = full_source.size();
    cl_int status = CL_SUCCESS;
    impl->program = clCreateProgramWithSource(d.context, 1, &text, &length, &status);
    check(status, "clCreateProgramWithSource");
    status = clBuildProgram(impl->program, 1, &d.device, kBuildOptions, nullptr, nullptr);
    if (status != CL_SUCCESS)
    {
        size_t log_size = 0;
        clGetProgramBuildInfo(impl->program, d.device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &log_size);
        std::string log(log_size, '\0');
        clGetProgramBuildInfo(impl->program, d.device, CL_PROGRAM_BUILD_LOG, log_size, log.data(),
                              nullptr);
        throw std::runtime_error("clBuildProgram failed with OpenCL error " +
                                 std::to_string(status) + ":\n" + log);
    }
}

Program::~Program() = default;

void Program::run(const std::string& kernel_name, size_t num_work_items,
                  const std::vector<KernelArg>& args)
{
    Device& d = device();
    cl_int status = CL_SUCCESS;
    Handle<cl_kernel, clReleaseKernel> kernel(
        clCreateKernel(impl->program, kernel_name.c_str(), &status));
    check(status, "clCreateKernel " + kernel_name);
    std::vector<std::unique_ptr<Handle<cl_mem, clReleaseMemObject>>> buffers;
    for (size_t i = 0; i < args.size(); ++i)
    {
        const KernelArg& a = args[i];
        const cl_uint index = static_cast<cl_uint>(i);
        if (a.data == nullptr)
        {
            check(clSetKernelArg(kernel.h, index, sizeof(cl_int), &a.scalar), "clSetKernelArg");
            continue;
        }
        // Zero-length buffers are not allowed: such an argument gets one unused byte.
        const size_t bytes = a.bytes == 0 ? 1 : a.bytes;
        buffers.emplace_back(new Handle<cl_mem, clReleaseMemObject>(
            clCreateBuffer(d.context, CL_MEM_READ_WRITE, bytes, nullptr, &status)));
        check(status, "clCreateBuffer");
        cl_mem mem = buffers.back()->h;
        if (a.bytes > 0)
            check(clEnqueueWriteBuffer(d.queue, mem, CL_TRUE, 0, a.bytes, a.data, 0, nullptr,
                                       nullptr),
                  "clEnqueueWriteBuffer");
        check(clSetKernelArg(kernel.h, index, sizeof(cl_mem), &mem), "clSetKernelArg");
    }
    check(clEnqueueNDRangeKernel(d.queue, kernel.h, 1, nullptr, &num_work_items, nullptr, 0,
                                 nullptr, nullptr),
          "clEnqueueNDRangeKernel " + kernel_name);
    size_t next_buffer = 0;
    for (const KernelArg& a : args)
    {
        if (a.data == nullptr)
            continue;
        cl_mem mem = buffers[next_buffer++]->h;
        if (a.read_back && a.bytes > 0)
            check(
                clEnqueueReadBuffer(d.queue, mem, CL_TRUE, 0, a.bytes, a.data, 0, nullptr, nullptr),
                "clEnqueueReadBuffer");
    }
    check(clFinish(d.queue), "clFinish");
}

} // namespace OpenCLCRunner
