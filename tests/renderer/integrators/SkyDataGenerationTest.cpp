#include "renderer/integrators/SkyDataGeneration.h"

#include "graphics/ImFormatDecoder.h"
#include "graphics/Map2D.h"
#include "renderer/media/AtmosphereMedium.h"
#include "renderer/media/BasicMedium.h"
#include "renderer/media/PhaseFunctions.h"
#include "renderer/lights/SkyDataFile.h"
#include "renderer/lights/SkyLight.h"
#include "renderer/lights/SkyModel2.h"
#include "renderer/materials/MaterialMaths.h"
#include "renderer/spectra/AnalyticSpectra.h"
#include "renderer/textures/ConstantMatParameters.h"
#include "tests/foundation/SobolTestSupport.h"
#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "foundation/PrintOutput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
const double kPi = 3.14159265358979323846;
const uint32_t kZenithSamples = 2000;

std::string scratchDir(const std::string& name)
{
    const std::string dir = "/tmp/vestra_skygen_" + name + "_" + std::to_string(getpid());
    if (FileUtils::fileExists(dir))
        FileUtils::deleteDirectoryRecursive(dir);
    return dir;
}

// A homogeneous atmosphere scattering isotropically sigma_s per metre, absorbing nothing.
RefPtr<Medium> homogeneousAtmosphere(float sigma_s)
{
    return new BasicMedium(
        "atmosphere", 2, new ConstantVolumeParameter(RefPtr<Spectrum>(new UniformSpectrum(0.f))),
        new UniformPhaseFunction(),
        new ConstantVolumeParameter(RefPtr<Spectrum>(new UniformSpectrum(sigma_s))), 1.f, 0.f,
        sigma_s, false);
}

struct Recorder
{
    explicit Recorder(int n) : hits(static_cast<size_t>(n)), thread_of(static_cast<size_t>(n)) {}
    void operator()(int i, int t)
    {
        hits[static_cast<size_t>(i)].fetch_add(1);
        thread_of[static_cast<size_t>(i)].store(t);
    }
    std::vector<std::atomic<int>> hits;
    std::vector<std::atomic<int>> thread_of;
};
} // namespace

// For P < count the range goes in ceil(count / P) chunks over P threads, otherwise one index per
// thread; every index is called once, by the thread its chunk gives.
TEST(SkyDataGeneration, ParallelForSplitsTheRangeIntoChunks)
{
    struct Case
    {
        unsigned int processors;
        int first, last, chunk;
    };
    const Case cases[] = {{4, 0, 40, 10}, {3, 0, 40, 14}, {8, 5, 12, 1},
                          {1, 0, 7, 7},   {0, 2, 9, 7},   {16, 0, 40, 3},
                          {40, 0, 40, 1}, {64, 3, 4, 1},  {4, 6, 6, 1}};
    for (const Case& c : cases)
    {
        Recorder r(c.last + 1);
        parallelFor(r, c.first, c.last, c.processors);
        for (int i = 0; i <= c.last; ++i)
        {
            const bool inside = i >= c.first && i < c.last;
            EXPECT_EQ(r.hits[static_cast<size_t>(i)].load(), inside ? 1 : 0)
                << c.processors << " " << i;
            if (inside)
            {
                EXPECT_EQ(r.thread_of[static_cast<size_t>(i)].load(), (i - c.first) / c.chunk)
                    << c.processors << " " << i;
            }
        }
    }
}

