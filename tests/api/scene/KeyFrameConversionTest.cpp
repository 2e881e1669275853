/*
 * Checks the conversion of key frames and rotations from doubles to the engine's float32 values.
 * The two bit-for-bit tests send their inputs as text to a numpy script that repeats the
 * arithmetic, then compare its hex words with the hex of the converted floats, in input order. A
 * leading 0 or 1 on a line picks the quaternion or the matrix form. The remaining tests work
 * without the script and cover refused axes, unknown rotation kinds, storage of the output array
 * and equality of key frames.
 */
#include "api/scene/KeyFrame.h"
#include "api/scene/Rotation.h"
#include "api/scene/SceneLoaderExcep.h"
#include "api/scene/TransformPath.h"
#include "api/host/VestraException.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

using namespace Vestra;

namespace
{

const double PI = 3.14159265358979323846;

// Copies the representation instead of converting the value, so results that == cannot tell apart
// stay distinct: 0.0f gives 00000000 and -0.0f gives 80000000.
uint32_t bits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// Seventeen significant digits carry a double through text unchanged, so Python parses exactly the
// value that the C++ side converts. With fewer, the float32 rounding could differ.
std::string repr(double d)
{
    char buf[40];
    std::snprintf(buf, sizeof(buf), "%.17g", d);
    return buf;
}

KeyFrame frame(double px, double py, double pz, double time, double ax, double ay, double az,
               double angle)
{
    KeyFrame k;
    k.pos = Vec3d(px, py, pz);
    k.time = time;
    k.axis = Vec3d(ax, ay, az);
    k.angle = angle;
    return k;
}

// The first entry has to stay first, because the key frame test checks it again by hand as out[0].
// The others cover rounding, magnitudes from 1e-9 to 1e20, a zero angle, an angle beyond a full
// turn and a stretch matrix. For the zero angle the script's half angle is 0 * -0.5 = -0, so its
// x, y and z print as 80000000 and the engine has to return negative zeros too.
std::vector<KeyFrame> conversionCases()
{
    std::vector<KeyFrame> v;
    v.push_back(frame(0, 0, 0, 0, 0, 0, 2, PI / 2));
    v.push_back(frame(1.1, -2.2, 3.3, 0.25, 1, 2, 3, 0.7));
    v.push_back(frame(1e-9, 1e20, -0.1, 1, -0.3, 0.0001, 5, -2.9));
    v.push_back(frame(0, 0, 0, 0.5, 3, 4, 0, 0));
    v.push_back(frame(123.456, 0, 0, -1, 0.577, 0.577, 0.577, 10.1));
    KeyFrame s = frame(0, 1, 0, 2, 0, 1, 0, 1);
    const double m[9] = {2, 0.1, 0, -0.2, 3, 0.3333333333333333, 0, 0, 0.7};
    for (int i = 0; i < 9; ++i)
        s.S.e[i] = m[i];
    v.push_back(s);
    return v;
}

// The float32 steps in the stated order, in numpy. sin and cos come from the platform's libm
// (as they do for the engine), since numpy's own float32 sin and cos differ from it in the
// last bit for some arguments; what is checked is the order and precision of the arithmetic.
const char* CONVERSION_SCRIPT = R"(
import sys, ctypes
import numpy as np
f = np.float32
libm = ctypes.CDLL('libm.so.6')
for name in ('sinf', 'cosf'):
    getattr(libm, name).restype = ctypes.c_float
    getattr(libm, name).argtypes = [ctypes.c_float]
def sinf(x): return f(libm.sinf(float(x)))
def cosf(x): return f(libm.cosf(float(x)))
def hexf(x): return '%08x' % int(np.array([x], dtype=np.float32).view(np.uint32)[0])
for line in sys.stdin:
    v = [float(t) for t in line.split()]
    if not v: continue
    kind = v[0]
    x, y, z = f(v[1]), f(v[2]), f(v[3])
    angle = f(v[4])
    l = np.sqrt(z * z + (y * y + x * x), dtype=np.float32)
    r = f(1) / l
    ux, uy, uz = x * r, y * r, z * r
    out = []
    if kind == 0:
        h = angle * f(-0.5)
        s = sinf(h); c = cosf(h)
        out = [ux * s, uy * s, uz * s, c] + [f(t) for t in v[5:]]
    else:
        c = cosf(angle); s = sinf(angle); t = f(1) - c
        x, y, z = ux, uy, uz
        out = [x*x*t + c, x*y*t - s*z, x*z*t + y*s,
               x*y*t + s*z, y*y*t + c, y*z*t - x*s,
               x*z*t - y*s, y*z*t + x*s, z*z*t + c]
    print(' '.join(hexf(o) for o in out))
)";

