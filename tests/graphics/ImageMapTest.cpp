/*
 * Tests ImageMap for its four component types (8-bit, 16-bit, half and float) on sampling,
 * derivatives, resizing, blurring, thumbnails, channel copies and size limits. Small maps with
 * values worked out by hand pin exact results, and the typed tests repeat a check for each
 * component type. For random maps, Reference packs the inputs into one file, runs a numpy script
 * and returns its answers, which are matched with the C++ results purely by position. Raw numbers
 * here are components as stored; integer maps multiply them by kRawScale when read as floats.
 */
#include "graphics/ImageMap.h"

#include "foundation/Exception.h"
#include "foundation/TaskManager.h"
#include "graphics/GaussianBlurMap.h"
#include "graphics/Image.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{

// Goes through float because a half is built from one. The result is exact for the small integers
// used here: float holds every integer up to 2^24, half up to 2048, and 8-bit maps need values of
// at most 255.
template <class Map> typename Map::Value fromRaw(double raw)
{
    return (typename Map::Value)(float)raw;
}

// A map whose components are the given raw numbers (integers as stored,
// floating-point values converted), row by row.
template <class Map>
RefPtr<Map> makeMap(uint32_t w, uint32_t h, uint32_t c, const std::vector<double>& raw)
{
    RefPtr<Map> m(new Map(w, h, c));
    // raw must hold w * h * c numbers, with the channels of a pixel side by side.
    EXPECT_EQ(raw.size(), m->getDataSize());
    for (size_t i = 0; i < raw.size(); ++i)
        m->getData()[i] = fromRaw<Map>(raw[i]);
    return m;
}

// Raw numbers that every component type holds exactly.
std::vector<double> randomRaw(size_t n, unsigned seed, double max_value)
{
    std::mt19937 rng(seed);
    // Both ends are included, so max_value itself can occur.
    std::uniform_int_distribution<int> d(0, (int)max_value);
    std::vector<double> v(n);
    for (double& x : v)
        x = d(rng);
    return v;
}

// Values from 0 up to but not including 1. The seed is fixed by the caller, so a failing case can
// be run again with the same numbers.
std::vector<float> randomFloats(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(0.f, 1.f);
    std::vector<float> v(n);
    for (float& x : v)
        x = d(rng);
    return v;
}

// Copies the floats bit for bit. The length is taken from v, so v must hold w * h * c values and
// no more.
RefPtr<ImageMapFloat> makeFloatMap(uint32_t w, uint32_t h, uint32_t c, const std::vector<float>& v)
{
    RefPtr<ImageMapFloat> m(new ImageMapFloat(w, h, c));
    std::memcpy(m->getData(), v.data(), v.size() * sizeof(float));
    return m;
}

// Returns the message of a Vestra::Exception. A call that goes through returns a fixed text
// instead, which then fails the comparison with the expected message; other exception types escape
// to the test framework.
std::string exceptionMessage(const std::function<void()>& f)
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

template <class Map> class ImageMapInstances : public ::testing::Test
{
};
// Each TYPED_TEST below runs once for each of these types, which it sees as TypeParam. The fixture
// class is empty and serves to carry the type.
typedef ::testing::Types<ImageMapUInt8, ImageMapUInt16, ImageMapHalf, ImageMapFloat> AllInstances;
TYPED_TEST_SUITE(ImageMapInstances, AllInstances);

//----------------------------------------------------------------------------------------------
// Sampling
//----------------------------------------------------------------------------------------------

// Top row 0, 1; bottom row 2, 3. Integer maps blend the raw values and scale the
// blend once, so every expected value is (raw blend) x the traits' scale.
TYPED_TEST(ImageMapInstances, TwoByTwoSamplingTableIsCornerAnchoredAndWraps)
{
    typedef typename TypeParam::Traits Traits;
    RefPtr<TypeParam> m = makeMap<TypeParam>(2, 2, 1, {0, 1, 2, 3});
    struct Case
    {
        float u, v, raw;
    };
    // Column x sits at u = x / 2, and v runs upwards while rows run downwards. For v = 0.25 the
    // row position is -0.25 wrapped to 0.75, times 2 rows, which is 1.5: halfway from the bottom
    // row (2) back round to the top row (0), giving 1. Coordinates outside 0..1 repeat, so u =
    // 1.25 and u = -0.75 both act as 0.25.
    const Case cases[] = {
        {0.f, 0.f, 0.f},     {0.5f, 0.f, 1.f},    {0.25f, 0.f, 0.5f},
        {0.75f, 0.f, 0.5f}, // blends column 1 with column 0
        {0.f, 0.5f, 2.f},    {0.f, 0.75f, 1.f},   {0.f, 0.25f, 1.f}, // bottom row with top row
        {0.f, 1.f, 0.f},     {0.5f, 1.f, 1.f},                       // v = 1 is the top row too
        {-1e-9f, 0.f, 0.f}, // fu rounds to 1.0: x0 = width - 1 with tx = 1 is column 0
        {0.5f, 1e-9f, 1.f}, // fv rounds to 1.0 likewise: the top row
        {1.25f, -2.f, 0.5f}, {-0.75f, 3.f, 0.5f},
    };
    for (const Case& c : cases)
    {
        // The weights are 0, 0.5 or 1 and the raw values are small integers, so the blend is free
        // of rounding. The one multiplication by the scale then rounds alike on both sides, which
        // allows an exact comparison.
        const float expected = c.raw * Traits::kRawScale;
        EXPECT_EQ(m->sampleChannelBilinear(0, c.u, c.v), expected) << c.u << ", " << c.v;
        const Colour3f col = m->sampleColourBilinear(c.u, c.v);
        EXPECT_EQ(col, Colour3f(expected)) << c.u << ", " << c.v;
    }
}

TEST(ImageMapSampling, NearTheVWrapTheTopRowBlendsWithTheBottomRow)
{
    // With four rows, v = 0.999 lies 0.001 * 4 = 0.004 rows below the top one, which gives 10 +
    // 0.004 * (20 - 10) = 10.04.
    RefPtr<ImageMapFloat> m = makeFloatMap(1, 4, 1, {10, 20, 30, 40});
    // v = 0.999: just below the top row's corner; v = 0.001: near the bottom row,
    // blending towards the top row.
    EXPECT_NEAR(m->sampleChannelBilinear(0, 0, 0.999f), 10 + 10 * 0.004f, 1e-4);
    // v = 0.001 is 3.996 rows down, so the bottom row (40) blends with the top row (10) at weight
    // 0.996, giving 40 - 30 * 0.996 = 10.12.
    EXPECT_NEAR(m->sampleChannelBilinear(0, 0, 0.001f), 40 - 30 * 0.996f, 1e-3);
}

