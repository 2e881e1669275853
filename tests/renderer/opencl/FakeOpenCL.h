#pragma once

#include "renderer/opencl/OpenCL.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

// A fake OpenCL runtime for what PoCL cannot show: GPUs, AMD board names, many devices and
// platforms, failing queries, launches and releases. Its functions answer as a conformant runtime
// does (a buffer too small for a property is refused with CL_INVALID_VALUE), unless told otherwise.
//
// Platform ids are the addresses of the FakePlatform records and device ids those of the
// FakeDevice records, so the description must not change while a record enumerated from it is in
// use. One fake is installed at a time: its functions find it through a process-wide pointer.
// Configure it before any thread calls it; the counters may be read at any time.
namespace FakeOpenCL
{

struct Device
{
    cl_device_type type = CL_DEVICE_TYPE_GPU;
    std::string name = "Fake GPU";
    std::string board_name;
    std::string extensions;
    std::string version = "OpenCL 1.2 fake";
    std::string driver_version = "1.0";
    std::string profile = "FULL_PROFILE";
    cl_ulong global_mem_size = 4ull << 30;
    cl_ulong max_mem_alloc_size = 1ull << 30;
    cl_ulong max_constant_buffer_size = 65536;
    cl_uint compute_units = 20;
    cl_uint max_clock_frequency = 1500;
    size_t max_work_group_size = 256;
    size_t image2d_max_width = 16384;
    std::vector<size_t> work_item_sizes = {256, 256, 64};
    // The name is written without a terminating NUL, as far as the buffer holds it.
    bool unterminated_name = false;
    // This query fails with CL_INVALID_VALUE (0: none).
    cl_device_info failing_query = 0;
    // The build log, or the error clGetProgramBuildInfo reports for this device.
    std::string build_log;
    cl_int build_log_result = CL_SUCCESS;
    // When set, the size the log query reports in place of the log's own.
    size_t reported_build_log_size = 0;
};

struct Platform
{
    std::string vendor = "Fake Vendor";
    std::string name = "Fake Platform";
    std::string version = "OpenCL 1.2 Fake";
    std::string profile = "FULL_PROFILE";
    std::string extensions = "cl_khr_icd";
    std::vector<Device> devices;
    // What clGetDeviceIDs answers besides the ids (CL_DEVICE_NOT_FOUND when there are none).
    cl_int device_ids_result = CL_SUCCESS;
    cl_platform_info failing_query = 0;
};

class Runtime
{
public:
    // Installs this runtime as the one its functions answer for.
    Runtime();
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // The fake's functions; the entries it does not implement are null.
    OpenCLEntryPoints entryPoints() const;
    // A record over this runtime, not yet enumerated.
    RefPtr<OpenCL> makeRecord(bool verbose = false) const;

    std::vector<Platform> platforms;
    cl_int platform_ids_result = CL_SUCCESS;
    // clGetPlatformIDs waits this long before it answers (to let threads meet in it).
    int platform_ids_delay_ms = 0;

    cl_int context_result = CL_SUCCESS;
    cl_int build_result = CL_SUCCESS;
    cl_int release_program_result = CL_SUCCESS;
    cl_int release_context_result = CL_SUCCESS;

    // What the last clCreateProgramWithSource and clBuildProgram were given.
    struct SourceCall
    {
        cl_uint count = 0;
        std::vector<const char*> pointers;
        std::vector<size_t> lengths;
    } last_source;
    std::vector<cl_device_id> last_build_devices;
    std::string last_build_options;

    // The entry point of this name answers this error at every call (the create functions through
    // their error out, with no object). Covers the queue, kernel, launch and event functions,
    // clCreateProgramWithSource and clBuildProgram.
    std::map<std::string, cl_int> failing_calls;
    // clBuildProgram throws std::bad_alloc, as an allocation in the engine's own code on the
    // build's path may.
    bool build_throws_bad_alloc = false;

    // The kernels of every program: name and number of arguments. clCreateKernel refuses other
    // names with CL_INVALID_KERNEL_NAME, clSetKernelArg indexes beyond the count with
    // CL_INVALID_ARG_INDEX.
    std::map<std::string, cl_uint> kernels;
    // What CL_KERNEL_PREFERRED_WORK_GROUP_SIZE_MULTIPLE answers.
    size_t work_group_multiple = 32;
    // The profiling times of every event, nanoseconds.
    cl_ulong profiling_start = 0;
    cl_ulong profiling_end = 0;
    // Only this profiling query fails (0: none), with CL_PROFILING_INFO_NOT_AVAILABLE.
    cl_profiling_info failing_profiling_info = 0;

    struct Launch
    {
        cl_command_queue queue = nullptr;
        cl_kernel kernel = nullptr;
        cl_uint work_dim = 0;
        bool has_offset = false;
        size_t global_size = 0;
        bool has_local_size = false;
        size_t local_size = 0;
        cl_uint num_wait_events = 0;
        bool event_requested = false;
    };
    std::vector<Launch> launches;
    struct ArgSet
    {
        cl_kernel kernel = nullptr;
        cl_uint index = 0;
        size_t size = 0;
        std::vector<unsigned char> value;
    };
    std::vector<ArgSet> args_set;
    cl_command_queue_properties last_queue_properties = 0;
    cl_device_id last_queue_device = nullptr;
    cl_device_id last_work_group_info_device = nullptr;

    std::atomic<int> build_calls{0};
    std::atomic<int> platform_ids_calls{0};
    std::atomic<int> contexts_created{0};
    std::atomic<int> contexts_released{0};
    std::atomic<int> programs_created{0};
    std::atomic<int> programs_released{0};
    // programs_released as the last clReleaseContext found it.
    int programs_released_before_context_release = -1;
    std::atomic<int> queues_created{0};
    std::atomic<int> queues_released{0};
    std::atomic<int> kernels_created{0};
    std::atomic<int> kernels_released{0};
    std::atomic<int> events_created{0};
    std::atomic<int> events_released{0};

    // The error failing_calls names for call, or CL_SUCCESS.
    cl_int chosenFailure(const char* call) const;

    // The kernels clCreateKernel made; their handles are the addresses of these records.
    struct KernelObject
    {
        std::string name;
        cl_uint num_args = 0;
    };
    std::deque<KernelObject> kernel_objects;
};

// A runtime of one platform with one device, under the process-wide record for its lifetime: it
// starts from the absent state and leaves the linked runtime there afterwards.
class GlobalRuntime : public Runtime
{
public:
    GlobalRuntime();
    ~GlobalRuntime();
};

cl_platform_id platformId(const Platform& platform);
cl_device_id deviceId(const Device& device);

} // namespace FakeOpenCL
