/*
 * Checks runPipeline against a numpy model of the same stages. A random film and its settings go
 * two ways: straight into the pipeline, and as raw float files plus JSON parameters into a Python
 * script. The script runs once for the whole list of configurations and leaves an image for each
 * in a scratch directory; the pipeline then runs once per configuration and its pixels are
 * compared with that image. Several values are stated both in C++ and in the JSON text and must be
 * changed together.
 */
#include "renderer/film/ImagingPipeline.h"

#include "foundation/Exception.h"
#include "foundation/PrintOutput.h"
#include "foundation/TaskManager.h"
#include "graphics/FilterFunction.h"
#include "renderer/spectra/ColourSpaceConverter.h"
#include "renderer/film/LayerBuffers.h"
#include "renderer/film/PostProDiffraction.h"
#include "renderer/film/RendererSettings.h"
#include "renderer/film/Spline.h"
#include "renderer/film/ToneMapper.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <sstream>

using namespace ImagingPipeline;

namespace
{

// checkAgainstReference repeats the defaults 40, 30 and 3 as literals in its JSON and its expected
// sizes, so a change here must be made there too.
struct FilmSetup
{
    int w = 40, h = 30, layers = 3;
    bool regions = true, alpha = true;
    unsigned seed = 1;
};

// A film of random values in [0, 1.5) in every layer, region layer and alpha map.
void makeFilm(const FilmSetup& setup, LayerBuffers& film)
{
    // A fixed seed repeats the film with one standard library; another may draw different values
    // from uniform_real_distribution. That does no harm, because the reference gets the film
    // itself, not the seed.
    std::mt19937 rng(setup.seed);
    std::uniform_real_distribution<float> u(0.0f, 1.5f);
    auto fill = [&](LayerArray& arr)
    {
        arr.resize((size_t)setup.layers);
        for (LayerRecord& rec : arr)
        {
            rec.image = Image((size_t)setup.w, (size_t)setup.h);
            for (size_t i = 0; i < (size_t)setup.w * setup.h; ++i)
                rec.image.getPixel(i) = Colour3f(u(rng), u(rng), u(rng));
        }
    };
    fill(film.layers);
    if (setup.regions)
        fill(film.region_layers);
    film.regionsActive = setup.regions;
    if (setup.alpha)
    {
        film.alpha.resize((uint32_t)setup.w, (uint32_t)setup.h, 1);
        for (size_t i = 0; i < film.alpha.getDataSize(); ++i)
            film.alpha.getData()[i] = u(rng) / 1.5f;
        if (setup.regions)
        {
            film.region_alpha.resize((uint32_t)setup.w, (uint32_t)setup.h, 1);
            for (size_t i = 0; i < film.region_alpha.getDataSize(); ++i)
                film.region_alpha.getData()[i] = u(rng) / 1.5f;
        }
    }
}

RefPtr<Spline<float, float>> curve(const std::vector<float>& x, const std::vector<float>& y)
{
    RefPtr<Spline<float, float>> c = new Spline<float, float>();
    Spline<float, float>::build(*c, x, y);
    return c;
}

// The gains hold one colour for each of the three default layers. The JSON takes gains and scales
// from a default Run, so a configuration that changed them would no longer match its reference.
struct Run
{
    int s = 2, border = 0, preview = 1;
    float main_scale = 0.9f, region_scale = 1.3f;
    std::vector<PixelRegion> regions;
    std::vector<Colour3f> gains = {Colour3f(1, 0.5f, 0.25f), Colour3f(0.3f, 0.6f, 0.9f),
                                   Colour3f(0.2f, 0.2f, 0.1f)};
    PostProDiffraction* diffraction = nullptr;
};

// Runs the pipeline with the settings' image size matching the film.
void runOn(const LayerBuffers& film, RendererSettings& settings, const Run& r,
           RunPipelineScratchState& scratch, Image4f& out, TaskManager& tm,
           bool* nonlinear = nullptr)
{
    settings.super_sample_factor = r.s;
    const int W = (int)film.layers[0].image.width(), H = (int)film.layers[0].image.height();
    // The border counts final pixels, so it comes off after the division: width 40 with s = 2 and
    // border 2 gives 40 / 2 - 4 = 16. Remainders are dropped (30 / 4 is 7), and the clamp keeps a
    // wide border from giving a negative size.
    settings.width = std::max(0, W / r.s - 2 * r.border);
    settings.height = std::max(0, H / r.s - 2 * r.border);
    std::vector<float> kernel;
    buildDownsampleFilterKernel(*settings.downsize_filter, r.s, kernel);
    bool nl = true;
    runPipeline(scratch, film, r.regions, r.gains, settings, kernel, r.main_scale, r.region_scale,
                r.diffraction, out, nl, true, r.border, tm, r.preview);
    if (nonlinear)
        *nonlinear = nl;
}

std::string jsonFloats(const float* v, size_t n)
{
    std::ostringstream o;
    // Nine significant digits let a float survive the trip through text unchanged. The values must
    // be finite, since JSON has no infinity or NaN.
    o.precision(9);
    o << "[";
    for (size_t i = 0; i < n; ++i)
        o << (i ? ", " : "") << v[i];
    o << "]";
    return o.str();
}

// The points written come from x and y, so these must be the vectors the curve was built from.
std::string jsonCurve(const Spline<float, float>& c, const std::vector<float>& x,
                      const std::vector<float>& y)
{
    (void)c;
    return "[" + jsonFloats(x.data(), x.size()) + ", " + jsonFloats(y.data(), y.size()) + "]";
}

void writeFilm(const ExternalTool::ScratchDir& dir, const LayerBuffers& film)
{
    // The files are bare 32-bit floats without a header, r g b per pixel, layer after layer: 3 x
    // 40 x 30 x 3 = 10800 for the default film. The script needs the dimensions from the JSON.
    // Copying from the first r relies on Colour3f being three adjacent floats.
    std::vector<float> layers, rlayers;
    for (const LayerRecord& rec : film.layers)
        layers.insert(layers.end(), &rec.image.getData()->r,
                      &rec.image.getData()->r + 3 * rec.image.width() * rec.image.height());
    for (const LayerRecord& rec : film.region_layers)
        rlayers.insert(rlayers.end(), &rec.image.getData()->r,
                       &rec.image.getData()->r + 3 * rec.image.width() * rec.image.height());
    dir.write("layers.bin", layers.data(), layers.size() * 4);
    dir.write("region_layers.bin", rlayers.data(), rlayers.size() * 4);
    dir.write("alpha.bin", film.alpha.getData(), film.alpha.getDataSize() * 4);
    dir.write("region_alpha.bin", film.region_alpha.getData(), film.region_alpha.getDataSize() * 4);
}

struct Config
{
    std::string name;
    // Goes only to the script, to say which path to model. runPipeline is given no such flag, so
    // the value must agree with the path it takes.
    bool whole;
    int s, border, preview;
    int out_w, out_h; // preview only: the size the caller gives the output
};

std::vector<float> readFloats(const std::string& path)
{
    const std::vector<uint8_t> b = ExternalTool::readBytes(path);
    std::vector<float> f(b.size() / 4);
    std::memcpy(f.data(), b.data(), f.size() * 4);
    return f;
}

// The size checks return early, which keeps the loop inside both buffers. The negated <= makes a
// NaN count as a failure. The limit of 5 is tested between pixels, so a bad pixel after four
// failures can bring the count to 8.
void expectImagesNear(const Image4f& a, const std::vector<float>& ref, size_t w, size_t h,
                      float tol, const std::string& what)
{
    ASSERT_EQ(a.width(), w) << what;
    ASSERT_EQ(a.height(), h) << what;
    ASSERT_EQ(ref.size(), w * h * 4) << what;
    int bad = 0;
    for (size_t i = 0; i < w * h && bad < 5; ++i)
        for (int c = 0; c < 4; ++c)
            if (!(std::fabs(a.getPixel(i)[c] - ref[i * 4 + c]) <= tol))
            {
                ADD_FAILURE() << what << ": pixel (" << i % w << ", " << i / w << ") channel " << c
                              << ": " << a.getPixel(i)[c] << " vs reference " << ref[i * 4 + c];
                ++bad;
            }
}

// Both paths, at several supersample factors, borders and preview factors, against the numpy
// model of the same stages.
void checkAgainstReference(bool with_curves)
{
    FilmSetup setup;
    setup.seed = with_curves ? 7 : 8;
    LayerBuffers film;
    makeFilm(setup, film);

    RendererSettings settings;
    settings.tone_mapper = new LinearToneMapper(0.8f);
    settings.colour_space_converter = new ColourSpaceConverter(0.35, 0.36);
    const std::vector<float> ox = {0, 0.3f, 1}, oy = {0, 0.5f, 1};
    const std::vector<float> rx = {0, 1}, ry = {0.1f, 0.9f};
    const std::vector<float> gx = {0, 0.25f, 0.5f, 0.75f, 1}, gy = {0, 0.2f, 0.5f, 0.8f, 1};
    const std::vector<float> bx = {0.2f, 0.5f, 0.9f}, by = {0, 0.25f, 1};
    if (with_curves)
    {
        settings.overall_curve = curve(ox, oy);
        settings.red_curve = curve(rx, ry);
        settings.green_curve = curve(gx, gy);
        settings.blue_curve = curve(bx, by);
        // Pins the premise of this variant: if these points counted as identity, both tests would
        // cover the same case.
        ASSERT_FALSE(curvesAreIdentity(settings));
    }
    else
        ASSERT_TRUE(curvesAreIdentity(settings));

    // A zero output size leaves the output unsized before the run. The two previews hand over a
    // size: 18 x 13 equals the final size at s = 2 and border 1, while 45 x 35 is larger than the
    // film.
    const std::vector<Config> configs = {
        {"whole_s2_b0", true, 2, 0, 1, 0, 0},
        {"whole_s1_b0", true, 1, 0, 1, 0, 0},
        {"tiled_s2_b2", false, 2, 2, 1, 0, 0},
        {"tiled_s2_b1", false, 2, 1, 1, 0, 0},
        {"tiled_s3_b0_pf2", false, 3, 0, 2, 0, 0},
        {"tiled_s4_b1_pf3", false, 4, 1, 3, 0, 0},
        {"preview_s2_b1_pf2", false, 2, 1, 2, 18, 13},
        {"preview_s2_b1_pf4", false, 2, 1, 4, 45, 35},
    };
    const std::vector<PixelRegion> regions = {{3, 2, 9, 8}, {6, 5, 14, 12}};

    ExternalTool::ScratchDir dir;
    writeFilm(dir, film);
    // The reference gets the converter's finished matrix, so the test covers applying it, not
    // deriving it.
    float matrix[9];
    for (int i = 0; i < 9; ++i)
        matrix[i] = (float)settings.colour_space_converter->combined.e[i];
    std::ostringstream js;
    js.precision(9);
    Run base;
    js << "{\"W\": 40, \"H\": 30, \"num_layers\": 3, \"gains\": [";
    for (size_t k = 0; k < base.gains.size(); ++k)
        js << (k ? ", " : "") << "[" << base.gains[k].r << ", " << base.gains[k].g << ", "
           << base.gains[k].b << "]";
    js << "], \"main_scale\": " << base.main_scale << ", \"region_scale\": " << base.region_scale
       << ", \"matrix\": " << jsonFloats(matrix, 9) << ", \"tone_scale\": 0.8"
       << ", \"regions\": [[3, 2, 9, 8], [6, 5, 14, 12]], \"regions_active\": true"
       << ", \"has_alpha\": true, \"zero_alpha_outside\": false, \"curves\": ";
    if (with_curves)
        js << "[" << jsonCurve(*settings.overall_curve, ox, oy) << ", "
           << jsonCurve(*settings.red_curve, rx, ry) << ", "
           << jsonCurve(*settings.green_curve, gx, gy) << ", "
           << jsonCurve(*settings.blue_curve, bx, by) << "]";
    else
        js << "null";
    js << ", \"configs\": [";
    for (size_t i = 0; i < configs.size(); ++i)
    {
        const Config& c = configs[i];
        js << (i ? ", " : "") << "{\"name\": \"" << c.name << "\", \"path\": \""
           << (c.whole ? "whole" : "tiled") << "\", \"s\": " << c.s << ", \"border\": " << c.border
           << ", \"pf\": " << c.preview << ", \"out_w\": " << c.out_w << ", \"out_h\": " << c.out_h
           << ", \"image_w\": " << std::max(0, 40 / c.s - 2 * c.border)
           << ", \"image_h\": " << std::max(0, 30 / c.s - 2 * c.border) << "}";
    }
    js << "]}";
    dir.write("params.json", js.str());

    const std::string script =
        std::string(VESTRA_SOURCE_DIR) + "/tests/renderer/film/imaging_pipeline_reference.py";
    // Error output is merged into the captured text, so a Python traceback appears in the message
    // of the assertion below.
    const ExternalTool::Result r =
        ExternalTool::run("/usr/bin/python3 '" + script + "' '" + dir.path() + "' 2>&1");
    ASSERT_EQ(r.exit_status, 0) << r.output;

    TaskManager tm(4);
    for (const Config& c : configs)
    {
        Run run;
        run.s = c.s;
        run.border = c.border;
        run.preview = c.preview;
        run.regions = regions;
        RunPipelineScratchState scratch;
        Image4f out;
        if (c.out_w)
            out.resizeNoCopy((size_t)c.out_w, (size_t)c.out_h);
        runOn(film, settings, run, scratch, out, tm);
        // Without a given size the preview factor does not enter: tiled_s4_b1_pf3 gives 40 / 4 - 2
        // = 8 by 30 / 4 - 2 = 5.
        const size_t w = c.out_w ? (size_t)c.out_w : (size_t)std::max(0, 40 / c.s - 2 * c.border);
        const size_t h = c.out_h ? (size_t)c.out_h : (size_t)std::max(0, 30 / c.s - 2 * c.border);
        expectImagesNear(out, readFloats(dir.file("out_" + c.name + ".bin")), w, h, 2e-5f, c.name);
    }
}

} // namespace

TEST(ImagingPipelineTest, BothPathsMatchTheNumpyReferenceWithCurves)
{
    checkAgainstReference(true);
}

TEST(ImagingPipelineTest, BothPathsMatchTheNumpyReferenceWithIdentityCurves)
{
    checkAgainstReference(false);
}
