#include "host/FloatBuffer.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

namespace
{

struct ResizeStep
{
    uint64_t width, height;
    uint64_t capacity, size; // expected after the step
};

} // namespace

TEST(FloatBufferTest, GrowsToTheLargerOfDoubleAndNeedAndNeverShrinks)
{
    Vestra::FloatBuffer buffer;
    EXPECT_EQ(buffer.getNumChannels(), 4u);
    EXPECT_EQ(buffer.getCapacity(), 0u);

    const ResizeStep steps[] = {
        {10, 10, 400, 400}, // exactly the need from nothing
        {11, 10, 800, 440}, // double beats the need of 440
        {2, 2, 800, 16},    // keeps the storage
        {30, 10, 1600, 1200}, {0, 7, 1600, 0},
    };
    for (const ResizeStep& s : steps)
    {
        buffer.resize(s.width, s.height);
        EXPECT_EQ(buffer.getWidth(), s.width);
        EXPECT_EQ(buffer.getHeight(), s.height);
        EXPECT_EQ(buffer.getCapacity(), s.capacity) << s.width << " x " << s.height;
        EXPECT_EQ(buffer.getSize(), s.size) << s.width << " x " << s.height;
        EXPECT_EQ(buffer.getNumChannels(), 4u);
    }
}

TEST(FloatBufferTest, KeepsTheFloatsInUseWhenGrowing)
{
    Vestra::FloatBuffer buffer;
    buffer.resize(3, 2);
    for (int i = 0; i < 24; ++i)
        buffer.getData()[i] = float(i) + 0.5f;
    buffer.resize(5, 5);
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(buffer.getData()[i], float(i) + 0.5f) << i;
}

// A failed growth leaves the size it had, so width x height never describes more floats than
// the buffer holds.
TEST(FloatBufferTest, FailedGrowthLeavesTheBufferAsItWas)
{
    Vestra::FloatBuffer buffer;
    buffer.resize(4, 3);
    const float* data = buffer.getData();

    EXPECT_THROW(buffer.resize(1u << 20, 1u << 20), std::bad_alloc); // 2^42 floats
    EXPECT_THROW(buffer.resize(uint64_t(1) << 40, uint64_t(1) << 40), std::length_error);
    EXPECT_THROW(buffer.resize(~uint64_t(0), 2), std::length_error);

    EXPECT_EQ(buffer.getWidth(), 4u);
    EXPECT_EQ(buffer.getHeight(), 3u);
    EXPECT_EQ(buffer.getSize(), 48u);
    EXPECT_EQ(buffer.getCapacity(), 48u);
    EXPECT_EQ(buffer.getData(), data);
}
