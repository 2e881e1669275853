/*
 * Runs films through runPipeline by its different routes and checks size, colour and alpha, and
 * tests the layer sum and the curve tables on their own as well. A test fills a LayerBuffers,
 * adjusts the settings in a Pipeline and calls run, which builds the filter kernel and leaves the
 * picture in out. The scratch state shows which route was taken: the whole-image path fills
 * summed_image, the tiled path tile_buffers. Output and scratch stay with the Pipeline between
 * runs, and some tests rely on that to preset the output size or to check that memory is reused.
 */
#include "renderer/film/ImagingPipeline.h"

#include "foundation/Exception.h"
#include "foundation/PrintOutput.h"
#include "foundation/TaskManager.h"
#include "graphics/FilterFunction.h"
#include "renderer/spectra/ColourMatching.h"
#include "renderer/film/LayerBuffers.h"
#include "renderer/film/PostProDiffraction.h"
#include "renderer/film/RendererSettings.h"
#include "renderer/film/Spline.h"
#include "renderer/film/ToneMapper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using namespace ImagingPipeline;

namespace
{

// Replaces the contents of arr with n images of w x h film pixels, each channel drawn evenly
// between lo and hi. The same seed gives the same values again, so tests that use several arrays
// pass different seeds.
void randomLayers(LayerArray& arr, size_t n, int w, int h, unsigned seed, float lo, float hi)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(lo, hi);
    arr.resize(n);
    for (LayerRecord& rec : arr)
    {
        rec.image = Image((size_t)w, (size_t)h);
        for (size_t i = 0; i < (size_t)w * h; ++i)
            rec.image.getPixel(i) = Colour3f(u(rng), u(rng), u(rng));
    }
}

// One layer whose pixels are given row by row.
void singleLayer(LayerBuffers& film, int w, int h, const std::vector<Colour3f>& pixels)
{
    film.layers.resize(1);
    film.layers[0].image = Image((size_t)w, (size_t)h);
    // The list must not be longer than w x h, since each entry is written to the pixel of the same
    // index.
    for (size_t i = 0; i < pixels.size(); ++i)
        film.layers[0].image.getPixel(i) = pixels[i];
}

struct Pipeline
{
    Pipeline(size_t workers = 4) : tm(workers) {}

    void run(const LayerBuffers& film, int border = 0, int preview = 1,
             const std::vector<PixelRegion>& regions = {}, float main_scale = 1,
             float region_scale = 1, PostProDiffraction* ppd = nullptr)
    {
        // Built anew for each run, because tests change the supersampling factor after
        // constructing the Pipeline and a kernel for another factor would not fit.
        std::vector<float> kernel;
        buildDownsampleFilterKernel(*settings.downsize_filter, settings.super_sample_factor,
                                    kernel);
        runPipeline(scratch, film, regions, gains, settings, kernel, main_scale, region_scale, ppd,
                    out, nonlinear, true, border, tm, preview);
    }

    TaskManager tm;
    RendererSettings settings;
    RunPipelineScratchState scratch;
    // Neutral gains for up to four layers. The pipeline refuses a list shorter than the film's
    // layers, so a test with more layers must extend it.
    std::vector<Colour3f> gains = std::vector<Colour3f>(4, Colour3f(1, 1, 1));
    Image4f out;
    // Starts as true so that a false after the run shows that the pipeline wrote it.
    bool nonlinear = true;
};

// A diffraction stand-in that hands back a fixed picture.
class FixedDiffraction : public PostProDiffraction
{
public:
    explicit FixedDiffraction(const Image4f& picture_) : picture(picture_) {}
    // Ignores its input, so whatever the pipeline summed is replaced and the test decides exactly
    // which values the bright-pixel spreading and the tone mapper get to see.
    void apply(PrintOutput&, const Image4f&, Image4f& output, TaskManager&) override
    {
        output = picture;
    }
    Image4f picture;
};

} // namespace