TEST(ImageMapSampling, IntegerMapsBlendRawValuesAndScaleOnce)
{
    // Scaling each value first differs in the last bit for some pairs.
    RefPtr<ImageMapUInt8> m(new ImageMapUInt8(2, 1, 1));
    const float k8 = UInt8ComponentValueTraits::kRawScale;
    int differing = 0;
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; ++b)
        {
            m->getData()[0] = (unsigned char)a;
            m->getData()[1] = (unsigned char)b;
            const float got = m->sampleChannelBilinear(0, 0.25f, 0.f);
            ASSERT_EQ(got, (0.5f * a + 0.5f * b) * k8) << a << " " << b;
            // Counts the pairs for which scaling before blending would give another float. If
            // there were none, the exact comparison above could not tell the two orders apart.
            differing += got != 0.5f * (a * k8) + 0.5f * (b * k8);
        }
    EXPECT_GT(differing, 0);
}

TEST(ImageMapSampling, ColourTakesThreeChannelsOrGreyAndNeverAlpha)
{
    // Pixel (x, y) of channel k holds 10 k + x + 2 y.
    std::vector<double> rgba, ga;
    // Here p = x + 2 y, so the channels of one pixel are 10 apart. The grey map has 200 as its
    // alpha, far from the grey values 0 to 3, so any use of it in a colour would show.
    for (int p = 0; p < 4; ++p)
    {
        for (int k = 0; k < 4; ++k)
            rgba.push_back(10 * k + p);
        ga.push_back(p);
        ga.push_back(200);
    }
    RefPtr<ImageMapUInt8> m4 = makeMap<ImageMapUInt8>(2, 2, 4, rgba);
    RefPtr<ImageMapUInt8> m2 = makeMap<ImageMapUInt8>(2, 2, 2, ga);
    const float k8 = UInt8ComponentValueTraits::kRawScale;
    // u = 0.25 is halfway between the columns and v = 0.75 halfway between the rows, so each
    // channel is the mean of its four pixels: (0 + 1 + 2 + 3) / 4 = 1.5, plus 10 k for channel k.
    const Colour3f c4 = m4->sampleColourBilinear(0.25f, 0.75f);
    EXPECT_EQ(c4, Colour3f(1.5f * k8, 11.5f * k8, 21.5f * k8));
    for (unsigned k = 0; k < 3; ++k)
        EXPECT_EQ((&c4.r)[k], m4->sampleChannelBilinear(k, 0.25f, 0.75f));
    EXPECT_EQ(m2->sampleColourBilinear(0.25f, 0.75f), Colour3f(1.5f * k8));
    EXPECT_EQ(m2->getPixelColour(1, 1), Colour3f(3 * k8));
    EXPECT_EQ(m4->getPixelColour(1, 1), Colour3f(3 * k8, 13 * k8, 23 * k8));
    EXPECT_EQ(m4->getPixelValue(1, 0, 3), 31 * k8);
    EXPECT_EQ(m2->getPixelValue(1, 0, 1), 200 * k8);
}

TEST(ImageMapSampling, InfiniteAndNaNCoordinatesStayInsideTheMap)
{
    RefPtr<ImageMapFloat> m = makeFloatMap(3, 2, 1, {1, 2, 3, 4, 5, 6});
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // No result is checked, since such coordinates have no meaningful colour; what matters is
    // which pixels are read. Converting a NaN or an out-of-range float to an integer is undefined
    // in C++, so the coordinate has to be brought into range before an index is made from it.
    const float coords[] = {inf, -inf, nan, 1e30f, -1e30f};
    for (float a : coords)
    {
        float du, dv;
        (void)m->sampleColourBilinear(a, 0.3f);
        (void)m->sampleChannelBilinear(0, 0.3f, a);
        (void)m->sampleWithDerivatives(a, a, du, dv);
    }
}

//----------------------------------------------------------------------------------------------
// Derivatives
//----------------------------------------------------------------------------------------------

// Column ramp: channel 0 grows by 1 per column; row ramp by 1 per row (downwards).
TYPED_TEST(ImageMapInstances, DerivativeOfARampIsTheMapSize)
{
    typedef typename TypeParam::Traits Traits;
    const uint32_t W = 8, H = 4;
    std::vector<double> cols, rows;
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x)
        {
            cols.push_back(x);
            rows.push_back(y);
        }
    RefPtr<TypeParam> mc = makeMap<TypeParam>(W, H, 1, cols);
    RefPtr<TypeParam> mr = makeMap<TypeParam>(W, H, 1, rows);
    // Shifted positions X = x0 + tx with x0, x0 + 1, x0 + 2 inside the map, at
    // dyadic fractions so that the arithmetic is exact.
    for (int x0 = 0; x0 + 2 < (int)W; ++x0)
        for (float tx : {0.f, 0.25f, 0.5f, 0.75f})
            for (float ty : {0.f, 0.25f, 0.5f, 0.75f})
            {
                // The derivative sampler shifts the position by half a pixel, and the 0.5 here
                // cancels that. For x0 = 2 and tx = 0.25 this gives u = 2.75 / 8 = 0.34375, exact
                // because 8 and 4 are powers of two. The minus sign in v turns the upward
                // coordinate into a downward row position, and Y = 1 + ty keeps rows 1 to 3 inside
                // the map.
                const float u = (x0 + tx + 0.5f) / W;
                const float v = -((1 + ty + 0.5f) / H); // shifted Y = 1 + ty
                float du, dv;
                const float value = mc->sampleWithDerivatives(u, v, du, dv);
                // The ramp rises by 1 per column and one unit of u spans 8 columns, so the slope
                // is 8 raw units. Crossing the wrap, where the ramp falls from 7 back to 0, would
                // break this, hence the bound on x0.
                EXPECT_EQ(du, (W * 1.f) * Traits::kRawScale) << u << " " << v;
                EXPECT_EQ(dv, 0.f);
                // The returned value belongs to the position that was passed in, not to the
                // shifted one used for the differences.
                EXPECT_EQ(value, mc->sampleChannelBilinear(0, u, v));

                const float value_r = mr->sampleWithDerivatives(u, v, du, dv);
                EXPECT_EQ(du, 0.f);
                // Rows grow downwards, v upwards.
                EXPECT_EQ(dv, (-(float)H * 1.f) * Traits::kRawScale) << u << " " << v;
                EXPECT_EQ(value_r, mr->sampleChannelBilinear(0, u, v));
            }
}

