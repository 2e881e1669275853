/*
 * Checks what getGlobalOpenCL and destroyGlobalOpenCL do when several threads call them at once,
 * and that programs can be built in parallel in one context. The workers wait at a gate, which
 * opens after the last of them is started, and they are joined before the main thread compares
 * results. Workers that produce results write to their own slot of a vector sized beforehand, so
 * they need no lock. The fixture's tests run on a fake runtime that counts platform enumerations,
 * while the last test uses the installed PoCL and so clears the global record before and after
 * itself.
 */
#include "foundation/Exception.h"
#include "renderer/opencl/OpenCL.h"
#include "renderer/opencl/OpenCLContext.h"
#include "renderer/opencl/OpenCLDevice.h"
#include "renderer/opencl/OpenCLProgram.h"
#include "tests/foundation/ThreadTestUtils.h"
#include "tests/renderer/opencl/FakeOpenCL.h"
#include "tests/renderer/opencl/OpenCLTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace
{

using ThreadTestUtils::Gate;

// Calls getGlobalOpenCL on threads that all start at once, and returns what each got.
std::vector<RefPtr<OpenCL>> getGlobalOpenCLAtOnce(size_t threads)
{
    // Full size from the start: each worker assigns only its own element, and the vector does not
    // reallocate under the others.
    std::vector<RefPtr<OpenCL>> records(threads);
    Gate start;
    std::vector<std::thread> workers;
    for (size_t i = 0; i < threads; ++i)
        workers.emplace_back(
            [&, i]
            {
                start.wait();
                records[i] = getGlobalOpenCL();
            });
    start.open();
    for (std::thread& t : workers)
        t.join();
    return records;
}

class OpenCLGlobalThreadTest : public testing::Test
{
protected:
    // Long enough for the other threads to reach the mutex while the first enumerates.
    void SetUp() override { fake.platform_ids_delay_ms = 50; }

    FakeOpenCL::GlobalRuntime fake;
};

TEST_F(OpenCLGlobalThreadTest, ThreadsAskingAtOnceGetOneRecordAndOneEnumeration)
{
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE(round);
        // Each round starts without a record, so the counter must restart too; otherwise round 1
        // would end at 2.
        fake.platform_ids_calls = 0;
        const std::vector<RefPtr<OpenCL>> records = getGlobalOpenCLAtOnce(4);
        ASSERT_TRUE(records[0].nonNull());
        for (const RefPtr<OpenCL>& r : records)
            EXPECT_EQ(r, records[0]);
        EXPECT_EQ(fake.platform_ids_calls, 1);
        // Drops the global record so that the next round enumerates again. With the record left in
        // place the next count would stay 0.
        destroyGlobalOpenCL();
    }
}

TEST_F(OpenCLGlobalThreadTest, ThreadsAskingAtOnceShareOneFailure)
{
    fake.platform_ids_result = CL_OUT_OF_RESOURCES;
    for (const RefPtr<OpenCL>& r : getGlobalOpenCLAtOnce(4))
        EXPECT_TRUE(r.isNull());
    // One call for four null results means that the threads queued behind the first took over its
    // failure instead of retrying.
    EXPECT_EQ(fake.platform_ids_calls, 1);
}

TEST_F(OpenCLGlobalThreadTest, DestroyWhileOtherThreadsUseTheRecord)
{
    // Users keep their record through a concurrent shut-down; new users get a new one.
    RefPtr<OpenCL> first = getGlobalOpenCL();
    ASSERT_TRUE(first.nonNull());
    // The record may be made anew after each of the 50 destructions; at 50 ms apiece that could
    // add 2.5 s.
    fake.platform_ids_delay_ms = 0;
    Gate start;
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i)
        workers.emplace_back(
            [&]
            {
                start.wait();
                for (int k = 0; k < 200; ++k)
                {
                    // The local reference keeps this record alive while its devices are read, even
                    // if the destroying thread drops the global one in between.
                    RefPtr<OpenCL> cl = getGlobalOpenCL();
                    // A failed ASSERT returns from the lambda, so it ends this worker and not the
                    // test.
                    ASSERT_TRUE(cl.nonNull());
                    EXPECT_EQ(cl->getDevices().size(), 1u);
                }
            });
    workers.emplace_back(
        [&]
        {
            start.wait();
            for (int k = 0; k < 50; ++k)
                destroyGlobalOpenCL();
        });
    start.open();
    for (std::thread& t : workers)
        t.join();
    EXPECT_EQ(first->getDevices().size(), 1u);
    // The joined workers have dropped their references and the global one went with the first
    // destruction, which leaves only this variable.
    EXPECT_EQ(first->getRefCount(), 1);
}

// The installed PoCL behind the process-wide record, from several threads: one record, and
// programs built at once in one context.
TEST(PoCLThreadTest, ThreadsShareTheRecordAndBuildInOneContextAtOnce)
{
    destroyGlobalOpenCL();
    const std::vector<RefPtr<OpenCL>> records = getGlobalOpenCLAtOnce(4);
    ASSERT_TRUE(records[0].nonNull());
    for (const RefPtr<OpenCL>& r : records)
        EXPECT_EQ(r, records[0]);
    OpenCL& cl = *records[0];
    OpenCLDevice* device = OpenCLTestSupport::findPoCLDevice(cl);
    ASSERT_NE(device, nullptr);
    RefPtr<OpenCLContext> context = new OpenCLContext(records[0], device->platform_id);

    const int threads = 3;
    std::vector<std::vector<int32_t>> results(threads);
    std::vector<std::string> errors(threads);
    Gate start;
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i)
        workers.emplace_back(
            [&, i]
            {
                start.wait();
                // An exception leaving a thread's function would end the whole process, so its
                // message is kept for the main thread to report.
                try
                {
                    // Distinct sources, so that each thread compiles its own.
                    const std::string source = std::string(OpenCLTestSupport::kTwiceKernelSource) +
                                               "// thread " + std::to_string(i) + "\n";
                    std::string log;
                    RefPtr<OpenCLProgram> program =
                        buildOpenCLProgram(cl, source, context->getHandle(), {device}, "", log);
                    results[i] =
                        OpenCLTestSupport::runTwiceKernel(cl, *context, *program, *device, 64);
                }
                catch (const Vestra::Exception& e)
                {
                    errors[i] = e.what();
                }
            });
    start.open();
    for (std::thread& t : workers)
        t.join();
    std::vector<int32_t> expected;
    for (int32_t i = 0; i < 64; ++i)
        expected.push_back(2 * i);
    for (int i = 0; i < threads; ++i)
    {
        // An empty string means that the worker reached its result without an exception; otherwise
        // the message shows up here beside the missing values.
        EXPECT_EQ(errors[i], "");
        EXPECT_EQ(results[i], expected);
    }
    context.setNull();
    destroyGlobalOpenCL();
}

} // namespace
