/*
 * Exercises building programs, gathering build logs and releasing programs and contexts against a
 * fake OpenCL runtime, so no driver is involved. The fixture gives the fake one platform with two
 * devices, makes a record from it and enumerates it. Tests then set result codes or logs on the
 * fake, call the code under test through that record, and compare what the fake noted: source
 * pointers, devices, options and release counts. A result has to be set before the call it is
 * meant for.
 */
#include "foundation/Exception.h"
#include "renderer/opencl/OpenCLContext.h"
#include "renderer/opencl/OpenCLDevice.h"
#include "renderer/opencl/OpenCLProgram.h"
#include "tests/renderer/opencl/FakeOpenCL.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

class OpenCLProgramTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The platform and its devices must be in place before queryPlatformsAndDevices, because
        // the device list that the tests use is taken from that enumeration.
        fake.platforms.resize(1);
        fake.platforms[0].devices.resize(2);
        fake.platforms[0].devices[0].name = "First";
        fake.platforms[0].devices[1].name = "Second";
        cl = fake.makeRecord();
        cl->queryPlatformsAndDevices();
        // Runtime order, which is also the record's.
        devices = cl->getDevices();
        ASSERT_EQ(devices.size(), 2u);
    }

    // The reference points into a vector of the fake, so it is good only until that vector is
    // resized.
    FakeOpenCL::Device& fakeDevice(size_t i) { return fake.platforms[0].devices[i]; }

    // Builds source, and returns the error text ("" on success).
    std::string build(const std::string& source, std::string& log)
    {
        try
        {
            // The returned program is not kept, so its last reference goes here and a successful
            // build is also released before this method returns.
            buildOpenCLProgram(*cl, source, nullptr, devices, "-D X=1", log);
        }
        catch (const Vestra::Exception& e)
        {
            return e.what();
        }
        return "";
    }

    // Members are destroyed in reverse order: devices, then cl, then fake. The fake has to stay
    // first so that it outlives the record made from it.
    FakeOpenCL::Runtime fake;
    RefPtr<OpenCL> cl;
    std::vector<RefPtr<OpenCLDevice>> devices;
};

TEST_F(OpenCLProgramTest, SourceReachesTheRuntimeLineByLineUncopied)
{
    struct Case
    {
        std::string source;
        std::vector<std::string> pieces;
    };
    // A piece runs up to and including its newline, and a newline at the very end starts no
    // further, empty piece: "a\nb\n" gives two pieces, not three. The last row has a NUL inside a
    // line; its explicit lengths (5 bytes in, pieces of 4 and 1) keep the literal from ending at
    // that NUL.
    const Case cases[] = {
        {"__kernel void k() {}", {"__kernel void k() {}"}},
        {"a\nb", {"a\n", "b"}},
        {"a\nb\n", {"a\n", "b\n"}},
        {"\n", {"\n"}},
        {"\n\nx\n\n", {"\n", "\n", "x\n", "\n"}},
        {std::string("a\0b\nc", 5), {std::string("a\0b\n", 4), "c"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.source));
        std::string log = "kept";
        EXPECT_EQ(build(c.source, log), "");
        EXPECT_EQ(log, "kept");
        // The fake holds the pointers it was handed, not the text. They can still be read after
        // the build because c.source lives on in cases.
        const FakeOpenCL::Runtime::SourceCall& call = fake.last_source;
        ASSERT_EQ(call.count, c.pieces.size());
        std::vector<std::string> pieces;
        size_t offset = 0;
        for (size_t i = 0; i < call.count; ++i)
        {
            // Each piece points into the source itself.
            EXPECT_EQ(call.pointers[i], c.source.data() + offset);
            // Built from pointer and length, since the pieces have no terminator of their own and
            // may contain a NUL.
            pieces.emplace_back(call.pointers[i], call.lengths[i]);
            offset += call.lengths[i];
        }
        EXPECT_EQ(pieces, c.pieces);
    }
    // Holds over all the cases together: no build left a program behind.
    EXPECT_EQ(fake.programs_created, fake.programs_released);
}

TEST_F(OpenCLProgramTest, EmptySourceIsRefusedByTheRuntime)
{
    std::string log = "kept";
    // An empty source has no lines, so the runtime is called with a count of 0 and its own error
    // comes back. No build has run at that point, and the log keeps its text.
    EXPECT_EQ(build("", log), "clCreateProgramWithSource failed: CL_INVALID_VALUE");
    EXPECT_EQ(fake.last_source.count, 0u);
    EXPECT_EQ(log, "kept");
}

TEST_F(OpenCLProgramTest, BuildGoesToTheGivenDevicesWithTheOptions)
{
    std::string log;
    // The devices are passed in the reverse of the record's order, so a build that used the
    // record's list instead of the argument would show up in last_build_devices.
    RefPtr<OpenCLProgram> program =
        buildOpenCLProgram(*cl, "x", nullptr, {devices[1], devices[0]}, "-cl-mad-enable", log);
    ASSERT_TRUE(program.nonNull());
    EXPECT_NE(program->getHandle(), nullptr);
    EXPECT_EQ(program->getOpenCL(), cl);
    EXPECT_EQ(fake.last_build_devices,
              (std::vector<cl_device_id>{devices[1]->device_id, devices[0]->device_id}));
    EXPECT_EQ(fake.last_build_options, "-cl-mad-enable");
    EXPECT_EQ(fake.programs_released, 0);
    // This was the only reference, so the runtime's program is released here and not earlier.
    program.setNull();
    EXPECT_EQ(fake.programs_released, 1);
}

