#pragma once

#include "foundation/RefPtr.h"
#include "foundation/ThreadSafeRefCounted.h"
#include "renderer/opencl/OpenCLApi.h"
#include "renderer/opencl/OpenCLContext.h"

// An in-order command queue feeding one device. It holds its context, so the context (and its
// cached programs) lives as long as the queue. Used from one thread at a time; the reference may
// be released on any thread.
class OpenCLCommandQueue : public ThreadSafeRefCounted
{
public:
    // Creates the queue in context for device, with CL_QUEUE_PROFILING_ENABLE when profiling.
    // Throws Vestra::Exception "clCreateCommandQueue failed: " + the error's name.
    OpenCLCommandQueue(const RefPtr<OpenCLContext>& context, cl_device_id device, bool profiling);
    // Releases the queue, ignoring what the runtime answers, then the context.
    ~OpenCLCommandQueue() override;
    OpenCLCommandQueue(const OpenCLCommandQueue&) = delete;
    OpenCLCommandQueue& operator=(const OpenCLCommandQueue&) = delete;

    cl_command_queue getCommandQueue() const { return queue; }
    cl_device_id getDevice() const { return device; }

    const RefPtr<OpenCLContext> context;

private:
    cl_device_id device;
    cl_command_queue queue;
};
