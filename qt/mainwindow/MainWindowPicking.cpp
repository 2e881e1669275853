// Picking on the rendered image (white point, pixel information, rays through a pixel) and the
// camera controller's write-back into the scene's camera node.

#include "qt/mainwindow/MainWindow.h"

#include "api/host/Lock.h"
#include "api/host/VestraException.h"
#include "api/scene/SceneNodeCamera.h"
#include "api/scene/SceneNodeRenderSettings.h"
#include "foundation/Exception.h"
#include "foundation/Lock.h"
#include "host/RenderBuffer.h"
#include "host/Renderer.h"
#include "host/UInt8Buffer.h"
#include "qt/controls/ImageViewer.h"
#include "qt/controls/InfoDisplay.h"
#include "qt/controls/SignalBlocking.h"
#include "qt/renderview/VestraGlWidget.h"
#include "qt/shell/QtUtils.h"
#include "renderer/film/LayerBuffers.h"
#include "renderer/film/MasterBuffer.h"
#include "renderer/film/RenderSettingFactories.h"
#include "renderer/spectra/ColourSpaceConverter.h"

#include <array>
#include <cmath>

namespace
{

// The ray-pick position of image pixel (x, y): the pixel's corner in the film's frame, margins
// included, as a fraction of the film's width and height.
void normalisedPickPosition(double x, double y, int width, int height, int ss, int margin,
                            float& u_out, float& v_out)
{
    // The supersampling factor cancels out, so the result depends only on the image size and the
    // margin. With x = 10.7, width 800, factor 2 and margin 4 the pixel is 14 and the result is 28
    // / 1616, about 0.0173.
    u_out = float(double(ss) * std::trunc(x + margin) / (double(ss) * (width + 2 * margin)));
    v_out = float(double(ss) * std::trunc(y + margin) / (double(ss) * (height + 2 * margin)));
}

} // namespace

// Returns one gain per entry of the layer settings, in the same order, so that an index into the
// gains is also an index into the film's layers. A node that is not a render-settings node gives
// an empty list, which computePixelValue treats as a gain of one for each layer.
std::vector<Colour3f> MainWindow::layerGainsOf(const Vestra::SceneNodeRef& render_settings)
{
    std::vector<Colour3f> gains;
    const auto* s = dynamic_cast<const Vestra::SceneNodeRenderSettings*>(render_settings.getPointer());
    if (!s)
        return gains;
    for (size_t i = 0; i < s->layer_settings.size(); ++i)
    {
        // An unset entry is a layer without settings of its own: neutral, as one past the list.
        if (s->layer_settings[i].isNull())
        {
            gains.push_back(Colour3f(1.0f, 1.0f, 1.0f));
            continue;
        }
        double xyz[3];
        getWhitePointXYZ(*s->layer_settings[i], xyz);
        gains.push_back(Colour3f(float(xyz[0]), float(xyz[1]), float(xyz[2])));
    }
    return gains;
}

// Sums one buffer pixel over the layers, each multiplied by its gain. The sum is not divided by
// the number of samples; pixelInformationScale supplies that factor where it is needed. No lock is
// taken here, so the caller has to hold the film's image mutex, as getPixelValue does.
Colour3f MainWindow::computePixelValue(const MasterBuffer& film, const LayerBuffers& layers, int x,
                                       int y, int super_sample_factor, int margin,
                                       const std::vector<Colour3f>& layer_gains)
{
    const Colour3f zero(0.0f, 0.0f, 0.0f);
    if (layers.layers.empty())
        return zero;
    // 1, 2. In 64 bits: a pick far outside the image cannot wrap into it.
    const int64_t px = int64_t(super_sample_factor) * margin + int64_t(super_sample_factor) * x;
    // With factor 2 and margin 4, image pixel (10, 5) is buffer pixel (28, 18): 8 + 20 and 8 + 10.
    // That is the first of the four buffer pixels that make up the image pixel; the other three
    // are not read.
    const int64_t py = int64_t(super_sample_factor) * margin + int64_t(super_sample_factor) * y;
    // The first full layer sets the bounds for the pick, even when the value is then read from the
    // region layers. The negative check has to come before the later casts to unsigned types.
    const Image& first = layers.layers[0].image;
    if (px < 0 || py < 0 || px >= int64_t(first.width()) || py >= int64_t(first.height()))
        return zero;
    // 3. The film's pass images (its preview layers) are folded into the layers after every
    // pass and are then zeroed, at a coarser size while the preview is coarse: the layers hold
    // what the display shows, so the value is always theirs.
    // 4.
    const bool in_region = !layers.region_layers.empty() && film.isPixelInRenderRegion(int(px), int(py));
    const LayerArray& source = in_region ? layers.region_layers : layers.layers;
    Colour3f sum = zero;
    for (size_t i = 0; i < source.size(); ++i)
    {
        const Image& image = source[i].image;
        // The bounds above were those of the first full layer only, so each image is checked
        // against its own size and a smaller one adds nothing.
        if (uint64_t(px) >= image.width() || uint64_t(py) >= image.height())
            continue;
        // A film may have more layers than the settings describe; those past the end of the list
        // count unchanged.
        const Colour3f gain = i < layer_gains.size() ? layer_gains[i] : Colour3f(1.0f, 1.0f, 1.0f);
        const auto& c = image.getPixel(size_t(px), size_t(py));
        sum.r += c.r * gain.r;
        sum.g += c.g * gain.g;
        sum.b += c.b * gain.b;
    }
    return sum;
}

