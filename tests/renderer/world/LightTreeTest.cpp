#include "renderer/world/LightTree.h"
#include "renderer/world/LightTreeLanes.h"
#include "renderer/base/SampleSource.h"
#include "foundation/MersenneTwister.h"
#include "foundation/PrintOutput.h"
#include "foundation/TaskManager.h"

#include "tests/renderer/StatisticsTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace
{

const double PI = 3.14159265358979323846;

LightTreeEmitter emitter(const Vec4f& lo, const Vec4f& hi, float power)
{
    LightTreeEmitter e;
    e.world_aabb = AABBox(Vec4f(lo.x[0], lo.x[1], lo.x[2], 1.f), Vec4f(hi.x[0], hi.x[1], hi.x[2], 1.f));
    e.power = power;
    e.has_normal = false;
    e.normal = Vec4f(0, 0, 0, 0);
    return e;
}

// Random boxes and powers; about a third are planar one-sided emitters.
std::vector<LightTreeEmitter> randomEmitters(int n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> pos(-10.f, 10.f), size(0.01f, 1.f), power(0.1f, 10.f),
        u(-1.f, 1.f);
    std::vector<LightTreeEmitter> out;
    for (int i = 0; i < n; ++i)
    {
        // One draw per statement: the order in which a call's arguments are evaluated differs
        // between compilers, and so would the scene.
        const float x0 = pos(rng), y0 = pos(rng), z0 = pos(rng);
        const float sx = size(rng), sy = size(rng), sz = size(rng);
        const Vec4f lo(x0, y0, z0, 1.f);
        const Vec4f hi(x0 + sx, y0 + sy, z0 + sz, 1.f);
        LightTreeEmitter e = emitter(lo, hi, power(rng));
        if (rng() % 3 == 0)
        {
            float x = u(rng), y = u(rng), z = u(rng);
            const float l = std::sqrt(x * x + y * y + z * z);
            e.has_normal = true;
            e.normal = Vec4f(x / l, y / l, z / l, 0.f);
        }
        out.push_back(e);
    }
    return out;
}

struct Fixture
{
    explicit Fixture(const std::vector<LightTreeEmitter>& emitters_, size_t workers = 2)
        : emitters(emitters_), tm(workers)
    {
        tree.build(tm, emitters, print);
    }
    std::vector<LightTreeEmitter> emitters;
    TaskManager tm;
    BufferedPrintOutput print;
    LightTree tree;
};

struct Sampler
{
    explicit Sampler(uint32_t seed) : rng(seed) { source.rng = &rng; }
    MersenneTwister rng;
    SampleSource source;
};

// Every leaf holds at most 32 emitters; parents, child numbers and locations agree.
void expectConsistent(const LightTree& tree, size_t num_emitters)
{
    const AlignedArray<LightTreeNode, 64>& nodes = tree.getNodes();
    ASSERT_GE(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].parent, -1);
    EXPECT_EQ(nodes[0].slotInParent, -1);
    std::vector<int> seen(num_emitters, 0);
    for (size_t i = 0; i < nodes.size(); ++i)
    {
        const LightTreeNode& n = nodes[i];
        ASSERT_LE(n.numGroups, 8);
        for (int j = 0; j < 32; ++j)
        {
            const int32_t c = n.children[j];
            if (j >= 4 * n.numGroups)
            {
                EXPECT_EQ(c, LightTreeNode::EMPTY_CHILD);
                continue;
            }
            if (c == LightTreeNode::EMPTY_CHILD)
            {
                // An empty lane weighs nothing.
                const LightTreeNodeGroup& g = n.groups[j % n.numGroups];
                EXPECT_EQ(g.radiance[j / n.numGroups], 0.f);
                EXPECT_EQ(g.radius[j / n.numGroups], 1.f);
                continue;
            }
            if (n.isLeaf)
            {
                ASSERT_LT((size_t)c, num_emitters);
                seen[(size_t)c]++;
                const LightTreeLocation loc = tree.getEmitterLocations()[(size_t)c];
                EXPECT_EQ(loc.leaf, (int32_t)i);
                EXPECT_EQ(loc.child, j);
            }
            else
            {
                ASSERT_LT((size_t)c, nodes.size());
                EXPECT_EQ(nodes[(size_t)c].parent, (int32_t)i);
                EXPECT_EQ(nodes[(size_t)c].slotInParent, j);
            }
        }
    }
    for (size_t e = 0; e < num_emitters; ++e)
        EXPECT_LE(seen[e], 1);
}

// The probability that sampling reaches a node where nothing has importance, and so chooses
// nothing: the pdfs of all emitters add up to 1 minus this.
double deadEndProbability(const LightTree& tree, const Vec4f& p, const Vec4f& n, bool two_sided,
                          int32_t node = 0, double prob = 1.0)
{
    const LightTreeNode& nd = tree.getNodes()[(size_t)node];
    float imp[32];
    float total;
    tree.evalImportances(nd, p, n, two_sided, imp, total);
    if (!(total > 0.f))
        return prob;
    double dead = 0;
    if (!nd.isLeaf)
        for (int j = 0; j < 4 * nd.numGroups; ++j)
            if (imp[j] > 0.f)
                dead += deadEndProbability(tree, p, n, two_sided, nd.children[j],
                                           prob * imp[j] / total);
    return dead;
}

