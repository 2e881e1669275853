/*
 * Turns an aperture's diffraction pattern into an XYZ kernel and convolves images with it. The
 * prepare step makes the filter image, and buildKernel then loads a finished kernel from the cache
 * or computes one: the pattern is scaled for each wavelength bin, integrated over the kernel
 * pixels in two one-dimensional passes, windowed, cropped, normalised and cached. The member
 * kernel links the two halves, so prepare or setKernel must run before apply has any effect.
 * Vestra exceptions from the cache or the preview are reported and the kernel is still returned.
 */
#include "renderer/film/PostProDiffraction.h"

#include "foundation/CRC32.h"
#include "foundation/ConsolePrint.h"
#include "foundation/Exception.h"
#include "foundation/PrintOutput.h"
#include "foundation/StringUtils.h"
#include "foundation/Task.h"
#include "foundation/TaskManager.h"
#include "graphics/EXREncoder.h"
#include "graphics/Image.h"
#include "graphics/Image4f.h"
#include "renderer/camera/Aperture.h"
#include "renderer/camera/ApertureDiffraction.h"
#include "renderer/camera/RealFFT2D.h"
#include "renderer/camera/SensorDimensions.h"
#include "renderer/film/RenderSettingFactories.h"
#include "renderer/spectra/ColourMatching.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

namespace
{
// Stored at the start of each cache file but not hashed into its name. Raise it when the file
// layout or the kernel computation changes: readKernelCache then rejects existing files and
// buildKernel computes them again under the same names.
const int32_t kCacheVersion = 7;

// Hashes the raw bytes of the value, so its type matters as well as its number: an int32_t adds 4
// bytes and a double 8. Changing the type of an argument changes the cache file names.
template <class T> uint32_t crcOf(uint32_t crc, const T& value)
{
    return CRC32::update(crc, &value, sizeof(T));
}

// The layout is a 4-byte version, a 4-byte side length and the raw pixels, in the machine's own
// byte order. The data goes to a neighbouring temporary file that is renamed once complete, so a
// run that stops halfway leaves no truncated file under the final name.
void writeKernelCache(const Image& kernel, const std::string& path)
{
    // The error code is not examined: if the directory is missing, the open below fails, the
    // writes do nothing and the stream test throws.
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    const std::string temp = path + ".partial";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        const int32_t version = kCacheVersion;
        const uint32_t size = kernel.width();
        out.write(reinterpret_cast<const char*>(&version), 4);
        out.write(reinterpret_cast<const char*>(&size), 4);
        out.write(reinterpret_cast<const char*>(kernel.getData()),
                  (std::streamsize)kernel.dataSizeBytes());
        // Pushes buffered data out before the stream is tested, so that a full disk is noticed
        // here and not in the destructor, which would hide it.
        out.flush();
        if (!out)
        {
            // Closed first because some platforms refuse to delete a file that is still open.
            out.close();
            std::remove(temp.c_str());
            throw Vestra::Exception("Failed while writing.");
        }
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0)
    {
        std::remove(temp.c_str());
        throw Vestra::Exception("Failed while writing.");
    }
}
} // namespace

void PostProDiffraction::readKernelCache(std::istream& in, int32_t max_size, Image& kernel)
{
    int32_t version = 0, size = 0;
    in.read(reinterpret_cast<char*>(&version), 4);
    if (!in)
        throw Vestra::Exception("Failed while reading from disk.");
    // Tested before anything else is read, since the bytes after the version may have a different
    // meaning in another version.
    if (version != kCacheVersion)
        throw Vestra::Exception("Old version");
    in.read(reinterpret_cast<char*>(&size), 4);
    if (!in)
        throw Vestra::Exception("Failed while reading from disk.");
    // Bounds the allocation below, as the size comes straight from the file. A side of 0 passes
    // and gives an empty kernel.
    if (size < 0 || size > max_size)
        throw Vestra::Exception("Invalid new_im_w: " + StringUtils::toString(size));
    kernel.resize((size_t)size, (size_t)size);
    // By this point the kernel has been resized, so a short file leaves it partly filled when the
    // exception is thrown. The caller must not use it; buildKernel resizes and clears it before
    // computing.
    in.read(reinterpret_cast<char*>(kernel.getData()), (std::streamsize)kernel.dataSizeBytes());
    if (!in)
        throw Vestra::Exception("Failed while reading from disk.");
}

