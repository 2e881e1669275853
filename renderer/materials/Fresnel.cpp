/*
 * Works out how much light a smooth boundary between two refractive indices reflects, and which
 * way a refracted ray leaves it. The three reflectance routines clamp the incident cosine, get the
 * transmitted sine from Snell's law, settle total reflection and then form the s and p terms.
 * refractDirection works on vectors and leaves its cosine unclamped. No state is kept between
 * calls.
 */
#include "renderer/materials/Fresnel.h"

#include <algorithm>
#include <cmath>

namespace
{
inline float clampCosine(float c)
{
    // A NaN fails the comparison and becomes 0; the upper bound keeps 1 - c * c from going
    // negative under the callers' square roots.
    return c > 0.0f ? std::min(c, 1.0f) : 0.0f;
}

inline float dot3(const Vec4f& a, const Vec4f& b) { return dot3Lanes(a.v, b.v); }
} // namespace

Vec4f fresnelDielectric(float n1, float n2, float c)
{
    c = clampCosine(c);
    const float sin_t = (n1 / n2) * std::sqrt(1.0f - c * c);
    float R;
    if (n1 == n2)
        R = 0.0f; // no interface; also keeps grazing incidence (0 / 0 below) out of it
    else if (!(sin_t < 1.0f))
        R = 1.0f;
    else
    {
        const float cos_t = std::sqrt(1.0f - sin_t * sin_t);
        const float f = n2 * c - n1 * cos_t, e = n1 * cos_t + n2 * c;
        const float h = n1 * c - n2 * cos_t, g = n2 * cos_t + n1 * c;
        const float eg = e * e * g * g;
        // The mean of the squared s and p ratios over one common denominator. From 1 into 1.5 at c
        // = 1, f = 0.5, h = -0.5 and e = g = 2.5, giving 0.04.
        R = eg > 0.0f ? 0.5f * (f * f * g * g + h * h * e * e) / eg : 1.0f;
    }
    return Vec4f(_mm_set1_ps(R));
}

float fresnelDielectricRelative(float a, float b, float c, float& cos_t_out)
{
    c = clampCosine(c);
    const float sin_t = std::sqrt(1.0f - c * c) * b;
    if (!(sin_t < 1.0f))
    {
        cos_t_out = 0.0f;
        return 1.0f;
    }
    const float cos_t = std::sqrt(1.0f - sin_t * sin_t);
    cos_t_out = cos_t;
    const float p = a * c - cos_t, q = a * c + cos_t;
    const float r = c - a * cos_t, s = a * cos_t + c;
    const float den = q * q * s * s;
    return den > 0.0f ? 0.5f * (p * p * s * s + r * r * q * q) / den : 1.0f;
}

void fresnelAmplitudes(float n1, float n2, float c, float& r_s_out, float& r_p_out, float& t_s_out,
                       float& t_p_out)
{
    c = clampCosine(c);
    const float sin_t = std::sqrt(std::max(0.0f, 1.0f - c * c)) * n1 / n2;
    const float cos_t = sin_t < 1.0f ? std::sqrt(1.0f - sin_t * sin_t) : 0.0f;
    const float ds = n2 * cos_t + n1 * c, dp = n1 * cos_t + n2 * c;
    if (!(sin_t < 1.0f) || !(ds > 0.0f) || !(dp > 0.0f))
    {
        r_s_out = r_p_out = 1.0f;
        t_s_out = t_p_out = 0.0f;
        return;
    }
    r_s_out = (n1 * c - n2 * cos_t) / ds;
    r_p_out = (n2 * c - n1 * cos_t) / dp;
    // The s field is continuous across the boundary, hence 1 + r_s: from 1 into 1.5 head-on, r_s =
    // -0.2 and t_s = 0.8.
    t_s_out = 1.0f + r_s_out;
    t_p_out = 2.0f * n1 * c / dp;
}

void refractDirection(const Vec4f& N, const Vec4f& d, float n1, float n2, Vec4f& dir_out,
                      bool& tir_out)
{
    const float cd = dot3(N, d);
    const float eta = n1 / n2;
    const float k = 1.0f - (1.0f - cd * cd) * eta * eta;
    float a, b; // result = a * d + b * N
    if (k < 0.0f)
    {
        tir_out = true;
        a = 1.0f;
        b = -2.0f * cd;
    }
    else
    {
        tir_out = false;
        a = eta;
        // The component along N becomes +sqrt(k) or -sqrt(k) with the sign of cd, so the ray
        // carries on through the surface whichever way N points. This relies on N and d being unit
        // length.
        b = cd > 0.0f ? std::sqrt(k) - eta * cd : -eta * cd - std::sqrt(k);
    }
    float r[3];
    for (int i = 0; i < 3; ++i)
        r[i] = a * d[i] + b * N[i];
    const float len = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    const float inv = len > 0.0f ? 1.0f / len : 0.0f;
    dir_out = Vec4f(r[0] * inv, r[1] * inv, r[2] * inv, 0.0f);
}
