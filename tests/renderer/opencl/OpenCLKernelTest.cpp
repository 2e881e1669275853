// Command queues and kernels over the fake runtime: what reaches the runtime, every failure's
// message, and what a failure leaves behind.

#include "foundation/Exception.h"
#include "renderer/opencl/OpenCLCommandQueue.h"
#include "renderer/opencl/OpenCLContext.h"
#include "renderer/opencl/OpenCLDevice.h"
#include "renderer/opencl/OpenCLKernel.h"
#include "renderer/opencl/OpenCLProgram.h"
#include "tests/renderer/opencl/FakeOpenCL.h"
#include "tests/renderer/opencl/OpenCLTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace
{

using OpenCLTestSupport::errorOf;

// Gives each test one fake platform with one device, a context on it and a built program. The
// program has a single kernel, "k", with four arguments, so indices 0 to 3 are accepted and 4 is
// the first one refused.
class OpenCLKernelTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The platform and its device must exist before the query below, because getDevices()[0]
        // is then read without a check.
        fake.platforms.resize(1);
        fake.platforms[0].devices.resize(1);
        fake.kernels = {{"k", 4}};
        cl = fake.makeRecord();
        cl->queryPlatformsAndDevices();
        device = cl->getDevices()[0]->device_id;
        context = new OpenCLContext(cl, cl->getDevices()[0]->platform_id);
        std::string log;
        // The source is a mere "x" because the fake runtime does not compile it: the kernels that
        // can be made are those listed in fake.kernels.
        program = buildOpenCLProgram(*cl, "x", context->getHandle(), cl->getDevices(), "", log);
    }

    // Declared first and therefore destroyed last: the program, context and record below release
    // their handles into the fake runtime as they go.
    FakeOpenCL::Runtime fake;
    RefPtr<OpenCL> cl;
    cl_device_id device = nullptr;
    RefPtr<OpenCLContext> context;
    RefPtr<OpenCLProgram> program;
};

TEST_F(OpenCLKernelTest, QueueIsMadeForTheDeviceWithProfilingWhenAsked)
{
    for (const bool profiling : {false, true})
    {
        SCOPED_TRACE(profiling);
        {
            // The inner block ends the queue's life before the created and released counts are
            // compared.
            RefPtr<OpenCLCommandQueue> queue = new OpenCLCommandQueue(context, device, profiling);
            EXPECT_NE(queue->getCommandQueue(), nullptr);
            EXPECT_EQ(queue->getDevice(), device);
            EXPECT_EQ(queue->context, context);
            EXPECT_EQ(fake.last_queue_device, device);
            EXPECT_EQ(fake.last_queue_properties,
                      profiling ? cl_command_queue_properties(CL_QUEUE_PROFILING_ENABLE) : 0u);
        }
        EXPECT_EQ(fake.queues_created, fake.queues_released);
    }
}

TEST_F(OpenCLKernelTest, KernelAsksItsMultipleForTheDevice)
{
    // Differs from 64, the value used when the query fails, so a match shows that the runtime's
    // answer was taken.
    fake.work_group_multiple = 48;
    OpenCLKernel kernel(*program, "k", device, false);
    EXPECT_EQ(kernel.getName(), "k");
    EXPECT_NE(kernel.getKernel(), nullptr);
    EXPECT_EQ(fake.last_work_group_info_device, device);
    EXPECT_EQ(kernel.preferred_work_group_size_multiple, 48u);
    EXPECT_EQ(kernel.next_arg_index, 0u);
    EXPECT_EQ(kernel.total_exec_time, 0.0);
    EXPECT_FALSE(kernel.profiling);
}

