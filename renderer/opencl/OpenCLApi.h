#pragma once

// The one file that includes the OpenCL headers. Everything the engine calls of the runtime is
// an OpenCL 1.2 entry point, with clCreateImage2D of OpenCL 1.1 among them; the target keeps the
// headers from offering (and warning about) later ones.
#define CL_TARGET_OPENCL_VERSION 120
#define CL_USE_DEPRECATED_OPENCL_1_1_APIS

#include <CL/cl.h>
#include <CL/cl_ext.h>
