#pragma once

#include "foundation/Vec2f.h"
#include "foundation/Vec4f.h"
#include "renderer/base/SpectralVector.h"
#include "renderer/base/FullHitInfo.h"

#include <cstdint>

class Material;
class Object;

// The albedo a material last evaluated on one thread, with the hit and wavelengths it was for.
// A path tracer evaluates a vertex's BSDF toward the sampled light and then scatters from the
// same hit; both need the same albedo, and a direction-independent one is worked out once.
// Part of a thread's ThreadContext, never shared.
struct AlbedoCache
{
    // Whether the record holds the albedo of this material at this hit for these wavelengths:
    // every field of the hit a parameter can read, and the wavelengths, are compared.
    bool matches(const Material* m, const FullHitInfo& hit, const SpectralVector& wl) const
    {
        if (!valid || m != material || hit.object != object ||
            hit.hitinfo.sub_elem_index != sub_elem_index ||
            !(hit.hitinfo.sub_elem_coords.x == sub_elem_coords.x) ||
            !(hit.hitinfo.sub_elem_coords.y == sub_elem_coords.y) || !(hit.uv_0.x == uv_0.x) ||
            !(hit.uv_0.y == uv_0.y) || hit.material_flag != material_flag ||
            hit.normal_flipped != normal_flipped)
            return false;
        // All lanes equal (a NaN never is).
        __m128 eq = _mm_and_ps(_mm_cmpeq_ps(hit.hitpos.v, hitpos.v),
                               _mm_cmpeq_ps(hit.shading_normal.v, shading_normal.v));
        eq = _mm_and_ps(eq, _mm_cmpeq_ps(hit.pre_bump_shading_normal.v, pre_bump_shading_normal.v));
        eq = _mm_and_ps(eq, _mm_cmpeq_ps(hit.geometric_normal.v, geometric_normal.v));
        eq = _mm_and_ps(eq, _mm_cmpeq_ps(wl.half(0), wavelengths.half(0)));
        eq = _mm_and_ps(eq, _mm_cmpeq_ps(wl.half(1), wavelengths.half(1)));
        return _mm_movemask_ps(eq) == 0xF;
    }

    void store(const Material* m, const FullHitInfo& hit, const SpectralVector& wl,
               const SpectralVector& value)
    {
        valid = true;
        material = m;
        object = hit.object;
        sub_elem_index = hit.hitinfo.sub_elem_index;
        sub_elem_coords = hit.hitinfo.sub_elem_coords;
        uv_0 = hit.uv_0;
        material_flag = hit.material_flag;
        normal_flipped = hit.normal_flipped;
        hitpos = hit.hitpos;
        shading_normal = hit.shading_normal;
        pre_bump_shading_normal = hit.pre_bump_shading_normal;
        geometric_normal = hit.geometric_normal;
        wavelengths = wl;
        albedo = value;
    }

    SpectralVector wavelengths;
    SpectralVector albedo;
    Vec4f hitpos;
    Vec4f shading_normal;
    Vec4f pre_bump_shading_normal;
    Vec4f geometric_normal;
    const Material* material = nullptr;
    const Object* object = nullptr;
    Vec2f sub_elem_coords;
    Vec2f uv_0;
    uint32_t sub_elem_index = 0;
    bool material_flag = false;
    bool normal_flipped = false;
    bool valid = false;
};
