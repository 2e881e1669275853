/*
 * Checks the float RGB image from its memory growth and sampling through pixel arithmetic, bitmap
 * conversion and derived maps to its stream form. Most tests start from the small twoByTwo
 * picture, whose channels differ by factors of ten so that a mixed-up channel or pixel shows in
 * the value. Refusals go through errorOf, which turns an exception into text, and are often
 * followed by a look at the target to prove that it kept its old state. The stream tests write a
 * header and raw floats, read them back, and then feed in damaged records.
 */
#include "graphics/Image.h"

#include "foundation/BufferInStream.h"
#include "foundation/BufferOutStream.h"
#include "foundation/Exception.h"
#include "foundation/TaskManager.h"
#include "graphics/Bitmap.h"
#include "graphics/ImageMap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

namespace
{

// Runs f and returns the exception text, or "no error" if it finishes. Other exception types pass
// through and fail the test. Callers capture by reference so they can inspect the target
// afterwards.
std::string errorOf(const std::function<void()>& f)
{
    try
    {
        f();
    }
    catch (const Vestra::Exception& e)
    {
        return e.what();
    }
    return "no error";
}

// Top row (0, 1), bottom row (2, 3) in red; green = 10 x red; blue = 100 x red.
Image twoByTwo()
{
    // The flat index runs along the rows, so pixel (1, 1) is index 3 and holds (3, 30, 300).
    Image im(2, 2);
    for (int i = 0; i < 4; ++i)
        im.getPixel((size_t)i) = Colour3f((float)i, 10.f * i, 100.f * i);
    return im;
}

// Capacity counts pixels and grows to the larger of the new need and twice the old capacity: 150
// pixels after 100 give 200, while 500 after 200 give 500. Shrinking keeps the memory.
TEST(Image, ResizeGrowthAndKeptContents)
{
    Image im(10, 10);
    EXPECT_EQ(im.capacity(), 100u);
    im.resize(15, 10);
    EXPECT_EQ(im.capacity(), 200u);
    EXPECT_EQ(im.numPixels(), 150u);
    im.resize(50, 10);
    EXPECT_EQ(im.capacity(), 500u);
    im.resize(2, 2);
    EXPECT_EQ(im.capacity(), 500u);
    EXPECT_EQ(im.dataSizeBytes(), 48u);

    Image same = twoByTwo();
    same.resize(2, 2);
    EXPECT_EQ(same.getPixel(1, 1), Colour3f(3, 30, 300));
}

TEST(Image, BilinearSamplingIsCornerAnchoredAndWraps)
{
    const Image im = twoByTwo();
    struct Case
    {
        float u, v, red;
    };
    // The fraction of u times the width gives the column, so u = 0.5 is exactly column 1. u = 0.75
    // gives 1.5, halfway between column 1 and the wrapped column 0, hence red 0.5. The weights are
    // 0, 0.5 or 1, which floats hold exactly, so the results can be compared without a tolerance.
    const Case cases[] = {
        {0.f, 0.f, 0.f},    {0.5f, 0.f, 1.f},   {0.25f, 0.f, 0.5f}, {0.75f, 0.f, 0.5f},
        {0.f, 0.5f, 2.f},   {0.f, 0.75f, 1.f},  {0.f, 0.25f, 1.f},  {0.f, 1.f, 0.f},
        {-1e-9f, 0.f, 0.f}, // fu rounds to 1: clamped to the last column with weight 1
        {1.5f, 0.f, 1.f},   {-0.5f, 0.5f, 3.f},
    };
    for (const Case& c : cases)
    {
        const Colour3f col = im.sampleColourBilinear(c.u, c.v);
        EXPECT_EQ(col.r, c.red) << c.u << " " << c.v;
        EXPECT_EQ(col.g, 10 * c.red) << c.u << " " << c.v;
        // Each channel of its own, not the grey mean.
        EXPECT_EQ(im.sampleChannelBilinear(0, c.u, c.v), c.red);
        EXPECT_EQ(im.sampleChannelBilinear(2, c.u, c.v), col.b);
    }
    // Infinite and NaN coordinates stay inside the image.
    for (float bad : {std::numeric_limits<float>::infinity(), std::nanf("")})
        (void)im.sampleColourBilinear(bad, bad);

    // Both start at 1 so that the zeros below prove they were written. Plain bilinear red at (0.3,
    // 0.3) would be 1.8, so the zero result shows that this call does not sample the pixels.
    float du = 1, dv = 1;
    EXPECT_EQ(im.sampleWithDerivatives(0.3f, 0.3f, du, dv), 0.f);
    EXPECT_EQ(du, 0.f);
    EXPECT_EQ(dv, 0.f);
    EXPECT_EQ(im.getPixelValue(1, 1, 2), 300.f);
    EXPECT_EQ(im.channelCount(), 3u);
    EXPECT_EQ(im.bytesPerPixel(), 12u);
    EXPECT_EQ(im.gamma(), 1.f);
    EXPECT_FALSE(im.hasAlpha());
}

TEST(Image, PixelOperations)
{
    Image im(1, 3);
    im.getPixel(0) = Colour3f(-0.5f, 1.5f, std::nanf(""));
    im.getPixel(1) = Colour3f(0.25f, 0.f, 1.f);
    im.getPixel(2) = Colour3f(4.f, 9.f, 0.5f);
    // NaN must survive the clamp, while finite values are pulled to the nearer bound.
    im.clampInPlace(0, 1);
    EXPECT_EQ(im.getPixel(0).r, 0.f);
    EXPECT_EQ(im.getPixel(0).g, 1.f);
    EXPECT_TRUE(std::isnan(im.getPixel(0).b));
    im.raiseToPower(0.5f);
    EXPECT_EQ(im.getPixel(1).r, 0.5f);

    // With one pixel the mean luminance is that pixel's own, so (2, 2, 2) is divided by 2 and
    // white stays as it is.
    Image one(1, 1);
    one.getPixel(0) = Colour3f(1, 1, 1);
    one.normaliseMeanLuminance();
    EXPECT_EQ(one.getPixel(0), Colour3f(1, 1, 1));
    one.getPixel(0) = Colour3f(2, 2, 2);
    one.normaliseMeanLuminance();
    EXPECT_EQ(one.getPixel(0), Colour3f(1, 1, 1));
    one.getPixel(0) = Colour3f(0, 0, 0);
    one.normaliseMeanLuminance(); // black stays black instead of NaN
    EXPECT_EQ(one.getPixel(0), Colour3f(0, 0, 0));

    Image sum = twoByTwo();
    sum.addImage(twoByTwo());
    EXPECT_EQ(sum.getPixel(1, 1), Colour3f(6, 60, 600));
    // The size mismatch must be found before any pixel is added; the next line checks that the sum
    // is unchanged.
    EXPECT_EQ(errorOf([&] { sum.addImage(Image(2, 1)); }), "Dimensions not the same");
    EXPECT_EQ(sum.getPixel(1, 1), Colour3f(6, 60, 600));

    Image dest(2, 2);
    // Gives the pixels that the blit must not touch a known value.
    dest.zero();
    // The offset (-1, 1) moves source column 0 to x = -1 and source row 1 to y = 2, both outside.
    // Source (1, 0) lands on (0, 1).
    twoByTwo().blitToImage(dest, 0, 0, 2, 2, -1, 1); // only column 1, row 0 lands
    EXPECT_EQ(dest.getPixel(0, 1), Colour3f(1, 10, 100));
    EXPECT_EQ(dest.getPixel(1, 1), Colour3f(0, 0, 0));
    EXPECT_EQ(dest.getPixel(0, 0), Colour3f(0, 0, 0));
}

TEST(Image, BitmapConversions)
{
    Image im(2, 1);
    im.getPixel(0) = Colour3f(1.f, 0.5f, 0.f);
    im.getPixel(1) = Colour3f(0.999f, 0.2f, 0.004f);
    Bitmap b;
    im.copyToBitmap(b);
    ASSERT_EQ(b.getDataSizeB(), 6u);
    // Values are scaled by 255 and truncated, not rounded: 0.5 gives 127.5 and becomes 127, and
    // 0.999 gives about 254.7 and becomes 254.
    const unsigned char expected[] = {255, 127, 0, 254, 51, 1};
    EXPECT_EQ(std::memcmp(b.getData(), expected, 6), 0);

    Bitmap b4(5, 5, 4, nullptr);
    // The fill must come before the copy, so that the 9 found later in the fourth byte proves the
    // copy writes only three bytes per pixel.
    std::memset(b4.getData(), 9, b4.getDataSizeB());
    im.copyRegionToBitmap(b4, 1, 0, 2, 1);
    EXPECT_EQ(b4.width(), 1u);
    EXPECT_EQ(b4.getBytesPP(), 4u);
    EXPECT_EQ(b4.getPixel(0, 0)[0], 254);
    EXPECT_EQ(b4.getPixel(0, 0)[3], 9); // fourth byte left

    Bitmap grey(1, 1, 1, nullptr);
    EXPECT_EQ(errorOf([&] { im.copyRegionToBitmap(grey, 0, 0, 1, 1); }), "BytesPP != 3");
    // The end coordinates are exclusive, and an empty region is refused too. For this 2 x 1 image
    // the list covers zero width, a negative start, x1 past the width, zero height and y1 past the
    // height.
    struct Region
    {
        int x0, y0, x1, y1;
    };
    for (const Region& r : {Region{0, 0, 0, 1}, Region{-1, 0, 1, 1}, Region{0, 0, 3, 1},
                            Region{0, 1, 1, 1}, Region{0, 0, 1, 2}})
        EXPECT_EQ(errorOf([&] { im.copyRegionToBitmap(b4, r.x0, r.y0, r.x1, r.y1); }),
                  "Region coordinates are invalid");
    // Still the size from the earlier copy, so the refused regions did not resize the target.
    EXPECT_EQ(b4.width(), 1u);

    const unsigned char rgb[] = {255, 0, 51};
    Image from;
    from.setFromBitmap(Bitmap(1, 1, 3, rgb), 1.f);
    // The expected value repeats the multiplication by 1/255, because 51 / 255 could differ in the
    // last bit and the comparison is exact.
    EXPECT_EQ(from.getPixel(0), Colour3f(1.f, 0.f, 51.f * (1.f / 255.f)));
    const unsigned char g[] = {255};
    // A one-byte pixel is spread over all three channels, and full white stays 1 whatever the
    // gamma.
    from.setFromBitmap(Bitmap(1, 1, 1, g), 2.2f);
    EXPECT_EQ(from.getPixel(0), Colour3f(1, 1, 1));
    EXPECT_EQ(errorOf([&] { from.setFromBitmap(Bitmap(1, 1, 4, nullptr), 1.f); }),
              "Image bytes per pixel must be 1 or 3.");
}

TEST(Image, DerivedMaps)
{
    Image im(400, 200);
    for (size_t y = 0; y < 200; ++y)
        for (size_t x = 0; x < 400; ++x)
            im.getPixel(x, y) = Colour3f((float)x, (float)y, 7.f);

    bool linear = false;
    // The width shrinks from 400 to 100 and the height follows to 50, a step of 4 source pixels.
    // Sampling starts at the corner, so row 49 reads 49 x 4 = 196 and column 10 reads 40;
    // averaging blocks of four would give 41.5 there.
    RefPtr<Map2D> small = im.downsizeToFloatMap(100, linear);
    EXPECT_TRUE(linear);
    ASSERT_EQ(small->width(), 100u);
    ASSERT_EQ(small->height(), 50u);
    EXPECT_EQ(small->channelCount(), 3u);
    EXPECT_EQ(small->getPixelValue(0, 0, 1), 0.f);
    EXPECT_NEAR(small->getPixelValue(0, 49, 1), 196.f, 1e-3f);
    EXPECT_NEAR(small->getPixelValue(10, 0, 0), 40.f, 1e-3f);
    EXPECT_EQ(small->getPixelValue(10, 20, 2), 7.f);

    RefPtr<Map2D> red = im.copyFirstChannel();
    EXPECT_EQ(red->channelCount(), 1u);
    EXPECT_EQ(red->getPixelValue(123, 45, 0), 123.f);
    EXPECT_EQ(im.copyFirstChannelLinear()->getPixelValue(7, 8, 0), 7.f);

    RefPtr<Image> copy = im.toImage();
    // The returned pointer is the only owner of the copy.
    EXPECT_EQ(copy->getRefCount(), 1);
    EXPECT_EQ(copy->getPixel(399, 199), Colour3f(399, 199, 7));

    // The grey map is one channel of (r + g + b) / 3, blurred: a constant grey
    // stays, a spike spreads.
    Image flat(30, 20);
    for (size_t i = 0; i < flat.numPixels(); ++i)
        flat.getPixel(i) = Colour3f(0.3f, 0.6f, 0.9f);
    // The spike sits far enough from the corner that pixel (0, 0) must keep the background grey
    // (0.3 + 0.6 + 0.9) / 3 = 0.6.
    flat.getPixel(15, 10) = Colour3f(30.f, 30.f, 30.f);
    TaskManager tm(2);
    // A null result is a valid answer here, so callers have to test for it.
    EXPECT_TRUE(im.resizeFiltered(10, 10, tm).isNull());
    RefPtr<Map2D> blurred = flat.makeBlurredGreyMap(tm);
    ASSERT_EQ(blurred->channelCount(), 1u);
    ASSERT_EQ(blurred->width(), 30u);
    EXPECT_NEAR(blurred->getPixelValue(0, 0, 0), 0.6f, 1e-5f);
    EXPECT_LT(blurred->getPixelValue(15, 10, 0), 30.f);
    EXPECT_GT(blurred->getPixelValue(16, 10, 0), 0.6f + 1e-3f);
}

TEST(Image, OversizedDimensionsAreRefused)
{
    EXPECT_EQ(errorOf([] { Image im(40000, 40000); }),
              "Image size '40000 x 40000 x 3' exceeds the limit of 4294967295 components");
    Image im = twoByTwo();
    // 30000 x 30000 x 3 is 2.7 billion components, which passes the component limit, but 10.8
    // billion bytes are 10.058 GB. The check must come before the dimensions change, as the next
    // two lines confirm.
    EXPECT_EQ(errorOf([&] { im.resize(30000, 30000); }),
              "Image size '30000 x 30000 x 3' needs 10.058 GB, more than the limit of 8.000 GB");
    EXPECT_EQ(im.width(), 2u);
    EXPECT_EQ(im.getPixel(1, 1), Colour3f(3, 30, 300));
}

//------------------------------------------------------------------------------
// Stream form

BufferInStream inStreamOf(const std::vector<unsigned char>& bytes)
{
    BufferInStream in;
    in.buf.resize(bytes.size());
    if (!bytes.empty())
        std::memcpy(in.buf.data(), bytes.data(), bytes.size());
    return in;
}

// Copies the bytes instead of converting the value. NaN never compares equal to itself, so its
// payload can only be checked as an integer.
uint32_t bits(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

float fromBits(uint32_t b)
{
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}

TEST(ImageStream, RoundTripIsBitExact)
{
    Image im(2, 1);
    // The pixels hold what a text or arithmetic round trip could lose: NaN payloads, negative
    // zero, infinity and the smallest subnormal.
    im.getPixel(0) = Colour3f(fromBits(0x7FC00001), -0.f, std::numeric_limits<float>::infinity());
    im.getPixel(1) = Colour3f(fromBits(0xFFA00000), fromBits(1), -1e30f);
    BufferOutStream out;
    im.writeToStream(out);
    ASSERT_EQ(out.buf.size(), 12u + 24u);
    // Version, width and height as 32-bit integers, followed by 12 bytes for each pixel.
    const uint32_t header[3] = {1, 2, 1};
    EXPECT_EQ(std::memcmp(out.buf.data(), header, 12), 0);

    BufferInStream in = inStreamOf(out.buf);
    Image back;
    back.readFromStream(in);
    EXPECT_TRUE(in.endOfStream());
    ASSERT_EQ(back.width(), 2u);
    ASSERT_EQ(back.height(), 1u);
    EXPECT_EQ(std::memcmp(back.getData(), im.getData(), 24), 0);
    EXPECT_EQ(bits(back.getPixel(0).r), 0x7FC00001u);

    Image empty;
    BufferOutStream out0;
    empty.writeToStream(out0);
    EXPECT_EQ(out0.buf.size(), 12u);
    BufferInStream in0 = inStreamOf(out0.buf);
    // Starts with four pixels to show that reading an empty record clears the old contents.
    Image back0 = twoByTwo();
    back0.readFromStream(in0);
    EXPECT_EQ(back0.width(), 0u);
    EXPECT_EQ(back0.numPixels(), 0u);
}

TEST(ImageStream, BadRecordsLeaveTheImageUnchanged)
{
    // Builds a 12-byte header followed by data_bytes zero bytes, whether or not that length
    // matches w and h.
    auto record = [](uint32_t version, uint32_t w, uint32_t h, size_t data_bytes)
    {
        std::vector<unsigned char> b(12 + data_bytes, 0);
        const uint32_t hdr[3] = {version, w, h};
        std::memcpy(b.data(), hdr, 12);
        return b;
    };
    struct Case
    {
        std::vector<unsigned char> bytes;
        const char* error;
    };
    // The version is checked first, then the size, then the data: the 65536 x 65536 record has no
    // pixel bytes at all and still reports its size. A 2 x 1 image needs 24 bytes, so 23 fall one
    // short, and the last record ends inside the width field.
    const Case cases[] = {
        {record(0, 2, 1, 24), "Unknown version 0, expected 1."},
        {record(4000000000u, 2, 1, 24), "Unknown version 4000000000, expected 1."},
        {record(1, 65536, 65536, 0),
         "Image size '65536 x 65536 x 3' exceeds the limit of 4294967295 components"},
        {record(1, 0xFFFFFFFF, 0xFFFFFFFF, 0),
         "Image size '4294967295 x 4294967295 x 3' exceeds the limit of 4294967295 components"},
        // A plausible header over a short stream: fails at the end of the data
        // without having taken the claimed 4 GB.
        {record(1, 20000, 20000, 100), "Read past end of buffer."},
        {record(1, 2, 1, 23), "Read past end of buffer."},
        {std::vector<unsigned char>{1, 0, 0, 0, 2, 0}, "Read past end of buffer."},
    };
    for (const Case& c : cases)
    {
        // A fresh image for each record, so that damage from one case cannot hide in the next.
        Image im = twoByTwo();
        BufferInStream in = inStreamOf(c.bytes);
        EXPECT_EQ(errorOf([&] { im.readFromStream(in); }), c.error);
        EXPECT_EQ(im.width(), 2u);
        EXPECT_EQ(im.getPixel(1, 1), Colour3f(3, 30, 300));
    }
}

} // namespace
