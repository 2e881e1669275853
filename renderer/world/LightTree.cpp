#include "renderer/world/LightTree.h"
#include "renderer/world/LightTreeLanes.h"

#include "renderer/geometry/NonBinningBVHBuilder.h"
#include "renderer/base/SampleSource.h"
#include "foundation/TaskManager.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <immintrin.h>

namespace
{

const float FOUR_PI_SQUARED = 39.47842f;
const float TWO_PI = 6.2831855f;
const float HALF_PI = 1.5707964f;

// The lane of child j of a node with G groups in lane order: group j mod G, lane j div G, at
// 4 (j mod G) + j div G.
inline int laneOfChild(int j, int G) { return 4 * (j % G) + j / G; }
inline int childOfLane(int k, int G) { return (k & 3) * G + (k >> 2); }

bool isFiniteBox(const AABBox& b)
{
    for (int k = 0; k < 3; ++k)
        if (!std::isfinite(b.min.x[k]) || !std::isfinite(b.max.x[k]) || b.min.x[k] > b.max.x[k])
            return false;
    return true;
}

// The box of a lane: centre, half extents and bounding-sphere radius. A box of no size (a point,
// or one far from the origin that float cannot resolve) gets a radius of a millionth of its
// distance from the origin: it is seen under a tiny angle, with the radiance that makes its
// power count, instead of not at all.
struct LaneBox
{
    Vec4f centre;
    float half[3];
    float radius;
};

LaneBox laneBoxOf(const AABBox& b)
{
    LaneBox lb;
    float largest = 1.f;
    for (int k = 0; k < 3; ++k)
    {
        // Halves first, which cannot overflow (and round as the sum's half would).
        lb.centre.x[k] = b.min.x[k] / 2 + b.max.x[k] / 2;
        lb.half[k] = b.max.x[k] / 2 - b.min.x[k] / 2;
        largest = std::max(largest, std::fabs(lb.centre.x[k]));
    }
    lb.centre.x[3] = 1.f;
    const float dx = lb.centre.x[0] - b.min.x[0];
    const float dy = lb.centre.x[1] - b.min.x[1];
    const float dz = lb.centre.x[2] - b.min.x[2];
    lb.radius = std::max(std::sqrt(dx * dx + dy * dy + dz * dz), 1e-6f * largest);
    return lb;
}

// power / (4 pi^2 r^2), finite, and above 0 exactly when the power is.
float radianceOf(float power, float radius)
{
    if (!(power > 0.f))
        return 0.f;
    const float r = power / (FOUR_PI_SQUARED * radius * radius);
    return std::min(std::max(r, std::numeric_limits<float>::denorm_min()), FLT_MAX);
}

// Cones of directions in double: a unit axis and a half-angle, empty with a negative angle.
struct Cone
{
    double axis[3];
    double angle;
};

const double kPiD = 3.14159265358979323846;

// The smallest cone of this kind holding both.
Cone coneUnion(const Cone& a, const Cone& b)
{
    if (a.angle < 0.0)
        return b;
    if (b.angle < 0.0)
        return a;
    const double d = a.axis[0] * b.axis[0] + a.axis[1] * b.axis[1] + a.axis[2] * b.axis[2];
    const double between = std::acos(std::max(-1.0, std::min(1.0, d)));
    if (between + b.angle <= a.angle)
        return a;
    if (between + a.angle <= b.angle)
        return b;
    Cone c;
    c.angle = (a.angle + between + b.angle) / 2;
    if (c.angle >= kPiD)
    {
        c.angle = kPiD;
        std::copy(a.axis, a.axis + 3, c.axis);
        return c;
    }
    // Turn a's axis towards b's by the angle the new cone's edge moves past a's.
    const double turn = c.angle - a.angle;
    double u[3], len = 0.0;
    for (int k = 0; k < 3; ++k)
    {
        u[k] = b.axis[k] - d * a.axis[k];
        len += u[k] * u[k];
    }
    len = std::sqrt(len);
    if (!(len > 1e-12))
    {
        // Opposite axes: any perpendicular will do; the cone then holds the whole sphere.
        c.angle = kPiD;
        std::copy(a.axis, a.axis + 3, c.axis);
        return c;
    }
    double n = 0.0;
    for (int k = 0; k < 3; ++k)
    {
        c.axis[k] = a.axis[k] * std::cos(turn) + (u[k] / len) * std::sin(turn);
        n += c.axis[k] * c.axis[k];
    }
    n = std::sqrt(n);
    for (double& x : c.axis)
        x /= n;
    return c;
}

// A lane's facing data from what lies below it. A cluster's cone is widened by 1e-5 radians for
// its axis's rounding to float.
void setFacing(LightTreeNodeGroup& g, int lane, const LaneBox& box, bool any_two_sided,
               bool any_one_sided, const double axis[3], double angle, bool emitter)
{
    g.halfX[lane] = box.half[0];
    g.halfY[lane] = box.half[1];
    g.halfZ[lane] = box.half[2];
    g.coneX[lane] = any_one_sided ? (float)axis[0] : 0.f;
    g.coneY[lane] = any_one_sided ? (float)axis[1] : 0.f;
    g.coneZ[lane] = any_one_sided ? (float)axis[2] : 1.f;
    const double theta = emitter || !any_one_sided ? 0.0 : std::min(angle + 1e-5, kPiD);
    // The chord between the axis and the cone's edge.
    g.coneChord[lane] = (float)(2.0 * std::sin(theta / 2) * (1.0 + 1e-6));
    const float inf = std::numeric_limits<float>::infinity();
    const float depth = std::fabs(g.coneX[lane]) * box.half[0] +
                        std::fabs(g.coneY[lane]) * box.half[1] +
                        std::fabs(g.coneZ[lane]) * box.half[2];
    g.coneDepth[lane] = !any_one_sided || any_two_sided ? inf : depth;
    g.anyTwoSided[lane] = any_two_sided ? 0xFFFFFFFFu : 0u;
    // Some ulps of the box's coordinates and radius, for their rounding here and in the
    // emitters' own lanes below.
    g.roundOff[lane] =
        emitter ? 0.f
                : 0x1p-18f * (std::fabs(box.centre.x[0]) + std::fabs(box.centre.x[1]) +
                              std::fabs(box.centre.x[2]) + box.half[0] + box.half[1] +
                              box.half[2] + box.radius);
}

void setLane(LightTreeNode& node, int j, const LaneBox& box, float radiance, bool has_dir,
             const Vec4f& dir)
{
    const int G = node.numGroups;
    LightTreeNodeGroup& g = node.groups[j % G];
    const int lane = j / G;
    g.centreX[lane] = box.centre.x[0];
    g.centreY[lane] = box.centre.x[1];
    g.centreZ[lane] = box.centre.x[2];
    g.dirX[lane] = has_dir ? dir.x[0] : 0.f;
    g.dirY[lane] = has_dir ? dir.x[1] : 0.f;
    g.dirZ[lane] = has_dir ? dir.x[2] : 0.f;
    g.dirMask[lane] = has_dir ? 0xFFFFFFFFu : 0u;
    g.radius[lane] = box.radius;
    g.radiance[lane] = radiance;
}

// A node with G groups whose lanes are all empty (importance 0).
void initNode(LightTreeNode& node, int num_children, int32_t is_leaf, int32_t parent,
              int32_t slot)
{
    std::memset(static_cast<void*>(&node), 0, sizeof(LightTreeNode));
    node.numGroups = (num_children + 3) / 4;
    node.isLeaf = is_leaf;
    node.parent = parent;
    node.slotInParent = slot;
    for (int j = 0; j < LightTreeNode::MAX_CHILDREN; ++j)
        node.children[j] = LightTreeNode::EMPTY_CHILD;
    for (int g = 0; g < LightTreeNode::MAX_GROUPS; ++g)
        for (int l = 0; l < 4; ++l)
        {
            LightTreeNodeGroup& grp = node.groups[g];
            grp.radius[l] = 1.f;
            grp.coneZ[l] = 1.f;
            grp.coneDepth[l] = std::numeric_limits<float>::infinity();
        }
}

// Whether the emitter emits from one side only, with its unit normal in double (0 otherwise).
bool unitNormalOf(const LightTreeEmitter& em, double axis[3])
{
    double len = 0.0;
    for (int k = 0; k < 3; ++k)
    {
        axis[k] = em.normal.x[k];
        len += axis[k] * axis[k];
    }
    len = std::sqrt(len);
    const bool one_sided = em.has_normal && len > 0.0 && std::isfinite(len);
    for (int k = 0; k < 3; ++k)
        axis[k] = one_sided ? axis[k] / len : 0.0;
    return one_sided;
}

bool sameDirection(const Vec4f& a, const Vec4f& b)
{
    for (int k = 0; k < 4; ++k)
        if (!(std::fabs(a.x[k] - b.x[k]) <= 1e-5f)) // a NaN difference counts as unequal
            return false;
    return true;
}

} // namespace

