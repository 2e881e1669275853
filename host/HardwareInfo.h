#pragma once

#include "api/host/Reference.h"
#include "api/host/ThreadSafeRefCounted.h"
#include "host/LibraryObjects.h"
#include "host/OpenCLDeviceList.h"

namespace Vestra
{

class VestraContext;

// Which OpenCL devices the machine has, for the front ends' device selection. Holds the library
// object "HardwareInfoDLLAPI" and not the context.
class HardwareInfo : public ThreadSafeRefCounted
{
public:
    // Creates "HardwareInfoDLLAPI" through the context; when that fails every list is empty.
    explicit HardwareInfo(const Reference<VestraContext>& context);
    ~HardwareInfo() override;

    // A fresh list on every call; empty, never an exception, when OpenCL is absent or fails.
    Reference<OpenCLDeviceList> getOpenCLDevices();

private:
    Reference<HardwareInfoDLLAPIInterface> library;
};

} // namespace Vestra
