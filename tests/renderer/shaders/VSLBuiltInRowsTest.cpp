// The 54 built-ins called from compiled code, each through a one-line VSL wrapper so that the
// JIT's calling form is what reaches the native, against their interpreted twins and against
// the values the renderer's own functions give.
#include "tests/renderer/shaders/ShaderEnvFixture.h"
#include "tests/renderer/shaders/VSLCallSupport.h"

#include "renderer/textures/Noise.h"
#include "renderer/world/CurrentWorld.h"

#include <eigen3/Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using namespace VSLTest;

namespace
{

// Arguments for the edge cases. Results are compared by their bits, since a NaN is unequal even to
// itself under ==.
const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Row numbers count from 1, in registration order.
const VSLBuiltInRow& row(int number)
{
    // The number must be at least 1, as 0 would wrap round to a huge index.
    return vslBuiltInRows()[size_t(number - 1)];
}

// The compiled wrappers are shared by the whole suite, while GoogleTest makes a new fixture
// object, and with it a new fx, for each test. A test may therefore change fx without affecting
// the next one.
class VSLBuiltInRowsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The tests also call the noise functions directly for their expected values, so the
        // tables must be ready before any test runs.
        NoiseTables::init();
        program = new WrapperProgram();
    }
    static void TearDownTestSuite()
    {
        delete program;
        // Cleared so that no stale pointer is left between runs; if the suite is repeated in one
        // process, SetUpTestSuite builds a new program.
        program = nullptr;
    }
    // The current world outlives a test, but the worlds it points to don't. It is cleared here
    // while fx still exists, since the fixture's members are destroyed only after TearDown.
    void TearDown() override { setCurrentWorld(nullptr); }

    // Native through the wrapper and twin, which must agree bit for bit; the native's result.
    Arg call(int number, const std::vector<Arg>& args)
    {
        // The program counts wrappers from 0 and the tests count rows from 1, hence the
        // subtraction. The native and the twin both run on each call, so a row that prints does so
        // twice.
        const Arg native = program->callNative(size_t(number - 1), args);
        const Arg twin = callTwin(row(number), args);
        std::string text;
        for (const Arg& a : args)
            text += argText(a) + " ";
        // A mismatch is recorded but doesn't stop the test. As both results must agree, a caller
        // that checks the returned native value has checked the twin too.
        EXPECT_TRUE(sameBits(native, twin))
            << "row " << number << " (" << row(number).name << ") of " << text << ": native "
            << argText(native) << ", twin " << argText(twin);
        return native;
    }

    static WrapperProgram* program;
    ShaderEnvFixture fx;
};

WrapperProgram* VSLBuiltInRowsTest::program = nullptr;

float randomFloat(std::mt19937& rng)
{
    // Values that random draws would hardly hit: both zeros, which differ only in their sign bit,
    // a tiny and a huge number, the infinities and NaN.
    static const float special[] = {0.f,   -0.f,   1.f,   -1.f, 0.5f,  2.f,
                                    1e-9f, -3.75f, 1e30f, kInf, -kInf, kNaN};
    // About one draw in five takes a special value, and the rest are spread evenly from -10 up to
    // 10.
    if (rng() % 5 == 0)
        return special[rng() % (sizeof(special) / sizeof(special[0]))];
    return std::uniform_real_distribution<float>(-10.f, 10.f)(rng);
}

int32_t randomInt(std::mt19937& rng)
{
    // Drawn only from this pool, so that zero and negative divisors, texture indices out of range
    // and the two ends of the int range turn up often.
    static const int32_t pool[] = {0,
                                   1,
                                   2,
                                   3,
                                   5,
                                   7,
                                   -1,
                                   -5,
                                   100,
                                   1 << 20,
                                   std::numeric_limits<int32_t>::min(),
                                   std::numeric_limits<int32_t>::max()};
    return pool[rng() % (sizeof(pool) / sizeof(pool[0]))];
}

} // namespace