TEST(ImagingPipelinePathsTest, DefaultSettingsGiveHalfSizeOnTheWholeImagePath)
{
    LayerBuffers film;
    randomLayers(film.layers, 1, 40, 30, 3, 0, 1);
    Pipeline p;
    ASSERT_TRUE(p.settings.tone_mapper.isNull());
    ASSERT_TRUE(curvesAreIdentity(p.settings));
    p.run(film);
    // The default factor is 2, so a 40 x 30 film with no border gives 20 x 15.
    EXPECT_EQ(p.out.width(), 20u);
    EXPECT_EQ(p.out.height(), 15u);
    EXPECT_FALSE(p.nonlinear);
    // The whole-image path ran: the summed image holds the film.
    EXPECT_EQ(p.scratch.summed_image.width(), 40u);
    EXPECT_TRUE(p.scratch.tile_buffers.empty());
}

TEST(ImagingPipelinePathsTest, TiledBorderTwoEqualsWholeBorderTwoShiftedByHalfTheFactor)
{
    // With diffraction asked for and a diffraction object given, border 2 takes the
    // whole-image path; the stand-in passes the image through and nothing is bright enough to
    // be spread. The tiled path centres its kernel floor(s / 2) film pixels earlier, so it is fed
    // the same film shifted by one pixel.
    const int W = 60, H = 44;
    LayerBuffers film, shifted;
    randomLayers(film.layers, 2, W, H, 11, 0, 0.7f);
    shifted.layers.resize(2);
    for (int k = 0; k < 2; ++k)
    {
        // One pixel smaller each way, because pixel (x, y) takes its value from (x + 1, y + 1) and
        // the film's last column and row have no successor.
        shifted.layers[k].image = Image(W - 1, H - 1);
        for (int y = 0; y < H - 1; ++y)
            for (int x = 0; x < W - 1; ++x)
                shifted.layers[k].image.getPixel(x, y) =
                    film.layers[k].image.getPixel(x + 1, y + 1);
    }

    Pipeline whole, tiled;
    whole.settings.aperture_diffraction = true;
    PostProDiffraction pass_through;
    whole.run(film, 2, 1, {}, 1, 1, &pass_through);
    ASSERT_EQ(whole.scratch.summed_image.width(), (size_t)W) << "whole-image path expected";
    tiled.run(shifted, 2);
    // One buffer for each of the default four workers; a changed default changes this number.
    ASSERT_EQ(tiled.scratch.tile_buffers.size(), 4u) << "tiled path expected";

    // The border comes off both sides after the division by 2: 60 / 2 - 4 = 26 and 44 / 2 - 4 =
    // 18. The shifted film of 59 x 43 halves to 29 x 21, rounded down, and so gives 25 x 17.
    ASSERT_EQ(whole.out.width(), 26u);
    ASSERT_EQ(whole.out.height(), 18u);
    // The shifted film is one pixel smaller, which drops the last output column and row.
    ASSERT_EQ(tiled.out.width(), 25u);
    ASSERT_EQ(tiled.out.height(), 17u);
    for (size_t y = 0; y < tiled.out.height(); ++y)
        for (size_t x = 0; x < tiled.out.width(); ++x)
            for (int c = 0; c < 4; ++c)
                ASSERT_NEAR(tiled.out.getPixel(x, y)[c], whole.out.getPixel(x, y)[c], 2e-6f)
                    << x << "," << y << " channel " << c;

    // The default whole-image path (border 0) on the unshifted film gives the same picture
    // with the border's two pixels more on every side.
    Pipeline whole0;
    whole0.run(film);
    ASSERT_EQ(whole0.out.width(), 30u);
    for (size_t y = 0; y < tiled.out.height(); ++y)
        for (size_t x = 0; x < tiled.out.width(); ++x)
            for (int c = 0; c < 4; ++c)
                ASSERT_NEAR(tiled.out.getPixel(x, y)[c], whole0.out.getPixel(x + 2, y + 2)[c],
                            2e-6f)
                    << x << "," << y << " channel " << c;
}

