#include "renderer/camera/ApertureDiffraction.h"

#include "foundation/ConsolePrint.h"
#include "foundation/Exception.h"
#include "foundation/Task.h"
#include "foundation/TaskManager.h"
#include "graphics/EXREncoder.h"
#include "graphics/Image.h"
#include "graphics/Image4f.h"
#include "graphics/ResizeTasks.h"
#include "renderer/camera/Aperture.h"
#include "renderer/camera/RealFFT2D.h"
#include "renderer/base/SpectralVector.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
bool isPowerOfTwo(size_t n) { return n > 0 && (n & (n - 1)) == 0; }

size_t powerOfTwoAtLeast(size_t n)
{
    size_t p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

// A real array of n1 rows by n2 columns with its row pointers and the transform's tables.
struct FFTBuffer
{
    FFTBuffer(size_t n1_, size_t n2_)
        : n1(n1_), n2(n2_), data(n1_ * n2_, 0.0), rows(n1_),
          ip(3 + (size_t)std::sqrt((double)std::max(n1_, n2_ / 2)), 0),
          w(std::max(n1_ / 2, n2_ / 4) + n2_ / 4, 0.0)
    {
        for (size_t i = 0; i < n1; ++i)
            rows[i] = data.data() + i * n2;
    }
    // On the task manager's workers when one is given.
    void transform(int isgn, TaskManager* task_manager = nullptr)
    {
        if (task_manager != nullptr)
            fft((int)n1, (int)n2, isgn, rows.data(), ip.data(), w.data(), *task_manager);
        else
            fft((int)n1, (int)n2, isgn, rows.data(), ip.data(), w.data());
    }
    double* row(size_t i) { return rows[i]; }

    size_t n1, n2;
    std::vector<double> data;
    std::vector<double*> rows;
    std::vector<int> ip;
    std::vector<double> w;
};

// Writes through a temporary name in the same directory and renames, so that a reader never
// sees a half-written file.
template <class Write> void writeReplacing(const std::string& path, Write write)
{
    const std::string temp = path + ".partial.exr";
    try
    {
        write(temp);
    }
    catch (...)
    {
        std::remove(temp.c_str());
        throw;
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0)
    {
        std::remove(temp.c_str());
        throw Vestra::Exception("Failed to move " + temp + " to " + path);
    }
}
} // namespace

void ComplexArray2D::resize(size_t w, size_t h)
{
    if (elems.size() == 0)
    {
        elems.resize(w * h);
    }
    else if (w != xres || h != yres)
    {
        AlignedArray<std::complex<double>, 64> fresh(w * h);
        const size_t cw = std::min(w, xres), ch = std::min(h, yres);
        for (size_t y = 0; y < ch; ++y)
            for (size_t x = 0; x < cw; ++x)
                fresh[x + y * w] = elems[x + y * xres];
        elems = std::move(fresh);
    }
    xres = w;
    yres = h;
}

void realToComplexFFT2D(const Array2D<double>& in, ComplexArray2D& out, TaskManager* task_manager)
{
    const size_t w = in.width(), h = in.height();
    if (!isPowerOfTwo(w) || !isPowerOfTwo(h) || w < 4 || h < 2)
        throw Vestra::Exception("realToComplexFFT2D: sides must be powers of two (got " +
                                std::to_string(w) + " x " + std::to_string(h) + ")");
    FFTBuffer b(h, w);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x)
            b.row(y)[x] = in.elem(x, y);
    b.transform(1, task_manager);

    out.resize(w, h);
    const size_t hw = w / 2, hh = h / 2;
    typedef std::complex<double> C;
    for (size_t k1 = 0; k1 < h; ++k1)
    {
        const double* r = b.row(k1);
        for (size_t k2 = 1; k2 < hw; ++k2)
            out.elem(k2, k1) = C(r[2 * k2], r[2 * k2 + 1]);
        // Columns 0 and w / 2 share the first two values of the rows.
        if (k1 == 0 || k1 == hh)
        {
            out.elem(0, k1) = C(r[0], 0.0);
            out.elem(hw, k1) = C(r[1], 0.0);
        }
        else if (k1 < hh)
        {
            const double* m = b.row(h - k1);
            out.elem(0, k1) = C(r[0], r[1]);
            out.elem(hw, k1) = C(m[1], -m[0]);
        }
        else
        {
            const double* m = b.row(h - k1);
            out.elem(0, k1) = C(m[0], -m[1]);
            out.elem(hw, k1) = C(r[1], r[0]);
        }
    }
    // The rest by conjugate symmetry of a real input's spectrum.
    for (size_t k1 = 0; k1 < h; ++k1)
        for (size_t k2 = hw + 1; k2 < w; ++k2)
            out.elem(k2, k1) = std::conj(out.elem(w - k2, (h - k1) % h));
}

