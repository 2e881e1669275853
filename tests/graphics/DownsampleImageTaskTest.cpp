/*
 * Tests shrinking an image by a whole factor with a filter kernel: output size, border cropping,
 * taps outside the source, clamping, and equal results for different worker counts. Where a real
 * filter is used, buildDownsampleFilterKernel supplies the weights and downsampleKernelWidth the
 * width; both must come from the same filter and factor, since the width determines how many
 * weights belong to a window. The last test hands the same image and parameters to a numpy script
 * and compares weights and pixels within small tolerances.
 */
#include "graphics/DownsampleImageTask.h"

#include "foundation/TaskManager.h"
#include "graphics/FilterFunction.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{

// All four components get v, so with weights that sum to 1 an interior result must be v again.
Image4f filledImage(size_t w, size_t h, float v)
{
    Image4f im(w, h);
    for (size_t i = 0; i < im.numPixels(); ++i)
        im.getPixel(i) = Vec4f(v, v, v, v);
    return im;
}

TEST(DownsampleImage, DestinationSizeAndCroppingCopy)
{
    TaskManager tm(3);
    Image4f src(10, 10);
    // Each pixel holds its own coordinates, so a copied pixel shows where it came from.
    for (size_t y = 0; y < 10; ++y)
        for (size_t x = 0; x < 10; ++x)
            src.getPixel(x, y) = Vec4f((float)x, (float)y, 0.5f, 0.25f);

    Image4f dst;
    const std::vector<float> one(1, 1.f);
    // Each side becomes 10 / 2 - 2 * 1 = 3: the border is counted in destination pixels.
    downsampleImage(2, 1, 2, one, src, dst, 100.f, tm);
    EXPECT_EQ(dst.width(), 3u);
    EXPECT_EQ(dst.height(), 3u);

    // s = 1 with a single tap of weight 1 (k = 2, so r = 0) crops by b.
    downsampleImage(1, 2, 2, one, src, dst, 100.f, tm);
    // 6 is 10 / 1 - 2 * 2, and destination (0, 0) comes from source (2, 2).
    ASSERT_EQ(dst.width(), 6u);
    ASSERT_EQ(dst.height(), 6u);
    for (size_t y = 0; y < 6; ++y)
        for (size_t x = 0; x < 6; ++x)
        {
            EXPECT_EQ(dst.getPixel(x, y).x[0], (float)(x + 2));
            EXPECT_EQ(dst.getPixel(x, y).x[1], (float)(y + 2));
            EXPECT_EQ(dst.getPixel(x, y).x[3], 0.25f);
        }

    // A kernel width below 2 gives an empty window: zeros.
    downsampleImage(2, 0, 1, one, src, dst, 100.f, tm);
    ASSERT_EQ(dst.width(), 5u);
    for (size_t i = 0; i < dst.numPixels(); ++i)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(dst.getPixel(i).x[c], 0.f);

    // A border wider than the image leaves nothing, rather than a negative size.
    downsampleImage(2, 3, 2, one, src, dst, 100.f, tm);
    // 10 / 2 - 2 * 3 is -1, which would turn into a huge number as an unsigned size.
    EXPECT_EQ(dst.width(), 0u);
    EXPECT_EQ(dst.height(), 0u);
}

