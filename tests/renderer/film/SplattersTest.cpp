/*
 * Runs the splatters on small films held in memory and checks which pixels change and by how much,
 * then checks how a splat buffer hands its stored splats to a splatter. Most splatter tests follow
 * one path: build a zeroed film, make splats for a layer, the alpha image or a spectral channel,
 * call splat() directly, and compare single pixels and the sum over the film. That sum is what
 * catches a write to a wrong place. Expected weights come from hand calculation, the splatter's
 * own kernel or table, or the reference tables. The buffer tests use a real MasterBuffer and a
 * recording splatter instead, and the last test compares long float sums with double ones.
 */
#include "renderer/film/LayerBuffers.h"
#include "renderer/film/MasterBuffer.h"
#include "renderer/film/SplatBuffer.h"
#include "renderer/film/Splatters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{

// A film of W x H pixels with the named parts, all zero.
struct SmallFilm
{
    // Alpha and spectral images are sized only on request, so a test gets a film without them by
    // passing false or 0. The region images are not touched here; addRegions() creates them
    // afterwards.
    SmallFilm(uint32_t W, uint32_t H, uint32_t num_layers, bool with_alpha,
              uint32_t spectral_channels)
    {
        buffers.layers.resize(num_layers);
        for (LayerRecord& l : buffers.layers)
        {
            l.image.resize(W, H);
            l.image.zero();
        }
        if (with_alpha)
            zeroed(buffers.alpha, W, H, 1);
        if (spectral_channels > 0)
            zeroed(buffers.spectral, W, H, spectral_channels);
    }

    // Reads the film size from layer 0, so the film needs at least one layer. The main images keep
    // their contents, which lets a test splat before and after the call and see which set of
    // images changed.
    void addRegions()
    {
        const uint32_t W = buffers.layers[0].image.width(), H = buffers.layers[0].image.height();
        buffers.region_layers.resize(buffers.layers.size());
        for (LayerRecord& l : buffers.region_layers)
        {
            l.image.resize(W, H);
            l.image.zero();
        }
        zeroed(buffers.region_alpha, W, H, 1);
        buffers.regionsActive = true;
    }

    // The memset counts bytes, hence the sizeof(float), and relies on all-zero bits being 0.f. The
    // map must be resized first, because getDataSize() gives the length to clear.
    static void zeroed(ImageMapFloat& map, uint32_t W, uint32_t H, uint32_t c)
    {
        map.resize(W, H, c);
        std::memset(map.getData(), 0, map.getDataSize() * sizeof(float));
    }

    // Sum of every value of every image, so that a stray write anywhere shows.
    double total() const
    {
        // Accumulates in double, so the small films here sum without visible rounding. Values are
        // signed and could cancel, but a NaN anywhere makes the sum NaN, which fails every
        // comparison with it.
        double t = 0;
        // Images that were never sized add nothing, so the same sum serves films with and without
        // regions, alpha or spectral channels.
        for (const LayerArray* a : {&buffers.layers, &buffers.region_layers})
            for (const LayerRecord& l : *a)
                for (size_t i = 0; i < l.image.numPixels(); ++i)
                    t += l.image.getPixel(i).r + l.image.getPixel(i).g + l.image.getPixel(i).b;
        for (const ImageMapFloat* m : {&buffers.alpha, &buffers.region_alpha, &buffers.spectral})
            for (size_t i = 0; i < m->getDataSize(); ++i)
                t += m->getData()[i];
        return t;
    }

    LayerBuffers buffers;
};

// The default colour has three different values, so swapped channels show up, and it adds 1 + 2 +
// 3 = 6 to a film's total. For alpha and spectral targets the tests expect c0 alone to count.
Splat makeSplat(float x, float y, uint32_t target, float c0 = 1.f, float c1 = 2.f, float c2 = 3.f)
{
    Splat s;
    s.x = x;
    s.y = y;
    s.c0 = c0;
    s.c1 = c1;
    s.c2 = c2;
    s.target = target;
    return s;
}

// Tests that loop over this list tell the splatters apart by name(), not by position, so the order
// is free. A splatter added here is also run through the tests for dropped splats, spectral
// targets and long sums.
std::vector<std::unique_ptr<Splatter>> allSplatters()
{
    std::vector<std::unique_ptr<Splatter>> v;
    v.emplace_back(new NaiveSplatter());
    v.emplace_back(new RadialSplatter(std::sqrt(2.0)));
    v.emplace_back(new MitchellNetravaliSplatter(0.4f, 0.3f));
    v.emplace_back(new FastSubpixelSplatter());
    return v;
}

} // namespace

TEST(NaiveSplatter, LandsInTheNearestPixelAndDropsWhatLiesOutside)
{
    const uint32_t W = 8, H = 4;
    struct Case
    {
        float x, y;
        int px, py; // -1: dropped
    };
    // The position times the film size is cut down to a pixel index: 0.999 * 8 = 7.992 gives
    // column 7 and 0.999 * 4 = 3.996 gives row 3. The slightly negative positions need their own
    // check, since truncation alone would turn -0.5 into column 0.
    const Case cases[] = {
        {0.f, 0.f, 0, 0},
        {1.f, 0.5f, -1, -1},           // x = 1 is past the last column
        {-0.5f / W, 0.5f, -1, -1},     // negative x, although it truncates to column 0
        {0.5f, -0.01f, -1, -1},
        {0.5f, 1.f, -1, -1},
        {0.999f, 0.999f, 7, 3},
        {3.5f / W, 2.5f / H, 3, 2},
    };
    for (const Case& c : cases)
    {
        // A new film for each case, so that the total below belongs to one splat.
        SmallFilm film(W, H, 1, false, 0);
        const Splat s = makeSplat(c.x, c.y, 0);
        NaiveSplatter().splat(&s, 1, film.buffers);
        if (c.px < 0)
        {
            EXPECT_EQ(film.total(), 0.0) << c.x << " " << c.y;
            continue;
        }
        const Colour3f& p = film.buffers.layers[0].image.getPixel(c.px, c.py);
        EXPECT_EQ(p.r, 1.f);
        EXPECT_EQ(p.g, 2.f);
        EXPECT_EQ(p.b, 3.f);
        EXPECT_EQ(film.total(), 6.0) << c.x << " " << c.y;
    }
}