TEST(LightTree, SamplingFrequenciesFollowLightPDF)
{
    const Vec4f points[3] = {Vec4f(0, 0, 0, 1), Vec4f(12, -3, 4, 1), Vec4f(-5, 9, -20, 1)};
    const Vec4f normals[3] = {Vec4f(0, 0, 1, 0), Vec4f(-0.6f, 0, 0.8f, 0), Vec4f(0, -1, 0, 0)};
    const int sizes[4] = {1, 32, 33, 10000};
    const int num_tests = 4 * 3 * 2;
    int zero_cases = 0;
    for (int size : sizes)
    {
        Fixture f(randomEmitters(size, 100 + (uint32_t)size));
        expectConsistent(f.tree, (size_t)size);
        if (size <= 32)
            EXPECT_EQ(f.tree.getNodes().size(), 1u);
        else
            EXPECT_GT(f.tree.getNodes().size(), 1u);
        for (int pi = 0; pi < 3; ++pi)
            for (bool two_sided : {false, true})
            {
                SCOPED_TRACE(testing::Message() << "emitters " << size << " point " << pi
                                                << " two-sided " << two_sided);
                const Vec4f& p = points[pi];
                const Vec4f& n = normals[pi];
                std::vector<double> pdf((size_t)size);
                double sum = 0;
                for (int e = 0; e < size; ++e)
                {
                    pdf[(size_t)e] = f.tree.lightPDF(p, n, two_sided, e);
                    sum += pdf[(size_t)e];
                }
                if (f.tree.evalNodeImportances(p, n, two_sided) == 0.f)
                {
                    // Nothing lights the point: nothing is chosen and every probability is 0.
                    EXPECT_EQ(sum, 0.0);
                    Sampler s(3);
                    float prob;
                    EXPECT_EQ(f.tree.sampleLight(p, n, two_sided, s.source, prob), -1);
                    EXPECT_EQ(size, 1);
                    zero_cases++;
                    continue;
                }
                const double dead = deadEndProbability(f.tree, p, n, two_sided);
                EXPECT_NEAR(sum + dead, 1.0, 1e-4);
                if (size <= 33)
                {
                    EXPECT_NEAR(sum, 1.0, 1e-4);
                }

                const int num_samples = size >= 10000 ? 100000 : 20000;
                // The last bin counts the samples that choose nothing.
                std::vector<double> observed((size_t)size + 1, 0.0), expected((size_t)size + 1);
                Sampler s(7 + (uint32_t)pi);
                for (int i = 0; i < num_samples; ++i)
                {
                    float prob = -1.f;
                    const int e = f.tree.sampleLight(p, n, two_sided, s.source, prob);
                    ASSERT_GE(e, -1);
                    ASSERT_LT(e, size);
                    if (e < 0)
                    {
                        observed[(size_t)size] += 1;
                        continue;
                    }
                    observed[(size_t)e] += 1;
                    ASSERT_NEAR(prob, pdf[(size_t)e], 1e-5 * pdf[(size_t)e]);
                }
                for (int e = 0; e < size; ++e)
                    expected[(size_t)e] = num_samples * pdf[(size_t)e];
                expected[(size_t)size] = num_samples * dead;
                const stats::ChiSquareResult r = stats::chiSquareTest(observed, expected);
                EXPECT_EQ(r.impossible_observations, 0.0);
                EXPECT_GT(r.p_value, stats::bonferroniLevel(num_tests, 0.01)) << r.statistic;
            }
    }
    // Only a lone emitter can lie wholly behind a shading surface here.
    EXPECT_LE(zero_cases, 6);
}

TEST(LightTree, NoEmitters)
{
    Fixture f({});
    ASSERT_EQ(f.tree.getNodes().size(), 1u);
    EXPECT_EQ(f.tree.getNodes()[0].numGroups, 0);
    EXPECT_EQ(f.tree.getNodes()[0].isLeaf, 1);
    EXPECT_EQ(f.tree.evalNodeImportances(Vec4f(0, 0, 0, 1), Vec4f(0, 0, 1, 0), false), 0.f);
    Sampler s(1);
    float prob = 0.5f;
    EXPECT_EQ(f.tree.sampleLight(Vec4f(0, 0, 0, 1), Vec4f(0, 0, 1, 0), false, s.source, prob), -1);
    EXPECT_EQ(f.tree.lightPDF(Vec4f(0, 0, 0, 1), Vec4f(0, 0, 1, 0), false, 0), 0.f);
    // A tree that was never built is empty as well.
    LightTree unbuilt;
    EXPECT_EQ(unbuilt.sampleLight(Vec4f(0, 0, 0, 1), Vec4f(0, 0, 1, 0), false, s.source, prob), -1);
}