// The local size is the smaller of the global size and the multiple, and none (the runtime
// chooses) when that does not divide the global size; the global size is passed as it is.
TEST_F(OpenCLKernelTest, LocalSizeFollowsTheMultipleOrIsLeftToTheRuntime)
{
    // One launch: what the runtime reports for the multiple, the global size asked for, and the
    // local size that should reach the runtime.
    struct Case
    {
        const char* what;
        // Anything but CL_SUCCESS makes the query fail; the multiple of the case is then not seen
        // and 64 applies.
        cl_int query_error;
        size_t multiple;
        size_t global;
        bool has_local;
        // Stays 0 when has_local is false, matching what the fake records for a launch without a
        // local size.
        size_t local;
    };
    // With a multiple of 32, 96 items give min(96, 32) = 32, which divides 96, so 32 is passed.
    // For 33 items the remainder is 1 and no local size is passed. For 10 items the minimum is 10
    // itself, which always divides. A minimum of 0, from no items or from a reported multiple of
    // 0, cannot serve as a divisor and also leaves the choice to the runtime.
    const Case cases[] = {
        {"one item", CL_SUCCESS, 32, 1, true, 1},
        {"fewer items than the multiple", CL_SUCCESS, 32, 10, true, 10},
        {"the multiple", CL_SUCCESS, 32, 32, true, 32},
        {"a multiple of it", CL_SUCCESS, 32, 96, true, 32},
        {"not a multiple", CL_SUCCESS, 32, 33, false, 0},
        {"a prime", CL_SUCCESS, 8, 1000003, false, 0},
        {"no items", CL_SUCCESS, 32, 0, false, 0},
        {"a multiple of 0 from the runtime", CL_SUCCESS, 0, 16, false, 0},
        {"failed query, few items", CL_INVALID_DEVICE, 32, 10, true, 10},
        {"failed query, 64 items", CL_INVALID_DEVICE, 32, 64, true, 64},
        {"failed query, 640 items", CL_INVALID_DEVICE, 32, 640, true, 64},
        {"failed query, not a multiple of 64", CL_INVALID_DEVICE, 32, 100, false, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        fake.work_group_multiple = c.multiple;
        if (c.query_error != CL_SUCCESS)
            fake.failing_calls["clGetKernelWorkGroupInfo"] = c.query_error;
        else
            fake.failing_calls.clear();
        // Made after the failure is set up, because the constructor is what queries the multiple;
        // the launch only uses the stored value.
        OpenCLKernel kernel(*program, "k", device, false);
        EXPECT_EQ(kernel.preferred_work_group_size_multiple,
                  c.query_error != CL_SUCCESS ? 64u : c.multiple);
        // Leaves this case's launch as the only entry, so that launches[0] below is the right one.
        fake.launches.clear();
        RefPtr<OpenCLCommandQueue> queue = new OpenCLCommandQueue(context, device, false);
        // Without profiling there is nothing to measure: the launch returns exactly 0 and asks for
        // no event.
        EXPECT_EQ(kernel.launchKernel(queue->getCommandQueue(), c.global), 0.0);
        ASSERT_EQ(fake.launches.size(), 1u);
        const FakeOpenCL::Runtime::Launch& launch = fake.launches[0];
        EXPECT_EQ(launch.queue, queue->getCommandQueue());
        EXPECT_EQ(launch.kernel, kernel.getKernel());
        EXPECT_EQ(launch.work_dim, 1u);
        EXPECT_FALSE(launch.has_offset);
        EXPECT_EQ(launch.global_size, c.global);
        EXPECT_EQ(launch.has_local_size, c.has_local);
        EXPECT_EQ(launch.local_size, c.local);
        EXPECT_EQ(launch.num_wait_events, 0u);
        EXPECT_FALSE(launch.event_requested);
    }
    EXPECT_EQ(fake.events_created, 0);
}

TEST_F(OpenCLKernelTest, SettersPassIndexSizeAndValue)
{
    OpenCLKernel kernel(*program, "k", device, false);
    // Never dereferenced. All eight bytes differ, so a handle that was cut short or partly copied
    // would not compare equal.
    const cl_mem buffer = reinterpret_cast<cl_mem>(uintptr_t(0x1122334455667788));
    kernel.setKernelArgUInt(0, 0xdeadbeefu);
    kernel.setKernelArgInt(1, -2);
    kernel.setKernelArgFloat(2, 1.5f);
    kernel.setKernelArgBuffer(3, buffer);

    // The fake keeps each argument as raw bytes, so the expected values are turned into bytes as
    // well. This also tells -2 as a signed integer from the same number passed as a float.
    auto bytesOf = [](const auto& v)
    {
        std::vector<unsigned char> b(sizeof(v));
        std::memcpy(b.data(), &v, sizeof(v));
        return b;
    };
    // Stops here on a wrong count, since the loop below indexes all four entries.
    ASSERT_EQ(fake.args_set.size(), 4u);
    const std::vector<std::vector<unsigned char>> values = {
        bytesOf(uint32_t(0xdeadbeefu)), bytesOf(int32_t(-2)), bytesOf(1.5f), bytesOf(buffer)};
    const size_t sizes[] = {4, 4, 4, 8};
    for (cl_uint i = 0; i < 4; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(fake.args_set[i].kernel, kernel.getKernel());
        EXPECT_EQ(fake.args_set[i].index, i);
        EXPECT_EQ(fake.args_set[i].size, sizes[i]);
        EXPECT_EQ(fake.args_set[i].value, values[i]);
    }
    // The setters leave the append index alone.
    EXPECT_EQ(kernel.next_arg_index, 0u);
}

TEST_F(OpenCLKernelTest, AppendsSetConsecutiveIndicesFromTheAppendIndex)
{
    OpenCLKernel kernel(*program, "k", device, false);
    const cl_mem buffer = reinterpret_cast<cl_mem>(uintptr_t(0x40));
    // Starts at 1 to show that appending continues from the field's current value: the three
    // appends use 1, 2 and 3 and leave 4.
    kernel.next_arg_index = 1;
    kernel.appendArgInt(7);
    kernel.appendArgBuffer(buffer);
    kernel.appendArgInt(-7);
    EXPECT_EQ(kernel.next_arg_index, 4u);
    ASSERT_EQ(fake.args_set.size(), 3u);
    EXPECT_EQ(fake.args_set[0].index, 1u);
    EXPECT_EQ(fake.args_set[0].size, 4u);
    EXPECT_EQ(fake.args_set[1].index, 2u);
    EXPECT_EQ(fake.args_set[1].size, 8u);
    EXPECT_EQ(fake.args_set[2].index, 3u);

    // A failed append leaves the index where it was.
    EXPECT_EQ(errorOf([&] { kernel.appendArgInt(1); }),
              "Failed to set kernel arg for kernel 'k', index 4: CL_INVALID_ARG_INDEX");
    EXPECT_EQ(kernel.next_arg_index, 4u);
}

TEST_F(OpenCLKernelTest, ProfiledLaunchWaitsMeasuresAndReleasesItsEvent)
{
    // Profiling times are in nanoseconds and the result is in seconds: 2501000 - 1000 = 2500000
    // ns, or 0.0025 s. The start is not 0, so a result taken from the end time alone would be
    // wrong.
    fake.profiling_start = 1000;
    fake.profiling_end = 2501000;
    RefPtr<OpenCLCommandQueue> queue = new OpenCLCommandQueue(context, device, true);
    OpenCLKernel kernel(*program, "k", device, true);
    EXPECT_DOUBLE_EQ(kernel.launchKernel(queue->getCommandQueue(), 64), 0.0025);
    // The second launch takes 1001000 - 1000 = 1000000 ns, or 0.001 s. The return value covers
    // that launch alone, while total_exec_time adds up both to 0.0035.
    fake.profiling_end = 1001000;
    EXPECT_DOUBLE_EQ(kernel.launchKernel(queue->getCommandQueue(), 64), 0.001);
    EXPECT_DOUBLE_EQ(kernel.total_exec_time, 0.0035);
    ASSERT_EQ(fake.launches.size(), 2u);
    EXPECT_TRUE(fake.launches[0].event_requested);
    EXPECT_EQ(fake.events_created, 2);
    // Each profiled launch owns one event and has to release it before returning, or a long run
    // would pile them up.
    EXPECT_EQ(fake.events_released, 2);
}

// Every failing call of a queue or a kernel, with its message; no failure leaves an event behind
// or adds to the measured time.
TEST_F(OpenCLKernelTest, EveryFailureGivesItsMessage)
{
    // One failure to provoke and the operation that should meet it. A case sets either call with
    // error, or profiling_info, and leaves the other empty or 0.
    struct Case
    {
        const char* call;
        cl_int error;
        cl_profiling_info profiling_info; // fails alone when set
        // Picks the one step that runs under the failure; whatever that step depends on is made
        // beforehand with nothing failing.
        const char* operation;            // "queue", "kernel", "arg", "launch"
        std::string message;
    };
    const Case cases[] = {
        {"clCreateCommandQueue", CL_OUT_OF_HOST_MEMORY, 0, "queue",
         "clCreateCommandQueue failed: CL_OUT_OF_HOST_MEMORY"},
        {"clCreateKernel", CL_INVALID_PROGRAM_EXECUTABLE, 0, "kernel",
         "Failed to created kernel 'k': CL_INVALID_PROGRAM_EXECUTABLE"},
        {"clSetKernelArg", CL_INVALID_ARG_SIZE, 0, "arg",
         "Failed to set kernel arg for kernel 'k', index 2: CL_INVALID_ARG_SIZE"},
        {"clEnqueueNDRangeKernel", CL_INVALID_WORK_GROUP_SIZE, 0, "launch",
         "clEnqueueNDRangeKernel failed for kernel 'k': CL_INVALID_WORK_GROUP_SIZE"},
        {"clWaitForEvents", CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST, 0, "launch",
         "clWaitForEvents failed for kernel 'k': CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST"},
        {"", 0, CL_PROFILING_COMMAND_START, "launch",
         "clGetEventProfilingInfo failed for kernel 'k': CL_PROFILING_INFO_NOT_AVAILABLE"},
        {"", 0, CL_PROFILING_COMMAND_END, "launch",
         "clGetEventProfilingInfo failed for kernel 'k': CL_PROFILING_INFO_NOT_AVAILABLE"},
        {"clReleaseEvent", CL_INVALID_EVENT, 0, "launch",
         "clReleaseEvent failed for kernel 'k': CL_INVALID_EVENT"},
    };
    // A span of 1000 ns would add 0.000001 s to the total, so a total of exactly 0 shows that a
    // failed launch was not counted. With both times at 0 that check would prove nothing.
    fake.profiling_start = 0;
    fake.profiling_end = 1000;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        // The queue and kernel made below are only preparation and must succeed, so the last
        // case's failures are removed first and this case's are set afterwards.
        fake.failing_calls.clear();
        fake.failing_profiling_info = 0;
        const std::string operation = c.operation;
        RefPtr<OpenCLCommandQueue> queue;
        RefPtr<OpenCLKernel> kernel;
        // Queue and kernel are made with profiling on; a launch without it would not reach the
        // wait, the time queries or the event's release.
        if (operation != "queue")
            queue = new OpenCLCommandQueue(context, device, true);
        if (operation != "queue" && operation != "kernel")
            kernel = new OpenCLKernel(*program, "k", device, true);

        // The profiling cases have no call name. They fail through failing_profiling_info, which
        // singles out the start or the end query, where a call name could not tell the two apart.
        if (*c.call)
            fake.failing_calls[c.call] = c.error;
        fake.failing_profiling_info = c.profiling_info;
        const std::string message = errorOf(
            [&]
            {
                if (operation == "queue")
                    queue = new OpenCLCommandQueue(context, device, true);
                else if (operation == "kernel")
                    kernel = new OpenCLKernel(*program, "k", device, true);
                else if (operation == "arg")
                    kernel->setKernelArgFloat(2, 0.5f);
                else
                    kernel->launchKernel(queue->getCommandQueue(), 8);
            });
        EXPECT_EQ(message, c.message);
        fake.failing_calls.clear();
        // Holds in both directions: a failed enqueue creates no event, while a failed wait or time
        // query comes after the event exists and must still release it. The fake also counts a
        // release that it was told to fail.
        EXPECT_EQ(fake.events_created, fake.events_released);
        if (operation == "launch")
        {
            EXPECT_EQ(kernel->total_exec_time, 0.0);
        }
        // What failed to be made is not there.
        if (operation == "queue")
        {
            // The assignment was never reached because the constructor threw, so the pointer keeps
            // its initial null.
            EXPECT_TRUE(queue.isNull());
        }
        if (operation == "kernel")
        {
            EXPECT_TRUE(kernel.isNull());
        }
    }
    // By now the references of every round have gone out of scope, so a queue or kernel left over
    // from any case would show as a difference.
    EXPECT_EQ(fake.queues_created, fake.queues_released);
    EXPECT_EQ(fake.kernels_created, fake.kernels_released);
}

