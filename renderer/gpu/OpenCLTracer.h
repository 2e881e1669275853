#pragma once

#include "foundation/RefPtr.h"
#include "foundation/ThreadSafeRefCounted.h"

#include <cstdint>
#include <vector>

class MasterBuffer;
class Object;
class PrintOutput;

// The path tracer of one OpenCL device, as the GPU render thread's per-thread renderer drives
// it. OpenCLMicroKernelPathTracer is the renderer's; tests put recording tracers in its place.
// Every operation runs on the tracer's render thread.
class OpenCLTracer : public ThreadSafeRefCounted
{
public:
    ~OpenCLTracer() override {}

    // Uploads everything of the world for the device and keeps the film for the passes to come.
    // Throws Vestra::Exception when the device or the scene cannot be set up.
    virtual void initialise(const std::vector<RefPtr<Object>>& objects, PrintOutput& log,
                            MasterBuffer& master_buffer) = 0;
    // After a scene change: a full initialise when markForReinitialisation came first, else the
    // partial update. Failures reach the user as an error message and stop the render.
    virtual void initialiseOrUpdate(PrintOutput& log) = 0;
    // The next initialiseOrUpdate releases the device's resources and initialises again.
    virtual void markForReinitialisation() = 0;
    // Renders at most one tile of the film's current pass; returns the samples rendered (the
    // tile's pixels times the samples per pixel), 0 when no tile was rendered.
    virtual uint64_t renderPass(PrintOutput& log) = 0;
    // Takes effect at the next pass.
    virtual void setMaxContribution(float max_contribution) = 0;
    // The GPU tracer has no realtime mode: no effect.
    virtual void setRealtime(bool realtime) = 0;
};
