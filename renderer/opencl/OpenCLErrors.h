#pragma once

#include "renderer/opencl/OpenCLApi.h"

#include <string>

// The name of an OpenCL error code as the OpenCL 1.2 headers spell it ("CL_INVALID_VALUE"), with
// the Khronos extension codes -1000 to -1005; "Unknown OpenCL error" for every other code. Every
// error message of a failed runtime call ends with this name.
std::string getOpenCLErrorString(cl_int code);
