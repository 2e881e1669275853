/*
 * Tests the in-place two-dimensional real transform against numpy, against its own inverse, on a
 * constant array and with tables shared between sizes. A Grid supplies the values with their row
 * pointers, Tables the work arrays ip and w that fft fills and reuses, and the third argument of
 * fft picks forward (1) or inverse (-1). Because fft overwrites its input, the tests save or write
 * out the original values first. The numpy comparison runs an external Python script.
 */
#include "renderer/camera/RealFFT2D.h"

#include "foundation/MersenneTwister.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// An n1 x n2 array with its row pointers and the cached tables.
struct Grid
{
    // The row pointers lead into data, so anything that reallocates data would leave them
    // dangling.
    Grid(int n1_, int n2_) : n1(n1_), n2(n2_), data((size_t)n1_ * n2_), rows(n1_)
    {
        for (int i = 0; i < n1; ++i)
            rows[i] = data.data() + (size_t)i * n2;
    }
    int n1, n2;
    std::vector<double> data;
    std::vector<double*> rows;
};

struct Tables
{
    // Sizes both arrays for an n1 x n2 transform: 64 x 128 gives ip 2 + 8 + 1 = 11 entries and w
    // 32 + 32 = 64. They start as zeros and the first fft call fills them.
    explicit Tables(int n1, int n2)
        : ip(2 + (int)std::sqrt((double)std::max(n1, n2 / 2)) + 1, 0),
          w(std::max(n1 / 2, n2 / 4) + n2 / 4, 0.0)
    {
    }
    std::vector<int> ip;
    std::vector<double> w;
};

// Maps [0, 1) onto [-1, 1), so 0.25 becomes -0.5. Equal seeds and sizes give equal arrays.
void fillRandom(Grid& g, uint32_t seed)
{
    MersenneTwister mt(seed);
    for (double& v : g.data)
        v = 2.0 * MersenneTwister::unitFloat(mt.genrandInt32()) - 1.0;
}

struct Size
{
    int n1, n2;
};

class RealFFT2DSizes : public ::testing::TestWithParam<Size>
{
};

// The packed forward spectrum equals numpy's fft2 rearranged into the same layout.
TEST_P(RealFFT2DSizes, ForwardMatchesNumpy)
{
    const Size s = GetParam();
    Grid g(s.n1, s.n2);
    fillRandom(g, 1234u + (uint32_t)s.n1 * 7u + (uint32_t)s.n2);
    ExternalTool::ScratchDir dir;
    // Must be written before fft runs, as the transform replaces g's values.
    const std::string in = dir.write("in.bin", g.data.data(), g.data.size() * sizeof(double));
    const std::string out = dir.file("out.bin");
    const ExternalTool::Result r = ExternalTool::run(
        "/usr/bin/python3 " VESTRA_SOURCE_DIR "/tests/renderer/camera/fft_reference.py " +
        std::to_string(s.n1) + " " + std::to_string(s.n2) + " " + in + " " + out);
    ASSERT_EQ(r.exit_status, 0);
    const std::vector<uint8_t> bytes = ExternalTool::readBytes(out);
    // Guards the memcpy below, which copies as many bytes as were read into a buffer sized for the
    // grid.
    ASSERT_EQ(bytes.size(), g.data.size() * sizeof(double));
    std::vector<double> want(g.data.size());
    std::memcpy(want.data(), bytes.data(), bytes.size());

    Tables t(s.n1, s.n2);
    fft(s.n1, s.n2, 1, g.rows.data(), t.ip.data(), t.w.data());
    // The tolerance scales with the largest reference value, since the spectrum's magnitude grows
    // with the array size.
    double scale = 0.0;
    for (double v : want)
        scale = std::max(scale, std::fabs(v));
    for (size_t i = 0; i < want.size(); ++i)
        ASSERT_NEAR(g.data[i], want[i], 1e-9 * scale)
            << "row " << i / s.n2 << " column " << i % s.n2;
}

