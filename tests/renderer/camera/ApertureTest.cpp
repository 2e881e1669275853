/*
 * Checks circular, bladed and image apertures against areas and radii that can be worked out by
 * hand. Lens coordinates run over the unit square with the centre at (0.5, 0.5), so an open area
 * is also a fraction of that square. The tests push a fixed grid of points through samplePoint,
 * count hits of isInside or average the transmission map, then compare with a closed form. Image
 * apertures read small PNGs, which have to be written to a scratch directory first.
 */
#include "foundation/Exception.h"
#include "foundation/TaskManager.h"
#include "graphics/Bitmap.h"
#include "graphics/ImFormatDecoder.h"
#include "graphics/PNGEncoder.h"
#include "renderer/camera/Aperture.h"

#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

namespace
{

const double kPi = 3.141592653589793;

// An 8-bit grey PNG of w x h pixels whose value at (column, row) is f(column, row).
void writeGreyPNG(const std::string& path, int w, int h, const std::function<int(int, int)>& f)
{
    Bitmap bitmap(w, h, 1, nullptr);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            bitmap.getPixel(x, y)[0] = (unsigned char)f(x, y);
    PNGEncoder::writePlain(bitmap, path);
}

// Stratified sample points in [0, 1)^2, n x n of them.
template <class F> void forGrid(int n, F f)
{
    // Points sit at cell middles: n = 2 gives 0.25 and 0.75. With an even n no point falls on 0.5,
    // so the middle sample has a test of its own.
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            f(Vec2f(((float)i + 0.5f) / (float)n, ((float)j + 0.5f) / (float)n));
}

// Estimates the open area as a fraction of the unit square: area_fraction is the size of the
// region sampled, weight the share let through at a point. An open disc of radius 0.5 gives 0.785.
double meanWeightTimesArea(const Aperture& a, int n)
{
    double sum = 0;
    forGrid(n, [&](const Vec2f& s) {
        const ApertureSample p = a.samplePoint(s);
        sum += (double)p.weight * p.area_fraction;
    });
    return sum / ((double)n * n);
}

RefPtr<Map2D> constantMap(uint32_t size, float value)
{
    RefPtr<ImageMapFloat> map(new ImageMapFloat(size, size, 1));
    for (size_t i = 0; i < map->getDataSize(); ++i)
        map->getData()[i] = value;
    return map;
}

// Catches Vestra::Exception and what derives from it; anything else escapes and fails the test.
// The text returned when nothing is thrown matches no expected message, so a missing exception
// fails too.
std::string messageOf(const std::function<void()>& f)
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

} // namespace

class ApertureTest : public ::testing::Test
{
protected:
    ApertureTest() : task_manager(2) {}
    TaskManager task_manager;
};

TEST_F(ApertureTest, CircleSamplesTheDiscWithWeightOne)
{
    CircularAperture circle(RefPtr<Map2D>(), task_manager);
    EXPECT_TRUE(circle.isCircular());
    EXPECT_EQ(circle.getTransmissionMap()->width(), 0u);
    forGrid(64, [&](const Vec2f& s) {
        const ApertureSample p = circle.samplePoint(s);
        ASSERT_EQ(p.weight, 1.f);
        // pi / 4, the area of a disc of radius 0.5.
        ASSERT_EQ(p.area_fraction, 0.7853982f);
        const float du = p.u - 0.5f, dv = p.v - 0.5f;
        ASSERT_LE(du * du + dv * dv, 0.25f * (1 + 1e-6f)) << s.x << " " << s.y;
    });
    // The concentric mapping reaches the rim: the corners of the square go to radius 0.5.
    const ApertureSample corner = circle.samplePoint(Vec2f(0.f, 0.f));
    EXPECT_NEAR(std::hypot(corner.u - 0.5f, corner.v - 0.5f), 0.5f, 1e-6f);
}

