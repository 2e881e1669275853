/*
 * Tests two cameras without a lens: an orthographic one whose rays all run parallel to forwards,
 * and a spherical one that spreads the image over the full sphere of directions. The ortho and
 * spherical helpers build a camera from a single key frame; the tests then sample rays and compare
 * them with positions and directions worked out by hand, or with those of a second camera. Random
 * image positions come from generators with fixed seeds, so a failure can be repeated. The tests
 * share no state and can run in any order.
 */
#include "foundation/MersenneTwister.h"
#include "renderer/camera/OrthographicCamera.h"
#include "renderer/camera/SphericalCamera.h"
#include "renderer/base/SpectralVector.h"
#include "renderer/base/ThreadContext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{

// The default rotation (0, 0, 0, 1) is the identity quaternion, scalar part last. With one frame
// at time 0, the tests query the camera's pose at time 0 throughout.
void singleFrame(TransformPath::KeyFrameArray& frames, const Vec4f& translation,
                 const Vec4f& rotation = Vec4f(0, 0, 0, 1))
{
    frames.resize(1);
    frames[0] = TransformPath::KeyFrame(0.0, translation, rotation);
}

// Divides by the length, so the vector must not be zero; a zero one would give NaN components.
Vec3d normalised(double x, double y, double z)
{
    const double l = std::sqrt(x * x + y * y + z * z);
    return Vec3d(x / l, y / l, z / l);
}

// Rotation about world z.
Vec4f aboutZ(float angle)
{
    // A quaternion holds the half angle: a turn of 0.5 gives about (0, 0, 0.247, 0.969).
    return Vec4f(0, 0, std::sin(angle / 2), std::cos(angle / 2));
}

// The first size pair handed to the camera is 0.9 of the second, so results that must follow W and
// H show it if the wrong pair is used. For W = 2 the camera gets 1.8 and 2, and the left sensor
// edge is expected at -1, not -0.9. The final 0.02 is the factor that reappears in the expected
// importance.
std::unique_ptr<OrthographicCamera> ortho(float W, float H, const Vec3d& forwards,
                                          const Vec3d& up, const Vec4f& translation)
{
    TransformPath::KeyFrameArray frames;
    singleFrame(frames, translation);
    return std::unique_ptr<OrthographicCamera>(
        new OrthographicCamera(frames, up, forwards, W * 0.9f, H * 0.9f, W, H, 0.02f));
}

// M is the margin in film pixels on each side of the 400 x 200 image. The position is fixed at
// (0.5, -1, 2), which the origin check relies on, and 0.04 returns as a factor in the expected
// importance.
std::unique_ptr<SphericalCamera> spherical(const Vec3d& forwards, const Vec3d& up, double M,
                                           const Vec4f& rotation = Vec4f(0, 0, 0, 1))
{
    TransformPath::KeyFrameArray frames;
    singleFrame(frames, Vec4f(0.5f, -1.f, 2.f, 0.f), rotation);
    return std::unique_ptr<SphericalCamera>(
        new SphericalCamera(frames, up, forwards, 0.04, 400, 200, M));
}

// Leaves w out, and uses EXPECT rather than ASSERT so that one call reports each component that is
// off.
void expectNear3(const Vec4f& a, const Vec4f& b, float tol, const char* what)
{
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(a[i], b[i], tol) << what << " component " << i;
}

} // namespace

