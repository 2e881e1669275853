#include "renderer/opencl/OpenCLErrors.h"

#include <cstddef>
#include <cstdint>

namespace
{

// Codes 0 to -19 by their negation.
const char* const kRuntimeErrorNames[] = {
    "CL_SUCCESS",
    "CL_DEVICE_NOT_FOUND",
    "CL_DEVICE_NOT_AVAILABLE",
    "CL_COMPILER_NOT_AVAILABLE",
    "CL_MEM_OBJECT_ALLOCATION_FAILURE",
    "CL_OUT_OF_RESOURCES",
    "CL_OUT_OF_HOST_MEMORY",
    "CL_PROFILING_INFO_NOT_AVAILABLE",
    "CL_MEM_COPY_OVERLAP",
    "CL_IMAGE_FORMAT_MISMATCH",
    "CL_IMAGE_FORMAT_NOT_SUPPORTED",
    "CL_BUILD_PROGRAM_FAILURE",
    "CL_MAP_FAILURE",
    "CL_MISALIGNED_SUB_BUFFER_OFFSET",
    "CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST",
    "CL_COMPILE_PROGRAM_FAILURE",
    "CL_LINKER_NOT_AVAILABLE",
    "CL_LINK_PROGRAM_FAILURE",
    "CL_DEVICE_PARTITION_FAILED",
    "CL_KERNEL_ARG_INFO_NOT_AVAILABLE",
};

// Codes -30 to -68, from -30 down.
const char* const kInvalidArgumentNames[] = {
    "CL_INVALID_VALUE",
    "CL_INVALID_DEVICE_TYPE",
    "CL_INVALID_PLATFORM",
    "CL_INVALID_DEVICE",
    "CL_INVALID_CONTEXT",
    "CL_INVALID_QUEUE_PROPERTIES",
    "CL_INVALID_COMMAND_QUEUE",
    "CL_INVALID_HOST_PTR",
    "CL_INVALID_MEM_OBJECT",
    "CL_INVALID_IMAGE_FORMAT_DESCRIPTOR",
    "CL_INVALID_IMAGE_SIZE",
    "CL_INVALID_SAMPLER",
    "CL_INVALID_BINARY",
    "CL_INVALID_BUILD_OPTIONS",
    "CL_INVALID_PROGRAM",
    "CL_INVALID_PROGRAM_EXECUTABLE",
    "CL_INVALID_KERNEL_NAME",
    "CL_INVALID_KERNEL_DEFINITION",
    "CL_INVALID_KERNEL",
    "CL_INVALID_ARG_INDEX",
    "CL_INVALID_ARG_VALUE",
    "CL_INVALID_ARG_SIZE",
    "CL_INVALID_KERNEL_ARGS",
    "CL_INVALID_WORK_DIMENSION",
    "CL_INVALID_WORK_GROUP_SIZE",
    "CL_INVALID_WORK_ITEM_SIZE",
    "CL_INVALID_GLOBAL_OFFSET",
    "CL_INVALID_EVENT_WAIT_LIST",
    "CL_INVALID_EVENT",
    "CL_INVALID_OPERATION",
    "CL_INVALID_GL_OBJECT",
    "CL_INVALID_BUFFER_SIZE",
    "CL_INVALID_MIP_LEVEL",
    "CL_INVALID_GLOBAL_WORK_SIZE",
    "CL_INVALID_PROPERTY",
    "CL_INVALID_IMAGE_DESCRIPTOR",
    "CL_INVALID_COMPILER_OPTIONS",
    "CL_INVALID_LINKER_OPTIONS",
    "CL_INVALID_DEVICE_PARTITION_COUNT",
};

// Codes -1000 to -1005 of cl_khr_gl_sharing, cl_khr_icd and cl_khr_d3d10_sharing.
const char* const kExtensionErrorNames[] = {
    "CL_INVALID_GL_SHAREGROUP_REFERENCE_KHR",
    "CL_PLATFORM_NOT_FOUND_KHR",
    "CL_INVALID_D3D10_DEVICE_KHR",
    "CL_INVALID_D3D10_RESOURCE_KHR",
    "CL_D3D10_RESOURCE_ALREADY_ACQUIRED_KHR",
    "CL_D3D10_RESOURCE_NOT_ACQUIRED_KHR",
};

template <size_t N>
const char* nameFrom(const char* const (&names)[N], cl_int first_code, cl_int code)
{
    // Codes count down from first_code.
    const int64_t i = static_cast<int64_t>(first_code) - code;
    return i >= 0 && i < static_cast<int64_t>(N) ? names[i] : nullptr;
}

} // namespace

std::string getOpenCLErrorString(cl_int code)
{
    const char* name = nameFrom(kRuntimeErrorNames, 0, code);
    if (!name)
        name = nameFrom(kInvalidArgumentNames, -30, code);
    if (!name)
        name = nameFrom(kExtensionErrorNames, -1000, code);
    return name ? name : "Unknown OpenCL error";
}
