#pragma once

// The GPU path tracer's ray traversal on the CPU, over the scene record's byte arrays as they
// are uploaded: the object hierarchy, then each reached mesh object's mesh hierarchy in object
// space, with the same node references, boxes and triangle records the kernels read. Static
// objects only (their cached matrices). The reference for the GPU scene build and the kernels.

#include <cstdint>

class OpenCLSceneData;

namespace GPUSceneTraversal
{
struct Hit
{
    bool hit = false;
    float t = 0.f;
    uint32_t mesh_object = 0;   // index in the mesh-object array
    uint32_t slot = 0;          // global triangle slot
    uint32_t canonical = 0;     // the slot's canonical triangle index
    uint32_t mesh_triangle = 0; // canonical minus the mesh object's first slot: a mesh slot
    uint32_t material_word = 0;
    uint32_t opaque = 0;
};

// The nearest hit with t in (min_t, max_t) of the ray origin + t dir (world space).
Hit trace(const OpenCLSceneData& scene, const float origin[3], const float dir[3], float min_t,
          float max_t);

// The largest number of entries the traversal stacks held in the calls so far, by kind.
struct StackUse
{
    uint32_t object_stack = 0;
    uint32_t mesh_stack = 0;
};
StackUse& stackUse();
} // namespace GPUSceneTraversal
