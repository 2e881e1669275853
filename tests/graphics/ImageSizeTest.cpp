/*
 * Exercises the two guards on image memory: the check that turns width, height, channels and
 * component size into a component count or an exception, and the reader that fills an aligned
 * array from a byte stream in chunks. The size check runs from a table that holds the exact
 * message for each refusal. The stream tests build their input with streamOf and then look at what
 * the read left in the output array.
 */
#include "graphics/ImageSize.h"

#include "foundation/BufferInStream.h"
#include "foundation/Exception.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

struct SizeCase
{
    uint64_t width, height, channels, bytes_per_component;
    const char* error; // null: accepted
};

// The component limit is tested before the memory limit: 70000 x 70000 x 4 breaks both and reports
// components. A GB here is 2^30 bytes, so 32768 x 32768 x 3 passes as 3221225472 components but
// needs 12 GB at 4 bytes each.
const SizeCase kSizeCases[] = {
    {0, 0, 3, 4, nullptr},
    {0, 4294967295ull, 4, 4, nullptr},
    // Every side stays 32-bit, also when another one is zero.
    {0, 4294967296ull, 4, 4,
     "Image size '0 x 4294967296 x 4' exceeds the limit of 4294967295 components"},
    {4294967296ull, 0, 4, 4,
     "Image size '4294967296 x 0 x 4' exceeds the limit of 4294967295 components"},
    {0, 0, 4294967296ull, 4,
     "Image size '0 x 0 x 4294967296' exceeds the limit of 4294967295 components"},
    {65535, 65537, 1, 1, nullptr}, // 2^32 - 1 components exactly
    {65536, 65536, 1, 1,
     "Image size '65536 x 65536 x 1' exceeds the limit of 4294967295 components"},
    {70000, 70000, 4, 1,
     "Image size '70000 x 70000 x 4' exceeds the limit of 4294967295 components"},
    // width x height alone wraps 64 bits.
    {1ull << 32, 1ull << 32, 1, 1,
     "Image size '4294967296 x 4294967296 x 1' exceeds the limit of 4294967295 components"},
    {1ull << 62, 1, 4, 4,
     "Image size '4611686018427387904 x 1 x 4' exceeds the limit of 4294967295 components"},
    {32768, 32768, 2, 4, nullptr}, // 8 GiB exactly
    {32768, 32768, 3, 4,
     "Image size '32768 x 32768 x 3' needs 12.000 GB, more than the limit of 8.000 GB"},
    {1, 1, 1, 1ull << 40,
     "Image size '1 x 1 x 1' needs 1024.000 GB, more than the limit of 8.000 GB"},
    {1, 1, 1, ~0ull,
     "Image size '1 x 1 x 1' needs 17179869184.000 GB, more than the limit of 8.000 GB"},
};

TEST(ImageSize, AcceptsOrRefusesWithAClearMessage)
{
    for (const SizeCase& c : kSizeCases)
    {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " x " +
                     std::to_string(c.channels));
        if (c.error == nullptr)
        {
            // This product cannot wrap, because the accepted rows reach 4294967295 components at
            // most.
            EXPECT_EQ(checkImageSize(c.width, c.height, c.channels, c.bytes_per_component),
                      c.width * c.height * c.channels);
            continue;
        }
        try
        {
            checkImageSize(c.width, c.height, c.channels, c.bytes_per_component);
            // Non-fatal, so the remaining rows still run.
            ADD_FAILURE() << "accepted";
        }
        catch (const Vestra::Exception& e)
        {
            EXPECT_EQ(e.what(), c.error);
        }
    }
}

BufferInStream streamOf(const std::vector<float>& values)
{
    BufferInStream in;
    in.buf.resize(values.size() * sizeof(float));
    // An empty vector may have a null data(), which memcpy must not be given even for zero bytes.
    if (!values.empty())
        std::memcpy(in.buf.data(), values.data(), values.size() * sizeof(float));
    return in;
}

TEST(ImageSize, ReadsArraysLargerThanOneChunk)
{
    // The 17 extra floats make the read end on a partial chunk after three whole ones.
    const uint64_t n = 3 * kStreamReadChunkBytes / sizeof(float) + 17;
    std::vector<float> values(n);
    for (uint64_t i = 0; i < n; ++i)
        values[i] = (float)i;
    BufferInStream in = streamOf(values);
    AlignedArray<float, 16> out;
    readArrayFromStream(in, out, n);
    ASSERT_EQ(out.size(), n);
    // Growing chunk by chunk must not leave spare capacity at the end.
    EXPECT_EQ(out.capacity(), n);
    EXPECT_EQ(std::memcmp(out.data(), values.data(), n * sizeof(float)), 0);
    EXPECT_TRUE(in.endOfStream());
}

TEST(ImageSize, ShortStreamFailsWithoutClaimingTheHeadersSize)
{
    // The count claims 4 GB; the stream holds 1000 floats.
    BufferInStream in = streamOf(std::vector<float>(1000, 1.f));
    // Starts with 5 elements so that a resize made before the failure would show in the final
    // size.
    AlignedArray<float, 16> out(5);
    try
    {
        readArrayFromStream(in, out, 1ull << 30);
        FAIL() << "read succeeded";
    }
    catch (const Vestra::Exception& e)
    {
        EXPECT_EQ(e.what(), "Read past end of buffer.");
    }
    EXPECT_EQ(out.size(), 5u); // unchanged
}

TEST(ImageSize, ZeroCountReadsNothing)
{
    BufferInStream in = streamOf({});
    // Starts non-empty to show that a zero count empties the array instead of leaving it as it
    // was.
    AlignedArray<float, 16> out(3);
    readArrayFromStream(in, out, 0);
    EXPECT_EQ(out.size(), 0u);
}

} // namespace
