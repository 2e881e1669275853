/*
 * Checks the translation of OpenCL error codes into their names. One test walks a table built from
 * the header's own constants, the other takes literal numbers for codes without a constant here
 * and for numbers that have no name. Both pass each code to getOpenCLErrorString and compare the
 * text, adding the number to the failure message.
 */
#include "renderer/opencl/OpenCLErrors.h"

#include <gtest/gtest.h>

#include <climits>

namespace
{

// One expectation: the number passed in and the exact text that has to come back, which for an
// unknown code is the general message.
struct NamedCode
{
    cl_int code;
    const char* name;
};

// The # operator takes its argument as spelt, before macro expansion, while the plain use expands
// to the number. NAMED(CL_INVALID_VALUE) thus becomes {-30, "CL_INVALID_VALUE"}, and name and
// value cannot drift apart. Wrapping this in another macro that passes the code on would expand it
// first and yield the number as text.
#define NAMED(code)                                                                                \
    {                                                                                              \
        code, #code                                                                                \
    }

// Every code of the OpenCL 1.2 headers, spelt as they spell it.
const NamedCode kHeaderCodes[] = {
    NAMED(CL_SUCCESS),
    NAMED(CL_DEVICE_NOT_FOUND),
    NAMED(CL_DEVICE_NOT_AVAILABLE),
    NAMED(CL_COMPILER_NOT_AVAILABLE),
    NAMED(CL_MEM_OBJECT_ALLOCATION_FAILURE),
    NAMED(CL_OUT_OF_RESOURCES),
    NAMED(CL_OUT_OF_HOST_MEMORY),
    NAMED(CL_PROFILING_INFO_NOT_AVAILABLE),
    NAMED(CL_MEM_COPY_OVERLAP),
    NAMED(CL_IMAGE_FORMAT_MISMATCH),
    NAMED(CL_IMAGE_FORMAT_NOT_SUPPORTED),
    NAMED(CL_BUILD_PROGRAM_FAILURE),
    NAMED(CL_MAP_FAILURE),
    NAMED(CL_MISALIGNED_SUB_BUFFER_OFFSET),
    NAMED(CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST),
    NAMED(CL_COMPILE_PROGRAM_FAILURE),
    NAMED(CL_LINKER_NOT_AVAILABLE),
    NAMED(CL_LINK_PROGRAM_FAILURE),
    NAMED(CL_DEVICE_PARTITION_FAILED),
    NAMED(CL_KERNEL_ARG_INFO_NOT_AVAILABLE),
    NAMED(CL_INVALID_VALUE),
    NAMED(CL_INVALID_DEVICE_TYPE),
    NAMED(CL_INVALID_PLATFORM),
    NAMED(CL_INVALID_DEVICE),
    NAMED(CL_INVALID_CONTEXT),
    NAMED(CL_INVALID_QUEUE_PROPERTIES),
    NAMED(CL_INVALID_COMMAND_QUEUE),
    NAMED(CL_INVALID_HOST_PTR),
    NAMED(CL_INVALID_MEM_OBJECT),
    NAMED(CL_INVALID_IMAGE_FORMAT_DESCRIPTOR),
    NAMED(CL_INVALID_IMAGE_SIZE),
    NAMED(CL_INVALID_SAMPLER),
    NAMED(CL_INVALID_BINARY),
    NAMED(CL_INVALID_BUILD_OPTIONS),
    NAMED(CL_INVALID_PROGRAM),
    NAMED(CL_INVALID_PROGRAM_EXECUTABLE),
    NAMED(CL_INVALID_KERNEL_NAME),
    NAMED(CL_INVALID_KERNEL_DEFINITION),
    NAMED(CL_INVALID_KERNEL),
    NAMED(CL_INVALID_ARG_INDEX),
    NAMED(CL_INVALID_ARG_VALUE),
    NAMED(CL_INVALID_ARG_SIZE),
    NAMED(CL_INVALID_KERNEL_ARGS),
    NAMED(CL_INVALID_WORK_DIMENSION),
    NAMED(CL_INVALID_WORK_GROUP_SIZE),
    NAMED(CL_INVALID_WORK_ITEM_SIZE),
    NAMED(CL_INVALID_GLOBAL_OFFSET),
    NAMED(CL_INVALID_EVENT_WAIT_LIST),
    NAMED(CL_INVALID_EVENT),
    NAMED(CL_INVALID_OPERATION),
    NAMED(CL_INVALID_GL_OBJECT),
    NAMED(CL_INVALID_BUFFER_SIZE),
    NAMED(CL_INVALID_MIP_LEVEL),
    NAMED(CL_INVALID_GLOBAL_WORK_SIZE),
    NAMED(CL_INVALID_PROPERTY),
    NAMED(CL_INVALID_IMAGE_DESCRIPTOR),
    NAMED(CL_INVALID_COMPILER_OPTIONS),
    NAMED(CL_INVALID_LINKER_OPTIONS),
    NAMED(CL_INVALID_DEVICE_PARTITION_COUNT),
    NAMED(CL_PLATFORM_NOT_FOUND_KHR),
};

#undef NAMED

TEST(OpenCLErrorsTest, CodesOfTheHeadersHaveTheirNames)
{
    // The streamed code identifies the failing entry, since the loop sets no trace of its own.
    for (const NamedCode& c : kHeaderCodes)
        EXPECT_EQ(getOpenCLErrorString(c.code), c.name) << c.code;
}

TEST(OpenCLErrorsTest, ExtensionCodesAndUnknownCodes)
{
    // The unknown codes sit right at the edges of the named ranges: -20 follows -19, -29 precedes
    // -30, -69 follows -68, and -999 and -1006 enclose -1000 to -1005. The positive 1 and 7 differ
    // only in sign from CL_DEVICE_NOT_FOUND (-1) and CL_PROFILING_INFO_NOT_AVAILABLE (-7). INT_MIN
    // matters to a lookup that negates the code, as its negation does not fit an int.
    const NamedCode cases[] = {
        // The sharing extensions' codes, whose headers are not included.
        {-1000, "CL_INVALID_GL_SHAREGROUP_REFERENCE_KHR"},
        {-1001, "CL_PLATFORM_NOT_FOUND_KHR"},
        {-1002, "CL_INVALID_D3D10_DEVICE_KHR"},
        {-1003, "CL_INVALID_D3D10_RESOURCE_KHR"},
        {-1004, "CL_D3D10_RESOURCE_ALREADY_ACQUIRED_KHR"},
        {-1005, "CL_D3D10_RESOURCE_NOT_ACQUIRED_KHR"},
        // The gap between the two ranges, the codes of later versions, positive codes and the
        // extremes.
        {-20, "Unknown OpenCL error"},
        {-25, "Unknown OpenCL error"},
        {-29, "Unknown OpenCL error"},
        {-69, "Unknown OpenCL error"},
        {-999, "Unknown OpenCL error"},
        {-1006, "Unknown OpenCL error"},
        {1, "Unknown OpenCL error"},
        {7, "Unknown OpenCL error"},
        {INT_MIN, "Unknown OpenCL error"},
        {INT_MAX, "Unknown OpenCL error"},
    };
    for (const NamedCode& c : cases)
        EXPECT_EQ(getOpenCLErrorString(c.code), c.name) << c.code;
}

} // namespace
