#include "renderer/camera/RealFFT2D.h"

#include "foundation/MersenneTwister.h"
#include "foundation/TaskManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{
// An n1 x n2 array of random values in [-1, 1), its row pointers and its own tables.
struct Grid
{
    Grid(int n1_, int n2_, uint32_t seed)
        : n1(n1_), n2(n2_), data((size_t)n1_ * n2_), rows(n1_),
          ip(2 + (int)std::sqrt((double)std::max(n1_, n2_ / 2)) + 1, 0),
          w(std::max(n1_ / 2, n2_ / 4) + n2_ / 4, 0.0)
    {
        for (int i = 0; i < n1; ++i)
            rows[i] = data.data() + (size_t)i * n2;
        MersenneTwister mt(seed);
        for (double& v : data)
            v = 2.0 * MersenneTwister::unitFloat(mt.genrandInt32()) - 1.0;
    }
    int n1, n2;
    std::vector<double> data;
    std::vector<double*> rows;
    std::vector<int> ip;
    std::vector<double> w;
};

bool sameBits(const Grid& a, const Grid& b)
{
    return std::memcmp(a.data.data(), b.data.data(), a.data.size() * sizeof(double)) == 0;
}
} // namespace

// The transform shared among workers gives the one-thread transform's values to the bit, forward
// and back, from the smallest sizes (fewer rows or columns than workers) to uneven shares; a
// second call reuses the tables the first made.
TEST(RealFFT2DParallel, WorkersGiveTheSameBitsAsOneThread)
{
    const struct
    {
        int n1, n2;
    } sizes[] = {{2, 4}, {4, 8}, {8, 64}, {64, 8}, {128, 256}, {512, 128}};
    for (const size_t threads : {1u, 3u, 8u})
    {
        TaskManager workers(threads);
        for (const auto& s : sizes)
        {
            SCOPED_TRACE(testing::Message() << s.n1 << " x " << s.n2 << " on " << threads);
            Grid alone(s.n1, s.n2, 7), shared(s.n1, s.n2, 7);
            for (int round = 0; round < 2; ++round)
            {
                fft(s.n1, s.n2, 1, alone.rows.data(), alone.ip.data(), alone.w.data());
                fft(s.n1, s.n2, 1, shared.rows.data(), shared.ip.data(), shared.w.data(), workers);
                ASSERT_TRUE(sameBits(alone, shared)) << "forward, round " << round;
                fft(s.n1, s.n2, -1, alone.rows.data(), alone.ip.data(), alone.w.data());
                fft(s.n1, s.n2, -1, shared.rows.data(), shared.ip.data(), shared.w.data(), workers);
                ASSERT_TRUE(sameBits(alone, shared)) << "inverse, round " << round;
            }
            // And the transform is still one: forward then inverse scaled back gives the input.
            const Grid input(s.n1, s.n2, 7);
            const double scale = 2.0 / ((double)s.n1 * (double)s.n2);
            const double k = scale * scale; // two rounds
            for (size_t i = 0; i < input.data.size(); ++i)
                ASSERT_NEAR(shared.data[i] * k, input.data[i], 1e-12) << i;
        }
    }
}
