// A million doubles and a million floats through the shortest form: each text must read back
// bit-exactly (through our parser and through the C library's), and Python judges that the
// digits are the shortest unique ones and that the notation is right.
#include "foundation/StringUtils.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{

constexpr int kNumValues = 1000000;

uint64_t bitsOf(double x)
{
    uint64_t b;
    std::memcpy(&b, &x, 8);
    return b;
}

uint32_t bitsOf(float x)
{
    uint32_t b;
    std::memcpy(&b, &x, 4);
    return b;
}

double doubleFromBits(uint64_t b)
{
    double x;
    std::memcpy(&x, &b, 8);
    return x;
}

float floatFromBits(uint32_t b)
{
    float x;
    std::memcpy(&x, &b, 4);
    return x;
}

// Mostly uniform bit patterns (every exponent equally likely, subnormals included), plus values
// of everyday size and short decimals, whose shortest forms are short and often tie-prone.
template <class Real, class Bits, class FromBits>
Real randomValue(std::mt19937_64& rng, int i, FromBits from_bits)
{
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    Real x;
    do
    {
        switch (i % 10)
        {
        case 0:
        case 1:
        case 2:
            x = (Real)(unit(rng) * std::pow(10.0, (double)((int)(rng() % 17) - 8)));
            break;
        case 3:
            x = (Real)((double)(int64_t)(rng() % 2000001 - 1000000) / 1000.0);
            break;
        default:
            x = from_bits((Bits)rng());
        }
    } while (!std::isfinite(x) || x == 0);
    return x;
}

} // namespace

TEST(StringUtilsShortestForm, MillionDoublesAndFloatsRoundTripWithShortestDigits)
{
    ExternalTool::ScratchDir dir;
    std::mt19937_64 rng(20240611);

    std::vector<uint64_t> double_bits(kNumValues);
    std::string double_texts;
    int bad_doubles = 0;
    for (int i = 0; i < kNumValues; ++i)
    {
        const double x = randomValue<double, uint64_t>(rng, i, doubleFromBits);
        const std::string s = StringUtils::doubleToString(x);
        const double ours = StringUtils::stringToDouble(s);
        const double libc = std::strtod(s.c_str(), nullptr);
        if ((bitsOf(ours) != bitsOf(x) || bitsOf(libc) != bitsOf(x)) && ++bad_doubles < 10)
            ADD_FAILURE() << "double " << std::hex << bitsOf(x) << " gave " << s;
        double_bits[(size_t)i] = bitsOf(x);
        double_texts += s;
        double_texts += '\n';
    }

    std::vector<uint32_t> float_bits(kNumValues);
    std::string float_texts;
    int bad_floats = 0;
    for (int i = 0; i < kNumValues; ++i)
    {
        const float x = randomValue<float, uint32_t>(rng, i, floatFromBits);
        const std::string s = StringUtils::floatToString(x);
        const float ours = StringUtils::stringToFloat(s);
        const float libc = std::strtof(s.c_str(), nullptr);
        if ((bitsOf(ours) != bitsOf(x) || bitsOf(libc) != bitsOf(x)) && ++bad_floats < 10)
            ADD_FAILURE() << "float " << std::hex << bitsOf(x) << " gave " << s;
        float_bits[(size_t)i] = bitsOf(x);
        float_texts += s;
        float_texts += '\n';
    }
    EXPECT_EQ(bad_doubles, 0);
    EXPECT_EQ(bad_floats, 0);

    // x86-64 is little-endian, as the checker reads the bit patterns.
    const std::string args = " '" +
                             dir.write("double_bits", double_bits.data(), double_bits.size() * 8) +
                             "' '" + dir.write("double_texts", double_texts) + "' '" +
                             dir.write("float_bits", float_bits.data(), float_bits.size() * 4) +
                             "' '" + dir.write("float_texts", float_texts) + "'";
    const ExternalTool::Result r = ExternalTool::run(
        "/usr/bin/python3 '" VESTRA_SOURCE_DIR "/tests/foundation/check_shortest_form.py'" + args);
    EXPECT_EQ(r.exit_status, 0) << r.output;
    EXPECT_NE(r.output.find("checked 1000000 doubles and 1000000 floats, 0 failures"),
              std::string::npos)
        << r.output;
}
