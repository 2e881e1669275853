/*
 * Turns image map samples into parameter values and slopes: a sample is raised to gamma and then
 * put through a quadratic. The constructor asks the map whether its values stay in [0, 1]. If they
 * do, buildTables must run before a lookup, because values and slopes are then interpolated from
 * its two tables; other maps are evaluated with std::pow and need no tables.
 */
#include "renderer/textures/MaterialTexture.h"

#include <cmath>

MaterialTexture::MaterialTexture()
    : a(0.f), b(1.f), c(0.f), gamma(1.f), uv_set_index(UNSET_UV_SET), use_pow(false),
      tables_built(false)
{
}

// The map must not be null, because it is queried here to choose between tables and std::pow.
MaterialTexture::MaterialTexture(const RefPtr<Map2D>& map_,
                                 const RefPtr<TexCoordGenerator>& tex_coord_generator_, float a_,
                                 float b_, float c_, float gamma_, unsigned int uv_set_index_)
    : map(map_), tex_coord_generator(tex_coord_generator_), a(a_), b(b_), c(c_), gamma(gamma_),
      uv_set_index(uv_set_index_), use_pow(!map_->hasOnlyUnitIntervalValues()),
      tables_built(false)
{
}

namespace
{
// Negative exponents would make the slope infinite at 0; the table holds them at 0.
float clampedExponent(float e)
{
    return e <= 0.f ? 0.f : e;
}
} // namespace

void MaterialTexture::buildTables()
{
    // Chain rule with g = x^gamma: the slope is b gamma x^(gamma-1) + 2 a gamma x^(2 gamma-1). For
    // gamma 2, a 0, b 1 and x 0.5 that is 1.
    const float e1 = clampedExponent(gamma - 1.f);
    const float e2 = clampedExponent(2.f * gamma - 1.f);
    for (int i = 0; i < 256; ++i)
    {
        const float x = (float)i * (1.f / 256.f);
        gamma_table[i] = std::pow(x, gamma);
        if (gamma == 1.f)
            deriv_table[i] = b + 2.f * a * x;
        else
            deriv_table[i] = b * gamma * std::pow(x, e1) + 2.f * a * gamma * std::pow(x, e2);
    }
    // A sample of 1 lands on index 256 and interpolation also reads 257, so both entries must
    // exist.
    gamma_table[256] = gamma_table[257] = 1.f;
    deriv_table[256] = deriv_table[257] = deriv_table[255];
    tables_built = true;
}

float MaterialTexture::lookupChannel(const Vec2f& tex_coords, unsigned int channel) const
{
    assert(tables_built || use_pow);
    const float v = map->sampleChannelBilinear(channel, tex_coords.x, tex_coords.y);
    float g;
    if (!use_pow)
        g = interpTable(gamma_table, v);
    else if (gamma == 1.f)
        g = v;
    else
        g = std::pow(v, gamma);
    return quadratic(g);
}

float MaterialTexture::slope(float v) const
{
    if (!use_pow)
        return interpTable(deriv_table, v);
    if (gamma == 1.f)
        return b + 2.f * a * v;
    return b * gamma * std::pow(v, clampedExponent(gamma - 1.f)) +
           2.f * a * gamma * std::pow(v, clampedExponent(2.f * gamma - 1.f));
}

Vec2f MaterialTexture::lookupDerivs(const Vec2f& tex_coords) const
{
    float du, dv;
    const float v = map->sampleWithDerivatives(tex_coords.x, tex_coords.y, du, dv);
    // The slope is taken with respect to the encoded sample, so the map's own derivatives complete
    // the chain rule.
    const float s = slope(v);
    return Vec2f(s * du, s * dv);
}
