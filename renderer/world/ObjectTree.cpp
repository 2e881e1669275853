#include "renderer/world/ObjectTree.h"

#include "renderer/geometry/NonBinningBVHBuilder.h"
#include "renderer/base/ObjectTreePerThreadData.h"
#include "renderer/base/Ray.h"
#include "renderer/world/Object.h"
#include "renderer/base/ThreadContext.h"
#include "foundation/PrintOutput.h"
#include "foundation/TaskManager.h"
#include "foundation/Timer.h"

#include <algorithm>
#include <limits>
#include <smmintrin.h>
#include <string>

namespace
{
// The node's two halves (minima, maxima) exchanged where the mask is set.
inline __m128 swapHalves(__m128 v, __m128 mask)
{
    return _mm_blendv_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 2)), mask);
}
} // namespace

ObjectTree::ObjectTree() : root(0), num_listed(0), stack_size(2) {}

ObjectTree::~ObjectTree() {}

void ObjectTree::insertObject(const Object* object)
{
    // Cameras are never hit through the tree.
    if (object->isCameraObject())
        return;
    if (objectsToInsert.size() == objectsToInsert.capacity())
        objectsToInsert.reserve(std::max<size_t>(2 * objectsToInsert.capacity(),
                                                 objectsToInsert.size() + 1));
    objectsToInsert.push_back(object);
}

void ObjectTree::build(TaskManager& task_manager, PrintOutput& print_output, bool verbose)
{
    Timer timer;
    const size_t n = objectsToInsert.size();
    AlignedArray<AABBox, 32> boxes(n);
    for (size_t i = 0; i < n; ++i)
    {
        boxes[i] = objectsToInsert[i]->getWorldAABB();
        boxes[i].min.x[3] = 1.f;
        boxes[i].max.x[3] = 1.f;
    }

    NonBinningBVHBuilder builder(1, MAX_LEAF_OBJECTS, boxes.data(), (int)n, 100.f);
    AlignedArray<ResultNode, 64> result;
    builder.build(task_manager, print_output, verbose, result);
    const std::vector<uint32_t>& order = builder.getObjectOrder();

    leafObjects.resize(n);
    for (size_t i = 0; i < n; ++i)
        leafObjects[i] = objectsToInsert[order[i]];

    // The builder keeps every leaf within MAX_LEAF_OBJECTS (it halves leaves forced by its
    // depth limit), so the 5-bit count cannot overflow.
    auto reference = [&](const std::vector<int32_t>& node_number, int32_t r) -> int32_t {
        const ResultNode& node = result[(size_t)r];
        if (node.interior)
            return node_number[(size_t)r];
        return leafReference((uint32_t)node.left, (uint32_t)(node.right - node.left));
    };

    nodes.clear();
    if (result.size() == 1)
        root = reference({}, 0);
    else
    {
        std::vector<int32_t> node_number(result.size(), -1);
        int32_t count = 0;
        for (size_t i = 0; i < result.size(); ++i)
            if (result[i].interior)
                node_number[i] = count++;
        nodes.resize((size_t)count);
        for (size_t i = 0; i < result.size(); ++i)
        {
            const ResultNode& r = result[i];
            if (!r.interior)
                continue;
            const AABBox& a = result[(size_t)r.left].aabb;
            const AABBox& b = result[(size_t)r.right].aabb;
            ObjectTreeNode& out = nodes[(size_t)node_number[i]];
            float* bounds[3] = {out.x_bounds, out.y_bounds, out.z_bounds};
            for (int k = 0; k < 3; ++k)
            {
                bounds[k][0] = a.min.x[k];
                bounds[k][1] = b.min.x[k];
                bounds[k][2] = a.max.x[k];
                bounds[k][3] = b.max.x[k];
            }
            out.child0 = reference(node_number, r.left);
            out.child1 = reference(node_number, r.right);
        }
        root = 0;
    }
    // A walk pushes at most one entry per level below the root.
    stack_size = (size_t)builder.getMaxLeafDepth() + 2;

    num_listed = n <= MAX_LISTED_OBJECTS ? n : 0;
    const float inf = std::numeric_limits<float>::infinity();
    for (size_t i = 0; i < MAX_LISTED_OBJECTS; ++i)
        for (int k = 0; k < 3; ++k)
        {
            const bool used = i < num_listed;
            const AABBox box = used ? leafObjects[i]->getWorldAABB() : AABBox();
            listed_boxes.lo[k][i] = used ? box.min.x[k] : inf;
            listed_boxes.hi[k][i] = used ? box.max.x[k] : -inf;
        }

    objectsToInsert.clear();
    objectsToInsert.shrink_to_fit();

    if (verbose)
        print_output.print("\tNum objects: " + std::to_string(n));
    print_output.print("Object tree build done. (Time Taken: " + timer.elapsedStringNPlaces(3) +
                       ")");
}