TEST(ImageMapDerivatives, OnePixelWideMapHasNoUDerivative)
{
    // With a single column, the left and right neighbours are the same pixel, so any difference in
    // u is rounding alone. The uneven column values make sure that blending in v still takes
    // place.
    RefPtr<ImageMapFloat> m = makeFloatMap(1, 3, 1, {1.f, 5.f, 2.f});
    for (float u : {0.f, 0.3f, 0.77f})
        for (float v : {0.1f, 0.5f, 0.9f})
        {
            float du, dv;
            const float value = m->sampleWithDerivatives(u, v, du, dv);
            EXPECT_NEAR(du, 0.f, 1e-6);
            EXPECT_NEAR(value, m->sampleChannelBilinear(0, u, v), 1e-6);
        }
}

//----------------------------------------------------------------------------------------------
// Numpy reference: sampling, derivatives, resize, blur and thumbnails of random maps
//----------------------------------------------------------------------------------------------

class Reference
{
public:
    // Appends the start of one case. The kinds used below are 1 for bilinear samples, 2 for
    // derivatives, 3 for resizing, 4 for the blur and 5 for thumbnails. The parameters of a case
    // must be put directly after its map, because the byte stream carries no names or separators
    // to tell them apart.
    void addMap(uint32_t kind, const ImageMapFloat& m)
    {
        put(kind);
        put(m.width());
        put(m.height());
        put(m.channelCount());
        putFloats(m.getData(), m.getDataSize());
    }
    // Every number takes four bytes in the machine's own byte order. The signed and float forms
    // are separate so that a value is stored as it is and not converted to unsigned on the way.
    void put(uint32_t x) { putBytes(&x, 4); }
    void putInt(int32_t x) { putBytes(&x, 4); }
    void putFloat(float x) { putBytes(&x, 4); }
    void putFloats(const float* p, size_t n) { putBytes(p, n * 4); }

    // Runs the reference and returns all its results in order.
    std::vector<float> run()
    {
        // One run answers all the cases collected so far, so a test adds its cases first and calls
        // this once at the end.
        ExternalTool::ScratchDir dir;
        const std::string in = dir.write("in.bin", bytes.data(), bytes.size());
        const std::string out = dir.file("out.bin");
        const ExternalTool::Result r = ExternalTool::run("/usr/bin/python3 " VESTRA_SOURCE_DIR
                                                         "/tests/graphics/imagemap_reference.py " +
                                                         in + " " + out);
        EXPECT_EQ(r.exit_status, 0);
        const std::vector<uint8_t> b = ExternalTool::readBytes(out);
        // The output is a bare sequence of floats without sizes, so the caller has to know how
        // many values belong to each case.
        std::vector<float> f(b.size() / 4);
        std::memcpy(f.data(), b.data(), f.size() * 4);
        return f;
    }

private:
    void putBytes(const void* p, size_t n)
    {
        const uint8_t* c = static_cast<const uint8_t*>(p);
        bytes.insert(bytes.end(), c, c + n);
    }
    std::vector<uint8_t> bytes;
};

void expectClose(const float* got, const float* ref, size_t n, double tol, const std::string& what)
{
    size_t bad = 0;
    for (size_t i = 0; i < n; ++i)
    {
        // The tolerance is relative for references above 1 in magnitude and absolute below that,
        // so values near 0 are not held to an unreachable precision.
        const double t = tol * std::max(1.0, std::fabs((double)ref[i]));
        // The condition is written as a negated <= because each comparison with a NaN is false,
        // which makes a NaN count as bad here. At most five elements are reported for each call,
        // to keep a broadly wrong result readable.
        if (!(std::fabs((double)got[i] - ref[i]) <= t) && bad++ < 5)
            ADD_FAILURE() << what << " element " << i << ": " << got[i] << " vs " << ref[i];
    }
}

TEST(ImageMapReference, SamplingAndDerivativesAgreeWithNumpy)
{
    struct Size
    {
        uint32_t w, h, c;
    };
    const Size sizes[] = {{7, 5, 1}, {7, 5, 3}, {4, 6, 4}, {1, 5, 2}, {3, 1, 3}};
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> coord(-3.f, 3.f);
    std::vector<RefPtr<ImageMapFloat>> maps;
    std::vector<std::vector<std::pair<float, float>>> points;
    Reference ref;
    for (unsigned s = 0; s < sizeof(sizes) / sizeof(sizes[0]); ++s)
    {
        const Size& z = sizes[s];
        maps.push_back(makeFloatMap(z.w, z.h, z.c, randomFloats(z.w * z.h * z.c, 100 + s)));
        std::vector<std::pair<float, float>> uv;
        for (int i = 0; i < 200; ++i)
            uv.emplace_back(coord(rng), coord(rng));
        // Pixel corners and the wrap seam.
        uv.emplace_back(0.f, 0.f);
        // Tiny coordinates on the far side of the wrap: the wrapped fraction rounds to 1.0 in
        // float, so an index made from it needs care.
        uv.emplace_back(-1e-9f, 1e-9f);
        uv.emplace_back(1.f / z.w, 1.f);
        points.push_back(uv);
        // The map is sent twice with the same points, first for bilinear samples and then for
        // derivatives. The results therefore come as all samples of a map followed by all its
        // derivative triples, and the loop after the run reads them in that order.
        for (uint32_t kind : {1u, 2u})
        {
            ref.addMap(kind, *maps.back());
            ref.put((uint32_t)uv.size());
            for (auto& p : uv)
            {
                ref.putFloat(p.first);
                ref.putFloat(p.second);
            }
        }
    }
    const std::vector<float> expected = ref.run();
    size_t at = 0;
    for (size_t s = 0; s < maps.size(); ++s)
    {
        const ImageMapFloat& m = *maps[s];
        std::vector<float> bilinear, deriv;
        for (auto& p : points[s])
            for (uint32_t c = 0; c < m.channelCount(); ++c)
                bilinear.push_back(m.sampleChannelBilinear(c, p.first, p.second));
        for (auto& p : points[s])
        {
            float du, dv;
            // Each point gives three numbers in a fixed order: the value, the u derivative and the
            // v derivative.
            deriv.push_back(m.sampleWithDerivatives(p.first, p.second, du, dv));
            deriv.push_back(du);
            deriv.push_back(dv);
        }
        // The pointers below step into expected by hand, so a result that is too short must end
        // the test here and not be read past its end.
        ASSERT_LE(at + bilinear.size() + deriv.size(), expected.size());
        expectClose(bilinear.data(), expected.data() + at, bilinear.size(), 1e-6, "bilinear");
        at += bilinear.size();
        // Derivatives are differences of neighbouring values times the map size, so
        // the float rounding of the terms is scaled by the size too.
        expectClose(deriv.data(), expected.data() + at, deriv.size(),
                    1e-6 * std::max(m.width(), m.height()), "derivatives");
        at += deriv.size();
    }
    // Left-over values would mean that the two sides disagree on how many numbers some case
    // yields.
    EXPECT_EQ(at, expected.size());
}

