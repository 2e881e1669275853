// The displaced quad: its compile and bounds, the multi-level grid it builds and compacts, the
// march against height fields with closed-form intersections (a plane, a paraboloid, the flat
// rectangle), the rectangle's edges, and the per-hit answers.
#include "tests/renderer/shaders/DisplacedQuadSupport.h"

#include "renderer/base/ThreadContext.h"
#include "renderer/geometry/RectangleGeom.h"

#include "foundation/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <regex>

using namespace DisplacedQuadTestSupport;
using namespace VSLTest;

namespace
{

// The march meets the surface at most one smallest step past the crossing.
float marchTolerance(double t)
{
    return std::max(0.01f, 1e-4f * (float)t) * 1.001f + 1e-5f;
}

// Each node's subtree: whether some leaf below it has an occupied cell, and the node count.
bool subtreeOccupied(const MultiLevelGrid& grid, size_t index, size_t& visited)
{
    ++visited;
    const MultiLevelGrid::Node& n = grid.nodes[index];
    if (n.first_child == 0)
        return n.cell_mask != 0;
    bool any = false;
    for (int bit = 0; bit < 64; ++bit)
        if ((n.cell_mask >> bit) & 1)
        {
            const size_t child = (size_t)MultiLevelGrid::childIndex(n, bit);
            EXPECT_LT(child, grid.nodes.size());
            EXPECT_GT(child, index); // children follow their parent
            if (child < grid.nodes.size() && child > index)
                any = subtreeOccupied(grid, child, visited) || any;
        }
    return any;
}

} // namespace

TEST(DisplacedQuadTest, AFlatShaderGivesAFlatBoxACubeOfTheLargestSpanAndBottomLayerCells)
{
    std::string printed;
    const RefPtr<DisplacedQuad> quad = makeQuad(constantShader(0.f), 10.f, 4.f, &printed);
    EXPECT_EQ(printed, "bounds: (0,0)\n");
    EXPECT_EQ(quad->getName(), "DisplacedQuad");
    const AABBox box = quad->getAABBox();
    EXPECT_EQ(box.min.x[2], 0.f);
    EXPECT_EQ(box.max.x[2], 0.f);
    EXPECT_EQ(box.max.x[0], 10.f);
    EXPECT_EQ(box.max.x[1], 4.f);
    const MultiLevelGrid& grid = quad->getGrid();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(grid.max.x[i] - grid.min.x[i], 10.f) << i;
    EXPECT_EQ(grid.cell_sizes[0], 2.5f);
    EXPECT_EQ(grid.cell_sizes[5], 10.f / 4096.f);

    build(*quad, cameraAt(-5.f, -2.f, 3.f));
    ASSERT_GT(grid.nodes.size(), 100u); // the camera is close: the grid is split deep
    for (const MultiLevelGrid::Node& n : grid.nodes)
        EXPECT_EQ(n.cell_mask >> 16, 0u);
}

// Heights from a paraboloid near the camera and far from it on one side: the grid splits the
// near part, and nodes whose cells all turn out empty are removed; the counts printed agree
// with the grid, and every node left has an occupied leaf cell below it.
TEST(DisplacedQuadTest, CompactionKeepsTheRootAndExactlyTheOccupiedSubtrees)
{
    const RefPtr<DisplacedQuad> quad = makeQuad(paraboloidShader(0.02f, 5.f, 5.f), 10.f, 10.f);
    const std::string printed = build(*quad, cameraAt(-1.f, -1.f, 0.5f));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        printed, m,
        std::regex("^Building MLG\n\tCompacting\\.\\.\\.\n\told num nodes: (\\d+)\n\tnew num "
                   "nodes: (\\d+)\n\tCompacting done\\.  \\(Elapsed: [0-9.e-]+ s\\)\nDone\\.  "
                   "\\(Elapsed: [0-9.e-]+ s\\)\ngrid->nodes\\.size\\(\\): (\\d+)\n$")))
        << printed;
    const size_t old_count = std::stoul(m[1]), new_count = std::stoul(m[2]);
    const MultiLevelGrid& grid = quad->getGrid();
    EXPECT_EQ(new_count, grid.nodes.size());
    EXPECT_EQ(std::stoul(m[3]), new_count);
    EXPECT_GT(old_count, new_count); // the paraboloid leaves empty boxes over its flanks

    size_t visited = 0;
    EXPECT_TRUE(subtreeOccupied(grid, 0, visited));
    EXPECT_EQ(visited, grid.nodes.size()); // every node is reached once: nothing dangles
    for (size_t i = 1; i < grid.nodes.size(); ++i)
    {
        size_t below = 0;
        EXPECT_TRUE(subtreeOccupied(grid, i, below)) << i;
    }

    // A second refinement (a shared quad) leaves the grid alone.
    const std::vector<MultiLevelGrid::Node> before = grid.nodes;
    EXPECT_EQ(build(*quad, cameraAt(0.f, 0.f, 0.f)), "");
    ASSERT_EQ(grid.nodes.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i)
        ASSERT_TRUE(grid.nodes[i].first_child == before[i].first_child &&
                    grid.nodes[i].cell_mask == before[i].cell_mask)
            << i;
}

