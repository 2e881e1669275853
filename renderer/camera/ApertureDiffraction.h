#pragma once

#include "foundation/AlignedArray.h"
#include "foundation/RefCounted.h"
#include "foundation/RefPtr.h"
#include "foundation/Vec2d.h"
#include "foundation/Vec2f.h"
#include "graphics/Array2D.h"
#include "graphics/ImageMap.h"
#include "renderer/base/Distribution2D.h"

#include <complex>
#include <cstddef>
#include <cstdint>

class Aperture;
class Image;
class Image4f;
class SpectralVector;
class TaskManager;

// A two-dimensional array of complex doubles, rows of `width` elements, 64-byte aligned.
class ComplexArray2D
{
public:
    ComplexArray2D() : xres(0), yres(0) {}

    // Keeps the elements of the overlapping top-left rectangle when the array held any;
    // otherwise the storage grows to max(w h, 2 x capacity) with the values unset.
    void resize(size_t w, size_t h);

    size_t width() const { return xres; }
    size_t height() const { return yres; }
    size_t numElements() const { return elems.size(); }
    size_t capacity() const { return elems.capacity(); }
    std::complex<double>& elem(size_t x, size_t y) { return elems[x + y * xres]; }
    const std::complex<double>& elem(size_t x, size_t y) const { return elems[x + y * xres]; }
    std::complex<double>* getData() { return elems.data(); }

private:
    AlignedArray<std::complex<double>, 64> elems;
    size_t xres, yres;
};

// The full two-dimensional DFT of a real array whose sides are powers of two (width >= 4,
// height >= 2): out becomes width x height, element (k2, k1) the coefficient of frequency k2
// along rows and k1 along columns. Throws Vestra::Exception for other sizes. With a task
// manager the transform runs on its workers, with the same result.
void realToComplexFFT2D(const Array2D<double>& in, ComplexArray2D& out,
                        TaskManager* task_manager = nullptr);

// The centred power spectrum of a square one-channel map whose side is a power of two: value
// (j, i) is |F|^2 at frequency ((j - N / 2) mod N, (i - N / 2) mod N), so the zero frequency
// sits at (N / 2, N / 2).
RefPtr<ImageMapFloat> computePowerSpectrum(const ImageMapFloat& map,
                                           TaskManager* task_manager = nullptr);

// The far-field diffraction pattern of a lens aperture as a sampling distribution over angular
// offsets of a ray. The aperture image (M x M) sits in the middle of a domain twice as wide
// (N = 2 M; 4096 for the camera's 2048 x 2048 aperture images), so that one filter pixel spans
// the angle lambda / (2 R kappa) with kappa = 2, and the whole filter a(lambda) = N lambda /
// (2 R kappa). Shared read-only by the render threads once built.
class DiffractionFilter : public RefCounted
{
public:
    // From the aperture's own image. With write_preview it writes
    // "larger_aperture_image.exr" and "diffraction_filter_normed.exr" to the current directory
    // (a failure is printed and construction goes on). With a task manager the transform runs
    // on its workers, with the same result.
    DiffractionFilter(const Aperture& aperture, bool write_preview, double lens_radius,
                      TaskManager* task_manager = nullptr);
    // From a square one-channel aperture image whose side is a power of two (at least 2).
    DiffractionFilter(const ImageMapFloat& aperture_image, bool write_preview, double lens_radius,
                      TaskManager* task_manager = nullptr);

    // An angular offset (right, up; radians) drawn from the pattern at wavelength lambda (nm).
    Vec2d sampleOffset(const Vec2f& sample, double wavelength_nm) const;
    // The density of offset at each of the eight wavelengths (nm), per unit solid angle; 0 where
    // the offset lies outside the filter at that wavelength.
    void evalWeights(const Vec2d& offset, const SpectralVector& wavelengths_nm,
                     SpectralVector& weights_out) const;

    double getLensRadius() const { return lens_radius; }
    double getDomainFactor() const { return domain_factor; }
    const ImageMapFloat& getFilterImage() const { return *filter_image; }
    const RefPtr<ImageMapFloat>& getFilterImageRef() const { return filter_image; }
    // The whole filter's angular size a(lambda) (radians).
    double filterAngle(double wavelength_nm) const
    {
        return (double)filter_image->width() * (wavelength_nm * 1.0e-9) /
               (lens_radius * 2.0 * domain_factor);
    }

private:
    void build(const ImageMapFloat& aperture_image, bool write_preview, TaskManager* task_manager);

    double lens_radius;
    double domain_factor;
    Distribution2D distribution;
    RefPtr<ImageMapFloat> filter_image;
};

// The linear convolution of the image's three colour channels with the filter (N x M, centred
// on pixel (N / 2, M / 2)): out(x, y) = sum over (u, v) of filter(u, v) image(x + N / 2 - u,
// y + M / 2 - v), pixels outside the image counting 0. out becomes the image's size; its alpha
// channel is not written.
void fftConvolve(const Image4f& image, const Image& filter, Image4f& out);
// The same result, the three channels transformed side by side on the task manager's workers
// when the transforms are small enough that three sets of buffers are cheap, else one after
// another with each transform shared among the workers.
void fftConvolve(const Image4f& image, const Image& filter, Image4f& out,
                 TaskManager& task_manager);
// fftConvolve, then the input's alpha.
void convolveImage(const Image4f& image, const Image& filter, Image4f& out);
void convolveImage(const Image4f& image, const Image& filter, Image4f& out,
                   TaskManager& task_manager);
// Adds the glow at a resolution reduced by factor: the convolved minus the plain downsized
// image, upsampled back, is added to the full-resolution image; the alpha stays the input's.
void convolveDownsampled(const Image4f& image, const Image& filter, int factor, Image4f& out,
                         TaskManager& task_manager);
