/*
 * Tests the generators that turn surface parameters into texture coordinates: an affine UV map,
 * checked as arithmetic and as emitted code text, and spherical maps built from axis or matrix
 * rotations. Two helpers wrap scene rotations in the references that the spherical generator
 * takes. Forward maps are compared with hand-worked values or Eigen, and inverses by going there
 * and back. Singular matrices must leave a zero inverse, and both spherical kinds must throw when
 * asked for code.
 */
#include "renderer/textures/TexCoordGenerators.h"
#include "api/scene/Rotation.h"
#include "foundation/Exception.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace
{

const float kPi = 3.14159265f;

// The axis need not have unit length; the cases below pass (0, 0, 3) and (1, 2, 3) as they are.
Vestra::Reference<Vestra::Rotation> axisRotation(double x, double y, double z, double angle)
{
    return Vestra::Reference<Vestra::Rotation>(new Vestra::AxisRotation(x, y, z, angle));
}

Vestra::Reference<Vestra::Rotation> matrixRotation(const double m[9])
{
    return Vestra::Reference<Vestra::Rotation>(new Vestra::MatrixRotation(m));
}

} // namespace

TEST(TexCoordGeneratorsTest, UVCodeText)
{
    struct Case
    {
        Matrix2f m;
        Vec2f t;
        const char* opencl;
        const char* shader;
    };
    // The text shortens to plain "uv" for the identity with zero offset; the second case shows
    // that an offset alone brings back the full expression. The shader text holds just the matrix,
    // so the offset does not appear in it.
    const Case cases[] = {
        {Matrix2f::identity(), Vec2f(0, 0), "uv", "mat2x2(1.f, 0.f, 0.f, 1.f)"},
        {Matrix2f::identity(), Vec2f(0.5f, 0),
         "vec2(uv.x * 1.f + uv.y * 0.f + 0.5f, uv.x * 0.f + uv.y * 1.f + 0.f)",
         "mat2x2(1.f, 0.f, 0.f, 1.f)"},
        {Matrix2f(2, -0.25f, 0, 4), Vec2f(1, 0.0005f),
         "vec2(uv.x * 2.f + uv.y * -0.25f + 1.f, uv.x * 0.f + uv.y * 4.f + 0.0005f)",
         "mat2x2(2.f, -0.25f, 0.f, 4.f)"},
    };
    for (const Case& c : cases)
    {
        const UVTexCoordGenerator g(c.m, c.t);
        EXPECT_EQ(g.emitOpenCLCode(), c.opencl);
        EXPECT_EQ(g.emitShaderCode(), c.shader);
    }
}

TEST(TexCoordGeneratorsTest, UVMapAndInverse)
{
    const UVTexCoordGenerator g(Matrix2f(2, 0, 0, 4), Vec2f(1, 1));
    // 2 * 0.5 + 1 and 4 * 0.25 + 1 both give 2. The inverse takes off the offset first: (2 - 1) /
    // 2 = 0.5 and (2 - 1) / 4 = 0.25. These values are exact in float, so equality is required.
    const Vec2f st = g.getTexCoords(Vec2f(0.5f, 0.25f));
    EXPECT_EQ(st.x, 2.f);
    EXPECT_EQ(st.y, 2.f);
    const Vec2f uv = g.getInverseTexCoords(Vec2f(2, 2));
    EXPECT_EQ(uv.x, 0.5f);
    EXPECT_EQ(uv.y, 0.25f);

    // A general map comes back to where it started.
    const UVTexCoordGenerator h(Matrix2f(1.5f, 0.3f, -0.7f, 0.9f), Vec2f(-0.2f, 3.f));
    // The determinant is 1.5 * 0.9 + 0.3 * 0.7 = 1.56, so the inverse is rounded and a tolerance
    // is needed.
    const Vec2f back = h.getInverseTexCoords(h.getTexCoords(Vec2f(0.37f, -1.25f)));
    EXPECT_NEAR(back.x, 0.37f, 1e-6f);
    EXPECT_NEAR(back.y, -1.25f, 1e-6f);
}

// A singular map has no inverse: the generator keeps zeros instead of infinities.
TEST(TexCoordGeneratorsTest, SingularUVMatrixLeavesAZeroInverse)
{
    // The second row is twice the first: 1 * 4 - 2 * 2 = 0.
    const UVTexCoordGenerator g(Matrix2f(1, 2, 2, 4), Vec2f(0.5f, 0.5f));
    for (float x : g.inverse_matrix.e)
        EXPECT_EQ(x, 0.f);
    const Vec2f uv = g.getInverseTexCoords(Vec2f(3, 7));
    EXPECT_EQ(uv.x, 0.f);
    EXPECT_EQ(uv.y, 0.f);
}

TEST(TexCoordGeneratorsTest, SphericalCases)
{
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    struct Case
    {
        const char* name;
        Vestra::Reference<Vestra::Rotation> rotation;
        bool z_axis_only;
        float u, v;
    };
    // The flag follows the axis as given. A scaled +z axis sets it, but -z does not, although
    // turning by -pi/2 about -z is the same rotation as pi/2 about +z.
    const Case cases[] = {
        {"identity matrix", matrixRotation(identity), true, 1.f, 0.5f},
        {"axis +z, angle 0", axisRotation(0, 0, 1, 0), true, 1.f, 0.5f},
        {"axis +z scaled, angle pi/2", axisRotation(0, 0, 3, M_PI / 2), true, 0.75f, 0.5f},
        // The general path gives the same answer for the same rotation.
        {"axis -z, angle -pi/2", axisRotation(0, 0, -1, -M_PI / 2), false, 0.75f, 0.5f},
    };
    for (const Case& c : cases)
    {
        const SphericalTexCoordGenerator g(c.rotation);
        EXPECT_EQ((bool)g.z_axis_only, c.z_axis_only) << c.name;
        // The input is (phi, theta) with theta = pi/2, halfway between the poles, which gives v =
        // 0.5. Unrotated, phi = 0 lands on u = 1, and a quarter turn about z lowers u by 0.25.
        const Vec2f uv = g.getTexCoords(Vec2f(0.f, kPi / 2));
        EXPECT_NEAR(uv.x, c.u, 1e-6f) << c.name;
        EXPECT_NEAR(uv.y, c.v, 1e-6f) << c.name;
    }
}

