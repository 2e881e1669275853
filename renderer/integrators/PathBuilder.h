#pragma once

#include "foundation/ThreadSafeRefCounted.h"

#include <cstdint>
#include <string>

struct PrimarySampleVector;
struct SplatList;

// Turns one vector of primary samples into one light-transport path and hands back the path's
// contributions as splats. Every builder is constructed with the render thread's
// ThreadContext, the World, the thread's MersenneTwister and the RendererSettings, and is used by
// that thread alone.
class PathBuilder : public ThreadSafeRefCounted
{
public:
    PathBuilder() {}
    ~PathBuilder() override {}

    // Builds one path from exactly one of the fixed array samples[0 .. sample_count) and the
    // primary sample vector (the other is null), and replaces out's contents with its splats.
    // A builder reading past the end of the vector appends uniform values from its own
    // generator and raises the vector's highest used index to the largest index it read.
    virtual void buildPath(const float* samples, int32_t sample_count, PrimarySampleVector* vector,
                           SplatList& out) = 0;

    // Lines of per-thread timing text.
    virtual std::string getStatsString(double elapsed_time, double total_samples) = 0;
    virtual void resetStats() = 0;
    // Re-reads per-render data (the render regions) from the world's settings.
    virtual void prepare() = 0;
    virtual void setMaxContribution(float max_contribution) = 0;
    virtual void setRealtime(bool realtime) = 0;
};