namespace
{
// The cache name from the CRC-32 of the filter image's bytes: the CRC of the inputs followed by
// those bytes.
std::string cachePathFromImageCRC(uint32_t image_crc, uint64_t image_bytes,
                                  const DiffractionFilter& filter, int32_t width, int32_t height,
                                  double sensor_width, double sensor_height,
                                  double lens_sensor_dist, const std::string& cache_dir,
                                  int32_t constant)
{
    // The order of these updates is part of the file name, so reordering them orphans existing
    // cache files. The filter image comes last because its CRC is computed separately and can then
    // be appended by its length alone.
    uint32_t crc = CRC32::init();
    crc = crcOf(crc, width);
    crc = crcOf(crc, height);
    crc = crcOf(crc, sensor_width);
    crc = crcOf(crc, sensor_height);
    crc = crcOf(crc, lens_sensor_dist);
    crc = crcOf(crc, constant);
    crc = crcOf(crc, filter.getLensRadius());
    crc = CRC32::combine(crc, image_crc, image_bytes);
    return cache_dir + "/app_diffr_cache/app_diffr_" + StringUtils::toString(crc) + ".iad";
}

// The CRC-32 of a large buffer in pieces on the workers, joined in order.
struct CRCJob
{
    const uint8_t* data;
    uint64_t piece_bytes, total_bytes;
    uint32_t* piece_crcs;
};

// Each index stands for one piece and writes only its own slot of piece_crcs, so the workers need
// no lock.
class CRCPieceTask : public Vestra::Task
{
public:
    CRCPieceTask(const CRCJob& job_, size_t begin_, size_t end_)
        : job(&job_), begin(begin_), end(end_)
    {
    }
    void run(size_t) override
    {
        for (size_t i = begin; i < end; ++i)
        {
            const uint64_t start = i * job->piece_bytes;
            // The last piece may be short: with 10 MiB in 4 MiB pieces, piece 2 starts at 8 MiB
            // and has 2 MiB left.
            const uint64_t n = std::min(job->piece_bytes, job->total_bytes - start);
            job->piece_crcs[i] = CRC32::crc32(job->data + start, n);
        }
    }

private:
    const CRCJob* job;
    size_t begin, end;
};

// Gives the same value as one CRC over the whole buffer, which is what lets cachePath, hashing
// serially, arrive at the same file name as buildKernel. Pieces are 4 MiB, so a 4096 x 4096 float
// image of 64 MiB is cut into 16.
uint32_t parallelCRC(const void* data, uint64_t num_bytes, TaskManager& task_manager)
{
    const uint64_t piece = (uint64_t)1 << 22;
    const size_t pieces = (size_t)((num_bytes + piece - 1) / piece);
    // Handles an empty buffer too, for which there would be no crcs[0] to start from.
    if (pieces <= 1)
        return CRC32::crc32(data, num_bytes);
    std::vector<uint32_t> crcs(pieces);
    CRCJob job{static_cast<const uint8_t*>(data), piece, num_bytes, crcs.data()};
    task_manager.runParallelForTasks<CRCPieceTask>(job, 0, pieces);
    // Joining depends on order and on the length of the piece being appended, hence the shorter
    // length for the last one.
    uint32_t crc = crcs[0];
    for (size_t i = 1; i < pieces; ++i)
        crc = CRC32::combine(crc, crcs[i], std::min(piece, num_bytes - i * piece));
    return crc;
}

// The kernel sums the pattern over 32 equal bins of 400 to 700 nm.
const int kNumKernelWavelengths = 32;

double kernelWavelength(int i)
{
    // Returns the middle of bin i: 404.6875 nm for i = 0 and 695.3125 nm for i = 31, in steps of
    // 9.375 nm. The factor 0.03125 is 1 / 32 and has to change together with
    // kNumKernelWavelengths.
    return ((double)i + 0.5) * 0.03125 * 300.0 + 400.0;
}

// The real part of element (k1, k2) of an n1 x n2 forward transform in fft's packed layout.
double packedReal(double* const* a, size_t n1, size_t n2, size_t k1, size_t k2)
{
    if (k2 == 0)
        return k1 <= n1 / 2 ? a[k1][0] : a[n1 - k1][0];
    if (k2 == n2 / 2)
        return (k1 == 0 || k1 == n1 / 2) ? a[k1][1] : a[n1 - k1][1];
    if (k2 < n2 / 2)
        return a[k1][2 * k2];
    // The right half is not stored. For real input, elements (k1, k2) and (n1 - k1, n2 - k2) are
    // complex conjugates with equal real parts, so with n1 = n2 = 8 element (3, 6) is read from
    // row 5, column 4. The modulo sends k1 = 0 to row 0.
    return a[(n1 - k1) % n1][2 * (n2 - k2)];
}

// The pattern of the filter image (n x n, zero frequency at (n / 2, n / 2)) on a grid q times
// finer, over the middle n / q of its pixels, centred in the same way. The filter image is the
// power spectrum of an aperture that fills at most half its domain, so its transform (the
// aperture's autocorrelation) lies inside the domain: taking every q-th value of that and
// transforming back gives the band-limited pattern at steps of 1 / q pixel, folded with period
// n / q; the far tails that fold in are small.
std::vector<float> refinePattern(const ImageMapFloat& filter_image, size_t q,
                                 TaskManager& task_manager)
{
    const size_t n = filter_image.width();
    std::vector<double> data(n * n);
    std::vector<double*> rows(n);
    for (size_t i = 0; i < n; ++i)
        rows[i] = data.data() + i * n;
    // Work arrays for the transform, sized from n. Both calls below have the same dimensions, so
    // they share them.
    std::vector<int> ip(3 + (size_t)std::sqrt((double)n), 0);
    std::vector<double> w(n / 2 + n / 4, 0.0);

    const float* f = filter_image.getData();
    // Moves the centre (n / 2, n / 2) to (0, 0), where the transform expects its origin. Without
    // this shift the real parts would alternate in sign.
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j)
            rows[(i + n / 2) % n][(j + n / 2) % n] = f[j + i * n];
    fft((int)n, (int)n, 1, rows.data(), ip.data(), w.data(), task_manager);

