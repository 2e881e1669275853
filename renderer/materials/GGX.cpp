#include "renderer/materials/GGX.h"

void ggxSampleVisibleNormal(const Vec4f& view_local, float u1, float u2, Vec4f& normal_out,
                            float alpha, float alpha2)
{
    u1 = ggx_detail::clampUnit(u1);
    u2 = ggx_detail::clampUnit(u2);
    const float vx = view_local[0], vz = view_local[2];
    // The tangent of the stretched view angle, taken directly rather than from its cosine,
    // whose rounding near 1 would hide small but real tilts.
    const float t = std::sqrt(alpha2 * vx * vx) / vz;
    // 1 / (1 - U1) stays finite at the top end, and slope 0 at U1 = 0 is not special.
    const float U1 = std::max(2e-7f, u1);

    float slope_x, slope_y;
    // The polar form holds only for a view along the normal: used for any other view it draws
    // normals facing away from the viewer, which the distribution of visible normals never has.
    if (!(t > 0.0f))
    {
        const float r = std::sqrt(U1 / (1.0f - U1));
        const float phi = ggx_detail::kTwoPi * u2;
        slope_x = r * std::cos(phi);
        slope_y = r * std::sin(phi);
    }
    else
    {
        const float t2 = t * t;
        const float A = U1 * (std::sqrt(t2 + 1.0f) + 1.0f) - 1.0f;
        const float tmp = std::min(1.0f / (A * A - 1.0f), 1e10f);
        // Rounding can take the discriminant a hair below 0, where the root would be NaN.
        const float D = std::sqrt(std::max(0.0f, t * t * tmp * tmp - (A * A - t * t) * tmp));
        const float s1 = t * tmp - D, s2 = t * tmp + D;
        slope_x = (A < 0.0f || 1.0f / t < s2) ? s1 : s2;

        float S, v;
        if (u2 > 0.5f)
        {
            S = 1.0f;
            v = 2.0f * (u2 - 0.5f);
        }
        else
        {
            S = -1.0f;
            v = 2.0f * (0.5f - u2);
        }
        const float q = (v * (v * (v * 0.27385f - 0.73369f) + 0.46341f)) /
                        (v * (v * (v * 0.093073f + 0.30942f) - 1.0f) + 0.597999f);
        slope_y = S * q * std::sqrt(1.0f + slope_x * slope_x);
    }

    const float sx = alpha * slope_x, sy = alpha * slope_y;
    const float inv = 1.0f / std::sqrt(sx * sx + sy * sy + 1.0f);
    normal_out = Vec4f(-sx * inv, -sy * inv, inv, 0.0f);
}
