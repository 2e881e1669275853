#pragma once

#include "renderer/base/HitInfo.h"
#include "foundation/Vec2f.h"
#include "foundation/Vec4f.h"

class Material;
class Medium;
class Object;
class ObjectSurface;

// The world-space record of a surface hit, filled by the object that was hit. Materials and
// their parameters read it; texture parameters take set 0 from uv_0 without asking the geometry.
class FullHitInfo
{
public:
    Vec4f geometric_normal;         // unit, in the geometry's orientation (never flipped)
    Vec4f shading_normal;           // after bump and normal mapping, facing the incoming side
    Vec4f pre_bump_shading_normal;  // before mapping, facing the incoming side
    Vec4f hitpos;                   // w = 1
    const Object* object;
    const ObjectSurface* surface;   // the same object, as the readers below the world see it
    const Material* material;
    const Medium* external_medium;  // null unless the emitter build sets one
    Vec2f uv_0;                     // texture coordinates of set 0, (0, 0) without sets
    HitInfo hitinfo;
    float pos_error;                // bound on the absolute rounding error of hitpos
    bool normal_flipped;
    bool material_flag;             // the material's second flag, copied per hit
    bool material_emitting;
};
