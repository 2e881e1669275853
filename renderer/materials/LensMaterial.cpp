/*
 * A material that takes part in connections but never continues a path. evaluateBSDF returns a
 * value that undoes the caller's geometric cosine, while scatter refuses every ray and the
 * emission methods report darkness. It holds no parameters of its own, so results depend only on
 * the hit's geometric normal and the direction a.
 */
#include "renderer/materials/LensMaterial.h"

#include "renderer/base/FullHitInfo.h"

#include <cmath>

LensMaterial::LensMaterial()
    : Material(MaterialCommonSettings(), LensMaterialType, /*internal_medium=*/nullptr,
               /*terminates_paths=*/false, /*has_bump=*/false, /*has_normal_map=*/false,
               /*has_displacement=*/false, /*is_delta=*/true, /*dispersive=*/false,
               /*emits=*/false, /*scatters_both_sides=*/true, /*keeps_ray_direction=*/false,
               /*russian_roulette=*/false)
{
}

LensMaterial::~LensMaterial() {}

void LensMaterial::evaluateBSDF(ThreadContext&, const EvaluateBSDFArgs&, const FullHitInfo& hit,
                                const Vec4f& a, const Vec4f&, const SpectralVector&, bool,
                                EvalBSDFResults& results_out) const
{
    const Vec4f& n = hit.geometric_normal;
    // The absolute value makes both faces of the lens behave alike. With a cosine of 0.25 the
    // value is 4, and their product is 1.
    const float c = std::fabs(n[0] * a[0] + n[1] * a[1] + n[2] * a[2]);
    // At grazing directions the value would be infinite and, times the caller's zero cosine,
    // NaN; the connection carries no light there.
    const float v = c > 0.f ? 1.f / c : 0.f;
    // A cosine above 0 can still be so small that its reciprocal overflows to infinity, so that
    // case is zeroed as well.
    results_out.bsdfs = SpectralVector(std::isfinite(v) ? v : 0.f);
    results_out.p_a_given_b = 1.f;
    results_out.p_b_given_a = 1.f;
}

bool LensMaterial::scatter(ThreadContext&, const ScatterArgs&, SampleSource&, const FullHitInfo&,
                           const SpectralVector&, const Vec4f&, bool, bool, ScatterResults&) const
{
    // The results are left unwritten, so a caller must not read them after false.
    return false;
}

void LensMaterial::evalEmission(ThreadContext&, const FullHitInfo&, const Vec4f&,
                                const SpectralVector&, SpectralVector& radiance_out,
                                int32_t& layer_out) const
{
    radiance_out = SpectralVector(0.f);
    layer_out = 0;
}

bool LensMaterial::getConstantEmittedPower(float& power_out) const
{
    // True marks the power as known and constant, here 0.
    power_out = 0.f;
    return true;
}
