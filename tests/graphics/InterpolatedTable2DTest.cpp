#include "graphics/InterpolatedTable2D.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{

// A bilinear function is reproduced by bilinear interpolation anywhere inside the table, and
// by the linear extrapolation under x0 and y0, whatever the implementation: a check that does
// not restate the lookup.
double bilinear(double x, double y)
{
    return 0.5 + 0.25 * x - 0.125 * y + 0.0625 * x * y;
}

Array2D<float> sampled(size_t w, size_t h, float x0, float x1, float y0, float y1,
                       double (*f)(double, double))
{
    Array2D<float> a(w, h);
    for (size_t j = 0; j < h; ++j)
        for (size_t i = 0; i < w; ++i)
            a.elem(i, j) = static_cast<float>(
                f(x0 + (x1 - x0) * i / double(w - 1), y0 + (y1 - y0) * j / double(h - 1)));
    return a;
}

TEST(InterpolatedTable2DTest, SamplePointsGiveTheTableValuesExactly)
{
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> dist(-5, 5);
    struct Case
    {
        size_t w, h;
        float x0, x1, y0, y1;
    };
    // Domains whose steps and scales are exact in binary.
    const Case cases[] = {{5, 3, 0, 1, 0, 1}, {257, 9, 400, 656, 0, 2}, {2, 2, 0.5f, 1.5f, 1, 3}};
    for (const Case& c : cases)
    {
        Array2D<float> a(c.w, c.h);
        for (size_t j = 0; j < c.h; ++j)
            for (size_t i = 0; i < c.w; ++i)
                a.elem(i, j) = dist(rng);
        InterpolatedTable2D t(a, c.x0, c.x1, c.y0, c.y1);
        const float xstep = (c.x1 - c.x0) / (c.w - 1), ystep = (c.y1 - c.y0) / (c.h - 1);
        for (size_t j = 0; j < c.h; ++j)
        {
            const float y = c.y0 + j * ystep;
            for (size_t i = 0; i < c.w; i += 8)
            {
                float xs[8], out[8];
                for (int k = 0; k < 8; ++k)
                    xs[k] = c.x0 + std::min(i + k, c.w - 1) * xstep;
                t.getValues(xs, out, y);
                for (int k = 0; k < 8; ++k)
                {
                    const size_t ii = std::min(i + k, c.w - 1);
                    EXPECT_EQ(t.getValue(xs[k], y), a.elem(ii, j)) << ii << " " << j;
                    EXPECT_EQ(out[k], a.elem(ii, j)) << ii << " " << j;
                }
            }
        }
    }
}

TEST(InterpolatedTable2DTest, ReproducesABilinearFunctionInsideAndBelow)
{
    const float x0 = 400, x1 = 700, y0 = 0, y1 = 1.5707964f;
    InterpolatedTable2D t(sampled(31, 10, x0, x1, y0, y1, bilinear), x0, x1, y0, y1);
    std::mt19937 rng(2);
    std::uniform_real_distribution<float> ux(x0, x1), uy(y0, y1);
    for (int n = 0; n < 2000; ++n)
    {
        float xs[8], out[8];
        const float y = uy(rng);
        for (float& x : xs)
            x = ux(rng);
        t.getValues(xs, out, y);
        for (int k = 0; k < 8; ++k)
        {
            EXPECT_NEAR(t.getValue(xs[k], y), bilinear(xs[k], y), 1e-4) << xs[k] << " " << y;
            EXPECT_NEAR(out[k], bilinear(xs[k], y), 1e-4) << xs[k] << " " << y;
        }
    }

    // Under x0 both forms extrapolate from the first two columns, and agree.
    for (float x : {390.0f, 350.0f, 399.5f})
        for (float y : {0.0f, 0.3f, 1.5f})
        {
            float xs[8] = {x, x, x, x, x, x, x, x}, out[8];
            t.getValues(xs, out, y);
            EXPECT_NEAR(t.getValue(x, y), bilinear(x, y), 1e-4) << x << " " << y;
            EXPECT_NEAR(out[0], t.getValue(x, y), 1e-4) << x << " " << y;
        }
}

TEST(InterpolatedTable2DTest, AboveTheRangeGivesTheEdgeValue)
{
    const float x0 = 400, x1 = 700, y0 = 0, y1 = 1.5707964f;
    const Array2D<float> a = sampled(31, 10, x0, x1, y0, y1, bilinear);
    InterpolatedTable2D t(a, x0, x1, y0, y1);
    // The blend weights grow with the distance past the edge, and so does the rounding of
    // (1 - a) T + a T: the tolerance allows for a weight of up to 30.
    const float y = 0.7f;
    float xs[8] = {700, 701, 750, 999, 700, 800, 900, 1000}, out[8];
    t.getValues(xs, out, y);
    for (int k = 0; k < 8; ++k)
    {
        EXPECT_NEAR(out[k], bilinear(700, y), 5e-3) << xs[k];
        EXPECT_NEAR(t.getValue(xs[k], y), bilinear(700, y), 5e-3) << xs[k];
    }
    // Beyond both ends: the corner sample.
    EXPECT_NEAR(t.getValue(720, 1.8f), a.elem(30, 9), 1e-3);
    const float far[8] = {720, 720, 720, 720, 720, 720, 720, 720};
    t.getValues(far, out, 1.8f);
    EXPECT_NEAR(out[0], a.elem(30, 9), 1e-3);
}

TEST(InterpolatedTable2DTest, GetValueClampsBelowAtZero)
{
    InterpolatedTable2D t(sampled(5, 5, 0, 1, 0, 1, bilinear), 0, 1, 0, 1);
    EXPECT_EQ(t.getValue(-0.5f, 0.25f), t.getValue(0, 0.25f));
    EXPECT_EQ(t.getValue(0.75f, -3), t.getValue(0.75f, 0));
    EXPECT_EQ(t.getValue(-1, -1), t.getValue(0, 0));
    // NaN and huge coordinates still index inside the table (the sanitizers watch the reads).
    float xs[8] = {NAN, 1e30f, -1e30f, INFINITY, -INFINITY, 0, 1, 2}, out[8];
    for (float x : xs)
        for (float y : {NAN, 1e30f, -1e30f, 0.5f})
        {
            volatile float v = t.getValue(x, y);
            (void)v;
            t.getValues(xs, out, y);
        }
}

} // namespace
