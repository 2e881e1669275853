#pragma once

#include "renderer/geometry/Tree.h"
#include "foundation/AlignedArray.h"

#include <cstdint>
#include <vector>

class RayMesh;

namespace js
{

// One node, one cache line: the boxes of both children laid out per axis, so that one visit
// tests both with one four-wide operation per axis.
class alignas(64) BVHNode
{
public:
    float x_bounds[4]; // child 0 min, child 0 max, child 1 min, child 1 max
    float y_bounds[4];
    float z_bounds[4];
    uint32_t flags;  // bit 0: child 0 is a leaf; bit 1: child 1 is a leaf
    uint32_t child0; // node index, or first entry in leafTriIndices for a leaf
    uint32_t child1;
    uint16_t child1_num_groups; // groups of four triangles
    uint16_t child0_num_groups;
};
static_assert(sizeof(BVHNode) == 64, "one cache line");

// A triangle as the intersection reads it: the first vertex and the two edges from it.
class IntersectTri
{
public:
    float v0[3];
    float e1[3];
    float e2[3];
};

// The own two-wide hierarchy over a mesh's triangles, built by NonBinningBVHBuilder. Leaves hold
// runs of triangle indices padded to a multiple of four by repeating the last one.
class BVH : public Tree
{
public:
    explicit BVH(const RayMesh* mesh);
    ~BVH() override;

    void build(PrintOutput& print_output, bool verbose, TaskManager& task_manager) override;
    double traceRay(const Ray& ray, ThreadContext& thread_context, HitInfo& hitinfo_out,
                    double max_t) const override;
    double sweepSphere(const Ray& ray, ThreadContext& thread_context, float radius, double max_t,
                       Vec4f& normal_out) const override;
    void collectSphereContacts(const Vec4f& sphere_centre, ThreadContext& thread_context,
                               std::vector<Vec4f>& contact_points_out,
                               float radius) const override;
    void getAllHits(const Ray& ray, ThreadContext& thread_context,
                    std::vector<DistanceHitInfo>& hits_out) const override;
    const AABBox& getAABBox() const override { return bounds; }
    void printStats() const override {}
    void printTraceStats() const override {}
    uint64_t getMemoryUsage() const override;
    std::string getName() const override { return "BVH"; }

    // Read by tests.
    const AlignedArray<BVHNode, 64>& getNodes() const { return nodes; }
    const std::vector<uint32_t>& getLeafTriIndices() const { return leafTriIndices; }
    int getMaxLeafDepth() const { return max_leaf_depth; }

private:
    template <bool ALL_HITS>
    float traverse(const Ray& ray, ThreadContext& thread_context, float max_t, HitInfo* hitinfo_out,
                   std::vector<DistanceHitInfo>* hits_out) const;
    template <class LeafFunc>
    void visitOverlappingLeaves(const AABBox& query, uint32_t* stack, LeafFunc& leaf_func) const;
    uint32_t* stackFor(ThreadContext& thread_context) const;

    const RayMesh* mesh;
    AABBox bounds;
    AlignedArray<BVHNode, 64> nodes;
    std::vector<uint32_t> leafTriIndices;
    // One record per entry of leafTriIndices, in the same order (padding included), so that a
    // leaf group's four triangles are read from one place.
    AlignedArray<IntersectTri, 64> intersectTris;
    AlignedArray<AABBox, 64> triBoxes;
    int max_leaf_depth;
};

} // namespace js
