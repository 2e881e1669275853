/*
 * Checks the colour matching look-ups and the integrals built on them. The fine 1 nm table is
 * compared with the CIE file read by readPublishedCMF, and the coarse 64-row table is then
 * compared with the fine one, so both are anchored to data from outside the program. The
 * eight-wavelength forms are held to the scalar look-up, and the luminance and RGB integrals to
 * sums worked out here or to fixed numbers. The last test ties the fixed XYZ to RGB matrix to what
 * ColourSpaceConverter computes.
 */
#include "renderer/spectra/ColourMatching.h"

#include "renderer/spectra/AnalyticSpectra.h"
#include "renderer/spectra/ColourSpaceConverter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

TEST(ColourMatchingTest, NearestRowWithClampedIndex)
{
    const float* table = cieXYZTable();
    struct Case
    {
        float lambda;
        int row;
    };
    // Rows are 340/63, about 5.397 nm, apart from 380 nm, and the index rounds to nearest. 382.6
    // gives 2.6/5.397 = 0.482, so row 0, while 382.7 gives 0.5003, so row 1. Huge inputs must be
    // clamped before conversion to int, since converting an out-of-range float is undefined; NaN
    // has to end at row 0.
    const Case cases[] = {{380, 0},
                          {382.6f, 0},
                          {382.7f, 1},
                          {450, 13},
                          {585, 38},
                          {720, 63},
                          {10000, 63},
                          {100, 0},
                          {-1e30f, 0},
                          {1e30f, 63},
                          {std::numeric_limits<float>::quiet_NaN(), 0}};
    for (const Case& c : cases)
    {
        const Colour3f v = cieXYZForWavelength(c.lambda);
        EXPECT_EQ(v.r, table[3 * c.row]) << c.lambda;
        EXPECT_EQ(v.g, table[3 * c.row + 1]) << c.lambda;
        EXPECT_EQ(v.b, table[3 * c.row + 2]) << c.lambda;
    }
}

TEST(ColourMatchingTest, RowsHoldThePublishedValues)
{
    struct Row
    {
        int row;
        float x, y, z;
    };
    const Row rows[] = {{0, 0.001368f, 0.000039f, 0.006450f},
                        {13, 0.3362f, 0.038f, 1.77211f},
                        {38, 0.9786f, 0.8163f, 0.0014f},
                        {63, 0.0028993f, 0.001047f, 0.0f}};
    const float* table = cieXYZTable();
    for (const Row& r : rows)
    {
        // The factor 1 + value makes the tolerance absolute for tiny entries and relative for
        // large ones, so an expected 0 still leaves a margin of 1e-6.
        EXPECT_NEAR(table[3 * r.row], r.x, 1e-6f * (1 + r.x)) << r.row;
        EXPECT_NEAR(table[3 * r.row + 1], r.y, 1e-6f * (1 + r.y)) << r.row;
        EXPECT_NEAR(table[3 * r.row + 2], r.z, 1e-6f * (1 + r.z)) << r.row;
    }
    // The y-bar peak (1.0 at 555 nm) lies between rows 32 (552 nm) and 33 (558 nm).
    EXPECT_GT(table[3 * 32 + 1], 0.99f);
    EXPECT_GT(table[3 * 33 + 1], 0.99f);
}

// ---- The fine table, the 8-wavelength look-ups and the integrations ----

namespace
{

// The three 95-value rows (x, y, z at 360, 365, ..., 830 nm) of colord-data's
// CIE1931-2deg-XYZ.cmf, read here independently of the table generator.
std::vector<std::vector<double>> readPublishedCMF()
{
    // VESTRA_CIE_CMF is a macro that must expand to the path of the data file. If the file can't
    // be opened, the loop ends at once and the result is empty, which the caller's size check
    // reports.
    std::ifstream in(VESTRA_CIE_CMF);
    std::string line;
    std::vector<std::vector<double>> rows;
    bool data = false;
    while (std::getline(in, line))
    {
        // rfind with position 0 matches at the start of the line only. BEGIN_DATA is also a prefix
        // of BEGIN_DATA_FORMAT, so the FORMAT test keeps that header block from being read as
        // values.
        if (line.rfind("BEGIN_DATA", 0) == 0 && line.find("FORMAT") == std::string::npos)
            data = true;
        else if (line.rfind("END_DATA", 0) == 0 && line.find("FORMAT") == std::string::npos)
            data = false;
        else if (data)
        {
            std::istringstream s(line);
            std::vector<double> row;
            double v;
            // Extraction stops at the first token that is not a number. A blank or damaged line
            // therefore gives a short row, which the caller's check for 95 values catches.
            while (s >> v)
                row.push_back(v);
            rows.push_back(row);
        }
    }
    return rows;
}

} // namespace