// A non-zero exit status is only recorded here and does not stop the test, so callers must check
// the number of lines before they index the result. The script prints one line for each non-blank
// input line.
std::vector<std::string> runScript(const std::string& input)
{
    ExternalTool::ScratchDir dir;
    const std::string script = dir.write("conv.py", CONVERSION_SCRIPT);
    const std::string in = dir.write("in.txt", input);
    const auto r = ExternalTool::run("/usr/bin/python3 '" + script + "' < '" + in + "'");
    EXPECT_EQ(r.exit_status, 0);
    std::vector<std::string> lines;
    std::istringstream s(r.output);
    std::string line;
    while (std::getline(s, line))
        lines.push_back(line);
    return lines;
}

std::string hexLine(const std::vector<float>& v)
{
    std::string s;
    for (float f : v)
    {
        char buf[16];
        std::snprintf(buf, sizeof(buf), "%08x", bits(f));
        if (!s.empty())
            s += ' ';
        s += buf;
    }
    return s;
}

TEST(KeyFrameConversionTest, EngineKeyFramesMatchFloat32StepsBitForBit)
{
    const std::vector<KeyFrame> cases = conversionCases();
    Vector<KeyFrame> input;
    std::string script_input;
    for (const KeyFrame& k : cases)
    {
        input.push_back(k);
        // The order has to follow the script's indexes: kind at 0, axis at 1 to 3, angle at 4,
        // then from 5 on the position and stretch, which it only rounds to float32. The time is
        // not sent, as it is not narrowed.
        script_input += "0 " + repr(k.axis.x) + " " + repr(k.axis.y) + " " + repr(k.axis.z) + " " +
                        repr(k.angle) + " " + repr(k.pos.x) + " " + repr(k.pos.y) + " " +
                        repr(k.pos.z);
        for (int i = 0; i < 9; ++i)
            script_input += " " + repr(k.S.e[i]);
        script_input += "\n";
    }
    const std::vector<std::string> expected = runScript(script_input);
    ASSERT_EQ(expected.size(), cases.size());

    TransformPath::KeyFrameArray out;
    toEngineKeyFrames(input, out);
    ASSERT_EQ(out.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i)
    {
        const TransformPath::KeyFrame& e = out[i];
        // Same order as the script's output: four rotation values, three of translation, nine of
        // stretch. translation[3] has no counterpart there and is checked separately.
        std::vector<float> got = {e.rotation[0],   e.rotation[1],    e.rotation[2],
                                  e.rotation[3],   e.translation[0], e.translation[1],
                                  e.translation[2]};
        for (int j = 0; j < 9; ++j)
            got.push_back(e.stretch.e[j]);
        EXPECT_EQ(hexLine(got), expected[i]) << "case " << i;
        EXPECT_EQ(e.translation[3], 0.0f);
        EXPECT_EQ(e.time, cases[i].time); // the time stays a double
    }

    // The stated example: axis (0, 0, 2), angle pi/2 gives (0, 0, -sin(pi/4), cos(pi/4)).
    EXPECT_EQ(out[0].rotation[0], 0.0f);
    EXPECT_EQ(out[0].rotation[1], 0.0f);
    // The half angle is negated, which flips the sine but not the cosine. Halving a float is exact
    // here, so float(PI / 2) * 0.5 equals float(PI / 4) and exact equality can be asked for.
    EXPECT_EQ(out[0].rotation[2], -std::sin(static_cast<float>(PI / 4)));
    EXPECT_EQ(out[0].rotation[3], std::cos(static_cast<float>(PI / 4)));
}

