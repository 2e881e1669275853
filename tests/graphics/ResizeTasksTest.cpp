/*
 * Checks the float image resizes and the angular map conversion against independent calculations.
 * A ResizeCase and seeded random values go through ourResize, and the same input goes either to a
 * Python script by way of scratch files, compared within a tolerance, or to scalarResize, compared
 * bit for bit. The remaining tests cover worker counts, constant, empty and unsupported input, and
 * differing channel counts.
 */
#include "graphics/ResizeTasks.h"

#include "foundation/TaskManager.h"
#include "graphics/LightProbe.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{

const std::string kReference =
    "/usr/bin/python3 " VESTRA_SOURCE_DIR "/tests/graphics/resize_reference.py ";

enum class Kind
{
    Map,
    RGB,
    RGBA
};

// The scale is handed over separately and not derived from the sizes, which need not match it
// exactly: 7 x 3 at 0.43 is asked for as 3 x 1. For RGB and RGBA, channels is not read and the
// cases put 0.
struct ResizeCase
{
    const char* what;
    Kind kind;
    uint32_t channels; // for maps
    uint32_t sw, sh, dw, dh;
    float scale, B, C;
};

// A fixed seed repeats the same values on each run. The range reaches below 0 and above 1, so a
// resize that clamped its values would be noticed.
std::vector<float> randomValues(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-0.5f, 2.f);
    std::vector<float> v(n);
    for (float& x : v)
        x = dist(rng);
    return v;
}

// Runs our resize of a source with these values; returns the destination's
// first `channels` values of every pixel.
std::vector<float> ourResize(const ResizeCase& c, const std::vector<float>& src, TaskManager& tm)
{
    const size_t k = c.kind == Kind::Map ? c.channels : (c.kind == Kind::RGB ? 3 : 4);
    std::vector<float> out;
    if (c.kind == Kind::Map)
    {
        ImageMapFloat s(c.sw, c.sh, c.channels), d(c.dw, c.dh, c.channels);
        std::memcpy(s.getData(), src.data(), src.size() * 4);
        resizeImageMapFloat(s, d, tm, c.scale, c.B, c.C);
        out.assign(d.getData(), d.getData() + d.getDataSize());
    }
    else if (c.kind == Kind::RGB)
    {
        Image s(c.sw, c.sh), d(c.dw, c.dh);
        std::memcpy(s.getData(), src.data(), src.size() * 4);
        resizeImageRGB(s, d, tm, c.scale, c.B, c.C);
        out.assign(&d.getData()->r, &d.getData()->r + d.numPixels() * 3);
    }
    else
    {
        Image4f s(c.sw, c.sh), d(c.dw, c.dh);
        std::memcpy(s.getData(), src.data(), src.size() * 4);
        resizeImage4f(s, d, tm, c.scale, c.B, c.C);
        // Through the whole pixel array, not the first pixel's four-float member.
        const float* values = reinterpret_cast<const float*>(d.getData());
        out.assign(values, values + d.numPixels() * 4);
    }
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(out.size(), (size_t)c.dw * c.dh * k);
    return out;
}

std::vector<float> referenceResize(const ResizeCase& c, const std::vector<float>& src)
{
    const uint32_t k = c.kind == Kind::Map ? c.channels : (c.kind == Kind::RGB ? 3 : 4);
    ExternalTool::ScratchDir dir;
    // The request is a 32-byte header, made of five 32-bit integers (20 bytes) and three floats
    // (12 bytes), followed by the source values. The script has to read them in this order.
    std::vector<unsigned char> in(32 + src.size() * 4);
    const uint32_t ints[5] = {c.sw, c.sh, k, c.dw, c.dh};
    const float floats[3] = {c.scale, c.B, c.C};
    std::memcpy(in.data(), ints, 20);
    std::memcpy(in.data() + 20, floats, 12);
    std::memcpy(in.data() + 32, src.data(), src.size() * 4);
    const std::string in_path = dir.write("in.bin", in.data(), in.size());
    const std::string out_path = dir.file("out.bin");
    const ExternalTool::Result r =
        ExternalTool::run(kReference + "resize " + in_path + " " + out_path);
    EXPECT_EQ(r.exit_status, 0);
    const std::vector<uint8_t> bytes = ExternalTool::readBytes(out_path);
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

} // namespace