TEST(DisplacedQuadTest, ARootWithoutOccupiedCellsIsKept)
{
    // Bounds below the quad's own box everywhere but over the whole rectangle.
    const RefPtr<DisplacedQuad> quad =
        makeQuad("def evalDisplacement(opaque env, vec2 p) float : 0.0\n"
                 "def getBounds(opaque env, vec2 lo, vec2 hi) vec2 :\n"
                 "\tif x(hi) - x(lo) > 5.0 then vec2(0.0, 1.0) else vec2(-9.0, -8.0)\n",
                 8.f, 8.f);
    const std::string printed = build(*quad, cameraAt(-4.f, -4.f, 1.f));
    ASSERT_EQ(quad->getGrid().nodes.size(), 1u);
    EXPECT_EQ(quad->getGrid().nodes[0].cell_mask, 0u);
    EXPECT_NE(printed.find("\tnew num nodes: 1\n"), std::string::npos) << printed;
    ThreadContext tc;
    HitInfo hit;
    EXPECT_EQ(quad->traceRay(rayOf(4.f, 4.f, 5.f, 0.f, 0.f, -1.f), tc, hit, 1e30), -1.0);
}

// A zero height agrees with the flat rectangle ray for ray, near the camera (fine grid) and far
// from it; the hit coordinates are object x and y, so they run to the span.
TEST(DisplacedQuadTest, AZeroHeightAgreesWithTheFlatRectangle)
{
    const RectangleGeom rect(10.f, 4.f);
    ThreadContext tc;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(0.f, 1.f);
    for (const Matrix4f& camera : {cameraAt(-5.f, -2.f, 2.f), cameraAt(0.f, 0.f, 500.f)})
    {
        const RefPtr<DisplacedQuad> quad = makeQuad(constantShader(0.f), 10.f, 4.f);
        build(*quad, camera);
        int hits = 0;
        float largest_x = 0.f;
        for (int k = 0; k < 400; ++k)
        {
            const Ray ray = rayOf(-2.f + 14.f * u(rng), -2.f + 8.f * u(rng), 0.5f + 6.f * u(rng),
                                  u(rng) - 0.5f, u(rng) - 0.5f, -0.2f - u(rng));
            HitInfo want_hit, got_hit;
            const double want = rect.traceRay(ray, tc, want_hit, 1e30);
            const double got = quad->traceRay(ray, tc, got_hit, 1e30);
            ASSERT_EQ(want < 0.0, got < 0.0) << k << " " << want << " " << got;
            if (want < 0.0)
                continue;
            ++hits;
            EXPECT_GE(got, want * (1 - 1e-6)) << k;
            EXPECT_LE(got, want + marchTolerance(want)) << k;
            const Vec2f uv = quad->getTexCoords(got_hit, 0);
            EXPECT_NEAR(uv.x, want_hit.sub_elem_coords.x * 10.f, 0.02f) << k;
            EXPECT_NEAR(uv.y, want_hit.sub_elem_coords.y * 4.f, 0.02f) << k;
            EXPECT_EQ(got_hit.sub_elem_index, 0u);
            largest_x = std::max(largest_x, uv.x);
            unsigned int mat = 7;
            const Vec4f n = quad->getGeometricNormalAndMatIndex(got_hit, mat);
            EXPECT_EQ(mat, 0u);
            EXPECT_EQ(n.x[0], 0.f);
            EXPECT_EQ(n.x[1], 0.f);
            EXPECT_EQ(n.x[2], 1.f);
        }
        EXPECT_GT(hits, 100);
        EXPECT_GT(largest_x, 9.f);
    }
}