TEST(ImageMapReference, ResizeBlurAndThumbnailsAgreeWithNumpy)
{
    TaskManager tasks(3);
    Reference ref;
    // Entry i belongs to the i-th case added to ref. Each block below must therefore push its
    // result in the same order in which it adds its inputs.
    std::vector<std::vector<float>> got;

    struct ResizeCase
    {
        uint32_t w, h, c, nw, nh;
    };
    // The sizes include shrinking, growing, one of each at once, the unchanged size and a single
    // pixel, for one to four channels.
    const ResizeCase resizes[] = {{7, 5, 3, 3, 2},  {7, 5, 3, 7, 5},  {7, 5, 3, 14, 10},
                                  {7, 5, 3, 11, 4}, {7, 5, 3, 5, 13}, {7, 5, 3, 1, 1},
                                  {6, 4, 4, 4, 3},  {5, 3, 1, 8, 5},  {5, 3, 2, 2, 7}};
    unsigned seed = 1;
    for (const ResizeCase& r : resizes)
    {
        RefPtr<ImageMapFloat> m =
            makeFloatMap(r.w, r.h, r.c, randomFloats(r.w * r.h * r.c, seed++));
        ref.addMap(3, *m);
        ref.put(r.nw);
        ref.put(r.nh);
        RefPtr<Map2D> out = m->resizeFiltered((int)r.nw, (int)r.nh, tasks);
        const ImageMapFloat& o = dynamic_cast<const ImageMapFloat&>(*out);
        got.emplace_back(o.getData(), o.getData() + o.getDataSize());
    }

    struct BlurCase
    {
        uint32_t w, h;
        float sigma;
    };
    // On the one-pixel map and the single row the kernel reaches past the edges, so several of its
    // taps wrap round onto the same pixel.
    const BlurCase blurs[] = {{7, 5, 0.2f},   {7, 5, 0.5f}, {7, 5, 1.f}, {7, 5, 3.f},
                              {23, 17, 2.5f}, {1, 1, 1.f},  {9, 1, 1.f}, {40, 30, 0.7f}};
    for (const BlurCase& b : blurs)
    {
        RefPtr<ImageMapFloat> m = makeFloatMap(b.w, b.h, 1, randomFloats(b.w * b.h, seed++));
        ref.addMap(4, *m);
        ref.putFloat(b.sigma);
        ImageMapFloat out(b.w, b.h, 1);
        gaussianBlurMap(*m, out, tasks, b.sigma);
        got.emplace_back(out.getData(), out.getData() + out.getDataSize());
    }

    // The grey map of a 1000 x 300 RGB map is blurred with sigma = 10 pixels.
    {
        const uint32_t w = 1000, h = 300;
        std::vector<double> raw = randomRaw(w * h * 3, seed++, 255);
        RefPtr<ImageMapUInt8> m = makeMap<ImageMapUInt8>(w, h, 3, raw);
        m->setGamma(1.8f);
        ImageMapFloat grey(w, h, 1);
        // Works out the blur's input separately: the mean of the three raw channels is scaled
        // first and raised to the map's gamma last. Raw values 30, 60 and 90 have the mean 60,
        // which scales to 0.235 and becomes about 0.074 at gamma 1.8.
        for (size_t i = 0; i < (size_t)w * h; ++i)
            grey.getData()[i] = std::pow((float)(raw[3 * i] + raw[3 * i + 1] + raw[3 * i + 2]) *
                                             (1.f / 3.f) * UInt8ComponentValueTraits::kRawScale,
                                         1.8f);
        // The script gets the finished grey map as an ordinary blur case, so an error in either
        // the grey conversion or the blur shows as a difference.
        ref.addMap(4, grey);
        ref.putFloat(10.f);
        RefPtr<Map2D> out = m->makeBlurredGreyMap(tasks);
        const ImageMapFloat& o = dynamic_cast<const ImageMapFloat&>(*out);
        EXPECT_EQ(o.channelCount(), 1u);
        got.emplace_back(o.getData(), o.getData() + o.getDataSize());
    }

    struct DownsizeCase
    {
        uint32_t w, h, c;
        int size;
    };
    // The longer side becomes size and the other follows the proportions, cut to an integer: 7 x
    // 100 at size 20 gives a width of 20 * 7 / 100 = 1.4, so 1.
    const DownsizeCase downsizes[] = {
        {64, 32, 4, 16}, {32, 64, 3, 16}, {30, 21, 1, 7},
        {21, 30, 2, 7},  {3, 2, 3, 20}, // enlarged beyond twice the size
        {7, 100, 3, 20}, // taller than wide: the truncated width must not push rows out
        {9, 9, 3, 9}};
    for (const DownsizeCase& d : downsizes)
    {
        RefPtr<ImageMapFloat> m =
            makeFloatMap(d.w, d.h, d.c, randomFloats(d.w * d.h * d.c, seed++));
        ref.addMap(5, *m);
        ref.putInt(d.size);
        bool linear = false;
        RefPtr<Map2D> out = m->downsizeToFloatMap(d.size, linear);
        EXPECT_TRUE(linear);
        const ImageMapFloat& o = dynamic_cast<const ImageMapFloat&>(*out);
        got.emplace_back(o.getData(), o.getData() + o.getDataSize());
        // Stops at the first infinite or NaN value and names the map size, which the later
        // comparison, knowing just a case number, cannot do.
        for (size_t i = 0; i < o.getDataSize(); ++i)
            ASSERT_TRUE(std::isfinite(o.getData()[i])) << d.w << "x" << d.h << " size " << d.size;
    }

    const std::vector<float> expected = ref.run();
    size_t at = 0, total = 0;
    for (const auto& g : got)
        total += g.size();
    // Comparing the totals first keeps the slices taken below within expected.
    ASSERT_EQ(total, expected.size());
    for (size_t i = 0; i < got.size(); ++i)
    {
        expectClose(got[i].data(), expected.data() + at, got[i].size(), 1e-6,
                    "case " + std::to_string(i));
        at += got[i].size();
    }
}

