// The grouping of selected OpenCL devices into one build and one context per platform.

#include "driver/BuildOpenCLProgTask.h"

#include "renderer/opencl/OpenCLDevice.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace
{

// Makes a distinct handle out of a number. It points to no platform, so it serves for comparing
// and sorting and must not be passed to an OpenCL call.
cl_platform_id platformHandle(uintptr_t n)
{
    return reinterpret_cast<cl_platform_id>(n);
}

// "A0" is device 0 of the platform with handle 0xA0..., and so on.
RefPtr<OpenCLDevice> makeDevice(const std::string& name)
{
    RefPtr<OpenCLDevice> device(new OpenCLDevice());
    device->name = name;
    device->platform_id = platformHandle(0x1000 * uintptr_t(name[0] - 'A' + 1));
    return device;
}

} // namespace

// Groups come in the order of their platform handles, while the devices in a group keep the order
// in which they were selected.
TEST(BuildOpenCLProgTaskTest, DevicesAreGroupedPerPlatformInHandleOrderKeepingTheSelectionOrder)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> selection;
        std::vector<std::vector<std::string>> groups;
    };
    // Handles rise with the letter: A is 0x1000, B 0x2000 and C 0x3000. Selecting B0, A0, B1
    // therefore gives the group of A first, then B0 and B1 together.
    const Case cases[] = {
        {"nothing selected", {}, {}},
        {"one device", {"A0"}, {{"A0"}}},
        {"two devices of one platform", {"A0", "A1"}, {{"A0", "A1"}}},
        {"selection order within a platform", {"A1", "A0"}, {{"A1", "A0"}}},
        {"platforms by handle", {"B0", "A0", "B1"}, {{"A0"}, {"B0", "B1"}}},
        {"three platforms", {"C0", "A0", "B0", "A1"}, {{"A0", "A1"}, {"B0"}, {"C0"}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Keeps one object per name, so a name that comes up again stands for the same device.
        std::map<std::string, RefPtr<OpenCLDevice>> made;
        std::vector<RefPtr<OpenCLDevice>> selection;
        for (const std::string& n : c.selection)
        {
            if (made.count(n) == 0)
                made[n] = makeDevice(n);
            selection.push_back(made[n]);
        }
        const std::vector<OpenCLPlatformDevices> groups = groupOpenCLDevicesByPlatform(selection);
        // Asserted because the loop indexes the expected groups by the actual count.
        ASSERT_EQ(groups.size(), c.groups.size());
        for (size_t g = 0; g < groups.size(); ++g)
        {
            std::vector<std::string> names;
            for (const RefPtr<OpenCLDevice>& d : groups[g].devices)
            {
                names.push_back(d->name);
                EXPECT_EQ(d->platform_id, groups[g].platform);
            }
            EXPECT_EQ(names, c.groups[g]);
        }
    }
}

// The grouping does not remove duplicates: the same object given twice stays twice in its group.
TEST(BuildOpenCLProgTaskTest, ADeviceSelectedTwiceIsBuiltForTwice)
{
    const RefPtr<OpenCLDevice> a = makeDevice("A0");
    const std::vector<OpenCLPlatformDevices> groups = groupOpenCLDevicesByPlatform({a, a});
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].devices.size(), 2u);
}
