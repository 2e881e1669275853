/*
 * Resamples float images with a radial cubic, one destination row at a time. prepareJob turns the
 * scale into a kernel, runInterleaved deals the rows out to tasks, and each task's run reaches
 * resampleRow, which sums the weighted source pixels around one position. While tasks run, the job
 * and source are only read and no two tasks share a row, so they need no locks. The view overloads
 * hide the image type, which leaves the channel count as the inner loop's compile-time parameter.
 */
#include "graphics/ResizeTasks.h"

#include "foundation/TaskManager.h"

#include <smmintrin.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{

// The Mitchell-Netravali cubic on [0, 2), t not doubled.
inline float mitchellNetravali(float t, float B, float C)
{
    // The two pieces meet at t = 1: with B = C = 1/3 both give (1/3) / 6 = 0.056, while t = 0
    // gives 0.889. No absolute value is taken, so t must not be negative; the callers pass
    // distances.
    if (t < 1)
        return ((12 - 9 * B - 6 * C) * t * t * t + (-18 + 12 * B + 6 * C) * t * t + (6 - 2 * B)) *
               (1.f / 6);
    if (t < 2)
        return ((-B - 6 * C) * t * t * t + (6 * B + 30 * C) * t * t + (-12 * B - 48 * C) * t +
                (8 * B + 24 * C)) *
               (1.f / 6);
    // The sampling window is square and the kernel round, so the window's corners end up here.
    return 0;
}

// A float view of one image: pixel i's channel c is data[i * stride + c].
struct FloatView
{
    const float* data;
    // stride counts floats from one pixel to the next; rows follow each other without padding.
    int width, height, stride;
};

struct MutableFloatView
{
    float* data;
    int width, height, stride;
};

template <class ImageType>
bool prepareJob(ResizeJob<ImageType>& job, const ImageType& source, ImageType& destination,
                float scale, float B, float C)
{
    // Written as a negated comparison so that a NaN is refused too; isfinite is left to catch
    // infinity.
    if (!(scale > 0) || !std::isfinite(scale))
        return false;
    job.source = &source;
    job.destination = &destination;
    ResizeKernel& k = job.kernel;
    k.ratio = 1 / scale;
    // Never below 1, so enlarging keeps the kernel two source pixels wide on each side. A scale of
    // 0.5 gives ratio 2, d = 2, kernel_scale 0.5 and radius 4.
    const float d = std::max(1.f, k.ratio);
    k.kernel_scale = 1 / d;
    k.radius = (int)std::ceil(2 * d);
    k.blur = B;
    k.ring = C;
    float sum = 0;
    // Samples the kernel as if it were centred exactly on a source pixel. The offsets 1 - radius
    // to radius are the ones resampleRow walks around the floor of its position, so the two ranges
    // must change together.
    for (int j = 1 - k.radius; j <= k.radius; ++j)
        for (int i = 1 - k.radius; i <= k.radius; ++i)
            sum += mitchellNetravali(
                std::sqrt((float)i * (float)i + (float)j * (float)j) * k.kernel_scale, B, C);
    k.normaliser = 1 / sum;
    return true;
}

// mitchellNetravali for four values of t at once, each lane computed with exactly the scalar
// function's operations in its order, so that the weights agree to the last bit.
struct MitchellNetravali4
{
    // The coefficients do not depend on t, so they are worked out once per row here rather than
    // once per weight.
    MitchellNetravali4(float B, float C)
        : inner_cubic(_mm_set1_ps(12 - 9 * B - 6 * C)),
          inner_square(_mm_set1_ps(-18 + 12 * B + 6 * C)),
          inner_constant(_mm_set1_ps(6 - 2 * B)), outer_cubic(_mm_set1_ps(-B - 6 * C)),
          outer_square(_mm_set1_ps(6 * B + 30 * C)), outer_linear(_mm_set1_ps(-12 * B - 48 * C)),
          outer_constant(_mm_set1_ps(8 * B + 24 * C))
    {
    }

    __m128 operator()(__m128 t) const
    {
        // (c t) t t rather than c t^3: the scalar form multiplies left to right.
        const __m128 inner = _mm_add_ps(
            _mm_add_ps(_mm_mul_ps(_mm_mul_ps(_mm_mul_ps(inner_cubic, t), t), t),
                       _mm_mul_ps(_mm_mul_ps(inner_square, t), t)),
            inner_constant);
        const __m128 outer = _mm_add_ps(
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_mul_ps(_mm_mul_ps(outer_cubic, t), t), t),
                                  _mm_mul_ps(_mm_mul_ps(outer_square, t), t)),
                       _mm_mul_ps(outer_linear, t)),
            outer_constant);
        const __m128 sixth = _mm_set1_ps(1.f / 6);
        const __m128 below_one = _mm_cmplt_ps(t, _mm_set1_ps(1.f));
        const __m128 below_two = _mm_cmplt_ps(t, _mm_set1_ps(2.f));
        // Both pieces are computed for every lane and the masks choose afterwards: t = (0.5, 1,
        // 1.5, 2) takes inner, outer, outer and 0. The final mask stands in for the scalar
        // function's last return, since the outer polynomial is not 0 beyond t = 2.
        const __m128 v = _mm_blendv_ps(outer, inner, below_one);
        return _mm_and_ps(_mm_mul_ps(v, sixth), below_two);
    }

    __m128 inner_cubic, inner_square, inner_constant;
    __m128 outer_cubic, outer_square, outer_linear, outer_constant;
};

