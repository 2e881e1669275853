#include "renderer/opencl/OpenCLProgram.h"

#include "foundation/ConsolePrint.h"
#include "foundation/Exception.h"
#include "renderer/opencl/OpenCLDevice.h"
#include "renderer/opencl/OpenCLErrors.h"

#include <cstring>
#include <string>
#include <vector>

namespace
{

// The size the runtime reports sizes the log's buffer, so it is held to this.
const size_t kMaxBuildLogSize = size_t(64) << 20;

} // namespace

OpenCLProgram::OpenCLProgram(const RefPtr<OpenCL>& open_cl_, cl_program handle_)
    : open_cl(open_cl_), handle(handle_)
{
}

OpenCLProgram::~OpenCLProgram()
{
    if (!handle)
        return;
    const cl_int result = open_cl->clReleaseProgram(handle);
    if (result != CL_SUCCESS)
        consolePrint("WARNING: clReleaseProgram failed: " + getOpenCLErrorString(result));
}

RefPtr<OpenCLProgram> buildOpenCLProgram(OpenCL& open_cl, const std::string& source,
                                         cl_context context,
                                         const std::vector<RefPtr<OpenCLDevice>>& devices,
                                         const std::string& options, std::string& build_log)
{
    // Each piece runs up to and including its '\n'; text after the last one is a last piece.
    std::vector<const char*> pieces;
    std::vector<size_t> lengths;
    for (size_t start = 0; start < source.size();)
    {
        const size_t newline = source.find('\n', start);
        const size_t end = newline == std::string::npos ? source.size() : newline + 1;
        pieces.push_back(source.data() + start);
        lengths.push_back(end - start);
        start = end;
    }

    cl_int result = CL_SUCCESS;
    const cl_program handle = open_cl.clCreateProgramWithSource(
        context, static_cast<cl_uint>(pieces.size()), pieces.data(), lengths.data(), &result);
    // Held before the code is looked at, so that a handle returned with an error is released.
    RefPtr<OpenCLProgram> program = new OpenCLProgram(RefPtr<OpenCL>(&open_cl), handle);
    if (result != CL_SUCCESS)
        throw Vestra::Exception("clCreateProgramWithSource failed: " +
                                getOpenCLErrorString(result));

    std::vector<cl_device_id> device_ids;
    for (const RefPtr<OpenCLDevice>& device : devices)
        device_ids.push_back(device->device_id);
    result = open_cl.clBuildProgram(program->getHandle(), static_cast<cl_uint>(device_ids.size()),
                                    device_ids.data(), options.c_str(), nullptr, nullptr);
    if (result == CL_SUCCESS)
        return program;

    build_log.clear();
    try
    {
        for (cl_device_id id : device_ids)
            build_log += getOpenCLProgramBuildLog(open_cl, program->getHandle(), id);
    }
    catch (const Vestra::Exception& e)
    {
        // The build error below is still what the caller gets.
        build_log = "[Failed to get build log: " + e.what() + "]";
    }
    throw Vestra::Exception("clBuildProgram failed: " + getOpenCLErrorString(result));
}

std::string getOpenCLProgramBuildLog(OpenCL& open_cl, cl_program program, cl_device_id device)
{
    size_t size = 0;
    cl_int result =
        open_cl.clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size);
    if (result != CL_SUCCESS)
        throw Vestra::Exception("clGetProgramBuildInfo failed: " + getOpenCLErrorString(result));
    if (size == 0)
        return std::string();
    if (size > kMaxBuildLogSize)
        throw Vestra::Exception("The build log of " + std::to_string(size) +
                                " bytes is larger than " + std::to_string(kMaxBuildLogSize) +
                                " bytes");
    // One byte more than reported, so that the text ends in a NUL whatever the runtime wrote.
    std::vector<char> text(size + 1, 0);
    result = open_cl.clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, size, text.data(),
                                           nullptr);
    if (result != CL_SUCCESS)
        throw Vestra::Exception("clGetProgramBuildInfo failed: " + getOpenCLErrorString(result));
    return std::string(text.data(), strnlen(text.data(), size));
}
