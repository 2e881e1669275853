#include "graphics/FilterFunction.h"

#include "foundation/RefPtr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <string>
#include <vector>

namespace
{

// The cubic as published by Mitchell and Netravali, over the distance d in
// [0, 2): the filters evaluate it at d = 2x.
double publishedMitchellNetravali(double B, double C, double d)
{
    if (d < 1)
        return ((12 - 9 * B - 6 * C) * d * d * d + (-18 + 12 * B + 6 * C) * d * d + (6 - 2 * B)) /
               6;
    if (d < 2)
        return ((-B - 6 * C) * d * d * d + (6 * B + 30 * C) * d * d + (-12 * B - 48 * C) * d +
                (8 * B + 24 * C)) /
               6;
    return 0;
}

TEST(FilterFunction, MitchellNetravaliMatchesThePublishedKernel)
{
    const MitchellNetravaliFilterFunction mn(1.0 / 3, 1.0 / 3, 2.0);
    EXPECT_NEAR(mn.evaluate(0), 8.0 / 9, 1e-15);
    EXPECT_NEAR(mn.evaluate(0.5), 1.0 / 18, 1e-15); // d = 1: the outer piece
    EXPECT_EQ(mn.evaluate(1.0), 0.0);
    EXPECT_EQ(mn.evaluate(3.0), 0.0);
    for (double B : {0.0, 1.0 / 3, 1.0})
        for (double C : {0.0, 1.0 / 3, 0.5})
        {
            const MitchellNetravaliFilterFunction f(B, C, 1.6);
            for (double x = 0; x < 1.2; x += 1.0 / 64)
                EXPECT_NEAR(f.evaluate(x), publishedMitchellNetravali(B, C, 2 * x), 1e-14)
                    << B << " " << C << " " << x;
        }

    const SharpFilterFunction sharp;
    EXPECT_EQ(sharp.supportRadius(), 2.5);
    for (double x = 0; x < 1.2; x += 1.0 / 64)
        EXPECT_NEAR(sharp.evaluate(x), publishedMitchellNetravali(0.2, 0.4, 2 * x), 1e-14) << x;
    EXPECT_EQ(sharp.evaluate(1.5), 0.0); // zero beyond x = 1 despite its radius
}

TEST(FilterFunction, BoxAndBranchPoints)
{
    const BoxFilterFunction box;
    EXPECT_EQ(box.supportRadius(), 0.5);
    EXPECT_EQ(box.evaluate(0.0), 1.0);
    EXPECT_EQ(box.evaluate(std::nextafter(0.5, 0.0)), 1.0);
    EXPECT_EQ(box.evaluate(0.5), 0.0);
    // At x = 0.5 the cubic takes the outer piece (t = 1 is not < 1).
    const MitchellNetravaliFilterFunction mn(1.0, 0.0, 1.6);
    EXPECT_EQ(mn.evaluate(0.5), (-1.0 / 6) + 1.0 + (-2.0) + 8.0 / 6);
}

TEST(FilterFunction, Descriptions)
{
    EXPECT_EQ(BoxFilterFunction().description(), "box");
    EXPECT_EQ(SharpFilterFunction().description(), "sharp");
    EXPECT_EQ(MitchellNetravaliFilterFunction(0.333, 0.333, 2).description(),
              "mn_cubic, blur=0.333, ring=0.333, support=4.000px");
    EXPECT_EQ(MitchellNetravaliFilterFunction(1, 0, 1.6).description(),
              "mn_cubic, blur=1.000, ring=0.000, support=3.200px");
}

struct KernelCase
{
    const char* name;
    RefPtr<FilterFunction> filter;
    int ss;
    int width;      // kernel width
    size_t entries; // (w - 1)^2
    int taps;       // per axis
};

TEST(FilterFunction, DownsampleKernelTables)
{
    const KernelCase cases[] = {
        {"box s=2", new BoxFilterFunction(), 2, 2, 1, 1},
        {"box s=3", new BoxFilterFunction(), 3, 3, 4, 1},
        {"mn s=2", new MitchellNetravaliFilterFunction(1.0, 0.0, 1.6), 2, 8, 49, 7},
        {"mn s=3", new MitchellNetravaliFilterFunction(1.0 / 3, 1.0 / 3, 1.6), 3, 12, 121, 11},
        {"mn s=1", new MitchellNetravaliFilterFunction(1.0 / 3, 1.0 / 3, 2.0), 1, 4, 9, 3},
        {"sharp s=1", new SharpFilterFunction(), 1, 5, 16, 3},
        {"sharp s=3", new SharpFilterFunction(), 3, 15, 196, 13},
    };
    for (const KernelCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(downsampleKernelWidth(*c.filter, c.ss), c.width);
        // Leading values beyond the written taps must survive.
        std::vector<float> k(c.entries, 7.f);
        buildDownsampleFilterKernel(*c.filter, c.ss, k);
        ASSERT_EQ(k.size(), c.entries);
        const int n = c.taps;
        double sum = 0;
        for (int i = 0; i < n * n; ++i)
            sum += k[i];
        EXPECT_NEAR(sum, 1.0, 1e-6);
        for (size_t i = (size_t)n * n; i < k.size(); ++i)
            EXPECT_EQ(k[i], 7.f) << i;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
            {
                const float w = k[y * n + x];
                EXPECT_EQ(w, k[y * n + (n - 1 - x)]); // mirror in x
                EXPECT_EQ(w, k[(n - 1 - y) * n + x]); // mirror in y
                EXPECT_EQ(w, k[x * n + y]);           // exchange of the axes
            }
    }

    // A single tap of weight 1 for the box at factor 2.
    std::vector<float> k;
    buildDownsampleFilterKernel(BoxFilterFunction(), 2, k);
    ASSERT_EQ(k.size(), 1u);
    EXPECT_EQ(k[0], 1.f);

    // Growing keeps the leading values and zeroes new ones before filling; a
    // kernel too small for any tap only resizes.
    std::vector<float> tiny(3, 5.f);
    buildDownsampleFilterKernel(BoxFilterFunction(), 1, tiny); // w = 1: (w - 1)^2 = 0
    EXPECT_TRUE(tiny.empty());
}

} // namespace
