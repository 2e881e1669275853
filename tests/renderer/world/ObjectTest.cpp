#include "renderer/geometry/RaySphere.h"
#include "renderer/geometry/RectangleGeom.h"
#include "renderer/base/FullHitInfo.h"
#include "renderer/world/Object.h"
#include "renderer/base/ThreadContext.h"
#include "tests/renderer/world/ObjectTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

using namespace objtest;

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

namespace
{

void expectSameVec(const Vec4f& a, const Vec4f& b, const char* what)
{
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(a.x[i], b.x[i]) << what << " lane " << i;
}

void expectNear(const Vec4f& a, const float* b, float tol, const char* what)
{
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(a.x[i], b[i], tol) << what << " lane " << i;
}

} // namespace

// With the identity transform the object's answers are the geometry's own, bit for bit.
TEST(ObjectTest, IdentityObjectGivesTheGeometryAnswersExactly)
{
    RefPtr<Geometry> sphere(new RaySphere(v4(0.5f, -0.25f, 1.f, 1.f), 1.5));
    RefPtr<Object> object = makeObject(sphere, {plainMaterial()});
    ASSERT_TRUE(object->isIdentityTransform());
    ThreadContext context;
    const Vec4f dirs[] = {unit(0.1f, 0.2f, -1.f), unit(-1.f, 0.3f, 0.2f), unit(0.f, 1.f, 0.f)};
    const Vec4f origins[] = {v4(0.4f, -0.1f, 6.f, 1.f), v4(7.f, -1.f, 0.5f, 1.f),
                             v4(0.5f, -9.f, 1.3f, 1.f)};
    for (int i = 0; i < 3; ++i)
    {
        const Ray ray(origins[i], dirs[i], 0.f);
        HitInfo geo_hit, obj_hit;
        const double geo_t = sphere->traceRay(ray, context, geo_hit, 100.0);
        const double obj_t = object->traceRay(ray, context, obj_hit, 100.f, 0.3);
        ASSERT_GT(geo_t, 0.0);
        EXPECT_EQ(obj_t, geo_t);
        EXPECT_EQ(obj_hit.sub_elem_index, geo_hit.sub_elem_index);
        EXPECT_EQ(obj_hit.sub_elem_coords.x, geo_hit.sub_elem_coords.x);
        EXPECT_EQ(obj_hit.sub_elem_coords.y, geo_hit.sub_elem_coords.y);

        Vec4f geo_pos, geo_n, pos, n;
        float geo_err, err;
        sphere->getPosAndGeomNormal(geo_hit, geo_pos, geo_err, geo_n);
        object->getPosAndGeomNormal(obj_hit, 0.3, pos, err, n);
        expectSameVec(pos, geo_pos, "position");
        expectSameVec(n, geo_n, "normal");
        EXPECT_EQ(err, geo_err);

        FullHitInfo full;
        object->getFullHitInfo(context, obj_hit, dirs[i], full, 0.3);
        expectSameVec(full.hitpos, geo_pos, "full position");
        expectSameVec(full.geometric_normal, geo_n, "full normal");
        EXPECT_EQ(full.pos_error, geo_err);
        EXPECT_EQ(full.object, object.getPointer());
        EXPECT_EQ(full.material, &object->getMaterial(0));
        EXPECT_EQ(full.external_medium, nullptr);
        EXPECT_FALSE(full.normal_flipped);
    }
}

