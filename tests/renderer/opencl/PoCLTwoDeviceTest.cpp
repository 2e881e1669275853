// The program cache with two devices of one platform: PoCL shows two alike CPU devices when
// POCL_DEVICES names its pthread driver twice. PoCL reads that when it loads, so the test runs
// itself again in a child process with it set.

#include "renderer/opencl/BuildOpenCLProgramTask.h"
#include "renderer/opencl/OpenCLCommandQueue.h"
#include "renderer/opencl/OpenCLContext.h"
#include "renderer/opencl/OpenCLDevice.h"
#include "renderer/opencl/OpenCLKernel.h"
#include "renderer/opencl/OpenCLPlatform.h"
#include "renderer/opencl/OpenCLProgram.h"
#include "tests/renderer/opencl/OpenCLTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using OpenCLTestSupport::CheckedBuffer;

// A program built for one device is not handed out for two, whichever the order of the two; the
// program for both launches on each.
void checkProgramsPerDeviceSet()
{
    RefPtr<OpenCL> cl = OpenCLTestSupport::enumeratePoCL(OpenCLTestSupport::countingEntryPoints());
    ASSERT_TRUE(cl.nonNull());
    std::vector<RefPtr<OpenCLDevice>> pocl;
    for (const RefPtr<OpenCLDevice>& d : cl->getDevices())
        if (d->platform->name == OpenCLTestSupport::kPoCLPlatformName)
            pocl.push_back(d);
    ASSERT_EQ(pocl.size(), 2u);
    const RefPtr<OpenCLDevice> a = pocl[0], b = pocl[1];
    ASSERT_EQ(a->name, b->name);
    ASSERT_EQ(a->index, 0u);
    ASSERT_EQ(b->index, 1u);
    RefPtr<OpenCLContext> context = new OpenCLContext(cl, a->platform_id);

    auto run = [&](const std::vector<RefPtr<OpenCLDevice>>& devices)
    {
        RefPtr<BuildOpenCLProgramTask> task = new BuildOpenCLProgramTask();
        task->program_name = "main";
        task->source = OpenCLTestSupport::kIdsKernelSource;
        task->context = context;
        task->devices = devices;
        task->run(0);
        EXPECT_EQ(task->error_msg, "");
        return task;
    };
    const int calls_at_start = OpenCLTestSupport::pocl_build_calls;
    RefPtr<BuildOpenCLProgramTask> for_a = run({a});
    RefPtr<BuildOpenCLProgramTask> for_both = run({a, b});
    EXPECT_EQ(OpenCLTestSupport::pocl_build_calls - calls_at_start, 2);
    EXPECT_FALSE(for_both->from_cache);
    ASSERT_TRUE(for_both->program.nonNull());
    EXPECT_NE(for_both->program->getHandle(), for_a->program->getHandle());
    RefPtr<BuildOpenCLProgramTask> reversed = run({b, a});
    EXPECT_TRUE(reversed->from_cache);
    EXPECT_EQ(reversed->program, for_both->program);
    EXPECT_EQ(OpenCLTestSupport::pocl_build_calls - calls_at_start, 2);

    for (const RefPtr<OpenCLDevice>& device : {b, a})
    {
        SCOPED_TRACE(device->index);
        RefPtr<OpenCLCommandQueue> queue =
            new OpenCLCommandQueue(context, device->device_id, false);
        OpenCLKernel kernel(*for_both->program, "ids", device->device_id, false);
        const size_t size = 1000;
        CheckedBuffer out(*cl, context->getHandle(), size, 0xFFFFFFFFu);
        CheckedBuffer hits(*cl, context->getHandle(), size, 0);
        kernel.appendArgBuffer(out.get());
        kernel.appendArgBuffer(hits.get());
        kernel.launchKernel(queue->getCommandQueue(), size);
        const std::vector<uint32_t> ids = out.read(queue->getCommandQueue());
        const std::vector<uint32_t> counts = hits.read(queue->getCommandQueue());
        for (size_t i = 0; i < size; ++i)
            ASSERT_TRUE(ids[i] == i && counts[i] == 1) << i;
    }
}

TEST(PoCLTwoDeviceTest, ProgramsAreKeptPerDeviceSet)
{
    if (OpenCLTestSupport::isChildRun())
    {
        checkProgramsPerDeviceSet();
        return;
    }
    EXPECT_TRUE(OpenCLTestSupport::passesInChild("PoCLTwoDeviceTest.ProgramsAreKeptPerDeviceSet",
                                                 {{"POCL_DEVICES", "pthread pthread"}}));
}

} // namespace
