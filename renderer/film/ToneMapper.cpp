/*
 * Tone mapping on the CPU: each mapper rewrites a rectangle of four-float pixels in place, row by
 * row. A pixel goes through PixelMatrix, which applies the colour matrix with any exposure scale
 * folded in, then maxZero, which removes negatives and NaN, and then the mapper's own curve. The
 * Reinhard mapper also depends on the image's average and maximum luminance, so
 * computeReinhardLuminanceStats has to run before its ToneMapParams are filled. The filmic and
 * camera mappers end by squaring their result, which callers learn from hasNonLinearOutput.
 */
#include "renderer/film/ToneMapper.h"

#include "graphics/Image4f.h"
#include "renderer/film/LayerBuffers.h"

#include <smmintrin.h>

#include <algorithm>
#include <cmath>

namespace
{

// The params' matrix (times a scale) as three columns; alpha is blended back in
// untouched, so a NaN colour channel cannot reach it.
struct PixelMatrix
{
    PixelMatrix(const ToneMapParams& params, float scale)
    {
        // _mm_set_ps takes the highest lane first, so c0 holds m[0], m[3], m[6] from lane 0
        // upwards: the factors red contributes to the three outputs. Folding the scale in here
        // saves a multiplication per pixel and keeps it away from alpha.
        const float* m = params.colour_matrix;
        c0 = _mm_set_ps(0, scale * m[6], scale * m[3], scale * m[0]);
        c1 = _mm_set_ps(0, scale * m[7], scale * m[4], scale * m[1]);
        c2 = _mm_set_ps(0, scale * m[8], scale * m[5], scale * m[2]);
    }

    __m128 apply(__m128 p) const
    {
        const __m128 x = _mm_shuffle_ps(p, p, _MM_SHUFFLE(0, 0, 0, 0));
        const __m128 y = _mm_shuffle_ps(p, p, _MM_SHUFFLE(1, 1, 1, 1));
        const __m128 z = _mm_shuffle_ps(p, p, _MM_SHUFFLE(2, 2, 2, 2));
        const __m128 c =
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(c0, x), _mm_mul_ps(c1, y)), _mm_mul_ps(c2, z));
        return _mm_blend_ps(c, p, 0x8);
    }

    __m128 c0, c1, c2;
};

// max(v, 0) with the SSE rule that a NaN operand yields the second one, so NaN
// becomes 0.
inline __m128 maxZero(__m128 v)
{
    return _mm_max_ps(v, _mm_setzero_ps());
}

// An inverted rectangle counts as empty too. The mappers test this first because with x0 >= x1
// alone the row loop would still run and ask for a pixel in each row.
inline bool emptyRect(int x0, int y0, int x1, int y1)
{
    return x0 >= x1 || y0 >= y1;
}

} // namespace

void ToneMapper::toneMapImage(const ToneMapParams& params, Image4f& image) const
{
    toneMap(params, image, 0, 0, (int)image.width(), (int)image.height());
}

void LinearToneMapper::toneMap(const ToneMapParams& params, Image4f& image, int x0, int y0, int x1,
                               int y1) const
{
    if (emptyRect(x0, y0, x1, y1))
        return;
    const PixelMatrix m(params, scale);
    const __m128 one = _mm_set1_ps(1.0f);
    for (int y = y0; y < y1; ++y)
    {
        Vec4f* row = &image.getPixel(0, (size_t)y);
        // maxZero has to come before the minimum: _mm_min_ps would turn a NaN straight into 1,
        // whereas this order gives 0. Alpha is limited to [0, 1] by the same two steps.
        for (int x = x0; x < x1; ++x)
            row[x].v = _mm_min_ps(maxZero(m.apply(row[x].v)), one);
    }
}

// For positive inputs pre_scale cancels out, leaving min(maximum, burn * average) / post_scale.
// With average 0.5, maximum 3, burn 2 and post_scale 1 the result is 1. The average must not be
// zero, since k divides by it.
float ReinhardToneMapper::whiteLevel(float average_luminance, float maximum_luminance) const
{
    const float k = pre_scale * 0.1f / average_luminance;
    return std::min(maximum_luminance * k, pre_scale * 0.1f * burn) / (k * post_scale);
}

float ReinhardToneMapper::getWhiteLevel(const ToneMapParams& params) const
{
    return whiteLevel(params.average_luminance, params.maximum_luminance);
}

