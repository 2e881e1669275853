/*
 * Checks conversions between code points, UTF-8 byte strings and packed words, which hold a
 * character's first byte in their lowest eight bits. Well-formed text is judged by Python: scripts
 * and data are written to a scratch directory, run as a separate process, and their printed
 * results are compared in order. Hand-made tables then fix what happens with truncated or
 * malformed bytes, where the functions deliberately differ from one another. The last test
 * compares indexing over random bytes with a plain walk by lead-byte lengths. Indexing and
 * decoding failures are compared by the text of the exception.
 */
#include "foundation/Exception.h"
#include "foundation/UTF8Utils.h"

#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// Writes two lower-case digits per byte, the same form as Python's hex(), so the results can be
// compared as strings.
std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const char ch : bytes)
    {
        // char may be signed. Without the cast, 0xC3 would be negative and so would the index into
        // digits.
        const unsigned char c = static_cast<unsigned char>(ch);
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Points into the string's own storage, so it is valid only while the string lives unchanged.
const uint8_t* bytesOf(const std::string& s)
{
    return reinterpret_cast<const uint8_t*>(s.data());
}

// Turns the outcome of a call into text, so one comparison covers both whether it threw and with
// which message. Exceptions of other types are not caught and fail the test.
template <class F> std::string messageOf(F f)
{
    try
    {
        f();
    }
    catch (const Vestra::Exception& e)
    {
        return e.what();
    }
    return "no exception";
}

// Code points at every length boundary, surrogates (encoded as they stand) and the top of the
// range, judged by Python's codec both ways.
TEST(UTF8UtilsTest, EncodeAndDecodeAgreeWithPython)
{
    const std::vector<uint32_t> code_points = {
        0x0,     0x1,     0x41,    0x7F,     0x80,     0xE9,    0x7FF,  0x800,
        0x20AC,  0xD7FF,  0xD800,  0xDFFF,   0xE000,   0xFFFD,  0xFFFF, 0x10000,
        0x1F600, 0x2FFFF, 0xFFFFF, 0x100000, 0x10FFFD, 0x10FFFF};

    ExternalTool::ScratchDir dir;
    std::string ours;
    // One line per code point, decimal and then hex: 0xE9 becomes "233 c3a9".
    for (const uint32_t c : code_points)
        ours += std::to_string(c) + " " + hex(UTF8Utils::charForCodePoint(c)) + "\n";
    dir.write("ours.txt", ours);
    // Python's codec refuses surrogates by default; 'surrogatepass' makes it encode and decode
    // 0xD800 and 0xDFFF like other three-byte values.
    dir.write("judge.py", "import sys\n"
                          "for line in open(sys.argv[1]):\n"
                          "    c, h = line.split()\n"
                          "    enc = chr(int(c)).encode('utf-8', 'surrogatepass').hex()\n"
                          "    dec = ord(bytes.fromhex(h).decode('utf-8', 'surrogatepass'))\n"
                          "    print(enc, dec)\n");
    const ExternalTool::Result r = ExternalTool::run("/usr/bin/python3 '" + dir.file("judge.py") +
                                                     "' '" + dir.file("ours.txt") + "'");
    ASSERT_EQ(r.exit_status, 0) << r.output;

    std::istringstream in(r.output);
    // The output does not name its code points, so this loop must go through them in the same
    // order as the one that wrote the file.
    for (const uint32_t c : code_points)
    {
        std::string python_hex;
        uint32_t python_decoded = 0;
        ASSERT_TRUE(in >> python_hex >> python_decoded) << c;
        const std::string bytes = UTF8Utils::charForCodePoint(c);
        EXPECT_EQ(hex(bytes), python_hex) << c;
        EXPECT_EQ(python_decoded, c);

        // Every reader agrees on the well-formed sequence.
        EXPECT_EQ(UTF8Utils::codePoint(bytes), c);
        // For code point 0 this relies on the string being one NUL byte long, not empty.
        EXPECT_EQ(UTF8Utils::numBytesForChar(static_cast<uint8_t>(bytes[0])), bytes.size()) << c;
        // For 0x20AC the bytes e2 82 ac become the word 0xAC82E2.
        const uint32_t packed = UTF8Utils::charAt(bytesOf(bytes), bytes.size(), 0);
        EXPECT_EQ(UTF8Utils::codePointFromPacked(packed), c);
        EXPECT_EQ(UTF8Utils::charFromPacked(packed), bytes) << c;
        EXPECT_EQ(UTF8Utils::numCodePoints(bytes), 1u) << c;
    }
}

// A long mixed text made by Python: counting, indexing and decoding by index agree with its
// decoder at every character.
TEST(UTF8UtilsTest, IndexingAMixedTextAgreesWithPython)
{
    ExternalTool::ScratchDir dir;
    // Choosing a range before a value gives short characters a fair share; an even choice over all
    // code points would be mostly four-byte ones. The ranges leave out the surrogates, which the
    // codec would refuse. The numbers printed are the expected values, and the seed keeps them the
    // same from run to run.
    dir.write("make.py", "import random, sys\n"
                         "rng = random.Random(7)\n"
                         "ranges = [(0, 0x7F), (0x80, 0x7FF), (0x800, 0xD7FF), (0xE000, 0xFFFF),\n"
                         "          (0x10000, 0x10FFFF)]\n"
                         "cps = [rng.randint(*rng.choice(ranges)) for _ in range(2000)]\n"
                         "open(sys.argv[1], 'wb').write(''.join(map(chr, cps)).encode('utf-8'))\n"
                         "print(' '.join(map(str, cps)))\n");
    const ExternalTool::Result r = ExternalTool::run("/usr/bin/python3 '" + dir.file("make.py") +
                                                     "' '" + dir.file("text.bin") + "'");
    ASSERT_EQ(r.exit_status, 0) << r.output;
    std::vector<uint32_t> cps;
    std::istringstream in(r.output);
    for (uint32_t c; in >> c;)
        cps.push_back(c);
    ASSERT_EQ(cps.size(), 2000u);

    const std::vector<uint8_t> bytes = ExternalTool::readBytes(dir.file("text.bin"));
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_EQ(UTF8Utils::numCodePoints(text), cps.size());
    EXPECT_EQ(UTF8Utils::numCodePointsInBuffer(bytes.data(), bytes.size()), cps.size());

    // The sum of the encoded sizes so far, which is where character i must begin.
    size_t expected_offset = 0;
    for (size_t i = 0; i < cps.size(); ++i)
    {
        const size_t offset = UTF8Utils::byteIndex(bytes.data(), bytes.size(), i);
        ASSERT_EQ(offset, expected_offset) << i;
        const uint32_t packed = UTF8Utils::charAt(bytes.data(), bytes.size(), i);
        ASSERT_EQ(UTF8Utils::codePointFromPacked(packed), cps[i]) << i;
        // The string passed holds all the remaining text; just its first character is decoded.
        ASSERT_EQ(UTF8Utils::codePoint(text.substr(offset)), cps[i]) << i;
        expected_offset += UTF8Utils::charForCodePoint(cps[i]).size();
    }
    EXPECT_EQ(expected_offset, bytes.size());
    // An index equal to the character count is an error, not the offset of the end.
    EXPECT_EQ(messageOf([&] { UTF8Utils::byteIndex(bytes.data(), bytes.size(), cps.size()); }),
              "out of bounds");
}

// Beyond 0x10FFFF the four-byte form carries bits 0 to 20 and drops the rest.
TEST(UTF8UtilsTest, CodePointsBeyondUnicodeKeepTwentyOneBits)
{
    // 0x21F600 loses bit 21 and is written as 0x1F600, f0 9f 98 80. 0x200000 has no bits left and
    // becomes a four-byte zero rather than a single NUL. 0xFFFFFFFF keeps 21 ones, the same bytes
    // as 0x1FFFFF.
    const struct
    {
        uint32_t code_point;
        const char* hex;
    } cases[] = {
        {0x110000, "f4908080"}, {0x1FFFFF, "f7bfbfbf"},   {0x200000, "f0808080"},
        {0x21F600, "f09f9880"}, {0xFFFFFFFF, "f7bfbfbf"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hex(UTF8Utils::charForCodePoint(c.code_point)), c.hex) << c.code_point;
}

TEST(UTF8UtilsTest, CodePointOfTruncatedOrMalformedText)
{
    // Apart from the empty string, each entry is one byte short of the length its first byte asks
    // for. 0xFF asks for four bytes, so three are not enough.
    const std::string truncated[] = {"",         "\xC3",         "\x80",        "\xDF",
                                     "\xE2\x82", "\xF0\x9F\x98", "\xFF\x80\x80"};
    for (const std::string& s : truncated)
        EXPECT_EQ(messageOf([&] { UTF8Utils::codePoint(s); }), "Invalid Unicode character")
            << hex(s);

    // Continuation bytes are not masked: malformed text gives a value, not an error. A stray
    // continuation byte leads a two-byte sequence here (four bytes everywhere else).
    const struct
    {
        std::string s;
        // The odd values come from subtracting the marker bits. For C3 41 that is (0xC3 - 0xC0) *
        // 64 + (0x41 - 0x80) = 0xC0 - 0x3F = 0x81. For 80 80 the first term is -0x40 * 64, which
        // wraps to 0xFFFFF000. The last row needs its explicit length, or the string would end
        // before the NUL.
        uint32_t expected;
    } values[] = {
        {"\xC3\xA9", 0xE9}, {"A\xFF", 0x41},          {"\xC3\xA9tail", 0xE9},
        {"\xC3\x41", 0x81}, {"\x80\x80", 0xFFFFF000}, {std::string("\xC3\x00", 2), 0x40},
    };
    for (const auto& v : values)
        EXPECT_EQ(UTF8Utils::codePoint(v.s), v.expected) << hex(v.s);
}

TEST(UTF8UtilsTest, CodePointFromPacked)
{
    const struct
    {
        // The lowest byte is the lead: 0xA9C3 stands for c3 a9, giving 3 * 64 + 0x29 = 0xE9.
        // Marker bits are masked off here, so malformed words give small values and do not wrap as
        // in codePoint: 0xBFBFBFBF keeps 3 + 6 + 6 + 6 bits, all ones.
        uint32_t packed;
        uint32_t expected;
    } cases[] = {
        {0x41, 0x41},
        {0x4241, 0x4241}, // a clear bit 7 returns the word unchanged
        {0xA9C3, 0xE9},
        {0xFFFFA9C3, 0xE9}, // bytes past the sequence are ignored
        {0xAC82E2, 0x20AC},
        {0x80989FF0, 0x1F600},
        {0x80, 0x0}, // a stray continuation byte takes the four-byte form
        {0xBFBFBFBF, 0x1FFFFF},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UTF8Utils::codePointFromPacked(c.packed), c.expected) << std::hex << c.packed;
}

TEST(UTF8UtilsTest, NumBytesForEveryLeadByte)
{
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
    for (int b = 0; b < 256; ++b)
    {
        // Continuation bytes and everything from 0xF0 up count as four. The result is at least 1
        // for any byte, so a walk by these lengths moves forward even over malformed text.
        const size_t expected = b < 0x80                   ? 1
                                : (b >= 0xC0 && b <= 0xDF) ? 2
                                : (b >= 0xE0 && b <= 0xEF) ? 3
                                                           : 4;
        EXPECT_EQ(UTF8Utils::numBytesForChar(static_cast<uint8_t>(b)), expected) << b;
    }
}

TEST(UTF8UtilsTest, CharFromPacked)
{
    EXPECT_EQ(UTF8Utils::charFromPacked(0x41), "A");
    EXPECT_EQ(hex(UTF8Utils::charFromPacked(0xA9C3)), "c3a9");
    EXPECT_EQ(hex(UTF8Utils::charFromPacked(0xAC82E2)), "e282ac");
    EXPECT_EQ(hex(UTF8Utils::charFromPacked(0x80989FF0)), "f09f9880");
    // The length comes from the lead byte alone, so a stray 0x80 is followed by the word's three
    // zero bytes.
    EXPECT_EQ(hex(UTF8Utils::charFromPacked(0x80)), "80000000");
}

TEST(UTF8UtilsTest, CountsSkipContinuationBytes)
{
    const struct
    {
        std::string s;
        // Counts the bytes that are not continuation bytes, whether or not sequences are complete.
        // On malformed text this can differ from what indexing reaches: 80 followed by "abcd"
        // counts as 4, yet index 1 is already its last character. The split literal in the second
        // row keeps the b from being read as a further hex digit.
        size_t count;
    } cases[] = {
        {"", 0},
        {"a\xC3\xA9"
         "b",
         3},
        {"\x80\xBF", 0},
        {"\xC3", 1},
        {std::string("\0\xF0\x9F\x98\x80", 5), 2},
        {"\xFF\xFE", 2},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(UTF8Utils::numCodePoints(c.s), c.count) << hex(c.s);
        EXPECT_EQ(UTF8Utils::numCodePointsInBuffer(bytesOf(c.s), c.s.size()), c.count);
    }
}

TEST(UTF8UtilsTest, ByteIndexAndCharAt)
{
    const std::string euro = "a\xE2\x82\xAC";
    EXPECT_EQ(UTF8Utils::byteIndex(bytesOf(euro), euro.size(), 0), 0u);
    EXPECT_EQ(UTF8Utils::byteIndex(bytesOf(euro), euro.size(), 1), 1u);
    EXPECT_EQ(UTF8Utils::charAt(bytesOf(euro), euro.size(), 0), 0x61u);
    // Index 1 is the three-byte character, packed with its lead e2 lowest.
    EXPECT_EQ(UTF8Utils::charAt(bytesOf(euro), euro.size(), 1), 0xAC82E2u);

    // A stray continuation byte steps over four bytes.
    const std::string stray = "\x80"
                              "abcd";
    EXPECT_EQ(UTF8Utils::byteIndex(bytesOf(stray), stray.size(), 1), 4u);
    EXPECT_EQ(UTF8Utils::charAt(bytesOf(stray), stray.size(), 1), uint32_t('d'));
    // The stray byte is taken as the lead of four, so 80 61 62 63 are packed together, lowest byte
    // first.
    EXPECT_EQ(UTF8Utils::charAt(bytesOf(stray), stray.size(), 0), 0x63626180u);

    const struct
    {
        std::string s;
        // Two different failures share the message: the walk finds no character n, or character n
        // starts inside the buffer but does not fit. "\x80ab" at index 0 is of the second kind,
        // with three bytes where four are wanted.
        size_t n;
    } out_of_bounds[] = {
        {"", 0},
        {"", 1},
        {euro, 2}, // n equal to the character count
        {euro, 1000},
        {"a\xE2\x82", 1}, // the character runs past the end
        {"\xF0\x9F\x98", 0},
        {"\x80"
         "abc",
         1}, // the step lands exactly on the end
        {"\x80"
         "ab",
         0},
    };
    for (const auto& c : out_of_bounds)
    {
        EXPECT_EQ(messageOf([&] { UTF8Utils::charAt(bytesOf(c.s), c.s.size(), c.n); }),
                  "out of bounds")
            << hex(c.s) << " " << c.n;
        // The non-throwing form fails in the same places and leaves its output alone.
        uint32_t packed = 12345;
        EXPECT_FALSE(UTF8Utils::findCharAt(bytesOf(c.s), c.s.size(), c.n, packed));
        EXPECT_EQ(packed, 12345u);
    }
    uint32_t packed = 0;
    ASSERT_TRUE(UTF8Utils::findCharAt(bytesOf(euro), euro.size(), 1, packed));
    EXPECT_EQ(packed, 0xAC82E2u);
    ASSERT_TRUE(UTF8Utils::findCharAt(bytesOf(stray), stray.size(), 0, packed));
    EXPECT_EQ(packed, 0x63626180u);
    EXPECT_EQ(messageOf([&] { UTF8Utils::byteIndex(bytesOf(euro), euro.size(), 2); }),
              "out of bounds");
    // With a size of 0 the null pointer must not be read.
    EXPECT_EQ(messageOf([&] { UTF8Utils::byteIndex(nullptr, 0, 0); }), "out of bounds");
    // byteIndex alone accepts a character that runs past the end; charAt does not.
    const std::string cut = "a\xE2\x82";
    EXPECT_EQ(UTF8Utils::byteIndex(bytesOf(cut), cut.size(), 1), 1u);
}

// Runs of ASCII bytes are skipped eight at a time; a byte-by-byte walk by lead-byte lengths must
// give the same offsets and failures over any bytes, including stray and cut-short sequences
// next to such runs and at the end of the buffer.
TEST(UTF8UtilsTest, ByteIndexOverAsciiRunsMatchesTheStepwiseWalk)
{
    std::mt19937 rng(11);
    for (int round = 0; round < 3000; ++round)
    {
        // Lengths run from 0 to 47, so a buffer may hold several eight-byte blocks, a partial one,
        // or nothing.
        std::vector<uint8_t> bytes(rng() % 48);
        // About eight bytes in ten are lower-case letters and the rest are arbitrary. Runs long
        // enough for the fast path are thus broken at varying places by lead and stray bytes.
        for (uint8_t& b : bytes)
            b = rng() % 10 < 8 ? uint8_t('a' + rng() % 26) : uint8_t(rng());
        // A step covers at least one byte, so a buffer of size bytes has at most that many
        // characters; the last values of n lie past the end.
        for (size_t n = 0; n <= bytes.size() + 1; ++n)
        {
            bool found = true;
            size_t walk = 0;
            for (size_t i = 0; i < n && found; ++i)
            {
                // A step of up to four bytes can carry the walk beyond the end, hence >= and the
                // test before the next byte is read.
                if (walk >= bytes.size())
                    found = false;
                else
                    walk += UTF8Utils::numBytesForChar(bytes[walk]);
            }
            // Landing exactly on the end is not a character either. This also guards the read and
            // the unsigned subtraction in the next statement.
            found = found && walk < bytes.size();
            const bool cut = found && UTF8Utils::numBytesForChar(bytes[walk]) > bytes.size() - walk;
            uint32_t packed = 0;
            // findCharAt needs the whole character inside the buffer, whereas byteIndex below
            // needs just its first byte. A cut-off last character therefore fails here and still
            // has an offset there.
            ASSERT_EQ(UTF8Utils::findCharAt(bytes.data(), bytes.size(), n, packed), found && !cut)
                << round << " " << n;
            if (found)
                ASSERT_EQ(UTF8Utils::byteIndex(bytes.data(), bytes.size(), n), walk);
            else
                ASSERT_EQ(messageOf([&] { UTF8Utils::byteIndex(bytes.data(), bytes.size(), n); }),
                          "out of bounds");
        }
    }
}

} // namespace
