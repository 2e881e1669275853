#include "renderer/film/PostProDiffraction.h"

#include "foundation/MersenneTwister.h"
#include "foundation/PrintOutput.h"
#include "foundation/TaskManager.h"
#include "graphics/Image.h"
#include "graphics/Image4f.h"
#include "graphics/ResizeTasks.h"
#include "renderer/camera/ApertureDiffraction.h"
#include "renderer/spectra/ColourMatching.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{
// A disc aperture in a 128 x 128 image: a 256 x 256 filter and kernels of at most 128 x 128.
RefPtr<DiffractionFilter> smallFilter(double lens_radius)
{
    const uint32_t m = 128;
    ImageMapFloat img(m, m, 1);
    for (uint32_t y = 0; y < m; ++y)
        for (uint32_t x = 0; x < m; ++x)
        {
            const double dx = x + 0.5 - m / 2.0, dy = y + 0.5 - m / 2.0;
            img.getData()[x + y * m] = dx * dx + dy * dy <= 24.0 * 24.0 ? 1.f : 0.f;
        }
    return new DiffractionFilter(img, false, lens_radius);
}

// Camera and film values for which one filter pixel spans about a third of an image pixel.
struct KernelInputs
{
    int32_t width = 400, height = 300;
    double sensor_width = 0.036, sensor_height = 0.027, lens_sensor_dist = 0.05;
};

std::vector<uint8_t> kernelBytes(const Image& k)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(k.getData());
    return std::vector<uint8_t>(p, p + k.dataSizeBytes());
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
}

// The version the cache files are written with.
const int32_t kCacheVersion = 7;

std::vector<uint8_t> header(int32_t version, int32_t size)
{
    std::vector<uint8_t> b(8);
    std::memcpy(b.data(), &version, 4);
    std::memcpy(b.data() + 4, &size, 4);
    return b;
}

class PostProDiffractionTest : public ::testing::Test
{
protected:
    PostProDiffractionTest() : task_manager(2), filter(smallFilter(2.5e-4)) {}

    RefPtr<Image> build(const std::string& cache_dir, const KernelInputs& in = KernelInputs())
    {
        return PostProDiffraction::buildKernel(filter->getFilterImage(), *filter, in.width,
                                               in.height, false, in.sensor_width,
                                               in.sensor_height, in.lens_sensor_dist, cache_dir,
                                               1, output, task_manager);
    }
    std::string path(const std::string& cache_dir, const KernelInputs& in = KernelInputs())
    {
        return PostProDiffraction::cachePath(filter->getFilterImage(), *filter, in.width,
                                             in.height, in.sensor_width, in.sensor_height,
                                             in.lens_sensor_dist, cache_dir, 1);
    }

    TaskManager task_manager;
    RefPtr<DiffractionFilter> filter;
    BufferedPrintOutput output;
};

