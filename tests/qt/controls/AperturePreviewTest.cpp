// The aperture picture against the geometry it draws: run lengths, areas and the colours of
// known places, worked out from the shapes, not from the drawing code.

#include "qt/controls/AperturePreview.h"

#include "api/scene/ApertureShape.h"
#include "qt/controls/ThumbnailCache.h"
#include "tests/qt/controls/ThumbnailTestImages.h"
#include "tests/qt/support/GuiTestEnvironment.h"

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{

const double kPi = 3.141592653589793;

// A pixel shows the light inside of the aperture when it is brighter than the grey rim (120):
// the light shows through more than the rim covers it.
bool lit(const QImage& image, int x, int y)
{
    return qRed(image.pixel(x, y)) > 120;
}

int litCount(const QImage& image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += lit(image, x, y) ? 1 : 0;
    return n;
}

bool isDark(const QImage& image, int x, int y)
{
    return image.pixel(x, y) == qRgb(30, 30, 30);
}

QImage generated(int blades, double offset, double radius, double angle)
{
    return drawAperturePreview(Vestra::ApertureGenerated(blades, offset, radius, angle));
}

} // namespace

TEST(AperturePreviewTest, SixCurvedBladesMakeAHexagonReachingTheirOffset)
{
    const QImage image = generated(6, 0.3, 0.6, 0.0);
    ASSERT_EQ(image.size(), QSize(100, 100));
    ASSERT_EQ(image.format(), QImage::Format_RGB32);
    EXPECT_EQ(image.pixel(50, 50), qRgb(240, 240, 240));
    for (const QPoint& corner : {QPoint(0, 0), QPoint(99, 0), QPoint(0, 99), QPoint(99, 99)})
        EXPECT_TRUE(isDark(image, corner.x(), corner.y())) << corner.x() << "," << corner.y();
    // The centre row: blade 0 faces right at 0.3 from the centre (x = 0.8), blade 3 left
    // (x = 0.2); the row's sample points lie at x = column / 100.
    const int row = 50;
    int first = -1, last = -1;
    for (int x = 0; x < 100; ++x)
        if (lit(image, x, row))
        {
            if (first < 0)
                first = x;
            last = x;
        }
    for (int x = first; x <= last; ++x)
        EXPECT_TRUE(lit(image, x, row)) << "a gap at column " << x;
    EXPECT_NEAR(first, 20, 1);
    EXPECT_NEAR(last, 80, 1);
}

TEST(AperturePreviewTest, EachEdgeRunsFromItsCornerClockwisePastTheNextOne)
{
    // Nearly straight blades: blade j's edge starts at its corner with blade j + 1 and runs
    // clockwise along the blade, on past the corner with blade j - 1 into the dark.
    const double angle = 0.1, apothem = 30;
    const QImage image = generated(6, 0.3, 100, angle);
    auto greyNear = [&](double ux, double uy) // unit directions, y upwards
    {
        int brightest = 0;
        const int px = int(std::floor(50 + ux)), py = int(std::floor(50 - uy));
        for (int y = py - 1; y <= py + 1; ++y)
            for (int x = px - 1; x <= px + 1; ++x)
                brightest = std::max(brightest, qRed(image.pixel(x, y)));
        return brightest;
    };
    for (int j = 0; j < 6; ++j)
    {
        SCOPED_TRACE(j);
        const double theta = j * kPi / 3 + angle;
        // The corner with blade j - 1, then 12 pixels further, clockwise along blade j.
        const double corner = apothem / std::cos(kPi / 6), mu = theta - kPi / 6;
        const double x = corner * std::cos(mu) + 12 * std::sin(theta);
        const double y = corner * std::sin(mu) - 12 * std::cos(theta);
        const int seen = greyNear(x, y);
        EXPECT_GE(seen, 90);
        EXPECT_LE(seen, 130);
        // The other way, beyond the corner the edge starts from, nothing is drawn.
        const double mu2 = theta + kPi / 6;
        EXPECT_EQ(greyNear(corner * std::cos(mu2) - 12 * std::sin(theta),
                           corner * std::sin(mu2) + 12 * std::cos(theta)),
                  30);
    }

    // Blades far off the centre: the rays to the corners miss every circle, so there is no
    // corner and no edge, and nothing is inside.
    const QImage missed = generated(6, -3.0, 0.6, 0);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
            ASSERT_TRUE(isDark(missed, x, y)) << x << "," << y;
}