TEST(TexCoordGeneratorsTest, AxisRotationsEqualEigen)
{
    struct Case
    {
        float axis[3];
        float angle;
    };
    const Case cases[] = {{{1, 0, 0}, 0.3f},     {{0, 1, 0}, -1.2f},       {{1, 2, 3}, 2.5f},
                          {{-0.3f, 0.1f, 5}, 4.f}, {{0, 0, -1}, 0.7f}, {{0.2f, -0.9f, 0.4f}, 3.14f}};
    for (const Case& c : cases)
    {
        const SphericalTexCoordGenerator g(
            axisRotation(c.axis[0], c.axis[1], c.axis[2], (double)c.angle));
        // Eigen expects a unit axis, so it is normalized here. The generator gets the raw axis and
        // has to normalize it itself.
        const Eigen::Matrix3f expected =
            Eigen::AngleAxisf(c.angle, Eigen::Vector3f(c.axis[0], c.axis[1], c.axis[2]).normalized())
                .toRotationMatrix();
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(g.rotation.elem(r, k), expected(r, k), 2e-6f)
                    << c.axis[0] << " " << c.axis[1] << " " << c.axis[2] << " " << r << k;
    }
}

TEST(TexCoordGeneratorsTest, GeneralRotationRoundTrips)
{
    const double m[9] = {0.36, 0.48, -0.8, -0.8, 0.6, 0, 0.48, 0.64, 0.6}; // orthonormal
    const SphericalTexCoordGenerator from_matrix(matrixRotation(m));
    const SphericalTexCoordGenerator from_axis(axisRotation(0.3, -0.5, 0.8, 1.9));
    for (const SphericalTexCoordGenerator* g : {&from_matrix, &from_axis})
    {
        // Guards the purpose of the test: with the flag set, the z-only path would be exercised
        // instead of the general one.
        ASSERT_FALSE(g->z_axis_only);
        // Theta keeps clear of 0 and pi, where phi is undetermined, while -3.0 and 3.1 put phi
        // close to the seam at pi.
        for (float phi : {-3.0f, -1.f, 0.2f, 1.5f, 3.1f})
            for (float theta : {0.1f, 0.8f, 1.6f, 2.4f, 3.0f})
            {
                const Vec2f back = g->getInverseTexCoords(g->getTexCoords(Vec2f(phi, theta)));
                EXPECT_NEAR(back.y, theta, 2e-3f);
                // phi comes back in (-pi, pi]; compare up to whole turns.
                const float d = std::remainder(back.x - phi, 2 * kPi);
                EXPECT_NEAR(d, 0.f, 2e-3f) << phi << " " << theta;
            }
    }
}

TEST(TexCoordGeneratorsTest, SingularRotationLeavesAZeroInverse)
{
    // The middle row is zero, so the determinant is 0.
    const double m[9] = {1, 0, 0, 0, 0, 0, 0, 0, 1};
    const SphericalTexCoordGenerator g(matrixRotation(m));
    for (float x : g.inverse_rotation.e)
        EXPECT_EQ(x, 0.f);
    const float singular[9] = {1, 2, 3, 2, 4, 6, 0, 0, 1};
    // The extra parentheses are needed: without them this would declare a function taking a
    // Matrix3f named singular.
    const SphericalEnvTexCoordGenerator env((Matrix3f(singular)));
    for (float x : env.texture_to_world_matrix.e)
        EXPECT_EQ(x, 0.f);
    // The environment map's forward direction returns its input unchanged, even with a matrix that
    // cannot be inverted.
    const Vec2f same = env.getTexCoords(Vec2f(0.3f, 0.4f));
    EXPECT_EQ(same.x, 0.3f);
    EXPECT_EQ(same.y, 0.4f);
}

TEST(TexCoordGeneratorsTest, SphericalKindsRefuseCode)
{
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const SphericalTexCoordGenerator sph(matrixRotation(identity));
    const SphericalEnvTexCoordGenerator env(Matrix3f::identity());
    struct Case
    {
        // Wraps the four calls in one type so that a single loop can check them. The lambdas hold
        // sph and env by reference, so both must outlive the table.
        std::function<std::string()> call;
        const char* message;
    };
    const Case cases[] = {
        {[&] { return sph.emitOpenCLCode(); }, "spherical tex coord generation not supported."},
        {[&] { return sph.emitShaderCode(); }, "spherical tex coord generation not supported."},
        {[&] { return env.emitOpenCLCode(); }, "spherical env tex coord generation not supported."},
        {[&] { return env.emitShaderCode(); }, "spherical env tex coord generation not supported."},
    };
    for (const Case& c : cases)
    {
        try
        {
            c.call();
            // Reached when the call returns normally; without this line a generator that stopped
            // throwing would still pass.
            ADD_FAILURE() << "no exception for " << c.message;
        }
        catch (const Vestra::Exception& e)
        {
            EXPECT_EQ(e.what(), c.message);
        }
    }
}
