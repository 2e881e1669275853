/*
 * Checks a rectangle in the z = 0 plane with one corner at the origin: ray hits, area under a
 * transform, and the answers derived from a hit. One parameterised test feeds each table row to
 * both traceRay and getAllHits and compares the two, so a new ray case needs only a new row. A hit
 * is located by its fractions of the width and height, which the last test turns back into a
 * position and derivatives.
 */
#include "renderer/geometry/RectangleGeom.h"
#include "GeometryTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{

// In a miss row alpha and beta are placeholders, since the test returns before reading them.
struct RectRayCase
{
    const char* name;
    Vec4f origin, dir;
    float min_t;
    double max_t;
    double expected_t; // -1 for a miss
    float alpha, beta;
};

class RectangleTraceTest : public ::testing::TestWithParam<RectRayCase>
{
};

const float INF = std::numeric_limits<float>::infinity();

TEST_P(RectangleTraceTest, TraceAndAllHitsAgree)
{
    const RectangleGeom rect(2.f, 3.f);
    const RectRayCase& c = GetParam();
    const Ray ray(c.origin, c.dir, c.min_t);
    // Marker values: a miss must leave sub_elem_index at 7, while a hit must overwrite it with 0.
    HitInfo hitinfo(Vec2f(-7, -7), 7);
    const double t = rect.traceRay(ray, unusedThreadContext(), hitinfo, c.max_t);
    EXPECT_EQ(t, c.expected_t);
    // Two stale entries go in, so the size checks below fail unless getAllHits replaces the
    // contents instead of appending.
    std::vector<DistanceHitInfo> hits(2);
    rect.getAllHits(ray, unusedThreadContext(), hits);
    if (c.expected_t < 0)
    {
        EXPECT_EQ(hitinfo.sub_elem_index, 7u);
        // getAllHits has no upper bound: only the max_t cases still hit there.
        if (c.max_t >= 1e30)
        {
            EXPECT_TRUE(hits.empty());
        }
        return;
    }
    EXPECT_EQ(hitinfo.sub_elem_index, 0u);
    EXPECT_FLOAT_EQ(hitinfo.sub_elem_coords.x, c.alpha);
    EXPECT_FLOAT_EQ(hitinfo.sub_elem_coords.y, c.beta);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].dist, (float)c.expected_t);
    // Unlike the comparison with the table, this one tolerates no rounding difference between the
    // two methods.
    EXPECT_EQ(hits[0].hitinfo.sub_elem_coords.x, hitinfo.sub_elem_coords.x);
    EXPECT_EQ(hits[0].hitinfo.sub_elem_coords.y, hitinfo.sub_elem_coords.y);
}

// Centre: from z = 4 straight down gives t = 4, alpha = 1 / 2 and beta = 1.5 / 3. Edges and min_t
// are inclusive: x = 2 hits with alpha 1, x = 2.0001 misses, and t = min_t = 0.5 hits.
// ParallelUnboundedMaxT repeats Parallel with an infinite max_t, so the upper bound cannot be what
// rejects the ray. NaNOrigin needs tests that accept what is inside: comparisons with NaN are
// false, so rejecting what is outside would let it through. Row names become test names, so they
// must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Cases, RectangleTraceTest,
    ::testing::Values(
        RectRayCase{"Centre", Vec4f(1, 1.5f, 4, 1), Vec4f(0, 0, -1, 0), 0.f, 1e30, 4.0, 0.5f, 0.5f},
        RectRayCase{"FromBelow", Vec4f(0.5f, 0.75f, -2, 1), Vec4f(0, 0, 1, 0), 0.f, 1e30, 2.0,
                    0.25f, 0.25f},
        RectRayCase{"EdgeXEqualsWidth", Vec4f(2, 1, 1, 1), Vec4f(0, 0, -1, 0), 0.f, 1e30, 1.0, 1.f,
                    1.f / 3.f},
        RectRayCase{"CornerOrigin", Vec4f(0, 0, 1, 1), Vec4f(0, 0, -1, 0), 0.f, 1e30, 1.0, 0.f,
                    0.f},
        RectRayCase{"JustOutside", Vec4f(2.0001f, 1, 1, 1), Vec4f(0, 0, -1, 0), 0.f, 1e30, -1.0, 0,
                    0},
        RectRayCase{"Parallel", Vec4f(1, 1, 1, 1), Vec4f(1, 0, 0, 0), 0.f, 1e30, -1.0, 0, 0},
        RectRayCase{"ParallelInPlane", Vec4f(-1, 1, 0, 1), Vec4f(1, 0, 0, 0), 0.f, 1e30, -1.0, 0,
                    0},
        RectRayCase{"ParallelUnboundedMaxT", Vec4f(1, 1, 1, 1), Vec4f(1, 0, 0, 0), 0.f, INF, -1.0,
                    0, 0},
        RectRayCase{"BehindOrigin", Vec4f(1, 1, 1, 1), Vec4f(0, 0, 1, 0), 0.f, 1e30, -1.0, 0, 0},
        RectRayCase{"BelowMinT", Vec4f(1, 1, 1e-3f, 1), Vec4f(0, 0, -1, 0), 1e-2f, 1e30, -1.0, 0,
                    0},
        RectRayCase{"AtMinT", Vec4f(1, 1, 0.5f, 1), Vec4f(0, 0, -1, 0), 0.5f, 1e30, 0.5, 0.5f,
                    1.f / 3.f},
        RectRayCase{"FartherThanMaxT", Vec4f(1, 1, 5, 1), Vec4f(0, 0, -1, 0), 0.f, 4.9, -1.0, 0, 0},
        RectRayCase{"NaNOrigin", Vec4f(std::nanf(""), 1, 1, 1), Vec4f(0, 0, -1, 0), 0.f, 1e30, -1.0,
                    0, 0}),
    [](const ::testing::TestParamInfo<RectRayCase>& info) { return std::string(info.param.name); });