TEST(LightTree, OneSidedEmitterIsDarkFromBehind)
{
    // A square in z = 0 emitting towards +z.
    LightTreeEmitter e = emitter(Vec4f(-0.5f, -0.5f, 0, 1), Vec4f(0.5f, 0.5f, 0, 1), 10.f);
    e.has_normal = true;
    e.normal = Vec4f(0, 0, 1, 0);
    Fixture f({e});
    const Vec4f up(0, 0, 1, 0), down(0, 0, -1, 0);
    Sampler s(3);
    float prob = 0.5f;
    // Behind it, facing it: importance 0, nothing sampled, probability 0 without NaN.
    EXPECT_EQ(f.tree.evalNodeImportances(Vec4f(0, 0, -10, 1), up, false), 0.f);
    EXPECT_EQ(f.tree.sampleLight(Vec4f(0, 0, -10, 1), up, false, s.source, prob), -1);
    EXPECT_EQ(f.tree.lightPDF(Vec4f(0, 0, -10, 1), up, false, 0), 0.f);
    // In front of it, facing it.
    EXPECT_GT(f.tree.evalNodeImportances(Vec4f(0, 0, 10, 1), down, false), 0.f);
    EXPECT_EQ(f.tree.sampleLight(Vec4f(0, 0, 10, 1), down, false, s.source, prob), 0);
    EXPECT_EQ(prob, 1.f);
    EXPECT_EQ(f.tree.lightPDF(Vec4f(0, 0, 10, 1), down, false, 0), 1.f);
    // A lone emitter's choice takes one number, as a walk through a tree does, and none when
    // nothing can be chosen: the numbers that follow are the same whatever the tree holds.
    Sampler fresh(3);
    fresh.source.next1D();
    EXPECT_EQ(s.source.next1D(), fresh.source.next1D());
}

TEST(LightTree, TwoSidedFlagCountsClustersBehindTheSurfaceAlike)
{
    Fixture f({emitter(Vec4f(-0.5f, -0.5f, 4.5f, 1), Vec4f(0.5f, 0.5f, 5.5f, 1), 3.f)});
    const Vec4f p(0, 0, 0, 1);
    const Vec4f towards(0, 0, 1, 0), away(0, 0, -1, 0);
    const float front = f.tree.evalNodeImportances(p, towards, false);
    EXPECT_GT(front, 0.f);
    EXPECT_EQ(f.tree.evalNodeImportances(p, away, false), 0.f);
    EXPECT_EQ(f.tree.evalNodeImportances(p, away, true), front);
    EXPECT_EQ(f.tree.evalNodeImportances(p, towards, true), front);
}

TEST(LightTree, ImportanceMatchesItsClosedForm)
{
    // One emitter without a direction: importance = 2 pi (1 - cos) N L with the sphere's
    // half-angle sine s = r / d and N = clamp(cos(n, v) + s pi / 2, 0, 1).
    const float power = 5.f;
    struct Case
    {
        Vec4f centre;
        float half; // half edge of the cube
        Vec4f point, normal;
    };
    const Case cases[] = {
        {Vec4f(0, 0, 3, 1), 0.5f, Vec4f(0, 0, 0, 1), Vec4f(0, 0, 1, 0)},
        {Vec4f(2, 0, 3, 1), 0.2f, Vec4f(0, 0, 0, 1), Vec4f(0, 0, 1, 0)},
        // Inside the bounding sphere: s = 1, and the normal term is relaxed by pi / 2.
        {Vec4f(0, 0, 0.3f, 1), 1.f, Vec4f(0, 0, 0, 1), Vec4f(0, 0, -1, 0)},
        // Far away: a tiny solid angle must not cancel to 0.
        {Vec4f(0, 0, 1000, 1), 0.01f, Vec4f(0, 0, 0, 1), Vec4f(0, 0, 1, 0)},
    };
    for (const Case& c : cases)
    {
        const Vec4f lo(c.centre.x[0] - c.half, c.centre.x[1] - c.half, c.centre.x[2] - c.half, 1);
        const Vec4f hi(c.centre.x[0] + c.half, c.centre.x[1] + c.half, c.centre.x[2] + c.half, 1);
        Fixture f({emitter(lo, hi, power)});
        const double r = std::sqrt(3.0) * c.half;
        double v[3], d2 = 0;
        for (int k = 0; k < 3; ++k)
        {
            v[k] = c.centre.x[k] - c.point.x[k];
            d2 += v[k] * v[k];
        }
        const double d = std::sqrt(d2);
        const double s = std::min(1.0, r / d);
        const double cosn = (v[0] * c.normal.x[0] + v[1] * c.normal.x[1] + v[2] * c.normal.x[2]) / d;
        const double N = std::min(1.0, std::max(0.0, cosn + s * PI / 2));
        const double radiance = power / (4 * PI * PI * r * r);
        const double want = 2 * PI * (1 - std::sqrt(1 - s * s)) * N * radiance;
        const double got = f.tree.evalNodeImportances(c.point, c.normal, false);
        EXPECT_NEAR(got, want, 3e-3 * want) << c.centre.x[2];
    }
}