// Two key frames: a fixed object-space point goes where numpy's transform of it goes, at every
// time, and the error bound is 2^-23 (|tx| + |ty| + |tz|) + 6 s e with s the largest scale.
// Reference values: object_transform_reference.py.
TEST(ObjectTest, KeyFramedObjectMatchesTheReferenceTransform)
{
    struct Case
    {
        double time;
        float phi, theta;
        float pos[3], normal[3], translation[3];
    };
    const Case cases[] = {
        {0.00, 0.3f, 1.1f, {4.59772513f, 2.14505467f, 3.84019709f}, {0.420966335f, 0.134150394f, 0.897101453f}, {1, 2, 3}},
        {0.00, 2.5f, 0.4f, {1.09393516f, 2.09958405f, 4.19079575f}, {-0.0834270901f, 0.14967192f, 0.985209743f}, {1, 2, 3}},
        {0.00, 4.0f, 2.6f, {0.738577724f, 1.16480091f, 2.85733343f}, {-0.0959872183f, -0.193475923f, -0.976398239f}, {1, 2, 3}},
        {0.25, 0.3f, 1.1f, {4.94244585f, 2.30557262f, 4.34019709f}, {0.372986295f, 0.236833712f, 0.897101453f}, {1.5f, 1.25f, 3.5f}},
        {0.25, 2.5f, 0.4f, {1.56550941f, 1.3702053f, 4.69079575f}, {-0.118759843f, 0.123522721f, 0.985209743f}, {1.5f, 1.25f, 3.5f}},
        {0.25, 4.0f, 2.6f, {1.45966079f, 0.375773559f, 3.35733343f}, {-0.0436070881f, -0.211529905f, -0.976398239f}, {1.5f, 1.25f, 3.5f}},
        {0.60, 0.3f, 1.1f, {5.0200899f, 2.43869604f, 5.04019709f}, {0.260877377f, 0.35658376f, 0.897101453f}, {2.2f, 0.2f, 4.2f}},
        {0.60, 2.5f, 0.4f, {2.21714096f, 0.335819672f, 5.39079575f}, {-0.155638306f, 0.0716831965f, 0.985209743f}, {2.2f, 0.2f, 4.2f}},
        {0.60, 4.0f, 2.6f, {2.48137705f, -0.628689371f, 4.05733343f}, {0.03656892f, -0.212859561f, -0.976398239f}, {2.2f, 0.2f, 4.2f}},
        {1.00, 0.3f, 1.1f, {4.67324153f, 2.1882487f, 5.84019709f}, {0.0943055184f, 0.431642738f, 0.897101453f}, {3, -1, 5}},
        {1.00, 2.5f, 0.4f, {2.96072527f, -0.868857745f, 6.19079575f}, {-0.17133323f, 0.00258598062f, 0.985209743f}, {3, -1, 5}},
        {1.00, 4.0f, 2.6f, {3.59259249f, -1.64399788f, 4.85733343f}, {0.119561455f, -0.179865331f, -0.976398239f}, {3, -1, 5}},
    };
    RefPtr<Geometry> sphere(new RaySphere(v4(0.5f, -0.25f, 1.f, 1.f), 1.5));
    const float base[9] = {2.f, 0.3f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 0.5f};
    const float s30 = std::sin(3.14159265f / 6.f), c30 = std::cos(3.14159265f / 6.f);
    const std::vector<TransformPath::KeyFrame> frames = {
        TransformPath::KeyFrame(v4(1, 2, 3), Vec4f(0, 0, 0, 1), 0.0),
        TransformPath::KeyFrame(v4(3, -1, 5), Vec4f(0, 0, s30, c30), 1.0)};
    RefPtr<Object> object = makeObject(sphere, {plainMaterial()}, Matrix3f(base), frames);
    ASSERT_FALSE(object->isIdentityTransform());
    ASSERT_FALSE(object->isStatic());

    ThreadContext context;
    for (const Case& c : cases)
    {
        const HitInfo hit(Vec2f(c.phi, c.theta), 0);
        Vec4f pos, n;
        float err;
        object->getPosAndGeomNormal(hit, c.time, pos, err, n);
        expectNear(pos, c.pos, 2e-5f, "position");
        expectNear(n, c.normal, 2e-6f, "normal");
        EXPECT_NEAR(length(n), 1.f, 1e-6f);

        Vec4f os_pos, os_n;
        float os_err;
        sphere->getPosAndGeomNormal(hit, os_pos, os_err, os_n);
        const float expected_err =
            0x1p-23f * (std::fabs(c.translation[0]) + std::fabs(c.translation[1]) +
                        std::fabs(c.translation[2])) +
            6.f * 2.f * os_err;
        EXPECT_NEAR(err, expected_err, 1e-6f * expected_err) << c.time;

        // A world ray aimed at the point hits it there, at the time of the ray.
        const Vec4f origin(c.pos[0] + 5.f * c.normal[0], c.pos[1] + 5.f * c.normal[1],
                           c.pos[2] + 5.f * c.normal[2], 1.f);
        const Vec4f d(-c.normal[0], -c.normal[1], -c.normal[2], 0.f);
        HitInfo got;
        const double t = object->traceRay(Ray(origin, d, 0.f), context, got, 100.f, c.time);
        EXPECT_NEAR(t, 5.0, 1e-4) << c.time;
        FullHitInfo full;
        object->getFullHitInfo(context, got, d, full, c.time);
        expectNear(full.hitpos, c.pos, 1e-4f, "traced position");
        expectNear(full.geometric_normal, c.normal, 1e-4f, "traced normal");
    }
}