TEST(ImagingPipelinePathsTest, NoWindowLeavesTheFilmAtAnyFactorBorderOrPreview)
{
    // Run under ASan: odd film sizes, footprints that overhang the film (border 0 with a preview
    // factor between 1 and s, border 1 with s = 2), previews whose output is larger than the film
    // and regions partly outside it.
    for (int s = 1; s <= 4; ++s)
        for (int preview = 1; preview <= s + 1; ++preview)
            for (int border = 0; border <= 2; ++border)
                for (const std::pair<int, int>& wh :
                     std::vector<std::pair<int, int>>{{37, 23}, {5, 3}, {1, 1}, {130, 70}})
                {
                    const int size[2] = {wh.first, wh.second};
                    LayerBuffers film;
                    randomLayers(film.layers, 2, size[0], size[1], 5, -0.5f, 2.0f);
                    randomLayers(film.region_layers, 2, size[0], size[1], 6, 0, 1);
                    film.regionsActive = true;
                    film.alpha.resize((uint32_t)size[0], (uint32_t)size[1], 1);
                    film.region_alpha.resize((uint32_t)size[0], (uint32_t)size[1], 1);
                    for (size_t i = 0; i < film.alpha.getDataSize(); ++i)
                        film.alpha.getData()[i] = film.region_alpha.getData()[i] = 0.5f;

                    Pipeline p(3);
                    p.settings.super_sample_factor = s;
                    p.settings.width = size[0] / s;
                    p.settings.height = size[1] / s;
                    // From a preview factor of s upwards the pipeline keeps the size that out
                    // already has, so the caller must set it. Here it is made larger than the film
                    // on purpose: 37 x 23 gives 40 x 25.
                    if (preview >= s)
                        p.out.resizeNoCopy((size_t)size[0] + 3, (size_t)size[1] + 2);
                    // The first region starts left of and above the film, the second ends far
                    // beyond it, so both need clipping.
                    p.run(film, border, preview, {{-5, -5, 3, 2}, {1, 1, 1000, 1000}}, 0.7f, 0.4f);
                    // Where the output is empty, this loop checks nothing and the run itself is
                    // the test.
                    for (size_t i = 0; i < p.out.numPixels(); ++i)
                        for (int c = 0; c < 4; ++c)
                            ASSERT_TRUE(std::isfinite(p.out.getPixel(i)[c]))
                                << "s " << s << " preview " << preview << " border " << border;
                }
}

TEST(ImagingPipelinePathsTest, PreviewCellsPastTheFilmAreZeroAndTheRestOneToOne)
{
    LayerBuffers film;
    singleLayer(film, 3, 2,
                {Colour3f(0.1f, 0.2f, 0.3f), Colour3f(0.4f, 0.5f, 0.6f), Colour3f(0.7f, 0.8f, 0.9f),
                 Colour3f(0.15f, 0.25f, 0.35f), Colour3f(0.45f, 0.55f, 0.65f),
                 Colour3f(0.75f, 0.85f, 0.95f)});
    Pipeline p;
    // The preview factor 2 equals the default supersampling factor, so the run keeps this 4 x 3
    // size.
    p.out.resizeNoCopy(4, 3);
    p.run(film, 1, 2);
    ASSERT_EQ(p.out.width(), 4u);
    for (size_t y = 0; y < 3; ++y)
        for (size_t x = 0; x < 4; ++x)
        {
            const Vec4f& o = p.out.getPixel(x, y);
            // Border 1 moves each cell by one film pixel, so only (0, 0) and (1, 0) fall on the 3
            // x 2 film; (1, 0) shows film pixel (2, 1), its last. The other ten cells must be zero
            // in all four channels, alpha included.
            if (x + 1 < 3 && y + 1 < 2)
            {
                const Colour3f& f = film.layers[0].image.getPixel(x + 1, y + 1);
                EXPECT_FLOAT_EQ(o[0], f.r);
                EXPECT_FLOAT_EQ(o[2], f.b);
                EXPECT_FLOAT_EQ(o[3], 1.0f);
            }
            else
                for (int c = 0; c < 4; ++c)
                    EXPECT_EQ(o[c], 0.0f) << x << "," << y;
        }
}

TEST(ImagingPipelinePathsTest, EmptyFilmGivesEmptyOutput)
{
    LayerBuffers film;
    film.layers.resize(1);
    Pipeline p;
    p.run(film);
    EXPECT_EQ(p.out.width(), 0u);
    EXPECT_EQ(p.out.height(), 0u);

    // A border wider than the film allows gives an empty picture rather than a wrapped size.
    LayerBuffers small;
    // 6 / 2 - 2 x 2 is -1, which in an unsigned size would wrap to a huge number.
    randomLayers(small.layers, 1, 6, 6, 1, 0, 1);
    Pipeline q;
    q.run(small, 2);
    EXPECT_EQ(q.out.width(), 0u);
    EXPECT_EQ(q.out.height(), 0u);
}