TEST(LightTree, PointAtAChildsCentreGivesAFiniteImportance)
{
    Fixture f({emitter(Vec4f(-1, -1, -1, 1), Vec4f(1, 1, 1, 1), 2.f),
               emitter(Vec4f(4, 4, 4, 1), Vec4f(5, 5, 5, 1), 2.f)});
    const float imp = f.tree.evalNodeImportances(Vec4f(0, 0, 0, 1), Vec4f(0, 0, 1, 0), false);
    EXPECT_TRUE(std::isfinite(imp));
    EXPECT_GT(imp, 0.f);
    const float p0 = f.tree.lightPDF(Vec4f(0, 0, 0, 1), Vec4f(0, 0, 1, 0), false, 0);
    const float p1 = f.tree.lightPDF(Vec4f(0, 0, 0, 1), Vec4f(0, 0, 1, 0), false, 1);
    EXPECT_NEAR(p0 + p1, 1.f, 1e-5f);
    EXPECT_GT(p0, p1);
}

TEST(LightTree, BadEmittersStayOutAndCoincidentOnesStayBalanced)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<LightTreeEmitter> emitters = randomEmitters(50, 9);
    emitters.push_back(emitter(Vec4f(nan, 0, 0, 1), Vec4f(1, 1, 1, 1), 1.f));
    emitters.push_back(emitter(Vec4f(-inf, 0, 0, 1), Vec4f(1, 1, 1, 1), 1.f));
    emitters.push_back(emitter(Vec4f(0, 0, 0, 1), Vec4f(1, 1, 1, 1), nan));
    emitters.push_back(emitter(Vec4f(0, 0, 0, 1), Vec4f(1, 1, 1, 1), -1.f));
    // A point-sized emitter has no solid angle and must not turn the sums into NaN.
    emitters.push_back(emitter(Vec4f(2, 2, 2, 1), Vec4f(2, 2, 2, 1), 1.f));
    Fixture f(emitters);
    expectConsistent(f.tree, emitters.size());
    const Vec4f p(0.5f, -1, 3, 1), n(0, 0, 1, 0);
    for (size_t e = 50; e < 54; ++e)
    {
        EXPECT_EQ(f.tree.getEmitterLocations()[e].leaf, -1);
        EXPECT_EQ(f.tree.lightPDF(p, n, false, (int32_t)e), 0.f);
    }
    // The good emitters' pdfs and the chance of reaching a node whose children all have no
    // importance (where nothing is chosen) add up to 1; the left-out ones are never chosen.
    double sum = 0;
    for (size_t e = 0; e < emitters.size(); ++e)
        sum += f.tree.lightPDF(p, n, false, (int32_t)e);
    const double dead = deadEndProbability(f.tree, p, n, false);
    EXPECT_NEAR(sum + dead, 1.0, 1e-4);
    EXPECT_GT(sum, 0.0);
    Sampler s(5);
    int chose_nothing = 0;
    for (int i = 0; i < 2000; ++i)
    {
        float prob;
        const int e = f.tree.sampleLight(p, n, false, s.source, prob);
        ASSERT_GE(e, -1);
        ASSERT_LT(e, 50);
        chose_nothing += e < 0;
    }
    if (dead == 0.0)
    {
        EXPECT_EQ(chose_nothing, 0);
    }

    // Ten thousand emitters in one place: no leaf holds more than 32 of them.
    std::vector<LightTreeEmitter> same(10000, emitter(Vec4f(0, 0, 0, 1), Vec4f(1, 1, 1, 1), 1.f));
    Fixture g(same);
    expectConsistent(g.tree, same.size());
    for (size_t e = 0; e < same.size(); ++e)
        ASSERT_GE(g.tree.getEmitterLocations()[e].leaf, 0);
    double total = 0;
    for (size_t e = 0; e < same.size(); ++e)
        total += g.tree.lightPDF(Vec4f(5, 5, 5, 1), Vec4f(-1, 0, 0, 0), false, (int32_t)e);
    EXPECT_NEAR(total, 1.0, 1e-3);
}