// The oblique forwards and the shifted position make world and camera space differ, so a mapping
// that skips a transform does not pass by luck.
TEST(OrthographicCamera, SensorMappingsInvertEachOther)
{
    std::unique_ptr<OrthographicCamera> cam =
        ortho(2.f, 1.5f, normalised(0.2, 0.9, 0.3), Vec3d(0, 0, 1), Vec4f(1, 2, 3, 0));
    const Vec4f F = cam->getForwardsDir(0);
    MersenneTwister rng(5);
    auto uniform = [&]() { return MersenneTwister::unitFloat(rng.genrandInt32()); };
    for (int k = 0; k < 100; ++k)
    {
        // C++ leaves open which argument draws from rng first, so x and y may swap between
        // compilers; the checks hold for either order.
        const Vec2f p(uniform(), uniform());
        const CameraSample cs = cam->sampleCameraRay(p, Vec2f(uniform(), uniform()), true, true, 0, 2.f);
        // Every ray runs along forwards.
        expectNear3(cs.dir, F, 1e-6f, "dir");
        // The sensor point of sampleCameraRay is the one getSensorPosForImagePos gives ...
        Vec4f s;
        cam->getSensorPosForImagePos(p, s);
        // getSensorPosForImagePos answers in camera space, while the sample holds a world
        // position, hence the transform before comparing.
        expectNear3(cs.sensorPos, cam->getTransformPath().vecToWorld(s, 0), 1e-5f, "sensor");
        // ... and getImagePosForSensorPos takes it back to the image position.
        const Vec4f s_cs = cam->getTransformPath().vecToObject(cs.sensorPos, 0);
        const Vec2f back = cam->getImagePosForSensorPos(s_cs);
        ASSERT_NEAR(back.x, p.x, 2e-5f) << k;
        ASSERT_NEAR(back.y, p.y, 2e-5f) << k;
        // The ray starts on the lens plane, straight in front of its sensor point.
        const Vec4f d(cs.lensPos[0] - cs.sensorPos[0], cs.lensPos[1] - cs.sensorPos[1],
                      cs.lensPos[2] - cs.sensorPos[2], 0);
        // F has unit length, so matching it also fixes the gap between sensor point and ray start
        // at 1.
        expectNear3(d, F, 1e-5f, "sensor to lens");
        // The last argument, 2, is spread over the sensor area 2 x 1.5 = 3.
        EXPECT_FLOAT_EQ(cs.sensorDensity, 2.f / 3.f);
        // Works out as 2e-6 / 3 * 0.02 / (2 / 3) = 2e-8.
        EXPECT_FLOAT_EQ(cs.importance, 2e-6f / 3.f * 0.02f / cs.sensorDensity);
        EXPECT_EQ(cs.normalisation, 1.f);
    }
    // The image's top left corner is to the left and up on the sensor.
    Vec4f corner;
    cam->getSensorPosForImagePos(Vec2f(0, 0), corner);
    // Half of W = 2 to the left and half of H = 1.5 up. Both numbers are exact in binary, so
    // equality can be asked for.
    EXPECT_EQ(corner[0], -1.f);
    EXPECT_EQ(corner[2], 0.75f);

    Vec4f origin, dir;
    cam->getRayForImagePos(Vec2f(0.5f, 0.5f), origin, dir, 0);
    expectNear3(origin, cam->getPos(0), 1e-6f, "centre ray origin");
    expectNear3(origin, Vec4f(1, 2, 3, 1), 1e-6f, "camera position");
    expectNear3(dir, F, 1e-6f, "centre ray direction");
}

// A portrait sensor: the lens rectangle and the box span the height, not only the width.
TEST(OrthographicCamera, LensRectangleAndBoundsCoverAPortraitSensor)
{
    std::unique_ptr<OrthographicCamera> cam =
        ortho(1.f, 3.f, Vec3d(0, 1, 0), Vec3d(0, 0, 1), Vec4f(0, 0, 0, 0));
    Vec4f cs, ws;
    // Lens sample y runs upwards, the reverse of image y: (0, 1) gives x = (0 - 0.5) * 1 = -0.5
    // and z = (1 - 0.5) * 3 = 1.5.
    cam->sampleLensPosition(Vec2f(0.f, 1.f), cs, ws, 0);
    EXPECT_FLOAT_EQ(cs[0], -0.5f);
    EXPECT_FLOAT_EQ(cs[2], 1.5f);
    // With no translation, forwards along y and up along z, the camera axes are the world axes, so
    // the box can be compared with half the sensor sizes directly.
    const AABBox box = cam->getAABBox();
    EXPECT_FLOAT_EQ(box.min[0], -0.5f);
    EXPECT_FLOAT_EQ(box.max[0], 0.5f);
    EXPECT_FLOAT_EQ(box.min[2], -1.5f);
    EXPECT_FLOAT_EQ(box.max[2], 1.5f);
    // Every sensor point's ray origin lies in the box.
    for (float x : {0.f, 0.5f, 1.f})
        for (float y : {0.f, 0.3f, 1.f})
        {
            // The positions include the image's edges and corners, whose rays start right on the
            // box's sides; the 1e-6 below absorbs rounding there.
            const CameraSample s = cam->sampleCameraRay(Vec2f(x, y), Vec2f(0, 0), 0, 0, 0, 1);
            for (int i = 0; i < 3; ++i)
            {
                EXPECT_GE(s.lensPos[i], box.min[i] - 1e-6f);
                EXPECT_LE(s.lensPos[i], box.max[i] + 1e-6f);
            }
        }
    EXPECT_DOUBLE_EQ(cam->getVerticalExtent(), 3.0);
}

