#pragma once

#include "renderer/opencl/OpenCLApi.h"

#include <cstddef>
#include <cstdint>

class OpenCL;

// One device buffer of the GPU path tracer: its handle and size in bytes (0 and null when there is
// none). Every call goes through the entry points of the OpenCL record given; a failure throws
// Vestra::Exception with the call's name and the OpenCL error's name.
class OpenCLBuffer
{
public:
    OpenCLBuffer() {}
    OpenCLBuffer(const OpenCLBuffer&) = delete;
    OpenCLBuffer& operator=(const OpenCLBuffer&) = delete;

    // Frees an existing buffer first, then creates one of size bytes without host data.
    void alloc(OpenCL& open_cl, cl_context context, size_t size, cl_mem_flags flags);
    // The same, created with a copy of size bytes at host_data.
    void allocFrom(OpenCL& open_cl, cl_context context, const void* host_data, size_t size,
                   cl_mem_flags flags);
    // Releases the buffer, if any; the handle is null and the size 0 afterwards, also when the
    // release fails (the error is thrown then).
    void free(OpenCL& open_cl);
    void copyToDevice(OpenCL& open_cl, cl_command_queue queue, const void* host_data, size_t size,
                      bool blocking) const;
    void copyToDeviceAtOffset(OpenCL& open_cl, cl_command_queue queue, size_t offset,
                              const void* host_data, size_t size, bool blocking) const;

    // The handle's address, as kernel argument setters take it.
    const cl_mem* getDevicePtr() const { return &mem; }

    uint64_t size = 0;
    cl_mem mem = nullptr;
};
