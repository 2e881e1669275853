/*
 * Checks an eight-lane float vector: arithmetic between vectors and with scalars on either side,
 * reductions over the lanes, the zero test and the alignment of its storage. Expected values are
 * worked out lane by lane with plain floats and compared exactly.
 */
#include "renderer/base/SpectralVector.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace
{

SpectralVector lanes(float a0, float a1, float a2, float a3, float a4, float a5, float a6, float a7)
{
    SpectralVector s;
    const float x[8] = {a0, a1, a2, a3, a4, a5, a6, a7};
    for (int i = 0; i < 8; ++i)
        s[i] = x[i];
    return s;
}

} // namespace

TEST(SpectralVectorTest, LaneWiseArithmeticKeepsEachLaneApart)
{
    // The lanes of a all differ, so a result taken from the wrong lane shows up in the operations
    // on a alone.
    const SpectralVector a = lanes(1, 2, 3, 4, 5, 6, 7, 8);
    const SpectralVector b = lanes(8, 7, 6, 5, 4, 3, 2, 1);
    const SpectralVector sum = a + b, diff = a - b, prod = a * b, quot = a / b;
    const SpectralVector scaled = 2.0f * a, shifted = a + 1.0f, halved = a / 2.0f;
    const SpectralVector inv = 1.0f / a, neg = -a;
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ(sum[i], a[i] + b[i]) << i;
        EXPECT_EQ(diff[i], a[i] - b[i]) << i;
        EXPECT_EQ(prod[i], a[i] * b[i]) << i;
        EXPECT_EQ(quot[i], a[i] / b[i]) << i;
        EXPECT_EQ(scaled[i], 2.0f * a[i]) << i;
        EXPECT_EQ(shifted[i], a[i] + 1.0f) << i;
        EXPECT_EQ(halved[i], a[i] / 2.0f) << i;
        EXPECT_EQ(inv[i], 1.0f / a[i]) << i;
        EXPECT_EQ(neg[i], -a[i]) << i;
    }
    // The compound forms are chained on one vector; lane 0 runs 1 + 8 = 9, 18, 17 and ends at 17 /
    // 8 = 2.125.
    SpectralVector c = a;
    c += b;
    c *= 2.0f;
    c -= 1.0f;
    c /= b;
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(c[i], ((a[i] + b[i]) * 2.0f - 1.0f) / b[i]) << i;
}

TEST(SpectralVectorTest, ReductionsSeeEveryLane)
{
    // The extreme value sits in each lane in turn, so a reduction that forgets a
    // half or a shuffle step fails.
    for (int k = 0; k < 8; ++k)
    {
        SpectralVector s(1.0f);
        s[k] = -5.0f;
        EXPECT_EQ(s.min(), -5.0f) << k;
        EXPECT_EQ(s.max(), 1.0f) << k;
        s[k] = 9.0f;
        EXPECT_EQ(s.max(), 9.0f) << k;
        EXPECT_EQ(s.min(), 1.0f) << k;
        // Seven ones and a 9 are small integers, so the sum is exact in whatever order the lanes
        // are added.
        EXPECT_EQ(s.sum(), 7.0f + 9.0f) << k;

        SpectralVector z(0.0f);
        EXPECT_TRUE(z.isZero());
        // 1e-38 is below the smallest normal float and must still count as nonzero.
        z[k] = 1e-38f;
        EXPECT_FALSE(z.isZero()) << k;
        z[k] = std::numeric_limits<float>::quiet_NaN();
        EXPECT_FALSE(z.isZero()) << k;
        // -0 has its sign bit set, so a test for all bits clear would wrongly reject it.
        z[k] = -0.0f;
        EXPECT_TRUE(z.isZero()) << k;
    }
    EXPECT_EQ(lanes(1, 2, 3, 4, 5, 6, 7, 8).sum(), 36.0f);
}

TEST(SpectralVectorTest, IsThirtyTwoByteAlignedInArrays)
{
    SpectralVector arr[3];
    for (const SpectralVector& s : arr)
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(&s) % 32, 0u);
    // Plain heap allocation commonly promises only 16 bytes, so the type's alignment has to reach
    // new[] as well.
    SpectralVector* heap = new SpectralVector[2];
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(heap) % 32, 0u);
    delete[] heap;
}
