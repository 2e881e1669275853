#pragma once

#include "foundation/ThreadSafeRefCounted.h"
#include "renderer/opencl/OpenCLApi.h"

#include <cstdint>
#include <string>

class OpenCLPlatform;

// One device as the enumeration found it. (name, vendor_name, index) identifies the device across
// runs: the setting of selected devices stores that triple.
class OpenCLDevice : public ThreadSafeRefCounted
{
public:
    // Not owning: the platform holds the counted references to its devices.
    OpenCLPlatform* platform = nullptr;
    cl_device_id device_id = nullptr;
    // Key of the per-platform contexts and programs.
    cl_platform_id platform_id = nullptr;
    cl_device_type type = 0;
    // CL_DEVICE_BOARD_NAME_AMD for a non-CPU device with AMD's attribute query, else
    // CL_DEVICE_NAME.
    std::string name;
    // CL_PLATFORM_VENDOR of its platform, not the device's own vendor.
    std::string vendor_name;
    // Ordinal among the devices with the same name and vendor name, 0 for the first.
    uint64_t index = 0;
    uint64_t global_mem_size = 0;    // bytes
    uint64_t max_mem_alloc_size = 0; // bytes
    uint64_t compute_units = 0;
    uint64_t max_clock_frequency = 0; // MHz
    bool flag = false;
};

// Whether a device of these type flags is a processor: the CPU kind and no other. DEFAULT names
// no kind of device (a runtime marks its default device with it, and PoCL may so mark its CPU
// device), so it is left out of the comparison.
inline bool isCPUDeviceType(cl_device_type type)
{
    return (type & ~static_cast<cl_device_type>(CL_DEVICE_TYPE_DEFAULT)) == CL_DEVICE_TYPE_CPU;
}
