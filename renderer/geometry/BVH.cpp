#include "renderer/geometry/BVH.h"

#include "renderer/base/BVHPerThreadData.h"
#include "renderer/geometry/LargePages.h"
#include "renderer/geometry/NonBinningBVHBuilder.h"
#include "renderer/geometry/RayMesh.h"
#include "renderer/base/ThreadContext.h"
#include "foundation/PrintOutput.h"
#include "foundation/RefPtr.h"
#include "foundation/StringUtils.h"
#include "foundation/TaskManager.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace js
{

namespace
{

const float INF = std::numeric_limits<float>::infinity();

inline bool isFinite(const Vec3f& p)
{
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// Result boxes that hold nothing (the empty box, or one made of non-finite values) are stored
// as +infinity on every bound, which no slab test accepts.
inline bool isUsableBox(const AABBox& b)
{
    for (int k = 0; k < 3; ++k)
        if (!(b.min.x[k] <= b.max.x[k]) || !std::isfinite(b.min.x[k]) || !std::isfinite(b.max.x[k]))
            return false;
    return true;
}

// The slab distances and the triangle test round differently, so a ray that the triangle test
// finds on a triangle's edge or corner can leave an exact box just before reaching it; rays
// through the shared vertices of a closed mesh would escape. Each box is therefore widened by a
// small fraction of its largest coordinate. A child's margin never exceeds its parent's, so
// widened children stay inside their widened parents.
const float BOX_MARGIN = 1e-5f;

void setChildBounds(BVHNode& node, int child, const AABBox& b)
{
    const bool usable = isUsableBox(b);
    float largest = 0;
    if (usable)
        for (int k = 0; k < 3; ++k)
            largest = std::max(largest, std::max(std::fabs(b.min.x[k]), std::fabs(b.max.x[k])));
    const float margin = largest * BOX_MARGIN + std::numeric_limits<float>::min();
    float* bounds[3] = {node.x_bounds, node.y_bounds, node.z_bounds};
    for (int k = 0; k < 3; ++k)
    {
        bounds[k][child * 2] = usable ? b.min.x[k] - margin : INF;
        bounds[k][child * 2 + 1] = usable ? b.max.x[k] + margin : INF;
    }
}

struct Vec3
{
    float x, y, z;
};
inline Vec3 sub(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 add(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 mul(const Vec3& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline float dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 cross(const Vec3& a, const Vec3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline Vec3 normalise(const Vec3& a) { return mul(a, 1.f / std::sqrt(dot(a, a))); }
inline Vec3 toVec3(const Vec4f& v) { return {v.x[0], v.x[1], v.x[2]}; }

Vec3 closestPointOnSegment(const Vec3& p, const Vec3& a, const Vec3& b)
{
    const Vec3 ab = sub(b, a);
    const float len2 = dot(ab, ab);
    float t = len2 > 0 ? dot(sub(p, a), ab) / len2 : 0.f;
    t = std::min(1.f, std::max(0.f, t));
    return add(a, mul(ab, t));
}

// The point of the triangle's boundary nearest to p.
Vec3 closestBoundaryPoint(const Vec3& p, const Vec3 v[3])
{
    Vec3 best = v[0];
    float best_d2 = INF;
    for (int k = 0; k < 3; ++k)
    {
        const Vec3 q = closestPointOnSegment(p, v[k], v[(k + 1) % 3]);
        const Vec3 w = sub(p, q);
        const float d2 = dot(w, w);
        if (d2 < best_d2)
        {
            best_d2 = d2;
            best = q;
        }
    }
    return best;
}

bool insideTriangle(const Vec3& p, const Vec3 v[3], const Vec3& n)
{
    for (int k = 0; k < 3; ++k)
        if (dot(cross(sub(v[(k + 1) % 3], v[k]), sub(p, v[k])), n) < 0)
            return false;
    return true;
}

void triangleVertices(const IntersectTri& t, Vec3 v[3])
{
    v[0] = {t.v0[0], t.v0[1], t.v0[2]};
    v[1] = {t.v0[0] + t.e1[0], t.v0[1] + t.e1[1], t.v0[2] + t.e1[2]};
    v[2] = {t.v0[0] + t.e2[0], t.v0[1] + t.e2[1], t.v0[2] + t.e2[2]};
}

bool boxesOverlap(const BVHNode& node, int child, const AABBox& q)
{
    const float* bounds[3] = {node.x_bounds, node.y_bounds, node.z_bounds};
    for (int k = 0; k < 3; ++k)
        if (!(bounds[k][child * 2] <= q.max.x[k] && q.min.x[k] <= bounds[k][child * 2 + 1]))
            return false;
    return true;
}

// Interior nodes are stored in blocks of up to BLOCK_NODES: a subtree's root and the interior
// nodes below it with the largest boxes (those a ray is most likely to enter), found greedily.
// Blocks follow each other depth first, a block's sub-blocks by decreasing box size, so the lines
// after a block hold the sub-block a ray most likely goes on to. Traversal asks for BLOCK_NODES
// lines from each child it may enter: a block root's whole block, or for a node inside a block
// the rest of it and the start of what follows.
const uint32_t BLOCK_NODES = 7;

// The interior result nodes in storage order (the root first).
std::vector<uint32_t> storageOrder(const AlignedArray<ResultNode, 64>& result)
{
    std::vector<uint32_t> order;
    std::vector<uint32_t> roots(1, 0), candidates;
    auto area = [&](uint32_t i) { return result[i].aabb.getHalfSurfaceArea(); };
    auto addInteriorChildren = [&](uint32_t i) {
        for (const int c : {result[i].left, result[i].right})
            if (result[c].interior)
                candidates.push_back((uint32_t)c);
    };
    while (!roots.empty())
    {
        const uint32_t root = roots.back();
        roots.pop_back();
        order.push_back(root);
        candidates.clear();
        addInteriorChildren(root);
        for (uint32_t members = 1; members < BLOCK_NODES && !candidates.empty(); ++members)
        {
            size_t best = 0;
            for (size_t k = 1; k < candidates.size(); ++k)
                if (area(candidates[k]) > area(candidates[best]))
                    best = k;
            const uint32_t m = candidates[best];
            candidates.erase(candidates.begin() + (std::ptrdiff_t)best);
            order.push_back(m);
            addInteriorChildren(m);
        }
        // What is left over starts sub-blocks, the largest box first.
        std::stable_sort(candidates.begin(), candidates.end(),
                         [&](uint32_t a, uint32_t b) { return area(a) > area(b); });
        for (size_t k = candidates.size(); k-- > 0;)
            roots.push_back(candidates[k]);
    }
    return order;
}

// Runs body(begin, end) over slices of a range on a task manager.
template <class Body> class SliceTask : public Vestra::Task
{
public:
    SliceTask(Body& body_, size_t begin_, size_t end_) : body(body_), begin(begin_), end(end_) {}
    void run(size_t) override { body(begin, end); }

private:
    Body& body;
    size_t begin, end;
};

template <class Body> void runSlices(TaskManager& task_manager, size_t n, Body& body)
{
    task_manager.runParallelForTasks<SliceTask<Body>>(body, 0, n);
}

} // namespace

BVH::BVH(const RayMesh* mesh_) : mesh(mesh_), max_leaf_depth(0) { bounds.setEmpty(); }

BVH::~BVH() {}

uint64_t BVH::getMemoryUsage() const
{
    return 36 * (uint64_t)intersectTris.size() + 4 * (uint64_t)leafTriIndices.size();
}

void BVH::build(PrintOutput& print_output, bool verbose, TaskManager& task_manager)
{
    if (verbose)
        print_output.print("\tBVH::build()");

    const size_t num_tris = mesh->triangles.size();
    bounds.setEmpty();
    triBoxes.reserve(num_tris);
    adviseLargePages(triBoxes.data(), num_tris * sizeof(AABBox));
    triBoxes.resizeUninitialised(num_tris); // filled in parallel below
    auto fill_boxes = [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i)
        {
            const RayMeshTriangle& tri = mesh->triangles[i];
            AABBox b = AABBox::emptyAABBox();
            bool finite = true;
            for (int k = 0; k < 3; ++k)
            {
                const Vec3f& p = mesh->vertices[tri.vertex_indices[k]].pos;
                finite = finite && isFinite(p);
                b.enlargeToHoldPoint(Vec4f(p.x, p.y, p.z, 1.f));
            }
            // A triangle with a non-finite corner is never hit; an empty box keeps it from
            // poisoning the boxes of the triangles it shares nodes with.
            if (!finite)
                b.setEmpty();
            triBoxes[i] = b;
        }
    };
    runSlices(task_manager, num_tris, fill_boxes);
    for (size_t i = 0; i < num_tris; ++i)
        bounds.enlargeToHoldAABBox(triBoxes[i]);

    RefPtr<NonBinningBVHBuilder> builder(new NonBinningBVHBuilder(
        4, 65535, triBoxes.data(), (int)num_tris, 4.f));
    AlignedArray<ResultNode, 64> result;
    builder->build(task_manager, print_output, verbose, result);
    const std::vector<uint32_t>& order = builder->getObjectOrder();
    max_leaf_depth = builder->getMaxLeafDepth();

    nodes.clear();
    leafTriIndices.clear();
    size_t num_entries = 0;
    for (size_t i = 0; i < result.size(); ++i)
        if (!result[i].interior)
            num_entries += ((size_t)(result[i].right - result[i].left) + 3) / 4 * 4;
    leafTriIndices.reserve(num_entries);
    adviseLargePages(leafTriIndices.data(), num_entries * sizeof(uint32_t));
    auto appendLeaf = [&](const ResultNode& leaf, uint32_t& start_out, uint16_t& groups_out) {
        start_out = (uint32_t)leafTriIndices.size();
        const int count = leaf.right - leaf.left;
        for (int p = leaf.left; p < leaf.right; ++p)
            leafTriIndices.push_back(order[p]);
        for (int p = count; p % 4 != 0; ++p)
            leafTriIndices.push_back(order[leaf.right - 1]);
        groups_out = (uint16_t)((count + 3) / 4);
    };

    if (result.size() == 1)
    {
        BVHNode node;
        setChildBounds(node, 0, bounds);
        setChildBounds(node, 1, AABBox::emptyAABBox());
        node.flags = 3;
        appendLeaf(result[0], node.child0, node.child0_num_groups);
        node.child1 = 0;
        node.child1_num_groups = 0;
        nodes.push_back(node);
    }
    else
    {
        const std::vector<uint32_t> order = storageOrder(result);
        std::vector<uint32_t> new_index(result.size(), 0);
        const uint32_t num_interior = (uint32_t)order.size();
        for (uint32_t k = 0; k < num_interior; ++k)
            new_index[order[k]] = k;
        nodes.reserve(num_interior);
        adviseLargePages(nodes.data(), num_interior * sizeof(BVHNode));
        nodes.resizeUninitialised(num_interior); // every field of every node is written below
        // Nodes are written in storage order, so the leaf runs, and with them the intersection
        // records, lie in the order of the nodes that hold them.
        for (uint32_t k = 0; k < num_interior; ++k)
        {
            const size_t i = order[k];
            BVHNode& node = nodes[k];
            node.flags = 0;
            const int children[2] = {result[i].left, result[i].right};
            uint32_t* child_fields[2] = {&node.child0, &node.child1};
            uint16_t* group_fields[2] = {&node.child0_num_groups, &node.child1_num_groups};
            for (int c = 0; c < 2; ++c)
            {
                const ResultNode& child = result[children[c]];
                setChildBounds(node, c, child.aabb);
                *group_fields[c] = 0;
                if (child.interior)
                    *child_fields[c] = new_index[children[c]];
                else
                {
                    node.flags |= 1u << c;
                    appendLeaf(child, *child_fields[c], *group_fields[c]);
                }
            }
        }
    }

    if (verbose)
        print_output.print("\tAllocating intersect triangles...");
    // One record per entry of leafTriIndices, in that order: a group's four triangles lie
    // side by side, and a leaf is intersected without looking up its triangle indices.
    const size_t num_records = leafTriIndices.size();
    intersectTris.clear();
    intersectTris.reserve(num_records);
    adviseLargePages(intersectTris.data(), num_records * sizeof(IntersectTri));
    intersectTris.resizeUninitialised(num_records); // filled in parallel below
    if (verbose)
        print_output.print("\t\tDone.  Intersect_tris mem usage: " +
                           StringUtils::getNiceByteSize(num_records * sizeof(IntersectTri)));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto fill_records = [&](size_t begin, size_t end) {
        for (size_t j = begin; j < end; ++j)
        {
            const RayMeshTriangle& tri = mesh->triangles[leafTriIndices[j]];
            const Vec3f& p0 = mesh->vertices[tri.vertex_indices[0]].pos;
            const Vec3f& p1 = mesh->vertices[tri.vertex_indices[1]].pos;
            const Vec3f& p2 = mesh->vertices[tri.vertex_indices[2]].pos;
            IntersectTri& t = intersectTris[j];
            t.v0[0] = p0.x, t.v0[1] = p0.y, t.v0[2] = p0.z;
            t.e1[0] = p1.x - p0.x, t.e1[1] = p1.y - p0.y, t.e1[2] = p1.z - p0.z;
            t.e2[0] = p2.x - p0.x, t.e2[1] = p2.y - p0.y, t.e2[2] = p2.z - p0.z;
            const Vec3 c = cross({t.e1[0], t.e1[1], t.e1[2]}, {t.e2[0], t.e2[1], t.e2[2]});
            // Without a determinant test, rounding could let a ray hit a triangle of no area,
            // or infinities could pass the coordinate tests: such records are made all NaN,
            // which fails every comparison.
            if (!(isFinite(p0) && isFinite(p1) && isFinite(p2)) ||
                (c.x == 0 && c.y == 0 && c.z == 0) || !std::isfinite(c.x) || !std::isfinite(c.y) ||
                !std::isfinite(c.z))
                for (int k = 0; k < 3; ++k)
                    t.v0[k] = t.e1[k] = t.e2[k] = nan;
        }
    };
    runSlices(task_manager, num_records, fill_records);

    triBoxes = AlignedArray<AABBox, 64>();
}

// Enough stack for the deepest leaf the builder made; grown once per thread when a tree is
// deeper than the contexts' default.
uint32_t* BVH::stackFor(ThreadContext& thread_context) const
{
    std::vector<uint32_t>& stack = thread_context.bvhData().stack;
    // Ray traversal keeps two words per entry (the node and its entry distance).
    const size_t needed = 2 * ((size_t)max_leaf_depth + 2);
    if (stack.size() < needed)
        stack.resize(needed);
    return stack.data();
}

namespace
{

// The leaf loads read a record's nine floats as one run.
static_assert(sizeof(IntersectTri) == 9 * sizeof(float), "IntersectTri is nine packed floats");

struct RayLanes
{
    __m128 ox, oy, oz, dx, dy, dz, rx, ry, rz, min_t;
};

// Intersects the groups of a leaf four triangles at a time. ALL_HITS appends every hit triangle
// once; otherwise the nearest hit strictly below best wins, earlier lanes and groups on ties.
#if defined(__GNUC__)
#define VESTRA_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define VESTRA_ALWAYS_INLINE inline
#endif

// Prefetches are asm statements: g++ drops a prefetch intrinsic whose only effect lies behind a
// branch or in a loop. One statement asks for several lines from one address register, each line
// costing one instruction; the address is a plain integer, so asking for lines past the end of
// an array (which the processor ignores) forms no pointer beyond it.
VESTRA_ALWAYS_INLINE void prefetchLine(uintptr_t address)
{
#if defined(__GNUC__)
    asm volatile("prefetcht0 (%0)" : : "r"(address));
#else
    _mm_prefetch(reinterpret_cast<const char*>(address), _MM_HINT_T0);
#endif
}

// BLOCK_NODES node lines from the one at address on.
VESTRA_ALWAYS_INLINE void prefetchNodeLines(uintptr_t address)
{
    static_assert(BLOCK_NODES == 7 && sizeof(BVHNode) == 64, "the asm asks for seven lines");
#if defined(__GNUC__)
    asm volatile("prefetcht0 (%0)\n\t"
                 "prefetcht0 64(%0)\n\t"
                 "prefetcht0 128(%0)\n\t"
                 "prefetcht0 192(%0)\n\t"
                 "prefetcht0 256(%0)\n\t"
                 "prefetcht0 320(%0)\n\t"
                 "prefetcht0 384(%0)"
                 :
                 : "r"(address));
#else
    for (uint32_t b = 0; b < BLOCK_NODES; ++b)
        _mm_prefetch(reinterpret_cast<const char*>(address + 64 * b), _MM_HINT_T0);
#endif
}

// A group's four records (144 bytes, on three or four lines) and its four indices. They are read
// once per ray, so they are asked for without a claim on the outer caches, which keep the nodes
// that every ray reads.
VESTRA_ALWAYS_INLINE void prefetchGroup(const IntersectTri* records, const uint32_t* indices)
{
    static_assert(4 * sizeof(IntersectTri) == 144, "the asm asks for 144 bytes of records");
    const uintptr_t p = reinterpret_cast<uintptr_t>(records);
    const uintptr_t q = reinterpret_cast<uintptr_t>(indices);
#if defined(__GNUC__)
    asm volatile("prefetchnta (%0)\n\t"
                 "prefetchnta 64(%0)\n\t"
                 "prefetchnta 128(%0)\n\t"
                 "prefetchnta 143(%0)\n\t"
                 "prefetchnta (%1)"
                 :
                 : "r"(p), "r"(q));
#else
    for (const uintptr_t a : {p, p + 64, p + 128, p + 143, q})
        _mm_prefetch(reinterpret_cast<const char*>(a), _MM_HINT_NTA);
#endif
}

template <bool ALL_HITS>
VESTRA_ALWAYS_INLINE void intersectLeaf(const IntersectTri* tris, const uint32_t* indices,
                                        uint32_t num_groups, const RayLanes& r, float& best,
                                        HitInfo* hitinfo_out,
                                        std::vector<DistanceHitInfo>* hits_out)
{
    for (uint32_t g = 0; g < num_groups; ++g)
    {
        if (g + 1 < num_groups)
            prefetchGroup(tris + 4 * (g + 1), indices + 4 * (g + 1));
        const uint32_t* idx = indices + 4 * g;
        const float* t0 = tris[4 * g].v0;
        const float* t1 = tris[4 * g + 1].v0;
        const float* t2 = tris[4 * g + 2].v0;
        const float* t3 = tris[4 * g + 3].v0;
        // The records' first eight floats, four at a time, turned into one lane per triangle;
        // the ninth one by one.
        __m128 v0x = _mm_loadu_ps(t0), v0y = _mm_loadu_ps(t1), v0z = _mm_loadu_ps(t2),
               e1x = _mm_loadu_ps(t3);
        _MM_TRANSPOSE4_PS(v0x, v0y, v0z, e1x);
        __m128 e1y = _mm_loadu_ps(t0 + 4), e1z = _mm_loadu_ps(t1 + 4), e2x = _mm_loadu_ps(t2 + 4),
               e2y = _mm_loadu_ps(t3 + 4);
        _MM_TRANSPOSE4_PS(e1y, e1z, e2x, e2y);
        const __m128 e2z = _mm_set_ps(t3[8], t2[8], t1[8], t0[8]);
        const __m128 sx = _mm_sub_ps(r.ox, v0x), sy = _mm_sub_ps(r.oy, v0y),
                     sz = _mm_sub_ps(r.oz, v0z);
        const __m128 px = _mm_sub_ps(_mm_mul_ps(r.dy, e2z), _mm_mul_ps(r.dz, e2y));
        const __m128 py = _mm_sub_ps(_mm_mul_ps(r.dz, e2x), _mm_mul_ps(r.dx, e2z));
        const __m128 pz = _mm_sub_ps(_mm_mul_ps(r.dx, e2y), _mm_mul_ps(r.dy, e2x));
        const __m128 det = _mm_add_ps(_mm_add_ps(_mm_mul_ps(e1x, px), _mm_mul_ps(e1y, py)),
                                      _mm_mul_ps(e1z, pz));
        const __m128 u = _mm_div_ps(
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(sx, px), _mm_mul_ps(sy, py)), _mm_mul_ps(sz, pz)),
            det);
        const __m128 qx = _mm_sub_ps(_mm_mul_ps(sy, e1z), _mm_mul_ps(sz, e1y));
        const __m128 qy = _mm_sub_ps(_mm_mul_ps(sz, e1x), _mm_mul_ps(sx, e1z));
        const __m128 qz = _mm_sub_ps(_mm_mul_ps(sx, e1y), _mm_mul_ps(sy, e1x));
        const __m128 v = _mm_div_ps(
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(r.dx, qx), _mm_mul_ps(r.dy, qy)), _mm_mul_ps(r.dz, qz)),
            det);
        const __m128 t = _mm_div_ps(
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(e2x, qx), _mm_mul_ps(e2y, qy)), _mm_mul_ps(e2z, qz)),
            det);
        const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.f);
        const __m128 hit = _mm_and_ps(
            _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(u, zero), _mm_cmpge_ps(v, zero)),
                       _mm_and_ps(_mm_cmple_ps(u, one), _mm_cmple_ps(_mm_add_ps(u, v), one))),
            _mm_and_ps(_mm_cmpge_ps(t, r.min_t), _mm_cmplt_ps(t, _mm_set1_ps(best))));
        int mask = _mm_movemask_ps(hit);
        if (!mask)
            continue;
        alignas(16) float ts[4], us[4], vs[4];
        _mm_store_ps(ts, t);
        _mm_store_ps(us, u);
        _mm_store_ps(vs, v);
        for (int lane = 0; lane < 4; ++lane)
        {
            if (!(mask & (1 << lane)))
                continue;
            if (ALL_HITS)
            {
                bool seen = false;
                for (const DistanceHitInfo& h : *hits_out)
                    if (h.hitinfo.sub_elem_index == idx[lane])
                    {
                        seen = true;
                        break;
                    }
                if (!seen)
                    hits_out->push_back(
                        DistanceHitInfo(HitInfo(Vec2f(us[lane], vs[lane]), idx[lane]), ts[lane]));
            }
            else if (ts[lane] < best)
            {
                best = ts[lane];
                hitinfo_out->sub_elem_coords = Vec2f(us[lane], vs[lane]);
                hitinfo_out->sub_elem_index = idx[lane];
            }
        }
    }
}

} // namespace

