/*
 * Checks a camera controller purely through its public calls: most tests place it with initialise
 * and setTargetPos, drive it with update (fly steps) or updateTrackball (orbit, pan and zoom about
 * the target), then read position, angles and basis vectors. The helpers at the top gather what
 * the controller reports into one Pose, so that two controllers can be compared or a whole state
 * checked for finite values. No controller is shared between tests, and random inputs come from
 * fixed seeds. Tolerances carry meaning: 0.0 asks for exact values, while 1e-15 and up leave room
 * for rounding.
 */
#include "qt/renderview/CameraController.h"

#include "qt/renderview/Vec3dMaths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace Vec3dMaths;

namespace
{

const double pi = 3.14159265358979323846;

// Has no guard for a zero vector, whose length would be a zero divisor, so callers pass vectors
// with a length.
Vec3d unit(const Vec3d& v)
{
    return (1.0 / length(v)) * v;
}
double distance(const Vec3d& a, const Vec3d& b)
{
    return length(a - b);
}

std::string text(const Vec3d& v)
{
    return "(" + std::to_string(v.x) + ", " + std::to_string(v.y) + ", " + std::to_string(v.z) +
           ")";
}

// Compares by the length of the difference, so a tolerance of 0.0 demands equal components, and a
// NaN in either vector fails because no comparison with NaN holds. On failure the arguments are
// evaluated again for the message, so they should have no side effects.
#define EXPECT_VEC_NEAR(expected, actual, tolerance)                                               \
    EXPECT_LE(distance((expected), (actual)), (tolerance))                                         \
        << "expected " << text(expected) << ", got " << text(actual)

// A snapshot of the values read from a controller. right, up and forwards come from getBasis and
// include the roll; the plain_ ones come from the single getters, which leave the roll out.
struct Pose
{
    Vec3d position, angles, target, right, up, forwards, plain_forwards, plain_right, plain_up;
};

Pose poseOf(const CameraController& c)
{
    Pose p;
    p.position = c.getPosition();
    p.angles = c.getAngles();
    p.target = c.getTargetPos();
    c.getBasis(p.right, p.up, p.forwards);
    p.plain_forwards = c.getForwardsVec();
    p.plain_right = c.getRightVec();
    p.plain_up = c.getUpVec();
    return p;
}

// Lists the fields in a fixed order, which gives the "vector i" numbers in failure messages: 0 is
// the position, 1 the angles, 2 the target, 3 to 5 the rolled basis and 6 to 8 the plain vectors.
// A field added to Pose has to be added here too, or the comparisons and the finiteness check pass
// it by.
std::vector<Vec3d> vectorsOf(const Pose& p)
{
    return {p.position, p.angles,         p.target,      p.right,   p.up,
            p.forwards, p.plain_forwards, p.plain_right, p.plain_up};
}

bool finite(const Vec3d& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Compares with no tolerance, component by component, so it suits only states that must come from
// identical arithmetic. A NaN fails even when both poses hold it.
void expectSamePose(const Pose& a, const Pose& b)
{
    const std::vector<Vec3d> va = vectorsOf(a), vb = vectorsOf(b);
    for (size_t i = 0; i < va.size(); ++i)
    {
        EXPECT_EQ(va[i].x, vb[i].x) << "vector " << i;
        EXPECT_EQ(va[i].y, vb[i].y) << "vector " << i;
        EXPECT_EQ(va[i].z, vb[i].z) << "vector " << i;
    }
}

// The rolled basis is a right-handed orthonormal frame with right = forwards x up.
void expectOrthonormalBasis(const CameraController& c)
{
    Vec3d r, u, f;
    c.getBasis(r, u, f);
    EXPECT_NEAR(1.0, length(r), 1e-12);
    EXPECT_NEAR(1.0, length(u), 1e-12);
    EXPECT_NEAR(1.0, length(f), 1e-12);
    EXPECT_NEAR(0.0, dot(r, u), 1e-12);
    EXPECT_NEAR(0.0, dot(r, f), 1e-12);
    EXPECT_NEAR(0.0, dot(u, f), 1e-12);
    // Lengths and dot products cannot tell a frame from its mirror image. With r reversed they
    // would still pass, but this distance would be 2.
    EXPECT_VEC_NEAR(cross(f, u), r, 1e-12);
}

const Vec3d zero(0, 0, 0);
const Vec2d no_turn(0, 0);

} // namespace

TEST(CameraControllerTest, ANewControllerStandsAtTheOriginLookingAlongPlusYWithZUp)
{
    const CameraController c;
    const Pose p = poseOf(c);
    EXPECT_VEC_NEAR(Vec3d(0, 0, 0), p.position, 0.0);
    // The angles are heading, pitch and roll in radians. Heading turns from +x towards +y and
    // pitch is measured down from +z, so pi/2 and pi/2 give the level view along +y. The cosine of
    // the rounded pi/2 is about 6e-17 rather than 0, hence 1e-15 for the directions below.
    EXPECT_VEC_NEAR(Vec3d(pi / 2, pi / 2, 0), p.angles, 1e-15);
    EXPECT_VEC_NEAR(Vec3d(0, 1, 0), p.forwards, 1e-15);
    EXPECT_VEC_NEAR(Vec3d(1, 0, 0), p.right, 1e-15);
    EXPECT_VEC_NEAR(Vec3d(0, 0, 1), p.up, 1e-15);
    EXPECT_VEC_NEAR(Vec3d(0, 1, 0), p.plain_forwards, 1e-15);
    EXPECT_VEC_NEAR(Vec3d(1, 0, 0), p.plain_right, 1e-15);
    EXPECT_VEC_NEAR(Vec3d(0, 0, 1), p.plain_up, 1e-15);
    EXPECT_VEC_NEAR(Vec3d(0, 0, 0), p.target, 0.0);
    EXPECT_FALSE(c.invert_mouse);
    EXPECT_FALSE(c.invert_sideways);
}

// The sensitivity factor shows in the length of one forwards fly step of the new controller:
// 0.035 m times the factor.
TEST(CameraControllerTest, TheSensitivityFactorIsTheGoldenRatioToTheExponentInSinglePrecision)
{
    struct Case
    {
        std::vector<double> exponents; // applied in order
        double factor;
        double tolerance;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // In the plain rows 1.618034^-2 = 0.381966 and 1.618034^5 = 11.09017. An exponent of 1e6
    // overflows and -1e6 underflows to 0; both are refused, so the factor from exponent 1 stays.
    // 1.618^200 is about 6e41, above the single-precision maximum of about 3.4e38, so the new
    // controller keeps its 1.0.
    const Case cases[] = {
        {{0}, 1.0, 0.0},
        {{1}, static_cast<double>(1.618034f), 0.0},
        {{-2}, 0.381966, 1e-6},
        {{5}, 11.09017, 1e-5},
        // Factors single precision cannot hold keep the one before.
        {{1, 1e6}, static_cast<double>(1.618034f), 0.0},
        {{1, -1e6}, static_cast<double>(1.618034f), 0.0},
        {{-2, nan}, 0.381966, 1e-6},
        {{200}, 1.0, 0.0},
    };
    for (const Case& t : cases)
    {
        CameraController c;
        for (double e : t.exponents)
            c.setMouseSensitivity(e);
        // The y component of a move is the forwards part. The new controller starts at the origin
        // looking along +y, so the step length can be read straight from position.y.
        c.update(Vec3d(0, 1, 0), no_turn);
        const double factor = c.getPosition().y / 0.035;
        // The second term allows for rounding in the multiplication and the division by 0.035, so
        // a row tolerance of 0.0 still means the same factor.
        EXPECT_NEAR(t.factor, factor, t.tolerance + 1e-15 * t.factor)
            << "last exponent " << t.exponents.back();
    }
}

// Pitch runs from 0 (straight up) to pi (straight down), and turning keeps it 1e-4 inside both
// ends. A turn input changes an angle by 0.005 per unit, so 1e4 asks for 50 radians and must meet
// the limit at once; repeating it shows that the limit holds.
TEST(CameraControllerTest, FlyTurnsClampThePitchAndHoldItLevelWithoutPitching)
{
    CameraController c;
    for (int i = 0; i < 3; ++i)
        c.update(zero, Vec2d(1e4, 0)); // a drag far upwards
    // Exact equality works because the clamp yields the limit value itself, not a sum that comes
    // near it.
    EXPECT_EQ(1e-4, c.getAngles().y);
    for (int i = 0; i < 3; ++i)
        c.update(zero, Vec2d(-1e4, 0));
    EXPECT_EQ(pi - 1e-4, c.getAngles().y);

    // Turning the other way leaves the margin again.
    c.update(zero, Vec2d(100, 0));
    // 100 units at 0.005 each are 0.5 radians back from the lower limit, with nothing left over
    // from the part of the drags that the clamp cut off.
    EXPECT_DOUBLE_EQ(pi - 1e-4 - 0.5, c.getAngles().y);

    c.setAllowPitching(false);
    EXPECT_DOUBLE_EQ(pi - 1e-4 - 0.5, c.getAngles().y) << "unchanged until the next step";
    // The last turn has no pitch part, so the levelling cannot depend on pitch input being given.
    for (const Vec2d& turn : {Vec2d(1e4, 0), Vec2d(-37, 12), Vec2d(0, 5)})
    {
        c.update(zero, turn);
        EXPECT_EQ(pi / 2, c.getAngles().y);
    }
    // initialise levels the view too.
    c.initialise(zero, Vec3d(0, 1, 1), Vec3d(0, -1, 1), 0.03, 0, 0);
    // With pitching allowed, the forwards vector (0, 1, 1) would give a pitch of pi/4.
    EXPECT_EQ(pi / 2, c.getAngles().y);
}

// Straight down is a pitch of pi, outside the range that turns are clamped to. initialise accepts
// it as it is, and a step that only moves must not nudge it to pi - 1e-4, or a top view would tilt
// as soon as the camera is moved.
TEST(CameraControllerTest, AZeroTurnLeavesAStraightDownViewAndMovesWithTheInitialUp)
{
    CameraController c;
    c.initialise(Vec3d(1, 2, 3), Vec3d(0, 0, -1), Vec3d(0, 1, 0), 0.03, 0, 0);
    EXPECT_EQ(pi, c.getAngles().y);
    c.update(Vec3d(0, 0, 1), no_turn);
    EXPECT_EQ(pi, c.getAngles().y) << "a zero turn does not clamp";
    // Up was given as +y, so an upwards move of one unit raises y from 2 to 2.035 and leaves the
    // height alone.
    EXPECT_VEC_NEAR(Vec3d(1, 2.035, 3), c.getPosition(), 1e-15);
    // Right = forwards x up = (0, 0, -1) x (0, 1, 0).
    c.update(Vec3d(1, 0, 0), no_turn);
    EXPECT_VEC_NEAR(Vec3d(1.035, 2.035, 3), c.getPosition(), 1e-15);
    c.update(Vec3d(0, 1, 0), no_turn);
    // Forwards is -z here, so the step lowers z from 3 to 2.965.
    EXPECT_VEC_NEAR(Vec3d(1.035, 2.035, 2.965), c.getPosition(), 1e-15);
    expectOrthonormalBasis(c);
}

// invert_mouse reverses the pitch response only. invert_sideways reverses moves along right and
// up, but neither forwards moves nor turns.
TEST(CameraControllerTest, TheInvertFlagsFlipOnlyTheirOwnResponses)
{
    struct Case
    {
        bool invert_mouse, invert_sideways;
        Vec3d move;
        Vec2d turn;
        Vec3d position; // after the step, from the new controller's frame r=x, f=y, u=z
        double heading, pitch;
    };
    // The length of a one-unit fly step at the starting sensitivity.
    const double k = 0.035;
    // A turn of 10 changes an angle by 10 * 0.005 = 0.05. A positive x input lowers the pitch
    // angle, which looks up, and a positive y input lowers the heading, whatever the flags say
    // about the other responses.
    const Case cases[] = {
        {false, false, Vec3d(1, 1, 1), no_turn, Vec3d(k, k, k), pi / 2, pi / 2},
        {false, true, Vec3d(1, 1, 1), no_turn, Vec3d(-k, k, -k), pi / 2, pi / 2},
        {true, false, Vec3d(1, 1, 1), no_turn, Vec3d(k, k, k), pi / 2, pi / 2},
        {false, false, zero, Vec2d(10, 0), zero, pi / 2, pi / 2 - 0.05},
        {true, false, zero, Vec2d(10, 0), zero, pi / 2, pi / 2 + 0.05},
        {false, true, zero, Vec2d(10, 0), zero, pi / 2, pi / 2 - 0.05},
        {true, true, zero, Vec2d(0, 10), zero, pi / 2 - 0.05, pi / 2},
        {false, false, zero, Vec2d(0, 10), zero, pi / 2 - 0.05, pi / 2},
    };
    for (const Case& t : cases)
    {
        CameraController c;
        c.invert_mouse = t.invert_mouse;
        c.invert_sideways = t.invert_sideways;
        c.update(t.move, t.turn);
        SCOPED_TRACE(std::to_string(t.invert_mouse) + std::to_string(t.invert_sideways) + " " +
                     text(t.move));
        EXPECT_VEC_NEAR(t.position, c.getPosition(), 1e-15);
        EXPECT_DOUBLE_EQ(t.heading, c.getAngles().x);
        EXPECT_DOUBLE_EQ(t.pitch, c.getAngles().y);
    }
    // The trackball pans the same way: right and up flip, the zoom does not.
    CameraController plain, inverted;
    inverted.invert_sideways = true;
    // Looping over pointers changes the two controllers themselves; a braced list of the objects
    // would hold copies.
    for (CameraController* c : {&plain, &inverted})
    {
        c->initialise(Vec3d(0, -10, 0), Vec3d(0, 1, 0), Vec3d(0, 0, 1), 0.03, 0, 0);
        c->updateTrackball(Vec3d(1, 10, 1), no_turn);
    }
    // The target is at the origin, 10 away. A forwards input of 10 removes 10 * 0.00525 = 0.0525
    // of that distance, which takes y from -10 to -9.475, while the pan shifts x and z by k.
    EXPECT_VEC_NEAR(Vec3d(k, -10 * (1 - 0.0525), k), plain.getPosition(), 1e-12);
    EXPECT_VEC_NEAR(Vec3d(-k, -10 * (1 - 0.0525), -k), inverted.getPosition(), 1e-12);
    // A pan carries the target along with the camera, so the line of sight keeps its direction;
    // the zoom leaves the target's y at 0.
    EXPECT_VEC_NEAR(Vec3d(-k, 0, -k), inverted.getTargetPos(), 1e-15);
}

// The first view, along (1, 1, 0), does not point at the target, so the first step already has to
// turn the camera towards it. Later steps build on each other, which lets a slow drift in the
// distance show over 200 steps.
TEST(CameraControllerTest, TrackballOrbitsKeepTheTargetDistanceAndLookAtTheTarget)
{
    CameraController c;
    const Vec3d target(1, 2, 3);
    c.initialise(Vec3d(4, -3, 5), Vec3d(1, 1, 0), Vec3d(0, 0, 1), 0.03, 0, 0);
    c.setTargetPos(target);
    const double d0 = distance(c.getPosition(), target);
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> turn(-80, 80);
    for (int i = 0; i < 200; ++i)
    {
        c.updateTrackball(zero, Vec2d(turn(rng), turn(rng)));
        // ASSERT ends the test at the first bad step, because the later ones start from its
        // result. The tolerance is relative to the starting distance, sqrt(38) or about 6.16.
        ASSERT_NEAR(d0, distance(c.getPosition(), target), 1e-12 * d0) << "step " << i;
        // Near the pitch limit 1e-4 the angles hold the direction only to about 1e-16 / 1e-4.
        EXPECT_VEC_NEAR(unit(target - c.getPosition()), c.getForwardsVec(), 1e-11);
        // Turning must not touch the target at all, hence no tolerance.
        EXPECT_VEC_NEAR(target, c.getTargetPos(), 0.0);
    }
}

TEST(CameraControllerTest, TrackballForwardsInputZoomsByItsFractionOfTheDistance)
{
    CameraController c;
    const Vec3d target(0.5, 0.25, -1);
    c.initialise(Vec3d(3, 4, 5), target - Vec3d(3, 4, 5), Vec3d(0, 0, 1), 0.03, 0, 0);
    c.setTargetPos(target);
    const double d0 = distance(c.getPosition(), target);
    c.updateTrackball(Vec3d(0, 10, 0), no_turn);
    EXPECT_NEAR(d0 * (1 - 0.0525), distance(c.getPosition(), target), 1e-12 * d0);
    c.updateTrackball(Vec3d(0, -20, 0), no_turn);
    // The second fraction applies to the distance left by the first step: 0.9475 * 1.105 = 1.04699
    // of d0. Opposite inputs therefore do not add up as lengths would.
    EXPECT_NEAR(d0 * (1 - 0.0525) * (1 + 0.105), distance(c.getPosition(), target), 1e-12 * d0);
    EXPECT_VEC_NEAR(target, c.getTargetPos(), 0.0);
}

// A zero step moves nothing and aims at the target moved against the lens shift, by the shift's
// share of the lens-to-sensor distance times the target distance, along the camera's up and
// right vectors from before the step.
TEST(CameraControllerTest, AZeroTrackballStepAimsAtTheLensShiftCorrectedTarget)
{
    struct Case
    {
        double shift_up, shift_right;
    };
    for (const Case& t : {Case{0, 0}, Case{0.003, 0}, Case{0, -0.006}, Case{0.0015, 0.0045}})
    {
        CameraController c;
        const Vec3d pos(0, -5, 0);
        const Vec3d target(1, 0, 0.5);
        c.initialise(pos, Vec3d(0, 1, 0), Vec3d(0, 0, 1), 0.03, t.shift_up, t.shift_right);
        c.setTargetPos(target);
        c.updateTrackball(zero, no_turn);
        const double dist = distance(pos, target);
        const Vec3d right(1, 0, 0), up(0, 0, 1);
        // The distance is sqrt(1 + 25 + 0.25) = 5.1235. An upward shift of 0.003 is a tenth of
        // 0.03, so the aim drops by 0.512, from z = 0.5 to about -0.012.
        const Vec3d aim =
            target - (t.shift_up / 0.03 * dist) * up - (t.shift_right / 0.03 * dist) * right;
        SCOPED_TRACE(std::to_string(t.shift_up) + " " + std::to_string(t.shift_right));
        EXPECT_VEC_NEAR(pos, c.getPosition(), 0.0);
        EXPECT_VEC_NEAR(target, c.getTargetPos(), 0.0);
        EXPECT_VEC_NEAR(unit(aim - pos), c.getForwardsVec(), 1e-14);
        EXPECT_EQ(0.0, c.getAngles().z);
    }
}

TEST(CameraControllerTest, TheRollTurnsTheBasisToTheGivenUpVector)
{
    CameraController c;
    const double s = 1 / std::sqrt(2.0);
    c.initialise(zero, Vec3d(0, 1, 0), Vec3d(s, 0, s), 0.03, 0, 0);
    // The roll is the angle from the unrolled up, +z, towards the unrolled right, +x. The given up
    // vector lies halfway between them, which makes it pi/4.
    EXPECT_NEAR(pi / 4, c.getAngles().z, 1e-15);
    Vec3d r, u, f;
    c.getBasis(r, u, f);
    EXPECT_VEC_NEAR(Vec3d(s, 0, s), u, 1e-15);
    // The roll turns right by the same angle, away from +x and towards -z, so that right is still
    // forwards x up.
    EXPECT_VEC_NEAR(Vec3d(s, 0, -s), r, 1e-15);
    EXPECT_VEC_NEAR(Vec3d(0, 1, 0), f, 1e-15);
    // The unrolled vectors ignore the roll.
    EXPECT_VEC_NEAR(Vec3d(1, 0, 0), c.getRightVec(), 1e-15);
    EXPECT_VEC_NEAR(Vec3d(0, 0, 1), c.getUpVec(), 1e-15);
}

// Forwards vectors of any length (the roll is measured against the normalised one) and up
// vectors perpendicular to them; getBasis gives both back.
TEST(CameraControllerTest, InitialiseThenGetBasisGivesBackRandomFrames)
{
    std::mt19937_64 rng(2024);
    std::normal_distribution<double> gauss;
    std::uniform_real_distribution<double> stretch(0.1, 10);
    int frames = 0;
    // Only accepted frames are counted, so the skipped ones, about one direction in a thousand, do
    // not shorten the test.
    while (frames < 1000)
    {
        const Vec3d f = unit(Vec3d(gauss(rng), gauss(rng), gauss(rng)));
        if (std::fabs(f.z) > 0.999)
            continue; // non-vertical frames only
        const Vec3d v(gauss(rng), gauss(rng), gauss(rng));
        // Taking away the part of v along f leaves a vector perpendicular to f, which is what lets
        // the up vector come back unchanged. An oblique one could not equal the up of an
        // orthonormal basis.
        const Vec3d u = unit(v - dot(v, f) * f);
        // Up and forwards are stretched by separate random factors, so a roll formula that left
        // either length in would show.
        const Vec3d given_up = stretch(rng) * u;
        CameraController c;
        c.initialise(Vec3d(gauss(rng), gauss(rng), gauss(rng)), stretch(rng) * f, given_up, 0.03, 0,
                     0);
        Vec3d r_out, u_out, f_out;
        c.getBasis(r_out, u_out, f_out);
        ASSERT_LE(distance(f, f_out), 1e-9) << "frame " << frames;
        ASSERT_LE(distance(u, u_out), 1e-9) << "frame " << frames;
        ASSERT_LE(distance(cross(f, u), r_out), 1e-9) << "frame " << frames;
        ++frames;
    }
}

// The pose is given a roll, a lens shift, an off-axis target and a mixed trackball step first, so
// that a reset which touched some part of it would show in the exact comparison.
TEST(CameraControllerTest, ResettingTheDragStateChangesNoPoseField)
{
    CameraController c;
    c.initialise(Vec3d(1, 2, 3), Vec3d(1, -1, 0.5), Vec3d(0.2, 0.1, 1), 0.03, 0.001, 0.002);
    c.setTargetPos(Vec3d(0, 0, 1));
    c.updateTrackball(Vec3d(1, 2, 3), Vec2d(4, 5));
    const Pose before = poseOf(c);
    c.resetDragState();
    expectSamePose(before, poseOf(c));
    // The next steps are those of a controller that was never reset.
    CameraController copy = c;
    c.resetDragState();
    c.update(Vec3d(1, 1, 1), Vec2d(2, 3));
    copy.update(Vec3d(1, 1, 1), Vec2d(2, 3));
    expectSamePose(poseOf(copy), poseOf(c));
}

// Inputs the drags and the scene can give for which the formulas have no answer: each row is a
// sequence of calls, after which every value the controller reports is finite, plus a check of
// its own.
TEST(CameraControllerTest, NoInputLeavesANonFiniteValue)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // steps brings a new controller into the state of interest, and check then gets it as const
    // with the pose read after steps. A check that needs further calls makes them on its own copy.
    struct Case
    {
        const char* name;
        std::function<void(CameraController&)> steps;
        std::function<void(const CameraController&, const Pose& before)> check;
    };
    const Vec3d start(0, -10, 0);
    const auto at_start = [&](CameraController& c)
    { c.initialise(start, Vec3d(0, 1, 0), Vec3d(0, 0, 1), 0.03, 0, 0); };
    const Case cases[] = {
        {"a zoom input of 10^6 stops at 0.01 of the distance",
         [&](CameraController& c)
         {
             at_start(c);
             c.updateTrackball(Vec3d(0, 1e6, 0), no_turn);
         },
         [&](const CameraController& c, const Pose&)
         {
             // An input of 1e6 asks for 5250 times the distance, which would fly through the
             // target and beyond. The zoom leaves at least 0.01 of the distance, here 0.1 of 10,
             // so the camera stays on its side and keeps its direction.
             EXPECT_NEAR(0.1, distance(c.getPosition(), c.getTargetPos()), 1e-15);
             EXPECT_VEC_NEAR(Vec3d(0, 1, 0), c.getForwardsVec(), 1e-15);
         }},
        {"zooming in for ever ends on the target, still looking the same way",
         [&](CameraController& c)
         {
             at_start(c);
             // Each step leaves a hundredth of the distance. 400 of them would give 10 * 1e-800,
             // far below the smallest double, so the distance becomes exactly 0 on the way and the
             // remaining steps run with the camera on its target.
             for (int i = 0; i < 400; ++i)
                 c.updateTrackball(Vec3d(0, 1e6, 0), Vec2d(i % 3, 1));
         },
         [&](const CameraController& c, const Pose&)
         { EXPECT_EQ(0.0, distance(c.getPosition(), c.getTargetPos())); }},
        {"a step with the camera on its target keeps the angles",
         [&](CameraController& c)
         {
             c.initialise(Vec3d(1, 2, 3), Vec3d(1, 1, -1), Vec3d(0, 0, 1), 0.03, 0.001, 0.002);
             c.setTargetPos(Vec3d(1, 2, 3));
         },
         [&](const CameraController& c, const Pose& before)
         {
             CameraController moved = c;
             // Target minus position is the zero vector here, which has no direction to look
             // along. The zoom and the turn are both without effect, and the old angles stay.
             moved.updateTrackball(Vec3d(0, 5, 0), Vec2d(30, -20));
             const Pose after = poseOf(moved);
             EXPECT_VEC_NEAR(before.angles, after.angles, 0.0);
             EXPECT_VEC_NEAR(before.position, after.position, 0.0);
         }},
        {"initialise with a zero forwards keeps the angles",
         [&](CameraController& c)
         { c.initialise(zero, Vec3d(1, 1, 1), Vec3d(0, 0, 1), 0.03, 0, 0); },
         [&](const CameraController& c, const Pose& before)
         {
             CameraController again = c;
             again.initialise(Vec3d(5, 5, 5), zero, Vec3d(0, 0, 1), 0.05, 0, 0);
             EXPECT_VEC_NEAR(before.angles, again.getAngles(), 0.0);
             // Only the direction is refused; the position from the same call is still taken.
             EXPECT_VEC_NEAR(Vec3d(5, 5, 5), again.getPosition(), 0.0);
         }},
        {"initialise with a forwards that is not finite keeps the angles",
         [&](CameraController& c)
         { c.initialise(zero, Vec3d(1, 1, 1), Vec3d(0, 0, 1), 0.03, 0, 0); },
         [&](const CameraController& c, const Pose& before)
         {
             // The last vector has finite components, but its squared length overflows to
             // infinity, so testing the components alone would not be enough.
             for (const Vec3d& f : {Vec3d(nan, 0, 0), Vec3d(inf, 1, 0), Vec3d(1e300, 1e300, 0)})
             {
                 // A new copy per vector keeps an earlier one from changing the angles that the
                 // next is compared with.
                 CameraController again = c;
                 again.initialise(zero, f, Vec3d(0, 0, 1), 0.03, 0, 0);
                 EXPECT_VEC_NEAR(before.angles, again.getAngles(), 0.0) << text(f);
             }
         }},
        {"an up parallel to a vertical forwards takes +y as the up reference",
         [&](CameraController& c)
         { c.initialise(zero, Vec3d(0, 0, 1), Vec3d(0, 0, 1), 0.03, 0, 0); },
         [&](const CameraController& c, const Pose& p)
         {
             EXPECT_VEC_NEAR(Vec3d(0, 1, 0), p.up, 1e-15);
             // forwards x up = (0, 0, 1) x (0, 1, 0) = (-1, 0, 0).
             EXPECT_VEC_NEAR(Vec3d(-1, 0, 0), p.right, 1e-15);
             expectOrthonormalBasis(c);
         }},
        {"a zero up with a vertical forwards takes +y too",
         [&](CameraController& c) { c.initialise(zero, Vec3d(0, 0, -1), zero, 0.03, 0, 0); },
         [&](const CameraController& c, const Pose& p)
         {
             EXPECT_VEC_NEAR(Vec3d(0, 1, 0), p.up, 1e-15);
             expectOrthonormalBasis(c);
         }},
        {"a trackball step onto the vertical above its target with up +z",
         [&](CameraController& c)
         {
             c.initialise(Vec3d(0, 0, 10), Vec3d(0, 1, 0), Vec3d(0, 0, 1), 0.03, 0, 0);
             c.setTargetPos(zero);
             // The camera looks level, along +y, until this step turns it to the target straight
             // below. Its up vector +z then lies along the view and gives no roll, so +y takes
             // over as the reference.
             c.updateTrackball(zero, no_turn);
         },
         [&](const CameraController& c, const Pose& p)
         {
             EXPECT_EQ(pi, p.angles.y);
             EXPECT_VEC_NEAR(Vec3d(0, 1, 0), p.up, 1e-15);
             expectOrthonormalBasis(c);
             // Orbiting from there keeps the distance.
             CameraController orbit = c;
             // Starts from a pitch of exactly pi, where a real turn, unlike a zero one, is
             // clamped.
             orbit.updateTrackball(zero, Vec2d(-50, 20));
             EXPECT_NEAR(10.0, distance(orbit.getPosition(), zero), 1e-12);
             expectOrthonormalBasis(orbit);
         }},
        {"a level view with a zero up turned vertical by the trackball",
         [&](CameraController& c)
         {
             c.initialise(Vec3d(0, 0, -3), Vec3d(1, 0, 0), zero, 0.03, 0, 0);
             c.setTargetPos(zero);
             // The target is straight above the camera, so the step brings the pitch to 0, the
             // opposite end from the row before, with an up vector that never had a direction.
             c.updateTrackball(zero, no_turn);
         },
         [&](const CameraController& c, const Pose& p)
         {
             EXPECT_EQ(0.0, p.angles.y);
             expectOrthonormalBasis(c);
         }},
        {"a lens shift with no lens-to-sensor distance counts as none",
         [&](CameraController& c)
         {
             // Shift divided by distance would be infinite here, so the shift is ignored and the
             // camera looks straight at its target.
             c.initialise(start, Vec3d(0, 1, 0), Vec3d(0, 0, 1), 0.0, 0.01, 0.02);
             c.setTargetPos(Vec3d(1, 0, 0));
             c.updateTrackball(Vec3d(0, 1, 0), Vec2d(3, 4));
         },
         [&](const CameraController& c, const Pose& p)
         { EXPECT_VEC_NEAR(unit(c.getTargetPos() - p.position), p.forwards, 1e-14); }},
        {"no lens shift with no lens-to-sensor distance",
         [&](CameraController& c)
         {
             // The same division would be 0 / 0, a NaN rather than an infinity, which is why it
             // has a row of its own.
             c.initialise(start, Vec3d(0, 1, 0), Vec3d(0, 0, 1), 0.0, 0.0, 0.0);
             c.setTargetPos(Vec3d(1, 0, 0));
             c.updateTrackball(zero, no_turn);
         },
         [&](const CameraController& c, const Pose& p)
         { EXPECT_VEC_NEAR(unit(c.getTargetPos() - p.position), p.forwards, 1e-14); }},
        {"a move scale that is not finite is not taken",
         [&](CameraController& c)
         {
             c.setMoveScale(0.5);
             // Both refused values leave 0.5 in force, so the fly step is 0.5 * 0.035 = 0.0175.
             c.setMoveScale(-inf);
             c.setMoveScale(nan);
             c.update(Vec3d(0, 1, 0), no_turn);
         },
         [&](const CameraController&, const Pose& p) { EXPECT_NEAR(0.0175, p.position.y, 1e-15); }},
        {"huge drags at the largest sensitivity",
         [&](CameraController& c)
         {
             // The first exponent is refused and leaves the factor at 1; the second raises it to
             // about 11.09, which multiplies the drags below.
             c.setMouseSensitivity(1e6);
             c.setMouseSensitivity(5);
             at_start(c);
             c.update(Vec3d(1e6, -1e6, 1e6), Vec2d(1e6, -1e6));
             c.updateTrackball(Vec3d(-1e6, -1e6, 1e6), Vec2d(-1e6, 1e6));
         },
         [&](const CameraController&, const Pose&) {}},
    };
    for (const Case& t : cases)
    {
        SCOPED_TRACE(t.name);
        CameraController c;
        t.steps(c);
        // Taken before check runs, so it can serve as the "before" state there. The finiteness of
        // its nine vectors is tested first, which makes a NaN show up under its own index.
        const Pose p = poseOf(c);
        const std::vector<Vec3d> vs = vectorsOf(p);
        for (size_t i = 0; i < vs.size(); ++i)
            EXPECT_TRUE(finite(vs[i])) << "vector " << i << " " << text(vs[i]);
        t.check(c, p);
    }
}