// Positions are chosen well inside their pixels: 0.6 * 4 = 2.4 and 0.4 * 3 = 1.2 give pixel (2,
// 1). The three splats go through in one call, so the target is decided per splat and not per
// batch.
TEST(NaiveSplatter, RoutesLayerAlphaAndSpectralSplats)
{
    const uint32_t W = 4, H = 3, N = 5;
    SmallFilm film(W, H, 3, true, N);
    const Splat splats[] = {
        makeSplat(0.6f, 0.4f, 2),                               // layer 2, pixel (2, 1)
        makeSplat(0.3f, 0.9f, Splat::kAlphaTarget, 0.25f),      // alpha, pixel (1, 2)
        makeSplat(0.9f, 0.1f, Splat::kSpectralTargetBase + 3, 0.5f), // spectral k = 3, (3, 0)
    };
    NaiveSplatter().splat(splats, 3, film.buffers);
    EXPECT_EQ(film.buffers.layers[2].image.getPixel(2, 1).g, 2.f);
    EXPECT_EQ(film.buffers.alpha.getPixel(1, 2)[0], 0.25f);
    // Spectral values are stored pixel by pixel with N channels each, so channel k of pixel (px,
    // py) is at (px + W * py) * N + k, here 3 * 5 + 3 = 18.
    EXPECT_EQ(film.buffers.spectral.getData()[(3 + W * 0) * N + 3], 0.5f);
    // 6 from the layer colour, 0.25 from alpha and 0.5 from the spectral channel. The unused c1
    // and c2 of the last two splats would raise the sum if they leaked into an image.
    EXPECT_DOUBLE_EQ(film.total(), 6.75);

    // With regions active, layer and alpha splats go to the region images; spectral ones stay.
    film.addRegions();
    NaiveSplatter().splat(splats, 3, film.buffers);
    EXPECT_EQ(film.buffers.region_layers[2].image.getPixel(2, 1).b, 3.f);
    EXPECT_EQ(film.buffers.region_alpha.getPixel(1, 2)[0], 0.25f);
    // Still the value of the first pass; 4 would mean that the second pass had reached the main
    // layer too. The spectral channel below does double, 0.5 + 0.5, because it has no region
    // image.
    EXPECT_EQ(film.buffers.layers[2].image.getPixel(2, 1).g, 2.f);
    EXPECT_EQ(film.buffers.spectral.getData()[3 * N + 3], 1.f);
}

// Splats that name no existing image, or have no position, change nothing for every splatter
// (under AddressSanitizer a write past an image also fails the test).
TEST(Splatters, DropSplatsWithoutADestination)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* what;
        Splat splat;
        bool alpha;
        uint32_t spectral_channels;
    };
    // Each case breaks one thing and leaves the rest valid. The film has layers 0 and 1, so index
    // 2 is the first bad one, and two spectral channels make base + 2 the first bad spectral
    // target. The non-finite and huge positions use valid targets, so only the position can cause
    // the drop; converting such values to int unchecked is undefined behaviour.
    const Case cases[] = {
        {"layer at the layer count", makeSplat(0.5f, 0.5f, 2), true, 2},
        {"largest layer index", makeSplat(0.5f, 0.5f, Splat::kMaxLayerTarget), true, 2},
        {"alpha without alpha", makeSplat(0.5f, 0.5f, Splat::kAlphaTarget), false, 2},
        {"between alpha and spectral", makeSplat(0.5f, 0.5f, Splat::kAlphaTarget + 1), true, 2},
        {"spectral without spectral", makeSplat(0.5f, 0.5f, Splat::kSpectralTargetBase), true, 0},
        {"spectral past its channels", makeSplat(0.5f, 0.5f, Splat::kSpectralTargetBase + 2), true,
         2},
        {"largest target", makeSplat(0.5f, 0.5f, 0xffffffffu), true, 2},
        {"NaN x", makeSplat(nan, 0.5f, 0), true, 2},
        {"NaN y", makeSplat(0.5f, nan, 0), true, 2},
        {"infinite x", makeSplat(inf, 0.5f, 0), true, 2},
        {"minus infinite y", makeSplat(0.5f, -inf, 0), true, 2},
        {"huge x", makeSplat(1e30f, 0.5f, 0), true, 2},
        {"huge negative y", makeSplat(0.5f, -1e30f, Splat::kAlphaTarget), true, 2},
    };
    for (const auto& splatter : allSplatters())
    {
        for (const Case& c : cases)
        {
            SmallFilm film(6, 5, 2, c.alpha, c.spectral_channels);
            splatter->splat(&c.splat, 1, film.buffers);
            EXPECT_EQ(film.total(), 0.0) << splatter->name() << ": " << c.what;
        }
        // A layer whose image is empty.
        SmallFilm film(6, 5, 2, true, 0);
        // Target 1 is a valid index and layer 0 keeps its 6 x 5 pixels, so the splat is dropped
        // only if the splatter looks at the size of the layer it writes to, not at that of the
        // first layer.
        film.buffers.layers[1].image.resize(0, 0);
        const Splat s = makeSplat(0.5f, 0.5f, 1);
        splatter->splat(&s, 1, film.buffers);
        EXPECT_EQ(film.total(), 0.0) << splatter->name() << ": empty layer image";
    }
}