LightTree::LightTree() : wide_lanes(wideLanesAvailable())
{
    LightTreeNode root;
    initNode(root, 0, 1, -1, -1);
    nodes.push_back(root);
    directed.assign(1, 0);
    witness_base.assign(1, -1);
}

void LightTree::build(TaskManager& task_manager, const std::vector<LightTreeEmitter>& emitters,
                      PrintOutput& print_output)
{
    nodes.clear();
    witnesses.clear();
    witness_base.clear();
    locations.assign(emitters.size(), LightTreeLocation{-1, -1});

    // Emitters that cannot be placed or weighed stay out of the tree.
    std::vector<uint32_t> emitter_of_object;
    for (size_t i = 0; i < emitters.size(); ++i)
        if (isFiniteBox(emitters[i].world_aabb) && std::isfinite(emitters[i].power) &&
            emitters[i].power >= 0.f)
            emitter_of_object.push_back((uint32_t)i);

    AlignedArray<AABBox, 32> boxes(emitter_of_object.size());
    for (size_t i = 0; i < emitter_of_object.size(); ++i)
    {
        boxes[i] = emitters[emitter_of_object[i]].world_aabb;
        boxes[i].min.x[3] = 1.f;
        boxes[i].max.x[3] = 1.f;
    }

    NonBinningBVHBuilder builder(LightTreeNode::MAX_CHILDREN, LightTreeNode::MAX_CHILDREN,
                                 boxes.data(), (int)boxes.size(), 100.f);
    AlignedArray<ResultNode, 64> result_nodes;
    builder.build(task_manager, print_output, true, result_nodes);

    NodeSummary summary;
    buildNode(result_nodes, builder.getObjectOrder(), emitter_of_object, emitters, -1, -1, 0,
              summary);

    directed.assign(nodes.size(), 0);
    for (size_t i = 0; i < nodes.size(); ++i)
        for (int g = 0; g < nodes[i].numGroups; ++g)
            for (int l = 0; l < 4; ++l)
                if (nodes[i].groups[g].dirMask[l] != 0u)
                    directed[i] = 1;

    only_emitter = -1;
    if (nodes.size() == 1 && nodes[0].isLeaf && nodes[0].numGroups == 1)
    {
        int filled = 0;
        for (int c = 0; c < 4; ++c)
            filled += nodes[0].children[c] != LightTreeNode::EMPTY_CHILD;
        if (filled == 1 && nodes[0].children[0] != LightTreeNode::EMPTY_CHILD)
            only_emitter = nodes[0].children[0];
    }
}

int32_t LightTree::buildNode(const AlignedArray<ResultNode, 64>& result_nodes,
                             const std::vector<uint32_t>& object_order,
                             const std::vector<uint32_t>& emitter_of_object,
                             const std::vector<LightTreeEmitter>& emitters, int32_t parent,
                             int32_t slot, int32_t result_index, NodeSummary& summary_out)
{
    const int32_t index = (int32_t)nodes.size();
    nodes.push_back(LightTreeNode());
    witness_base.push_back(-1);
    const ResultNode& c = result_nodes[(size_t)result_index];

    bool all_dir = true;
    Vec4f first_dir(0, 0, 0, 0);
    float power = 0.f;
    bool any_two_sided = false, any_one_sided = false;
    Cone cone{{0.0, 0.0, 1.0}, -1.0};
    auto accumulate = [&](int j, bool has_dir, const Vec4f& dir, float child_power) {
        if (j == 0)
            first_dir = dir;
        all_dir = all_dir && has_dir && sameDirection(dir, first_dir);
        power += child_power;
    };
    // What the facing test of this node's lane in its parent needs, over the children with
    // power.
    auto accumulateFacing = [&](float child_power, bool two_sided, bool one_sided,
                                const Cone& child_cone) {
        if (!(child_power > 0.f))
            return;
        any_two_sided = any_two_sided || two_sided;
        if (one_sided)
        {
            any_one_sided = true;
            cone = coneUnion(cone, child_cone);
        }
    };

    // The emitters with power farthest out in each direction, of each kind.
    int32_t extremes[2][6];
    float farthest[2][6];
    for (int kind = 0; kind < 2; ++kind)
        for (int d = 0; d < 6; ++d)
        {
            extremes[kind][d] = -1;
            farthest[kind][d] = -std::numeric_limits<float>::infinity();
        }
    auto accumulateExtremes = [&](int32_t e, bool two_sided) {
        if (e < 0)
            return;
        const LaneBox box = laneBoxOf(emitters[(size_t)e].world_aabb);
        const int kind = two_sided ? 0 : 1;
        for (int d = 0; d < 6; ++d)
        {
            const float out = d % 2 == 0 ? box.centre.x[d / 2] : -box.centre.x[d / 2];
            if (extremes[kind][d] < 0 || out > farthest[kind][d])
            {
                extremes[kind][d] = e;
                farthest[kind][d] = out;
            }
        }
    };

    if (c.interior)
    {
        // The breadth-first frontier below c, up to 32 result nodes.
        std::vector<int32_t> collected;
        std::deque<int32_t> queue{result_index};
        while (!queue.empty())
        {
            const int32_t item = queue.front();
            queue.pop_front();
            const ResultNode& r = result_nodes[(size_t)item];
            if (r.interior)
            {
                queue.push_back(r.left);
                queue.push_back(r.right);
                if (queue.size() + collected.size() == (size_t)LightTreeNode::MAX_CHILDREN)
                    break;
            }
            else
                collected.push_back(item);
        }
        collected.insert(collected.end(), queue.begin(), queue.end());

        const int num_children = (int)collected.size();
        initNode(nodes[(size_t)index], num_children, 0, parent, slot);
        const size_t base = witnesses.size();
        witness_base[(size_t)index] = (int32_t)base;
        witnesses.resize(base + 6, WitnessLanes());
        for (int j = 0; j < num_children; ++j)
        {
            const LaneBox box = laneBoxOf(result_nodes[(size_t)collected[(size_t)j]].aabb);
            NodeSummary child;
            const int32_t child_index = buildNode(result_nodes, object_order, emitter_of_object,
                                                  emitters, index, j, collected[(size_t)j], child);
            LightTreeNode& node = nodes[(size_t)index]; // the array may have moved
            node.children[j] = child_index;
            setLane(node, j, box, radianceOf(child.power, box.radius), child.has_dir, child.dir);
            setFacing(node.groups[j % node.numGroups], j / node.numGroups, box,
                      child.any_two_sided, child.any_one_sided, child.cone_axis, child.cone_angle,
                      false);
            accumulate(j, child.has_dir, child.dir, child.power);
            Cone child_cone;
            std::copy(child.cone_axis, child.cone_axis + 3, child_cone.axis);
            child_cone.angle = child.cone_angle;
            accumulateFacing(child.power, child.any_two_sided, child.any_one_sided, child_cone);
            const int k = laneOfChild(j, node.numGroups);
            for (int d = 0; d < 6; ++d)
            {
                accumulateExtremes(child.extreme_two_sided[d], true);
                accumulateExtremes(child.extreme_one_sided[d], false);
                // One that emits both ways where there is one: it faces every point.
                const bool two = child.extreme_two_sided[d] >= 0;
                const int32_t e = two ? child.extreme_two_sided[d] : child.extreme_one_sided[d];
                WitnessLanes& w = witnesses[base + (size_t)d];
                if (e < 0)
                    continue;
                w.valid |= 1u << k;
                if (two)
                    w.twoSided |= 1u << k;
                const LaneBox emitter_box = laneBoxOf(emitters[(size_t)e].world_aabb);
                double axis[3];
                unitNormalOf(emitters[(size_t)e], axis);
                w.centreX[k] = emitter_box.centre.x[0];
                w.centreY[k] = emitter_box.centre.x[1];
                w.centreZ[k] = emitter_box.centre.x[2];
                w.normalX[k] = (float)axis[0];
                w.normalY[k] = (float)axis[1];
                w.normalZ[k] = (float)axis[2];
            }
        }
    }
    else
    {
        const int num_children = c.right - c.left;
        LightTreeNode& node = nodes[(size_t)index];
        initNode(node, num_children, 1, parent, slot);
        for (int j = 0; j < num_children; ++j)
        {
            const uint32_t e = emitter_of_object[object_order[(size_t)(c.left + j)]];
            const LightTreeEmitter& em = emitters[e];
            const LaneBox box = laneBoxOf(em.world_aabb);
            node.children[j] = (int32_t)e;
            setLane(node, j, box, radianceOf(em.power, box.radius), em.has_normal, em.normal);
            // The emitter's own unit normal, in double.
            Cone normal{{0.0, 0.0, 0.0}, 0.0};
            const bool one_sided = unitNormalOf(em, normal.axis);
            const bool lit = em.power > 0.f;
            setFacing(node.groups[j % node.numGroups], j / node.numGroups, box,
                      lit && !one_sided, lit && one_sided, normal.axis, 0.0, true);
            accumulate(j, em.has_normal, em.normal, em.power);
            accumulateFacing(em.power, !one_sided, one_sided, normal);
            if (lit)
                accumulateExtremes((int32_t)e, !one_sided);
            locations[e] = LightTreeLocation{index, j};
        }
    }

    LightTreeNode& node = nodes[(size_t)index];
    for (int g = 0; g < node.numGroups; ++g)
        for (int l = 0; l < 4; ++l)
            if (node.groups[g].coneDepth[l] < std::numeric_limits<float>::infinity())
                node.oneSided = 1;

    summary_out.power = power;
    summary_out.has_dir = all_dir && nodes[(size_t)index].numGroups > 0;
    summary_out.dir = first_dir;
    summary_out.any_two_sided = any_two_sided;
    summary_out.any_one_sided = any_one_sided;
    std::copy(cone.axis, cone.axis + 3, summary_out.cone_axis);
    summary_out.cone_angle = std::max(cone.angle, 0.0);
    std::copy(extremes[0], extremes[0] + 6, summary_out.extreme_two_sided);
    std::copy(extremes[1], extremes[1] + 6, summary_out.extreme_one_sided);
    return index;
}