TEST(ImagingPipelinePathsTest, LayerSumRegionsAndAlpha)
{
    // 8 x 2 film, s = 2, border 0: the region (1, 0, 3, 2) in display pixels covers supersampled
    // columns 3 .. 4 and row 1 only (one supersampled pixel inside each edge).
    const int W = 8, H = 2;
    LayerBuffers film;
    film.layers.resize(2);
    film.region_layers.resize(2);
    for (int k = 0; k < 2; ++k)
    {
        film.layers[k].image = Image(W, H);
        film.region_layers[k].image = Image(W, H);
        for (size_t i = 0; i < (size_t)W * H; ++i)
        {
            film.layers[k].image.getPixel(i) = Colour3f(1.0f + k, 2.0f, 3.0f);
            film.region_layers[k].image.getPixel(i) = Colour3f(10.0f, 20.0f * (k + 1), 30.0f);
        }
    }
    film.alpha.resize(W, H, 1);
    film.region_alpha.resize(W, H, 1);
    for (size_t i = 0; i < (size_t)W * H; ++i)
    {
        film.alpha.getData()[i] = 0.5f;
        film.region_alpha.getData()[i] = 0.25f;
    }
    film.regionsActive = true;
    const std::vector<Colour3f> gains = {Colour3f(1, 2, 3), Colour3f(0.5f, 0.5f, 0.5f)};
    // Doubled, the corners are (2, 0) and (6, 4). Moving each edge in by one leaves columns 3 to 4
    // and rows 1 to 2, and the film, two rows high, cuts that down to row 1.
    const std::vector<PixelRegion> regions = {{1, 0, 3, 2}};
    TaskManager tm(2);
    Image4f out;

    struct Case
    {
        float main_scale;
        bool zero_outside;
    };
    // The third case leaves zero_outside off: a main scale of 0 must blank the pixels outside the
    // region all the same.
    for (const Case& c : {Case{0.5f, false}, Case{0.5f, true}, Case{0.0f, false}})
    {
        const float coverage = 0.25f;
        sumBuffers(gains, film, regions, 0, 2, c.zero_outside, c.main_scale, 2.0f, coverage, out,
                   tm);
        ASSERT_EQ(out.width(), (size_t)W);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
            {
                const Vec4f& p = out.getPixel(x, y);
                if (y == 1 && (x == 3 || x == 4))
                {
                    // Inside the region the region layers replace the main ones, under the same
                    // gains and the region scale of 2. Red is 10 x 1 x 2 + 10 x 0.5 x 2 = 30,
                    // green 20 x 2 x 2 + 40 x 0.5 x 2 = 120.
                    EXPECT_FLOAT_EQ(p[0], 10 * 2 + 10 * 1);
                    EXPECT_FLOAT_EQ(p[1], 20 * 4 + 40 * 1);
                    // The alpha formula as it stands: region alpha x (coverage + 1) x scale.
                    EXPECT_FLOAT_EQ(p[3], 0.25f * (coverage + 1) * 2.0f);
                }
                else if (c.zero_outside || c.main_scale == 0)
                    for (int ch = 0; ch < 4; ++ch)
                        EXPECT_EQ(p[ch], 0.0f) << x << "," << y;
                else
                {
                    // With a main scale of 0.5, red is 0.5 + 0.5 = 1, blue 4.5 + 0.75 = 5.25 and
                    // alpha 0.5 x 1.5 x 0.5 = 0.375.
                    const float ms = c.main_scale;
                    EXPECT_FLOAT_EQ(p[0], 1 * ms + 2 * 0.5f * ms);
                    EXPECT_FLOAT_EQ(p[2], 3 * 3 * ms + 3 * 0.5f * ms);
                    // alpha x (main scale + 1) x main scale.
                    EXPECT_FLOAT_EQ(p[3], 0.5f * (ms + 1) * ms);
                }
            }
    }
}

TEST(ImagingPipelinePathsTest, TooFewLayerGainsAreRefused)
{
    LayerBuffers film;
    randomLayers(film.layers, 3, 4, 4, 1, 0, 1);
    Pipeline p;
    // A Pipeline starts with four gains, enough for this film, so the list has to be cut to
    // provoke the refusal.
    p.gains.resize(2);
    try
    {
        p.run(film);
        FAIL() << "expected an exception";
    }
    catch (const Vestra::Exception& e)
    {
        EXPECT_EQ(e.what(), "Too few layer gains: 2 for 3 layers.");
    }
}

