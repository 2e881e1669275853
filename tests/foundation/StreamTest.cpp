/*
 * Pins the wire format and the failure behaviour of the binary streams, in memory and on disk.
 * Small helpers turn a write into the bytes it left and a throw into its message, so that tables
 * can compare both with plain equality. The parameterised fixture writes a fixed record through
 * the buffer or the file writer, reopens it with the matching reader and compares bits. Its write,
 * check and truncation sequences must list the fields in the same order, because the format
 * carries no type tags.
 */
#include "foundation/BufferInStream.h"
#include "foundation/BufferOutStream.h"
#include "foundation/Exception.h"
#include "foundation/FileInStream.h"
#include "foundation/FileOutStream.h"
#include "foundation/StreamUtils.h"

#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{

typedef std::vector<unsigned char> Bytes;

// Other exception types pass through and fail the test. The marker is returned only when f
// finishes, so a missing throw shows up as a readable mismatch.
template <class F> std::string exceptionMessage(F f)
{
    try
    {
        f();
    }
    catch (const Vestra::Exception& e)
    {
        return e.what();
    }
    return "(no exception)";
}

Bytes bytesWritten(const std::function<void(OutStream&)>& write)
{
    BufferOutStream out;
    write(out);
    return out.buf;
}

void fillBuffer(BufferInStream& in, const Bytes& bytes)
{
    in.buf.resize(bytes.size());
    // memcpy must not be given a null pointer even for zero bytes, and data() of an empty vector
    // may be null.
    if (!bytes.empty())
        std::memcpy(in.buf.data(), bytes.data(), bytes.size());
}

// Comparing bits lets a NaN equal itself and tells -0.0 from 0.0. T must not be wider than eight
// bytes.
template <class T> uint64_t bitsOf(T value)
{
    // A float fills four of the eight bytes, so the rest must start as zero for two results to be
    // comparable.
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof(value));
    return bits;
}

} // namespace

