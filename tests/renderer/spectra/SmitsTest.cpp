/*
 * Checks the conversion of an RGB colour into a spectrum of ten bins against basis spectra and
 * weights written out by hand. The bins from smitsRGBToBins then act as the reference for the
 * scalar and the eight-lane look-up, so a wrong bin shows as a wrong value. The later tests go
 * through RGBSpectrum: random colours for sign and agreement of the two forms, greys for the way
 * back to RGB, and scaled colours for the bins the object holds. Look-ups are compared exactly,
 * because they must return a stored bin and not a blend.
 */
#include "renderer/spectra/Smits.h"

#include "renderer/spectra/AnalyticSpectra.h"
#include "renderer/spectra/ColourMatching.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace
{

// Smits' published basis spectra, transcribed independently of the library.
const std::vector<float> white = {1, 1, 0.9999f, 0.9993f, 0.9992f, 0.9998f, 1, 1, 1, 1};
// Some entries lie above 1, so a colour within [0, 1] can still give bins slightly above 1: (0, 1,
// 1) gives 1.0007 in bin 2.
const std::vector<float> cyan = {0.971f,  0.9426f, 1.0007f, 1.0007f, 1.0007f,
                                 1.0007f, 0.1564f, 0,       0,       0};
const std::vector<float> red = {0.1012f, 0.0515f, 0, 0, 0, 0, 0.8325f, 1.0149f, 1.0149f, 1.0149f};
const std::vector<float> yellow = {0.0001f, 0,       0.1088f, 0.6651f, 1,
                                   1,       0.9996f, 0.9586f, 0.9685f, 0.984f};

// Both inputs must hold ten entries, as the indexing is unchecked. A case with a single basis
// passes weight 0 for the other.
std::vector<float> combine(float a, const std::vector<float>& x, float b,
                           const std::vector<float>& y)
{
    std::vector<float> r(10);
    for (int k = 0; k < 10; ++k)
        r[k] = a * x[k] + b * y[k];
    return r;
}

// The centre wavelength of bin k, where every form picks bin k.
float centre(int k)
{
    // The bins are 34 nm wide from 380 to 720, so bin 0 gives 397 and bin 9 gives 703. At 17 nm
    // from either edge, differences in rounding between the forms cannot change the bin.
    return 380.0f + 34.0f * k + 17.0f;
}

} // namespace

TEST(SmitsTest, BasisDecompositions)
{
    struct Case
    {
        Colour3f rgb;
        std::vector<float> bins;
    };
    const std::vector<float> zero(10, 0.0f);
    // The smallest channel weights white and the rest goes to the other bases. For (0.2, 0.5, 0.5)
    // white gets 0.2, and green and blue both have 0.3 left, which is cyan x 0.3.
    const Case cases[] = {
        {Colour3f(1, 1, 1), white},
        {Colour3f(0, 0, 0), zero},
        {Colour3f(0, 1, 1), cyan},
        {Colour3f(1, 0, 0), red},
        {Colour3f(0.5f, 0.5f, 0.5f), combine(0.5f, white, 0, zero)},
        {Colour3f(0.2f, 0.5f, 0.5f), combine(0.2f, white, 0.3f, cyan)},
        // Equal red and green above blue: the blue case, yellow x 0.5 and green x 0.
        {Colour3f(0.6f, 0.6f, 0.1f), combine(0.1f, white, 0.5f, yellow)},
    };
    for (const Case& c : cases)
    {
        const std::vector<float> bins = smitsRGBToBins(c.rgb);
        ASSERT_EQ(bins.size(), 10u);
        for (int k = 0; k < 10; ++k)
        {
            // The sum made by hand may round differently from the library's, hence the tolerance.
            // The message prints the index of the case.
            EXPECT_NEAR(bins[k], c.bins[k], 1e-6f) << (&c - cases) << " bin " << k;
            EXPECT_EQ(smitsRGBToSpectrumSingle(c.rgb, centre(k)), bins[k]) << (&c - cases);
        }
        SpectralVector wl, out;
        // Eight lanes cannot hold ten bins, so the first pass reads bins 0 to 7 and the second
        // bins 2 to 9.
        for (int half = 0; half < 2; ++half)
        {
            for (int k = 0; k < 8; ++k)
                wl[k] = centre(std::min(9, k + 2 * half));
            smitsRGBToSpectrum(c.rgb, wl, out);
            for (int k = 0; k < 8; ++k)
                EXPECT_EQ(out[k], bins[std::min(9, k + 2 * half)]) << (&c - cases);
        }
    }
    // (530 - 380) / 34 is about 4.41, so this reads bin 4 of white.
    EXPECT_EQ(smitsRGBToSpectrumSingle(Colour3f(1, 1, 1), 530), 0.9992f);
}

