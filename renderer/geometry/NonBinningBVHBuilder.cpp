#include "renderer/geometry/NonBinningBVHBuilder.h"

#include "renderer/geometry/LargePages.h"
#include "renderer/geometry/RadixSort.h"
#include "foundation/AlignedAlloc.h"
#include "foundation/TaskManager.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <xmmintrin.h>

namespace
{

inline uint32_t objectIndex(const AABBox& entry)
{
    uint32_t index;
    std::memcpy(&index, &entry.min.x[3], 4);
    return index;
}

inline void setObjectIndex(AABBox& entry, uint32_t index) { std::memcpy(&entry.min.x[3], &index, 4); }

inline float centroid(const AABBox& box, int axis) { return (box.min.x[axis] + box.max.x[axis]) / 2; }

inline void setWToOne(AABBox& box)
{
    box.min.x[3] = 1.f;
    box.max.x[3] = 1.f;
}

template <class T> T* allocArray(size_t n, size_t alignment)
{
    T* a = static_cast<T*>(alignedMalloc(std::max<size_t>(1, n) * sizeof(T), alignment));
    adviseLargePages(a, n * sizeof(T));
    return a;
}

// Block b of Sort::NUM_BLOCKS equal blocks of [0, n).
void blockRange(size_t n, int b, size_t& begin, size_t& end)
{
    const size_t block_size = (n + Sort::NUM_BLOCKS - 1) / Sort::NUM_BLOCKS;
    begin = std::min(n, b * block_size);
    end = std::min(n, begin + block_size);
}

// The counters of one radix pass of the centroid sort: one histogram per block. Each axis has its
// own.
constexpr size_t PASS_COUNTERS = (size_t)Sort::NUM_BLOCKS * Sort::HISTOGRAM_STRIDE;

inline uint64_t* axisHistograms(uint64_t* histograms, int axis)
{
    return histograms + (size_t)axis * PASS_COUNTERS;
}

// For the objects of one block, in one read of their boxes: the items (i, centroid along the
// axis) of all three axes, the counts of their keys' first radix digit, and the union of the
// boxes.
class CentroidFillTask : public Vestra::Task
{
public:
    CentroidFillTask(const AABBox* aabbs_, Sort::CenterItem* const* items_, uint64_t* histograms_,
                     size_t begin_, size_t end_, int block_)
        : aabbs(aabbs_), histograms(histograms_), begin(begin_), end(end_), block(block_)
    {
        for (int axis = 0; axis < 3; ++axis)
            items[axis] = items_[axis];
    }
    void run(size_t) override
    {
        uint64_t* counts[3];
        for (int axis = 0; axis < 3; ++axis)
        {
            counts[axis] =
                axisHistograms(histograms, axis) + (size_t)block * Sort::HISTOGRAM_STRIDE;
            std::memset(counts[axis], 0, sizeof(uint64_t) * Sort::NUM_BUCKETS);
        }
        box = AABBox::emptyAABBox();
        for (size_t i = begin; i < end; ++i)
        {
            const AABBox& b = aabbs[i];
            box.enlargeToHoldAABBox(b);
            for (int axis = 0; axis < 3; ++axis)
            {
                const float c = centroid(b, axis);
                items[axis][i].index = (uint32_t)i;
                items[axis][i].centroid = c;
                counts[axis][Sort::floatKey(c) & 0x7FF]++; // Bits0
            }
        }
    }