namespace
{

// The object's hit when it is nearer than best.
__attribute__((always_inline)) inline void
takeIfNearer(const Object* object, const Ray& ray, ThreadContext& thread_context, double time,
             HitInfo& scratch_hit, float& best, bool& found, const Object*& object_out,
             HitInfo& hitinfo_out)
{
    const float d = (float)object->traceRay(ray, thread_context, scratch_hit, best, time);
    if (d >= 0.f && d < best)
    {
        best = d;
        object_out = object;
        hitinfo_out = scratch_hit;
        found = true;
    }
}

} // namespace

// Inlined into the walk: one call of nine arguments less per leaf reached.
__attribute__((always_inline)) inline void
ObjectTree::intersectLeaf(int32_t ref, const Ray& ray, ThreadContext& thread_context, double time,
                          HitInfo& scratch_hit, float& best, bool& found,
                          const Object*& object_out, HitInfo& hitinfo_out) const
{
    const uint32_t first = leafFirst(ref);
    const uint32_t count = leafCount(ref);
    for (uint32_t i = 0; i < count; ++i)
        takeIfNearer(leafObjects[first + i], ray, thread_context, time, scratch_hit, best, found,
                     object_out, hitinfo_out);
}

float ObjectTree::traceRay(const Ray& ray, ThreadContext& thread_context,
                           const Object*& object_out, HitInfo& hitinfo_out, float max_dist,
                           double time) const
{
    if (num_listed != 0)
        return traceListed(ray, thread_context, object_out, hitinfo_out, max_dist, time);
    object_out = nullptr;
    HitInfo scratch_hit;
    float best = max_dist;
    bool found = false;
    if (root < 0)
    {
        // A tree of one leaf: its objects, without a walk.
        intersectLeaf(root, ray, thread_context, time, scratch_hit, best, found, object_out,
                      hitinfo_out);
        return found ? best : -1.f;
    }

    std::vector<ObjectTreeStackEntry>& stack = thread_context.objectTreeData().stack;
    if (stack.size() < stack_size)
        stack.resize(stack_size); // only for trees deeper than the record's initial room

    // The node test's per-ray values, kept in memory: the objects' tests between node visits
    // would otherwise make the walk save and restore them around every call.
    struct alignas(16) NodeTestValues
    {
        __m128 ox, oy, oz, rx, ry, rz, swap_x, swap_y, swap_z;
    } c;
    c.ox = _mm_set1_ps(ray.origin.x[0]);
    c.oy = _mm_set1_ps(ray.origin.x[1]);
    c.oz = _mm_set1_ps(ray.origin.x[2]);
    c.rx = _mm_set1_ps(ray.recip_unit_dir.x[0]);
    c.ry = _mm_set1_ps(ray.recip_unit_dir.x[1]);
    c.rz = _mm_set1_ps(ray.recip_unit_dir.x[2]);
    // Per axis, chosen once: with a negative direction the maxima are the near planes. The
    // choice is a lane mask, so that a node visit takes no branch on it.
    // (Not greater than zero, so a NaN component swaps too.)
    const __m128 swap = _mm_cmpngt_ps(ray.recip_unit_dir.v, _mm_setzero_ps());
    c.swap_x = _mm_shuffle_ps(swap, swap, _MM_SHUFFLE(0, 0, 0, 0));
    c.swap_y = _mm_shuffle_ps(swap, swap, _MM_SHUFFLE(1, 1, 1, 1));
    c.swap_z = _mm_shuffle_ps(swap, swap, _MM_SHUFFLE(2, 2, 2, 2));
    // Seen by the compiler as reachable from the calls below, so that it reads the values
    // back from here after a call instead of keeping copies of its own.
    asm volatile("" : : "r"(&c) : "memory");
    const NodeTestValues& k = c;
    // Far-plane lanes are negated, so that entry and negated exit both come out of maxima.
    const __m128 sign = _mm_castsi128_ps(_mm_set_epi32((int)0x80000000, (int)0x80000000, 0, 0));
    const float min_t = ray.min_t;

    size_t top = 0;
    // The root is walked first without going through the stack: a push read back at once
    // would wait for the store to complete.
    float entry_dist = -std::numeric_limits<float>::infinity();
    int32_t next = (int32_t)root;

    while (true)
    {
        int32_t ref = next;
        if (!(entry_dist > best))
        {
            while (ref >= 0)
            {
                const ObjectTreeNode& node = nodes[(size_t)ref];
                const __m128 xb = swapHalves(_mm_load_ps(node.x_bounds), k.swap_x);
                const __m128 yb = swapHalves(_mm_load_ps(node.y_bounds), k.swap_y);
                const __m128 zb = swapHalves(_mm_load_ps(node.z_bounds), k.swap_z);
                const __m128 tx = _mm_xor_ps(_mm_mul_ps(_mm_sub_ps(xb, k.ox), k.rx), sign);
                const __m128 ty = _mm_xor_ps(_mm_mul_ps(_mm_sub_ps(yb, k.oy), k.ry), sign);
                const __m128 tz = _mm_xor_ps(_mm_mul_ps(_mm_sub_ps(zb, k.oz), k.rz), sign);
                const __m128 limits = _mm_set_ps(-best, -best, min_t, min_t);
                // Lanes 0, 1: entry of child 0, 1; lanes 2, 3: minus their exit.
                const __m128 m = _mm_max_ps(_mm_max_ps(tx, ty), _mm_max_ps(tz, limits));
                alignas(16) float t[4];
                _mm_store_ps(t, m);
                const bool hit0 = t[0] <= -t[2];
                const bool hit1 = t[1] <= -t[3];
                if (hit0 && hit1)
                {
                    if (t[1] > t[0])
                    {
                        stack[top++] = ObjectTreeStackEntry{t[1], (uint32_t)node.child1};
                        ref = node.child0;
                    }
                    else
                    {
                        stack[top++] = ObjectTreeStackEntry{t[0], (uint32_t)node.child0};
                        ref = node.child1;
                    }
                }
                else if (hit0)
                    ref = node.child0;
                else if (hit1)
                    ref = node.child1;
                else
                    break;
            }
            if (ref < 0)
                intersectLeaf(ref, ray, thread_context, time, scratch_hit, best, found,
                              object_out, hitinfo_out);
        }
        if (top == 0)
            break;
        --top;
        entry_dist = stack[top].entry_dist;
        next = (int32_t)stack[top].node;
    }
    return found ? best : -1.f;
}