namespace
{

// The running sums over the children in child-number order at the end of each lane's children
// (lane l holds children l G to l G + G - 1): e_l = e_(l-1) + S_l over the four lane sums S, in
// lane order. The last is the node's total.
inline __m128 laneEnds(__m128 S)
{
    const __m128 e1 = _mm_add_ss(S, _mm_shuffle_ps(S, S, _MM_SHUFFLE(1, 1, 1, 1)));
    const __m128 e2 = _mm_add_ss(e1, _mm_movehl_ps(S, S));
    const __m128 e3 = _mm_add_ss(e2, _mm_shuffle_ps(S, S, _MM_SHUFFLE(3, 3, 3, 3)));
    return _mm_unpacklo_ps(_mm_unpacklo_ps(S, e2), _mm_unpacklo_ps(e1, e3));
}

inline float lastLane(__m128 v)
{
    return _mm_cvtss_f32(_mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3)));
}

inline float laneTotal(__m128 S) { return lastLane(laneEnds(S)); }

} // namespace

namespace lighttree
{

namespace
{

// What the tests that a lane's emitters can light the point (see LightTreeNodeGroup) take from
// the point and the node, four lanes at a time.
struct SideTerms4
{
    __m128 nax, nay, naz; // the magnitudes of the normal's components
    __m128 all_sides;     // all bits for a two-sided receiver, which sees both sides
    // The allowances for the rounding of a cluster's tests' float terms, relative to the
    // distance (bounded by the sum of the components' magnitudes); a leaf's tests are exact.
    __m128 eps_h, eps_f;
};

inline SideTerms4 sideTerms4(const Vec4f& normal, bool two_sided)
{
    const __m128 abs_mask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    SideTerms4 t;
    t.nax = _mm_and_ps(_mm_set1_ps(normal.x[0]), abs_mask);
    t.nay = _mm_and_ps(_mm_set1_ps(normal.x[1]), abs_mask);
    t.naz = _mm_and_ps(_mm_set1_ps(normal.x[2]), abs_mask);
    t.all_sides = _mm_castsi128_ps(_mm_set1_epi32(two_sided ? -1 : 0));
    t.eps_h = _mm_set1_ps(1e-5f);
    t.eps_f = _mm_set1_ps(1e-3f);
    return t;
}

// The lanes of a group whose emitters may light the point (may_out clear only where none can)
// and, in a cluster (Interior), those where some surely does (must_out). v is the centre less
// the point, nv its product with the normal and r the radius. With Facing the lanes' cones are
// tested, which only nodes with one-sided emitters need.
template <bool Facing, bool Interior>
inline void sideTests4(const LightTreeNodeGroup& grp, const SideTerms4& t, __m128 vx, __m128 vy,
                       __m128 vz, __m128 nv, __m128 r, __m128& may_out, __m128& must_out)
{
    const __m128 zero = _mm_setzero_ps();
    const __m128 abs_mask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    // The receiver's side: some of the box above its surface (n.v plus the box's extent along n
    // above 0), and all of it (n.v less the extent above 0).
    __m128 av = zero, round_off = zero;
    if (Interior)
    {
        av = _mm_add_ps(_mm_add_ps(_mm_and_ps(vx, abs_mask), _mm_and_ps(vy, abs_mask)),
                        _mm_and_ps(vz, abs_mask));
        round_off = _mm_load_ps(grp.roundOff);
    }
    const __m128 ext = _mm_add_ps(_mm_add_ps(_mm_mul_ps(t.nax, _mm_load_ps(grp.halfX)),
                                             _mm_mul_ps(t.nay, _mm_load_ps(grp.halfY))),
                                  _mm_mul_ps(t.naz, _mm_load_ps(grp.halfZ)));
    __m128 may, must = zero;
    if (Interior)
    {
        const __m128 slack_h = _mm_add_ps(round_off, _mm_mul_ps(t.eps_h, av));
        may = _mm_cmpgt_ps(_mm_add_ps(_mm_add_ps(nv, ext), slack_h), zero);
        must = _mm_or_ps(t.all_sides,
                         _mm_cmpgt_ps(_mm_sub_ps(_mm_sub_ps(nv, ext), slack_h), zero));
    }
    else
        may = _mm_cmpgt_ps(_mm_add_ps(nv, ext), zero);
    may = _mm_or_ps(t.all_sides, may);
    if (Facing)
    {
        // The emitters' side, by the box (extent e along the cone axis w, the cone's directions
        // within the chord k of w, distance d, radius r): some emitter can face the point only
        // where w.(c - p) is below e + k (d + r), and all face it where w.(p - c) exceeds that.
        // A lane where some emitter emits both ways faces the point in any case. At a leaf
        // (k = 0) this is the exact test of the emitter's plane through its box.
        const __m128 wv = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_load_ps(grp.coneX), vx),
                                                _mm_mul_ps(_mm_load_ps(grp.coneY), vy)),
                                     _mm_mul_ps(_mm_load_ps(grp.coneZ), vz));
        const __m128 depth = _mm_load_ps(grp.coneDepth);
        const __m128 two = _mm_castsi128_ps(_mm_load_si128((const __m128i*)grp.anyTwoSided));
        if (Interior)
        {
            const __m128 slack_f = _mm_add_ps(round_off, _mm_mul_ps(t.eps_f, av));
            const __m128 spread =
                _mm_add_ps(_mm_mul_ps(_mm_load_ps(grp.coneChord), _mm_add_ps(av, r)), slack_f);
            may = _mm_and_ps(may, _mm_or_ps(two, _mm_cmplt_ps(wv, _mm_add_ps(depth, spread))));
            must = _mm_and_ps(
                must,
                _mm_or_ps(two, _mm_cmpgt_ps(_mm_sub_ps(_mm_sub_ps(zero, wv), depth), spread)));
        }
        else
            may = _mm_and_ps(may, _mm_or_ps(two, _mm_cmplt_ps(wv, depth)));
    }
    // Only lanes with power light anything.
    may_out = _mm_and_ps(may, _mm_cmpgt_ps(_mm_load_ps(grp.radiance), zero));
    must_out = must;
}