// Calls go through Camera pointers, so the same expectations are put to both classes' answers by
// way of the shared interface.
TEST(Cameras, WithoutLensAnswerTheLensQueriesTrivially)
{
    std::unique_ptr<OrthographicCamera> o =
        ortho(1.f, 1.f, Vec3d(0, 1, 0), Vec3d(0, 0, 1), Vec4f(0, 0, 0, 0));
    std::unique_ptr<SphericalCamera> s = spherical(Vec3d(1, 0, 0), Vec3d(0, 0, 1), 0);
    EXPECT_EQ(o->getTypeCode(), 1);
    EXPECT_EQ(s->getTypeCode(), 2);
    for (Camera* c : std::initializer_list<Camera*>{o.get(), s.get()})
    {
        // Starts at 0 so that finding 1 afterwards proves applyDiffraction wrote the weights.
        SpectralVector weights(0.f);
        const Vec4f d(0.f, 0.6f, -0.8f, 0.f);
        const Vec4f out =
            c->applyDiffraction(Vec2f(0.1f, 0.9f), d, SpectralVector(500.f), weights, -1.f, 0);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(out[i], d[i]);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(weights[i], 1.f);
        EXPECT_EQ(c->getOpenCLConstants(), "");
        EXPECT_EQ(c->getAperture(), nullptr);
        EXPECT_TRUE(c->getViewPlanes().empty());
        EXPECT_FALSE(c->isAutofocus());
        EXPECT_EQ(c->getName(), "Camera");
        HitInfo hit;
        const Ray ray(c->getPos(0), c->getForwardsDir(0), 0.f);
        ThreadContext context;
        // A distance of -1 means no hit, even for a ray that starts at the camera's own position.
        EXPECT_EQ(c->traceRay(ray, context, hit, 1e9), -1.0);
    }
    EXPECT_EQ(s->getSensitivityScale(), 2e-6f);
    EXPECT_EQ(s->getInverseSensorArea(), 1.f);
    EXPECT_EQ(s->getVerticalExtent(), 1.0);
}

TEST(SphericalCamera, LevelPanoramaAroundTheHeading)
{
    const float heading = 0.7f;
    std::unique_ptr<SphericalCamera> cam =
        spherical(Vec3d(std::cos(heading), std::sin(heading), 0), Vec3d(0, 0, 1), 0);
    expectNear3(cam->sampleCameraRay(Vec2f(0.5f, 0.5f), Vec2f(0, 0), 0, 0, 0, 1).dir,
                Vec4f(std::cos(heading), std::sin(heading), 0, 0), 1e-6f, "centre");
    // On the top and bottom rows all columns collapse to one direction, so x must not matter
    // there.
    for (float x : {0.f, 0.13f, 0.5f, 0.99f})
    {
        expectNear3(cam->sampleCameraRay(Vec2f(x, 0.f), Vec2f(0, 0), 0, 0, 0, 1).dir,
                    Vec4f(0, 0, 1, 0), 1e-6f, "top row");
        expectNear3(cam->sampleCameraRay(Vec2f(x, 1.f), Vec2f(0, 0), 0, 0, 0, 1).dir,
                    Vec4f(0, 0, -1, 0), 1e-6f, "bottom row");
    }
    // The left and right edges look backwards; a quarter of the way is 90 degrees to the left
    // (x to the right on the image).
    const Vec4f back(-std::cos(heading), -std::sin(heading), 0, 0);
    expectNear3(cam->sampleCameraRay(Vec2f(0.f, 0.5f), Vec2f(0, 0), 0, 0, 0, 1).dir, back, 1e-6f,
                "left edge");
    expectNear3(cam->sampleCameraRay(Vec2f(1.f, 0.5f), Vec2f(0, 0), 0, 0, 0, 1).dir, back, 1e-5f,
                "right edge");
    // The heading turned by -90 degrees about z; heading (1, 0) would give (0, -1).
    const Vec4f right_of_heading(std::sin(heading), -std::cos(heading), 0, 0);
    expectNear3(cam->sampleCameraRay(Vec2f(0.75f, 0.5f), Vec2f(0, 0), 0, 0, 0, 1).dir,
                right_of_heading, 1e-6f, "three quarters");
    const CameraSample cs = cam->sampleCameraRay(Vec2f(0.2f, 0.3f), Vec2f(0, 0), 0, 0, 0, 1);
    expectNear3(cs.lensPos, Vec4f(0.5f, -1.f, 2.f, 1.f), 1e-6f, "origin");
    EXPECT_FLOAT_EQ(cs.importance, 2e-6f * 0.04f);
    Vec4f origin, dir;
    cam->getRayForImagePos(Vec2f(0.2f, 0.3f), origin, dir, 0);
    expectNear3(dir, cs.dir, 1e-7f, "getRayForImagePos");
}