TEST(ColourMatchingTest, FineRowsAtEvery5nmAreThePublishedValues)
{
    const std::vector<std::vector<double>> cmf = readPublishedCMF();
    // ASSERT, not EXPECT, because the loop below indexes three rows of 95 values and would read
    // out of bounds on a failed parse.
    ASSERT_EQ(cmf.size(), 3u);
    for (const auto& row : cmf)
        ASSERT_EQ(row.size(), 95u);
    for (int b = 0; b < 95; ++b)
    {
        const float nm = 360.0f + 5.0f * b;
        const Colour3f v = cieXYZForWavelengthFine(nm);
        // The file's decimal is parsed as double and narrowed to float once. Exact equality holds
        // only if the table stores that same float, so even a last-bit change in the table fails
        // here.
        EXPECT_EQ(v.r, (float)cmf[0][b]) << nm;
        EXPECT_EQ(v.g, (float)cmf[1][b]) << nm;
        EXPECT_EQ(v.b, (float)cmf[2][b]) << nm;
    }
    // The row is floor(lambda - 360): 364.99 still reads the 364 nm row.
    EXPECT_EQ(cieXYZForWavelengthFine(364.99f), cieXYZForWavelengthFine(364.0f));
    // Guards the check above against passing trivially: neighbouring rows really do differ, so
    // equality at 364.99 shows truncation and not rounding up to 365.
    EXPECT_NE(cieXYZForWavelengthFine(364.0f), cieXYZForWavelengthFine(365.0f));
    EXPECT_EQ(cieXYZForWavelengthFine(830.9f), cieXYZForWavelengthFine(830.0f));
    // First row, and the colour of 360 nm made from it.
    EXPECT_EQ(cieXYZForWavelengthFine(360.0f), Colour3f(0.0001299f, 0.000003917f, 0.0006061f));
    EXPECT_EQ(wavelengthToLinearRGB(360.0), xyzToLinearRGB(Colour3f(0.0001299f, 0.000003917f,
                                                                    0.0006061f)));
}

TEST(ColourMatchingTest, CoarseRowsAreFineRowsAtTheirWholeNanometre)
{
    const float* table = cieXYZTable();
    for (int i = 0; i < 64; ++i)
    {
        // Multiplying before dividing makes the last row exactly 380 + 21420/63 = 720, so floor
        // can't drop it to 719. Row 13 sits at 450.16 and reads 450 nm; row 32 sits at 552.70 and
        // reads 552 nm, not the nearer 553.
        const int nm = (int)std::floor(380.0 + i * 340.0 / 63.0);
        const Colour3f fine = cieXYZForWavelengthFine((float)nm);
        EXPECT_EQ(table[3 * i], fine.r) << i;
        EXPECT_EQ(table[3 * i + 1], fine.g) << i;
        EXPECT_EQ(table[3 * i + 2], fine.b) << i;
    }
    // The 1 nm values between the 5 nm points are interpolated: y-bar at 552 nm
    // is the CIE's 0.9980983 to within the interpolation error.
    EXPECT_NEAR(table[3 * 32 + 1], 0.9980983f, 2e-5f);
}