TEST(ResizeTasks, AgreeWithTheReferenceFormula)
{
    const ResizeCase cases[] = {
        // Scale 1 is a normalised 4 x 4 blend, not a copy.
        {"same size", Kind::RGBA, 0, 9, 7, 9, 7, 1.f, 1.f / 3, 1.f / 3},
        // R = 8, distances divided by 4.
        {"down by 4", Kind::RGB, 0, 32, 24, 8, 6, 0.25f, 1.f / 3, 1.f / 3},
        {"up by 2.5", Kind::Map, 2, 6, 5, 15, 12, 2.5f, 0.4f, 0.3f},
        {"down by 0.3", Kind::Map, 1, 20, 10, 6, 3, 0.3f, 0.33f, 0.33f},
        {"three channels", Kind::Map, 3, 11, 13, 5, 6, 0.45f, 1.f, 0.f},
        {"four channels", Kind::Map, 4, 8, 8, 4, 4, 0.5f, 0.333f, 0.333f},
        {"odd sizes", Kind::RGB, 0, 7, 3, 3, 1, 0.43f, 1.f / 3, 1.f / 3},
        {"one pixel", Kind::RGBA, 0, 1, 1, 3, 2, 3.f, 1.f / 3, 1.f / 3},
    };
    TaskManager tm(3);
    unsigned seed = 1;
    for (const ResizeCase& c : cases)
    {
        const size_t k = c.kind == Kind::Map ? c.channels : (c.kind == Kind::RGB ? 3 : 4);
        const std::vector<float> src = randomValues((size_t)c.sw * c.sh * k, seed++);
        const std::vector<float> ours = ourResize(c, src, tm);
        const std::vector<float> ref = referenceResize(c, src);
        ASSERT_EQ(ours.size(), ref.size()) << c.what;
        // The tolerance is absolute near 0 and grows with the value: 2e-5 at 0, 6e-5 at 2.
        for (size_t i = 0; i < ours.size(); ++i)
            ASSERT_NEAR(ours[i], ref[i], 2e-5f * (1 + std::fabs(ref[i]))) << c.what << " at " << i;
    }
}

