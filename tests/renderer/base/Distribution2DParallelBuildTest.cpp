/*
 * Builds a distribution from one image serially, then again through a TaskManager for several
 * worker counts, and feeds both the same random pairs; sampled position, density and pdf must
 * match exactly.
 */
#include "renderer/base/Distribution2D.h"

#include "foundation/MersenneTwister.h"
#include "foundation/TaskManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

// The rows built on the task manager give the very tables of the serial build, bad pixels and
// rows without weight included, whatever the number of workers.
TEST(Distribution2DParallelBuildTest, MatchesTheSerialBuild)
{
    const size_t w = 37, h = 23;
    Array2D<float> image(w, h);
    MersenneTwister mt(31);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x)
        {
            const float u = MersenneTwister::unitFloat(mt.genrandInt32());
            // Row 5 carries no weight at all. Elsewhere about one pixel in ten is negative, and
            // the others lie from 1 up to 100, since u is then at least 0.1.
            image.elem(x, y) = y == 5 ? 0.0f : u < 0.1f ? -1.0f : u * u * 100.0f;
        }
    image.elem(3, 7) = std::numeric_limits<float>::quiet_NaN();
    image.elem(4, 8) = std::numeric_limits<float>::infinity();
    const Distribution2D serial(image);
    for (size_t workers : {0u, 1u, 3u, 8u})
    {
        TaskManager tasks(workers);
        Distribution2D parallel;
        parallel.build(image, tasks);
        for (int i = 0; i < 2000; ++i)
        {
            const float u0 = MersenneTwister::unitFloat(mt.genrandInt32());
            const float u1 = MersenneTwister::unitFloat(mt.genrandInt32());
            float xa, ya, da, xb, yb, db;
            serial.sample(u0, u1, xa, ya, da);
            parallel.sample(u0, u1, xb, yb, db);
            // Comparing bytes is stricter than comparing floats: 0 and -0 would count as
            // different, while equal NaN bits would pass.
            ASSERT_EQ(std::memcmp(&xa, &xb, 4), 0) << workers << " " << i;
            ASSERT_EQ(std::memcmp(&ya, &yb, 4), 0) << workers << " " << i;
            ASSERT_EQ(std::memcmp(&da, &db, 4), 0) << workers << " " << i;
            ASSERT_EQ(serial.pdf(u0, u1), parallel.pdf(u0, u1)) << workers << " " << i;
        }
    }
}