TEST(StreamTest, BufferOutStreamWritesTheEncodings)
{
    struct Case
    {
        const char* what;
        std::function<void(OutStream&)> write;
        Bytes expected;
    };
    // Numbers are stored low byte first, and a string is a four-byte length followed by its raw
    // bytes with no terminator. For example -2 is 0xFFFFFFFE and becomes FE FF FF FF, while "abc"
    // becomes 03 00 00 00 61 62 63.
    const Case cases[] = {
        {"string abc",
         [](OutStream& s) { s.writeStringLengthFirst("abc"); },
         {0x03, 0x00, 0x00, 0x00, 0x61, 0x62, 0x63}},
        {"empty string", [](OutStream& s) { s.writeStringLengthFirst(""); }, {0, 0, 0, 0}},
        {"string with NUL",
         [](OutStream& s) { s.writeStringLengthFirst(std::string("a\0b", 3)); },
         {0x03, 0, 0, 0, 0x61, 0x00, 0x62}},
        {"float 1", [](OutStream& s) { s.writeFloat(1.0f); }, {0x00, 0x00, 0x80, 0x3F}},
        {"double 1",
         [](OutStream& s) { s.writeDouble(1.0); },
         {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F}},
        {"int32 -2", [](OutStream& s) { s.writeInt32(-2); }, {0xFE, 0xFF, 0xFF, 0xFF}},
        {"int32 min",
         [](OutStream& s) { s.writeInt32(std::numeric_limits<int32_t>::min()); },
         {0x00, 0x00, 0x00, 0x80}},
        {"uint32", [](OutStream& s) { s.writeUInt32(0x01020304u); }, {0x04, 0x03, 0x02, 0x01}},
        {"data", [](OutStream& s) { s.writeData("xyz", 3); }, {'x', 'y', 'z'}},
        {"no data", [](OutStream& s) { s.writeData(nullptr, 0); }, {}},
        {"in order",
         [](OutStream& s)
         {
             s.writeUInt32(1);
             s.writeData("Q", 1);
             s.writeInt32(-1);
         },
         {1, 0, 0, 0, 'Q', 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bytesWritten(c.write), c.expected) << c.what;
}

TEST(StreamTest, BufferOutStreamRefusesAGrowthItCannotAllocate)
{
    BufferOutStream out;
    out.writeUInt32(7);
    const char byte = 0;
    // Not a constant, so the compiler does not warn about the copy it can never reach.
    volatile uint64_t huge = std::numeric_limits<uint64_t>::max();
    // Size 4 plus 2^64 - 1 wraps to 3 in 64 bits, so the sum would look like a request for a
    // smaller buffer. The refusal has to come before the copy, as only one byte stands behind the
    // pointer.
    EXPECT_EQ(exceptionMessage([&] { out.writeData(&byte, huge); }),
              "Memory alloc failure while writing to buffer.");
    EXPECT_EQ(out.buf, Bytes({7, 0, 0, 0}));
    out.writeUInt32(8); // Still usable.
    EXPECT_EQ(out.buf.size(), 8u);
}

TEST(StreamTest, BufferInStreamReadsPastTheEndThrowAndDoNotMove)
{
    BufferInStream in;
    fillBuffer(in, {1, 2, 3});
    EXPECT_EQ(exceptionMessage([&] { in.readInt32(); }), "Read past end of buffer.");
    EXPECT_EQ(exceptionMessage([&] { in.readUInt32(); }), "Read past end of buffer.");
    EXPECT_EQ(exceptionMessage([&] { in.readDouble(); }), "Read past end of buffer.");
    EXPECT_EQ(in.read_index, 0u);

    unsigned char out[4] = {9, 9, 9, 9};
    EXPECT_EQ(exceptionMessage([&] { in.readData(out, 4); }), "Read past end of buffer.");
    EXPECT_EQ(out[0], 9); // Nothing copied.
    EXPECT_EQ(in.read_index, 0u);

    in.readData(out, 2);
    EXPECT_EQ(in.read_index, 2u);
    EXPECT_FALSE(in.endOfStream());
    // Sizes whose sum with read_index wraps around 64 bits must still be refused.
    for (const uint64_t n : {std::numeric_limits<uint64_t>::max(),
                             std::numeric_limits<uint64_t>::max() - 1, uint64_t(1) << 63})
    {
        // With read_index at 2, adding 2^64 - 1 gives 1 and adding 2^64 - 2 gives 0, both inside
        // the three-byte buffer. The size 2^63 is the one that turns negative in a signed 64-bit
        // type.
        EXPECT_EQ(exceptionMessage([&] { in.readData(out, n); }), "Read past end of buffer.");
        EXPECT_EQ(in.read_index, 2u);
    }
    in.readData(out, 1);
    EXPECT_TRUE(in.endOfStream());
    in.readData(out, 0); // Zero bytes at the end is fine.
    EXPECT_TRUE(in.endOfStream());
}

TEST(StreamTest, BufferInStreamShrunkBelowTheReadIndexReadsNothing)
{
    BufferInStream in;
    fillBuffer(in, {1, 2, 3, 4, 5, 6, 7, 8});
    in.readUInt32();
    in.readUInt32();
    in.buf.resize(2); // The owner may change buf between reads.
    // The index is 8 and the size 2. An unsigned size - read_index would be 2 - 8, a huge count of
    // bytes apparently left, so the index has to be compared with the size first.
    EXPECT_TRUE(in.endOfStream());
    EXPECT_EQ(exceptionMessage([&] { in.readUInt32(); }), "Read past end of buffer.");
    EXPECT_EQ(in.read_index, 8u);
}

TEST(StreamTest, BufferInStreamStorageIsSixteenByteAligned)
{
    BufferInStream in;
    // None of these sizes is a multiple of 16, and a resize may move the storage, so the address
    // is checked after each one.
    for (size_t n : {1u, 3u, 17u, 1000u, 4097u})
    {
        in.buf.resize(n);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(in.buf.data()) % 16, 0u) << n;
    }
}

// The same record through every writer and every reader.
class StreamRoundTrip : public ::testing::TestWithParam<bool>
{
protected:
    // The record is 70122 bytes: 20 of integers, 28 of floats, 40 of doubles, 70031 of strings
    // with their lengths, and 3 raw. A change here needs the same change in checkRecord and in the
    // truncation test.
    static void writeRecord(OutStream& s)
    {
        s.writeInt32(std::numeric_limits<int32_t>::min());
        s.writeInt32(std::numeric_limits<int32_t>::max());
        s.writeInt32(-1);
        s.writeUInt32(std::numeric_limits<uint32_t>::max());
        s.writeUInt32(0);
        for (const float f : floats())
            s.writeFloat(f);
        for (const double d : doubles())
            s.writeDouble(d);
        for (const std::string& str : strings())
            s.writeStringLengthFirst(str);
        s.writeData("raw", 3);
    }

    static void checkRecord(InStream& s)
    {
        EXPECT_EQ(s.readInt32(), std::numeric_limits<int32_t>::min());
        EXPECT_EQ(s.readInt32(), std::numeric_limits<int32_t>::max());
        EXPECT_EQ(s.readInt32(), -1);
        EXPECT_EQ(s.readUInt32(), std::numeric_limits<uint32_t>::max());
        EXPECT_EQ(s.readUInt32(), 0u);
        for (const float f : floats()) // InStream has no float read; floats are raw data.
        {
            float g;
            s.readData(&g, sizeof(g));
            EXPECT_EQ(bitsOf(g), bitsOf(f));
        }
        for (const double d : doubles())
            EXPECT_EQ(bitsOf(s.readDouble()), bitsOf(d));
        for (const std::string& str : strings())
            EXPECT_EQ(s.readStringLengthFirst(100000), str);
        char raw[3];
        s.readData(raw, 3);
        EXPECT_EQ(std::string(raw, 3), "raw");
        EXPECT_TRUE(s.endOfStream());
    }

    // Values that a conversion through text or another type could alter: signed zero, the smallest
    // subnormal, infinity and NaN.
    static std::vector<float> floats()
    {
        return {0.0f,
                -0.0f,
                1.5f,
                std::numeric_limits<float>::denorm_min(),
                std::numeric_limits<float>::infinity(),
                -std::numeric_limits<float>::max(),
                std::numeric_limits<float>::quiet_NaN()};
    }
    static std::vector<double> doubles()
    {
        return {-0.0, 0.1, std::numeric_limits<double>::denorm_min(),
                -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()};
    }
    static std::vector<std::string> strings()
    {
        // Covers a length that needs more than 16 bits (70000 is above 65535), a NUL and bytes
        // above 0x7F. The explicit length 3 is needed because a plain literal would end at its
        // leading NUL and give an empty string.
        return {"", "abc", std::string("\0\xff\x80", 3), std::string(70000, 'x'),
                "\xc3\xa9t\xc3\xa9"};
    }

    // Writes the record with the writer of the parameter and returns a reader of
    // the same kind over it.
    std::unique_ptr<InStream> writeAndReopen()
    {
        if (GetParam())
        {
            const std::string path = scratch.file("record.bin");
            {
                // The inner scope destroys the writer before the reader opens the path, so the
                // reader meets a finished file.
                FileOutStream out(path);
                writeRecord(out);
            }
            return std::make_unique<FileInStream>(path);
        }
        BufferOutStream out;
        writeRecord(out);
        auto in = std::make_unique<BufferInStream>();
        fillBuffer(*in, out.buf);
        return in;
    }

    // Held by the fixture so that it outlives the file readers that writeAndReopen returns to the
    // tests.
    ExternalTool::ScratchDir scratch;
};

TEST_P(StreamRoundTrip, EveryTypeReadsBackBitForBit)
{
    std::unique_ptr<InStream> in = writeAndReopen();
    checkRecord(*in);
}

TEST_P(StreamRoundTrip, EveryTruncationThrowsTheReadPastEndMessage)
{
    BufferOutStream whole;
    writeRecord(whole);
    const std::string expected = GetParam() ? "Read past end of file." : "Read past end of buffer.";
    // Cut points in the header, inside and between strings, and just before the end.
    for (size_t cut = 0; cut < whole.buf.size(); cut += (cut < 200 ? 1 : 4999))
    {
        // Cuts 0 to 199 go byte by byte through the 88 bytes of numbers, the short strings and the
        // start of the 70000-character string; from 200 on, steps of 4999 fall inside that long
        // string.
        const Bytes prefix(whole.buf.begin(), whole.buf.begin() + cut);
        std::unique_ptr<InStream> in;
        if (GetParam())
            in = std::make_unique<FileInStream>(
                scratch.write("cut.bin", prefix.data(), prefix.size()));
        else
        {
            auto b = std::make_unique<BufferInStream>();
            fillBuffer(*b, prefix);
            in = std::move(b);
        }
        ::testing::ScopedTrace trace(__FILE__, __LINE__, "cut at " + std::to_string(cut));
        std::string message = "(no exception)";
        // One try spans the whole sequence: reads that fit succeed and the first that lacks a byte
        // must throw. With a cut at 10 the first two integers use 8 bytes and the third, needing
        // bytes up to 12, throws.
        try
        {
            // Read as checkRecord does, without its expectations, which would fail
            // on the zeroes of a truncated read if one ever slipped through.
            in->readInt32();
            in->readInt32();
            in->readInt32();
            in->readUInt32();
            in->readUInt32();
            float f;
            for (size_t i = 0; i < floats().size(); ++i)
                in->readData(&f, sizeof(f));
            for (size_t i = 0; i < doubles().size(); ++i)
                in->readDouble();
            for (size_t i = 0; i < strings().size(); ++i)
                in->readStringLengthFirst(100000);
            char raw[3];
            in->readData(raw, 3);
        }
        catch (const Vestra::Exception& e)
        {
            message = e.what();
        }
        EXPECT_EQ(message, expected);
    }
}

TEST_P(StreamRoundTrip, FailedReadLeavesThePositionForAShorterRead)
{
    const Bytes bytes = {5, 0, 0, 0, 'a', 'b'};
    std::unique_ptr<InStream> in;
    if (GetParam())
        in = std::make_unique<FileInStream>(scratch.write("short.bin", bytes.data(), bytes.size()));
    else
    {
        auto b = std::make_unique<BufferInStream>();
        fillBuffer(*b, bytes);
        in = std::move(b);
    }
    // Takes the first four of six bytes, so two remain: too few for another integer, enough for
    // the short read below.
    in->readUInt32();
    const std::string expected = GetParam() ? "Read past end of file." : "Read past end of buffer.";
    EXPECT_EQ(exceptionMessage([&] { in->readUInt32(); }), expected);
    // The null target shows that the size is checked before anything is stored.
    EXPECT_EQ(
        exceptionMessage([&] { in->readData(nullptr, std::numeric_limits<uint64_t>::max()); }),
        expected);
    char two[2];
    // Succeeds only if the two refused reads neither moved the position nor left the stream in a
    // failed state.
    in->readData(two, 2);
    EXPECT_EQ(std::string(two, 2), "ab");
    EXPECT_TRUE(in->endOfStream());
}

INSTANTIATE_TEST_SUITE_P(BufferAndFile, StreamRoundTrip, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info)
                         { return info.param ? "File" : "Buffer"; });

