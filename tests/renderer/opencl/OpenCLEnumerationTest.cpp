/*
 * Checks how a record built over a fake OpenCL runtime enumerates platforms and devices: which
 * names it takes, how it sorts and numbers devices, which limits it keeps, how it fails and what
 * it prints. A test describes platforms and devices as plain data, has the fake make a record,
 * calls queryPlatformsAndDevices and then reads the record or the captured print-out. The fake has
 * to be filled before the enumeration, since that call is what fills the record.
 */
#include "foundation/Exception.h"
#include "foundation/PrintOutput.h"
#include "renderer/opencl/OpenCL.h"
#include "renderer/opencl/OpenCLDevice.h"
#include "renderer/opencl/OpenCLPlatform.h"
#include "tests/renderer/opencl/FakeOpenCL.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{

using FakeOpenCL::Device;
using FakeOpenCL::Platform;

// Only the name and the type are set; the other properties keep the fake's defaults, which the
// print-out test spells out line by line.
Device device(const std::string& name, cl_device_type type = CL_DEVICE_TYPE_GPU)
{
    Device d;
    d.name = name;
    d.type = type;
    return d;
}

// The platform's name is derived from the vendor, 'V' giving 'V platform', so a test can tell from
// the text which of the two strings the record took.
Platform platform(const std::string& vendor, std::vector<Device> devices)
{
    Platform p;
    p.vendor = vendor;
    p.name = vendor + " platform";
    p.devices = std::move(devices);
    return p;
}

// (name, vendor name, index) of each device of the record, in its order.
std::vector<std::string> identities(const OpenCL& cl)
{
    // The index goes into the text as well, so one vector comparison checks names, vendors,
    // numbering and order together.
    std::vector<std::string> out;
    for (const RefPtr<OpenCLDevice>& d : cl.getDevices())
        out.push_back(d->name + " / " + d->vendor_name + " / " + std::to_string(d->index));
    return out;
}

// Turns the outcome of an enumeration into a string: the exception's message when it throws, an
// empty string when it completes. An expected value of "" thus stands for success. What a verbose
// record prints lands in a local buffer and is dropped.
std::string enumerationError(const RefPtr<OpenCL>& cl)
{
    BufferedPrintOutput out;
    try
    {
        cl->queryPlatformsAndDevices(out);
    }
    catch (const Vestra::Exception& e)
    {
        return e.what();
    }
    return "";
}

TEST(OpenCLEnumerationTest, BoardNameNamesNonCpuDevicesWithTheAmdQuery)
{
    struct Case
    {
        cl_device_type type;
        std::string extensions;
        std::string expected;
    };
    // The board name is expected only if the extension list contains cl_amd_device_attribute_query
    // and the type lacks the CPU bit. The type is a bit mask, so the cases that add
    // CL_DEVICE_TYPE_DEFAULT would fail if the code compared the type with a single constant. The
    // extension appears first, last and alone in the list.
    const Case cases[] = {
        {CL_DEVICE_TYPE_GPU, "cl_khr_fp64 cl_amd_device_attribute_query", "Board"},
        {CL_DEVICE_TYPE_ACCELERATOR, "cl_amd_device_attribute_query", "Board"},
        {CL_DEVICE_TYPE_GPU | CL_DEVICE_TYPE_DEFAULT, "cl_amd_device_attribute_query", "Board"},
        // A CPU is named by its own name, also with the extension.
        {CL_DEVICE_TYPE_CPU, "cl_amd_device_attribute_query cl_khr_fp64", "Device"},
        {CL_DEVICE_TYPE_CPU | CL_DEVICE_TYPE_DEFAULT, "cl_amd_device_attribute_query", "Device"},
        {CL_DEVICE_TYPE_GPU, "cl_khr_fp64", "Device"},
        {CL_DEVICE_TYPE_GPU, "", "Device"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.extensions + ", type " + std::to_string(c.type));
        FakeOpenCL::Runtime fake;
        Device d = device("Device", c.type);
        // Differs from the device's own name, so the resulting name tells which of the two queries
        // it came from.
        d.board_name = "Board";
        d.extensions = c.extensions;
        fake.platforms = {platform("AMD", {d})};
        RefPtr<OpenCL> cl = fake.makeRecord();
        cl->queryPlatformsAndDevices();
        // Has to be an ASSERT: the next line reads element 0, which does not exist if nothing was
        // enumerated.
        ASSERT_EQ(cl->getDevices().size(), 1u);
        EXPECT_EQ(cl->getDevices()[0]->name, c.expected);
    }
}