template <bool ALL_HITS>
float BVH::traverse(const Ray& ray, ThreadContext& thread_context, float max_t,
                    HitInfo* hitinfo_out, std::vector<DistanceHitInfo>* hits_out) const
{
    uint32_t* stack = stackFor(thread_context);
    RayLanes r;
    r.ox = _mm_set1_ps(ray.origin.x[0]);
    r.oy = _mm_set1_ps(ray.origin.x[1]);
    r.oz = _mm_set1_ps(ray.origin.x[2]);
    r.dx = _mm_set1_ps(ray.unit_dir.x[0]);
    r.dy = _mm_set1_ps(ray.unit_dir.x[1]);
    r.dz = _mm_set1_ps(ray.unit_dir.x[2]);
    r.rx = _mm_set1_ps(ray.recip_unit_dir.x[0]);
    r.ry = _mm_set1_ps(ray.recip_unit_dir.x[1]);
    r.rz = _mm_set1_ps(ray.recip_unit_dir.x[2]);
    r.min_t = _mm_set1_ps(ray.min_t);

    const BVHNode* node_array = nodes.data();
    const IntersectTri* tris = intersectTris.data();
    const uint32_t* leaf_indices = leafTriIndices.data();
    float best = max_t;
    int sp = 0;
    uint32_t current = 0;
    float lo = ray.min_t, hi = best;
    while (true)
    {
        const BVHNode& node = node_array[current];
        const bool leaf0 = (node.flags & 1) != 0, leaf1 = (node.flags & 2) != 0;
        // What each child needs next is asked for as soon as the node is read, so that memory
        // works while the boxes are tested: a leaf's first group, or an interior child's line and
        // the lines after it (see BLOCK_NODES).
        auto prefetchChild = [&](bool leaf, uint32_t child, uint32_t num_groups) {
            if (leaf)
            {
                if (num_groups > 0)
                    prefetchGroup(tris + child, leaf_indices + child);
            }
            else
            {
                prefetchNodeLines(reinterpret_cast<uintptr_t>(node_array + child));
            }
        };
        prefetchChild(leaf0, node.child0, node.child0_num_groups);
        prefetchChild(leaf1, node.child1, node.child1_num_groups);

        const __m128 xt = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(node.x_bounds), r.ox), r.rx);
        const __m128 yt = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(node.y_bounds), r.oy), r.ry);
        const __m128 zt = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(node.z_bounds), r.oz), r.rz);
        const __m128 xs = _mm_shuffle_ps(xt, xt, _MM_SHUFFLE(2, 3, 0, 1));
        const __m128 ys = _mm_shuffle_ps(yt, yt, _MM_SHUFFLE(2, 3, 0, 1));
        const __m128 zs = _mm_shuffle_ps(zt, zt, _MM_SHUFFLE(2, 3, 0, 1));
        const __m128 near =
            _mm_max_ps(_mm_max_ps(_mm_min_ps(xt, xs), _mm_min_ps(yt, ys)), _mm_min_ps(zt, zs));
        const __m128 entry = _mm_max_ps(near, _mm_set1_ps(lo));
        const __m128 exit = _mm_min_ps(
            _mm_min_ps(_mm_min_ps(_mm_max_ps(xt, xs), _mm_max_ps(yt, ys)), _mm_max_ps(zt, zs)),
            _mm_set1_ps(hi));
        const int mask = _mm_movemask_ps(_mm_cmpge_ps(exit, entry));
        const bool hit0 = (mask & 1) != 0, hit1 = (mask & 4) != 0;
        // Lane 0 holds child 0's values, lane 2 child 1's.
        const float en0 = _mm_cvtss_f32(entry), en1 = _mm_cvtss_f32(_mm_movehl_ps(entry, entry));
        const float ex0 = _mm_cvtss_f32(exit), ex1 = _mm_cvtss_f32(_mm_movehl_ps(exit, exit));

        // The node a pop will take is asked for before a leaf is intersected.
        auto prefetchNextPop = [&]() {
            if (sp > 0)
                prefetchLine(reinterpret_cast<uintptr_t>(node_array + stack[2 * (sp - 1)]));
        };
        // A pushed node keeps the distance at which the ray enters its box. Its children's boxes
        // lie inside it, so once the nearest hit is closer than that, none of them can be hit
        // and the pop skips the node without reading it.
        auto push = [&](uint32_t index, float near_t) {
            const float entry_t = std::max(near_t, ray.min_t);
            stack[2 * sp] = index;
            std::memcpy(&stack[2 * sp + 1], &entry_t, 4);
            ++sp;
        };
        bool descend = false;
        if (hit0 && hit1)
        {
            if (leaf0 && leaf1)
            {
                prefetchNextPop();
                intersectLeaf<ALL_HITS>(tris + node.child0, leaf_indices + node.child0,
                                        node.child0_num_groups, r, best, hitinfo_out, hits_out);
                intersectLeaf<ALL_HITS>(tris + node.child1, leaf_indices + node.child1,
                                        node.child1_num_groups, r, best, hitinfo_out, hits_out);
            }
            // After the leaf, the interior child is entered unless the leaf's hit lies before
            // it: then nothing inside it can be nearer. Inside, boxes beyond the leaf's hit are
            // passed over like those beyond the child's exit.
            else if (leaf0)
            {
                intersectLeaf<ALL_HITS>(tris + node.child0, leaf_indices + node.child0,
                                        node.child0_num_groups, r, best, hitinfo_out, hits_out);
                current = node.child1;
                lo = en1, hi = std::min(ex1, best);
                descend = !(en1 > best);
            }
            else if (leaf1)
            {
                intersectLeaf<ALL_HITS>(tris + node.child1, leaf_indices + node.child1,
                                        node.child1_num_groups, r, best, hitinfo_out, hits_out);
                current = node.child0;
                lo = en0, hi = std::min(ex0, best);
                descend = !(en0 > best);
            }
            else
            {
                const float ne0 = _mm_cvtss_f32(near);
                const float ne1 = _mm_cvtss_f32(_mm_movehl_ps(near, near));
                if (en1 < en0)
                {
                    push(node.child0, ne0);
                    current = node.child1;
                    lo = en1, hi = ex1;
                }
                else
                {
                    push(node.child1, ne1);
                    current = node.child0;
                    lo = en0, hi = ex0;
                }
                descend = true;
            }
        }
        else if (hit0)
        {
            if (leaf0)
            {
                prefetchNextPop();
                intersectLeaf<ALL_HITS>(tris + node.child0, leaf_indices + node.child0,
                                        node.child0_num_groups, r, best, hitinfo_out, hits_out);
            }
            else
            {
                current = node.child0;
                lo = en0, hi = ex0;
                descend = true;
            }
        }
        else if (hit1)
        {
            if (leaf1)
            {
                prefetchNextPop();
                intersectLeaf<ALL_HITS>(tris + node.child1, leaf_indices + node.child1,
                                        node.child1_num_groups, r, best, hitinfo_out, hits_out);
            }
            else
            {
                current = node.child1;
                lo = en1, hi = ex1;
                descend = true;
            }
        }

        if (!descend)
        {
            bool found = false;
            while (sp > 0)
            {
                --sp;
                float entry_t;
                std::memcpy(&entry_t, &stack[2 * sp + 1], 4);
                if (!(entry_t > best))
                {
                    current = stack[2 * sp];
                    found = true;
                    break;
                }
            }
            if (!found)
                break;
            lo = ray.min_t;
            hi = best;
        }
    }
    return best;
}

