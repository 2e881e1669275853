#pragma once

#include "api/host/String.h"
#include "api/host/Vector.h"
#include "foundation/BuildProgressMessage.h"
#include "foundation/ThreadMessage.h"

#include <cstdint>
#include <string>

// The messages the render driver posts to its host's sink while it loads, builds and renders a
// scene (with BuildProgressMessage, which lives in foundation/ for the build tasks below the
// driver). The sink tells them apart by type; those that answer the base class's name do not
// override it. All are immutable once made.

// Progress of a render: 0 loading started, 1 build cancelled, 2 scene built, 3 rendering
// started.
class StatusMessage : public ThreadMessage
{
public:
    explicit StatusMessage(int32_t status_) : status(status_) {}
    virtual ~StatusMessage() {}

    const int32_t status;
};

// Files the scene refers to that do not exist.
class AssetsMissingMessage : public ThreadMessage
{
public:
    explicit AssetsMissingMessage(const Vestra::Vector<Vestra::String>& paths_) : paths(paths_) {}
    virtual ~AssetsMissingMessage() {}

    const Vestra::Vector<Vestra::String> paths;
};

// Counts of the built scene and the world build's report.
class SceneInfoMessage : public ThreadMessage
{
public:
    SceneInfoMessage(int32_t num_light_layers_, int32_t num_objects_, int32_t num_dynamic_objects_,
                     int64_t num_emitting_objects_, int32_t num_unique_triangles_,
                     int64_t num_triangles_, int32_t num_materials_, const std::string& text_)
        : num_light_layers(num_light_layers_), num_objects(num_objects_),
          num_dynamic_objects(num_dynamic_objects_), num_emitting_objects(num_emitting_objects_),
          num_unique_triangles(num_unique_triangles_), num_triangles(num_triangles_),
          num_materials(num_materials_), text(text_)
    {
    }
    virtual ~SceneInfoMessage() {}

    virtual std::string className() const override { return "SceneInfoMessage"; }

    const int32_t num_light_layers;
    const int32_t num_objects;
    const int32_t num_dynamic_objects; // objects whose transform is not static
    const int64_t num_emitting_objects;
    const int32_t num_unique_triangles; // triangles of distinct meshes
    const int64_t num_triangles;        // triangles over all object instances
    const int32_t num_materials;
    const std::string text;
};

// The render has reached its halt time or samples per pixel.
class HaltRequested : public ThreadMessage
{
public:
    HaltRequested() {}
    virtual ~HaltRequested() {}
};

// The answer to a trace-ray request.
class TraceRayDoneMessage : public ThreadMessage
{
public:
    TraceRayDoneMessage(double distance_, const double hit_position_[3], int32_t material_uid_,
                        int32_t object_uid_, uint32_t primitive_index_, uint32_t material_index_,
                        const std::string& report_)
        : distance(distance_), hit_position{hit_position_[0], hit_position_[1], hit_position_[2]},
          material_uid(material_uid_), object_uid(object_uid_), primitive_index(primitive_index_),
          material_index(material_index_), report(report_)
    {
    }
    virtual ~TraceRayDoneMessage() {}

    virtual std::string className() const override { return "TraceRayDoneMessage"; }

    const double distance;
    const double hit_position[3];
    const int32_t material_uid;
    const int32_t object_uid;
    const uint32_t primitive_index;
    const uint32_t material_index;
    const std::string report;
};