TEST(LightTree, CommonDirectionOfAClusterNeedsEqualNormals)
{
    // Two planar emitters facing +z in one leaf: the root leaf's lanes carry their masks.
    LightTreeEmitter a = emitter(Vec4f(0, 0, 0, 1), Vec4f(1, 1, 0, 1), 1.f);
    a.has_normal = true;
    a.normal = Vec4f(0, 0, 1, 0);
    LightTreeEmitter b = a;
    b.world_aabb = AABBox(Vec4f(3, 0, 0, 1), Vec4f(4, 1, 0, 1));
    Fixture f({a, b});
    const LightTreeNode& root = f.tree.getNodes()[0];
    EXPECT_EQ(root.numGroups, 1);
    EXPECT_EQ(root.groups[0].dirMask[0], 0xFFFFFFFFu);
    EXPECT_EQ(root.groups[0].dirMask[1], 0xFFFFFFFFu);
    EXPECT_EQ(root.groups[0].dirMask[2], 0u);
    EXPECT_EQ(root.children[2], LightTreeNode::EMPTY_CHILD);

    // Forty such emitters spread along x: the root is interior, and its children inherit the
    // direction only while all their emitters share it.
    std::vector<LightTreeEmitter> many;
    for (int i = 0; i < 80; ++i)
    {
        LightTreeEmitter e = a;
        e.world_aabb = AABBox(Vec4f(2.f * i, 0, 0, 1), Vec4f(2.f * i + 1, 1, 0, 1));
        if (i >= 40)
            e.normal = Vec4f(0, 0, -1, 0);
        many.push_back(e);
    }
    Fixture g(many);
    const LightTreeNode& r = g.tree.getNodes()[0];
    ASSERT_EQ(r.isLeaf, 0);
    for (int j = 0; j < 4 * r.numGroups; ++j)
    {
        if (r.children[j] == LightTreeNode::EMPTY_CHILD)
            continue;
        const LightTreeNode& child = g.tree.getNodes()[(size_t)r.children[j]];
        bool all_up = true, all_down = true;
        for (int k = 0; k < 4 * child.numGroups; ++k)
        {
            const int32_t e = child.children[k];
            if (e == LightTreeNode::EMPTY_CHILD)
                continue;
            if (!child.isLeaf)
            {
                all_up = all_down = false;
                break;
            }
            all_up = all_up && e < 40;
            all_down = all_down && e >= 40;
        }
        const uint32_t mask = r.groups[j % r.numGroups].dirMask[j / r.numGroups];
        if (all_up || all_down)
        {
            EXPECT_EQ(mask, 0xFFFFFFFFu) << j;
        }
    }
}

} // namespace

namespace
{
// Every draw returns the same value u.
struct ConstantDraws
{
    explicit ConstantDraws(float u) : values(64, u), rng(1)
    {
        source.precomputed = values.data();
        source.numPrecomputed = (uint32_t)values.size();
        source.rng = &rng;
    }
    std::vector<float> values;
    MersenneTwister rng;
    SampleSource source;
};
} // namespace

// Draws at both ends of [0, 1) choose an emitter that has importance, with the probability
// lightPDF gives it: also the largest float below 1, where the running sum over the lanes can
// round short of the total it is compared with.
TEST(LightTree, ExtremeDrawsChooseAnEmitterWithItsExactProbability)
{
    const float draws[] = {0.f, 0.5f, 0.999f, 0x1.fffffep-1f};
    const Vec4f points[3] = {Vec4f(0, 0, 0, 1), Vec4f(12, -3, 4, 1), Vec4f(-5, 9, -20, 1)};
    const Vec4f normals[3] = {Vec4f(0, 0, 1, 0), Vec4f(-0.6f, 0, 0.8f, 0), Vec4f(0, -1, 0, 0)};
    for (int size : {3, 31, 32, 33, 2000})
    {
        Fixture f(randomEmitters(size, 500 + (uint32_t)size));
        for (int pi = 0; pi < 3; ++pi)
            for (bool two_sided : {false, true})
                for (float u : draws)
                {
                    SCOPED_TRACE(testing::Message() << "emitters " << size << " point " << pi
                                                    << " two-sided " << two_sided << " u " << u);
                    const Vec4f& p = points[pi];
                    const Vec4f& n = normals[pi];
                    ConstantDraws d(u);
                    float prob = -1.f;
                    const int e = f.tree.sampleLight(p, n, two_sided, d.source, prob);
                    if (f.tree.evalNodeImportances(p, n, two_sided) == 0.f)
                    {
                        EXPECT_EQ(e, -1);
                        continue;
                    }
                    // One node: nothing below the chosen lane can be without importance.
                    if (f.tree.getNodes().size() == 1)
                    {
                        ASSERT_GE(e, 0);
                    }
                    if (e < 0)
                        continue;
                    ASSERT_LT(e, size);
                    EXPECT_GT(prob, 0.f);
                    // The same factors, multiplied root first here and leaf first there.
                    const float pdf = f.tree.lightPDF(p, n, two_sided, e);
                    EXPECT_NEAR(prob, pdf, 1e-6f * pdf);
                }
    }
}

// Three emitters around the shading point, each of importance one subnormal step: the largest
// draw below 1 times their total rounds to the total itself, beyond every running sum, and the
// last emitter must still take it, with the probability lightPDF gives it.
TEST(LightTree, TheTopDrawOfATinyTotalChoosesTheLastEmitter)
{
    const float step = std::numeric_limits<float>::denorm_min();
    const Vec4f lo(-0.5f, -0.5f, -0.5f, 1), hi(0.5f, 0.5f, 0.5f, 1);
    // Inside every bounding sphere the importance is the radiance, power / (4 pi^2 r^2) with
    // r^2 = 3/4, which rounds to one step.
    const float power = 30.f * step;
    Fixture f({emitter(lo, hi, power), emitter(lo, hi, power), emitter(lo, hi, power)});
    const Vec4f p(0, 0, 0, 1), n(0, 0, 1, 0);
    float imp[32], total = 0.f;
    f.tree.evalImportances(f.tree.getNodes()[0], p, n, false, imp, total);
    ASSERT_EQ(imp[0], step);
    ASSERT_EQ(total, 3.f * step);
    ConstantDraws d(0x1.fffffep-1f);
    float prob = -1.f;
    const int e = f.tree.sampleLight(p, n, false, d.source, prob);
    EXPECT_EQ(e, 2);
    EXPECT_EQ(prob, f.tree.lightPDF(p, n, false, 2));
    EXPECT_EQ(prob, 1.f / 3.f);
}