TEST(SmitsTest, BinOfAWavelength)
{
    // A colour whose neighbouring bins all differ, so the value shows the bin.
    const Colour3f rgb(0.3f, 0.9f, 0.5f);
    const std::vector<float> bins = smitsRGBToBins(rgb);
    const float nan_f = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        float lambda;
        int single_bin, vector_bin;
    };
    // On a boundary the two forms may differ: 414 and 482 fall in the lower bin for the scalar
    // form and in the upper one for the vector form. Wavelengths outside the range take the
    // nearest end bin, and NaN takes bin 0.
    const Case cases[] = {{399.9f, 0, 0}, {400, 0, 0},     {414.1f, 1, 1}, {719.9f, 9, 9},
                          {414, 0, 1},    {448, 2, 2},    {482, 2, 3},    {380, 0, 0},     {540, 4, 4},    {100, 0, 0},
                          {1000, 9, 9},   {1e30f, 9, 9},   {-1e30f, 0, 0}, {nan_f, 0, 0}};
    SpectralVector wl, out;
    // Fourteen cases need two passes. Lanes left over in the second repeat the last case, so that
    // no lane is unset, and the checking loop stops before them.
    for (size_t start = 0; start < std::size(cases); start += 8)
    {
        for (int k = 0; k < 8; ++k)
            wl[k] = cases[std::min(start + k, std::size(cases) - 1)].lambda;
        smitsRGBToSpectrum(rgb, wl, out);
        for (int k = 0; k < 8 && start + k < std::size(cases); ++k)
        {
            const Case& c = cases[start + k];
            EXPECT_EQ(smitsRGBToSpectrumSingle(rgb, c.lambda), bins[c.single_bin]) << c.lambda;
            EXPECT_EQ(out[k], bins[c.vector_bin]) << c.lambda;
        }
    }
}

TEST(SmitsTest, NonNegativeColoursGiveNonNegativeSpectraAndFormsAgree)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (int i = 0; i < 2000; ++i)
    {
        Colour3f c(u(rng), u(rng), u(rng));
        // Ties between channels pick particular cases; make some.
        if (i % 5 == 1)
            c.g = c.r;
        // This follows the first tie, so i = 16 meets both conditions and ends with three equal
        // channels.
        if (i % 7 == 2)
            c.b = c.g;
        const RGBSpectrum s(c);
        SpectralVector wl, out;
        for (int k = 0; k < 8; ++k)
            wl[k] = 400.0f + 300.0f * u(rng);
        s.evaluateVector(wl, out);
        for (int k = 0; k < 8; ++k)
        {
            EXPECT_GE(out[k], 0.0f);
            // The position is counted in bins and is whole on a boundary. There the two forms may
            // take neighbouring bins, so such a lane only gets the sign check.
            const float pos = (wl[k] - 380.0f) / 34.0f;
            if (std::fabs(pos - std::round(pos)) > 1e-4f) // away from the bin boundaries
            {
                EXPECT_EQ(out[k], s.evaluate(wl[k])) << wl[k];
            }
        }
    }
}

TEST(SmitsTest, GreysComeBackThroughTheColourMatchingFunctions)
{
    // The tolerance is relative, 0.3 % of g, so dark greys are held as tightly as bright ones. The
    // value 3 shows that nothing is clipped at 1.
    for (float g : {0.01f, 0.18f, 0.5f, 1.0f, 3.0f})
    {
        const Colour3f rgb = spectrumToLinearRGB(RGBSpectrum(Colour3f(g, g, g)), 64);
        EXPECT_NEAR(rgb.r, g, 0.003f * g) << g;
        EXPECT_NEAR(rgb.g, g, 0.003f * g) << g;
        EXPECT_NEAR(rgb.b, g, 0.003f * g) << g;
    }
}

TEST(SmitsTest, AScaledColourEvaluatesAsTheColourItBecame)
{
    // The spectrum keeps its colour's bins; scaling must leave no stale values behind.
    const Colour3f colours[] = {Colour3f(0.63f, 0.065f, 0.05f), Colour3f(0.14f, 0.45f, 0.091f),
                                Colour3f(0.2f, 0.2f, 0.9f), Colour3f(1.f, 1.f, 1.f)};
    SpectralVector wl, scaled_out, fresh_out;
    // The wavelengths run from 401 to 660 and none lies on a bin boundary, so the scalar and
    // vector forms can be compared exactly below.
    for (int k = 0; k < 8; ++k)
        wl[k] = 401.0f + 37.0f * (float)k;
    for (const Colour3f& c : colours)
    {
        RGBSpectrum s(c);
        s.scale(17.f);
        // Exact equality with this spectrum asks for bins derived from the scaled colour;
        // multiplying the old bins by 17 could round differently.
        const RGBSpectrum fresh(c * 17.f);
        s.evaluateVector(wl, scaled_out);
        fresh.evaluateVector(wl, fresh_out);
        for (int k = 0; k < 8; ++k)
        {
            EXPECT_EQ(scaled_out[k], fresh_out[k]) << k;
            EXPECT_EQ(scaled_out[k], s.evaluate(wl[k])) << k;
        }
    }
}
