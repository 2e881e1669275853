/*
 * Evaluates repeatable procedural patterns by hashing integer lattice cells through permutation
 * tables and using the hash to pick a gradient or a cell value. A point is first split into its
 * floor and an index modulo 256; the gradient noises then blend corner gradients with fade
 * weights, while the Voronoi searches jitter one point per neighbouring cell. The fractal sums
 * call these functions once per octave, scaling the point between octaves. Gradients and channel
 * offsets are the only mutable shared state: NoiseTables::init must finish writing them before any
 * gradient noise runs, and evaluation only reads them.
 */
#include "renderer/textures/Noise.h"

#include "foundation/MersenneTwister.h"

#include <smmintrin.h>

#include <cfloat>
#include <cmath>

namespace NoiseTables
{
Vec4f gradients[256];
uint8_t channel_offsets[4];

void init()
{
    // The seed is fixed and the draws happen in a set order: two per gradient, then four for the
    // channel offsets. Adding, removing or reordering a draw changes every later table entry and
    // so the look of existing patterns.
    MersenneTwister rng(1);
    for (int i = 0; i < 256; ++i)
    {
        const uint32_t a = rng.genrandInt32();
        const uint32_t b = rng.genrandInt32();
        const float u1 = MersenneTwister::unitFloat(a);
        const float u2 = MersenneTwister::unitFloat(b);

        // u2 picks the hemisphere and, doubled, the second disc coordinate.
        const float x = 2 * u1 - 1;
        // Both halves of u2 are stretched back to the full range: 0.25 gives y = 0 in the upper
        // hemisphere, and 0.75 gives y = 0 in the lower one.
        const bool upper = u2 < 0.5f;
        const float y = upper ? 2 * (2 * u2) - 1 : 2 * (2 * (u2 - 0.5f)) - 1;

        // Shirley-Chiu concentric square-to-disc mapping.
        float r, phi;
        // The strict comparison means x is non-zero in this branch, so y / x is defined.
        if (std::fabs(x) > std::fabs(y))
        {
            r = x;
            phi = 0.7853982f * (y / x);
        }
        else
        {
            r = y;
            // Here |x| <= |y|, so y is 0 only when x is 0 too; the test avoids 0 / 0 at the disc
            // centre.
            phi = (y == 0) ? 0.f : 1.5707964f - 0.7853982f * (x / y);
        }
        const float dx = r * std::cos(phi);
        const float dy = r * std::sin(phi);
        const float m = dx * dx + dy * dy;
        // Lifts the disc point to the unit sphere: m (2 - m) + (1 - m)^2 = 1. With m = 0.5 the xy
        // length is 0.866 and z is 0.5.
        const float s = std::sqrt(2 - m);
        const float z = upper ? 1 - m : -(1 - m);

        const float len = 1.4142135f;
        // The zero in the fourth lane matters, because the four-channel noise adds up all four
        // lanes of its products.
        gradients[i] = Vec4f(dx * s * len, dy * s * len, z * len, 0.f);
    }
    for (int c = 0; c < 4; ++c)
        channel_offsets[c] = static_cast<uint8_t>(rng.genrandInt32() & 255);
}
} // namespace NoiseTables

using namespace NoiseTables;

namespace
{
// True when the x, y and z lanes are all finite (p - p is NaN for infinities and NaNs).
inline bool finite3(__m128 p)
{
    // Only the low three mask bits are tested, so a NaN or infinite w does not reject the point.
    const __m128 d = _mm_sub_ps(p, p);
    return (_mm_movemask_ps(_mm_cmpord_ps(d, d)) & 7) == 7;
}

inline bool finite2(float x, float y)
{
    return std::isfinite(x) && std::isfinite(y);
}

// floor(p) per lane, and floor(p) modulo 256 as integers. The reduction is done in float, where
// it is exact (floor(p) and 256 floor(p / 256) are integers of the same size), so coordinates
// beyond the 32-bit range wrap like small ones and never meet an out-of-range conversion.
inline void lattice(__m128 p, __m128& floor_out, __m128i& index_out)
{
    // For -0.25 the floor is -1, q is -1 and r is 255; for 300.5 the floor is 300, q is 1 and r is
    // 44.
    const __m128 fl = _mm_floor_ps(p);
    const __m128 q = _mm_floor_ps(_mm_mul_ps(fl, _mm_set1_ps(1.f / 256)));
    const __m128 r = _mm_sub_ps(fl, _mm_mul_ps(q, _mm_set1_ps(256.f)));
    floor_out = fl;
    // A non-finite lane converts to 0x80000000, whose low byte is 0, so even then the index stays
    // inside the 256-entry tables.
    index_out = _mm_and_si128(_mm_cvttps_epi32(r), _mm_set1_epi32(255));
}

// ((6t - 15)t + 10)t^3 per lane.
inline __m128 fade(__m128 t)
{
    // Maps 0 to 0, 0.5 to 0.5 and 1 to 1. The first and second derivatives vanish at both ends, so
    // neighbouring cells join without a visible crease.
    const __m128 a = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(6.f), t), _mm_set1_ps(-15.f));
    const __m128 b = _mm_add_ps(_mm_mul_ps(a, t), _mm_set1_ps(10.f));
    return _mm_mul_ps(b, _mm_mul_ps(_mm_mul_ps(t, t), t));
}