// Resamples destination row y, K channels.
template <int K>
void resampleRow(const ResizeKernel& job, const FloatView& src, const MutableFloatView& dst, int y)
{
    const int R = job.radius;
    // Maps the row about the image centres. Going from 8 rows to 4, with ratio 2 and R = 4, y = 1
    // gives v = (1 - 2) * 2 + 4 = 2, and the window is rows -1 to 6, cut to 0 to 6.
    const float v = ((float)y - (float)dst.height / 2) * job.ratio + (float)src.height / 2;
    const int fv = (int)std::floor(v);
    const int r0 = std::max(0, fv - R + 1);
    // r1 is exclusive. A window wholly outside the source leaves r1 <= r0, so the loop is skipped
    // and the sums stay 0.
    const int r1 = std::min(fv + R + 1, src.height);
    // The cast comes first so that the whole product is computed in size_t; an int could overflow
    // on a large image.
    float* out = dst.data + (size_t)y * dst.width * dst.stride;
    const MitchellNetravali4 weight4(job.blur, job.ring);
    const __m128 kernel_scale = _mm_set1_ps(job.kernel_scale);
    const __m128 lane_offsets = _mm_set_ps(3, 2, 1, 0);
    // _mm_store_ps requires a 16-byte aligned target.
    alignas(16) float w[4];
    for (int x = 0; x < dst.width; ++x)
    {
        const float u = ((float)x - (float)dst.width / 2) * job.ratio + (float)src.width / 2;
        const int fu = (int)std::floor(u);
        const int c0 = std::max(0, fu - R + 1);
        const int c1 = std::min(fu + R + 1, src.width);
        const __m128 uu = _mm_set1_ps(u);
        float sum[K] = {};
        for (int r = r0; r < r1; ++r)
        {
            const float dy = (float)r - v;
            // The row distance is the same for all columns, so its square is computed once per
            // source row.
            const __m128 dy2 = _mm_set1_ps(dy * dy);
            const float* row = src.data + (size_t)r * src.width * src.stride;
            int c = c0;
            // Four weights at a time; the taps are still added one by one, in column order.
            for (; c + 4 <= c1; c += 4)
            {
                const __m128 cols = _mm_add_ps(_mm_set1_ps((float)c), lane_offsets);
                const __m128 dx = _mm_sub_ps(cols, uu);
                const __m128 dist = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(dx, dx), dy2));
                _mm_store_ps(w, weight4(_mm_mul_ps(dist, kernel_scale)));
                for (int i = 0; i < 4; ++i)
                {
                    const float* p = row + (size_t)(c + i) * src.stride;
                    for (int k = 0; k < K; ++k)
                        sum[k] += w[i] * p[k];
                }
            }
            // Takes the columns, three at most, that do not fill a group of four: a span of 7 is
            // one group and three single taps. c carries on from the loop above.
            for (; c < c1; ++c)
            {
                const float dx = (float)c - u;
                const float wc = mitchellNetravali(std::sqrt(dx * dx + dy * dy) * job.kernel_scale,
                                                   job.blur, job.ring);
                const float* p = row + (size_t)c * src.stride;
                for (int k = 0; k < K; ++k)
                    sum[k] += wc * p[k];
            }
        }
        float* o = out + (size_t)x * dst.stride;
        // Only K channels are written; further channels of a wider destination keep their old
        // contents.
        for (int k = 0; k < K; ++k)
            o[k] = sum[k] * job.normaliser;
    }
}

// Work split B: n tasks over the rows [0, rows), task i taking rows i, i + n, ...
template <class TaskType, class Job> void runInterleaved(const Job& job, int rows, TaskManager& tm)
{
    if (rows <= 0)
        return;
    // At least one task even if the manager reports no threads, and no more tasks than rows, so
    // each has work. With 4 threads and 10 rows, task 1 takes rows 1, 5 and 9.
    const int n = (int)std::max<size_t>(1, std::min<size_t>(tm.getNumThreads(), (size_t)rows));
    std::vector<RefPtr<Vestra::Task>> tasks;
    tasks.reserve(n);
    for (int i = 0; i < n; ++i)
        tasks.push_back(RefPtr<Vestra::Task>(new TaskType(job, i, rows, n)));
    tm.addTasks(tasks.data(), tasks.size());
    // The tasks hold a pointer to job, a local variable of the calling function, so returning
    // before they finish would leave them reading a dead stack frame.
    tm.waitForTasksToComplete();
}