// A ray from inside the sphere meets the back of the surface: both shading normals turn to face
// it and the record says so; from outside nothing is turned.
TEST(ObjectTest, BackFaceHitFlipsBothShadingNormals)
{
    RefPtr<Geometry> sphere(new RaySphere(v4(0, 0, 0, 1), 1.0));
    RefPtr<Object> object = makeObject(sphere, {plainMaterial()});
    ThreadContext context;
    for (bool inside : {false, true})
    {
        const Vec4f d = inside ? unit(0.2f, 0.1f, 1.f) : unit(-0.2f, -0.1f, -1.f);
        const Vec4f o = inside ? v4(0, 0, 0, 1) : v4(0.4f, 0.2f, 5.f, 1.f);
        HitInfo hit;
        ASSERT_GT(object->traceRay(Ray(o, d, 0.f), context, hit, 100.f, 0.0), 0.0);
        FullHitInfo full;
        object->getFullHitInfo(context, hit, d, full, 0.0);
        EXPECT_EQ(full.normal_flipped, inside);
        const float sign = inside ? -1.f : 1.f;
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_NEAR(full.shading_normal.x[i], sign * full.geometric_normal.x[i], 1e-6f);
            EXPECT_NEAR(full.pre_bump_shading_normal.x[i], sign * full.geometric_normal.x[i],
                        1e-6f);
        }
        EXPECT_GT(full.geometric_normal.x[2], 0.8f); // never flipped itself
        EXPECT_LT(dot(full.shading_normal, d), 0.f);
    }
}

namespace
{

// The full hit of the rectangle's point (0.5, 0.5) seen along d, with the material.
FullHitInfo rectangleHit(const RefPtr<Object>& object, ThreadContext& context, const Vec4f& d)
{
    const HitInfo hit(Vec2f(0.5f, 0.5f), 0);
    FullHitInfo full;
    object->getFullHitInfo(context, hit, d, full, 0.0);
    return full;
}

RefPtr<Material> normalMapped(float tilt)
{
    TestMaterial::Setup s;
    s.has_normal_map = true;
    s.normal_map_tilt = tilt;
    return RefPtr<Material>(new TestMaterial(s));
}

} // namespace

// A normal map leaning 80 degrees off the shading normal ends at exactly cos = 0.6, tilted the
// same way; one within the limit is used as it is.
TEST(ObjectTest, NormalMapIsClampedToCosinePointSix)
{
    RefPtr<Geometry> rect(new RectangleGeom(1.f, 1.f));
    ThreadContext context;
    struct Case
    {
        float tilt_degrees;
        float expected_cos;
    };
    const Case cases[] = {{80.f, 0.6f}, {89.f, 0.6f}, {40.f, std::cos(40.f * 3.14159265f / 180.f)}};
    for (const Case& c : cases)
    {
        RefPtr<Object> object = makeObject(rect, {normalMapped(c.tilt_degrees * 3.14159265f / 180.f)});
        // Viewed along the clamped normal, whose mirror stays well above the surface.
        const Vec4f d(-0.8f, 0.f, -0.6f, 0.f);
        const FullHitInfo full = rectangleHit(object, context, d);
        EXPECT_NEAR(full.shading_normal.x[2], c.expected_cos, 1e-6f) << c.tilt_degrees;
        EXPECT_GT(full.shading_normal.x[0], 0.f) << "tilted towards dp/dalpha (+x)";
        EXPECT_NEAR(full.shading_normal.x[1], 0.f, 1e-6f);
        EXPECT_NEAR(length(full.shading_normal), 1.f, 1e-6f);
        EXPECT_EQ(full.pre_bump_shading_normal.x[2], 1.f) << "the unmapped normal is not mapped";
        // The query the materials use gives the same normal.
        const Vec4f again = object->getShadingNormal(context, *full.material, full, d, 0.0);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(again.x[i], full.shading_normal.x[i]);
    }
}