TEST(StreamTest, ReadStringLengthFirstLimit)
{
    struct Case
    {
        Bytes bytes;
        uint64_t max_length;
        std::string expected; // The string, or the message after "!".
    };
    // The limit is inclusive and is tested before the data: length 6 fails a limit of 5 although
    // six bytes follow, and 0xFFFFFFFF is reported as 4294967295 although none do. The last row
    // lacks a byte of the length itself.
    const Case cases[] = {
        {{5, 0, 0, 0, 'h', 'e', 'l', 'l', 'o'}, 5, "hello"},
        {{6, 0, 0, 0, 'h', 'e', 'l', 'l', 'o', '!'}, 5, "!String length too long (length=6)"},
        {{0, 0, 0, 0}, 0, ""},
        {{1, 0, 0, 0, 'x'}, 0, "!String length too long (length=1)"},
        {{0xFF, 0xFF, 0xFF, 0xFF}, 1000000, "!String length too long (length=4294967295)"},
        // Within the limit but longer than the data.
        {{100, 0, 0, 0, 'a', 'b'}, 1000, "!Read past end of buffer."},
        {{1, 0, 0}, 1000, "!Read past end of buffer."},
    };
    for (const Case& c : cases)
    {
        BufferInStream in;
        fillBuffer(in, c.bytes);
        std::string got;
        try
        {
            got = in.readStringLengthFirst(c.max_length);
        }
        catch (const Vestra::Exception& e)
        {
            got = "!" + e.what();
        }
        EXPECT_EQ(got, c.expected);
    }
}

