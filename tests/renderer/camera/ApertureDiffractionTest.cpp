#include "renderer/camera/ApertureDiffraction.h"

#include "foundation/Exception.h"
#include "foundation/MersenneTwister.h"
#include "graphics/Image.h"
#include "graphics/Image4f.h"
#include "renderer/base/SpectralVector.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <string>
#include <vector>

namespace
{
const double kPi = 3.14159265358979323846;

float unitRandom(MersenneTwister& mt)
{
    return MersenneTwister::unitFloat(mt.genrandInt32());
}

// A one-channel M x M image holding a disc of the given diameter (pixels) around its centre,
// pixels weighted by their covered fraction (4 x 4 sub-samples).
RefPtr<ImageMapFloat> discImage(uint32_t m, double diameter)
{
    RefPtr<ImageMapFloat> img = new ImageMapFloat(m, m, 1);
    const double c = m / 2.0, r2 = diameter * diameter / 4;
    for (uint32_t y = 0; y < m; ++y)
        for (uint32_t x = 0; x < m; ++x)
        {
            int inside = 0;
            for (int sy = 0; sy < 4; ++sy)
                for (int sx = 0; sx < 4; ++sx)
                {
                    const double px = x + (sx + 0.5) / 4 - c, py = y + (sy + 0.5) / 4 - c;
                    inside += px * px + py * py <= r2;
                }
            img->getData()[x + y * m] = inside / 16.f;
        }
    return img;
}

TEST(ComplexArray2D, ResizeKeepsTheOverlappingRectangle)
{
    ComplexArray2D a;
    a.resize(3, 2);
    for (size_t y = 0; y < 2; ++y)
        for (size_t x = 0; x < 3; ++x)
            a.elem(x, y) = std::complex<double>((double)x, (double)y);
    a.resize(2, 4);
    EXPECT_EQ(a.width(), 2u);
    EXPECT_EQ(a.height(), 4u);
    for (size_t y = 0; y < 2; ++y)
        for (size_t x = 0; x < 2; ++x)
            EXPECT_EQ(a.elem(x, y), std::complex<double>((double)x, (double)y));
    EXPECT_EQ((uintptr_t)a.getData() % 64, 0u);
}

// The full spectrum against the DFT sum itself, for sizes whose packing differs.
TEST(RealToComplexFFT2D, EqualsTheDirectSum)
{
    const size_t sizes[][2] = {{4, 2}, {8, 4}, {4, 8}, {16, 8}};
    MersenneTwister mt(77);
    for (const auto& s : sizes)
    {
        const size_t w = s[0], h = s[1];
        Array2D<double> in(w, h);
        for (size_t y = 0; y < h; ++y)
            for (size_t x = 0; x < w; ++x)
                in.elem(x, y) = unitRandom(mt) - 0.5;
        ComplexArray2D out;
        realToComplexFFT2D(in, out);
        ASSERT_EQ(out.width(), w);
        ASSERT_EQ(out.height(), h);
        for (size_t k1 = 0; k1 < h; ++k1)
            for (size_t k2 = 0; k2 < w; ++k2)
            {
                std::complex<double> sum = 0;
                for (size_t y = 0; y < h; ++y)
                    for (size_t x = 0; x < w; ++x)
                        sum += in.elem(x, y) *
                               std::polar(1.0, 2 * kPi * ((double)(y * k1) / h + (double)(x * k2) / w));
                EXPECT_NEAR(out.elem(k2, k1).real(), sum.real(), 1e-12) << w << "x" << h;
                EXPECT_NEAR(out.elem(k2, k1).imag(), sum.imag(), 1e-12) << w << "x" << h;
            }
    }
    Array2D<double> bad(6, 4);
    ComplexArray2D out;
    EXPECT_THROW(realToComplexFFT2D(bad, out), Vestra::Exception);
}

// The zero frequency moves to the centre, and a shifted input has the same power spectrum.
TEST(PowerSpectrum, IsCentredAndShiftInvariant)
{
    const uint32_t n = 16;
    ImageMapFloat a(n, n, 1), b(n, n, 1);
    MersenneTwister mt(3);
    for (uint32_t y = 0; y < n; ++y)
        for (uint32_t x = 0; x < n; ++x)
            a.getData()[x + y * n] = unitRandom(mt);
    double sum = 0;
    for (uint32_t y = 0; y < n; ++y)
        for (uint32_t x = 0; x < n; ++x)
        {
            b.getData()[(x + 5) % n + ((y + 3) % n) * n] = a.getData()[x + y * n];
            sum += a.getData()[x + y * n];
        }
    const RefPtr<ImageMapFloat> pa = computePowerSpectrum(a), pb = computePowerSpectrum(b);
    EXPECT_NEAR(pa->getData()[n / 2 + n / 2 * n], sum * sum, 1e-3 * sum * sum);
    for (uint32_t i = 0; i < n * n; ++i)
        EXPECT_NEAR(pa->getData()[i], pb->getData()[i], 1e-4 * sum * sum) << i;
    // Point symmetry of a real input's power spectrum about the centre.
    for (uint32_t y = 1; y < n; ++y)
        for (uint32_t x = 1; x < n; ++x)
            EXPECT_NEAR(pa->getData()[x + y * n], pa->getData()[(n - x) + (n - y) * n],
                        1e-4 * sum * sum);
}

class DiffractionFilterTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // A disc of 100 pixels in a 512 image: a lens of radius R_eff = R 100 / 512 whose first
        // dark ring falls about 12.5 filter pixels from the centre.
        disc = new DiffractionFilter(*discImage(512, kDiscDiameter), false, kLensRadius);
    }
    static void TearDownTestSuite() { disc = nullptr; }

    static constexpr double kDiscDiameter = 100.0;
    static constexpr double kLensRadius = 0.01;
    static RefPtr<DiffractionFilter> disc;
};
RefPtr<DiffractionFilter> DiffractionFilterTest::disc;