    // The largest step count that keeps q * y clear of the half-frequency row and column. With n =
    // 4096 and q = 3, m is 2047 / 3 = 682, which reaches 2046 and gives a side of 1365.
    const int64_t m = (int64_t)(n / 2 - 1) / (int64_t)q; // |q y| < n / 2
    const size_t side = (size_t)(2 * m + 1);
    // Adding n first is needed because % keeps the sign of a negative operand: for n = 4096, -2046
    // becomes 2050.
    const auto wrap = [n](int64_t k) { return (size_t)((k + (int64_t)n) % (int64_t)n); };
    // The samples are copied out first because the source and the target positions share one
    // buffer, and writing in place would overwrite values still to be read.
    std::vector<double> taken(side * side);
    for (int64_t y1 = -m; y1 <= m; ++y1)
        for (int64_t y2 = -m; y2 <= m; ++y2)
            taken[(size_t)(y1 + m) * side + (size_t)(y2 + m)] = packedReal(
                rows.data(), n, n, wrap(y1 * (int64_t)q), wrap(y2 * (int64_t)q));
    // Everything outside the copied block has to be zero. That padding is what makes the second
    // transform interpolate the pattern without adding new frequencies.
    std::fill(data.begin(), data.end(), 0.0);
    for (int64_t y1 = -m; y1 <= m; ++y1)
        for (int64_t y2 = -m; y2 <= m; ++y2)
            rows[wrap(y1)][wrap(y2)] = taken[(size_t)(y1 + m) * side + (size_t)(y2 + m)];
    // A second forward transform can stand in for the inverse because the data is real and
    // symmetric about the origin. The missing division by n * n is harmless: the factor is the
    // same at all wavelengths and vanishes when buildKernel normalises the channels.
    fft((int)n, (int)n, 1, rows.data(), ip.data(), w.data(), task_manager);

    std::vector<float> fine(n * n);
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j)
            fine[j + i * n] = (float)std::max(
                0.0, packedReal(rows.data(), n, n, (i + n / 2) % n, (j + n / 2) % n));
    return fine;
}

