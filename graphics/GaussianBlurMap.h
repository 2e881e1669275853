#pragma once

#include "foundation/Task.h"
#include "graphics/ImageMap.h"

#include <cstddef>
#include <vector>

class TaskManager;

// Blurs channel 0 of source into channel 0 of destination with a separable
// Gaussian of standard deviation sigma pixels whose taps wrap around the edges
// (the map is a tile of a periodic texture). The kernel reaches out to where
// the normal density falls to 1e-5, but no further than min(width, height) - 1
// pixels, and is normalised to sum to 1.
//
// The two passes run as tasks on task_manager, one after the other, and the
// call returns when both are done. Throws Vestra::Exception when the
// destination's size differs from the source's, or when the temporary map cannot
// be had; the destination is then not written.
void gaussianBlurMap(const ImageMapFloat& source, ImageMapFloat& destination,
                     TaskManager& task_manager, float sigma);

// Shared by the tasks of one blur.
struct GaussianBlurJob
{
    GaussianBlurJob(const ImageMapFloat& source, ImageMapFloat& destination)
        : temp(source.width(), source.height(), 1), source(source), destination(destination),
          radius(0)
    {
    }

    ImageMapFloat temp; // result of the X pass
    const ImageMapFloat& source;
    ImageMapFloat& destination;
    std::vector<float> kernel; // 2 * radius + 1 taps
    int radius;
};

// Rows [begin, end) of the horizontal pass: source into temp.
class XBlurTask : public Vestra::Task
{
public:
    XBlurTask(GaussianBlurJob& job, size_t begin, size_t end) : job(&job), begin(begin), end(end) {}
    void run(size_t thread_index) override;

    GaussianBlurJob* job;
    size_t begin;
    size_t end;
};

// Rows [begin, end) of the vertical pass: temp into destination.
class YBlurTask : public Vestra::Task
{
public:
    YBlurTask(GaussianBlurJob& job, size_t begin, size_t end) : job(&job), begin(begin), end(end) {}
    void run(size_t thread_index) override;

    GaussianBlurJob* job;
    size_t begin;
    size_t end;
};
