/*
 * Checks a CRC-32 from several sides: fixed known values, Python's zlib, and agreement between its
 * own ways of computing a sum. One call over a whole buffer, running updates over consecutive
 * parts, and separately summed parts joined by combine must all give the same result. Random data
 * comes from fixed seeds, so a failure can be repeated. The last test builds a mapping of more
 * than 4 GiB to exercise lengths beyond 32 bits.
 */
#include "foundation/CRC32.h"

#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{

std::vector<uint8_t> randomBytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = static_cast<uint8_t>(rng());
    return v;
}

} // namespace

TEST(CRC32Test, KnownValues)
{
    struct Case
    {
        std::string text;
        uint32_t crc;
    };
    const Case cases[] = {
        {"", 0x00000000u},
        {"abc", 0x352441C2u},
        {"123456789", 0xCBF43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CRC32::crc32(c.text.data(), c.text.size()), c.crc) << "'" << c.text << "'";
    // The starting value equals the CRC of no bytes, so a chain of updates begun with init() can
    // match a single crc32 call.
    EXPECT_EQ(CRC32::init(), 0u);
}

TEST(CRC32Test, ZeroBytesLeaveTheStartingValue)
{
    EXPECT_EQ(CRC32::update(0x12345678u, nullptr, 0), 0x12345678u);
    EXPECT_EQ(CRC32::crc32(nullptr, 0), 0u);
}

TEST(CRC32Test, UpdateOverTwoPartsEqualsTheWhole)
{
    const std::vector<uint8_t> data = randomBytes(257, 1);
    const uint32_t whole = CRC32::crc32(data.data(), data.size());
    // Runs to 257 inclusive, so both the first and the second part are empty once. At the last
    // split the pointer is one past the end and is passed with length 0.
    for (size_t split = 0; split <= data.size(); ++split)
    {
        const uint32_t a = CRC32::update(CRC32::init(), data.data(), split);
        EXPECT_EQ(CRC32::update(a, data.data() + split, data.size() - split), whole) << split;
    }
}

// Pieces summed apart and joined give the CRC of the whole, at every split, empty pieces
// included.
TEST(CRC32Test, CombinedPiecesEqualTheWhole)
{
    const std::vector<uint8_t> data = randomBytes(1000, 5);
    const uint32_t whole = CRC32::crc32(data.data(), data.size());
    for (size_t split : {size_t(0), size_t(1), size_t(7), size_t(500), size_t(999), size_t(1000)})
    {
        const uint32_t a = CRC32::crc32(data.data(), split);
        const uint32_t b = CRC32::crc32(data.data() + split, data.size() - split);
        // The third argument is the length of the second piece, not of the first or of the whole.
        EXPECT_EQ(CRC32::combine(a, b, data.size() - split), whole) << split;
    }
    // Three pieces, joined left to right.
    const uint32_t ab = CRC32::combine(CRC32::crc32(data.data(), 300),
                                       CRC32::crc32(data.data() + 300, 400), 400);
    EXPECT_EQ(CRC32::combine(ab, CRC32::crc32(data.data() + 700, 300), 300), whole);
}

TEST(CRC32Test, MatchesPythonZlib)
{
    ExternalTool::ScratchDir dir;
    for (size_t n : {size_t(1), size_t(1000), size_t(1) << 20})
    {
        const std::vector<uint8_t> data = randomBytes(n, static_cast<unsigned>(n));
        const std::string path = dir.write("data.bin", data.data(), data.size());
        const ExternalTool::Result r =
            ExternalTool::run("/usr/bin/python3 -c 'import sys,zlib; "
                              "print(zlib.crc32(open(sys.argv[1],\"rb\").read()))' " +
                              path);
        ASSERT_EQ(r.exit_status, 0);
        // stoull stops at the line end that print adds.
        EXPECT_EQ(std::stoull(r.output), CRC32::crc32(data.data(), data.size())) << n;
    }
}

// zlib takes 32-bit lengths; a buffer past 4 GiB must be fed in pieces rather than have its length
// truncated. The buffer is one 64 MiB zero-filled memory file mapped over and over, so it costs
// 64 MiB of memory.
TEST(CRC32Test, BufferLargerThan4GiB)
{
    // A length cut to 32 bits would be 3, and the result would be the CRC of three zero bytes.
    const uint64_t n = (uint64_t(1) << 32) + 3;
    const size_t chunk = size_t(64) << 20;
    // Rounded up: 64 chunks make exactly 4 GiB, and the 3 extra bytes need a 65th.
    const size_t chunks = static_cast<size_t>((n + chunk - 1) / chunk);
    const int fd = memfd_create("crc32_zeros", 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(chunk)), 0);
    // Reserves one contiguous address range without access or memory behind it. The MAP_FIXED
    // calls below replace it chunk by chunk, so they cannot land on another mapping.
    uint8_t* base = static_cast<uint8_t*>(mmap(nullptr, chunks * chunk, PROT_NONE,
                                               MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
    ASSERT_NE(base, MAP_FAILED);
    for (size_t i = 0; i < chunks; ++i)
        ASSERT_NE(
            mmap(base + i * chunk, chunk, PROT_READ, MAP_SHARED | MAP_FIXED | MAP_POPULATE, fd, 0),
            MAP_FAILED);
    // The mappings keep the memory file alive after its descriptor is closed.
    close(fd);

    // python3: c = 0; for 4096 pieces of 2**20 zero bytes: c = zlib.crc32(piece, c);
    // then zlib.crc32(bytes(3), c).
    EXPECT_EQ(CRC32::crc32(base, n), 0x2144DF1Cu);
    munmap(base, chunks * chunk);
}
