// Program build tasks side by side on a TaskManager: progress, the cache under concurrent
// builds, and a worker that outlives a failed build.

#include "foundation/BuildProgressMessage.h"
#include "foundation/TaskManager.h"
#include "renderer/opencl/BuildOpenCLProgramTask.h"
#include "renderer/opencl/OpenCLCommandQueue.h"
#include "renderer/opencl/OpenCLContext.h"
#include "renderer/opencl/OpenCLDevice.h"
#include "renderer/opencl/OpenCLKernel.h"
#include "renderer/opencl/OpenCLProgram.h"
#include "tests/renderer/opencl/FakeOpenCL.h"
#include "tests/renderer/opencl/OpenCLTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace
{

using OpenCLTestSupport::CheckedBuffer;

class PoCLBuildTasksThreadTest : public OpenCLTestSupport::PoCLTest
{
protected:
    RefPtr<BuildOpenCLProgramTask> makeTask(const std::string& name, const std::string& source,
                                            const std::string& options)
    {
        RefPtr<BuildOpenCLProgramTask> task = new BuildOpenCLProgramTask();
        task->program_name = name;
        task->source = source;
        task->options = options;
        task->context = context;
        task->devices = {device};
        return task;
    }

    // Runs the kernel "marker" of program over count items and returns what it wrote.
    std::vector<uint32_t> runMarker(const OpenCLProgram& program, size_t count)
    {
        RefPtr<OpenCLCommandQueue> queue =
            new OpenCLCommandQueue(context, device->device_id, false);
        OpenCLKernel kernel(program, "marker", device->device_id, false);
        CheckedBuffer out(*cl, context->getHandle(), count, 0xFFFFFFFFu);
        kernel.appendArgBuffer(out.get());
        kernel.launchKernel(queue->getCommandQueue(), count);
        return out.read(queue->getCommandQueue());
    }
};

// Three programs of one build on two workers: one message each, with the float32 fractions of
// n = 1, 2, 3 of 3 and the texts of n = 1, 2, 3, in whatever order the builds finish.
TEST_F(PoCLBuildTasksThreadTest, ThreeTasksOfOneBuildReportOnceEach)
{
    OpenCLTestSupport::CollectingSink sink;
    std::atomic<uint64_t> num_done{0};
    std::vector<RefPtr<BuildOpenCLProgramTask>> tasks;
    {
        TaskManager task_manager("build", 2);
        const char* const names[] = {"main", "generic diffuse", "generic phong"};
        for (int i = 0; i < 3; ++i)
        {
            RefPtr<BuildOpenCLProgramTask> task = makeTask(
                names[i], OpenCLTestSupport::kMarkerKernelSource, "-D MARKER=" + std::to_string(i));
            task->message_sink = &sink;
            task->num_done = &num_done;
            task->num_programs = 3;
            tasks.push_back(task);
            task_manager.addTask(task);
        }
        task_manager.waitForTasksToComplete();
    }
    EXPECT_EQ(num_done, 3u);
    for (const RefPtr<BuildOpenCLProgramTask>& task : tasks)
    {
        EXPECT_EQ(task->error_msg, "");
        EXPECT_TRUE(task->program.nonNull());
        EXPECT_FALSE(task->from_cache);
        EXPECT_GT(task->build_time, 0.0);
    }

    const std::vector<RefPtr<ThreadMessage>> messages = sink.messages();
    ASSERT_EQ(messages.size(), 3u);
    std::map<std::string, double> progress_of_text;
    for (const RefPtr<ThreadMessage>& m : messages)
    {
        const auto* progress = dynamic_cast<const BuildProgressMessage*>(m.getPointer());
        ASSERT_NE(progress, nullptr);
        progress_of_text[progress->text] = progress->progress;
    }
    // (n x 0.1) / 3 + 0.9 in float arithmetic.
    const std::map<std::string, double> expected = {
        {"Building OpenCL programs (1 / 3 done)", static_cast<double>(0x1.dddddep-1f)},
        {"Building OpenCL programs (2 / 3 done)", static_cast<double>(0x1.eeeeeep-1f)},
        {"Building OpenCL programs (3 / 3 done)", 1.0},
    };
    EXPECT_EQ(progress_of_text, expected);
}

// Sixteen tasks over four keys at once: every task gets a program of its own key, from the cache
// only what a build of that key stored, and the compiler runs once per task that did not hit.
TEST_F(PoCLBuildTasksThreadTest, ConcurrentBuildsOfFewKeysShareTheCache)
{
    const int kKeys = 4;
    const int kTasks = 16;
    std::vector<RefPtr<BuildOpenCLProgramTask>> tasks;
    {
        TaskManager task_manager("build", 4);
        for (int i = 0; i < kTasks; ++i)
        {
            // The marker differs from the key's number, so that a kernel of the wrong key shows.
            RefPtr<BuildOpenCLProgramTask> task =
                makeTask("main", OpenCLTestSupport::kMarkerKernelSource,
                         "-D MARKER=" + std::to_string(100 + i % kKeys));
            tasks.push_back(task);
        }
        std::vector<RefPtr<Vestra::Task>> all(tasks.begin(), tasks.end());
        task_manager.addTasks(all.data(), all.size());
        task_manager.waitForTasksToComplete();
    }

    std::map<int, std::set<const OpenCLProgram*>> built; // per key
    int misses = 0;
    for (int i = 0; i < kTasks; ++i)
    {
        ASSERT_EQ(tasks[i]->error_msg, "");
        ASSERT_TRUE(tasks[i]->program.nonNull());
        if (!tasks[i]->from_cache)
        {
            built[i % kKeys].insert(tasks[i]->program.getPointer());
            ++misses;
        }
    }
    EXPECT_EQ(buildCalls(), misses);
    EXPECT_GE(misses, kKeys);
    EXPECT_LE(misses, kTasks);
    for (int i = 0; i < kTasks; ++i)
    {
        SCOPED_TRACE(i);
        if (tasks[i]->from_cache)
        {
            EXPECT_EQ(built[i % kKeys].count(tasks[i]->program.getPointer()), 1u);
        }
        const std::vector<uint32_t> out = runMarker(*tasks[i]->program, 16);
        EXPECT_EQ(out, std::vector<uint32_t>(16, 100 + i % kKeys));
    }
    // The cache keeps one program per key, one that a build of that key made.
    const ProgramCache& cache = context->getProgramCache();
    ASSERT_EQ(cache.programs.size(), size_t(kKeys));
    std::set<const OpenCLProgram*> all_built;
    for (const auto& key_programs : built)
        all_built.insert(key_programs.second.begin(), key_programs.second.end());
    for (const auto& entry : cache.programs)
        EXPECT_EQ(all_built.count(entry.second.getPointer()), 1u);
}

// A build that throws std::bad_alloc fails its own task only: the one worker lives on and runs the
// next task.
TEST(OpenCLBuildTaskThreadTest, BadAllocFailsTheTaskAndTheWorkerRunsTheNext)
{
    FakeOpenCL::Runtime fake;
    fake.platforms.resize(1);
    fake.platforms[0].devices.resize(1);
    RefPtr<OpenCL> cl = fake.makeRecord();
    cl->queryPlatformsAndDevices();
    RefPtr<OpenCLContext> context = new OpenCLContext(cl, cl->getDevices()[0]->platform_id);

    auto makeTask = [&](const std::string& source)
    {
        RefPtr<BuildOpenCLProgramTask> task = new BuildOpenCLProgramTask();
        task->source = source;
        task->context = context;
        task->devices = cl->getDevices();
        return task;
    };
    TaskManager task_manager("build", 1);
    fake.build_throws_bad_alloc = true;
    RefPtr<BuildOpenCLProgramTask> failing = makeTask("first");
    // The task keeps the failure: nothing reaches the worker, which would print it.
    testing::internal::CaptureStderr();
    task_manager.addTask(failing);
    task_manager.waitForTasksToComplete();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(failing->error_msg, "Memory allocation failure.");
    EXPECT_TRUE(failing->program.isNull());

    fake.build_throws_bad_alloc = false;
    RefPtr<BuildOpenCLProgramTask> next = makeTask("second");
    task_manager.addTask(next);
    task_manager.waitForTasksToComplete();
    EXPECT_EQ(next->error_msg, "");
    EXPECT_TRUE(next->program.nonNull());
    EXPECT_EQ(fake.build_calls, 2);
    EXPECT_EQ(task_manager.getNumThreads(), 1u);
}

} // namespace
