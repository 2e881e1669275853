// The local driver's GPU build over PoCL: the programs built once per platform with the devices
// of one platform sharing its context, a build that selects no device, and a failing program
// build, each reported as the host would see it. Two devices run in a child process.

#include "driver/AppSettings.h"
#include "renderer/opencl/OpenCL.h"
#include "renderer/opencl/OpenCLDevice.h"
#include "renderer/opencl/OpenCLErrors.h"
#include "tests/driver/LocalDriverRig.h"
#include "tests/renderer/opencl/OpenCLTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{

using localdriver::LocalDriverRig;

// The replacement looks for the literal width element, so the 16 passed to smallBox and the 16 in
// both texts have to change together.
std::string gpuBox()
{
    return driverrig::replaced(localdriver::smallBox(16), "<width>16</width>",
                               "<gpu>true</gpu><width>16</width>");
}

// settings.xml in the rig's application-data folder selecting these devices of the record.
void selectDevices(const std::string& app_data_dir, const std::vector<OpenCLDevice*>& devices)
{
    // Starts from the loaded settings so that only the device selection differs from what the
    // driver would otherwise read.
    AppSettings settings =
        AppSettings::load(PlatformUtils::getResourceDirectoryPath(), app_data_dir);
    settings.selected_opencl_devices.clear();
    for (const OpenCLDevice* device : devices)
    {
        Vestra::OpenCLDeviceInfo info;
        info.device_name = Vestra::String(device->name);
        info.vendor_name = Vestra::String(device->vendor_name);
        // Two alike devices share name and vendor, so the index is what tells them apart.
        info.id = int64_t(device->index);
        settings.selected_opencl_devices.push_back(info);
    }
    settings.save(FileUtils::join(app_data_dir, "settings.xml"));
}

std::vector<std::string> progressTexts(rendertest::RecordingSink& sink)
{
    std::vector<std::string> out;
    for (BuildProgressMessage* m : localdriver::messagesOf<BuildProgressMessage>(sink))
        out.push_back(m->text);
    return out;
}

// Matches a whole text, not a part of one.
bool has(const std::vector<std::string>& texts, const std::string& text)
{
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// A rig whose settings select the given devices before the driver reads them.
struct GPURig
{
    explicit GPURig(const std::vector<OpenCLDevice*>& devices)
    {
        selectDevices(scratch.path(), devices);
        rig.reset(new LocalDriverRig(gpuBox(), {}, true, false, false, scratch.path()));
    }
    // Declared before the rig, so it is destroyed after it and the folder outlasts the driver that
    // was given its path.
    ExternalTool::ScratchDir scratch;
    std::unique_ptr<LocalDriverRig> rig;
};

// Builds the rig's scene and waits until the build has ended, well or not.
bool buildAndWait(LocalDriverRig& rig)
{
    // True means only that the build ended: an error counts as well as "Scene built.", so callers
    // check which of the two they got. False means that neither came within the 600 waits, which
    // fails the caller's assertion instead of hanging the test.
    rig.start();
    rig.post(new BuildSceneMessage(rig.root));
    for (int i = 0; i < 600; ++i)
    {
        const std::vector<std::string> texts = progressTexts(rig.sink);
        if (has(texts, "Scene built.") || !rig.errors().empty())
            return true;
        // Asks for one message more than the sink holds now, so any new message ends the wait
        // early. One that arrived after the texts were read above is already counted here; the
        // short limit then ends the wait and the next turn sees it.
        rig.sink.waitFor<ThreadMessage>(rig.sink.ofType<ThreadMessage>().size() + 1, 0.1);
    }
    return false;
}

// Kept as a void function because the ASSERT macros return from the function they stand in. It
// needs a process in which PoCL shows exactly two devices.
void checkTwoDevicesShareOneContext()
{
    RefPtr<OpenCL> open_cl = getGlobalOpenCL();
    ASSERT_TRUE(open_cl.nonNull());
    ASSERT_EQ(open_cl->getDevices().size(), 2u);
    // The devices are passed in the record's order, which the entries are compared with further
    // down.
    GPURig gpu({open_cl->getDevices()[0].getPointer(), open_cl->getDevices()[1].getPointer()});
    LocalDriverRig& rig = *gpu.rig;
    ASSERT_TRUE(buildAndWait(rig));
    EXPECT_EQ(rig.errors(), std::vector<std::string>{});
    const std::vector<std::string> texts = progressTexts(rig.sink);
    EXPECT_TRUE(has(texts, "Building OpenCL programs."));
    EXPECT_TRUE(has(texts, "Scene built."));
    EXPECT_EQ(rig.stop(), 0);

    // Read after the driver has stopped, so its loop no longer runs while the entries are
    // compared.
    const std::vector<OpenCLDeviceEntry>& entries = rig.driver->getGPUDevices();
    ASSERT_EQ(entries.size(), 2u);
    // Compares the context handles themselves: equal handles mean one shared context, not two
    // alike ones.
    EXPECT_EQ(entries[0].context, entries[1].context);
    EXPECT_EQ(entries[0].device, open_cl->getDevices()[0]);
    EXPECT_EQ(entries[1].device, open_cl->getDevices()[1]);
    EXPECT_EQ(rig.driver->getPlatformContexts().size(), 1u);
}

} // namespace

