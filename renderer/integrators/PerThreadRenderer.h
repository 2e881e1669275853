#pragma once

#include "foundation/ThreadSafeRefCounted.h"

#include <cstdint>
#include <string>

class PrintOutput;
class Splatter;

// Decides how one render thread chooses its samples and how their results reach the film. The
// render thread owns exactly one and calls renderPass repeatedly; the renderer drives a
// PathBuilder of its own.
class PerThreadRenderer : public ThreadSafeRefCounted
{
public:
    PerThreadRenderer() {}
    ~PerThreadRenderer() override {}

    // Renders sample_count samples, merges their splats into the shared film buffer through the
    // splatter and returns how many samples were rendered (0: nothing was). With flush_at_end
    // set, every splat of the pass has reached the film buffer on return.
    virtual uint32_t renderPass(Splatter& splatter, uint32_t sample_count, bool flush_at_end,
                                PrintOutput& log) = 0;
    // Forgets per-render state after a change of render regions or scene. Splats of samples
    // already counted reach the film first.
    virtual void restart() = 0;
    // Lines of per-thread timing text, the builder's appended to the renderer's own.
    virtual std::string getStatsString(double elapsed_time, double total_samples) = 0;
    // Also resets the builder's statistics.
    virtual void resetStats() = 0;
    // Passed on to the builder.
    virtual void setMaxContribution(float max_contribution) = 0;
    virtual void setRealtime(bool realtime) = 0;
    // Starts over from nothing after the scene's programs were rebuilt.
    virtual void fullReset() = 0;
};
