#pragma once

#include "foundation/Task.h"
#include "graphics/Image.h"
#include "graphics/Image4f.h"
#include "graphics/ImageMap.h"

#include <cstddef>
#include <cstdint>

class TaskManager;

// Radial Mitchell-Netravali resampling of a whole image into a destination the
// caller has already sized. scale = destination size / source size; B is the
// blur and C the ring of the cubic. The kernel spans 2 max(1, 1 / scale) source
// pixels; source pixel (c, r) sits at position (c, r), and destination pixel (x, y)
// at ((x - dw / 2) / scale + sw / 2, (y - dh / 2) / scale + sh / 2). The weights are
// normalised once per call by their sum over the integer lattice, not per pixel,
// so edges darken a little. Every destination pixel is written (0 where no source
// pixel is in reach). Rows are interleaved over the task manager's workers; the
// call waits for them. A scale that is not a positive finite number leaves the
// destination untouched.

// The source's channel count (1 to 4) picks the task; other counts leave the
// destination untouched. The first k source channels go to the first k
// destination channels, k the smaller of the two channel counts.
void resizeImageMapFloat(const ImageMapFloat& source, ImageMapFloat& destination,
                         TaskManager& task_manager, float scale, float B, float C);
void resizeImageRGB(const Image& source, Image& destination, TaskManager& task_manager, float scale,
                    float B, float C);
// All four lanes alike.
void resizeImage4f(const Image4f& source, Image4f& destination, TaskManager& task_manager,
                   float scale, float B, float C);

// The kernel of one resize, the same for every pixel.
struct ResizeKernel
{
    float ratio;        // source pixels per destination pixel
    float kernel_scale; // 1 / max(1, ratio)
    int radius;         // ceil(2 max(1, ratio))
    float blur, ring;   // B, C
    float normaliser;   // 1 / the kernel's sum over the integer lattice
};

// Shared by the tasks of one resize; lives on the caller's stack while they run.
template <class ImageType> struct ResizeJob
{
    const ImageType* source;
    ImageType* destination;
    ResizeKernel kernel;
};

// Destination rows first, first + stride, ... below end, of a float map with N
// source channels.
template <int N> class ResizeImageMapFloatTask : public Vestra::Task
{
public:
    ResizeImageMapFloatTask(const ResizeJob<ImageMapFloat>& job_, int first_, int end_, int stride_)
        : job(&job_), first(first_), end(end_), stride(stride_)
    {
    }
    void run(size_t thread_index) override;

private:
    const ResizeJob<ImageMapFloat>* job;
    int first, end, stride;
};

// The same for Image (three floats per pixel) and Image4f (four).
template <class ImageType> class ResizeImageTask : public Vestra::Task
{
public:
    ResizeImageTask(const ResizeJob<ImageType>& job_, int first_, int end_, int stride_)
        : job(&job_), first(first_), end(end_), stride(stride_)
    {
    }
    void run(size_t thread_index) override;

private:
    const ResizeJob<ImageType>* job;
    int first, end, stride;
};