// Pitch and roll (through forwards and up) leave the panorama level; only the heading counts,
// and a key-frame turn about z turns the heading.
TEST(SphericalCamera, RollAndPitchDoNotTiltThePanorama)
{
    const float heading = -1.1f;
    std::unique_ptr<SphericalCamera> level =
        spherical(Vec3d(std::cos(heading), std::sin(heading), 0), Vec3d(0, 0, 1), 0);
    // Dividing by the length scales x and y alike, so the heading survives a pitch of about 31
    // degrees. The up vector is neither of unit length nor perpendicular to forwards, which adds
    // the roll.
    std::unique_ptr<SphericalCamera> tilted =
        spherical(normalised(std::cos(heading), std::sin(heading), 0.6), Vec3d(0.4, -0.2, 1), 0);
    const float turn = 0.5f;
    // Forwards starts at -1.1 - 0.5 = -1.6 and the key frame's rotation adds 0.5, which brings the
    // heading back to -1.1.
    std::unique_ptr<SphericalCamera> turned =
        spherical(Vec3d(std::cos(heading - turn), std::sin(heading - turn), 0), Vec3d(0, 0, 1), 0,
                  aboutZ(turn));
    MersenneTwister rng(9);
    auto uniform = [&]() { return MersenneTwister::unitFloat(rng.genrandInt32()); };
    for (int k = 0; k < 50; ++k)
    {
        const Vec2f p(uniform(), uniform());
        const Vec4f d = level->sampleCameraRay(p, Vec2f(0, 0), 0, 0, 0, 1).dir;
        expectNear3(tilted->sampleCameraRay(p, Vec2f(0, 0), 0, 0, 0, 1).dir, d, 2e-5f, "tilted");
        expectNear3(turned->sampleCameraRay(p, Vec2f(0, 0), 0, 0, 0, 1).dir, d, 2e-5f, "turned");
    }
}

// With a margin of M film pixels, [0, 1] on the image proper is the margin-free panorama.
TEST(SphericalCamera, MarginMapsOntoTheImageProper)
{
    const Vec3d F(0, 1, 0);
    std::unique_ptr<SphericalCamera> plain = spherical(F, Vec3d(0, 0, 1), 0);
    std::unique_ptr<SphericalCamera> margin = spherical(F, Vec3d(0, 0, 1), 8);
    const float W = 400, H = 200, M = 8;
    for (float x : {0.f, 0.25f, 0.6f, 1.f})
        for (float y : {0.f, 0.4f, 1.f})
        {
            // Shifts by the margin and divides by the film size including both margins: x = 0
            // becomes 8 / 416 = 0.0192 and x = 1 becomes 408 / 416 = 0.9808.
            const Vec2f film((M + x * W) / (W + 2 * M), (M + y * H) / (H + 2 * M));
            expectNear3(margin->sampleCameraRay(film, Vec2f(0, 0), 0, 0, 0, 1).dir,
                        plain->sampleCameraRay(Vec2f(x, y), Vec2f(0, 0), 0, 0, 0, 1).dir, 2e-5f,
                        "margin");
        }
}
