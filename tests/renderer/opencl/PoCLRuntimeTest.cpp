// The runtime layer on the installed PoCL CPU device.

#include "api/host/OpenCLDeviceInfo.h"
#include "foundation/Exception.h"
#include "foundation/PrintOutput.h"
#include "renderer/opencl/OpenCL.h"
#include "renderer/opencl/OpenCLContext.h"
#include "renderer/opencl/OpenCLDevice.h"
#include "renderer/opencl/OpenCLDeviceSelection.h"
#include "renderer/opencl/OpenCLPlatform.h"
#include "renderer/opencl/OpenCLProgram.h"
#include "tests/renderer/opencl/OpenCLTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace
{

using OpenCLTestSupport::enumeratePoCL;
using OpenCLTestSupport::findPoCLDevice;

// A fresh record of the installed runtime, its PoCL device and a context of PoCL's platform.
class PoCLRuntimeTest : public OpenCLTestSupport::PoCLTest
{
protected:
    // Builds source for the device in the context; the error text, "" when it built.
    std::string buildError(const std::string& source, std::string& log)
    {
        // Turns the exception into text that a test can compare, while log still carries whatever
        // the build wrote to it. The built program is dropped, so this suits only tests interested
        // in the failure. Exceptions of other types pass through.
        try
        {
            buildOpenCLProgram(*cl, source, context->getHandle(), {device}, "", log);
        }
        catch (const Vestra::Exception& e)
        {
            return e.what();
        }
        return "";
    }
};

// What "clinfo -l" lists: each platform's name with its devices' names, in the runtime's order.
std::vector<std::pair<std::string, std::vector<std::string>>> clinfoList()
{
    std::vector<std::pair<std::string, std::vector<std::string>>> platforms;
    FILE* pipe = popen("clinfo -l", "r");
    // popen fails only when the pipe or the shell process cannot be made. A missing clinfo command
    // shows up later, as a non-zero exit status from pclose.
    if (!pipe)
    {
        ADD_FAILURE() << "cannot run clinfo";
        return platforms;
    }
    // For "Platform #0: Some Name" the group captures "Some Name". The device pattern below also
    // wants leading spaces and a branch mark, either a backtick or a bar.
    const std::regex platform_line("^Platform #[0-9]+: (.*)$");
    const std::regex device_line("^ +[`|]-- Device #[0-9]+: (.*)$");
    char line[4096];
    // A line of more than 4095 characters would arrive in pieces, and the later pieces would be
    // reported as unexpected.
    while (fgets(line, sizeof(line), pipe))
    {
        std::string text(line);
        // fgets keeps the newline, which "." does not match, so with it left on neither pattern
        // would fit.
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        // The match refers into text, so the captured names are copied into strings before text
        // goes away at the end of the round.
        std::smatch m;
        if (std::regex_match(text, m, platform_line))
            platforms.push_back({m[1], {}});
        else if (std::regex_match(text, m, device_line) && !platforms.empty())
            platforms.back().second.push_back(m[1]);
        else
            ADD_FAILURE() << "unexpected clinfo line: " << text;
    }
    // Also waits for the command to end. A failing clinfo is caught here even if the lines it
    // printed looked right.
    EXPECT_EQ(pclose(pipe), 0);
    return platforms;
}

TEST_F(PoCLRuntimeTest, EnumerationGivesThePlatformsAndDevicesOfClinfo)
{
    // The record's platforms with their devices, in the runtime's order.
    std::map<std::string, std::vector<std::string>> record;
    std::set<const OpenCLPlatform*> platforms;
    // A platform turns up once for each of its devices, and insert().second is true only the first
    // time, so its device list is added once. The names come from the platform's own list because
    // getDevices() is sorted, while clinfo keeps the runtime's order.
    for (const RefPtr<OpenCLDevice>& d : cl->getDevices())
        if (platforms.insert(d->platform).second)
            for (const RefPtr<OpenCLDevice>& own : d->platform->devices)
                record[d->platform->name].push_back(own->name);
    // Platforms are collected through their devices, so this also requires every counted platform
    // to have at least one device in the record.
    EXPECT_EQ(platforms.size(), cl->getNumPlatforms());

    // As maps, the two sides ignore the order of the platforms, but the vectors inside still
    // compare the order of the devices.
    std::map<std::string, std::vector<std::string>> listed;
    for (const auto& p : clinfoList())
        listed[p.first] = p.second;
    EXPECT_EQ(record, listed);
    // Stops the test before the PoCL device is looked up and dereferenced below.
    ASSERT_EQ(listed.count(OpenCLTestSupport::kPoCLPlatformName), 1u);

    const OpenCLDevice& pocl = *findPoCLDevice(*cl);
    EXPECT_EQ(pocl.type, static_cast<cl_device_type>(CL_DEVICE_TYPE_CPU));
    EXPECT_EQ(pocl.vendor_name, "The pocl project");
    EXPECT_EQ(pocl.index, 0u);
    EXPECT_EQ(pocl.platform_id, pocl.platform->platform_id);
    EXPECT_GT(pocl.global_mem_size, 0u);
    EXPECT_GT(pocl.max_mem_alloc_size, 0u);
    EXPECT_LE(pocl.max_mem_alloc_size, pocl.global_mem_size);
    EXPECT_GT(pocl.compute_units, 0u);
    // rfind with position 0 can match only at the start, so a result of 0 means that the text has
    // this prefix.
    EXPECT_EQ(pocl.platform->version.rfind("OpenCL ", 0), 0u) << pocl.platform->version;
}

TEST_F(PoCLRuntimeTest, VerbosePrintOutHasEveryLineInOrder)
{
    const OpenCLDevice& pocl = *device;
    // The printing is tested on a second record; the expected values come from the fixture's
    // device, which was read from the same runtime.
    RefPtr<OpenCL> verbose = new OpenCL(true);
    BufferedPrintOutput out;
    verbose->queryPlatformsAndDevices(out);
    // The list below has one platform block with one device block, so any further platform would
    // add lines and shift the positions.
    ASSERT_EQ(verbose->getNumPlatforms(), 1u) << "the installed runtime has one platform, PoCL's";

    // Each line: its start, and the whole line where the record holds the value.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Num platforms: 1", "Num platforms: 1"},
        {"\n============================Platform ============================", ""},
        {"platform_id: ", ""},
        {"platform_profile: ", "platform_profile: FULL_PROFILE"},
        {"platform_version: ", "platform_version: " + pocl.platform->version},
        {"platform_name: ", "platform_name: Portable Computing Language"},
        {"platform_vendor: ", "platform_vendor: The pocl project"},
        {"platform_extensions: ", ""},
        {"1 device(s) found.", "1 device(s) found."},
        {"----------- Device 0 -----------", "----------- Device 0 -----------"},
        {"Device id: ", ""},
        {"device_type: ", "device_type: CL_DEVICE_TYPE_CPU"},
        {"device_name: ", "device_name: " + pocl.name},
        {"driver_version: ", ""},
        {"device_profile: ", "device_profile: FULL_PROFILE"},
        {"device_version: ", ""},
        {"device_max_compute_units: ",
         "device_max_compute_units: " + std::to_string(pocl.compute_units)},
        {"device_max_work_group_size: ", ""},
        {"device_max_work_item_dimensions: ", "device_max_work_item_dimensions: 3"},
        {"device_image2d_max_width: ", ""},
        {"device_max_constant_buffer_size: ", ""},
        {"Dim 0 device_max_num_work_items: ", ""},
        {"Dim 1 device_max_num_work_items: ", ""},
        {"Dim 2 device_max_num_work_items: ", ""},
        {"device_max_clock_frequency: ",
         "device_max_clock_frequency: " + std::to_string(pocl.max_clock_frequency) + " MHz"},
        {"device_global_mem_size: ",
         "device_global_mem_size: " + std::to_string(pocl.global_mem_size) + " B"},
    };
    // The loop indexes both lists together, so they must be equally long before it starts.
    ASSERT_EQ(out.msgs.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ(out.msgs[i].rfind(expected[i].first, 0), 0u) << out.msgs[i];
        // An empty second text means that the record has no value to compare, and the prefix check
        // above is enough.
        if (!expected[i].second.empty())
        {
            EXPECT_EQ(out.msgs[i], expected[i].second);
        }
    }
    // Numbers are decimal.
    const std::regex number_line("^(platform_id|Device id|device_max_work_group_size|"
                                 "device_image2d_max_width|device_max_constant_buffer_size|"
                                 "Dim [0-2] device_max_num_work_items): [0-9]+$");
    // These are positions in the expected list: 2 is platform_id, 10 is Device id, 17 is the work
    // group size, 19 and 20 are the image width and constant buffer size, and 21 to 23 are the
    // three Dim lines. A line added or removed above them means renumbering these.
    for (size_t i : {2, 10, 17, 19, 20, 21, 22, 23})
        EXPECT_TRUE(std::regex_match(out.msgs[i], number_line)) << out.msgs[i];
}

