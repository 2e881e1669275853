#include "renderer/geometry/SBVHBuilder.h"

#include "foundation/Clock.h"
#include "foundation/ConsolePrint.h"
#include "foundation/Lock.h"
#include "foundation/StringUtils.h"
#include "foundation/TaskManager.h"
#include "foundation/WideLanes.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <smmintrin.h>

namespace
{

const float INF = std::numeric_limits<float>::infinity();

// The w lanes are read and set in registers: a box whose lane was stored on its own and that
// is soon read whole waits for that store to reach the cache, as the store cannot be forwarded.
inline uint32_t refIndex(const AABBox& ref) { return (uint32_t)_mm_extract_ps(ref.min.v, 3); }

inline void setRefIndex(AABBox& ref, uint32_t index)
{
    ref.min.v = _mm_blend_ps(ref.min.v, _mm_castsi128_ps(_mm_set1_epi32((int)index)), 8);
}

inline float centre(const AABBox& box, int axis) { return (box.min.x[axis] + box.max.x[axis]) * 0.5f; }

inline Vec4f centrePoint(const AABBox& box)
{
    Vec4f c;
    c.v = _mm_mul_ps(_mm_add_ps(box.min.v, box.max.v), _mm_set1_ps(0.5f));
    return c;
}

inline void setWToOne(AABBox& box)
{
    const __m128 one = _mm_set1_ps(1.f);
    box.min.v = _mm_blend_ps(box.min.v, one, 8);
    box.max.v = _mm_blend_ps(box.max.v, one, 8);
}

inline bool isEmptyBox(const AABBox& box)
{
    return (_mm_movemask_ps(_mm_cmple_ps(box.min.v, box.max.v)) & 7) != 7;
}

// Half surface area of a box, 0 for the empty box (so that empty sides add no cost).
inline float halfArea(const AABBox& box) { return isEmptyBox(box) ? 0.f : box.getHalfSurfaceArea(); }

inline AABBox unionBox(const AABBox& a, const AABBox& b)
{
    AABBox u = a;
    u.enlargeToHoldAABBox(b);
    return u;
}

// The bin of a coordinate: the truncation of (x - lo) * scale, clamped to [0, num_bins - 1].
// Tested as a float first, so that NaN and out-of-range values never reach the conversion.
inline int binIndex(float x, float lo, float scale, int num_bins)
{
    const float f = (x - lo) * scale;
    if (!(f >= 0.f))
        return 0;
    if (f >= (float)(num_bins - 1))
        return num_bins - 1;
    return (int)f;
}

inline bool usableExtent(float extent) { return extent > 0.f && extent < INF; }

struct Bin
{
    AABBox box;
    int count; // object bins: references; spatial bins: references entering here
    int exits; // spatial bins: references leaving here
};

// The best boundary of binned splits over up to three axes: for each boundary i, the bins below
// i go left and the others right; the cost is the sum over both sides of count times half area.
// Boundaries are tried in increasing order, and at each the axes x, y, z, keeping the first of
// equal costs; a side without references is never chosen. Object bins count their references
// in count; spatial bins count references entering on the left and leaving on the right.
static_assert(SBVHBuilder::MAX_OBJECT_BINS == 32 && SBVHBuilder::NUM_SPATIAL_BINS == 32,
              "the sweep's arrays hold 32 bins");

float sweepBins(const Bin (*bins)[32], int num_bins, const bool* usable, bool spatial,
                int& best_axis_out, int& best_boundary_out)
{
    AABBox right_box[3][32];
    int right_count[3][32];
    for (int a = 0; a < 3; ++a)
    {
        if (!usable[a])
            continue;
        AABBox acc = AABBox::emptyAABBox();
        int cnt = 0;
        for (int i = num_bins - 1; i >= 1; --i)
        {
            acc.enlargeToHoldAABBox(bins[a][i].box);
            cnt += spatial ? bins[a][i].exits : bins[a][i].count;
            right_box[a][i] = acc;
            right_count[a][i] = cnt;
        }
    }
    AABBox left_box[3];
    int left_count[3] = {0, 0, 0};
    for (int a = 0; a < 3; ++a)
        left_box[a].setEmpty();
    float best_cost = INF;
    best_axis_out = -1;
    best_boundary_out = 0;
    for (int i = 1; i < num_bins; ++i)
        for (int a = 0; a < 3; ++a)
        {
            if (!usable[a])
                continue;
            left_box[a].enlargeToHoldAABBox(bins[a][i - 1].box);
            left_count[a] += bins[a][i - 1].count;
            if (left_count[a] == 0 || right_count[a][i] == 0)
                continue;
            const float cost = (float)left_count[a] * halfArea(left_box[a]) +
                               (float)right_count[a][i] * halfArea(right_box[a][i]);
            if (cost < best_cost)
            {
                best_cost = cost;
                best_axis_out = a;
                best_boundary_out = i;
            }
        }
    return best_cost;
}

} // namespace

void SBVHBuilder::Stats::add(const Stats& o)
{
    num_maxdepth_leaves += o.num_maxdepth_leaves;
    num_under_thresh_leaves += o.num_under_thresh_leaves;
    num_cheaper_nosplit_leaves += o.num_cheaper_nosplit_leaves;
    num_could_not_split_leaves += o.num_could_not_split_leaves;
    num_leaves += o.num_leaves;
    max_num_tris_per_leaf = std::max(max_num_tris_per_leaf, o.max_num_tris_per_leaf);
    leaf_depth_sum += o.leaf_depth_sum;
    max_leaf_depth = std::max(max_leaf_depth, o.max_leaf_depth);
    num_interior_nodes += o.num_interior_nodes;
    num_arbitrary_split_leaves += o.num_arbitrary_split_leaves;
    num_object_splits += o.num_object_splits;
    num_spatial_splits += o.num_spatial_splits;
}

