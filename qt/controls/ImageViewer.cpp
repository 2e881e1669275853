/*
 * Opens a raw render or an ordinary picture as a film of its own and hands it to the main window.
 * loadNodeData collects the data in a local Opened, filled by readRawImage or readPicture, then
 * builds the output buffers, tone mapper and saver, and after that assigns the members. It then
 * fills the window's controls through showInWindow and starts the first tone mapping. The order
 * matters: an exception before the assignments leaves members and widgets as they were, and
 * applyImagingSettings reads its white point back from the boxes that showInWindow has set.
 */
#include "qt/controls/ImageViewer.h"

#include "api/host/VestraException.h"
#include "api/scene/SceneNodeCamera.h"
#include "api/scene/SceneNodeRenderSettings.h"
#include "api/scene/SceneNodeTonemapping.h"
#include "api/scene/WhitePoint.h"
#include "foundation/ConsolePrint.h"
#include "foundation/Exception.h"
#include "foundation/StringUtils.h"
#include "graphics/ImFormatDecoder.h"
#include "graphics/ImFormatExcep.h"
#include "graphics/Image.h"
#include "graphics/Map2D.h"
#include "host/FloatBuffer.h"
#include "host/ImageSaver.h"
#include "host/RenderBuffer.h"
#include "host/ToneMapper.h"
#include "host/UInt8Buffer.h"
#include "qt/controls/SignalBlocking.h"
#include "qt/controls/VriNodeData.h"
#include "qt/editors/ToneMappingControls.h"
#include "qt/mainwindow/MainWindow.h"
#include "qt/shell/QtUtils.h"
#include "renderer/film/MasterBuffer.h"
#include "renderer/film/VriIO.h"
#include "renderer/spectra/ColourSpaceConverter.h"

#include <cmath>

// Everything an opening reads and makes before it touches the window.
struct ImageViewer::Opened
{
    Vestra::Reference<Vestra::SceneNodeRoot> root;
    Vestra::SceneNodeRef camera;
    Vestra::SceneNodeRef render_settings;
    // Stays null unless a raw image carried a tone mapping node; loadNodeData then puts in the
    // linear default.
    Vestra::SceneNodeRef tone_mapping;
    Vestra::Reference<Vestra::RenderBuffer> render_buffer;
    // Set by a raw image, like the scene path below; a picture keeps zero and an empty path.
    double render_time = 0.0;
    std::string scene_path;
    // A message for the render log: node data that could not be read.
    std::string node_data_error;
};

ImageViewer::ImageViewer(MainWindow* window_)
    : window(window_), renderTime(0.0), rawImage(false), toneMappingPending(false)
{
}

ImageViewer::~ImageViewer() = default;

namespace
{

// The cast is unchecked, so the node must be non-null and really hold render settings, as the ones
// stored by readRawImage and readPicture do.
Vestra::SceneNodeRenderSettings& settingsOf(const Vestra::SceneNodeRef& node)
{
    return static_cast<Vestra::SceneNodeRenderSettings&>(*node);
}

// A film read from a file whose images do not have the size its header gave would be read
// beyond its images by everything that shows it.
void checkFilmMatchesHeader(const MasterBuffer& film)
{
    const LayerBuffers& b = film.getLayerBuffers();
    // An empty layer list counts as a mismatch too, so a film that passes has at least one layer.
    bool ok = !b.layers.empty();
    for (const LayerRecord& layer : b.layers)
        ok = ok && layer.image.width() == film.getBufferWidth() && layer.image.height() == film.getBufferHeight();
    if (b.hasAlpha())
        ok = ok && b.alpha.width() == film.getBufferWidth() && b.alpha.height() == film.getBufferHeight() &&
             b.alpha.channelCount() == 1;
    if (!ok)
        throw Vestra::Exception(
            "Error while reading VRI from file: the film's images do not match the header's size.");
}

// The sRGB transfer curve's inverse: encoded value to linear.
float sRGBToLinear(float v)
{
    // The negated comparison also catches NaN, which ends as 0 together with negative values. For
    // example, 0.04 takes the linear part and gives about 0.0031, while 0.5 gives (0.555 /
    // 1.055)^2.4, about 0.214.
    if (!(v > 0.04045f))
        return v > 0.0f ? v / 12.92f : 0.0f;
    return std::pow((v + 0.055f) / 1.055f, 2.4f);
}

} // namespace