// The root's estimate handed to sampleLight gives the same choice as sampling from scratch.
TEST(LightTree, SamplingFromTheRootEstimateMatchesSamplingFromScratch)
{
    Fixture f(randomEmitters(1000, 77));
    Sampler a(5), b(5);
    const Vec4f n(0.36f, 0.48f, 0.8f, 0.f);
    for (int i = 0; i < 2000; ++i)
    {
        const Vec4f p((float)(i % 17) - 8.f, (float)(i % 13) - 6.f, (float)(i % 7) - 3.f, 1.f);
        LightTree::RootEstimate root;
        const float I = f.tree.evalNodeImportances(p, n, i % 2 == 0, root);
        ASSERT_EQ(I, f.tree.evalNodeImportances(p, n, i % 2 == 0));
        float pa = -1.f, pb = -2.f;
        const int ea = f.tree.sampleLight(p, n, i % 2 == 0, root, a.source, pa);
        const int eb = f.tree.sampleLight(p, n, i % 2 == 0, b.source, pb);
        ASSERT_EQ(ea, eb);
        if (ea >= 0)
        {
            ASSERT_EQ(pa, pb);
        }
    }
}

// The eight-lane evaluation gives the four-lane one's importances, running sums and totals to
// the last bit, and leaving out the direction term at a node without a directed lane changes
// nothing: both are only faster ways to the same numbers.
TEST(LightTree, EveryLaneEvaluationGivesTheSameBits)
{
    std::vector<LightTreeEmitter> emitters = randomEmitters(3000, 21);
    // Odd and even group counts at the leaves, a point-sized emitter and one at the origin.
    emitters.push_back(emitter(Vec4f(2, 2, 2, 1), Vec4f(2, 2, 2, 1), 1.f));
    emitters.push_back(emitter(Vec4f(-1, -1, -1, 1), Vec4f(1, 1, 1, 1), 3.f));
    Fixture f(emitters);
    const AlignedArray<LightTreeNode, 64>& nodes = f.tree.getNodes();
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> pos(-14.f, 14.f), u(-1.f, 1.f);
    const bool wide = wideLanesAvailable();
    int compared = 0;
    for (size_t i = 0; i < nodes.size(); ++i)
    {
        const LightTreeNode& node = nodes[i];
        bool directed = false;
        for (int j = 0; j < 4 * node.numGroups; ++j)
            directed = directed || node.groups[j % node.numGroups].dirMask[j / node.numGroups];
        for (int k = 0; k < 24; ++k)
        {
            Vec4f p(pos(rng), pos(rng), pos(rng), 1.f);
            // Some points sit on a lane's centre, where the direction terms have no direction.
            if (k % 6 == 0 && node.numGroups > 0)
            {
                const LightTreeNodeGroup& g = node.groups[(size_t)k % (size_t)node.numGroups];
                p = Vec4f(g.centreX[0], g.centreY[0], g.centreZ[0], 1.f);
            }
            const float x = u(rng), y = u(rng), z = u(rng);
            const float l = std::sqrt(x * x + y * y + z * z);
            const Vec4f n(x / l, y / l, z / l, 0.f);
            const bool two_sided = k % 2 == 1;
            SCOPED_TRACE(testing::Message() << "node " << i << " point " << k);
            float imp4[32], run4[32];
            const float total4 =
                lighttree::evalLanes4(node, directed, p, n, two_sided, imp4, run4);
            const int lanes = 4 * node.numGroups;
            if (!directed)
            {
                float imp[32], run[32];
                const float total = lighttree::evalLanes4(node, true, p, n, two_sided, imp, run);
                ASSERT_EQ(std::memcmp(&total, &total4, sizeof(float)), 0);
                ASSERT_EQ(std::memcmp(imp, imp4, sizeof(float) * (size_t)lanes), 0);
                ASSERT_EQ(std::memcmp(run, run4, sizeof(float) * (size_t)lanes), 0);
            }
            if (wide)
            {
                float imp8[32], run8[32];
                const float total8 =
                    lighttree::evalLanes8(node, directed, p, n, two_sided, imp8, run8);
                ASSERT_EQ(std::memcmp(&total8, &total4, sizeof(float)), 0);
                ASSERT_EQ(std::memcmp(imp8, imp4, sizeof(float) * (size_t)lanes), 0);
                ASSERT_EQ(std::memcmp(run8, run4, sizeof(float) * (size_t)lanes), 0);
            }
            compared++;
        }
    }
    EXPECT_GT(compared, 1000);
}