    AABBox box;

private:
    const AABBox* aabbs;
    Sort::CenterItem* items[3];
    uint64_t* histograms;
    size_t begin, end;
    int block;
};

class CountsToOffsetsTask : public Vestra::Task
{
public:
    explicit CountsToOffsetsTask(uint64_t* histograms_) : histograms(histograms_) {}
    void run(size_t) override { Sort::countsToOffsets(histograms); }

private:
    uint64_t* histograms;
};

// One radix pass of all three axes' items, from in[axis] to out[axis], the axes side by side:
// the blocks' counts (unless already made, counted = true), the offsets, the moves.
template <class BucketFunc>
void radixPass(TaskManager& task_manager, Sort::CenterItem* const* in, Sort::CenterItem* const* out,
               size_t n, uint64_t* histograms, bool counted)
{
    RefPtr<Vestra::Task> tasks[3 * Sort::NUM_BLOCKS];
    if (!counted)
    {
        for (int axis = 0; axis < 3; ++axis)
            for (int blk = 0; blk < Sort::NUM_BLOCKS; ++blk)
            {
                size_t begin, end;
                blockRange(n, blk, begin, end);
                tasks[axis * Sort::NUM_BLOCKS + blk] =
                    new Sort::NWayPartitionCountTask<Sort::CenterItem, BucketFunc>(
                        in[axis], begin, end,
                        axisHistograms(histograms, axis) + (size_t)blk * Sort::HISTOGRAM_STRIDE);
            }
        task_manager.runTasks(tasks, 3 * Sort::NUM_BLOCKS);
    }
    for (int axis = 0; axis < 3; ++axis)
        tasks[axis] = new CountsToOffsetsTask(axisHistograms(histograms, axis));
    task_manager.runTasks(tasks, 3);
    for (int axis = 0; axis < 3; ++axis)
        for (int blk = 0; blk < Sort::NUM_BLOCKS; ++blk)
        {
            size_t begin, end;
            blockRange(n, blk, begin, end);
            tasks[axis * Sort::NUM_BLOCKS + blk] =
                new Sort::NWayPartitionPlaceTask<Sort::CenterItem, BucketFunc>(
                    in[axis], out[axis], begin, end,
                    axisHistograms(histograms, axis) + (size_t)blk * Sort::HISTOGRAM_STRIDE);
        }
    task_manager.runTasks(tasks, 3 * Sort::NUM_BLOCKS);
}

// Entries [begin, end) of an axis array from the sorted items: the boxes with their object
// indices.
class FillAxisArrayTask : public Vestra::Task
{
public:
    FillAxisArrayTask(const Sort::CenterItem* items_, const AABBox* aabbs_, AABBox* out_,
                      size_t begin_, size_t end_)
        : items(items_), aabbs(aabbs_), out(out_), begin(begin_), end(end_)
    {
    }
    void run(size_t) override
    {
        // The boxes are read in centroid order, all over memory: ask for them ahead.
        const size_t PREFETCH_DISTANCE = 16;
        for (size_t i = begin; i < end; ++i)
        {
            if (i + PREFETCH_DISTANCE < end)
            {
                const AABBox* ahead = aabbs + items[i + PREFETCH_DISTANCE].index;
                _mm_prefetch(reinterpret_cast<const char*>(ahead), _MM_HINT_T0);
            }
            AABBox entry = aabbs[items[i].index];
            setObjectIndex(entry, items[i].index);
            out[i] = entry;
        }
    }

private:
    const Sort::CenterItem* items;
    const AABBox* aabbs;
    AABBox* out;
    size_t begin, end;
};

// Copies chunks [begin, end) of the workers' result arrays to their places in the output.
struct AssemblyClosure
{
    const std::vector<NonBinningBVHBuilder::ResultChunk>* chunks;
    const std::vector<NonBinningBVHBuilder::PerThreadTempInfo>* per_thread;
    const std::vector<int>* chunk_start;
    ResultNode* out;
};

class AssemblyTask : public Vestra::Task
{
public:
    AssemblyTask(AssemblyClosure& closure_, size_t begin_, size_t end_)
        : closure(closure_), begin(begin_), end(end_)
    {
    }
    void run(size_t) override
    {
        const std::vector<int>& chunk_start = *closure.chunk_start;
        for (size_t c = begin; c < end; ++c)
        {
            const NonBinningBVHBuilder::ResultChunk& chunk = (*closure.chunks)[c];
            const AlignedArray<ResultNode, 64>& buf =
                (*closure.per_thread)[chunk.thread_index].result_buf;
            for (int j = 0; j < chunk.size; ++j)
            {
                ResultNode node = buf[chunk.offset + j];
                if (node.interior)
                {
                    node.left = chunk_start[c] + node.left - chunk.offset;
                    if (node.right_chunk != -1)
                        node.right = chunk_start[node.right_chunk];
                    else
                        node.right = chunk_start[c] + node.right - chunk.offset;
                }
                closure.out[chunk_start[c] + j] = node;
            }
        }
    }

private:
    AssemblyClosure& closure;
    size_t begin, end;
};

class BuildSubtreeTask : public Vestra::Task
{
public:
    BuildSubtreeTask(NonBinningBVHBuilder& builder_, int b_, int e_, int depth_,
                     const AABBox& aabb_, int set_, int chunk_)
        : builder(builder_), aabb(aabb_), b(b_), e(e_), depth(depth_), set(set_), chunk(chunk_)
    {
    }
    void run(size_t thread_index) override
    {
        builder.buildSubtree(thread_index, b, e, depth, aabb, set, chunk);
    }

private:
    NonBinningBVHBuilder& builder;
    AABBox aabb;
    int b, e, depth, set, chunk;
};

class BestSplitSearchTask : public Vestra::Task
{
public:
    BestSplitSearchTask(const NonBinningBVHBuilder& builder_, int axis_, int b_, int e_, int set_,
                        float* scratch_)
        : builder(builder_), axis(axis_), b(b_), e(e_), set(set_), scratch(scratch_)
    {
    }
    void run(size_t) override { builder.searchAxis(axis, b, e, set, scratch, result); }