// The evaluation described in LightTreeLanes.h, four lanes per instruction, returning the four
// lane sums (the running sums of the last group). Facing is set at nodes with one-sided
// emitters, Interior at nodes whose children are clusters.
template <bool Directed, bool Facing, bool Interior>
__m128 evalLanes4T(const LightTreeNode& node, const Vec4f& point, const Vec4f& normal,
                   bool two_sided, float* imp_out, float* run_out, uint32_t* open_out)
{
    const int G = node.numGroups;
    const __m128 px = _mm_set1_ps(point.x[0]);
    const __m128 py = _mm_set1_ps(point.x[1]);
    const __m128 pz = _mm_set1_ps(point.x[2]);
    const __m128 nx = _mm_set1_ps(normal.x[0]);
    const __m128 ny = _mm_set1_ps(normal.x[1]);
    const __m128 nz = _mm_set1_ps(normal.x[2]);
    const __m128 zero = _mm_setzero_ps();
    const __m128 one = _mm_set1_ps(1.f);
    const __m128 half_pi = _mm_set1_ps(HALF_PI);
    const __m128 tiny = _mm_set1_ps(FLT_MIN);
    const __m128 least = _mm_set1_ps(std::numeric_limits<float>::denorm_min());
    // Two-sided receivers take the cosine's magnitude; one-sided ones keep its sign.
    const __m128 cos_mask = _mm_castsi128_ps(_mm_set1_epi32(two_sided ? 0x7FFFFFFF : -1));
    const SideTerms4 terms = sideTerms4(normal, two_sided);
    uint32_t open = 0;
    __m128 sum = zero;
    for (int g = 0; g < G; ++g)
    {
        const LightTreeNodeGroup& grp = node.groups[g];
        const __m128 vx = _mm_sub_ps(_mm_load_ps(grp.centreX), px);
        const __m128 vy = _mm_sub_ps(_mm_load_ps(grp.centreY), py);
        const __m128 vz = _mm_sub_ps(_mm_load_ps(grp.centreZ), pz);
        const __m128 d2 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(vx, vx), _mm_mul_ps(vy, vy)),
                                     _mm_mul_ps(vz, vz));
        const __m128 k = _mm_rsqrt_ps(d2);
        // At the centre itself the direction terms have no direction: they use k = 0, which
        // relaxes them fully, as inside any bounding sphere.
        const __m128 k_dir = _mm_and_ps(k, _mm_cmpgt_ps(d2, zero));
        // min(r k, 1), with a NaN product (zero radius at zero distance) giving 1.
        const __m128 r = _mm_load_ps(grp.radius);
        const __m128 s = _mm_min_ps(_mm_mul_ps(r, k), one);
        const __m128 a = _mm_mul_ps(s, half_pi);

        const __m128 nv = _mm_add_ps(_mm_add_ps(_mm_mul_ps(nx, vx), _mm_mul_ps(ny, vy)),
                                     _mm_mul_ps(nz, vz));
        const __m128 c = _mm_and_ps(_mm_mul_ps(nv, k_dir), cos_mask);
        const __m128 N = _mm_min_ps(_mm_max_ps(_mm_add_ps(c, a), zero), one);

        __m128 may, must;
        sideTests4<Facing, Interior>(grp, terms, vx, vy, vz, nv, r, may, must);

        // 1 - sqrt(1 - s^2) written as s^2 / (1 + sqrt(1 - s^2)), which keeps its value for the
        // small angles of distant children instead of cancelling to 0.
        // The square root and the quotient come from the processor's estimates (relative error
        // below 4e-4 in all): the importance only steers the choice, sampling and densities
        // share this evaluation, and the estimates are quicker on the walk's critical path. The
        // root of a zero 1 - s^2 (inside the sphere) is 0 times a large finite estimate.
        const __m128 s2 = _mm_mul_ps(s, s);
        const __m128 t = _mm_sub_ps(one, s2);
        const __m128 root = _mm_mul_ps(t, _mm_rsqrt_ps(_mm_max_ps(t, tiny)));
        const __m128 solid = _mm_mul_ps(s2, _mm_rcp_ps(_mm_add_ps(one, root)));
        // The factors other than the solid angle are ready long before its square root and
        // quotient: multiplied first, they leave one product after the quotient.
        __m128 weight = _mm_mul_ps(N, _mm_load_ps(grp.radiance));
        if (Directed)
        {
            const __m128 dv = _mm_mul_ps(
                _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_load_ps(grp.dirX), vx),
                                      _mm_mul_ps(_mm_load_ps(grp.dirY), vy)),
                           _mm_mul_ps(_mm_load_ps(grp.dirZ), vz)),
                k_dir);
            const __m128 D_dir = _mm_min_ps(_mm_max_ps(_mm_sub_ps(a, dv), zero), one);
            const __m128 mask = _mm_castsi128_ps(_mm_load_si128((const __m128i*)grp.dirMask));
            const __m128 D = _mm_or_ps(_mm_and_ps(mask, D_dir), _mm_andnot_ps(mask, one));
            weight = _mm_mul_ps(weight, D);
        }
        // A lane that may light the point keeps at least the least float above 0 (where the
        // estimate of a lane lit at a grazing angle rounds to 0); one that cannot has 0.
        const __m128 imp = _mm_and_ps(may, _mm_max_ps(_mm_mul_ps(solid, weight), least));
        _mm_storeu_ps(imp_out + 4 * g, imp);
        sum = _mm_add_ps(sum, imp);
        _mm_storeu_ps(run_out + 4 * g, sum);
        if (Interior)
            open |= (uint32_t)_mm_movemask_ps(_mm_andnot_ps(must, may)) << (4 * g);
    }
    if (open_out != nullptr)
        *open_out = open;
    return sum;
}

// Whether some lane of the node surely lights the point (at a leaf, whether any does), with the
// tests alone; if not, the lanes left open. Stops at the first group with such a lane.
template <bool Facing, bool Interior>
bool probeLanes4T(const LightTreeNode& node, const Vec4f& point, const Vec4f& normal,
                  bool two_sided, uint32_t& open_out)
{
    const __m128 px = _mm_set1_ps(point.x[0]);
    const __m128 py = _mm_set1_ps(point.x[1]);
    const __m128 pz = _mm_set1_ps(point.x[2]);
    const __m128 nx = _mm_set1_ps(normal.x[0]);
    const __m128 ny = _mm_set1_ps(normal.x[1]);
    const __m128 nz = _mm_set1_ps(normal.x[2]);
    const SideTerms4 terms = sideTerms4(normal, two_sided);
    uint32_t open = 0;
    for (int g = 0; g < node.numGroups; ++g)
    {
        const LightTreeNodeGroup& grp = node.groups[g];
        const __m128 vx = _mm_sub_ps(_mm_load_ps(grp.centreX), px);
        const __m128 vy = _mm_sub_ps(_mm_load_ps(grp.centreY), py);
        const __m128 vz = _mm_sub_ps(_mm_load_ps(grp.centreZ), pz);
        const __m128 nv = _mm_add_ps(_mm_add_ps(_mm_mul_ps(nx, vx), _mm_mul_ps(ny, vy)),
                                     _mm_mul_ps(nz, vz));
        __m128 may, must;
        sideTests4<Facing, Interior>(grp, terms, vx, vy, vz, nv, _mm_load_ps(grp.radius), may,
                                     must);
        // A leaf's tests are exact: a lane that may light the point does.
        if (!Interior)
            must = may;
        if (_mm_movemask_ps(_mm_and_ps(may, must)) != 0)
            return true;
        open |= (uint32_t)_mm_movemask_ps(may) << (4 * g);
    }
    open_out = open;
    return false;
}

// Groups g and h as the low and high halves of one eight-lane vector.
VESTRA_WIDE_LANES inline __m256 loadPair(const float* g, const float* h)
{
    return _mm256_set_m128(_mm_load_ps(h), _mm_load_ps(g));
}

VESTRA_WIDE_LANES inline __m256 loadPair(const uint32_t* g, const uint32_t* h)
{
    return loadPair(reinterpret_cast<const float*>(g), reinterpret_cast<const float*>(h));
}

// SideTerms4 and sideTests4 for eight lanes: the same operations in the same order.
struct SideTerms8
{
    __m256 nax, nay, naz, all_sides, eps_h, eps_f;
};

VESTRA_WIDE_LANES inline SideTerms8 sideTerms8(const Vec4f& normal, bool two_sided)
{
    const __m256 abs_mask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    SideTerms8 t;
    t.nax = _mm256_and_ps(_mm256_set1_ps(normal.x[0]), abs_mask);
    t.nay = _mm256_and_ps(_mm256_set1_ps(normal.x[1]), abs_mask);
    t.naz = _mm256_and_ps(_mm256_set1_ps(normal.x[2]), abs_mask);
    t.all_sides = _mm256_castsi256_ps(_mm256_set1_epi32(two_sided ? -1 : 0));
    t.eps_h = _mm256_set1_ps(1e-5f);
    t.eps_f = _mm256_set1_ps(1e-3f);
    return t;
}

