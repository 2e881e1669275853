/*
 * Checks the binary record of an ImageMapFloat, written by writeToStream and read by
 * readFromStream, together with resize. A record is four 32-bit integers (version, width, height,
 * channel count) followed by the raw floats; header builds the integers by hand, and load places
 * any bytes in an input stream at position 0. The rule behind most of the failure tests is that a
 * refused read or resize throws and leaves the map as it was, which Target verifies on a small map
 * with known values.
 */
#include "graphics/ImageMap.h"

#include "foundation/BufferInStream.h"
#include "foundation/BufferOutStream.h"
#include "foundation/Exception.h"
#include "foundation/TaskManager.h"
#include "graphics/Image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

// Copies the bits instead of converting the number: 0x3F800000 becomes 1.0f, not 1065353216.0f.
float bitsToFloat(uint32_t b)
{
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}

void load(BufferInStream& in, const std::vector<unsigned char>& bytes)
{
    in.buf.resize(bytes.size());
    // data() of an empty vector may be null, and memcpy must not be given a null pointer even for
    // zero bytes.
    if (!bytes.empty())
        std::memcpy(in.buf.data(), bytes.data(), bytes.size());
    in.read_index = 0;
}

std::vector<unsigned char> header(uint32_t version, uint32_t w, uint32_t h, uint32_t c)
{
    BufferOutStream out;
    out.writeUInt32(version);
    out.writeUInt32(w);
    out.writeUInt32(h);
    out.writeUInt32(c);
    return out.buf;
}

// A 2 x 1 three-channel target that must come out of a failed read unchanged.
struct Target
{
    Target() : map(2, 1, 3)
    {
        for (int i = 0; i < 6; ++i)
            map.getData()[i] = 0.5f * i;
    }
    void expectUnchanged() const
    {
        EXPECT_EQ(map.width(), 2u);
        EXPECT_EQ(map.height(), 1u);
        EXPECT_EQ(map.channelCount(), 3u);
        // ASSERT leaves this function here, before the loop could read past an array that has
        // become shorter.
        ASSERT_EQ(map.getDataSize(), 6u);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(map.getData()[i], 0.5f * i);
    }
    ImageMapFloat map;
};

TEST(ImageMapStream, RoundTripIsBitExactIncludingNaNs)
{
    // NaNs with payloads, quiet and signalling, both infinities, minus zero, the smallest and
    // largest subnormals and the largest finite float. A NaN never equals itself and minus zero
    // equals zero, so the values are compared as bytes.
    const uint32_t bits[] = {0x7FC00001u, 0xFFC12345u, 0x7F800001u, 0x7F800000u,
                             0xFF800000u, 0x80000000u, 0x00000001u, 0x3F800000u,
                             0xC2F6E979u, 0x007FFFFFu, 0x7F7FFFFFu, 0x12345678u};
    ImageMapFloat m(2, 2, 3);
    for (int i = 0; i < 12; ++i)
        m.getData()[i] = bitsToFloat(bits[i]);

    BufferOutStream out;
    m.writeToStream(out);
    // 16 bytes of header and 2 * 2 * 3 floats of 4 bytes.
    ASSERT_EQ(out.buf.size(), 16u + 48u);
    const std::vector<unsigned char> head = header(1, 2, 2, 3);
    EXPECT_TRUE(std::equal(head.begin(), head.end(), out.buf.begin()));
    EXPECT_EQ(0, std::memcmp(out.buf.data() + 16, bits, 48));

    BufferInStream in;
    load(in, out.buf);
    // Starts with another shape, so that the sizes checked below can come from the record alone.
    ImageMapFloat back(5, 1, 1);
    back.readFromStream(in);
    EXPECT_TRUE(in.endOfStream());
    EXPECT_EQ(back.width(), 2u);
    EXPECT_EQ(back.height(), 2u);
    EXPECT_EQ(back.channelCount(), 3u);
    ASSERT_EQ(back.getDataSize(), 12u);
    EXPECT_EQ(0, std::memcmp(back.getData(), bits, 48));
    // The new size takes effect in the pixel access too.
    EXPECT_EQ(back.getPixelValue(1, 1, 2), bitsToFloat(bits[11]));
}

TEST(ImageMapStream, EmptyMapIsFourIntegersAndKeepsItsChannelCount)
{
    ImageMapFloat m(0, 0, 3);
    BufferOutStream out;
    m.writeToStream(out);
    EXPECT_EQ(out.buf, header(1, 0, 0, 3));

    BufferInStream in;
    load(in, out.buf);
    // The target holds six values beforehand, so an empty record has to shrink it and not just be
    // skipped.
    Target t;
    t.map.readFromStream(in);
    EXPECT_EQ(t.map.width(), 0u);
    EXPECT_EQ(t.map.height(), 0u);
    EXPECT_EQ(t.map.channelCount(), 3u);
    EXPECT_EQ(t.map.getDataSize(), 0u);
}