TEST(Splatters, OnlyTheNaiveAndFastBoxSplattersTakeSpectralSplats)
{
    // The centre of a 6 x 6 film is exactly (3, 3) in pixels, so the bilinear splatter has no
    // fraction to share out and the total is exactly 1, as for the naive one.
    const Splat s = makeSplat(0.5f, 0.5f, Splat::kSpectralTargetBase + 1, 1.f);
    for (const auto& splatter : allSplatters())
    {
        SmallFilm film(6, 6, 1, true, 3);
        splatter->splat(&s, 1, film.buffers);
        const bool takes = splatter->name() == "Box" || splatter->name() == "FastBox";
        EXPECT_EQ(film.total(), takes ? 1.0 : 0.0) << splatter->name();
    }
}

// The Mitchell-Netravali name carries its two parameters in the shortest decimal form that reads
// back as the same float: 0.4f prints as 0.4, but 1/3 needs 0.33333334. The names \"Box\" and
// \"FastBox\" are also what the spectral test above selects by.
TEST(Splatters, Names)
{
    EXPECT_EQ(NaiveSplatter().name(), "Box");
    EXPECT_EQ(RadialSplatter(2.0).name(), "Radial");
    EXPECT_EQ(FastSubpixelSplatter().name(), "FastBox");
    EXPECT_EQ(MitchellNetravaliSplatter(0.4f, 0.3f).name(), "mn_cubic, blur=0.4, ring=0.3");
    EXPECT_EQ(MitchellNetravaliSplatter(1.f / 3.f, 0.f).name(),
              "mn_cubic, blur=0.33333334, ring=0");
}

TEST(FastSubpixelSplatter, LastColumnAndRowKeepTheirShareOnly)
{
    // x = 0.999 on 10 pixels: px = 9.99, column 9 gets 1 - 0.99; column 10 would be outside.
    SmallFilm film(10, 4, 1, false, 0);
    const Splat s = makeSplat(0.999f, 0.125f, 0, 1.f, 0.f, 0.f);
    FastSubpixelSplatter().splat(&s, 1, film.buffers);
    const Image& im = film.buffers.layers[0].image;
    // Starts from the float position widened to double, as 0.999f is not exactly 0.999. The pixel
    // comparison below is exact, so the expected value has to carry the same rounding as the
    // splatter's.
    const double fx = (double)0.999f * 10 - 9;
    for (uint32_t py = 0; py < 4; ++py)
        for (uint32_t px = 0; px < 10; ++px)
        {
            // y = 0.125 on 4 rows is 0.5: rows 0 and 1 share the weight.
            const float expected = px == 9 && py <= 1 ? (float)((1.0 - fx) * 0.5) : 0.f;
            EXPECT_EQ(im.getPixel(px, py).r, expected) << px << "," << py;
        }
    EXPECT_NEAR(film.total(), 1.0 - fx, 1e-7);

    // The corner pixel: only (9, 3) remains.
    SmallFilm corner(10, 4, 1, false, 0);
    const Splat c = makeSplat(0.95f, 0.875f, 0, 1.f, 0.f, 0.f);
    FastSubpixelSplatter().splat(&c, 1, corner.buffers);
    // Both fractions are about 0.5, so the corner pixel keeps about 0.25. The other three quarters
    // belong to column 10 and row 4, which do not exist, and are lost rather than folded back into
    // the image.
    const double cx = (double)0.95f * 10 - 9, cy = (double)0.875f * 4 - 3;
    EXPECT_EQ(corner.buffers.layers[0].image.getPixel(9, 3).r, (float)((1 - cx) * (1 - cy)));
    EXPECT_NEAR(corner.total(), (1 - cx) * (1 - cy), 1e-7);
}

TEST(FastSubpixelSplatter, RoutesAlphaAndSpectralSplatsToOneChannel)
{
    // A width and height of 4 make 1 / W and 2 / H exact in float. The position is then exactly
    // (1, 2), both fractions are 0, and the values can be compared with EXPECT_EQ.
    const uint32_t W = 4, H = 4, N = 3;
    for (bool regions : {false, true})
    {
        SmallFilm film(W, H, 2, true, N);
        if (regions)
            film.addRegions();
        // Centred on pixel (1, 2) so that it alone receives the splat.
        const Splat splats[] = {
            makeSplat(1.f / W, 2.f / H, Splat::kAlphaTarget, 0.5f, 7.f, 9.f),
            makeSplat(1.f / W, 2.f / H, Splat::kSpectralTargetBase + 2, 0.25f, 7.f, 9.f),
            makeSplat(1.f / W, 2.f / H, 1, 1.f, 2.f, 4.f),
        };
        FastSubpixelSplatter().splat(splats, 3, film.buffers);
        const LayerArray& layers = regions ? film.buffers.region_layers : film.buffers.layers;
        const ImageMapFloat& alpha = regions ? film.buffers.region_alpha : film.buffers.alpha;
        EXPECT_EQ(alpha.getPixel(1, 2)[0], 0.5f) << regions;
        // There is no region version of the spectral image, so both passes read this one. Channel
        // 2 is the last of the three; the zeros in channels 0 and 1 show that the colour was not
        // written as a triple.
        const float* sp = film.buffers.spectral.getPixel(1, 2);
        EXPECT_EQ(sp[0], 0.f);
        EXPECT_EQ(sp[1], 0.f);
        EXPECT_EQ(sp[2], 0.25f) << regions;
        const Colour3f& p = layers[1].image.getPixel(1, 2);
        EXPECT_EQ(p.r, 1.f);
        EXPECT_EQ(p.g, 2.f);
        EXPECT_EQ(p.b, 4.f);
        // Nothing else, anywhere (the colour's other values never reach alpha or spectral).
        EXPECT_EQ(film.total(), 0.5 + 0.25 + 7.0) << regions;
    }
}

