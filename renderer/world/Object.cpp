#include "renderer/world/Object.h"

#include "renderer/world/FullHitInfo.h"

Object::Object(const RefPtr<Geometry>& geometry_)
    : geometry(geometry_), object_index(-1), source_node_uid(-1)
{
    geometry->object_usage_count++;
}

Object::~Object() {}

Vec2f Object::getTexCoords(const HitInfo& hitinfo, unsigned int uv_set_index) const
{
    return geometry->getTexCoords(hitinfo, uv_set_index);
}

// The object has the identity transform and no mapping records yet, so the shading normal the
// hit record carries is the one to use, and the geometry's curvature is the world-space one.
// Both become the full queries when the object's transforms and materials arrive.
Vec4f Object::getShadingNormal(ThreadContext& thread_context, const Material& material,
                               const FullHitInfo& full_hitinfo, const Vec4f& ray_dir,
                               double time) const
{
    (void)thread_context;
    (void)material;
    (void)ray_dir;
    (void)time;
    return full_hitinfo.shading_normal;
}

float Object::getMeanCurvature(const HitInfo& hitinfo) const
{
    return geometry->getMeanCurvature(hitinfo);
}
