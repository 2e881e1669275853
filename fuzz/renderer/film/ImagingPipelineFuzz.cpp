// Runs the imaging pipeline and the display conversion on films and settings
// made from arbitrary bytes: film shapes, layer and region counts, alpha and
// spectral images, supersample and preview factors, borders, render regions
// (as scene files give them, extreme values included), curves, tone mappers
// and special passes. Neither path may read outside the film or the kernel,
// whatever the combination; bad combinations end in Vestra::Exception.

#include "foundation/Exception.h"
#include "foundation/TaskManager.h"
#include "graphics/Bitmap.h"
#include "graphics/FilterFunction.h"
#include "renderer/film/ImagingPipeline.h"
#include "renderer/film/LayerBuffers.h"
#include "renderer/film/RendererSettings.h"
#include "renderer/film/Spline.h"
#include "renderer/film/ToneMapper.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace
{

// A forward reader over input it does not own. Past the end u8 gives 0, and so the wider reads
// fill up with zeros instead of failing.
struct Bytes
{
    const uint8_t* p;
    size_t n;
    uint8_t u8()
    {
        if (n == 0)
            return 0;
        --n;
        return *p++;
    }
    // First byte highest; if only 01 02 are left the result is 0x01020000. The shifts are done
    // unsigned because overflowing a signed value would be undefined.
    int32_t i32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = (v << 8) | u8();
        return (int32_t)v;
    }
    float value()
    {
        // Mostly ordinary values, now and then negative, huge or not a number.
        const uint8_t b = u8();
        if (b == 255)
        {
            float f;
            const uint32_t bits = (uint32_t)i32();
            std::memcpy(&f, &bits, 4);
            return f;
        }
        // Bytes 0 to 254 map to -0.5 up to about 3.47, with 96 giving exactly 1. Only 255 takes
        // four more bytes, as a raw float pattern.
        return ((float)b - 32.0f) / 64.0f;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TaskManager task_manager(2);
    Bytes in{data, size};

    // s is 1 to 4 and preview 1 to 5, so preview can fall below, on or above s, which decides the
    // shape of the output further down.
    const int s = 1 + in.u8() % 4;
    const int preview = 1 + in.u8() % 5;
    const int border = in.u8() % 4;
    // Either side may be 0; the layers are still made at that size, while the alpha and spectral
    // maps are left unsized.
    const int W = in.u8() % 48, H = in.u8() % 48;
    const size_t layers = in.u8() % 3;
    const uint8_t flags = in.u8();

    LayerBuffers film;
    film.layers.resize(layers);
    for (LayerRecord& rec : film.layers)
        rec.image = Image((size_t)W, (size_t)H);
    // Region layers match the ordinary ones in count and size, and regionsActive is set only
    // together with them. The region alpha has its own bit, so it can exist without them.
    if (flags & 1)
    {
        film.region_layers.resize(layers);
        for (LayerRecord& rec : film.region_layers)
            rec.image = Image((size_t)W, (size_t)H);
        film.regionsActive = true;
    }
    if (W && H && (flags & 2))
        film.alpha.resize((uint32_t)W, (uint32_t)H, 1);
    if (W && H && (flags & 4))
        film.region_alpha.resize((uint32_t)W, (uint32_t)H, 1);
    if (W && H && (flags & 8))
        film.spectral.resize((uint32_t)W, (uint32_t)H, 1 + in.u8() % 3);
    for (LayerRecord& rec : film.layers)
        for (size_t i = 0; i < rec.image.numPixels(); ++i)
            rec.image.getPixel(i) = Colour3f(in.value(), in.value(), in.value());
    for (LayerRecord& rec : film.region_layers)
        for (size_t i = 0; i < rec.image.numPixels(); ++i)
            rec.image.getPixel(i) = Colour3f(in.value(), in.value(), in.value());
    // Goes through pointers because a braced list of the maps themselves would hold copies, and
    // the film would stay unfilled.
    for (ImageMapFloat* m : {&film.alpha, &film.region_alpha, &film.spectral})
        for (size_t i = 0; i < m->getDataSize(); ++i)
            m->getData()[i] = in.value();

    RendererSettings settings;
    settings.super_sample_factor = s;
    // Drawn apart from W and H, so the settings' size need not agree with the film's.
    settings.width = in.u8() % 40;
    settings.height = in.u8() % 40;
    settings.shadow_pass = flags & 16;
    settings.depth_pass = flags & 32;
    settings.zero_alpha_outside_region = flags & 64;
    settings.dithering = flags & 128;
    switch (in.u8() % 4)
    {
    case 0:
        break;
    case 1:
        settings.tone_mapper = new LinearToneMapper(in.value());
        break;
    case 2:
        settings.tone_mapper = new ReinhardToneMapper(in.value(), in.value(), in.value());
        break;
    default:
        settings.tone_mapper = new FilmicToneMapper(in.value());
    }
    if (in.u8() & 1)
    {
        // Zero to five knots, x and y equally many, with x in no particular order.
        const size_t knots = in.u8() % 6;
        std::vector<float> x, y;
        for (size_t k = 0; k < knots; ++k)
        {
            x.push_back(in.value());
            y.push_back(in.value());
        }
        settings.overall_curve = new Spline<float, float>();
        Spline<float, float>::build(*settings.overall_curve, x, y);
    }
    // Otherwise the filter the settings were constructed with stays; it is dereferenced below, so
    // it must not be null.
    if (in.u8() & 1)
        settings.downsize_filter = new BoxFilterFunction();

    std::vector<PixelRegion> regions(in.u8() % 3);
    // The braces fix left-to-right reading. Full 32-bit values let a region lie far outside the
    // film or have its corners reversed.
    for (PixelRegion& r : regions)
        r = PixelRegion{in.i32(), in.i32(), in.i32(), in.i32()};
    // One gain per layer, all the same colour, as the vector copies a single value.
    std::vector<Colour3f> gains(layers, Colour3f(in.value(), in.value(), in.value()));

    std::vector<float> kernel;
    // The kernel must be built for the same s that went into the settings, since the pipeline
    // receives both.
    buildDownsampleFilterKernel(*settings.downsize_filter, s, kernel);
    ImagingPipeline::RunPipelineScratchState scratch;
    Image4f out;
    // The output then enters with a size of its own, up to 63 by 63, unrelated to the film; at a
    // smaller preview it enters as constructed.
    if (preview >= s)
        out.resizeNoCopy(in.u8() % 64, in.u8() % 64);
    bool nonlinear = false;
    try
    {
        ImagingPipeline::runPipeline(scratch, film, regions, gains, settings, kernel, in.value(),
                                     in.value(), nullptr, out, nonlinear, true, border,
                                     task_manager, preview);
    }
    catch (const Vestra::Exception&)
    {
        // After a refusal the output may be incomplete, so it is not handed to the display
        // conversion.
        return 0;
    }
    ImagingPipeline::ToNonLinearSpaceScratchState display_scratch;
    Bitmap bitmap;
    // Takes the pipeline's output together with its nonlinear flag. It runs outside the try, so an
    // exception here ends the run as a failure.
    ImagingPipeline::toNonLinearSpace(task_manager, display_scratch, settings, out, nonlinear,
                                      &bitmap);
    return 0;
}