// A missing buffer or film reads as black. tracePointOnImage calls this in its information mode
// while it already holds the same image mutex, so that mutex has to let one thread enter twice.
Colour3f MainWindow::getPixelValue(const Vestra::Reference<Vestra::RenderBuffer>& buffer, int x,
                                   int y, const Vestra::SceneNodeRef& render_settings)
{
    if (buffer.isNull() || !buffer->getFilm())
        return Colour3f(0.0f, 0.0f, 0.0f);
    MasterBuffer& film = *buffer->getFilm();
    // The gains come from the scene's settings and not from the film, so they are worked out
    // before the film is locked.
    const std::vector<Colour3f> gains = layerGainsOf(render_settings);
    ::Lock lock(film.imageMutex);
    return computePixelValue(film, film.getLayerBuffers(), x, y, int(film.getSupersampleFactor()),
                             int(film.getMargin()), gains);
}

// Gives the factor that turns a summed pixel value into a mean: the number of buffer pixels
// divided by the number of samples. A 200 by 100 layer with 80000 samples holds 4 samples a pixel
// on average, so the factor is 0.25. The caller holds the image and sample count mutexes, so that
// the value and the count belong together.
double MainWindow::pixelInformationScale(const MasterBuffer& film, int x, int y)
{
    const LayerBuffers& layers = film.getLayerBuffers();
    if (layers.layers.empty())
        return 0.0;
    const int64_t ss = film.getSupersampleFactor();
    const int64_t px = ss * (int64_t(film.getMargin()) + x);
    // The position is not checked against the image here; the caller passes a pixel it has already
    // found to be inside. It serves only to choose between the region's sample total and the full
    // one.
    const int64_t py = ss * (int64_t(film.getMargin()) + y);
    const bool in_region = !layers.region_layers.empty() && film.isPixelInRenderRegion(int(px), int(py));
    const double samples = in_region ? film.getRegionSampleTotal() : film.getFullSampleTotal();
    // A film without samples shows zeros rather than a division by none.
    if (!(samples > 0.0))
        return 0.0;
    const Image& first = layers.layers[0].image;
    return double(first.width()) * double(first.height()) / samples;
}