RefPtr<ImageMapFloat> computePowerSpectrum(const ImageMapFloat& map, TaskManager* task_manager)
{
    const size_t n = map.width();
    if (map.height() != n || map.channelCount() != 1)
        throw Vestra::Exception("computePowerSpectrum needs a square one-channel map");
    ComplexArray2D spectrum;
    {
        Array2D<double> real(n, n);
        const float* src = map.getData();
        for (size_t y = 0; y < n; ++y)
            for (size_t x = 0; x < n; ++x)
                real.elem(x, y) = src[x + y * n];
        realToComplexFFT2D(real, spectrum, task_manager);
    }
    RefPtr<ImageMapFloat> p = new ImageMapFloat((uint32_t)n, (uint32_t)n, 1);
    float* dst = p->getData();
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j)
        {
            const std::complex<double>& c = spectrum.elem((n / 2 + j) % n, (n / 2 + i) % n);
            dst[j + i * n] = (float)(c.real() * c.real() + c.imag() * c.imag());
        }
    return p;
}

DiffractionFilter::DiffractionFilter(const Aperture& aperture, bool write_preview,
                                     double lens_radius_, TaskManager* task_manager)
    : lens_radius(lens_radius_), domain_factor(2.0)
{
    const RefPtr<ImageMapFloat> image = aperture.makeApertureImage();
    build(*image, write_preview, task_manager);
}

DiffractionFilter::DiffractionFilter(const ImageMapFloat& aperture_image, bool write_preview,
                                     double lens_radius_, TaskManager* task_manager)
    : lens_radius(lens_radius_), domain_factor(2.0)
{
    build(aperture_image, write_preview, task_manager);
}

void DiffractionFilter::build(const ImageMapFloat& aperture_image, bool write_preview,
                              TaskManager* task_manager)
{
    const size_t m = aperture_image.width();
    if (aperture_image.height() != m || !isPowerOfTwo(m) || m < 2 ||
        aperture_image.channelCount() != 1)
        throw Vestra::Exception("The aperture image must be square, one channel, with a side "
                                "that is a power of two.");
    const size_t n = 2 * m;
    RefPtr<ImageMapFloat> padded = new ImageMapFloat((uint32_t)n, (uint32_t)n, 1);
    {
        float* dst = padded->getData();
        std::fill(dst, dst + n * n, 0.f);
        const float* src = aperture_image.getData();
        const size_t offset = n / 2 - m / 2;
        for (size_t y = 0; y < m; ++y)
            std::copy(src + y * m, src + (y + 1) * m, dst + (y + offset) * n + offset);
    }
    filter_image = computePowerSpectrum(*padded, task_manager);

    // A radial window that goes to zero at the filter's inscribed circle.
    float* f = filter_image->getData();
    const double half = (double)n / 2;
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j)
        {
            const double dx = (double)j - half, dy = (double)i - half;
            const double r2 = (dx * dx + dy * dy) / (half * half);
            float& v = f[j + i * n];
            v = std::max(v, 0.f) * (float)std::max(1.0 - r2, 0.0);
        }

    {
        Array2D<float> weights(n, n);
        std::copy(f, f + n * n, &weights.elem(0, 0));
        distribution.build(weights);
    }

    if (write_preview)
    {
        consolePrint("Writing diffraction preview images...");
        try
        {
            const EXRSaveOptions options{3, 1};
            writeReplacing("larger_aperture_image.exr", [&](const std::string& p) {
                EXREncoder::saveImageMap(*padded, p, options);
            });
            Image colour(n, n);
            for (size_t i = 0; i < n * n; ++i)
                colour.getPixel(i) = Colour3f(f[i]);
            colour.normaliseMeanLuminance();
            writeReplacing("diffraction_filter_normed.exr", [&](const std::string& p) {
                EXREncoder::saveImage(colour, p, options);
            });
        }
        catch (const Vestra::Exception& e)
        {
            consolePrint(e.what());
        }
    }
}

Vec2d DiffractionFilter::sampleOffset(const Vec2f& sample, double wavelength_nm) const
{
    float b0, b1, density;
    distribution.sample(sample.x, sample.y, b0, b1, density);
    const float c = (float)((double)filter_image->width() * (wavelength_nm * 1.0e-9) /
                            (lens_radius * 2.0 * domain_factor));
    return Vec2d((b0 - 0.5f) * c, -(b1 - 0.5f) * c);
}