TEST_F(VSLBuiltInRowsTest, EveryRowEqualsItsTwinOnSampledArguments)
{
    setCurrentWorld(&fx.world);
    // Used in turn by sample number: no environment, one without a hit record, and the full one.
    // Over 40 samples they come up 14, 13 and 13 times.
    const void* envs[] = {nullptr, &fx.empty_env, &fx.env};
    // The fixed seed gives the same arguments on each run with the same standard library, so a
    // failure can be reproduced. Adding a draw anywhere shifts all the later ones.
    std::mt19937 rng(87);
    // Rows 1 to 8 print their arguments. The capture keeps that out of the test log, and the text
    // is thrown away at the end because another test checks it.
    testing::internal::CaptureStdout();
    for (int number = 1; number <= 54; ++number)
    {
        // The print rows need few samples, as they take no environment and are checked in full
        // elsewhere.
        const int samples = number <= 8 ? 3 : 40;
        for (int s = 0; s < samples; ++s)
        {
            std::vector<Arg> args;
            for (VSLType t : row(number).arg_types)
            {
                Arg a = argOf(t);
                switch (t)
                {
                case VSLType::Float:
                    a.lanes[0] = randomFloat(rng);
                    break;
                case VSLType::Int:
                    a.i = randomInt(rng);
                    break;
                case VSLType::Int64:
                    // A 32-bit draw moved up by 20 bits stays below 2 to the power 52, so the
                    // handle is never negative and the shift can't overflow.
                    a.i = int64_t(rng()) << 20;
                    break;
                case VSLType::Bool:
                    a.i = rng() % 2;
                    break;
                case VSLType::Env:
                    a.ptr = envs[s % 3];
                    break;
                default:
                    // All lanes are filled, including those a built-in doesn't use, such as the
                    // fourth of a vec3, so the native and the twin must also agree on what they do
                    // with those.
                    for (int k = 0; k < laneCount(t); ++k)
                        a.lanes[k] = randomFloat(rng);
                    // Lanes no built-in reads carry their bits through print.
                    if (t == VSLType::Mat3x3 && rng() % 2)
                        for (int k = 9; k < 16; ++k)
                            a.lanes[k] = 0.f;
                    break;
                }
                args.push_back(a);
            }
            // The result isn't needed: the comparison of native and twin inside call() is the
            // check.
            call(number, args);
        }
    }
    testing::internal::GetCapturedStdout();
}

// Rows 45 to 49 must give exactly the bits of the std functions. Row 50 is an approximation of the
// power function: 8 for 2 to the 3, but 99.25 for 10 squared. Row 53 is true only for finite
// values, so 3.4e38, just below the largest float, passes while NaN fails. Row 54 is true for NaN
// alone.
TEST_F(VSLBuiltInRowsTest, ScalarMathsEdgeValues)
{
    struct Case
    {
        int row;
        std::vector<Arg> args;
        Arg expected;
    };
    // Row 51 wraps into the range from 0 up to the divisor: -0.5 modulo 2 gives 1.5. For -1e-9,
    // adding 2 rounds to 2 itself, which is outside the range, so 0 is expected. The integer
    // results of row 52 are those of an unsigned remainder: -1 is read as 4294967295, which 3
    // divides, giving 0, and -5 as 4294967291, leaving 2. Read that way, the smallest int is less
    // than -1 and comes back unchanged.
    const Case cases[] = {
        {51, {F(-0.5f), F(2.f)}, F(1.5f)},
        {51, {F(-2.f), F(2.f)}, F(0.f)},
        {51, {F(-1e-9f), F(2.f)}, F(0.f)},
        {51, {F(5.5f), F(2.f)}, F(1.5f)},
        {52, {I(5), I(3)}, I(2)},
        {52, {I(-1), I(3)}, I(0)},
        {52, {I(-5), I(3)}, I(2)},
        // A zero divisor has no remainder: 0, with no trap.
        {52, {I(7), I(0)}, I(0)},
        {52,
         {I(std::numeric_limits<int32_t>::min()), I(-1)},
         I(std::numeric_limits<int32_t>::min())},
        {50, {F(2.f), F(3.f)}, F(8.f)},
        {50, {F(10.f), F(2.f)}, F(99.25f)},
        {53, {F(kInf)}, B(false)},
        {53, {F(-kInf)}, B(false)},
        {53, {F(kNaN)}, B(false)},
        {53, {F(3.4e38f)}, B(true)},
        {54, {F(kNaN)}, B(true)},
        {54, {F(kInf)}, B(false)},
        {54, {F(0.f)}, B(false)},
        {45, {F(0.5f)}, F(std::tan(0.5f))},
        {46, {F(0.5f)}, F(std::asin(0.5f))},
        {47, {F(0.5f)}, F(std::acos(0.5f))},
        {48, {F(0.5f)}, F(std::atan(0.5f))},
        {49, {F(1.f), F(-2.f)}, F(std::atan2(1.f, -2.f))},
    };
    // The comparison is by bits, so an expected 0 means positive zero, and a result of -0 would
    // fail.
    for (const Case& c : cases)
        EXPECT_TRUE(sameBits(call(c.row, c.args), c.expected))
            << "row " << c.row << " of " << argText(c.args[0]);
    // About 1.41507: the approximation's own value, within a float's rounding.
    EXPECT_NEAR(call(50, {F(2.f), F(0.5f)}).lanes[0], 1.41507f, 5e-6f);
}

