/*
 * Checks an environment emitter lit by an image, from preparing the map to evaluating and sampling
 * it. Small maps are filled texel by texel, wrapped in a texture with a spherical coordinate
 * generator, and handed to an emitter that must be prepared before it is evaluated or sampled.
 * Preparation brings the map to a usable size, and the grid tasks turn texels into importances and
 * those into densities. Known directions are then traced to known texels, and draws are compared
 * with what evaluate reports, also under a rotated generator.
 */
#include "renderer/lights/MapEnvEmitter.h"

#include "api/scene/Rotation.h"
#include "foundation/Exception.h"
#include "foundation/MersenneTwister.h"
#include "foundation/PrintOutput.h"
#include "foundation/TaskManager.h"
#include "graphics/ImageMap.h"
#include "renderer/lights/IsotropicEnvEmitter.h"
#include "renderer/base/SampleSource.h"
#include "renderer/spectra/AnalyticSpectra.h"
#include "renderer/spectra/Smits.h"
#include "renderer/base/ThreadContext.h"
#include "tests/renderer/StatisticsTestSupport.h"
#include "tests/renderer/lights/EnvEmitterTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <regex>

namespace
{
const double kPi = 3.14159265358979;

using envtest::testWavelengths;

Vestra::Reference<Vestra::Rotation> identityRotation()
{
    return Vestra::Reference<Vestra::Rotation>(new Vestra::MatrixRotation());
}

Vestra::Reference<Vestra::Rotation> tiltedRotation()
{
    return Vestra::Reference<Vestra::Rotation>(new Vestra::AxisRotation(1.0, 2.0, 0.5, 0.9));
}

// Calls f once per texel, row by row with x running fastest. A generator with state, such as the
// one in randomHDRMap, depends on that order for repeatable content. With a width or height of 0,
// f is not called at all.
RefPtr<Map2D> floatMap(uint32_t w, uint32_t h, const std::function<Colour3f(uint32_t, uint32_t)>& f)
{
    RefPtr<ImageMapFloat> map(new ImageMapFloat(w, h, 3));
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
        {
            const Colour3f c = f(x, y);
            float* p = map->getPixel(x, y);
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
        }
    return RefPtr<Map2D>(map);
}

MaterialTexture texture(const RefPtr<Map2D>& map, float gamma = 1.0f,
                        const Vestra::Reference<Vestra::Rotation>& rotation = identityRotation())
{
    return MaterialTexture(map, new SphericalTexCoordGenerator(rotation), 0.0f, 1.0f, 0.0f, gamma,
                           0);
}

// Builds an emitter and prepares it at once, so that tests can evaluate and sample straight away.
// Members are constructed in the order declared, so the task manager and the log exist before the
// constructor body passes them to prepare. The layer index is 2.
struct Prepared
{
    Prepared(const MaterialTexture& tex, const RefPtr<Spectrum>& base = new UniformSpectrum(1.0f))
        : tasks(3), emitter(new MapEnvEmitter(base, tex, 2))
    {
        emitter->prepare(log, tasks);
    }
    TaskManager tasks;
    BufferedPrintOutput log;
    ThreadContext context;
    RefPtr<MapEnvEmitter> emitter;
    SpectralVector wavelengths = testWavelengths();

