#pragma once

#include "host/LibraryObjects.h"

class OpenCLDevice;

namespace Vestra
{

// The record of one device of the engine's OpenCL device list, as the host lists it. The numbers
// are the runtime's, copied as they are.
OpenCLDeviceInfo toOpenCLDeviceInfo(const OpenCLDevice& device);

// Lists the devices of the process-wide OpenCL record (made by the first query of the process).
class HardwareInfoDLLAPI : public HardwareInfoDLLAPIInterface
{
public:
    HardwareInfoDLLAPI();
    ~HardwareInfoDLLAPI() override;

    // Empty, with one console line saying why, when OpenCL is absent or its enumeration failed.
    Reference<OpenCLDeviceList> getOpenCLDevices() override;
};

} // namespace Vestra