// The first minimum of the radial profile sits at the Airy angle 1.22 lambda / D.
TEST_F(DiffractionFilterTest, FirstDarkRingOfACircularApertureIsAtTheAiryAngle)
{
    const ImageMapFloat& f = disc->getFilterImage();
    const uint32_t n = f.width();
    ASSERT_EQ(n, 1024u);
    const float* row = f.getData() + (size_t)(n / 2) * n;
    const int c = (int)n / 2;
    // The first local minimum going outwards.
    int best = c + 1;
    while (best < c + 40 && !(row[best] < row[best - 1] && row[best] <= row[best + 1]))
        ++best;
    // Parabola through the smallest sample and its neighbours.
    const double y0 = row[best - 1], y1 = row[best], y2 = row[best + 1];
    const double pixels = best - c + 0.5 * (y0 - y2) / (y0 - 2 * y1 + y2);
    for (double lambda : {400.0, 550.0, 700.0})
    {
        const double angle = pixels * disc->filterAngle(lambda) / n;
        const double r_eff = kLensRadius * kDiscDiameter / 512.0;
        const double airy = 1.21967 * lambda * 1e-9 / (2 * r_eff);
        EXPECT_NEAR(angle / airy, 1.0, 0.02) << lambda;
    }
}

// Scaling the offset with the wavelength keeps the weight times a(lambda)^2; lane 7's own
// offsets always weigh > 0; offsets off the filter weigh 0.
TEST_F(DiffractionFilterTest, WeightsFollowTheWavelengthScale)
{
    MersenneTwister mt(12);
    const SpectralVector lambdas = [] {
        SpectralVector v;
        const float l[8] = {400, 440, 480, 520, 560, 600, 650, 700};
        for (int i = 0; i < 8; ++i)
            v[i] = l[i];
        return v;
    }();
    const double a7 = disc->filterAngle(lambdas[7]);
    for (int t = 0; t < 2000; ++t)
    {
        const Vec2f s(unitRandom(mt), unitRandom(mt));
        const Vec2d o = disc->sampleOffset(s, lambdas[7]);
        SpectralVector w;
        disc->evalWeights(o, lambdas, w);
        ASSERT_GT(w[7], 0.f) << s.x << " " << s.y;
        ASSERT_LE(std::fabs(o.x), 0.5 * a7 * (1 + 1e-6));
        ASSERT_LE(std::fabs(o.y), 0.5 * a7 * (1 + 1e-6));
        // The same offset scaled to another wavelength has the weight scaled by (l7 / li)^2.
        for (int i = 0; i < 7; ++i)
        {
            const double k = lambdas[i] / lambdas[7];
            const Vec2d oi(o.x * k, o.y * k);
            SpectralVector wi;
            disc->evalWeights(oi, lambdas, wi);
            ASSERT_NEAR(wi[i] * k * k, w[7], 2e-3 * w[7]) << i;
        }
        for (int i = 0; i < 8; ++i)
            ASSERT_TRUE(std::isfinite(w[i]) && w[i] >= 0.f);
    }
    const Vec2d outside[] = {{0.51 * a7, 0}, {0, -0.51 * a7}, {-a7, a7}, {0, 0.5 * a7 + 1e-9}};
    for (const Vec2d& o : outside)
    {
        SpectralVector w;
        disc->evalWeights(o, lambdas, w);
        EXPECT_EQ(w[7], 0.f) << o.x << " " << o.y;
    }
}

