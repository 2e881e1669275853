/*
 * Checks that device selections, each entry giving a device name, a vendor name and an index, pick
 * the right devices from an enumerated OpenCL record. Each test fills a fake runtime, makes a
 * record from it and enumerates before selecting, because the selection is matched against the
 * devices the record then holds. Entries that match nothing are left out of the result and
 * described in an optional report, one message per entry, which the tests compare word for word.
 */
#include "api/host/OpenCLDeviceInfo.h"
#include "foundation/PrintOutput.h"
#include "renderer/opencl/OpenCLDeviceSelection.h"
#include "tests/renderer/opencl/FakeOpenCL.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

Vestra::OpenCLDeviceInfo entry(const char* name, const char* vendor, int64_t id)
{
    Vestra::OpenCLDeviceInfo e;
    e.device_name = name;
    e.vendor_name = vendor;
    e.id = id;
    return e;
}

// The memory size doubles as a tag: two devices with equal names and vendors can still be told
// apart in the result by the number given here.
FakeOpenCL::Device device(const std::string& name, cl_ulong memory)
{
    FakeOpenCL::Device d;
    d.name = name;
    d.global_mem_size = memory;
    return d;
}

TEST(OpenCLDeviceSelectionTest, SelectionsPickDevicesByNameVendorAndIndex)
{
    FakeOpenCL::Runtime fake;
    fake.platforms.resize(2);
    fake.platforms[0].vendor = "V";
    fake.platforms[0].devices = {device("Card", 1), device("Card", 2)};
    fake.platforms[1].vendor = "W";
    fake.platforms[1].devices = {device("Other", 3)};
    RefPtr<OpenCL> cl = fake.makeRecord();
    cl->queryPlatformsAndDevices();
    // Every message about a missing device ends with this list. It follows the record's order, and
    // the two equal cards are listed with the indices 0 and 1 that a selection has to name.
    const std::string present = "present devices: 'Card' (vendor 'V', index 0), 'Card' (vendor "
                                "'V', index 1), 'Other' (vendor 'W', index 0)";

    struct Case
    {
        const char* what;
        std::vector<Vestra::OpenCLDeviceInfo> selection;
        // The selected devices by their memory size, and the report.
        std::vector<cl_ulong> expected;
        std::vector<std::string> report;
    };
    // The last case mixes four misses with one hit: the misses do not stop the search, so the
    // fifth entry still yields the card of size 2. Its id of -1 is reported as an unsigned 64-bit
    // number, 2^64 - 1 = 18446744073709551615.
    const Case cases[] = {
        {"empty selection", {}, {}, {}},
        {"the second of two equal cards", {entry("Card", "V", 1)}, {2}, {}},
        {"in the selection's order", {entry("Other", "W", 0), entry("Card", "V", 0)}, {3, 1}, {}},
        {"a device named twice is returned twice",
         {entry("Other", "W", 0), entry("Other", "W", 0)},
         {3, 3},
         {}},
        {"id 1 of a single device",
         {entry("Other", "W", 1)},
         {},
         {"The selected OpenCL device 'Other' (vendor 'W', index 1) is not present; " + present}},
        {"a name under another vendor, names compared byte for byte, a negative id",
         {entry("Card", "W", 0), entry("card", "V", 0), entry("Card ", "V", 0),
          entry("Card", "V", -1), entry("Card", "V", 1)},
         {2},
         {"The selected OpenCL device 'Card' (vendor 'W', index 0) is not present; " + present,
          "The selected OpenCL device 'card' (vendor 'V', index 0) is not present; " + present,
          "The selected OpenCL device 'Card ' (vendor 'V', index 0) is not present; " + present,
          "The selected OpenCL device 'Card' (vendor 'V', index 18446744073709551615) is not "
          "present; " +
              present}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        BufferedPrintOutput report;
        const std::vector<RefPtr<OpenCLDevice>> selected =
            selectOpenCLDevices(*cl, c.selection, &report);
        std::vector<cl_ulong> memory;
        for (const RefPtr<OpenCLDevice>& d : selected)
            memory.push_back(d->global_mem_size);
        EXPECT_EQ(memory, c.expected);
        EXPECT_EQ(report.msgs, c.report);
        // Without a report the same devices are chosen, silently.
        EXPECT_EQ(selectOpenCLDevices(*cl, c.selection).size(), c.expected.size());
    }
}

TEST(OpenCLDeviceSelectionTest, RecordWithoutDevicesSelectsNothing)
{
    FakeOpenCL::Runtime fake;
    RefPtr<OpenCL> cl = fake.makeRecord();
    cl->queryPlatformsAndDevices();
    BufferedPrintOutput report;
    // Both calls write to the same report. The single message expected at the end therefore also
    // shows that an empty selection reports nothing, even when no device is present.
    EXPECT_TRUE(selectOpenCLDevices(*cl, std::vector<Vestra::OpenCLDeviceInfo>{}, &report).empty());
    EXPECT_TRUE(selectOpenCLDevices(
                    *cl, std::vector<Vestra::OpenCLDeviceInfo>{entry("Card", "V", 0)}, &report)
                    .empty());
    EXPECT_EQ(report.msgs, std::vector<std::string>{"The selected OpenCL device 'Card' (vendor "
                                                    "'V', index 0) is not present; present "
                                                    "devices: none"});
}

} // namespace