void DiffractionFilter::evalWeights(const Vec2d& offset, const SpectralVector& wavelengths_nm,
                                    SpectralVector& weights_out) const
{
    const double n = (double)filter_image->width();
    for (int i = 0; i < 8; ++i)
    {
        const double a = n * ((double)wavelengths_nm[i] * 1.0e-9) /
                         (lens_radius * 2.0 * domain_factor);
        const double b = offset.x / a + 0.5;
        const double c = 0.5 - offset.y / a;
        weights_out[i] = (b >= 0.0 && b < 1.0 && c >= 0.0 && c < 1.0)
                             ? (float)(distribution.pdf((float)b, (float)c) / (a * a))
                             : 0.f;
    }
}

namespace
{
// One colour channel of fftConvolve, in a pair of transform buffers of the padded size; the
// transforms run on the task manager's workers when one is given.
void convolveChannel(const Image4f& image, const Image& filter, int c, FFTBuffer& A, FFTBuffer& B,
                     Image4f& out, TaskManager* task_manager)
{
    const size_t w = image.width(), h = image.height();
    const size_t fn = filter.width(), fm = filter.height();
    const size_t a = A.n1, b = A.n2;
    const double scale = 2.0 / ((double)a * (double)b);
    std::fill(A.data.begin(), A.data.end(), 0.0);
    std::fill(B.data.begin(), B.data.end(), 0.0);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x)
            A.row(y)[x] = image.getPixel(x, y).x[c];
    for (size_t r = 0; r < fm; ++r)
        for (size_t k = 0; k < fn; ++k)
            B.row(r)[k] = filter.getPixelValue((unsigned)k, (unsigned)r, (unsigned)c);
    A.transform(1, task_manager);
    B.transform(1, task_manager);
    // Pointwise product of the packed spectra. Columns 0 and 1 hold the spectrum's first
    // and middle columns: real values in rows 0 and a / 2, F[k1][0] in the rows below a / 2,
    // and (-Im, Re) of F[a - k1][b / 2] in the rows above it (a conjugate, read with the two
    // parts swapped).
    for (size_t r = 0; r < a; ++r)
    {
        double* p = A.row(r);
        const double* q = B.row(r);
        for (size_t k = 2; k < b; k += 2)
        {
            const double re = p[k] * q[k] - p[k + 1] * q[k + 1];
            const double im = p[k] * q[k + 1] + p[k + 1] * q[k];
            p[k] = re;
            p[k + 1] = im;
        }
        if (r == 0 || r == a / 2)
        {
            p[0] *= q[0];
            p[1] *= q[1];
        }
        else if (r < a / 2)
        {
            const double re = p[0] * q[0] - p[1] * q[1];
            const double im = p[0] * q[1] + p[1] * q[0];
            p[0] = re;
            p[1] = im;
        }
        else
        {
            const double re = p[1] * q[1] - p[0] * q[0];
            const double im = p[1] * q[0] + p[0] * q[1];
            p[1] = re;
            p[0] = im;
        }
    }
    A.transform(-1, task_manager);
    for (size_t y = 0; y < h; ++y)
    {
        const double* row = A.row(y + fm / 2);
        for (size_t x = 0; x < w; ++x)
            out.getPixel(x, y).x[c] = (float)(row[x + fn / 2] * scale);
    }
}

struct ChannelJob
{
    const Image4f* image;
    const Image* filter;
    FFTBuffer* buffers; // two per channel
    Image4f* out;
};

class ConvolveChannelTask : public Vestra::Task
{
public:
    ConvolveChannelTask(const ChannelJob& job_, size_t begin_, size_t end_)
        : job(&job_), begin(begin_), end(end_)
    {
    }
    void run(size_t) override
    {
        for (size_t c = begin; c < end; ++c)
            convolveChannel(*job->image, *job->filter, (int)c, job->buffers[2 * c],
                            job->buffers[2 * c + 1], *job->out, nullptr);
    }

private:
    const ChannelJob* job;
    size_t begin, end;
};

// Above this many transform elements per buffer the three channels share one pair of buffers
// and run one after another, rather than take three pairs at once.
const size_t kParallelChannelsMaxElements = (size_t)1 << 22;