TEST(OpenCLEnumerationTest, DevicesAreOrderedByVendorThenNameAndNumberedWhenEqual)
{
    struct Case
    {
        const char* what;
        std::vector<Platform> platforms;
        std::vector<std::string> expected;
    };
    // Names compare as unsigned bytes: 'B' (0x42) comes before 'a' (0x61), and 'Z' (0x5a) before a
    // name starting with 0xc3, which a signed comparison would put first. The index counts devices
    // that share both vendor and name, also across platforms, and starts again at 0 for the next
    // pair.
    const Case cases[] = {
        {"two identical cards on one platform: 0 and 1 in the runtime's order",
         {platform("V", {device("Card"), device("Card")})},
         {"Card / V / 0", "Card / V / 1"}},
        {"one name under two vendors: 0 in both",
         {platform("W", {device("Card")}), platform("V", {device("Card")})},
         {"Card / V / 0", "Card / W / 0"}},
        {"vendor first, then name, byte-wise with a proper prefix first",
         {platform("b", {device("z"), device("ab"), device("a")}),
          platform("B", {device("Z"), device("\xc3\xa9")}), platform("a", {device("m")})},
         {"Z / B / 0", "\xc3\xa9 / B / 0", "m / a / 0", "a / b / 0", "ab / b / 0", "z / b / 0"}},
        {"equal devices across platforms of one vendor count on",
         {platform("V", {device("Card"), device("Other")}), platform("V", {device("Card")})},
         {"Card / V / 0", "Card / V / 1", "Other / V / 0"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        FakeOpenCL::Runtime fake;
        // The case is const, so its platforms are copied before the loops below tag each device
        // with 1000 * p + d. The second platform's first device gets 1000, above each tag of the
        // first platform, so a growing tag means the runtime's order.
        fake.platforms = c.platforms;
        // Equal devices told apart by their memory size, in the runtime's order.
        for (size_t p = 0; p < fake.platforms.size(); ++p)
            for (size_t d = 0; d < fake.platforms[p].devices.size(); ++d)
                fake.platforms[p].devices[d].global_mem_size = 1000 * p + d;
        RefPtr<OpenCL> cl = fake.makeRecord();
        cl->queryPlatformsAndDevices();
        EXPECT_EQ(identities(*cl), c.expected);
        // Equal identities keep the runtime's order.
        for (size_t i = 1; i < cl->getDevices().size(); ++i)
            if (cl->getDevices()[i]->index > 0)
            {
                // An index above 0 means that the neighbour before has the same vendor and name,
                // because sorting puts equal devices side by side. Comparing with i - 1 is
                // therefore enough; a sort that is not stable could swap the two and fail here.
                EXPECT_LT(cl->getDevices()[i - 1]->global_mem_size,
                          cl->getDevices()[i]->global_mem_size);
            }
        // The platforms keep their devices in the runtime's order.
        for (const RefPtr<OpenCLDevice>& d : cl->getDevices())
        {
            // Sorting concerns the record's own list only. Platform 'b' reports z, ab, a with the
            // tags 0, 1, 2 and has to keep them so, while the record lists a, ab, z.
            const std::vector<RefPtr<OpenCLDevice>>& own = d->platform->devices;
            for (size_t i = 1; i < own.size(); ++i)
                EXPECT_LT(own[i - 1]->global_mem_size, own[i]->global_mem_size);
        }
    }
}

TEST(OpenCLEnumerationTest, DeviceRecordsHoldWhatTheRuntimeReports)
{
    FakeOpenCL::Runtime fake;
    Device d = device("Card", CL_DEVICE_TYPE_GPU | CL_DEVICE_TYPE_DEFAULT);
    // Needs 33 bits: cut to 32 bits it would read 0x23456789, so the comparison below catches a
    // size that passes through a narrower type.
    d.global_mem_size = 0x123456789ull;
    d.max_mem_alloc_size = 0x2345678ull;
    // Above 2147483647, the largest signed 32-bit value, so a conversion through int would turn it
    // negative and be noticed.
    d.compute_units = 4000000000u;
    d.max_clock_frequency = 1234;
    fake.platforms = {platform("V", {d})};
    fake.platforms[0].version = "OpenCL 1.2 V 7.1";
    RefPtr<OpenCL> cl = fake.makeRecord();
    cl->queryPlatformsAndDevices();
    ASSERT_EQ(cl->getNumPlatforms(), 1u);
    ASSERT_EQ(cl->getDevices().size(), 1u);
    // A reference into the record, valid while cl keeps the record and its device alive.
    const OpenCLDevice& r = *cl->getDevices()[0];
    ASSERT_NE(r.platform, nullptr);
    EXPECT_EQ(r.platform->name, "V platform");
    EXPECT_EQ(r.platform->version, "OpenCL 1.2 V 7.1");
    // The handle is stored twice, in the platform record and in each device, and both have to be
    // the one the runtime gave out.
    EXPECT_EQ(r.platform->platform_id, FakeOpenCL::platformId(fake.platforms[0]));
    EXPECT_EQ(r.platform_id, FakeOpenCL::platformId(fake.platforms[0]));
    EXPECT_EQ(r.device_id, FakeOpenCL::deviceId(fake.platforms[0].devices[0]));
    EXPECT_EQ(r.type, CL_DEVICE_TYPE_GPU | CL_DEVICE_TYPE_DEFAULT);
    EXPECT_EQ(r.vendor_name, "V");
    EXPECT_EQ(r.global_mem_size, 0x123456789ull);
    EXPECT_EQ(r.max_mem_alloc_size, 0x2345678ull);
    EXPECT_EQ(r.compute_units, 4000000000ull);
    EXPECT_EQ(r.max_clock_frequency, 1234u);
    EXPECT_EQ(r.index, 0u);
    EXPECT_FALSE(r.flag);
}

TEST(OpenCLEnumerationTest, CountsAreHeldToTheLimits)
{
    struct Case
    {
        size_t platforms, devices_per_platform;
        size_t expected_platforms, expected_devices;
    };
    // At most 64 devices are kept per platform and at most 128 platforms. Of 130 platforms with
    // one device each, 128 remain. Two platforms of 65 devices give 2 * 64 = 128, which shows that
    // 64 is counted for each platform and not for the whole record.
    const Case cases[] = {
        {1, 70, 1, 64},
        {1, 64, 1, 64},
        {130, 1, 128, 128},
        {2, 65, 2, 128},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.platforms) + " platforms of " +
                     std::to_string(c.devices_per_platform) + " devices");
        FakeOpenCL::Runtime fake;
        for (size_t p = 0; p < c.platforms; ++p)
        {
            std::vector<Device> devices;
            for (size_t d = 0; d < c.devices_per_platform; ++d)
            {
                // Counting from 100 here, and from 1000 for the vendors, gives all numbers the
                // same number of digits. Byte-wise sorting then agrees with the order of
                // reporting; with plain numbers 'Card 10' would come before 'Card 9', and the last
                // device of the record would not be the last one kept.
                const std::string n = std::to_string(100 + d);
                devices.push_back(device("Card " + n));
            }
            fake.platforms.push_back(platform("V" + std::to_string(1000 + p), devices));
        }
        RefPtr<OpenCL> cl = fake.makeRecord();
        cl->queryPlatformsAndDevices();
        EXPECT_EQ(cl->getNumPlatforms(), c.expected_platforms);
        // Guards the calls of back() below, which are undefined on an empty list. With 70 devices
        // the last name expected is 'Card 163', from 100 + 64 - 1.
        ASSERT_EQ(cl->getDevices().size(), c.expected_devices);
        // The first ones reported are kept.
        EXPECT_EQ(cl->getDevices().back()->name,
                  "Card " + std::to_string(100 + std::min<size_t>(c.devices_per_platform, 64) - 1));
        // For 130 platforms this is 'V1127', from 1000 + 128 - 1, so the platforms dropped are the
        // last two reported.
        EXPECT_EQ(cl->getDevices().back()->vendor_name,
                  "V" + std::to_string(1000 + c.expected_platforms - 1));
    }
}

