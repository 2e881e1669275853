/*
 * Checks the compressed buffer format, a 4-byte little-endian size followed by a zlib stream, and
 * the errors raised for bad input. Data goes through compressBuffer, its size is read back with
 * getDecompressedSize, and decompressBuffer fills a destination the caller has already sized to
 * match. Python's zlib acts as an independent judge in both directions. The failure tests damage a
 * good buffer in one way at a time and compare the exception text, so a changed message breaks
 * them too.
 */
#include "foundation/BufferCompression.h"

#include "foundation/Exception.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{

// The generator is seeded with the size, so a given n yields the same bytes on each run. The
// compressible form repeats a nine-character text: byte 9 is 's' again.
std::vector<uint8_t> testData(size_t n, bool compressible)
{
    std::mt19937 rng(static_cast<unsigned>(n));
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] =
            compressible ? static_cast<uint8_t>("sky data "[i % 9]) : static_cast<uint8_t>(rng());
    return v;
}

std::vector<uint8_t> compress(const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> out;
    compressBuffer(data.data(), data.size(), out);
    return out;
}

// Turns the outcome into text so that tables can compare it: the exception's message, or "no
// error" when decompression succeeds. The destination gets exactly dst_size bytes.
std::string decompressError(const std::vector<uint8_t>& buf, size_t dst_size)
{
    std::vector<uint8_t> dst(dst_size);
    try
    {
        decompressBuffer(buf.data(), buf.size(), dst.data(), dst.size());
    }
    catch (const Vestra::Exception& e)
    {
        return e.what();
    }
    return "no error";
}

const char* const SHORT_STREAM =
    "Decompression failed: the stream holds fewer bytes than its recorded size.";
const char* const SHORT_HEADER =
    "Decompression failed: compressed buffer is shorter than its 4-byte header.";

} // namespace

TEST(BufferCompressionTest, EmptyInput)
{
    const std::vector<uint8_t> out = compress({});
    // python3: zlib.compress(b"", 9)
    const std::vector<uint8_t> expected = {0,    0,    0,    0,    0x78, 0xDA,
                                           0x03, 0x00, 0x00, 0x00, 0x00, 0x01};
    EXPECT_EQ(out, expected);
    EXPECT_EQ(getDecompressedSize(out.data(), out.size()), 0u);
    // A null destination must be accepted when both the recorded size and the destination size are
    // 0.
    EXPECT_NO_THROW(decompressBuffer(out.data(), out.size(), nullptr, 0));
}

TEST(BufferCompressionTest, RoundTrip)
{
    for (size_t n : {size_t(1), size_t(1000), size_t(1) << 20})
    {
        for (bool compressible : {false, true})
        {
            const std::vector<uint8_t> data = testData(n, compressible);
            const std::vector<uint8_t> buf = compress(data);
            ASSERT_EQ(getDecompressedSize(buf.data(), buf.size()), n);
            if (compressible)
            {
                // The fixed 64 covers the header and stream overhead of tiny inputs: for n = 1 the
                // limit is 64 bytes, for n = 1000 it is 314. Random bytes do not shrink, so they
                // get no limit.
                EXPECT_LT(buf.size(), n / 4 + 64);
            }
            std::vector<uint8_t> back(n);
            decompressBuffer(buf.data(), buf.size(), back.data(), back.size());
            EXPECT_EQ(back, data) << n;
        }
    }
}

// Python's zlib reads our buffers after the header, and we read Python's.
TEST(BufferCompressionTest, InteroperatesWithPythonZlib)
{
    ExternalTool::ScratchDir dir;
    const std::vector<uint8_t> data = testData(300000, true);
    const std::string raw = dir.write("raw.bin", data.data(), data.size());
    const std::vector<uint8_t> ours = compress(data);
    const std::string ours_path = dir.write("ours.bin", ours.data(), ours.size());

    ExternalTool::Result r = ExternalTool::run(
        "/usr/bin/python3 -c 'import sys,zlib,struct; b=open(sys.argv[1],\"rb\").read(); "
        "r=open(sys.argv[2],\"rb\").read(); "
        "print(struct.unpack(\"<I\",b[:4])[0]==len(r) and zlib.decompress(b[4:])==r)' " +
        ours_path + " " + raw);
    ASSERT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.output, "True\n");

    const std::string theirs_path = dir.file("theirs.bin");
    r = ExternalTool::run(
        "/usr/bin/python3 -c 'import sys,zlib,struct; r=open(sys.argv[1],\"rb\").read(); "
        "open(sys.argv[2],\"wb\").write(struct.pack(\"<I\",len(r))+zlib.compress(r,9))' " +
        raw + " " + theirs_path);
    ASSERT_EQ(r.exit_status, 0);
    const std::vector<uint8_t> theirs = ExternalTool::readBytes(theirs_path);
    // Stricter than being able to read each other's data: byte equality holds only while both
    // sides use the same compression level and a zlib that makes the same choices.
    EXPECT_EQ(theirs, ours);
    std::vector<uint8_t> back(data.size());
    decompressBuffer(theirs.data(), theirs.size(), back.data(), back.size());
    EXPECT_EQ(back, data);
}