// Entries inside the sun disc move 2.5 sun radii along the zenith angle; the rest are the grid
// directions themselves.
TEST(SkyDataGeneration, DirectionsInsideTheSunDiscMoveOffIt)
{
    const uint32_t xres = 40, yres = 40;
    // A zenith sun: every azimuth of row 0 leaves the zenith by 2.5 radii.
    const Vec4f zenith(0.f, 0.f, 1.f, 0.f);
    for (uint32_t y = 0; y < yres; ++y)
    {
        Vec4f d;
        ASSERT_TRUE(skygen::tableDirection(0, y, xres, yres, zenith, d));
        EXPECT_NEAR(std::acos(std::min(1.0, static_cast<double>(d[2]))), 2.5 * SkyModel2::kSunRadius,
                    2e-4) << y;
        const double psi = y / 39.0 * kPi;
        const double rho = std::hypot(d[0], d[1]);
        EXPECT_NEAR(d[0] / rho, std::cos(psi), 1e-5) << y;
        EXPECT_NEAR(d[1] / rho, std::sin(psi), 1e-5) << y;
    }
    // A sun exactly on grid entry (x, 0) for x above 0.5 rad moves towards the zenith; entries
    // away from the sun are untouched.
    struct Case
    {
        uint32_t x, y;
        double moved_theta; // zenith angle expected
    };
    const double t20 = 20 / 39.0 * kPi / 2;
    const Vec4f sun(static_cast<float>(std::sin(t20)), 0.f, static_cast<float>(std::cos(t20)), 0.f);
    const Case cases[] = {{20, 0, t20 - 2.5 * SkyModel2::kSunRadius}, {20, 1, t20}, {19, 0, 19 / 39.0 * kPi / 2}};
    for (const Case& c : cases)
    {
        Vec4f d;
        ASSERT_TRUE(skygen::tableDirection(c.x, c.y, xres, yres, sun, d));
        EXPECT_NEAR(std::acos(static_cast<double>(d[2])), c.moved_theta, 2e-5) << c.x << " " << c.y;
    }
}

// Without any atmosphere the sky is black and the sun spectrum is the extra-atmospheric sun's;
// the raw file reads back in Python and converts into a file the tabulated sky loads; the
// preview is black but for the three caption lines.
TEST(SkyDataGeneration, AnEmptyAtmosphereShowsOnlyTheSun)
{
    SobolTestSupport::ensureLoaded();
    skygen::Settings settings;
    settings.xres = 3;
    settings.yres = 4;
    settings.num_samples = 8;
    settings.sun_samples = 8;
    settings.preview_size = 64;
    settings.num_threads = 2;
    settings.atmosphere = homogeneousAtmosphere(0.f);
    settings.root = scratchDir("empty");
    BufferedPrintOutput log;
    const skygen::SunAngleResult r =
        generateSkyForSunTheta(VESTRA_SOURCE_DIR "/data", 0, 0.0, settings, log);

    ASSERT_EQ(r.sky.size(), 3u * 4u * 16u);
    for (float v : r.sky)
        EXPECT_EQ(v, 0.f);
    BufferedPrintOutput sun_log;
    const SkyLight sun(0, 0, 1, true, false, sun_log, 0, 2.0, 0);
    ASSERT_EQ(r.sun_spectrum.size(), 16u);
    for (uint32_t k = 0; k < 16; ++k)
    {
        const float expected = sun.sunRadiance(SpectralVector(skygen::binWavelength(k)))[0];
        ASSERT_GT(expected, 0.f);
        EXPECT_NEAR(r.sun_spectrum[k], expected, 1e-4f * expected) << k;
    }
    EXPECT_EQ(r.raw_path, "data/rawskydata/skydata_0.raw_sky_data");
    EXPECT_EQ(r.preview_path, "data/rawskydata/sky_0.png");
    const std::string raw = settings.root + "/" + r.raw_path;
    const std::string png = settings.root + "/" + r.preview_path;

    // The table's own layout, read back in Python, and the ".sky" file made from it.
    FileUtils::createDirsForPath(settings.root + "/data/skydata/x");
    const std::string sky0 = settings.root + "/data/skydata/skydata_0.sky";
    convertRawSkyDataFile(raw, sky0);
    FileUtils::copyFile(sky0, settings.root + "/data/skydata/skydata_1.sky");
    const SkyModel2 model(settings.root, Vec4f(0.f, 0.f, 1.f, 0.f), 0, 0);
    EXPECT_EQ(model.xRes(), 3u);
    EXPECT_EQ(model.yRes(), 4u);
    EXPECT_EQ(model.sunSpectrum()[5], r.sun_spectrum[5]);

    EXPECT_EQ(std::system(("pngcheck -q " + png).c_str()), 0);
    const RefPtr<Map2D> image = ImFormatDecoder::decodePNG(png);
    ASSERT_EQ(image->width(), 64u);
    ASSERT_EQ(image->height(), 64u);
    // Lit pixels only where the glyphs of the lines at y = 34, 44 and 54 go, each line some.
    int lit[3] = {0, 0, 0};
    for (unsigned int y = 0; y < 64; ++y)
        for (unsigned int x = 0; x < 64; ++x)
        {
            const Colour3f c = image->getPixelColour(x, y);
            if (c.r + c.g + c.b == 0.f)
                continue;
            ASSERT_GE(y, 34u) << x;
            ASSERT_GE(x, 4u) << y;
            lit[std::min(2u, (y - 34) / 10)]++;
        }
    for (int line = 0; line < 3; ++line)
        EXPECT_GT(lit[line], 10) << line;

    bool row_lines = false, sun_error = false;
    for (const std::string& m : log.msgs)
    {
        row_lines = row_lines || m == "x: 0 / 3\nthread_index: 0\n";
        sun_error = sun_error || m.find("ERROR") != std::string::npos;
    }
    EXPECT_TRUE(row_lines);
    EXPECT_FALSE(sun_error);
    EXPECT_NE(std::find(log.msgs.begin(), log.msgs.end(),
                        "generateSkyForSunTheta, theta=0, step_index=0"), log.msgs.end());
    EXPECT_NE(std::find(log.msgs.begin(), log.msgs.end(), "Written to '" + r.raw_path + "'."),
              log.msgs.end());
    FileUtils::deleteDirectoryRecursive(settings.root);
}