// Which pattern samples each kernel pixel covers along one axis, and how much of each: kernel
// pixel j of d (centre d / 2) spans the pattern coordinates n / 2 + (j - d / 2 -+ 1 / 2) / s,
// sample k spans k -+ 1 / 2, and the weight is the length of the overlap.
struct AxisCover
{
    // With n = 8, d = 4 and s = 0.5, pixel 2 spans 3 to 5 and gets samples 3, 4 and 5 with weights
    // 0.5, 1 and 0.5. The weights of a pixel wholly inside the pattern add up to 1 / s. The caller
    // must ensure that s is positive and finite.
    AxisCover(size_t d, size_t n, double s) : first(d), offset(d + 1, 0)
    {
        for (size_t j = 0; j < d; ++j)
        {
            const double lo = (double)(n / 2) + ((double)j - (double)(d / 2) - 0.5) / s;
            const double hi = (double)(n / 2) + ((double)j - (double)(d / 2) + 0.5) / s;
            // Clamping to the pattern shortens the range of pixels at its edge and empties that of
            // pixels beyond it. In the empty case first[j] may be past the end, so test count(j)
            // before relying on it.
            const double k0 = std::max(0.0, std::floor(lo + 0.5));
            const double k1 = std::min((double)n, std::floor(hi + 0.5) + 1.0);
            first[j] = (size_t)k0;
            for (double k = k0; k < k1; ++k)
            {
                const double ov = std::min(hi, k + 0.5) - std::max(lo, k - 0.5);
                weights.push_back((float)std::max(0.0, ov));
            }
            offset[j + 1] = weights.size();
        }
    }
    size_t count(size_t j) const { return offset[j + 1] - offset[j]; }
    const float* weightsOf(size_t j) const { return weights.data() + offset[j]; }

    // The weights of all pixels lie end to end; those of pixel j run from offset[j] up to offset[j
    // + 1], which is why offset has d + 1 entries.
    std::vector<size_t> first, offset;
    std::vector<float> weights;
};

// Shared by both passes for one wavelength. One cover serves both axes because the pattern and the
// kernel are square and have the same scale in each direction.
struct BoxIntegralJob
{
    const float* pattern;
    size_t n, d, row_begin;
    const AxisCover* cover;
    std::vector<float>* rows; // one row of d kernel columns per pattern row from row_begin
    Image* kernel;
    Colour3f cmf;
};

// Pattern rows into kernel columns.
class BoxIntegralRowsTask : public Vestra::Task
{
public:
    BoxIntegralRowsTask(const BoxIntegralJob& job_, size_t begin_, size_t end_)
        : job(&job_), begin(begin_), end(end_)
    {
    }
    void run(size_t) override
    {
        const AxisCover& cover = *job->cover;
        for (size_t l = begin; l < end; ++l)
        {
            // Task indices count from row_begin, not from the top of the pattern, matching the way
            // the intermediate buffer is stored.
            const float* src = job->pattern + (job->row_begin + l) * job->n;
            float* dst = job->rows->data() + l * job->d;
            for (size_t j = 0; j < job->d; ++j)
            {
                const float* w = cover.weightsOf(j);
                const float* p = src + cover.first[j];
                // Summed in double because a small scale makes each kernel pixel cover many
                // samples. A column that covers none gets 0.
                double sum = 0;
                for (size_t t = 0; t < cover.count(j); ++t)
                    sum += (double)w[t] * (double)p[t];
                dst[j] = (float)sum;
            }
        }
    }

private:
    const BoxIntegralJob* job;
    size_t begin, end;
};

// Kernel columns into kernel rows, weighted by the colour matching values.
class BoxIntegralColumnsTask : public Vestra::Task
{
public:
    BoxIntegralColumnsTask(const BoxIntegralJob& job_, size_t begin_, size_t end_)
        : job(&job_), begin(begin_), end(end_)
    {
    }
    void run(size_t) override
    {
        const AxisCover& cover = *job->cover;
        const size_t d = job->d;
        for (size_t i = begin; i < end; ++i)
        {
            // A kernel row outside the pattern receives nothing. It must be skipped before the
            // address below is formed, since its first sample may not lie in the stored rows.
            const size_t count = cover.count(i);
            if (count == 0)
                continue;
            const float* w = cover.weightsOf(i);
            const float* rows = job->rows->data() + (cover.first[i] - job->row_begin) * d;
            Colour3f* out = &job->kernel->getPixel(0, i);
            for (size_t j = 0; j < d; ++j)
            {
                double sum = 0;
                for (size_t t = 0; t < count; ++t)
                    sum += (double)w[t] * (double)rows[t * d + j];
                const float v = (float)sum;
                // Adds to what earlier wavelengths left, so the kernel has to be zeroed before the
                // first one. Each kernel row belongs to a single task, and the wavelengths are
                // processed in turn, not in parallel.
                out[j].r += job->cmf.r * v;
                out[j].g += job->cmf.g * v;
                out[j].b += job->cmf.b * v;
            }
        }
    }

private:
    const BoxIntegralJob* job;
    size_t begin, end;
};