TEST(OpenCLEnumerationTest, PlatformsWithoutDevicesAreLeftOut)
{
    FakeOpenCL::Runtime fake;
    Platform none_found = platform("Mesa", {});
    // OpenCL's usual answer for a platform without devices is this error code. It has to count as
    // zero devices and not end the enumeration, unlike the other device-id error tested further
    // down. The third platform has an empty list without the code set.
    none_found.device_ids_result = CL_DEVICE_NOT_FOUND;
    Platform empty = platform("Empty", {});
    fake.platforms = {none_found, platform("V", {device("Card")}), empty};
    // Verbose, because the device counts checked at the end are read from the print-out.
    RefPtr<OpenCL> cl = fake.makeRecord(true);
    BufferedPrintOutput out;
    cl->queryPlatformsAndDevices(out);
    EXPECT_EQ(cl->getNumPlatforms(), 1u);
    EXPECT_EQ(identities(*cl), std::vector<std::string>{"Card / V / 0"});
    EXPECT_EQ(cl->getDevices()[0]->platform->name, "V platform");
    std::vector<std::string> counts;
    for (const std::string& line : out.msgs)
        if (line.find("device(s) found.") != std::string::npos)
            counts.push_back(line);
    // A platform that is left out still has its count printed, so there are three lines for one
    // platform kept, in the runtime's order.
    EXPECT_EQ(counts, (std::vector<std::string>{"0 device(s) found.", "1 device(s) found.",
                                                "0 device(s) found."}));
}