// The drawn offsets follow evalWeights' density: a chi-square test on a grid of cells around
// the centre, each cell's expected count from the density integrated at its pixel centres.
TEST_F(DiffractionFilterTest, SampledOffsetsFollowTheDensity)
{
    const double lambda = 550;
    const double a = disc->filterAngle(lambda);
    const int n = (int)disc->getFilterImage().width();
    const double pix = a / n;
    const int cells = 6, cell_px = 4; // a 24-pixel square around the centre, in 6 x 6 cells
    SpectralVector lambdas(550.f);
    std::vector<double> expected(cells * cells, 0.0);
    for (int cy = 0; cy < cells; ++cy)
        for (int cx = 0; cx < cells; ++cx)
            for (int py = 0; py < cell_px; ++py)
                for (int px = 0; px < cell_px; ++px)
                {
                    const int ix = n / 2 - cells * cell_px / 2 + cx * cell_px + px;
                    const int iy = n / 2 - cells * cell_px / 2 + cy * cell_px + py;
                    const Vec2d o((ix + 0.5 - n / 2.0) * pix, (n / 2.0 - iy - 0.5) * pix);
                    SpectralVector w;
                    disc->evalWeights(o, lambdas, w);
                    expected[cx + cy * cells] += w[0] * pix * pix;
                }
    const int draws = 40000;
    std::vector<double> observed(cells * cells, 0.0);
    MersenneTwister mt(2024);
    for (int t = 0; t < draws; ++t)
    {
        const Vec2d o = disc->sampleOffset(Vec2f(unitRandom(mt), unitRandom(mt)), lambda);
        const int ix = (int)std::floor(o.x / pix + n / 2.0);
        const int iy = (int)std::floor(n / 2.0 - o.y / pix);
        const int cx = (ix - (n / 2 - cells * cell_px / 2));
        const int cy = (iy - (n / 2 - cells * cell_px / 2));
        if (cx >= 0 && cy >= 0 && cx < cells * cell_px && cy < cells * cell_px)
            observed[cx / cell_px + cy / cell_px * cells] += 1;
    }
    double chi2 = 0;
    int dof = 0;
    for (int i = 0; i < cells * cells; ++i)
    {
        const double e = expected[i] * draws;
        if (e < 5)
            continue;
        chi2 += (observed[i] - e) * (observed[i] - e) / e;
        ++dof;
    }
    ASSERT_GT(dof, 20);
    // chi-square 99.9% quantile is below dof + 4.5 sqrt(2 dof) for these dof.
    EXPECT_LT(chi2, dof + 4.5 * std::sqrt(2.0 * dof)) << dof;
}