// Adds cmf times the integral of the pattern (n x n) over each pixel of the square kernel, one
// pattern pixel spanning s kernel pixels.
void addBoxIntegral(const float* pattern, size_t n, double s, const Colour3f& cmf, Image& kernel,
                    TaskManager& task_manager)
{
    const size_t d = kernel.width();
    // Written as a negation so that NaN is rejected too. AxisCover divides by s, so such a
    // wavelength adds nothing to the kernel.
    if (!(s > 0) || !std::isfinite(s))
        return;
    const AxisCover cover(d, n, s);
    // Finds the span of pattern rows that some kernel row needs, starting from an inverted, empty
    // range. With n = 4096, d = 2048 and s = 1 it is rows 1024 to 3072, so about half the pattern
    // is never touched.
    size_t row_begin = n, row_end = 0;
    for (size_t j = 0; j < d; ++j)
        if (cover.count(j) > 0)
        {
            row_begin = std::min(row_begin, cover.first[j]);
            row_end = std::max(row_end, cover.first[j] + cover.count(j));
        }
    if (row_begin >= row_end)
        return;
    std::vector<float> rows((row_end - row_begin) * d);
    BoxIntegralJob job{pattern, n, d, row_begin, &cover, &rows, &kernel, cmf};
    // The box integral separates by axis, so rows are reduced to d columns first and the second
    // pass works on that small buffer. The second pass reads what the first wrote, so the order is
    // fixed.
    task_manager.runParallelForTasks<BoxIntegralRowsTask>(job, 0, row_end - row_begin);
    task_manager.runParallelForTasks<BoxIntegralColumnsTask>(job, 0, d);
}
} // namespace

std::string PostProDiffraction::cachePath(const ImageMapFloat& filter_image,
                                          const DiffractionFilter& filter, int32_t width,
                                          int32_t height, double sensor_width,
                                          double sensor_height, double lens_sensor_dist,
                                          const std::string& cache_dir, int32_t constant)
{
    // The list of inputs here must match the one in buildKernel, or the two would name different
    // files.
    const uint64_t bytes = (uint64_t)filter_image.getDataSize() * sizeof(float);
    return cachePathFromImageCRC(CRC32::crc32(filter_image.getData(), bytes), bytes, filter,
                                 width, height, sensor_width, sensor_height, lens_sensor_dist,
                                 cache_dir, constant);
}