SBVHBuilder::SBVHBuilder(int leaf_num_object_threshold_, int max_num_objects_per_leaf_,
                         const AABBox* aabbs_, const Vec4f* verts_, int num_triangles_,
                         float intersection_cost_)
    : leaf_num_object_threshold(leaf_num_object_threshold_),
      max_num_objects_per_leaf(max_num_objects_per_leaf_), aabbs(aabbs_), verts(verts_),
      num_triangles(num_triangles_), intersection_cost(intersection_cost_),
      wide_lanes(wideLanesAvailable()), task_manager(nullptr), recip_root_area(0.f)
{
}

void SBVHBuilder::setWideLanes(bool wide) { wide_lanes = wide && wideLanesAvailable(); }

SBVHBuilder::~SBVHBuilder() {}

void SBVHBuildSubtreeTask::run(size_t thread_index)
{
    builder.runSubtree(thread_index, node_chunk, leaf_chunk, refs, aabb, centroid_aabb, depth);
}

SBVHBuilder::NodeChunk* SBVHBuilder::newNodeChunk()
{
    std::unique_ptr<NodeChunk> chunk(new NodeChunk());
    Lock lock(node_chunks_mutex);
    chunk->index = (int)node_chunks.size();
    node_chunks.push_back(std::move(chunk));
    return node_chunks.back().get();
}

SBVHBuilder::LeafChunk* SBVHBuilder::newLeafChunk(size_t capacity)
{
    std::unique_ptr<LeafChunk> chunk(new LeafChunk());
    chunk->entries.reserve(std::max<size_t>(CHUNK_SIZE, capacity));
    Lock lock(leaf_chunks_mutex);
    chunk->index = (int)leaf_chunks.size();
    leaf_chunks.push_back(std::move(chunk));
    return leaf_chunks.back().get();
}

int32_t SBVHBuilder::reserveNode(PerThreadTempInfo& W)
{
    if (W.node_chunk->size == CHUNK_SIZE)
        W.node_chunk = newNodeChunk();
    const int slot = W.node_chunk->size++;
    return W.node_chunk->index * CHUNK_SIZE + slot;
}

void SBVHBuilder::build(TaskManager& task_manager_, PrintOutput& /*print_output*/,
                        bool /*verbose*/, AlignedArray<ResultNode, 64>& result_nodes_out)
{
    const double start_time = Clock::getSecondsSinceEpoch();
    task_manager = &task_manager_;
    result_nodes_out.clear();
    object_order.clear();
    stats = Stats();

    if (num_triangles <= 0)
    {
        ResultNode leaf;
        leaf.aabb.setEmpty();
        leaf.left = 0;
        leaf.right = 0;
        leaf.right_chunk = 0;
        leaf.interior = 0;
        leaf.depth = 0;
        result_nodes_out.push_back(leaf);
        stats.num_leaves = 1;
        stats.num_under_thresh_leaves = 1;
        return;
    }

    const size_t n = (size_t)num_triangles;
    AABBox root_box = AABBox::emptyAABBox();
    AABBox centroid_box = AABBox::emptyAABBox();
    objects.resize(n);
    for (size_t i = 0; i < n; ++i)
    {
        AABBox b = aabbs[i];
        setWToOne(b);
        root_box.enlargeToHoldAABBox(b);
        centroid_box.enlargeToHoldPoint(centrePoint(b));
        setRefIndex(b, (uint32_t)i);
        objects[i] = b;
    }
    setWToOne(centroid_box);
    recip_root_area = 1.f / (2.f * root_box.getHalfSurfaceArea());

    // A manager without workers runs the tasks on the calling thread as worker 0.
    per_thread_temp_info.clear();
    per_thread_temp_info.resize(std::max<size_t>(1, task_manager->getNumThreads()));

    node_chunks.clear();
    leaf_chunks.clear();
    NodeChunk* root_chunk = newNodeChunk();
    LeafChunk* root_leaf_chunk = newLeafChunk(CHUNK_SIZE);
    task_manager->addTask(new SBVHBuildSubtreeTask(*this, root_chunk, root_leaf_chunk, objects,
                                                   root_box, centroid_box, 0));
    task_manager->waitForTasksToComplete();

    // Leaf entries: chunk by chunk in creation order.
    std::vector<size_t> leaf_start(leaf_chunks.size());
    size_t total_entries = 0;
    for (size_t c = 0; c < leaf_chunks.size(); ++c)
    {
        leaf_start[c] = total_entries;
        total_entries += leaf_chunks[c]->entries.size();
    }
    object_order.resize(total_entries);
    for (size_t c = 0; c < leaf_chunks.size(); ++c)
        std::copy(leaf_chunks[c]->entries.begin(), leaf_chunks[c]->entries.end(),
                  object_order.begin() + (ptrdiff_t)leaf_start[c]);
    leaf_chunks.clear();

    // Nodes: the same, with the children's global numbers translated.
    std::vector<int32_t> node_start(node_chunks.size());
    int32_t total_nodes = 0;
    for (size_t c = 0; c < node_chunks.size(); ++c)
    {
        node_start[c] = total_nodes;
        total_nodes += node_chunks[c]->size;
    }
    auto finalIndex = [&](int32_t global) {
        return node_start[(size_t)(global / CHUNK_SIZE)] + global % CHUNK_SIZE;
    };
    result_nodes_out.resize((size_t)total_nodes);
    for (size_t c = 0; c < node_chunks.size(); ++c)
    {
        const NodeChunk& chunk = *node_chunks[c];
        for (int s = 0; s < chunk.size; ++s)
        {
            ResultNode node = chunk.nodes[s];
            if (node.interior)
            {
                node.left = finalIndex(node.left);
                node.right = finalIndex(node.right);
            }
            else
            {
                const int32_t count = node.right - node.left;
                node.left = (int32_t)leaf_start[(size_t)chunk.leaf_chunk[s]] + node.left;
                node.right = node.left + count;
            }
            result_nodes_out[(size_t)(node_start[c] + s)] = node;
        }
    }
    const size_t num_node_chunks = node_chunks.size();
    node_chunks.clear();

    for (const PerThreadTempInfo& W : per_thread_temp_info)
        stats.add(W.stats);
    per_thread_temp_info.clear();

    const double elapsed = Clock::getSecondsSinceEpoch() - start_time;
    printStats(elapsed, (uint64_t)total_nodes, num_node_chunks);
}

