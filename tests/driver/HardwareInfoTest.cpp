// The OpenCL device list a front end gets through the host's HardwareInfo: over a fake runtime
// (kinds of device, numbering, failing queries), without any runtime, and over PoCL against
// clinfo. Runtimes that the drivers' environment chooses run in child processes.

#include "driver/HardwareInfoDLLAPI.h"
#include "driver/LibraryEntryPoints.h"
#include "host/HardwareInfo.h"
#include "host/VestraContext.h"
#include "renderer/opencl/OpenCL.h"
#include "renderer/opencl/OpenCLDevice.h"
#include "tests/foundation/ExternalTool.h"
#include "tests/renderer/opencl/FakeOpenCL.h"
#include "tests/renderer/opencl/OpenCLTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace
{

using Vestra::OpenCLDeviceInfo;
using Vestra::Reference;
using Vestra::String;

Reference<Vestra::VestraContext> makeContext()
{
    registerVestraLibrary();
    Reference<Vestra::VestraContext> context(new Vestra::VestraContext());
    String error;
    EXPECT_EQ(context->initialise(String("/res"), String("/appdata"), error), 0);
    return context;
}

// The list through the host object, with what it printed on the console.
std::vector<OpenCLDeviceInfo> listDevices(std::string* printed = nullptr)
{
    Reference<Vestra::HardwareInfo> info(new Vestra::HardwareInfo(makeContext()));
    testing::internal::CaptureStdout();
    const Reference<Vestra::OpenCLDeviceList> list = info->getOpenCLDevices();
    const std::string out = testing::internal::GetCapturedStdout();
    if (printed)
        *printed = out;
    EXPECT_TRUE(list.nonNull());
    if (list.isNull())
        return {};
    EXPECT_EQ(list->getRefCount(), 1);
    return std::vector<OpenCLDeviceInfo>(list->getDevices().begin(), list->getDevices().end());
}

std::string str(const String& s)
{
    return s.toStdString();
}

FakeOpenCL::Device fakeDevice(const std::string& name, cl_device_type type)
{
    FakeOpenCL::Device d;
    d.name = name;
    d.type = type;
    return d;
}

// Names, platform vendors and identical-device indices of a list, one text per device.
std::vector<std::string> identities(const std::vector<OpenCLDeviceInfo>& devices)
{
    std::vector<std::string> out;
    for (const OpenCLDeviceInfo& d : devices)
        out.push_back(str(d.device_name) + " / " + str(d.vendor_name) + " / " +
                      std::to_string(d.id));
    return out;
}

} // namespace

// DEFAULT names no kind of device: a CPU device marked default is still a CPU (PoCL may so mark
// its device), while a device of the CPU and another kind is none.
TEST(HardwareInfoTest, ACPUIsADeviceOfTheCPUKindAloneWhateverItsDefaultBit)
{
    FakeOpenCL::GlobalRuntime runtime;
    runtime.platforms[0].devices = {
        fakeDevice("A cpu", CL_DEVICE_TYPE_CPU),
        fakeDevice("B cpu default", CL_DEVICE_TYPE_CPU | CL_DEVICE_TYPE_DEFAULT),
        fakeDevice("C cpu gpu", CL_DEVICE_TYPE_CPU | CL_DEVICE_TYPE_GPU),
        fakeDevice("D gpu", CL_DEVICE_TYPE_GPU),
        fakeDevice("E cpu accelerator", CL_DEVICE_TYPE_CPU | CL_DEVICE_TYPE_ACCELERATOR),
        fakeDevice("F gpu default", CL_DEVICE_TYPE_GPU | CL_DEVICE_TYPE_DEFAULT),
    };
    const std::vector<OpenCLDeviceInfo> devices = listDevices();
    ASSERT_EQ(devices.size(), 6u);
    const bool expected_cpu[] = {true, true, false, false, false, false};
    for (size_t i = 0; i < devices.size(); ++i)
        EXPECT_EQ(devices[i].cpu, expected_cpu[i]) << str(devices[i].device_name);
}