    EnvEmission evaluate(const Vec4f& dir, const Vec4f* normal = nullptr, bool two_sided = false,
                         bool compute_pdfs = true)
    {
        // A new result for each call, so no field can carry over from an earlier evaluation.
        EnvEmission e;
        emitter->evaluate(context, dir, wavelengths, normal, two_sided, compute_pdfs, e);
        return e;
    }
};

// Polar angles in the map's own frame: theta runs down from +z and phi turns from +x towards +y.
// For example, phi = 0 with theta = pi / 2 gives +x. The fourth component is 0, as for a direction
// and not a point.
Vec4f direction(double phi, double theta)
{
    return Vec4f(static_cast<float>(std::cos(phi) * std::sin(theta)),
                 static_cast<float>(std::sin(phi) * std::sin(theta)),
                 static_cast<float>(std::cos(theta)), 0.0f);
}

Vec4f rotate(const Matrix3f& r, const Vec4f& d)
{
    return Vec4f(r.elem(0, 0) * d[0] + r.elem(0, 1) * d[1] + r.elem(0, 2) * d[2],
                 r.elem(1, 0) * d[0] + r.elem(1, 1) * d[1] + r.elem(1, 2) * d[2],
                 r.elem(2, 0) * d[0] + r.elem(2, 1) * d[1] + r.elem(2, 2) * d[2], 0.0f);
}

// The transpose of a rotation is its inverse. The generator's matrix takes world directions to the
// map's frame, so this takes a direction known in the map's frame out to world space.
Vec4f rotateBack(const Matrix3f& r, const Vec4f& d)
{
    return rotate(r.transpose(), d);
}

RefPtr<Map2D> randomHDRMap(uint32_t seed, uint32_t w, uint32_t h)
{
    MersenneTwister mt(seed);
    return floatMap(w, h,
                    [&](uint32_t, uint32_t)
                    {
                        // The two draws are separate statements because the order in which
                        // function arguments are evaluated is not fixed, and the map has to be the
                        // same for a given seed. No channel can be negative, so no texel loses its
                        // importance through a negative sum.
                        const float u = MersenneTwister::unitFloat(mt.genrandInt32());
                        const float v = MersenneTwister::unitFloat(mt.genrandInt32());
                        return Colour3f(u * u * 30.0f, v * 5.0f, u * v * 10.0f);
                    });
}
} // namespace

struct SizeCase
{
    uint32_t w, h, expected_w, expected_h;
};

class MapEnvEmitterSizeTest : public ::testing::TestWithParam<SizeCase>
{
};

TEST_P(MapEnvEmitterSizeTest, MapsBecomeWholeTilesAndPrepareLogs)
{
    const SizeCase& c = GetParam();
    const RefPtr<Map2D> map =
        floatMap(c.w, c.h, [](uint32_t, uint32_t) { return Colour3f(0.5f, 1.0f, 2.0f); });
    Prepared p(texture(map));
    const Map2D& prepared = *p.emitter->getTexture().map;
    EXPECT_EQ(prepared.width(), c.expected_w);
    EXPECT_EQ(prepared.height(), c.expected_h);
    // A map that already has a fitting size must be kept as the very same object; only a map that
    // has to be resized is replaced by a new one.
    EXPECT_EQ(p.emitter->getTexture().map.getPointer() == map.getPointer(),
              c.w == c.expected_w && c.h == c.expected_h);
    // This has to stop the test on failure, as the lines after it index both messages.
    ASSERT_EQ(p.log.msgs.size(), 2u);
    EXPECT_EQ(p.log.msgs[0], "Processing Environment Map...");
    EXPECT_TRUE(
        std::regex_match(p.log.msgs[1], std::regex("Done\\.  Elapsed: [0-9]+\\.[0-9]{3} s")))
        << p.log.msgs[1];
    // The resized map keeps its colour.
    const Colour3f mid = prepared.getPixelColour(c.expected_w / 2, c.expected_h / 2);
    // The two bounds are the same relative error of 0.2 percent, for 0.5 and for 2.0.
    EXPECT_NEAR(mid.r, 0.5f, 1e-3f);
    EXPECT_NEAR(mid.b, 2.0f, 4e-3f);
}

// Widths go up to the next multiple of 16 and heights to the next multiple of 8: 1000 x 500
// becomes 63 * 16 = 1008 by 63 * 8 = 504, and 20 x 3 becomes 32 x 8. The 1024 x 512 map already
// fits and covers the case where nothing is replaced.
INSTANTIATE_TEST_SUITE_P(Sizes, MapEnvEmitterSizeTest,
                         ::testing::Values(SizeCase{1000, 500, 1008, 504},
                                           SizeCase{1024, 512, 1024, 512}, SizeCase{20, 3, 32, 8}));