// A hexagon's pattern repeats every 60 degrees: the power in 30-degree sectors of a ring.
TEST(DiffractionFilter, HexagonalPatternIsSixFoldSymmetric)
{
    const uint32_t m = 256;
    RefPtr<ImageMapFloat> hex = new ImageMapFloat(m, m, 1);
    // Small against the domain, so that the pattern spans many filter pixels.
    const double c = m / 2.0, r = 16; // vertices at angles 0, 60, ... degrees
    for (uint32_t y = 0; y < m; ++y)
        for (uint32_t x = 0; x < m; ++x)
        {
            int inside = 0;
            for (int sy = 0; sy < 8; ++sy)
                for (int sx = 0; sx < 8; ++sx)
                {
                    const double px = x + (sx + 0.5) / 8 - c, py = y + (sy + 0.5) / 8 - c;
                    bool in = true;
                    for (int k = 0; k < 6; ++k)
                    {
                        const double t = kPi / 6 + k * kPi / 3; // edge normals
                        in = in && px * std::cos(t) + py * std::sin(t) <= r * std::cos(kPi / 6);
                    }
                    inside += in;
                }
            hex->getData()[x + y * m] = inside / 64.f;
        }
    const DiffractionFilter f(*hex, false, 0.01);
    const ImageMapFloat& p = f.getFilterImage();
    const int n = (int)p.width();
    auto at = [&](int x, int y) { return (double)p.getData()[x + y * n]; };
    // The relative L1 difference between the pattern and itself turned by deg (bilinear).
    auto turnedDifference = [&](double deg) {
        const double ct = std::cos(deg * kPi / 180), st = std::sin(deg * kPi / 180);
        double diff = 0, total = 0;
        for (int y = n / 2 - 60; y <= n / 2 + 60; ++y)
            for (int x = n / 2 - 60; x <= n / 2 + 60; ++x)
            {
                const double dx = x - n / 2, dy = y - n / 2;
                if (dx * dx + dy * dy > 60 * 60)
                    continue;
                const double rx = ct * dx - st * dy + n / 2, ry = st * dx + ct * dy + n / 2;
                const int x0 = (int)std::floor(rx), y0 = (int)std::floor(ry);
                const double fx = rx - x0, fy = ry - y0;
                const double v = at(x0, y0) * (1 - fx) * (1 - fy) + at(x0 + 1, y0) * fx * (1 - fy) +
                                 at(x0, y0 + 1) * (1 - fx) * fy + at(x0 + 1, y0 + 1) * fx * fy;
                diff += std::fabs(at(x, y) - v);
                total += at(x, y);
            }
        return diff / total;
    };
    EXPECT_LT(turnedDifference(60), 0.01);
    EXPECT_LT(turnedDifference(120), 0.01);
    // A quarter turn is no symmetry of a hexagon: the measure tells them apart.
    EXPECT_GT(turnedDifference(90), 0.05);
}

// ---- Convolution ----

Image4f randomImage(size_t w, size_t h, uint32_t seed)
{
    Image4f img(w, h);
    MersenneTwister mt(seed);
    for (size_t i = 0; i < w * h; ++i)
        img.getPixel(i) = Vec4f(unitRandom(mt), unitRandom(mt), unitRandom(mt), unitRandom(mt));
    return img;
}

Image randomKernel(size_t n, size_t m, uint32_t seed)
{
    Image k(n, m);
    MersenneTwister mt(seed);
    for (size_t i = 0; i < n * m; ++i)
        k.getPixel(i) = Colour3f(unitRandom(mt), unitRandom(mt), unitRandom(mt));
    return k;
}