// The march against a tilted plane and a paraboloid bowl: each hit lies between the closed-form
// crossing and one smallest step beyond it, each miss is a ray whose crossing is off the quad.
TEST(DisplacedQuadTest, RaysMeetPlaneAndParaboloidAtTheirClosedFormCrossings)
{
    struct Surface
    {
        std::string shader;
        // a (x^2 + y^2) + b x + c with centre shift: z = a((x-cx)^2 + (y-cy)^2) + b x + c
        float a, cx, cy, b, c;
        float slope; // the largest slope over the quad
    };
    const Surface surfaces[] = {
        {"def evalDisplacement(opaque env, vec2 p) float : 0.25 * x(p) + 0.5\n"
         "def getBounds(opaque env, vec2 lo, vec2 hi) vec2 :\n"
         "\tvec2(0.25 * x(lo) + 0.5, 0.25 * x(hi) + 0.5)\n",
         0.f, 0.f, 0.f, 0.25f, 0.5f, 0.25f},
        // slope 2 * 0.05 * |(5, 4)| at the corners
        {paraboloidShader(0.05f, 5.f, 4.f), 0.05f, 5.f, 4.f, 0.f, 0.f, 0.641f},
    };
    ThreadContext tc;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(0.f, 1.f);
    for (const Surface& s : surfaces)
    {
        const RefPtr<DisplacedQuad> quad = makeQuad(s.shader, 10.f, 8.f);
        build(*quad, cameraAt(-5.f, -4.f, 4.f));
        int hits = 0;
        for (int k = 0; k < 300; ++k)
        {
            const float ox = 10.f * u(rng), oy = 8.f * u(rng), oz = 6.f + 4.f * u(rng);
            // Straight down, or at least 2 atan(slope) from the vertical: the height gap is
            // then a step that cannot pass the surface, whose slope is at most s.slope.
            const float phi = 6.2831853f * u(rng);
            const float least = 2.f * std::atan(s.slope) + 0.02f;
            const float theta = k % 3 == 0 ? 0.f : least + (1.35f - least) * u(rng);
            const Ray ray = rayOf(ox, oy, oz, std::sin(theta) * std::cos(phi),
                                  std::sin(theta) * std::sin(phi), -std::cos(theta));
            const double dx = ray.unit_dir.x[0], dy = ray.unit_dir.x[1], dz = ray.unit_dir.x[2];
            // a((X + t dx)^2 + (Y + t dy)^2) + b(ox + t dx) + c = oz + t dz.
            const double X = ox - s.cx, Y = oy - s.cy;
            const double A = s.a * (dx * dx + dy * dy);
            const double B = 2 * s.a * (X * dx + Y * dy) + s.b * dx - dz;
            const double C = s.a * (X * X + Y * Y) + s.b * ox + s.c - oz;
            // The origin is above the surface (C < 0): one positive root.
            const double t = A == 0 ? -C / B : (-B + std::sqrt(B * B - 4 * A * C)) / (2 * A);
            const double px = ox + t * dx, py = oy + t * dy;
            const bool on_quad = px >= 0 && px <= 10 && py >= 0 && py <= 8;
            HitInfo hit;
            const double got = quad->traceRay(ray, tc, hit, 1e30);
            if (std::fabs(px) < 0.02 || std::fabs(px - 10) < 0.02 || std::fabs(py) < 0.02 ||
                std::fabs(py - 8) < 0.02)
                continue; // within a step of an edge either answer is right
            ASSERT_EQ(on_quad, got >= 0.0) << k << " t " << t << " got " << got;
            if (!on_quad)
                continue;
            ++hits;
            EXPECT_GE(got, t - 1e-4) << k;
            EXPECT_LE(got, t + marchTolerance(t)) << k;
        }
        EXPECT_GT(hits, 80);
    }
}

