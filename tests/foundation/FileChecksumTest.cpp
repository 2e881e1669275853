/*
 * Compares the file checksum with an independent XXH64 from Python's xxhash module, with one fixed
 * digest, and with the exact texts of three errors. Each test writes its inputs into its own
 * ScratchDir; the first also hands each path to a python3 process, so xxhash must be installed
 * there.
 */
#include "foundation/FileChecksum.h"

#include "foundation/Exception.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace
{

// Success yields "no error", which none of the expected messages equals, so a missing throw fails
// the comparison.
std::string checksumError(const std::string& path)
{
    try
    {
        FileChecksum::fileChecksum(path);
    }
    catch (const Vestra::Exception& e)
    {
        return e.what();
    }
    return "no error";
}

} // namespace

// XXH64 has separate paths for tails under 32 bytes, full 32-byte stripes and their mix, so the
// sizes straddle those boundaries.
TEST(FileChecksumTest, MatchesPythonXxhashWithSeed1)
{
    ExternalTool::ScratchDir dir;
    // The fixed seed repeats the same bytes on each run.
    std::mt19937 rng(7);
    for (size_t n : {size_t(1), size_t(3), size_t(31), size_t(32), size_t(33), size_t(1000),
                     (size_t(1) << 20) + 7})
    {
        std::vector<uint8_t> data(n);
        for (auto& b : data)
            b = static_cast<uint8_t>(rng());
        const std::string path = dir.write("f" + std::to_string(n), data.data(), data.size());
        const ExternalTool::Result r = ExternalTool::run(
            "/usr/bin/python3 -c 'import sys,xxhash; "
            "print(xxhash.xxh64(open(sys.argv[1],\"rb\").read(), seed=1).intdigest())' " +
            path);
        ASSERT_EQ(r.exit_status, 0);
        EXPECT_EQ(std::stoull(r.output), FileChecksum::fileChecksum(path)) << n;
    }
}

TEST(FileChecksumTest, KnownValue)
{
    ExternalTool::ScratchDir dir;
    // python3: xxhash.xxh64(b"abc", seed=1).hexdigest()
    EXPECT_EQ(FileChecksum::fileChecksum(dir.write("abc", "abc")), 0xBEA9CA8199328908ull);
}

TEST(FileChecksumTest, Failures)
{
    ExternalTool::ScratchDir dir;
    const std::string empty = dir.write("empty", "");
    const std::string missing = dir.file("missing");
    EXPECT_EQ(checksumError(empty),
              "Failed to compute checksum over file '" + empty + ", file is empty.");
    EXPECT_EQ(checksumError(missing), "Failed to open file '" + missing + "'");
    // A directory gets past the open step and fails at the mapping.
    EXPECT_EQ(checksumError(dir.path()), "File mmap failed for path '" + dir.path() + "'");
}