void SBVHBuilder::printStats(double elapsed, uint64_t num_nodes, size_t num_node_chunks) const
{
    const uint64_t objects_size = 32ull * (uint64_t)num_triangles;
    const uint64_t chunks_size = 8ull * (uint64_t)num_node_chunks;
    const uint64_t nodes_size = 48ull * num_nodes;
    const float leaves = (float)stats.num_leaves;

    consolePrint("----------- SBVHBuilder Build Stats ----------");
    consolePrint("Mem usage:");
    consolePrint("objects:                    " + StringUtils::getNiceByteSize(objects_size));
    consolePrint("per_thread_temp_info:       " + StringUtils::getNiceByteSize(0));
    consolePrint("result_chunks:              " + StringUtils::getNiceByteSize(chunks_size));
    consolePrint("result_nodes_out:           " + std::to_string(num_nodes) + " nodes * " + "48" +
                 "B = " + StringUtils::getNiceByteSize(nodes_size));
    consolePrint("total:                      " +
                 StringUtils::getNiceByteSize(objects_size + chunks_size + nodes_size));
    consolePrint("");
    consolePrint("Num triangles:              " + std::to_string(num_triangles));
    consolePrint("num interior nodes:         " + std::to_string(stats.num_interior_nodes));
    consolePrint("num leaves:                 " + std::to_string(stats.num_leaves));
    consolePrint("num maxdepth leaves:        " + std::to_string(stats.num_maxdepth_leaves));
    consolePrint("num under_thresh leaves:    " + std::to_string(stats.num_under_thresh_leaves));
    consolePrint("num cheaper nosplit leaves: " + std::to_string(stats.num_cheaper_nosplit_leaves));
    consolePrint("num could not split leaves: " + std::to_string(stats.num_could_not_split_leaves));
    consolePrint("num arbitrary split leaves: " + std::to_string(stats.num_arbitrary_split_leaves));
    consolePrint("av num tris per leaf:       " +
                 StringUtils::floatToString((float)num_triangles / leaves));
    consolePrint("max num tris per leaf:      " + std::to_string(stats.max_num_tris_per_leaf));
    consolePrint("av leaf depth:              " +
                 StringUtils::floatToString((float)stats.leaf_depth_sum / leaves));
    consolePrint("max leaf depth:             " + std::to_string(stats.max_leaf_depth));
    consolePrint("num leaf primitives:        " + std::to_string(object_order.size()));
    consolePrint("num object splits:          " + std::to_string(stats.num_object_splits));
    consolePrint("num spatial splits:         " + std::to_string(stats.num_spatial_splits));
    consolePrint("Build took " + StringUtils::doubleToStringNDecimalPlaces(elapsed, 4) + " s");
    consolePrint("---------------------");
}

void SBVHBuilder::runSubtree(size_t thread_index, NodeChunk* node_chunk, LeafChunk* leaf_chunk,
                             std::vector<Reference>& refs, const AABBox& aabb,
                             const AABBox& centroid_aabb, int depth)
{
    PerThreadTempInfo& W =
        per_thread_temp_info[std::min(thread_index, per_thread_temp_info.size() - 1)];
    W.node_chunk = node_chunk;
    W.leaf_chunk = leaf_chunk;
    node_chunk->size = 1;
    doBuild(W, aabb, centroid_aabb, node_chunk->nodes[0], node_chunk->leaf_chunk[0], refs, depth);
}

void SBVHBuilder::makeLeaf(PerThreadTempInfo& W, const AABBox& aabb, ResultNode& node,
                           int32_t& leaf_chunk_out, const std::vector<Reference>& refs, int depth)
{
    const size_t n = refs.size();
    LeafChunk* chunk = W.leaf_chunk;
    if (chunk->entries.capacity() - chunk->entries.size() < n)
    {
        // A leaf of more than a chunk's worth of references (only at the depth limit) gets a
        // chunk of its own size.
        chunk = newLeafChunk(n);
        W.leaf_chunk = chunk;
    }
    node.aabb = aabb;
    setWToOne(node.aabb);
    node.left = (int32_t)chunk->entries.size();
    node.right = node.left + (int32_t)n;
    node.right_chunk = 0;
    node.interior = 0;
    node.depth = (uint8_t)depth;
    leaf_chunk_out = chunk->index;
    for (const Reference& r : refs)
        chunk->entries.push_back(refIndex(r));

    Stats& st = W.stats;
    if (depth > MAX_DEPTH - 1)
        st.num_maxdepth_leaves++;
    else
        st.num_under_thresh_leaves++;
    st.num_leaves++;
    st.leaf_depth_sum += depth;
    st.max_leaf_depth = std::max(st.max_leaf_depth, depth);
    st.max_num_tris_per_leaf = std::max(st.max_num_tris_per_leaf, (int)n);
}