TEST(FastSubpixelSplatter, RefusesPositionsOutsideTheUnitSquare)
{
    // Just below 0 is the hard case: -1e-7 * 10 = -1e-6 truncates to column 0, so a test of the
    // truncated index would let it in. Exactly 1 is outside as well. The sign has to be tested on
    // the position itself.
    const float below = -1e-7f, one = 1.f;
    const float xs[][2] = {{below, 0.5f}, {0.5f, below}, {-0.5f, 0.5f}, {0.5f, -0.99f},
                           {one, 0.5f},   {0.5f, one},   {1.5f, 0.5f},  {-2.f, -2.f}};
    for (const auto& xy : xs)
    {
        SmallFilm film(10, 4, 1, true, 2);
        // The same position is tried with each kind of target, so a range check that covers only
        // one of the routes fails here.
        const Splat splats[] = {makeSplat(xy[0], xy[1], 0),
                                makeSplat(xy[0], xy[1], Splat::kAlphaTarget),
                                makeSplat(xy[0], xy[1], Splat::kSpectralTargetBase + 1)};
        FastSubpixelSplatter().splat(splats, 3, film.buffers);
        EXPECT_EQ(film.total(), 0.0) << xy[0] << " " << xy[1];
    }
}

TEST(RadialSplatter, SqrtTwoAtAPixelCornerReachesItsEightNeighbours)
{
    // W = 16 makes x = 5 / 16 exact, so fx = fy = 5.
    const double r = 1.4142135623730951;
    // The radius is the distance to the diagonal neighbours, so these sit right on the edge of the
    // cone and the outcome depends on how their table index is rounded.
    RadialSplatter splatter(r);
    SmallFilm film(16, 16, 1, true, 0);
    const Splat splats[] = {makeSplat(5.f / 16, 5.f / 16, 0, 1.f, 0.f, 0.f),
                            makeSplat(5.f / 16, 5.f / 16, Splat::kAlphaTarget, 1.f)};
    splatter.splat(splats, 2, film.buffers);
    // The expected values come from the splatter's own table, so this test checks which entry each
    // pixel uses. Whether the entries themselves are right is checked in
    // WeightTableFollowsTheRadius.
    const float* w = splatter.getWeights();
    for (int py = 0; py < 16; ++py)
        for (int px = 0; px < 16; ++px)
        {
            const int d2 = (px - 5) * (px - 5) + (py - 5) * (py - 5);
            // 32 / r^2 is 15.999999999999996 in double: squared distance 1 is index 15, 2 is 31.
            const float expected = d2 == 0 ? w[0] : d2 == 1 ? w[15] : d2 == 2 ? w[31] : 0.f;
            EXPECT_EQ(film.buffers.layers[0].image.getPixel(px, py).r, expected) << px << "," << py;
            EXPECT_EQ(film.buffers.alpha.getPixel(px, py)[0], expected) << px << "," << py;
        }
    // Entry 31 is small but not 0: 1 - sqrt(31 / 32) is about 0.016, times the height of the cone.
    // If it were 0, the comparisons above could not tell whether the diagonal neighbours were
    // reached at all.
    EXPECT_GT(w[31], 0.f);
}

// An infinite colour reaches the cone and nothing beyond it (no 0 x infinity elsewhere).
TEST(RadialSplatter, InfiniteColourStaysInsideTheCone)
{
    RadialSplatter splatter(std::sqrt(2.0));
    SmallFilm film(16, 16, 1, false, 0);
    const Splat s = makeSplat(5.f / 16, 5.f / 16, 0, std::numeric_limits<float>::infinity(), 0.f,
                              0.f);
    splatter.splat(&s, 1, film.buffers);
    for (int py = 0; py < 16; ++py)
        for (int px = 0; px < 16; ++px)
        {
            // Squared distances 0, 1 and 2 are the centre and its eight neighbours. Everywhere
            // else the splatter has to skip the pixel instead of adding weight 0 times the colour,
            // because 0 times infinity is NaN.
            const int d2 = (px - 5) * (px - 5) + (py - 5) * (py - 5);
            const Colour3f& p = film.buffers.layers[0].image.getPixel(px, py);
            if (d2 <= 2)
                EXPECT_TRUE(std::isinf(p.r)) << px << "," << py;
            else
                EXPECT_EQ(p.r, 0.f) << px << "," << py;
            EXPECT_EQ(p.g, 0.f);
        }
}

TEST(RadialSplatter, WeightTableFollowsTheRadius)
{
    RadialSplatter splatter(1.0);
    // Built with another radius first, so a table that is filled only in the constructor fails.
    splatter.setRadius(2.5);
    EXPECT_EQ(splatter.getRadius(), 2.5);
    // Entry i stands for a squared distance of i / 32 of the squared radius, and the cone falls
    // linearly with the distance, hence the square root. With r = 2.5, r * r is 6.25: entry 0 is
    // about 0.1455 and entry 8, at sqrt(8 / 32) = 0.5 of the radius, is half of that. The match is
    // exact, so even a reordering of the double operations in the splatter can break it.
    for (int i = 0; i < RadialSplatter::kTableSize; ++i)
        EXPECT_EQ(splatter.getWeights()[i],
                  (float)((0.909294406818459 / 6.25) * (1.0 - std::sqrt(i * 0.03125))))
            << i;
}

