/*
 * Creates a queue through the entry points of its context's record and gives it back through the
 * same table.
 */
#include "renderer/opencl/OpenCLCommandQueue.h"

#include "foundation/Exception.h"
#include "renderer/opencl/OpenCLErrors.h"

OpenCLCommandQueue::OpenCLCommandQueue(const RefPtr<OpenCLContext>& context_, cl_device_id device_,
                                       bool profiling)
    : context(context_), device(device_), queue(nullptr)
{
    const cl_command_queue_properties properties = profiling ? CL_QUEUE_PROFILING_ENABLE : 0;
    cl_int result = CL_SUCCESS;
    queue = context->getOpenCL()->clCreateCommandQueue(context->getHandle(), device, properties,
                                                       &result);
    // A null queue counts as a failure even with CL_SUCCESS. The destructor does not run after a
    // throw here.
    if (result != CL_SUCCESS || !queue)
    {
        // A runtime that hands out a queue with its error still gets it back.
        if (queue)
            context->getOpenCL()->clReleaseCommandQueue(queue);
        throw Vestra::Exception("clCreateCommandQueue failed: " + getOpenCLErrorString(result));
    }
}

OpenCLCommandQueue::~OpenCLCommandQueue()
{
    // Members are destroyed after this body, so context still keeps the entry points reachable.
    context->getOpenCL()->clReleaseCommandQueue(queue);
}
