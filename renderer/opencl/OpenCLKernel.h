#pragma once

#include "foundation/RefPtr.h"
#include "foundation/ThreadSafeRefCounted.h"
#include "renderer/opencl/OpenCL.h"
#include "renderer/opencl/OpenCLApi.h"

#include <cstddef>
#include <cstdint>
#include <string>

class OpenCLProgram;

// One kernel of a built program, with the arguments it is given by index and its launches over
// one-dimensional ranges. Setting arguments and launching are not synchronised: one thread at a
// time uses a kernel (the reference may be released on any thread).
//
// Every failed call throws Vestra::Exception with a message naming the call or the kernel (in
// single quotes) and ending in ": " and the OpenCL error's name.
class OpenCLKernel : public ThreadSafeRefCounted
{
public:
    // Creates the kernel called name in program (throws "Failed to created kernel '" + name +
    // "': " + error) and asks its preferred work-group size multiple on device, taking 64 when
    // the runtime does not answer. Profiling makes every launch wait for its kernel and measure
    // it; the queue it is launched on must then have been made with profiling.
    OpenCLKernel(const OpenCLProgram& program, const std::string& name, cl_device_id device,
                 bool profiling);
    // Releases the kernel; a release the runtime refuses is printed as a warning, never thrown.
    ~OpenCLKernel() override;
    OpenCLKernel(const OpenCLKernel&) = delete;
    OpenCLKernel& operator=(const OpenCLKernel&) = delete;

    // Each sets the argument at index once, with the value's size (4 bytes; 8 for a buffer).
    // Throws "Failed to set kernel arg for kernel '" + name + "', index " + index + ": " + error.
    void setKernelArgUInt(uint64_t index, uint32_t value);
    void setKernelArgInt(uint64_t index, int32_t value);
    void setKernelArgFloat(uint64_t index, float value);
    void setKernelArgBuffer(uint64_t index, cl_mem buffer);

    // Set the argument at next_arg_index, then advance it: a caller sets next_arg_index to 0 and
    // appends a kernel's arguments in order.
    void appendArgBuffer(cl_mem buffer);
    void appendArgInt(int32_t value);

    // Enqueues the kernel once over global_size work-items, with no global offset. The local size
    // is the smaller of global_size and preferred_work_group_size_multiple when it divides
    // global_size; otherwise the runtime chooses it, since OpenCL 1.2 (and a runtime without
    // non-uniform work-groups) refuses a global size that is not a multiple of the local size.
    // The global size itself is never rounded up, so kernels need no bounds check.
    //
    // Without profiling the launch stays asynchronous and 0.0 is returned. With profiling it waits
    // for the kernel, adds its execution time to total_exec_time and returns it, in seconds.
    double launchKernel(cl_command_queue queue, size_t global_size);

    cl_kernel getKernel() const { return kernel; }
    const std::string& getName() const { return name; }

    // The device's preferred work-group size multiple for this kernel: 1 before the query, 64
    // when the query failed.
    uint64_t preferred_work_group_size_multiple;
    uint64_t next_arg_index;
    // Sum of the measured execution times, seconds.
    double total_exec_time;
    const bool profiling;

private:
    void setArg(uint64_t index, size_t size, const void* value);
    double waitAndMeasure(cl_event event);

    RefPtr<OpenCL> open_cl;
    const std::string name;
    cl_kernel kernel;
};
