/*
 * Tests the conversions between stored components (8-bit and 16-bit integers, halves, floats) and
 * float values. Integer scaling runs over the whole value range, and the number of results that
 * differ from a division is pinned. Half conversions are compared with Python: the test writes
 * probe floats to a file, and a script writes back a table of every half as a float followed by
 * every probe as a half. The two parts are then checked in that order.
 */
#include "graphics/ComponentValueTraits.h"

#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <vector>

namespace
{

// memcpy reads the bit pattern without breaking aliasing rules. Comparing bits tells -0 from +0,
// which == treats as equal.
uint32_t floatBits(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

float bitsToFloat(uint32_t b)
{
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}

TEST(ComponentValueTraits, IntegerScalingIsAMultiplicationByTheNearestReciprocal)
{
    EXPECT_EQ(UInt8ComponentValueTraits::toFloat(255), 1.0f);
    EXPECT_EQ(UInt8ComponentValueTraits::toFloat(0), 0.0f);
    EXPECT_EQ(UInt8ComponentValueTraits::toFloat(1), UInt8ComponentValueTraits::kRawScale);
    EXPECT_EQ(UInt16ComponentValueTraits::toFloat(65535), 1.0f);
    EXPECT_EQ(UInt16ComponentValueTraits::toFloat(0), 0.0f);
    EXPECT_EQ(UInt16ComponentValueTraits::toFloat(1), UInt16ComponentValueTraits::kRawScale);

    // The constants are the floats nearest 1/255 and 1/65535.
    for (double d : {255.0, 65535.0})
    {
        const float k = d == 255.0 ? UInt8ComponentValueTraits::kRawScale
                                   : UInt16ComponentValueTraits::kRawScale;
        // Measured in double, where the rounding error of a float constant is visible. If neither
        // neighbouring float is closer to 1/d, k is the nearest one.
        const double err = std::fabs((double)k - 1.0 / d);
        EXPECT_LE(err, std::fabs((double)std::nextafter(k, 1.f) - 1.0 / d));
        EXPECT_LE(err, std::fabs((double)std::nextafter(k, 0.f) - 1.0 / d));
    }

    // A multiplication is not a division: this many values differ in the last bit
    // from the correctly rounded quotient.
    int differ8 = 0;
    for (int x = 0; x < 256; ++x)
    {
        const float f = UInt8ComponentValueTraits::toFloat((unsigned char)x);
        // Code that divided instead would count 0 here and fail the exact total below.
        differ8 += f != (float)x / 255.f;
        // The bound is about the spacing of floats just above 1, 2^-23.
        EXPECT_LE(std::fabs(f - (float)x / 255.f), 1.2e-7f);
    }
    EXPECT_EQ(differ8, 126);
    int differ16 = 0;
    for (int x = 0; x < 65536; ++x)
        differ16 += UInt16ComponentValueTraits::toFloat((unsigned short)x) != (float)x / 65535.f;
    EXPECT_EQ(differ16, 512);

    // Raw values round-trip; conversion back truncates.
    EXPECT_EQ(UInt8ComponentValueTraits::fromRawFloat(10.999f), 10);
    EXPECT_EQ(UInt16ComponentValueTraits::fromRawFloat(65534.9f), 65534);
    EXPECT_EQ(UInt8ComponentValueTraits::toRawFloat(200), 200.f);
}

TEST(ComponentValueTraits, HalfEdgeValues)
{
    struct Case
    {
        uint16_t bits;
        float value;
    };
    // 0x7BFF is the largest finite half, 2^15 * (1 + 1023/1024) = 65504. 0x0400 is the smallest
    // normal one, and 0x0001 the smallest subnormal, which has no implicit leading 1.
    const Case cases[] = {
        {0x3C00, 1.0f},
        {0x7C00, std::numeric_limits<float>::infinity()},
        {0xFC00, -std::numeric_limits<float>::infinity()},
        {0x0001, std::ldexp(1.f, -24)},
        {0x8000, -0.0f},
        {0x7BFF, 65504.f},
        {0x0400, std::ldexp(1.f, -14)},
    };
    for (const Case& c : cases)
    {
        const float f = HalfComponentValueTraits::toFloat(halfFromBits(c.bits));
        EXPECT_EQ(floatBits(f), floatBits(c.value)) << std::hex << c.bits;
    }
    // NaN has many bit patterns, so it is checked by kind and not in the table above.
    EXPECT_TRUE(std::isnan(HalfComponentValueTraits::toFloat(halfFromBits(0x7E00))));
}

TEST(ComponentValueTraits, OpaqueAlphaIsComparedExactly)
{
    EXPECT_TRUE(UInt8ComponentValueTraits::isOpaqueAlpha(255));
    EXPECT_FALSE(UInt8ComponentValueTraits::isOpaqueAlpha(254));
    EXPECT_TRUE(UInt16ComponentValueTraits::isOpaqueAlpha(65535));
    EXPECT_FALSE(UInt16ComponentValueTraits::isOpaqueAlpha(65534));
    EXPECT_TRUE(FloatComponentValueTraits::isOpaqueAlpha(1.f));
    EXPECT_FALSE(FloatComponentValueTraits::isOpaqueAlpha(std::nextafter(1.f, 0.f)));
    EXPECT_FALSE(FloatComponentValueTraits::isOpaqueAlpha(std::nanf("")));
    EXPECT_TRUE(HalfComponentValueTraits::isOpaqueAlpha(halfFromBits(0x3C00)));
    // 0x3BFF is the half just below 1, so rounding or a tolerance in the comparison would show
    // here.
    EXPECT_FALSE(HalfComponentValueTraits::isOpaqueAlpha(halfFromBits(0x3BFF)));
    EXPECT_FALSE(HalfComponentValueTraits::isOpaqueAlpha(halfFromBits(0x7E00)));
    EXPECT_EQ(halfBits(HalfComponentValueTraits::opaqueAlpha()), 0x3C00);

    // Integers scaled by their maximum stay between 0 and 1; half and float can also hold
    // negative, larger, infinite and NaN values.
    EXPECT_TRUE(UInt8ComponentValueTraits::kOnlyUnitIntervalValues);
    EXPECT_TRUE(UInt16ComponentValueTraits::kOnlyUnitIntervalValues);
    EXPECT_FALSE(HalfComponentValueTraits::kOnlyUnitIntervalValues);
    EXPECT_FALSE(FloatComponentValueTraits::kOnlyUnitIntervalValues);
}

// Python's struct 'e' format is an independent IEEE half conversion (round to
// nearest even, subnormals). For every half value: half -> float, and for every
// half's float, the midpoints to its neighbour and the floats just beside those
// midpoints: float -> half.
const char* kHalfScript = R"PY(
import struct, sys, math
src = open(sys.argv[1], 'rb').read()
floats = struct.unpack('<%df' % (len(src) // 4), src)
out = bytearray()
for h in range(65536):
    f = struct.unpack('<e', struct.pack('<H', h))[0]
    out += struct.pack('<f', f)
for f in floats:
    try:
        out += struct.pack('<I', struct.unpack('<H', struct.pack('<e', f))[0])
    except OverflowError:
        out += struct.pack('<I', 0x10000)
open(sys.argv[2], 'wb').write(out)
)PY";

TEST(ComponentValueTraits, HalfConversionsAgreeWithPython)
{
    std::vector<float> probes;
    for (uint32_t h = 0; h < 0x10000; ++h)
    {
        const float f = (float)halfFromBits((uint16_t)h);
        probes.push_back(f);
        if ((h & 0x7FFF) < 0x7BFF) // a finite neighbour further from zero exists
        {
            // Adding 1 to the bits moves one step away from zero for both signs, since the sign is
            // the top bit.
            const float next = (float)halfFromBits((uint16_t)(h + 1));
            // A half has 11 significant bits and the midpoint needs one more, well within a
            // float's 24. Between 0x3C00 and 0x3C01 it is 1 + 2^-11, a tie that goes to the even
            // 0x3C00.
            const float mid = (float)(((double)f + (double)next) / 2); // exact in float
            probes.push_back(mid);
            // The floats on either side of a tie must round to different halves, which exposes
            // truncation. 2 * mid lies further from zero for both signs, so the second step goes
            // outward.
            probes.push_back(std::nextafter(mid, 0.f));
            probes.push_back(std::nextafter(mid, 2 * mid));
        }
    }
    // 65520 is midway between 65504 and the next step, 65536, so it overflows while 65519 still
    // gives 65504. 2^-25 ties between 0 and the smallest subnormal and goes to the even 0.
    for (float f : {65519.f, 65520.f, 1e10f, -1e10f, std::ldexp(1.f, -25), std::ldexp(1.f, -26)})
        probes.push_back(f);

    ExternalTool::ScratchDir dir;
    // Written in host byte order while the script unpacks little-endian, so the test needs a
    // little-endian machine.
    const std::string in = dir.write("floats.bin", probes.data(), probes.size() * 4);
    const std::string script = dir.write("half.py", kHalfScript);
    const std::string out = dir.file("out.bin");
    ASSERT_EQ(ExternalTool::run("/usr/bin/python3 " + script + " " + in + " " + out).exit_status,
              0);
    std::ifstream f(out, std::ios::binary);
    // The first 65536 words are float patterns, one for each half; then comes one word for each
    // probe.
    std::vector<uint32_t> expected(0x10000 + probes.size());
    f.read(reinterpret_cast<char*>(expected.data()), (std::streamsize)(expected.size() * 4));
    ASSERT_TRUE(f);

    int mismatches = 0;
    for (uint32_t h = 0; h < 0x10000; ++h)
    {
        const float ours = HalfComponentValueTraits::toFloat(halfFromBits((uint16_t)h));
        const float theirs = bitsToFloat(expected[h]);
        // NaN payload bits may differ between converters, so only kind and sign count there; other
        // values must match bit for bit.
        const bool same = std::isnan(theirs)
                              ? std::isnan(ours) && std::signbit(ours) == std::signbit(theirs)
                              : floatBits(ours) == floatBits(theirs);
        // The count runs on through both loops, but only the first nine mismatches are printed.
        if (!same && ++mismatches < 10)
            ADD_FAILURE() << "half " << std::hex << h << ": " << ours << " vs " << theirs;
    }
    size_t overflows = 0;
    for (size_t i = 0; i < probes.size(); ++i)
    {
        const uint32_t theirs = expected[0x10000 + i];
        const uint16_t ours = halfBits(HalfComponentValueTraits::fromRawFloat(probes[i]));
        // 0x10000 doesn't fit in 16 bits, so it can't be mistaken for a converted half.
        if (theirs == 0x10000) // too large for Python: IEEE rounds it to infinity
        {
            ++overflows;
            // The mask drops the sign, because -1e10 becomes 0xFC00.
            EXPECT_EQ(ours & 0x7FFF, 0x7C00) << probes[i];
            continue;
        }
        if (std::isnan(probes[i]))
        {
            EXPECT_TRUE((ours & 0x7C00) == 0x7C00 && (ours & 0x3FF) != 0);
            continue;
        }
        if (ours != theirs && ++mismatches < 10)
            ADD_FAILURE() << "float " << probes[i] << ": " << std::hex << ours << " vs " << theirs;
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(overflows, 3u); // 65520 and the two 1e10
}

} // namespace