TEST_F(PostProDiffractionTest, KernelChannelsSumToOneAndTheCacheReproducesIt)
{
    ExternalTool::ScratchDir dir;
    const RefPtr<Image> k = build(dir.path());
    ASSERT_EQ(k->width(), k->height());
    EXPECT_EQ(k->width() % 2, 0u);
    EXPECT_GT(k->width(), 8u);
    EXPECT_LE(k->width(), 128u);
    for (int c = 0; c < 3; ++c)
    {
        double sum = 0;
        for (size_t i = 0; i < k->numPixels(); ++i)
        {
            const float v = (&k->getPixel(i).r)[c];
            ASSERT_GE(v, 0.f);
            sum += v;
        }
        EXPECT_NEAR(sum, 1.0, 1e-5) << c;
    }
    ASSERT_EQ(output.msgs.size(), 2u);
    EXPECT_EQ(output.msgs[0], "Creating diffraction filter image...");
    EXPECT_EQ(output.msgs[1].rfind("\tDone.  (Elapsed: ", 0), 0u);

    // The cache directory was made; the file holds the version, the size and the pixels.
    const std::vector<uint8_t> file = ExternalTool::readBytes(path(dir.path()));
    std::vector<uint8_t> want = header(kCacheVersion, (int32_t)k->width());
    const std::vector<uint8_t> px = kernelBytes(*k);
    want.insert(want.end(), px.begin(), px.end());
    EXPECT_EQ(file, want);

    const RefPtr<Image> again = build(dir.path());
    EXPECT_EQ(kernelBytes(*again), px);

    // A hit takes the file's kernel as it stands, without computing anything.
    std::vector<uint8_t> marker = header(kCacheVersion, 2);
    const float values[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    marker.insert(marker.end(), (const uint8_t*)values, (const uint8_t*)values + 48);
    writeFile(path(dir.path()), marker);
    const RefPtr<Image> cached = build(dir.path());
    ASSERT_EQ(cached->width(), 2u);
    EXPECT_EQ(std::memcmp(cached->getData(), values, 48), 0);
}

TEST_F(PostProDiffractionTest, CacheNameDependsOnEveryInputAndOnNothingElse)
{
    const std::string base = path("/c");
    EXPECT_EQ(base.rfind("/c/app_diffr_cache/app_diffr_", 0), 0u);
    EXPECT_EQ(base.substr(base.size() - 4), ".iad");
    // A filter built again from the same aperture gives the same name.
    const RefPtr<DiffractionFilter> same = smallFilter(2.5e-4);
    const KernelInputs d;
    EXPECT_EQ(PostProDiffraction::cachePath(same->getFilterImage(), *same, d.width, d.height,
                                            d.sensor_width, d.sensor_height, d.lens_sensor_dist,
                                            "/c", 1),
              base);
    KernelInputs changed[5];
    changed[0].width = 401;
    changed[1].height = 301;
    changed[2].sensor_width = 0.0361;
    changed[3].sensor_height = 0.0271;
    changed[4].lens_sensor_dist = 0.051;
    for (const KernelInputs& c : changed)
        EXPECT_NE(path("/c", c), base);
    const RefPtr<DiffractionFilter> other = smallFilter(2.6e-4);
    EXPECT_NE(PostProDiffraction::cachePath(other->getFilterImage(), *other, d.width, d.height,
                                            d.sensor_width, d.sensor_height, d.lens_sensor_dist,
                                            "/c", 1),
              base);
}

// Unusable cache files are reported, and the kernel is computed and written afresh.
TEST_F(PostProDiffractionTest, BadCacheFilesAreRebuiltAndRewritten)
{
    ExternalTool::ScratchDir fresh_dir;
    const RefPtr<Image> fresh = build(fresh_dir.path());
    const std::vector<uint8_t> good = ExternalTool::readBytes(path(fresh_dir.path()));

    struct Case
    {
        std::vector<uint8_t> bytes;
        std::string message;
    };
    std::vector<uint8_t> old_version = good;
    old_version[0] = 5;
    std::vector<uint8_t> short_file = good;
    short_file.resize(good.size() - 1);
    const Case cases[] = {
        {old_version, "Old version"},
        {header(kCacheVersion, 4096), "Invalid new_im_w: 4096"},
        {header(kCacheVersion, -1), "Invalid new_im_w: -1"},
        {short_file, "Failed while reading from disk."},
        {std::vector<uint8_t>(2, 6), "Failed while reading from disk."},
    };
    for (const Case& c : cases)
    {
        ExternalTool::ScratchDir dir;
        writeFile(path(dir.path()), c.bytes);
        testing::internal::CaptureStdout();
        const RefPtr<Image> k = build(dir.path());
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(printed, "Error reading cached ap diffr image from disk: " + c.message + "\n");
        EXPECT_EQ(kernelBytes(*k), kernelBytes(*fresh)) << c.message;
        EXPECT_EQ(ExternalTool::readBytes(path(dir.path())), good) << c.message;
    }
}

TEST_F(PostProDiffractionTest, UnwritableCacheStillGivesTheKernel)
{
    ExternalTool::ScratchDir dir;
    const std::string blocker = dir.write("file", "x");
    testing::internal::CaptureStdout();
    const RefPtr<Image> k = build(blocker);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Error writing cached ap diffr image to disk: Failed while writing.\n");
    ExternalTool::ScratchDir fresh_dir;
    EXPECT_EQ(kernelBytes(*k), kernelBytes(*build(fresh_dir.path())));
}

Image4f randomImage(size_t w, size_t h, uint32_t seed)
{
    Image4f img(w, h);
    MersenneTwister mt(seed);
    for (size_t i = 0; i < w * h; ++i)
    {
        Vec4f& p = img.getPixel(i);
        for (int c = 0; c < 4; ++c)
            p.x[c] = MersenneTwister::unitFloat(mt.genrandInt32());
    }
    return img;
}

TEST_F(PostProDiffractionTest, ApplyConvolvesOrCopiesAndNeverThrows)
{
    ExternalTool::ScratchDir dir;
    const RefPtr<Image> k = build(dir.path());
    const Image4f in = randomImage(40, 30, 9);
    PostProDiffraction p;
    Image4f out;
    // Nothing prepared: a copy.
    p.apply(output, in, out, task_manager);
    ASSERT_EQ(out.numPixels(), in.numPixels());
    EXPECT_EQ(std::memcmp(out.getData(), in.getData(), in.numPixels() * 16), 0);

    p.setKernel(k, 1);
    p.apply(output, in, out, task_manager);
    Image4f want;
    convolveImage(in, *k, want);
    ASSERT_EQ(out.numPixels(), want.numPixels());
    EXPECT_EQ(std::memcmp(out.getData(), want.getData(), want.numPixels() * 16), 0);
    for (size_t i = 0; i < in.numPixels(); ++i)
        ASSERT_EQ(out.getPixel(i).x[3], in.getPixel(i).x[3]);

    // A failure inside is printed to both outputs and the image passes unchanged.
    p.setKernel(k, 0);
    output.msgs.clear();
    testing::internal::CaptureStdout();
    p.apply(output, in, out, task_manager);
    const std::string printed = testing::internal::GetCapturedStdout();
    const std::string message =
        "Error while performing aperture diffraction: Invalid diffraction downsampling factor 0";
    EXPECT_EQ(printed, message + "\n");
    ASSERT_EQ(output.msgs.size(), 1u);
    EXPECT_EQ(output.msgs[0], message);
    EXPECT_EQ(std::memcmp(out.getData(), in.getData(), in.numPixels() * 16), 0);
}

// The full-resolution image keeps its detail; only the upsampled glow (convolved minus plain
// small image) is added, and the alpha stays.
TEST_F(PostProDiffractionTest, DownsampledConvolutionAddsTheUpsampledGlow)
{
    ExternalTool::ScratchDir dir;
    const RefPtr<Image> k = build(dir.path());
    for (int f : {2, 3})
    {
        const Image4f in = randomImage(48, 36, 4);
        Image4f out;
        convolveDownsampled(in, *k, f, out, task_manager);
        ASSERT_EQ(out.width(), 48u);
        ASSERT_EQ(out.height(), 36u);

        Image4f small(48 / f, 36 / f);
        resizeImage4f(in, small, task_manager, 1.f / f, 0.33f, 0.33f);
        Image4f conv;
        fftConvolve(small, *k, conv);
        Image4f diff(small.width(), small.height());
        for (size_t i = 0; i < small.numPixels(); ++i)
            for (int c = 0; c < 4; ++c)
                diff.getPixel(i).x[c] = c < 3 ? conv.getPixel(i).x[c] - small.getPixel(i).x[c] : 0.f;
        Image4f up(48, 36);
        resizeImage4f(diff, up, task_manager, (float)f, 0.333f, 0.333f);
        double glow = 0;
        for (size_t i = 0; i < in.numPixels(); ++i)
        {
            for (int c = 0; c < 3; ++c)
                ASSERT_NEAR(out.getPixel(i).x[c] - in.getPixel(i).x[c], up.getPixel(i).x[c], 1e-5);
            ASSERT_EQ(out.getPixel(i).x[3], in.getPixel(i).x[3]);
            glow += std::fabs(up.getPixel(i).x[0]);
        }
        EXPECT_GT(glow, 0.01) << f; // the comparison is not between two zeros
    }
}

// Side by side on the workers or one after another, each channel gets the same transforms.
TEST_F(PostProDiffractionTest, ChannelsOnWorkersConvolveToTheSameBits)
{
    ExternalTool::ScratchDir dir;
    const RefPtr<Image> k = build(dir.path());
    TaskManager workers(3);
    for (size_t w : {1u, 37u, 96u})
    {
        const Image4f in = randomImage(w, 29, 11);
        Image4f alone, side_by_side;
        fftConvolve(in, *k, alone);
        fftConvolve(in, *k, side_by_side, workers);
        ASSERT_EQ(side_by_side.numPixels(), alone.numPixels());
        for (size_t i = 0; i < alone.numPixels(); ++i)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(std::memcmp(&side_by_side.getPixel(i).x[c], &alone.getPixel(i).x[c], 4),
                          0)
                    << w << " " << i << " " << c;
    }
}
} // namespace

