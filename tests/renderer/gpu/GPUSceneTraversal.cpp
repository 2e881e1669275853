/*
 * Finds a ray's nearest triangle by reading the uploaded byte records directly. The same walk runs
 * at two levels: over the object hierarchy, whose leaves list mesh objects, and, for each of
 * those, over its mesh hierarchy with the ray moved to object space. Both levels share one nearest
 * distance, so a hit in one mesh object shortens the search in the next. Stack depths are gathered
 * in a process-wide record that outlives the single trace.
 */
#include "tests/renderer/gpu/GPUSceneTraversal.h"

#include "renderer/gpu/OpenCLSceneData.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace GPUSceneTraversal
{
namespace
{
// Reads the records field by field at their byte offsets, as the kernels declare them.
template <class T> T at(const unsigned char* bytes, size_t offset)
{
    // Copying avoids alignment and aliasing trouble, as the records are plain bytes.
    T value;
    std::memcpy(&value, bytes + offset, sizeof(T));
    return value;
}

const unsigned char* node(const OpenCLSceneData& scene, uint32_t i)
{
    return scene.bvh_nodes[i].bytes;
}

// Slab test of the box (min x, max x, min y, max y, min z, max z) at byte offset of a node.
bool hitsBox(const unsigned char* n, size_t offset, const float o[3], const float inv_d[3],
             float min_t, float max_t)
{
    // The interval starts as the ray's own range and shrinks axis by axis. With lo 1, hi 3, origin
    // 0 and direction 2, the inverse is 0.5 and the axis allows t from 0.5 to 1.5.
    float t0 = min_t, t1 = max_t;
    for (int a = 0; a < 3; ++a)
    {
        const float lo = at<float>(n, offset + 8 * a), hi = at<float>(n, offset + 8 * a + 4);
        float ta = (lo - o[a]) * inv_d[a], tb = (hi - o[a]) * inv_d[a];
        // A negative direction meets the high plane first, so the two distances change places.
        if (ta > tb)
            std::swap(ta, tb);
        // NaN (0 * inf on a slab plane) keeps the bound.
        t0 = ta > t0 ? ta : t0;
        t1 = tb < t1 ? tb : t1;
    }
    // Equality counts as a hit, so flat boxes of zero thickness are still entered.
    return t0 <= t1;
}

struct LeafRef
{
    bool leaf;
    uint32_t value; // node index, or first element
    uint32_t count;
};
LeafRef decode(uint32_t ref)
{
    // The top bit marks a leaf, the low five bits hold its count (at most 31) and the 26 bits
    // between hold the first element. 0x80000043 leaves 67 without the top bit, which gives first
    // element 2 and count 3.
    if (ref & 0x80000000u)
        return {true, (ref & 0x7fffffffu) >> 5, ref & 31u};
    return {false, ref, 0};
}

// Visits the leaves of the hierarchy from root whose boxes the ray reaches, with the nearest
// distance found so far narrowing the search; stack_max gets the deepest stack used.
template <class LeafFn>
void walk(const OpenCLSceneData& scene, uint32_t root, const float o[3], const float d[3],
          float min_t, const float& max_t, uint32_t& stack_max, LeafFn leaf_fn)
{
    // A zero component gives an infinity, which hitsBox handles: between the slab planes the axis
    // sets no limit, outside them the box is missed.
    float inv_d[3];
    for (int a = 0; a < 3; ++a)
        inv_d[a] = 1.f / d[a];
    std::vector<uint32_t> stack;
    // The root's own box is not tested, and the root may itself be a leaf.
    uint32_t ref = root;
    for (;;)
    {
        const LeafRef r = decode(ref);
        if (r.leaf)
            leaf_fn(r.value, r.count);
        else
        {
            // A node holds its children's boxes, left at byte 0 and right at 24, followed by the
            // two references at 48 and 52.
            const unsigned char* n = node(scene, r.value);
            const bool left = hitsBox(n, 0, o, inv_d, min_t, max_t);
            const bool right = hitsBox(n, 24, o, inv_d, min_t, max_t);
            const uint32_t lref = at<uint32_t>(n, 48), rref = at<uint32_t>(n, 52);
            if (left && right)
            {
                // The left child is taken first whatever the ray's direction. The depth is
                // measured right after the push, the only place where the stack grows.
                stack.push_back(rref);
                stack_max = std::max(stack_max, static_cast<uint32_t>(stack.size()));
                ref = lref;
                continue;
            }
            if (left || right)
            {
                ref = left ? lref : rref;
                continue;
            }
        }
        if (stack.empty())
            return;
        // A popped node is not tested again, even if max_t has dropped since; that costs extra
        // visits but cannot change the hit, as triangles are checked against the current distance.
        ref = stack.back();
        stack.pop_back();
    }
}

// Moller-Trumbore over a 48-byte triangle record (v0, canonical, e1, opaque, e2, word).
bool hitsTriangle(const unsigned char* tri, const float o[3], const float d[3], float min_t,
                  float max_t, float& t_out)
{
    float v0[3], e1[3], e2[3];
    for (int a = 0; a < 3; ++a)
    {
        v0[a] = at<float>(tri, 4 * a);
        e1[a] = at<float>(tri, 16 + 4 * a);
        e2[a] = at<float>(tri, 32 + 4 * a);
    }
    // The products are formed in double precision from the float record, which keeps rounding
    // small near edges.
    const double p[3] = {double(d[1]) * e2[2] - double(d[2]) * e2[1],
                         double(d[2]) * e2[0] - double(d[0]) * e2[2],
                         double(d[0]) * e2[1] - double(d[1]) * e2[0]};
    // Zero means the ray is parallel to the triangle or the triangle is degenerate. Either sign
    // passes, so both faces can be hit.
    const double det = e1[0] * p[0] + e1[1] * p[1] + e1[2] * p[2];
    if (det == 0.0)
        return false;
    const double inv = 1.0 / det;
    const double s[3] = {double(o[0]) - v0[0], double(o[1]) - v0[1], double(o[2]) - v0[2]};
    const double u = (s[0] * p[0] + s[1] * p[1] + s[2] * p[2]) * inv;
    if (u < 0.0 || u > 1.0)
        return false;
    const double q[3] = {s[1] * e1[2] - s[2] * e1[1], s[2] * e1[0] - s[0] * e1[2],
                         s[0] * e1[1] - s[1] * e1[0]};
    const double v = (d[0] * q[0] + d[1] * q[1] + d[2] * q[2]) * inv;
    if (v < 0.0 || u + v > 1.0)
        return false;
    const double t = (e2[0] * q[0] + e2[1] * q[1] + e2[2] * q[2]) * inv;
    // Both ends are excluded, and the negated form also rejects NaN.
    if (!(t > min_t && t < max_t))
        return false;
    t_out = static_cast<float>(t);
    return true;
}
} // namespace

StackUse& stackUse()
{
    // Maxima build up over all traces; a caller who wants the figures for one trace resets the
    // record first.
    static StackUse use;
    return use;
}

Hit trace(const OpenCLSceneData& scene, const float origin[3], const float dir[3], float min_t,
          float max_t)
{
    Hit best;
    if (scene.mesh_objects.size() == 0)
        return best;
    // walk holds this by reference, so lowering it in the triangle callback narrows both walks at
    // once.
    float nearest = max_t;
    StackUse& use = stackUse();
    walk(scene, static_cast<uint32_t>(scene.object_root_node_index), origin, dir, min_t, nearest,
         use.object_stack, [&](uint32_t first, uint32_t count) {
             for (uint32_t m = first; m < first + count; ++m)
             {
                 const unsigned char* mo = scene.mesh_objects[m].bytes;
                 // World to object: column by column, element (r, c) at float 4c + r.
                 float o[3], d[3];
                 for (int r = 0; r < 3; ++r)
                 {
                     // The translation is the fourth column, floats 12 to 14, and applies to the
                     // origin only. The direction is not normalised again, so t means the same in
                     // object and world space and distances from different objects can be
                     // compared.
                     o[r] = at<float>(mo, 4 * (12 + r));
                     d[r] = 0.f;
                     for (int c = 0; c < 3; ++c)
                     {
                         const float e = at<float>(mo, 4 * (4 * c + r));
                         o[r] += e * origin[c];
                         d[r] += e * dir[c];
                     }
                 }
                 const uint32_t mesh_root = at<uint32_t>(mo, 128);
                 const uint32_t first_slot = at<uint32_t>(mo, 144);
                 walk(scene, mesh_root, o, d, min_t, nearest, use.mesh_stack,
                      [&](uint32_t slot0, uint32_t n) {
                          for (uint32_t s = slot0; s < slot0 + n; ++s)
                          {
                              const unsigned char* tri = scene.triangles[s].bytes;
                              float t;
                              if (!hitsTriangle(tri, o, d, min_t, nearest, t))
                                  continue;
                              nearest = t;
                              best.hit = true;
                              best.t = t;
                              best.mesh_object = m;
                              best.slot = s;
                              best.canonical = at<uint32_t>(tri, 12);
                              // With canonical 12 and first slot 10 this gives mesh slot 2.
                              best.mesh_triangle = best.canonical - first_slot;
                              best.opaque = at<uint32_t>(tri, 28);
                              best.material_word = at<uint32_t>(tri, 44);
                          }
                      });
             }
         });
    return best;
}
} // namespace GPUSceneTraversal