// Rays for which a height-gap step can pass the surface: near-vertical ones on slopes, any ray
// on a steep plane, and rays grazing a plane or the paraboloid at a few degrees. The march
// overshoots these by up to a step (a cell's height on a coarse grid, the 0.01 minimum step on a
// grazing ray); the crossing is then refined between the last sample above the surface and the
// first below, so the distance is within the refinement's bound of the closed-form crossing.
TEST(DisplacedQuadTest, SteepAndGrazingRaysAreRefinedToTheCrossing)
{
    struct Surface
    {
        std::string shader;
        // z = a((x - cx)^2 + (y - cy)^2) + b x + c over x_span x y_span
        float a, cx, cy, b, c;
        float x_span, y_span;
        float slope; // the largest slope over the quad
    };
    const Surface surfaces[] = {
        {"def evalDisplacement(opaque env, vec2 p) float : 0.25 * x(p) + 0.5\n"
         "def getBounds(opaque env, vec2 lo, vec2 hi) vec2 :\n"
         "\tvec2(0.25 * x(lo) + 0.5, 0.25 * x(hi) + 0.5)\n",
         0.f, 0.f, 0.f, 0.25f, 0.5f, 10.f, 8.f, 0.25f},
        {"def evalDisplacement(opaque env, vec2 p) float : 1.5 * x(p)\n"
         "def getBounds(opaque env, vec2 lo, vec2 hi) vec2 : vec2(1.5 * x(lo), 1.5 * x(hi))\n",
         0.f, 0.f, 0.f, 1.5f, 0.f, 4.f, 4.f, 1.5f},
        {paraboloidShader(0.05f, 5.f, 4.f), 0.05f, 5.f, 4.f, 0.f, 0.f, 10.f, 8.f, 0.641f},
    };
    ThreadContext tc;
    std::mt19937 rng(23);
    std::uniform_real_distribution<float> u(0.f, 1.f);
    for (const Surface& s : surfaces)
    {
        auto height = [&](double x, double y)
        { return s.a * ((x - s.cx) * (x - s.cx) + (y - s.cy) * (y - s.cy)) + s.b * x + s.c; };
        // Far away the root is the only leaf and the gap steps are long; near, the grid is deep.
        for (const Matrix4f& camera : {cameraAt(0.f, 0.f, 1e4f), cameraAt(-5.f, -4.f, 4.f)})
        {
            const RefPtr<DisplacedQuad> quad = makeQuad(s.shader, s.x_span, s.y_span);
            build(*quad, camera);
            const MultiLevelGrid& grid = quad->getGrid();
            const double cube = grid.max.x[0] - grid.min.x[0];
            int hits = 0;
            for (int k = 0; k < 300; ++k)
            {
                double o[3], d[3];
                const float phi = 6.2831853f * u(rng);
                if (k % 3 != 2)
                {
                    // From above a point of the rectangle; near-vertical (within twice the
                    // slope's angle) or at any angle up to 80 degrees from the vertical.
                    const float theta =
                        k % 3 == 0 ? 2.f * std::atan(s.slope) * u(rng) : 1.4f * u(rng);
                    o[0] = s.x_span * u(rng);
                    o[1] = s.y_span * u(rng);
                    o[2] = height(o[0], o[1]) + 0.5 + 5.0 * u(rng);
                    d[0] = std::sin(theta) * std::cos(phi);
                    d[1] = std::sin(theta) * std::sin(phi);
                    d[2] = -std::cos(theta);
                }
                else
                {
                    // Grazing: at 3 to 15 degrees below the tangent plane at a point P of the
                    // surface, from a start a little before P (on the paraboloid, before the
                    // line's other crossing, so the start is above the surface).
                    const double px = s.x_span * (0.1 + 0.8 * u(rng));
                    const double py = s.y_span * (0.1 + 0.8 * u(rng));
                    const double hx = 2 * s.a * (px - s.cx) + s.b, hy = 2 * s.a * (py - s.cy);
                    double n[3] = {-hx, -hy, 1.0};
                    const double nl = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
                    for (double& v : n)
                        v /= nl;
                    // A tangent: the azimuth's direction lifted onto the tangent plane.
                    double tg[3] = {std::cos(phi), std::sin(phi),
                                    hx * std::cos(phi) + hy * std::sin(phi)};
                    const double tl = std::sqrt(tg[0] * tg[0] + tg[1] * tg[1] + tg[2] * tg[2]);
                    const double alpha = (3.0 + 12.0 * u(rng)) * 3.14159265358979 / 180.0;
                    for (int i = 0; i < 3; ++i)
                        d[i] = std::cos(alpha) * tg[i] / tl - std::sin(alpha) * n[i];
                    const double dxy2 = d[0] * d[0] + d[1] * d[1];
                    double back = 3.0;
                    if (s.a > 0.f) // the other crossing is sin(alpha) |n| / (a |d_xy|^2) back
                        back = std::min(back, 0.5 * std::sin(alpha) * nl / (s.a * dxy2));
                    o[0] = px - back * d[0];
                    o[1] = py - back * d[1];
                    o[2] = height(px, py) - back * d[2];
                }
                const Ray ray = rayOf((float)o[0], (float)o[1], (float)o[2], (float)d[0],
                                      (float)d[1], (float)d[2]);
                const double ox = ray.origin.x[0], oy = ray.origin.x[1], oz = ray.origin.x[2];
                if (!(ox >= 0 && ox <= s.x_span && oy >= 0 && oy <= s.y_span))
                    continue; // the line would enter the rectangle's column from the side
                const double dx = ray.unit_dir.x[0], dy = ray.unit_dir.x[1], dz = ray.unit_dir.x[2];
                // height(o + t d) - (oz + t dz) = A t^2 + B t + C, with C < 0 at the start.
                const double X = ox - s.cx, Y = oy - s.cy;
                const double A = s.a * (dx * dx + dy * dy);
                const double B = 2 * s.a * (X * dx + Y * dy) + s.b * dx - dz;
                const double C = height(ox, oy) - oz;
                ASSERT_LT(C, 0.0) << k;
                const double disc = B * B - 4 * A * C;
                const bool crosses = A > 0 || B > 0;
                const double t = A > 0 ? (-B + std::sqrt(disc)) / (2 * A) : -C / B;
                const double px = ox + t * dx, py = oy + t * dy;
                const bool on_quad =
                    crosses && px >= 0 && px <= s.x_span && py >= 0 && py <= s.y_span;
                HitInfo hit;
                const double got = quad->traceRay(ray, tc, hit, 1e30);
                if (crosses && (std::fabs(px) < 1e-3 || std::fabs(px - s.x_span) < 1e-3 ||
                                std::fabs(py) < 1e-3 || std::fabs(py - s.y_span) < 1e-3))
                    continue; // within the bound of an edge either answer is right
                ASSERT_EQ(on_quad, got >= 0.0) << k << " t " << t << " got " << got;
                if (!on_quad)
                    continue;
                ++hits;
                // The bound, fixed before the run: the refinement stops at a bracket of 2^-20
                // of the distance (at least 2^-20) or after at least 24 halvings of a bracket
                // no longer than the ray's way through the cube; and the float height gap, wrong by
                // a few roundings of the coordinates and heights, moves the sign change by that
                // error over the gap's slope along the ray, |A t^2 + B t + C|' = sqrt(disc).
                const double gap_error = std::ldexp(1.0, -22) *
                                         (std::fabs(ox) + std::fabs(oy) + std::fabs(oz) + 3 * t +
                                          4 * std::fabs(height(px, py))) *
                                         (1 + s.slope);
                const double bound = std::max(std::ldexp(std::max(1.0, t), -20),
                                              std::ldexp(std::sqrt(3.0) * cube, -24)) +
                                     gap_error / std::sqrt(disc);
                EXPECT_NEAR(got, t, bound) << k << " kind " << k % 3;
            }
            EXPECT_GT(hits, 80) << s.shader;
        }
    }
}

