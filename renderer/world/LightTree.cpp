#include "renderer/world/LightTree.h"
#include "renderer/world/LightTreeLanes.h"

#include "renderer/geometry/NonBinningBVHBuilder.h"
#include "renderer/base/SampleSource.h"
#include "foundation/TaskManager.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <deque>
#include <immintrin.h>

namespace
{

const float FOUR_PI_SQUARED = 39.47842f;
const float TWO_PI = 6.2831855f;
const float HALF_PI = 1.5707964f;

bool isFiniteBox(const AABBox& b)
{
    for (int k = 0; k < 3; ++k)
        if (!std::isfinite(b.min.x[k]) || !std::isfinite(b.max.x[k]) || b.min.x[k] > b.max.x[k])
            return false;
    return true;
}

// Centre and bounding-sphere radius of a box.
void sphereOf(const AABBox& b, Vec4f& centre, float& radius)
{
    for (int k = 0; k < 3; ++k)
        centre.x[k] = (b.min.x[k] + b.max.x[k]) / 2;
    centre.x[3] = 1.f;
    const float dx = centre.x[0] - b.min.x[0];
    const float dy = centre.x[1] - b.min.x[1];
    const float dz = centre.x[2] - b.min.x[2];
    radius = std::sqrt(dx * dx + dy * dy + dz * dz);
}

// A child of no size cannot be seen under any angle; it gets no radiance (rather than an
// infinite one that would turn its zero solid angle into NaN).
float radianceOf(float power, float radius)
{
    const float r = power / (FOUR_PI_SQUARED * radius * radius);
    return std::isfinite(r) ? r : 0.f;
}

void setLane(LightTreeNode& node, int j, const Vec4f& centre, float radius, float radiance,
             bool has_dir, const Vec4f& dir)
{
    const int G = node.numGroups;
    LightTreeNodeGroup& g = node.groups[j % G];
    const int lane = j / G;
    g.centreX[lane] = centre.x[0];
    g.centreY[lane] = centre.x[1];
    g.centreZ[lane] = centre.x[2];
    g.dirX[lane] = has_dir ? dir.x[0] : 0.f;
    g.dirY[lane] = has_dir ? dir.x[1] : 0.f;
    g.dirZ[lane] = has_dir ? dir.x[2] : 0.f;
    g.dirMask[lane] = has_dir ? 0xFFFFFFFFu : 0u;
    g.radius[lane] = radius;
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
            node.groups[g].radius[l] = 1.f;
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
}

void LightTree::build(TaskManager& task_manager, const std::vector<LightTreeEmitter>& emitters,
                      PrintOutput& print_output)
{
    nodes.clear();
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
    const ResultNode& c = result_nodes[(size_t)result_index];

    bool all_dir = true;
    Vec4f first_dir(0, 0, 0, 0);
    float power = 0.f;
    auto accumulate = [&](int j, bool has_dir, const Vec4f& dir, float child_power) {
        if (j == 0)
            first_dir = dir;
        all_dir = all_dir && has_dir && sameDirection(dir, first_dir);
        power += child_power;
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
        for (int j = 0; j < num_children; ++j)
        {
            Vec4f centre;
            float radius;
            sphereOf(result_nodes[(size_t)collected[(size_t)j]].aabb, centre, radius);
            NodeSummary child;
            const int32_t child_index = buildNode(result_nodes, object_order, emitter_of_object,
                                                  emitters, index, j, collected[(size_t)j], child);
            LightTreeNode& node = nodes[(size_t)index]; // the array may have moved
            node.children[j] = child_index;
            setLane(node, j, centre, radius, radianceOf(child.power, radius), child.has_dir,
                    child.dir);
            accumulate(j, child.has_dir, child.dir, child.power);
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
            Vec4f centre;
            float radius;
            sphereOf(em.world_aabb, centre, radius);
            node.children[j] = (int32_t)e;
            setLane(node, j, centre, radius, radianceOf(em.power, radius), em.has_normal,
                    em.normal);
            accumulate(j, em.has_normal, em.normal, em.power);
            locations[e] = LightTreeLocation{index, j};
        }
    }

    summary_out.power = power;
    summary_out.has_dir = all_dir && nodes[(size_t)index].numGroups > 0;
    summary_out.dir = first_dir;
    return index;
}

namespace
{

// The lane of child j of a node with G groups in lane order: group j mod G, lane j div G, at
// 4 (j mod G) + j div G.
inline int laneOfChild(int j, int G) { return 4 * (j % G) + j / G; }
inline int childOfLane(int k, int G) { return (k & 3) * G + (k >> 2); }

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

// The evaluation described in LightTreeLanes.h, four lanes per instruction, returning the four
// lane sums (the running sums of the last group).
template <bool Directed>
__m128 evalLanes4T(const LightTreeNode& node, const Vec4f& point, const Vec4f& normal,
                  bool two_sided, float* imp_out, float* run_out)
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
    // Two-sided receivers take the cosine's magnitude; one-sided ones keep its sign.
    const __m128 cos_mask = _mm_castsi128_ps(_mm_set1_epi32(two_sided ? 0x7FFFFFFF : -1));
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
        const __m128 s = _mm_min_ps(_mm_mul_ps(_mm_load_ps(grp.radius), k), one);
        const __m128 a = _mm_mul_ps(s, half_pi);

