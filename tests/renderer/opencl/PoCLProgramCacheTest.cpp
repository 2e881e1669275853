// Program build tasks and the program cache on the installed PoCL device, one task at a time.

#include "foundation/BuildProgressMessage.h"
#include "renderer/opencl/BuildOpenCLProgramTask.h"
#include "renderer/opencl/OpenCLContext.h"
#include "renderer/opencl/OpenCLDevice.h"
#include "renderer/opencl/OpenCLProgram.h"
#include "tests/renderer/opencl/OpenCLTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace
{

// Runs single build tasks on a real device and checks both what each task reports and what its
// context's program cache then holds. makeTask only fills a task in; runTask also runs it and
// expects no error, so tests that expect a failure or set the progress fields call makeTask and
// run the task themselves. Tasks affect one another through the context they are given, whose
// cache decides whether a later one compiles. buildCalls() counts the real compiles, which checks
// from_cache against something other than the task's own word.
class PoCLProgramCacheTest : public OpenCLTestSupport::PoCLTest
{
protected:
    RefPtr<BuildOpenCLProgramTask> makeTask(const RefPtr<OpenCLContext>& in,
                                            const std::string& source, const std::string& options)
    {
        RefPtr<BuildOpenCLProgramTask> task = new BuildOpenCLProgramTask();
        task->program_name = "main";
        task->source = source;
        task->options = options;
        task->context = in;
        task->devices = {device};
        task->num_programs = 1;
        return task;
    }

    RefPtr<BuildOpenCLProgramTask> runTask(const RefPtr<OpenCLContext>& in,
                                           const std::string& source, const std::string& options)
    {
        RefPtr<BuildOpenCLProgramTask> task = makeTask(in, source, options);
        task->run(0);
        // This must be an EXPECT, because an ASSERT cannot be used in a function that returns a
        // value. After a failed build the test therefore goes on, and the caller has to check
        // program before using it.
        EXPECT_EQ(task->error_msg, "");
        return task;
    }
};

TEST_F(PoCLProgramCacheTest, SameProgramTwiceInOneContextCompilesOnce)
{
    const std::string source = OpenCLTestSupport::kTwiceKernelSource;
    RefPtr<BuildOpenCLProgramTask> first = runTask(context, source, "-D X=1");
    RefPtr<BuildOpenCLProgramTask> second = runTask(context, source, "-D X=1");
    EXPECT_EQ(buildCalls(), 1);
    ASSERT_TRUE(first->program.nonNull());
    EXPECT_FALSE(first->from_cache);
    EXPECT_TRUE(second->from_cache);
    // Equal handles show that the very same program object came back, not an equal one built
    // again.
    EXPECT_EQ(second->program->getHandle(), first->program->getHandle());
    EXPECT_GT(first->build_time, 0.0);
    // A cache hit may be too quick to measure, so zero is allowed here but not for the real
    // compile.
    EXPECT_GE(second->build_time, 0.0);
    EXPECT_EQ(first->build_log, "");

    // One character of the options changed is another program.
    RefPtr<BuildOpenCLProgramTask> third = runTask(context, source, "-D X=2");
    EXPECT_EQ(buildCalls(), 2);
    EXPECT_FALSE(third->from_cache);
    EXPECT_NE(third->program->getHandle(), first->program->getHandle());
    // The two entries are for X=1 and X=2; the hit in between added none.
    EXPECT_EQ(context->getProgramCache().programs.size(), 2u);

    // What came from the cache runs.
    const std::vector<int32_t> out =
        OpenCLTestSupport::runTwiceKernel(*cl, *context, *second->program, *device, 5);
    EXPECT_EQ(out, (std::vector<int32_t>{0, 2, 4, 6, 8}));
}

TEST_F(PoCLProgramCacheTest, TwoContextsOfOnePlatformNeverShare)
{
    // Platform, device, source and options all match those of the fixture's context, so only the
    // separate caches can keep the two programs apart. A program belongs to the context it was
    // created in and could not be used in the other.
    RefPtr<OpenCLContext> another = new OpenCLContext(cl, device->platform_id);
    RefPtr<BuildOpenCLProgramTask> first =
        runTask(context, OpenCLTestSupport::kTwiceKernelSource, "");
    RefPtr<BuildOpenCLProgramTask> second =
        runTask(another, OpenCLTestSupport::kTwiceKernelSource, "");
    EXPECT_EQ(buildCalls(), 2);
    EXPECT_FALSE(second->from_cache);
    EXPECT_NE(second->program->getHandle(), first->program->getHandle());
}

TEST_F(PoCLProgramCacheTest, SyntaxErrorLeavesNoProgramAndIsCompiledAgainLater)
{
    // The second attempt shows that a failure is not remembered: the build count is 1 after the
    // first and 2 after the second.
    for (int attempt = 1; attempt <= 2; ++attempt)
    {
        SCOPED_TRACE(attempt);
        RefPtr<BuildOpenCLProgramTask> task =
            makeTask(context, OpenCLTestSupport::kSyntaxErrorSource, "");
        task->run(0);
        EXPECT_TRUE(task->program.isNull());
        EXPECT_FALSE(task->from_cache);
        EXPECT_EQ(task->error_msg, "clBuildProgram failed: CL_BUILD_PROGRAM_FAILURE");
        EXPECT_TRUE(OpenCLTestSupport::isSyntaxErrorLog(task->build_log, *device))
            << task->build_log;
        EXPECT_TRUE(context->getProgramCache().programs.empty());
        EXPECT_EQ(buildCalls(), attempt);
    }
}

// Progress is reported only with both a counter and a sink; the results are there either way.
TEST_F(PoCLProgramCacheTest, ProgressNeedsBothCounterAndSink)
{
    struct Case
    {
        const char* what;
        bool counter;
        bool sink;
        size_t messages;
    };
    const Case cases[] = {
        {"neither", false, false, 0},
        {"counter only", true, false, 0},
        {"sink only", false, true, 0},
        {"both", true, true, 1},
    };
    int round = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::atomic<uint64_t> done{5};
        OpenCLTestSupport::CollectingSink sink;
        // A new program each time, so that every case compiles.
        RefPtr<BuildOpenCLProgramTask> task = makeTask(
            context, OpenCLTestSupport::kTwiceKernelSource, "-D ROUND=" + std::to_string(round++));
        task->num_programs = 8;
        task->num_done = c.counter ? &done : nullptr;
        task->message_sink = c.sink ? &sink : nullptr;
        task->run(0);
        EXPECT_EQ(task->error_msg, "");
        EXPECT_TRUE(task->program.nonNull());
        EXPECT_FALSE(task->from_cache);
        EXPECT_GT(task->build_time, 0.0);
        ASSERT_EQ(sink.messages().size(), c.messages);
        // The counter alone is not advanced: it stays at 5 unless a sink is set too, and then goes
        // to 6, the number the message shows.
        EXPECT_EQ(done, c.messages == 1 ? 6u : 5u);
        if (c.messages == 1)
        {
            // The cast gives null for any other kind of message, which is checked before the
            // fields are read.
            const auto* m =
                dynamic_cast<const BuildProgressMessage*>(sink.messages()[0].getPointer());
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(m->text, "Building OpenCL programs (6 / 8 done)");
            // (6 x 0.1) / 8 + 0.9 in float arithmetic: one unit in the last place below 0.975f.
            EXPECT_EQ(m->progress, static_cast<double>(0x1.f33332p-1f));
        }
    }
}

} // namespace