namespace
{

// Where the edges of a triangle cross the plane at p on an axis, strictly between their ends;
// edge i runs from vertex i to vertex i + 1. A plane shared by two slabs is crossed once for
// both.
struct PlaneCrossings
{
    Vec4f point[3];
    bool crosses[3];
};

inline void crossPlane(const Vec4f* v, int axis, float p, PlaneCrossings& out)
{
    for (int i = 0; i < 3; ++i)
    {
        const Vec4f& a = v[i];
        const Vec4f& b = v[(i + 1) % 3];
        const float ca = a.x[axis];
        const float cb = b.x[axis];
        out.crosses[i] = (ca < p && cb > p) || (ca > p && cb < p);
        if (out.crosses[i])
        {
            const float f = (p - ca) / (cb - ca);
            Vec4f& q = out.point[i];
            q.v = _mm_add_ps(a.v, _mm_mul_ps(_mm_sub_ps(b.v, a.v), _mm_set1_ps(f)));
            q.x[axis] = p;
            q.x[3] = 1.f;
        }
    }
}

// The part of a triangle in the slab [lo, hi] on an axis: the box of its vertices inside the
// slab (bounds inclusive) and of its edges' crossings of the slab's planes (null for an open
// side), within the reference's box; empty when none of the triangle lies there. Its w lanes
// are left to the caller.
inline AABBox slabBox(const Vec4f* v, int axis, float lo, float hi, const PlaneCrossings* lo_cross,
                      const PlaneCrossings* hi_cross, const AABBox& ref)
{
    AABBox box = AABBox::emptyAABBox();
    for (int i = 0; i < 3; ++i)
    {
        const float c = v[i].x[axis];
        if (c >= lo && c <= hi)
            box.enlargeToHoldPoint(v[i]);
        if (lo_cross && lo_cross->crosses[i])
            box.enlargeToHoldPoint(lo_cross->point[i]);
        if (hi_cross && hi_cross->crosses[i])
            box.enlargeToHoldPoint(hi_cross->point[i]);
    }
    if (isEmptyBox(box))
        return box;
    // The crossing points are rounded; a few ulps of margin keep the box around the whole
    // clipped part, so that no hit near the plane or an edge falls outside both sides.
    float m = 0.f;
    for (int k = 0; k < 3; ++k)
        m = std::max(m, std::max(std::fabs(box.min.x[k]), std::fabs(box.max.x[k])));
    const __m128 margin = _mm_set1_ps(m * 1e-6f);
    box.min.v = _mm_sub_ps(box.min.v, margin);
    box.max.v = _mm_add_ps(box.max.v, margin);
    // Within the reference's own box (earlier clips may have narrowed it).
    box.min.v = _mm_max_ps(box.min.v, ref.min.v);
    box.max.v = _mm_min_ps(box.max.v, ref.max.v);
    return box;
}

// The part of a triangle in each slab its reference spans on one axis, for the spatial bins,
// in one sweep over the slabs. With the vertices in order along the axis (c0 <= c1 <= c2), a
// plane between c0 and c2 crosses the long edge v0 v2 and one short edge (v0 v1 below c1, v1 v2
// from it on), at points that move linearly with the plane: each is its edge's start plus the
// edge's step per unit along the axis times the distance from there, without a division. A
// slab's part is the box of its two planes' crossings and of the vertices inside it (bounds
// inclusive): v0 lies in the first slab and v2 in the last, since the reference's box lies
// within the triangle's. The crossings are rounded, so every box gets a margin of a millionth
// of the triangle's largest coordinate, and is kept within the reference's box.
class SlabSweep
{
public:
    SlabSweep(const Vec4f* v, int axis, const AABBox& ref_) : ref(ref_)
    {
        int i0 = 0, i1 = 1, i2 = 2;
        if (v[i1].x[axis] < v[i0].x[axis])
            std::swap(i0, i1);
        if (v[i2].x[axis] < v[i1].x[axis])
            std::swap(i1, i2);
        if (v[i1].x[axis] < v[i0].x[axis])
            std::swap(i0, i1);
        // w = 1 on the vertices, so that the edge steps have w = 0 and a crossing has w = 1.
        const __m128 one = _mm_set1_ps(1.f);
        p0 = _mm_blend_ps(v[i0].v, one, 8);
        p1 = _mm_blend_ps(v[i1].v, one, 8);
        p2 = _mm_blend_ps(v[i2].v, one, 8);
        c0 = v[i0].x[axis];
        c1 = v[i1].x[axis];
        const float c2 = v[i2].x[axis];
        auto step = [](__m128 from, __m128 to, float length) {
            return length > 0.f ? _mm_mul_ps(_mm_sub_ps(to, from), _mm_set1_ps(1.f / length))
                                : _mm_setzero_ps();
        };
        d02 = step(p0, p2, c2 - c0);
        d01 = step(p0, p1, c1 - c0);
        d12 = step(p1, p2, c2 - c1);
        const __m128i lanes = _mm_setr_epi32(0, 1, 2, 3);
        on_axis = _mm_castsi128_ps(_mm_cmpeq_epi32(lanes, _mm_set1_epi32(axis)));
        const __m128 abs_mask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
        __m128 m = _mm_max_ps(_mm_max_ps(_mm_and_ps(p0, abs_mask), _mm_and_ps(p1, abs_mask)),
                              _mm_and_ps(p2, abs_mask));
        m = _mm_max_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(3, 0, 2, 1)));
        m = _mm_max_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(3, 1, 0, 2)));
        margin = _mm_set1_ps(_mm_cvtss_f32(m) * 1e-6f);
        // The reference's box with w = 1: a crossing's w lane is 1 (or NaN, which the clamp
        // drops), so the clamped box comes out with w = 1 without setting it.
        ref_min = _mm_blend_ps(ref.min.v, one, 8);
        ref_max = _mm_blend_ps(ref.max.v, one, 8);
    }

    // The crossings of the plane at p, a plane the reference spans.
    AABBox crossings(float p) const
    {
        const __m128 P = _mm_set1_ps(p);
        __m128 a = _mm_add_ps(p0, _mm_mul_ps(d02, _mm_set1_ps(p - c0)));
        __m128 b = p < c1 ? _mm_add_ps(p0, _mm_mul_ps(d01, _mm_set1_ps(p - c0)))
                          : _mm_add_ps(p1, _mm_mul_ps(d12, _mm_set1_ps(p - c1)));
        a = _mm_blendv_ps(a, P, on_axis);
        b = _mm_blendv_ps(b, P, on_axis);
        AABBox box;
        box.min.v = _mm_min_ps(a, b);
        box.max.v = _mm_max_ps(a, b);
        return box;
    }

    // The slab [lo, hi]'s part from its planes' crossings (empty for an open side), first and
    // last telling whether it is the first or last slab the reference spans; w lanes are 1.
    AABBox slab(float lo, float hi, const AABBox& lo_cross, const AABBox& hi_cross, bool first,
                bool last) const
    {
        AABBox box = lo_cross;
        box.enlargeToHoldAABBox(hi_cross);
        if (first)
            box.enlargeToHoldPoint(Vec4f(p0));
        if (last)
            box.enlargeToHoldPoint(Vec4f(p2));
        if (lo <= c1 && c1 <= hi)
            box.enlargeToHoldPoint(Vec4f(p1));
        box.min.v = _mm_max_ps(_mm_sub_ps(box.min.v, margin), ref.min.v);
        box.max.v = _mm_min_ps(_mm_add_ps(box.max.v, margin), ref.max.v);
        setWToOne(box);
        return box;
    }

    // Adds the part in each slab from entry to exit (entry < exit) to that slab's bin box: the
    // first and last slabs, open on their outer side, as slab gives them, the slabs between from
    // their two planes' crossings (each plane crossed once), and the middle vertex where it
    // lies. Slabs with nothing of the triangle inside the reference's box add nothing.
    void addToBins(const float* planes, int entry, int exit, Bin* bins) const
    {
        AABBox lo_cross = AABBox::emptyAABBox();
        float lo = planes[entry + 1];
        AABBox hi_cross = crossings(lo);
        addNonEmpty(slab(-INF, lo, lo_cross, hi_cross, true, false), bins[entry]);
        for (int bi = entry + 1; bi < exit; ++bi)
        {
            lo_cross = hi_cross;
            const float hi = planes[bi + 1];
            hi_cross = crossings(hi);
            AABBox box = lo_cross;
            box.enlargeToHoldAABBox(hi_cross);
            if (lo <= c1 && c1 <= hi)
                box.enlargeToHoldPoint(Vec4f(p1));
            box.min.v = _mm_max_ps(_mm_sub_ps(box.min.v, margin), ref_min);
            box.max.v = _mm_min_ps(_mm_add_ps(box.max.v, margin), ref_max);
            addNonEmpty(box, bins[bi]);
            lo = hi;
        }
        addNonEmpty(slab(lo, INF, hi_cross, AABBox::emptyAABBox(), false, true), bins[exit]);
    }