        const __m128 c = _mm_and_ps(
            _mm_mul_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(nx, vx), _mm_mul_ps(ny, vy)),
                                  _mm_mul_ps(nz, vz)),
                       k_dir),
            cos_mask);
        const __m128 N = _mm_min_ps(_mm_max_ps(_mm_add_ps(c, a), zero), one);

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
        const __m128 imp = _mm_mul_ps(solid, weight);
        _mm_storeu_ps(imp_out + 4 * g, imp);
        sum = _mm_add_ps(sum, imp);
        _mm_storeu_ps(run_out + 4 * g, sum);
    }
    return sum;
}

// Groups g and h as the low and high halves of one eight-lane vector.
VESTRA_WIDE_LANES inline __m256 loadPair(const float* g, const float* h)
{
    return _mm256_set_m128(_mm_load_ps(h), _mm_load_ps(g));
}

// The four-lane evaluation above, two groups per instruction: the same operations in the same
// order on each lane (no fused multiply-adds), so every importance, running sum and total is the
// same to the last bit. An odd last group is paired with the unused group after it, whose lanes
// are empty; its importances are written but never added.
template <bool Directed>
VESTRA_WIDE_LANES __m128 evalLanes8T(const LightTreeNode& node, const Vec4f& point,
                                    const Vec4f& normal, bool two_sided, float* imp_out,
                                    float* run_out)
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
    const __m256 cos_mask = _mm256_castsi256_ps(_mm256_set1_epi32(two_sided ? 0x7FFFFFFF : -1));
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
        const __m256 s = _mm256_min_ps(_mm256_mul_ps(loadPair(g0.radius, g1.radius), k), one);
        const __m256 a = _mm256_mul_ps(s, half_pi);

        const __m256 c = _mm256_and_ps(
            _mm256_mul_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(nx, vx), _mm256_mul_ps(ny, vy)),
                                        _mm256_mul_ps(nz, vz)),
                          k_dir),
            cos_mask);
        const __m256 N = _mm256_min_ps(_mm256_max_ps(_mm256_add_ps(c, a), zero), one);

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
            const __m256 mask = loadPair(reinterpret_cast<const float*>(g0.dirMask),
                                         reinterpret_cast<const float*>(g1.dirMask));
            const __m256 D = _mm256_or_ps(_mm256_and_ps(mask, D_dir), _mm256_andnot_ps(mask, one));
            weight = _mm256_mul_ps(weight, D);
        }
        const __m256 imp = _mm256_mul_ps(solid, weight);
        _mm256_storeu_ps(imp_out + 4 * g, imp);
        sum = _mm_add_ps(sum, _mm256_castps256_ps128(imp));
        _mm_storeu_ps(run_out + 4 * g, sum);
        if (g + 1 < G)
        {
            sum = _mm_add_ps(sum, _mm256_extractf128_ps(imp, 1));
            _mm_storeu_ps(run_out + 4 * g + 4, sum);
        }
    }
    return sum;
}

// The lane sums S of either evaluation.
inline __m128 laneSums(const LightTreeNode& node, bool directed, bool wide, const Vec4f& point,
                       const Vec4f& normal, bool two_sided, float* imp_out, float* run_out)
{
    if (wide)
        return directed ? evalLanes8T<true>(node, point, normal, two_sided, imp_out, run_out)
                        : evalLanes8T<false>(node, point, normal, two_sided, imp_out, run_out);
    return directed ? evalLanes4T<true>(node, point, normal, two_sided, imp_out, run_out)
                    : evalLanes4T<false>(node, point, normal, two_sided, imp_out, run_out);
}

} // namespace