    NonBinningBVHBuilder::SplitResult result;

private:
    const NonBinningBVHBuilder& builder;
    int axis, b, e, set;
    float* scratch;
};

class PartitionTask : public Vestra::Task
{
public:
    PartitionTask(const NonBinningBVHBuilder& builder_, int axis_, int b_, int e_, int num_left_,
                  int set_, int split_axis_, float split_val_)
        : builder(builder_), axis(axis_), b(b_), e(e_), num_left(num_left_), set(set_),
          split_axis(split_axis_), split_val(split_val_)
    {
    }
    void run(size_t) override
    {
        builder.partitionAxis(axis, b, e, num_left, set, split_axis, split_val);
    }

private:
    const NonBinningBVHBuilder& builder;
    int axis, b, e, num_left, set, split_axis;
    float split_val;
};

} // namespace

NonBinningBVHBuilder::NonBinningBVHBuilder(int leaf_num_object_threshold_,
                                           int max_num_objects_per_leaf_, const AABBox* aabbs_,
                                           int num_objects, float intersection_cost_)
    : leaf_num_object_threshold(leaf_num_object_threshold_),
      max_num_objects_per_leaf(max_num_objects_per_leaf_), aabbs(aabbs_),
      n(std::max(0, num_objects)), intersection_cost(intersection_cost_), task_manager(nullptr),
      next_chunk(1)
{
    for (AABBox*& a : axis_arrays)
        a = nullptr;
}

NonBinningBVHBuilder::~NonBinningBVHBuilder()
{
    for (AABBox*& a : axis_arrays)
        alignedFree(a);
}

int NonBinningBVHBuilder::getMaxLeafDepth() const
{
    int d = 0;
    for (const PerThreadTempInfo& info : per_thread_temp_info)
        d = std::max(d, info.max_leaf_depth);
    return d;
}

