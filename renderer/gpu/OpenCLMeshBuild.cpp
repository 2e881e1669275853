/*
 * Builds a bounding volume hierarchy for one mesh and appends it to the scene in the form the GPU
 * reads. The builder works on one box per triangle and returns a node list and a triangle order;
 * triangles are then written in that order, so a leaf is just a range of consecutive slots.
 * Flattening turns the builder's nodes into GPU nodes whose child references are either a node
 * index or a packed leaf. References and triangle numbers count from the start of the scene's
 * arrays, so meshes can be appended one after another.
 */
#include "renderer/gpu/OpenCLMeshBuild.h"

#include "renderer/geometry/NonBinningBVHBuilder.h"
#include "renderer/geometry/RayMesh.h"
#include "renderer/geometry/SBVHBuilder.h"
#include "renderer/film/RendererSettings.h"
#include "foundation/Exception.h"

#include <algorithm>
#include <cstring>

namespace OpenCLNodeRef
{
// Packs a leaf into 32 bits: the count in the low 5 bits, the first element in the 26 bits above
// them, and the leaf bit. First 100 with count 4 gives 100 * 32 + 4 = 3204 plus the leaf bit. The
// count must not exceed 31, or it would run into the first element's bits.
uint32_t leaf(uint64_t first, uint32_t count)
{
    if (first >= MAX_FIRST_ELEMENT)
        throw Vestra::Exception("OpenCL rendering: the scene has more than 67108864 triangle "
                                "slots or mesh objects; render it on the CPU.");
    return LEAF_BIT | static_cast<uint32_t>(first << 5) | count;
}
} // namespace OpenCLNodeRef

namespace
{
// Stores minimum and maximum side by side per axis: a box from (0, 1, 2) to (3, 4, 5) becomes 0,
// 3, 1, 4, 2, 5.
void writeBox(const AABBox& box, float* out)
{
    for (int axis = 0; axis < 3; ++axis)
    {
        out[2 * axis] = box.min.x[axis];
        out[2 * axis + 1] = box.max.x[axis];
    }
}

// Appends nodes in depth-first order, left before right: the order of the builders' lists, so
// that interior node i of a list without oversized leaves becomes node node_offset + i.
class Flattener
{
public:
    Flattener(const AlignedArray<ResultNode, 64>& nodes_, const std::vector<uint32_t>& order_,
              const AABBox* boxes_, AlignedArray<OpenCLBVHNode, 64>& out_, uint64_t element_offset_)
        : nodes(nodes_), order(order_), boxes(boxes_), out(out_), element_offset(element_offset_)
    {
    }

    // The reference of builder node i, at the given depth.
    uint32_t node(int32_t i, uint32_t depth)
    {
        // For a builder leaf, left and right are not children but the start and end of a range of
        // positions in the order list.
        const ResultNode& n = nodes[static_cast<size_t>(i)];
        if (!n.interior)
            return range(n.left, n.right, depth);
        // The slot is taken before the children are visited, which puts a parent ahead of its
        // subtree. The node is filled in a local and copied in last, because the recursion grows
        // the output array and may move its storage.
        const size_t slot = reserve();
        OpenCLBVHNodeLayout layout;
        std::memset(&layout, 0, sizeof(layout));
        // A node holds its children's boxes, not its own, so the root's box is not stored in the
        // nodes.
        writeBox(nodes[static_cast<size_t>(n.left)].aabb, layout.left_box);
        writeBox(nodes[static_cast<size_t>(n.right)].aabb, layout.right_box);
        layout.left = node(n.left, depth + 1);
        layout.right = node(n.right, depth + 1);
        std::memcpy(out[slot].bytes, &layout, sizeof(layout));
        return static_cast<uint32_t>(slot);
    }

    uint32_t max_leaf_depth = 0;

private:
    // The reference of the positions [b, e): one leaf, or a subtree halving the range until
    // every leaf holds at most 31 elements.
    uint32_t range(int32_t b, int32_t e, uint32_t depth)
    {
        // A range too large for the count field is halved: 100 positions become 50 + 50, then four
        // leaves of 25, using three extra nodes and reaching two levels deeper.
        const uint32_t count = static_cast<uint32_t>(e - b);
        if (count <= OpenCLNodeRef::MAX_LEAF_ELEMENTS)
        {
            max_leaf_depth = std::max(max_leaf_depth, depth);
            return OpenCLNodeRef::leaf(static_cast<uint64_t>(b) + element_offset, count);
        }
        const int32_t mid = b + static_cast<int32_t>(count / 2);
        const size_t slot = reserve();
        OpenCLBVHNodeLayout layout;
        std::memset(&layout, 0, sizeof(layout));
        writeBox(boundsOf(b, mid), layout.left_box);
        writeBox(boundsOf(mid, e), layout.right_box);
        layout.left = range(b, mid, depth + 1);
        layout.right = range(mid, e, depth + 1);
        std::memcpy(out[slot].bytes, &layout, sizeof(layout));
        return static_cast<uint32_t>(slot);
    }