double BVH::traceRay(const Ray& ray, ThreadContext& thread_context, HitInfo& hitinfo_out,
                     double max_t) const
{
    const float max_t_f = (float)max_t;
    const float best = traverse<false>(ray, thread_context, max_t_f, &hitinfo_out, nullptr);
    return best < max_t_f ? (double)best : -1.0;
}

void BVH::getAllHits(const Ray& ray, ThreadContext& thread_context,
                     std::vector<DistanceHitInfo>& hits_out) const
{
    hits_out.clear();
    traverse<true>(ray, thread_context, std::numeric_limits<float>::max(), nullptr, &hits_out);
}

template <class LeafFunc>
void BVH::visitOverlappingLeaves(const AABBox& query, uint32_t* stack, LeafFunc& leaf_func) const
{
    int sp = 0;
    uint32_t current = 0;
    while (true)
    {
        const BVHNode& node = nodes[current];
        const bool hit0 = boxesOverlap(node, 0, query), hit1 = boxesOverlap(node, 1, query);
        const bool leaf0 = (node.flags & 1) != 0, leaf1 = (node.flags & 2) != 0;
        if (hit0 && leaf0)
            leaf_func(node.child0, node.child0_num_groups);
        if (hit1 && leaf1)
            leaf_func(node.child1, node.child1_num_groups);
        const bool go0 = hit0 && !leaf0, go1 = hit1 && !leaf1;
        if (go0 && go1)
        {
            stack[sp++] = node.child1;
            current = node.child0;
        }
        else if (go0)
            current = node.child0;
        else if (go1)
            current = node.child1;
        else
        {
            if (sp == 0)
                break;
            current = stack[--sp];
        }
    }
}