void NonBinningBVHBuilder::build(TaskManager& task_manager_, PrintOutput&, bool,
                                 AlignedArray<ResultNode, 64>& result_nodes_out)
{
    task_manager = &task_manager_;
    result_nodes_out.clear();
    object_order.clear();
    per_thread_temp_info.clear();
    for (AABBox*& a : axis_arrays)
    {
        alignedFree(a);
        a = nullptr;
    }

    if (n >= parallel_node_threshold)
        local_task_manager.reset(new TaskManager("NonBinningBVHBuilder local task manager", 3));

    if (n < 1)
    {
        ResultNode leaf;
        leaf.aabb.setEmpty();
        leaf.left = leaf.right = 0;
        leaf.right_chunk = -1;
        leaf.interior = 0;
        leaf.depth = 0;
        result_nodes_out.push_back(leaf);
        per_thread_temp_info.resize(1);
        return;
    }

    for (AABBox*& a : axis_arrays)
    {
        a = allocArray<AABBox>(n, 64);
        if (!a)
            throw std::bad_alloc();
    }

    // Centroid sort per axis, the three axes side by side: one read of the boxes makes every
    // axis's items and counts their keys' first digit, then each radix pass moves all three.
    // Set B is not needed before the first split, so its arrays hold the items and the
    // temporary array of each axis's sort (16 of an entry's 32 bytes).
    AABBox root_aabb = AABBox::emptyAABBox();
    {
        uint64_t* histograms =
            static_cast<uint64_t*>(alignedMalloc(sizeof(uint64_t) * 3 * PASS_COUNTERS, 128));
        struct HistogramFree
        {
            uint64_t* p;
            ~HistogramFree() { alignedFree(p); }
        } histogram_free{histograms};

        typedef Sort::Bits0<Sort::CenterItemKey> B0;
        typedef Sort::Bits1<Sort::CenterItemKey> B1;
        typedef Sort::Bits2<Sort::CenterItemKey> B2;
        Sort::CenterItem* items[3];
        Sort::CenterItem* temp[3];
        for (int axis = 0; axis < 3; ++axis)
        {
            items[axis] = reinterpret_cast<Sort::CenterItem*>(axisArray(1, axis));
            temp[axis] = items[axis] + n;
        }
        RefPtr<CentroidFillTask> fills[Sort::NUM_BLOCKS];
        RefPtr<Vestra::Task> tasks[3 * Sort::NUM_BLOCKS];
        for (int blk = 0; blk < Sort::NUM_BLOCKS; ++blk)
        {
            size_t begin, end;
            blockRange(n, blk, begin, end);
            fills[blk] = new CentroidFillTask(aabbs, items, histograms, begin, end, blk);
            tasks[blk] = fills[blk];
        }
        task_manager->runTasks(tasks, Sort::NUM_BLOCKS);
        for (int blk = 0; blk < Sort::NUM_BLOCKS; ++blk)
            root_aabb.enlargeToHoldAABBox(fills[blk]->box);

        radixPass<B0>(*task_manager, items, temp, (size_t)n, histograms, /*counted=*/true);
        radixPass<B1>(*task_manager, temp, items, (size_t)n, histograms, false);
        radixPass<B2>(*task_manager, items, temp, (size_t)n, histograms, false);

        for (int axis = 0; axis < 3; ++axis)
            for (int blk = 0; blk < Sort::NUM_BLOCKS; ++blk)
            {
                size_t begin, end;
                blockRange(n, blk, begin, end);
                tasks[axis * Sort::NUM_BLOCKS + blk] =
                    new FillAxisArrayTask(temp[axis], aabbs, axisArray(0, axis), begin, end);
            }
        task_manager->runTasks(tasks, 3 * Sort::NUM_BLOCKS);
    }
    setWToOne(root_aabb);

    // A manager without workers runs its tasks on the caller with index 0, which still needs
    // its own record.
    const size_t num_workers = std::max<size_t>(1, task_manager->getNumThreads());
    per_thread_temp_info.resize(num_workers);
    for (PerThreadTempInfo& info : per_thread_temp_info)
    {
        info.result_buf.reserve(2 * (size_t)n / num_workers + 1);
        adviseLargePages(info.result_buf.data(), info.result_buf.capacity() * sizeof(ResultNode));
    }
    result_chunks.assign(std::max(1, n / SPAWN_THRESHOLD), ResultChunk{0, 0, 0, 0});
    next_chunk = 1;

    task_manager->addTask(new BuildSubtreeTask(*this, 0, n, 0, root_aabb, 0, 0));
    task_manager->waitForTasksToComplete();

    // Assembly: chunks in chunk-number order.
    const int num_chunks = next_chunk;
    std::vector<int> chunk_start(num_chunks);
    int total = 0;
    for (int c = 0; c < num_chunks; ++c)
    {
        chunk_start[c] = total;
        total += result_chunks[c].size;
    }
    result_nodes_out.reserve(total);
    adviseLargePages(result_nodes_out.data(), (size_t)total * sizeof(ResultNode));
    result_nodes_out.resizeUninitialised(total); // the assembly writes every node
    AssemblyClosure closure{&result_chunks, &per_thread_temp_info, &chunk_start,
                            result_nodes_out.data()};
    task_manager->runParallelForTasks<AssemblyTask>(closure, 0, (size_t)num_chunks);
    for (PerThreadTempInfo& info : per_thread_temp_info)
        info.result_buf = AlignedArray<ResultNode, 64>();

    object_order.reserve(n);
    adviseLargePages(object_order.data(), (size_t)n * sizeof(uint32_t));
    object_order.resize(n);
    const AABBox* final_order = axisArray(0, 0);
    for (int i = 0; i < n; ++i)
        object_order[i] = objectIndex(final_order[i]);

    for (AABBox*& a : axis_arrays)
    {
        alignedFree(a);
        a = nullptr;
    }
}