// The blades of a generated shape as the geometry gives them, in pixels with y downwards: blade
// k's circle has the radius R = max(offset, radius) and passes at the offset from the image
// centre in direction k 2 pi / n + start angle; the aperture is the inside of every circle.
struct Blades
{
    Blades(int n, double offset, double radius, double angle)
    {
        big_r = 100 * std::max(offset, radius);
        for (int k = 0; k < n; ++k)
        {
            const double theta = k * 2 * kPi / n + angle;
            const double d = 100 * offset - big_r; // from the image centre to the circle's
            centres.push_back(QPointF(50 + d * std::cos(theta), 50 - d * std::sin(theta)));
        }
    }
    // Above 0 outside, below 0 inside: the largest distance outside any circle.
    double inside(const QPointF& p) const
    {
        double worst = -1e300;
        for (const QPointF& c : centres)
            worst = std::max(worst, std::hypot(p.x() - c.x(), p.y() - c.y()) - big_r);
        return worst;
    }
    // The distance to the nearest circle: the edges are drawn along them.
    double nearestEdge(const QPointF& p) const
    {
        double nearest = 1e300;
        for (const QPointF& c : centres)
            nearest = std::min(nearest, std::abs(std::hypot(p.x() - c.x(), p.y() - c.y()) - big_r));
        return nearest;
    }
    double big_r;
    std::vector<QPointF> centres;
};

TEST(AperturePreviewTest, GeneratedShapesLightExactlyTheInsideOfEveryBlade)
{
    struct Case
    {
        const char* what;
        int n;
        double offset, radius, angle;
        double area; // in pixels, of the shape the blades make
    };
    const Case cases[] = {
        // Nearly straight blades, turned off the pixel grid: a regular hexagon of apothem 30.
        {"hexagon", 6, 0.3, 100, 0.1, 2 * std::sqrt(3.0) * 30 * 30},
        // A radius below the offset makes every blade the same circle of the offset.
        {"disc", 6, 0.4, 0.1, 0, kPi * 40 * 40},
        // A square of apothem 25, straight enough.
        {"square", 4, 0.25, 1000, 0.3, 4 * 25 * 25},
        // Curved blades: the area is not checked, the pixels are.
        {"curved", 6, 0.3, 0.6, 0, 0},
        {"curved, seven, turned", 7, 0.35, 0.45, 1.0, 0},
        {"thirty-two", 32, 0.45, 0.5, 0, 0},
    };
    // The fill looks at each pixel's corner and the antialiased edges of width 1.8 cover up to
    // about 1 pixel on either side of a circle: pixels farther than this from every circle show
    // the fill alone.
    const double margin = 3.0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const QImage image = generated(c.n, c.offset, c.radius, c.angle);
        const Blades blades(c.n, c.offset, c.radius, c.angle);
        int brighter_than_rim = 0, at_least_rim = 0, checked = 0;
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 100; ++x)
            {
                const int v = qRed(image.pixel(x, y));
                brighter_than_rim += v > 120 ? 1 : 0;
                at_least_rim += v >= 120 ? 1 : 0;
                const QPointF centre(x + 0.5, y + 0.5);
                if (blades.nearestEdge(centre) < margin)
                    continue;
                ++checked;
                if (blades.inside(centre) < 0)
                    ASSERT_EQ(image.pixel(x, y), qRgb(240, 240, 240)) << x << "," << y;
                else
                    ASSERT_EQ(image.pixel(x, y), qRgb(30, 30, 30)) << x << "," << y;
            }
        EXPECT_GT(checked, 4000); // most of the image is checked
        // The edges only darken the fill and only lighten the background, up to the rim's grey
        // (120), so the fill's pixel count lies between these two counts.
        if (c.area > 0)
        {
            EXPECT_LE(brighter_than_rim, 1.01 * c.area);
            EXPECT_GE(at_least_rim, 0.99 * c.area);
        }
    }
}