// Outside the rectangle the height function does not count: a ray passing below it there goes
// on to the surface over the rectangle. Heights 0.1 (x - 9)^2 over a 10 x 14 quad: the grid's
// cube is 14 on a side, so its cells reach beyond x = 10, and a ray at height 0.5 from x = 11.5
// toward -x starts below the height function there.
TEST(DisplacedQuadTest, ASurfaceMetBesideTheRectangleDoesNotEndTheMarch)
{
    const std::string shader =
        "def sq(float v) float : v * v\n"
        "def evalDisplacement(opaque env, vec2 p) float : 0.1 * sq(x(p) - 9.0)\n"
        "def getBounds(opaque env, vec2 lo, vec2 hi) vec2 :\n"
        "\tvec2(if x(lo) <= 9.0 && 9.0 <= x(hi) then 0.0 else 0.1 * min(sq(x(lo) - 9.0), "
        "sq(x(hi) - 9.0)),\n"
        "\t\t0.1 * max(sq(x(lo) - 9.0), sq(x(hi) - 9.0)))\n";
    for (const Matrix4f& camera : {cameraAt(0.f, 0.f, 1e4f), cameraAt(-11.f, -2.f, 0.f)})
    {
        const RefPtr<DisplacedQuad> quad = makeQuad(shader, 10.f, 14.f);
        build(*quad, camera);
        ThreadContext tc;
        HitInfo hit;
        const double got = quad->traceRay(rayOf(11.5f, 2.f, 0.5f, -1.f, 0.f, 0.f), tc, hit, 1e30);
        const double want = 2.5 + std::sqrt(5.0); // x = 9 - sqrt(5)
        EXPECT_GE(got, want - 1e-5);
        EXPECT_LE(got, want + marchTolerance(want));
    }
}