inline float horizontalSum(__m128 v)
{
    alignas(16) float x[4];
    _mm_store_ps(x, v);
    return (x[0] + x[1]) + (x[2] + x[3]);
}

// The index is not checked: h must be below 256. An XOR of table bytes always is, so hashes can be
// passed directly.
inline __m128 grad(unsigned int h)
{
    return gradients[h].v;
}

// The shared set-up of the 3-D lattice noises: the hashes of the 8 corners, corner (ci, cj, ck)
// at ci + 2 cj + 4 ck, the fractions and the fades.
struct Lattice3
{
    unsigned int hash[8];
    __m128 f;
    __m128 s;
};

inline void lattice3(__m128 p, Lattice3& out)
{
    __m128 fl;
    __m128i idx;
    lattice(p, fl, idx);
    alignas(16) int32_t i[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(i), idx);
    // The upper neighbour wraps as well, so index 255 is followed by 0. Two cells that share a
    // corner therefore compute the same hash for it, which keeps the noise continuous across cells
    // and across the 256-unit seam.
    const unsigned int x0 = perm_x[i[0]], x1 = perm_x[(i[0] + 1) & 255];
    const unsigned int y0 = perm_y[i[1]], y1 = perm_y[(i[1] + 1) & 255];
    const unsigned int z0 = perm_z[i[2]], z1 = perm_z[(i[2] + 1) & 255];
    out.hash[0] = x0 ^ y0 ^ z0;
    out.hash[1] = x1 ^ y0 ^ z0;
    out.hash[2] = x0 ^ y1 ^ z0;
    out.hash[3] = x1 ^ y1 ^ z0;
    out.hash[4] = x0 ^ y0 ^ z1;
    out.hash[5] = x1 ^ y0 ^ z1;
    out.hash[6] = x0 ^ y1 ^ z1;
    out.hash[7] = x1 ^ y1 ^ z1;
    // Uses the unreduced floor; subtracting the wrapped index would give a wrong fraction outside
    // the first 256 units.
    out.f = _mm_sub_ps(p, fl);
    out.s = fade(out.f);
}

// Weights of the four (ci, cj) corners in lanes ci + 2 cj: products of s or 1 - s.
inline __m128 weightsXY(__m128 s)
{
    // The four weights sum to 1 up to rounding. With s = (0.5, 0.25) the lanes are 0.375, 0.375,
    // 0.125 and 0.125.
    const __m128 one = _mm_set1_ps(1.f);
    const __m128 t = _mm_sub_ps(one, s);
    const __m128 sx = _mm_shuffle_ps(s, s, _MM_SHUFFLE(0, 0, 0, 0));
    const __m128 sy = _mm_shuffle_ps(s, s, _MM_SHUFFLE(1, 1, 1, 1));
    const __m128 tx = _mm_shuffle_ps(t, t, _MM_SHUFFLE(0, 0, 0, 0));
    const __m128 ty = _mm_shuffle_ps(t, t, _MM_SHUFFLE(1, 1, 1, 1));
    const __m128 wx = _mm_blend_ps(tx, sx, 0xA); // lanes 1 and 3 take s
    const __m128 wy = _mm_blend_ps(ty, sy, 0xC); // lanes 2 and 3 take s
    return _mm_mul_ps(wx, wy);
}