void NonBinningBVHBuilder::buildSubtree(size_t thread_index, int b, int e, int depth,
                                        const AABBox& aabb, int set, int chunk)
{
    AlignedArray<ResultNode, 64>& buf = per_thread_temp_info[thread_index].result_buf;
    const int node_index = (int)buf.size();
    buf.push_back(ResultNode());
    doBuild(thread_index, node_index, b, e, depth, aabb, set);
    result_chunks[chunk] =
        ResultChunk{(int32_t)thread_index, node_index, (int32_t)buf.size() - node_index, chunk};
}

void NonBinningBVHBuilder::searchAxis(int axis, int b, int e, int set, float* scratch_,
                                      SplitResult& result) const
{
    // The running boxes and the best split so far are kept in locals: written through result or
    // compared with the scratch floats they might share memory with, they would go through
    // memory at every step.
    const AABBox* entries = axisArray(set, axis);
    AABBox left = AABBox::emptyAABBox();
    for (int i = b; i < e; ++i)
    {
        left.enlargeToHoldAABBox(entries[i]);
        scratch_[i - b] = left.getHalfSurfaceArea();
    }

    float best_cost = std::numeric_limits<float>::infinity();
    int best_num_left = 0;
    float best_split_val = 0.0f;
    AABBox best_right;
    bool found = false;
    AABBox right = entries[e - 1];
    int num_right = 1;
    float next_centroid = centroid(entries[e - 1], axis);
    for (int i = e - 2; i >= b; --i)
    {
        const float c = centroid(entries[i], axis);
        const int num_left = i - b + 1;
        const float cost =
            (float)num_right * right.getHalfSurfaceArea() + (float)num_left * scratch_[i - b];
        // Sorted centroids differ exactly where the earlier is less; written as < so that a
        // NaN centroid, which the sort puts at one end, never borders a split.
        if (c < next_centroid && cost < best_cost)
        {
            best_cost = cost;
            found = true;
            best_num_left = num_left;
            best_split_val = c;
            best_right = right;
        }
        right.enlargeToHoldAABBox(entries[i]);
        num_right++;
        next_centroid = c;
    }

    result.best_cost = best_cost;
    result.best_axis = found ? axis : -1;
    if (found)
    {
        result.best_num_left = best_num_left;
        result.best_split_val = best_split_val;
        result.best_right_aabb = best_right;
    }
}