// x and y are in image pixels, with fractions. The white point is computed at once from the film,
// the information mode reads the film and also sends a ray, and the remaining modes only send a
// ray. A ray's answer arrives later as a message and is handled in handleTraceRayDone.
void MainWindow::tracePointOnImage(double x, double y, PickerMode mode)
{
    runShowingErrors([&] {
        const Vestra::Reference<Vestra::SceneNodeRoot> root = loadedScene.root;
        Vestra::SceneNodeRef settings_ref = root.nonNull() ? root->getRenderSettings() : Vestra::SceneNodeRef();
        auto* settings = dynamic_cast<Vestra::SceneNodeRenderSettings*>(settings_ref.getPointer());

        if (mode == PickerMode_WhitePoint)
        {
            double xyz[3] = {0.0, 0.0, 0.0};
            if (imageViewer.nonNull())
            {
                // 1.1. The viewed image's own film.
                const std::array<double, 3> c = imageViewer->getPixelColour(x, y);
                xyz[0] = c[0];
                xyz[1] = c[1];
                xyz[2] = c[2];
            }
            else
            {
                // 1.2.
                if (!settings || renderer.isNull())
                    return;
                const int cx = int(std::trunc(x));
                const int cy = int(std::trunc(y));
                // Averages a 3 by 3 patch to even out noise. At the image's edge a neighbour is
                // read from the film's margin, or counts as black where there is none. The divisor
                // stays 9, which scales all three components alike and leaves their ratios
                // unchanged.
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                    {
                        const Colour3f c = getPixelValue(renderBuffer, cx + dx, cy + dy, settings_ref);
                        xyz[0] += c.r / 9.0;
                        xyz[1] += c.g / 9.0;
                        xyz[2] += c.b / 9.0;
                    }
            }
            // 1.3. A black patch has no chromaticity: the white point stays.
            const double white[3] = {1.0, 1.0, 1.0};
            double wx = 0.0, wy = 0.0;
            bradfordAdapt(white, xyz, wx, wy);
            if (!std::isfinite(wx) || !std::isfinite(wy))
                return;
            // 1.4. The y box's slot applies both values once.
            setRealControlValueBlockingSignals(whitepoint_x_spin, wx);
            whitepoint_y_spin->setValue(wy);
            return;
        }

        if (mode == PickerMode_Info)
        {
            // 2.1. The viewed image's film and settings, or the render's.
            const Vestra::Reference<Vestra::RenderBuffer> picked_buffer =
                imageViewer.nonNull() ? imageViewer->getRenderBuffer() : renderBuffer;
            const Vestra::Reference<Vestra::UInt8Buffer> picked_display =
                imageViewer.nonNull() ? imageViewer->getDisplayBuffer() : displayBuffer;
            if (imageViewer.nonNull())
            {
                // Replaces the scene's settings with those of the viewed image, so that the layer
                // gains used below belong to the film being read.
                settings_ref = imageViewer->getRenderSettingsNode();
                settings = dynamic_cast<Vestra::SceneNodeRenderSettings*>(settings_ref.getPointer());
            }
            if (!settings || picked_buffer.isNull() || !picked_buffer->getFilm())
                return;
            MasterBuffer& film = *picked_buffer->getFilm();
            const int width = int(film.getFinalWidth());
            const int height = int(film.getFinalHeight());
            // 2.2.
            if (!(x >= 0.0 && x < width && y >= 0.0 && y < height))
                return;
            // The range test has also turned away NaN, since every comparison with it is false.
            // Truncation therefore gives a pixel from 0 to width - 1 and from 0 to height - 1.
            const int ix = int(std::trunc(x));
            const int iy = int(std::trunc(y));
            // The results are declared outside the locked block so that the display and the
            // renderer are called after both film locks have been released.
            double colour[3];
            double alpha = 1.0;
            {
                ::Lock image_lock(film.imageMutex);
                ::Lock count_lock(film.sampleCountMutex);
                // 2.2.1.
                const Colour3f value = getPixelValue(picked_buffer, ix, iy, settings_ref);
                const double scale = pixelInformationScale(film, ix, iy);
                // 2.2.2.
                const ColourSpaceConverter converter(whitepoint_x_spin->value(), whitepoint_y_spin->value());
                const double v[3] = {value.r * scale, value.g * scale, value.b * scale};
                // The matrix is stored row by row: for r = 1 the elements used are 3, 4 and 5.
                for (int r = 0; r < 3; ++r)
                    colour[r] = converter.combined.e[r * 3] * v[0] + converter.combined.e[r * 3 + 1] * v[1] +
                                converter.combined.e[r * 3 + 2] * v[2];
                const LayerBuffers& layers = film.getLayerBuffers();
                const int64_t ss = film.getSupersampleFactor();
                const int64_t px = ss * (int64_t(film.getMargin()) + ix);
                const int64_t py = ss * (int64_t(film.getMargin()) + iy);
                // The same test as in computePixelValue, so that alpha comes from the region
                // exactly when the colour did, provided that the region has an alpha map.
                const bool in_region = !layers.region_layers.empty() && film.isPixelInRenderRegion(int(px), int(py));
                const ImageMapFloat& alpha_map = in_region && layers.hasRegionAlpha() ? layers.region_alpha : layers.alpha;
                // Without an alpha map, or outside it, alpha keeps its starting value of 1. The
                // stored alpha is a sum like the colour and takes the same scale.
                if (alpha_map.width() != 0 && uint64_t(px) < alpha_map.width() && uint64_t(py) < alpha_map.height())
                    alpha = double(alpha_map.getPixel(size_t(px), size_t(py))[0]) * scale;
            }
            // 2.2.3.
            infoDisplay->updatePixelInfo(picked_display, colour, x, y, float(alpha));
            // Set before the ray is sent, because the answer is interpreted by this field alone.
            // It is also set without a renderer, in which case no ray follows.
            pendingPickerMode = PickerMode_Info;
            if (renderer.nonNull())
            {
                float u, v;
                normalisedPickPosition(x, y, width, height, int(film.getSupersampleFactor()),
                                       int(film.getMargin()), u, v);
                renderer->traceRayThroughPixel(u, v);
            }
            infoDisplayDockWidget->show();
            return;
        }

        // 3.
        if (renderer.isNull() || !settings)
            return;
        // These modes read no film, so the size, the factor and the margin come from the render
        // settings of the scene.
        const int width = settings->width.value;
        const int height = settings->height.value;
        if (!(x >= 0.0 && x < width && y >= 0.0 && y < height))
            return;
        const int ss = settings->super_sample_factor.value;
        // The margin has to agree with the frame that the fraction refers to. For a width of 1000,
        // x = 0 gives 4 / 1008 with a margin of 4, and 0 with none.
        const int margin = settings->receiver_quad.value || settings->far_field_receiver.value ? 0 : 4;
        pendingPickerMode = mode;
        float u, v;
        normalisedPickPosition(x, y, width, height, ss, margin, u, v);
        try
        {
            // An engine exception ends the pick quietly: it is caught here and does not reach the
            // error display around the method.
            renderer->traceRayThroughPixel(u, v);
        }
        catch (const Vestra::VestraException&)
        {
        }
    });
}