double BVH::sweepSphere(const Ray& ray, ThreadContext& thread_context, float radius, double max_t,
                        Vec4f& normal_out) const
{
    const Vec3 o = toVec3(ray.origin), d = toVec3(ray.unit_dir);
    const float R = radius, R2 = radius * radius;
    const float max_t_f = (float)max_t;
    float best = max_t_f;
    AABBox query;
    auto updateQuery = [&]() {
        const Vec3 end = add(o, mul(d, best));
        query = AABBox(Vec4f(std::min(o.x, end.x) - R, std::min(o.y, end.y) - R,
                             std::min(o.z, end.z) - R, 1.f),
                       Vec4f(std::max(o.x, end.x) + R, std::max(o.y, end.y) + R,
                             std::max(o.z, end.z) + R, 1.f));
    };
    updateQuery();

    auto leaf_func = [&](uint32_t start, uint32_t num_groups) {
        for (uint32_t k = 0; k < num_groups * 4; ++k)
        {
            const IntersectTri& tri = intersectTris[start + k];
            Vec3 v[3];
            triangleVertices(tri, v);
            const Vec3 e1 = {tri.e1[0], tri.e1[1], tri.e1[2]}, e2 = {tri.e2[0], tri.e2[1], tri.e2[2]};
            const Vec3 orient = cross(e1, e2);
            Vec3 n = normalise(orient);
            float h = dot(n, sub(o, v[0]));
            if (h < 0)
            {
                n = mul(n, -1.f);
                h = -h;
            }
            const float c = dot(d, n);
            if (!(c < 0))
                continue;
            const float t = (h - R) / -c;
            if (t > best)
                continue;
            const Vec3 contact = t <= 0 ? sub(o, mul(n, h)) : sub(add(o, mul(d, t)), mul(n, R));
            float candidate;
            Vec3 cand_normal;
            if (insideTriangle(contact, v, orient))
            {
                candidate = std::max(t, 0.f);
                cand_normal = n;
            }
            else
            {
                const Vec3 Q = closestBoundaryPoint(contact, v);
                const Vec3 w = sub(o, Q);
                const float kk = dot(w, w);
                if (kk <= R2)
                    candidate = 0;
                else
                {
                    const float b = dot(sub(Q, o), d);
                    if (b < 0 || R2 < kk - b * b)
                        continue;
                    candidate = b - std::sqrt(R2 - (kk - b * b));
                }
                cand_normal = normalise(sub(add(o, mul(d, candidate)), Q));
            }
            if (candidate >= 0 && candidate < best)
            {
                best = candidate;
                normal_out = Vec4f(cand_normal.x, cand_normal.y, cand_normal.z, 0.f);
            }
        }
        updateQuery();
    };
    visitOverlappingLeaves(query, stackFor(thread_context), leaf_func);
    return best < max_t_f ? (double)best : -1.0;
}