// The sun seen through the planet's atmosphere: the solar spectrum times exp(-tau) with tau the
// medium's own extinction integrated along the sun ray from the observer to the top.
TEST(SkyDataGeneration, TheSunSpectrumIsTheSolarSpectrumAttenuatedAlongTheSunRay)
{
    SobolTestSupport::ensureLoaded();
    const double theta_s = 30.0 * kPi / 180.0;
    skygen::Settings settings;
    settings.xres = 2;
    settings.yres = 2;
    settings.num_samples = 1;
    settings.sun_samples = 3000;
    settings.preview_size = 48;
    settings.num_threads = 2;
    settings.root = scratchDir("sun");
    BufferedPrintOutput log;
    const skygen::SunAngleResult r =
        generateSkyForSunTheta(VESTRA_SOURCE_DIR "/data", 7, theta_s, settings, log);

    const AtmosphereMedium air("air", 2, Vec3f(0.f, 0.f, -6378135.f), 2.0);
    BufferedPrintOutput sun_log;
    const SkyLight sun(std::sin(theta_s), 0, std::cos(theta_s), true, false, sun_log, 0, 2.0, 0);
    for (uint32_t k = 0; k < 16; ++k)
    {
        const float wavelength = skygen::binWavelength(k);
        // Extinction along the ray up to 80 km altitude, by the midpoint rule over 1 m... 1 km
        // steps (finer low down, where the density changes fastest).
        double tau = 0.0;
        const double ux = std::sin(theta_s), uz = std::cos(theta_s);
        double t = 0.0;
        for (;;)
        {
            const double step = t < 20000.0 ? 5.0 : 50.0;
            const double mid = t + 0.5 * step;
            const double px = ux * mid, pz = 50.0 + uz * mid + 6378135.0;
            const double h = std::sqrt(px * px + pz * pz) - 6378135.0;
            if (h > 80000.0)
                break;
            tau += air.extinctionAt(static_cast<float>(h), wavelength) * step;
            t += step;
        }
        const double expected =
            sun.sunRadiance(SpectralVector(wavelength))[0] * std::exp(-tau);
        EXPECT_NEAR(r.sun_spectrum[k], expected, 0.05 * expected) << k << " tau " << tau;
    }
    FileUtils::deleteDirectoryRecursive(settings.root);
}