// The scale depends on height and sensor_height alone, so pixels are treated as square; width,
// sensor_width and constant serve only to distinguish cache files.
RefPtr<Image> PostProDiffraction::buildKernel(const ImageMapFloat& filter_image,
                                              const DiffractionFilter& filter, int32_t width,
                                              int32_t height, bool write_preview,
                                              double sensor_width, double sensor_height,
                                              double lens_sensor_dist,
                                              const std::string& cache_dir, int32_t constant,
                                              PrintOutput& print_output,
                                              TaskManager& task_manager)
{
    print_output.print("Creating diffraction filter image...");
    const auto start = std::chrono::steady_clock::now();

    const uint32_t n = filter_image.width();
    const uint32_t d = n / 2; // 2048 for the camera's filter
    // The reader sizes the kernel from the file; a full-size one is made only to compute it.
    RefPtr<Image> kernel = new Image(0, 0);

    const uint64_t image_bytes = (uint64_t)filter_image.getDataSize() * sizeof(float);
    const std::string path = cachePathFromImageCRC(
        parallelCRC(filter_image.getData(), image_bytes, task_manager), image_bytes, filter, width,
        height, sensor_width, sensor_height, lens_sensor_dist, cache_dir, constant);
    bool cached = false;
    {
        // A file that cannot be opened is the normal case on first use and is passed over
        // silently. One that opens but fails to read is reported, and the kernel is computed
        // instead.
        std::ifstream in(path, std::ios::binary);
        if (in)
        {
            try
            {
                // The limit is d because cropping never yields a larger kernel. The flag is set
                // after the call, so a read that throws leaves it false.
                readKernelCache(in, (int32_t)d, *kernel);
                cached = true;
            }
            catch (const Vestra::Exception& e)
            {
                consolePrint("Error reading cached ap diffr image from disk: " + e.what());
            }
        }
    }

    if (!cached)
    {
        const double kappa = filter.getDomainFactor();
        const double k0 = (double)height * lens_sensor_dist;
        double scales[kNumKernelWavelengths];
        double s_max = 0.0;
        for (int i = 0; i < kNumKernelWavelengths; ++i)
        {
            // Image pixels per filter pixel: the wavelength in metres over the width of the
            // aperture domain gives an angle, the lens distance turns it into a length on the
            // sensor, and height / sensor_height turns that into pixels. For 600 nm, 1000 rows, a
            // distance of 0.05, radius 0.005, domain factor 2 and sensor height 0.024, it is
            // 0.0625.
            scales[i] = kernelWavelength(i) * 1.0e-9 * k0 /
                        (filter.getLensRadius() * 2.0 * kappa * sensor_height);
            s_max = std::max(s_max, scales[i]);
        }

        // The pattern is integrated over each kernel pixel from samples at most half an image
        // pixel apart, so that its rings land where they belong however large they are drawn.
        size_t q = 1;
        // For s_max = 1.3, q is ceil(2.6) = 3 and the step becomes about 0.43 pixels. The cap of n
        // / 4 keeps some samples for refinePattern to take, at the price of steps longer than half
        // a pixel for extreme scales.
        if (s_max > 0.5 && std::isfinite(s_max))
            q = (size_t)std::min(std::ceil(2.0 * s_max), (double)std::max<uint32_t>(1, n / 4));
        std::vector<float> fine;
        if (q > 1)
            fine = refinePattern(filter_image, q, task_manager);
        const float* pattern = q > 1 ? fine.data() : filter_image.getData();

        // Needed even though the kernel is new: a failed cache read may have left another size or
        // stale pixels, and the integration only adds.
        kernel->resize(d, d);
        kernel->zero();
        for (int i = 0; i < kNumKernelWavelengths; ++i)
        {
            const Colour3f cmf = cieXYZForWavelengthFine((float)kernelWavelength(i));
            // Samples are q times finer after refinement, so each one spans q times fewer kernel
            // pixels.
            addBoxIntegral(pattern, n, scales[i] / (double)q, cmf, *kernel, task_manager);
        }
        // Kept in step with the scales just used, because the crop below measures the pattern's
        // extent with it.
        s_max /= (double)q;

        // A smooth window down to zero at the inscribed circle.
        const double c = d * 0.5;
        const double half = (double)(d / 2);
        const double half_pi = 1.5707963267948966;
        for (uint32_t i = 0; i < d; ++i)
            for (uint32_t j = 0; j < d; ++j)
            {
                const double r = std::sqrt((j - c) * (j - c) + (i - c) * (i - c));
                // The angle falls from pi / 2 at the centre to 0 at radius d / 2 and is clamped
                // beyond that. The factor 1 - cos(z) is thus 1 at the centre, about 0.29 halfway
                // out and 0 from the circle to the corners, so the kernel has no hard square edge.
                const double z = std::min(std::max((1.0 - r / half) * half_pi, 0.0), half_pi);
                const float factor = (float)std::max(1.0 - std::cos(z), 0.0);
                Colour3f& p = kernel->getPixel(j, i);
                p.r = std::max(p.r, 0.f) * factor;
                p.g = std::max(p.g, 0.f) * factor;
                p.b = std::max(p.b, 0.f) * factor;
            }

        // Crop to the part the longest wavelength reaches (an even size).
        int64_t g = std::isfinite(s_max) ? (int64_t)std::min(s_max * (double)n, (double)d) : d;
        g += 2;
        if (g % 2 == 1)
            ++g;
        g = std::min<int64_t>(g, d);
        {
            RefPtr<Image> cropped = new Image((size_t)g, (size_t)g);
            // Equal margins keep the centre at half the side: with d = 2048 and g = 412 the offset
            // is 818, and the old centre 1024 lands on 206.
            const int64_t o = ((int64_t)d - g) / 2;
            kernel->blitToImage(*cropped, (int)o, (int)o, (int)(o + g), (int)(o + g), 0, 0);
            kernel = cropped;
        }

        // Totals are kept in double because adding a great many small floats would lose the faint
        // outer pixels. Dividing by them makes the convolution preserve overall brightness per
        // channel; a channel with no energy becomes zero and avoids a division by zero.
        double sums[3] = {0, 0, 0};
        for (size_t j = 0; j < kernel->numPixels(); ++j)
        {
            sums[0] += kernel->getPixel(j).r;
            sums[1] += kernel->getPixel(j).g;
            sums[2] += kernel->getPixel(j).b;
        }
        for (size_t j = 0; j < kernel->numPixels(); ++j)
        {
            Colour3f& p = kernel->getPixel(j);
            p.r = sums[0] > 0 ? (float)(p.r / sums[0]) : 0.f;
            p.g = sums[1] > 0 ? (float)(p.g / sums[1]) : 0.f;
            p.b = sums[2] > 0 ? (float)(p.b / sums[2]) : 0.f;
        }

        // The kernel in memory is already complete, so a failed write costs no more than a
        // recomputation next time.
        try
        {
            writeKernelCache(*kernel, path);
        }
        catch (const Vestra::Exception& e)
        {
            consolePrint("Error writing cached ap diffr image to disk: " + e.what());
        }
    }

    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    print_output.print("\tDone.  (Elapsed: " + StringUtils::doubleToString(elapsed) + " s)");

    // Runs for cached kernels as well, and writes to the current directory. It too goes through a
    // temporary name, so a failed save does not damage an earlier preview.
    if (write_preview)
    {
        try
        {
            const std::string name = "diffraction_filter_image.exr";
            const std::string temp = "diffraction_filter_image.partial.exr";
            EXREncoder::saveImage(*kernel, temp, EXRSaveOptions{3, 1});
            if (std::rename(temp.c_str(), name.c_str()) != 0)
            {
                std::remove(temp.c_str());
                throw Vestra::Exception("Failed to move " + temp + " to " + name);
            }
        }
        catch (const Vestra::Exception& e)
        {
            print_output.print(e.what());
        }
    }
    return kernel;
}