TEST_F(OpenCLKernelTest, UnknownNameAndArgumentIndicesAreRefused)
{
    EXPECT_EQ(errorOf([&] { OpenCLKernel unknown(*program, "nope", device, false); }),
              "Failed to created kernel 'nope': CL_INVALID_KERNEL_NAME");
    OpenCLKernel kernel(*program, "k", device, false);
    EXPECT_EQ(errorOf([&] { kernel.setKernelArgInt(4, 0); }),
              "Failed to set kernel arg for kernel 'k', index 4: CL_INVALID_ARG_INDEX");
    // An index the runtime's 32-bit index cannot hold is not cut to one it can.
    const uint64_t beyond = uint64_t(std::numeric_limits<cl_uint>::max()) + 2;
    // The index asked for is 4294967295 + 2 = 4294967297. Cut to 32 bits it would become 1, a
    // valid argument of "k", and the wrong argument would be set without an error. The message has
    // to show the full number.
    EXPECT_EQ(errorOf([&] { kernel.setKernelArgInt(beyond, 0); }),
              "Failed to set kernel arg for kernel 'k', index 4294967297: CL_INVALID_ARG_INDEX");
    // Covers both refusals above: neither index left an argument recorded in the runtime.
    EXPECT_TRUE(fake.args_set.empty());
}