TEST(OpenCLEnumerationTest, LongTextsAreCutAtTheBufferEnd)
{
    const std::string long_name(200000, 'n');
    // The longest text the record keeps: a buffer of 131072 bytes less one for the closing NUL.
    // The 200000 characters above are well past it, and a name of exactly this length has to come
    // through uncut.
    const std::string cut(131071, 'n');
    struct Case
    {
        const char* what;
        std::string name;
        bool unterminated;
        std::string expected;
    };
    const Case cases[] = {
        {"refused as too long for the buffer, then read whole", long_name, false, cut},
        {"written into the buffer without a NUL", long_name, true, cut},
        {"exactly what the buffer holds with its NUL", cut, false, cut},
        // Without a NUL, a short text ends at its reported size, not at what an earlier, longer
        // text left in the buffer.
        {"short and without a NUL", "GPU", true, "GPU"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        FakeOpenCL::Runtime fake;
        Device d = device(c.name);
        d.unterminated_name = c.unterminated;
        // Supplies the longer text that the last case depends on. If the end of 'GPU' were looked
        // for by its NUL alone, leftover 'x' characters in the buffer could follow it in the name.
        d.extensions = std::string(5000, 'x');
        fake.platforms = {platform("V", {d})};
        RefPtr<OpenCL> cl = fake.makeRecord();
        cl->queryPlatformsAndDevices();
        ASSERT_EQ(cl->getDevices().size(), 1u);
        EXPECT_EQ(cl->getDevices()[0]->name, c.expected);
    }
}

TEST(OpenCLEnumerationTest, RuntimeErrorsStopTheEnumeration)
{
    struct Case
    {
        const char* what;
        // Some properties are read only for the print-out, so the same failing query can stop a
        // verbose record and go unnoticed by a quiet one.
        bool verbose;
        cl_int platform_ids_result;
        // Names the one query the fake refuses; 0 refuses none, as the cases that expect success
        // show. The device query below works the same way.
        cl_platform_info failing_platform_query;
        cl_int device_ids_result;
        cl_device_info failing_device_query;
        size_t dimensions;
        std::string expected;
    };
    // Only a failing clGetPlatformIDs puts the code's name into the message; the other calls
    // report just which function failed. The platform profile appears twice: its failure ends the
    // verbose enumeration, while the quiet one in the last case succeeds, as it never asks for it.
    // 64 dimensions are still accepted and 1000 are not, and having none is no error.
    const Case cases[] = {
        {"no platforms", false, CL_OUT_OF_HOST_MEMORY, 0, CL_SUCCESS, 0, 3,
         "clGetPlatformIDs failed: CL_OUT_OF_HOST_MEMORY"},
        {"no driver files", false, -1001, 0, CL_SUCCESS, 0, 3,
         "clGetPlatformIDs failed: CL_PLATFORM_NOT_FOUND_KHR"},
        {"platform version", false, CL_SUCCESS, CL_PLATFORM_VERSION, CL_SUCCESS, 0, 3,
         "clGetPlatformInfo failed"},
        {"platform profile, read for the print-out", true, CL_SUCCESS, CL_PLATFORM_PROFILE,
         CL_SUCCESS, 0, 3, "clGetPlatformInfo failed"},
        {"device ids", false, CL_SUCCESS, 0, CL_INVALID_PLATFORM, 0, 3, "clGetDeviceIDs failed"},
        {"device name", false, CL_SUCCESS, 0, CL_SUCCESS, CL_DEVICE_NAME, 3,
         "clGetDeviceInfo failed"},
        {"clock frequency", false, CL_SUCCESS, 0, CL_SUCCESS, CL_DEVICE_MAX_CLOCK_FREQUENCY, 3,
         "clGetDeviceInfo failed"},
        {"driver version, read for every device", false, CL_SUCCESS, 0, CL_SUCCESS,
         CL_DRIVER_VERSION, 3, "clGetDeviceInfo failed"},
        {"image width, read for the print-out", true, CL_SUCCESS, 0, CL_SUCCESS,
         CL_DEVICE_IMAGE2D_MAX_WIDTH, 3, "clGetDeviceInfo failed"},
        // More dimensions than the record sizes an array for: the runtime refuses the smaller
        // array, and nothing is written past it.
        {"1000 work-item dimensions", true, CL_SUCCESS, 0, CL_SUCCESS, 0, 1000,
         "clGetDeviceInfo failed"},
        {"64 work-item dimensions", true, CL_SUCCESS, 0, CL_SUCCESS, 0, 64, ""},
        {"no work-item dimensions", true, CL_SUCCESS, 0, CL_SUCCESS, 0, 0, ""},
        {"profile, read only for the print-out", false, CL_SUCCESS, CL_PLATFORM_PROFILE, CL_SUCCESS,
         CL_DEVICE_PROFILE, 3, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        FakeOpenCL::Runtime fake;
        Device d = device("Card");
        d.failing_query = c.failing_device_query;
        // The number of entries is the number of dimensions reported, so 0 leaves the list empty.
        // The value 8 does not matter to the outcome.
        d.work_item_sizes.assign(c.dimensions, 8);
        fake.platforms = {platform("V", {d})};
        fake.platform_ids_result = c.platform_ids_result;
        fake.platforms[0].failing_query = c.failing_platform_query;
        fake.platforms[0].device_ids_result = c.device_ids_result;
        // The record is a temporary held by the reference passed in, which keeps it alive until
        // the message has been copied out.
        EXPECT_EQ(enumerationError(fake.makeRecord(c.verbose)), c.expected);
    }
}

TEST(OpenCLEnumerationTest, VerbosePrintOutListsEveryPropertyInOrder)
{
    FakeOpenCL::Runtime fake;
    // Two type bits on each device make the print-out show one 'device_type' line per bit set. The
    // order of these lines is fixed by the printing code and not by how the mask is written: the
    // second device names the accelerator first and is printed with the CPU first.
    Device gpu = device("Card", CL_DEVICE_TYPE_GPU | CL_DEVICE_TYPE_DEFAULT);
    gpu.extensions = "cl_khr_fp64";
    // Two sizes give two 'Dim' lines. The second device keeps the fake's default of three, so the
    // number of lines has to follow each device.
    gpu.work_item_sizes = {1024, 512};
    Device accelerator = device("Other", CL_DEVICE_TYPE_ACCELERATOR | CL_DEVICE_TYPE_CPU);
    fake.platforms = {platform("V", {gpu, accelerator})};
    RefPtr<OpenCL> cl = fake.makeRecord(true);
    BufferedPrintOutput out;
    cl->queryPlatformsAndDevices(out);

    // Handles are printed as decimal numbers and differ between runs, so the expected lines that
    // show them are put together here from the fake's own objects.
    const std::string platform_id =
        std::to_string(reinterpret_cast<uintptr_t>(FakeOpenCL::platformId(fake.platforms[0])));
    const std::string gpu_id = std::to_string(
        reinterpret_cast<uintptr_t>(FakeOpenCL::deviceId(fake.platforms[0].devices[0])));
    const std::string accelerator_id = std::to_string(
        reinterpret_cast<uintptr_t>(FakeOpenCL::deviceId(fake.platforms[0].devices[1])));
    // The vectors are compared as a whole, so an extra, missing or moved line fails the test. The
    // platform's extensions have a line, while the first device's 'cl_khr_fp64' is expected
    // nowhere.
    const std::vector<std::string> expected = {
        "Num platforms: 1",
        "\n============================Platform ============================",
        "platform_id: " + platform_id,
        "platform_profile: FULL_PROFILE",
        "platform_version: OpenCL 1.2 Fake",
        "platform_name: V platform",
        "platform_vendor: V",
        "platform_extensions: cl_khr_icd",
        "2 device(s) found.",
        "----------- Device 0 -----------",
        "Device id: " + gpu_id,
        "device_type: CL_DEVICE_TYPE_GPU",
        "device_type: CL_DEVICE_TYPE_DEFAULT",
        "device_name: Card",
        "driver_version: 1.0",
        "device_profile: FULL_PROFILE",
        "device_version: OpenCL 1.2 fake",
        "device_max_compute_units: 20",
        "device_max_work_group_size: 256",
        "device_max_work_item_dimensions: 2",
        "device_image2d_max_width: 16384",
        "device_max_constant_buffer_size: 65536",
        "Dim 0 device_max_num_work_items: 1024",
        "Dim 1 device_max_num_work_items: 512",
        "device_max_clock_frequency: 1500 MHz",
        "device_global_mem_size: 4294967296 B",
        "----------- Device 1 -----------",
        "Device id: " + accelerator_id,
        "device_type: CL_DEVICE_TYPE_CPU",
        "device_type: CL_DEVICE_TYPE_ACCELERATOR",
        "device_name: Other",
        "driver_version: 1.0",
        "device_profile: FULL_PROFILE",
        "device_version: OpenCL 1.2 fake",
        "device_max_compute_units: 20",
        "device_max_work_group_size: 256",
        "device_max_work_item_dimensions: 3",
        "device_image2d_max_width: 16384",
        "device_max_constant_buffer_size: 65536",
        "Dim 0 device_max_num_work_items: 256",
        "Dim 1 device_max_num_work_items: 256",
        "Dim 2 device_max_num_work_items: 64",
        "device_max_clock_frequency: 1500 MHz",
        "device_global_mem_size: 4294967296 B",
    };
    EXPECT_EQ(out.msgs, expected);
}

TEST(OpenCLEnumerationTest, QuietRecordPrintsNothing)
{
    FakeOpenCL::Runtime fake;
    fake.platforms = {platform("V", {device("Card")})};
    RefPtr<OpenCL> cl = fake.makeRecord(false);
    BufferedPrintOutput out;
    cl->queryPlatformsAndDevices(out);
    // Shows that the enumeration did run, so the empty print-out is due to the record being quiet
    // and not to a call that did nothing.
    EXPECT_EQ(cl->getDevices().size(), 1u);
    EXPECT_TRUE(out.msgs.empty());
}

TEST(OpenCLEnumerationTest, RecordWithoutEnumerationHoldsNothing)
{
    FakeOpenCL::Runtime fake;
    RefPtr<OpenCL> cl = fake.makeRecord(true);
    EXPECT_TRUE(cl->isInitialised());
    EXPECT_TRUE(cl->isVerbose());
    EXPECT_EQ(cl->getNumPlatforms(), 0u);
    EXPECT_TRUE(cl->getDevices().empty());
    // Releasing the record before the counter is read puts its destruction under the check too:
    // neither making nor destroying a record may ask the runtime for platforms.
    cl.setNull();
    EXPECT_EQ(fake.platform_ids_calls, 0);
}

} // namespace