TEST_F(PoCLRuntimeTest, TinyKernelBuildsRunsAndReadsBack)
{
    // The text is a marker: a successful build must leave the caller's log untouched.
    std::string log = "kept";
    RefPtr<OpenCLProgram> program =
        buildOpenCLProgram(*cl, OpenCLTestSupport::kTwiceKernelSource, context->getHandle(),
                           {device}, "-cl-fast-relaxed-math -D UNUSED=1", log);
    EXPECT_EQ(log, "kept");
    const size_t count = 1000;
    const std::vector<int32_t> out =
        OpenCLTestSupport::runTwiceKernel(*cl, *context, *program, *device, count);
    ASSERT_EQ(out.size(), count);
    // ASSERT ends the test at the first wrong element instead of reporting up to 1000 of them.
    for (size_t i = 0; i < count; ++i)
        ASSERT_EQ(out[i], static_cast<int32_t>(2 * i)) << i;
}

TEST_F(PoCLRuntimeTest, BrokenSourceFailsWithTheLogNamingTheLine)
{
    std::string log;
    EXPECT_EQ(buildError(OpenCLTestSupport::kSyntaxErrorSource, log),
              "clBuildProgram failed: CL_BUILD_PROGRAM_FAILURE");
    EXPECT_TRUE(OpenCLTestSupport::isSyntaxErrorLog(log, *device)) << log;
}

