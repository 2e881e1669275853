/*
 * Pins down how the plain pixel buffers grow, copy, clip and refuse oversized dimensions. Several
 * Image4f tests take their source from coordImage, where a pixel's value is its own position, so a
 * misplaced copy shows up as wrong coordinates. Refused input goes through errorOf, which turns
 * the exception into text that can be compared exactly. Expected capacities follow one growth
 * rule, the larger of the needed amount and twice the old capacity.
 */
#include "graphics/Array2D.h"
#include "graphics/Bitmap.h"
#include "graphics/Image4f.h"
#include "graphics/ImageMap.h"

#include "foundation/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{

// Catches Vestra::Exception; an unrelated exception type passes through and fails the calling
// test. A normal return gives "no error", so comparing with an expected message also detects a
// missing throw.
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

Image4f coordImage(size_t w, size_t h)
{
    Image4f im(w, h);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x)
            im.getPixel(x, y) = Vec4f((float)x, (float)y, 1.f, 2.f);
    return im;
}

TEST(Image4f, ResizeKeepsTheTopLeftOverlap)
{
    Image4f im = coordImage(4, 4);
    // Narrower and taller at once: only columns 0..1 of rows 0..3 exist in both shapes. The
    // contents of the new rows 4 and 5 are not checked.
    im.resize(2, 6);
    ASSERT_EQ(im.width(), 2u);
    ASSERT_EQ(im.height(), 6u);
    ASSERT_EQ(im.numPixels(), 12u);
    for (size_t y = 0; y < 4; ++y)
        for (size_t x = 0; x < 2; ++x)
        {
            EXPECT_EQ(im.getPixel(x, y).x[0], (float)x);
            EXPECT_EQ(im.getPixel(x, y).x[1], (float)y);
        }

    // Growth of an empty image: max(needed, 2 x capacity).
    Image4f e;
    EXPECT_EQ(e.numPixels(), 0u);
    e.resize(3, 3);
    EXPECT_EQ(e.capacity(), 9u);

    // resizeNoCopy grows to max(needed, 2 x capacity) and otherwise reuses.
    Image4f n(10, 10);
    // 110 pixels are needed and 2 x 100 is larger, so the capacity is 200. The 25 pixels fit in
    // that; 900 exceeds 2 x 200 and is taken exactly.
    n.resizeNoCopy(11, 10);
    EXPECT_EQ(n.capacity(), 200u);
    n.resizeNoCopy(5, 5);
    EXPECT_EQ(n.capacity(), 200u);
    EXPECT_EQ(n.numPixels(), 25u);
    n.resizeNoCopy(30, 30);
    EXPECT_EQ(n.capacity(), 900u);
}

TEST(Image4f, AssignmentReusesStorage)
{
    Image4f big(10, 10);
    // 6 pixels fit in the 100 already held, so the assignment must keep the same block. The
    // address is taken beforehand to prove it.
    const Vec4f* block = big.getData();
    big = coordImage(3, 2);
    EXPECT_EQ(big.getData(), block);
    EXPECT_EQ(big.width(), 3u);
    EXPECT_EQ(big.getPixel(2, 1).x[0], 2.f);
    Image4f small(1, 1);
    small = coordImage(5, 5);
    EXPECT_EQ(small.capacity(), 25u);
    EXPECT_EQ(small.getPixel(4, 3).x[1], 3.f);
    Image4f& same = small; // hides the self-assignment from -Wself-assign
    small = same;
    EXPECT_EQ(small.getPixel(4, 3).x[1], 3.f);
}

