#pragma once

#include "renderer/base/HitInfo.h"
#include "renderer/base/UVCoordEvaluator.h"
#include "foundation/Vec2f.h"
#include "foundation/Vec4f.h"

// The per-hit questions a shape answers about its own surface, in its own object space, for the
// code that reaches the shape through a hit record rather than through the world: texture
// coordinates, the local frame and the curvature. Every Geometry answers them.
class SurfaceQueries : public UVCoordEvaluator
{
public:
    // Everything the object needs for its full hit record. The shading normal is before bump
    // mapping and not normalised; uv_0 is texture set 0, (0, 0) without sets.
    virtual void getInfoForHit(const HitInfo& hitinfo, Vec4f& N_g_os_out,
                               Vec4f& pre_bump_Ns_os_unnormed_out, unsigned int& mat_index_out,
                               Vec4f& pos_os_out, float& pos_os_abs_error_out,
                               Vec2f& uv_0_out) const = 0;
    // Derivatives of the object-space position with respect to alpha and beta (w = 0).
    virtual void getIntrinsicCoordsPartialDerivs(const HitInfo& hitinfo, Vec4f& dp_dalpha_out,
                                                 Vec4f& dp_dbeta_out) const = 0;
    // Object-space mean curvature at the hit.
    virtual float getMeanCurvature(const HitInfo& hitinfo) const = 0;
};