TEST_F(ApertureTest, CircleImageHoldsTheDisc)
{
    CircularAperture circle(RefPtr<Map2D>(), task_manager);
    RefPtr<ImageMapFloat> image = circle.makeApertureImage();
    ASSERT_EQ(image->width(), 2048u);
    ASSERT_EQ(image->height(), 2048u);
    // Radius sqrt(0.249) gives a mean of 0.7823 and radius 0.5 would give 0.7854, so the tolerance
    // of 1e-3 tells them apart.
    double sum = 0;
    for (size_t i = 0; i < image->getDataSize(); ++i)
        sum += image->getData()[i];
    // Radius sqrt(0.249).
    EXPECT_NEAR(sum / image->getDataSize(), kPi * 0.249, 1e-3);
    EXPECT_EQ(image->getPixel(1024, 1024)[0], 1.f);
    EXPECT_EQ(image->getPixel(0, 0)[0], 0.f);
}

TEST_F(ApertureTest, ObstacleMapDimsTheCircle)
{
    CircularAperture circle(constantMap(64, 0.5f), task_manager);
    // An obstacle map turns isCircular off, even this constant one that leaves the outline a
    // circle.
    EXPECT_FALSE(circle.isCircular());
    RefPtr<ImageMapFloat> map = circle.getTransmissionMap();
    ASSERT_EQ(map->width(), 256u);
    ASSERT_EQ(map->height(), 256u);
    EXPECT_NEAR(circle.samplePoint(Vec2f(0.5f, 0.5f)).weight, 0.5f, 0.01f);
    EXPECT_NEAR(circle.samplePoint(Vec2f(0.3f, 0.6f)).weight, 0.5f, 0.01f);

    // Resampling clamps into [0, 1].
    CircularAperture bright(constantMap(32, 3.f), task_manager);
    EXPECT_EQ(bright.samplePoint(Vec2f(0.5f, 0.5f)).weight, 1.f);
}

TEST_F(ApertureTest, EveryKindMapsTheMiddleSampleToTheCentre)
{
    ExternalTool::ScratchDir dir;
    writeGreyPNG(dir.path() + "/disc.png", 32, 32, [](int x, int y) {
        return (x - 16) * (x - 16) + (y - 16) * (y - 16) < 100 ? 255 : 0;
    });
    writeGreyPNG(dir.path() + "/full.png", 32, 32, [](int, int) { return 255; });
    CircularAperture circle(RefPtr<Map2D>(), task_manager);
    GeneratedAperture blades(6, RefPtr<Map2D>(), task_manager, 0.4, 2.0, 0.3);
    ImageAperture disc(dir.path(), "disc.png", RefPtr<Map2D>(), task_manager);
    ImageAperture full(dir.path(), "full.png", RefPtr<Map2D>(), task_manager);
    // Makes sure that both ways of sampling an image, over a disc and over the whole square, take
    // part in the loop below.
    ASSERT_TRUE(disc.usesDisc());
    ASSERT_FALSE(full.usesDisc());
    for (const Aperture* a : std::initializer_list<const Aperture*>{&circle, &blades, &disc, &full})
    {
        const ApertureSample p = a->samplePoint(Vec2f(0.5f, 0.5f));
        // Exact equality also rejects NaN. In a concentric mapping both offsets are zero here, and
        // their ratio would be 0 / 0 without a case of its own.
        EXPECT_EQ(p.u, 0.5f);
        EXPECT_EQ(p.v, 0.5f);
        EXPECT_GT(p.weight, 0.f);
    }
}

TEST_F(ApertureTest, BladedApertureRefusesBadParameters)
{
    struct Case
    {
        int32_t n;
        double offset;
        const char* message;
    };
    // Each row breaks one rule only, so the message can come from one check alone. 2 and 65537 lie
    // just outside the accepted 3 to 65536. NaN fails every ordered comparison, so a check for
    // offset <= 0 would let it through; the constructor has to refuse whatever is not > 0.
    const Case cases[] = {
        {2, 0.5, "num_blades must be >= 3"},
        {-7, 0.5, "num_blades must be >= 3"},
        {65537, 0.5, "num_blades must be <= 65536"},
        {6, 0.0, "blade_offset must be > 0"},
        {6, -0.1, "blade_offset must be > 0"},
        {6, std::nan(""), "blade_offset must be > 0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(messageOf([&] {
                      GeneratedAperture(c.n, RefPtr<Map2D>(), task_manager, c.offset, 1.0, 0.0);
                  }),
                  c.message)
            << c.n << " " << c.offset;
}