// A bump map gives normalise((dp/da + h_a N) x (dp/db + h_b N)): on the rectangle of width 2 and
// height 1 with h_a = 1, (2, 0, 1) x (0, 1, 0) = (-1, 0, 2).
TEST(ObjectTest, BumpMapTiltsTheNormalByTheHeightDerivatives)
{
    RefPtr<Geometry> rect(new RectangleGeom(2.f, 1.f));
    TestMaterial::Setup s;
    s.has_bump = true;
    s.bump_da = 1.f;
    RefPtr<Object> object = makeObject(rect, {RefPtr<Material>(new TestMaterial(s))});
    ThreadContext context;
    const Vec4f d = unit(1.f, 0.f, -2.f); // along minus the bumped normal
    const FullHitInfo full = rectangleHit(object, context, d);
    const Vec4f expected = unit(-1.f, 0.f, 2.f);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(full.shading_normal.x[i], expected.x[i], 1e-6f);
    EXPECT_FALSE(full.normal_flipped);
}

// Grazing rays: each normal whose mirror of the ray would dip below 0.1 of the (viewer-facing)
// geometric normal is turned towards the viewer to x . v = c_t, stays unit, and its mirror then
// leaves above the surface; a normal whose mirror was fine is left alone.
TEST(ObjectTest, GrazingCorrectionKeepsMirrorDirectionsAboveTheSurface)
{
    RefPtr<Geometry> rect(new RectangleGeom(1.f, 1.f));
    ThreadContext context;
    struct Case
    {
        float tilt_degrees; // normal map tilt towards +x
        float ray_x, ray_y, ray_z;
    };
    const Case cases[] = {
        {45.f, 1.f, 0.f, -0.05f}, // the normal leans away from the viewer
        {30.f, 1.f, 0.3f, -0.2f},
        {0.f, 1.f, 0.f, -0.02f},  // only grazing, no map
        {50.f, 0.2f, 1.f, -0.1f}, // the lean across the ray
        {45.f, -1.f, 0.f, -0.5f}, // the lean towards the viewer: nothing to correct
    };
    for (const Case& c : cases)
    {
        RefPtr<Object> object = makeObject(rect, {normalMapped(c.tilt_degrees * 3.14159265f / 180.f)});
        const Vec4f d = unit(c.ray_x, c.ray_y, c.ray_z);
        const FullHitInfo full = rectangleHit(object, context, d);
        const Vec4f G(0, 0, 1, 0), v(-d.x[0], -d.x[1], -d.x[2], 0.f);
        // The rule's target cosine: t the ray's direction along the surface, h half-way between
        // t and the viewer.
        const Vec4f t = unit(d.x[0], d.x[1], 0.f);
        const Vec4f h = unit(t.x[0] + v.x[0], t.x[1] + v.x[1], t.x[2] + v.x[2]);
        const float c_t = std::min(dot(G, v), dot(h, v) + 0.1f);
        for (const Vec4f* x : {&full.shading_normal, &full.pre_bump_shading_normal})
        {
            const float xd = dot(d, *x);
            const float mirror_z = d.x[2] - 2 * xd * x->x[2];
            EXPECT_TRUE(mirror_z >= 0.1f - 1e-5f || std::fabs(dot(*x, v) - c_t) < 1e-5f)
                << "neither clear of the surface nor turned to c_t: tilt " << c.tilt_degrees;
            EXPECT_NEAR(length(*x), 1.f, 1e-5f) << c.tilt_degrees;
            const float dx = dot(d, *x);
            const Vec4f r(d.x[0] - 2 * dx * x->x[0], d.x[1] - 2 * dx * x->x[1],
                          d.x[2] - 2 * dx * x->x[2], 0.f);
            EXPECT_GT(dot(r, G), 0.f) << "case tilt " << c.tilt_degrees << " ray x " << c.ray_x;
            EXPECT_GT(dot(*x, v), 0.f);
        }
        if (c.ray_x < 0.f) // lean towards the viewer: the map is used as it is
        {
            EXPECT_NEAR(full.shading_normal.x[2], std::cos(c.tilt_degrees * 3.14159265f / 180.f),
                        1e-6f);
        }
    }
}

// Four materials live in the object, a fifth sends the list to a 16-byte aligned heap array;
// both answer the material of each index (run under ASan: no leak, no bad free).
TEST(ObjectTest, MoreThanFourMaterialsGoToAnAlignedArray)
{
    RefPtr<Geometry> sphere(new RaySphere(v4(0, 0, 0, 1), 1.0));
    for (size_t count : {1u, 4u, 5u, 9u})
    {
        std::vector<RefPtr<Material>> list;
        for (size_t i = 0; i < count; ++i)
            list.push_back(plainMaterial());
        {
            RefPtr<Object> object = makeObject(sphere, list);
            EXPECT_EQ(object->materialsInline(), count <= 4) << count;
            EXPECT_EQ(reinterpret_cast<uintptr_t>(object->getMaterials()) % 16, 0u);
            ASSERT_EQ(object->getNumMaterials(), count);
            for (size_t i = 0; i < count; ++i)
            {
                EXPECT_EQ(&object->getMaterial(i), list[i].getPointer());
                EXPECT_EQ(list[i]->getRefCount(), 2);
            }
        }
        for (size_t i = 0; i < count; ++i)
            EXPECT_EQ(list[i]->getRefCount(), 1) << "released with the object";
    }
}