TEST(ImagingPipelinePathsTest, ShadowPassAlphaFromTheRedOverGreenRatio)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        float r, g, alpha;
    };
    // Alpha is 1 - r / g, clamped to 0 .. 1: 0.25 / 1 gives 0.75, 2 / 1 gives -1 and so 0, 1 / -4
    // gives 1.25 and so 1. Where the ratio is NaN, from 0 / 0 or a NaN red, alpha must be 0.
    const Case cases[] = {{0, 0, 0},  {0.25f, 1, 0.75f}, {2, 1, 0},
                          {-1, 1, 1}, {1, -4, 1},        {nan, 1, 0}};
    const size_t n = sizeof(cases) / sizeof(cases[0]);
    std::vector<Colour3f> pixels;
    for (const Case& c : cases)
        pixels.push_back(Colour3f(c.r, c.g, 0.5f));
    LayerBuffers film;
    singleLayer(film, (int)n, 1, pixels);
    for (bool tiled : {false, true})
    {
        Pipeline p;
        p.settings.shadow_pass = true;
        p.settings.super_sample_factor = 1;
        if (tiled)
            p.out.resizeNoCopy(n, 1);
        // Preview 2 is above the factor of 1, so this run takes its size from out, which is why
        // that was set to n x 1 beforehand.
        p.run(film, 0, tiled ? 2 : 1);
        ASSERT_EQ(p.out.width(), n);
        for (size_t i = 0; i < n; ++i)
        {
            EXPECT_EQ(p.out.getPixel(i)[0], 0.0f);
            EXPECT_EQ(p.out.getPixel(i)[2], 0.0f);
            EXPECT_FLOAT_EQ(p.out.getPixel(i)[3], cases[i].alpha) << i << (tiled ? " tiled" : "");
        }
    }
}

TEST(ImagingPipelinePathsTest, MaterialIdAndDepthPassesClamp)
{
    LayerBuffers film;
    singleLayer(film, 2, 1, {Colour3f(-1, 0.5f, 7), Colour3f(2, 0.25f, -0.5f)});
    for (int pass = 0; pass < 2; ++pass)
    {
        Pipeline p;
        p.settings.super_sample_factor = 1;
        (pass == 0 ? p.settings.material_id_tracer : p.settings.depth_pass) = true;
        p.settings.tone_mapper = new LinearToneMapper(100.0f); // must not be used
        p.run(film);
        EXPECT_EQ(p.out.getPixel(0)[0], 0.0f);
        // At a scale of 100 this 0.5 would have ended at 1, so finding it unchanged shows that the
        // tone mapper was passed over.
        EXPECT_EQ(p.out.getPixel(0)[1], 0.5f);
        EXPECT_EQ(p.out.getPixel(0)[2], 1.0f);
        EXPECT_EQ(p.out.getPixel(1)[0], 1.0f);
        EXPECT_EQ(p.out.getPixel(1)[1], 0.25f);
    }
}

TEST(ImagingPipelinePathsTest, SpectralFilmColourFromTheMatchingFunctionsWithAlphaOne)
{
    const int W = 6, H = 4;
    LayerBuffers film;
    randomLayers(film.layers, 1, W, H, 2, 0, 1);
    film.spectral.resize(W, H, 2);
    film.alpha.resize(W, H, 1);
    for (size_t i = 0; i < (size_t)W * H; ++i)
    {
        film.spectral.getData()[2 * i] = 0.5f;
        film.spectral.getData()[2 * i + 1] = 0.25f;
        // Any value other than 1 serves here: the output alpha of 1 then shows that a spectral
        // film does not use its alpha map. In the same way the random layer must leave no trace in
        // the colour.
        film.alpha.getData()[i] = 0.1f;
    }
    // Bins at 475 and 625 nm.
    const Colour3f a = cieXYZForWavelength(475), b = cieXYZForWavelength(625);
    for (int s : {1, 2})
    {
        Pipeline p;
        p.settings.super_sample_factor = s;
        p.settings.tone_mapper = new LinearToneMapper(0.5f);
        p.run(film, 0, 1, {}, 1.5f);
        ASSERT_GT(p.out.numPixels(), 0u);
        for (size_t i = 0; i < p.out.numPixels(); ++i)
        {
            EXPECT_EQ(p.out.getPixel(i)[3], 1.0f);
            if (s != 1)
                continue; // the filter's dropped edge taps darken this small film
            // Each bin's value weights the matching function at its wavelength; the sum is
            // multiplied by the main scale 1.5 and the tone mapper's 0.5, and min repeats the
            // clamp at 1.
            EXPECT_NEAR(p.out.getPixel(i)[0],
                        std::min(1.0f, 0.5f * 1.5f * (0.5f * a.r + 0.25f * b.r)), 1e-5f);
            EXPECT_NEAR(p.out.getPixel(i)[1],
                        std::min(1.0f, 0.5f * 1.5f * (0.5f * a.g + 0.25f * b.g)), 1e-5f);
        }
    }
}