// The test runs itself again in a child process, since the devices PoCL shows depend on the
// environment. The name passed to the child has to match this test's own name.
TEST(PoCLGPUDriverTest, TwoDevicesOfOnePlatformShareOneContext)
{
    if (OpenCLTestSupport::isChildRun())
    {
        // Drops a record that may already exist, so that the devices are enumerated anew.
        destroyGlobalOpenCL();
        checkTwoDevicesShareOneContext();
        return;
    }
    EXPECT_TRUE(OpenCLTestSupport::passesInChild(
        "PoCLGPUDriverTest.TwoDevicesOfOnePlatformShareOneContext",
        {{"POCL_DEVICES", "pthread pthread"}}));
}

// An empty selection does not disturb the build, which ends with "Scene built." and no device
// entries. The error comes only when rendering is started.
TEST(PoCLGPUDriverTest, WithNoDeviceSelectedTheStartSaysSoAndStartsNoThread)
{
    GPURig gpu({});
    LocalDriverRig& rig = *gpu.rig;
    ASSERT_TRUE(buildAndWait(rig));
    // Checked separately because buildAndWait is also true after an error.
    ASSERT_TRUE(has(progressTexts(rig.sink), "Scene built."));
    EXPECT_TRUE(rig.driver->getGPUDevices().empty());
    rig.post(new StartRenderingMessage());
    // The group's error reaches the driver's loop too, which ends on it.
    EXPECT_EQ(rig.join(), 1);
    const std::vector<std::string> errors = rig.errors();
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors[0], "OpenCL rendering enabled, but no devices selected.");
    // The count stays at zero because the start gives up before it adds a render thread.
    EXPECT_EQ(rig.driver->getThreadGroup().getNumThreads(), 0);
}

TEST(PoCLGPUDriverTest, AFailingProgramBuildNamesThePlatformAndKeepsTheScene)
{
    // The record goes before the entry points are exchanged, so that the next getGlobalOpenCL
    // makes a new one through the failing set.
    destroyGlobalOpenCL();
    OpenCLEntryPoints failing = linkedOpenCLEntryPoints();
    // Only the program build is replaced; the other calls still reach the linked runtime, so
    // devices are found as usual and the failure comes at this one step. A lambda without captures
    // converts to the plain function pointer needed here.
    failing.clBuildProgram = [](cl_program, cl_uint, const cl_device_id*, const char*,
                                void(CL_CALLBACK*)(cl_program, void*), void*) -> cl_int
    { return CL_BUILD_PROGRAM_FAILURE; };
    setGlobalOpenCLEntryPoints(failing);
    {
        // This reference and the rig live in an inner block, so both are gone before the record is
        // destroyed and the entry points are put back.
        RefPtr<OpenCL> open_cl = getGlobalOpenCL();
        ASSERT_TRUE(open_cl.nonNull());
        OpenCLDevice* device = OpenCLTestSupport::findPoCLDevice(*open_cl);
        ASSERT_NE(device, nullptr);
        GPURig gpu({device});
        LocalDriverRig& rig = *gpu.rig;
        ASSERT_TRUE(buildAndWait(rig));
        const std::vector<std::string> errors = rig.errors();
        ASSERT_EQ(errors.size(), 1u);
        // A find result of 0 means that the message starts with this text; what follows the colon
        // is left open.
        EXPECT_EQ(errors[0].find("Building the OpenCL programs for platform '" +
                                 std::string(OpenCLTestSupport::kPoCLPlatformName) + "' failed: "),
                  0u)
            << errors[0];
        EXPECT_FALSE(has(progressTexts(rig.sink), "Scene built."));
        // The driver goes on, its scene still built.
        EXPECT_EQ(rig.stop(), 0);
        EXPECT_TRUE(rig.driver->getRenderDriver()->isSceneBuilt());
    }
    // The record made through the failing entry points is given up first, so later tests in this
    // process get one made through the linked set.
    destroyGlobalOpenCL();
    setGlobalOpenCLEntryPoints(linkedOpenCLEntryPoints());
}