// A thin homogeneous atmosphere seen at the zenith: to first order in its optical depth (0.02
// vertically) the sky is the sunlight scattered once, directly and after one bounce off the
// ground; sky_single_scattering.py integrates both (1.371e-7 of the sun disc's radiance).
TEST(SkyDataGeneration, AThinAtmosphereScattersTheSunOnce)
{
    SobolTestSupport::ensureLoaded();
    const double theta_s = 30.0 * kPi / 180.0;
    const double ratio = 1.371003e-07;
    skygen::Settings settings;
    settings.xres = 2;
    settings.yres = 2;
    settings.num_samples = kZenithSamples;
    settings.sun_samples = 1;
    settings.preview_size = 48;
    settings.num_threads = 2;
    settings.atmosphere = homogeneousAtmosphere(2.5e-7f);
    settings.root = scratchDir("thin");
    BufferedPrintOutput log;
    const skygen::SunAngleResult r =
        generateSkyForSunTheta(VESTRA_SOURCE_DIR "/data", 3, theta_s, settings, log);
    BufferedPrintOutput sun_log;
    const SkyLight sun(std::sin(theta_s), 0, std::cos(theta_s), true, false, sun_log, 0, 2.0, 0);
    double sum_ratio = 0.0;
    for (uint32_t k = 0; k < 16; ++k)
    {
        const double expected = ratio * sun.sunRadiance(SpectralVector(skygen::binWavelength(k)))[0];
        // Row 0: both azimuths look at the zenith, with different sample sequences.
        const double got = 0.5 * (r.sky[k] + r.sky[16 + k]);
        EXPECT_NEAR(got, expected, 0.15 * expected) << k;
        sum_ratio += got / expected;
    }
    EXPECT_NEAR(sum_ratio / 16, 1.0, 0.05);

    // The raw file read back with Python's struct: sizes, a table value and the sun spectrum.
    const std::string raw = settings.root + "/" + r.raw_path;
    char expected_values[200];
    std::snprintf(expected_values, sizeof(expected_values), "%.9g %.9g %.9g", r.sky[17],
                  r.sky[63], r.sun_spectrum[15]);
    const std::string script =
        "import struct,sys\n"
        "d=open(sys.argv[1],'rb').read()\n"
        "x,y,n=struct.unpack_from('<3I',d,0)\n"
        "assert (x,y,n)==(2,2,16) and len(d)==12+4*(x*y*n+n), (x,y,n,len(d))\n"
        "t=struct.unpack_from('<%df'%(x*y*n+n),d,12)\n"
        "e=[float(v) for v in sys.argv[2:]]\n"
        "assert abs(t[17]-e[0])<=1e-6*abs(e[0]) and abs(t[63]-e[1])<=1e-6*abs(e[1]), (t[17],t[63],e)\n"
        "assert abs(t[x*y*n+15]-e[2])<=1e-6*e[2], (t[x*y*n+15],e)\n";
    const std::string command =
        "/usr/bin/python3 -c \"" + script + "\" " + raw + " " + expected_values;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    FileUtils::deleteDirectoryRecursive(settings.root);
}