// scipy.signal.convolve2d (zero fill, output the image's size, centred) of every channel.
TEST(FFTConvolve, MatchesScipyDirectConvolution)
{
    struct Case
    {
        size_t w, h, n, m;
    };
    // The last ones: kernels more than twice the image's size on one side or both, whose taps
    // beyond the image's reach are cut before the transforms.
    const Case cases[] = {{64, 48, 9, 9}, {64, 48, 5, 7}, {7, 5, 11, 3},
                          {1, 1, 3, 3},   {9, 6, 40, 31}, {12, 3, 8, 20}};
    const size_t num_cases = sizeof(cases) / sizeof(cases[0]);
    ExternalTool::ScratchDir dir;
    std::vector<Image4f> outs;
    std::string cmd = "/usr/bin/python3 " VESTRA_SOURCE_DIR
                      "/tests/renderer/camera/convolve_reference.py";
    for (size_t ci = 0; ci < num_cases; ++ci)
    {
        const Case& c = cases[ci];
        const Image4f img = randomImage(c.w, c.h, 1 + (uint32_t)c.n);
        const Image ker = randomKernel(c.n, c.m, 2 + (uint32_t)c.m);
        outs.emplace_back();
        fftConvolve(img, ker, outs.back());
        ASSERT_EQ(outs.back().width(), c.w);
        ASSERT_EQ(outs.back().height(), c.h);
        std::vector<float> a, k;
        for (size_t i = 0; i < c.w * c.h; ++i)
            for (int ch = 0; ch < 3; ++ch)
                a.push_back(img.getPixel(i).x[ch]);
        for (size_t i = 0; i < c.n * c.m; ++i)
            for (int ch = 0; ch < 3; ++ch)
                k.push_back((&ker.getPixel(i).r)[ch]);
        const std::string tag = std::to_string(ci);
        cmd += " " + std::to_string(c.w) + " " + std::to_string(c.h) + " " +
               std::to_string(c.n) + " " + std::to_string(c.m) + " " +
               dir.write("a" + tag, a.data(), a.size() * 4) + " " +
               dir.write("k" + tag, k.data(), k.size() * 4) + " " + dir.file("o" + tag);
    }
    ASSERT_EQ(ExternalTool::run(cmd).exit_status, 0);
    for (size_t ci = 0; ci < num_cases; ++ci)
    {
        const Case& c = cases[ci];
        const std::vector<uint8_t> bytes = ExternalTool::readBytes(dir.file("o" + std::to_string(ci)));
        ASSERT_EQ(bytes.size(), c.w * c.h * 3 * 8);
        std::vector<double> want(c.w * c.h * 3);
        std::memcpy(want.data(), bytes.data(), bytes.size());
        for (size_t i = 0; i < c.w * c.h; ++i)
            for (int ch = 0; ch < 3; ++ch)
                ASSERT_NEAR(outs[ci].getPixel(i).x[ch], want[i * 3 + ch], 1e-5)
                    << c.w << "x" << c.h << " * " << c.n << "x" << c.m << " pixel " << i;
    }
}

// An impulse gives back the kernel, upright, with its centre pixel (N / 2, M / 2) on the
// impulse; also for even kernel sides.
TEST(FFTConvolve, ImpulseReturnsTheCentredKernel)
{
    const size_t sizes[][2] = {{9, 9}, {6, 4}, {5, 8}};
    for (const auto& s : sizes)
    {
        const size_t n = s[0], m = s[1];
        Image4f img(32, 24);
        img.zero();
        const int px = 13, py = 9;
        img.getPixel(px, py) = Vec4f(1, 2, 3, 0.5f);
        const Image ker = randomKernel(n, m, 5);
        Image4f out;
        convolveImage(img, ker, out);
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 32; ++x)
            {
                const int u = x - px + (int)n / 2, v = y - py + (int)m / 2;
                const bool in = u >= 0 && v >= 0 && u < (int)n && v < (int)m;
                for (int ch = 0; ch < 3; ++ch)
                {
                    const float want = in ? (&ker.getPixel(u, v).r)[ch] * (ch + 1) : 0.f;
                    ASSERT_NEAR(out.getPixel(x, y).x[ch], want, 1e-5) << n << "x" << m;
                }
                // convolveImage leaves the alpha as it was.
                ASSERT_EQ(out.getPixel(x, y).x[3], img.getPixel(x, y).x[3]);
            }
    }
}
} // namespace
