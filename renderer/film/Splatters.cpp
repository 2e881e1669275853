#include "renderer/film/Splatters.h"

#include "foundation/StringUtils.h"
#include "renderer/film/LayerBuffers.h"

#include <algorithm>
#include <cmath>

#include <smmintrin.h>

namespace
{

// A pixel's three channels as the first three lanes (the fourth 0), and back.
inline __m128 loadColour(const Colour3f& p)
{
    const __m128 rg = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(&p.r));
    return _mm_movelh_ps(rg, _mm_load_ss(&p.b));
}

inline void storeColour(Colour3f& p, __m128 v)
{
    _mm_storel_pi(reinterpret_cast<__m64*>(&p.r), v);
    _mm_store_ss(&p.b, _mm_movehl_ps(v, v));
}

// addCompensated on the three channels of a pixel at once: the same operations lane by lane,
// and so the same sums and carries.
inline void addCompensatedColour(Colour3f& sum, Colour3f& carry, __m128 x)
{
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 s = loadColour(sum);
    const __m128 c = loadColour(carry);
    const __m128 last_place = _mm_mul_ps(_mm_and_ps(s, magnitude), _mm_set1_ps(0x1p-23f));
    const __m128 fits = _mm_cmple_ps(_mm_and_ps(c, magnitude), last_place);
    const __m128 y = _mm_sub_ps(x, _mm_and_ps(fits, c));
    const __m128 t = _mm_add_ps(s, y);
    storeColour(carry, _mm_sub_ps(_mm_sub_ps(t, s), y));
    storeColour(sum, t);
}

// Prefetches the pixels of a layer splat's footprint, and their carries: kReach rows and columns
// around its pixel (the two ends of each row, which span at most two cache lines for a reach of
// 2).
template <int kReach>
inline void prefetchLayerRows(const Splat& s, LayerArray& layers, std::vector<Image>& carries)
{
    if (s.target >= layers.size() || !(s.x >= 0.f && s.x <= 1.f && s.y >= 0.f && s.y <= 1.f))
        return;
    Image& image = layers[s.target].image;
    const int W = (int)image.width(), H = (int)image.height();
    if (W == 0 || H == 0)
        return;
    const int px = std::min((int)(s.x * (float)W), W - 1);
    const int py = std::min((int)(s.y * (float)H), H - 1);
    const int left = std::max(px - kReach, 0), right = std::min(px + kReach, W - 1);
    for (int row = std::max(py - kReach, 0); row <= std::min(py + kReach, H - 1); ++row)
    {
        __builtin_prefetch(&image.getPixel(left, row), 1);
        __builtin_prefetch(&carries[s.target].getPixel(left, row), 1);
        if (kReach > 0)
        {
            __builtin_prefetch(&image.getPixel(right, row), 1);
            __builtin_prefetch(&carries[s.target].getPixel(right, row), 1);
        }
    }
}