TEST(StreamTest, FileInStreamOverAnEmptyFile)
{
    ExternalTool::ScratchDir scratch;
    FileInStream in(scratch.write("empty.bin", ""));
    EXPECT_TRUE(in.endOfStream());
    EXPECT_EQ(exceptionMessage([&] { in.readInt32(); }), "Read past end of file.");
    EXPECT_EQ(exceptionMessage([&] { in.readUInt32(); }), "Read past end of file.");
    EXPECT_EQ(exceptionMessage([&] { in.readStringLengthFirst(10); }), "Read past end of file.");
    in.readData(nullptr, 0);
}

TEST(StreamTest, FileInStreamOnAMissingFile)
{
    ExternalTool::ScratchDir scratch;
    const std::string path = scratch.file("missing.bin");
    EXPECT_EQ(exceptionMessage([&] { FileInStream in(path); }),
              "Failed to open file '" + path + "'");
}

TEST(StreamTest, FileOutStreamInAMissingDirectory)
{
    ExternalTool::ScratchDir scratch;
    const std::string path = scratch.path() + "/no such dir/../x.bin";
    // The path would reduce to x.bin in the scratch folder, but the system resolves the missing
    // component before the .. and the open fails. The message quotes the path unreduced.
    EXPECT_EQ(exceptionMessage([&] { FileOutStream out(path); }),
              "Failed to open file '" + path + "' for writing.");
}