// The node test of the walk on four boxes at once, lane for lane the same operations; then the
// objects of the boxes met, nearest entry first and of equal entries the later one first, as a
// node of the walk takes its children, until the next entry lies beyond the nearest hit.
float ObjectTree::traceListed(const Ray& ray, ThreadContext& thread_context,
                              const Object*& object_out, HitInfo& hitinfo_out, float max_dist,
                              double time) const
{
    object_out = nullptr;
    const __m128 swap = _mm_cmpngt_ps(ray.recip_unit_dir.v, _mm_setzero_ps());
    const __m128 sign = _mm_castsi128_ps(_mm_set1_epi32((int)0x80000000));
    const __m128 swaps[3] = {_mm_shuffle_ps(swap, swap, _MM_SHUFFLE(0, 0, 0, 0)),
                             _mm_shuffle_ps(swap, swap, _MM_SHUFFLE(1, 1, 1, 1)),
                             _mm_shuffle_ps(swap, swap, _MM_SHUFFLE(2, 2, 2, 2))};
    // Per axis the near and the negated far distances of the four boxes.
    __m128 near[3], far[3];
    for (int k = 0; k < 3; ++k)
    {
        const __m128 lo = _mm_load_ps(listed_boxes.lo[k]);
        const __m128 hi = _mm_load_ps(listed_boxes.hi[k]);
        const __m128 o = _mm_set1_ps(ray.origin.x[k]);
        const __m128 r = _mm_set1_ps(ray.recip_unit_dir.x[k]);
        near[k] = _mm_mul_ps(_mm_sub_ps(_mm_blendv_ps(lo, hi, swaps[k]), o), r);
        far[k] = _mm_xor_ps(_mm_mul_ps(_mm_sub_ps(_mm_blendv_ps(hi, lo, swaps[k]), o), r), sign);
    }
    const __m128 entry =
        _mm_max_ps(_mm_max_ps(near[0], near[1]), _mm_max_ps(near[2], _mm_set1_ps(ray.min_t)));
    const __m128 neg_exit =
        _mm_max_ps(_mm_max_ps(far[0], far[1]), _mm_max_ps(far[2], _mm_set1_ps(-max_dist)));
    alignas(16) float entries[MAX_LISTED_OBJECTS];
    _mm_store_ps(entries, entry);
    int mask = _mm_movemask_ps(_mm_cmple_ps(entry, _mm_xor_ps(neg_exit, sign))) &
               ((1 << num_listed) - 1);
    HitInfo scratch_hit;
    float best = max_dist;
    bool found = false;
    while (mask != 0)
    {
        int i = 31 - __builtin_clz((unsigned)mask);
        for (int rest = mask & ~(1 << i); rest != 0; rest &= rest - 1)
        {
            const int k = __builtin_ctz((unsigned)rest);
            if (entries[k] < entries[i])
                i = k;
        }
        mask &= ~(1 << i);
        if (entries[i] > best)
            break;
        takeIfNearer(leafObjects[(size_t)i], ray, thread_context, time, scratch_hit, best, found,
                     object_out, hitinfo_out);
    }
    return found ? best : -1.f;
}
