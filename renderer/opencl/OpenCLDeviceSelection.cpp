/*
 * Looks up a device by its stored triple and words the message for one that is absent, scanning
 * the record's list in order without changing it.
 */
#include "renderer/opencl/OpenCLDeviceSelection.h"

namespace
{

std::string deviceText(const std::string& name, const std::string& vendor_name, uint64_t index)
{
    return "'" + name + "' (vendor '" + vendor_name + "', index " + std::to_string(index) + ")";
}

} // namespace

// The pointer adds no count: the caller must keep the record alive or take a RefPtr.
OpenCLDevice* findOpenCLDevice(const OpenCL& open_cl, const std::string& name,
                               const std::string& vendor_name, uint64_t index)
{
    // Two identical cards share both names and differ in index alone, 0 and 1.
    for (const RefPtr<OpenCLDevice>& device : open_cl.getDevices())
        if (device->name == name && device->vendor_name == vendor_name && device->index == index)
            return device.getPointer();
    return nullptr;
}

std::string missingOpenCLDeviceMessage(const OpenCL& open_cl, const std::string& name,
                                       const std::string& vendor_name, uint64_t index)
{
    std::string present;
    // The separator is empty for the first device, so the list has no leading comma.
    for (const RefPtr<OpenCLDevice>& device : open_cl.getDevices())
        present += (present.empty() ? "" : ", ") +
                   deviceText(device->name, device->vendor_name, device->index);
    return "The selected OpenCL device " + deviceText(name, vendor_name, index) +
           " is not present; present devices: " + (present.empty() ? "none" : present);
}