// Offsets f - c of the four (ci, cj) corners: x in lanes (fx, fx-1, fx, fx-1), y likewise.
inline void cornerOffsetsXY(__m128 f, __m128& dx, __m128& dy)
{
    const __m128 fx = _mm_shuffle_ps(f, f, _MM_SHUFFLE(0, 0, 0, 0));
    const __m128 fy = _mm_shuffle_ps(f, f, _MM_SHUFFLE(1, 1, 1, 1));
    // _mm_set_ps lists lanes from 3 down to 0, so these constants read backwards: x subtracts 0,
    // 1, 0, 1 and y subtracts 0, 0, 1, 1 in lanes 0 to 3.
    dx = _mm_sub_ps(fx, _mm_set_ps(1.f, 0.f, 1.f, 0.f));
    dy = _mm_sub_ps(fy, _mm_set_ps(1.f, 1.f, 0.f, 0.f));
}

// Dot products of four gradients with their corner offsets, one corner per lane.
inline __m128 dots4(__m128 g0, __m128 g1, __m128 g2, __m128 g3, __m128 dx, __m128 dy, __m128 dz)
{
    // After the transpose g0 holds the four x components, g1 the y and g2 the z components, so one
    // multiply per axis serves all corners.
    _MM_TRANSPOSE4_PS(g0, g1, g2, g3);
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(g0, dx), _mm_mul_ps(g1, dy)), _mm_mul_ps(g2, dz));
}

// The planar form leaves the gradients' z components out, which equals a z offset of 0.
inline __m128 dots4(__m128 g0, __m128 g1, __m128 g2, __m128 g3, __m128 dx, __m128 dy)
{
    _MM_TRANSPOSE4_PS(g0, g1, g2, g3);
    return _mm_add_ps(_mm_mul_ps(g0, dx), _mm_mul_ps(g1, dy));
}

inline __m128 scaleXYZ(__m128 p, float k)
{
    return _mm_mul_ps(p, _mm_set1_ps(k));
}

// 2-D set-up: the hashes of corners ci + 2 cj, fractions and fades in lanes 0 and 1.
inline void lattice2(float x, float y, unsigned int hash[4], __m128& f, __m128& s)
{
    // Lanes 2 and 3 are zero so that they stay finite and yield zero fractions and fades.
    const __m128 p = _mm_set_ps(0.f, 0.f, y, x);
    __m128 fl;
    __m128i idx;
    lattice(p, fl, idx);
    alignas(16) int32_t i[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(i), idx);
    const unsigned int x0 = perm_x[i[0]], x1 = perm_x[(i[0] + 1) & 255];
    const unsigned int y0 = perm_y[i[1]], y1 = perm_y[(i[1] + 1) & 255];
    hash[0] = x0 ^ y0;
    hash[1] = x1 ^ y0;
    hash[2] = x0 ^ y1;
    hash[3] = x1 ^ y1;
    f = _mm_sub_ps(p, fl);
    s = fade(f);
}

inline unsigned int wrap(int a)
{
    // Conversion to unsigned is modulo 2^32, so negative coordinates wrap correctly: -1 becomes
    // 255 and -256 becomes 0.
    return static_cast<unsigned int>(a) & 255u;
}

// Clamps a float octave count to [0, kMaxNoiseOctaves]; NaN counts as 0.
inline float clampOctaves(float octaves)
{
    // Written as a negated comparison so that NaN, which fails every ordering test, takes this
    // exit. Infinity passes it and is cut to the maximum below.
    if (!(octaves > 0.f))
        return 0.f;
    return octaves < static_cast<float>(kMaxNoiseOctaves) ? octaves
                                                          : static_cast<float>(kMaxNoiseOctaves);
}

inline int clampOctaves(int octaves)
{
    if (octaves <= 0)
        return 0;
    return octaves < kMaxNoiseOctaves ? octaves : kMaxNoiseOctaves;
}

// Uses full jitter and keeps only the distance, which is the value the fractal sums need.
inline float voronoiDistance(const Vec4f& p)
{
    Vec4f closest;
    float dist;
    voronoi3d(p, 1.f, closest, dist);
    return dist;
}

// Supplies the per-octave value for the two sum templates. fbm keeps the signed noise so octaves
// can cancel, while multifractal shifts it to roughly [0, 1]: a noise of -0.4 becomes 0.3.
struct GradientBasis
{
    static float fbm(const Vec4f& p) { return noise(p); }
    static float multifractal(const Vec4f& p) { return 0.5f * noise(p) + 0.5f; }
};