TEST(DownsampleImage, EdgesDropTapsAndClampingHandlesNaN)
{
    TaskManager tm(4);
    std::vector<float> k;
    // B = 1, C = 0 has no negative lobes, so dropped taps can only darken.
    const MitchellNetravaliFilterFunction mn(1.0, 0.0, 1.6);
    buildDownsampleFilterKernel(mn, 2, k);
    // By the formula in the numpy script this is 2 * ceil(2 * 1.6) = 8, which means 7 taps a side
    // and a reach of 3 pixels from the centre.
    const int kw = downsampleKernelWidth(mn, 2);

    Image4f src = filledImage(40, 30, 0.5f);
    Image4f dst;
    downsampleImage(2, 0, kw, k, src, dst, 1.f, tm);
    ASSERT_EQ(dst.width(), 20u);
    ASSERT_EQ(dst.height(), 15u);
    // (10, 7) is centred on source (21, 15), so its window, columns 18 to 24 and rows 12 to 18,
    // lies inside the image. (0, 0) is centred on (1, 1) and reaches to -2; the weights aren't
    // rescaled for the lost taps, so the result is darker.
    EXPECT_NEAR(dst.getPixel(10, 7).x[0], 0.5f, 1e-6f); // interior: the full kernel
    EXPECT_LT(dst.getPixel(0, 0).x[0], 0.5f - 1e-3f);   // corner: taps dropped

    // m = 1 clamps every component to [0, 1]; a NaN in the window gives 1.
    src = filledImage(40, 30, 3.f);
    // Both changed pixels lie in the window of destination (10, 7). The NaN touches only component
    // 0, while -5 and -1000 pull component 1 below zero against the surrounding 3.
    src.getPixel(20, 14) = Vec4f(std::nanf(""), -5.f, 0.f, 0.f);
    src.getPixel(20, 15) = Vec4f(0.f, -1000.f, 0.f, 0.f);
    downsampleImage(2, 0, kw, k, src, dst, 1.f, tm);
    EXPECT_EQ(dst.getPixel(10, 7).x[0], 1.f);
    // Comparisons with NaN are false, so these bounds also catch a NaN that got through.
    for (size_t i = 0; i < dst.numPixels(); ++i)
        for (int c = 0; c < 4; ++c)
        {
            EXPECT_GE(dst.getPixel(i).x[c], 0.f);
            EXPECT_LE(dst.getPixel(i).x[c], 1.f);
        }
    EXPECT_EQ(dst.getPixel(10, 7).x[1], 0.f); // negative sum clamped to 0

    // m = infinity: a NaN sum gives infinity.
    downsampleImage(2, 0, kw, k, src, dst, std::numeric_limits<float>::infinity(), tm);
    EXPECT_EQ(dst.getPixel(10, 7).x[0], std::numeric_limits<float>::infinity());
}

TEST(DownsampleImage, SameResultForAnyWorkerCount)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(0.f, 1.f);
    // Neither side is a multiple of 3: the destination is 12 - 2 = 10 by 9 - 2 = 7 pixels, so 20
    // workers outnumber its rows.
    Image4f src(37, 29);
    for (size_t i = 0; i < src.numPixels(); ++i)
        src.getPixel(i) = Vec4f(dist(rng), dist(rng), dist(rng), dist(rng));
    std::vector<float> k;
    const SharpFilterFunction sharp;
    buildDownsampleFilterKernel(sharp, 3, k);

    Image4f reference;
    {
        TaskManager tm(0);
        downsampleImage(3, 1, downsampleKernelWidth(sharp, 3), k, src, reference, 1.f, tm);
    }
    for (size_t workers : {1, 3, 8, 20})
    {
        TaskManager tm(workers);
        Image4f dst;
        downsampleImage(3, 1, downsampleKernelWidth(sharp, 3), k, src, dst, 1.f, tm);
        ASSERT_EQ(dst.numPixels(), reference.numPixels());
        // Bit equality, with 16 bytes for the four floats of a pixel. Floating-point sums depend
        // on their order, so splitting the work must not change the order of additions within a
        // pixel.
        EXPECT_EQ(std::memcmp(dst.getData(), reference.getData(), dst.numPixels() * 16), 0)
            << workers;
    }
}

// An independent reference: numpy builds the Mitchell-Netravali weight table from
// the published cubic and downsamples with plain array slicing.
const char* kNumpyScript = R"PY(
import sys, numpy as np
def mn(B, C, d):
    d = np.abs(d)
    inner = ((12-9*B-6*C)*d**3 + (-18+12*B+6*C)*d**2 + (6-2*B)) / 6
    outer = ((-B-6*C)*d**3 + (6*B+30*C)*d**2 + (-12*B-48*C)*d + (8*B+24*C)) / 6
    return np.where(d < 1, inner, np.where(d < 2, outer, 0.0))
data = open(sys.argv[1], 'rb').read()
hdr = np.frombuffer(data[:40], dtype='<f8', count=5)
B, C, radius, s, b = hdr
s = int(s); b = int(b)
dims = np.frombuffer(data[40:56], dtype='<i8', count=2)
W, H = int(dims[0]), int(dims[1])
m = np.frombuffer(data[56:60], dtype='<f4')[0]
src = np.frombuffer(data[60:60 + W*H*16], dtype='<f4').reshape(H, W, 4).astype(np.float64)
w = s * int(np.ceil(2 * radius)); h = w // 2; n = 2*h - 1; r = w // 2 - 1
f = s * radius
o = np.arange(1 - h, h)
ox, oy = np.meshgrid(o, o)
vals = mn(B, C, 2 * np.sqrt((ox/f)**2 + (oy/f)**2))
kern = (vals / vals.sum()).astype(np.float32)
dw = W // s - 2*b; dh = H // s - 2*b
pad = np.zeros((H + 2*r, W + 2*r, 4))
pad[r:r+H, r:r+W] = src
out = np.zeros((dh, dw, 4))
k64 = kern.astype(np.float64)
for y in range(dh):
    cy = s*(b + y) + s//2
    for x in range(dw):
        cx = s*(b + x) + s//2
        win = pad[cy:cy + 2*r + 1, cx:cx + 2*r + 1]
        out[y, x] = (win * k64[:, :, None]).sum(axis=(0, 1))