void fftConvolveImpl(const Image4f& image, const Image& filter, Image4f& out,
                     TaskManager* task_manager)
{
    const size_t w = image.width(), h = image.height();
    const size_t fn = filter.width(), fm = filter.height();
    out.resize(w, h);
    if (w == 0 || h == 0)
        return;
    if (fn == 0 || fm == 0)
    {
        for (size_t i = 0; i < w * h; ++i)
            for (int c = 0; c < 3; ++c)
                out.getPixel(i).x[c] = 0.f;
        return;
    }
    // A tap further from the kernel's centre (fn / 2, fm / 2) than w - 1 columns or h - 1 rows
    // joins no two pixels of the image: a kernel more than twice the image's size (a wide
    // diffraction pattern over a small image) is cut to the 2w - 1 columns or 2h - 1 rows around
    // its centre that can, which keeps that centre and bounds the transforms by the image.
    const size_t x0 = fn / 2 > w - 1 ? fn / 2 - (w - 1) : 0;
    const size_t y0 = fm / 2 > h - 1 ? fm / 2 - (h - 1) : 0;
    if (x0 > 0 || y0 > 0)
    {
        Image reach(x0 > 0 ? 2 * w - 1 : fn, y0 > 0 ? 2 * h - 1 : fm);
        filter.blitToImage(reach, (int)x0, (int)y0, (int)(x0 + reach.width()),
                           (int)(y0 + reach.height()), 0, 0);
        fftConvolveImpl(image, reach, out, task_manager);
        return;
    }
    // Big enough that the linear convolution does not wrap around, and at least the transform's
    // smallest sizes.
    const size_t b = std::max<size_t>(4, powerOfTwoAtLeast(fn / 2 + std::max(w, fn)));
    const size_t a = std::max<size_t>(2, powerOfTwoAtLeast(fm / 2 + std::max(h, fm)));
    // The channels are independent and each is computed whole by one task, so the result is
    // the same either way.
    if (task_manager != nullptr && task_manager->getNumThreads() > 1 &&
        a * b <= kParallelChannelsMaxElements)
    {
        std::vector<FFTBuffer> buffers;
        buffers.reserve(6);
        for (int i = 0; i < 6; ++i)
            buffers.emplace_back(a, b);
        ChannelJob job{&image, &filter, buffers.data(), &out};
        task_manager->runParallelForTasks<ConvolveChannelTask>(job, 0, 3);
        return;
    }
    // One channel after another, each transform shared among the workers.
    TaskManager* workers =
        task_manager != nullptr && task_manager->getNumThreads() > 1 ? task_manager : nullptr;
    FFTBuffer A(a, b), B(a, b);
    for (int c = 0; c < 3; ++c)
        convolveChannel(image, filter, c, A, B, out, workers);
}
} // namespace

void fftConvolve(const Image4f& image, const Image& filter, Image4f& out)
{
    fftConvolveImpl(image, filter, out, nullptr);
}

void fftConvolve(const Image4f& image, const Image& filter, Image4f& out,
                 TaskManager& task_manager)
{
    fftConvolveImpl(image, filter, out, &task_manager);
}

namespace
{
void keepAlpha(const Image4f& image, Image4f& out)
{
    for (size_t i = 0; i < image.numPixels(); ++i)
        out.getPixel(i).x[3] = image.getPixel(i).x[3];
}
} // namespace

void convolveImage(const Image4f& image, const Image& filter, Image4f& out)
{
    fftConvolve(image, filter, out);
    keepAlpha(image, out);
}

void convolveImage(const Image4f& image, const Image& filter, Image4f& out,
                   TaskManager& task_manager)
{
    fftConvolve(image, filter, out, task_manager);
    keepAlpha(image, out);
}

void convolveDownsampled(const Image4f& image, const Image& filter, int factor, Image4f& out,
                         TaskManager& task_manager)
{
    if (factor < 1)
        throw Vestra::Exception("Invalid diffraction downsampling factor " +
                                std::to_string(factor));
    const size_t w = image.width(), h = image.height();
    Image4f small(w / (size_t)factor, h / (size_t)factor);
    resizeImage4f(image, small, task_manager, 1.f / (float)factor, 0.33f, 0.33f);
    Image4f conv;
    fftConvolve(small, filter, conv, task_manager);
    for (size_t i = 0; i < small.numPixels(); ++i)
    {
        Vec4f& p = conv.getPixel(i);
        const Vec4f& s = small.getPixel(i);
        for (int c = 0; c < 3; ++c)
            p.x[c] -= s.x[c];
        p.x[3] = 0.f; // the convolution keeps the small image's alpha: no difference
    }
    Image4f up(w, h);
    resizeImage4f(conv, up, task_manager, (float)factor, 0.333f, 0.333f);
    out.resize(w, h);
    for (size_t i = 0; i < image.numPixels(); ++i)
    {
        const Vec4f& p = image.getPixel(i);
        const Vec4f& d = up.getPixel(i);
        out.getPixel(i) = Vec4f(p.x[0] + d.x[0], p.x[1] + d.x[1], p.x[2] + d.x[2], p.x[3]);
    }
}