TEST(KeyFrameConversionTest, RotationMatrixMatchesFloat32StepsBitForBit)
{
    struct Axis
    {
        double x, y, z, angle;
    };
    const std::vector<Axis> axes = {
        {0, 0, 2, PI / 2}, {1, 2, 3, 0.7}, {-0.3, 0.0001, 5, -2.9}, {0.577, 0.577, 0.577, 10.1}};
    std::string script_input;
    for (const Axis& a : axes)
        script_input +=
            "1 " + repr(a.x) + " " + repr(a.y) + " " + repr(a.z) + " " + repr(a.angle) + "\n";
    const std::vector<std::string> expected = runScript(script_input);
    ASSERT_EQ(expected.size(), axes.size());
    for (size_t i = 0; i < axes.size(); ++i)
    {
        const Matrix3f m = rotationToMatrix(
            Reference<Rotation>(new AxisRotation(axes[i].x, axes[i].y, axes[i].z, axes[i].angle)));
        EXPECT_EQ(hexLine(std::vector<float>(m.e, m.e + 9)), expected[i]) << "case " << i;
    }

    // +angle: a quarter turn about z takes (1, 0, 0) to (0, 1, 0).
    const Matrix3f q = rotationToMatrix(Reference<Rotation>(new AxisRotation(0, 0, 2, PI / 2)));
    // Entries 0, 3 and 6 form the first column, the image of (1, 0, 0). The tolerance is needed
    // because the float nearest pi/2 has a cosine of about -4.4e-8, not 0.
    EXPECT_NEAR(q.e[0], 0, 1e-7);
    EXPECT_NEAR(q.e[3], 1, 1e-7);
    EXPECT_NEAR(q.e[6], 0, 1e-7);
}

TEST(KeyFrameConversionTest, MatrixRotationIsItsValuesInStoredOrder)
{
    const Matrix3f m = rotationToMatrix(Reference<Rotation>(
        new MatrixRotation(0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9000000000000001)));
    const float expected[9] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(m.e[i], expected[i]) << i;
}

// A rotation kind that the conversion does not know.
class OddRotation : public Rotation
{
public:
    void writeXML(OStream&, uint32_t) const override {}
    int32_t getType() const override { return 7; }
    Reference<Rotation> clone() const override { return Reference<Rotation>(new OddRotation()); }
    void addToHash(XXH64Hasher&) const override {}
    bool isIdentity() const override { return false; }
};

