#pragma once

#include "foundation/RefPtr.h"
#include "renderer/opencl/OpenCL.h"

#include <cstdint>
#include <string>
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

// A fresh record of the installed runtime, enumerated, or null (with a test failure) when it has
// no PoCL device.
RefPtr<OpenCL> enumeratePoCL();
// The record's PoCL device (the first device of the PoCL platform), or null.
OpenCLDevice* findPoCLDevice(const OpenCL& open_cl);

// Runs the kernel "twice" (out[i] = 2 i) of program over count items on device and returns what
// it wrote. Failures are test failures.
std::vector<int32_t> runTwiceKernel(OpenCL& open_cl, const OpenCLContext& context,
                                    const OpenCLProgram& program, const OpenCLDevice& device,
                                    size_t count);

// The source of the kernel "twice".
extern const char* const kTwiceKernelSource;

} // namespace OpenCLTestSupport
