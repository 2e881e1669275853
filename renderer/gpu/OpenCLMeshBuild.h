#pragma once

// The GPU form of triangle meshes: the 32-bit node reference shared by the mesh and object
// hierarchies, the byte layouts of the nodes and triangles, the flattening of a builder's node
// list into GPU nodes and the conversion of one mesh into triangles, shading triangles and its
// hierarchy, appended to the scene record.

#include "renderer/gpu/OpenCLSceneData.h"
#include "renderer/geometry/BVHBuilder.h"

#include <cstdint>
#include <vector>

class PrintOutput;
class RayMesh;
class TaskManager;

namespace OpenCLNodeRef
{
// Bit 31 set: a leaf, whose first element index is in bits 5 to 30 and element count in bits
// 0 to 4. Clear: the index of a node in the node array.
constexpr uint32_t LEAF_BIT = 0x80000000u;
constexpr uint32_t MAX_LEAF_ELEMENTS = 31;
constexpr uint64_t MAX_FIRST_ELEMENT = uint64_t(1) << 26; // exclusive

// The leaf reference of count elements from first. Throws Vestra::Exception when first does
// not fit (count must be at most MAX_LEAF_ELEMENTS).
uint32_t leaf(uint64_t first, uint32_t count);

inline bool isLeaf(uint32_t ref) { return (ref & LEAF_BIT) != 0; }
inline uint32_t leafFirst(uint32_t ref) { return (ref & ~LEAF_BIT) >> 5; }
inline uint32_t leafCount(uint32_t ref) { return ref & 31u; }
} // namespace OpenCLNodeRef

// The fields of the GPU records, in their byte order; each is copied into its record's bytes.
struct OpenCLBVHNodeLayout
{
    float left_box[6]; // min x, max x, min y, max y, min z, max z
    float right_box[6];
    uint32_t left;
    uint32_t right;
    uint32_t unused[2];
};
struct OpenCLTriangleLayout
{
    float v0[3];
    uint32_t canonical_index; // global slot of the first slot holding the same mesh triangle
    float e1[3];              // v1 - v0
    uint32_t opaque;
    float e2[3]; // v2 - v0
    uint32_t material_word; // material index in bits 0 to 30, shading-normal flag in bit 31
};
struct OpenCLShadingTriangleLayout
{
    uint32_t uv_indices[3];
    uint32_t normal_indices[3]; // vertex indices plus the mesh's normal offset
};
static_assert(sizeof(OpenCLBVHNodeLayout) == sizeof(OpenCLBVHNode) &&
                  sizeof(OpenCLTriangleLayout) == sizeof(OpenCLTriangle) &&
                  sizeof(OpenCLShadingTriangleLayout) == sizeof(OpenCLShadingTriangle),
              "record layouts");

// Flattens a builder's nodes into GPU nodes appended to nodes_out (their indices start at
// node_offset, which must be its length); element_offset is added to every leaf's first
// position. A builder leaf of more than 31 elements (a branch ended at the builder's depth
// limit) becomes a balanced subtree over leaves of at most 31 consecutive elements, boxed by
// their elements' boxes: element_boxes[object_order[position]]. Returns the root's reference
// (node_offset for an empty list) and sets max_leaf_depth_out to the deepest leaf of the
// flattened tree (the root at depth 0).
uint32_t flattenBVHNodes(const AlignedArray<ResultNode, 64>& nodes,
                         const std::vector<uint32_t>& object_order, const AABBox* element_boxes,
                         AlignedArray<OpenCLBVHNode, 64>& nodes_out, uint32_t node_offset,
                         uint64_t element_offset, uint32_t& max_leaf_depth_out);

// Converts the mesh (whose build info the caller registered) with the builder the render
// settings choose ("sbvh": spatial splits), appends its triangle slots, shading triangles and
// nodes to the scene, stores its slot results, sets root_out and returns the depth the mesh
// hierarchy's traversal stack must hold.
uint32_t buildOpenCLMesh(OpenCLSceneData& scene, TaskManager& task_manager,
                         PrintOutput& print_output, const RayMesh& mesh,
                         const OpenCLSceneData::MeshBuildInfo& build_info, uint32_t& root_out);
