#pragma once

#include "renderer/geometry/BVHBuilder.h"
#include "foundation/Mutex.h"
#include "foundation/Task.h"

#include <cstdint>
#include <memory>
#include <vector>

// A binned surface-area-heuristic builder for triangle meshes that may also split space: a
// triangle crossing a split plane is clipped into one reference on each side, which lowers the
// overlap of sibling boxes for meshes of long or large triangles. Leaves may therefore refer to
// a triangle more than once, and the object order can be longer than the triangle count.
//
// Subtrees whose two sides both hold at least SPAWN_THRESHOLD references are built as separate
// tasks. Every task writes into chunks of its own, so nodes and leaf entries are written without
// a lock; the chunks are compacted into the result at the end. The build always prints its
// statistics to the console.
class SBVHBuilder : public BVHBuilder
{
public:
    static constexpr int MAX_DEPTH = 60; // a node deeper than MAX_DEPTH - 1 becomes a leaf
    static constexpr int NUM_LEVELS = MAX_DEPTH + 2;
    static constexpr int SPAWN_THRESHOLD = 512;
    static constexpr int CHUNK_SIZE = 600;
    static constexpr int NUM_SPATIAL_BINS = 32;
    static constexpr int MAX_OBJECT_BINS = 32;

    // A reference: a box whose min corner's w lane holds the triangle index as integer bits.
    using Reference = AABBox;

    // The totals of one build.
    struct Stats
    {
        int num_maxdepth_leaves = 0;
        int num_under_thresh_leaves = 0;
        int num_cheaper_nosplit_leaves = 0;
        int num_could_not_split_leaves = 0;
        int num_leaves = 0;
        int max_num_tris_per_leaf = 0;
        int64_t leaf_depth_sum = 0;
        int max_leaf_depth = 0;
        int num_interior_nodes = 0;
        int num_arbitrary_split_leaves = 0;
        int num_object_splits = 0;
        int num_spatial_splits = 0;

        void add(const Stats& other);
    };

    struct NodeChunk
    {
        ResultNode nodes[CHUNK_SIZE];
        // For leaf records: the leaf chunk that holds their entries (their left and right are
        // positions in that chunk).
        int32_t leaf_chunk[CHUNK_SIZE];
        int size = 0;
        int index = 0; // creation number; global node number = index * CHUNK_SIZE + slot
    };
    struct LeafChunk
    {
        std::vector<uint32_t> entries; // capacity CHUNK_SIZE, or one large leaf's count
        int index = 0;
    };

    struct PerThreadTempInfo
    {
        std::vector<Reference> left_refs[NUM_LEVELS];
        std::vector<Reference> right_refs[NUM_LEVELS];
        std::vector<int> split_decisions; // per reference: 0 split, 1 all left, 2 all right
        // The two clipped halves of each reference that straddles the best spatial plane.
        std::vector<Reference> clipped_left;
        std::vector<Reference> clipped_right;
        NodeChunk* node_chunk = nullptr;
        LeafChunk* leaf_chunk = nullptr;
        Stats stats;
    };

    // aabbs: one box per triangle; verts: three points (w = 1) per triangle, triangle t at
    // entries 3t, 3t + 1 and 3t + 2. Both are kept, not copied, until build returns.
    SBVHBuilder(int leaf_num_object_threshold, int max_num_objects_per_leaf, const AABBox* aabbs,
                const Vec4f* verts, int num_triangles, float intersection_cost);
    ~SBVHBuilder() override;

    // The print output and the verbose flag are not used: the statistics go to the console.
    void build(TaskManager& task_manager, PrintOutput& print_output, bool verbose,
               AlignedArray<ResultNode, 64>& result_nodes_out) override;
    const std::vector<uint32_t>& getObjectOrder() const override { return object_order; }
    int getMaxLeafDepth() const override { return stats.max_leaf_depth; }

    const Stats& getStats() const { return stats; }

    // Whether the spatial binning runs its copy compiled for eight-lane instructions (by default
    // where the processor has them); both give the same trees. For tests.
    void setWideLanes(bool wide);

    // Used by the subtree tasks.
    void runSubtree(size_t thread_index, NodeChunk* node_chunk, LeafChunk* leaf_chunk,
                    std::vector<Reference>& refs, const AABBox& aabb, const AABBox& centroid_aabb,
                    int depth);

private:
    struct SplitInfo
    {
        int axis = -1; // -1: no split
        float pos = 0.f;
        float cost = 0.f;
        bool spatial = false;
    };

    void doBuild(PerThreadTempInfo& W, const AABBox& aabb, const AABBox& centroid_aabb,
                 ResultNode& node, int32_t& leaf_chunk_out, std::vector<Reference>& refs,
                 int depth);
    void makeLeaf(PerThreadTempInfo& W, const AABBox& aabb, ResultNode& node,
                  int32_t& leaf_chunk_out, const std::vector<Reference>& refs, int depth);
    SplitInfo findBestSplit(PerThreadTempInfo& W, const std::vector<Reference>& refs,
                            const AABBox& aabb, const AABBox& centroid_aabb) const;
    // Fills a slot of a worker's current node chunk, creating a chunk when it is full.
    int32_t reserveNode(PerThreadTempInfo& W);
    NodeChunk* newNodeChunk();
    LeafChunk* newLeafChunk(size_t capacity);
    // The part of a reference's triangle inside [lo, hi] along an axis, within the reference's
    // box (the triangle index kept); empty when nothing is left.
    Reference clipReference(const Reference& ref, int axis, float lo, float hi) const;
    void printStats(double elapsed, uint64_t num_nodes, size_t num_node_chunks) const;

    int leaf_num_object_threshold;
    int max_num_objects_per_leaf;
    const AABBox* aabbs;
    const Vec4f* verts;
    int num_triangles;
    float intersection_cost;
    bool wide_lanes;

    TaskManager* task_manager;
    std::vector<Reference> objects;
    float recip_root_area;
    std::vector<PerThreadTempInfo> per_thread_temp_info;

    Mutex node_chunks_mutex;
    std::vector<std::unique_ptr<NodeChunk>> node_chunks;
    Mutex leaf_chunks_mutex;
    std::vector<std::unique_ptr<LeafChunk>> leaf_chunks;

    std::vector<uint32_t> object_order;
    Stats stats;
};

// Builds one subtree of an SBVHBuilder from its own copy of the references; its node is slot 0
// of its node chunk.
class SBVHBuildSubtreeTask : public Vestra::Task
{
public:
    SBVHBuildSubtreeTask(SBVHBuilder& builder_, SBVHBuilder::NodeChunk* node_chunk_,
                         SBVHBuilder::LeafChunk* leaf_chunk_,
                         std::vector<SBVHBuilder::Reference> refs_, const AABBox& aabb_,
                         const AABBox& centroid_aabb_, int depth_)
        : builder(builder_), node_chunk(node_chunk_), leaf_chunk(leaf_chunk_),
          refs(std::move(refs_)), aabb(aabb_), centroid_aabb(centroid_aabb_), depth(depth_)
    {
    }
    void run(size_t thread_index) override;

private:
    SBVHBuilder& builder;
    SBVHBuilder::NodeChunk* node_chunk;
    SBVHBuilder::LeafChunk* leaf_chunk;
    std::vector<SBVHBuilder::Reference> refs;
    AABBox aabb;
    AABBox centroid_aabb;
    int depth;
};