//----------------------------------------------------------------------------------------------
// Resize
//----------------------------------------------------------------------------------------------

TYPED_TEST(ImageMapInstances, ResizeToTheSameSizeCopiesTheFirstThreeChannels)
{
    TaskManager tasks(4);
    // A half holds each integer exactly only up to 2048, so 2047 keeps the raw values free of
    // rounding in every instance but the 8-bit one, which stops at 255.
    const double max_raw = std::is_same<TypeParam, ImageMapUInt8>::value ? 255 : 2047;
    const std::vector<double> raw = randomRaw(9 * 5 * 4, 5, max_raw);
    RefPtr<TypeParam> m = makeMap<TypeParam>(9, 5, 4, raw);
    // Differs from the 2.2 expected below, so the test can tell a result with the default gamma
    // from one that inherits the source's.
    m->setGamma(1.f);
    RefPtr<Map2D> out = m->resizeFiltered(9, 5, tasks);
    const TypeParam* o = dynamic_cast<const TypeParam*>(out.getPointer());
    ASSERT_NE(o, nullptr);
    ASSERT_EQ(o->channelCount(), 3u);
    EXPECT_EQ(o->gamma(), 2.2f);
    for (uint32_t y = 0; y < 5; ++y)
        for (uint32_t x = 0; x < 9; ++x)
            for (uint32_t c = 0; c < 3; ++c)
                EXPECT_EQ((float)o->getPixel(x, y)[c], (float)m->getPixel(x, y)[c]);
}

TEST(ImageMapResize, DoublingTheWidthAveragesNeighbouringColumns)
{
    TaskManager tasks(0);
    const std::vector<float> v = randomFloats(4 * 2 * 3, 9);
    RefPtr<ImageMapFloat> m = makeFloatMap(4, 2, 3, v);
    RefPtr<Map2D> out = m->resizeFiltered(8, 2, tasks);
    const ImageMapFloat& o = dynamic_cast<const ImageMapFloat&>(*out);
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t c = 0; c < 3; ++c)
        {
            // Output column j sits at source position j / 2. Even columns fall on a source pixel
            // and are plain copies; odd ones fall halfway, so column 3 is the mean of source
            // columns 1 and 2.
            for (uint32_t j = 0; j < 8; j += 2)
                EXPECT_EQ(o.getPixel(j, y)[c], m->getPixel(j / 2, y)[c]);
            for (uint32_t j = 1; j < 7; j += 2)
                EXPECT_EQ(o.getPixel(j, y)[c],
                          0.5f * m->getPixel(j / 2, y)[c] + 0.5f * m->getPixel(j / 2 + 1, y)[c]);
            // The window is cut at the edge; nothing wraps.
            EXPECT_EQ(o.getPixel(7, y)[c], m->getPixel(3, y)[c]);
        }
}

TEST(ImageMapResize, IntegerResultsAreTruncated)
{
    TaskManager tasks(0);
    RefPtr<ImageMapUInt8> m = makeMap<ImageMapUInt8>(2, 1, 3, {10, 10, 10, 11, 11, 11});
    RefPtr<Map2D> out = m->resizeFiltered(4, 1, tasks);
    const ImageMapUInt8& o = dynamic_cast<const ImageMapUInt8&>(*out);
    // Rounding halves up would store 11 here.
    EXPECT_EQ(o.getPixel(1, 0)[0], 10); // 10.5
    // Column 2 falls exactly on the second source pixel, so there is nothing to cut off.
    EXPECT_EQ(o.getPixel(2, 0)[0], 11);
}

// Grey sources: every output channel is the filtered channel 0 (reading three
// components at a 1- or 2-channel stride would take the neighbours' values and
// run past the end of the array at the last pixel).
TEST(ImageMapResize, GreySourcesRepeatChannelZero)
{
    TaskManager tasks(2);
    for (uint32_t channels : {1u, 2u})
    {
        const std::vector<double> raw = randomRaw(5 * 3 * channels, channels, 255);
        RefPtr<ImageMapUInt8> m = makeMap<ImageMapUInt8>(5, 3, channels, raw);
        // Spells channel 0 out three times, so that resizing this ordinary RGB map gives the bytes
        // wanted from the grey one. Stepping by channels passes over the second channel of a
        // 2-channel source.
        std::vector<double> rgb;
        for (size_t p = 0; p < 15; ++p)
            for (int k = 0; k < 3; ++k)
                rgb.push_back(raw[p * channels]);
        RefPtr<ImageMapUInt8> m3 = makeMap<ImageMapUInt8>(5, 3, 3, rgb);
        for (auto size : {std::make_pair(5, 3), std::make_pair(2, 2), std::make_pair(11, 7)})
        {
            RefPtr<Map2D> a = m->resizeFiltered(size.first, size.second, tasks);
            RefPtr<Map2D> b = m3->resizeFiltered(size.first, size.second, tasks);
            const ImageMapUInt8& ia = dynamic_cast<const ImageMapUInt8&>(*a);
            const ImageMapUInt8& ib = dynamic_cast<const ImageMapUInt8&>(*b);
            ASSERT_EQ(ia.getDataSize(), ib.getDataSize());
            // Components are one byte here, so the component count is also the byte count.
            EXPECT_EQ(0, std::memcmp(ia.getData(), ib.getData(), ia.getDataSize()));
        }
    }
}

