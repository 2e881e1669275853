#pragma once

#include "api/host/OpenCLDeviceInfo.h"
#include "api/host/Vector.h"
#include "host/InterfaceBase.h"

namespace Vestra
{

// The OpenCL devices of the machine as one query found them, in the order of the engine's
// device list; empty when OpenCL is absent or failed. Never changes after construction.
class OpenCLDeviceList : public InterfaceBase
{
public:
    OpenCLDeviceList(DestroyFunction destroy_function, const Vector<OpenCLDeviceInfo>& devices_)
        : InterfaceBase(destroy_function), devices(devices_)
    {
    }

    const Vector<OpenCLDeviceInfo>& getDevices() const { return devices; }

private:
    const Vector<OpenCLDeviceInfo> devices;
};

} // namespace Vestra