    // Each element enters with its whole box, looked up through the order list because boxes are
    // numbered by element and not by position.
    AABBox boundsOf(int32_t b, int32_t e) const
    {
        AABBox box = AABBox::emptyAABBox();
        for (int32_t p = b; p < e; ++p)
            box.enlargeToHoldAABBox(boxes[order[static_cast<size_t>(p)]]);
        return box;
    }

    // Returns an index and not a pointer, since a later resize may move the nodes.
    size_t reserve()
    {
        const size_t slot = out.size();
        out.resize(slot + 1); // zeroed: the unused bytes stay 0
        return slot;
    }

    const AlignedArray<ResultNode, 64>& nodes;
    const std::vector<uint32_t>& order;
    const AABBox* boxes;
    AlignedArray<OpenCLBVHNode, 64>& out;
    // Added to each leaf's first position, turning a position within this list into one in the
    // scene's array.
    uint64_t element_offset;
};
} // namespace

// The result is the root's reference: node_offset when the root is interior or was split, but a
// packed leaf, with no node written, when the whole list fits in one leaf.
uint32_t flattenBVHNodes(const AlignedArray<ResultNode, 64>& nodes,
                         const std::vector<uint32_t>& object_order, const AABBox* element_boxes,
                         AlignedArray<OpenCLBVHNode, 64>& nodes_out, uint32_t node_offset,
                         uint64_t element_offset, uint32_t& max_leaf_depth_out)
{
    max_leaf_depth_out = 0;
    // An empty list leaves nodes_out as it is.
    if (nodes.size() == 0)
        return node_offset;
    // Drops nodes at or beyond node_offset, so the first node reserved lands exactly there.
    nodes_out.resize(node_offset);
    Flattener flattener(nodes, object_order, element_boxes, nodes_out, element_offset);
    const uint32_t root = flattener.node(0, 0);
    max_leaf_depth_out = flattener.max_leaf_depth;
    return root;
}

