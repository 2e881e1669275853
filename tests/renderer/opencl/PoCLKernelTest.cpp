// Command queues and kernels on the installed PoCL device.

#include "foundation/Exception.h"
#include "renderer/opencl/OpenCLCommandQueue.h"
#include "renderer/opencl/OpenCLContext.h"
#include "renderer/opencl/OpenCLDevice.h"
#include "renderer/opencl/OpenCLErrors.h"
#include "renderer/opencl/OpenCLKernel.h"
#include "renderer/opencl/OpenCLProgram.h"
#include "tests/renderer/opencl/OpenCLTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using OpenCLTestSupport::errorOf;

using OpenCLTestSupport::CheckedBuffer;

class PoCLKernelTest : public OpenCLTestSupport::PoCLTest
{
protected:
    // The context is a parameter because one test builds in a context of its own. The log is
    // dropped: a failed build throws, which fails the test anyway.
    RefPtr<OpenCLProgram> build(const RefPtr<OpenCLContext>& in, const std::string& source)
    {
        std::string log;
        return buildOpenCLProgram(*cl, source, in->getHandle(), {device}, "", log);
    }
};

// Every global size launches, also those the device's multiple (8) does not divide, and every
// work-item runs once: none is missing, none runs twice and none beyond the size.
TEST_F(PoCLKernelTest, EveryGlobalSizeRunsEachWorkItemOnce)
{
    RefPtr<OpenCLProgram> program = build(context, OpenCLTestSupport::kIdsKernelSource);
    RefPtr<OpenCLCommandQueue> queue = new OpenCLCommandQueue(context, device->device_id, false);
    OpenCLKernel kernel(*program, "ids", device->device_id, false);
    // Of the sizes below, 8 and 1000000 are multiples of this 8 and the others are not; 1000003,
    // for one, leaves a remainder of 3.
    EXPECT_EQ(kernel.preferred_work_group_size_multiple, 8u);
    for (const size_t size : {1, 7, 8, 10, 100, 1000003, 1000000})
    {
        SCOPED_TRACE(size);
        // No work-item writes this value as its id, the largest being 1000002, so an item that did
        // not run stands out. The hits start at 0 instead, because the kernel increments them.
        const uint32_t untouched = 0xFFFFFFFFu;
        // The guard behind each buffer catches items beyond the size. Were size 10 rounded up to
        // 16, items 10 to 15 would write into the guard at 10 to 19, and read would report it.
        CheckedBuffer out(*cl, context->getHandle(), size, untouched);
        CheckedBuffer hits(*cl, context->getHandle(), size, 0);
        // The same kernel serves every size, so the index goes back to 0 for out to become
        // argument 0 and hits argument 1 again.
        kernel.next_arg_index = 0;
        kernel.appendArgBuffer(out.get());
        kernel.appendArgBuffer(hits.get());
        // Without profiling there is no time to report, and a launch returns exactly 0.0.
        EXPECT_EQ(kernel.launchKernel(queue->getCommandQueue(), size), 0.0);
        const std::vector<uint32_t> ids = out.read(queue->getCommandQueue());
        const std::vector<uint32_t> counts = hits.read(queue->getCommandQueue());
        size_t wrong = 0;
        for (size_t i = 0; i < size; ++i)
            if (ids[i] != i || counts[i] != 1)
            {
                // Only the first wrong item is described, since a broken launch could have a
                // million of them; the total is checked after the loop.
                if (wrong++ == 0)
                    ADD_FAILURE() << "item " << i << ": id " << ids[i] << ", ran " << counts[i]
                                  << " times";
            }
        EXPECT_EQ(wrong, 0u);
    }
    EXPECT_EQ(kernel.total_exec_time, 0.0);
}

TEST_F(PoCLKernelTest, ProfiledLaunchMeasuresTheKernel)
{
    RefPtr<OpenCLProgram> program = build(context, OpenCLTestSupport::kIdsKernelSource);
    // Profiling is asked for twice, of the queue and of the kernel: OpenCL gives an event's times
    // only if its queue was created with profiling enabled.
    RefPtr<OpenCLCommandQueue> queue = new OpenCLCommandQueue(context, device->device_id, true);
    OpenCLKernel kernel(*program, "ids", device->device_id, true);
    cl_command_queue_properties properties = 0;
    ASSERT_EQ(
        getOpenCLErrorString(::clGetCommandQueueInfo(queue->getCommandQueue(), CL_QUEUE_PROPERTIES,
                                                     sizeof(properties), &properties, nullptr)),
        "CL_SUCCESS");
    EXPECT_EQ(properties & CL_QUEUE_PROFILING_ENABLE,
              cl_command_queue_properties(CL_QUEUE_PROFILING_ENABLE));

    const size_t size = 1000000;
    CheckedBuffer out(*cl, context->getHandle(), size, 0);
    CheckedBuffer hits(*cl, context->getHandle(), size, 0);
    kernel.appendArgBuffer(out.get());
    kernel.appendArgBuffer(hits.get());
    const double first = kernel.launchKernel(queue->getCommandQueue(), size);
    EXPECT_GT(first, 0.0);
    // Exact comparison of doubles is fine here: the total starts at 0.0, and the sum expected
    // below adds the same two values in the same order.
    EXPECT_EQ(kernel.total_exec_time, first);
    // No arguments are appended again, because an OpenCL kernel keeps those set before. The second
    // run therefore increments the same hits, which go from 0 to 2.
    const double second = kernel.launchKernel(queue->getCommandQueue(), size);
    EXPECT_GT(second, 0.0);
    EXPECT_EQ(kernel.total_exec_time, first + second);
    // The launch waited: both runs have counted every item.
    const std::vector<uint32_t> counts = hits.read(queue->getCommandQueue());
    EXPECT_EQ(counts[0], 2u);
    EXPECT_EQ(counts[size - 1], 2u);

    // A queue made without profiling has none.
    RefPtr<OpenCLCommandQueue> plain = new OpenCLCommandQueue(context, device->device_id, false);
    // This must succeed before the check below means anything: properties still holds the first
    // queue's value, with the profiling bit set, until the query overwrites it.
    ASSERT_EQ(
        getOpenCLErrorString(::clGetCommandQueueInfo(plain->getCommandQueue(), CL_QUEUE_PROPERTIES,
                                                     sizeof(properties), &properties, nullptr)),
        "CL_SUCCESS");
    EXPECT_EQ(properties & CL_QUEUE_PROFILING_ENABLE, 0u);
}