float ReinhardToneMapper::getHalfWhiteLevel(float average_luminance, float maximum_luminance) const
{
    return 0.5f * whiteLevel(average_luminance, maximum_luminance);
}

void ReinhardToneMapper::toneMap(const ToneMapParams& params, Image4f& image, int x0, int y0,
                                 int x1, int y1) const
{
    // The statistics are never negative before scaling, so a black film has a zero average as well
    // as a zero maximum, and k below would divide by it.
    if (emptyRect(x0, y0, x1, y1) || params.maximum_luminance == 0)
        return;
    const float k = pre_scale * 0.1f / params.average_luminance;
    const float w = std::min(params.maximum_luminance * k, pre_scale * 0.1f * burn);
    // e makes the curve L(1 + eL) / (1 + L) reach exactly 1 at L = w. For w = 2, e is 0.25 and L =
    // 2 gives 2 * 1.5 / 3 = 1, before post_scale.
    const float e = 1 / (w * w);
    const PixelMatrix m(params, 1.0f);
    const __m128 one = _mm_set1_ps(1.0f);
    for (int y = y0; y < y1; ++y)
    {
        Vec4f* row = &image.getPixel(0, (size_t)y);
        for (int x = x0; x < x1; ++x)
        {
            Vec4f g;
            g.v = maxZero(m.apply(row[x].v));
            const float L = (0.2126f * g.x[0] + 0.7152f * g.x[1] + 0.0722f * g.x[2]) * k;
            // One factor for all three channels keeps their ratios until the final clamp. k
            // appears here again because g itself was not scaled by it. L is at least 0 after
            // maxZero, so the divisor is at least 1.
            const float f = post_scale * k * (e * L + 1) / (L + 1);
            // Taken before the multiplication by f, which also scales lane 3, and written back
            // afterwards.
            const float alpha = std::min(g.x[3], 1.0f);
            row[x].v = _mm_min_ps(_mm_mul_ps(g.v, _mm_set1_ps(f)), one);
            row[x].x[3] = alpha;
        }
    }
}

void FilmicToneMapper::toneMap(const ToneMapParams& params, Image4f& image, int x0, int y0, int x1,
                               int y1) const
{
    if (emptyRect(x0, y0, x1, y1))
        return;
    const PixelMatrix m(params, scale);
    const __m128 a = _mm_set1_ps(6.2f), b = _mm_set1_ps(0.5f), c = _mm_set1_ps(1.7f),
                 d = _mm_set1_ps(0.06f);
    for (int y = y0; y < y1; ++y)
    {
        Vec4f* row = &image.getPixel(0, (size_t)y);
        for (int x = x0; x < x1; ++x)
        {
            // Saved from the input because maxZero and the curve both alter lane 3.
            const float alpha = row[x].x[3];
            const __m128 h = maxZero(m.apply(row[x].v));
            const __m128 num = _mm_mul_ps(h, _mm_add_ps(_mm_mul_ps(a, h), b));
            // The constant d keeps the divisor above zero, so black gives 0 / 0.06 = 0. While the
            // products stay finite the numerator does not exceed the denominator, so no upper
            // clamp is needed. For h = 1, q = 6.7 / 7.96, about 0.842, and the stored square is
            // about 0.708.
            const __m128 den = _mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(a, h), c), h), d);
            const __m128 q = _mm_div_ps(num, den);
            row[x].v = _mm_mul_ps(q, q);
            row[x].x[3] = alpha;
        }
    }
}

namespace
{

// Each step of ev_adjust doubles the scale: ev_adjust 1 at ISO 100 gives 2 * 0.0045 * 100 = 0.9.
float cameraExposureScale(double ev_adjust, double film_iso)
{
    return (float)(std::exp2(ev_adjust) * 0.0045 * film_iso);
}

} // namespace

CameraToneMapper::CameraToneMapper(double ev_adjust_, double film_iso_, const std::string& path_)
    : ev_adjust(ev_adjust_), film_iso(film_iso_), path(path_),
      exposure_scale(cameraExposureScale(ev_adjust_, film_iso_))
{
    // A ToneMapperExcep thrown here leaves the constructor, so no mapper exists without loaded
    // curves.
    loadCameraResponseCurves(path_, curves);
}

CameraToneMapper::CameraToneMapper(double ev_adjust_, double film_iso_,
                                   const CameraResponseCurves& curves_)
    : ev_adjust(ev_adjust_), film_iso(film_iso_), curves(curves_),
      exposure_scale(cameraExposureScale(ev_adjust_, film_iso_))
{
}