private:
    static void addNonEmpty(const AABBox& box, Bin& bin)
    {
        if (!isEmptyBox(box))
            bin.box.enlargeToHoldAABBox(box);
    }

    const AABBox& ref;
    __m128 ref_min, ref_max; // the reference's box with w = 1
    __m128 p0, p1, p2;    // the vertices in order along the axis
    float c0, c1;         // the first two's coordinates on it
    __m128 d02, d01, d12; // each edge's step per unit along the axis
    __m128 on_axis, margin;
};

// The spatial bins of a node's references: each reference counted as entering its first bin
// and leaving its last, and its triangle's part in each slab it spans added to that slab's box.
// Compiled twice: for the library's four-lane target and, where the processor has it, for the
// eight-lane one, whose three-operand forms of the same instructions save register copies (it
// has no fused products, so the bits are the same).
__attribute__((always_inline)) inline void
binSpatiallyBody(const AABBox* refs, int n, const Vec4f* verts, const AABBox& aabb,
                 const bool* saxis, const float* sscale,
                 const float (*planes)[SBVHBuilder::NUM_SPATIAL_BINS + 1],
                 Bin (*sbins)[SBVHBuilder::NUM_SPATIAL_BINS])
{
    constexpr int S = SBVHBuilder::NUM_SPATIAL_BINS;
    // The triangles' vertices lie in mesh order, the references in no particular order: the
    // vertices of the references a few places ahead are asked for before they are clipped.
    constexpr int PREFETCH_AHEAD = 8;
    for (int i = 0; i < n; ++i)
    {
        if (i + PREFETCH_AHEAD < n)
        {
            const Vec4f* ahead = verts + 3 * (size_t)refIndex(refs[i + PREFETCH_AHEAD]);
            _mm_prefetch((const char*)ahead, _MM_HINT_T0);
            _mm_prefetch((const char*)(ahead + 2), _MM_HINT_T0);
        }
        const AABBox& r = refs[i];
        for (int a = 0; a < 3; ++a)
        {
            if (!saxis[a])
                continue;
            const float lo = aabb.min.x[a];
            const int entry = binIndex(r.min.x[a], lo, sscale[a], S);
            const int exit = std::max(entry, binIndex(r.max.x[a], lo, sscale[a], S));
            if (entry == exit)
            {
                AABBox b = r;
                setWToOne(b);
                sbins[a][entry].box.enlargeToHoldAABBox(b);
            }
            else
            {
                // The triangle clipped to the slab of each bin. The outer slabs are open, so
                // that no sliver of the reference is lost to rounding of the plane positions;
                // each inner plane's crossings serve the slabs on both of its sides.
                const SlabSweep sweep(verts + 3 * (size_t)refIndex(r), a, r);
                sweep.addToBins(planes[a], entry, exit, sbins[a]);
            }
            sbins[a][entry].count++;
            sbins[a][exit].exits++;
        }
    }
}