// Every file of the command gets the ground irradiance of the tabulated sky at its angle, which
// at the file's own angle is the quadrature of its own table; a missing file ends the command
// with the reader's message.
TEST(SkyDataGeneration, GroundDataIsTheIrradianceOfEachFilesTable)
{
    SobolTestSupport::ensureLoaded();
    const std::string root = scratchDir("ground");
    FileUtils::createDirsForPath(root + "/data/skydata/x");
    std::vector<SkyDataFile> files(100);
    for (int i = 0; i < 100; ++i)
    {
        SkyDataFile& f = files[static_cast<size_t>(i)];
        f.xres = 3;
        f.yres = 2;
        f.nw = 2;
        f.sky.resize(12);
        for (size_t j = 0; j < 12; ++j)
            f.sky[j] = 1.f + static_cast<float>((i * 7 + static_cast<int>(j) * 3) % 11);
        f.sun_spectrum = {5.f, 6.f};
        f.ground_irradiance = {-1.f, -1.f};
        writeSkyDataFile(f, root + "/data/skydata/skydata_" + std::to_string(i) + ".sky");
    }
    BufferedPrintOutput log;
    addGroundDataToSkyFiles(root, log);
    ASSERT_EQ(log.msgs.size(), 100u);
    for (int i : {0, 1, 37, 99})
    {
        const std::string path = root + "/data/skydata/skydata_" + std::to_string(i) + ".sky";
        EXPECT_EQ(log.msgs[static_cast<size_t>(i)], "Added ground data to '" + path + "'.");
        SkyDataFile back;
        readSkyDataFile(path, back);
        std::vector<float> expected;
        groundIrradiance(files[static_cast<size_t>(i)].sky.data(), 3, 2, 2, expected);
        ASSERT_EQ(back.ground_irradiance.size(), 2u);
        for (int k = 0; k < 2; ++k)
            EXPECT_NEAR(back.ground_irradiance[k], expected[k], 1e-4f * expected[k]) << i;
        EXPECT_EQ(back.sun_spectrum, files[static_cast<size_t>(i)].sun_spectrum);
        EXPECT_EQ(back.sky[4], files[static_cast<size_t>(i)].sky[4]);
    }

    FileUtils::deleteFile(root + "/data/skydata/skydata_42.sky");
    try
    {
        addGroundDataToSkyFiles(root, log);
        ADD_FAILURE() << "no exception";
    }
    catch (const Vestra::Exception& e)
    {
        EXPECT_NE(std::string(e.what()).find("skydata_42.sky"), std::string::npos) << e.what();
    }
    FileUtils::deleteDirectoryRecursive(root);
}