// An 8-bit grey map of odd size becomes linear float RGB before it is resized, and looks as the
// same map would that needed no resizing.
TEST(MapEnvEmitterTest, EightBitGreyMapIsConvertedBeforeResizing)
{
    auto greyMap = [](uint32_t w, uint32_t h)
    {
        RefPtr<ImageMapUInt8> map(new ImageMapUInt8(w, h, 1));
        for (size_t i = 0; i < map->getDataSize(); ++i)
            map->getData()[i] = 128;
        map->setGamma(2.2f);
        return RefPtr<Map2D>(map);
    };
    // Only the 15 x 7 map needs resizing, to 16 x 8, and so goes through the conversion; the other
    // one fits as it is. Both have one constant grey, so any direction must give the same
    // radiance.
    Prepared odd(texture(greyMap(15, 7), 2.2f));
    Prepared whole(texture(greyMap(16, 8), 2.2f));

    const Map2D& converted = *odd.emitter->getTexture().map;
    ASSERT_NE(dynamic_cast<const ImageMapFloat*>(&converted), nullptr);
    EXPECT_EQ(converted.width(), 16u);
    EXPECT_EQ(converted.height(), 8u);
    EXPECT_EQ(converted.channelCount(), 3u);
    // About 0.22. If the converted map were decoded with gamma 2.2 a second time at lookup, the
    // result would be about 0.036, which the comparison of radiances below would show.
    const float linear = std::pow(128.0f / 255.0f, 2.2f);
    for (uint32_t c = 0; c < 3; ++c)
        EXPECT_NEAR(converted.getPixelValue(7, 3, c), linear, 1e-4f) << c;

    const Vec4f d = direction(1.0, 1.3);
    const EnvEmission a = odd.evaluate(d), b = whole.evaluate(d);
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(a.radiance[i], b.radiance[i], 1e-3f * b.radiance[i]) << i;
}

// A texel whose weighted sum is negative gets importance 0; the top and bottom rows both carry
// the sine weight sin(pi / H).
TEST(MapEnvEmitterTest, GridImportances)
{
    const uint32_t w = 16, h = 8;
    const MaterialTexture tex = [&]()
    {
        MaterialTexture t = texture(floatMap(w, h,
                                             [](uint32_t x, uint32_t y) {
                                                 return x == 3 && y == 2
                                                            ? Colour3f(4.0f, -5.0f, 1.0f)
                                                            : Colour3f(1.0f, 2.0f, 3.0f);
                                             }));
        // The grid tasks are run here without an emitter, so nothing else prepares this texture's
        // tables.
        t.buildTables();
        return t;
    }();
    Array2D<float> importance(w, h), density(w, h);
    // Holds pointers to the texture and to both arrays, which therefore have to live until the
    // last task has run.
    MapEnvPreparation prep{&tex, &importance, w, h, &density};
    CreateGridImportances(prep, 0, h).run(0);
    // 0.25 + 0.8 + 0.75 = 1.8 for the ordinary texels. In the top row the sine weight is sin(pi /
    // 8) = 0.383, which gives about 0.689.
    const float lum = 0.25f * 1.0f + 0.4f * 2.0f + 0.25f * 3.0f;
    EXPECT_EQ(importance.elem(3, 2), 0.0f); // 1 - 2 + 0.25 < 0
    for (uint32_t y : {0u, h - 1})
        for (uint32_t x : {0u, 9u})
            EXPECT_NEAR(importance.elem(x, y), lum * std::sin(kPi / h), 1e-6) << x << ", " << y;
    // Row 3 is weighted by sin(pi * 4 / 8) = 1, so the weight of row y follows (y + 1) / H. For
    // the last row that would be sin(pi) = 0 and its texels could not be drawn, which is why that
    // row has the weight of the first.
    EXPECT_NEAR(importance.elem(0, 3), lum * std::sin(kPi * 4 / h), 1e-6);

    // Reads the importances, so it has to run after the task that fills them. Each cell takes the
    // largest importance of its four corner texels, since a bilinear lookup inside the cell mixes
    // all four and light from any of them has to be reachable.
    CreateProbDensitiesOld(prep, 0, h).run(0);
    // The last column pairs with the first, the last row with the first.
    EXPECT_EQ(density.elem(w - 1, h - 1),
              std::max(std::max(importance.elem(w - 1, h - 1), importance.elem(0, h - 1)),
                       std::max(importance.elem(w - 1, 0), importance.elem(0, 0))));
}