TEST(MitchellNetravaliSplatter, KernelValuesAndPartitionOfUnity)
{
    MitchellNetravaliSplatter mn(1.f / 3.f, 1.f / 3.f);
    // The cubic gives (6 - 2B) / 6 at 0 and B / 6 at 1, which for B = 1/3 are 8/9 and 1/18. At 2
    // it ends at 0, so the kernel has no step at the edge of its support.
    EXPECT_NEAR(mn.kernel(0.f), 8.f / 9.f, 1e-6f);
    EXPECT_NEAR(mn.kernel(1.f), 1.f / 18.f, 1e-6f);
    EXPECT_NEAR(mn.kernel(2.f), 0.f, 1e-6f);

    // Inside the image the 4 x 4 weights sum to 1: the column sum times the row sum.
    const uint32_t W = 16, H = 16;
    for (const auto& BC : {std::make_pair(1.f / 3.f, 1.f / 3.f), std::make_pair(0.4f, 0.3f),
                           std::make_pair(1.f, 0.f), std::make_pair(0.f, 0.5f)})
    {
        MitchellNetravaliSplatter splatter(BC.first, BC.second);
        for (float fx : {4.f, 4.25f, 7.5f, 9.999f})
        {
            float sum = 0;
            // The four columns run from one left of the position to two right of it. For 4.25 they
            // are 3 to 6, at distances 1.25, 0.25, 0.75 and 1.75. At a whole number such as 4 the
            // last one is at distance 2, where the kernel is 0.
            const int g = (int)std::floor(fx);
            for (int c = g - 1; c <= g + 2; ++c)
                sum += splatter.kernel(std::fabs(fx - (float)c));
            EXPECT_NEAR(sum, 1.f, 1e-6f) << BC.first << " " << BC.second << " " << fx;

            SmallFilm film(W, H, 1, false, 0);
            // Row 6.3 uses rows 5 to 8 and the largest column position, 9.999, uses columns 8 to
            // 11, so no weight falls off the 16 x 16 film. Green and blue are 0, which makes the
            // total the plain sum of the weights.
            const Splat s = makeSplat(fx / W, 6.3f / H, 0, 1.f, 0.f, 0.f);
            splatter.splat(&s, 1, film.buffers);
            EXPECT_NEAR(film.total(), 1.0, 1e-5) << BC.first << " " << BC.second << " " << fx;
        }
    }
}

TEST(MitchellNetravaliSplatter, ColumnZeroSkipsColumnMinusOne)
{
    MitchellNetravaliSplatter splatter(1.f / 3.f, 1.f / 3.f);
    SmallFilm film(8, 8, 1, false, 0);
    // Position 0.25 uses columns -1 to 2, and column -1 must be skipped without shifting the
    // others. Row position 4 is exact, so row 4 is at distance 0.
    const float fx = 0.25f, fy = 4.f;
    const Splat s = makeSplat(fx / 8, fy / 8, 0, 1.f, 0.f, 0.f);
    splatter.splat(&s, 1, film.buffers);
    const Image& im = film.buffers.layers[0].image;
    const float row = splatter.kernel(0.f); // row 4 itself
    for (int c = 0; c < 8; ++c)
    {
        const float expected = c <= 2 ? splatter.kernel(std::fabs(fx - c)) * row : 0.f;
        EXPECT_NEAR(im.getPixel(c, 4).r, expected, 1e-7f) << c;
    }
    // What column -1 would have had is missing from the total.
    const float missing = splatter.kernel(fx + 1.f);
    EXPECT_NEAR(film.total(), 1.0 - missing, 1e-5);
}

// Left of the image, the taps still lie within the kernel's support: every weight is one of
// the kernel's values at distances below 2, never the outer cubic beyond it.
TEST(MitchellNetravaliSplatter, PositionsLeftOfTheImageKeepTheirFootprint)
{
    MitchellNetravaliSplatter splatter(1.f / 3.f, 1.f / 3.f);
    SmallFilm film(8, 8, 1, false, 0);
    // Rounding down gives -1 and so columns -2 to 1, of which 0 and 1 exist, at distances 0.5 and
    // 1.5. Truncation towards zero would give 0 instead and reach column 2, at distance 2.5.
    const float fx = -0.5f, fy = 4.f;
    const Splat s = makeSplat(fx / 8, fy / 8, 0, 1.f, 0.f, 0.f);
    splatter.splat(&s, 1, film.buffers);
    const Image& im = film.buffers.layers[0].image;
    EXPECT_NEAR(im.getPixel(0, 4).r, splatter.kernel(0.5f) * splatter.kernel(0.f), 1e-7f);
    EXPECT_NEAR(im.getPixel(1, 4).r, splatter.kernel(1.5f) * splatter.kernel(0.f), 1e-7f);
    for (int c = 2; c < 8; ++c)
        EXPECT_EQ(im.getPixel(c, 4).r, 0.f) << c;
}