TEST(ColourMatchingTest, EightWavelengthFormsReturnTheNearestRow)
{
    // Dense over the path range, including the row boundaries.
    for (float base = 400.0f; base < 700.0f; base += 8 * 0.37f)
    {
        float wl[8];
        // Without fmin the last group would run past 700 nm.
        for (int k = 0; k < 8; ++k)
            wl[k] = std::fmin(base + k * 0.37f, 700.0f);
        Colour3f out[8];
        Vec4f out4[8];
        cieXYZForWavelengths(wl, out);
        cieXYZForWavelengths4(wl, out4);
        for (int k = 0; k < 8; ++k)
        {
            const Colour3f ref = cieXYZForWavelength(wl[k]);
            EXPECT_EQ(out[k], ref) << wl[k];
            EXPECT_EQ(Colour3f(out4[k][0], out4[k][1], out4[k][2]), ref) << wl[k];
            EXPECT_EQ(out4[k][3], 0.0f);
            Colour3f single;
            // The unclamped form is compared only between 400 and 700 nm, where the row index runs
            // from about 4 to 59 and clamping makes no difference. Nothing here covers it outside
            // that range.
            cieXYZForWavelengthUnclamped(wl[k], single);
            EXPECT_EQ(single, ref) << wl[k];
        }
    }
}

TEST(ColourMatchingTest, LuminanceSums)
{
    // Sum of y-bar over the 200 points of the luminance integral.
    double sum = 0;
    // The points are 1.5 nm apart, from 400 to 698.5 nm, so the upper end of the range is not
    // sampled.
    for (int n = 0; n < 200; ++n)
        sum += cieXYZForWavelength((float)(n * 300.0 / 200.0 + 400.0)).g;
    EXPECT_NEAR(sum, 71.0229, 71.0229 * 1e-3);

    const UniformSpectrum one(1.0f), two(2.0f);
    // 683.002 lm/W times the 1.5 nm step in metres times the sum: 683.002 x 1.5e-9 x 71.0229 =
    // 7.2763e-5.
    EXPECT_NEAR(one.luminance(), 7.2763e-5f, 7.2763e-5f * 1e-3f);
    EXPECT_FLOAT_EQ(two.luminance(), 2 * one.luminance());
    EXPECT_FLOAT_EQ(one.luminance(), (float)(683.002 * 1.5e-9 * sum));

    EXPECT_EQ(spectrumLuminanceVector(SpectralVector(555.0f), SpectralVector(0.0f)), 0.0f);
    const float l555 = spectrumLuminanceVector(SpectralVector(555.0f), SpectralVector(1.0f));
    // 555 nm reads coarse row 32, the 552 nm entry, so y-bar is 0.9981 and not the peak of 1:
    // 683.002 x 3e-7 x 0.9981 = 2.0451e-4. The 3e-7 is the 300 nm range in metres.
    EXPECT_NEAR(l555, 2.0451e-4f, 2.0451e-4f * 1e-4f);
    EXPECT_FLOAT_EQ(l555, (float)(683.002 * 3e-7 * cieXYZForWavelength(555.0f).g));

    // Each lane counts with its own wavelength and an eighth of the weight.
    SpectralVector wl(555.0f), v(0.0f);
    // Seven lanes hold zero, so lane 5 alone contributes 8 x 0.038 / 8 = 0.038. Using another
    // lane's wavelength would bring in the 555 nm weight instead.
    wl[5] = 450.0f;
    v[5] = 8.0f;
    EXPECT_FLOAT_EQ(spectrumLuminanceVector(wl, v), (float)(683.002 * 3e-7 * 0.038));
}