TEST_F(PoCLKernelTest, AppendedArgumentsReachTheirIndices)
{
    RefPtr<OpenCLProgram> program = build(context, OpenCLTestSupport::kArgsKernelSource);
    RefPtr<OpenCLCommandQueue> queue = new OpenCLCommandQueue(context, device->device_id, false);
    OpenCLKernel kernel(*program, "args", device->device_id, false);
    CheckedBuffer out(*cl, context->getHandle(), 2, 0);
    // A kernel is given its arguments again for every pass.
    for (const int32_t first : {17, -123456})
    {
        SCOPED_TRACE(first);
        // Without this the second pass would start appending at index 3, which the kernel does not
        // have.
        kernel.next_arg_index = 0;
        kernel.appendArgBuffer(out.get());
        kernel.appendArgInt(first);
        kernel.appendArgInt(first * 3);
        EXPECT_EQ(kernel.next_arg_index, 3u);
        // One work-item is enough, as the kernel writes to the fixed places 0 and 1 whatever its
        // id.
        kernel.launchKernel(queue->getCommandQueue(), 1);
        // The buffer is read as unsigned, so the ints are compared by their bits: -123456 reads as
        // 4294843840.
        EXPECT_EQ(out.read(queue->getCommandQueue()),
                  (std::vector<uint32_t>{uint32_t(first), uint32_t(first * 3)}));
    }
    // The kernel has the arguments 0 to 2. Index 5 is set directly, without next_arg_index, and
    // the runtime's refusal arrives as an exception naming the kernel and the index.
    EXPECT_EQ(errorOf([&] { kernel.setKernelArgInt(5, 0); }),
              "Failed to set kernel arg for kernel 'args', index 5: CL_INVALID_ARG_INDEX");
    EXPECT_EQ(errorOf([&] { OpenCLKernel unknown(*program, "nope", device->device_id, false); }),
              "Failed to created kernel 'nope': CL_INVALID_KERNEL_NAME");
}

// A queue holds its context: with every other reference to the context gone, the queue still
// launches, and the context goes with the queue.
TEST_F(PoCLKernelTest, QueueOutlivesTheReleasedContext)
{
    // A context of its own, because the fixture keeps a reference to its context for the whole
    // test and the count could not fall to the queue's alone.
    RefPtr<OpenCLContext> own = new OpenCLContext(cl, device->platform_id);
    RefPtr<OpenCLProgram> program = build(own, OpenCLTestSupport::kIdsKernelSource);
    RefPtr<OpenCLCommandQueue> queue = new OpenCLCommandQueue(own, device->device_id, false);
    RefPtr<OpenCLKernel> kernel = new OpenCLKernel(*program, "ids", device->device_id, false);
    const size_t size = 100;
    CheckedBuffer out(*cl, own->getHandle(), size, 0xFFFFFFFFu);
    CheckedBuffer hits(*cl, own->getHandle(), size, 0);
    // The two references are own and the queue's. Neither the program, built from the raw handle,
    // nor the kernel adds one.
    EXPECT_EQ(own->getRefCount(), 2);
    // The kernel stays usable: OpenCL keeps a program alive until the kernels made from it are
    // released.
    program.setNull();
    own.setNull();
    EXPECT_EQ(queue->context->getRefCount(), 1);

    kernel->appendArgBuffer(out.get());
    kernel->appendArgBuffer(hits.get());
    kernel->launchKernel(queue->getCommandQueue(), size);
    EXPECT_EQ(getOpenCLErrorString(cl->clFinish(queue->getCommandQueue())), "CL_SUCCESS");
    const std::vector<uint32_t> ids = out.read(queue->getCommandQueue());
    EXPECT_EQ(ids[0], 0u);
    EXPECT_EQ(ids[size - 1], size - 1);
    // The last reference to the context goes with the queue, while out and hits are released only
    // at the end of the scope. OpenCL allows this order, as a context is deleted only after the
    // objects attached to it.
    kernel.setNull();
    queue.setNull();
}

} // namespace