// The runtime's numbers reach the host as they are, also where they make no sense together (a
// largest allocation above the memory, no clock): nothing is sized from them.
TEST(HardwareInfoTest, EveryFieldIsCopiedFromTheRuntimeAsItIs)
{
    FakeOpenCL::GlobalRuntime runtime;
    runtime.platforms[0].vendor = "Vendor \xc3\x9c";
    FakeOpenCL::Device& d = runtime.platforms[0].devices[0];
    d.name = "A device name longer than sixteen bytes";
    d.global_mem_size = (cl_ulong(3) << 40) + 7;
    d.max_mem_alloc_size = ~cl_ulong(0);
    d.compute_units = ~cl_uint(0);
    d.max_clock_frequency = 0;
    const std::vector<OpenCLDeviceInfo> devices = listDevices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(str(devices[0].device_name), "A device name longer than sixteen bytes");
    EXPECT_EQ(str(devices[0].vendor_name), "Vendor \xc3\x9c");
    EXPECT_EQ(devices[0].id, 0);
    EXPECT_FALSE(devices[0].cpu);
    EXPECT_EQ(devices[0].global_mem_size, (uint64_t(3) << 40) + 7);
    EXPECT_EQ(devices[0].max_mem_alloc_size, ~uint64_t(0));
    EXPECT_EQ(devices[0].compute_units, uint64_t(~cl_uint(0)));
    EXPECT_EQ(devices[0].max_clock_frequency, 0u);
}

// Two alike cards are 0 and 1, a device of another name or another platform vendor starts
// again at 0, in the order of the engine's device list.
TEST(HardwareInfoTest, AlikeDevicesAreNumberedInTheEnginesOrder)
{
    FakeOpenCL::GlobalRuntime runtime;
    runtime.platforms.resize(2);
    runtime.platforms[0].vendor = "Vendor B";
    runtime.platforms[0].devices = {fakeDevice("Card", CL_DEVICE_TYPE_GPU),
                                    fakeDevice("Other", CL_DEVICE_TYPE_GPU),
                                    fakeDevice("Card", CL_DEVICE_TYPE_GPU)};
    runtime.platforms[1].vendor = "Vendor A";
    runtime.platforms[1].devices = {fakeDevice("Card", CL_DEVICE_TYPE_GPU)};
    const std::vector<OpenCLDeviceInfo> devices = listDevices();
    const std::vector<std::string> expected = {"Card / Vendor A / 0", "Card / Vendor B / 0",
                                               "Card / Vendor B / 1", "Other / Vendor B / 0"};
    EXPECT_EQ(identities(devices), expected);

    const RefPtr<OpenCL> record = getGlobalOpenCL();
    ASSERT_TRUE(record.nonNull());
    std::vector<std::string> engine;
    for (const RefPtr<OpenCLDevice>& device : record->getDevices())
        engine.push_back(device->name + " / " + device->vendor_name + " / " +
                         std::to_string(device->index));
    EXPECT_EQ(identities(devices), engine);
}

// A runtime whose query fails leaves OpenCL unavailable for the process: each list is empty and
// says why on one console line, and nothing reaches the host as an exception.
TEST(HardwareInfoTest, AFailingQueryGivesAnEmptyListAndOneLine)
{
    FakeOpenCL::GlobalRuntime runtime;
    runtime.platforms[0].devices[0].failing_query = CL_DEVICE_GLOBAL_MEM_SIZE;
    for (int call = 0; call < 2; ++call)
    {
        std::string printed;
        EXPECT_TRUE(listDevices(&printed).empty()) << call;
        EXPECT_EQ(printed, "No OpenCL devices: clGetDeviceInfo failed\n") << call;
    }
}

TEST(HardwareInfoTest, AContextThatCannotMakeTheLibraryObjectGivesAnEmptyList)
{
    // Initialised before the library registered anything: it creates nothing.
    Reference<Vestra::VestraContext> context(new Vestra::VestraContext());
    Reference<Vestra::HardwareInfo> info(new Vestra::HardwareInfo(context));
    const Reference<Vestra::OpenCLDeviceList> list = info->getOpenCLDevices();
    ASSERT_TRUE(list.nonNull());
    EXPECT_TRUE(list->getDevices().empty());
}

// ocl-icd finds no driver in an empty folder: no runtime at all.
TEST(HardwareInfoTest, WithoutAnOpenCLRuntimeTheListIsEmpty)
{
    if (OpenCLTestSupport::isChildRun())
    {
        destroyGlobalOpenCL();
        std::string printed;
        EXPECT_TRUE(listDevices(&printed).empty());
        EXPECT_EQ(printed,
                  "No OpenCL devices: clGetPlatformIDs failed: CL_PLATFORM_NOT_FOUND_KHR\n");
        return;
    }
    ExternalTool::ScratchDir no_drivers;
    EXPECT_TRUE(
        OpenCLTestSupport::passesInChild("HardwareInfoTest.WithoutAnOpenCLRuntimeTheListIsEmpty",
                                         {{"OCL_ICD_VENDORS", no_drivers.path()}}));
}

