#pragma once

#include "foundation/Mutex.h"
#include "foundation/RefPtr.h"
#include "foundation/ThreadMessageSink.h"
#include "renderer/opencl/OpenCL.h"
#include "renderer/opencl/OpenCLApi.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class OpenCLContext;
class OpenCLDevice;
class OpenCLProgram;

// What the OpenCL tests share. Linking this file into a test program also points PoCL's kernel
// cache into the build tree, and, under AddressSanitizer, lets the leak check see through PoCL's
// and LLVM's frames so that only leaks inside those libraries are suppressed.
//
// Tests that need the installed PoCL device belong to test suites named "PoCL...": the test
// script's run without OpenCL drivers leaves them out.
namespace OpenCLTestSupport
{

// The platform and device PoCL shows here.
extern const char* const kPoCLPlatformName;

// The message of the Vestra::Exception that body throws, "" when it returns.
std::string errorOf(const std::function<void()>& body);

// The OpenCL runtime reads its drivers (ocl-icd's OCL_ICD_VENDORS, PoCL's POCL_DEVICES) when it
// loads, so a test of another set-up runs itself again in a child process with the environment
// variables set (each value quoted whole for the shell that starts it), and kChildVariable set
// to 1. Passes when the child ran the test (of this program, "Suite.Name") and it passed; the
// child's output is the failure text otherwise.
extern const char* const kChildVariable;
bool isChildRun();
testing::AssertionResult
passesInChild(const std::string& test,
              const std::vector<std::pair<std::string, std::string>>& environment);

// A fresh record of the installed runtime (or of entry_points over it), enumerated, or null (with a
// test failure) when it has no PoCL device.
RefPtr<OpenCL> enumeratePoCL(const OpenCLEntryPoints& entry_points = linkedOpenCLEntryPoints());

// The installed runtime's entry points with the clBuildProgram calls counted (in poclBuildCalls,
// which any thread may read), so that a test sees when the compiler runs.
OpenCLEntryPoints countingEntryPoints();
extern std::atomic<int> pocl_build_calls;
// The record's PoCL device (the first device of the PoCL platform), or null.
OpenCLDevice* findPoCLDevice(const OpenCL& open_cl);

// Runs the kernel "twice" (out[i] = 2 i) of program over count items on device and returns what
// it wrote. Failures are test failures.
std::vector<int32_t> runTwiceKernel(OpenCL& open_cl, const OpenCLContext& context,
                                    const OpenCLProgram& program, const OpenCLDevice& device,
                                    size_t count);

// The source of the kernel "twice".
extern const char* const kTwiceKernelSource;

// The kernel "ids" (out[i] = i; hits[i] += 1 for its work-item i, both uint): what it wrote shows
// which work-items ran and how often.
extern const char* const kIdsKernelSource;
// The kernel "args" (out[0] = first, out[1] = second; out is int), of three arguments.
extern const char* const kArgsKernelSource;
// A source whose third line uses an undeclared name, "undefined_name", at column 14.
extern const char* const kSyntaxErrorSource;
// Whether log is PoCL's build log of kSyntaxErrorSource on device: the file PoCL wrote the
// source to, the line and the column, and the device's verdict.
bool isSyntaxErrorLog(const std::string& log, const OpenCLDevice& device);
// The kernel "marker" (out[i] = MARKER, an int the options define with -D MARKER=...).
extern const char* const kMarkerKernelSource;

// A runtime buffer of count values with a guard of as many again behind them, all filled with
// fill. Failures are test failures; the buffer is released with the object.
class CheckedBuffer
{
public:
    CheckedBuffer(OpenCL& open_cl, cl_context context, size_t count, uint32_t fill);
    ~CheckedBuffer();
    CheckedBuffer(const CheckedBuffer&) = delete;
    CheckedBuffer& operator=(const CheckedBuffer&) = delete;

    cl_mem get() const { return buffer; }
    // The count values, after the queue has finished; a guard value that is not fill any more is a
    // test failure.
    std::vector<uint32_t> read(cl_command_queue queue) const;

private:
    OpenCL& open_cl;
    size_t count;
    uint32_t fill;
    cl_mem buffer = nullptr;
};

// Keeps every message it is handed, from any thread.
class CollectingSink : public ThreadMessageSink
{
public:
    void handleMessage(const RefPtr<ThreadMessage>& msg) override;
    std::vector<RefPtr<ThreadMessage>> messages();

private:
    Mutex mutex;
    std::vector<RefPtr<ThreadMessage>> kept;
};

// A fresh record of the installed runtime with its build calls counted, its PoCL device and a
// context of PoCL's platform.
class PoCLTest : public testing::Test
{
protected:
    void SetUp() override;

    // The compiler calls since SetUp.
    int buildCalls() const { return pocl_build_calls - build_calls_at_start; }

    RefPtr<OpenCL> cl;
    OpenCLDevice* device = nullptr;
    RefPtr<OpenCLContext> context;

private:
    int build_calls_at_start = 0;
};

} // namespace OpenCLTestSupport