void PostProDiffraction::prepare(const std::string& obstacle_map_path,
                                 const Vestra::ApertureShape* shape, const std::string& base_dir,
                                 const std::string& cache_dir, double aperture_radius,
                                 double sensor_width, double lens_sensor_dist, bool write_preview,
                                 int32_t width, int32_t height, int32_t factor, int32_t margin,
                                 PrintOutput& print_output, TaskManager& task_manager)
{
    downsampling_factor = factor;
    RefPtr<Map2D> obstacle_map;
    if (!obstacle_map_path.empty())
    {
        // On failure obstacle_map stays null and the aperture is made from the shape alone.
        try
        {
            obstacle_map = loadApertureObstacleMap(obstacle_map_path, base_dir);
        }
        catch (const Vestra::Exception& e)
        {
            consolePrint("Failed to load obstacle map: " + e.what());
        }
    }
    const RefPtr<Aperture> aperture = makeAperture(base_dir, shape, obstacle_map, task_manager);
    const RefPtr<DiffractionFilter> filter =
        new DiffractionFilter(*aperture, write_preview, aperture_radius, &task_manager);
    double sensor_w = 0, sensor_h = 0;
    computeSensorDimensions(width, height, 1, margin, sensor_width, sensor_w, sensor_h);
    // The margins are added on both sides, so a width of 1000 with a margin of 20 is passed as
    // 1040; the pixel count has to describe the same area as the sensor size for the scale to be
    // right.
    kernel = buildKernel(filter->getFilterImage(), *filter, width + 2 * margin,
                         height + 2 * margin, write_preview, sensor_w, sensor_h,
                         lens_sensor_dist, cache_dir, 1, print_output, task_manager);
}

void PostProDiffraction::apply(PrintOutput& print_output, const Image4f& input, Image4f& output,
                               TaskManager& task_manager)
{
    try
    {
        if (kernel.isNull())
            output = input; // nothing prepared: the diffracted image is the image itself
        else if (downsampling_factor == 1)
            convolveImage(input, *kernel, output, task_manager);
        else
            convolveDownsampled(input, *kernel, downsampling_factor, output, task_manager);
    }
    catch (const Vestra::Exception& e)
    {
        const std::string message = "Error while performing aperture diffraction: " + e.what();
        consolePrint(message);
        print_output.print(message);
        output = input;
    }
    catch (const std::exception& e)
    {
        const std::string message =
            std::string("Error while performing aperture diffraction: ") + e.what();
        consolePrint(message);
        print_output.print(message);
        output = input;
    }
}
