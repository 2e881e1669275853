#pragma once

#include "foundation/Vec4f.h"

#include <vector>

class FullHitInfo;
class HitInfo;
class MaterialTexture;
class UVCoordEvaluator;

// The host record behind the opaque "env" argument of every compiled VSL entry point: what the
// renderer's built-ins know of the shading point. The caller of a shader fills every field
// before each call (pointers it has no value for are null, mean_curvature 0); the record is only
// read during the call and belongs to one thread. The built-ins test each pointer for null and
// then give their neutral result.
struct ShaderEvalEnv
{
    // Added to the object-space position that "posOS" reads.
    Vec4f position_offset;
    // The shader's texture bindings: texture index i names element i.
    const std::vector<MaterialTexture>* textures;
    // Where the geometry queries of uv_coord_evaluator are asked.
    const HitInfo* hitinfo;
    const UVCoordEvaluator* uv_coord_evaluator;
    // World-space shading normal of the hit.
    const Vec4f* shading_normal;
    // The hit record; null when the shader runs without a surface hit.
    const FullHitInfo* full_hitinfo;
    // The directions "minCosTheta" and "maxCosTheta" compare with the shading normal.
    const Vec4f* invec;
    const Vec4f* outvec;
    // What "meanCurvature" gives without a hit record.
    float mean_curvature;
};