TEST(ColourMatchingTest, SpectrumToLinearRGBOfConstantOne)
{
    const UniformSpectrum one(1.0f);
    const Colour3f rgb = spectrumToLinearRGB(one, 64);
    EXPECT_NEAR(rgb.r, 1.002174f, 1e-4f);
    EXPECT_NEAR(rgb.g, 0.999491f, 1e-4f);
    EXPECT_NEAR(rgb.b, 1.000342f, 1e-4f);
    // XYZ, recovered through the inverse of the fixed matrix (computed here in
    // double from its float elements).
    const double m[9] = {3.1465213f,   -1.6662115f,  -0.48017013f, -0.9955167f, 1.9557128f,
                         0.039769977f, 0.063587114f, -0.21456394f, 1.1508416f};
    // Inverse by cofactors: the determinant is expanded along the first row, and inv0, inv1 and
    // inv2 are the rows of the inverse, giving X, Y and Z in turn.
    const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                       m[2] * (m[3] * m[7] - m[4] * m[6]);
    const double inv0[3] = {(m[4] * m[8] - m[5] * m[7]) / det, (m[2] * m[7] - m[1] * m[8]) / det,
                            (m[1] * m[5] - m[2] * m[4]) / det};
    const double inv1[3] = {(m[5] * m[6] - m[3] * m[8]) / det, (m[0] * m[8] - m[2] * m[6]) / det,
                            (m[2] * m[3] - m[0] * m[5]) / det};
    const double inv2[3] = {(m[3] * m[7] - m[4] * m[6]) / det, (m[1] * m[6] - m[0] * m[7]) / det,
                            (m[0] * m[4] - m[1] * m[3]) / det};
    const double c[3] = {rgb.r, rgb.g, rgb.b};
    auto dot = [&](const double* row) { return row[0] * c[0] + row[1] * c[1] + row[2] * c[2]; };
    // XYZ near 1 shows that the integral is normalised for a constant spectrum. The small excess
    // differs per channel, so a wrong matrix or wrong weights would not reproduce the three
    // numbers together.
    EXPECT_NEAR(dot(inv0), 1.000786, 1e-4);
    EXPECT_NEAR(dot(inv1), 1.000149, 1e-4);
    EXPECT_NEAR(dot(inv2), 1.000399, 1e-4);

    // Negative spectra clamp to black, and so does a sample count of 0.
    EXPECT_EQ(spectrumToLinearRGB(UniformSpectrum(-1.0f), 64), Colour3f(0.0f));
    EXPECT_EQ(spectrumToLinearRGB(one, 0), Colour3f(0.0f));
    EXPECT_EQ(spectrumToLinearRGB(one, -5), Colour3f(0.0f));
}

TEST(ColourMatchingTest, ChromaticityIsIndependentOfScale)
{
    // The factor of 37 must cancel when the colour is divided by its luminance. Tolerance is
    // needed because the scaled sums round differently.
    const Colour3f a = spectrumChromaticityRGB(UniformSpectrum(1.0f), 1024);
    const Colour3f b = spectrumChromaticityRGB(UniformSpectrum(37.0f), 1024);
    EXPECT_FLOAT_EQ(a.r, b.r);
    EXPECT_FLOAT_EQ(a.g, b.g);
    EXPECT_FLOAT_EQ(a.b, b.b);
    // Y = 1 after normalisation: the luminance row of the inverse matrix gives 1.
    // A constant spectrum has XYZ close to (1, 1, 1), so RGB close to 1 as well.
    EXPECT_NEAR(a.r, 1.0f, 5e-3f);
    EXPECT_NEAR(a.g, 1.0f, 5e-3f);
    EXPECT_NEAR(a.b, 1.0f, 5e-3f);
    // No luminance: non-finite channels.
    EXPECT_FALSE(std::isfinite(spectrumChromaticityRGB(UniformSpectrum(0.0f), 16).r));
}

TEST(ColourMatchingTest, FixedMatrixIsTheEqualEnergyWhiteConverter)
{
    const ColourSpaceConverter c(1.0 / 3, 1.0 / 3);
    // Multiplying a unit vector by the matrix returns one of its columns, which exposes the fixed
    // matrix without access to its storage. The converter works in double, so its elements are
    // narrowed to float before the exact comparison.
    const Colour3f cols[3] = {xyzToLinearRGB(Colour3f(1, 0, 0)), xyzToLinearRGB(Colour3f(0, 1, 0)),
                              xyzToLinearRGB(Colour3f(0, 0, 1))};
    for (int col = 0; col < 3; ++col)
    {
        EXPECT_EQ((float)c.combined.elem(0, col), cols[col].r) << col;
        EXPECT_EQ((float)c.combined.elem(1, col), cols[col].g) << col;
        EXPECT_EQ((float)c.combined.elem(2, col), cols[col].b) << col;
    }
    // White maps to the row sums of the matrix, for example 3.1465213 - 1.6662115 - 0.4801701 =
    // 1.000140 for red. They are not exactly 1, so code that needs exact white can't rely on this
    // matrix.
    const Colour3f white = xyzToLinearRGB(Colour3f(1, 1, 1));
    EXPECT_NEAR(white.r, 1.000140f, 1e-6f);
    EXPECT_NEAR(white.g, 0.999966f, 1e-6f);
    EXPECT_NEAR(white.b, 0.999865f, 1e-6f);
}
