#include "renderer/opencl/OpenCLKernel.h"

#include "foundation/ConsolePrint.h"
#include "foundation/Exception.h"
#include "renderer/opencl/OpenCLErrors.h"
#include "renderer/opencl/OpenCLProgram.h"

#include <algorithm>
#include <limits>

namespace
{

// Releases a profiling event on every way out of a launch; the normal way releases it itself and
// looks at the answer.
class EventHolder
{
public:
    EventHolder(OpenCL& open_cl_, cl_event event_) : open_cl(open_cl_), event(event_) {}
    ~EventHolder()
    {
        if (event)
            open_cl.clReleaseEvent(event);
    }
    EventHolder(const EventHolder&) = delete;
    EventHolder& operator=(const EventHolder&) = delete;

    cl_int release()
    {
        const cl_event e = event;
        event = nullptr;
        return open_cl.clReleaseEvent(e);
    }

private:
    OpenCL& open_cl;
    cl_event event;
};

} // namespace

OpenCLKernel::OpenCLKernel(const OpenCLProgram& program, const std::string& name_,
                           cl_device_id device, bool profiling_)
    : preferred_work_group_size_multiple(1), next_arg_index(0), total_exec_time(0.0),
      profiling(profiling_), open_cl(program.getOpenCL()), name(name_), kernel(nullptr)
{
    cl_int result = CL_SUCCESS;
    kernel = open_cl->clCreateKernel(program.getHandle(), name.c_str(), &result);
    if (result != CL_SUCCESS || !kernel)
    {
        if (kernel)
            open_cl->clReleaseKernel(kernel);
        throw Vestra::Exception("Failed to created kernel '" + name +
                                "': " + getOpenCLErrorString(result));
    }

    size_t multiple = 0;
    if (open_cl->clGetKernelWorkGroupInfo(kernel, device,
                                          CL_KERNEL_PREFERRED_WORK_GROUP_SIZE_MULTIPLE,
                                          sizeof(multiple), &multiple, nullptr) == CL_SUCCESS)
        preferred_work_group_size_multiple = multiple;
    else
        preferred_work_group_size_multiple = 64;
}

OpenCLKernel::~OpenCLKernel()
{
    const cl_int result = open_cl->clReleaseKernel(kernel);
    if (result != CL_SUCCESS)
        consolePrint("Warning: clReleaseKernel failed: " + getOpenCLErrorString(result));
}

void OpenCLKernel::setArg(uint64_t index, size_t size, const void* value)
{
    // An index beyond what the runtime can be given is refused as the runtime would refuse it.
    const cl_int result =
        index > std::numeric_limits<cl_uint>::max()
            ? CL_INVALID_ARG_INDEX
            : open_cl->clSetKernelArg(kernel, static_cast<cl_uint>(index), size, value);
    if (result != CL_SUCCESS)
        throw Vestra::Exception("Failed to set kernel arg for kernel '" + name + "', index " +
                                std::to_string(index) + ": " + getOpenCLErrorString(result));
}

void OpenCLKernel::setKernelArgUInt(uint64_t index, uint32_t value)
{
    setArg(index, sizeof(value), &value);
}

void OpenCLKernel::setKernelArgInt(uint64_t index, int32_t value)
{
    setArg(index, sizeof(value), &value);
}

void OpenCLKernel::setKernelArgFloat(uint64_t index, float value)
{
    setArg(index, sizeof(value), &value);
}

void OpenCLKernel::setKernelArgBuffer(uint64_t index, cl_mem buffer)
{
    setArg(index, sizeof(buffer), &buffer);
}

void OpenCLKernel::appendArgBuffer(cl_mem buffer)
{
    setKernelArgBuffer(next_arg_index, buffer);
    ++next_arg_index;
}

void OpenCLKernel::appendArgInt(int32_t value)
{
    setKernelArgInt(next_arg_index, value);
    ++next_arg_index;
}

double OpenCLKernel::launchKernel(cl_command_queue queue, size_t global_size)
{
    const size_t local_size =
        static_cast<size_t>(std::min<uint64_t>(global_size, preferred_work_group_size_multiple));
    const bool uniform = local_size != 0 && global_size % local_size == 0;

    cl_event event = nullptr;
    const cl_int result = open_cl->clEnqueueNDRangeKernel(queue, kernel, 1, nullptr, &global_size,
                                                          uniform ? &local_size : nullptr, 0,
                                                          nullptr, profiling ? &event : nullptr);
    if (result != CL_SUCCESS)
        throw Vestra::Exception("clEnqueueNDRangeKernel failed for kernel '" + name +
                                "': " + getOpenCLErrorString(result));
    if (!profiling)
        return 0.0;
    return waitAndMeasure(event);
}

double OpenCLKernel::waitAndMeasure(cl_event event)
{
    EventHolder holder(*open_cl, event);
    cl_int result = open_cl->clWaitForEvents(1, &event);
    if (result != CL_SUCCESS)
        throw Vestra::Exception("clWaitForEvents failed for kernel '" + name +
                                "': " + getOpenCLErrorString(result));

    cl_ulong start = 0, end = 0; // nanoseconds
    result = open_cl->clGetEventProfilingInfo(event, CL_PROFILING_COMMAND_START, sizeof(start),
                                              &start, nullptr);
    if (result == CL_SUCCESS)
        result = open_cl->clGetEventProfilingInfo(event, CL_PROFILING_COMMAND_END, sizeof(end),
                                                  &end, nullptr);
    if (result != CL_SUCCESS)
        throw Vestra::Exception("clGetEventProfilingInfo failed for kernel '" + name +
                                "': " + getOpenCLErrorString(result));

    result = holder.release();
    if (result != CL_SUCCESS)
        throw Vestra::Exception("clReleaseEvent failed for kernel '" + name +
                                "': " + getOpenCLErrorString(result));

    const double time = (static_cast<double>(end) - static_cast<double>(start)) * 1e-9;
    total_exec_time += time;
    return time;
}