struct RidgedBasis
{
    static float fbm(const Vec4f& p) { return 0.5f - std::fabs(noise(p)); }
    static float multifractal(const Vec4f& p) { return 1.f - std::fabs(noise(p)); }
};

// A distance is never negative, so it serves both sums without a shift.
struct VoronoiBasis
{
    static float fbm(const Vec4f& p) { return voronoiDistance(p); }
    static float multifractal(const Vec4f& p) { return voronoiDistance(p); }
};

// Adds the whole octaves, then the fraction of one more. With lacunarity 2, H 1 and 2.5 octaves
// the weights are 1, 0.5 and 0.5 * 0.25 = 0.125.
template <class Basis> float fbmSum(const Vec4f& p, float H, float lacunarity, float octaves)
{
    const float w = std::pow(lacunarity, -H);
    // Must come before the cast to int, which is undefined for NaN and for values an int cannot
    // hold.
    octaves = clampOctaves(octaves);
    const int n = static_cast<int>(octaves);
    float sum = 0.f, frequency = 1.f, amplitude = 1.f;
    for (int i = 0; i < n; ++i)
    {
        sum += Basis::fbm(Vec4f(scaleXYZ(p.v, frequency))) * amplitude;
        frequency *= lacunarity;
        amplitude *= w;
    }
    // The extra octave fades in with the fraction, so the sum does not jump when the octave count
    // passes a whole number.
    const float rem = octaves - static_cast<float>(n);
    if (rem > 0.f)
        sum += Basis::fbm(Vec4f(scaleXYZ(p.v, frequency))) * rem * amplitude;
    return sum;
}

// Each further octave is scaled by the result so far, so detail grows where the sum is already
// high and dies out where it is low.
template <class Basis>
float multifractalSum(const Vec4f& p, float H, float lacunarity, float octaves, float offset)
{
    const float w = std::pow(lacunarity, -H);
    // Evaluated before the count is looked at, so the first octave is present even for a count of
    // 0.
    float result = Basis::multifractal(p) + offset;
    // Unlike fbmSum, the fraction is dropped: 3.7 octaves run as 3.
    const int n = static_cast<int>(clampOctaves(octaves));
    float frequency = 1.f, weight = 1.f;
    for (int i = 1; i < n; ++i)
    {
        // A NaN result is not <= 0 and so stays NaN.
        const float positive = (result <= 0.f) ? 0.f : result;
        // Once the result is 0 or less, positive is 0 and finite later terms add nothing.
        result +=
            positive * weight * (Basis::multifractal(Vec4f(scaleXYZ(p.v, frequency))) + offset);
        frequency *= lacunarity;
        weight *= w;
    }
    return result;
}
} // namespace

// The XOR of three bytes stays below 256, so any int coordinates give a valid index. Cells whose
// coordinates differ by multiples of 256 share a value.
float hashCellValue3(int a, int b, int c)
{
    return cell_values[perm_x[wrap(a)] ^ perm_y[wrap(b)] ^ perm_z[wrap(c)]];
}

// Uses the same hash as gridNoise, so it returns that function's value for the cell with these
// integer coordinates.
float hashCellValue4(int a, int b, int c, int d)
{
    return cell_values[perm_x[wrap(a)] ^ perm_y[wrap(b)] ^ perm_z[wrap(c)] ^ perm_w[wrap(d)]];
}

// Computes the corner dot products four at a time, one z face after the other, blends the faces
// along z and then applies the xy weights. At a lattice point only the corner with a zero offset
// has weight, so the result is 0.
float noise(const Vec4f& p)
{
    if (!finite3(p.v))
        return 0.f;
    Lattice3 l;
    lattice3(p.v, l);
    __m128 dx, dy;
    cornerOffsetsXY(l.f, dx, dy);
    const __m128 fz = _mm_shuffle_ps(l.f, l.f, _MM_SHUFFLE(2, 2, 2, 2));
    const __m128 near =
        dots4(grad(l.hash[0]), grad(l.hash[1]), grad(l.hash[2]), grad(l.hash[3]), dx, dy, fz);
    // Corners 4 to 7 lie one unit further along z, hence the offset fz - 1.
    const __m128 far = dots4(grad(l.hash[4]), grad(l.hash[5]), grad(l.hash[6]), grad(l.hash[7]), dx,
                             dy, _mm_sub_ps(fz, _mm_set1_ps(1.f)));
    const __m128 sz = _mm_shuffle_ps(l.s, l.s, _MM_SHUFFLE(2, 2, 2, 2));
    const __m128 tz = _mm_sub_ps(_mm_set1_ps(1.f), sz);
    const __m128 blended = _mm_add_ps(_mm_mul_ps(near, tz), _mm_mul_ps(far, sz));
    return horizontalSum(_mm_mul_ps(blended, weightsXY(l.s)));
}