template <bool Facing, bool Interior>
VESTRA_WIDE_LANES inline void sideTests8(const LightTreeNodeGroup& g0,
                                         const LightTreeNodeGroup& g1, const SideTerms8& t,
                                         __m256 vx, __m256 vy, __m256 vz, __m256 nv, __m256 r,
                                         __m256& may_out, __m256& must_out)
{
    const __m256 zero = _mm256_setzero_ps();
    const __m256 abs_mask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    __m256 av = zero, round_off = zero;
    if (Interior)
    {
        av = _mm256_add_ps(
            _mm256_add_ps(_mm256_and_ps(vx, abs_mask), _mm256_and_ps(vy, abs_mask)),
            _mm256_and_ps(vz, abs_mask));
        round_off = loadPair(g0.roundOff, g1.roundOff);
    }
    const __m256 ext =
        _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(t.nax, loadPair(g0.halfX, g1.halfX)),
                                    _mm256_mul_ps(t.nay, loadPair(g0.halfY, g1.halfY))),
                      _mm256_mul_ps(t.naz, loadPair(g0.halfZ, g1.halfZ)));
    __m256 may, must = zero;
    if (Interior)
    {
        const __m256 slack_h = _mm256_add_ps(round_off, _mm256_mul_ps(t.eps_h, av));
        may = _mm256_cmp_ps(_mm256_add_ps(_mm256_add_ps(nv, ext), slack_h), zero, _CMP_GT_OQ);
        must = _mm256_or_ps(
            t.all_sides,
            _mm256_cmp_ps(_mm256_sub_ps(_mm256_sub_ps(nv, ext), slack_h), zero, _CMP_GT_OQ));
    }
    else
        may = _mm256_cmp_ps(_mm256_add_ps(nv, ext), zero, _CMP_GT_OQ);
    may = _mm256_or_ps(t.all_sides, may);
    if (Facing)
    {
        const __m256 wv =
            _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(loadPair(g0.coneX, g1.coneX), vx),
                                        _mm256_mul_ps(loadPair(g0.coneY, g1.coneY), vy)),
                          _mm256_mul_ps(loadPair(g0.coneZ, g1.coneZ), vz));
        const __m256 depth = loadPair(g0.coneDepth, g1.coneDepth);
        const __m256 two = loadPair(g0.anyTwoSided, g1.anyTwoSided);
        if (Interior)
        {
            const __m256 slack_f = _mm256_add_ps(round_off, _mm256_mul_ps(t.eps_f, av));
            const __m256 spread = _mm256_add_ps(
                _mm256_mul_ps(loadPair(g0.coneChord, g1.coneChord), _mm256_add_ps(av, r)),
                slack_f);
            may = _mm256_and_ps(
                may,
                _mm256_or_ps(two, _mm256_cmp_ps(wv, _mm256_add_ps(depth, spread), _CMP_LT_OQ)));
            must = _mm256_and_ps(
                must,
                _mm256_or_ps(two, _mm256_cmp_ps(_mm256_sub_ps(_mm256_sub_ps(zero, wv), depth),
                                                spread, _CMP_GT_OQ)));
        }
        else
            may = _mm256_and_ps(may, _mm256_or_ps(two, _mm256_cmp_ps(wv, depth, _CMP_LT_OQ)));
    }
    may_out = _mm256_and_ps(
        may, _mm256_cmp_ps(loadPair(g0.radiance, g1.radiance), zero, _CMP_GT_OQ));
    must_out = must;
}

// The four-lane evaluation above, two groups per instruction: the same operations in the same
// order on each lane (no fused multiply-adds), so every importance, running sum and total is the
// same to the last bit. An odd last group is paired with the unused group after it, whose lanes
// are empty; its importances are written but never added.
template <bool Directed, bool Facing, bool Interior>
VESTRA_WIDE_LANES __m128 evalLanes8T(const LightTreeNode& node, const Vec4f& point,
                                     const Vec4f& normal, bool two_sided, float* imp_out,
                                     float* run_out, uint32_t* open_out)
{
    const int G = node.numGroups;
    const __m256 px = _mm256_set1_ps(point.x[0]);
    const __m256 py = _mm256_set1_ps(point.x[1]);
    const __m256 pz = _mm256_set1_ps(point.x[2]);
    const __m256 nx = _mm256_set1_ps(normal.x[0]);
    const __m256 ny = _mm256_set1_ps(normal.x[1]);
    const __m256 nz = _mm256_set1_ps(normal.x[2]);
    const __m256 zero = _mm256_setzero_ps();
    const __m256 one = _mm256_set1_ps(1.f);
    const __m256 half_pi = _mm256_set1_ps(HALF_PI);
    const __m256 tiny = _mm256_set1_ps(FLT_MIN);
    const __m256 least = _mm256_set1_ps(std::numeric_limits<float>::denorm_min());
    const __m256 cos_mask = _mm256_castsi256_ps(_mm256_set1_epi32(two_sided ? 0x7FFFFFFF : -1));
    const SideTerms8 terms = sideTerms8(normal, two_sided);
    uint32_t open = 0;
    __m128 sum = _mm_setzero_ps();
    for (int g = 0; g < G; g += 2)
    {
        const LightTreeNodeGroup& g0 = node.groups[g];
        const LightTreeNodeGroup& g1 = node.groups[g + 1];
        const __m256 vx = _mm256_sub_ps(loadPair(g0.centreX, g1.centreX), px);
        const __m256 vy = _mm256_sub_ps(loadPair(g0.centreY, g1.centreY), py);
        const __m256 vz = _mm256_sub_ps(loadPair(g0.centreZ, g1.centreZ), pz);
        const __m256 d2 = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(vx, vx), _mm256_mul_ps(vy, vy)),
                                        _mm256_mul_ps(vz, vz));
        const __m256 k = _mm256_rsqrt_ps(d2);
        const __m256 k_dir = _mm256_and_ps(k, _mm256_cmp_ps(d2, zero, _CMP_GT_OQ));
        const __m256 r = loadPair(g0.radius, g1.radius);
        const __m256 s = _mm256_min_ps(_mm256_mul_ps(r, k), one);
        const __m256 a = _mm256_mul_ps(s, half_pi);

        const __m256 nv = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(nx, vx), _mm256_mul_ps(ny, vy)),
                                        _mm256_mul_ps(nz, vz));
        const __m256 c = _mm256_and_ps(_mm256_mul_ps(nv, k_dir), cos_mask);
        const __m256 N = _mm256_min_ps(_mm256_max_ps(_mm256_add_ps(c, a), zero), one);

        __m256 may, must;
        sideTests8<Facing, Interior>(g0, g1, terms, vx, vy, vz, nv, r, may, must);

        const __m256 s2 = _mm256_mul_ps(s, s);
        const __m256 t = _mm256_sub_ps(one, s2);
        const __m256 root = _mm256_mul_ps(t, _mm256_rsqrt_ps(_mm256_max_ps(t, tiny)));
        const __m256 solid = _mm256_mul_ps(s2, _mm256_rcp_ps(_mm256_add_ps(one, root)));
        __m256 weight = _mm256_mul_ps(N, loadPair(g0.radiance, g1.radiance));
        if (Directed)
        {
            const __m256 dv = _mm256_mul_ps(
                _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(loadPair(g0.dirX, g1.dirX), vx),
                                            _mm256_mul_ps(loadPair(g0.dirY, g1.dirY), vy)),
                              _mm256_mul_ps(loadPair(g0.dirZ, g1.dirZ), vz)),
                k_dir);
            const __m256 D_dir = _mm256_min_ps(_mm256_max_ps(_mm256_sub_ps(a, dv), zero), one);
            const __m256 mask = loadPair(g0.dirMask, g1.dirMask);
            const __m256 D = _mm256_or_ps(_mm256_and_ps(mask, D_dir), _mm256_andnot_ps(mask, one));
            weight = _mm256_mul_ps(weight, D);
        }
        const __m256 imp = _mm256_and_ps(may, _mm256_max_ps(_mm256_mul_ps(solid, weight), least));
        _mm256_storeu_ps(imp_out + 4 * g, imp);
        sum = _mm_add_ps(sum, _mm256_castps256_ps128(imp));
        _mm_storeu_ps(run_out + 4 * g, sum);
        if (g + 1 < G)
        {
            sum = _mm_add_ps(sum, _mm256_extractf128_ps(imp, 1));
            _mm_storeu_ps(run_out + 4 * g + 4, sum);
        }
        if (Interior)
            open |= (uint32_t)_mm256_movemask_ps(_mm256_andnot_ps(must, may)) << (4 * g);
    }
    if (open_out != nullptr)
        *open_out = open;
    return sum;
}

template <bool Wide, bool Directed, bool Facing>
inline __m128 laneSumsOf(const LightTreeNode& node, const Vec4f& point, const Vec4f& normal,
                         bool two_sided, float* imp_out, float* run_out, uint32_t* open_out)
{
    if (!node.isLeaf)
        return Wide ? evalLanes8T<Directed, Facing, true>(node, point, normal, two_sided, imp_out,
                                                          run_out, open_out)
                    : evalLanes4T<Directed, Facing, true>(node, point, normal, two_sided, imp_out,
                                                          run_out, open_out);
    return Wide ? evalLanes8T<Directed, Facing, false>(node, point, normal, two_sided, imp_out,
                                                       run_out, open_out)
                : evalLanes4T<Directed, Facing, false>(node, point, normal, two_sided, imp_out,
                                                       run_out, open_out);
}

