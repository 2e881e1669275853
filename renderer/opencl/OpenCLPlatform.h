#pragma once

#include "foundation/RefPtr.h"
#include "foundation/ThreadSafeRefCounted.h"
#include "renderer/opencl/OpenCLApi.h"
#include "renderer/opencl/OpenCLDevice.h"

#include <string>
#include <vector>

// One platform (driver) as the enumeration found it.
class OpenCLPlatform : public ThreadSafeRefCounted
{
public:
    explicit OpenCLPlatform(cl_platform_id platform_id_) : platform_id(platform_id_) {}
    // Releases the devices from the back.
    ~OpenCLPlatform() override
    {
        while (!devices.empty())
            devices.pop_back();
    }

    std::string name;
    // Part of the key of built programs: a driver update changes it.
    std::string version;
    // In the order the runtime reported them.
    std::vector<RefPtr<OpenCLDevice>> devices;
    cl_platform_id platform_id;
};