float evalLanes4(const LightTreeNode& node, bool directed, const Vec4f& point, const Vec4f& normal,
                 bool two_sided, float* imp_out, float* run_out)
{
    return laneTotal(laneSums(node, directed, false, point, normal, two_sided, imp_out, run_out));
}

float evalLanes8(const LightTreeNode& node, bool directed, const Vec4f& point, const Vec4f& normal,
                 bool two_sided, float* imp_out, float* run_out)
{
    return laneTotal(laneSums(node, directed, true, point, normal, two_sided, imp_out, run_out));
}

} // namespace lighttree

namespace
{

// Every caller that turns importances into probabilities (sampling, densities, the root's
// estimate) takes both from here, so that they agree to the last bit.
inline float laneImportances(const LightTreeNode& node, bool directed, bool wide,
                             const Vec4f& point, const Vec4f& normal, bool two_sided,
                             float* imp_out, float* run_out)
{
    return laneTotal(
        lighttree::laneSums(node, directed, wide, point, normal, two_sided, imp_out, run_out));
}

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

void LightTree::evalImportances(const LightTreeNode& node, const Vec4f& point,
                                const Vec4f& normal, bool two_sided, float* importances_out,
                                float& total_out) const
{
    const int G = node.numGroups;
    bool has_dir = false;
    for (int g = 0; g < G; ++g)
        for (int l = 0; l < 4; ++l)
            has_dir = has_dir || node.groups[g].dirMask[l] != 0u;
    float lanes[LightTreeNode::MAX_CHILDREN];
    float running[LightTreeNode::MAX_CHILDREN];
    total_out =
        laneImportances(node, has_dir, wide_lanes, point, normal, two_sided, lanes, running);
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
        return 0.f;
    }
    root_out.total = laneImportances(nodes[0], directed[0] != 0, wide_lanes, point, normal,
                                     two_sided, root_out.importances, root_out.running);
    return TWO_PI * root_out.total;
}

int LightTree::sampleLight(const Vec4f& point, const Vec4f& normal, bool two_sided,
                           SampleSource& sample_source, float& prob_out) const
{
    if (nodes.size() == 0)
        return -1;
    RootEstimate root;
    root.total = laneImportances(nodes[0], directed[0] != 0, wide_lanes, point, normal, two_sided,
                                 root.importances, root.running);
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
    float imp_below[LightTreeNode::MAX_CHILDREN];
    float run_below[LightTreeNode::MAX_CHILDREN];
    const float* imp = root.importances;
    const float* run = root.running;
    float total = root.total;
    // Also refuses a NaN total. Under an infinite total every child's share is 0: the densities
    // give 0 there, and nothing is chosen.
    if (!(total > 0.f) || !(total <= FLT_MAX))
        return -1;
    if (only_emitter >= 0)
    {
        // The draw the walk would take; the total is the one child's importance, so the
        // probability is 1, as the walk gives it.
        sample_source.next1D();
        prob_out = imp[0] / total;
        return only_emitter;
    }
    // A total above 0 means at least one group.
    __m128 ends = laneEnds(_mm_loadu_ps(run + 4 * (nodes[0].numGroups - 1)));
    int32_t node_index = 0;
    float prob = 1.f;
    for (;;)
    {
        const LightTreeNode& node = nodes[(size_t)node_index];
        const int G = node.numGroups;
        const float target = sample_source.next1D() * total;
        int l;
        int chosen = chooseChild(run, G, ends, target, l);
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
        prob *= imp[lane] / total;
        if (node.isLeaf)
        {
            if (prob == 0.f)
                return -1;
            prob_out = prob;
            return node.children[chosen];
        }
        node_index = node.children[chosen];
        const __m128 sums =
            lighttree::laneSums(nodes[(size_t)node_index], directed[(size_t)node_index] != 0,
                                wide_lanes, point, normal, two_sided, imp_below, run_below);
        ends = laneEnds(sums);
        total = lastLane(ends);
        imp = imp_below;
        run = run_below;
        if (!(total > 0.f) || !(total <= FLT_MAX))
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
        float imp[LightTreeNode::MAX_CHILDREN];
        float run[LightTreeNode::MAX_CHILDREN];
        const float total = laneImportances(node, directed[(size_t)node_index] != 0, wide_lanes,
                                            point, normal, two_sided, imp, run);
        // A node without importance here is never walked through by sampleLight.
        if (!(total > 0.f))
            return 0.f;
        prob *= imp[laneOfChild(child, node.numGroups)] / total;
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