TEST_F(VSLBuiltInRowsTest, Matrices)
{
    // Singular (determinant exactly 0): the argument itself, every lane.
    Arg singular = M3({1, 2, 3, 2, 4, 6, 0, 1, 5});
    // Lanes 9 to 15 lie outside the 3x3 elements. Giving them distinct values shows that the
    // argument comes back whole and isn't rebuilt from its nine elements.
    for (int k = 9; k < 16; ++k)
        singular.lanes[k] = float(k);
    EXPECT_TRUE(sameBits(call(9, {singular}), singular));
    // A diagonal one inverts exactly; the unused lanes of a computed matrix are 0.
    EXPECT_TRUE(sameBits(call(9, {M3({2, 0, 0, 0, 4, 0, 0, 0, 8})}),
                         M3({0.5f, 0, 0, 0, 0.25f, 0, 0, 0, 0.125f})));

    // The axes have unit length, as Eigen's AngleAxis requires. The last entry, with angle 0, must
    // give the identity.
    const struct
    {
        float x, y, z, angle;
    } rotations[] = {{1, 0, 0, 0.7f}, {0, 1, 0, -1.3f}, {0, 0, 1, 2.9f}, {0, 0, 1, 0.f}};
    for (const auto& r : rotations)
    {
        const Arg m = call(15, {V3(r.x, r.y, r.z), F(r.angle)});
        const Eigen::Matrix3f expected =
            Eigen::AngleAxisf(r.angle, Eigen::Vector3f(r.x, r.y, r.z)).toRotationMatrix();
        // Elements are stored row by row: row 1, column 2 is lane 5. Eigen's (i, j) access doesn't
        // depend on its own storage order, so a transposed result would show as sines of the wrong
        // sign. The tolerance allows for the two computing in a different order.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                EXPECT_NEAR(m.lanes[3 * i + j], expected(i, j), 1e-6f)
                    << "axis (" << r.x << ", " << r.y << ", " << r.z << ") element " << i << j;
        for (int k = 9; k < 16; ++k)
            EXPECT_EQ(m.lanes[k], 0.f);
    }
}

