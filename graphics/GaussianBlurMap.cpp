/*
 * Smooths one channel of a float map by convolving first along rows and then along columns with
 * the same one-dimensional kernel. gaussianBlurMap checks the sizes, fills a GaussianBlurJob with
 * the radius, kernel and intermediate map, and then runs the two passes as tasks over ranges of
 * rows. The column pass reads rows outside its own range, so the row pass must have finished
 * completely before it starts. The source is not read after the first pass.
 */
#include "graphics/GaussianBlurMap.h"

#include "foundation/Exception.h"
#include "foundation/TaskManager.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace
{

// Kernel half-width: where the normal density falls to 1e-5, kept inside the
// map so that one wrap of a tap position always suffices.
int blurRadius(double sigma, uint32_t width, uint32_t height)
{
    const double eps = (double)1e-5f;
    // Solves density(x) = eps for x squared. With sigma 1 the log is about -10.59, arg about 21.19
    // and the root 4.6, so the radius becomes 4.
    const double arg = std::log(std::sqrt(2 * M_PI) * sigma * eps) * (-2 * sigma * sigma);
    // No real root when the density never falls to eps (a sigma of about 39894
    // pixels or more); NaN for a NaN sigma.
    if (!(arg >= 0))
        return 1;
    const double root = std::sqrt(arg);
    const int e = root < 2147483647.0 ? (int)root : 2147483647;
    if (e <= 0)
        return 1;
    const int64_t limit = (int64_t)std::min(width, height) - 1;
    return (int)std::min<int64_t>(e, limit);
}

std::vector<float> blurKernel(double sigma, int radius)
{
    std::vector<float> kernel(2 * (size_t)radius + 1);
    for (int i = 0; i <= 2 * radius; ++i)
    {
        const double t = (i - radius) / sigma;
        const double k = (1 / std::sqrt(2 * M_PI)) * (1 / sigma) * std::exp(-0.5 * t * t);
        // For sigma 0.1 the radius is 1 and the outer taps fall below the cut-off, so the
        // normalised kernel is {0, 1, 0} and the blur copies its input.
        kernel[i] = k < 1e-12 ? 0.f : (float)k;
    }

    // Normalise the separable 2D kernel (the outer product) to sum 1.
    float s = 0;
    // The double sum equals the square of the plain sum, hence the square root below: {1, 2, 1}
    // gives s = 16 and scale 0.25, so the taps become {0.25, 0.5, 0.25}.
    for (float ki : kernel)
        for (float kj : kernel)
            s += ki * kj;
    const float scale = std::sqrt(1.f / s);
    for (float& k : kernel)
        k *= scale;
    return kernel;
}

// Valid for i from -size to 2 * size - 1; with size 8, -3 becomes 5 and 9 becomes 1.
int64_t wrapIndex(int64_t i, int64_t size)
{
    if (i < 0)
        return i + size;
    if (i >= size)
        return i - size;
    return i;
}

} // namespace

void XBlurTask::run(size_t /*thread_index*/)
{
    const ImageMapFloat& src = job->source;
    ImageMapFloat& dst = job->temp;
    const float* k = job->kernel.data();
    const int r = job->radius;
    const int64_t w = src.width();
    const uint32_t sc = src.channelCount();
    for (size_t y = begin; y < end; ++y)
    {
        const float* row = src.getPixel(0, (uint32_t)y);
        float* out = dst.getPixel(0, (uint32_t)y);
        for (int64_t x = 0; x < w; ++x)
        {
            float sum = 0;
            for (int t = -r; t <= r; ++t)
                sum += k[t + r] * row[wrapIndex(x + t, w) * sc];
            out[x] = sum;
        }
    }
}

void YBlurTask::run(size_t /*thread_index*/)
{
    const ImageMapFloat& src = job->temp;
    ImageMapFloat& dst = job->destination;
    const float* k = job->kernel.data();
    const int r = job->radius;
    const uint32_t w = src.width();
    const int64_t h = src.height();
    const uint32_t dc = dst.channelCount();
    for (size_t y = begin; y < end; ++y)
    {
        float* out = dst.getPixel(0, (uint32_t)y);
        for (uint32_t x = 0; x < w; ++x)
        {
            float sum = 0;
            for (int t = -r; t <= r; ++t)
                sum += k[t + r] * *src.getPixel(x, (uint32_t)wrapIndex((int64_t)y + t, h));
            out[x * dc] = sum;
        }
    }
}

void gaussianBlurMap(const ImageMapFloat& source, ImageMapFloat& destination,
                     TaskManager& task_manager, float sigma)
{
    if (destination.width() != source.width() || destination.height() != source.height())
        throw Vestra::Exception("Blur destination size differs from the source");
    // An empty map would make the radius limit -1 and the kernel size meaningless, so it must
    // leave before the job is built.
    if (source.width() == 0 || source.height() == 0)
        return;

    GaussianBlurJob job(source, destination);
    job.radius = blurRadius(sigma, source.width(), source.height());
    job.kernel = blurKernel(sigma, job.radius);

    task_manager.runParallelForTasks<XBlurTask>(job, 0, source.height());
    task_manager.runParallelForTasks<YBlurTask>(job, 0, source.height());
}