TEST(ImagingPipelinePathsTest, ReinhardGetsTheFilmStatisticsAndFilmicReportsNonLinearOutput)
{
    LayerBuffers film;
    randomLayers(film.layers, 2, 8, 6, 4, 0, 3);
    Pipeline p;
    p.settings.super_sample_factor = 1;
    p.gains = {Colour3f(1, 0.5f, 1), Colour3f(1, 2, 1)};
    // Kept in its own pointer so that the same tone mapper, with the same parameters, can be
    // applied to the reference image below.
    RefPtr<ReinhardToneMapper> reinhard = new ReinhardToneMapper(4, 1, 6);
    p.settings.tone_mapper = reinhard;
    p.run(film, 0, 1, {}, 0.8f);
    EXPECT_FALSE(p.nonlinear);

    Image4f expected;
    // Rebuilds the result from its parts: sum the layers, gather the luminance statistics with the
    // same gains and scale, then tone map. The gains and the 0.8 must match those of the run
    // above, or both the pixels and the statistics drift apart.
    sumBuffers(p.gains, film, {}, 0, 1, false, 0.8f, 1, 1, expected, p.tm);
    // An identity matrix, followed by the average and maximum luminance, which the next call fills
    // in.
    ToneMapParams params = {{1, 0, 0, 0, 1, 0, 0, 0, 1}, 0, 0};
    computeReinhardLuminanceStats(film, p.gains, 0.8f, params.average_luminance,
                                  params.maximum_luminance);
    ASSERT_GT(params.maximum_luminance, 0.0f);
    reinhard->toneMapImage(params, expected);
    ASSERT_EQ(p.out.numPixels(), expected.numPixels());
    for (size_t i = 0; i < expected.numPixels(); ++i)
        for (int c = 0; c < 4; ++c)
            EXPECT_FLOAT_EQ(p.out.getPixel(i)[c], expected.getPixel(i)[c]);

    p.settings.tone_mapper = new FilmicToneMapper(1);
    p.run(film);
    // The Reinhard run left this flag false, so true can only come from the second run.
    EXPECT_TRUE(p.nonlinear);
}

TEST(ImagingPipelinePathsTest, CurveIdentityTestAndSingleKnotCurves)
{
    RendererSettings settings;
    EXPECT_TRUE(curvesAreIdentity(settings));
    // Works on a copy, so that the edits below do not reach any other holder of the original
    // curve.
    settings.green_curve = new Spline<float, float>(*settings.green_curve);
    // The value at this knot is 0.5, and a shift of about 1e-7 already counts as a change: the
    // comparison has no tolerance. NaN must fail as well, and so must a missing curve, while
    // putting back 0.5 makes the curve an identity again.
    settings.green_curve->values[2].first = 0.5000001f;
    EXPECT_FALSE(curvesAreIdentity(settings));
    settings.green_curve->values[2].first = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(curvesAreIdentity(settings));
    settings.green_curve->values[2].first = 0.5f;
    EXPECT_TRUE(curvesAreIdentity(settings));
    settings.blue_curve.setNull();
    EXPECT_FALSE(curvesAreIdentity(settings));

    // A one-knot overall curve maps everything to its value; identity per-channel curves follow.
    RendererSettings one;
    RefPtr<Spline<float, float>> single = new Spline<float, float>();
    // Both knots sit at 0.4, so build keeps only the first, with the value 0.7; the 0.1 must not
    // show up in any result.
    ASSERT_TRUE((Spline<float, float>::build(*single, {0.4f, 0.4f}, {0.7f, 0.1f})));
    one.overall_curve = single;
    CurveTables tables;
    buildCurveTables(one, tables);
    for (float v :
         {-1.0f, 0.0f, 0.4f, 0.41f, 1.0f, 100.0f, std::numeric_limits<float>::quiet_NaN()})
    {
        Vec4f px(v, v, v, 0.3f);
        applyCurves(tables, px);
        EXPECT_NEAR(px[0], 0.7f, 1e-6f) << v;
        EXPECT_NEAR(px[2], 0.7f, 1e-6f) << v;
        EXPECT_EQ(px[3], 0.3f);
    }

    // Lookup interpolates the 64-entry table linearly: an identity-shaped curve over [0, 2].
    RendererSettings wide;
    wide.overall_curve = new Spline<float, float>();
    ASSERT_TRUE((Spline<float, float>::build(*wide.overall_curve, {0, 2}, {0, 2})));
    buildCurveTables(wide, tables);
    // 64 entries make 63 steps over a range of 2, so 63 / 2 = 31.5. The input 0.3 lands at 9.45,
    // which mixes entries 9 and 10 with weights 0.55 and 0.45 and gives 0.3 again.
    EXPECT_FLOAT_EQ(tables.ranges[0].index_scale, 31.5f);
    for (float v : {0.0f, 0.3f, 0.99f, 0.999999f})
    {
        Vec4f px(v, v, v, 1);
        applyCurves(tables, px);
        EXPECT_NEAR(px[0], v, 1e-6f);
    }
}

