#pragma once

#include "foundation/RefPtr.h"
#include "foundation/ThreadSafeRefCounted.h"
#include "renderer/opencl/OpenCLApi.h"

#include <cstddef>
#include <string>
#include <vector>

class OpenCLDevice;
class OpenCLPlatform;
class PrintOutput;

// The runtime's entry points that the engine calls, each under the name and with the signature of
// the OpenCL function it holds. Every call into the runtime goes through such a table, so a test
// can put a fake runtime under the engine by filling one with functions of its own.
struct OpenCLEntryPoints
{
    decltype(&::clGetPlatformIDs) clGetPlatformIDs;
    decltype(&::clGetPlatformInfo) clGetPlatformInfo;
    decltype(&::clGetDeviceIDs) clGetDeviceIDs;
    decltype(&::clGetDeviceInfo) clGetDeviceInfo;
    decltype(&::clCreateContextFromType) clCreateContextFromType;
    decltype(&::clReleaseContext) clReleaseContext;
    decltype(&::clCreateCommandQueue) clCreateCommandQueue;
    decltype(&::clReleaseCommandQueue) clReleaseCommandQueue;
    decltype(&::clCreateBuffer) clCreateBuffer;
    decltype(&::clCreateImage2D) clCreateImage2D;
    decltype(&::clReleaseMemObject) clReleaseMemObject;
    decltype(&::clRetainEvent) clRetainEvent;
    decltype(&::clCreateProgramWithSource) clCreateProgramWithSource;
    decltype(&::clCreateProgramWithBinary) clCreateProgramWithBinary;
    decltype(&::clBuildProgram) clBuildProgram;
    decltype(&::clGetProgramBuildInfo) clGetProgramBuildInfo;
    decltype(&::clCreateKernel) clCreateKernel;
    decltype(&::clSetKernelArg) clSetKernelArg;
    decltype(&::clEnqueueWriteBuffer) clEnqueueWriteBuffer;
    decltype(&::clEnqueueReadBuffer) clEnqueueReadBuffer;
    decltype(&::clEnqueueMapBuffer) clEnqueueMapBuffer;
    decltype(&::clEnqueueUnmapMemObject) clEnqueueUnmapMemObject;
    decltype(&::clEnqueueNDRangeKernel) clEnqueueNDRangeKernel;
    decltype(&::clReleaseKernel) clReleaseKernel;
    decltype(&::clReleaseProgram) clReleaseProgram;
    decltype(&::clReleaseEvent) clReleaseEvent;
    decltype(&::clGetProgramInfo) clGetProgramInfo;
    decltype(&::clGetKernelWorkGroupInfo) clGetKernelWorkGroupInfo;
    decltype(&::clGetEventProfilingInfo) clGetEventProfilingInfo;
    decltype(&::clGetEventInfo) clGetEventInfo;
    decltype(&::clWaitForEvents) clWaitForEvents;
    decltype(&::clFinish) clFinish;
    decltype(&::clFlush) clFlush;
};

// The table of the runtime the program links (ocl-icd's libOpenCL, which loads the installed
// drivers such as PoCL on first use). Nothing is looked up by name.
OpenCLEntryPoints linkedOpenCLEntryPoints();

// The record of the OpenCL runtime: its entry points and the platforms and devices found on the
// machine. After the enumeration it never changes, and its lists are read without a lock.
//
// A record is counted: it is made with new and held by RefPtr, and every wrapper of a runtime
// object (context, program, queue, kernel) holds the record it was made with and releases its
// handle through it. The process-wide record (getGlobalOpenCL) therefore lives until its last
// user has gone, also past destroyGlobalOpenCL, and a late release never enumerates the machine
// again.
class OpenCL : public ThreadSafeRefCounted, public OpenCLEntryPoints
{
public:
    // The runtime the program links. verbose makes the enumeration print what it reads.
    explicit OpenCL(bool verbose);
    // Another runtime, such as a test's fake.
    OpenCL(const OpenCLEntryPoints& entry_points, bool verbose);
    // Drops the devices, then the platforms, each from the back; the runtime needs no release
    // of platform and device ids.
    ~OpenCL() override;
    OpenCL(const OpenCL&) = delete;
    OpenCL& operator=(const OpenCL&) = delete;

    // Fills the platform and device lists: run once, right after construction. Prints to
    // standard output, or to print_output, when the record is verbose. Throws Vestra::Exception
    // when the runtime reports an error. A platform without devices is left out.
    void queryPlatformsAndDevices();
    void queryPlatformsAndDevices(PrintOutput& print_output);

    // All devices of all platforms, ordered by vendor name, then device name (byte-wise), equal
    // devices in the runtime's order.
    const std::vector<RefPtr<OpenCLDevice>>& getDevices() const { return devices; }
    size_t getNumPlatforms() const { return platforms.size(); }

    bool isInitialised() const { return initialised; }
    bool isVerbose() const { return verbose; }

private:
    bool initialised;
    bool verbose;
    std::vector<RefPtr<OpenCLPlatform>> platforms; // in the runtime's order
    std::vector<RefPtr<OpenCLDevice>> devices;
};

// The process-wide record, made and enumerated by the first call; null when OpenCL is unavailable
// (no runtime, no platform with a device, or an enumeration error). A failure is remembered: the
// runtime is asked again only after destroyGlobalOpenCL. Any thread may call it; the calls are
// serialised by one recursive mutex, and the first one enumerates while holding it.
RefPtr<OpenCL> getGlobalOpenCL();

// Why the process-wide record is absent: the enumeration's error, or that no platform has a
// device; "" while no failure is remembered.
std::string getGlobalOpenCLFailure();

// Gives up the process-wide record (and forgets a failure): the next getGlobalOpenCL starts
// afresh. The record itself lives on while wrappers made with it hold it.
void destroyGlobalOpenCL();

// The runtime under the process-wide records made from now on (the linked one unless set).
// Tests put a fake runtime there; destroyGlobalOpenCL first, so that no record of the previous
// runtime is handed out.
void setGlobalOpenCLEntryPoints(const OpenCLEntryPoints& entry_points);
