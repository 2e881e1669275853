#include "renderer/materials/MaterialMaths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{

double dot(const Vec4f& a, const Vec4f& b)
{
    return (double)a.x[0] * b.x[0] + (double)a.x[1] * b.x[1] + (double)a.x[2] * b.x[2];
}

Vec4f unit(double x, double y, double z)
{
    const double l = std::sqrt(x * x + y * y + z * z);
    return Vec4f((float)(x / l), (float)(y / l), (float)(z / l), 0.f);
}

} // namespace

// The frame is orthonormal and right-handed (b = n x t) for every unit normal, also at the
// axes and next to -z, where constructions of this kind lose their accuracy.
TEST(MaterialMathsTest, AnyFrameIsOrthonormalAndRightHandedEverywhere)
{
    std::vector<Vec4f> normals = {unit(1, 0, 0),  unit(-1, 0, 0), unit(0, 1, 0),
                                  unit(0, -1, 0), unit(0, 0, 1),  unit(0, 0, -1),
                                  unit(1e-4, 2e-4, -1), unit(-3e-7, 1e-7, -1),
                                  unit(1e-4, -1e-4, 1), unit(1, 1, 1), unit(-1, 2, -3)};
    // A z component of -0: the sign follows it.
    normals.push_back(Vec4f(1.f, 0.f, -0.f, 0.f));
    std::mt19937 rng(11);
    std::normal_distribution<double> g;
    for (int i = 0; i < 20000; ++i)
        normals.push_back(unit(g(rng), g(rng), g(rng)));
    for (const Vec4f& n : normals)
    {
        Vec4f t, b;
        matmaths::anyFrameFor(n, t, b);
        EXPECT_NEAR(dot(t, t), 1.0, 1e-5);
        EXPECT_NEAR(dot(b, b), 1.0, 1e-5);
        EXPECT_NEAR(dot(t, b), 0.0, 1e-5);
        EXPECT_NEAR(dot(t, n), 0.0, 1e-5);
        EXPECT_NEAR(dot(b, n), 0.0, 1e-5);
        const Vec4f c = matmaths::cross3(n, t);
        EXPECT_NEAR(dot(c, b), 1.0, 1e-5) << n.x[0] << " " << n.x[1] << " " << n.x[2];
        EXPECT_EQ(t.x[3], 0.f);
        EXPECT_EQ(b.x[3], 0.f);
    }
}

// Cosine-weighted directions about a normal next to -z keep their density: the mean of cos
// theta is 2/3 and of cos^2 theta 1/2, and none lies below the surface.
TEST(MaterialMathsTest, CosineSamplesAboutANormalNextToMinusZKeepTheirMoments)
{
    const Vec4f n = unit(2e-7, -1e-7, -1);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(0.f, 1.f);
    const int count = 200000;
    double m1 = 0, m2 = 0;
    for (int i = 0; i < count; ++i)
    {
        float z, pdf;
        const Vec4f d = matmaths::cosineSampleHemisphere(Vec2f(u(rng), u(rng)), n, z, pdf);
        const double c = dot(d, n);
        ASSERT_GE(c, -1e-6);
        EXPECT_NEAR(c, z, 1e-5);
        m1 += c;
        m2 += c * c;
    }
    // Standard errors about 5e-4.
    EXPECT_NEAR(m1 / count, 2.0 / 3.0, 3e-3);
    EXPECT_NEAR(m2 / count, 0.5, 3e-3);
}