TEST(DisplacedQuadTest, MissesBoundsAndTheUnbuiltGrid)
{
    const RefPtr<DisplacedQuad> quad = makeQuad(constantShader(0.5f), 4.f, 4.f);
    ThreadContext tc;
    HitInfo hit(Vec2f(-3.f, -3.f), 9);
    const Ray down = rayOf(2.f, 2.f, 3.f, 0.f, 0.f, -1.f);
    // Before the grid exists every ray misses.
    EXPECT_EQ(quad->traceRay(down, tc, hit, 1e30), -1.0);
    build(*quad, cameraAt(-2.f, -2.f, 5.f));

    EXPECT_NEAR(quad->traceRay(down, tc, hit, 1e30), 2.5, marchTolerance(2.5));
    // Beyond max_t is a miss; hits from min_t on only.
    EXPECT_EQ(quad->traceRay(down, tc, hit, 2.0), -1.0);
    // A ray beside the cube, one pointing away, and one with a NaN.
    HitInfo untouched(Vec2f(-3.f, -3.f), 9);
    EXPECT_EQ(quad->traceRay(rayOf(5.f, 2.f, 3.f, 0.f, 0.f, -1.f), tc, untouched, 1e30), -1.0);
    EXPECT_EQ(quad->traceRay(rayOf(2.f, 2.f, 3.f, 0.f, 0.f, 1.f), tc, untouched, 1e30), -1.0);
    EXPECT_EQ(quad->traceRay(rayOf(NAN, 2.f, 3.f, 0.f, 0.f, -1.f), tc, untouched, 1e30), -1.0);
    EXPECT_EQ(untouched.sub_elem_coords.x, -3.f);
    EXPECT_EQ(untouched.sub_elem_index, 9u);
    std::vector<DistanceHitInfo> hits(3);
    quad->getAllHits(down, tc, hits);
    EXPECT_TRUE(hits.empty());
}

TEST(DisplacedQuadTest, PerHitAnswersOnASlopedSurface)
{
    // z = 0.5 x: the normal is (-0.5, 0, 1) normalised.
    const RefPtr<DisplacedQuad> quad = makeQuad(
        "def evalDisplacement(opaque env, vec2 p) float : 0.5 * x(p)\n"
        "def getBounds(opaque env, vec2 lo, vec2 hi) vec2 : vec2(0.5 * x(lo), 0.5 * x(hi))\n",
        10.f, 6.f);
    // A ray starting below the surface in an occupied cell meets it at its first sample.
    build(*quad, cameraAt(0.f, 0.f, 1e4f));
    ThreadContext tc;
    HitInfo below;
    EXPECT_EQ(quad->traceRay(rayOf(8.f, 2.f, 3.95f, 0.f, 0.f, 1.f, 0.01f), tc, below, 1e30),
              (double)0.01f);

    const HitInfo hit(Vec2f(8.f, 5.f), 0);
    Vec4f pos, n;
    float err = -1.f;
    quad->getPosAndGeomNormal(hit, pos, err, n);
    EXPECT_EQ(pos.x[0], 8.f);
    EXPECT_EQ(pos.x[1], 5.f);
    EXPECT_EQ(pos.x[2], 4.f);
    EXPECT_EQ(pos.x[3], 1.f);
    EXPECT_GT(err, 0.f);
    EXPECT_LT(err, 1e-4f); // a few roundings of coordinates below 10
    EXPECT_NEAR(n.x[0], -0.5f / std::sqrt(1.25f), 1e-3f);
    EXPECT_NEAR(n.x[1], 0.f, 1e-3f);
    EXPECT_NEAR(n.x[2], 1.f / std::sqrt(1.25f), 1e-3f);
    EXPECT_EQ(n.x[3], 0.f);

    Vec4f N_g, Ns, pos2;
    unsigned int mat = 5;
    float err2;
    Vec2f uv;
    quad->getInfoForHit(hit, N_g, Ns, mat, pos2, err2, uv);
    EXPECT_EQ(mat, 0u);
    EXPECT_EQ(uv.x, 8.f);
    EXPECT_EQ(uv.y, 5.f);
    EXPECT_EQ(N_g.x[0], n.x[0]);
    EXPECT_EQ(Ns.x[2], n.x[2]);
    Matrix2f duv;
    EXPECT_EQ(quad->getTexCoordPartialDerivs(hit, 0, duv).x, 8.f);
    EXPECT_EQ(duv.e[0], 1.f);
    EXPECT_EQ(duv.e[1], 0.f);
    EXPECT_EQ(duv.e[3], 1.f);
    Vec4f da, db;
    quad->getIntrinsicCoordsPartialDerivs(hit, da, db);
    EXPECT_EQ(da.x[0], 10.f);
    EXPECT_EQ(db.x[1], 6.f);
    EXPECT_EQ(quad->getNumTexCoordSets(), 1u);
    Vec4f plane_normal;
    EXPECT_FALSE(quad->isPlanar(plane_normal));
    EXPECT_TRUE(quad->sub_elements_curved);
}

