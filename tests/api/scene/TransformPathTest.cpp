/*
 * Checks the TransformPath class, which turns a base matrix and a list of key frames into
 * object-to-world transforms over time. A path must be given its frames through init before it is
 * queried, and init either refuses them with a message, reduces equal frames to a static path, or
 * keeps them for blending. The tests then compare points, directions, normals, rays, matrices and
 * world boxes with values worked out by hand or with each other. Times 0 and 1 mark the span that
 * a moving path has to cover.
 */
#include "api/scene/TransformPath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{

typedef TransformPath::KeyFrame Frame;

// Builds a unit quaternion in x, y, z, w order for a turn of angle radians. The axis may have any
// length but zero, which would divide by zero. A quarter turn about z gives (0, 0, 0.7071,
// 0.7071).
Vec4f quatAbout(float x, float y, float z, float angle)
{
    const float l = std::sqrt(x * x + y * y + z * z);
    const float s = std::sin(angle / 2);
    return Vec4f(x / l * s, y / l * s, z / l * s, std::cos(angle / 2));
}

// The stretch is left at its default; tests that need another one set it on the result.
Frame makeFrame(float tx, float ty, float tz, const Vec4f& q, double time)
{
    return Frame(Vec4f(tx, ty, tz, 7), q, time); // a translation's w is always dropped
}

// The list must hold nine values, row by row, since just a pointer is passed on and no length.
Matrix3f mat(std::initializer_list<float> v)
{
    return Matrix3f(v.begin());
}

const Vec4f NO_TURN(0, 0, 0, 1);

// Returns the refusal message of init, or an empty string when the frames are accepted. It also
// checks that a path whose init threw can still be queried.
std::string initError(const Matrix3f& base, const std::vector<Frame>& frames)
{
    TransformPath path;
    try
    {
        path.init(base, frames.data(), frames.size());
    }
    catch (const TransformPathExcep& e)
    {
        EXPECT_TRUE(path.isIdentity()) << "a refused path answers as the identity";
        return e.what();
    }
    return "";
}