// Forward then inverse, scaled by 2 / (n1 n2), gives the input back.
TEST_P(RealFFT2DSizes, InverseRestoresInput)
{
    const Size s = GetParam();
    Grid g(s.n1, s.n2);
    fillRandom(g, 99u + (uint32_t)s.n2);
    const std::vector<double> original = g.data;
    Tables t(s.n1, s.n2);
    fft(s.n1, s.n2, 1, g.rows.data(), t.ip.data(), t.w.data());
    fft(s.n1, s.n2, -1, g.rows.data(), t.ip.data(), t.w.data());
    // The inverse is unscaled; for 4 x 8 the factor is 2 / 32 = 1 / 16.
    const double k = 2.0 / ((double)s.n1 * s.n2);
    for (size_t i = 0; i < original.size(); ++i)
        ASSERT_NEAR(g.data[i] * k, original[i], 1e-12) << i;
}

INSTANTIATE_TEST_SUITE_P(Sizes, RealFFT2DSizes,
                         ::testing::Values(Size{2, 4}, Size{4, 8}, Size{2, 16}, Size{16, 4},
                                           Size{64, 128}, Size{128, 32}, Size{512, 512}),
                         [](const ::testing::TestParamInfo<Size>& i) {
                             // Googletest wants letters and digits in test names, hence "64x128".
                             return std::to_string(i.param.n1) + "x" +
                                    std::to_string(i.param.n2);
                         });

TEST(RealFFT2D, ConstantArrayHasOnlyTheZeroFrequency)
{
    Grid g(4, 8);
    std::fill(g.data.begin(), g.data.end(), 1.75);
    Tables t(4, 8);
    fft(4, 8, 1, g.rows.data(), t.ip.data(), t.w.data());
    // The first element holds the plain sum, 32 * 1.75 = 56.
    EXPECT_NEAR(g.data[0], 32 * 1.75, 1e-12);
    for (size_t i = 1; i < g.data.size(); ++i)
        EXPECT_NEAR(g.data[i], 0.0, 1e-12) << i;
}

// Tables built for a larger transform serve smaller ones unchanged, and the results stay right.
TEST(RealFFT2D, SmallerCallsReuseTheTables)
{
    Tables t(64, 128);
    Grid big(64, 128);
    fillRandom(big, 5);
    fft(64, 128, 1, big.rows.data(), t.ip.data(), t.w.data());
    // Taken after the large transform, which is what fills the tables.
    const int ip0 = t.ip[0], ip1 = t.ip[1];
    const std::vector<double> w = t.w;

    const Size sizes[] = {{64, 128}, {16, 32}, {32, 8}, {4, 8}};
    for (const Size& s : sizes)
    {
        Grid g(s.n1, s.n2);
        fillRandom(g, 11);
        Grid ref(s.n1, s.n2);
        // Copies just the values; copying the whole Grid would leave ref's row pointers leading
        // into g.
        ref.data = g.data;
        Tables fresh(s.n1, s.n2);
        fft(s.n1, s.n2, 1, ref.rows.data(), fresh.ip.data(), fresh.w.data());
        fft(s.n1, s.n2, 1, g.rows.data(), t.ip.data(), t.w.data());
        EXPECT_EQ(t.ip[0], ip0);
        EXPECT_EQ(t.ip[1], ip1);
        EXPECT_EQ(t.w, w);
        for (size_t i = 0; i < g.data.size(); ++i)
            ASSERT_NEAR(g.data[i], ref.data[i], 1e-9) << s.n1 << "x" << s.n2 << " at " << i;
        fft(s.n1, s.n2, -1, g.rows.data(), t.ip.data(), t.w.data());
        fft(s.n1, s.n2, -1, ref.rows.data(), fresh.ip.data(), fresh.w.data());
        for (size_t i = 0; i < g.data.size(); ++i)
            ASSERT_NEAR(g.data[i], ref.data[i], 1e-9) << s.n1 << "x" << s.n2 << " at " << i;
    }
}
} // namespace