// A hot texel at (x, y) lies at phi = 2 pi (1 - x / W), theta = pi y / H, for evaluate and for
// sampleDirection, also under a rotated generator.
TEST(MapEnvEmitterTest, HotTexelOrientation)
{
    const uint32_t w = 64, h = 32, hot_x = 41, hot_y = 9;
    const RefPtr<Map2D> map =
        floatMap(w, h,
                 [&](uint32_t x, uint32_t y)
                 { return x == hot_x && y == hot_y ? Colour3f(5000.0f) : Colour3f(0.01f); });
    for (bool rotated : {false, true})
    {
        SCOPED_TRACE(rotated ? "rotated" : "identity");
        const Vestra::Reference<Vestra::Rotation> rotation =
            rotated ? tiltedRotation() : identityRotation();
        const SphericalTexCoordGenerator gen(rotation);
        Prepared p(texture(map, 1.0f, rotation));

        // For x = 41 of 64, phi = 2 pi * 23 / 64, about 2.26, and for y = 9 of 32, theta is about
        // 0.88. Growing x means falling phi, so a mirrored map would fail here.
        const double phi = 2 * kPi * (1 - double(hot_x) / w), theta = kPi * hot_y / h;
        const Vec4f hot = rotateBack(gen.rotation, direction(phi, theta));
        SpectralVector white;
        smitsRGBToSpectrum(Colour3f(5000.0f), p.wavelengths, white);
        // The base emission is 1, so the radiance is the spectrum of the texel's colour alone. At
        // the texel's own integer coordinates the bilinear lookup gives its full value.
        EXPECT_NEAR(p.evaluate(hot).radiance[3], white[3], 2e-3 * white[3]);
        // Half a texel on in both directions bilinear lookup takes a quarter of it.
        const double centre_phi = 2 * kPi * (1 - (hot_x + 0.5) / w);
        const double centre_theta = kPi * (hot_y + 0.5) / h;
        const Vec4f centre = rotateBack(gen.rotation, direction(centre_phi, centre_theta));
        EXPECT_NEAR(p.evaluate(centre).radiance[3], 0.25 * white[3], 2e-3 * white[3]);
        // Elsewhere the background.
        EXPECT_LT(p.evaluate(rotateBack(gen.rotation, direction(centre_phi + 0.5, centre_theta)))
                      .radiance[3],
                  0.02f);

        // Draws land in the texel or, through the tile maxima, the ones left of and above it.
        MersenneTwister mt(3);
        SampleSource s;
        s.rng = &mt;
        int near_hot = 0;
        const int n = 4000;
        for (int i = 0; i < n; ++i)
        {
            Vec4f dir;
            SpectralVector radiance;
            float with, without;
            int32_t layer;
            p.emitter->sampleDirection(p.context, s, p.wavelengths, nullptr, false, dir, radiance,
                                       with, without, layer);
            // Inverts the mapping above to find the cell of a draw: into the map's frame first,
            // then to angles, then to column and row. The atan2 result lies between -pi and pi, so
            // negative angles are moved up by a full turn. A phi of exactly 0 gives column 64 and
            // not 0, which doesn't matter as only columns 40 and 41 are counted.
            const Vec4f m = rotate(gen.rotation, dir);
            double phi = std::atan2(m[1], m[0]);
            if (phi < 0)
                phi += 2 * kPi;
            const double theta = std::atan2(std::hypot(m[0], m[1]), m[2]);
            const int x = static_cast<int>(std::floor(w * (1 - phi / (2 * kPi))));
            const int y = static_cast<int>(std::floor(h * theta / kPi));
            near_hot += (x == int(hot_x) || x == int(hot_x) - 1) &&
                        (y == int(hot_y) || y == int(hot_y) - 1);
            EXPECT_EQ(layer, 2);
        }
        // Four cells carry about 5000 each, against some 2000 cells of 0.01, so only about one
        // draw in a thousand should go elsewhere. The bound of 95 percent leaves ample room for
        // chance.
        EXPECT_GT(near_hot, n * 95 / 100);
    }
}

using envtest::NormalCase;

const NormalCase kNormalCases[] = {
    {"no normal", false, Vec4f(0, 0, 1, 0), false},
    {"tilted, one-sided", true, Vec4f(0.48f, -0.6f, 0.64f, 0), false},
    {"tilted, two-sided", true, Vec4f(0.48f, -0.6f, 0.64f, 0), true},
};

class MapEnvEmitterSamplingTest : public ::testing::TestWithParam<NormalCase>
{
};