// Copies the controller's pose into the scene's camera, tells the engine and the views, and marks
// the scene as modified. Without a scene or a camera of the expected type nothing happens. It is
// also called when a picked ray has set a new orbit target.
void MainWindow::doCameraControllerChanged()
{
    // 1.
    const Vestra::Reference<Vestra::SceneNodeRoot> root = loadedScene.root;
    if (root.isNull())
        return;
    const Vestra::SceneNodeRef camera_ref = root->getCamera();
    auto* camera = dynamic_cast<Vestra::SceneNodeCamera*>(camera_ref.getPointer());
    if (!camera)
        return;
    // 2.
    const Vec3d position = cameraController.getPosition();
    Vec3d right, up, forwards;
    cameraController.getBasis(right, up, forwards);
    // 3. The pose is the controller's: one key frame at its position, without a turn of its own.
    {
        // The scene's lock covers only the writes to the camera. It is released before the
        // renderer and the listeners of nodeUpdated are called, which may want to read the node.
        Vestra::Lock lock(root->getMutex());
        camera->setPosition(position);
        camera->keyframes.resize(1);
        camera->keyframes[0].axis = Vec3d(0, 0, 1);
        camera->keyframes[0].angle = 0.0;
        camera->forwards = forwards;
        camera->up = up;
        // The bit is added to those already set, so that a change the renderer has not yet picked
        // up is not forgotten.
        camera->setDirtyFlags(camera->getDirtyFlags() | 1);
    }
    // 4.
    runShowingErrors([&] {
        if (renderer.nonNull())
            renderer->updateNodes();
    });
    setRealtime(true);
    emit nodeUpdated(camera_ref);
    // 5.
    if (glDockWidget->isVisible() && glWidget)
    {
        // Limits the redraws while the mouse is moving. A change that comes too soon after the
        // last redraw is only noted in cameraUpdatePending, so the final pose can still be drawn
        // later.
        if (cameraUpdateTimer.elapsed() > 0.017)
        {
            glWidget->updateGL();
            cameraUpdateTimer.reset();
            cameraUpdatePending = false;
        }
        else
            cameraUpdatePending = true;
    }
    // 6.
    loadedScene.setModified(1);
    updateWindowTitle();
}
