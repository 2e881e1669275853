// The local driver's GPU build on a machine without OpenCL, as the host sees it (the runtime that
// the drivers' environment chooses runs in a child process), and the process's OpenCL record
// given up by the last shut-down of the process globals.

#include "driver/AppSettings.h"
#include "driver/ProcessGlobals.h"
#include "renderer/geometry/EmbreeAccel.h"
#include "renderer/opencl/OpenCL.h"
#include "renderer/opencl/OpenCLDevice.h"
#include "renderer/opencl/OpenCLErrors.h"
#include "tests/driver/LocalDriverRig.h"
#include "tests/renderer/opencl/FakeOpenCL.h"
#include "tests/renderer/opencl/OpenCLTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{

using localdriver::LocalDriverRig;

std::string gpuBox()
{
    return driverrig::replaced(localdriver::smallBox(16), "<width>16</width>",
                               "<gpu>true</gpu><width>16</width>");
}

// settings.xml in the rig's application-data folder selecting these devices of the record.
void selectDevices(const std::string& app_data_dir, const std::vector<OpenCLDevice*>& devices)
{
    AppSettings settings =
        AppSettings::load(PlatformUtils::getResourceDirectoryPath(), app_data_dir);
    settings.selected_opencl_devices.clear();
    for (const OpenCLDevice* device : devices)
    {
        Vestra::OpenCLDeviceInfo info;
        info.device_name = Vestra::String(device->name);
        info.vendor_name = Vestra::String(device->vendor_name);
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
    ExternalTool::ScratchDir scratch;
    std::unique_ptr<LocalDriverRig> rig;
};

// Builds the rig's scene and waits until the build has ended, well or not.
bool buildAndWait(LocalDriverRig& rig)
{
    rig.start();
    rig.post(new BuildSceneMessage(rig.root));
    for (int i = 0; i < 600; ++i)
    {
        const std::vector<std::string> texts = progressTexts(rig.sink);
        if (has(texts, "Scene built.") || !rig.errors().empty())
            return true;
        rig.sink.waitFor<ThreadMessage>(rig.sink.ofType<ThreadMessage>().size() + 1, 0.1);
    }
    return false;
}

} // namespace

TEST(GPUDriverTest, WithoutOpenCLTheBuildSaysSoAndNeverThatTheSceneIsBuilt)
{
    if (OpenCLTestSupport::isChildRun())
    {
        destroyGlobalOpenCL();
        GPURig gpu({});
        LocalDriverRig& rig = *gpu.rig;
        ASSERT_TRUE(buildAndWait(rig));
        EXPECT_EQ(rig.errors(), std::vector<std::string>{"OpenCL could not be initialised."});
        EXPECT_FALSE(has(progressTexts(rig.sink), "Scene built."));
        EXPECT_EQ(rig.stop(), 0);
        return;
    }
    ExternalTool::ScratchDir no_drivers;
    EXPECT_TRUE(OpenCLTestSupport::passesInChild(
        "GPUDriverTest.WithoutOpenCLTheBuildSaysSoAndNeverThatTheSceneIsBuilt",
        {{"OCL_ICD_VENDORS", no_drivers.path()}}));
}

// The next start after the last shut-down enumerates the devices afresh (a driver installed
// meanwhile is found); a shut-down that is not the last keeps the record.
TEST(GPUDriverTest, TheLastShutDownOfTheProcessGlobalsGivesUpTheOpenCLRecord)
{
    const std::string resources = PlatformUtils::getResourceDirectoryPath();
    ASSERT_EQ(getGlobalsInitCount(), 0);
    if (EmbreeAccel::hasDevice())
        EmbreeAccel::releaseDevice();
    FakeOpenCL::GlobalRuntime runtime;
    initialiseGlobals(resources);
    const RefPtr<OpenCL> first = getGlobalOpenCL();
    ASSERT_TRUE(first.nonNull());
    initialiseGlobals(resources);
    shutdownGlobals();
    EXPECT_EQ(getGlobalOpenCL(), first);
    shutdownGlobals();
    const RefPtr<OpenCL> second = getGlobalOpenCL();
    ASSERT_TRUE(second.nonNull());
    EXPECT_NE(second, first);
}