void binSpatially(const AABBox* refs, int n, const Vec4f* verts, const AABBox& aabb,
                  const bool* saxis, const float* sscale,
                  const float (*planes)[SBVHBuilder::NUM_SPATIAL_BINS + 1],
                  Bin (*sbins)[SBVHBuilder::NUM_SPATIAL_BINS])
{
    binSpatiallyBody(refs, n, verts, aabb, saxis, sscale, planes, sbins);
}

VESTRA_WIDE_LANES void binSpatiallyWide(const AABBox* refs, int n, const Vec4f* verts,
                                        const AABBox& aabb, const bool* saxis,
                                        const float* sscale,
                                        const float (*planes)[SBVHBuilder::NUM_SPATIAL_BINS + 1],
                                        Bin (*sbins)[SBVHBuilder::NUM_SPATIAL_BINS])
{
    binSpatiallyBody(refs, n, verts, aabb, saxis, sscale, planes, sbins);
}

} // namespace

SBVHBuilder::Reference SBVHBuilder::clipReference(const Reference& ref, int axis, float lo,
                                                  float hi) const
{
    const uint32_t t = refIndex(ref);
    const Vec4f* v = verts + 3 * (size_t)t;
    PlaneCrossings lo_cross, hi_cross;
    const bool lo_finite = std::fabs(lo) < INF, hi_finite = std::fabs(hi) < INF;
    if (lo_finite)
        crossPlane(v, axis, lo, lo_cross);
    if (hi_finite)
        crossPlane(v, axis, hi, hi_cross);
    AABBox box = slabBox(v, axis, lo, hi, lo_finite ? &lo_cross : nullptr,
                         hi_finite ? &hi_cross : nullptr, ref);
    box.max.v = _mm_blend_ps(box.max.v, _mm_set1_ps(1.f), 8);
    if (isEmptyBox(box))
        return AABBox::emptyAABBox();
    setRefIndex(box, t);
    return box;
}

