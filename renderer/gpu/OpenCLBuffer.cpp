/*
 * Creates, fills and releases one device buffer, with each OpenCL result code going through one
 * check that throws; alloc and copyToDevice are the cases without host data and at offset 0.
 */
#include "renderer/gpu/OpenCLBuffer.h"

#include "foundation/Exception.h"
#include "renderer/opencl/OpenCL.h"
#include "renderer/opencl/OpenCLErrors.h"

namespace
{
void check(cl_int result, const char* what)
{
    if (result != CL_SUCCESS)
        throw Vestra::Exception(std::string(what) + getOpenCLErrorString(result));
}
} // namespace

void OpenCLBuffer::alloc(OpenCL& open_cl, cl_context context, size_t new_size, cl_mem_flags flags)
{
    allocFrom(open_cl, context, nullptr, new_size, flags);
}

void OpenCLBuffer::allocFrom(OpenCL& open_cl, cl_context context, const void* host_data,
                             size_t new_size, cl_mem_flags flags)
{
    free(open_cl);
    if (host_data)
        flags |= CL_MEM_COPY_HOST_PTR;
    cl_int result = CL_SUCCESS;
    cl_mem created = open_cl.clCreateBuffer(context, flags, new_size, const_cast<void*>(host_data),
                                            &result);
    // A null handle with a success code counts as a failure, so mem and size are set only for a
    // real buffer.
    if (!created && result == CL_SUCCESS)
        result = CL_OUT_OF_RESOURCES;
    check(result, "clCreateBuffer failed: ");
    mem = created;
    size = new_size;
}

void OpenCLBuffer::free(OpenCL& open_cl)
{
    if (!mem)
        return;
    const cl_int result = open_cl.clReleaseMemObject(mem);
    // Cleared before the check: if that threw first, a later free would release the same handle
    // again.
    mem = nullptr;
    size = 0;
    check(result, "clReleaseMemObject failed: ");
}

void OpenCLBuffer::copyToDevice(OpenCL& open_cl, cl_command_queue queue, const void* host_data,
                                size_t bytes, bool blocking) const
{
    copyToDeviceAtOffset(open_cl, queue, 0, host_data, bytes, blocking);
}

void OpenCLBuffer::copyToDeviceAtOffset(OpenCL& open_cl, cl_command_queue queue, size_t offset,
                                        const void* host_data, size_t bytes, bool blocking) const
{
    // A non-blocking write may still read host_data after the return, so the caller has to keep it
    // alive.
    check(open_cl.clEnqueueWriteBuffer(queue, mem, blocking ? CL_TRUE : CL_FALSE, offset, bytes,
                                       host_data, 0, nullptr, nullptr),
          "clEnqueueWriteBuffer failed: ");
}