// A failed construction leaves nothing: no runtime object and no count on the context or the
// record.
TEST_F(OpenCLKernelTest, FailedConstructionHoldsNothing)
{
    // Compared as before and after values, since the fixture's own objects already hold references
    // and the absolute counts do not matter.
    const int32_t context_count = context->getRefCount();
    const int32_t record_count = cl->getRefCount();
    fake.failing_calls["clCreateCommandQueue"] = CL_INVALID_DEVICE;
    EXPECT_EQ(
        errorOf([&]
                { RefPtr<OpenCLCommandQueue>(new OpenCLCommandQueue(context, device, false)); }),
        "clCreateCommandQueue failed: CL_INVALID_DEVICE");
    fake.failing_calls["clCreateKernel"] = CL_OUT_OF_RESOURCES;
    EXPECT_EQ(
        errorOf([&] { RefPtr<OpenCLKernel>(new OpenCLKernel(*program, "k", device, false)); }),
        "Failed to created kernel 'k': CL_OUT_OF_RESOURCES");
    // A constructor that has taken its reference to the context before the runtime call fails must
    // give it back while the exception unwinds.
    EXPECT_EQ(context->getRefCount(), context_count);
    EXPECT_EQ(cl->getRefCount(), record_count);
    // The fake counts successful creations only, so 0 means that no handle exists which someone
    // would have to release.
    EXPECT_EQ(fake.queues_created, 0);
    EXPECT_EQ(fake.kernels_created, 0);
}

