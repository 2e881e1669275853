#pragma once

#include "renderer/geometry/Geometry.h"
#include "renderer/geometry/HitInfo.h"
#include "foundation/RefCounted.h"
#include "foundation/RefPtr.h"
#include "foundation/Vec2f.h"
#include "foundation/Vec4f.h"

#include <cstdint>

class FullHitInfo;
class Material;
class ThreadContext;

// One placed instance of a shared geometry in the world. Built on one thread, then only read
// while rendering.
//
// Only the part the material parameters need is here so far: the geometry and the texture
// coordinate query. The transform, materials and emitter data come with the world objects.
class Object : public RefCounted
{
public:
    // An object over the geometry with the identity transform and no materials.
    explicit Object(const RefPtr<Geometry>& geometry);
    ~Object() override;

    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    // Coordinates of the given set at the hit, as the geometry answers them ((0, 0) on a mesh
    // without that set).
    Vec2f getTexCoords(const HitInfo& hitinfo, unsigned int uv_set_index) const;

    // The bump- and normal-mapped shading normal of the hit for the material.
    Vec4f getShadingNormal(ThreadContext& thread_context, const Material& material,
                           const FullHitInfo& full_hitinfo, const Vec4f& ray_dir,
                           double time) const;

    // World-space mean curvature at the hit.
    float getMeanCurvature(const HitInfo& hitinfo) const;

    const Geometry& getGeometry() const { return *geometry; }

    RefPtr<Geometry> geometry;
    int32_t object_index;    // position in the world's object list, -1 until assigned
    int32_t source_node_uid; // scene node that produced the object, -1 for none
};