// The planet's own atmosphere under a sun 30 degrees from the zenith, at reduced sizes (zenith
// angles 0, 15, ..., 90 degrees; azimuths 0, 45, ..., 180 degrees from the sun), against the
// analytic sky of the same turbidity, both summed over the 16 bands:
//   - the sky brightens from 60 degrees down to the horizon at every azimuth, and the horizon
//     is brighter than the zenith;
//   - at every zenith angle but 0 the sun's side is brighter than the opposite side;
//   - away from the sun (more than 30 degrees from it, above the horizon) the ratio to the
//     analytic sky stays within 30% of its median: the same shape.
// The median ratio itself is about 0.35: the medium's haze (a surface coefficient of
// (turbidity - 1) times the Rayleigh coefficient at 550 nm, falling off over 1200 m) has a
// seventh of the optical depth the analytic model's turbidity stands for, so the generated
// clear sky is the darker, nearly pure Rayleigh sky. The bounds on it catch a lost factor.
TEST(SkyDataGeneration, AThirtyDegreeSunLightsASkyShapedLikeTheAnalyticOne)
{
    SobolTestSupport::ensureLoaded();
    const double theta_s = 30.0 * kPi / 180.0;
    skygen::Settings settings;
    settings.xres = 7;
    settings.yres = 5;
    settings.num_samples = 600;
    settings.sun_samples = 1;
    settings.preview_size = 48;
    settings.num_threads = 4;
    settings.root = scratchDir("clear");
    BufferedPrintOutput log;
    const skygen::SunAngleResult r =
        generateSkyForSunTheta(VESTRA_SOURCE_DIR "/data", 10, theta_s, settings, log);
    FileUtils::deleteDirectoryRecursive(settings.root);
    const uint32_t xres = settings.xres, yres = settings.yres, nw = 16;
    ASSERT_EQ(r.sky.size(), size_t(xres) * yres * nw);
    BufferedPrintOutput sky_log;
    const SkyLight analytic(std::sin(theta_s), 0, std::cos(theta_s), false, true, sky_log, 0,
                            skygen::kTurbidity, 0);
    const Vec4f sun_dir(static_cast<float>(std::sin(theta_s)), 0.f,
                        static_cast<float>(std::cos(theta_s)), 0.f);
    auto at = [&](const std::vector<double>& v, uint32_t x, uint32_t y) {
        return v[size_t(x) * yres + y];
    };
    std::vector<double> generated(size_t(xres) * yres), ratio(size_t(xres) * yres);
    std::vector<double> away; // the ratios away from the sun
    std::string ratio_map;
    for (uint32_t x = 0; x < xres; ++x)
    {
        for (uint32_t y = 0; y < yres; ++y)
        {
            Vec4f dir;
            ASSERT_TRUE(skygen::tableDirection(x, y, xres, yres, sun_dir, dir));
            double g = 0.0, e = 0.0;
            for (uint32_t k = 0; k < nw; ++k)
            {
                g += r.sky[(size_t(x) * yres + y) * nw + k];
                e += analytic.skyRadiance(dir, SpectralVector(skygen::binWavelength(k)))[0];
            }
            ASSERT_GT(e, 0.0) << x << " " << y;
            generated[size_t(x) * yres + y] = g;
            ratio[size_t(x) * yres + y] = g / e;
            const double from_sun = std::acos(std::min(1.0, static_cast<double>(matmaths::dot3(dir, sun_dir))));
            if (x + 1 < xres && from_sun > 30.0 * kPi / 180.0 + 1e-3)
                away.push_back(g / e);
            char cell[32];
            std::snprintf(cell, sizeof(cell), " %5.3f", g / e);
            ratio_map += cell;
        }
        ratio_map += "\n";
    }
    SCOPED_TRACE("generated / analytic, rows from the zenith to the horizon, azimuths 0 to 180:\n" +
                 ratio_map);
    for (uint32_t y = 0; y < yres; ++y)
    {
        EXPECT_GT(at(generated, xres - 1, y), at(generated, xres - 2, y)) << y;
        EXPECT_GT(at(generated, xres - 2, y), at(generated, xres - 3, y)) << y;
        EXPECT_GT(at(generated, xres - 1, y), 2.0 * at(generated, 0, y)) << y;
    }
    for (uint32_t x = 1; x < xres; ++x)
        EXPECT_GT(at(generated, x, 0), 1.1 * at(generated, x, yres - 1)) << x;
    ASSERT_GE(away.size(), 15u);
    std::vector<double> sorted = away;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    for (double q : away)
        EXPECT_NEAR(q / median, 1.0, 0.3);
    EXPECT_GT(median, 0.25);
    EXPECT_LT(median, 0.5);
}