// Directions drawn follow the densities evaluate reports, with and without a normal, and each
// draw reports evaluate's densities and radiance for its direction.
TEST_P(MapEnvEmitterSamplingTest, SamplesFollowTheDensityEvaluateReports)
{
    const NormalCase& c = GetParam();
    const uint32_t w = 32, h = 16;
    Prepared p(texture(randomHDRMap(7, w, h)), new PeakSpectrum(450.0f, 550.0f, 2.0f, 1.0f));
    MersenneTwister mt(21);
    SampleSource s;
    s.rng = &mt;
    stats::SphereGrid grid; // bins on the texels, where the density is constant
    grid.theta_bins = h;
    grid.phi_bins = w;
    grid.subdivisions = 1;
    const double level = stats::bonferroniLevel(static_cast<int>(std::size(kNormalCases)));
    const Vec4f* normal = c.normalOrNull();
    int mismatches = 0;
    const stats::ChiSquareResult r = stats::directionChiSquareTest(
        [&](stats::Direction& d)
        {
            Vec4f dir;
            SpectralVector radiance;
            float with, without;
            int32_t layer;
            p.emitter->sampleDirection(p.context, s, p.wavelengths, normal, c.two_sided, dir,
                                       radiance, with, without, layer);
            const EnvEmission e = p.evaluate(dir, normal, c.two_sided);
            // The draw's own numbers are compared with a fresh evaluation of its direction. The
            // radiance gets an extra absolute margin for wavelengths where it is close to 0.
            const bool same =
                std::fabs(e.pdfWithNormal - with) <= 1e-3f * with &&
                std::fabs(e.pdfWithoutNormal - without) <= 1e-3f * without &&
                std::fabs(e.radiance[5] - radiance[5]) <= 1e-3f * e.radiance[5] + 1e-5f;
            mismatches += !same;
            d = {dir[0], dir[1], dir[2]};
            return with > 0.0f;
        },
        [&](const stats::Direction& d)
        {
            return static_cast<double>(
                p.evaluate(Vec4f(static_cast<float>(d.x), static_cast<float>(d.y),
                                 static_cast<float>(d.z), 0.0f),
                           normal, c.two_sided)
                    .pdfWithNormal);
        },
        40000, grid);
    EXPECT_GT(r.p_value, level) << r.statistic << " with " << r.degrees_of_freedom;
    EXPECT_EQ(r.impossible_observations, 0.0);
    // The density jumps from one cell to the next. A draw very close to a cell border can be
    // rounded into the neighbouring cell when evaluate looks it up again, so a few of the 40000
    // may differ.
    EXPECT_LE(mismatches, 10);
}

INSTANTIATE_TEST_SUITE_P(NormalCases, MapEnvEmitterSamplingTest, ::testing::ValuesIn(kNormalCases));

// Under a rotated generator too, each draw's densities and radiance are evaluate's, and the
// densities integrate to 1.
TEST(MapEnvEmitterTest, RotatedMapIsConsistent)
{
    Prepared p(texture(randomHDRMap(8, 32, 16), 1.0f, tiltedRotation()));
    const Vec4f n(0.0f, 0.6f, -0.8f, 0.0f);
    MersenneTwister mt(4);
    SampleSource s;
    s.rng = &mt;
    int mismatches = 0;
    for (int i = 0; i < 2000; ++i)
    {
        Vec4f dir;
        SpectralVector radiance;
        float with, without;
        int32_t layer;
        p.emitter->sampleDirection(p.context, s, p.wavelengths, &n, false, dir, radiance, with,
                                   without, layer);
        const EnvEmission e = p.evaluate(dir, &n, false);
        mismatches += !(std::fabs(e.pdfWithNormal - with) <= 1e-3f * with &&
                        std::fabs(e.pdfWithoutNormal - without) <= 1e-3f * without &&
                        std::fabs(e.radiance[2] - radiance[2]) <= 1e-3f * e.radiance[2] + 1e-5f);
    }
    EXPECT_LE(mismatches, 5);
    // Under a rotation the cell borders no longer follow lines of the integration grid. The grid
    // therefore has twice the map's resolution in both directions, and the total is allowed an
    // error of 2 percent.
    stats::SphereGrid grid;
    grid.theta_bins = 32;
    grid.phi_bins = 64;
    grid.subdivisions = 1;
    for (bool with_normal : {true, false})
    {
        const double total = stats::sphereIntegral(
            [&](const stats::Direction& d)
            {
                const EnvEmission e =
                    p.evaluate(Vec4f(static_cast<float>(d.x), static_cast<float>(d.y),
                                     static_cast<float>(d.z), 0.0f),
                               with_normal ? &n : nullptr, false);
                // Without a normal this field holds the plain density of the map, so the one field
                // serves both passes.
                return static_cast<double>(e.pdfWithNormal);
            },
            grid);
        EXPECT_NEAR(total, 1.0, 0.02) << with_normal;
    }
}