void ImageViewer::readRawImage(const std::string& path, Opened& opened)
{
    // 4.
    VriHeader header;
    // The header is read alone first because the render buffer is built from the root: the image
    // size has to be in the settings node before there is a film to read the layers into.
    VriIO::readHeaderOnly(path, header);
    // 5. Node data that cannot be read costs only the stored nodes.
    const VriNodeData nodes = readVriNodeData(header.scene_data);
    opened.node_data_error = nodes.error;
    if (nodes.tonemapping.nonNull())
        opened.tone_mapping = nodes.tonemapping;
    // 6.
    Vestra::SceneNodeRenderSettingsRef settings =
        nodes.render_settings.nonNull() ? nodes.render_settings : Vestra::SceneNodeRenderSettings::getDefaults();
    // Size and supersampling come from the header even when the file stored a settings node, so
    // that the settings describe the film actually in the file.
    settings->super_sample_factor.set(int32_t(header.supersample_factor));
    settings->width.set(int32_t(header.width));
    settings->height.set(int32_t(header.height));
    opened.render_settings = settings;
    // The node has to hang under the root before the RenderBuffer is made from that root.
    opened.root->addNode(opened.render_settings);
    // 7.
    opened.render_buffer = new Vestra::RenderBuffer(opened.root);
    MasterBuffer& film = *opened.render_buffer->getFilm();
    // 8.
    VriHeader full_header;
    VriIO::read(path, film.getLayerBuffers(), full_header);
    // A mismatch throws here, while the film is still held by the local Opened alone, so no member
    // or widget ever sees it.
    checkFilmMatchesHeader(film);
    // 9.
    film.fullSampleTotal = full_header.sample_count;
    opened.render_time = full_header.render_time;
    opened.scene_path = full_header.scene_path;
}