// The planet's atmosphere under a sun 30 degrees from the zenith against an independent model of
// it that scatters the light once (sky_atmosphere_single_scattering.py: the sun and the sunlit
// ground scattered once into the view ray, computed from the medium's definition: coefficients,
// density profiles, phase functions, the solar spectrum). What the path tracer adds is light
// scattered more than once, a share that grows with the optical depth: with every coefficient
// cut to a tenth it is a few per cent in the violet and nothing in the red; at full depth it is
// about half the single-scattered light in the violet and a few per cent in the red. Each
// value is the sum over four consecutive bands; directions: the zenith, 30 degrees opposite
// the sun, 60 degrees on the sun's side and opposite it.
TEST(SkyDataGeneration, TheClearSkyIsTheSunlightScatteredOnceAndMore)
{
    SobolTestSupport::ensureLoaded();
    const double theta_s = 30.0 * kPi / 180.0;
    struct Case
    {
        float thinning;
        uint32_t paths;
        double single[4][4];    // the model's values, direction by band group
        double low[4], high[4]; // bounds of generated / single per band group
    };
    // sky_atmosphere_single_scattering.py <build>/renderer/generated/MieTablesData.cpp
    //     --dirs 0:0,30:180,60:0,60:180 --groups 4 [--thin 0.1]
    const Case cases[] = {
        {0.1f,
         6000,
         {{2.35751e+07, 1.43508e+07, 8.92558e+06, 5.85698e+06},
          {1.9519e+07, 1.11556e+07, 6.3158e+06, 3.67491e+06},
          {4.63456e+07, 2.84517e+07, 1.77862e+07, 1.17176e+07},
          {2.7946e+07, 1.59144e+07, 8.88851e+06, 5.05736e+06}},
         {0.98, 0.98, 0.97, 0.96},
         {1.10, 1.08, 1.07, 1.05}},
        {1.f,
         2000,
         {{1.69706e+08, 1.18097e+08, 7.72123e+07, 5.35653e+07},
          {1.3409e+08, 8.88972e+07, 5.32911e+07, 3.29375e+07},
          {2.96852e+08, 2.1939e+08, 1.47741e+08, 1.04362e+08},
          {1.6969e+08, 1.17558e+08, 7.11295e+07, 4.35857e+07}},
         {1.2, 1.08, 1.03, 1.0},
         {1.9, 1.6, 1.45, 1.3}},
    };
    // Table entries (x, y) of a 4 x 2 table: zenith angles 0, 30, 60, 90, azimuths 0 and 180.
    const uint32_t entries[4][2] = {{0, 0}, {1, 1}, {2, 0}, {2, 1}};
    for (const Case& c : cases)
    {
        AtmosphereMedium* air =
            new AtmosphereMedium("atmosphere", 2, Vec3f(0.f, 0.f, -6378135.f), skygen::kTurbidity);
        for (float& v : air->rayleigh.values)
            v *= c.thinning;
        for (float& v : air->ozone_cross_section.values)
            v *= c.thinning;
        air->haze_coeff *= c.thinning;
        skygen::Settings settings;
        settings.xres = 4;
        settings.yres = 2;
        settings.num_samples = c.paths;
        settings.sun_samples = 1;
        settings.preview_size = 48;
        settings.num_threads = 4;
        settings.atmosphere = air;
        settings.root = scratchDir("single");
        BufferedPrintOutput log;
        const skygen::SunAngleResult r =
            generateSkyForSunTheta(VESTRA_SOURCE_DIR "/data", 10, theta_s, settings, log);
        FileUtils::deleteDirectoryRecursive(settings.root);
        ASSERT_EQ(r.sky.size(), 4u * 2u * 16u);
        for (int d = 0; d < 4; ++d)
        {
            double ratio[4];
            for (int g = 0; g < 4; ++g)
            {
                double sum = 0.0;
                for (int k = 4 * g; k < 4 * g + 4; ++k)
                {
                    const size_t at = (size_t(entries[d][0]) * 2 + entries[d][1]) * 16 + size_t(k);
                    // Both entries of the zenith row look at the zenith.
                    sum += d == 0 ? 0.5 * (r.sky[at] + r.sky[at + 16]) : r.sky[at];
                }
                ratio[g] = sum / c.single[d][g];
                EXPECT_GT(ratio[g], c.low[g]) << c.thinning << " " << d << " " << g;
                EXPECT_LT(ratio[g], c.high[g]) << c.thinning << " " << d << " " << g;
            }
            // More light scattered again where the atmosphere is deeper.
            EXPECT_GT(ratio[0], ratio[3]) << c.thinning << " " << d;
        }
    }
}
