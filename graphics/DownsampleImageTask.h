#pragma once

#include "foundation/Task.h"
#include "graphics/Image4f.h"

#include <cstdint>
#include <vector>

class TaskManager;

// Filters the supersampled image down by the integer factor s (the last step of
// the imaging pipeline before the tone curves). The destination becomes
// (floor(W / s) - 2b) x (floor(H / s) - 2b), sides below 0 counting as 0; its
// pixel (x, y) is the kernel-weighted sum of the source window centred on source
// pixel (s(b + x) + floor(s/2), s(b + y) + floor(s/2)), with radius
// r = floor(k / 2) - 1 and the (2r + 1)^2 weights of buildDownsampleFilterKernel.
// Taps outside the source count as zero (no renormalisation). Each component is
// clamped to [0, m], a NaN sum giving m. s must be at least 1. Runs as tasks on
// the task manager and waits for them.
void downsampleImage(int supersample_factor, int border_width, int kernel_width,
                     const std::vector<float>& kernel_weights, const Image4f& source,
                     Image4f& destination, float max_component_value, TaskManager& task_manager);

// Shared by all tasks of one downsampleImage call; lives on the caller's stack.
struct DownsampleImageJob
{
    const Vec4f* source;
    Vec4f* destination;
    const float* weights;
    int ss_factor;
    int border;
    int source_width, source_height;
    int radius;
    int dest_width, dest_height;
    float max_value;
};

// Fills the destination rows [begin, end).
class DownsampleImageTask : public Vestra::Task
{
public:
    DownsampleImageTask(const DownsampleImageJob& job_, size_t begin_, size_t end_)
        : job(&job_), begin((int32_t)begin_), end((int32_t)end_)
    {
    }

    void run(size_t thread_index) override;

private:
    const DownsampleImageJob* job;
    int32_t begin, end;
};