void ImageViewer::readPicture(const std::string& path, Opened& opened)
{
    // 10.
    const RefPtr<Map2D> picture = ImFormatDecoder::decodeImage(window->resourcesDirectory, path);
    const uint32_t w = picture->width();
    const uint32_t h = picture->height();
    // 11.
    Vestra::SceneNodeRenderSettingsRef settings = Vestra::SceneNodeRenderSettings::getDefaults();
    settings->width.set(int32_t(w));
    settings->height.set(int32_t(h));
    // One film pixel stands for one picture pixel, and the sample total set further down, w * h,
    // accordingly counts one sample for each.
    settings->super_sample_factor.set(1);
    settings->image_only.set(true);
    opened.render_settings = settings;
    opened.root->addNode(opened.render_settings);
    // 12.
    opened.render_buffer = new Vestra::RenderBuffer(opened.root);
    MasterBuffer& film = *opened.render_buffer->getFilm();
    LayerBuffers& buffers = film.getLayerBuffers();
    // 13. Gamma-encoded pictures (8 and 16 bits) are sRGB: they are linearised by the sRGB
    // curve, which the display's encoding inverts, so that a picture shows its own pixels.
    buffers.layers.resize(1);
    // This reference stays valid because the layer list is not resized again in this method.
    Image& layer = buffers.layers[0].image;
    // Both conditions must hold for the sRGB curve to be applied here; a picture with gamma 1, or
    // one with values outside 0 to 1, is taken over through toImage() instead.
    if (picture->gamma() != 1.0f && picture->hasOnlyUnitIntervalValues())
    {
        layer.resize(w, h);
        const uint32_t channels = picture->channelCount();
        // One or two channels mean grey, without or with alpha: channel 0 is read first and
        // repeated for green and blue. With three or more, the first three are the colour.
        const uint32_t colour_channels = channels > 2 ? 3 : 1;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
            {
                float c[3];
                for (uint32_t i = 0; i < 3; ++i)
                    c[i] = i < colour_channels ? sRGBToLinear(picture->getPixelValue(x, y, i)) : c[0];
                layer.getPixel(x, y) = Colour3f(c[0], c[1], c[2]);
            }
    }
    else
        layer = *picture->toImage();
    // 14.
    if (picture->hasAlpha())
    {
        // Alpha is coverage, never gamma-encoded: it is read as stored (the colour channels'
        // conversion would apply their gamma to it).
        const uint32_t alpha_channel = picture->channelCount() - 1;
        buffers.alpha.resize(w, h, 1);
        // EXR colour is by convention already multiplied by alpha and is kept; other formats are
        // multiplied here. This runs after linearisation, so it scales linear light: 0.8 at alpha
        // 0.5 becomes 0.4.
        const bool premultiply = !StringUtils::hasExtension(path, "exr");
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
            {
                const float a = picture->getPixelValue(x, y, alpha_channel);
                buffers.alpha.getPixel(x, y)[0] = a;
                if (premultiply)
                {
                    Colour3f& c = layer.getPixel(x, y);
                    c.r *= a;
                    c.g *= a;
                    c.b *= a;
                }
            }
    }
    // 15.
    linearSRGBToXYZ(layer);
    // 16.
    film.fullSampleTotal = double(w) * double(h);
    // 17.
    const Vec2d d65 = Vestra::getStandardIlluminantWhitePoint(Vestra::String("D65"));
    // sRGB's white is D65. Setting it this late still reaches the node under the root, since
    // settings and opened.render_settings refer to the same object.
    settings->setWhitePoint(d65.x, d65.y);
}

bool ImageViewer::loadNodeData(const std::string& path)
{
    // The handlers just record the message. The box opens after the try block, when the half-built
    // objects of a failed attempt have already been released.
    std::string failure;
    bool failure_is_q = false;
    try
    {
        // 2.
        Opened opened;
        opened.root = new Vestra::SceneNodeRoot();
        // Neither reader supplies a camera, but ToneMapper::update takes a camera node, so a
        // default one stands in.
        opened.camera = new Vestra::SceneNodeCamera();
        // 3.
        const bool raw = StringUtils::hasExtension(path, "vri");
        // The extension alone decides: whatever is not vri goes to the picture decoder. Both
        // readers throw on failure and otherwise leave render_settings and render_buffer set.
        if (raw)
            readRawImage(path, opened);
        else
            readPicture(path, opened);
        // 19. The tone mapping without node data: linear at scale 1.
        if (opened.tone_mapping.isNull())
            opened.tone_mapping = new Vestra::SceneNodeTonemapping(1.0);
        // 21.
        const Vestra::Reference<Vestra::UInt8Buffer> uint8_buffer(new Vestra::UInt8Buffer());
        // Tone mapper and saver share these two buffers, and displayToneMappedImage later reads
        // the 8-bit one.
        const Vestra::Reference<Vestra::FloatBuffer> float_buffer(new Vestra::FloatBuffer());
        const Vestra::Reference<Vestra::ToneMapper> tone_mapper(
            new Vestra::ToneMapper(window->context, opened.render_buffer, uint8_buffer, float_buffer));
        // An error message left by the constructor is turned into an exception, so that the
        // opening fails before any member is replaced.
        if (!tone_mapper->getErrorMessage().empty())
            throw Vestra::VestraException(tone_mapper->getErrorMessage().toStdString());
        const RefPtr<Vestra::ImageSaver> saver(
            new Vestra::ImageSaver(window->context, Vestra::String(opened.scene_path), opened.render_buffer,
                                   uint8_buffer, float_buffer, opened.render_settings));

        // Everything was read: the viewer takes it over.
        root = opened.root;
        camera = opened.camera;
        renderSettings = opened.render_settings;
        toneMapping = opened.tone_mapping;
        renderBuffer = opened.render_buffer;
        renderTime = opened.render_time;
        rawImage = raw;
        uint8Buffer = uint8_buffer;
        floatBuffer = float_buffer;
        toneMapper = tone_mapper;
        imageSaver = saver;
        // Nothing has been started on the new tone mapper yet; applyImagingSettings below sets the
        // flag again once it has.
        toneMappingPending = false;
        // The window's viewer from here on, so that what the controls announce while they are
        // filled reaches this viewer.
        window->imageViewer = RefPtr<ImageViewer>(this);
        if (!opened.node_data_error.empty())
        {
            window->appendToRenderLog(opened.node_data_error);
            consolePrint(opened.node_data_error);
        }
        showInWindow(path);
        // 22.
        applyImagingSettings();
        updateStatusText(path);
        // A tone mapper update that fails inside applyImagingSettings is logged there, so the file
        // still counts as opened.
        return true;
    }
    catch (const Vestra::VestraException& e)
    {
        failure = e.what();
        failure_is_q = true;
    }
    catch (const ImFormatExcep& e)
    {
        failure = e.what();
    }
    catch (const Vestra::Exception& e)
    {
        failure = e.what();
    }
    catch (const std::exception& e)
    {
        failure = e.what();
    }
    if (failure_is_q)
        QtUtils::showQErrorMessage(QtUtils::toQString(failure), window);
    else
        QtUtils::showErrorMessage(failure, window);
    return false;
}