namespace
{
std::vector<std::string> cacheFiles(const std::string& cache_dir)
{
    std::vector<std::string> names;
    const std::string dir = cache_dir + "/app_diffr_cache";
    if (!std::filesystem::exists(dir))
        return names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct Preparation
{
    std::string obstacle_map;
};

RefPtr<Image> prepareKernel(const Preparation& p, const std::string& base_dir,
                            const std::string& cache_dir, TaskManager& tm,
                            std::string* console = nullptr)
{
    PostProDiffraction diffraction;
    BufferedPrintOutput out;
    testing::internal::CaptureStdout();
    diffraction.prepare(p.obstacle_map, nullptr, base_dir, cache_dir, 0.002, 0.036, 0.05, false,
                        192, 128, 4, 2, out, tm);
    const std::string printed = testing::internal::GetCapturedStdout();
    if (console)
        *console = printed;
    EXPECT_EQ(diffraction.getDownsamplingFactor(), 4);
    return diffraction.getKernel();
}
} // namespace

// The camera's own aperture and filter at full size (each preparation builds a 4096 x 4096
// filter, so the case is kept to two of them): the cache file is found by its key, and an
// obstacle map that cannot be loaded is reported and left out.
TEST(PostProDiffractionPrepare, CachesByKeyAndGoesOnWithoutAnUnloadableObstacleMap)
{
    TaskManager tm(8);
    ExternalTool::ScratchDir base, cache;
    base.write("garbage.png", "not an image");

    // A miss: the kernel is computed and its file written ("app_diffr_cache" made for it).
    std::string console;
    const RefPtr<Image> clear = prepareKernel(Preparation(), base.path(), cache.path(), tm, &console);
    EXPECT_EQ(console, "");
    ASSERT_TRUE(clear.nonNull());
    ASSERT_GT(clear->width(), 2u);
    const std::vector<std::string> first = cacheFiles(cache.path());
    ASSERT_EQ(first.size(), 1u);
    std::vector<uint8_t> expected = header(kCacheVersion, (int32_t)clear->width());
    const std::vector<uint8_t> px = kernelBytes(*clear);
    expected.insert(expected.end(), px.begin(), px.end());
    EXPECT_EQ(ExternalTool::readBytes(first[0]), expected);

    // A hit by key: the same camera and image size read that file as it stands, whatever it
    // holds; an obstacle map that cannot be loaded leaves the aperture, and so the key, as they
    // were.
    std::vector<uint8_t> marker = header(kCacheVersion, 2);
    const float values[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    marker.insert(marker.end(), (const uint8_t*)values, (const uint8_t*)values + 48);
    writeFile(first[0], marker);
    Preparation unloadable;
    unloadable.obstacle_map = base.file("garbage.png");
    const RefPtr<Image> k = prepareKernel(unloadable, base.path(), cache.path(), tm, &console);
    EXPECT_EQ(console.rfind("Failed to load obstacle map: ", 0), 0u) << console;
    EXPECT_GT(console.size(), std::string("Failed to load obstacle map: \n").size());
    ASSERT_EQ(k->width(), 2u);
    EXPECT_EQ(std::memcmp(k->getData(), values, 48), 0);
    EXPECT_EQ(cacheFiles(cache.path()), first);

}

namespace
{
// A camera looking through a circular opening of radius R at lens_sensor_dist behind it, on a
// square film of side pixels plus the margin on every side.
struct PointCamera
{
    double aperture_radius, sensor_width, lens_sensor_dist;
    int32_t side, margin;

    double pixelPitch() const { return sensor_width / side; } // metres
    // Image pixels per unit of lambda (nm) of one pixel of the camera's 4096 x 4096 filter,
    // whose pixels span lambda / (4 R) (the aperture fills half its domain).
    double filterPixelPerNm() const
    {
        return 1.0e-9 * lens_sensor_dist / (4.0 * aperture_radius * pixelPitch());
    }
};

// The kernel's channel c at r image pixels from a point, as the far field of the opening gives
// it: the Airy pattern [2 J1(v) / v]^2, v = pi D r pitch / (lambda f), of unit power at each of
// the kernel's 32 wavelengths, weighed by their colour matching values.
double airyChannel(const PointCamera& cam, int c, double r)
{
    double sum = 0;
    for (int i = 0; i < 32; ++i)
    {
        const double lambda = (i + 0.5) * 0.03125 * 300.0 + 400.0;
        const Colour3f cmf = cieXYZForWavelengthFine((float)lambda);
        const double beta = M_PI * 2.0 * cam.aperture_radius * cam.pixelPitch() /
                            (lambda * 1.0e-9 * cam.lens_sensor_dist);
        const double v = beta * r;
        const double a = v < 1e-12 ? 1.0 : 2.0 * std::cyl_bessel_j(1.0, v) / v;
        sum += (&cmf.r)[c] * a * a * beta * beta / (4.0 * M_PI);
    }
    return sum;
}

// The first dark ring of airyChannel: its first local minimum, found to a thousandth of a pixel.
double firstDarkRing(const PointCamera& cam, int c)
{
    const double step = 1e-3;
    double prev = airyChannel(cam, c, 0.0);
    for (double r = step; r < 1e4; r += step)
    {
        const double v = airyChannel(cam, c, r);
        if (v > prev)
            return r - step;
        prev = v;
    }
    return 0;
}

// The first local minimum of the image's channel c along the four axis directions from the
// pixel (x0, y0), averaged, between whole pixels by the parabola through the three nearest.
double measuredDarkRing(const Image4f& im, size_t x0, size_t y0, int c, int from, int to)
{
    std::vector<double> p;
    for (int r = 0; r <= to; ++r)
        p.push_back(0.25 * (im.getPixel(x0 + r, y0).x[c] + im.getPixel(x0 - r, y0).x[c] +
                            im.getPixel(x0, y0 + r).x[c] + im.getPixel(x0, y0 - r).x[c]));
    for (int r = from; r < to; ++r)
        if (p[r] <= p[r - 1] && p[r] <= p[r + 1])
        {
            const double a = p[r - 1], b = p[r], d = p[r + 1];
            return r + 0.5 * (a - d) / (a - 2 * b + d);
        }
    return 0;
}
} // namespace

// A point on black spreads into the far-field pattern of the circular opening: each channel's
// first dark ring lies where the Airy patterns of the kernel's wavelengths, summed with their
// colour matching weights, put it (1.22 lambda f / D at each wavelength), within 2%. The
// pattern here is drawn large (the ring about 20 pixels out), where the filter's own pixels span
// eight image pixels.
TEST(PostProDiffractionPrepare, APointSpreadsIntoTheOpeningsFarFieldPattern)
{
    const PointCamera cam{5e-6, 0.036, 0.168, 64, 4};
    ASSERT_GT(555 * cam.filterPixelPerNm(), 8.0);
    TaskManager tm(8);
    ExternalTool::ScratchDir base, cache;
    PostProDiffraction diffraction;
    BufferedPrintOutput out;
    diffraction.prepare("", nullptr, base.path(), cache.path(), cam.aperture_radius,
                        cam.sensor_width, cam.lens_sensor_dist, false, cam.side, cam.side, 1,
                        cam.margin, out, tm);
    ASSERT_TRUE(diffraction.getKernel().nonNull());

    const size_t W = (size_t)(cam.side + 2 * cam.margin), centre = W / 2;
    Image4f point(W, W);
    point.zero();
    point.getPixel(centre, centre) = Vec4f(1, 1, 1, 1);
    Image4f spread;
    diffraction.apply(out, point, spread, tm);
    ASSERT_EQ(spread.width(), W);
    for (int c = 0; c < 3; ++c)
    {
        const double expected = firstDarkRing(cam, c);
        ASSERT_GT(expected, 15.0) << c;
        const double measured =
            measuredDarkRing(spread, centre, centre, c, (int)(expected / 2), (int)centre - 1);
        EXPECT_NEAR(measured / expected, 1.0, 0.02)
            << "channel " << c << ": ring at " << measured << " px, the Airy pattern's at "
            << expected << " px";
    }
}

// What the convolution spreads stays in the image: with the kernel inside the frame, each
// channel's total is kept to 0.1%, at full resolution and through the reduced-resolution glow of
// a supersampled film.
TEST(PostProDiffractionPrepare, TheConvolutionKeepsTheImagesEnergy)
{
    const PointCamera cam{2e-3, 0.036, 0.05, 400, 4};
    TaskManager tm(8);
    ExternalTool::ScratchDir base, cache;
    for (int factor = 1; factor <= 2; ++factor)
    {
        PostProDiffraction diffraction;
        BufferedPrintOutput out;
        diffraction.prepare("", nullptr, base.path(), cache.path(), cam.aperture_radius,
                            cam.sensor_width, cam.lens_sensor_dist, false, cam.side, cam.side,
                            factor, cam.margin, out, tm);
        ASSERT_TRUE(diffraction.getKernel().nonNull());
        const size_t kernel_side = diffraction.getKernel()->width();
        const size_t W = (size_t)(cam.side + 2 * cam.margin) * (size_t)factor;
        // Light in the middle 100 x 100 pixels (of the final image), far enough from the edges
        // that the kernel reaches none of them.
        const size_t lit = 100 * (size_t)factor;
        ASSERT_LT(lit / 2 + kernel_side / 2 * (size_t)factor, W / 2) << factor;
        Image4f in(W, W);
        in.zero();
        const Image4f patch = randomImage(lit, lit, 11);
        for (size_t y = 0; y < lit; ++y)
            for (size_t x = 0; x < lit; ++x)
                in.getPixel((W - lit) / 2 + x, (W - lit) / 2 + y) = patch.getPixel(x, y);
        in.getPixel(W / 2, W / 2) = Vec4f(500, 1000, 2000, 1);
        Image4f outimg;
        diffraction.apply(out, in, outimg, tm);
        ASSERT_EQ(outimg.numPixels(), in.numPixels());
        double before[3] = {0, 0, 0}, after[3] = {0, 0, 0};
        for (size_t i = 0; i < in.numPixels(); ++i)
            for (int c = 0; c < 3; ++c)
            {
                before[c] += in.getPixel(i).x[c];
                after[c] += outimg.getPixel(i).x[c];
            }
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(after[c] / before[c], 1.0, 1e-3) << "factor " << factor << " channel " << c;
        // And the light did spread: the bright pixel kept only part of its own.
        EXPECT_LT(outimg.getPixel(W / 2, W / 2).x[1], 0.995f * 1000) << factor;
    }
}