TEST_F(OpenCLProgramTest, FailedBuildGathersEveryDevicesLog)
{
    struct Case
    {
        const char* what;
        std::string first_log, second_log;
        cl_int second_log_result;
        // With 0 the log is read at its real size; another value is what the fake claims as the
        // size.
        size_t second_reported_size;
        std::string expected_log;
    };
    // When one device's log cannot be read, the bracketed message replaces the whole text,
    // including the "first\n" already read from the other device. The last row claims 2^40 =
    // 1099511627776 bytes against a limit of 2^26 = 67108864.
    const Case cases[] = {
        {"both logs, one after the other", "error at 3:1\n", "error at 3:2\n", CL_SUCCESS, 0,
         "error at 3:1\nerror at 3:2\n"},
        {"an empty log adds nothing", "", "only\n", CL_SUCCESS, 0, "only\n"},
        {"no log at all", "", "", CL_SUCCESS, 0, ""},
        {"a log that cannot be read", "first\n", "", CL_INVALID_DEVICE, 0,
         "[Failed to get build log: clGetProgramBuildInfo failed: CL_INVALID_DEVICE]"},
        {"a log size beyond the limit", "first\n", "", CL_SUCCESS, size_t(1) << 40,
         "[Failed to get build log: The build log of 1099511627776 bytes is larger than "
         "67108864 bytes]"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        fake.build_result = CL_BUILD_PROGRAM_FAILURE;
        fakeDevice(0).build_log = c.first_log;
        fakeDevice(1).build_log = c.second_log;
        fakeDevice(1).build_log_result = c.second_log_result;
        fakeDevice(1).reported_build_log_size = c.second_reported_size;
        // The log is overwritten on a failed build, not appended to: this text is in none of the
        // expected logs, and the row without logs ends with "".
        std::string log = "earlier text";
        // The build's own error is thrown even in the rows where reading the log fails too.
        EXPECT_EQ(build("bad", log), "clBuildProgram failed: CL_BUILD_PROGRAM_FAILURE");
        EXPECT_EQ(log, c.expected_log);
        // The failed program is released at once.
        EXPECT_EQ(fake.programs_created, fake.programs_released);
    }
}

TEST_F(OpenCLProgramTest, BuildLogDropsTheTerminatingNul)
{
    fakeDevice(0).build_log = "line 1\nline 2";
    // The text has 13 characters; with the terminating NUL kept it would have 14 and compare
    // unequal.
    EXPECT_EQ(getOpenCLProgramBuildLog(*cl, nullptr, devices[0]->device_id), "line 1\nline 2");
    fakeDevice(0).build_log = "";
    EXPECT_EQ(getOpenCLProgramBuildLog(*cl, nullptr, devices[0]->device_id), "");
}

TEST_F(OpenCLProgramTest, FailedReleasesArePrintedNotThrown)
{
    fake.release_program_result = CL_INVALID_PROGRAM;
    fake.release_context_result = CL_INVALID_CONTEXT;
    std::string log;
    RefPtr<OpenCLProgram> program = buildOpenCLProgram(*cl, "x", nullptr, devices, "", log);
    RefPtr<OpenCLContext> context = new OpenCLContext(cl, devices[0]->platform_id);
    // Capturing starts just before the releases, so that only their warnings are compared, in the
    // order program, then context.
    testing::internal::CaptureStdout();
    program.setNull();
    context.setNull();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "WARNING: clReleaseProgram failed: CL_INVALID_PROGRAM\n"
              "WARNING: clReleaseContext failed: CL_INVALID_CONTEXT\n");
    EXPECT_EQ(fake.programs_released, 1);
    EXPECT_EQ(fake.contexts_released, 1);
}

TEST_F(OpenCLProgramTest, ContextReleasesItsCachedProgramsBeforeItself)
{
    RefPtr<OpenCLContext> context = new OpenCLContext(cl, devices[0]->platform_id);
    EXPECT_NE(context->getHandle(), nullptr);
    EXPECT_EQ(context->getOpenCL(), cl);
    std::string log;
    // The cache holds the only reference to each of the three programs, so they live exactly as
    // long as their entries.
    for (uint64_t key = 1; key <= 3; ++key)
        context->getProgramCache().programs[key] =
            buildOpenCLProgram(*cl, "x", context->getHandle(), devices, "", log);
    EXPECT_EQ(fake.programs_released, 0);
    context.setNull();
    EXPECT_EQ(fake.contexts_released, 1);
    EXPECT_EQ(fake.programs_released_before_context_release, 3);
}

TEST_F(OpenCLProgramTest, RefusedContextLeavesNothingBehind)
{
    fake.context_result = CL_INVALID_PLATFORM;
    try
    {
        // The constructor throws, so the destructor never runs and no context is released, but
        // members already constructed are destroyed and give back their reference to the record.
        OpenCLContext context(cl, devices[0]->platform_id);
        ADD_FAILURE() << "no exception";
    }
    catch (const Vestra::Exception& e)
    {
        EXPECT_EQ(e.what(), "clCreateContextFromType failed: CL_INVALID_PLATFORM");
    }
    EXPECT_EQ(fake.contexts_released, 0);
    // The one reference left is the fixture's cl.
    EXPECT_EQ(cl->getRefCount(), 1);
}

} // namespace