TEST_F(VSLBuiltInRowsTest, Textures)
{
    const Vec2f uv(0.3f, 0.7f);
    const int n = int(fx.textures.size());
    // Out of range (also negative, compared as unsigned) and without bindings: (0, 0, 0, 0).
    for (int number : {10, 11})
    {
        // Read as unsigned, -1 is 4294967295, so a single comparison with the count catches
        // negative indices too. n is the first index past the end.
        for (int index : {-1, n, std::numeric_limits<int32_t>::min()})
            EXPECT_TRUE(
                sameBits(call(number, {I(index), V2(uv.x, uv.y), E(&fx.env)}), V3(0, 0, 0, 0)));
        // Index 0 is valid with the full environment, so here the zeros can only come from the
        // missing bindings.
        EXPECT_TRUE(
            sameBits(call(number, {I(0), V2(uv.x, uv.y), E(&fx.empty_env)}), V3(0, 0, 0, 0)));
        EXPECT_TRUE(sameBits(call(number, {I(0), V2(uv.x, uv.y), E(nullptr)}), V3(0, 0, 0, 0)));
    }
    for (int index = 0; index < n; ++index)
    {
        const MaterialTexture& t = fx.textures[size_t(index)];
        // Row 10 applies the texture's own coordinate transform before the lookup and row 11
        // doesn't. A successful lookup has 1 in the fourth lane, which tells a black texel from
        // the all-zero fallback.
        const Colour3f mapped = t.lookupTransformed(uv);
        const Colour3f direct = t.lookup(uv);
        EXPECT_TRUE(sameBits(call(10, {I(index), V2(uv.x, uv.y), E(&fx.env)}),
                             V3(mapped.r, mapped.g, mapped.b, 1.f)));
        EXPECT_TRUE(sameBits(call(11, {I(index), V2(uv.x, uv.y), E(&fx.env)}),
                             V3(direct.r, direct.g, direct.b, 1.f)));
    }
    // A handle from shader text is never read as an address.
    EXPECT_TRUE(
        sameBits(call(12, {I64(reinterpret_cast<intptr_t>(&fx.textures[0])), V2(0.5f, 0.5f)}),
                 V3(0, 0, 0, 0)));
    // Row 12 gives the same zeros for an arbitrary number as for the real address of a texture
    // just above.
    EXPECT_TRUE(sameBits(call(12, {I64(12345), V2(0.5f, 0.5f)}), V3(0, 0, 0, 0)));
    EXPECT_TRUE(sameBits(call(39, {E(&fx.env)}), I(n)));
    EXPECT_TRUE(sameBits(call(39, {E(&fx.empty_env)}), I(0)));
    // Rows 13 and 14 are one implementation: the evaluator's coordinates of the set.
    EXPECT_EQ(row(13).native, row(14).native);
    EXPECT_EQ(row(13).interpreted, row(14).interpreted);
    for (int number : {13, 14})
    {
        // Set 1 is looked up through the hit. Without a hit record the coordinates fall back to
        // (0, 0).
        EXPECT_TRUE(sameBits(call(number, {I(1), E(&fx.env)}), V2(1.3f, 1.2f)));
        EXPECT_TRUE(sameBits(call(number, {I(1), E(&fx.empty_env)}), V2(0, 0)));
    }
}