TEST(StreamTest, FileOutStreamTruncatesAnExistingFile)
{
    ExternalTool::ScratchDir scratch;
    const std::string path = scratch.write("old.bin", std::string(100, 'z'));
    {
        FileOutStream out(path);
        // Stored low byte first this is 61 62 63 64, the letters abcd. Without truncation 96 of
        // the old z characters would follow.
        out.writeUInt32(0x64636261u);
    }
    EXPECT_EQ(ExternalTool::readBytes(path), std::vector<uint8_t>({'a', 'b', 'c', 'd'}));
}

TEST(StreamTest, FileOutStreamReportsAFailedWrite)
{
    // /dev/full takes the open but refuses every write once the stream flushes.
    FileOutStream out("/dev/full");
    // One MiB is far beyond a usual stream buffer, so the failure surfaces in this call and not at
    // a later flush.
    const std::vector<char> block(1 << 20, 'x');
    EXPECT_EQ(exceptionMessage([&] { out.writeData(block.data(), block.size()); }),
              "Write to file failed.");
    EXPECT_EQ(exceptionMessage([&] { out.writeInt32(1); }), "Write to file failed.");
}

TEST(StreamTest, PythonReadsWhatFileOutStreamWrote)
{
    ExternalTool::ScratchDir scratch;
    const std::string path = scratch.file("py.bin");
    {
        FileOutStream out(path);
        out.writeInt32(-123456789);
        out.writeUInt32(0xDEADBEEFu);
        out.writeFloat(-1.25f);
        out.writeDouble(3.0e-300);
        out.writeStringLengthFirst("h\xc3\xa9llo");
    }
    // The format '<iIfdI' has no padding and takes 4 + 4 + 4 + 8 + 4 = 24 bytes, so the text
    // starts at d[24:] and its six UTF-8 bytes must equal the stored length. The value -1.25 is
    // exact in a float and therefore prints without extra digits.
    const ExternalTool::Result r = ExternalTool::run(
        "/usr/bin/python3 -c \"import struct,sys; d=open(sys.argv[1],'rb').read(); "
        "i,u,f,x,n=struct.unpack_from('<iIfdI',d); s=d[24:]; assert len(s)==n; "
        "print(i,hex(u),f,repr(x),s.decode('utf-8'))\" '" +
        path + "'");
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.output, "-123456789 0xdeadbeef -1.25 3e-300 h\xc3\xa9llo\n");
}

TEST(StreamTest, StandardStreamFunctions)
{
    std::ostringstream out(std::ios::binary);
    writeInt32ToStream(out, -2);
    writeUInt32ToStream(out, 0x01020304u);
    const float f = 0.5f;
    out.write(reinterpret_cast<const char*>(&f), sizeof(f));
    // The explicit length is needed because the expected bytes contain NULs. 0.5f is 0x3F000000,
    // which gives 00 00 00 3f.
    EXPECT_EQ(out.str(), std::string("\xfe\xff\xff\xff\x04\x03\x02\x01\x00\x00\x00\x3f", 12));

    std::istringstream in(out.str() + "xy", std::ios::binary);
    EXPECT_EQ(readInt32FromStream(in), -2);
    EXPECT_EQ(readUInt32FromStream(in), 0x01020304u);
    EXPECT_EQ(readFloatFromStream(in), 0.5f);
    EXPECT_TRUE(in.good());
    readUInt32FromStream(in); // Only two bytes left: the caller sees the failure.
    EXPECT_TRUE(in.fail());
}
