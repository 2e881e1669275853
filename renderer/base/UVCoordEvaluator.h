#pragma once

#include "renderer/base/HitInfo.h"
#include "foundation/Matrix2f.h"
#include "foundation/Vec2f.h"
#include "foundation/Vec4f.h"

// What material parameters read texture coordinates and positions through, whatever the surface
// at the hit is.
class UVCoordEvaluator
{
public:
    virtual ~UVCoordEvaluator() {}

    virtual Vec2f getTexCoords(const HitInfo& hitinfo, unsigned int texcoord_set) const = 0;
    // The coordinates as getTexCoords gives them, and their derivatives with respect to
    // (alpha, beta).
    virtual Vec2f getTexCoordPartialDerivs(const HitInfo& hitinfo, unsigned int texcoord_set,
                                           Matrix2f& duv_dalphabeta_out) const = 0;
    virtual void getPosAndGeomNormal(const HitInfo& hitinfo, Vec4f& pos_os_out,
                                     float& pos_os_abs_error_out, Vec4f& N_g_os_out) const = 0;
};