SBVHBuilder::SplitInfo SBVHBuilder::findBestSplit(PerThreadTempInfo& W,
                                                  const std::vector<Reference>& refs,
                                                  const AABBox& aabb,
                                                  const AABBox& centroid_aabb) const
{
    SplitInfo best;
    const int n = (int)refs.size();

    // ---- Object split, binned over the centroid bounds ----
    const int K = std::min(MAX_OBJECT_BINS, (int)((float)n * 0.05f + 4.f));
    Bin bins[3][MAX_OBJECT_BINS];
    bool axis_usable[3];
    float scale[3];
    for (int a = 0; a < 3; ++a)
    {
        const float extent = centroid_aabb.max.x[a] - centroid_aabb.min.x[a];
        // An axis on which every centre coincides has no object split (and no bin width).
        axis_usable[a] = usableExtent(extent);
        scale[a] = axis_usable[a] ? (float)K / extent : 0.f;
        for (int i = 0; i < K; ++i)
        {
            bins[a][i].box.setEmpty();
            bins[a][i].count = 0;
        }
    }
    for (const Reference& r : refs)
    {
        AABBox b = r;
        setWToOne(b);
        for (int a = 0; a < 3; ++a)
        {
            if (!axis_usable[a])
                continue;
            Bin& bin = bins[a][binIndex(centre(r, a), centroid_aabb.min.x[a], scale[a], K)];
            bin.box.enlargeToHoldAABBox(b);
            bin.count++;
        }
    }
    int best_axis;
    int best_boundary;
    const float best_cost = sweepBins(bins, K, axis_usable, false, best_axis, best_boundary);
    if (best_axis < 0)
        return best;

    const float cmin = centroid_aabb.min.x[best_axis];
    const float cext = centroid_aabb.max.x[best_axis] - cmin;
    best.axis = best_axis;
    best.pos = cmin + (float)best_boundary * cext / (float)K;
    best.cost = best_cost;
    best.spatial = false;

    // ---- Overlap of the object split's two sides ----
    AABBox ol = AABBox::emptyAABBox();
    AABBox orr = AABBox::emptyAABBox();
    for (const Reference& r : refs)
        (best.pos >= centre(r, best_axis) ? ol : orr).enlargeToHoldAABBox(r);
    AABBox overlap;
    overlap.min.v = _mm_max_ps(ol.min.v, orr.min.v);
    overlap.max.v = _mm_min_ps(ol.max.v, orr.max.v);
    const float overlap_area = isEmptyBox(overlap) ? 0.f : 2.f * overlap.getHalfSurfaceArea();
    if (!(overlap_area * recip_root_area > 1e-5f))
        return best;

    // ---- Spatial split, 32 bins over the node box ----
    constexpr int S = NUM_SPATIAL_BINS;
    Bin sbins[3][S];
    bool saxis[3];
    float sscale[3];
    float sext[3];
    float planes[3][NUM_SPATIAL_BINS + 1]; // plane i at the lower side of bin i
    for (int a = 0; a < 3; ++a)
    {
        sext[a] = aabb.max.x[a] - aabb.min.x[a];
        saxis[a] = usableExtent(sext[a]);
        sscale[a] = saxis[a] ? (float)S / sext[a] : 0.f;
        for (int i = 0; i <= S; ++i)
            planes[a][i] = aabb.min.x[a] + (float)i * sext[a] / S;
        for (int i = 0; i < S; ++i)
        {
            sbins[a][i].box.setEmpty();
            sbins[a][i].count = 0;
            sbins[a][i].exits = 0;
        }
    }
    if (wide_lanes)
        binSpatiallyWide(refs.data(), n, verts, aabb, saxis, sscale, planes, sbins);
    else
        binSpatially(refs.data(), n, verts, aabb, saxis, sscale, planes, sbins);
    int sp_axis;
    int sp_plane;
    sweepBins(sbins, S, saxis, true, sp_axis, sp_plane);
    if (sp_axis < 0)
        return best;

    // ---- Reference unsplitting at the best plane ----
    const int a = sp_axis;
    const float s = aabb.min.x[a] + (float)sp_plane * sext[a] / S;
    W.split_decisions.assign((size_t)n, 0);
    W.clipped_left.resize((size_t)n);
    W.clipped_right.resize((size_t)n);
    AABBox L = AABBox::emptyAABBox();
    AABBox R = AABBox::emptyAABBox();
    int nL = 0;
    int nR = 0;
    for (int i = 0; i < n; ++i)
    {
        const Reference& r = refs[(size_t)i];
        if (r.min.x[a] < s && s < r.max.x[a])
        {
            W.clipped_left[(size_t)i] = clipReference(r, a, -INF, s);
            W.clipped_right[(size_t)i] = clipReference(r, a, s, INF);
            if (!isEmptyBox(W.clipped_left[(size_t)i]))
            {
                L.enlargeToHoldAABBox(W.clipped_left[(size_t)i]);
                nL++;
            }
            if (!isEmptyBox(W.clipped_right[(size_t)i]))
            {
                R.enlargeToHoldAABBox(W.clipped_right[(size_t)i]);
                nR++;
            }
        }
        else if (s >= centre(r, a))
        {
            L.enlargeToHoldAABBox(r);
            nL++;
        }
        else
        {
            R.enlargeToHoldAABBox(r);
            nR++;
        }
    }
    setWToOne(L);
    setWToOne(R);
    const float c_split = (float)nR * halfArea(R) + (float)nL * halfArea(L);
    const float area_L = halfArea(L);
    const float area_R = halfArea(R);
    for (int i = 0; i < n; ++i)
    {
        const Reference& r = refs[(size_t)i];
        if (!(r.min.x[a] < s && s < r.max.x[a]))
            continue;
        AABBox b = r;
        setWToOne(b);
        const float c_left = (float)nL * halfArea(unionBox(L, b)) + (float)(nR - 1) * area_R;
        const float c_right = (float)nR * halfArea(unionBox(R, b)) + (float)(nL - 1) * area_L;
        if (c_left < c_split && c_left <= c_right)
            W.split_decisions[(size_t)i] = 1;
        else if (c_right < c_split && c_right < c_left)
            W.split_decisions[(size_t)i] = 2;
    }
    // The sides with the decisions applied.
    AABBox L2 = AABBox::emptyAABBox();
    AABBox R2 = AABBox::emptyAABBox();
    int nL2 = 0;
    int nR2 = 0;
    for (int i = 0; i < n; ++i)
    {
        const Reference& r = refs[(size_t)i];
        const bool straddles = r.min.x[a] < s && s < r.max.x[a];
        const int decision = W.split_decisions[(size_t)i];
        if (straddles && decision == 0)
        {
            if (!isEmptyBox(W.clipped_left[(size_t)i]))
            {
                L2.enlargeToHoldAABBox(W.clipped_left[(size_t)i]);
                nL2++;
            }
            if (!isEmptyBox(W.clipped_right[(size_t)i]))
            {
                R2.enlargeToHoldAABBox(W.clipped_right[(size_t)i]);
                nR2++;
            }
        }
        else if (straddles ? decision == 1 : s >= centre(r, a))
        {
            L2.enlargeToHoldAABBox(r);
            nL2++;
        }
        else
        {
            R2.enlargeToHoldAABBox(r);
            nR2++;
        }
    }
    setWToOne(L2);
    setWToOne(R2);
    const float spatial_cost = (float)nR2 * halfArea(R2) + (float)nL2 * halfArea(L2);
    if (spatial_cost < best.cost)
    {
        best.axis = a;
        best.pos = s;
        best.cost = spatial_cost;
        best.spatial = true;
    }
    return best;
}

