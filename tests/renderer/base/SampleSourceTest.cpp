/*
 * Checks where a SampleSource takes its values from and how its index moves. A draw reads the
 * precomputed array while the index lies inside it, and otherwise takes fresh generator output,
 * directly or through a PrimarySampleVector that stores it by dimension. Scaling to the unit
 * interval is checked once against numpy; the other tests build their expected values with toUnit
 * and so check only order and bookkeeping.
 */
#include "renderer/base/SampleSource.h"

#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <vector>

namespace
{
const uint32_t kSeed = 20261217;

// The first count MT19937 outputs of kSeed, as numpy's MT19937 (seeded the reference way) gives
// them, each times 2^-32 in single precision.
std::vector<float> referenceValues(int count)
{
    // The values are printed as hexadecimal floats, which strtof reads back without rounding, so
    // the test can ask for exact equality.
    std::ostringstream cmd;
    cmd << "/usr/bin/python3 -c \"import numpy as np; "
           "r = np.random.RandomState("
        << kSeed << ")._bit_generator.random_raw(" << count
        << "); print(' '.join(float.hex(float(np.float32(np.float32(x) * np.float32(2.0**-32)))) "
           "for x in r))\"";
    const ExternalTool::Result r = ExternalTool::run(cmd.str());
    EXPECT_EQ(r.exit_status, 0);
    std::istringstream in(r.output);
    std::vector<float> values;
    std::string word;
    while (in >> word)
        values.push_back(std::strtof(word.c_str(), nullptr));
    EXPECT_EQ(values.size(), static_cast<size_t>(count));
    return values;
}

// The first count fresh values for the shared seed: entry k is what the k-th draw from a newly
// seeded generator must give.
std::vector<float> mersenneValues(int count)
{
    MersenneTwister mt(kSeed);
    std::vector<float> v;
    for (int i = 0; i < count; ++i)
        v.push_back(SampleSource::toUnit(mt.genrandInt32()));
    return v;
}
} // namespace

TEST(SampleSourceTest, FreshValuesAreTheMersenneTwisterScaledBy2ToTheMinus32)
{
    const std::vector<float> expected = referenceValues(1000);
    MersenneTwister mt(kSeed);
    SampleSource s;
    s.rng = &mt;
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(s.next1D(), expected[i]) << i;
}

TEST(SampleSourceTest, UnitFormStaysBelowOne)
{
    EXPECT_EQ(SampleSource::toUnit(0), 0.0f);
    EXPECT_EQ(SampleSource::toUnit(0x80000000u), 0.5f);
    // 0xFFFFFF00 is 2^32 - 256, the largest float below 2^32, so it scales exactly to 1 - 2^-24.
    EXPECT_EQ(SampleSource::toUnit(0xFFFFFF00u), 0x1.fffffep-1f);
    // These round to 2^32 as floats.
    EXPECT_EQ(SampleSource::toUnit(0xFFFFFFFFu), 0x1.fffffep-1f);
    // 2^32 - 128 lies halfway between two floats and the tie goes up to 2^32, so this is the
    // smallest input that needs holding below one.
    EXPECT_EQ(SampleSource::toUnit(0xFFFFFF80u), 0x1.fffffep-1f);
}

