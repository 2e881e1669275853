#pragma once

#include "renderer/textures/TexCoordGenerators.h"
#include "graphics/Colour3f.h"
#include "graphics/Map2D.h"
#include "foundation/RefPtr.h"
#include "foundation/Vec2f.h"

#include <cassert>
#include <cstdint>
#include <immintrin.h>

// x^p in four lanes, as 2^(p log2 x) with polynomial log2 and exp2; within 2e-4 relative of
// std::pow over (0, 2] for the exponents textures use. The sign of x is ignored, and 0 gives
// about 2^-127 rather than 0.
inline __m128 fastPow4(__m128 x, __m128 p)
{
    const __m128i xi = _mm_castps_si128(x);
    const __m128i exponent = _mm_sub_epi32(
        _mm_srli_epi32(_mm_and_si128(xi, _mm_set1_epi32(0x7f800000)), 23), _mm_set1_epi32(127));
    const __m128 m = _mm_castsi128_ps(
        _mm_or_si128(_mm_and_si128(xi, _mm_set1_epi32(0x007fffff)), _mm_set1_epi32(0x3f800000)));
    __m128 poly = _mm_set1_ps(0.05965155f);
    poly = _mm_add_ps(_mm_mul_ps(poly, m), _mm_set1_ps(-0.46572563f));
    poly = _mm_add_ps(_mm_mul_ps(poly, m), _mm_set1_ps(1.4811665f));
    poly = _mm_add_ps(_mm_mul_ps(poly, m), _mm_set1_ps(-2.5207496f));
    poly = _mm_add_ps(_mm_mul_ps(poly, m), _mm_set1_ps(2.8882704f));
    const __m128 log2x =
        _mm_add_ps(_mm_cvtepi32_ps(exponent), _mm_mul_ps(_mm_sub_ps(m, _mm_set1_ps(1.f)), poly));

    __m128 y = _mm_mul_ps(p, log2x);
    y = _mm_min_ps(_mm_max_ps(y, _mm_set1_ps(-126.99999f)), _mm_set1_ps(129.f));
    // The default rounding mode is to nearest, ties to even.
    const __m128i i = _mm_cvtps_epi32(_mm_sub_ps(y, _mm_set1_ps(0.5f)));
    const __m128 f = _mm_sub_ps(y, _mm_cvtepi32_ps(i));
    __m128 e = _mm_set1_ps(0.07802452f);
    e = _mm_add_ps(_mm_mul_ps(e, f), _mm_set1_ps(0.22606716f));
    e = _mm_add_ps(_mm_mul_ps(e, f), _mm_set1_ps(0.69583356f));
    e = _mm_add_ps(_mm_mul_ps(e, f), _mm_set1_ps(0.9999252f));
    const __m128 scale =
        _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(i, _mm_set1_epi32(127)), 23));
    return _mm_mul_ps(e, scale);
}

// One image map bound to one use: the generator and UV set that place it, the removal of its
// gamma encoding, and the quadratic a g^2 + b g + c that turns the linear value g into the
// parameter's value. A plain value: owners copy it and call buildTables on their copy, which is
// read-only afterwards and may be sampled by any number of threads.
class MaterialTexture
{
public:
    static const unsigned int UNSET_UV_SET = 666;

    // Only a target for a later assignment.
    MaterialTexture();
    MaterialTexture(const RefPtr<Map2D>& map, const RefPtr<TexCoordGenerator>& tex_coord_generator,
                    float a, float b, float c, float gamma, unsigned int uv_set_index);

    void buildTables();

    Colour3f lookup(const Vec2f& tex_coords) const
    {
        return mapColour(map->sampleColourBilinear(tex_coords.x, tex_coords.y));
    }
    float lookupChannel(const Vec2f& tex_coords, unsigned int channel) const;
    // Derivatives of the mapped first channel with respect to the two texture coordinates.
    Vec2f lookupDerivs(const Vec2f& tex_coords) const;
    Colour3f lookupTransformed(const Vec2f& coords) const
    {
        return lookup(tex_coord_generator->getTexCoords(coords));
    }
    Colour3f lookupTexel(unsigned int x, unsigned int y) const
    {
        return mapColour(map->getPixelColour(x, y));
    }

    RefPtr<Map2D> map;
    RefPtr<TexCoordGenerator> tex_coord_generator;
    float a, b, c;
    float gamma;
    unsigned int uv_set_index;
    float gamma_table[258]; // (i / 256)^gamma, then 1.0 twice
    float deriv_table[258]; // slope of the whole mapping at i / 256, entry 255 repeated
    bool use_pow;           // the map may hold values outside [0, 1]: no tables
    bool tables_built;

private:
    // Linear interpolation in a 258-entry table at v in [0, 1]; out-of-range and NaN values are
    // held to the table so no read leaves it.
    static float interpTable(const float* table, float v)
    {
        float s = v * 256.f;
        s = s > 0.f ? s : 0.f;
        s = s < 256.f ? s : 256.f;
        const int i = (int)s;
        const float t = s - (float)i;
        return (1.f - t) * table[i] + t * table[i + 1];
    }

    float quadratic(float g) const { return a * g * g + b * g + c; }

    float slope(float v) const;

    Colour3f mapColour(const Colour3f& col) const
    {
        assert(tables_built || use_pow);
        Colour3f g;
        if (!use_pow)
        {
            g.r = interpTable(gamma_table, col.r);
            g.g = interpTable(gamma_table, col.g);
            g.b = interpTable(gamma_table, col.b);
        }
        else if (gamma == 1.f)
            g = col;
        else
        {
            alignas(16) float lanes[4];
            _mm_store_ps(lanes, fastPow4(_mm_setr_ps(col.r, col.g, col.b, 1.f),
                                         _mm_set1_ps(gamma)));
            g = Colour3f(lanes[0], lanes[1], lanes[2]);
        }
        return Colour3f(quadratic(g.r), quadratic(g.g), quadratic(g.b));
    }
};