template <bool Wide>
inline __m128 laneSumsWide(const LightTreeNode& node, bool directed, const Vec4f& point,
                           const Vec4f& normal, bool two_sided, float* imp_out, float* run_out,
                           uint32_t* open_out)
{
    if (node.oneSided)
        return directed ? laneSumsOf<Wide, true, true>(node, point, normal, two_sided, imp_out,
                                                       run_out, open_out)
                        : laneSumsOf<Wide, false, true>(node, point, normal, two_sided, imp_out,
                                                        run_out, open_out);
    return directed ? laneSumsOf<Wide, true, false>(node, point, normal, two_sided, imp_out,
                                                    run_out, open_out)
                    : laneSumsOf<Wide, false, false>(node, point, normal, two_sided, imp_out,
                                                     run_out, open_out);
}

// The lane sums S of either evaluation.
inline __m128 laneSums(const LightTreeNode& node, bool directed, bool wide, const Vec4f& point,
                       const Vec4f& normal, bool two_sided, float* imp_out, float* run_out,
                       uint32_t* open_out = nullptr)
{
    if (wide)
        return laneSumsWide<true>(node, directed, point, normal, two_sided, imp_out, run_out,
                                  open_out);
    return laneSumsWide<false>(node, directed, point, normal, two_sided, imp_out, run_out,
                               open_out);
}

// probeLanes4T for any node. Four lanes at a time only: it stops at the first group that
// settles the answer, and its tests give the same bits as the evaluations'.
inline bool probeLanes(const LightTreeNode& node, const Vec4f& point, const Vec4f& normal,
                       bool two_sided, uint32_t& open_out)
{
    if (node.isLeaf)
        return node.oneSided ? probeLanes4T<true, false>(node, point, normal, two_sided, open_out)
                             : probeLanes4T<false, false>(node, point, normal, two_sided, open_out);
    return node.oneSided ? probeLanes4T<true, true>(node, point, normal, two_sided, open_out)
                         : probeLanes4T<false, true>(node, point, normal, two_sided, open_out);
}

} // namespace

float evalLanes4(const LightTreeNode& node, bool directed, const Vec4f& point, const Vec4f& normal,
                 bool two_sided, float* imp_out, float* run_out, uint32_t* open_out)
{
    return laneTotal(
        laneSums(node, directed, false, point, normal, two_sided, imp_out, run_out, open_out));
}

float evalLanes8(const LightTreeNode& node, bool directed, const Vec4f& point, const Vec4f& normal,
                 bool two_sided, float* imp_out, float* run_out, uint32_t* open_out)
{
    return laneTotal(
        laneSums(node, directed, true, point, normal, two_sided, imp_out, run_out, open_out));
}

} // namespace lighttree

namespace
{

// The child number of the child where target (a uniform number times the total, below it) falls
// when the children are laid end to end in child-number order: the first whose running sum
// exceeds target. Found without branching on the importances, as the number of children whose
// running sum is at or below target, since the sums only grow along the children: child g of
// lane l ends at e_(l-1) plus the running sum of lane l over groups 0 to g, and the last of a
// lane's sums is its lane end e_l. So the child found has importance: a child of importance 0
// has the running sum of the one before it. Gives 4 G when target is not below the total;
// lane_out is the chosen child's lane l.
inline int chooseChild(const float* run, int G, __m128 ends, float target, int& lane_out)
{
    const __m128 t = _mm_set1_ps(target);
    const __m128 before = _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(ends), 4));
    __m128i count = _mm_setzero_si128();
    for (int g = 0; g < G; ++g)
        count = _mm_sub_epi32(count, _mm_castps_si128(_mm_cmple_ps(
                                         _mm_add_ps(before, _mm_loadu_ps(run + 4 * g)), t)));
    count = _mm_add_epi32(count, _mm_shuffle_epi32(count, _MM_SHUFFLE(1, 0, 3, 2)));
    count = _mm_add_epi32(count, _mm_shuffle_epi32(count, _MM_SHUFFLE(2, 3, 0, 1)));
    // The number of lane ends at or below target: the bits of the 4-bit mask counted by a table
    // of nibbles (the lane ends only grow, so the mask is 0, 1, 3, 7 or 15).
    const int below = _mm_movemask_ps(_mm_cmple_ps(ends, t));
    lane_out = (int)((0x4332322132212110ull >> (4 * below)) & 15u);
    return _mm_cvtsi128_si32(count);
}

} // namespace

// Every caller that turns importances into probabilities (sampling, densities, the root's
// estimate) takes both from here, so that they agree to the last bit.
void LightTree::evalNode(int32_t node_index, const Vec4f& point, const Vec4f& normal,
                         bool two_sided, RootEstimate& out) const
{
    const LightTreeNode& node = nodes[(size_t)node_index];
    const int G = node.numGroups;
    out.open = 0;
    out.sure = 0;
    out.dead = 0;
    out.living = 0;
    const __m128 sums = lighttree::laneSums(node, directed[(size_t)node_index] != 0, wide_lanes,
                                            point, normal, two_sided, out.importances,
                                            out.running, &out.open);
    out.total = laneTotal(sums);
    out.fallback = -1;
    if (out.open == 0u)
        return;
    // Whether some lane lights the point: one whose bounds make sure of it, else one whose
    // witness shows it, else the first open one found to by looking below. Which lane takes
    // the shares of the open lanes that light nothing (see fallbackOf) is left until a share
    // needs it, but where the search below found it.
    const __m128 zero = _mm_setzero_ps();
    uint32_t lit = 0;
    for (int g = 0; g < G; ++g)
        lit |= (uint32_t)_mm_movemask_ps(_mm_cmpgt_ps(_mm_loadu_ps(out.importances + 4 * g), zero))
               << (4 * g);
    out.sure = lit & ~out.open;
    out.fallback = UNKNOWN_FALLBACK;
    if (out.sure != 0u)
        return;
    // The lanes before the first that a witness shows to light the point are known not to be.
    out.living = witnessesLighting(witnessesFor(node_index, normal), out.open, point, normal,
                                   two_sided, true);
    if (out.living != 0u)
        return;
    for (uint32_t bits = out.open; bits != 0u; bits &= bits - 1u)
    {
        const int k = __builtin_ctz(bits);
        if (lightsPoint(node.children[childOfLane(k, G)], point, normal, two_sided))
        {
            out.fallback = k;
            out.living = 1u << k;
            return;
        }
        out.dead |= 1u << k;
    }
    // Nothing below lights the point.
    std::fill(out.importances, out.importances + 4 * G, 0.f);
    std::fill(out.running, out.running + 4 * G, 0.f);
    out.total = 0.f;
    out.open = 0;
    out.dead = 0;
    out.living = 0;
    out.fallback = -1;
}

int LightTree::fallbackOf(int32_t node_index, const RootEstimate& e, const Vec4f& point,
                          const Vec4f& normal, bool two_sided, LaneStates& states) const
{
    if (states.fallback != UNKNOWN_FALLBACK)
        return states.fallback;
    const LightTreeNode& node = nodes[(size_t)node_index];
    const int G = node.numGroups;
    if (e.sure != 0u)
    {
        // The first of the sure lanes of least importance.
        const __m128 inf = _mm_set1_ps(std::numeric_limits<float>::infinity());
        const __m128i lane_bits = _mm_setr_epi32(1, 2, 4, 8);
        __m128 least = inf;
        for (int g = 0; g < G; ++g)
        {
            const __m128i bits =
                _mm_and_si128(_mm_set1_epi32((int)(e.sure >> (4 * g))), lane_bits);
            least = _mm_min_ps(least, _mm_blendv_ps(inf, _mm_loadu_ps(e.importances + 4 * g),
                                                    _mm_castsi128_ps(
                                                        _mm_cmpeq_epi32(bits, lane_bits))));
        }
        least = _mm_min_ps(least, _mm_shuffle_ps(least, least, _MM_SHUFFLE(1, 0, 3, 2)));
        least = _mm_min_ps(least, _mm_shuffle_ps(least, least, _MM_SHUFFLE(2, 3, 0, 1)));
        uint32_t equal = 0;
        for (int g = 0; g < G; ++g)
            equal |= (uint32_t)_mm_movemask_ps(
                         _mm_cmpeq_ps(_mm_loadu_ps(e.importances + 4 * g), least))
                     << (4 * g);
        states.fallback = __builtin_ctz(equal & e.sure);
        return states.fallback;
    }
    // The first open lane that lights the point; some lane is known to.
    for (uint32_t bits = e.open; bits != 0u; bits &= bits - 1u)
    {
        const int k = __builtin_ctz(bits);
        const uint32_t bit = 1u << k;
        if ((states.dead & bit) != 0u)
            continue;
        if ((states.living & bit) != 0u ||
            lightsPoint(node.children[childOfLane(k, G)], point, normal, two_sided))
        {
            states.living |= bit;
            states.fallback = k;
            return k;
        }
        states.dead |= bit;
    }
    states.fallback = -1;
    return -1;
}