namespace
{

// Emitters of every kind the tree must handle: boxes, planar one-sided emitters facing every
// way (so some face away from any point), emitters without power, boxes of no size and flat
// ones, and groups in one place.
std::vector<LightTreeEmitter> mixedEmitters(int n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> pos(-10.f, 10.f), size(0.01f, 2.f), power(0.1f, 10.f),
        u(-1.f, 1.f);
    std::vector<LightTreeEmitter> out;
    for (int i = 0; i < n; ++i)
    {
        const uint32_t kind = rng() % 10;
        const float x0 = pos(rng), y0 = pos(rng), z0 = pos(rng);
        float sx = size(rng), sy = size(rng), sz = size(rng);
        if (kind == 0)
            sx = sy = sz = 0.f; // a point
        else if (kind == 1)
            sz = 0.f; // flat
        else if (kind == 2)
            sx = sy = sz = 1e-4f;
        Vec4f lo(x0, y0, z0, 1.f);
        if (kind == 3 && !out.empty())
            lo = out.back().world_aabb.min; // in the same place as the one before
        const Vec4f hi(lo.x[0] + sx, lo.x[1] + sy, lo.x[2] + sz, 1.f);
        LightTreeEmitter e = emitter(lo, hi, power(rng));
        if (rng() % 10 == 0)
            e.power = 0.f;
        if (rng() % 2 == 0)
        {
            float x = u(rng), y = u(rng), z = u(rng);
            if (kind == 1)
                x = y = 0.f; // facing along the flat box's normal
            const float l = std::sqrt(x * x + y * y + z * z);
            e.has_normal = true;
            e.normal = Vec4f(x / l, y / l, z / l, 0.f);
        }
        out.push_back(e);
    }
    return out;
}

// Whether an emitter can send light to the point by the bounds the tree keeps of it: it has
// power, some part of its box lies above the shading surface (unless that is two-sided), and a
// one-sided emitter has some part of its box behind which the point lies in front.
bool canLight(const LightTreeEmitter& e, const Vec4f& p, const Vec4f& n, bool two_sided)
{
    if (!(e.power > 0.f))
        return false;
    double c[3], h[3];
    for (int k = 0; k < 3; ++k)
    {
        c[k] = 0.5 * ((double)e.world_aabb.min.x[k] + e.world_aabb.max.x[k]);
        h[k] = 0.5 * ((double)e.world_aabb.max.x[k] - e.world_aabb.min.x[k]);
    }
    double nv = 0, n_ext = 0, wv = 0, w_ext = 0;
    for (int k = 0; k < 3; ++k)
    {
        nv += n.x[k] * (c[k] - p.x[k]);
        n_ext += std::fabs(n.x[k]) * h[k];
        wv += e.normal.x[k] * (p.x[k] - c[k]);
        w_ext += std::fabs(e.normal.x[k]) * h[k];
    }
    if (!two_sided && !(nv + n_ext > 0))
        return false;
    return !e.has_normal || wv + w_ext > 0;
}

Vec4f randomUnit(std::mt19937& rng)
{
    std::uniform_real_distribution<float> u(-1.f, 1.f);
    for (;;)
    {
        const float x = u(rng), y = u(rng), z = u(rng);
        const float l2 = x * x + y * y + z * z;
        if (l2 > 1e-4f && l2 <= 1.f)
        {
            const float l = std::sqrt(l2);
            return Vec4f(x / l, y / l, z / l, 0.f);
        }
    }
}

} // namespace

// Whenever the root has importance at a point, every draw reaches an emitter, with the
// probability lightPDF gives it: the frequencies of the draws follow the densities, on trees of
// 1 to 1000 emitters of every kind (a million draws on the larger trees).
TEST(LightTree, EveryDrawReachesAnEmitterAtTheFrequencyOfItsDensity)
{
    struct Case
    {
        int size;
        bool two_sided;
        int num_samples;
    };
    const Case cases[] = {{1, false, 200000},   {5, false, 200000},    {32, false, 200000},
                          {33, true, 200000},    {200, false, 1000000}, {1000, false, 1000000},
                          {1000, true, 1000000}};
    const int num_tests = 7;
    std::mt19937 rng(41);
    std::uniform_real_distribution<float> pos(-12.f, 12.f);
    for (const Case& c : cases)
    {
        Fixture f(mixedEmitters(c.size, 900 + (uint32_t)c.size));
        // The first of the random points that some emitter lights; at the others nothing is
        // chosen.
        Vec4f p, n;
        for (int tries = 0;; ++tries)
        {
            ASSERT_LT(tries, 50);
            p = Vec4f(pos(rng), pos(rng), pos(rng), 1.f);
            n = randomUnit(rng);
            if (f.tree.evalNodeImportances(p, n, c.two_sided) > 0.f)
                break;
            Sampler s(1);
            float prob;
            EXPECT_EQ(f.tree.sampleLight(p, n, c.two_sided, s.source, prob), -1);
        }
        SCOPED_TRACE(testing::Message() << "emitters " << c.size << " two-sided " << c.two_sided);
        std::vector<double> pdf((size_t)c.size);
        for (int e = 0; e < c.size; ++e)
            pdf[(size_t)e] = f.tree.lightPDF(p, n, c.two_sided, e);
        Sampler s(11 + (uint32_t)c.size);
        std::vector<double> observed((size_t)c.size, 0.0), expected((size_t)c.size);
        int chose_nothing = 0;
        for (int i = 0; i < c.num_samples; ++i)
        {
            float prob = -1.f;
            const int e = f.tree.sampleLight(p, n, c.two_sided, s.source, prob);
            ASSERT_LT(e, c.size);
            if (e < 0)
            {
                chose_nothing++;
                continue;
            }
            observed[(size_t)e] += 1;
            ASSERT_NEAR(prob, pdf[(size_t)e], 1e-5 * pdf[(size_t)e]);
        }
        EXPECT_EQ(chose_nothing, 0);
        for (int e = 0; e < c.size; ++e)
            expected[(size_t)e] = c.num_samples * pdf[(size_t)e];
        const stats::ChiSquareResult r = stats::chiSquareTest(observed, expected);
        EXPECT_EQ(r.impossible_observations, 0.0);
        EXPECT_GT(r.p_value, stats::bonferroniLevel(num_tests, 0.01)) << r.statistic;
    }
}