// A refused key-frame list reaches the caller as the object's error with the path's text.
TEST(ObjectTest, TransformErrorsBecomeObjectErrors)
{
    RefPtr<Geometry> sphere(new RaySphere(v4(0, 0, 0, 1), 1.0));
    const uint32_t users = sphere->object_usage_count;
    try
    {
        makeObject(sphere, {plainMaterial()}, Matrix3f::identity(), {});
        FAIL() << "no frames accepted";
    }
    catch (const ObjectExcep& e)
    {
        EXPECT_EQ(e.what(), "Must be at least one frame.");
    }
    try
    {
        makeObject(sphere, {plainMaterial()}, diagonal(1.f, 0.f, 1.f));
        FAIL() << "singular base accepted";
    }
    catch (const ObjectExcep& e)
    {
        EXPECT_EQ(e.what(), "base transformation matrix is not invertible");
    }
    EXPECT_EQ(sphere->object_usage_count, users) << "a refused object is no user";

    RefPtr<Object> object = makeObject(sphere, {plainMaterial()});
    EXPECT_THROW(object->setTransform(Matrix3f::identity(), {}), ObjectExcep);
    EXPECT_TRUE(object->isIdentityTransform()) << "flags follow the cleared path";
}

// The world bounds follow the transform; before the geometry build they are computed on each
// call, so a new transform shows at once.
TEST(ObjectTest, WorldBoundsFollowTheTransform)
{
    RefPtr<Geometry> sphere(new RaySphere(v4(0, 0, 0, 1), 1.0));
    RefPtr<Object> object = makeObject(sphere, {plainMaterial()}, diagonal(2.f, 1.f, 1.f),
                                       staticFrame(v4(10, 0, 0)));
    AABBox box = object->getWorldAABB();
    EXPECT_NEAR(box.min.x[0], 8.f, 1e-5f);
    EXPECT_NEAR(box.max.x[0], 12.f, 1e-5f);
    EXPECT_NEAR(box.max.x[1], 1.f, 1e-5f);
    object->setTransform(Matrix3f::identity(), staticFrame(v4(0, 5, 0)));
    box = object->getWorldAABB();
    EXPECT_NEAR(box.min.x[1], 4.f, 1e-5f);
    EXPECT_NEAR(box.max.x[0], 1.f, 1e-5f);
}

// The mean curvature shrinks with the object's largest scale; the layer index is the largest of
// the materials; the pass-through weight is the hit material's.
TEST(ObjectTest, CurvatureLayersAndPassThrough)
{
    RefPtr<Geometry> sphere(new RaySphere(v4(0, 0, 0, 1), 2.0));
    const HitInfo hit(Vec2f(0.3f, 1.f), 0);
    RefPtr<Object> plain = makeObject(sphere, {plainMaterial()});
    RefPtr<Object> scaled = makeObject(sphere, {plainMaterial()}, diagonal(3.f, 3.f, 3.f));
    EXPECT_EQ(plain->getMeanCurvature(hit), sphere->getMeanCurvature(hit));
    EXPECT_NEAR(scaled->getMeanCurvature(hit), sphere->getMeanCurvature(hit) / 3.f, 1e-6f);

    TestMaterial::Setup a, b;
    a.layer = 3;
    b.layer = 7;
    b.pass_through = 0.25f;
    RefPtr<Object> layered =
        makeObject(RefPtr<Geometry>(new RectangleGeom(1.f, 1.f)),
                   {RefPtr<Material>(new TestMaterial(b)), RefPtr<Material>(new TestMaterial(a))});
    EXPECT_EQ(layered->getMaxLayerIndex(), 7u);
    EXPECT_EQ(plain->getMaxLayerIndex(), 0u);
    ThreadContext context;
    const FullHitInfo full = rectangleHit(layered, context, v4(0, 0, -1));
    EXPECT_EQ(layered->getPassThroughForHit(context, full), 0.25f);
}