float LightTree::deadShare(int32_t node_index, const RootEstimate& e, const Vec4f& point,
                           const Vec4f& normal, bool two_sided, LaneStates& states) const
{
    uint32_t dead = states.dead & e.open;
    const uint32_t unknown = e.open & ~dead & ~states.living;
    if (unknown != 0u)
    {
        const uint32_t living = livingLanes(node_index, unknown, point, normal, two_sided, false);
        dead |= unknown & ~living;
        states.living |= living;
        states.dead |= dead;
    }
    float sum = 0.f;
    for (uint32_t bits = dead; bits != 0u; bits &= bits - 1u)
        sum += e.importances[__builtin_ctz(bits)];
    return sum;
}

float LightTree::laneShare(int32_t node_index, const RootEstimate& e, int k, const Vec4f& point,
                           const Vec4f& normal, bool two_sided, LaneStates& states) const
{
    // Lane k lights the point. Where a sure lane takes the dead lanes' shares, an open lane
    // does not.
    if (e.open == 0u || (e.sure != 0u && (e.open >> k & 1u) != 0u))
        return e.importances[k] / e.total;
    if (e.sure != 0u && states.fallback == UNKNOWN_FALLBACK)
    {
        // A sure lane is the fallback unless some sure lane has less importance, or as much
        // and comes before it.
        const int G = nodes[(size_t)node_index].numGroups;
        const __m128 mine = _mm_set1_ps(e.importances[k]);
        uint32_t less = 0, equal = 0;
        for (int g = 0; g < G; ++g)
        {
            const __m128 imp = _mm_loadu_ps(e.importances + 4 * g);
            less |= (uint32_t)_mm_movemask_ps(_mm_cmplt_ps(imp, mine)) << (4 * g);
            equal |= (uint32_t)_mm_movemask_ps(_mm_cmpeq_ps(imp, mine)) << (4 * g);
        }
        if ((e.sure & (less | (equal & ((1u << k) - 1u)))) != 0u)
            return e.importances[k] / e.total;
        states.fallback = k;
    }
    states.living |= 1u << k;
    if (fallbackOf(node_index, e, point, normal, two_sided, states) == k)
        return (e.importances[k] + deadShare(node_index, e, point, normal, two_sided, states)) /
               e.total;
    return e.importances[k] / e.total;
}

bool LightTree::lightsPoint(int32_t node_index, const Vec4f& point, const Vec4f& normal,
                            bool two_sided) const
{
    uint32_t open = 0;
    if (lighttree::probeLanes(nodes[(size_t)node_index], point, normal, two_sided, open))
        return true;
    return open != 0u && livingLanes(node_index, open, point, normal, two_sided, true) != 0u;
}

const LightTree::WitnessLanes& LightTree::witnessesFor(int32_t node_index,
                                                       const Vec4f& normal) const
{
    int axis = 0;
    for (int a = 1; a < 3; ++a)
        if (std::fabs(normal.x[a]) > std::fabs(normal.x[axis]))
            axis = a;
    const int d = 2 * axis + (normal.x[axis] < 0.f ? 1 : 0);
    return witnesses[(size_t)witness_base[(size_t)node_index] + (size_t)d];
}

uint32_t LightTree::livingLanes(int32_t node_index, uint32_t open, const Vec4f& point,
                                const Vec4f& normal, bool two_sided, bool any) const
{
    const LightTreeNode& node = nodes[(size_t)node_index];
    uint32_t living =
        witnessesLighting(witnessesFor(node_index, normal), open, point, normal, two_sided, any);
    if (any && living != 0u)
        return living;
    const uint32_t unknown = open & ~living;
    // The memory the tests below read, asked for at once rather than lane by lane.
    for (uint32_t bits = unknown; bits != 0u; bits &= bits - 1u)
    {
        const LightTreeNode& child = nodes[(size_t)node.children[childOfLane(__builtin_ctz(bits),
                                                                              node.numGroups)]];
        for (size_t line = 0; line < sizeof(LightTreeNodeGroup); line += 64)
            _mm_prefetch((const char*)&child.groups[0] + line, _MM_HINT_T0);
    }
    for (uint32_t bits = unknown; bits != 0u; bits &= bits - 1u)
    {
        const int k = __builtin_ctz(bits);
        if (lightsPoint(node.children[childOfLane(k, node.numGroups)], point, normal, two_sided))
        {
            living |= 1u << k;
            if (any)
                return living;
        }
    }
    return living;
}

namespace
{

// The lanes of w among those given whose witnesses lie in front of the receiver's surface and
// face the point, two lanes per instruction (see LightTree::witnessesLighting); with any, those
// of the first pair that has such a lane.
template <class Witnesses>
uint32_t witnessesLit2(const Witnesses& w, uint32_t lanes, const Vec4f& point, const Vec4f& normal,
                       bool two_sided, bool any)
{
    const __m128d zero = _mm_setzero_pd();
    const __m128d abs_mask = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFFll));
    const __m128d scale = _mm_set1_pd(1e-5);
    const __m128d px = _mm_set1_pd(point.x[0]), py = _mm_set1_pd(point.x[1]),
                  pz = _mm_set1_pd(point.x[2]);
    const __m128d nx = _mm_set1_pd(normal.x[0]), ny = _mm_set1_pd(normal.x[1]),
                  nz = _mm_set1_pd(normal.x[2]);
    uint32_t front = 0, facing = 0;
    for (uint32_t pairs = lanes; pairs != 0u;)
    {
        const int k = __builtin_ctz(pairs) & ~1;
        pairs &= ~(3u << k);
        auto load = [k](const float* a) {
            return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64((const __m128i*)(a + k))));
        };
        const __m128d vx = _mm_sub_pd(load(w.centreX), px);
        const __m128d vy = _mm_sub_pd(load(w.centreY), py);
        const __m128d vz = _mm_sub_pd(load(w.centreZ), pz);
        const __m128d nv = _mm_add_pd(
            _mm_add_pd(_mm_add_pd(zero, _mm_mul_pd(nx, vx)), _mm_mul_pd(ny, vy)),
            _mm_mul_pd(nz, vz));
        const __m128d wv =
            _mm_sub_pd(_mm_sub_pd(_mm_sub_pd(zero, _mm_mul_pd(load(w.normalX), vx)),
                                  _mm_mul_pd(load(w.normalY), vy)),
                       _mm_mul_pd(load(w.normalZ), vz));
        const __m128d size = _mm_add_pd(
            _mm_add_pd(_mm_add_pd(zero, _mm_and_pd(vx, abs_mask)), _mm_and_pd(vy, abs_mask)),
            _mm_and_pd(vz, abs_mask));
        const __m128d margin = _mm_mul_pd(scale, size);
        front |= (uint32_t)_mm_movemask_pd(_mm_cmpgt_pd(nv, margin)) << k;
        facing |= (uint32_t)_mm_movemask_pd(_mm_cmpgt_pd(wv, margin)) << k;
        if (any && (lanes & (two_sided ? ~0u : front) & (w.twoSided | facing)) != 0u)
            break;
    }
    return lanes & (two_sided ? ~0u : front) & (w.twoSided | facing);
}

VESTRA_WIDE_LANES inline __m256d loadDoubles(const float* a)
{
    return _mm256_cvtps_pd(_mm_loadu_ps(a));
}

// The same four lanes per instruction, with the same operations on each lane (no fused
// multiply-adds), so the same bits; with any, those of the first four that have one.
template <class Witnesses>
VESTRA_WIDE_LANES uint32_t witnessesLit4(const Witnesses& w, uint32_t lanes, const Vec4f& point,
                                         const Vec4f& normal, bool two_sided, bool any)
{
    const __m256d zero = _mm256_setzero_pd();
    const __m256d abs_mask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFFll));
    const __m256d scale = _mm256_set1_pd(1e-5);
    const __m256d px = _mm256_set1_pd(point.x[0]), py = _mm256_set1_pd(point.x[1]),
                  pz = _mm256_set1_pd(point.x[2]);
    const __m256d nx = _mm256_set1_pd(normal.x[0]), ny = _mm256_set1_pd(normal.x[1]),
                  nz = _mm256_set1_pd(normal.x[2]);
    uint32_t front = 0, facing = 0;
    for (uint32_t quads = lanes; quads != 0u;)
    {
        const int k = __builtin_ctz(quads) & ~3;
        quads &= ~(15u << k);
        const __m256d vx = _mm256_sub_pd(loadDoubles(w.centreX + k), px);
        const __m256d vy = _mm256_sub_pd(loadDoubles(w.centreY + k), py);
        const __m256d vz = _mm256_sub_pd(loadDoubles(w.centreZ + k), pz);
        const __m256d nv = _mm256_add_pd(
            _mm256_add_pd(_mm256_add_pd(zero, _mm256_mul_pd(nx, vx)), _mm256_mul_pd(ny, vy)),
            _mm256_mul_pd(nz, vz));
        const __m256d wv = _mm256_sub_pd(
            _mm256_sub_pd(_mm256_sub_pd(zero, _mm256_mul_pd(loadDoubles(w.normalX + k), vx)),
                          _mm256_mul_pd(loadDoubles(w.normalY + k), vy)),
            _mm256_mul_pd(loadDoubles(w.normalZ + k), vz));
        const __m256d size = _mm256_add_pd(
            _mm256_add_pd(_mm256_add_pd(zero, _mm256_and_pd(vx, abs_mask)),
                          _mm256_and_pd(vy, abs_mask)),
            _mm256_and_pd(vz, abs_mask));
        const __m256d margin = _mm256_mul_pd(scale, size);
        front |= (uint32_t)_mm256_movemask_pd(_mm256_cmp_pd(nv, margin, _CMP_GT_OQ)) << k;
        facing |= (uint32_t)_mm256_movemask_pd(_mm256_cmp_pd(wv, margin, _CMP_GT_OQ)) << k;
        if (any && (lanes & (two_sided ? ~0u : front) & (w.twoSided | facing)) != 0u)
            break;
    }
    return lanes & (two_sided ? ~0u : front) & (w.twoSided | facing);
}

} // namespace