TEST(RectangleGeomTest, AreaUnderIdentityIsWidthTimesHeight)
{
    const RectangleGeom rect(2.f, 3.f);
    // The wrong initial size shows that the method resizes the vector to one entry.
    std::vector<float> areas(5, 1.f);
    rect.getSubElementSurfaceAreas(Matrix4f::identity(), areas);
    ASSERT_EQ(areas.size(), 1u);
    EXPECT_EQ(areas[0], 6.f);
}

TEST(RectangleGeomTest, AreaUnderShearMatchesNumpyCrossProduct)
{
    // Row-major 3x3 block, and a translation that must not matter.
    const float m[3][3] = {{1.5f, 0.7f, 0.2f}, {0.3f, 2.0f, -0.4f}, {0.1f, 0.5f, 0.8f}};
    Matrix4f M = Matrix4f::identity();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            M.elem(r, c) = m[r][c];
    // Column 3 is the translation; it moves all corners alike, so the edge vectors and the area
    // stay the same.
    M.elem(0, 3) = 10.f;
    M.elem(2, 3) = -4.f;
    const RectangleGeom rect(2.f, 3.f);
    std::vector<float> areas;
    // The edges map to (3, 0.6, 0.2) and (2.1, 6, 1.5). Their cross product is (-0.3, -4.08,
    // 16.74), whose length is about 17.2326.
    rect.getSubElementSurfaceAreas(M, areas);
    ASSERT_EQ(areas.size(), 1u);
    // numpy: M = np.array(m, np.float32); np.linalg.norm(np.cross(M @ [2, 0, 0], M @ [0, 3, 0]))
    EXPECT_FLOAT_EQ(areas[0], 17.232643f);
}

TEST(RectangleGeomTest, PerHitAnswers)
{
    const RectangleGeom rect(2.f, 4.f);
    const HitInfo hitinfo(Vec2f(0.25f, 0.75f), 0);
    EXPECT_EQ(rect.getName(), "RectangleGeom");
    EXPECT_FALSE(rect.sub_elements_curved);
    EXPECT_EQ(rect.getNumTexCoordSets(), 1u);
    EXPECT_EQ(rect.getMeanCurvature(hitinfo), 0.f);
    Vec4f plane(9, 9, 9, 9);
    EXPECT_TRUE(rect.isPlanar(plane));
    EXPECT_EQ(plane[2], 1.f);
    EXPECT_EQ(plane[0] + plane[1] + plane[3], 0.f);
    const AABBox box = rect.getAABBox();
    EXPECT_EQ(box.max[0], 2.f);
    EXPECT_EQ(box.max[1], 4.f);
    EXPECT_EQ(box.min[3], 1.f);
    EXPECT_EQ(box.max[3], 1.f);

    Vec4f pos, n;
    float err;
    rect.getPosAndGeomNormal(hitinfo, pos, err, n);
    EXPECT_EQ(pos[0], 0.5f);
    EXPECT_EQ(pos[1], 3.f);
    EXPECT_EQ(pos[2], 0.f);
    EXPECT_EQ(pos[3], 1.f);
    // The factor 3.5 equals the sum of the position's coordinates, 0.5 + 3 + 0, and the last
    // factor is the float epsilon.
    EXPECT_FLOAT_EQ(err, 3.5f * 10.f * 1.1920929e-7f);
    EXPECT_EQ(n[2], 1.f);
    unsigned int mat = 5;
    const Vec4f gn = rect.getGeometricNormalAndMatIndex(hitinfo, mat);
    EXPECT_EQ(gn[2], 1.f); // unit length, not scaled by the area
    EXPECT_EQ(mat, 0u);

    // Set 5 lies beyond the single set reported above, yet the answer is still the hit's own
    // coordinates.
    const Vec2f uv5 = rect.getTexCoords(hitinfo, 5);
    EXPECT_EQ(uv5.x, 0.25f);
    EXPECT_EQ(uv5.y, 0.75f);

    Vec4f dpa, dpb;
    // The position is (2 alpha, 4 beta, 0), so the derivatives are the full edges (2, 0) and (0,
    // 4) at any hit.
    rect.getIntrinsicCoordsPartialDerivs(hitinfo, dpa, dpb);
    EXPECT_EQ(dpa[0], 2.f);
    EXPECT_EQ(dpa[1], 0.f);
    EXPECT_EQ(dpb[1], 4.f);
    EXPECT_EQ(dpb[0], 0.f);
}

} // namespace