void BVH::collectSphereContacts(const Vec4f& sphere_centre, ThreadContext& thread_context,
                                std::vector<Vec4f>& contact_points_out, float radius) const
{
    const Vec3 C = toVec3(sphere_centre);
    const float R = radius;
    const AABBox query(Vec4f(C.x - R, C.y - R, C.z - R, 1.f), Vec4f(C.x + R, C.y + R, C.z + R, 1.f));
    auto leaf_func = [&](uint32_t start, uint32_t num_groups) {
        for (uint32_t k = 0; k < num_groups * 4; ++k)
        {
            const IntersectTri& tri = intersectTris[start + k];
            Vec3 v[3];
            triangleVertices(tri, v);
            const Vec3 orient =
                cross({tri.e1[0], tri.e1[1], tri.e1[2]}, {tri.e2[0], tri.e2[1], tri.e2[2]});
            const Vec3 n = normalise(orient);
            const float h = dot(n, sub(C, v[0]));
            if (!(std::fabs(h) <= R))
                continue;
            Vec3 contact = sub(C, mul(n, h));
            if (!insideTriangle(contact, v, orient))
                contact = closestBoundaryPoint(contact, v);
            const Vec3 w = sub(C, contact);
            if (!(dot(w, w) <= R * R))
                continue;
            if (!contact_points_out.empty())
            {
                const Vec4f& last = contact_points_out.back();
                if (last.x[0] == contact.x && last.x[1] == contact.y && last.x[2] == contact.z &&
                    last.x[3] == 1.f)
                    continue;
            }
            contact_points_out.push_back(Vec4f(contact.x, contact.y, contact.z, 1.f));
        }
    };
    visitOverlappingLeaves(query, stackFor(thread_context), leaf_func);
}

} // namespace js