TEST_F(VSLBuiltInRowsTest, NoiseRowsAreTheNoiseFunctions)
{
    // No coordinate is a whole number, because gradient noise is zero at whole-number points and
    // would hide mixed-up arguments there. All three differ, so swapped ones show.
    const float x = 1.37f, y = -2.21f, z = 0.83f;
    // The rows that take separate floats are compared with w = 0, the basis rows with w = 1. As
    // the comparison is by bits, the reference call has to use the same w as the built-in.
    const Vec4f p3(x, y, z, 0.f);
    const Vec4f p_basis(x, y, z, 1.f);
    auto v4 = [](const Vec4f& v) { return V4(v.x[0], v.x[1], v.x[2], v.x[3]); };
    EXPECT_TRUE(sameBits(call(16, {F(x), F(y), F(z), I(5)}), F(fbm(p3, 5))));
    EXPECT_TRUE(sameBits(call(17, {F(x), F(y), I(5)}), F(fbm(x, y, 5))));
    EXPECT_TRUE(sameBits(call(18, {F(x), F(y), F(z), I(4)}), v4(fbm4Valued(p3, 4))));
    EXPECT_TRUE(sameBits(call(19, {F(x), F(y), I(4)}), v4(fbm4Valued(x, y, 4))));
    // The first argument of rows 20 and 21 chooses the basis: 0 is gradient, 1 is ridged, and
    // other values, such as the -3 given to row 21 below, take the Voronoi one.
    EXPECT_TRUE(sameBits(call(20, {I(0), V3(x, y, z), F(0.9f), F(2.1f), F(4.5f)}),
                         F(fbmGradientBasis(p_basis, 0.9f, 2.1f, 4.5f))));
    EXPECT_TRUE(sameBits(call(20, {I(1), V3(x, y, z), F(0.9f), F(2.1f), F(4.5f)}),
                         F(fbmRidgedBasis(p_basis, 0.9f, 2.1f, 4.5f))));
    EXPECT_TRUE(sameBits(call(20, {I(2), V3(x, y, z), F(0.9f), F(2.1f), F(4.5f)}),
                         F(fbmVoronoiBasis(p_basis, 0.9f, 2.1f, 4.5f))));
    // Any basis but 0 and 1 is the Voronoi one.
    EXPECT_TRUE(sameBits(call(20, {I(5), V3(x, y, z), F(0.9f), F(2.1f), F(4.5f)}),
                         call(20, {I(2), V3(x, y, z), F(0.9f), F(2.1f), F(4.5f)})));
    EXPECT_TRUE(sameBits(call(21, {I(0), V3(x, y, z), F(0.8f), F(2.f), F(5.f), F(0.7f)}),
                         F(multifractalGradientBasis(p_basis, 0.8f, 2.f, 5.f, 0.7f))));
    EXPECT_TRUE(sameBits(call(21, {I(1), V3(x, y, z), F(0.8f), F(2.f), F(5.f), F(0.7f)}),
                         F(multifractalRidgedBasis(p_basis, 0.8f, 2.f, 5.f, 0.7f))));
    EXPECT_TRUE(sameBits(call(21, {I(-3), V3(x, y, z), F(0.8f), F(2.f), F(5.f), F(0.7f)}),
                         F(multifractalVoronoiBasis(p_basis, 0.8f, 2.f, 5.f, 0.7f))));
    EXPECT_TRUE(sameBits(call(22, {F(x), F(y), F(z)}), F(noise(p3))));
    EXPECT_TRUE(sameBits(call(23, {F(x), F(y)}), F(noise(x, y))));
    EXPECT_TRUE(sameBits(call(24, {F(x), F(y), F(z)}), v4(noise4Valued(p3))));
    EXPECT_TRUE(sameBits(call(25, {F(x), F(y)}), v4(noise4Valued(x, y))));
    // voronoi returns its results through the last two arguments. The rows pass on only the point,
    // so d is filled but not compared.
    Vec2f c2;
    float d;
    voronoi(Vec2f(x, y), 0.6f, c2, d);
    EXPECT_TRUE(sameBits(call(31, {V2(x, y), F(0.6f)}), V2(c2.x, c2.y)));
    Vec4f c3;
    voronoi3d(p_basis, 0.6f, c3, d);
    // The 3D point comes back with 1 in its fourth lane.
    EXPECT_TRUE(sameBits(call(32, {V3(x, y, z), F(0.6f)}), V3(c3.x[0], c3.x[1], c3.x[2], 1.f)));
    EXPECT_TRUE(sameBits(call(33, {F(x), F(y), F(z), F(3.5f)}), F(gridNoise(x, y, z, 3.5f))));
}

