/*
 * Checks the life of the process-wide OpenCL record: the first request enumerates, later requests
 * share the result, and destroying it makes the next request start over. A failed attempt is
 * remembered in the same way, so an absent runtime is not asked again until the state is
 * destroyed. The tests follow this through the fake's count of platform queries and the record's
 * reference count. The last test uses the real loader in a process of its own.
 */
#include "foundation/PrintOutput.h"
#include "renderer/opencl/OpenCL.h"
#include "renderer/opencl/OpenCLContext.h"
#include "renderer/opencl/OpenCLDevice.h"
#include "renderer/opencl/OpenCLProgram.h"
#include "tests/renderer/opencl/FakeOpenCL.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>
#include <string>

namespace
{

// The process-wide record over a fake runtime.
class OpenCLGlobalTest : public testing::Test
{
protected:
    // Belongs to the fixture, which gtest constructs anew for each test, so counters and platforms
    // start fresh. As the first test shows, it offers one device without further setup.
    FakeOpenCL::GlobalRuntime fake;
};

TEST_F(OpenCLGlobalTest, FirstCallEnumeratesAndLaterCallsShareTheRecord)
{
    RefPtr<OpenCL> first = getGlobalOpenCL();
    ASSERT_TRUE(first.nonNull());
    EXPECT_FALSE(first->isVerbose());
    EXPECT_EQ(first->getDevices().size(), 1u);
    EXPECT_EQ(getGlobalOpenCL(), first);
    EXPECT_EQ(fake.platform_ids_calls, 1);

    destroyGlobalOpenCL();
    RefPtr<OpenCL> second = getGlobalOpenCL();
    ASSERT_TRUE(second.nonNull());
    // The old record is still held by 'first', so its address cannot be reused and a different
    // pointer does prove a new record.
    EXPECT_NE(second, first);
    EXPECT_EQ(fake.platform_ids_calls, 2);
}

TEST_F(OpenCLGlobalTest, UnavailableRuntimeIsAskedOncePerDestroy)
{
    struct Case
    {
        const char* what;
        cl_int platform_ids_result;
        size_t platforms;
        cl_int device_ids_result;
    };
    const Case cases[] = {
        {"no driver files", -1001, 1, CL_SUCCESS},
        {"an enumeration error", CL_SUCCESS, 1, CL_INVALID_PLATFORM},
        {"no platform", CL_SUCCESS, 0, CL_SUCCESS},
        {"only a platform without devices", CL_SUCCESS, 1, CL_DEVICE_NOT_FOUND},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Forgets the outcome of the previous case, which ended with a working record; without
        // this the request below would return that record and never see the new setup.
        destroyGlobalOpenCL();
        fake.platform_ids_calls = 0;
        fake.platform_ids_result = c.platform_ids_result;
        fake.platforms.resize(c.platforms);
        for (FakeOpenCL::Platform& p : fake.platforms)
            p.device_ids_result = c.device_ids_result;
        EXPECT_TRUE(getGlobalOpenCL().isNull());
        EXPECT_TRUE(getGlobalOpenCL().isNull());
        // Two requests but one query: the second answer came from the remembered failure.
        EXPECT_EQ(fake.platform_ids_calls, 1);

        // Mended, the runtime is found only after the failure is forgotten.
        fake.platform_ids_result = CL_SUCCESS;
        fake.platforms.resize(1);
        fake.platforms[0].device_ids_result = CL_SUCCESS;
        fake.platforms[0].devices.resize(1);
        EXPECT_TRUE(getGlobalOpenCL().isNull());
        destroyGlobalOpenCL();
        EXPECT_TRUE(getGlobalOpenCL().nonNull());
        // One query from the failed attempt and one after the destroy. The request in between,
        // made with the runtime already mended, added none.
        EXPECT_EQ(fake.platform_ids_calls, 2);
    }
}

TEST_F(OpenCLGlobalTest, DestroyWithoutARecordLeavesTheStateAbsent)
{
    destroyGlobalOpenCL();
    destroyGlobalOpenCL();
    EXPECT_TRUE(getGlobalOpenCL().nonNull());
    EXPECT_EQ(fake.platform_ids_calls, 1);
}

TEST_F(OpenCLGlobalTest, LocalVerboseRecordLeavesTheGlobalStateAlone)
{
    // A present record stays the one handed out.
    RefPtr<OpenCL> global = getGlobalOpenCL();
    ASSERT_TRUE(global.nonNull());
    {
        // The inner scope ends the local record before the global one is requested again, so its
        // destruction is covered too.
        RefPtr<OpenCL> local = fake.makeRecord(true);
        BufferedPrintOutput out;
        local->queryPlatformsAndDevices(out);
        EXPECT_FALSE(out.msgs.empty());
    }
    EXPECT_EQ(getGlobalOpenCL(), global);
    // One query for the global record and one for the local; the repeated request added none.
    EXPECT_EQ(fake.platform_ids_calls, 2);

    // A failure stays remembered.
    global.setNull();
    destroyGlobalOpenCL();
    fake.platform_ids_result = CL_OUT_OF_HOST_MEMORY;
    EXPECT_TRUE(getGlobalOpenCL().isNull());
    fake.platform_ids_result = CL_SUCCESS;
    RefPtr<OpenCL> local = fake.makeRecord(true);
    BufferedPrintOutput out;
    local->queryPlatformsAndDevices(out);
    EXPECT_EQ(local->getDevices().size(), 1u);
    EXPECT_TRUE(getGlobalOpenCL().isNull());
    // The two from above, the failed global attempt and the second local record. The final request
    // returns null from memory although the runtime works again.
    EXPECT_EQ(fake.platform_ids_calls, 4);
}

TEST_F(OpenCLGlobalTest, WrappersReleaseThroughTheirOwnRecordAfterDestroy)
{
    RefPtr<OpenCL> cl = getGlobalOpenCL();
    ASSERT_TRUE(cl.nonNull());
    const std::vector<RefPtr<OpenCLDevice>> devices = cl->getDevices();
    RefPtr<OpenCLContext> context = new OpenCLContext(cl, devices[0]->platform_id);
    std::string log;
    RefPtr<OpenCLProgram> program =
        buildOpenCLProgram(*cl, "x", context->getHandle(), devices, "", log);
    // The record: this test, the global state, the context and the program.
    EXPECT_EQ(cl->getRefCount(), 4);
    // From here the count falls step by step: 4, then 3 without this reference, 2 once the global
    // state lets go, 1 after the program is released. The context then holds the last reference,
    // so the record has to outlive its own release call.
    cl.setNull();

    // Shut-down gives up the record while wrappers still hold it; their late releases reach
    // the runtime through it and enumerate nothing.
    destroyGlobalOpenCL();
    EXPECT_EQ(program->getOpenCL()->getRefCount(), 2);
    program.setNull();
    EXPECT_EQ(context->getOpenCL()->getRefCount(), 1);
    context.setNull();
    EXPECT_EQ(fake.programs_released, 1);
    EXPECT_EQ(fake.contexts_released, 1);
    EXPECT_EQ(fake.platform_ids_calls, 1);
}

// ocl-icd reads the folder of driver files when a process first calls it, so each case runs in a
// process of its own with OCL_ICD_VENDORS naming a folder without any.
TEST(OpenCLAbsenceTest, WithoutDriverFilesThereIsNoRecord)
{
    // This style starts the test program afresh for the child instead of merely forking, so the
    // loader has not yet read its folder there, whatever earlier tests did in this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    char folder[] = "/tmp/vestra-no-icd-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    // Has to come before the death test, as the loader looks at the variable on its first call in
    // the child.
    setenv("OCL_ICD_VENDORS", folder, 1);
    // The child's only answer is its exit status, 0 if both requests gave null. std::exit does not
    // run the destructors of local objects, so the block drops its reference by hand before
    // destroying the global state.
    EXPECT_EXIT(
        {
            RefPtr<OpenCL> cl = getGlobalOpenCL();
            const bool absent = cl.isNull() && getGlobalOpenCL().isNull();
            cl.setNull();
            destroyGlobalOpenCL();
            std::exit(absent ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    unsetenv("OCL_ICD_VENDORS");
    rmdir(folder);
}

} // namespace
