#pragma once

#include "renderer/geometry/BVHBuilder.h"
#include "renderer/geometry/RadixSort.h"

#include <atomic>
#include <cstring>
#include <memory>

namespace Sort
{
// An object's centroid along one axis, sorted by the centroid.
struct CenterItem
{
    uint32_t index;
    float centroid;
};

struct CenterItemKey
{
    uint32_t operator()(const CenterItem& item) const { return floatKey(item.centroid); }
};
} // namespace Sort

// The full-sweep surface-area-heuristic builder: every object position along each axis is a
// split candidate. The objects are sorted by centroid once per axis; each split then partitions
// the three sorted orders stably, so no node ever sorts again. Subtrees of at least
// SPAWN_THRESHOLD objects on both sides are built as separate tasks.
class NonBinningBVHBuilder : public BVHBuilder
{
public:
    static constexpr int MAX_DEPTH = 60;
    static constexpr int PARALLEL_NODE_THRESHOLD = 1 << 20;
    static constexpr int SPAWN_THRESHOLD = 512;

    // aabbs: num_objects boxes, kept (not copied) until build returns.
    NonBinningBVHBuilder(int leaf_num_object_threshold, int max_num_objects_per_leaf,
                         const AABBox* aabbs, int num_objects, float intersection_cost);
    ~NonBinningBVHBuilder() override;

    void build(TaskManager& task_manager, PrintOutput& print_output, bool verbose,
               AlignedArray<ResultNode, 64>& result_nodes_out) override;
    const std::vector<uint32_t>& getObjectOrder() const override { return object_order; }
    int getMaxLeafDepth() const override;

    // Nodes of at least this many objects search and partition their three axes in parallel on
    // the private task manager. Tests lower it to reach that path with small inputs.
    int parallel_node_threshold = PARALLEL_NODE_THRESHOLD;

    // Implementation records, public for the tasks.
    struct PerThreadTempInfo
    {
        AlignedArray<ResultNode, 64> result_buf;
        int max_leaf_depth = 0;
    };
    struct ResultChunk
    {
        int32_t thread_index;
        int32_t offset;
        int32_t size;
        int32_t chunk_index;
    };
    struct SplitResult
    {
        float best_cost = 0.0f;
        int best_axis = -1; // -1: no split found
        int best_num_left = 0;
        float best_split_val = 0.0f;
        AABBox best_right_aabb;
    };

    void buildSubtree(size_t thread_index, int b, int e, int depth, const AABBox& aabb, int set,
                      int chunk);
    // scratch: room for e - b floats.
    void searchAxis(int axis, int b, int e, int set, float* scratch, SplitResult& result) const;
    void partitionAxis(int axis, int b, int e, int num_left, int set, int split_axis,
                       float split_val) const;

private:
    void doBuild(size_t thread_index, int node_index, int b, int e, int depth,
                 const AABBox& aabb, int set);
    void fallbackBuild(size_t thread_index, int node_index, int b, int e, int depth, int set);
    void makeLeaf(size_t thread_index, int node_index, int b, int e, int depth,
                  const AABBox& aabb, int set, bool copy_all_axes);

    AABBox* axisArray(int set, int axis) const { return axis_arrays[set * 3 + axis]; }
    // The split search of a node keeps its left-side areas in the other set's entries of the
    // node's range, which only the node's partition overwrites, after the search.
    float* searchScratch(int set, int axis, int b) const
    {
        return reinterpret_cast<float*>(axisArray(1 - set, axis) + b);
    }

    int leaf_num_object_threshold;
    int max_num_objects_per_leaf;
    const AABBox* aabbs;
    int n;
    float intersection_cost;

    TaskManager* task_manager;
    std::unique_ptr<TaskManager> local_task_manager;

    // Sets A (0) and B (1), three axis arrays each: the objects' boxes with the object index in
    // the min corner's w lane, each sorted by centroid along its axis within every node range.
    AABBox* axis_arrays[6];
    std::vector<PerThreadTempInfo> per_thread_temp_info;
    std::vector<ResultChunk> result_chunks;
    std::atomic<int> next_chunk;
    std::vector<uint32_t> object_order;
};
