/*
 * Makes small preview images by copying point samples of the film's layers into buffers of its own
 * and then running the imaging pipeline over the copies once per thumbnail. The film's image and
 * sample count mutexes are held while copying, and the scales are computed there too, so that they
 * match the copied pixels; the imaging runs after both are released. Each run uses a gain list in
 * which the other layers are zero. The scratch buffers are reused by all runs, so one object
 * serves one update at a time.
 */
#include "qt/mainwindow/LayerThumbnailState.h"

#include "foundation/Exception.h"
#include "foundation/Lock.h"
#include "graphics/FilterFunction.h"
#include "renderer/film/MasterBuffer.h"
#include "renderer/film/RendererSettings.h"

#include <algorithm>

LayerThumbnailState::LayerThumbnailState() : task_manager("MainWindow layer thumbnails", 0) {}

LayerThumbnailState::~LayerThumbnailState() = default;

void LayerThumbnailState::thumbnailSize(uint32_t width, uint32_t height, int& thumb_width,
                                        int& thumb_height)
{
    if (width == 0 || height == 0)
    {
        thumb_width = 0;
        thumb_height = 0;
        return;
    }
    // 1920 x 1080 has aspect 1.78 and gives 100 x 56, from 56.25; a square gives 100 x 100. A very
    // thin image truncates to 0 on its short side, as 20000 x 100 does, and update then makes
    // nothing.
    const double aspect = double(width) / double(height);
    thumb_width = aspect > 1.0 ? 100 : int(100.0 * aspect);
    thumb_height = aspect < 1.0 ? 100 : int(100.0 / aspect);
}

size_t LayerThumbnailState::update(MasterBuffer& film, RendererSettings& settings, size_t num_controls)
{
    // The thumbnails are imaged at their own size: one film cell per pixel.
    settings.super_sample_factor = 1;
    buildDownsampleFilterKernel(*settings.downsize_filter, 1, downsize_kernel);

    int tw = 0;
    int th = 0;
    size_t n = 0;
    float main_scale = 0.0f;
    float region_scale = 0.0f;
    {
        ::Lock image_lock(film.imageMutex);
        ::Lock count_lock(film.sampleCountMutex);
        const LayerBuffers& layers = film.getLayerBuffers();
        if (layers.layers.empty())
            return 0;
        const Image& first = layers.layers[0].image;
        const uint32_t W = uint32_t(first.width());
        const uint32_t H = uint32_t(first.height());
        // The image without its margin, in film cells.
        const uint32_t border = film.getMargin() * std::max<uint32_t>(1, film.getSupersampleFactor());
        // Besides leaving no image to sample, a film this small would make the unsigned
        // subtractions below wrap around or give 0.
        if (W <= 2 * border || H <= 2 * border)
            return 0;
        // With a margin of 4 and a factor of 2 the border is 8 cells a side, so 216 cells leave
        // 200.
        const uint32_t inner_w = W - 2 * border;
        const uint32_t inner_h = H - 2 * border;
        LayerThumbnailState::thumbnailSize(inner_w, inner_h, tw, th);
        if (tw <= 0 || th <= 0)
            return 0;
        n = std::min(num_controls, layers.layers.size());
        const double pixels = double(film.getFinalWidth()) * double(film.getFinalHeight());
        const double samples = film.getFullSampleTotal();
        // A 1000 x 1000 image needs 200000 samples before thumbnails are made.
        if (pixels <= 0.0 || samples / pixels < 0.2)
            return 0;
        thumbnail_layers.layers.resize(n);
        for (size_t i = 0; i < n; ++i)
        {
            const Image& source = layers.layers[i].image;
            Image& thumb = thumbnail_layers.layers[i].image;
            if (thumb.width() != uint32_t(tw) || thumb.height() != uint32_t(th))
                thumb.resize(size_t(tw), size_t(th));
            if (source.width() != W || source.height() != H)
                throw Vestra::Exception("The film's layers differ in size.");
            // Point samples at the thumbnail pixels' centres.
            for (int k = 0; k < th; ++k)
            {
                // With 200 inner rows and 100 thumbnail rows, k = 0 reads row 1 and k = 99 reads
                // row 199 past the border, so the index stays inside the part without margin.
                const size_t y = border + size_t((double(k) + 0.5) * inner_h / th);
                for (int l = 0; l < tw; ++l)
                    thumb.getPixel(size_t(l), size_t(k)) =
                        source.getPixel(border + size_t((double(l) + 0.5) * inner_w / tw), y);
            }
        }
        // P counts the cells with the margin: 1000 x 500 cells and 1000000 samples give a scale of
        // 0.5.
        const double P = double(W) * double(H);
        main_scale = samples != 0.0 ? float(P / samples) : 0.0f;
        const double region_samples = film.getRegionSampleTotal();
        region_scale = region_samples != 0.0 ? float(P / region_samples) : 0.0f;
    }

    // Grows only: images past n stay from an earlier run, and the returned n tells how many are
    // new.
    thumbnails.resize(std::max(thumbnails.size(), n));
    for (size_t i = 0; i < n; ++i)
    {
        // Starts from zero for each i, so the previous layer's gain does not leak into this
        // thumbnail.
        layer_gains.assign(n, Colour3f(0, 0, 0));
        if (i < settings.layer_gains.size())
        {
            const double* g = settings.layer_gains[i].gain;
            layer_gains[i] = Colour3f(float(g[0]), float(g[1]), float(g[2]));
        }
        else
            layer_gains[i] = Colour3f(1, 1, 1);
        bool nonlinear = false;
        ImagingPipeline::runPipeline(pipeline_scratch, thumbnail_layers, std::vector<PixelRegion>(),
                                     layer_gains, settings, downsize_kernel, main_scale,
                                     region_scale, nullptr, pipeline_output, nonlinear, true, 0,
                                     task_manager, 1);
        ImagingPipeline::toNonLinearSpace(task_manager, display_scratch, settings,
                                          pipeline_output, nonlinear, nullptr);

        QImage& thumbnail = thumbnails[i];
        if (thumbnail.width() != tw || thumbnail.height() != th)
            thumbnail = QImage(tw, th, QImage::Format_ARGB32);
        // Rows as the display shows them; each channel clamped first, so that a bright
        // layer cannot carry into its neighbour.
        const auto byte = [](float c) { return uint32_t(255.0f * std::clamp(c, 0.0f, 1.0f)); };
        for (int k = 0; k < th; ++k)
        {
            QRgb* row = reinterpret_cast<QRgb*>(thumbnail.scanLine(k));
            for (int l = 0; l < tw; ++l)
            {
                const Vec4f& p = pipeline_output.getPixel(size_t(l) + size_t(k) * size_t(tw));
                // Opaque ARGB: (1, 0.5, 0) becomes 0xffff7f00, as 127.5 truncates to 127.
                row[l] = 0xff000000u | byte(p[0]) << 16 | byte(p[1]) << 8 | byte(p[2]);
            }
        }
    }
    return n;
}