TEST(Image4f, AddSubtractAndBlitClipToTheImage)
{
    Image4f target(3, 3);
    target.zero();
    const Image4f src = coordImage(6, 5); // larger than the target
    // Target (x, y) receives half of source (x + 2, y + 1). The negative offset cuts the source's
    // left and top, its larger size the right and bottom. Component 3 becomes 0.5 x 2 = 1.
    target.addImage(src, -2, -1, 0.5f);
    for (size_t y = 0; y < 3; ++y)
        for (size_t x = 0; x < 3; ++x)
        {
            EXPECT_EQ(target.getPixel(x, y).x[0], 0.5f * (float)(x + 2));
            EXPECT_EQ(target.getPixel(x, y).x[1], 0.5f * (float)(y + 1));
            EXPECT_EQ(target.getPixel(x, y).x[3], 1.f);
        }
    target.subtractImage(src, 1, 2); // only source pixels x < 2, y < 1 land inside
    EXPECT_EQ(target.getPixel(0, 0).x[0], 1.f);
    EXPECT_EQ(target.getPixel(1, 2).x[0], 1.5f); // minus source (0, 0): x = 0
    EXPECT_EQ(target.getPixel(2, 2).x[0], 1.f);  // minus source (1, 0): 2 - 1
    EXPECT_EQ(target.getPixel(2, 2).x[3], -1.f); // 1 - 2

    Image4f dest(4, 4);
    dest.zero();
    // Region column 1 would land at x = -1 and is dropped, so columns 2 and 3 arrive at x = 0 and
    // 1, and rows 1 and 2 at y = 2 and 3.
    src.blitToImage(1, 1, 4, 3, dest, -1, 2); // region columns 1..3, rows 1..2
    EXPECT_EQ(dest.getPixel(0, 2).x[0], 2.f); // source (2, 1)
    EXPECT_EQ(dest.getPixel(0, 2).x[1], 1.f);
    EXPECT_EQ(dest.getPixel(1, 3).x[0], 3.f); // source (3, 2)
    EXPECT_EQ(dest.getPixel(2, 2).x[3], 0.f); // untouched
}

TEST(Image4f, SetFromBitmap)
{
    const unsigned char grey[] = {0, 255};
    const unsigned char rgba[] = {255, 0, 51, 255, 0, 0, 0, 0};
    Image4f im;
    im.setFromBitmap(Bitmap(2, 1, 1, grey), 2.2f);
    EXPECT_EQ(im.getPixel(1, 0).x[0], 1.f);
    EXPECT_EQ(im.getPixel(1, 0).x[2], 1.f);
    EXPECT_EQ(im.getPixel(0, 0).x[3], 1.f);
    im.setFromBitmap(Bitmap(2, 1, 4, rgba), 1.f);
    // Written as a product with 1 / 255 because the comparison is exact and a division could round
    // differently.
    EXPECT_EQ(im.getPixel(0, 0).x[2], 51.f * (1.f / 255.f));
    EXPECT_EQ(im.getPixel(1, 0).x[3], 0.f); // alpha converted too
    EXPECT_EQ(im.getPixel(0, 0).x[3], 1.f);

    const unsigned char two[] = {1, 2};
    EXPECT_EQ(errorOf([&] { im.setFromBitmap(Bitmap(1, 1, 2, two), 1.f); }),
              "Image bytes per pixel must be 1, 3, or 4.");
    EXPECT_EQ(im.width(), 2u); // unchanged
}