namespace
{

// The resize written out as the plain single-precision formula: each tap's weight from the
// scalar cubic, the taps added row by row and, within a row, column by column.
float cubic(float t, float B, float C)
{
    // t is a distance, so it is not negative. Both pieces give B / 6 at t = 1 and the outer one
    // reaches 0 at t = 2, so the weight has no jump and taps 2 or more away add nothing.
    if (t < 1)
        return ((12 - 9 * B - 6 * C) * t * t * t + (-18 + 12 * B + 6 * C) * t * t + (6 - 2 * B)) *
               (1.f / 6);
    if (t < 2)
        return ((-B - 6 * C) * t * t * t + (6 * B + 30 * C) * t * t + (-12 * B - 48 * C) * t +
                (8 * B + 24 * C)) *
               (1.f / 6);
    return 0;
}

std::vector<float> scalarResize(const ResizeCase& c, const std::vector<float>& src)
{
    const int k = c.kind == Kind::Map ? (int)c.channels : (c.kind == Kind::RGB ? 3 : 4);
    // The ratio is the source distance between neighbouring destination pixels. The kernel is
    // stretched only when shrinking: scale 0.25 gives ratio 4, d = 4 and R = 8, while scale 4
    // gives ratio 0.25, d = 1 and R = 2.
    const float ratio = 1 / c.scale;
    const float d = std::max(1.f, ratio);
    const float ks = 1 / d;
    const int R = (int)std::ceil(2 * d);
    // The weights are summed once, for a position exactly on a source pixel, and that one sum
    // serves the whole image. Taps cut off at an edge are not made up for, so the weights there
    // need not add up to 1.
    float lattice = 0;
    for (int j = 1 - R; j <= R; ++j)
        for (int i = 1 - R; i <= R; ++i)
            lattice += cubic(std::sqrt((float)i * (float)i + (float)j * (float)j) * ks, c.B, c.C);
    const float normaliser = 1 / lattice;
    std::vector<float> out((size_t)c.dw * c.dh * k);
    for (int y = 0; y < (int)c.dh; ++y)
    {
        // Maps the centre of the destination to the centre of the source. For 35 rows reduced to 9
        // at scale 0.25, row 0 gives (0 - 4.5) x 4 + 17.5 = -0.5; floor makes that -1 where a
        // plain cast would give 0.
        const float v = ((float)y - (float)c.dh / 2) * ratio + (float)c.sh / 2;
        const int fv = (int)std::floor(v);
        for (int x = 0; x < (int)c.dw; ++x)
        {
            const float u = ((float)x - (float)c.dw / 2) * ratio + (float)c.sw / 2;
            const int fu = (int)std::floor(u);
            std::vector<float> sum(k, 0.f);
            // The window runs from fv - R + 1 to fv + R, cut to the source. With fv = -1 and R = 8
            // that leaves rows 0..7. An empty window leaves the sum at 0.
            for (int r = std::max(0, fv - R + 1); r < std::min(fv + R + 1, (int)c.sh); ++r)
                for (int col = std::max(0, fu - R + 1); col < std::min(fu + R + 1, (int)c.sw);
                     ++col)
                {
                    const float dx = (float)col - u, dy = (float)r - v;
                    const float w = cubic(std::sqrt(dx * dx + dy * dy) * ks, c.B, c.C);
                    for (int ch = 0; ch < k; ++ch)
                        sum[ch] += w * src[((size_t)r * c.sw + col) * k + ch];
                }
            // Multiplying by the reciprocal can differ from dividing in the last bit, and the
            // caller compares every bit.
            for (int ch = 0; ch < k; ++ch)
                out[((size_t)y * c.dw + x) * k + ch] = sum[ch] * normaliser;
        }
    }
    return out;
}

} // namespace

// The weights are computed several taps at a time; every value must still be the one the
// scalar formula gives, to the bit, whatever the row lengths left over.
TEST(ResizeTasks, AgreeBitForBitWithTheScalarFormula)
{
    // Uncut windows here are 16, 4, 14, 4, 10 and 4 taps wide, and the image edges cut them to
    // other lengths, so different remainders are left after whole groups of taps.
    const ResizeCase cases[] = {
        {"down by 4, RGBA", Kind::RGBA, 0, 61, 35, 15, 9, 0.25f, 0.333f, 0.333f},
        {"up by 4, RGBA", Kind::RGBA, 0, 15, 9, 60, 36, 4.f, 0.333f, 0.333f},
        {"down by 0.3, one channel", Kind::Map, 1, 43, 29, 13, 9, 0.3f, 0.33f, 0.33f},
        {"up by 2.5, two channels", Kind::Map, 2, 6, 5, 15, 12, 2.5f, 0.4f, 0.3f},
        {"down by 0.45, RGB", Kind::RGB, 0, 23, 17, 10, 8, 0.45f, 1.f, 0.f},
        {"one pixel", Kind::RGBA, 0, 1, 1, 3, 2, 3.f, 1.f / 3, 1.f / 3},
    };
    TaskManager tm(2);
    unsigned seed = 20;
    for (const ResizeCase& c : cases)
    {
        const size_t k = c.kind == Kind::Map ? c.channels : (c.kind == Kind::RGB ? 3 : 4);
        const std::vector<float> src = randomValues((size_t)c.sw * c.sh * k, seed++);
        const std::vector<float> ours = ourResize(c, src, tm);
        const std::vector<float> ref = scalarResize(c, src);
        ASSERT_EQ(ours.size(), ref.size()) << c.what;
        // Counted rather than asserted one by one, so a failure shows how many values are off. The
        // memcmp also tells 0 from -0, which == does not.
        size_t differing = 0;
        for (size_t i = 0; i < ours.size(); ++i)
            if (std::memcmp(&ours[i], &ref[i], 4) != 0)
                ++differing;
        EXPECT_EQ(differing, 0u) << c.what;
    }
}