TEST(DisplacedQuadTest, MissingAndMistypedFunctionsAreNamed)
{
    struct Case
    {
        std::string shader;
        std::string message;
    };
    const std::string bounds =
        "def getBounds(opaque env, vec2 lo, vec2 hi) vec2 : vec2(0.0, 0.0)\n";
    const std::string height = "def evalDisplacement(opaque env, vec2 p) float : 0.0\n";
    const Case cases[] = {
        {bounds, "Failed to find function 'evalDisplacement(opaque, vec2)'"},
        {height, "Failed to find function 'getBounds(opaque, vec2, vec2)'"},
        {"def evalDisplacement(opaque env, vec2 p) vec2 : p\n" + bounds,
         "evalDisplacement(opaque, vec2)  must return real."},
        {height + "def getBounds(opaque env, vec2 lo, vec2 hi) float : 0.0\n",
         "getBounds(opaque, vec2, vec2)  must return vec2."},
        // Without the env argument the functions are not the entries.
        {"def evalDisplacement(vec2 p) float : 0.0\n" + bounds,
         "Failed to find function 'evalDisplacement(opaque, vec2)'"},
    };
    for (const Case& c : cases)
    {
        std::string message = "(compiled)";
        try
        {
            makeQuad(c.shader, 1.f, 1.f);
        }
        catch (const Vestra::Exception& e)
        {
            message = e.what();
        }
        EXPECT_EQ(message, c.message) << c.shader;
    }
    EXPECT_THROW(makeQuad("def evalDisplacement(opaque env, vec2 p) float : (\n", 1.f, 1.f),
                 Vestra::Exception);
}

// The shader's env argument is a zeroed record: the built-ins that read the shading point find
// no hit and give their neutral answers, here zero vectors.
TEST(DisplacedQuadTest, TheShaderSeesAZeroedEnvironment)
{
    const RefPtr<DisplacedQuad> quad =
        makeQuad("def evalDisplacement(opaque env, vec2 p) float :\n"
                 "\tx(posOS(env)) + y(posOS(env)) + z(normalWS(env)) + 0.5\n"
                 "def getBounds(opaque env, vec2 lo, vec2 hi) vec2 :\n"
                 "\tvec2(0.25 + x(posOS(env)), 0.75 + z(normalWS(env)))\n",
                 2.f, 2.f);
    EXPECT_EQ(quad->getAABBox().min.x[2], 0.25f);
    EXPECT_EQ(quad->getAABBox().max.x[2], 0.75f);
    build(*quad, cameraAt(-1.f, -1.f, 3.f));
    for (float x : {0.1f, 1.f, 1.9f})
        EXPECT_EQ(quad->evalDisplacement(x, 2.f - x), 0.5f) << x;
    ThreadContext tc;
    HitInfo hit;
    const double t = quad->traceRay(rayOf(1.f, 1.f, 2.f, 0.f, 0.f, -1.f), tc, hit, 1e30);
    EXPECT_GE(t, 1.5);
    EXPECT_LE(t, 1.5 + marchTolerance(1.5));
}
