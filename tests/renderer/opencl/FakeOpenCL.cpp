/*
 * Stands in for an OpenCL driver without compiling or running anything: a build or launch only
 * returns a result code. A test describes platforms, devices and kernels in a Runtime, and the
 * code under test receives a table of plain functions. Those functions reach the Runtime through
 * one process-wide pointer, answer from its description, and leave counts and arguments behind for
 * the test to inspect. Handles are addresses, some of described records and some of shared dummy
 * objects, so the Runtime must stay alive as long as its functions may be called.
 */
#include "tests/renderer/opencl/FakeOpenCL.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>

namespace FakeOpenCL
{

namespace
{

// Set by the Runtime constructor and cleared by its destructor. OpenCL's C signatures have no
// parameter for a user's own state here, so this pointer is how the functions find theirs.
Runtime* installed = nullptr;

// Stand-ins for the runtime's context, program, queue and event objects.
char context_object;
// Only the address matters. Programs all share it, so handles cannot tell two of them apart;
// creations and releases are followed through the counters instead.
char program_object;
char queue_object;
char event_object;

// Answers a property query as a conformant runtime does.
cl_int answer(const void* data, size_t size, size_t value_size, void* value, size_t* size_ret)
{
    // Written before the buffer is checked, so a caller whose buffer is refused still learns the
    // size it needs.
    if (size_ret)
        *size_ret = size;
    // A null value makes this a pure size query, which succeeds whatever value_size is.
    if (value)
    {
        // Nothing is copied on refusal. The default name "Fake GPU" takes 9 bytes with its NUL, so
        // a buffer of 8 is turned down rather than cut short.
        if (value_size < size)
            return CL_INVALID_VALUE;
        std::memcpy(value, data, size);
    }
    return CL_SUCCESS;
}

cl_int answerText(const std::string& text, size_t value_size, void* value, size_t* size_ret)
{
    // The terminating NUL counts towards the size: "1.0" reports 4, and an empty string reports 1.
    return answer(text.c_str(), text.size() + 1, value_size, value, size_ret);
}

// sizeof(T) becomes the reported size, so the field passed in must have the exact type OpenCL
// gives the property, such as cl_ulong for memory sizes.
template <class T> cl_int answerValue(const T& v, size_t value_size, void* value, size_t* size_ret)
{
    return answer(&v, sizeof(v), value_size, value, size_ret);
}

// Undoes the cast in platformId. The id is not checked, so it must be the address of a Platform
// that has not moved; adding to the platforms vector may move them.
Platform& platformOf(cl_platform_id id)
{
    return *reinterpret_cast<Platform*>(id);
}
Device& deviceOf(cl_device_id id)
{
    return *reinterpret_cast<Device*>(id);
}

cl_int CL_API_CALL getPlatformIDs(cl_uint num_entries, cl_platform_id* platforms,
                                  cl_uint* num_platforms)
{
    Runtime& r = *installed;
    ++r.platform_ids_calls;
    // The call is already counted at this point, so another thread can see platform_ids_calls rise
    // while this one is still waiting.
    if (r.platform_ids_delay_ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(r.platform_ids_delay_ms));
    if (r.platform_ids_result != CL_SUCCESS)
        return r.platform_ids_result;
    if (num_platforms)
        *num_platforms = static_cast<cl_uint>(r.platforms.size());
    // The total reported above ignores num_entries, while the copy stops at the smaller of the
    // two: with 3 platforms and room for 2, two ids are written and the count says 3.
    for (size_t i = 0; platforms && i < std::min<size_t>(num_entries, r.platforms.size()); ++i)
        platforms[i] = platformId(r.platforms[i]);
    return CL_SUCCESS;
}

cl_int CL_API_CALL getPlatformInfo(cl_platform_id id, cl_platform_info param, size_t value_size,
                                   void* value, size_t* size_ret)
{
    const Platform& p = platformOf(id);
    // The default of 0 matches no real query, because the platform property constants start at
    // 0x0900.
    if (param == p.failing_query)
        return CL_INVALID_VALUE;
    switch (param)
    {
    case CL_PLATFORM_VENDOR:
        return answerText(p.vendor, value_size, value, size_ret);
    case CL_PLATFORM_NAME:
        return answerText(p.name, value_size, value, size_ret);
    case CL_PLATFORM_VERSION:
        return answerText(p.version, value_size, value, size_ret);
    case CL_PLATFORM_PROFILE:
        return answerText(p.profile, value_size, value, size_ret);
    case CL_PLATFORM_EXTENSIONS:
        return answerText(p.extensions, value_size, value, size_ret);
    }
    return CL_INVALID_VALUE;
}

cl_int CL_API_CALL getDeviceIDs(cl_platform_id id, cl_device_type type, cl_uint num_entries,
                                cl_device_id* devices, cl_uint* num_devices)
{
    // A wrong type marks the running test as failed, but the call still goes on to answer.
    EXPECT_EQ(type, CL_DEVICE_TYPE_ALL);
    Platform& p = platformOf(id);
    // An error leaves both outputs untouched, so the caller must not read a count after it.
    if (p.device_ids_result != CL_SUCCESS)
        return p.device_ids_result;
    if (num_devices)
        *num_devices = static_cast<cl_uint>(p.devices.size());
    for (size_t i = 0; devices && i < std::min<size_t>(num_entries, p.devices.size()); ++i)
        devices[i] = deviceId(p.devices[i]);
    return CL_SUCCESS;
}

cl_int CL_API_CALL getDeviceInfo(cl_device_id id, cl_device_info param, size_t value_size,
                                 void* value, size_t* size_ret)
{
    const Device& d = deviceOf(id);
    if (param == d.failing_query)
        return CL_INVALID_VALUE;
    switch (param)
    {
    case CL_DEVICE_TYPE:
        return answerValue(d.type, value_size, value, size_ret);
    case CL_DEVICE_NAME:
        // The size query, with a null value, falls through to the normal answer. For "Fake GPU" it
        // reports 9, then the fetch writes 8 bytes and reports 8, leaving the ninth byte as the
        // caller had it.
        if (d.unterminated_name && value)
        {
            // Fills what the buffer holds, with no NUL, and says all is well.
            std::memcpy(value, d.name.data(), std::min(value_size, d.name.size()));
            if (size_ret)
                *size_ret = d.name.size();
            return CL_SUCCESS;
        }
        return answerText(d.name, value_size, value, size_ret);
    case 0x4038: // CL_DEVICE_BOARD_NAME_AMD
        // The property belongs to an extension, so a device has to list that extension before its
        // board name can be read; setting board_name alone is not enough.
        if (d.extensions.find("cl_amd_device_attribute_query") == std::string::npos)
            return CL_INVALID_VALUE;
        return answerText(d.board_name, value_size, value, size_ret);
    case CL_DEVICE_EXTENSIONS:
        return answerText(d.extensions, value_size, value, size_ret);
    case CL_DEVICE_VERSION:
        return answerText(d.version, value_size, value, size_ret);
    case CL_DRIVER_VERSION:
        return answerText(d.driver_version, value_size, value, size_ret);
    case CL_DEVICE_PROFILE:
        return answerText(d.profile, value_size, value, size_ret);
    case CL_DEVICE_GLOBAL_MEM_SIZE:
        return answerValue(d.global_mem_size, value_size, value, size_ret);
    case CL_DEVICE_MAX_MEM_ALLOC_SIZE:
        return answerValue(d.max_mem_alloc_size, value_size, value, size_ret);
    case CL_DEVICE_MAX_CONSTANT_BUFFER_SIZE:
        return answerValue(d.max_constant_buffer_size, value_size, value, size_ret);
    case CL_DEVICE_MAX_COMPUTE_UNITS:
        return answerValue(d.compute_units, value_size, value, size_ret);
    case CL_DEVICE_MAX_CLOCK_FREQUENCY:
        return answerValue(d.max_clock_frequency, value_size, value, size_ret);
    case CL_DEVICE_MAX_WORK_GROUP_SIZE:
        return answerValue(d.max_work_group_size, value_size, value, size_ret);
    case CL_DEVICE_IMAGE2D_MAX_WIDTH:
        return answerValue(d.image2d_max_width, value_size, value, size_ret);
    case CL_DEVICE_MAX_WORK_ITEM_DIMENSIONS:
        // Derived from the same vector as the sizes below, so the two answers agree: the default
        // three sizes give 3 here and 3 * sizeof(size_t) bytes there.
        return answerValue(static_cast<cl_uint>(d.work_item_sizes.size()), value_size, value,
                           size_ret);
    case CL_DEVICE_MAX_WORK_ITEM_SIZES:
        return answer(d.work_item_sizes.data(), d.work_item_sizes.size() * sizeof(size_t),
                      value_size, value, size_ret);
    }
    return CL_INVALID_VALUE;
}

cl_context CL_API_CALL createContextFromType(
    const cl_context_properties* properties, cl_device_type type,
    void(CL_CALLBACK*)(const char*, const void*, size_t, void*), void*, cl_int* result)
{
    Runtime& r = *installed;
    EXPECT_EQ(type, CL_DEVICE_TYPE_ALL);
    // The list is expected to be a key, the platform id and a terminating zero, so the caller must
    // pass at least three entries.
    EXPECT_EQ(properties[0], CL_CONTEXT_PLATFORM);
    EXPECT_EQ(properties[2], 0);
    *result = r.context_result;
    if (r.context_result != CL_SUCCESS)
        return nullptr;
    // Counted only on success, so contexts_created is the number of handles that are owed a
    // release.
    ++r.contexts_created;
    return reinterpret_cast<cl_context>(&context_object);
}

cl_int CL_API_CALL releaseContext(cl_context)
{
    // Taken before anything else changes, so a test can tell whether the programs went before
    // their context. It stays -1 until a context is released.
    installed->programs_released_before_context_release = installed->programs_released;
    ++installed->contexts_released;
    return installed->release_context_result;
}

cl_program CL_API_CALL createProgramWithSource(cl_context, cl_uint count, const char** strings,
                                               const size_t* lengths, cl_int* result)
{
    Runtime& r = *installed;
    // CL_SUCCESS is 0, so the branch is entered only for an error. last_source then still holds
    // the previous call.
    if (const cl_int e = r.chosenFailure("clCreateProgramWithSource"))
    {
        *result = e;
        return nullptr;
    }
    r.last_source.count = count;
    // Keeps the pointers, not the text: they can be compared later, but followed only while the
    // caller's strings live. With a count above 0, lengths must not be null.
    r.last_source.pointers.assign(strings, strings + count);
    r.last_source.lengths.assign(lengths, lengths + count);
    // Recorded first and refused afterwards, so a test can still see that a call with no strings
    // was made.
    if (count == 0)
    {
        *result = CL_INVALID_VALUE;
        return nullptr;
    }
    *result = CL_SUCCESS;
    ++r.programs_created;
    return reinterpret_cast<cl_program>(&program_object);
}

cl_int CL_API_CALL buildProgram(cl_program, cl_uint num_devices, const cl_device_id* devices,
                                const char* options, void(CL_CALLBACK*)(cl_program, void*), void*)
{
    Runtime& r = *installed;
    // Counts attempts, not successes. In the bad_alloc test one throwing build and one good build
    // give 2.
    ++r.build_calls;
    r.last_build_devices.assign(devices, devices + num_devices);
    r.last_build_options = options;
    // The throw takes precedence over a failure chosen by name, which in turn takes precedence
    // over build_result. The devices and options are recorded in all three cases.
    if (r.build_throws_bad_alloc)
        throw std::bad_alloc();
    if (const cl_int e = r.chosenFailure("clBuildProgram"))
        return e;
    return r.build_result;
}

cl_int CL_API_CALL getProgramBuildInfo(cl_program, cl_device_id id, cl_program_build_info param,
                                       size_t value_size, void* value, size_t* size_ret)
{
    EXPECT_EQ(param, static_cast<cl_program_build_info>(CL_PROGRAM_BUILD_LOG));
    const Device& d = deviceOf(id);
    if (d.build_log_result != CL_SUCCESS)
        return d.build_log_result;
    // Only the size query is given the false size; the fetch uses the real log. For the log "abc",
    // a reported 100 leads to a fetch that writes 4 bytes, while a reported 2 leads to a buffer
    // that is refused.
    if (d.reported_build_log_size && !value)
    {
        *size_ret = d.reported_build_log_size;
        return CL_SUCCESS;
    }
    return answerText(d.build_log, value_size, value, size_ret);
}

cl_int CL_API_CALL releaseProgram(cl_program)
{
    // Counted even when the configured result is an error, so the counter shows that the release
    // was attempted.
    ++installed->programs_released;
    return installed->release_program_result;
}

cl_command_queue CL_API_CALL createCommandQueue(cl_context, cl_device_id device,
                                                cl_command_queue_properties properties,
                                                cl_int* result)
{
    Runtime& r = *installed;
    // Stored before the failure check, so the arguments of a refused creation can be inspected
    // too.
    r.last_queue_properties = properties;
    r.last_queue_device = device;
    *result = r.chosenFailure("clCreateCommandQueue");
    if (*result != CL_SUCCESS)
        return nullptr;
    ++r.queues_created;
    return reinterpret_cast<cl_command_queue>(&queue_object);
}

cl_int CL_API_CALL releaseCommandQueue(cl_command_queue)
{
    ++installed->queues_released;
    return installed->chosenFailure("clReleaseCommandQueue");
}

cl_kernel CL_API_CALL createKernel(cl_program, const char* name, cl_int* result)
{
    Runtime& r = *installed;
    *result = r.chosenFailure("clCreateKernel");
    if (*result != CL_SUCCESS)
        return nullptr;
    const auto known = r.kernels.find(name);
    if (known == r.kernels.end())
    {
        *result = CL_INVALID_KERNEL_NAME;
        return nullptr;
    }
    // A deque keeps its elements in place when it grows at the end, so earlier handles stay valid;
    // a vector could move them. The argument count is copied, so later edits to kernels do not
    // affect this object. Releasing a kernel does not remove it.
    r.kernel_objects.push_back({known->first, known->second});
    ++r.kernels_created;
    return reinterpret_cast<cl_kernel>(&r.kernel_objects.back());
}

cl_int CL_API_CALL releaseKernel(cl_kernel)
{
    ++installed->kernels_released;
    return installed->chosenFailure("clReleaseKernel");
}

cl_int CL_API_CALL setKernelArg(cl_kernel kernel, cl_uint index, size_t size, const void* value)
{
    Runtime& r = *installed;
    if (const cl_int e = r.chosenFailure("clSetKernelArg"))
        return e;
    // The handle is the address createKernel returned. Indexes run from 0 to num_args - 1, so a
    // kernel with 2 arguments refuses index 2.
    if (index >= reinterpret_cast<const Runtime::KernelObject*>(kernel)->num_args)
        return CL_INVALID_ARG_INDEX;
    const unsigned char* bytes = static_cast<const unsigned char*>(value);
    // The bytes are copied because the caller may reuse its variable once the call returns. value
    // must point to size readable bytes.
    r.args_set.push_back({kernel, index, size, std::vector<unsigned char>(bytes, bytes + size)});
    return CL_SUCCESS;
}

cl_int CL_API_CALL getKernelWorkGroupInfo(cl_kernel, cl_device_id device,
                                          cl_kernel_work_group_info param, size_t value_size,
                                          void* value, size_t* size_ret)
{
    Runtime& r = *installed;
    r.last_work_group_info_device = device;
    if (const cl_int e = r.chosenFailure("clGetKernelWorkGroupInfo"))
        return e;
    if (param != CL_KERNEL_PREFERRED_WORK_GROUP_SIZE_MULTIPLE)
        return CL_INVALID_VALUE;
    return answerValue(r.work_group_multiple, value_size, value, size_ret);
}

cl_int CL_API_CALL enqueueNDRangeKernel(cl_command_queue queue, cl_kernel kernel, cl_uint work_dim,
                                        const size_t* offset, const size_t* global,
                                        const size_t* local, cl_uint num_wait_events,
                                        const cl_event*, cl_event* event)
{
    Runtime& r = *installed;
    Runtime::Launch launch;
    launch.queue = queue;
    launch.kernel = kernel;
    launch.work_dim = work_dim;
    launch.has_offset = offset != nullptr;
    // Only the first dimension is kept. A null pointer is stored as 0, and for the local size
    // has_local_size tells that apart from a real 0.
    launch.global_size = global ? global[0] : 0;
    launch.has_local_size = local != nullptr;
    launch.local_size = local ? local[0] : 0;
    launch.num_wait_events = num_wait_events;
    launch.event_requested = event != nullptr;
    // Recorded before the failure check, so launches also lists those that were refused.
    r.launches.push_back(launch);
    if (const cl_int e = r.chosenFailure("clEnqueueNDRangeKernel"))
        return e;
    // An event is made only when asked for and only after a successful launch, so events_created
    // can be held against events_released.
    if (event)
    {
        *event = reinterpret_cast<cl_event>(&event_object);
        ++r.events_created;
    }
    return CL_SUCCESS;
}

cl_int CL_API_CALL waitForEvents(cl_uint, const cl_event*)
{
    // Nothing runs in the background, so there is nothing to wait for and the call returns at
    // once.
    return installed->chosenFailure("clWaitForEvents");
}

cl_int CL_API_CALL getEventProfilingInfo(cl_event, cl_profiling_info param, size_t value_size,
                                         void* value, size_t* size_ret)
{
    Runtime& r = *installed;
    if (const cl_int e = r.chosenFailure("clGetEventProfilingInfo"))
        return e;
    // Unlike the failure by name above, which hits both times, this fails one query, so the start
    // time can be read and the end time refused, or the reverse.
    if (param == r.failing_profiling_info)
        return CL_PROFILING_INFO_NOT_AVAILABLE;
    switch (param)
    {
    case CL_PROFILING_COMMAND_START:
        return answerValue(r.profiling_start, value_size, value, size_ret);
    case CL_PROFILING_COMMAND_END:
        return answerValue(r.profiling_end, value_size, value, size_ret);
    }
    return CL_INVALID_VALUE;
}

cl_int CL_API_CALL releaseEvent(cl_event)
{
    ++installed->events_released;
    return installed->chosenFailure("clReleaseEvent");
}

} // namespace

cl_platform_id platformId(const Platform& platform)
{
    // OpenCL handles are pointers to non-const types, hence the const_cast; the functions here
    // only read the records through them.
    return reinterpret_cast<cl_platform_id>(const_cast<Platform*>(&platform));
}

cl_device_id deviceId(const Device& device)
{
    return reinterpret_cast<cl_device_id>(const_cast<Device*>(&device));
}

Runtime::Runtime()
{
    // A second runtime fails the test but still takes over the pointer, and whichever is destroyed
    // first then clears it for both.
    EXPECT_EQ(installed, nullptr) << "one fake runtime at a time";
    installed = this;
}

Runtime::~Runtime()
{
    installed = nullptr;
}

// The table holds no reference to this object: its functions answer for whichever runtime is
// installed when they are called.
OpenCLEntryPoints Runtime::entryPoints() const
{
    OpenCLEntryPoints e{};
    e.clGetPlatformIDs = getPlatformIDs;
    e.clGetPlatformInfo = getPlatformInfo;
    e.clGetDeviceIDs = getDeviceIDs;
    e.clGetDeviceInfo = getDeviceInfo;
    e.clCreateContextFromType = createContextFromType;
    e.clReleaseContext = releaseContext;
    e.clCreateProgramWithSource = createProgramWithSource;
    e.clBuildProgram = buildProgram;
    e.clGetProgramBuildInfo = getProgramBuildInfo;
    e.clReleaseProgram = releaseProgram;
    e.clCreateCommandQueue = createCommandQueue;
    e.clReleaseCommandQueue = releaseCommandQueue;
    e.clCreateKernel = createKernel;
    e.clReleaseKernel = releaseKernel;
    e.clSetKernelArg = setKernelArg;
    e.clGetKernelWorkGroupInfo = getKernelWorkGroupInfo;
    e.clEnqueueNDRangeKernel = enqueueNDRangeKernel;
    e.clWaitForEvents = waitForEvents;
    e.clGetEventProfilingInfo = getEventProfilingInfo;
    e.clReleaseEvent = releaseEvent;
    return e;
}

GlobalRuntime::GlobalRuntime()
{
    // The base constructor has already installed this runtime. The description is filled in before
    // the entry points are published, so whoever enumerates through them finds the one device.
    platforms.resize(1);
    platforms[0].devices.resize(1);
    destroyGlobalOpenCL();
    setGlobalOpenCLEntryPoints(entryPoints());
}

GlobalRuntime::~GlobalRuntime()
{
    // Runs before the base destructor clears the installed pointer, so calls made while the global
    // record is torn down still find this runtime and its counters.
    destroyGlobalOpenCL();
    setGlobalOpenCLEntryPoints(linkedOpenCLEntryPoints());
}

cl_int Runtime::chosenFailure(const char* call) const
{
    // Keys are compared as exact text, such as "clBuildProgram"; a name that no function asks for
    // has no effect.
    const auto found = failing_calls.find(call);
    return found == failing_calls.end() ? CL_SUCCESS : found->second;
}

RefPtr<OpenCL> Runtime::makeRecord(bool verbose) const
{
    // The runtime must outlive any call made through the record. The bad_alloc test declares its
    // fake before the record, so the fake is destroyed after it.
    return RefPtr<OpenCL>(new OpenCL(entryPoints(), verbose));
}

} // namespace FakeOpenCL