float CameraToneMapper::getHalfWhiteLevel(float, float) const
{
    // Recomputed with a single-precision exp2 instead of taken from exposure_scale, so it may
    // differ from half of getWhiteLevel in the last bits.
    return 0.5f / (float)((double)std::exp2((float)ev_adjust) * 0.0045 * film_iso);
}

void CameraToneMapper::toneMap(const ToneMapParams& params, Image4f& image, int x0, int y0, int x1,
                               int y1) const
{
    if (emptyRect(x0, y0, x1, y1))
        return;
    const PixelMatrix m(params, exposure_scale);
    const int last = CameraResponseCurves::kNumValues - 1;
    const __m128 scale = _mm_set1_ps((float)last);
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128i last_left = _mm_set1_epi32(last - 1);
    const float* R = curves.curve[0];
    const float* G = curves.curve[1];
    const float* B = curves.curve[2];
    for (int y = y0; y < y1; ++y)
    {
        Vec4f* row = &image.getPixel(0, (size_t)y);
        for (int x = x0; x < x1; ++x)
        {
            const __m128 p = row[x].v;
            // u = 63 h, at most 63 (NaN became 0, infinity becomes 63). Entry j = trunc(u), at
            // most 62, so that u = 63 weighs T[63] fully: f T[j + 1] + (1 - f) T[j] is then T[63].
            const __m128 u = _mm_min_ps(_mm_mul_ps(maxZero(m.apply(p)), scale), scale);
            const __m128i ji = _mm_min_epi32(_mm_cvttps_epi32(u), last_left);
            const __m128 f = _mm_sub_ps(u, _mm_cvtepi32_ps(ji));
            // The three channels index different tables, so the indices go through memory for
            // scalar reads; _mm_store_si128 requires the 16-byte alignment. An exposed value of
            // 0.5 gives u = 31.5, hence j = 31 and f = 0.5, the mean of entries 31 and 32.
            alignas(16) int32_t j[4];
            _mm_store_si128((__m128i*)j, ji);
            const __m128 lo = _mm_set_ps(0.f, B[j[2]], G[j[1]], R[j[0]]);
            const __m128 hi = _mm_set_ps(0.f, B[j[2] + 1], G[j[1] + 1], R[j[0] + 1]);
            const __m128 value = _mm_add_ps(_mm_mul_ps(f, hi), _mm_mul_ps(_mm_sub_ps(one, f), lo));
            const __m128 out = _mm_min_ps(_mm_mul_ps(value, value), one);
            // Alpha: the input's, at most 1 (a NaN stays).
            row[x].v = _mm_blend_ps(out, _mm_min_ps(one, p), 0x8);
        }
    }
}

void computeReinhardLuminanceStats(const LayerBuffers& film,
                                   const std::vector<Colour3f>& layer_gains, float main_scale,
                                   float& average_luminance_out, float& maximum_luminance_out)
{
    // Zeroed first so that every early return reports 0 and 0, which ReinhardToneMapper::toneMap
    // takes as leaving the image unchanged.
    average_luminance_out = 0;
    maximum_luminance_out = 0;
    const size_t num_layers = film.layers.size();
    if (num_layers == 0 || layer_gains.size() < num_layers)
        return;
    const size_t num_pixels =
        (size_t)film.layers[0].image.width() * (size_t)film.layers[0].image.height();
    if (num_pixels == 0)
        return;
    // The loop below reads all layers with one linear index, so a layer with fewer pixels than the
    // first would be read past its end.
    for (size_t k = 1; k < num_layers; ++k)
        if ((size_t)film.layers[k].image.width() * film.layers[k].image.height() != num_pixels)
            return;

    double sum = 0, largest = 0;
    for (size_t i = 0; i < num_pixels; ++i)
    {
        double v = 0;
        for (size_t k = 0; k < num_layers; ++k)
            v += (double)(film.layers[k].image.getPixel(i).g * layer_gains[k].g);
        // Clamped after the layers are summed: contributions of 0.5 and -0.2 still combine to 0.3,
        // while a pixel that totals -0.3 counts as 0 and cannot lower the average.
        v = std::max(v, 0.0);
        sum += v;
        largest = std::max(largest, v);
    }
    average_luminance_out = (float)((double)main_scale * sum / (double)num_pixels);
    maximum_luminance_out = (float)(largest * (double)main_scale);
}