TEST(ResizeTasks, ResultDoesNotDependOnTheWorkerCount)
{
    const ResizeCase c = {"", Kind::RGB, 0, 40, 30, 17, 13, 0.43f, 1.f / 3, 1.f / 3};
    const std::vector<float> src = randomValues(40 * 30 * 3, 99);
    // With 0 workers the resize still has to finish and give the same floats; the vectors are
    // compared exactly.
    TaskManager none(0), some(3), many(8);
    const std::vector<float> a = ourResize(c, src, none);
    EXPECT_EQ(ourResize(c, src, some), a);
    EXPECT_EQ(ourResize(c, src, many), a);
}

TEST(ResizeTasks, AConstantImageStaysNearlyConstantInside)
{
    // Normalised over the lattice: an interior pixel of a constant image keeps the
    // value at integer ratios.
    TaskManager tm(2);
    Image4f s(16, 16), d(8, 8);
    for (size_t i = 0; i < s.numPixels(); ++i)
        s.getPixel(i) = Vec4f(1, 2, 3, 4);
    resizeImage4f(s, d, tm, 0.5f, 1.f / 3, 1.f / 3);
    // Pixel (4, 4) maps to source (8, 8) exactly, and with R = 4 its taps 5..12 all lie inside the
    // source. Their offsets -3..4 are the ones the normaliser is summed over, so the weights add
    // up to 1 apart from rounding.
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(d.getPixel(4, 4)[k], (float)(k + 1), 1e-5f);
}

TEST(ResizeTasks, UnsupportedInputsLeaveTheDestinationUntouched)
{
    TaskManager tm(2);
    ImageMapFloat five(4, 4, 5), dest(2, 2, 5);
    std::fill(five.getData(), five.getData() + five.getDataSize(), 1.f);
    // The marker -7 is far from the source's 1, so a write would show.
    std::fill(dest.getData(), dest.getData() + dest.getDataSize(), -7.f);
    resizeImageMapFloat(five, dest, tm, 0.5f, 1.f / 3, 1.f / 3);
    for (size_t i = 0; i < dest.getDataSize(); ++i)
        ASSERT_EQ(dest.getData()[i], -7.f);

    ImageMapFloat one(4, 4, 1);
    std::fill(one.getData(), one.getData() + one.getDataSize(), 1.f);
    const float bad_scales[] = {0.f, -1.f, std::nanf(""), INFINITY};
    ImageMapFloat d1(2, 2, 1);
    for (float scale : bad_scales)
    {
        std::fill(d1.getData(), d1.getData() + d1.getDataSize(), -7.f);
        resizeImageMapFloat(one, d1, tm, scale, 1.f / 3, 1.f / 3);
        for (size_t i = 0; i < d1.getDataSize(); ++i)
            ASSERT_EQ(d1.getData()[i], -7.f) << scale;
    }
}

TEST(ResizeTasks, ADestinationWithFewerChannelsTakesOnlyThose)
{
    TaskManager tm(2);
    const std::vector<float> src = randomValues(6 * 6 * 3, 5);
    ImageMapFloat s3(6, 6, 3), d3(3, 3, 3), d1(3, 3, 1);
    std::memcpy(s3.getData(), src.data(), src.size() * 4);
    resizeImageMapFloat(s3, d3, tm, 0.5f, 1.f / 3, 1.f / 3);
    resizeImageMapFloat(s3, d1, tm, 0.5f, 1.f / 3, 1.f / 3);
    // d1 holds one float per pixel and d3 three, so i * 3 is the first channel of pixel i. The
    // match is exact: leaving out channels must not alter the one that remains.
    for (uint32_t i = 0; i < 9; ++i)
        EXPECT_EQ(d1.getData()[i], d3.getData()[i * 3]);
}