void SBVHBuilder::doBuild(PerThreadTempInfo& W, const AABBox& aabb, const AABBox& centroid_aabb,
                          ResultNode& node, int32_t& leaf_chunk_out, std::vector<Reference>& refs,
                          int depth)
{
    const int n = (int)refs.size();
    if (depth > MAX_DEPTH - 1 || n <= leaf_num_object_threshold)
    {
        makeLeaf(W, aabb, node, leaf_chunk_out, refs, depth);
        return;
    }

    std::vector<Reference>& left = W.left_refs[depth + 1];
    std::vector<Reference>& right = W.right_refs[depth + 1];
    left.clear();
    right.clear();
    AABBox left_box = AABBox::emptyAABBox();
    AABBox right_box = AABBox::emptyAABBox();
    AABBox left_cbox = AABBox::emptyAABBox();
    AABBox right_cbox = AABBox::emptyAABBox();
    auto addLeft = [&](const Reference& r) {
        left.push_back(r);
        left_box.enlargeToHoldAABBox(r);
        left_cbox.enlargeToHoldPoint(centrePoint(r));
    };
    auto addRight = [&](const Reference& r) {
        right.push_back(r);
        right_box.enlargeToHoldAABBox(r);
        right_cbox.enlargeToHoldPoint(centrePoint(r));
    };

    const SplitInfo split = findBestSplit(W, refs, aabb, centroid_aabb);
    bool arbitrary = split.axis < 0;
    if (!arbitrary)
    {
        if (split.spatial)
            W.stats.num_spatial_splits++;
        else
            W.stats.num_object_splits++;
        const float node_area = aabb.getHalfSurfaceArea();
        if ((float)n * intersection_cost <=
                1.f + intersection_cost * split.cost / node_area &&
            n <= max_num_objects_per_leaf)
        {
            makeLeaf(W, aabb, node, leaf_chunk_out, refs, depth);
            return;
        }

        const int a = split.axis;
        const float s = split.pos;
        for (size_t i = 0; i < refs.size(); ++i)
        {
            const Reference& r = refs[i];
            if (split.spatial && r.min.x[a] < s && s < r.max.x[a])
            {
                const int decision = W.split_decisions[i];
                if (decision == 1)
                    addLeft(r);
                else if (decision == 2)
                    addRight(r);
                else
                {
                    const bool has_left = !isEmptyBox(W.clipped_left[i]);
                    const bool has_right = !isEmptyBox(W.clipped_right[i]);
                    if (has_left)
                        addLeft(W.clipped_left[i]);
                    if (has_right)
                        addRight(W.clipped_right[i]);
                    if (!has_left && !has_right)
                        addLeft(r);
                }
            }
            else if (s >= centre(r, a))
                addLeft(r);
            else
                addRight(r);
        }
        if (left.empty() || right.empty())
            arbitrary = true;
    }
    if (arbitrary)
    {
        left.clear();
        right.clear();
        left_box.setEmpty();
        right_box.setEmpty();
        left_cbox.setEmpty();
        right_cbox.setEmpty();
        const size_t half = refs.size() / 2;
        for (size_t i = 0; i < refs.size(); ++i)
        {
            if (i < half)
                addLeft(refs[i]);
            else
                addRight(refs[i]);
        }
    }
    setWToOne(left_box);
    setWToOne(right_box);
    setWToOne(left_cbox);
    setWToOne(right_cbox);

    node.aabb = aabb;
    setWToOne(node.aabb);
    node.right_chunk = -1;
    node.interior = 1;
    node.depth = (uint8_t)depth;

    const int32_t left_global = reserveNode(W);
    NodeChunk* left_chunk = W.node_chunk;
    const int left_slot = left_global % CHUNK_SIZE;

    const bool spawn = (int)left.size() >= SPAWN_THRESHOLD && (int)right.size() >= SPAWN_THRESHOLD;
    NodeChunk* right_chunk = nullptr;
    LeafChunk* right_leaf_chunk = nullptr;
    int32_t right_global;
    int right_slot = 0;
    if (spawn)
    {
        right_chunk = newNodeChunk();
        right_leaf_chunk = newLeafChunk(CHUNK_SIZE);
        right_global = right_chunk->index * CHUNK_SIZE;
    }
    else
    {
        right_global = reserveNode(W);
        right_chunk = W.node_chunk;
        right_slot = right_global % CHUNK_SIZE;
    }
    node.left = left_global;
    node.right = right_global;
    W.stats.num_interior_nodes++;

    doBuild(W, left_box, left_cbox, left_chunk->nodes[left_slot],
            left_chunk->leaf_chunk[left_slot], left, depth + 1);
    if (spawn)
        task_manager->addTask(new SBVHBuildSubtreeTask(*this, right_chunk, right_leaf_chunk,
                                                       right, right_box, right_cbox, depth + 1));
    else
        doBuild(W, right_box, right_cbox, right_chunk->nodes[right_slot],
                right_chunk->leaf_chunk[right_slot], right, depth + 1);
}