float noise(float x, float y)
{
    if (!finite2(x, y))
        return 0.f;
    unsigned int h[4];
    __m128 f, s;
    lattice2(x, y, h, f, s);
    __m128 dx, dy;
    cornerOffsetsXY(f, dx, dy);
    const __m128 c = dots4(grad(h[0]), grad(h[1]), grad(h[2]), grad(h[3]), dx, dy);
    return horizontalSum(_mm_mul_ps(c, weightsXY(s)));
}

namespace
{
// The four channels of the lattice noises: acc[k] gathers, over the corners, gradient
// (hash ^ channel_offsets[k]) times the corner's weighted offset, lane by lane; one horizontal
// sum per channel at the end gives the dot products' weighted sum. d must have 0 in lane 3.
struct ChannelSums
{
    __m128 acc[4] = {_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};

    // Folding the weight into the offset once lets the four channels share it. The XOR of two
    // bytes keeps the gradient index below 256.
    void add(unsigned int h, __m128 d, float weight)
    {
        const __m128 dw = _mm_mul_ps(d, _mm_set1_ps(weight));
        for (int k = 0; k < 4; ++k)
            acc[k] = _mm_add_ps(acc[k], _mm_mul_ps(grad(h ^ channel_offsets[k]), dw));
    }

    __m128 result() const
    {
        // Two rounds of pairwise adds leave the sum of acc[k] in lane k, so each channel ends up
        // in its own component.
        return _mm_hadd_ps(_mm_hadd_ps(acc[0], acc[1]), _mm_hadd_ps(acc[2], acc[3]));
    }
};
} // namespace

Vec4f noise4Valued(const Vec4f& p)
{
    if (!finite3(p.v))
        return Vec4f(_mm_setzero_ps());
    Lattice3 l;
    lattice3(p.v, l);
    // w is not a lattice axis; its lane must not carry a NaN into the sums.
    const __m128 f = _mm_blend_ps(l.f, _mm_setzero_ps(), 0x8);
    alignas(16) float s[4];
    _mm_store_ps(s, l.s);
    const float t[3] = {1 - s[0], 1 - s[1], 1 - s[2]};
    ChannelSums sums;
    for (int c = 0; c < 8; ++c)
    {
        // The bits of c must follow the hash layout: c = 5 means ci 1, cj 0, ck 1, matching
        // hash[5], which combines x1, y0 and z1.
        const int ci = c & 1, cj = (c >> 1) & 1, ck = c >> 2;
        const __m128 d = _mm_sub_ps(f, _mm_set_ps(0.f, float(ck), float(cj), float(ci)));
        sums.add(l.hash[c], d, (ci ? s[0] : t[0]) * (cj ? s[1] : t[1]) * (ck ? s[2] : t[2]));
    }
    return Vec4f(sums.result());
}

Vec4f noise4Valued(float x, float y)
{
    if (!finite2(x, y))
        return Vec4f(_mm_setzero_ps());
    unsigned int h[4];
    __m128 f, sv;
    lattice2(x, y, h, f, sv);
    // The 2-D lattice has z = 0, so the z offset is 0 and the gradients' z lane drops out.
    f = _mm_blend_ps(f, _mm_setzero_ps(), 0xC);
    alignas(16) float s[4];
    _mm_store_ps(s, sv);
    const float t[2] = {1 - s[0], 1 - s[1]};
    ChannelSums sums;
    for (int c = 0; c < 4; ++c)
    {
        // Same bit order as lattice2: c = 2 is the corner at (0, 1).
        const int ci = c & 1, cj = c >> 1;
        const __m128 d = _mm_sub_ps(f, _mm_set_ps(0.f, 0.f, float(cj), float(ci)));
        sums.add(h[c], d, (ci ? s[0] : t[0]) * (cj ? s[1] : t[1]));
    }
    return Vec4f(sums.result());
}