// With a curvature radius at most the offset every disc coincides: a circle of radius o.
TEST_F(ApertureTest, SmallCurvatureMakesACircleOfTheOffset)
{
    // Offset and curvature radius: a radius below the offset, one equal to it, and an offset
    // beyond the lens radius of 0.5.
    const double cases[][2] = {{0.3, 0.1}, {0.45, 0.45}, {0.7, 0.2}};
    for (const auto& c : cases)
    {
        const double o = c[0];
        GeneratedAperture a(5, RefPtr<Map2D>(), task_manager, o, c[1], 0.2);
        // Samples stay within the lens: offset 0.7 is cut to 0.5, while 0.3 and 0.45 are kept.
        EXPECT_FLOAT_EQ(a.getSamplingRadius(), (float)std::min(o, 0.5)) << o;
        forGrid(48, [&](const Vec2f& s) {
            ASSERT_EQ(a.samplePoint(s).weight, 1.f) << o << " " << s.x << " " << s.y;
        });
        // Just inside and just outside the circle, in several directions.
        for (double phi = 0; phi < 6.28; phi += 0.37)
        {
            // Unlike the sampling radius, isInside has no cut at the lens: for offset 0.7 it has
            // to accept points 0.693 from the centre, some of them outside the unit square.
            EXPECT_TRUE(a.isInside((float)(0.5 + 0.99 * o * std::cos(phi)),
                                   (float)(0.5 + 0.99 * o * std::sin(phi))));
            EXPECT_FALSE(a.isInside((float)(0.5 + 1.01 * o * std::cos(phi)),
                                    (float)(0.5 + 1.01 * o * std::sin(phi))));
        }
        EXPECT_NEAR(meanWeightTimesArea(a, 128), kPi * std::min(o, 0.5) * std::min(o, 0.5), 2e-3);
    }
}

// Nearly straight blades: a regular hexagon whose blade middles lie at the offset.
TEST_F(ApertureTest, SixStraightBladesMakeARegularHexagon)
{
    const int n = 6;
    // Large enough to pass for straight: over half a side, at most 0.5 * tan(30 degrees) = 0.289,
    // the arc bends away by about 0.289^2 / 2000 = 4e-5, below the tolerances used here.
    const double c = 1000.0;
    for (double o : {0.4, 0.5})
    {
        GeneratedAperture a(n, RefPtr<Map2D>(), task_manager, o, c, 0.0);
        // Area of a hexagon with inner radius o: 0.554 for 0.4 and 0.866 for 0.5. The corners lie
        // at 0.462 and 0.577, so one offset keeps them within the lens and the other doesn't.
        const double hexagon = 2.0 * std::sqrt(3.0) * o * o;
        const double corner = o / std::cos(kPi / n);
        EXPECT_NEAR(a.getSamplingRadius(), std::min(corner, 0.5), 1e-4) << o;

        // The inside test over a square that holds the whole hexagon (its corners may leave the
        // unit square).
        const int m = 1024;
        // Spans -0.1 to 1.1, a half-width of 0.6 that holds the farthest corner at 0.577.
        const double lo = 0.5 - 0.6, size = 1.2;
        long inside = 0;
        for (int j = 0; j < m; ++j)
            for (int i = 0; i < m; ++i)
                inside += a.isInside((float)(lo + (i + 0.5) * size / m),
                                     (float)(lo + (j + 0.5) * size / m));
        EXPECT_NEAR(inside * size * size / ((double)m * m), hexagon, 0.005 * hexagon) << o;

        // What the lens samples see: the hexagon within the sampling disc, which reaches the
        // corners only while they lie within the lens (radius 0.5).
        const double sampled = corner <= 0.5 ? hexagon : kPi * 0.25;
        // For offset 0.5 the sampling disc just touches the blade middles and lies within the
        // hexagon, so the expected value is the disc's 0.785, not 0.866.
        EXPECT_NEAR(meanWeightTimesArea(a, 256), sampled, 0.005 * sampled) << o;

        RefPtr<ImageMapFloat> t = a.getTransmissionMap();
        ASSERT_EQ(t->width(), 256u);
        double sum = 0;
        for (size_t i = 0; i < t->getDataSize(); ++i)
            sum += t->getData()[i];
        // The map covers only the unit square. At offset 0.5 two opposite corners stick out by
        // 0.077 and lose about 0.01 of area apiece. The tolerance, about 0.0085, is smaller than
        // that loss, so a map that counted them would fail.
        const double in_square = corner <= 0.5 ? hexagon : 0.866 - 0.0205;
        EXPECT_NEAR(sum / t->getDataSize(), in_square, 0.01 * in_square) << o;
    }
}