TEST(SampleSourceTest, PrecomputedValuesThenFreshOnes)
{
    const float pre[] = {0.125f, 0.25f, 0.375f, 0.5f, 0.625f, 0.75f, 0.875f, 0.0625f};
    // 'P' + index: a precomputed value; 'F' + k: the k-th fresh value.
    struct Draw
    {
        bool two_d;
        int a, b; // >= 0: precomputed index; < 0: fresh value number -1 - a
    };
    struct Case
    {
        const char* name;
        uint32_t count;
        uint32_t index;
        int32_t stride;
        std::vector<Draw> draws;
        uint32_t final_index;
    };
    // The index moves by stride for each dimension, whether the value was precomputed or fresh. In
    // "stride 2 from 0" the draws read 0, then 2 and 4, then 6; index 8 is past the end and gives
    // the first fresh value, leaving the index at 10.
    const Case cases[] = {
        {"2-D at the last dimension", 3, 2, 1, {{true, 2, -1}}, 4},
        {"2-D past the end", 3, 3, 1, {{true, -1, -2}, {false, -3, 0}}, 6},
        {"1-D runs out", 2, 0, 1, {{false, 0, 0}, {false, 1, 0}, {false, -1, 0}}, 3},
        {"stride 2 from 0",
         8,
         0,
         2,
         {{false, 0, 0}, {true, 2, 4}, {false, 6, 0}, {false, -1, 0}},
         10},
        {"stride 2 from 1", 8, 1, 2, {{true, 1, 3}, {true, 5, 7}, {true, -1, -2}}, 13},
        {"stride 2, second value past the end", 7, 5, 2, {{true, 5, -1}}, 9},
        {"stride -1", 8, 3, -1, {{false, 3, 0}, {true, 2, 1}}, 0},
        {"nothing precomputed", 0, 0, 1, {{true, -1, -2}}, 2},
    };
    const std::vector<float> fresh = mersenneValues(8);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        MersenneTwister mt(kSeed);
        SampleSource s;
        s.rng = &mt;
        s.precomputed = pre;
        s.numPrecomputed = c.count;
        s.index = c.index;
        s.stride = c.stride;
        // Decodes a Draw entry: 2 stands for pre[2], -1 for fresh[0] and -2 for fresh[1].
        auto value = [&](int k) { return k >= 0 ? pre[k] : fresh[static_cast<size_t>(-1 - k)]; };
        for (const Draw& d : c.draws)
        {
            if (d.two_d)
            {
                const Vec2f v = s.next2D();
                EXPECT_EQ(v.x, value(d.a));
                EXPECT_EQ(v.y, value(d.b));
            }
            else
                EXPECT_EQ(s.next1D(), value(d.a));
        }
        EXPECT_EQ(s.index, c.final_index);
    }
}

TEST(SampleSourceTest, PrimarySampleVectorGrowsToTheDimensionRead)
{
    const std::vector<float> fresh = mersenneValues(300);
    MersenneTwister mt(kSeed);
    PrimarySampleVector p;
    SampleSource s;
    s.rng = &mt;
    s.primarySamples = &p;
    s.index = 100;
    EXPECT_EQ(p.highest_used_index, -1);

    // Reading dimension 100 of an empty vector first fills dimensions 0 to 100 in order, so
    // dimension i holds the i-th generator output however the dimensions are visited.
    EXPECT_EQ(s.next1D(), fresh[100]);
    EXPECT_EQ(p.count, 101u);
    EXPECT_EQ(p.highest_used_index, 100);
    EXPECT_EQ(p.capacity, 128u); // 1, 2, 4, ... doubling
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p.values) % 16, 0u);
    for (size_t i = 0; i < 101; ++i)
        ASSERT_EQ(p.values[i], fresh[i]) << i;

    // Reading an existing dimension neither grows the vector nor lowers the mark.
    s.index = 7;
    // This read must not use up generator output either, or dimension 150 below would no longer
    // match fresh[150].
    EXPECT_EQ(s.next1D(), fresh[7]);
    EXPECT_EQ(p.count, 101u);
    EXPECT_EQ(p.highest_used_index, 100);

    // A 2-D draw raises the mark to its second dimension.
    s.index = 150;
    s.stride = 3;
    // The draw reads dimensions 150 and 153. The vector fills up to 153, giving a count of 154,
    // which no longer fits 128 and doubles the capacity; the index ends at 150 + 2 * 3 = 156.
    const Vec2f v = s.next2D();
    EXPECT_EQ(v.x, fresh[150]);
    EXPECT_EQ(v.y, fresh[153]);
    EXPECT_EQ(p.count, 154u);
    EXPECT_EQ(p.capacity, 256u);
    EXPECT_EQ(p.highest_used_index, 153);
    EXPECT_EQ(s.index, 156u);
}

TEST(SampleSourceTest, PrecomputedValuesWinOverThePrimarySampleVector)
{
    const float pre[] = {0.5f};
    MersenneTwister mt(kSeed);
    PrimarySampleVector p;
    SampleSource s;
    s.rng = &mt;
    s.primarySamples = &p;
    s.precomputed = pre;
    s.numPrecomputed = 1;
    EXPECT_EQ(s.next1D(), 0.5f);
    // Dimension 1 is past the single precomputed value, so it comes straight from the generator,
    // and the vector stays empty although it is attached.
    EXPECT_EQ(s.next1D(), mersenneValues(1)[0]);
    EXPECT_EQ(p.count, 0u);
    EXPECT_EQ(p.highest_used_index, -1);
}