TEST(TransformPathTest, InitRefusesEachBadInputWithItsMessage)
{
    const Matrix3f id = Matrix3f::identity();
    // The second row is twice the first, so the determinant is 0.
    const Matrix3f singular = mat({1, 2, 3, 2, 4, 6, 0, 0, 1});
    Frame squashed = makeFrame(0, 0, 0, NO_TURN, 0);
    // Flattens y to nothing, so the stretch has no inverse.
    squashed.stretch = mat({1, 0, 0, 0, 0, 0, 0, 0, 1});
    Frame zero_stretch_at_1 = makeFrame(0, 0, 0, NO_TURN, 1);
    zero_stretch_at_1.stretch = mat({0, 0, 0, 0, 0, 0, 0, 0, 0});
    // Frames with a real turn stay clear of the polar decomposition that unturned moving frames go
    // through, so the time checks below are what refuses them.
    const Vec4f turned = quatAbout(0, 0, 1, 0.5f);

    struct Case
    {
        const char* label;
        Matrix3f base;
        std::vector<Frame> frames;
        std::string message;
    };
    // Some inputs break two rules, and the expected message fixes the order of the checks. Times
    // 0.5 to 0.6 with a singular base, for example, must report the base.
    const std::vector<Case> cases = {
        {"no frames", id, {}, "Must be at least one frame."},
        {"singular base, single frame",
         singular,
         {makeFrame(0, 0, 0, NO_TURN, 0)},
         "base transformation matrix is not invertible"},
        {"singular base before the time checks",
         singular,
         {makeFrame(0, 0, 0, NO_TURN, 0.5), makeFrame(1, 0, 0, NO_TURN, 0.6)},
         "base transformation matrix is not invertible"},
        {"static, singular stretch", id, {squashed}, "frame 0 S matrix is not invertible"},
        {"moving, all unturned, a singular frame",
         id,
         {makeFrame(0, 0, 0, NO_TURN, 0), zero_stretch_at_1},
         "polarDecomposition failed"},
        {"first frame after 0",
         id,
         {makeFrame(0, 0, 0, turned, 0.01), makeFrame(1, 0, 0, turned, 1)},
         "First frame must have time <= 0.0"},
        {"last frame before 1",
         id,
         {makeFrame(0, 0, 0, turned, 0), makeFrame(1, 0, 0, turned, 0.99)},
         "Last frame must have time >= 1.0"},
        {"equal times",
         id,
         {makeFrame(0, 0, 0, turned, 0), makeFrame(1, 0, 0, turned, 0.5),
          makeFrame(2, 0, 0, turned, 0.5), makeFrame(3, 0, 0, turned, 1)},
         "Frame times must be strictly increasing."},
        {"accepted: 0 and 1",
         id,
         {makeFrame(0, 0, 0, turned, 0), makeFrame(1, 0, 0, turned, 1)},
         ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(initError(c.base, c.frames), c.message) << c.label;
}

TEST(TransformPathTest, EqualFramesGiveAStaticPathWhateverTheirTimes)
{
    const Vec4f q = quatAbout(1, 2, 3, 0.8f);
    Frame a = makeFrame(1, 2, 3, q, 0.3);
    a.stretch = mat({2, 0.5f, 0, 0, 1, 0, 0, 0, 3});
    Frame b = a;
    b.time = 0.4; // neither covers [0, 1]: static paths do not check times
    const Matrix3f base = mat({1, 0, 0, 0, 0, -1, 0, 1, 0});
    const std::vector<Frame> frames = {a, b};
    TransformPath path;
    path.init(base, frames.data(), frames.size());
    EXPECT_TRUE(path.isStaticPath());
    // A static path keeps no key frames, so the count is 0 although two were passed in.
    EXPECT_EQ(path.getNumKeyFrames(), 0u);
    EXPECT_FALSE(path.isIdentity());

    // R * S * B * p + T, worked independently in double.
    const double qx = q[0], qy = q[1], qz = q[2], qw = q[3];
    const double r[9] = {
        1 - 2 * (qy * qy + qz * qz), 2 * (qx * qy - qw * qz),     2 * (qx * qz + qw * qy),
        2 * (qx * qy + qw * qz),     1 - 2 * (qx * qx + qz * qz), 2 * (qy * qz - qw * qx),
        2 * (qx * qz - qw * qy),     2 * (qy * qz + qw * qx),     1 - 2 * (qx * qx + qy * qy)};
    const double p[3] = {0.5, -1.5, 2};
    double bp[3], sbp[3], w[3];
    // The base is a quarter turn about x, which takes (0.5, -1.5, 2) to (0.5, -2, -1.5).
    for (int i = 0; i < 3; ++i)
        bp[i] = base.e[3 * i] * p[0] + base.e[3 * i + 1] * p[1] + base.e[3 * i + 2] * p[2];
    // The stretch then gives x = 2 * 0.5 + 0.5 * -2 = 0, y = -2 and z = 3 * -1.5 = -4.5.
    for (int i = 0; i < 3; ++i)
        sbp[i] = a.stretch.e[3 * i] * bp[0] + a.stretch.e[3 * i + 1] * bp[1] +
                 a.stretch.e[3 * i + 2] * bp[2];
    // i + 1 adds the translation (1, 2, 3).
    for (int i = 0; i < 3; ++i)
        w[i] = r[3 * i] * sbp[0] + r[3 * i + 1] * sbp[1] + r[3 * i + 2] * sbp[2] + (i + 1);
    // Time 0.7 lies past both frames, which a static path must not care about.
    const Vec4f got = path.vecToWorld(Vec4f(0.5f, -1.5f, 2, 1), 0.7);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(got[i], w[i], 1e-5) << i;
    // The result's w is exactly 1, although the frame's translation was given a w of 7.
    EXPECT_EQ(got[3], 1.0f);
    const Vec4f back = path.vecToObject(got, 0.7);
    EXPECT_NEAR(back[0], 0.5, 1e-5);
    EXPECT_NEAR(back[1], -1.5, 1e-5);
    EXPECT_NEAR(back[2], 2, 1e-5);
    // area scale = |det(R S B)| = 6; the largest axis image.
    float area = 0;
    path.normalToWorld(Vec4f(0, 0, 1, 0), 0, area);
    // The rotation and the base have determinant 1, so the stretch alone counts: 2 * 1 * 3 = 6.
    EXPECT_NEAR(area, 6, 1e-5);
    // The base turns y into z, which the stretch scales by 3. The other two axes come out with
    // lengths 2 and about 1.12.
    EXPECT_NEAR(path.getMaxScale(0), std::sqrt(9.0f), 1e-5);
}

TEST(TransformPathTest, IdentityOnlyForAnUntransformedStaticPath)
{
    TransformPath path;
    const Frame f = makeFrame(0, 0, 0, NO_TURN, 0);
    path.init(Matrix3f::identity(), &f, 1);
    EXPECT_TRUE(path.isIdentity());
    const Frame moving[2] = {makeFrame(0, 0, 0, NO_TURN, 0), makeFrame(0, 0, 0, NO_TURN, 1)};
    // Without this change the two frames would differ in time alone and collapse to a static path.
    // The smallest step of one stretch entry above 1 is enough to keep the path moving, so frames
    // are compared exactly, with no tolerance.
    Frame m1 = moving[1];
    m1.stretch = mat({1, 0, 0, 0, 1, 0, 0, 0, 1.0000001f});
    const Frame two[2] = {moving[0], m1};
    path.init(Matrix3f::identity(), two, 2);
    EXPECT_FALSE(path.isStaticPath());
    EXPECT_FALSE(path.isIdentity());
}

TEST(TransformPathTest, MovingPathBlendsTheEnclosingFrames)
{
    const Frame frames[3] = {makeFrame(0, 0, 0, quatAbout(0, 0, 1, 0), 0),
                             makeFrame(10, 0, 0, quatAbout(0, 0, 1, 1.0f), 0.5),
                             makeFrame(10, 20, 0, quatAbout(0, 0, 1, 1.0f), 1.0)};
    TransformPath path;
    path.init(Matrix3f::identity(), frames, 3);
    ASSERT_EQ(path.getNumKeyFrames(), 3u);

    struct Case
    {
        double time;
        float x, y; // world position of the object origin
    };
    // Times 0.25 and 0.75 are halfway between two frames, so the origin is halfway between their
    // translations: (5, 0) and (10, 10).
    const std::vector<Case> cases = {
        {-0.5, 0, 0}, // before the first frame: held at the first frame
        {0.0, 0, 0},    {0.25, 5, 0},  {0.5, 10, 0},  // exactly at an interior frame: that frame
        {0.75, 10, 10}, {1.0, 10, 20}, {3.0, 10, 20}, // after the last: the last frame
    };
    for (const Case& c : cases)
    {
        const Vec4f o = path.vecToWorld(Vec4f(0, 0, 0, 1), c.time);
        EXPECT_NEAR(o[0], c.x, 1e-5) << c.time;
        EXPECT_NEAR(o[1], c.y, 1e-5) << c.time;
        // Directions ignore the translation.
        const Vec4f d = path.vecToWorld(Vec4f(1, 0, 0, 0), c.time);
        EXPECT_EQ(d[3], 0.0f);
        // A blended rotation must still be a pure rotation, so a unit direction keeps its length
        // between frames too.
        EXPECT_NEAR(d[0] * d[0] + d[1] * d[1] + d[2] * d[2], 1, 1e-5) << c.time;
    }
    // At an interior frame the rotation is that frame's: 1 radian about z.
    const Vec4f d = path.vecToWorld(Vec4f(1, 0, 0, 0), 0.5);
    EXPECT_NEAR(d[0], std::cos(1.0f), 1e-6);
    EXPECT_NEAR(d[1], std::sin(1.0f), 1e-6);
}

TEST(TransformPathTest, InverseOperationsUndoTheForwardOnes)
{
    // Both stretches are unsymmetric and the base shears, so an inverse that swapped or transposed
    // a factor would show up.
    Frame a = makeFrame(1, -2, 0.5f, quatAbout(1, 1, 0, 0.3f), 0);
    a.stretch = mat({1.5f, 0.2f, 0, 0, 0.8f, 0.1f, 0.3f, 0, 2});
    Frame b = makeFrame(-3, 4, 2, quatAbout(0, 1, 1, 2.0f), 1);
    b.stretch = mat({1, 0, 0, 0.4f, 1, 0, 0, 0, 0.5f});
    const Frame frames[2] = {a, b};
    const Matrix3f base = mat({2, 0, 0, 0, 1, 0, 0, 0.5f, 1});
    TransformPath path;
    path.init(base, frames, 2);
    const Vec4f p(0.3f, -0.7f, 1.1f, 1);
    const Vec4f tangent(1, 2, -0.5f, 0);
    // 2 * 1 + -1 * 2 + 0 * -0.5 = 0.
    const Vec4f normal(2, -1, 0, 0); // perpendicular to the tangent
    for (double t : {0.0, 0.1, 0.37, 0.5, 0.9, 1.0})
    {
        const Vec4f w = path.vecToWorld(p, t);
        const Vec4f back = path.vecToObject(w, t);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(back[i], p[i], 1e-4) << t;
        EXPECT_EQ(back[3], 1.0f);

        // Normals stay perpendicular to transformed tangents.
        float area = 0;
        // Under stretch and shear a normal cannot be transformed like a direction. Were it done
        // that way, the dot product with the transformed tangent would no longer be 0.
        const Vec4f wn = path.normalToWorld(normal, t, area);
        const Vec4f wt = path.vecToWorld(tangent, t);
        EXPECT_NEAR(wn[0] * wt[0] + wn[1] * wt[1] + wn[2] * wt[2], 0, 1e-4) << t;
        EXPECT_GT(area, 0);

        // The matrices agree with the per-point forms.
        const Matrix4f o2w = path.getObjectToWorldMatrix(t);
        const Matrix4f w2o = path.getWorldToObjectMatrix(t);
        for (int r = 0; r < 3; ++r)
        {
            const float m = o2w.elem(r, 0) * p[0] + o2w.elem(r, 1) * p[1] + o2w.elem(r, 2) * p[2] +
                            o2w.elem(r, 3);
            EXPECT_NEAR(m, w[r], 1e-4);
            const float inv = w2o.elem(r, 0) * w[0] + w2o.elem(r, 1) * w[1] +
                              w2o.elem(r, 2) * w[2] + w2o.elem(r, 3);
            EXPECT_NEAR(inv, p[r], 1e-4);
        }
    }
}

TEST(TransformPathTest, UnturnedFramesTakeTheBaseRotationByPolarDecomposition)
{
    // B turns a quarter about z and scales by 2; every frame's own rotation is none.
    const Matrix3f base = mat({0, -2, 0, 2, 0, 0, 0, 0, 2});
    const Frame frames[2] = {makeFrame(0, 0, 0, NO_TURN, 0), makeFrame(1, 0, 0, NO_TURN, 1)};
    TransformPath path;
    path.init(base, frames, 2);
    ASSERT_EQ(path.getNumKeyFrames(), 2u);
    for (uint32_t k = 0; k < 2; ++k)
    {
        // The stored frames are no longer the ones passed in: init has moved the turn of the base
        // into each frame's rotation and its scale into the stretch.
        const Frame& f = path.getKeyFrame(k);
        EXPECT_NEAR(f.rotation[2], std::sqrt(0.5f), 1e-6);
        EXPECT_NEAR(f.rotation[3], std::sqrt(0.5f), 1e-6);
        // In a 3x3 matrix stored as nine values, the entries 0, 4 and 8 are the diagonal.
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(f.stretch.e[i], (i % 4 == 0) ? 2.0f : 0.0f, 1e-5) << i;
    }
    // At each frame the transform is S_k * B plus the translation.
    const Vec4f w = path.vecToWorld(Vec4f(1, 0, 0, 1), 1.0);
    EXPECT_NEAR(w[0], 1, 1e-5);
    EXPECT_NEAR(w[1], 2, 1e-5);
}

TEST(TransformPathTest, RayDirectionsShrinkInAScaledObjectAndKeepTheRayParameter)
{
    const Matrix3f base = mat({2, 0, 0, 0, 2, 0, 0, 0, 2});
    const Frame f = makeFrame(5, 0, 0, NO_TURN, 0);
    TransformPath path;
    path.init(base, &f, 1);
    Vec4f o, d;
    // Undoing the translation by 5 and the scale of 2 turns the origin into (0, 0, -5) and the
    // direction into (0, 0, 0.5). The direction is not normalized again, or a hit distance would
    // mean different things in the two spaces.
    path.rayToObject(Vec4f(5, 0, -10, 1), Vec4f(0, 0, 1, 0), 0, o, d);
    EXPECT_NEAR(d[2], 0.5, 1e-6);
    EXPECT_EQ(d[3], 0.0f);
    EXPECT_EQ(o[3], 1.0f);
    // A unit sphere at the object origin is hit at object t = (|o.z| - 1) / |d|; the world
    // hit lies at world parameter t on the world ray: z = -10 + t = -2.
    const float t = (-o[2] - 1) / d[2];
    EXPECT_NEAR(-10 + t, -2, 1e-5);
}

TEST(TransformPathTest, WorldBoxOfStaticPathIsTheEightCornersBounds)
{
    // A turn of 45 degrees about z puts the cube's corners onto the x and y axes, sqrt(2) from the
    // centre. The box is therefore wider in x and y, while z stays 3 - 1 to 3 + 1.
    const Frame f = makeFrame(1, 2, 3, quatAbout(0, 0, 1, 3.14159265f / 4), 0);
    TransformPath path;
    path.init(Matrix3f::identity(), &f, 1);
    Vec4f lo, hi;
    path.getWorldAABB(Vec4f(-1, -1, -1, 1), Vec4f(1, 1, 1, 1), lo, hi);
    const float r = std::sqrt(2.0f);
    EXPECT_NEAR(lo[0], 1 - r, 1e-5);
    EXPECT_NEAR(hi[0], 1 + r, 1e-5);
    EXPECT_NEAR(lo[1], 2 - r, 1e-5);
    EXPECT_NEAR(hi[1], 2 + r, 1e-5);
    EXPECT_NEAR(lo[2], 2, 1e-5);
    EXPECT_NEAR(hi[2], 4, 1e-5);
}

TEST(TransformPathTest, WorldBoxOfMovingPathContainsEverySampledPosition)
{
    const Frame frames[3] = {makeFrame(0, 0, 0, quatAbout(0, 0, 1, 0), 0),
                             makeFrame(3, 1, 0, quatAbout(0, 1, 1, 2.5f), 0.5),
                             makeFrame(-2, 4, 1, quatAbout(1, 0, 0, -1.0f), 1)};
    // The middle frame also gets an uneven stretch, so turn, shift and stretch all change between
    // the frames.
    Frame f1 = frames[1];
    f1.stretch = mat({1.5f, 0, 0, 0, 1, 0, 0, 0, 0.5f});
    const Frame all[3] = {frames[0], f1, frames[2]};
    TransformPath path;
    path.init(Matrix3f::identity(), all, 3);
    const Vec4f omin(-1, -0.5f, -2, 1), omax(2, 0.5f, 1, 1);
    Vec4f lo, hi;
    path.getWorldAABB(omin, omax, lo, hi);
    // 401 times include the frames at 0, 0.5 and 1 exactly and many positions between them, where
    // a blended turn can swing out beyond the boxes of its end frames.
    for (int i = 0; i <= 400; ++i)
    {
        const double t = i / 400.0;
        for (int c = 0; c < 8; ++c)
        {
            // The three bits of c choose min or max for x, y and z: c = 5 takes max x, min y and
            // max z.
            const Vec4f p((c & 1) ? omax[0] : omin[0], (c & 2) ? omax[1] : omin[1],
                          (c & 4) ? omax[2] : omin[2], 1);
            const Vec4f w = path.vecToWorld(p, t);
            for (int a = 0; a < 3; ++a)
            {
                // The small slack allows for float rounding. The box may be larger than the motion
                // but not smaller.
                EXPECT_LE(lo[a], w[a] + 1e-4f) << "t " << t << " corner " << c;
                EXPECT_GE(hi[a], w[a] - 1e-4f) << "t " << t << " corner " << c;
            }
        }
    }
    // Not a box around everything: it stays within the reach of the corners.
    for (int a = 0; a < 3; ++a)
    {
        // The farthest corner is about 2.87 from the object origin, stretched at most 1.5 times to
        // about 4.3. With translations of up to 4, no corner passes about 8.3 at a key frame, so
        // 12 leaves the box some room but not much.
        EXPECT_GT(lo[a], -12);
        EXPECT_LT(hi[a], 12);
    }
}

} // namespace

namespace
{

// Nearly opposite quaternions: the blend the points follow swings through almost a full turn
// within a few samples, and the box must still hold every position.
TEST(TransformPathTest, WorldBoxHoldsTheSwingBetweenNearlyOppositeRotations)
{
    const Vec4f q0(0, 0, 0, 1);
    const float l = std::sqrt(0.05f * 0.05f + 0.9987f * 0.9987f);
    // Scaled to unit length, this is a turn of about 6.18 radians, just short of the full 6.28. As
    // orientations the two frames nearly agree, but their quaternions have opposite signs, so the
    // blend goes the long way round.
    const Vec4f q1(0, 0, 0.05f / l, -0.9987f / l);
    const Frame frames[2] = {makeFrame(0, 0, 0, q0, 0), makeFrame(4, 0, 0, q1, 1)};
    TransformPath path;
    path.init(Matrix3f::identity(), frames, 2);
    // The box lies to one side of the rotation axis, at x from 1 to 2. Halfway through the swing
    // it is on the opposite side, far from where either end frame puts it.
    const Vec4f omin(1, -0.25f, 0, 1), omax(2, 0.25f, 0.5f, 1);
    Vec4f lo, hi;
    path.getWorldAABB(omin, omax, lo, hi);
    // The time steps are five times finer than in the test above, because the swing is over within
    // a short part of the motion.
    for (int i = 0; i <= 2000; ++i)
    {
        const double t = i / 2000.0;
        for (int c = 0; c < 8; ++c)
        {
            const Vec4f p((c & 1) ? omax[0] : omin[0], (c & 2) ? omax[1] : omin[1],
                          (c & 4) ? omax[2] : omin[2], 1);
            const Vec4f w = path.vecToWorld(p, t);
            for (int a = 0; a < 3; ++a)
            {
                EXPECT_LE(lo[a], w[a] + 1e-4f) << "t " << t;
                EXPECT_GE(hi[a], w[a] - 1e-4f) << "t " << t;
            }
        }
    }
}

} // namespace