TEST_F(OpenCLKernelTest, FailedReleasesWarnForTheKernelAndAreIgnoredForTheQueue)
{
    RefPtr<OpenCLCommandQueue> queue = new OpenCLCommandQueue(context, device, false);
    RefPtr<OpenCLKernel> kernel = new OpenCLKernel(*program, "k", device, false);
    fake.failing_calls["clReleaseKernel"] = CL_INVALID_KERNEL;
    fake.failing_calls["clReleaseCommandQueue"] = CL_INVALID_COMMAND_QUEUE;
    // Capturing starts right before the releases, so the text compared below holds their output
    // and nothing from the set-up.
    testing::internal::CaptureStdout();
    // Dropping the last reference runs the destructor. An exception from there would end the
    // process, so a failed release can at most be reported.
    kernel.setNull();
    queue.setNull();
    // The whole output is compared: one line for the kernel, and silence for the queue although
    // its release fails too.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Warning: clReleaseKernel failed: CL_INVALID_KERNEL\n");
    // The release calls were made, once each, even though they were set to fail; a failure is not
    // retried.
    EXPECT_EQ(fake.kernels_released, 1);
    EXPECT_EQ(fake.queues_released, 1);
}

TEST_F(OpenCLKernelTest, QueueAndKernelKeepWhatTheyNeed)
{
    RefPtr<OpenCLCommandQueue> queue = new OpenCLCommandQueue(context, device, false);
    RefPtr<OpenCLKernel> kernel = new OpenCLKernel(*program, "k", device, false);
    // Drops the fixture's references, so that from here on only the queue and the kernel keep
    // anything alive.
    program.setNull();
    context.setNull();
    // The queue holds the context, and the context its runtime record.
    EXPECT_EQ(fake.contexts_released, 0);
    // The launch must still work after the program object is gone, so a caller need not keep the
    // program beside its kernel.
    kernel->launchKernel(queue->getCommandQueue(), 4);
    kernel.setNull();
    queue.setNull();
    // The context goes with the queue, its last holder. A count still at 0 here would mean a
    // leaked reference.
    EXPECT_EQ(fake.contexts_released, 1);
}

} // namespace