TEST(KeyFrameConversionTest, RotationErrors)
{
    // This error has to arrive as a SceneLoaderExcep. FAIL leaves the whole test, while
    // ADD_FAILURE in the table below lets the remaining cases run.
    try
    {
        rotationToMatrix(Reference<Rotation>(new OddRotation()));
        FAIL() << "no exception";
    }
    catch (const SceneLoaderExcep& e)
    {
        EXPECT_EQ(e.what(), "Failed to convert rotation. Unknown rotation type.");
    }
    struct Case
    {
        Reference<Rotation> rotation;
        std::string message;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A NaN axis has a NaN length, which is not equal to zero, so a comparison with zero alone
    // would not refuse it. For (1e-30, 0, 0) the square, 1e-60, lies far below the smallest float,
    // so the float length comes out as 0.
    const std::vector<Case> cases = {
        {Reference<Rotation>(), "Failed to convert rotation. No rotation given."},
        {Reference<Rotation>(new AxisRotation(0, 0, 0, 1)),
         "Rotation axis must have a finite, non-zero length."},
        {Reference<Rotation>(new AxisRotation(nan, 0, 1, 1)),
         "Rotation axis must have a finite, non-zero length."},
        {Reference<Rotation>(new AxisRotation(1e-30, 0, 0, 1)), // its float is 0
         "Rotation axis must have a finite, non-zero length."},
    };
    for (const Case& c : cases)
    {
        try
        {
            rotationToMatrix(c.rotation);
            ADD_FAILURE() << "no exception for " << c.message;
        }
        catch (const VestraException& e)
        {
            EXPECT_EQ(e.what(), c.message);
        }
    }
    // Without turning, the axis does not matter.
    const Matrix3f id = rotationToMatrix(Reference<Rotation>(new AxisRotation(0, 0, 0, 0)));
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(id.e[i], (i % 4 == 0) ? 1.0f : 0.0f);
}

TEST(KeyFrameConversionTest, ZeroAngleGivesIdentityQuaternionAndZeroAxisIsRefused)
{
    Vector<KeyFrame> frames;
    frames.push_back(frame(0, 0, 0, 0, 3, -4, 12, 0));
    frames.push_back(frame(0, 0, 0, 1, 0, 0, 0, 0)); // no turn: axis irrelevant
    TransformPath::KeyFrameArray out;
    toEngineKeyFrames(frames, out);
    for (size_t i = 0; i < 2; ++i)
    {
        EXPECT_EQ(out[i].rotation[0], 0.0f);
        EXPECT_EQ(out[i].rotation[1], 0.0f);
        EXPECT_EQ(out[i].rotation[2], 0.0f);
        EXPECT_EQ(out[i].rotation[3], 1.0f);
    }

    // The third frame turns by 0.5 about a zero axis, so the whole call is refused although the
    // first two frames are valid. out keeps the size from the earlier call.
    frames.push_back(frame(0, 0, 0, 2, 0, 0, 0, 0.5));
    try
    {
        toEngineKeyFrames(frames, out);
        FAIL() << "no exception";
    }
    catch (const VestraException& e)
    {
        EXPECT_EQ(e.what(), "Key frame rotation axis must have a finite, non-zero length.");
    }
    EXPECT_EQ(out.size(), 2u); // left as it was
}

// Four frames fit in place; the fifth forces heap storage with room for exactly five, not a
// doubled capacity. The same out goes into each call, so the sizes also show that old frames are
// replaced: 5 after the second call, not 4 + 5 = 9.
TEST(KeyFrameConversionTest, OutputArrayMovesToAlignedHeapStoragePastFourFrames)
{
    Vector<KeyFrame> frames;
    for (int i = 0; i < 4; ++i)
        frames.push_back(frame(i, 0, 0, i, 0, 0, 1, 0));
    TransformPath::KeyFrameArray out;
    toEngineKeyFrames(frames, out);
    EXPECT_TRUE(out.isInPlace());
    EXPECT_EQ(out.capacity(), 4u);

    frames.push_back(frame(4, 0, 0, 4, 0, 0, 1, 0));
    toEngineKeyFrames(frames, out);
    EXPECT_FALSE(out.isInPlace());
    EXPECT_EQ(out.capacity(), 5u);
    EXPECT_EQ(out.size(), 5u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(out.data()) % 16, 0u);
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ(out[i].translation[0], static_cast<float>(i));
        EXPECT_EQ(out[i].time, static_cast<double>(i));
    }

    frames.resize(2); // fewer frames keep the storage
    toEngineKeyFrames(frames, out);
    EXPECT_EQ(out.size(), 2u);
    EXPECT_EQ(out.capacity(), 5u);
}

TEST(KeyFrameConversionTest, KeyFramesEqualComparesAllSeventeenDoubles)
{
    const KeyFrame a = frame(1, 2, 3, 0.5, 0, 1, 0, 0.25);
    EXPECT_TRUE(keyFramesEqual(a, a));
    for (int i = 0; i < 17; ++i)
    {
        // The copy is treated as a run of doubles starting at pos.x: 3 for position, 1 time, 3
        // axis, 1 angle and 9 stretch make 17. This relies on those members lying next to each
        // other with pos first, and a member added to KeyFrame needs a new count.
        KeyFrame b = a;
        (&b.pos.x)[i] += 1;
        EXPECT_FALSE(keyFramesEqual(a, b)) << "field " << i;
    }
    KeyFrame n = a;
    // NaN is unequal to itself, so this frame does not even equal itself. A comparison of raw
    // bytes would call the two equal.
    n.time = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(keyFramesEqual(n, n));
    KeyFrame z = a;
    z.S.e[4] = -0.0 + 1; // the same value
    EXPECT_TRUE(keyFramesEqual(a, z));
}

} // namespace