// Hands each splat that has a real destination to the filter, with an adder for that
// destination: layer splats add their colour to a layer pixel, alpha and spectral splats c0 to
// one channel. add(px, py, w) adds w times the splat's colour at pixel (px, py), which the filter
// keeps within the width and height it was given. The filter also learns whether the colour it
// adds is finite (adding it with weight 0 then changes nothing).
template <bool kTakesSpectral, int kPrefetchReach, class Filter>
void forEachDestination(const Splat* splats, uint32_t count, LayerBuffers& buffers, Filter filter)
{
    buffers.prepareCarries();
    const bool regions = buffers.regionsActive;
    LayerArray& layers = regions ? buffers.region_layers : buffers.layers;
    ImageMapFloat& alpha = regions ? buffers.region_alpha : buffers.alpha;
    ImageMapFloat& spectral = buffers.spectral;
    std::vector<Image>& layer_carries =
        regions ? buffers.region_layer_carries : buffers.layer_carries;
    ImageMapFloat& alpha_carry = regions ? buffers.region_alpha_carry : buffers.alpha_carry;
    ImageMapFloat& spectral_carry = buffers.spectral_carry;
    // "Near": within a few pixels of the first layer.
    const bool have_layers = !layers.empty() && layers[0].image.width() > 0;
    const float near_x = have_layers ? 16.f / (float)layers[0].image.width() : 0.f;
    const float near_y = have_layers ? 4.f / (float)layers[0].image.height() : 0.f;

    for (uint32_t i = 0; i < count; ++i)
    {
        // Splats may land anywhere on a film much larger than the caches: ask for the rows of
        // a splat a few places ahead while this one is added, unless it lies near this one
        // (a renderer walking its pixels in order), where the rows are at hand anyway.
        const uint32_t kAhead = 8;
        if (i + kAhead < count)
        {
            const Splat& next = splats[i + kAhead];
            if (!(std::fabs(next.y - splats[i].y) < near_y && std::fabs(next.x - splats[i].x) < near_x))
                prefetchLayerRows<kPrefetchReach>(next, layers, layer_carries);
        }
        const Splat& s = splats[i];
        if (!std::isfinite(s.x) || !std::isfinite(s.y))
            continue;
        if (s.target <= Splat::kMaxLayerTarget)
        {
            if (s.target >= layers.size())
                continue;
            Image& image = layers[s.target].image;
            if (image.width() == 0 || image.height() == 0)
                continue;
            Image& carry = layer_carries[s.target];
            const float c0 = s.c0, c1 = s.c1, c2 = s.c2;
            const bool finite = std::isfinite(c0) && std::isfinite(c1) && std::isfinite(c2);
            const __m128 colour = _mm_setr_ps(c0, c1, c2, 0.f);
            filter(s.x, s.y, image.width(), image.height(), finite,
                   [&](uint32_t px, uint32_t py, float w) {
                addCompensatedColour(image.getPixel(px, py), carry.getPixel(px, py),
                                     _mm_mul_ps(_mm_set1_ps(w), colour));
            });
        }
        else if (s.target == Splat::kAlphaTarget)
        {
            if (alpha.width() == 0 || alpha.height() == 0 || alpha.channelCount() == 0)
                continue;
            const float c0 = s.c0;
            filter(s.x, s.y, alpha.width(), alpha.height(), std::isfinite(c0),
                   [&](uint32_t px, uint32_t py, float w) {
                addCompensated(alpha.getPixel(px, py)[0], alpha_carry.getPixel(px, py)[0], w * c0);
            });
        }
        else if (kTakesSpectral && s.target >= Splat::kSpectralTargetBase)
        {
            const uint32_t k = s.target - Splat::kSpectralTargetBase;
            if (spectral.width() == 0 || spectral.height() == 0 || k >= spectral.channelCount())
                continue;
            const float c0 = s.c0;
            filter(s.x, s.y, spectral.width(), spectral.height(), std::isfinite(c0),
                   [&](uint32_t px, uint32_t py, float w) {
                addCompensated(spectral.getPixel(px, py)[k], spectral_carry.getPixel(px, py)[k],
                               w * c0);
            });
        }
    }
}

} // namespace

void NaiveSplatter::splat(const Splat* splats, uint32_t count, LayerBuffers& buffers)
{
    forEachDestination<true, 0>(splats, count, buffers,
                             [](float x, float y, uint32_t W, uint32_t H, bool, auto&& add) {
                                 // The products in double; a position left of or above the
                                 // image is dropped like one beyond it.
                                 const double fx = (double)x * W;
                                 const double fy = (double)y * H;
                                 if (fx >= 0.0 && fx < (double)W && fy >= 0.0 && fy < (double)H)
                                     add((uint32_t)fx, (uint32_t)fy, 1.f);
                             });
}

void FastSubpixelSplatter::splat(const Splat* splats, uint32_t count, LayerBuffers& buffers)
{
    forEachDestination<true, 1>(splats, count, buffers,
                             [](float x, float y, uint32_t W, uint32_t H, bool, auto&& add) {
                                 if (!(x >= 0.f && x < 1.f && y >= 0.f && y < 1.f))
                                     return;
                                 const double px = (double)x * W;
                                 const double py = (double)y * H;
                                 // x < 1 keeps px below W (the product is exact in double),
                                 // so i and j name pixels.
                                 const uint32_t i = (uint32_t)px, j = (uint32_t)py;
                                 const double fx = px - i, fy = py - j;
                                 const float w00 = (float)((1.0 - fx) * (1.0 - fy));
                                 const float w10 = (float)(fx * (1.0 - fy));
                                 const float w01 = (float)((1.0 - fx) * fy);
                                 const float w11 = (float)(fx * fy);
                                 const bool right = i + 1 < W, below = j + 1 < H;
                                 add(i, j, w00);
                                 if (right)
                                     add(i + 1, j, w10);
                                 if (below)
                                 {
                                     add(i, j + 1, w01);
                                     if (right)
                                         add(i + 1, j + 1, w11);
                                 }
                             });
}

RadialSplatter::RadialSplatter(double r)
{
    setRadius(r);
}

void RadialSplatter::setRadius(double r)
{
    radius = r;
    normaliser = kTableSize / (r * r);
    for (int i = 0; i < kTableSize; ++i)
        weights[i] = (float)((0.909294406818459 / (r * r)) * (1.0 - std::sqrt(i * 0.03125)));
}