TEST_F(PoCLRuntimeTest, EmptySourceIsRefused)
{
    // The refusal comes from creating the program, before any compile, so unlike a syntax error it
    // writes no log.
    std::string log = "kept";
    EXPECT_EQ(buildError("", log), "clCreateProgramWithSource failed: CL_INVALID_VALUE");
    EXPECT_EQ(log, "kept");
}

TEST_F(PoCLRuntimeTest, TwoContextsOfOnePlatformAreIndependent)
{
    RefPtr<OpenCLContext> first = new OpenCLContext(cl, device->platform_id);
    RefPtr<OpenCLContext> second = new OpenCLContext(cl, device->platform_id);
    EXPECT_NE(first->getHandle(), second->getHandle());
    // Compares addresses: each context must own a cache object of its own, not merely one with
    // equal contents.
    EXPECT_NE(&first->getProgramCache(), &second->getProgramCache());

    std::string log;
    // The key 1 is arbitrary. The program is put in directly, without a build task, because only
    // the ownership of the cache matters here.
    first->getProgramCache().programs[1] = buildOpenCLProgram(
        *cl, OpenCLTestSupport::kTwiceKernelSource, first->getHandle(), {device}, "", log);
    EXPECT_EQ(first->getProgramCache().programs.size(), 1u);
    EXPECT_TRUE(second->getProgramCache().programs.empty());

    // The second context works on after the first, with its programs, is gone.
    first.setNull();
    // Built only after the first context was let go, so this exercises compiling as well as
    // running in the survivor.
    RefPtr<OpenCLProgram> program = buildOpenCLProgram(*cl, OpenCLTestSupport::kTwiceKernelSource,
                                                       second->getHandle(), {device}, "", log);
    const std::vector<int32_t> out =
        OpenCLTestSupport::runTwiceKernel(*cl, *second, *program, *device, 16);
    EXPECT_EQ(out,
              (std::vector<int32_t>{0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30}));
}

TEST_F(PoCLRuntimeTest, SelectionFindsPoCLAndReportsAnotherName)
{
    const OpenCLDevice& pocl = *findPoCLDevice(*cl);

    std::vector<Vestra::OpenCLDeviceInfo> saved(1);
    saved[0].device_name = pocl.name;
    saved[0].vendor_name = pocl.vendor_name;
    saved[0].id = 0;
    BufferedPrintOutput report;
    const std::vector<RefPtr<OpenCLDevice>> selected = selectOpenCLDevices(*cl, saved, &report);
    ASSERT_EQ(selected.size(), 1u);
    // Compares pointers: the selection must hand back the record's own device object, not a copy
    // with the same names.
    EXPECT_EQ(selected[0].getPointer(), &pocl);
    EXPECT_TRUE(report.msgs.empty());

    // A selection saved on another processor, or before a PoCL upgrade, names another device.
    saved[0].device_name = "pthread-haswell-Intel(R) Core(TM) i7-4770 CPU @ 3.40GHz";
    // Only the name has changed. Vendor and index still fit the present device, yet it must not be
    // taken as a substitute, and the outcome is an empty selection rather than an exception.
    EXPECT_TRUE(selectOpenCLDevices(*cl, saved, &report).empty());
    // The report was empty until now, so this is its only message. It names the wanted device
    // first and then each present one, which here is PoCL's alone.
    EXPECT_EQ(report.msgs,
              std::vector<std::string>{
                  "The selected OpenCL device 'pthread-haswell-Intel(R) Core(TM) i7-4770 CPU @ "
                  "3.40GHz' (vendor 'The pocl project', index 0) is not present; present "
                  "devices: '" +
                  pocl.name + "' (vendor 'The pocl project', index 0)"});
}

} // namespace