TEST_F(ApertureTest, ImageApertureFindsItsDisc)
{
    ExternalTool::ScratchDir dir;
    // Lit pixels within 10 pixels of (16, 16); the farthest lit pixel sets the radius.
    writeGreyPNG(dir.path() + "/disc.png", 32, 32, [](int x, int y) {
        return (x - 16) * (x - 16) + (y - 16) * (y - 16) < 100 ? 255 : 0;
    });
    ImageAperture a(dir.path(), "disc.png", RefPtr<Map2D>(), task_manager);
    // Finds the radius by brute force: the largest squared distance under 100 is 98, from offsets
    // (7, 7), so r = 9.899 / 32 = 0.309. Dividing the pixel index by the width puts pixel 16 at
    // 0.5, the lens centre.
    int max_d2 = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
        {
            const int d2 = (x - 16) * (x - 16) + (y - 16) * (y - 16);
            if (d2 < 100)
                max_d2 = std::max(max_d2, d2);
        }
    const float r = (float)(std::sqrt((double)max_d2) / 32);
    ASSERT_TRUE(a.usesDisc());
    EXPECT_FLOAT_EQ(a.getDiscRadius(), r);
    forGrid(32, [&](const Vec2f& s) {
        const ApertureSample p = a.samplePoint(s);
        ASSERT_FLOAT_EQ(p.area_fraction, 3.1415927f * r * r);
        ASSERT_LE(std::hypot(p.u - 0.5f, p.v - 0.5f), r * (1 + 1e-5f));
    });
    EXPECT_NEAR(a.samplePoint(Vec2f(0.5f, 0.5f)).weight, 1.f, 0.02f);
}

TEST_F(ApertureTest, ImageLitToTheCornersSamplesTheWholeSquare)
{
    ExternalTool::ScratchDir dir;
    // Corner pixel (0, 0) is 11.3 / 16 = 0.707 from the centre, more than the lens radius of 0.5,
    // so no disc within the lens holds the lit area.
    writeGreyPNG(dir.path() + "/full.png", 16, 16, [](int, int) { return 255; });
    ImageAperture a(dir.path(), "full.png", RefPtr<Map2D>(), task_manager);
    EXPECT_FALSE(a.usesDisc());
    EXPECT_FALSE(a.isCircular());
    forGrid(16, [&](const Vec2f& s) {
        const ApertureSample p = a.samplePoint(s);
        ASSERT_EQ(p.u, s.x);
        ASSERT_EQ(p.v, s.y);
        ASSERT_EQ(p.area_fraction, 1.f);
    });
    // Away from the border (the resampling darkens the outermost pixels a little) the weight is
    // the image's.
    EXPECT_NEAR(a.samplePoint(Vec2f(0.5f, 0.5f)).weight, 1.f, 0.01f);
    EXPECT_NEAR(a.samplePoint(Vec2f(0.2f, 0.85f)).weight, 1.f, 0.01f);
    EXPECT_EQ(a.getTransmissionMap()->width(), 256u);
}

TEST_F(ApertureTest, ImageApertureErrors)
{
    ExternalTool::ScratchDir dir;
    writeGreyPNG(dir.path() + "/wide.png", 20, 10, [](int, int) { return 255; });
    EXPECT_EQ(messageOf([&] { ImageAperture(dir.path(), "wide.png", RefPtr<Map2D>(), task_manager); }),
              "Aperture image width and height must be the same.");

    // The decoder's own message, passed on unchanged.
    for (const char* name : {"missing.png", "aperture.xyz"})
    {
        // Neither file has been written. Calling the decoder directly yields the expected text, so
        // the test doesn't depend on its wording.
        std::string decoder_message;
        try
        {
            ImFormatDecoder::decodeImage(dir.path(), dir.path() + "/" + name);
        }
        catch (const ImFormatExcep& e)
        {
            decoder_message = e.what();
        }
        ASSERT_FALSE(decoder_message.empty()) << name;
        EXPECT_EQ(messageOf([&] { ImageAperture(dir.path(), name, RefPtr<Map2D>(), task_manager); }),
                  decoder_message);
    }
}
