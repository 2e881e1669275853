/*
 * Checks the Sobol generators: SobolSequence, which steps one point at a time and gives floats,
 * and SobolBatchGenerator, which fills a block of integer points from any start index. Both are
 * compared with a reference point function, with each other and, where installed, with SciPy. The
 * conversion from integer to unit float is pinned bit by bit first, and later tests use it to
 * carry integer expectations over to floats. Both generators need the direction-number table at
 * construction, so the fixture loads it before each test.
 */
#include "foundation/Exception.h"
#include "foundation/SobolBatchGenerator.h"
#include "foundation/SobolSequence.h"

#include "ExternalTool.h"
#include "SobolTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{

using SobolTestSupport::referencePoint;

// Lets expected floats be written as exact bit patterns, since decimal literals would hide which
// neighbouring float is meant. Copying the bytes avoids the undefined behaviour of a pointer cast.
float bitsToFloat(uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

uint32_t floatBits(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}

// Constructs a sequence just to see whether the constructor throws; the object is destroyed at
// once.
std::string constructionMessage(uint32_t num_dims)
{
    try
    {
        SobolSequence seq(num_dims);
    }
    catch (const Vestra::Exception& e)
    {
        return e.what();
    }
    return "no exception";
}

class SobolSequenceTest : public ::testing::Test
{
protected:
    void SetUp() override { SobolTestSupport::ensureLoaded(); }

    // Direction numbers of every dimension, by the batch generator's table.
    static const uint32_t* byDim()
    {
        // Built on the first call, which comes from a test body and so after SetUp has loaded the
        // table that the constructor requires. Later tests share it instead of expanding all
        // dimensions again.
        static SobolBatchGenerator gen;
        return gen.getTableByDim();
    }
};

TEST_F(SobolSequenceTest, UnitFloatConversion)
{
    struct Case
    {
        uint32_t x;
        uint32_t expected_bits;
    };
    // The conversion rounds x to a float and multiplies by M, the largest float below 2^-32.
    // 0x7FFFFFFF rounds up to 2^31, which is why it shares its result with 0x80000000. 0xFFFFFFFF
    // rounds up to 2^32, and 2^32 * M is 1 - 2^-24; a factor of exactly 2^-32 would give 1 there.
    const Case cases[] = {
        {0u, 0u},
        {1u, 0x2f7fffffu},          // M itself
        {0x7FFFFFFFu, 0x3effffffu}, // 0.49999997
        {0x80000000u, 0x3effffffu}, // 0.49999997
        {0xC0000000u, 0x3f3fffffu}, // 0.74999994
        {0x40000000u, 0x3e7fffffu}, // 0.24999999
        {0xFFFFFFFFu, 0x3f7fffffu}, // 0.99999994, never 1
    };
    for (const Case& c : cases)
        EXPECT_EQ(floatBits(SobolSequence::toUnitFloat(c.x)), c.expected_bits) << std::hex << c.x;

    // Everything lands in [0, 1), the top of the range included.
    for (uint64_t x = 0xFFFF0000u; x <= 0xFFFFFFFFu; ++x)
    {
        // The counter is 64 bits wide because a 32-bit one could never exceed 0xFFFFFFFF and the
        // loop would not end.
        const float f = SobolSequence::toUnitFloat(static_cast<uint32_t>(x));
        ASSERT_LT(f, 1.0f) << x;
    }
    std::mt19937 rng(7);
    for (int i = 0; i < 100000; ++i)
    {
        const uint32_t x = rng();
        const float f = SobolSequence::toUnitFloat(x);
        ASSERT_GE(f, 0.0f);
        ASSERT_LT(f, 1.0f);
        // The tolerance covers the rounding of x to 24 significant bits and the factor being
        // slightly below 2^-32.
        ASSERT_NEAR(f, x * 0x1p-32, 1e-7) << x;
    }
}

TEST_F(SobolSequenceTest, FirstPoints)
{
    // Point i is the XOR of the direction numbers picked by the set bits of the Gray code i ^ (i
    // >> 1). Index 0 picks none. Index 1 picks the first, 0x80000000 in every dimension, which
    // converts to just below 0.5. Index 2 has Gray code 3 and adds the second, 0x40000000 or
    // 0xC0000000, so the result is 0xC0000000 or 0x40000000, just below 0.75 or 0.25.
    SobolSequence seq(32);
    alignas(16) float p[32];
    seq.evalPoints(p);
    for (int d = 0; d < 32; ++d)
        EXPECT_EQ(p[d], 0.0f) << d;
    seq.evalPoints(p);
    for (int d = 0; d < 32; ++d)
        EXPECT_EQ(p[d], bitsToFloat(0x3effffffu)) << d;
    seq.evalPoints(p);
    EXPECT_EQ(p[0], bitsToFloat(0x3f3fffffu));
    for (int d = 0; d < 32; ++d)
        EXPECT_TRUE(p[d] == bitsToFloat(0x3f3fffffu) || p[d] == bitsToFloat(0x3e7fffffu)) << d;
}

// Every float the sequence gives is the unit float of the reference integer point.
TEST_F(SobolSequenceTest, PointsAreTheReferenceIntegersConverted)
{
    for (uint32_t n : {16u, 32u, 64u})
    {
        SobolSequence seq(n);
        AlignedArray<float, 16> p(n);
        // Running past index 1024 brings in the eleventh direction number.
        for (uint32_t i = 0; i < 1100; ++i)
        {
            seq.evalPoints(p.data());
            for (uint32_t d = 0; d < n; ++d)
                ASSERT_EQ(p[d], SobolSequence::toUnitFloat(referencePoint(byDim(), d, i)))
                    << "n " << n << " index " << i << " dim " << d;
        }
    }
}

TEST_F(SobolSequenceTest, SetIndexThenOneStepEqualsSteppingThere)
{
    // Most of these lie at or next to powers of two, where the Gray code gains a new top bit.
    const uint32_t indices[] = {0, 1, 2, 3, 4, 5, 7, 8, 100, 1023, 1024, 65535, 65536, 123457};
    for (uint32_t i : indices)
    {
        SobolSequence stepped(32);
        alignas(16) float expected[32];
        // A new sequence gives point 0 on its first call, so i + 1 calls leave point i in
        // expected.
        for (uint32_t k = 0; k <= i; ++k)
            stepped.evalPoints(expected);

        SobolSequence jumped(32);
        alignas(16) float scratch[32];
        // Nine steps give the object a state of its own, so a setIndex that merely added to the
        // old state would be caught.
        for (int k = 0; k < 9; ++k) // leave it somewhere else first
            jumped.evalPoints(scratch);
        jumped.setIndex(i);
        alignas(16) float got[32];
        jumped.evalPoints(got);
        EXPECT_EQ(std::memcmp(got, expected, sizeof(got)), 0) << "index " << i;

        // And it goes on from there like the stepped one.
        stepped.evalPoints(expected);
        // One correct point does not prove the jump: the index kept inside decides which direction
        // number the next step applies, and an error there may show only now.
        jumped.evalPoints(got);
        EXPECT_EQ(std::memcmp(got, expected, sizeof(got)), 0) << "index " << i + 1;
    }
}

TEST_F(SobolSequenceTest, SetIndexAtLargeIndicesMatchesTheReference)
{
    std::mt19937 rng(11);
    SobolSequence seq(32);
    alignas(16) float p[32];
    for (int t = 0; t < 200; ++t)
    {
        // The first round takes the largest index, which random draws would hardly hit.
        const uint32_t i = t == 0 ? 0xFFFFFFFFu : rng();
        seq.setIndex(i);
        seq.evalPoints(p);
        for (uint32_t d = 0; d < 32; ++d)
            ASSERT_EQ(p[d], SobolSequence::toUnitFloat(referencePoint(byDim(), d, i)))
                << "index " << i << " dim " << d;
    }
    // Past the last index the sequence starts again at the zero point.
    seq.setIndex(0xFFFFFFFFu);
    // This call gives the point of index 0xFFFFFFFF, and the next one overwrites it with the point
    // after the wrap. The Gray code of the last index is 0x80000000, a single bit, so one more XOR
    // with that direction number leads back to zero.
    seq.evalPoints(p);
    seq.evalPoints(p);
    for (int d = 0; d < 32; ++d)
        EXPECT_EQ(p[d], 0.0f);
}

TEST_F(SobolSequenceTest, OffsetsShiftEachDimensionWithWrapAround)
{
    std::mt19937 rng(3);
    uint32_t offsets[32];
    for (uint32_t& o : offsets)
        o = rng();
    // The fixed offsets cover the largest value, exactly one half, and no shift at all.
    offsets[0] = 0xFFFFFFFFu;
    offsets[1] = 0x80000000u;
    offsets[2] = 0;

    SobolSequence seq(32);
    alignas(16) float p[32];
    seq.evalPointsWithOffsets(p, offsets);
    // Point 0 is zero in every dimension, so the result is the offset alone. The product is
    // written out here to check the conversion without calling toUnitFloat.
    for (uint32_t d = 0; d < 32; ++d)
        EXPECT_EQ(p[d], static_cast<float>(offsets[d]) * bitsToFloat(0x2f7fffffu)) << d;
    for (uint32_t i = 1; i < 600; ++i)
    {
        // The offset is added to the integer modulo 2^32 before the conversion. In dimension 1 at
        // index 1 the sum is 0x80000000 + 0x80000000, which wraps to 0 and gives 0.0, where adding
        // floats would give about 1.
        seq.evalPointsWithOffsets(p, offsets);
        for (uint32_t d = 0; d < 32; ++d)
            ASSERT_EQ(p[d], SobolSequence::toUnitFloat(referencePoint(byDim(), d, i) + offsets[d]))
                << "index " << i << " dim " << d;
    }
}

TEST_F(SobolSequenceTest, GetSamplesGrowsTheArrayAndStepsTheSequence)
{
    // The twin makes the same steps through evalPoints and so supplies the expected values.
    SobolSequence seq(32), twin(32);
    AlignedArray<float, 16> samples;
    samples.reserve(20);
    samples.resize(3);
    alignas(16) float expected[32];
    for (int k = 0; k < 5; ++k)
    {
        seq.getSamples(samples);
        twin.evalPoints(expected);
        ASSERT_EQ(samples.size(), 32u);
        // Growing from the reserved 20 to hold 32 elements doubles the capacity to 40, and later
        // calls must leave it there.
        EXPECT_EQ(samples.capacity(), 40u);
        EXPECT_EQ(std::memcmp(samples.data(), expected, sizeof(expected)), 0) << k;
    }
}

TEST_F(SobolSequenceTest, ResetStartsAgain)
{
    SobolSequence seq(16), fresh(16);
    alignas(16) float a[16], b[16];
    // The 37 steps move seq well away from its start, so a reset that did nothing would show in
    // the first comparison.
    for (int k = 0; k < 37; ++k)
        seq.evalPoints(a);
    seq.reset();
    for (int k = 0; k < 5; ++k)
    {
        seq.evalPoints(a);
        fresh.evalPoints(b);
        EXPECT_EQ(std::memcmp(a, b, sizeof(a)), 0) << k;
    }
}

TEST_F(SobolSequenceTest, ConstructionErrors)
{
    // A count has to be a nonzero multiple of 16 and at most 21200. 21216 is 16 * 1326 and fails
    // on the upper limit alone, while 21200 is 16 * 1325 and is the largest count accepted.
    EXPECT_EQ(constructionMessage(0), "Invalid number of Sobol dimensions: 0");
    EXPECT_EQ(constructionMessage(8), "Invalid number of Sobol dimensions: 8");
    EXPECT_EQ(constructionMessage(33), "Invalid number of Sobol dimensions: 33");
    EXPECT_EQ(constructionMessage(21216), "Invalid number of Sobol dimensions: 21216");
    EXPECT_EQ(constructionMessage(21200), "no exception");

    freeSobolDirectionNumbers();
    // 32 is a valid count, so the absent table is the one reason left to throw.
    EXPECT_EQ(constructionMessage(32), "Sobol direction numbers are not loaded.");
    std::string batch_message = "no exception";
    try
    {
        // A new object is needed here, because the one inside byDim() may already have been built
        // while the table was loaded.
        SobolBatchGenerator gen;
    }
    catch (const Vestra::Exception& e)
    {
        batch_message = e.what();
    }
    EXPECT_EQ(batch_message, "Sobol direction numbers are not loaded.");
    // The fixture has no TearDown, so the test puts back the table it freed.
    SobolTestSupport::ensureLoaded();
}

// Inherits the loading in SetUp and gives the batch tests a suite name of their own.
class SobolBatchGeneratorTest : public SobolSequenceTest
{
};

TEST_F(SobolBatchGeneratorTest, FirstFourPoints)
{
    SobolBatchGenerator gen;
    // The output is one row of 16 dimensions per point, so out[16 * i] is the first dimension of
    // point i. Index 3 has Gray code 2 and picks just the second direction number, 0x40000000.
    AlignedArray<uint32_t, 16> out(4 * 16);
    gen.evalPoints(0, 4, 16, out.data());
    const uint32_t dim0[] = {0, 0x80000000u, 0xC0000000u, 0x40000000u};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(out[16 * i], dim0[i]) << i;
}

TEST_F(SobolBatchGeneratorTest, BatchesEqualTheSequentialPoints)
{
    SobolBatchGenerator gen;
    std::mt19937 rng(5);
    struct Case
    {
        uint32_t start, count, n;
    };
    // The starts are chosen for the borders they cross: 255 to 256 in all 21200 dimensions,
    // 0x7FFFFFFF to 0x80000000 after five points, and 0xFFFFFFFF to 0, reached after sixteen
    // points from 0xFFFFFFF0 and after one in the last case.
    std::vector<Case> cases = {
        {0, 1, 16},           {0, 300, 64},          {1, 257, 32},
        {255, 2, 21200},      {0x7FFFFFFBu, 40, 48}, {0xFFFFFFF0u, 40, 16}, // wraps to index 0
        {0xFFFFFFFFu, 3, 64},
    };
    // Random cases have 1 to 200 points and 16 to 128 dimensions, the factor of 16 keeping the
    // count valid.
    for (int t = 0; t < 20; ++t)
        cases.push_back({static_cast<uint32_t>(rng()), 1 + static_cast<uint32_t>(rng() % 200),
                         16 * (1 + static_cast<uint32_t>(rng() % 8))});
    for (const Case& c : cases)
    {
        AlignedArray<uint32_t, 16> out(size_t{c.count} * c.n);
        gen.evalPoints(c.start, c.count, c.n, out.data());
        for (uint32_t i = 0; i < c.count; ++i)
            for (uint32_t d = 0; d < c.n; ++d)
                ASSERT_EQ(out[size_t{i} * c.n + d],
                          referencePoint(gen.getTableByDim(), d, c.start + i))
                    << "start " << c.start << " point " << i << " dim " << d;
    }

    // And a sequence stepped from the same start gives the same points as floats.
    const uint32_t start = 987654321u;
    AlignedArray<uint32_t, 16> out(500 * 32);
    gen.evalPoints(start, 500, 32, out.data());
    SobolSequence seq(32);
    seq.setIndex(start);
    alignas(16) float p[32];
    for (uint32_t i = 0; i < 500; ++i)
    {
        seq.evalPoints(p);
        for (uint32_t d = 0; d < 32; ++d)
            ASSERT_EQ(p[d], SobolSequence::toUnitFloat(out[32 * i + d])) << i << " " << d;
    }
}

TEST_F(SobolBatchGeneratorTest, UnalignedOutput)
{
    SobolBatchGenerator gen;
    // The spare element makes room for an output that starts 4 bytes past a 16-byte boundary,
    // which the batch generator has to accept.
    AlignedArray<uint32_t, 16> aligned(10 * 16), unaligned(10 * 16 + 1);
    gen.evalPoints(77, 10, 16, aligned.data());
    gen.evalPoints(77, 10, 16, unaligned.data() + 1);
    EXPECT_EQ(std::memcmp(aligned.data(), unaligned.data() + 1, 10 * 16 * 4), 0);
}

TEST_F(SobolBatchGeneratorTest, BadDimensionCounts)
{
    SobolBatchGenerator gen;
    AlignedArray<uint32_t, 16> out(64);
    // Zero, two counts that are not multiples of 16, and a multiple of 16 above the limit.
    for (uint32_t n : {0u, 8u, 17u, 21216u})
    {
        std::string message = "no exception";
        try
        {
            gen.evalPoints(0, 1, n, out.data());
        }
        catch (const Vestra::Exception& e)
        {
            message = e.what();
        }
        EXPECT_EQ(message, "Invalid number of Sobol dimensions: " + std::to_string(n));
    }
}

// The direction numbers of all 21200 dimensions, little-endian, dimension after dimension, as
// SciPy 1.10 builds them from the same Joe-Kuo data. Runs without SciPy, so a fault in the
// recurrence is caught on every machine.
TEST_F(SobolBatchGeneratorTest, DirectionNumbersMatchScipysDigest)
{
    SobolBatchGenerator gen;
    ExternalTool::ScratchDir dir;
    // The table is written as it lies in memory, so the digest matches on little-endian machines
    // only.
    const std::string path = dir.write("by_dim.bin", gen.getTableByDim(),
                                       size_t{SOBOL_MAX_DIMENSIONS} * SOBOL_NUM_BITS * 4);
    const ExternalTool::Result r = ExternalTool::run("sha256sum '" + path + "'");
    ASSERT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.output.substr(0, 64),
              "00ad2c44a39d1924a579cd69430ce12b9e1d85889b8f3d69f776f2a73543a094");
}