namespace
{

// What "clinfo --raw" says of PoCL's devices: per device index, each property's text.
std::map<std::string, std::map<std::string, std::string>> clinfoPoCLDevices(std::string& vendor)
{
    std::map<std::string, std::map<std::string, std::string>> devices;
    FILE* pipe = popen("clinfo --raw 2>/dev/null", "r");
    if (!pipe)
    {
        ADD_FAILURE() << "cannot run clinfo";
        return devices;
    }
    // The platform lines come first, unprefixed, one name and vendor per platform; then the
    // prefixed lines of each platform's devices.
    const std::regex platform_form(R"(^\s+(CL_PLATFORM_NAME|CL_PLATFORM_VENDOR)\s+(.*)$)");
    const std::regex line_form(R"(^\[POCL/([0-9]+)\]\s+(CL_[A-Z_]+)\s+(.*)$)");
    std::string platform_name;
    char line[4096];
    while (fgets(line, sizeof(line), pipe))
    {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
            text.pop_back();
        std::smatch m;
        if (std::regex_match(text, m, platform_form))
        {
            if (m[1] == "CL_PLATFORM_NAME")
                platform_name = m[2];
            else if (platform_name == OpenCLTestSupport::kPoCLPlatformName)
                vendor = m[2];
        }
        else if (std::regex_match(text, m, line_form))
            devices[m[1]][m[2]] = m[3];
    }
    EXPECT_EQ(pclose(pipe), 0);
    return devices;
}

} // namespace

TEST(PoCLHardwareInfoTest, PoCLsDeviceIsListedAsClinfoShowsIt)
{
    destroyGlobalOpenCL();
    std::string vendor;
    const auto clinfo = clinfoPoCLDevices(vendor);
    ASSERT_EQ(clinfo.size(), 1u) << "the installed runtime shows one PoCL device";
    const std::map<std::string, std::string>& shown = clinfo.begin()->second;
    const std::vector<OpenCLDeviceInfo> devices = listDevices();
    const OpenCLDeviceInfo* pocl = nullptr;
    for (const OpenCLDeviceInfo& d : devices)
        if (str(d.vendor_name) == vendor)
            pocl = &d;
    ASSERT_NE(pocl, nullptr) << vendor;
    EXPECT_EQ(str(pocl->device_name), shown.at("CL_DEVICE_NAME"));
    EXPECT_EQ(pocl->id, 0);
    EXPECT_TRUE(pocl->cpu);
    EXPECT_EQ(std::to_string(pocl->global_mem_size), shown.at("CL_DEVICE_GLOBAL_MEM_SIZE"));
    EXPECT_EQ(std::to_string(pocl->max_mem_alloc_size), shown.at("CL_DEVICE_MAX_MEM_ALLOC_SIZE"));
    EXPECT_EQ(std::to_string(pocl->compute_units), shown.at("CL_DEVICE_MAX_COMPUTE_UNITS"));
    EXPECT_EQ(std::to_string(pocl->max_clock_frequency), shown.at("CL_DEVICE_MAX_CLOCK_FREQUENCY"));
}

// PoCL shows its pthread driver twice and its basic driver once: the list follows the engine's
// order (by vendor, then name), the alike pair numbered 0 and 1 and the other device 0.
TEST(PoCLHardwareInfoTest, TwoAlikePoCLDevicesAreNumbered0And1)
{
    if (OpenCLTestSupport::isChildRun())
    {
        destroyGlobalOpenCL();
        const std::vector<OpenCLDeviceInfo> devices = listDevices();
        std::vector<std::string> pocl;
        for (const OpenCLDeviceInfo& d : devices)
            if (str(d.vendor_name) == "The pocl project")
                pocl.push_back(str(d.device_name).substr(0, str(d.device_name).find('-')) + " " +
                               std::to_string(d.id));
        EXPECT_EQ(pocl, (std::vector<std::string>{"basic 0", "pthread 0", "pthread 1"}));
        const RefPtr<OpenCL> record = getGlobalOpenCL();
        ASSERT_TRUE(record.nonNull());
        ASSERT_EQ(record->getDevices().size(), devices.size());
        for (size_t i = 0; i < devices.size(); ++i)
        {
            EXPECT_EQ(str(devices[i].device_name), record->getDevices()[i]->name);
            EXPECT_EQ(devices[i].id, int64_t(record->getDevices()[i]->index));
        }
        return;
    }
    EXPECT_TRUE(
        OpenCLTestSupport::passesInChild("PoCLHardwareInfoTest.TwoAlikePoCLDevicesAreNumbered0And1",
                                         {{"POCL_DEVICES", "pthread pthread basic"}}));
}
