/*
 * Compares the hasher with Python's xxhash module over split input, empty input, a reset and typed
 * values.
 */
#include "foundation/XXH64Hasher.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace
{

// bytes_expr is Python source placed inside a double-quoted shell string, so it can't contain
// double quotes. Output that isn't a number makes stoull throw.
uint64_t pythonXXH64(const std::string& bytes_expr, uint64_t seed)
{
    const auto r =
        ExternalTool::run("/usr/bin/python3 -c \"import xxhash; print(xxhash.xxh64(" + bytes_expr +
                          ", seed=" + std::to_string(seed) + ").intdigest())\"");
    EXPECT_EQ(r.exit_status, 0);
    return std::stoull(r.output);
}

// Fed in pieces of every size across the library's 32-byte stripes, the digest equals the
// one-shot hash of the whole.
TEST(XXH64HasherTest, PiecewiseFeedingMatchesPython)
{
    std::string data;
    // The cast wraps as % 256 does: i = 37 gives 262, stored as 6.
    for (int i = 0; i < 100; ++i)
        data += static_cast<char>(i * 7 + 3);
    const uint64_t expected = pythonXXH64("bytes((i * 7 + 3) % 256 for i in range(100))", 1);
    for (size_t piece = 1; piece <= 40; ++piece)
    {
        XXH64Hasher h(1);
        for (size_t at = 0; at < data.size(); at += piece)
            h.update(data.data() + at, std::min(piece, data.size() - at));
        EXPECT_EQ(h.digest(), expected) << piece;
    }
}

TEST(XXH64HasherTest, ResetStartsOverWithTheNewSeed)
{
    XXH64Hasher h(1);
    EXPECT_EQ(h.digest(), pythonXXH64("b''", 1));
    h.update("abc", 3);
    h.reset(7);
    h.update("xy", 2);
    h.updateBool(true);
    // The bool adds one byte, 01, and -2 adds four in little-endian order, fe ff ff ff; "abc"
    // leaves no trace after the reset.
    h.updateValue(int32_t(-2));
    EXPECT_EQ(h.digest(), pythonXXH64("b'xy\\x01\\xfe\\xff\\xff\\xff'", 7));
}

} // namespace
