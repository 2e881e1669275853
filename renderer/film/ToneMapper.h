#pragma once

#include "foundation/ThreadSafeRefCounted.h"
#include "graphics/Colour3f.h"

#include <cstddef>
#include <string>
#include <vector>

class Image4f;
class LayerBuffers;

// What the imaging pipeline hands to a tone mapper for one frame.
struct ToneMapParams
{
    // Row-major 3 x 3: output channel i = sum over j of colour_matrix[3i + j] x
    // input channel j, on the three colour channels; alpha is not touched by it.
    float colour_matrix[9];
    // Filled only for the Reinhard mapper (0 otherwise).
    float average_luminance;
    float maximum_luminance;
};

// Turns linear film colour into display values in [0, 1], in place, on a
// rectangle of a four-channel image. Immutable after construction: the
// pipeline maps disjoint tiles of one image, or separate buffers, from several
// threads at once with the same mapper and parameters.
class ToneMapper : public ThreadSafeRefCounted
{
public:
    virtual ~ToneMapper() {}

    // Maps the pixels x0 <= x < x1, y0 <= y < y1; nothing when the rectangle is
    // empty. The rectangle must lie inside the image.
    virtual void toneMap(const ToneMapParams& params, Image4f& image, int x0, int y0, int x1,
                         int y1) const = 0;
    // The linear input level that maps to display white.
    virtual float getWhiteLevel(const ToneMapParams& params) const = 0;
    // True when the mapper needs the average and maximum luminance.
    virtual bool usesImageStatistics() const { return false; }
    // True when the mapped values are already the squares of display values,
    // so the display conversion takes a square root instead of the sRGB curve.
    virtual bool hasNonLinearOutput() const { return false; }
    // Half the white level, from explicit statistics.
    virtual float getHalfWhiteLevel(float average_luminance, float maximum_luminance) const = 0;

    void toneMapImage(const ToneMapParams& params, Image4f& image) const;
};

class LinearToneMapper : public ToneMapper
{
public:
    explicit LinearToneMapper(float scale_) : scale(scale_) {}

    void toneMap(const ToneMapParams& params, Image4f& image, int x0, int y0, int x1,
                 int y1) const override;
    float getWhiteLevel(const ToneMapParams&) const override { return 1 / scale; }
    float getHalfWhiteLevel(float, float) const override { return 0.5f / scale; }

    float getScale() const { return scale; }

private:
    float scale;
};

// Reinhard's photographic operator with a burn-out white point.
class ReinhardToneMapper : public ToneMapper
{
public:
    ReinhardToneMapper(float pre_scale_, float post_scale_, float burn_)
        : pre_scale(pre_scale_), post_scale(post_scale_), burn(burn_)
    {
    }

    // A maximum luminance of exactly 0 leaves the rectangle unchanged.
    void toneMap(const ToneMapParams& params, Image4f& image, int x0, int y0, int x1,
                 int y1) const override;
    float getWhiteLevel(const ToneMapParams& params) const override;
    bool usesImageStatistics() const override { return true; }
    float getHalfWhiteLevel(float average_luminance, float maximum_luminance) const override;

    float getPreScale() const { return pre_scale; }
    float getPostScale() const { return post_scale; }
    float getBurn() const { return burn; }

private:
    float whiteLevel(float average_luminance, float maximum_luminance) const;

    float pre_scale, post_scale, burn;
};

class FilmicToneMapper : public ToneMapper
{
public:
    explicit FilmicToneMapper(float scale_) : scale(scale_) {}

    // Alpha passes through unchanged (not clamped).
    void toneMap(const ToneMapParams& params, Image4f& image, int x0, int y0, int x1,
                 int y1) const override;
    float getWhiteLevel(const ToneMapParams&) const override { return 1 / scale; }
    bool hasNonLinearOutput() const override { return true; }
    float getHalfWhiteLevel(float, float) const override { return 0.5f / scale; }

    float getScale() const { return scale; }

private:
    float scale;
};

// A camera response file that cannot be read or parsed.
class ToneMapperExcep
{
public:
    explicit ToneMapperExcep(std::string message) : message_(std::move(message)) {}

    const std::string& what() const { return message_; }

private:
    std::string message_;
};

// A film's response to exposure per colour channel: 64 values over [0, 1], entry j at j / 63.
struct CameraResponseCurves
{
    static const int kNumValues = 64;
    float curve[3][kNumValues];
};

// Measured film response curves with an ISO speed and an exposure adjustment in stops. The
// exposed colour s M c (s = 2^ev_adjust 0.0045 iso) is looked up per channel in its curve by
// linear interpolation, positions at or above 1 taking the last entry; the output is the
// square of the response, at most 1. Alpha is only limited to at most 1.
class CameraToneMapper : public ToneMapper
{
public:
    // Reads the response curves from the file at path (found case-insensitively). Throws
    // ToneMapperExcep.
    CameraToneMapper(double ev_adjust, double film_iso, const std::string& path);
    CameraToneMapper(double ev_adjust, double film_iso, const CameraResponseCurves& curves);

    void toneMap(const ToneMapParams& params, Image4f& image, int x0, int y0, int x1,
                 int y1) const override;
    float getWhiteLevel(const ToneMapParams&) const override { return 1 / exposure_scale; }
    bool hasNonLinearOutput() const override { return true; }
    float getHalfWhiteLevel(float, float) const override;

    double getEvAdjust() const { return ev_adjust; }
    double getFilmIso() const { return film_iso; }
    const std::string& getPath() const { return path; }
    const CameraResponseCurves& getCurves() const { return curves; }
    float getExposureScale() const { return exposure_scale; }

private:
    double ev_adjust, film_iso;
    std::string path;
    CameraResponseCurves curves;
    float exposure_scale;
};

// The curves of a camera response file's text: three curves in channel order, each three header
// lines, 1024 increasing finite abscissae, the rest of that line, then 1024 finite responses
// (numbers may end in "f"; lines end in LF, CR LF or CR). Entry j of a curve is the
// piecewise-linear response at j / 63. Throws ToneMapperExcep "Error while reading file.".
void parseCameraResponseCurves(const char* text, size_t size, CameraResponseCurves& curves_out);

// Reads and parses the file at path (found case-insensitively). Throws ToneMapperExcep
// "Failed to load camera response function from file \"<path>\": <cause>" when it cannot be
// read, or the parse error.
void loadCameraResponseCurves(const std::string& path, CameraResponseCurves& curves_out);

// The Reinhard statistics of a film: over every pixel of the main layers,
// v = max(0, sum over layers of green x the layer's green gain) (summed in
// double); average = main_scale x mean v, maximum = main_scale x largest v.
// A film without layers (or pixels) gives 0 and 0. layer_gains must hold at
// least one entry per layer.
void computeReinhardLuminanceStats(const LayerBuffers& film,
                                   const std::vector<Colour3f>& layer_gains, float main_scale,
                                   float& average_luminance_out, float& maximum_luminance_out);
