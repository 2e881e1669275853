/*
 * Runs one program build on a worker thread and turns an exception that ends it into a text. run
 * wraps obtainProgram, which asks the context's cache for the program, stores the results and then
 * reports progress. The results are written without a lock, so the builder must wait for the task
 * before it reads them.
 */
#include "renderer/opencl/BuildOpenCLProgramTask.h"

#include "foundation/BuildProgressMessage.h"
#include "foundation/Clock.h"
#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "foundation/PlatformUtils.h"
#include "foundation/ThreadMessageSink.h"

#include <exception>
#include <new>

BuildOpenCLProgramTask::BuildOpenCLProgramTask() {}

BuildOpenCLProgramTask::~BuildOpenCLProgramTask() {}

void BuildOpenCLProgramTask::run(size_t /*thread_index*/)
{
    // A task may not let an exception reach its worker: every one ends the build here.
    try
    {
        obtainProgram();
        return;
    }
    catch (const Vestra::Exception& e)
    {
        error_msg = e.what();
    }
    catch (const FileUtils::FileUtilsExcep& e)
    {
        error_msg = e.what();
    }
    catch (const PlatformUtils::PlatformUtilsExcep& e)
    {
        error_msg = e.what();
    }
    catch (const std::bad_alloc&)
    {
        error_msg = "Memory allocation failure.";
    }
    catch (const std::exception& e)
    {
        error_msg = e.what();
    }
    catch (...)
    {
        error_msg = "Unknown failure while building the OpenCL program.";
    }
    // An exception thrown after the program was stored, such as a failed allocation of the
    // progress message, would otherwise leave a program beside an error text.
    program.setNull();
    from_cache = false;
}

void BuildOpenCLProgramTask::obtainProgram()
{
    if (context.isNull())
        throw Vestra::Exception("No OpenCL context to build the program in");

    // A duration: the monotonic clock, which a clock correction cannot make negative.
    const double start_time = Clock::getMonotonicSeconds();
    // build_log is a member, so the compiler's log outlives the exception that reports a failed
    // build.
    ProgramCache::Result result =
        context->getProgramCache().getOrBuildProgram(source, *context, devices, options, build_log);
    program = result.program;
    from_cache = result.from_cache;
    build_time = Clock::getMonotonicSeconds() - start_time;

    if (num_done && message_sink)
    {
        // fetch_add returns the count before this task, so tasks that finish together still get
        // different n.
        const uint64_t n = num_done->fetch_add(1) + 1;
        // Moves through the last tenth: with 4 programs, n = 1 gives 0.925 and n = 4 gives 1.0.
        const float fraction =
            (static_cast<float>(n) * 0.1f) / static_cast<float>(num_programs) + 0.9f;
        message_sink->handleMessage(new BuildProgressMessage(
            fraction, "Building OpenCL programs (" + std::to_string(n) + " / " +
                          std::to_string(num_programs) + " done)"));
    }
}
