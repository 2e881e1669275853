/*
 * Gives the host a list of OpenCL devices by copying the engine's device records into host-side
 * ones. A missing OpenCL (null record) and a failed enumeration (exception) take different paths
 * but both end in an empty list and a console line, so the caller need not handle engine
 * exceptions of that type. The API object and the list are both constructed with
 * destroyLibraryObject.
 */
#include "driver/HardwareInfoDLLAPI.h"

#include "driver/LibraryEntryPoints.h"
#include "foundation/ConsolePrint.h"
#include "foundation/Exception.h"
#include "renderer/opencl/OpenCL.h"
#include "renderer/opencl/OpenCLDevice.h"

namespace Vestra
{

OpenCLDeviceInfo toOpenCLDeviceInfo(const OpenCLDevice& device)
{
    OpenCLDeviceInfo info;
    info.device_name = String(device.name);
    info.vendor_name = String(device.vendor_name);
    info.id = static_cast<int64_t>(device.index);
    info.cpu = isCPUDeviceType(device.type);
    info.global_mem_size = device.global_mem_size;
    info.max_mem_alloc_size = device.max_mem_alloc_size;
    info.compute_units = device.compute_units;
    info.max_clock_frequency = device.max_clock_frequency;
    return info;
}

HardwareInfoDLLAPI::HardwareInfoDLLAPI() : HardwareInfoDLLAPIInterface(&destroyLibraryObject) {}

HardwareInfoDLLAPI::~HardwareInfoDLLAPI() {}

Reference<OpenCLDeviceList> HardwareInfoDLLAPI::getOpenCLDevices()
{
    Vector<OpenCLDeviceInfo> devices;
    try
    {
        const RefPtr<OpenCL> open_cl = getGlobalOpenCL();
        if (open_cl.isNull())
            consolePrint("No OpenCL devices: " + getGlobalOpenCLFailure());
        else
            for (const RefPtr<OpenCLDevice>& device : open_cl->getDevices())
                devices.push_back(toOpenCLDeviceInfo(*device));
    }
    catch (const Vestra::Exception& e)
    {
        // The exception may come after some devices were added; clearing them gives the host
        // either the complete list or none.
        devices.resize(0);
        consolePrint("No OpenCL devices: " + e.what());
    }
    return Reference<OpenCLDeviceList>(new OpenCLDeviceList(&destroyLibraryObject, devices));
}

} // namespace Vestra