TEST(ImageMapResize, ResultDoesNotDependOnHowRowsAreSplitOverWorkers)
{
    const std::vector<float> v = randomFloats(13 * 11 * 3, 21);
    RefPtr<ImageMapFloat> m = makeFloatMap(13, 11, 3, v);
    // Row counts of 5, 10 and 1 do not divide evenly by 3 or 8, and a single row leaves nothing to
    // share out. These are the cases in which a mistake at the edge of a row range would show.
    TaskManager none(0), three(3), eight(8);
    for (int new_height : {5, 10, 1})
    {
        RefPtr<Map2D> a = m->resizeFiltered(6, new_height, none);
        RefPtr<Map2D> b = m->resizeFiltered(6, new_height, three);
        RefPtr<Map2D> c = m->resizeFiltered(6, new_height, eight);
        const ImageMapFloat& ia = dynamic_cast<const ImageMapFloat&>(*a);
        const ImageMapFloat& ib = dynamic_cast<const ImageMapFloat&>(*b);
        const ImageMapFloat& ic = dynamic_cast<const ImageMapFloat&>(*c);
        ASSERT_EQ(ia.getDataSize(), (size_t)6 * new_height * 3);
        // Compares bits and not just nearly equal values: splitting the rows must not change even
        // the order in which a pixel's terms are added up.
        EXPECT_EQ(0, std::memcmp(ia.getData(), ib.getData(), ia.getDataSize() * 4));
        EXPECT_EQ(0, std::memcmp(ia.getData(), ic.getData(), ia.getDataSize() * 4));
    }
}

TEST(ImageMapResize, NegativeSizesAreRefused)
{
    TaskManager tasks(0);
    RefPtr<ImageMapFloat> m = makeFloatMap(2, 2, 1, {1, 2, 3, 4});
    // The size arrives as a signed int and must be refused before it is converted, or -1 would
    // turn into 4294967295 columns.
    EXPECT_EQ(exceptionMessage([&] { m->resizeFiltered(-1, 4, tasks); }),
              "Invalid image size '-1 x 4'");
}

//----------------------------------------------------------------------------------------------
// Blur
//----------------------------------------------------------------------------------------------

TEST(ImageMapBlur, CornerPixelSpreadsIntoTheOtherCorners)
{
    TaskManager tasks(2);
    const uint32_t w = 9, h = 7;
    // A single 1 in an otherwise black map makes the blur write out its own kernel, centred on the
    // corner and wrapped round the edges.
    ImageMapFloat src(w, h, 1), dst(w, h, 1);
    std::fill(src.getData(), src.getData() + src.getDataSize(), 0.f);
    *src.getPixel(0, 0) = 1.f;
    gaussianBlurMap(src, dst, tasks, 1.f);
    EXPECT_GT(*dst.getPixel(w - 1, 0), 0.f);
    EXPECT_GT(*dst.getPixel(0, h - 1), 0.f);
    EXPECT_GT(*dst.getPixel(w - 1, h - 1), 0.f);
    // The wrapped neighbours get exactly what the direct neighbours get.
    EXPECT_EQ(*dst.getPixel(w - 1, 0), *dst.getPixel(1, 0));
    EXPECT_EQ(*dst.getPixel(0, h - 1), *dst.getPixel(0, 1));
    EXPECT_EQ(*dst.getPixel(w - 1, h - 1), *dst.getPixel(1, 1));
    // The kernel's weights add up to 1 and wrapping loses nothing at the borders, so the total
    // brightness stays what it was.
    float sum = 0;
    for (size_t i = 0; i < dst.getDataSize(); ++i)
        sum += dst.getData()[i];
    EXPECT_NEAR(sum, 1.f, 1e-6);
}

TEST(ImageMapBlur, TinySigmaStillUsesThreeTaps)
{
    // sigma 0.2: the density falls to 1e-5 within one pixel (e = 0), so R = 1.
    TaskManager tasks(0);
    ImageMapFloat src(7, 7, 1), dst(7, 7, 1);
    std::fill(src.getData(), src.getData() + src.getDataSize(), 0.f);
    *src.getPixel(3, 3) = 1.f;
    gaussianBlurMap(src, dst, tasks, 0.2f);
    EXPECT_GT(*dst.getPixel(4, 3), 0.f);
    EXPECT_GT(*dst.getPixel(3, 2), 0.f);
    // Two pixels from the centre is outside R = 1, so the value is exactly 0 and not merely small.
    EXPECT_EQ(*dst.getPixel(5, 3), 0.f);
    EXPECT_EQ(*dst.getPixel(3, 1), 0.f);
}

TEST(ImageMapBlur, OnePixelMapKeepsItsValue)
{
    // Each tap wraps round to the one pixel, so the result is its value times the sum of the
    // weights. That sum may be off by a rounding error, hence the float comparison with a small
    // tolerance.
    TaskManager tasks(0);
    ImageMapFloat src(1, 1, 1), dst(1, 1, 1);
    *src.getData() = 0.625f;
    gaussianBlurMap(src, dst, tasks, 1.f);
    EXPECT_FLOAT_EQ(*dst.getData(), 0.625f);
}

TEST(ImageMapBlur, DestinationOfAnotherSizeIsRefused)
{
    TaskManager tasks(0);
    // The sizes differ in height alone. The caller has to give the destination its size
    // beforehand, as the blur does not adjust it.
    ImageMapFloat src(3, 3, 1), dst(3, 2, 1);
    EXPECT_EQ(exceptionMessage([&] { gaussianBlurMap(src, dst, tasks, 1.f); }),
              "Blur destination size differs from the source");
}

//----------------------------------------------------------------------------------------------
// Thumbnails
//----------------------------------------------------------------------------------------------