TEST(ImagingPipelinePathsTest, DiffractionThresholdRisesWhileTooManyPixelsExceedIt)
{
    // 400 x 400 film, s = 1, linear scale 1: white level 1, first threshold 10. 150000 pixels of
    // mean 15 exceed it, so it rises to 100 and nothing is spread: the output is the stand-in's
    // picture itself (clamped by the tone mapper).
    const int W = 400, H = 400;
    LayerBuffers film;
    randomLayers(film.layers, 1, W, H, 9, 0, 1);
    Image4f picture(W, H);
    // 150000 of the 160000 pixels are bright, filling the first 375 rows. Pixel 155000, read
    // below, lies in the dim part, twelve rows clear of them.
    for (size_t i = 0; i < picture.numPixels(); ++i)
        picture.getPixel(i) = i < 150000 ? Vec4f(15, 15, 15, 1) : Vec4f(0.25f, 0.5f, 0.75f, 1);
    FixedDiffraction many(picture);
    Pipeline p;
    p.settings.super_sample_factor = 1;
    p.settings.aperture_diffraction = true;
    p.settings.tone_mapper = new LinearToneMapper(0.05f);
    p.run(film, 0, 1, {}, 1, 1, &many);
    // Threshold 10 x (1 / 0.05) = 200 is not exceeded: a control without spreading.
    ASSERT_EQ(p.out.numPixels(), picture.numPixels());
    EXPECT_FLOAT_EQ(p.out.getPixel(155000)[1], 0.5f * 0.05f);

    p.settings.tone_mapper = new LinearToneMapper(1);
    p.run(film, 0, 1, {}, 1, 1, &many);
    EXPECT_FLOAT_EQ(p.out.getPixel(0)[0], 1.0f);
    EXPECT_FLOAT_EQ(p.out.getPixel(155000)[0], 0.25f);
    EXPECT_FLOAT_EQ(p.out.getPixel(155000)[2], 0.75f);

    // A single bright pixel above the threshold is spread with a truncated Gaussian of
    // sigma = s: its neighbours receive light, its own alpha is kept.
    Image4f one(W, H);
    // Black everywhere else, so that light found next to the bright pixel can only have come from
    // spreading.
    one.zero();
    one.getPixel(200, 200) = Vec4f(20, 20, 20, 0.5f);
    FixedDiffraction bright(one);
    p.run(film, 0, 1, {}, 1, 1, &bright);
    const float norm = 1.0f / (2 * 3.14159265f);
    // The Gaussian's height at distance 5, taken off the whole curve so that it falls to exactly
    // zero there and leaves no step at the rim.
    const float cut = std::exp(-25.0f / 2) * norm;
    EXPECT_EQ(p.out.getPixel(200, 200)[0], 1.0f);
    // The squared distances of the three probes are 4, 9 and 5, halved in the exponent. Two pixels
    // away this gives 20 x 0.0215, about 0.431. The centre gets about 3.2 and so clamps to 1.
    EXPECT_NEAR(p.out.getPixel(202, 200)[0], 20 * (std::exp(-2.0f) * norm - cut), 1e-5f);
    EXPECT_NEAR(p.out.getPixel(200, 197)[1], 20 * (std::exp(-4.5f) * norm - cut), 1e-5f);
    EXPECT_NEAR(p.out.getPixel(198, 201)[2], 20 * (std::exp(-2.5f) * norm - cut), 1e-5f);
    EXPECT_EQ(p.out.getPixel(200, 200)[3], 0.5f);
    // Five pixels away the curve less its cut is zero, so the light ends here.
    EXPECT_EQ(p.out.getPixel(205, 200)[0], 0.0f);
    EXPECT_EQ(p.out.getPixel(210, 200)[0], 0.0f);
}