// A white constant map is the uniform environment of its base emission: the same radiance
// everywhere and the same irradiance pi L, estimated by the map's own importance sampling.
TEST(MapEnvEmitterTest, ConstantMapIsTheUniformEnvironment)
{
    const RefPtr<Spectrum> base(new PeakSpectrum(450.0f, 550.0f, 2.0f, 1.0f));
    Prepared p(texture(floatMap(32, 16, [](uint32_t, uint32_t) { return Colour3f(1.0f); })), base);
    const RefPtr<IsotropicEnvEmitter> uniform(new IsotropicEnvEmitter(base, 2));
    MersenneTwister mt(9);
    SampleSource s;
    s.rng = &mt;
    for (int i = 0; i < 20; ++i)
    {
        // Over the 20 steps theta goes from 0.05 to 2.9, close to both poles, and phi runs past a
        // full turn to 7.03, so the seam of the map is crossed as well.
        const Vec4f d = direction(0.37 * i, 0.15 * i + 0.05);
        EnvEmission a, b;
        a = p.evaluate(d);
        uniform->evaluate(p.context, d, p.wavelengths, nullptr, false, true, b);
        for (int l = 0; l < 8; ++l)
            // Smits' white is 1 within 1e-3.
            EXPECT_NEAR(a.radiance[l], b.radiance[l], 1e-3f * b.radiance[l]) << i << ", " << l;
    }
    const Vec4f n(0.48f, -0.6f, 0.64f, 0);
    for (bool two_sided : {false, true})
    {
        const stats::MeanEstimate e = stats::whiteFurnace(
            [&]()
            {
                Vec4f dir;
                SpectralVector radiance;
                float with, without;
                int32_t layer;
                p.emitter->sampleDirection(p.context, s, p.wavelengths, &n, two_sided, dir,
                                           radiance, with, without, layer);
                const float c = n[0] * dir[0] + n[1] * dir[1] + n[2] * dir[2];
                const float cosine = two_sided ? std::fabs(c) : std::max(c, 0.0f);
                return with > 0.0f ? radiance[0] * cosine / with : 0.0;
            },
            40000);
        SpectralVector l;
        base->evaluateVector(p.wavelengths, l);
        const double expected = (two_sided ? 2 * kPi : kPi) * l[0];
        EXPECT_NEAR(e.mean, expected, 0.01 * expected) << two_sided << " " << e.standard_error;
        // Makes sure that the normal really guides the draws. Uniform draws over the whole sphere
        // would also reach the right mean, but one-sided their standard error would be about 0.65
        // percent of it with 40000 draws, more than twice this limit.
        EXPECT_LT(e.standard_error, 0.003 * expected);
    }
}