TEST(ResizeTasks, EmptyImages)
{
    TaskManager tm(2);
    Image empty, dest(3, 2);
    resizeImageRGB(empty, dest, tm, 1.f, 1.f / 3, 1.f / 3);
    for (size_t i = 0; i < dest.numPixels(); ++i)
        EXPECT_EQ(dest.getPixel(i).g, 0.f); // no source pixel in reach
    Image src(4, 4), none;
    src.zero();
    resizeImageRGB(src, none, tm, 0.5f, 1.f / 3, 1.f / 3);
    EXPECT_EQ(none.numPixels(), 0u);
}

TEST(AngularMap, AgreesWithTheReferenceAndLooksUpTheProbeCentreAtTheTop)
{
    const uint32_t W = 24, H = 16;
    const std::vector<float> values = randomValues(W * H * 3, 77);
    Image probe(W, H);
    std::memcpy(probe.getData(), values.data(), values.size() * 4);
    const RefPtr<Image> ours = angularMapToLatLong(probe);
    ASSERT_EQ(ours->width(), W);
    ASSERT_EQ(ours->height(), H);

    // Row 0 has theta = 0, where sin(theta) is 0 and phi drops out, so the whole row looks up one
    // point of the probe.
    const Colour3f top = probe.sampleColourBilinear(0.5f, 0.25f);
    for (uint32_t x = 0; x < W; ++x)
    {
        EXPECT_NEAR(ours->getPixel(x, 0).r, top.r, 1e-6f);
        EXPECT_NEAR(ours->getPixel(x, 0).b, top.b, 1e-6f);
    }

    ExternalTool::ScratchDir dir;
    std::vector<unsigned char> in(8 + values.size() * 4);
    const uint32_t dims[2] = {W, H};
    std::memcpy(in.data(), dims, 8);
    std::memcpy(in.data() + 8, values.data(), values.size() * 4);
    const std::string in_path = dir.write("probe.bin", in.data(), in.size());
    const std::string out_path = dir.file("latlong.bin");
    ASSERT_EQ(ExternalTool::run(kReference + "angular " + in_path + " " + out_path).exit_status, 0);
    const std::vector<uint8_t> bytes = ExternalTool::readBytes(out_path);
    ASSERT_EQ(bytes.size(), (size_t)W * H * 12);
    std::vector<float> ref(W * H * 3);
    std::memcpy(ref.data(), bytes.data(), bytes.size());
    // Straight along -z or +z (theta = pi / 2, phi = -pi / 2 or -3 pi / 2) rho is
    // rounding noise in either precision, and so is where the lookup lands; those
    // two pixels are left out.
    size_t compared = 0;
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x)
        {
            // On this 24 x 16 grid the two directions are pixels (6, 8) and (18, 8). Their nearest
            // neighbours already give a length of about 0.2, so the threshold removes nothing
            // else.
            const double theta = y * M_PI / H, phi = -2 * M_PI * x / W;
            const double dx = std::cos(phi) * std::sin(theta), dy = std::cos(theta);
            if (std::sqrt(dx * dx + dy * dy) < 1e-4)
                continue;
            ++compared;
            for (int c = 0; c < 3; ++c)
                ASSERT_NEAR((&ours->getPixel(x, y).r)[c], ref[(y * W + x) * 3 + c], 1e-3f)
                    << x << "," << y;
        }
    // Keeps the skip above from quietly growing: 384 - 2 = 382 pixels must have been compared.
    EXPECT_EQ(compared, (size_t)W * H - 2); // -z and +z
}

TEST(AngularMap, EmptyProbe)
{
    const Image empty;
    EXPECT_EQ(angularMapToLatLong(empty)->numPixels(), 0u);
}
