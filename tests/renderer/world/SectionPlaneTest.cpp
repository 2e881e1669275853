/*
 * Checks how a camera ray's origin is moved when section planes cut away part of the world. A
 * table of rays against one plane covers both sides of it, the plane itself and the cap of twice
 * the world radius. A second test chains two planes, where each plane works on the origin left by
 * the one before, so the order of the vector matters.
 */
#include "renderer/world/SectionPlane.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
SectionPlane planeThrough(float nx, float ny, float nz, float d)
{
    SectionPlane p;
    p.plane = Vec4f(nx, ny, nz, d);
    return p;
}

void expectPoint(const Vec4f& v, float x, float y, float z)
{
    // Coordinates may differ by a few units in the last place, but w must be exactly 1, since the
    // result is a point.
    EXPECT_FLOAT_EQ(v[0], x);
    EXPECT_FLOAT_EQ(v[1], y);
    EXPECT_FLOAT_EQ(v[2], z);
    EXPECT_EQ(v[3], 1.0f);
}
} // namespace

TEST(SectionPlaneTest, ClipsCameraRaysToTheKeptSide)
{
    struct Case
    {
        const char* what;
        Vec4f origin, dir;
        float x, y, z;
    };
    // The plane z = 2 keeps z > 2; the world radius is 10.
    const Case cases[] = {
        {"origin on the kept side", Vec4f(0, 0, 5, 1), Vec4f(0, 0, -1, 0), 0, 0, 5},
        {"toward the kept side: moved to the plane", Vec4f(1, 2, -3, 1), Vec4f(0, 0, 1, 0), 1, 2, 2},
        {"oblique", Vec4f(0, 0, 0, 1), Vec4f(0.6f, 0, 0.8f, 0), 1.5f, 0, 2},
        {"parallel on the clipped side: moved by 2R", Vec4f(0, 0, 0, 1), Vec4f(1, 0, 0, 0), 20, 0, 0},
        {"away from the kept side: moved by 2R", Vec4f(0, 0, 0, 1), Vec4f(0, 0, -1, 0), 0, 0, -20},
        {"inside the plane and parallel to it", Vec4f(0, 0, 2, 1), Vec4f(0, 1, 0, 0), 0, 20, 2},
        {"on the plane heading into the kept side", Vec4f(0, 0, 2, 1), Vec4f(0, 0, 1, 0), 0, 0, 2},
        {"far away: at most 2R", Vec4f(0, 0, -100, 1), Vec4f(0, 0, 1, 0), 0, 0, -80},
    };
    const std::vector<SectionPlane> planes = {planeThrough(0, 0, 1, 2)};
    for (const Case& c : cases)
    {
        // Names the failing row, since expectPoint reports the same source lines for each of them.
        // In the oblique row the distance is 2 / 0.8 = 2.5, which gives x = 0.6 * 2.5 = 1.5.
        SCOPED_TRACE(c.what);
        expectPoint(clipRayToSectionPlane(c.origin, c.dir, planes, 10.0f), c.x, c.y, c.z);
    }
}

TEST(SectionPlaneTest, PlanesApplyInOrder)
{
    // x > 1 then y > 1: the ray along (1, 1, 0)/sqrt 2 from the origin passes both at (1, 1).
    const float h = std::sqrt(0.5f);
    const std::vector<SectionPlane> planes = {planeThrough(1, 0, 0, 1), planeThrough(0, 1, 0, 1)};
    expectPoint(clipRayToSectionPlane(Vec4f(0, 0, 0, 1), Vec4f(h, h, 0, 0), planes, 10.0f), 1, 1, 0);
    // The second plane holds the origin left by the first: it moves on to y = 3.
    const std::vector<SectionPlane> two = {planeThrough(1, 0, 0, 1), planeThrough(0, 1, 0, 3)};
    expectPoint(clipRayToSectionPlane(Vec4f(0, 0, 0, 1), Vec4f(h, h, 0, 0), two, 10.0f), 3, 3, 0);
    // With no planes the origin comes back unchanged.
    expectPoint(clipRayToSectionPlane(Vec4f(0.5f, 0.25f, 7, 1), Vec4f(h, h, 0, 0), {}, 10.0f), 0.5f,
                0.25f, 7);
}
