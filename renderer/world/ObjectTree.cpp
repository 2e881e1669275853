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

ObjectTree::ObjectTree() : root(0), stack_size(2) {}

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

    objectsToInsert.clear();
    objectsToInsert.shrink_to_fit();

    if (verbose)
        print_output.print("\tNum objects: " + std::to_string(n));
    print_output.print("Object tree build done. (Time Taken: " + timer.elapsedStringNPlaces(3) +
                       ")");
}

// Inlined into the walk: one call of nine arguments less per leaf reached.
__attribute__((always_inline)) inline void
ObjectTree::intersectLeaf(int32_t ref, const Ray& ray, ThreadContext& thread_context, double time,
                          HitInfo& scratch_hit, float& best, bool& found,
                          const Object*& object_out, HitInfo& hitinfo_out) const
{
    const uint32_t first = leafFirst(ref);
    const uint32_t count = leafCount(ref);
    for (uint32_t i = 0; i < count; ++i)
    {
        const Object* object = leafObjects[first + i];
        const float d = (float)object->traceRay(ray, thread_context, scratch_hit, best, time);
        if (d >= 0.f && d < best)
        {
            best = d;
            object_out = object;
            hitinfo_out = scratch_hit;
            found = true;
        }
    }
}

float ObjectTree::traceRay(const Ray& ray, ThreadContext& thread_context,
                           const Object*& object_out, HitInfo& hitinfo_out, float max_dist,
                           double time) const
{
    object_out = nullptr;
    std::vector<ObjectTreeStackEntry>& stack = thread_context.objectTreeData().stack;
    if (stack.size() < stack_size)
        stack.resize(stack_size); // only for trees deeper than the record's initial room

    const __m128 ox = _mm_set1_ps(ray.origin.x[0]);
    const __m128 oy = _mm_set1_ps(ray.origin.x[1]);
    const __m128 oz = _mm_set1_ps(ray.origin.x[2]);
    const __m128 rx = _mm_set1_ps(ray.recip_unit_dir.x[0]);
    const __m128 ry = _mm_set1_ps(ray.recip_unit_dir.x[1]);
    const __m128 rz = _mm_set1_ps(ray.recip_unit_dir.x[2]);
    // Per axis, chosen once: with a negative direction the maxima are the near planes. The
    // choice is a lane mask, so that a node visit takes no branch on it.
    // (Not greater than zero, so a NaN component swaps too.)
    const __m128 swap = _mm_cmpngt_ps(ray.recip_unit_dir.v, _mm_setzero_ps());
    const __m128 swap_x = _mm_shuffle_ps(swap, swap, _MM_SHUFFLE(0, 0, 0, 0));
    const __m128 swap_y = _mm_shuffle_ps(swap, swap, _MM_SHUFFLE(1, 1, 1, 1));
    const __m128 swap_z = _mm_shuffle_ps(swap, swap, _MM_SHUFFLE(2, 2, 2, 2));
    // Far-plane lanes are negated, so that entry and negated exit both come out of maxima.
    const __m128 sign = _mm_castsi128_ps(_mm_set_epi32((int)0x80000000, (int)0x80000000, 0, 0));
    const float min_t = ray.min_t;

    HitInfo scratch_hit;
    float best = max_dist;
    bool found = false;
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
                const __m128 xb = swapHalves(_mm_load_ps(node.x_bounds), swap_x);
                const __m128 yb = swapHalves(_mm_load_ps(node.y_bounds), swap_y);
                const __m128 zb = swapHalves(_mm_load_ps(node.z_bounds), swap_z);
                const __m128 tx = _mm_xor_ps(_mm_mul_ps(_mm_sub_ps(xb, ox), rx), sign);
                const __m128 ty = _mm_xor_ps(_mm_mul_ps(_mm_sub_ps(yb, oy), ry), sign);
                const __m128 tz = _mm_xor_ps(_mm_mul_ps(_mm_sub_ps(zb, oz), rz), sign);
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