void RadialSplatter::splat(const Splat* splats, uint32_t count, LayerBuffers& buffers)
{
    const double r = radius;
    const double norm = normaliser;
    const float* table = weights;
    float padded[kTableSize + 1];
    std::copy(weights, weights + kTableSize, padded);
    padded[kTableSize] = 0.f;
    // A radius that is not a positive finite number has no footprint.
    if (!(r > 0.0) || !std::isfinite(norm))
        return;
    forEachDestination<false, 2>(
        splats, count, buffers, [&](float x, float y, uint32_t W, uint32_t H, bool finite, auto&& add) {
            const double fx = (double)x * W;
            const double fy = (double)y * H;
            const double last_x = (double)W - 1.0, last_y = (double)H - 1.0;
            // Clamping before the conversion equals truncating first, and keeps every
            // conversion in range.
            const int x0 = (int)std::min(std::max(fx - r, 0.0), last_x);
            const int x1 = (int)std::min(std::max(fx + r + 0.99999, 0.0), last_x);
            const int y0 = (int)std::min(std::max(fy - r, 0.0), last_y);
            const int y1 = (int)std::min(std::max(fy + r + 0.99999, 0.0), last_y);
            // The squared column distances, once per splat (the footprint is a few pixels
            // wide; a very wide one is computed per pixel instead).
            const int kMaxCached = 64;
            double dx2[kMaxCached];
            const bool cached = x1 - x0 < kMaxCached;
            if (cached)
                for (int px = x0; px <= x1; ++px)
                    dx2[px - x0] = (fx - px) * (fx - px);
            for (int py = y0; py <= y1; ++py)
            {
                const double dy = fy - py;
                const double dy2 = dy * dy;
                if (dy2 * norm >= (double)kTableSize)
                    continue; // every pixel of the row is as far at least
                if (cached && finite)
                {
                    // Branch-free over the row: pixels beyond the cone take entry kTableSize,
                    // which is 0, and so add nothing to them.
                    for (int px = x0; px <= x1; ++px)
                    {
                        const double q = std::min((dx2[px - x0] + dy2) * norm, (double)kTableSize);
                        add((uint32_t)px, (uint32_t)py, padded[(int)q]);
                    }
                    continue;
                }
                for (int px = x0; px <= x1; ++px)
                {
                    const double q = ((fx - px) * (fx - px) + dy2) * norm;
                    if (q < (double)kTableSize)
                        add((uint32_t)px, (uint32_t)py, table[(int)q]);
                }
            }
        });
}

MitchellNetravaliSplatter::MitchellNetravaliSplatter(float B, float C) : blur(B), ring(C)
{
    p3 = (12.f - 9.f * B - 6.f * C) / 6.f;
    p2 = (-18.f + 12.f * B + 6.f * C) / 6.f;
    p0 = (6.f - 2.f * B) / 6.f;
    q3 = (-B - 6.f * C) / 6.f;
    q2 = (6.f * B + 30.f * C) / 6.f;
    q1 = (-12.f * B - 48.f * C) / 6.f;
    q0 = (8.f * B + 24.f * C) / 6.f;
}

std::string MitchellNetravaliSplatter::name() const
{
    return "mn_cubic, blur=" + StringUtils::floatToString(blur) +
           ", ring=" + StringUtils::floatToString(ring);
}

void MitchellNetravaliSplatter::splat(const Splat* splats, uint32_t count, LayerBuffers& buffers)
{
    forEachDestination<false, 2>(
        splats, count, buffers, [this](float x, float y, uint32_t W, uint32_t H, bool, auto&& add) {
            const float fx = x * (float)W;
            const float fy = y * (float)H;
            // Farther out every column or row would be skipped; this also keeps the
            // conversions below in range.
            if (!(fx > -3.f && fx < (float)W + 3.f && fy > -3.f && fy < (float)H + 3.f))
                return;
            // floor equals truncation for every position on the film; left of or above it,
            // truncation would reach taps at distance 2 or more, where the outer cubic has
            // no meaning.
            const int g = (int)std::floor(fx);
            const int l = (int)std::floor(fy);
            float col_w[4];
            for (int c = 0; c < 4; ++c)
                col_w[c] = kernel(std::fabs(fx - (float)(g - 1 + c)));
            const int row_begin = std::max(l - 1, 0);
            const int row_end = std::min(l + 2, (int)H - 1);
            for (int row = row_begin; row <= row_end; ++row)
            {
                const float row_w = kernel(std::fabs(fy - (float)row));
                for (int c = 0; c < 4; ++c)
                {
                    const int col = g - 1 + c;
                    if (col >= 0 && col < (int)W)
                        add((uint32_t)col, (uint32_t)row, col_w[c] * row_w);
                }
            }
        });
}