// If the frequency overflows in a very long sum, the scaled point is non-finite and noise returns
// 0, so those octaves leave the sum unchanged.
float fbm(const Vec4f& p, int octaves)
{
    octaves = clampOctaves(octaves);
    float sum = 0.f, amplitude = 1.f, frequency = 1.f;
    for (int i = 0; i < octaves; ++i)
    {
        sum += amplitude * noise(Vec4f(scaleXYZ(p.v, frequency)));
        // With a step of exactly 2 an integer point would be a lattice point in every octave and
        // the whole sum there would be 0.
        frequency *= 1.99f;
        amplitude *= 0.5f;
    }
    return sum;
}

float fbm(float x, float y, int octaves)
{
    octaves = clampOctaves(octaves);
    float sum = 0.f, amplitude = 1.f, frequency = 1.f;
    for (int i = 0; i < octaves; ++i)
    {
        sum += amplitude * noise(x * frequency, y * frequency);
        frequency *= 1.99f;
        amplitude *= 0.5f;
    }
    return sum;
}

// Runs the octaves of fbm on all four channels at once, so it uses the same count limit,
// frequencies and amplitudes.
Vec4f fbm4Valued(const Vec4f& p, int octaves)
{
    octaves = clampOctaves(octaves);
    __m128 sum = _mm_setzero_ps();
    float amplitude = 1.f, frequency = 1.f;
    for (int i = 0; i < octaves; ++i)
    {
        const __m128 n = noise4Valued(Vec4f(scaleXYZ(p.v, frequency))).v;
        sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(amplitude), n));
        frequency *= 1.99f;
        amplitude *= 0.5f;
    }
    return Vec4f(sum);
}

Vec4f fbm4Valued(float x, float y, int octaves)
{
    octaves = clampOctaves(octaves);
    __m128 sum = _mm_setzero_ps();
    float amplitude = 1.f, frequency = 1.f;
    for (int i = 0; i < octaves; ++i)
    {
        const __m128 n = noise4Valued(x * frequency, y * frequency).v;
        sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(amplitude), n));
        frequency *= 1.99f;
        amplitude *= 0.5f;
    }
    return Vec4f(sum);
}

// The six functions from here on only bind a basis to a sum template, so the choice is made at
// compile time and the octave loops stay shared.
float fbmGradientBasis(const Vec4f& p, float H, float lacunarity, float octaves)
{
    return fbmSum<GradientBasis>(p, H, lacunarity, octaves);
}

float fbmRidgedBasis(const Vec4f& p, float H, float lacunarity, float octaves)
{
    return fbmSum<RidgedBasis>(p, H, lacunarity, octaves);
}

float fbmVoronoiBasis(const Vec4f& p, float H, float lacunarity, float octaves)
{
    return fbmSum<VoronoiBasis>(p, H, lacunarity, octaves);
}

float multifractalGradientBasis(const Vec4f& p, float H, float lacunarity, float octaves,
                                float offset)
{
    return multifractalSum<GradientBasis>(p, H, lacunarity, octaves, offset);
}

float multifractalRidgedBasis(const Vec4f& p, float H, float lacunarity, float octaves,
                              float offset)
{
    return multifractalSum<RidgedBasis>(p, H, lacunarity, octaves, offset);
}

float multifractalVoronoiBasis(const Vec4f& p, float H, float lacunarity, float octaves,
                               float offset)
{
    return multifractalSum<VoronoiBasis>(p, H, lacunarity, octaves, offset);
}