// SciPy's unscrambled Sobol points come from the same Joe-Kuo numbers by an implementation of
// its own; with 32 bits they are exact multiples of 2^-32.
TEST_F(SobolBatchGeneratorTest, EqualsScipyInEveryDimension)
{
    if (ExternalTool::run("/usr/bin/python3 -c 'import scipy.stats' 2>/dev/null").exit_status != 0)
        GTEST_SKIP() << "python3-scipy is not installed";

    // Stepping SciPy's generator to an index costs time linear in the index, so large indices
    // come two ways: by its own fast_forward to indices below 2^22 in the first 64 dimensions,
    // and, for every dimension at indices up to 2^32 - 1, from its direction-number matrix by the
    // Gray code (skipped when that attribute is not there).
    std::mt19937 rng(17);
    std::vector<uint32_t> stepped, jumped;
    // The mask and the set bit keep these indices between 2^21 and 2^22 - 1, so stepping stays
    // affordable yet far beyond the first 256 points.
    for (int t = 0; t < 3; ++t)
        stepped.push_back((static_cast<uint32_t>(rng()) & 0x3FFFFFu) | 0x200000u);
    // With bit 31 set the Gray code has bit 31 set as well, so each of these uses the last
    // direction number.
    for (int t = 0; t < 6; ++t)
        jumped.push_back(static_cast<uint32_t>(rng()) | 0x80000000u);
    jumped.push_back(0xFFFFFFFFu);
    // Python accepts the trailing comma in a list literal.
    auto list = [](const std::vector<uint32_t>& v)
    {
        std::string text;
        for (uint32_t i : v)
            text += std::to_string(i) + ",";
        return text;
    };

    ExternalTool::ScratchDir dir;
    // The output order is a contract with the reading code below: 256 points in all dimensions,
    // one 64-dimensional point per stepped index, then perhaps one full point per jumped index.
    // The assertion in the script makes sure that scaling by 2^32 gives whole numbers, so the
    // conversion to integers loses nothing.
    const std::string script = "import sys, warnings\n"
                               "import numpy as np\n"
                               "from scipy.stats import qmc\n"
                               "warnings.simplefilter('ignore')\n"
                               "d = 21200\n"
                               "out = open(sys.argv[1], 'wb')\n"
                               "s = qmc.Sobol(d, scramble=False, bits=32)\n"
                               "p = s.random(256) * 2.0**32\n"
                               "assert (p == np.floor(p)).all()\n"
                               "out.write(p.astype('<u4').tobytes())\n"
                               "for i in [" +
                               list(stepped) +
                               "]:\n"
                               "    t = qmc.Sobol(64, scramble=False, bits=32)\n"
                               "    t.fast_forward(i)\n"
                               "    out.write((t.random(1) * 2.0**32).astype('<u4').tobytes())\n"
                               "sv = getattr(s, '_sv', None)\n"
                               "if sv is not None and sv.shape == (d, 32):\n"
                               "    sv = sv.astype(np.uint32)\n"
                               "    for i in [" +
                               list(jumped) +
                               "]:\n"
                               "        g = i ^ (i >> 1)\n"
                               "        x = np.zeros(d, dtype=np.uint32)\n"
                               "        for b in range(32):\n"
                               "            if g >> b & 1:\n"
                               "                x ^= sv[:, b]\n"
                               "        out.write(x.astype('<u4').tobytes())\n";
    dir.write("points.py", script);
    const ExternalTool::Result r = ExternalTool::run("/usr/bin/python3 '" + dir.file("points.py") +
                                                     "' '" + dir.file("points.bin") + "'");
    ASSERT_EQ(r.exit_status, 0);
    const std::vector<uint8_t> bytes = ExternalTool::readBytes(dir.file("points.bin"));
    const size_t n = SOBOL_MAX_DIMENSIONS;
    const size_t fixed_size = (256 * n + stepped.size() * 64) * 4;
    // Just two sizes are valid, with or without the matrix part, so the size also tells which case
    // SciPy gave.
    ASSERT_TRUE(bytes.size() == fixed_size || bytes.size() == fixed_size + jumped.size() * n * 4)
        << bytes.size();
    std::vector<uint32_t> scipy(bytes.size() / 4);
    std::memcpy(scipy.data(), bytes.data(), bytes.size());

    SobolBatchGenerator gen;
    AlignedArray<uint32_t, 16> out(256 * n);
    gen.evalPoints(0, 256, n, out.data());
    for (size_t i = 0; i < 256; ++i)
        for (size_t d = 0; d < n; ++d)
            ASSERT_EQ(out[i * n + d], scipy[i * n + d]) << "index " << i << " dim " << d;
    // The cursor moves through the rest in the order the script wrote it, by 64 words per stepped
    // index and by n per jumped one.
    const uint32_t* next = scipy.data() + 256 * n;
    for (uint32_t index : stepped)
    {
        gen.evalPoints(index, 1, 64, out.data());
        for (size_t d = 0; d < 64; ++d)
            ASSERT_EQ(out[d], next[d]) << "index " << index << " dim " << d;
        next += 64;
    }
    if (bytes.size() == fixed_size)
        std::printf("SciPy has no direction-number matrix; indices up to 2^22 only\n");
    else
        for (uint32_t index : jumped)
        {
            gen.evalPoints(index, 1, n, out.data());
            for (size_t d = 0; d < n; ++d)
                ASSERT_EQ(out[d], next[d]) << "index " << index << " dim " << d;
            next += n;
        }

    // The 32-dimensional sequence that render threads use gives the same points.
    SobolSequence seq(32);
    // Rows in the SciPy data are n words wide, so the 32 dimensions compared here are the first 32
    // of each row.
    alignas(16) float p[32];
    for (size_t i = 0; i < 256; ++i)
    {
        seq.evalPoints(p);
        for (size_t d = 0; d < 32; ++d)
            ASSERT_EQ(p[d], SobolSequence::toUnitFloat(scipy[i * n + d])) << i << " " << d;
    }
}

} // namespace
