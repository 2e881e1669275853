#include "renderer/geometry/RectangleGeom.h"
#include "renderer/world/Object.h"

#include <gtest/gtest.h>

// The object hands texture-coordinate queries to its geometry, set number included: a rectangle
// answers its intrinsic coordinates for every set.
TEST(ObjectTest, TexCoordsComeFromTheGeometryForEverySet)
{
    RefPtr<Geometry> rect(new RectangleGeom(2.f, 3.f));
    RefPtr<Object> object(new Object(rect));
    EXPECT_EQ(rect->object_usage_count, 1u);
    const HitInfo hit(Vec2f(0.25f, 0.75f), 0);
    for (unsigned int set : {0u, 1u, 7u})
    {
        const Vec2f got = object->getTexCoords(hit, set);
        EXPECT_EQ(got.x, 0.25f) << set;
        EXPECT_EQ(got.y, 0.75f) << set;
    }
    EXPECT_EQ(object->object_index, -1);
    EXPECT_EQ(object->source_node_uid, -1);
}