// Stable. Objects whose centroid along the split axis is at most the split value go left, as
// do NaN centroids with the sign bit set, which the sort put before every number; so the left
// side is exactly the one the search counted. The bounds checks keep any disagreement inside
// the node's range.
void NonBinningBVHBuilder::partitionAxis(int axis, int b, int e, int num_left, int set,
                                         int split_axis, float split_val) const
{
    const AABBox* in = axisArray(set, axis);
    AABBox* out = axisArray(1 - set, axis);
    if (axis == split_axis)
    {
        // Sorted along the split axis, the range already has the left side first: the search
        // counted num_left objects up to the split value, and every object after it has a
        // greater centroid or a NaN one without the sign bit.
        std::memcpy(static_cast<void*>(out + b), in + b, sizeof(AABBox) * (size_t)(e - b));
        return;
    }
    const int left_end = b + num_left;
    int l = b;
    int r = left_end;
    for (int i = b; i < e; ++i)
    {
        const float c = centroid(in[i], split_axis);
        const bool left = c <= split_val || (c != c && std::signbit(c));
        // Off the split axis the side is a coin toss: choose the slot without a branch.
        const bool go_left = (left & (l < left_end)) | (r == e);
        AABBox* dst = go_left ? out + l : out + r;
        *dst = in[i];
        l += go_left;
        r += !go_left;
    }
}

void NonBinningBVHBuilder::doBuild(size_t thread_index, int node_index, int b, int e, int depth,
                                   const AABBox& aabb, int set)
{
    const int m = e - b;
    if (m <= leaf_num_object_threshold)
    {
        makeLeaf(thread_index, node_index, b, e, depth, aabb, set, false);
        return;
    }
    // A leaf forced by the depth limit is halved like the fallback's, so that no leaf holds
    // more than max_num_objects_per_leaf objects.
    if (depth >= MAX_DEPTH)
    {
        fallbackBuild(thread_index, node_index, b, e, depth, set);
        return;
    }

    SplitResult best;
    best.best_cost = std::numeric_limits<float>::infinity();
    best.best_axis = -1;
    if (m < parallel_node_threshold)
    {
        for (int axis = 0; axis < 3; ++axis)
        {
            SplitResult r;
            searchAxis(axis, b, e, set, searchScratch(set, axis, b), r);
            if (r.best_axis >= 0 && r.best_cost < best.best_cost)
                best = r;
        }
    }
    else
    {
        RefPtr<BestSplitSearchTask> searches[3];
        RefPtr<Vestra::Task> tasks[3];
        for (int axis = 0; axis < 3; ++axis)
        {
            searches[axis] =
                new BestSplitSearchTask(*this, axis, b, e, set, searchScratch(set, axis, b));
            tasks[axis] = searches[axis];
        }
        local_task_manager->runTasks(tasks, 3);
        for (int axis = 0; axis < 3; ++axis)
        {
            const SplitResult& r = searches[axis]->result;
            if (r.best_axis >= 0 && r.best_cost < best.best_cost)
                best = r;
        }
    }

    if (best.best_axis < 0)
    {
        fallbackBuild(thread_index, node_index, b, e, depth, set);
        return;
    }

    const float A = 2 * aabb.getHalfSurfaceArea();
    const float split_cost = 1 + intersection_cost * 2 * best.best_cost / A;
    const float leaf_cost = (float)m * intersection_cost;
    if (split_cost >= leaf_cost && m <= max_num_objects_per_leaf)
    {
        makeLeaf(thread_index, node_index, b, e, depth, aabb, set, false);
        return;
    }

    const int num_left = best.best_num_left;
    if (m < parallel_node_threshold)
    {
        for (int axis = 0; axis < 3; ++axis)
            partitionAxis(axis, b, e, num_left, set, best.best_axis, best.best_split_val);
    }
    else
    {
        RefPtr<Vestra::Task> tasks[3];
        for (int axis = 0; axis < 3; ++axis)
            tasks[axis] = new PartitionTask(*this, axis, b, e, num_left, set, best.best_axis,
                                            best.best_split_val);
        local_task_manager->runTasks(tasks, 3);
    }

    const int new_set = 1 - set;
    AABBox left_aabb = AABBox::emptyAABBox();
    const AABBox* new_x = axisArray(new_set, 0);
    for (int i = b; i < b + num_left; ++i)
        left_aabb.enlargeToHoldAABBox(new_x[i]);
    setWToOne(left_aabb);
    AABBox right_aabb = best.best_right_aabb;
    setWToOne(right_aabb);

    AlignedArray<ResultNode, 64>& buf = per_thread_temp_info[thread_index].result_buf;
    const bool spawn = num_left >= SPAWN_THRESHOLD && m - num_left >= SPAWN_THRESHOLD;
    ResultNode node;
    node.aabb = aabb;
    node.interior = 1;
    node.depth = (uint8_t)depth;
    node.right_chunk = -1;
    node.left = (int32_t)buf.size();
    buf.push_back(ResultNode());
    if (spawn)
        node.right = 0;
    else
    {
        node.right = (int32_t)buf.size();
        buf.push_back(ResultNode());
    }

    if (spawn)
    {
        // The right subtree is handed to the workers before the left one is built: queued only
        // afterwards, the halves near the root would wait for each other and the build would
        // hardly run in parallel. The two subtrees touch disjoint ranges of the arrays and the
        // right one writes only its own chunk, so the tree comes out the same; only the chunk
        // numbers, and with them the node order, follow the order the tasks ran in.
        node.right_chunk = next_chunk++;
        buf[node_index] = node;
        task_manager->addTask(new BuildSubtreeTask(*this, b + num_left, e, depth + 1, right_aabb,
                                                   new_set, node.right_chunk));
        doBuild(thread_index, node.left, b, b + num_left, depth + 1, left_aabb, new_set);
    }
    else
    {
        per_thread_temp_info[thread_index].result_buf[node_index] = node;
        doBuild(thread_index, node.left, b, b + num_left, depth + 1, left_aabb, new_set);
        doBuild(thread_index, node.right, b + num_left, e, depth + 1, right_aabb, new_set);
    }
}