TEST_F(VSLBuiltInRowsTest, HitRows)
{
    // 60 and 30 degrees from the normal, either way round.
    const float c60 = 0.5f, s60 = std::sqrt(3.f) / 2.f;
    // The expected cosines fit a normal along z, not the (0, 0.6, 0.8) that row 26 returns below.
    // The dot products are then 0.5 for the first vector and about -0.866 for the second, so the
    // rows must take magnitudes: row 27 gives the smaller and row 28 the larger.
    Vec4f a(s60, 0.f, c60, 0.f);
    Vec4f b(0.f, -c60, -s60, 0.f);
    // A copy, so that the vectors can be exchanged and removed while fx.env stays as the later
    // checks need it.
    ShaderEvalEnv env = fx.env;
    for (int order = 0; order < 2; ++order)
    {
        // Both orders are tried because the smaller and larger cosine must not depend on which
        // vector is the incoming one.
        env.invec = order == 0 ? &a : &b;
        env.outvec = order == 0 ? &b : &a;
        EXPECT_NEAR(call(27, {E(&env)}).lanes[0], 0.5f, 1e-6f);
        EXPECT_NEAR(call(28, {E(&env)}).lanes[0], 0.8660254f, 1e-6f);
    }
    // One missing vector is enough for both rows to give 0, though outvec is still set.
    env.invec = nullptr;
    EXPECT_TRUE(sameBits(call(27, {E(&env)}), F(0.f)));
    EXPECT_TRUE(sameBits(call(28, {E(&env)}), F(0.f)));

    EXPECT_TRUE(sameBits(call(26, {E(&fx.env)}), V3(0.f, 0.6f, 0.8f, 0.f)));
    // Position (0.3, 0.6, 0.18, 1) plus the offset (0.5, -1, 2, 0), lane by lane.
    EXPECT_TRUE(
        sameBits(call(29, {E(&fx.env)}), V3(0.3f + 0.5f, 0.6f - 1.f, 0.3f * 0.6f + 2.f, 1.f)));
    EXPECT_TRUE(sameBits(call(30, {E(&fx.env)}), V2(0.3f, 0.6f)));
    EXPECT_TRUE(sameBits(call(34, {E(&fx.env)}), I(17)));
    EXPECT_TRUE(
        sameBits(call(35, {E(&fx.env)}), F(fx.object->getMeanCurvature(fx.full_hit.hitinfo))));
    // Guards the check above it: if the object's curvature and the environment's field were equal,
    // that check couldn't tell which of them row 35 had read.
    EXPECT_NE(fx.object->getMeanCurvature(fx.full_hit.hitinfo), fx.env.mean_curvature);

    // Without a hit record, and with nothing set at all.
    for (const ShaderEvalEnv* e : {static_cast<const ShaderEvalEnv*>(&fx.empty_env),
                                   static_cast<const ShaderEvalEnv*>(nullptr)})
    {
        // The fourth lane differs between the fallbacks: the position of row 29 keeps 1 as a
        // point, while the direction of row 26 has 0.
        EXPECT_TRUE(sameBits(call(26, {E(e)}), V3(0, 0, 0, 0)));
        EXPECT_TRUE(sameBits(call(29, {E(e)}), V3(0, 0, 0, 1)));
        EXPECT_TRUE(sameBits(call(30, {E(e)}), V2(0, 0)));
        EXPECT_TRUE(sameBits(call(34, {E(e)}), I(0)));
    }
    // With an environment but no hit record, row 35 falls back on the environment's own curvature
    // value. With no environment there is nothing to read, and it gives 0.
    EXPECT_TRUE(sameBits(call(35, {E(&fx.empty_env)}), F(0.75f)));
    EXPECT_TRUE(sameBits(call(35, {E(nullptr)}), F(0.f)));

    // The sampling rows are constants on the host.
    for (const ShaderEvalEnv* e : {static_cast<const ShaderEvalEnv*>(&fx.env),
                                   static_cast<const ShaderEvalEnv*>(&fx.empty_env)})
    {
        // The index arguments are arbitrary, one of them negative, since these rows ignore them on
        // the host.
        EXPECT_TRUE(sameBits(call(36, {I(3), I(-7), E(e)}), F(0.f)));
        EXPECT_TRUE(sameBits(call(37, {I(11), E(e)}), F(0.f)));
        EXPECT_TRUE(sameBits(call(38, {I(2), E(e)}), V2(0, 0)));
    }
}