TEST(Bitmap, ResizeAndBlit)
{
    Bitmap b;
    EXPECT_EQ(b.getBytesPP(), 3u);
    const unsigned char px[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    Bitmap src(2, 2, 3, px);
    EXPECT_EQ(src.getPixel(1, 1)[2], 12);

    // Growth copies the bytes as a flat sequence.
    src.resize(3, 2, 3);
    EXPECT_EQ(src.capacityB(), 24u);
    // Byte 11 was the last channel of pixel (1, 1). With rows now 3 pixels wide, the same index
    // belongs to pixel (0, 1), so the picture is not kept in place as Image4f::resize keeps it.
    EXPECT_EQ(src.getData()[11], 12);
    src.resize(2, 2, 3);
    Bitmap r(2, 2, 3, px);
    r.resizeNoCopy(4, 4, 3);
    EXPECT_EQ(r.capacityB(), 48u);

    Bitmap dest(3, 3, 4, nullptr);
    for (size_t i = 0; i < dest.getDataSizeB(); ++i)
        dest.getData()[i] = 0;
    Bitmap src2(2, 2, 3, px);
    // Negative x0: destination offset counts from max(x0, 0).
    src2.blitToBitmap(-5, 0, 2, 2, dest, 2, 1);
    EXPECT_EQ(dest.getPixel(2, 1)[0], 1);
    EXPECT_EQ(dest.getPixel(2, 1)[3], 255);
    EXPECT_EQ(dest.getPixel(2, 2)[2], 9);
    EXPECT_EQ(dest.getPixel(1, 1)[3], 0); // not touched
    // Pixel (1, y) falls outside the destination: skipped.
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(dest.getPixel(0, i)[3], 0);
}

TEST(Array2D, ResizeKeepsTheOverlap)
{
    Array2D<float> a(3, 2);
    EXPECT_EQ(a.elem(2, 1), 0.f);
    for (size_t y = 0; y < 2; ++y)
        for (size_t x = 0; x < 3; ++x)
            a.elem(x, y) = (float)(10 * y + x);
    // Both shapes hold 6 elements but the row length changes, so keeping (1, 1) means moving it in
    // storage.
    a.resize(2, 3);
    EXPECT_EQ(a.elem(1, 0), 1.f);
    EXPECT_EQ(a.elem(1, 1), 11.f);
    EXPECT_EQ(a.numElements(), 6u);
}

TEST(PlainBuffers, OversizedDimensionsAreRefusedBeforeAllocation)
{
    EXPECT_EQ(errorOf([] { Image4f im(70000, 70000); }),
              "Image size '70000 x 70000 x 4' exceeds the limit of 4294967295 components");
    // 3.2e9 components pass the first limit, but at 4 bytes each they take 12.8e9 bytes, which is
    // 11.921 in units of 2^30.
    EXPECT_EQ(errorOf([] { Image4f im(40000, 20000); }),
              "Image size '40000 x 20000 x 4' needs 11.921 GB, more than the limit of 8.000 GB");
    EXPECT_EQ(errorOf(
                  []
                  {
                      Image4f im(2, 2);
                      // 2^33 x 2^33 wraps to 0 in 64 bits, so a plain product would look small
                      // enough; the error must still come.
                      im.resize(1ull << 33, 1ull << 33);
                  }),
              "Image size '8589934592 x 8589934592 x 4' exceeds the limit of 4294967295 "
              "components");
    EXPECT_EQ(errorOf([] { Bitmap b(100000, 100000, 4, nullptr); }),
              "Image size '100000 x 100000 x 4' exceeds the limit of 4294967295 components");
    EXPECT_EQ(errorOf(
                  []
                  {
                      Bitmap b;
                      // 65536 x 65536 is 2^32, exactly one more than the limit.
                      b.resizeNoCopy(65536, 65536, 1);
                  }),
              "Image size '65536 x 65536 x 1' exceeds the limit of 4294967295 components");
    EXPECT_EQ(errorOf([] { Array2D<float> a(1ull << 32, 1); }),
              "Image size '4294967296 x 1 x 1' exceeds the limit of 4294967295 components");
    // A refused resize leaves the buffer as it was.
    Image4f im = coordImage(2, 2);
    errorOf([&] { im.resize(1ull << 40, 1); });
    EXPECT_EQ(im.width(), 2u);
    EXPECT_EQ(im.getPixel(1, 1).x[0], 1.f);
}

} // namespace

TEST(PlainBuffers, BitmapSetFromImageMapCopiesSizeChannelsAndBytes)
{
    for (unsigned int channels = 1; channels <= 4; ++channels)
    {
        ImageMapUInt8 map(3, 2, channels);
        // 17 is odd, so the values of up to 24 bytes all differ even after wrapping to 8 bits, and
        // a swapped byte shows.
        for (size_t i = 0; i < 3 * 2 * channels; ++i)
            map.getData()[i] = (unsigned char)(17 * i + channels);
        Bitmap bitmap(5, 5, 3, nullptr);
        bitmap.setFromImageMap(map);
        ASSERT_EQ(bitmap.width(), 3u);
        ASSERT_EQ(bitmap.height(), 2u);
        ASSERT_EQ(bitmap.getBytesPP(), channels);
        ASSERT_EQ(bitmap.getDataSizeB(), 3u * 2u * channels);
        EXPECT_EQ(std::memcmp(bitmap.getData(), map.getData(), bitmap.getDataSizeB()), 0);
    }
    Bitmap bitmap(2, 2, 4, nullptr);
    bitmap.setFromImageMap(ImageMapUInt8(0, 0, 3));
    EXPECT_EQ(bitmap.getDataSizeB(), 0u);
}