FloatView view(const ImageMapFloat& m)
{
    return {m.getData(), (int)m.width(), (int)m.height(), (int)m.channelCount()};
}
MutableFloatView view(ImageMapFloat& m)
{
    return {m.getData(), (int)m.width(), (int)m.height(), (int)m.channelCount()};
}
FloatView view(const Image& im)
{
    // The cast relies on a pixel being three packed floats, which is also what the stride of 3
    // states.
    return {reinterpret_cast<const float*>(im.getData()), (int)im.width(), (int)im.height(), 3};
}
MutableFloatView view(Image& im)
{
    return {reinterpret_cast<float*>(im.getData()), (int)im.width(), (int)im.height(), 3};
}
FloatView view(const Image4f& im)
{
    return {reinterpret_cast<const float*>(im.getData()), (int)im.width(), (int)im.height(), 4};
}
MutableFloatView view(Image4f& im)
{
    return {reinterpret_cast<float*>(im.getData()), (int)im.width(), (int)im.height(), 4};
}

// K is the number of channels to process and may be smaller than either view's stride, which still
// steps over whole pixels.
template <int K, class ImageType>
void runRows(const ResizeJob<ImageType>& job, int first, int end, int stride)
{
    const FloatView src = view(*job.source);
    const MutableFloatView dst = view(*job.destination);
    for (int y = first; y < end; y += stride)
        resampleRow<K>(job.kernel, src, dst, y);
}

} // namespace

template <int N> void ResizeImageMapFloatTask<N>::run(size_t)
{
    // A destination with fewer channels takes only those.
    const int k = std::min<int>(N, (int)job->destination->channelCount());
    // Turns the run-time count into a template argument, so that the channel loops in resampleRow
    // have a fixed length.
    switch (k)
    {
    case 1:
        runRows<1>(*job, first, end, stride);
        break;
    case 2:
        runRows<2>(*job, first, end, stride);
        break;
    case 3:
        runRows<3>(*job, first, end, stride);
        break;
    case 4:
        runRows<4>(*job, first, end, stride);
        break;
    default:
        break;
    }
}

template <class ImageType> void ResizeImageTask<ImageType>::run(size_t)
{
    // The channel count comes from the pixel's size: 12 bytes give 3 and 16 give 4. sizeof does
    // not evaluate its operand, so job is not dereferenced for it.
    runRows<sizeof(*job->source->getData()) / sizeof(float)>(*job, first, end, stride);
}

// run is defined in this source file and not in the header, so each instantiation used elsewhere
// has to be listed here.
template class ResizeImageMapFloatTask<1>;
template class ResizeImageMapFloatTask<2>;
template class ResizeImageMapFloatTask<3>;
template class ResizeImageMapFloatTask<4>;
template class ResizeImageTask<Image>;
template class ResizeImageTask<Image4f>;

void resizeImageMapFloat(const ImageMapFloat& source, ImageMapFloat& destination,
                         TaskManager& task_manager, float scale, float B, float C)
{
    ResizeJob<ImageMapFloat> job;
    if (!prepareJob(job, source, destination, scale, B, C))
        return;
    const int rows = (int)destination.height();
    // N follows the source; the task itself lowers the count if the destination has fewer
    // channels.
    switch (source.channelCount())
    {
    case 1:
        runInterleaved<ResizeImageMapFloatTask<1>>(job, rows, task_manager);
        break;
    case 2:
        runInterleaved<ResizeImageMapFloatTask<2>>(job, rows, task_manager);
        break;
    case 3:
        runInterleaved<ResizeImageMapFloatTask<3>>(job, rows, task_manager);
        break;
    case 4:
        runInterleaved<ResizeImageMapFloatTask<4>>(job, rows, task_manager);
        break;
    default:
        break;
    }
}

void resizeImageRGB(const Image& source, Image& destination, TaskManager& task_manager, float scale,
                    float B, float C)
{
    ResizeJob<Image> job;
    // When prepareJob refuses the scale, the kernel is not filled in, so no task may be started.
    if (prepareJob(job, source, destination, scale, B, C))
        runInterleaved<ResizeImageTask<Image>>(job, (int)destination.height(), task_manager);
}

void resizeImage4f(const Image4f& source, Image4f& destination, TaskManager& task_manager,
                   float scale, float B, float C)
{
    ResizeJob<Image4f> job;
    if (prepareJob(job, source, destination, scale, B, C))
        runInterleaved<ResizeImageTask<Image4f>>(job, (int)destination.height(), task_manager);
}