TEST(ImageMapDownsize, SizesChannelsAndLinearFlag)
{
    struct Case
    {
        uint32_t w, h, c;
        int size;
        uint32_t nw, nh, nc;
    };
    // The last three columns are the expected shape. The longer side becomes size and the other is
    // truncated, so 1000 x 3 at size 100 has a height of 100 * 3 / 1000 = 0.3, cut to 0, and the
    // thumbnail has no pixels. Alpha is dropped: four channels become three and two become one.
    const Case cases[] = {{1024, 512, 4, 256, 256, 128, 3}, {512, 1024, 3, 256, 128, 256, 3},
                          {40, 40, 2, 10, 10, 10, 1},       {1000, 3, 3, 100, 100, 0, 3},
                          {3, 1000, 1, 100, 0, 100, 1},     {0, 0, 3, 20, 20, 0, 3}};
    for (const Case& c : cases)
    {
        ImageMapUInt8 m8(c.w, c.h, c.c);
        std::fill(m8.getData(), m8.getData() + m8.getDataSize(), (unsigned char)51);
        // Set to the opposite of the expected answer before each call, so that a call which leaves
        // the flag untouched is caught.
        bool linear = true;
        RefPtr<Map2D> out = m8.downsizeToFloatMap(c.size, linear);
        EXPECT_FALSE(linear);
        const ImageMapFloat* o = dynamic_cast<const ImageMapFloat*>(out.getPointer());
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->width(), c.nw) << c.w << "x" << c.h;
        EXPECT_EQ(o->height(), c.nh) << c.w << "x" << c.h;
        EXPECT_EQ(o->channelCount(), c.nc);
        // A constant 8-bit map gives its scaled value, gamma not removed.
        for (size_t i = 0; i < o->getDataSize(); ++i)
            ASSERT_FLOAT_EQ(o->getData()[i], 51 * UInt8ComponentValueTraits::kRawScale);

        // Half maps hold linear values, so the flag is true for them; the integer maps keep their
        // gamma in the thumbnail and report false.
        ImageMapHalf mh(c.w, c.h, c.c);
        linear = false;
        mh.downsizeToFloatMap(c.size, linear);
        EXPECT_TRUE(linear);
        ImageMapUInt16 m16(c.w, c.h, c.c);
        linear = true;
        m16.downsizeToFloatMap(c.size, linear);
        EXPECT_FALSE(linear);
    }
}

TEST(ImageMapDownsize, IntegerThumbnailsScaleTheRawBlend)
{
    const std::vector<double> raw = randomRaw(16 * 8 * 3, 77, 65535);
    RefPtr<ImageMapUInt16> m16 = makeMap<ImageMapUInt16>(16, 8, 3, raw);
    // The same raw numbers go into a float map, which applies no scale. Its thumbnail times the
    // 16-bit scale must therefore match the thumbnail of the integer map; float holds integers up
    // to 65535 exactly, so no rounding enters with the input.
    std::vector<float> as_float(raw.begin(), raw.end());
    RefPtr<ImageMapFloat> mf = makeFloatMap(16, 8, 3, as_float);
    bool linear;
    RefPtr<Map2D> a = m16->downsizeToFloatMap(4, linear);
    RefPtr<Map2D> b = mf->downsizeToFloatMap(4, linear);
    const ImageMapFloat& ia = dynamic_cast<const ImageMapFloat&>(*a);
    const ImageMapFloat& ib = dynamic_cast<const ImageMapFloat&>(*b);
    ASSERT_EQ(ia.getDataSize(), 4u * 2 * 3);
    for (size_t i = 0; i < ia.getDataSize(); ++i)
        EXPECT_NEAR(ia.getData()[i], ib.getData()[i] * UInt16ComponentValueTraits::kRawScale, 1e-6);
}

TEST(ImageMapDownsize, NegativeSizeIsRefused)
{
    ImageMapFloat m(4, 4, 1);
    bool linear;
    // The map is square, so both sides take the requested size and the message shows -3 twice.
    EXPECT_EQ(exceptionMessage([&] { m.downsizeToFloatMap(-3, linear); }),
              "Invalid image size '-3 x -3'");
}

//----------------------------------------------------------------------------------------------
// Channels, alpha and conversions
//----------------------------------------------------------------------------------------------

TEST(ImageMapChannels, AlphaPropertiesAndBytesPerPixel)
{
    for (uint32_t c = 1; c <= 4; ++c)
    {
        ImageMapHalf m(2, 2, c);
        // For one to four channels, an even count means that the last channel is alpha.
        EXPECT_EQ(m.hasAlpha(), c == 2 || c == 4);
        EXPECT_EQ(m.bytesPerPixel(), 2 * c);
        EXPECT_EQ(ImageMapUInt8(1, 1, c).bytesPerPixel(), c);
        EXPECT_EQ(ImageMapUInt16(1, 1, c).bytesPerPixel(), 2 * c);
        EXPECT_EQ(ImageMapFloat(1, 1, c).bytesPerPixel(), 4 * c);
    }
    // Scaled integers cannot leave the range 0..1, whereas half and float can store negative
    // values and values above 1. The answer depends on the component type and not on the values in
    // the map.
    EXPECT_TRUE(ImageMapUInt8(1, 1, 1).hasOnlyUnitIntervalValues());
    EXPECT_TRUE(ImageMapUInt16(1, 1, 1).hasOnlyUnitIntervalValues());
    EXPECT_FALSE(ImageMapHalf(1, 1, 1).hasOnlyUnitIntervalValues());
    EXPECT_FALSE(ImageMapFloat(1, 1, 1).hasOnlyUnitIntervalValues());
}