TEST(ImageMapStream, BadRecordsAreRefusedAndLeaveTheTargetUnchanged)
{
    struct Case
    {
        std::vector<unsigned char> bytes;
        std::string message;
    };
    std::vector<unsigned char> short_values = header(1, 2, 2, 1);
    short_values.resize(short_values.size() + 12); // three of the four floats
    // A header that claims 7.2 GB over an empty body: the reader must fail on the
    // missing data, not first take the storage the header asks for.
    const std::vector<unsigned char> lying = header(1, 30000, 30000, 2);
    std::vector<unsigned char> truncated_header = header(1, 2, 2, 1);
    // Ten bytes hold the version, the width and half of the height.
    truncated_header.resize(10);
    // 65536 * 65536 is 4294967296, one above the component limit. 65535 * 65537 is 4294967295,
    // exactly on it, so that row passes the count check and is refused for its bytes: four for
    // each component, or 16 GB with 1 GB as 2^30 bytes. Three factors of 0xFFFFFFFF do not fit
    // into 64 bits, so a plain product would wrap.
    const Case cases[] = {
        {header(0, 2, 1, 3), "Unknown version 0, expected 1."},
        {header(4000000000u, 2, 1, 3), "Unknown version 4000000000, expected 1."},
        {header(1, 65536, 65536, 1),
         "Image size '65536 x 65536 x 1' exceeds the limit of 4294967295 components"},
        {header(1, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu),
         "Image size '4294967295 x 4294967295 x 4294967295' exceeds the limit of 4294967295 "
         "components"},
        {header(1, 65535, 65537, 1),
         "Image size '65535 x 65537 x 1' needs 16.000 GB, more than the limit of 8.000 GB"},
        {short_values, "Read past end of buffer."},
        {lying, "Read past end of buffer."},
        {truncated_header, "Read past end of buffer."},
    };
    for (const Case& c : cases)
    {
        BufferInStream in;
        load(in, c.bytes);
        Target t;
        std::string message = "(no exception)";
        try
        {
            t.map.readFromStream(in);
        }
        catch (const Vestra::Exception& e)
        {
            message = e.what();
        }
        EXPECT_EQ(message, c.message);
        t.expectUnchanged();
    }
}

// A record may give a map pixels but no channels. Such a map cannot be sampled,
// but its copies and conversions must not read outside it.
TEST(ImageMapStream, MapWithoutChannelsCopiesToEmptyValues)
{
    BufferInStream in;
    load(in, header(1, 4, 3, 0));
    ImageMapFloat m(1, 1, 1);
    m.readFromStream(in);
    EXPECT_EQ(m.width(), 4u);
    EXPECT_EQ(m.channelCount(), 0u);
    EXPECT_EQ(m.getDataSize(), 0u);
    TaskManager tasks(0);
    bool linear;
    const RefPtr<Map2D> results[] = {m.copyAlphaChannel(),
                                     m.copyFirstChannel(),
                                     m.copyFirstChannelLinear(),
                                     m.makeBlurredGreyMap(tasks),
                                     m.downsizeToFloatMap(2, linear),
                                     m.resizeFiltered(2, 2, tasks)};
    for (const RefPtr<Map2D>& r : results)
        EXPECT_GT(r->width(), 0u);
    EXPECT_EQ(m.toImage()->width(), 4u);
    // Without an alpha channel the answer is true, as it is for a three-channel map.
    EXPECT_TRUE(m.isAlphaAllOne());
}

TEST(ImageMapStream, VersionErrorReadsNothingAfterTheVersion)
{
    BufferInStream in;
    load(in, header(2, 1, 1, 1));
    ImageMapFloat m(1, 1, 1);
    EXPECT_THROW(m.readFromStream(in), Vestra::Exception);
    // Another version may lay out the rest differently, so the reader has to stop after the 4
    // bytes of the version.
    EXPECT_EQ(in.read_index, 4u);
}

TEST(ImageMapStream, ResizeKeepsTheValuesAsAFlatSequence)
{
    ImageMapFloat m(2, 2, 1);
    for (int i = 0; i < 4; ++i)
        m.getData()[i] = (float)(i + 1);
    m.setGamma(1.5f);
    // The values stay at flat positions 0 to 3 and are not moved to keep their pixels: the 3 at
    // index 2 was pixel (0, 1) of the 2-wide map and is now pixel (2, 0). The two new values are
    // not checked.
    m.resize(3, 2, 1);
    EXPECT_EQ(m.width(), 3u);
    EXPECT_EQ(m.height(), 2u);
    ASSERT_EQ(m.getDataSize(), 6u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(m.getData()[i], (float)(i + 1));
    EXPECT_EQ(m.gamma(), 1.5f);
    // Shrinking keeps the storage and the leading values.
    m.resize(1, 1, 2);
    ASSERT_EQ(m.getDataSize(), 2u);
    EXPECT_EQ(m.getData()[1], 2.f);
    // The half-texel offsets follow the new size: the derivative sample at a
    // pixel corner of a 1-wide map blends nothing across columns.
    float du, dv;
    m.sampleWithDerivatives(0.f, 0.f, du, dv);
    EXPECT_EQ(du, 0.f);
}

TEST(ImageMapStream, RefusedResizeLeavesTheMapUnchanged)
{
    Target t;
    std::string message;
    try
    {
        // The size has to be checked before any member changes, or the map would claim 65536
        // columns over storage for six floats.
        t.map.resize(65536, 65536, 1);
    }
    catch (const Vestra::Exception& e)
    {
        message = e.what();
    }
    EXPECT_EQ(message, "Image size '65536 x 65536 x 1' exceeds the limit of 4294967295 components");
    t.expectUnchanged();
}

} // namespace
