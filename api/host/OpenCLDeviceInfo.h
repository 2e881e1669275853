#pragma once

#include "api/host/String.h"

#include <cstdint>

namespace Vestra
{

// One OpenCL device as the host interface lists it and the application settings remember it
// (those keep only the two names and the identifier).
struct OpenCLDeviceInfo
{
    String device_name; // UTF-8
    String vendor_name; // UTF-8
    int64_t id = 0;
    bool cpu = false; // the device is of the CPU kind and no other (DEFAULT aside)
    uint64_t global_mem_size = 0;     // bytes
    uint64_t max_mem_alloc_size = 0;  // bytes
    uint64_t compute_units = 0;
    uint64_t max_clock_frequency = 0; // MHz
};

} // namespace Vestra