TEST(ImagingPipelinePathsTest, ScratchBuffersAreReusedFromTheSecondFrameOn)
{
    LayerBuffers film;
    randomLayers(film.layers, 1, 300, 200, 1, 0, 1);
    for (int border : {0, 2})
    {
        Pipeline p;
        p.run(film, border);
        // Addresses from the first frame; if a later frame allocated a buffer anew, its address
        // would normally differ.
        const Vec4f* summed = p.scratch.summed_image.getData();
        const Vec4f* out = p.out.getData();
        std::vector<const Vec4f*> tiles;
        for (const Image4f& b : p.scratch.tile_buffers)
            tiles.push_back(b.getData());
        for (int frame = 0; frame < 3; ++frame)
        {
            p.run(film, border);
            EXPECT_EQ(p.scratch.summed_image.getData(), summed);
            EXPECT_EQ(p.out.getData(), out);
            for (size_t i = 0; i < tiles.size(); ++i)
                EXPECT_EQ(p.scratch.tile_buffers[i].getData(), tiles[i]);
        }
        // Makes sure each border used the buffer it is meant to probe; with null pointers or an
        // empty list the comparisons above would pass without testing anything.
        if (border == 0)
            EXPECT_NE(summed, nullptr);
        else
            EXPECT_FALSE(tiles.empty());
    }
}

TEST(ImagingPipelinePathsTest, ExtremeRegionCornersDoNotOverflow)
{
    // Corners as a scene file may give them: the whole-range region holds every film pixel
    // (run under UBSan, where the supersampled corners would overflow int).
    const int W = 8, H = 6;
    LayerBuffers film;
    randomLayers(film.layers, 1, W, H, 1, 0, 1);
    film.region_layers.resize(1);
    film.region_layers[0].image = Image(W, H);
    for (size_t i = 0; i < (size_t)W * H; ++i)
        film.region_layers[0].image.getPixel(i) = Colour3f(0.25f, 0.5f, 0.75f);
    film.regionsActive = true;
    TaskManager tm(2);
    Image4f out;
    // Multiplied by the factor of 4, these corners leave the range of a 32-bit int. Because pixels
    // outside the regions are zeroed, finding the region colour everywhere shows that the whole
    // film was counted as inside.
    sumBuffers({Colour3f(1, 1, 1)}, film, {{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}}, 2, 4,
               true, 1, 1, 1, out, tm);
    for (size_t i = 0; i < out.numPixels(); ++i)
    {
        EXPECT_FLOAT_EQ(out.getPixel(i)[0], 0.25f);
        EXPECT_FLOAT_EQ(out.getPixel(i)[3], 1.0f);
    }
}

TEST(ImagingPipelinePathsTest, CurveWithANaNEndKnotNeverIndexesOutsideItsTable)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    RendererSettings settings;
    settings.red_curve = new Spline<float, float>();
    // Set directly and not through build, so that the NaN is certain to be in the curve when the
    // tables are made.
    settings.red_curve->knots = {0.0f, nan};
    settings.red_curve->values = {{0.2f, 1.0f}, {0.8f, 1.0f}};
    CurveTables tables;
    buildCurveTables(settings, tables);
    // Inputs below, inside and far above the range, and NaN itself. The colours are not checked,
    // as a range ending in NaN defines none; what counts is that each lookup returns and leaves
    // alpha alone.
    for (float v : {-1.0f, 0.0f, 0.5f, 1.0f, 1e30f, nan})
    {
        Vec4f px(v, v, v, 1);
        applyCurves(tables, px);
        EXPECT_EQ(px[3], 1.0f);
    }
}