void NonBinningBVHBuilder::fallbackBuild(size_t thread_index, int node_index, int b, int e,
                                         int depth, int set)
{
    const AABBox* entries = axisArray(set, 0);
    AABBox aabb = AABBox::emptyAABBox();
    for (int i = b; i < e; ++i)
        aabb.enlargeToHoldAABBox(entries[i]);
    setWToOne(aabb);

    const int m = e - b;
    if (m <= std::max(1, max_num_objects_per_leaf))
    {
        makeLeaf(thread_index, node_index, b, e, depth, aabb, set, true);
        return;
    }

    AlignedArray<ResultNode, 64>& buf = per_thread_temp_info[thread_index].result_buf;
    ResultNode node;
    node.aabb = aabb;
    node.interior = 1;
    node.depth = (uint8_t)std::min(depth, 255);
    node.right_chunk = -1;
    node.left = (int32_t)buf.size();
    node.right = node.left + 1;
    buf.push_back(ResultNode());
    buf.push_back(ResultNode());
    buf[node_index] = node;
    const int mid = b + m / 2;
    fallbackBuild(thread_index, node.left, b, mid, depth + 1, set);
    fallbackBuild(thread_index, node.right, mid, e, depth + 1, set);
}

void NonBinningBVHBuilder::makeLeaf(size_t thread_index, int node_index, int b, int e, int depth,
                                    const AABBox& aabb, int set, bool copy_all_axes)
{
    ResultNode node;
    node.aabb = aabb;
    node.left = b;
    node.right = e;
    node.right_chunk = -1;
    node.interior = 0;
    node.depth = (uint8_t)std::min(depth, 255);
    PerThreadTempInfo& info = per_thread_temp_info[thread_index];
    info.result_buf[node_index] = node;
    if (set == 1)
    {
        for (int axis = 0; axis < (copy_all_axes ? 3 : 1); ++axis)
            std::memcpy(static_cast<void*>(axisArray(0, axis) + b), axisArray(1, axis) + b,
                        sizeof(AABBox) * (size_t)(e - b));
    }
    info.max_leaf_depth = std::max(info.max_leaf_depth, depth);
}