// With light only where the surface faces away, a normal-weighted draw fails: it returns the
// world normal itself, with both densities 0 and the radiance from that direction.
TEST(MapEnvEmitterTest, FailedDrawReturnsTheNormal)
{
    // Light only around the map's -x axis; at +x a texel with colour but no importance (its
    // weighted sum is negative).
    const RefPtr<Map2D> map =
        floatMap(16, 8,
                 [](uint32_t x, uint32_t y)
                 {
                     // Column 8 of 16 is phi = pi and row 4 of 8 is theta = pi / 2, the -x axis.
                     // With the neighbouring cells that share these texels, the lit area spans phi
                     // from 157.5 to 225 degrees, all of it facing away from +x.
                     if ((x == 7 || x == 8) && (y == 3 || y == 4))
                         return Colour3f(5.0f);
                     return x == 0 && y == 4 ? Colour3f(4.0f, -5.0f, 1.0f) : Colour3f(0.0f);
                 });
    for (bool rotated : {false, true})
    {
        SCOPED_TRACE(rotated ? "rotated" : "identity");
        const Vestra::Reference<Vestra::Rotation> rotation =
            rotated ? tiltedRotation() : identityRotation();
        const SphericalTexCoordGenerator gen(rotation);
        Prepared p(texture(map, 1.0f, rotation));
        // The map's +x axis in world space: every lit cell lies opposite it.
        const Vec4f n = rotateBack(gen.rotation, Vec4f(1, 0, 0, 0));
        MersenneTwister mt(2);
        SampleSource s;
        s.rng = &mt;
        Vec4f dir;
        SpectralVector radiance;
        // Both start at 1 so that the zeros expected below prove that the failed draw wrote them.
        float with = 1.0f, without = 1.0f;
        int32_t layer;
        p.emitter->sampleDirection(p.context, s, p.wavelengths, &n, false, dir, radiance, with,
                                   without, layer);
        EXPECT_EQ(with, 0.0f);
        EXPECT_EQ(without, 0.0f);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(dir[i], n[i], 1e-6f) << i;
        EXPECT_EQ(dir[3], 0.0f);
        const EnvEmission e = p.evaluate(n);
        // Guards the comparison that follows: with a black texel at +x, a draw that returned no
        // radiance at all would pass too.
        EXPECT_FALSE(e.radiance.isZero());
        for (int i = 0; i < 8; ++i)
            EXPECT_NEAR(radiance[i], e.radiance[i], 1e-6f) << i;
        EXPECT_EQ(layer, 2);
    }
}

// Unlike the uniform emitter, this one leaves both densities at 0 when they are not requested.
// Radiance and layer index must be filled in all the same, and the second evaluation shows that
// the density at this direction is otherwise positive.
TEST(MapEnvEmitterTest, DensitiesAreZeroWhenNotAskedFor)
{
    Prepared p(texture(randomHDRMap(1, 16, 8)));
    const Vec4f n(0, 0, 1, 0);
    const EnvEmission e = p.evaluate(direction(0.3, 0.4), &n, false, false);
    EXPECT_EQ(e.pdfWithNormal, 0.0f);
    EXPECT_EQ(e.pdfWithoutNormal, 0.0f);
    EXPECT_GT(e.radiance[0], 0.0f);
    EXPECT_EQ(e.layerIndex, 2);
    const EnvEmission f = p.evaluate(direction(0.3, 0.4), &n, false, true);
    EXPECT_GT(f.pdfWithNormal, 0.0f);
    EXPECT_EQ(p.emitter->getMaxLayerIndex(), 2u);
}

TEST(MapEnvEmitterTest, RefusesUnusableTextures)
{
    const RefPtr<Spectrum> base(new UniformSpectrum(1.0f));
    // The last case has a valid 16 x 8 map, so its generator is the only ground for refusal.
    struct Case
    {
        const char* name;
        MaterialTexture tex;
        const char* message;
    } cases[] = {
        {"0 x 0", texture(floatMap(0, 0, [](uint32_t, uint32_t) { return Colour3f(1.0f); })),
         "The environment map has no pixels."},
        {"16 x 0", texture(floatMap(16, 0, [](uint32_t, uint32_t) { return Colour3f(1.0f); })),
         "The environment map has no pixels."},
        {"uv generator",
         MaterialTexture(floatMap(16, 8, [](uint32_t, uint32_t) { return Colour3f(1.0f); }),
                         new UVTexCoordGenerator(Matrix2f::identity(), Vec2f(0, 0)), 0, 1, 0, 1, 0),
         "The environment map needs spherical texture coordinate generation."},
    };
    for (const Case& c : cases)
    {
        try
        {
            // The constructor itself has to throw, before any preparation, so the line after it is
            // reached only if the texture was accepted.
            RefPtr<MapEnvEmitter> e(new MapEnvEmitter(base, c.tex, 0));
            ADD_FAILURE() << c.name << " accepted";
        }
        catch (const Vestra::Exception& e)
        {
            // Wrapping the message in a std::string makes this compare the text; two plain
            // character pointers would be compared by address.
            EXPECT_EQ(e.what(), std::string(c.message)) << c.name;
        }
    }
}