TEST_F(VSLBuiltInRowsTest, SceneRowsReadTheThreadsWorld)
{
    // Indexed by row number minus 40, so the order must follow the rows: sun, then the camera's
    // position, forward, up and right.
    const Arg fallbacks[] = {V3(0, 0, 0, 1), V3(0, 0, 0, 1), V3(0, 1, 0, 0), V3(0, 0, 1, 0),
                             V3(1, 0, 0, 0)};
    // No world on this thread, then a world but no hit record: the fallbacks.
    setCurrentWorld(nullptr);
    for (int number = 40; number <= 44; ++number)
        EXPECT_TRUE(sameBits(call(number, {E(&fx.env)}), fallbacks[number - 40])) << number;
    // The world is now set, so the fallbacks that follow are due to the missing hit record alone.
    setCurrentWorld(&fx.world);
    for (int number = 40; number <= 44; ++number)
        EXPECT_TRUE(sameBits(call(number, {E(&fx.empty_env)}), fallbacks[number - 40])) << number;

    const Camera& cam = *fx.world.camera;
    auto v3 = [](const Vec4f& v) { return V3(v.x[0], v.x[1], v.x[2], v.x[3]); };
    EXPECT_TRUE(sameBits(call(40, {E(&fx.env)}), v3(fx.world.sun_dir)));
    EXPECT_TRUE(sameBits(call(41, {E(&fx.env)}), v3(cam.getPos(0.0))));
    EXPECT_TRUE(sameBits(call(42, {E(&fx.env)}), v3(cam.getForwardsDir(0.0))));
    // Up and right are the camera's z and x axes taken to world space at time 0. As directions
    // they have w = 0, so the camera's position doesn't enter.
    EXPECT_TRUE(sameBits(call(43, {E(&fx.env)}),
                         v3(cam.getTransformPath().vecToWorld(Vec4f(0, 0, 1, 0), 0.0))));
    EXPECT_TRUE(sameBits(call(44, {E(&fx.env)}),
                         v3(cam.getTransformPath().vecToWorld(Vec4f(1, 0, 0, 0), 0.0))));
    // A fixed number beside the comparison with getPos, so the test doesn't rest only on the
    // camera agreeing with itself.
    EXPECT_TRUE(sameBits(call(41, {E(&fx.env)}), V3(1, -5, 2, 1)));

    // A world without a camera: the camera rows fall back, the sun is still read.
    World bare;
    // Chosen to differ from the fallback (0, 0, 0, 1), so that reading the sun and falling back
    // can't be confused.
    bare.sun_dir = Vec4f(1, 0, 0, 0);
    setCurrentWorld(&bare);
    EXPECT_TRUE(sameBits(call(40, {E(&fx.env)}), V3(1, 0, 0, 0)));
    for (int number = 41; number <= 44; ++number)
        EXPECT_TRUE(sameBits(call(number, {E(&fx.env)}), fallbacks[number - 40])) << number;
}

TEST_F(VSLBuiltInRowsTest, PrintWritesOneTextAndReturnsItsArgument)
{
    struct Case
    {
        int row;
        Arg arg;
        std::string text;
    };
    Arg m3 = M3({1, 2, 3, 4, 5, 6, 7, 8, 9.5f});
    // Lane 12 is outside the printed 3x3 part. It must not appear in the text but must come back
    // in the returned matrix, like the fourth lane of 9 in the vec3 case.
    m3.lanes[12] = -7.f;
    // The layout differs by type and is fixed to the character: booleans are words, a vec4 has its
    // first three lanes in scientific form and the last one plain, and a matrix has one row to a
    // line with an empty line after it.
    const Case cases[] = {
        {1, F(1.5f), "1.5\n"},
        {2, I(-42), "-42\n"},
        {3, B(true), "true\n"},
        {3, B(false), "false\n"},
        {4, V2(1, -2), "(1,-2)\n"},
        {5, V3(1, 2, 3, 9), "(1,2,3)\n"},
        {6, V4(1, 2, 3, 4.5f), "(1.0000000E+00, 2.0000000E+00, 3.0000000E+00, 4.5)\n"},
        {7, M2(1, 2, 3, 4), "|1,2|\n|3,4|\n\n"},
        {8, m3, "|1,2,3|\n|4,5,6|\n|7,8,9.5|\n\n"},
    };
    for (const Case& c : cases)
    {
        // call() can't be used here, as it would put the output of the native and the twin into
        // one text. Each gets its own capture, and the first must be closed before the second
        // starts because GoogleTest allows only one at a time.
        testing::internal::CaptureStdout();
        const Arg native = program->callNative(size_t(c.row - 1), {c.arg});
        const std::string native_text = testing::internal::GetCapturedStdout();
        testing::internal::CaptureStdout();
        const Arg twin = callTwin(row(c.row), {c.arg});
        const std::string twin_text = testing::internal::GetCapturedStdout();
        EXPECT_EQ(native_text, c.text) << "row " << c.row;
        EXPECT_EQ(twin_text, c.text) << "row " << c.row;
        // The argument must come back with all its bits, including lanes that were not printed, so
        // wrapping a value in print doesn't change a shader's result.
        EXPECT_TRUE(sameBits(native, c.arg)) << "row " << c.row;
        EXPECT_TRUE(sameBits(twin, c.arg)) << "row " << c.row;
    }
}