// In double, by a margin well above the rounding of the float tests at the witness's leaf,
// which then find its box above the surface and facing the point.
uint32_t LightTree::witnessesLighting(const WitnessLanes& w, uint32_t lanes, const Vec4f& point,
                                      const Vec4f& normal, bool two_sided, bool any) const
{
    lanes &= w.valid;
    return wide_lanes ? witnessesLit4(w, lanes, point, normal, two_sided, any)
                      : witnessesLit2(w, lanes, point, normal, two_sided, any);
}

void LightTree::evalImportances(const LightTreeNode& node, const Vec4f& point,
                                const Vec4f& normal, bool two_sided, float* importances_out,
                                float& total_out) const
{
    const int32_t node_index = (int32_t)(&node - nodes.data());
    const int G = node.numGroups;
    RootEstimate e;
    evalNode(node_index, point, normal, two_sided, e);
    total_out = e.total;
    float lanes[LightTreeNode::MAX_CHILDREN];
    std::copy(e.importances, e.importances + LightTreeNode::MAX_CHILDREN, lanes);
    if (e.open != 0u)
    {
        // The shares sampling gives: the open lanes that light nothing pass theirs on.
        LaneStates states = statesOf(e);
        const int fallback = fallbackOf(node_index, e, point, normal, two_sided, states);
        lanes[fallback] += deadShare(node_index, e, point, normal, two_sided, states);
        for (uint32_t bits = states.dead & e.open; bits != 0u; bits &= bits - 1u)
            lanes[__builtin_ctz(bits)] = 0.f;
    }
    for (int k = 0; k < 4 * G; ++k)
        importances_out[childOfLane(k, G)] = lanes[k];
}

float LightTree::evalNodeImportances(const Vec4f& point, const Vec4f& normal,
                                     bool two_sided) const
{
    RootEstimate root;
    return evalNodeImportances(point, normal, two_sided, root);
}

float LightTree::evalNodeImportances(const Vec4f& point, const Vec4f& normal, bool two_sided,
                                     RootEstimate& root_out) const
{
    if (nodes.size() == 0)
    {
        root_out.total = 0.f;
        root_out.open = 0;
        root_out.sure = 0;
        root_out.fallback = -1;
        root_out.dead = 0;
        root_out.living = 0;
        return 0.f;
    }
    evalNode(0, point, normal, two_sided, root_out);
    return TWO_PI * root_out.total;
}

int LightTree::sampleLight(const Vec4f& point, const Vec4f& normal, bool two_sided,
                           SampleSource& sample_source, float& prob_out) const
{
    if (nodes.size() == 0)
        return -1;
    RootEstimate root;
    evalNode(0, point, normal, two_sided, root);
    return sampleFrom(root, point, normal, two_sided, sample_source, prob_out);
}

int LightTree::sampleLight(const Vec4f& point, const Vec4f& normal, bool two_sided,
                           const RootEstimate& root, SampleSource& sample_source,
                           float& prob_out) const
{
    if (nodes.size() == 0)
        return -1;
    return sampleFrom(root, point, normal, two_sided, sample_source, prob_out);
}

int LightTree::sampleFrom(const RootEstimate& root, const Vec4f& point, const Vec4f& normal,
                          bool two_sided, SampleSource& sample_source, float& prob_out) const
{
    // The node's estimate and the one below it, in turn.
    RootEstimate buffers[2];
    const RootEstimate* e = &root;
    int next_buffer = 0;
    // Also refuses a NaN total. Under an infinite total every child's share is 0: the densities
    // give 0 there, and nothing is chosen.
    if (!(e->total > 0.f) || !(e->total <= FLT_MAX))
        return -1;
    if (only_emitter >= 0)
    {
        // The draw the walk would take; the total is the one child's importance, so the
        // probability is 1, as the walk gives it.
        sample_source.next1D();
        prob_out = e->importances[0] / e->total;
        return only_emitter;
    }
    int32_t node_index = 0;
    float prob = 1.f;
    for (;;)
    {
        const LightTreeNode& node = nodes[(size_t)node_index];
        const int G = node.numGroups;
        const float* imp = e->importances;
        // A total above 0 means at least one group.
        const __m128 ends = laneEnds(_mm_loadu_ps(e->running + 4 * (G - 1)));
        const float target = sample_source.next1D() * e->total;
        int l;
        int chosen = chooseChild(e->running, G, ends, target, l);
        int lane = 4 * (chosen - l * G) + l;
        if (chosen >= 4 * G)
        {
            // Rounding left target at the total (a total of a few subnormal steps): the last
            // child with importance takes it.
            for (chosen = 4 * G - 1; chosen >= 0; --chosen)
                if (imp[laneOfChild(chosen, G)] > 0.f)
                    break;
            if (chosen < 0)
                return -1;
            lane = laneOfChild(chosen, G);
        }
        if (node.children[chosen] == LightTreeNode::EMPTY_CHILD)
            return -1;
        if (node.isLeaf)
        {
            prob *= imp[lane] / e->total;
            if (prob == 0.f)
                return -1;
            prob_out = prob;
            return node.children[chosen];
        }
        int32_t below_index = node.children[chosen];
        RootEstimate& below = buffers[next_buffer];
        evalNode(below_index, point, normal, two_sided, below);
        float share;
        LaneStates states = statesOf(*e);
        if ((e->open >> lane & 1u) != 0u && !(below.total > 0.f))
        {
            // A lane left open that lights nothing: its share is the fallback lane's, which
            // lights the point.
            states.dead |= 1u << lane;
            const int fallback = fallbackOf(node_index, *e, point, normal, two_sided, states);
            share = (imp[fallback] + deadShare(node_index, *e, point, normal, two_sided, states)) /
                    e->total;
            below_index = node.children[childOfLane(fallback, G)];
            evalNode(below_index, point, normal, two_sided, below);
        }
        else
            share = laneShare(node_index, *e, lane, point, normal, two_sided, states);
        prob *= share;
        node_index = below_index;
        e = &below;
        next_buffer ^= 1;
        if (!(e->total > 0.f) || !(e->total <= FLT_MAX))
            return -1;
    }
}

float LightTree::lightPDF(const Vec4f& point, const Vec4f& normal, bool two_sided,
                          const LightTreeLocation& location) const
{
    // The tree never chooses an emitter it does not hold.
    if (location.leaf < 0 || (size_t)location.leaf >= nodes.size() || location.child < 0 ||
        location.child >= LightTreeNode::MAX_CHILDREN)
        return 0.f;
    float prob = 1.f;
    int32_t node_index = location.leaf;
    int32_t child = location.child;
    while (node_index >= 0)
    {
        const LightTreeNode& node = nodes[(size_t)node_index];
        if (child >= 4 * node.numGroups)
            return 0.f;
        RootEstimate e;
        evalNode(node_index, point, normal, two_sided, e);
        const int k = laneOfChild(child, node.numGroups);
        // A node or lane without importance here is never walked through by sampleLight; an
        // open lane on the way to an emitter that lights the point lights it.
        if (!(e.total > 0.f) || !(e.importances[k] > 0.f))
            return 0.f;
        LaneStates states = statesOf(e);
        prob *= laneShare(node_index, e, k, point, normal, two_sided, states);
        child = node.slotInParent;
        node_index = node.parent;
    }
    return prob;
}

float LightTree::lightPDF(const Vec4f& point, const Vec4f& normal, bool two_sided,
                          int32_t emitter_index) const
{
    if (emitter_index < 0 || (size_t)emitter_index >= locations.size())
        return 0.f;
    return lightPDF(point, normal, two_sided, locations[(size_t)emitter_index]);
}