TEST(BufferCompressionTest, DestinationSizeMustEqualTheHeader)
{
    const std::vector<uint8_t> buf = compress(testData(100, false));
    // One size below the recorded 100, one above, and zero: a larger destination is refused as
    // well, not partly filled.
    for (size_t dst_size : {size_t(0), size_t(99), size_t(101)})
        EXPECT_EQ(decompressError(buf, dst_size),
                  "Decompression failed: decompressed_size != data_out_size")
            << dst_size;

    // The size check comes before anything is written.
    std::vector<uint8_t> dst(99, 0xAB);
    EXPECT_THROW(decompressBuffer(buf.data(), buf.size(), dst.data(), dst.size()),
                 Vestra::Exception);
    EXPECT_EQ(dst, std::vector<uint8_t>(99, 0xAB));
}

TEST(BufferCompressionTest, MalformedBuffers)
{
    const std::vector<uint8_t> data = testData(1000, false);
    const std::vector<uint8_t> good = compress(data);

    std::vector<uint8_t> truncated(good.begin(), good.end() - 10);
    std::vector<uint8_t> corrupt = good;
    corrupt[good.size() / 2] ^= 0x5A;
    std::vector<uint8_t> bad_checksum = good;
    // The last byte belongs to the stream's checksum, so the data itself is intact and only the
    // checksum comparison can reveal the damage.
    bad_checksum.back() ^= 1;
    // The header bytes E8 03 00 00 are 0x03E8, or 1000, low byte first. This agrees with the
    // destination size in the table, so the failure has to come from the stream.
    std::vector<uint8_t> not_zlib = {0xE8, 0x03, 0, 0, 'h', 'e', 'l', 'l', 'o'};
    std::vector<uint8_t> header_only = {0xE8, 0x03, 0, 0};

    // Recorded size larger than the stream: 1000 bytes of data claimed as 1001.
    std::vector<uint8_t> claims_more = good;
    claims_more[0] = 0xE9;
    // Recorded size smaller than the stream: the stream would overflow a 999-byte destination.
    std::vector<uint8_t> claims_less = good;
    claims_less[0] = 0xE7;

    struct Case
    {
        const char* name;
        // A reference, not a copy: the buffers above must outlive the table.
        const std::vector<uint8_t>& buf;
        // Equal to the size each buffer's header records, so that every case gets past the size
        // check and reaches the stream.
        size_t dst_size;
        std::string message;
    };
    const Case cases[] = {
        {"truncated", truncated, 1000, "Decompression failed."},
        {"corrupt", corrupt, 1000, "Decompression failed."},
        {"bad adler", bad_checksum, 1000, "Decompression failed."},
        {"not zlib", not_zlib, 1000, "Decompression failed."},
        {"header only", header_only, 1000, "Decompression failed."},
        {"claims more", claims_more, 1001, SHORT_STREAM},
        {"claims less", claims_less, 999, "Decompression failed."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decompressError(c.buf, c.dst_size), c.message) << c.name;
}

TEST(BufferCompressionTest, BufferShorterThanItsHeader)
{
    // The bytes present would read as size 1, and the destination below is 1 byte long. The short
    // header must therefore be reported by itself, with no size mismatch to hide behind.
    const uint8_t bytes[3] = {1, 0, 0};
    for (size_t n = 0; n < 4; ++n)
    {
        try
        {
            getDecompressedSize(bytes, n);
            ADD_FAILURE() << n;
        }
        catch (const Vestra::Exception& e)
        {
            EXPECT_EQ(e.what(), SHORT_HEADER);
        }
        EXPECT_EQ(decompressError(std::vector<uint8_t>(bytes, bytes + n), 1), SHORT_HEADER);
    }
}

// The 32-bit header cannot record 4 GiB or more; such an input is refused before it is read.
TEST(BufferCompressionTest, RefusesInputsThatDoNotFitTheHeader)
{
    const uint8_t byte = 0;
    std::vector<uint8_t> out;
    try
    {
        // Only one byte exists behind the pointer, so the size must be refused before any reading.
        // Cut to 32 bits, 2^32 would be recorded as 0.
        compressBuffer(&byte, size_t(1) << 32, out);
        ADD_FAILURE();
    }
    catch (const Vestra::Exception& e)
    {
        EXPECT_EQ(e.what(), "Compression failed.");
    }
}
