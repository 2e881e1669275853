#pragma once

#include "foundation/RefPtr.h"
#include "foundation/ThreadSafeRefCounted.h"
#include "renderer/opencl/OpenCL.h"
#include "renderer/opencl/OpenCLApi.h"

#include <string>
#include <vector>

class OpenCLDevice;

// A program object of the runtime, released with the record it was made with.
class OpenCLProgram : public ThreadSafeRefCounted
{
public:
    // Takes over handle (null allowed).
    OpenCLProgram(const RefPtr<OpenCL>& open_cl, cl_program handle);
    // Releases the handle; a release the runtime refuses is printed, never thrown.
    ~OpenCLProgram() override;
    OpenCLProgram(const OpenCLProgram&) = delete;
    OpenCLProgram& operator=(const OpenCLProgram&) = delete;

    cl_program getHandle() const { return handle; }
    const RefPtr<OpenCL>& getOpenCL() const { return open_cl; }

private:
    RefPtr<OpenCL> open_cl;
    cl_program handle;
};

// Creates a program from source in context and builds it for devices (at least one) with
// options. The source reaches the runtime line by line with explicit lengths, uncopied. On a
// failed build, build_log holds the devices' build logs one after the other (or a bracketed note
// when a log cannot be read) and the build error is thrown; on success build_log is left as
// given. open_cl is a counted record (made with new and held by RefPtr): the program holds it.
// Throws Vestra::Exception.
RefPtr<OpenCLProgram> buildOpenCLProgram(OpenCL& open_cl, const std::string& source,
                                         cl_context context,
                                         const std::vector<RefPtr<OpenCLDevice>>& devices,
                                         const std::string& options, std::string& build_log);

// The build log of program for device, without a terminating NUL. Throws Vestra::Exception.
std::string getOpenCLProgramBuildLog(OpenCL& open_cl, cl_program program, cl_device_id device);
