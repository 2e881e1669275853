#include "renderer/world/Object.h"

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