void ImageViewer::showInWindow(const std::string& path)
{
    MainWindow& w = *window;
    // 1.
    w.viewedImagePath = path;
    w.updateWindowTitle();
    w.addRecentFile(QtUtils::toQString(path));
    w.graphicsView->setScene(&w.renderGraphicsScene);
    w.stackSelector->setCurrentIndex(0);
    w.settingsDockWidget->show();
    w.setSettingsDockClosable(true);

    // 18. The size boxes are set without their signals: they would restart a render.
    Vestra::SceneNodeRenderSettings& s = settingsOf(renderSettings);
    const MasterBuffer& film = *renderBuffer->getFilm();
    setSpinValueBlockingSignals(w.rendererSettingsWidth, clampedToSpinBox(film.getFinalWidth(), w.rendererSettingsWidth));
    setSpinValueBlockingSignals(w.rendererSettingsHeight, clampedToSpinBox(film.getFinalHeight(), w.rendererSettingsHeight));
    setSpinValueBlockingSignals(w.SSFSpinBox, clampedToSpinBox(film.getSupersampleFactor(), w.SSFSpinBox));
    // Settings without a white point leave the boxes as they are, and applyImagingSettings then
    // writes the boxes' values into the node.
    if (s.white_point.nonNull())
    {
        w.defaultWhitepointX = s.white_point->x;
        w.defaultWhitepointY = s.white_point->y;
        setRealControlValueBlockingSignals(w.whitepoint_x_spin, s.white_point->x);
        setRealControlValueBlockingSignals(w.whitepoint_y_spin, s.white_point->y);
    }
    // The preset that matches the white point (D65 for pictures), none for another one.
    w.showWhiteBalancePreset(w.findWhiteBalancePresetName(w.whitepoint_x_spin->value(), w.whitepoint_y_spin->value()));

    // 19.
    w.tonemappingControls->setToneMapping(toneMapping, w.cameraResponseFunctionNames);
    // The original is a separate clone; with the same node in both places, a change to the live
    // one would change the original too.
    w.tonemappingControls->setOriginalToneMapping(toneMapping->clone());
    // 20.
    w.showImageViewerSettings(renderSettings, int(film.getLayerBuffers().layers.size()));
}