out = np.maximum(np.minimum(out, m), 0)
open(sys.argv[2], 'wb').write(kern.tobytes() + out.astype('<f4').tobytes())
)PY";

// Parameters of one run, given both to the script and to the C++ code; w and h are the source
// size.
struct NumpyCase
{
    double B, C, radius;
    int s, b, w, h;
    float m;
};

TEST(DownsampleImage, AgreesWithNumpyReference)
{
    // The second, fourth and fifth cases have a side that s doesn't divide, so a remainder is
    // dropped. In the third, s = 1 and radius 1 give width 2 and thus a single tap; in the fourth,
    // 3 * ceil(4) = 12 gives 11 taps a side.
    const NumpyCase cases[] = {
        {1.0 / 3, 1.0 / 3, 1.6, 2, 0, 14, 10, 1.f}, {1.0, 0.0, 1.6, 2, 1, 17, 12, 1.f},
        {0.2, 0.4, 1.0, 1, 0, 7, 5, 1.f},           {1.0 / 3, 1.0 / 3, 2.0, 3, 1, 23, 19, 2.f},
        {0.5, 0.25, 1.3, 4, 0, 21, 16, 1.f},
    };
    ExternalTool::ScratchDir dir;
    std::mt19937 rng(42);
    // Inputs up to 1.2 can exceed m = 1, so the upper clamp takes part too.
    std::uniform_real_distribution<float> dist(0.f, 1.2f);
    TaskManager tm(4);
    int index = 0;
    for (const NumpyCase& c : cases)
    {
        SCOPED_TRACE(index);
        Image4f src((size_t)c.w, (size_t)c.h);
        for (size_t i = 0; i < src.numPixels(); ++i)
            src.getPixel(i) = Vec4f(dist(rng), dist(rng), dist(rng), dist(rng));

        std::string blob;
        // The script slices by fixed offsets: five doubles in bytes 0 to 39, two int64 values up
        // to 55, m at 56 and pixels from 60. Appending the parts one by one avoids the padding a
        // struct would add after m.
        const double hdr[5] = {c.B, c.C, c.radius, (double)c.s, (double)c.b};
        const int64_t dims[2] = {c.w, c.h};
        blob.append(reinterpret_cast<const char*>(hdr), sizeof(hdr));
        blob.append(reinterpret_cast<const char*>(dims), sizeof(dims));
        blob.append(reinterpret_cast<const char*>(&c.m), 4);
        blob.append(reinterpret_cast<const char*>(src.getData()), src.numPixels() * 16);
        const std::string in = dir.write("in" + std::to_string(index) + ".bin", blob);
        const std::string out = dir.file("out" + std::to_string(index) + ".bin");
        const std::string script = dir.write("ref.py", kNumpyScript);
        ASSERT_EQ(
            ExternalTool::run("/usr/bin/python3 " + script + " " + in + " " + out).exit_status, 0);

        const MitchellNetravaliFilterFunction filter(c.B, c.C, c.radius);
        std::vector<float> k;
        buildDownsampleFilterKernel(filter, c.s, k);
        const int kw = downsampleKernelWidth(filter, c.s);
        // Taps per side, the same n as in the script: a kw of 8 gives 7.
        const int n = 2 * (kw / 2) - 1;
        Image4f dst;
        downsampleImage(c.s, c.b, kw, k, src, dst, c.m, tm);

        std::ifstream f(out, std::ios::binary);
        // The script writes its n * n weights first, then four floats for each destination pixel.
        std::vector<float> expected((size_t)n * n + dst.numPixels() * 4);
        f.read(reinterpret_cast<char*>(expected.data()), (std::streamsize)(expected.size() * 4));
        ASSERT_TRUE(f) << "reference output has another size";
        for (int i = 0; i < n * n; ++i)
            EXPECT_NEAR(k[i], expected[i], 1e-7) << "weight " << i;
        // Reads the pixels as one flat run of floats, in the row order the script writes.
        const float* ours = &dst.getData()->x[0];
        // The reference sums in double before storing floats, so the last digits may differ.
        for (size_t i = 0; i < dst.numPixels() * 4; ++i)
            EXPECT_NEAR(ours[i], expected[(size_t)n * n + i], 1e-6) << "component " << i;
        ++index;
    }
}

} // namespace