namespace
{

// One position on a 7 x 5 film and the weight expected at each pixel, with pixel (px, py) at index
// py * 7 + px. Position (0.31, 0.47) is (2.17, 2.35) in pixels, so its bilinear weight at pixel
// (2, 2), index 16, is 0.83 * 0.65 = 0.5395. Weights that fall off the film are absent, so entries
// near a border do not sum to 1.
struct ReferenceSplat
{
    double x, y; // converted to float for the splat
    double weights[35]; // 7 x 5, row by row
};

// splatter_reference.py
// radial r = 1.3
const ReferenceSplat kRadial13[] = {
    {0.31, 0.47, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.0347499251, 0.403533012, 0.169670463, 0, 0, 0, 0, 0, 0.269022018, 0.102178551, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {0.02, 0.93, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.269022018, 0.091921486, 0, 0, 0, 0, 0}},
    {0.99, 0.01, {0, 0, 0, 0, 0, 0, 0.15758945, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {0.5, 0.5, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.2527031, 0.2527031, 0, 0, 0, 0, 0, 0.2527031, 0.2527031, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {0, 0, {0.538044035, 0.134511009, 0, 0, 0, 0, 0, 0.134511009, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
};
// radial r = sqrt(2)
const ReferenceSplat kRadialSqrt2[] = {
    {0.31, 0.47, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0.0218359604, 0, 0, 0, 0, 0, 0.0692012832, 0.340985417, 0.176233783, 0, 0, 0, 0, 0.0293636862, 0.242005438, 0.123268954, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {0.02, 0.93, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.242005438, 0.113661803, 0, 0, 0, 0, 0}},
    {0.99, 0.01, {0, 0, 0, 0, 0, 0, 0.16486533, 0, 0, 0, 0, 0, 0, 0.0293636862, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {0.5, 0.5, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.242005438, 0.242005438, 0, 0, 0, 0, 0, 0.242005438, 0.242005438, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {0, 0, {0.454647213, 0.143371537, 0, 0, 0, 0, 0, 0.143371537, 0.00716024591, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
};
// Mitchell-Netravali B = 0.4, C = 0.3
const ReferenceSplat kMitchell0403[] = {
    {0.31, 0.47, {0, 0, 0, 0, 0, 0, 0, 0, -7.7777212e-05, -0.0212904423, -0.00486489642, 0.000178954889, 0, 0, 0, 0.00203316643, 0.556551353, 0.127172778, -0.00467804211, 0, 0, 0, 0.00109259998, 0.299084221, 0.068341171, -0.00251392539, 0, 0, 0, -6.27765164e-05, -0.0171842081, -0.00392661606, 0.000144440309, 0, 0}},
    {0.02, 0.93, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -0.0175056208, -0.00338755106, 0.000102493329, 0, 0, 0, 0, 0.304678279, 0.0589589617, -0.00178385511, 0, 0, 0, 0}},
    {0.99, 0.01, {0, 0, 0, 0, 0, -0.00115879236, 0.0932304348, 0, 0, 0, 0, 0, -0.000127740317, 0.0102773246, 0, 0, 0, 0, 0, 9.46556405e-07, -7.61550285e-05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {0.5, 0.5, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0.000850694524, -0.0154340285, -0.0154340285, 0.000850694524, 0, 0, 0, -0.0154340285, 0.280017363, 0.280017363, -0.0154340285, 0, 0, 0, -0.0154340285, 0.280017363, 0.280017363, -0.0154340285, 0, 0, 0, 0.000850694524, -0.0154340285, -0.0154340285, 0.000850694524, 0}},
    {0, 0, {0.751111108, 0.0577777785, 0, 0, 0, 0, 0, 0.0577777785, 0.00444444458, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
};
// Mitchell-Netravali B = C = 1/3
const ReferenceSplat kMitchellThirds[] = {
    {0.31, 0.47, {0, 0, 0, 0, 0, 0, 0, 0, 0.000247491669, -0.0284809553, -0.00606409477, 0.000262840884, 0, 0, 0, -0.00504593282, 0.580678079, 0.123636545, -0.00535887712, 0, 0, 0, -0.00264898359, 0.3048409, 0.0649059727, -0.00281327121, 0, 0, 0, 0.000175683198, -0.0202173485, -0.00430462798, 0.000186578915, 0, 0}},
    {0.02, 0.93, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -0.020605584, -0.00366633874, 0.000132062372, 0, 0, 0, 0, 0.310694787, 0.0552817301, -0.00199126075, 0, 0, 0, 0}},
    {0.99, 0.01, {0, 0, 0, 0, 0, -0.00132599196, 0.0861979644, 0, 0, 0, 0, 0, -0.00012623386, 0.0082060089, 0, 0, 0, 0, 0, 1.17702987e-06, -7.65144749e-05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {0.5, 0.5, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0.00120563279, -0.0185667444, -0.0185667444, 0.00120563279, 0, 0, 0, -0.0185667444, 0.285927856, 0.285927856, -0.0185667444, 0, 0, 0, -0.0185667444, 0.285927856, 0.285927856, -0.0185667444, 0, 0, 0, 0.00120563279, -0.0185667444, -0.0185667444, 0.00120563279, 0}},
    {0, 0, {0.790123451, 0.0493827173, 0, 0, 0, 0, 0, 0.0493827173, 0.00308641994, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
};
// bilinear (FastBox)
const ReferenceSplat kFastBox[] = {
    {0.31, 0.47, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.539499998, 0.110500015, 0, 0, 0, 0, 0, 0.290499985, 0.0595000051, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {0.02, 0.93, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.300999969, 0.048999995, 0, 0, 0, 0, 0}},
    {0.99, 0.01, {0, 0, 0, 0, 0, 0, 0.0664999336, 0, 0, 0, 0, 0, 0, 0.00349999662, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {0.5, 0.5, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.25, 0.25, 0, 0, 0, 0, 0, 0.25, 0.25, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {0, 0, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
};

// Splats each reference position into a new film, once as a colour and once as alpha, and compares
// all 35 pixels, including those expected to stay 0. The film size has to match the layout of the
// tables. n is passed separately because the array length is lost once refs is a pointer.
void expectMatches(Splatter& splatter, const ReferenceSplat* refs, size_t n, const char* what)
{
    for (size_t k = 0; k < n; ++k)
    {
        SmallFilm film(7, 5, 1, true, 0);
        // With colour (1, 2, -0.5) red is the weight itself, green its double and blue its
        // negative half. Alpha uses 4, so a value from the wrong splat or channel does not match.
        const Splat splats[] = {makeSplat((float)refs[k].x, (float)refs[k].y, 0, 1.f, 2.f, -0.5f),
                                makeSplat((float)refs[k].x, (float)refs[k].y, Splat::kAlphaTarget, 4.f)};
        splatter.splat(splats, 2, film.buffers);
        for (int py = 0; py < 5; ++py)
            for (int px = 0; px < 7; ++px)
            {
                const double w = refs[k].weights[py * 7 + px];
                const Colour3f& p = film.buffers.layers[0].image.getPixel(px, py);
                // The cubics in float: a weight that is 0 in exact arithmetic (the outer
                // cubic at distance 2) keeps a rounding residue.
                const double tol = 3e-6 + 1e-6 * std::fabs(w);
                EXPECT_NEAR(p.r, w, tol) << what << " splat " << k << " pixel " << px << "," << py;
                EXPECT_NEAR(p.g, 2 * w, 2 * tol) << what << " splat " << k;
                EXPECT_NEAR(p.b, -0.5 * w, tol) << what << " splat " << k;
                EXPECT_NEAR(film.buffers.alpha.getPixel(px, py)[0], 4 * w, 4 * tol)
                    << what << " splat " << k;
            }
    }
}

} // namespace

TEST(Splatters, PerPixelWeightsEqualTheReferenceModel)
{
    RadialSplatter radial(1.3);
    expectMatches(radial, kRadial13, sizeof(kRadial13) / sizeof(kRadial13[0]), "radial 1.3");
    // Reuses the same object on purpose: weights left over from radius 1.3 would not match the
    // second table.
    radial.setRadius(std::sqrt(2.0));
    expectMatches(radial, kRadialSqrt2, sizeof(kRadialSqrt2) / sizeof(kRadialSqrt2[0]),
                  "radial sqrt 2");
    MitchellNetravaliSplatter mn(0.4f, 0.3f);
    expectMatches(mn, kMitchell0403, sizeof(kMitchell0403) / sizeof(kMitchell0403[0]),
                  "MN 0.4 0.3");
    MitchellNetravaliSplatter thirds(1.f / 3.f, 1.f / 3.f);
    expectMatches(thirds, kMitchellThirds, sizeof(kMitchellThirds) / sizeof(kMitchellThirds[0]),
                  "MN 1/3");
    FastSubpixelSplatter fast;
    expectMatches(fast, kFastBox, sizeof(kFastBox) / sizeof(kFastBox[0]), "FastBox");
}

namespace
{

// Counts what reaches it; throws on request.
class RecordingSplatter : public Splatter
{
public:
    // Records the count before it throws, so a failed call is listed too. It writes nothing to the
    // film, which lets the buffer tests tell its calls from those of a real splatter.
    void splat(const Splat*, uint32_t count, LayerBuffers&) override
    {
        calls.push_back(count);
        if (throw_next)
            throw std::string("splat failed");
    }
    std::string name() const override { return "recording"; }

    std::vector<uint32_t> calls;
    // Not cleared by the throw: each later call fails as well until the test resets it or uses
    // another splatter.
    bool throw_next = false;
};

// The caller owns the returned film. The tests hold it in a unique_ptr declared before the
// SplatBuffer that refers to it, so the film is destroyed last.
MasterBuffer* newFilm(uint32_t W, uint32_t H)
{
    return new MasterBuffer(W, H, 1, W, H, 0, 1, std::vector<std::string>(1, "main"), false,
                            std::vector<PixelRegion>(), false, false, 0, false);
}

} // namespace

TEST(SplatBuffer, AppendFlushesWhenFullAndFlushEmpties)
{
    std::unique_ptr<MasterBuffer> film(newFilm(4, 4));
    SplatBuffer buffer(3, *film);
    RecordingSplatter rec;
    for (int i = 0; i < 7; ++i)
        buffer.append(makeSplat(0.5f, 0.5f, 0), rec);
    // Flushing happens on the append that finds the buffer full, not on the one that fills it.
    // With room for 3, the 4th and the 7th append each hand over 3 splats and then store their
    // own, which leaves 1.
    EXPECT_EQ(rec.calls, (std::vector<uint32_t>{3, 3}));
    EXPECT_EQ(buffer.getCount(), 1u);
    buffer.flush(rec);
    EXPECT_EQ(rec.calls.back(), 1u);
    EXPECT_EQ(buffer.getCount(), 0u);

    // An empty flush hands over no splats and changes nothing.
    NaiveSplatter naive;
    buffer.flush(naive);
    // The splat position 0.5 on 4 pixels is pixel (2, 2). It is still 0 because the seven earlier
    // splats went to the recorder, so any value here would mean that they were handed over a
    // second time.
    EXPECT_EQ(film->getLayerBuffers().layers[0].image.getPixel(2, 2).r, 0.f);

    // A failing splatter leaves the splats stored.
    buffer.append(makeSplat(0.5f, 0.5f, 0), rec);
    rec.throw_next = true;
    EXPECT_THROW(buffer.flush(rec), std::string);
    EXPECT_EQ(buffer.getCount(), 1u);
    // The splat kept after the failure is delivered by the next flush, here through a different
    // splatter, since the splatter is chosen per call and not stored with the splat.
    buffer.flush(naive);
    EXPECT_EQ(film->getLayerBuffers().layers[0].image.getPixel(2, 2).r, 1.f);
}

// A capacity of 0 must neither lose splats nor block append(). Only the sum 1 + 1 = 2 is checked,
// not how many flushes it took.
TEST(SplatBuffer, ZeroCapacityStillTakesSplats)
{
    std::unique_ptr<MasterBuffer> film(newFilm(2, 2));
    SplatBuffer buffer(0, *film);
    NaiveSplatter naive;
    buffer.append(makeSplat(0.f, 0.f, 0), naive);
    buffer.append(makeSplat(0.f, 0.f, 0), naive);
    buffer.flush(naive);
    EXPECT_EQ(film->getLayerBuffers().layers[0].image.getPixel(0, 0).r, 2.f);
}

namespace
{

// What a long render of a caustic hands the film: one wavelength per sample, seen through its
// colour-matching values (zero far from their lobes, 1.77 at the peak of z-bar), times a heavy
// tail of path weights (u^-1/2 / 4: most samples dim, a few many thousand times brighter).
struct CausticSample
{
    float c0, c1, c2;
};

// Draws two numbers per sample, first the wavelength and then the path weight, and advances the
// caller's state. The state must not start at 0, since xorshift maps 0 to itself.
CausticSample causticSample(uint32_t& state)
{
    // A 32-bit xorshift generator: the test needs many numbers fast, not good ones.
    auto next = [&state]() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // Adding 0.5 keeps the result strictly between 0 and 1, so the division by its square root
        // below stays finite. The smallest state, 1, gives about 3.5e-10.
        return ((double)state + 0.5) / 4294967296.0;
    };
    const double lambda = 400.0 + 300.0 * next();
    // A smooth stand-in for the colour-matching functions with their shapes and peaks.
    const auto lobe = [lambda](double mu, double sigma, double peak) {
        return peak * std::exp(-0.5 * (lambda - mu) * (lambda - mu) / (sigma * sigma));
    };
    const double x = lobe(599.0, 38.0, 1.06) + lobe(446.0, 19.0, 0.36);
    const double y = lobe(556.0, 47.0, 1.0);
    const double z = lobe(449.0, 22.0, 1.77);
    // Ranges from just above 0.25 to about 13,400. The mean is 0.5, but the mean square of u^-1/2
    // diverges, so rare large samples land on sums made of many small ones, which is the hard case
    // for float addition.
    const double weight = 0.25 / std::sqrt(next());
    return CausticSample{(float)(x * weight), (float)(y * weight), (float)(z * weight)};
}

} // namespace

// The film's running sums keep their precision however many samples a pixel holds: at a million
// samples per pixel of a high-variance integrand every pixel of every splatter stays within
// 0.05% of the sum of the same contributions in double precision. The splats fall on a grid of
// 16 x 16 positions per pixel, whose footprint weights are read off single unit splats, so the
// reference adds exactly what each splat adds (its weight times its colour, rounded to float as
// the film does) in double.
TEST(Splatters, PixelSumsKeepTheirPrecisionOverAMillionSamplesPerPixel)
{
    const uint32_t W = 2, H = 2, kGrid = 16;
    const uint64_t kSamplesPerPixel = 1000000;
    // 2 * 2 * 16 * 16 = 1024 positions, 256 in each pixel.
    const uint32_t positions = W * H * kGrid * kGrid;
    for (const std::unique_ptr<Splatter>& splatter : allSplatters())
    {
        // Per position: the weight it gives every pixel.
        std::vector<float> weights((size_t)positions * W * H);
        for (uint32_t k = 0; k < positions; ++k)
        {
            SmallFilm unit(W, H, 1, false, 0);
            // k counts along rows of 32 positions, each at the middle of its cell: k = 33 is
            // column 1, row 1, so x = 1.5 / 32. The batch below repeats this expression exactly; a
            // different rounding there could change the weights that the reference relies on.
            const Splat s = makeSplat(((float)(k % (W * kGrid)) + 0.5f) / (float)(W * kGrid),
                                      ((float)(k / (W * kGrid)) + 0.5f) / (float)(H * kGrid), 0,
                                      1.f, 1.f, 1.f);
            splatter->splat(&s, 1, unit.buffers);
            for (uint32_t p = 0; p < W * H; ++p)
                weights[(size_t)k * W * H + p] = unit.buffers.layers[0].image.getPixel(p).r;
        }

        SmallFilm film(W, H, 1, false, 0);
        std::vector<double> reference(3 * W * H, 0.0);
        std::vector<Splat> batch;
        batch.reserve(4096);
        // Set again for each splatter, so all of them receive the same sequence of samples.
        uint32_t state = 2463534242u;
        const uint64_t total = kSamplesPerPixel * W * H;
        for (uint64_t i = 0; i < total; ++i)
        {
            // The product is taken in 64 bits and stays near 1e16 at most, so it does not wrap.
            // The multiplier is odd and positions is a power of two, so any 1024 consecutive
            // values of i visit each position once, in scattered order.
            const uint32_t k = (uint32_t)((i * 2654435761u) % positions);
            const CausticSample c = causticSample(state);
            batch.push_back(makeSplat(((float)(k % (W * kGrid)) + 0.5f) / (float)(W * kGrid),
                                      ((float)(k / (W * kGrid)) + 0.5f) / (float)(H * kGrid), 0,
                                      c.c0, c.c1, c.c2));
            const float* w = &weights[(size_t)k * W * H];
            for (uint32_t p = 0; p < W * H; ++p)
                if (w[p] != 0.f)
                {
                    reference[3 * p + 0] += (double)(w[p] * c.c0);
                    reference[3 * p + 1] += (double)(w[p] * c.c1);
                    reference[3 * p + 2] += (double)(w[p] * c.c2);
                }
            // The second condition sends the last, partly filled batch. clear() keeps the
            // capacity, so the vector never reallocates and the batch size stays the same
            // throughout.
            if (batch.size() == batch.capacity() || i + 1 == total)
            {
                splatter->splat(batch.data(), (uint32_t)batch.size(), film.buffers);
                batch.clear();
            }
        }
        for (uint32_t p = 0; p < W * H; ++p)
        {
            // A plain float sum above 131072 moves in steps of 1/64, so contributions below 1/128
            // would vanish one after another. Dividing by the reference makes the bound relative,
            // which suits channels whose sums differ in size.
            const Colour3f& v = film.buffers.layers[0].image.getPixel(p);
            const float got[3] = {v.r, v.g, v.b};
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(got[c] / reference[3 * p + c], 1.0, 5e-4)
                    << splatter->name() << " pixel " << p << " channel " << c;
        }
    }
}