// Searches the 3 by 3 block of cells around p. Comparing squared distances gives the same order as
// true distances, so one square root at the end is enough.
void voronoi(const Vec2f& p, float jitter, Vec2f& closest_out, float& dist_out)
{
    if (!finite2(p.x, p.y))
    {
        closest_out = Vec2f(0.f, 0.f);
        dist_out = 0.f;
        return;
    }
    __m128 fl;
    __m128i idx;
    lattice(_mm_set_ps(0.f, 0.f, p.y, p.x), fl, idx);
    alignas(16) float f[4];
    alignas(16) int32_t i[4];
    _mm_store_ps(f, fl);
    _mm_store_si128(reinterpret_cast<__m128i*>(i), idx);
    // Two different entries of a permutation give each cell two different table indices, so its x
    // and y jitter come from separate entries.
    const unsigned int z0 = perm_z[0], z1 = perm_z[1];

    // These starting values are also the fallback: with a NaN jitter no comparison succeeds, and
    // the result is the origin at distance sqrt(FLT_MAX).
    float best = FLT_MAX, best_x = 0.f, best_y = 0.f;
    for (int dj = -1; dj <= 1; ++dj)
    {
        // The hash uses the wrapped index while the position below uses the real floor, so
        // neighbours across the 256-unit seam still lie next to p.
        const unsigned int hy = perm_y[(i[1] + dj) & 255];
        const float cy = f[1] + float(dj) + 0.5f;
        for (int di = -1; di <= 1; ++di)
        {
            const unsigned int h = perm_x[(i[0] + di) & 255] ^ hy;
            // The table value less 0.5 lies in [-0.5, 0.5), so a jitter of up to 1 keeps the point
            // in its cell. For cell 3, value 0.8 and jitter 0.5 the coordinate is 3.65.
            const float fx = f[0] + float(di) + 0.5f + (cell_values[h ^ z0] - 0.5f) * jitter;
            const float fy = cy + (cell_values[h ^ z1] - 0.5f) * jitter;
            const float ex = fx - p.x, ey = fy - p.y;
            const float d2 = ex * ex + ey * ey;
            // Strictly less, so the first of several equally near cells is kept; the loop order is
            // therefore part of the result.
            const bool nearer = d2 < best;
            best = nearer ? d2 : best;
            best_x = nearer ? fx : best_x;
            best_y = nearer ? fy : best_y;
        }
    }
    closest_out = Vec2f(best_x, best_y);
    dist_out = std::sqrt(best);
}

// Extends the search to 27 cells. The outer loops carry partial hashes and cell centres, so the
// inner loop adds only the z part.
void voronoi3d(const Vec4f& p, float jitter, Vec4f& closest_out, float& dist_out)
{
    if (!finite3(p.v))
    {
        closest_out = Vec4f(0.f, 0.f, 0.f, 1.f);
        dist_out = 0.f;
        return;
    }
    __m128 fl;
    __m128i idx;
    lattice(p.v, fl, idx);
    alignas(16) float f[4];
    alignas(16) int32_t i[4];
    _mm_store_ps(f, fl);
    _mm_store_si128(reinterpret_cast<__m128i*>(i), idx);
    // Three distinct entries give the x, y and z jitter of a cell separate table indices.
    const unsigned int w0 = perm_w[0], w1 = perm_w[1], w2 = perm_w[2];
    const float px = p.x[0], py = p.x[1], pz = p.x[2];

    float best = FLT_MAX, bx = 0.f, by = 0.f, bz = 0.f;
    for (int di = -1; di <= 1; ++di)
    {
        const unsigned int hx = perm_x[(i[0] + di) & 255];
        const float cx = f[0] + float(di) + 0.5f;
        for (int dj = -1; dj <= 1; ++dj)
        {
            const unsigned int hxy = hx ^ perm_y[(i[1] + dj) & 255];
            const float cy = f[1] + float(dj) + 0.5f;
            for (int dk = -1; dk <= 1; ++dk)
            {
                const unsigned int h = hxy ^ perm_z[(i[2] + dk) & 255];
                const float cz = f[2] + float(dk) + 0.5f;
                const float fx = cx + (cell_values[h ^ w0] - 0.5f) * jitter;
                const float fy = cy + (cell_values[h ^ w1] - 0.5f) * jitter;
                const float fz = cz + (cell_values[h ^ w2] - 0.5f) * jitter;
                const float ex = fx - px, ey = fy - py, ez = fz - pz;
                const float d2 = ex * ex + ey * ey + ez * ez;
                // Selects rather than a branch: which cell wins is unpredictable.
                const bool nearer = d2 < best;
                best = nearer ? d2 : best;
                bx = nearer ? fx : bx;
                by = nearer ? fy : by;
                bz = nearer ? fz : bz;
            }
        }
    }
    closest_out = Vec4f(bx, by, bz, 1.f);
    dist_out = std::sqrt(best);
}

float gridNoise(float x, float y, float z, float w)
{
    __m128 fl;
    __m128i idx;
    lattice(_mm_set_ps(w, z, y, x), fl, idx);
    alignas(16) int32_t i[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(i), idx);
    return cell_values[perm_x[i[0]] ^ perm_y[i[1]] ^ perm_z[i[2]] ^ perm_w[i[3]]];
}
