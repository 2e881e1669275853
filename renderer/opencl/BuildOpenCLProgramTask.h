#pragma once

#include "foundation/RefPtr.h"
#include "foundation/Task.h"
#include "renderer/opencl/OpenCLContext.h"
#include "renderer/opencl/OpenCLDevice.h"
#include "renderer/opencl/OpenCLProgram.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class ThreadMessageSink;

// Obtains one OpenCL program of a build from its context's program cache, compiling it on a
// miss. The builder fills the inputs, adds the task to a task manager, waits and reads the
// results; the tasks of one build run side by side.
class BuildOpenCLProgramTask : public Vestra::Task
{
public:
    BuildOpenCLProgramTask();
    ~BuildOpenCLProgramTask() override;

    // Never throws: whatever ends the build (a refused build, a failed allocation) is kept in
    // error_msg, with program null. A successful build with both num_done and message_sink set
    // counts itself and posts a BuildProgressMessage of (n x 0.1) / num_programs + 0.9 (computed
    // in float) and "Building OpenCL programs (n / num_programs done)", n being the count it made.
    void run(size_t thread_index) override;

    // Inputs.
    // "main", or "generic " or "specialised " followed by the material kernel's GPU name.
    std::string program_name;
    std::string source;
    std::string options;
    // Its cache is used; the cache itself is reached only through it.
    RefPtr<OpenCLContext> context;
    // In selection order; at least one.
    std::vector<RefPtr<OpenCLDevice>> devices;
    // Not owned; may be null. Receives the progress message on the worker's thread.
    ThreadMessageSink* message_sink = nullptr;
    // Programs of the whole build.
    int32_t num_programs = 0;
    // Programs of the build finished so far, shared by its tasks; not owned; may be null.
    std::atomic<uint64_t>* num_done = nullptr;

    // Results.
    RefPtr<OpenCLProgram> program;
    // The compiler's log when the OpenCL build failed.
    std::string build_log;
    // Empty on success.
    std::string error_msg;
    // Seconds spent obtaining the program.
    double build_time = 0.0;
    bool from_cache = false;

private:
    void obtainProgram();
};