// The densities of the emitters that can light a point add up to 1, and those of the others are
// 0: no draw is spent on an emitter facing away or below the surface, nor on a node without any
// emitter that lights the point.
TEST(LightTree, TheDensitiesOfTheEmittersThatCanLightAPointAddUpToOne)
{
    std::mt19937 rng(43);
    std::uniform_real_distribution<float> pos(-12.f, 12.f);
    int lit_cases = 0, unlit_cases = 0;
    for (int size : {1, 2, 5, 31, 32, 33, 64, 200, 1000})
    {
        const std::vector<LightTreeEmitter> emitters = mixedEmitters(size, 700 + (uint32_t)size);
        Fixture f(emitters);
        for (int pi = 0; pi < 40; ++pi)
        {
            const Vec4f p(pos(rng), pos(rng), pos(rng), 1.f);
            const Vec4f n = randomUnit(rng);
            const bool two_sided = pi % 4 == 3;
            SCOPED_TRACE(testing::Message() << "emitters " << size << " point " << pi);
            double sum = 0;
            int can = 0;
            for (int e = 0; e < size; ++e)
            {
                const double pdf = f.tree.lightPDF(p, n, two_sided, e);
                if (canLight(emitters[(size_t)e], p, n, two_sided))
                {
                    can++;
                    sum += pdf;
                    EXPECT_GT(pdf, 0.0) << e;
                }
                else
                {
                    EXPECT_EQ(pdf, 0.0) << e;
                }
            }
            const float importance = f.tree.evalNodeImportances(p, n, two_sided);
            if (can == 0)
            {
                unlit_cases++;
                EXPECT_EQ(importance, 0.f);
                Sampler s(3);
                float prob;
                EXPECT_EQ(f.tree.sampleLight(p, n, two_sided, s.source, prob), -1);
                continue;
            }
            lit_cases++;
            EXPECT_GT(importance, 0.f);
            EXPECT_NEAR(sum, 1.0, 1e-6);
        }
    }
    EXPECT_GT(lit_cases, 300);
    EXPECT_GT(unlit_cases, 5);
}

// The eight-lane evaluation leaves the same lanes open as the four-lane one, on trees of every
// kind of emitter: the choices that follow from them must not depend on the processor.
TEST(LightTree, EveryLaneEvaluationLeavesTheSameLanesOpen)
{
    if (!wideLanesAvailable())
        GTEST_SKIP() << "no eight-lane instructions";
    Fixture f(mixedEmitters(3000, 23));
    const AlignedArray<LightTreeNode, 64>& nodes = f.tree.getNodes();
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> pos(-12.f, 12.f);
    int open_lanes = 0;
    for (size_t i = 0; i < nodes.size(); ++i)
        for (int k = 0; k < 24; ++k)
        {
            const Vec4f p(pos(rng), pos(rng), pos(rng), 1.f);
            const Vec4f n = randomUnit(rng);
            const bool two_sided = k % 3 == 2;
            float imp4[32], run4[32], imp8[32], run8[32];
            uint32_t open4 = 1, open8 = 2;
            lighttree::evalLanes4(nodes[i], true, p, n, two_sided, imp4, run4, &open4);
            lighttree::evalLanes8(nodes[i], true, p, n, two_sided, imp8, run8, &open8);
            ASSERT_EQ(open4, open8) << "node " << i << " point " << k;
            ASSERT_EQ(std::memcmp(imp4, imp8, sizeof(float) * 4 * (size_t)nodes[i].numGroups), 0);
            open_lanes += __builtin_popcount(open4);
            if (nodes[i].isLeaf)
            {
                EXPECT_EQ(open4, 0u);
            }
        }
    EXPECT_GT(open_lanes, 100);
}