TEST(AperturePreviewTest, CircularZeroBladesAndUnknownKinds)
{
    // Circular: a disc from edge to edge, whatever else the scene holds.
    const QImage disc = drawAperturePreview(Vestra::ApertureCircular());
    ASSERT_EQ(disc.size(), QSize(100, 100));
    EXPECT_EQ(disc.pixel(50, 50), qRgb(240, 240, 240));
    EXPECT_TRUE(lit(disc, 2, 50));
    EXPECT_TRUE(lit(disc, 97, 50));
    EXPECT_TRUE(isDark(disc, 0, 0));
    EXPECT_TRUE(isDark(disc, 99, 99));
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
        {
            const double r = std::hypot(x + 0.5 - 50, y + 0.5 - 50);
            if (r < 48)
                ASSERT_EQ(disc.pixel(x, y), qRgb(240, 240, 240)) << x << "," << y;
            else if (r > 52)
                ASSERT_TRUE(isDark(disc, x, y)) << x << "," << y;
        }

    // No blades: every pixel light, no edges.
    const QImage full = generated(0, 0.3, 0.6, 0);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
            ASSERT_EQ(full.pixel(x, y), qRgb(240, 240, 240)) << x << "," << y;
}

TEST(AperturePreviewTest, ShapesTheRendererRefusesDrawWithoutNaN)
{
    // A scene file may give an offset of 0 or below: the centre lies on or outside the blades'
    // circles and the rays to the corners miss them. With UBSan on, a NaN converted anywhere
    // would stop the test.
    for (double offset : {0.0, -0.1, -0.5, -3.0})
        for (double radius : {0.0, 0.6, -1.0, 100.0})
        {
            SCOPED_TRACE(std::to_string(offset) + " " + std::to_string(radius));
            const QImage image = generated(6, offset, radius, 0.2);
            ASSERT_EQ(image.size(), QSize(100, 100));
            EXPECT_TRUE(isDark(image, 0, 0));
        }
    // More blades than the renderer takes: the dark picture, at once.
    const QImage many = generated(2000000000, 0.3, 0.6, 0);
    EXPECT_EQ(litCount(many), 0);
}

TEST(AperturePreviewTest, AnImageApertureShowsItsThumbnailOrTheDarkPicture)
{
    QTemporaryDir dir;
    ThumbnailCache cache(guitest::resourcesDir().toStdString());
    ThumbnailCache::setInstance(&cache);
    struct Clear
    {
        ~Clear() { ThumbnailCache::clearInstance(); }
    } clear;

    const std::string path = dir.filePath("iris.png").toStdString();
    guitest::writeFlatPng(path, 200, 50, 255, 255, 255);
    const QImage picture = drawAperturePreview(Vestra::ApertureImage(Vestra::String(path.c_str())));
    ASSERT_EQ(picture.size(), QSize(100, 25));
    EXPECT_EQ(picture.format(), QImage::Format_Grayscale8);
    EXPECT_EQ(qGray(picture.pixel(50, 12)), 255);

    for (const std::string& bad : {dir.filePath("none.png").toStdString(), std::string()})
    {
        const QImage dark = drawAperturePreview(Vestra::ApertureImage(Vestra::String(bad.c_str())));
        ASSERT_EQ(dark.size(), QSize(100, 100));
        EXPECT_EQ(litCount(dark), 0);
        EXPECT_TRUE(isDark(dark, 50, 50));
    }
    const std::string corrupt = dir.filePath("corrupt.png").toStdString();
    guitest::writeBytes(corrupt, "\x89PNG\r\n\x1a\n not really");
    EXPECT_TRUE(isDark(drawAperturePreview(Vestra::ApertureImage(Vestra::String(corrupt.c_str()))), 50, 50));
}
