// The program cache's key and its build tasks over the fake runtime.

#include "foundation/Exception.h"
#include "renderer/opencl/BuildOpenCLProgramTask.h"
#include "renderer/opencl/OpenCLContext.h"
#include "renderer/opencl/OpenCLDevice.h"
#include "renderer/opencl/OpenCLPlatform.h"
#include "renderer/opencl/OpenCLProgram.h"
#include "tests/renderer/opencl/FakeOpenCL.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace
{

// Two platforms: the first with three devices, two of them alike, the second with one.
class ProgramCacheTest : public testing::Test
{
protected:
    void SetUp() override
    {
        fake.platforms.resize(2);
        fake.platforms[0].vendor = "Vendor A";
        fake.platforms[0].version = "OpenCL 1.2 A";
        fake.platforms[0].devices.resize(3);
        fake.platforms[0].devices[0].name = "Twin";
        fake.platforms[0].devices[1].name = "Other";
        fake.platforms[0].devices[2].name = "Twin";
        fake.platforms[1].vendor = "Vendor B";
        fake.platforms[1].version = "OpenCL 1.2 B";
        fake.platforms[1].devices.resize(1);
        fake.platforms[1].devices[0].name = "Twin";
        cl = fake.makeRecord();
        cl->queryPlatformsAndDevices();
        // The record's order: vendor, then name, alike devices in the runtime's order.
        const std::vector<RefPtr<OpenCLDevice>>& all = cl->getDevices();
        ASSERT_EQ(all.size(), 4u);
        other = all[0];
        twin0 = all[1];
        twin1 = all[2];
        b_twin = all[3];
        ASSERT_EQ(other->name, "Other");
        ASSERT_EQ(twin1->index, 1u);
        ASSERT_EQ(b_twin->vendor_name, "Vendor B");
        context = new OpenCLContext(cl, twin0->platform_id);
    }

    // A task of source and options for devices in the context, run on this thread.
    RefPtr<BuildOpenCLProgramTask> runTask(const std::string& source, const std::string& options,
                                           const std::vector<RefPtr<OpenCLDevice>>& devices)
    {
        RefPtr<BuildOpenCLProgramTask> task = new BuildOpenCLProgramTask();
        task->program_name = "main";
        task->source = source;
        task->options = options;
        task->context = context;
        task->devices = devices;
        task->run(0);
        return task;
    }

    FakeOpenCL::Runtime fake;
    RefPtr<OpenCL> cl;
    RefPtr<OpenCLDevice> other, twin0, twin1, b_twin;
    RefPtr<OpenCLContext> context;
};

uint64_t key(const std::string& source, const std::string& options,
             const std::vector<RefPtr<OpenCLDevice>>& devices)
{
    return ProgramCache::programKey(source, options, devices);
}

TEST_F(ProgramCacheTest, KeyTellsEveryInputApart)
{
    const std::vector<uint64_t> keys = {
        key("src", "-D A", {twin0}),
        key("src", "-D B", {twin0}),
        key("src2", "-D A", {twin0}),
        // Where the source ends and the options begin.
        key("src-", "D A", {twin0}),
        key("", "src-D A", {twin0}),
        // Alike devices are told apart by their index.
        key("src", "-D A", {twin1}),
        key("src", "-D A", {other}),
        key("src", "-D A", {twin0, twin1}),
        key("src", "-D A", {twin0, other}),
        key("src", "-D A", {twin0, twin1, other}),
        // Another platform (its version and vendor).
        key("src", "-D A", {b_twin}),
    };
    EXPECT_EQ(std::set<uint64_t>(keys.begin(), keys.end()).size(), keys.size());

    // Same inputs, same key; the order of the devices does not matter.
    EXPECT_EQ(key("src", "-D A", {twin0}), keys[0]);
    EXPECT_EQ(key("src", "-D A", {twin1, twin0}), keys[7]);
    EXPECT_EQ(key("src", "-D A", {other, twin1, twin0}), keys[9]);
    EXPECT_EQ(key("src", "-D A", {twin1, other, twin0}), keys[9]);
}

TEST_F(ProgramCacheTest, KeyFollowsThePlatformVersionText)
{
    const uint64_t before = key("src", "", {twin0});
    const std::string version = twin0->platform->version;
    twin0->platform->version = version + " (updated driver)";
    EXPECT_NE(key("src", "", {twin0}), before);
    twin0->platform->version = version;
    EXPECT_EQ(key("src", "", {twin0}), before);
}

TEST_F(ProgramCacheTest, NoDevicesIsAnErrorNotACrash)
{
    RefPtr<BuildOpenCLProgramTask> task = runTask("src", "", {});
    EXPECT_EQ(task->error_msg, "No OpenCL device to build the program for");
    EXPECT_TRUE(task->program.isNull());
    EXPECT_EQ(fake.build_calls, 0);
}

TEST_F(ProgramCacheTest, TaskWithoutContextFailsQuietly)
{
    RefPtr<BuildOpenCLProgramTask> task = new BuildOpenCLProgramTask();
    task->source = "src";
    task->devices = {twin0};
    task->run(0);
    EXPECT_EQ(task->error_msg, "No OpenCL context to build the program in");
    EXPECT_TRUE(task->program.isNull());
}

TEST_F(ProgramCacheTest, HitReturnsTheStoredProgramAndAFailureStoresNothing)
{
    RefPtr<BuildOpenCLProgramTask> first = runTask("src", "", {twin0, twin1});
    RefPtr<BuildOpenCLProgramTask> second = runTask("src", "", {twin1, twin0});
    EXPECT_EQ(first->error_msg, "");
    EXPECT_FALSE(first->from_cache);
    EXPECT_TRUE(second->from_cache);
    EXPECT_EQ(second->program, first->program);
    EXPECT_EQ(fake.build_calls, 1);
    EXPECT_EQ(fake.last_build_devices,
              (std::vector<cl_device_id>{twin0->device_id, twin1->device_id}));

    // The compiler's verdict reaches the task, log and all, and the key stays empty.
    fake.build_result = CL_BUILD_PROGRAM_FAILURE;
    fake.platforms[0].devices[0].build_log = "line 3: error\n";
    RefPtr<BuildOpenCLProgramTask> failed = runTask("bad", "", {twin0});
    EXPECT_EQ(failed->error_msg, "clBuildProgram failed: CL_BUILD_PROGRAM_FAILURE");
    EXPECT_EQ(failed->build_log, "line 3: error\n");
    EXPECT_TRUE(failed->program.isNull());
    EXPECT_FALSE(failed->from_cache);
    EXPECT_EQ(context->getProgramCache().programs.count(key("bad", "", {twin0})), 0u);
    EXPECT_EQ(context->getProgramCache().programs.size(), 1u);
    EXPECT_EQ(fake.programs_created - fake.programs_released, 1);

    fake.build_result = CL_SUCCESS;
    EXPECT_EQ(runTask("bad", "", {twin0})->error_msg, "");
    EXPECT_EQ(fake.build_calls, 3);
}

// Whatever ends a build ends up in the task's error text, and nothing is stored.
TEST_F(ProgramCacheTest, EveryExceptionOfTheBuildIsKept)
{
    fake.build_throws_bad_alloc = true;
    RefPtr<BuildOpenCLProgramTask> task = runTask("src", "", {twin0});
    EXPECT_EQ(task->error_msg, "Memory allocation failure.");
    EXPECT_TRUE(task->program.isNull());
    EXPECT_TRUE(context->getProgramCache().programs.empty());
    // The program object made before the build threw is released.
    EXPECT_EQ(fake.programs_created, fake.programs_released);

    fake.build_throws_bad_alloc = false;
    fake.failing_calls["clCreateProgramWithSource"] = CL_OUT_OF_HOST_MEMORY;
    EXPECT_EQ(runTask("src", "", {twin0})->error_msg,
              "clCreateProgramWithSource failed: CL_OUT_OF_HOST_MEMORY");
}

} // namespace