TEST(ImageMapChannels, IsAlphaAllOneComparesExactly)
{
    // The largest float below 1. A comparison with any tolerance would take it for 1.
    const float below_one = std::nextafter(1.f, 0.f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    {
        ImageMapUInt8 m(3, 1, 2);
        const unsigned char v[] = {0, 255, 7, 255, 9, 255};
        std::memcpy(m.getData(), v, 6);
        EXPECT_TRUE(m.isAlphaAllOne());
        // With two channels the alphas sit at the odd positions, so index 3 is the alpha of the
        // middle pixel.
        m.getData()[3] = 254;
        EXPECT_FALSE(m.isAlphaAllOne());
    }
    {
        ImageMapUInt8 m(1, 1, 3); // no alpha: true without looking at any value
        m.getData()[2] = 0;
        EXPECT_TRUE(m.isAlphaAllOne());
    }
    {
        ImageMapUInt16 m(1, 2, 4);
        for (int i = 0; i < 8; ++i)
            m.getData()[i] = 65535;
        EXPECT_TRUE(m.isAlphaAllOne());
        // Index 7 is the alpha of the second pixel, 4 + 3, so the scan has to reach the very last
        // value.
        m.getData()[7] = 65534;
        EXPECT_FALSE(m.isAlphaAllOne());
    }
    for (float alpha : {1.f, below_one, nan})
    {
        ImageMapFloat mf(1, 1, 4);
        mf.getData()[3] = alpha;
        // A NaN is not equal to 1, so the same expression gives the expected answer for all three
        // alphas: true, false and false.
        EXPECT_EQ(mf.isAlphaAllOne(), alpha == 1.f);
        ImageMapHalf mh(1, 1, 2);
        // The half just below 1 is 0x3BFF; half(below_one) would round to 1.
        mh.getData()[1] = alpha == below_one ? halfFromBits(0x3BFF) : half(alpha);
        EXPECT_EQ(mh.isAlphaAllOne(), alpha == 1.f);
    }
}

TEST(ImageMapChannels, CopiesKeepTheInstanceAndResetTheGamma)
{
    RefPtr<ImageMapUInt16> m = makeMap<ImageMapUInt16>(2, 1, 3, {1, 2, 3, 4, 5, 6});
    m->setGamma(1.f);
    RefPtr<Map2D> alpha = m->copyAlphaChannel(); // channel 2 of a 3-channel map
    RefPtr<Map2D> first = m->copyFirstChannel();
    // The expected numbers are the stored integers, which shows that these copies neither scale
    // the values nor remove the gamma. The alpha copy takes the last channel even though a
    // 3-channel map has no alpha.
    for (auto& pair : {std::make_pair(alpha, std::vector<int>{3, 6}),
                       std::make_pair(first, std::vector<int>{1, 4})})
    {
        const ImageMapUInt16* c = dynamic_cast<const ImageMapUInt16*>(pair.first.getPointer());
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->channelCount(), 1u);
        EXPECT_EQ(c->gamma(), 2.2f);
        EXPECT_EQ(c->getData()[0], pair.second[0]);
        EXPECT_EQ(c->getData()[1], pair.second[1]);
    }
    // Empty maps copy to empty maps.
    ImageMapHalf empty(0, 3, 2);
    // A map without pixels has no storage, yet keeps its height of 3, and its copy must keep it as
    // well.
    EXPECT_EQ(empty.getData(), nullptr);
    RefPtr<Map2D> e = empty.copyAlphaChannel();
    EXPECT_EQ(e->width(), 0u);
    EXPECT_EQ(e->height(), 3u);
    EXPECT_EQ(e->channelCount(), 1u);
}

TEST(ImageMapChannels, LinearCopiesAndImagesRemoveTheGammaOfIntegerMapsOnly)
{
    const float k8 = UInt8ComponentValueTraits::kRawScale;
    const float k16 = UInt16ComponentValueTraits::kRawScale;

    RefPtr<ImageMapUInt8> m8 = makeMap<ImageMapUInt8>(2, 1, 3, {10, 20, 30, 40, 50, 255});
    // Not the default of 2.2, so a conversion that ignored the map's own gamma would give other
    // numbers.
    m8->setGamma(1.8f);
    RefPtr<Image> img = m8->toImage();
    // The raw 255 scales to 1, and 1 to any power is 1, so blue comes out exact.
    EXPECT_EQ(img->getPixel(1, 0), Colour3f(std::pow(40 * k8, 1.8f), std::pow(50 * k8, 1.8f), 1.f));
    RefPtr<Map2D> lin = m8->copyFirstChannelLinear();
    const ImageMapFloat& l8 = dynamic_cast<const ImageMapFloat&>(*lin);
    // Index 1 is the first channel of the second pixel, the raw 40. Its gamma has been removed,
    // and the new map still carries the default 2.2 as its own setting.
    EXPECT_EQ(l8.getData()[1], std::pow(40 * k8, 1.8f));
    EXPECT_EQ(l8.gamma(), 2.2f);

    // The grey value fills all three colour channels and the alpha of 7 is left out. No gamma was
    // set on this map, so the default of 2.2 applies.
    RefPtr<ImageMapUInt16> g16 = makeMap<ImageMapUInt16>(1, 1, 2, {30000, 7});
    EXPECT_EQ(g16->toImage()->getPixel(0, 0), Colour3f(std::pow(30000 * k16, 2.2f)));

    // 0.75 is exact in half, so the value must come through unchanged.
    RefPtr<ImageMapHalf> mh = makeMap<ImageMapHalf>(1, 1, 1, {0.75});
    EXPECT_EQ(mh->toImage()->getPixel(0, 0), Colour3f(0.75f));
    RefPtr<Map2D> linh = mh->copyFirstChannelLinear();
    EXPECT_EQ(dynamic_cast<const ImageMapFloat&>(*linh).getData()[0], 0.75f);

    // Raising -2 to the power 2.2 would give a NaN, so this also shows that float maps skip the
    // gamma step, and that values outside 0..1 are not clamped.
    RefPtr<ImageMapFloat> mf = makeFloatMap(1, 1, 3, {-2.f, 0.5f, 7.f});
    EXPECT_EQ(mf->toImage()->getPixel(0, 0), Colour3f(-2.f, 0.5f, 7.f));
}

TEST(ImageMapChannels, BlurredGreyMapOfAnEmptyMapIsEmpty)
{
    TaskManager tasks(0);
    ImageMapFloat m(0, 0, 3);
    RefPtr<Map2D> out = m.makeBlurredGreyMap(tasks);
    EXPECT_EQ(out->width(), 0u);
    EXPECT_EQ(out->channelCount(), 1u);
}

//----------------------------------------------------------------------------------------------
// Sizes
//----------------------------------------------------------------------------------------------

TEST(ImageMapSize, OversizedMapsAreRefusedBeforeAllocation)
{
    // In 32-bit arithmetic this product wraps to 0, so the count has to be checked in a wider
    // type, before any storage is requested.
    EXPECT_EQ(exceptionMessage([] { ImageMapUInt8 m(65536, 65536, 1); }),
              "Image size '65536 x 65536 x 1' exceeds the limit of 4294967295 components");
    EXPECT_EQ(exceptionMessage([] { ImageMapHalf m(70000, 70000, 4); }),
              "Image size '70000 x 70000 x 4' exceeds the limit of 4294967295 components");
    // 65535 * 65537 is 4294967295, which is still within the component limit. At four bytes each
    // that is just under 2^34 bytes, so the second limit, on memory, refuses it.
    EXPECT_EQ(exceptionMessage([] { ImageMapFloat m(65535, 65537, 1); }),
              "Image size '65535 x 65537 x 1' needs 16.000 GB, more than the limit of 8.000 GB");
    TaskManager tasks(0);
    ImageMapUInt8 small(2, 2, 3);
    // The source is tiny; what is refused is the size of the result, 100000 * 100000 * 3
    // components.
    EXPECT_EQ(exceptionMessage([&] { small.resizeFiltered(100000, 100000, tasks); }),
              "Image size '100000 x 100000 x 3' exceeds the limit of 4294967295 components");
}

} // namespace