// Appends one mesh's triangles and nodes to the scene, gives the root's reference in root_out and
// returns the depth of the deepest leaf, with the root at depth 0.
uint32_t buildOpenCLMesh(OpenCLSceneData& scene, TaskManager& task_manager,
                         PrintOutput& print_output, const RayMesh& mesh,
                         const OpenCLSceneData::MeshBuildInfo& build_info, uint32_t& root_out)
{
    OpenCLSceneData::MeshBuildResults& results = scene.mesh_build_results[&mesh];
    // Emptied first because the mesh may have results from an earlier build. The loop below writes
    // only the ones into first_occurrence and relies on the later resize to supply the zeros.
    results.tri_indices.clear();
    results.first_occurrence.clear();

    const size_t n = mesh.triangles.size();
    const RayMeshVertex* vertices = mesh.vertices.data();
    const RayMeshTriangle* tris = mesh.triangles.data();
    auto point = [&](uint32_t v) {
        const Vec3f& p = vertices[v].pos;
        return Vec4f(p.x, p.y, p.z, 1.f);
    };

    AlignedArray<AABBox, 32> boxes(n);
    for (size_t t = 0; t < n; ++t)
    {
        AABBox box = AABBox::emptyAABBox();
        for (int k = 0; k < 3; ++k)
            box.enlargeToHoldPoint(point(tris[t].vertex_indices[k]));
        boxes[t] = box;
    }

    // Declared outside the branch because the builder is given a raw pointer to it and runs only
    // after the branch has ended.
    AlignedArray<Vec4f, 64> verts;
    RefPtr<BVHBuilder> builder;
    // Without render settings the non-splitting builder is used. The SBVH builder may put one
    // triangle in several leaves, so the order can be longer than the triangle list.
    if (scene.render_settings != nullptr && scene.render_settings->sbvh)
    {
        verts.resize(3 * n);
        for (size_t t = 0; t < n; ++t)
            for (int k = 0; k < 3; ++k)
                verts[3 * t + static_cast<size_t>(k)] = point(tris[t].vertex_indices[k]);
        builder = new SBVHBuilder(4, 31, boxes.data(), verts.data(), static_cast<int>(n), 1.0f);
    }
    else
        builder = new NonBinningBVHBuilder(4, 31, boxes.data(), static_cast<int>(n), 4.0f);

    AlignedArray<ResultNode, 64> nodes;
    builder->build(task_manager, print_output, false, nodes);
    const std::vector<uint32_t>& order = builder->getObjectOrder();
    const size_t m = order.size();

    results.tri_indices.resize(m);
    results.first_occurrence.resize(m);
    // Z is the mesh's first slot in both triangle arrays, which therefore must have equal lengths
    // on entry.
    const size_t Z = scene.triangles.size();
    scene.triangles.resize(Z + m);
    scene.shading_triangles.resize(Z + m);

    // Remembers where each triangle first appears, -1 meaning not yet. With Z = 10 and the order
    // 2, 0, 2, 1, the slots 10 to 13 get canonical indices 10, 11, 10, 13 and first_occurrence 1,
    // 1, 0, 1.
    std::vector<int32_t> first_slot(n, -1);
    const std::vector<bool>& mask = build_info.opaque_mask;
    for (size_t j = 0; j < m; ++j)
    {
        const uint32_t t = order[j];
        const RayMeshTriangle& tri = tris[t];
        results.tri_indices[j] = t;
        if (first_slot[t] < 0)
        {
            results.first_occurrence[j] = 1;
            first_slot[t] = static_cast<int32_t>(j);
        }

        const Vec3f& p0 = vertices[tri.vertex_indices[0]].pos;
        const Vec3f& p1 = vertices[tri.vertex_indices[1]].pos;
        const Vec3f& p2 = vertices[tri.vertex_indices[2]].pos;
        OpenCLTriangleLayout gpu_tri;
        gpu_tri.v0[0] = p0.x;
        gpu_tri.v0[1] = p0.y;
        gpu_tri.v0[2] = p0.z;
        // Copies of one triangle carry the same number, so hits on different copies can be
        // recognised as the same triangle.
        gpu_tri.canonical_index = static_cast<uint32_t>(Z + static_cast<size_t>(first_slot[t]));
        gpu_tri.e1[0] = p1.x - p0.x;
        gpu_tri.e1[1] = p1.y - p0.y;
        gpu_tri.e1[2] = p1.z - p0.z;
        // An index beyond the mask has no material on the CPU either, which blocks shadow rays.
        const uint32_t material = tri.getMatIndex();
        gpu_tri.opaque = material < mask.size() ? (mask[material] ? 1u : 0u) : 1u;
        gpu_tri.e2[0] = p2.x - p0.x;
        gpu_tri.e2[1] = p2.y - p0.y;
        gpu_tri.e2[2] = p2.z - p0.z;
        // Moves the lowest bit to the top and shifts the rest down by one: 7 becomes 3 with the
        // top bit set.
        gpu_tri.material_word = (tri.tri_mat_index >> 1) | (tri.tri_mat_index << 31);
        std::memcpy(scene.triangles[Z + j].bytes, &gpu_tri, sizeof(gpu_tri));

        OpenCLShadingTriangleLayout shading;
        for (int k = 0; k < 3; ++k)
        {
            shading.uv_indices[k] = tri.uv_indices[k];
            // Normals are numbered like vertices, so the vertex index is shifted by the mesh's
            // normal offset; UV indices are stored unshifted.
            shading.normal_indices[k] = tri.vertex_indices[k] + build_info.normal_offset;
        }
        std::memcpy(scene.shading_triangles[Z + j].bytes, &shading, sizeof(shading));
    }

    uint32_t split_depth = 0;
    // The current node count is the offset, so nodes of earlier meshes are kept, and Z makes the
    // leaves point at the slots just written.
    root_out = flattenBVHNodes(nodes, order, boxes.data(), scene.bvh_nodes,
                               static_cast<uint32_t>(scene.bvh_nodes.size()), Z, split_depth);
    // A negative builder depth is raised to 0 before the conversion, which would otherwise turn it
    // into a huge unsigned value. The flattened depth counts too, because splitting large leaves
    // can go deeper than the builder did.
    return std::max(static_cast<uint32_t>(std::max(builder->getMaxLeafDepth(), 0)), split_depth);
}
