#pragma once

#include "renderer/base/FastTrig.h"
#include "renderer/base/SampleSource.h"
#include "renderer/base/SpectralVector.h"
#include "foundation/Vec3d.h"
#include "foundation/Vec4f.h"

#include <algorithm>
#include <cmath>
#include <smmintrin.h>

// Small vector and sampling helpers of the path builders. Vec4f points carry w = 1, directions
// w = 0; the helpers keep w as the arithmetic gives it.
namespace pathmaths
{
constexpr float kPi = 3.14159265358979323846f;
constexpr float kInvPi = 0.318309886183790671538f;

inline Vec4f add(const Vec4f& a, const Vec4f& b) { return Vec4f(_mm_add_ps(a.v, b.v)); }
inline Vec4f sub(const Vec4f& a, const Vec4f& b) { return Vec4f(_mm_sub_ps(a.v, b.v)); }
inline Vec4f scale(const Vec4f& a, float s) { return Vec4f(_mm_mul_ps(a.v, _mm_set1_ps(s))); }
inline Vec4f negate(const Vec4f& a) { return Vec4f(_mm_sub_ps(_mm_setzero_ps(), a.v)); }
inline float dot3(const Vec4f& a, const Vec4f& b) { return dot3Lanes(a.v, b.v); }
inline Vec4f cross3(const Vec4f& a, const Vec4f& b) { return Vec4f(cross3Lanes(a.v, b.v)); }
// a / |a| over x, y, z, with w = 0.
inline Vec4f normalise3(const Vec4f& a)
{
    const float inv = 1.f / std::sqrt(dot3(a, a));
    return Vec4f(_mm_blend_ps(_mm_mul_ps(a.v, _mm_set1_ps(inv)), _mm_setzero_ps(), 8));
}
inline Vec4f toVec(const Vec3d& v, float w)
{
    return Vec4f(static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z), w);
}

// The distance a ray leaving a surface skips before it may hit anything: 4 times the hit's
// position error bound, stretched by 1/|cos| (at most 20-fold) for grazing directions, cos
// being taken against the geometric normal.
inline float startOffset(float cos_to_normal, float error_bound)
{
    const float c = std::fabs(cos_to_normal);
    return std::min(20.f, 1.f / c) * 4.f * error_bound;
}

// A unit vector t perpendicular to the unit normal n, built from the larger of |n.x| and
// |n.y|, and b = n x t.
inline void tangentFrame(const Vec4f& n, Vec4f& t_out, Vec4f& b_out)
{
    if (std::fabs(n.x[0]) > std::fabs(n.x[1]))
        t_out = normalise3(Vec4f(-n.x[2], 0.f, n.x[0], 0.f));
    else
        t_out = normalise3(Vec4f(0.f, n.x[2], -n.x[1], 0.f));
    b_out = cross3(n, t_out);
}

// A cosine-distributed direction about +z from two uniform numbers, by the concentric map of
// the square onto the disc lifted to the hemisphere. Its density is z / pi per steradian.
inline Vec4f concentricCosineDirection(float u, float v)
{
    const float a = 2.f * u - 1.f;
    const float b = 2.f * v - 1.f;
    // The angle is (pi/4)(b/a), or pi/2 - (pi/4)(a/b), whose cosine and sine are those of
    // (pi/4)(a/b) swapped.
    float x, y, r;
    if (std::fabs(a) > std::fabs(b))
    {
        float s, c;
        fastSinCosQuarter(0.25f * kPi * (b / a), s, c);
        r = a;
        x = a * c;
        y = a * s;
    }
    else if (b == 0.f)
    {
        r = b;
        x = b;
        y = b * 0.f;
    }
    else
    {
        float s, c;
        fastSinCosQuarter(0.25f * kPi * (a / b), s, c);
        r = b;
        x = b * s;
        y = b * c;
    }
    return Vec4f(x, y, std::sqrt(std::max(0.f, 1.f - r * r)), 0.f);
}

// The sample source of one path of a path builder: the fixed array (beyond its end, fresh values
// of rng) or, without one, the primary sample vector; from dimension 0, stride 1.
inline void setUpPathSamples(SampleSource& source, const float* samples, int32_t sample_count,
                             PrimarySampleVector* vector, MersenneTwister& rng)
{
    source = SampleSource();
    source.rng = &rng;
    if (samples != nullptr)
    {
        source.precomputed = samples;
        source.numPrecomputed = sample_count > 0 ? static_cast<uint32_t>(sample_count) : 0u;
    }
    else
        source.primarySamples = vector;
}

// Whether a sampled direction is the very one the path came in, as a surface passed straight
// through gives it: a reflection at a grazing angle turns the ray by less than any tolerance on
// the cosine would notice.
inline bool sameDirection(const Vec4f& a, const Vec4f& b)
{
    return a.x[0] == b.x[0] && a.x[1] == b.x[1] && a.x[2] == b.x[2];
}

// A path that goes on at one wavelength: lane 7 (always the sampled one) carries the energy of
// all 8, the others drop to 0.
inline void keepHeroLane(SpectralVector& throughput)
{
    const float hero = throughput[7] * 8.f;
    throughput = SpectralVector(0.f);
    throughput[7] = hero;
}
} // namespace pathmaths
