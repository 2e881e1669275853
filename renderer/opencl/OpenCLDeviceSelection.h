#pragma once

#include "foundation/PrintOutput.h"
#include "foundation/RefPtr.h"
#include "renderer/opencl/OpenCL.h"
#include "renderer/opencl/OpenCLDevice.h"

#include <cstdint>
#include <string>
#include <vector>

// The first device of the record with exactly this name, vendor name and index (byte for byte),
// or null.
OpenCLDevice* findOpenCLDevice(const OpenCL& open_cl, const std::string& name,
                               const std::string& vendor_name, uint64_t index);

// The line that reports a selected device the record does not have, naming the devices it has.
std::string missingOpenCLDeviceMessage(const OpenCL& open_cl, const std::string& name,
                                       const std::string& vendor_name, uint64_t index);

// The devices of a saved selection, in its order: for each entry the first device with its
// device_name, vendor_name and id (as index). Entry is any record with those three fields, the
// names byte strings with data() and size(): the setting of selected devices gives
// Vestra::OpenCLDeviceInfo. An entry that matches no device adds nothing (a device named twice is
// returned twice); with report set, it is reported there. The record is read without a lock.
template <class Entry>
std::vector<RefPtr<OpenCLDevice>> selectOpenCLDevices(const OpenCL& open_cl,
                                                      const std::vector<Entry>& selection,
                                                      PrintOutput* report = nullptr)
{
    std::vector<RefPtr<OpenCLDevice>> selected;
    for (const Entry& entry : selection)
    {
        const std::string name(entry.device_name.data(), entry.device_name.size());
        const std::string vendor_name(entry.vendor_name.data(), entry.vendor_name.size());
        // A negative id (the setting stores it signed) matches no index.
        const uint64_t index = static_cast<uint64_t>(entry.id);
        if (OpenCLDevice* device = findOpenCLDevice(open_cl, name, vendor_name, index))
            selected.push_back(device);
        else if (report)
            report->print(missingOpenCLDeviceMessage(open_cl, name, vendor_name, index));
    }
    return selected;
}
