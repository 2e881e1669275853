#include "renderer/opencl/OpenCL.h"

#include "foundation/Exception.h"
#include "foundation/Lock.h"
#include "foundation/Mutex.h"
#include "foundation/PrintOutput.h"
#include "renderer/opencl/OpenCLDevice.h"
#include "renderer/opencl/OpenCLPlatform.h"

OpenCLEntryPoints linkedOpenCLEntryPoints()
{
    OpenCLEntryPoints e;
    e.clGetPlatformIDs = &::clGetPlatformIDs;
    e.clGetPlatformInfo = &::clGetPlatformInfo;
    e.clGetDeviceIDs = &::clGetDeviceIDs;
    e.clGetDeviceInfo = &::clGetDeviceInfo;
    e.clCreateContextFromType = &::clCreateContextFromType;
    e.clReleaseContext = &::clReleaseContext;
    e.clCreateCommandQueue = &::clCreateCommandQueue;
    e.clReleaseCommandQueue = &::clReleaseCommandQueue;
    e.clCreateBuffer = &::clCreateBuffer;
    e.clCreateImage2D = &::clCreateImage2D;
    e.clReleaseMemObject = &::clReleaseMemObject;
    e.clRetainEvent = &::clRetainEvent;
    e.clCreateProgramWithSource = &::clCreateProgramWithSource;
    e.clCreateProgramWithBinary = &::clCreateProgramWithBinary;
    e.clBuildProgram = &::clBuildProgram;
    e.clGetProgramBuildInfo = &::clGetProgramBuildInfo;
    e.clCreateKernel = &::clCreateKernel;
    e.clSetKernelArg = &::clSetKernelArg;
    e.clEnqueueWriteBuffer = &::clEnqueueWriteBuffer;
    e.clEnqueueReadBuffer = &::clEnqueueReadBuffer;
    e.clEnqueueMapBuffer = &::clEnqueueMapBuffer;
    e.clEnqueueUnmapMemObject = &::clEnqueueUnmapMemObject;
    e.clEnqueueNDRangeKernel = &::clEnqueueNDRangeKernel;
    e.clReleaseKernel = &::clReleaseKernel;
    e.clReleaseProgram = &::clReleaseProgram;
    e.clReleaseEvent = &::clReleaseEvent;
    e.clGetProgramInfo = &::clGetProgramInfo;
    e.clGetKernelWorkGroupInfo = &::clGetKernelWorkGroupInfo;
    e.clGetEventProfilingInfo = &::clGetEventProfilingInfo;
    e.clGetEventInfo = &::clGetEventInfo;
    e.clWaitForEvents = &::clWaitForEvents;
    e.clFinish = &::clFinish;
    e.clFlush = &::clFlush;
    return e;
}

OpenCL::OpenCL(bool verbose_) : OpenCL(linkedOpenCLEntryPoints(), verbose_) {}

OpenCL::OpenCL(const OpenCLEntryPoints& entry_points, bool verbose_)
    : OpenCLEntryPoints(entry_points), initialised(true), verbose(verbose_)
{
}

OpenCL::~OpenCL()
{
    while (!devices.empty())
        devices.pop_back();
    while (!platforms.empty())
        platforms.pop_back();
}

void OpenCL::queryPlatformsAndDevices()
{
    StandardPrintOutput print_output;
    queryPlatformsAndDevices(print_output);
}

namespace
{

// The process-wide state. Made on first use and never destroyed, so that a call during the
// process's exit still finds its mutex.
struct GlobalOpenCLState
{
    Mutex mutex;
    // Holds one count of the present record; null when absent or failed.
    RefPtr<OpenCL> record;
    bool failed = false;
    std::string failure; // why, while failed
    OpenCLEntryPoints entry_points = linkedOpenCLEntryPoints();
};

GlobalOpenCLState& globalState()
{
    static GlobalOpenCLState* state = new GlobalOpenCLState();
    return *state;
}

// Makes the state, and so its mutex, before main runs, as the other threads of the program can
// only start after that.
const bool global_state_made = (globalState(), true);

} // namespace

RefPtr<OpenCL> getGlobalOpenCL()
{
    GlobalOpenCLState& state = globalState();
    Lock lock(state.mutex);
    if (state.record.nonNull() || state.failed)
        return state.record;

    // Published only once it is complete: its lists are read without a lock afterwards.
    RefPtr<OpenCL> record = new OpenCL(state.entry_points, false);
    try
    {
        record->queryPlatformsAndDevices();
    }
    catch (const Vestra::Exception& e)
    {
        state.failed = true;
        state.failure = e.what();
        return RefPtr<OpenCL>();
    }
    // No platform with a device (ocl-icd without driver files reports an error instead): the
    // renderers behave as with no runtime at all.
    if (record->getNumPlatforms() == 0)
    {
        state.failed = true;
        state.failure = "No OpenCL platform has a device.";
        return RefPtr<OpenCL>();
    }
    state.record = record;
    return record;
}

std::string getGlobalOpenCLFailure()
{
    GlobalOpenCLState& state = globalState();
    Lock lock(state.mutex);
    return state.failure;
}

void destroyGlobalOpenCL()
{
    GlobalOpenCLState& state = globalState();
    Lock lock(state.mutex);
    state.record.setNull();
    state.failed = false;
    state.failure.clear();
}

void setGlobalOpenCLEntryPoints(const OpenCLEntryPoints& entry_points)
{
    GlobalOpenCLState& state = globalState();
    Lock lock(state.mutex);
    state.entry_points = entry_points;
}
