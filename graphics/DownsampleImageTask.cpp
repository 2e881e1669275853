/*
 * Shrinks an image by evaluating a weighted window of source pixels once per destination pixel.
 * downsampleImage sizes the destination and describes the work in one job, which the tasks share
 * by pointer, so the call has to outlast them. Each task writes only its own rows and just reads
 * the source and weights, so the tasks need no locking.
 */
#include "graphics/DownsampleImageTask.h"

#include "foundation/TaskManager.h"

#include <smmintrin.h>

#include <algorithm>

void downsampleImage(int supersample_factor, int border_width, int kernel_width,
                     const std::vector<float>& kernel_weights, const Image4f& source,
                     Image4f& destination, float max_component_value, TaskManager& task_manager)
{
    const int s = supersample_factor;
    // A border wider than the image would make the size negative: such an image
    // has no pixels left.
    const int dest_w = std::max(0, (int)source.width() / s - 2 * border_width);
    const int dest_h = std::max(0, (int)source.height() / s - 2 * border_width);
    // Must come before getData() below, since resizing can move the pixel storage.
    destination.resize((size_t)dest_w, (size_t)dest_h);

    DownsampleImageJob job;
    job.source = source.getData();
    job.destination = destination.getData();
    job.weights = kernel_weights.data();
    job.ss_factor = s;
    job.border = border_width;
    job.source_width = (int)source.width();
    job.source_height = (int)source.height();
    // Has to match the table of buildDownsampleFilterKernel: a width of 10 gives radius 4 and a
    // span of 9, the table's 9 taps per axis.
    job.radius = kernel_width / 2 - 1;
    job.dest_width = dest_w;
    job.dest_height = dest_h;
    job.max_value = max_component_value;

    task_manager.runParallelForTasks<DownsampleImageTask>(job, 0, (size_t)dest_h);
}

void DownsampleImageTask::run(size_t /*thread_index*/)
{
    const DownsampleImageJob& j = *job;
    const int s = j.ss_factor;
    const int r = j.radius;
    const int span = 2 * r + 1;
    const int sw = j.source_width;
    const int sh = j.source_height;
    const Vec4f* const src = j.source;
    const float* const weights = j.weights;
    const __m128 max_v = _mm_set1_ps(j.max_value);
    const __m128 zero = _mm_setzero_ps();

    for (int y = begin; y < end; ++y)
    {
        // With s = 2 and border 1, row 0 is centred on source row 3. For even s this is the later
        // of the block's two middle rows.
        const int cy = s * (j.border + y) + s / 2;
        for (int x = 0; x < j.dest_width; ++x)
        {
            const int cx = s * (j.border + x) + s / 2;
            __m128 sum = _mm_setzero_ps();
            // Decided per pixel, so only windows crossing an edge pay for the bounds tests. Both
            // branches add the taps in the same row-major order.
            if (cx - r >= 0 && cx + r < sw && cy - r >= 0 && cy + r < sh)
            {
                // Fast path: the whole window lies inside the source.
                const Vec4f* row = src + (size_t)(cy - r) * sw + (cx - r);
                const float* w = weights;
                for (int i = 0; i < span; ++i, row += sw, w += span)
                    for (int k = 0; k < span; ++k)
                        sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(w[k]), row[k].v));
            }
            else
            {
                // The weight index comes from i and k, not from a running pointer, so skipped taps
                // do not shift the weights of the rest.
                for (int i = 0; i < span; ++i)
                {
                    const int sy = cy - r + i;
                    if (sy < 0 || sy >= sh)
                        continue;
                    for (int k = 0; k < span; ++k)
                    {
                        const int sx = cx - r + k;
                        if (sx < 0 || sx >= sw)
                            continue;
                        sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(weights[i * span + k]),
                                                         src[(size_t)sy * sw + sx].v));
                    }
                }
            }
            // minps returns its second operand when either is NaN, so a NaN sum
            // becomes the maximum.
            j.destination[(size_t)y * j.dest_width + x].v =
                _mm_max_ps(_mm_min_ps(sum, max_v), zero);
        }
    }
}
