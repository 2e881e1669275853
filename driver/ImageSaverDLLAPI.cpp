/*
 * Saves a render's film and its display buffers to image files on a background worker. A request
 * copies the path and the current settings into a task and queues it; SaveTask::run calls the
 * format's save(), which writes a temporary file and moves it over the target. Failures are turned
 * into text in the shared SaveImageInfo, where the host finds them through getErrorText and
 * takeSaveFailures. The tasks hold plain pointers to the info and the host's buffers, so these
 * must outlive the queued saves. The two film saves hold the film's locks only while they copy or
 * sum its layers.
 */
#include "driver/ImageSaverDLLAPI.h"

#include "api/host/Lock.h"
#include "api/host/VestraException.h"
#include "api/scene/SceneNodeRenderSettings.h"
#include "driver/LibraryEntryPoints.h"
#include "driver/VestraDriver.h"
#include "foundation/ConsolePrint.h"
#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "foundation/Lock.h"
#include "foundation/StringUtils.h"
#include "foundation/TaskManager.h"
#include "foundation/Timer.h"
#include "graphics/Bitmap.h"
#include "graphics/DownsampleImageTask.h"
#include "graphics/EXREncoder.h"
#include "graphics/FilterFunction.h"
#include "graphics/ImFormatExcep.h"
#include "graphics/Image4f.h"
#include "graphics/ImageMap.h"
#include "graphics/JPEGEncoder.h"
#include "graphics/PNGEncoder.h"
#include "graphics/TIFFEncoder.h"
#include "host/FloatBuffer.h"
#include "host/RenderBuffer.h"
#include "host/UInt8Buffer.h"
#include "renderer/film/ImagingPipeline.h"
#include "renderer/film/MasterBuffer.h"
#include "renderer/film/RenderSettingFactories.h"
#include "renderer/film/RendererSettings.h"
#include "renderer/film/VriIO.h"
#include "renderer/spectra/ColourSpaceConverter.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <new>

namespace Vestra
{

namespace
{

const SceneNodeRenderSettings* settingsNode(const SaveImageInfo& info)
{
    // Gives null both for a null node and for a node of another type.
    return dynamic_cast<const SceneNodeRenderSettings*>(info.render_settings);
}

RendererSettings engineSettings(SaveImageInfo& info)
{
    return makeRendererSettings(settingsNode(info), info.print_output);
}

EXRSaveOptions exrOptions(const AppSettings& settings)
{
    EXRSaveOptions options;
    options.compression_method = exrCompressionIndex(settings.exr_compression_method);
    // Any depth other than 16 selects 32-bit floats, so an unexpected setting costs file size and
    // not precision.
    options.float_samples = settings.exr_bit_depth != 16 ? 1 : 0;
    return options;
}

// Whether half floats hold every value of the image as it is: each finite non-zero value in
// half's normal range, [2^-14, 65504] in magnitude, where it keeps 11 significant bits. A value
// outside it would lose its precision, or become 0 or infinity.
bool halfHoldsEveryValue(const Image4f& image)
{
    const float smallest = 1.0f / 16384.0f, largest = 65504.0f;
    for (size_t i = 0; i < image.width() * image.height(); ++i)
        for (unsigned int c = 0; c < 4; ++c)
        {
            const float v = std::fabs(image.getPixel(i)[c]);
            // One value out of range decides: 0.00001 is below 2^-14 (about 0.000061) and gives
            // false. Zeros, infinities and NaNs are let through, since half floats can represent
            // them.
            if (v != 0.0f && std::isfinite(v) && (v < smallest || v > largest))
                return false;
        }
    return true;
}

bool exrWithAlpha(const MasterBuffer& film, const RendererSettings& settings)
{
    return film.getLayerBuffers().hasAlpha() || !settings.render_regions.empty() ||
           settings.shadow_pass;
}

std::vector<Colour3f> layerWeights(const LayerBuffers& layers, const RendererSettings& settings)
{
    // Sized for the longer of the two layer lists, so one weight list serves both. Layers beyond
    // the configured gains keep weight 1: with three layers and two gains the third is summed
    // unchanged, and surplus gains are ignored.
    const size_t n = std::max(layers.layers.size(), layers.region_layers.size());
    std::vector<Colour3f> weights(n, Colour3f(1, 1, 1));
    for (size_t i = 0; i < n && i < settings.layer_gains.size(); ++i)
    {
        const double* g = settings.layer_gains[i].gain;
        weights[i] = Colour3f(float(g[0]), float(g[1]), float(g[2]));
    }
    return weights;
}

// The image encoders' own failures, worded as the 8-bit saves report them.
template <class F> void rewrapEncoderFailures(F&& f)
{
    try
    {
        f();
    }
    catch (const FileUtils::FileUtilsExcep& e)
    {
        throw ::Vestra::Exception("Warning: FileUtils::FileUtilsExcep: " + e.what());
    }
    catch (const ImFormatExcep& e)
    {
        throw ::Vestra::Exception("Warning: ImFormatExcep: " + e.what());
    }
    catch (const ::Vestra::Exception& e)
    {
        throw ::Vestra::Exception("Warning: " + e.what());
    }
}

// Refuses a missing or empty 8-bit image in the words of the format's save. The caller holds
// the buffer's mutex when there is a buffer.
void requireImage(const UInt8Buffer* buffer, const char* format)
{
    // The null test has to come first, as the size tests go through the buffer.
    if (buffer == nullptr || buffer->bitmap->width() == 0 || buffer->bitmap->height() == 0)
        throw ::Vestra::Exception(std::string("zero width or height when trying to save ") +
                                  format + ".");
}

} // namespace

int32_t exrCompressionIndex(const std::string& name)
{
    static const char* const names[] = {"None", "RLE", "ZIP", "PIZ", "PXR24", "B44A"};
    for (int32_t i = 0; i < 6; ++i)
        if (name == names[i])
            return i;
    return 3;
}

SaveImageInfo::SaveImageInfo()
    : render_buffer(nullptr), uint8_buffer(nullptr), float_buffer(nullptr),
      render_settings(nullptr),
      subtask_manager(new TaskManager("SaveImageInfo subtask manager", size_t(-1))),
      render_time(0)
{
}

// Defined here because the header only forward-declares TaskManager, and the unique_ptr needs the
// complete type to delete it.
SaveImageInfo::~SaveImageInfo() {}

double SaveImageInfo::getRenderTime()
{
    ::Lock lock(mutex);
    return render_time;
}

void SaveImageInfo::fail(const std::string& text)
{
    ::Lock lock(mutex);
    // The error text keeps only the latest failure, while the list keeps them all until they are
    // taken: after two failures in a row the text is the second one and the list holds both.
    error_text = text;
    failures.push_back(text);
}

void SaveTask::run(size_t)
{
    // The exception types below are turned into text here, so that they do not escape into the
    // task manager's worker. A save that starts to throw another type needs a catch clause of its
    // own.
    std::string failure;
    bool failed = false;
    try
    {
        save();
    }
    catch (const ::Vestra::Exception& e)
    {
        failed = true;
        failure = e.what();
    }
    catch (const VestraException& e)
    {
        failed = true;
        failure = e.what();
    }
    catch (const FileUtils::FileUtilsExcep& e)
    {
        failed = true;
        failure = e.what();
    }
    catch (const ImFormatExcep& e)
    {
        failed = true;
        failure = e.what();
    }
    catch (const std::bad_alloc&)
    {
        failed = true;
        failure = "out of memory";
    }
    if (!failed)
        return;
    // The earlier file at path is untouched; only the half-made one goes.
    if (FileUtils::fileExists(tempPath()))
    {
        // A failed deletion is ignored, so that the reason the save failed is what gets reported.
        try
        {
            FileUtils::deleteFile(tempPath());
        }
        catch (const FileUtils::FileUtilsExcep&)
        {
        }
    }
    // The host sees both parts as one text, for example "Failed to save VRI : out of memory".
    info->fail(failurePrefix() + failure);
}

void SaveTask::moveIntoPlace() const
{
    // Each save calls this last, after its encoder has returned, so a write that throws leaves
    // path alone. For "a.png" the file moved is "a.png_temp".
    FileUtils::moveFile(tempPath(), path);
}

void SaveVriTask::save()
{
    MasterBuffer& film = *info->render_buffer->getFilm();
    const RendererSettings settings = engineSettings(*info);
    (void)settings;
    // Only the copy of the film happens under its locks; the file is written from the copy.
    LayerBuffers& layers = info->film_copy;
    double sample_total;
    uint32_t S, M;
    int32_t seed;
    {
        // Started before the locks are requested, so the measured time includes any wait for them.
        const Timer lock_timer;
        ::Lock image_lock(film.imageMutex);
        ::Lock count_lock(film.sampleCountMutex);
        // Read under the same locks as the layers, so that the sample total and the pixels written
        // belong to the same moment of the render.
        sample_total = film.getFullSampleTotal();
        seed = film.render_seed;
        // At least 1, because the layer sides are divided by it below.
        S = std::max<uint32_t>(1, film.getSupersampleFactor());
        M = film.getMargin();
        layers.copyFrom(film.getLayerBuffers());
        film_lock_seconds = lock_timer.elapsed();
    }
    if (layers.layers.empty() || layers.layers[0].image.width() == 0 ||
        layers.layers[0].image.height() == 0)
        throw ::Vestra::Exception("Not saving image, has zero width or height.");

    // The film's own factor and margin describe its layers: (layer side / factor) - 2 margin.
    const uint32_t width = uint32_t(layers.layers[0].image.width() / S) - 2 * M;
    // For a layer 2168 pixels high with factor 2 and margin 2 this is 2168 / 2 - 4 = 1080.
    const uint32_t height = uint32_t(layers.layers[0].image.height() / S) - 2 * M;
    VriIO::write(layers, width, height, S, tempPath(), static_cast<uint32_t>(seed), sample_total,
                 info->getRenderTime(), info->scene_path.toStdString(), scene_data);
    moveIntoPlace();
}

void SaveToneMappedEXRTask::save()
{
    FloatBuffer* fb = info->float_buffer;
    if (fb == nullptr)
    {
        {
            ::Lock lock(info->mutex);
            consolePrint("Failed to save EXR, float buffer was NULL.");
        }
        // Worded on its own, without the usual prefix.
        info->fail("Failed to save EXR, float buffer was NULL.");
        return;
    }
    // Held until the file is in place, so anything that takes this mutex to refill the buffer
    // waits for the whole encode.
    Lock lock(fb->mutex);
    const RendererSettings settings = engineSettings(*info);
    const bool alpha = exrWithAlpha(*info->render_buffer->getFilm(), settings);
    const EXRSaveOptions options = exrOptions(this->settings);
    EXREncoder::write(fb->getData(), fb->getWidth(), fb->getHeight(), 4, alpha, tempPath(),
                      options);
    moveIntoPlace();
}

void SaveUnToneMappedEXRTask::save()
{
    // Unlike the tone-mapped EXR, this image is built from the film's layers and not from the
    // float buffer: a weighted layer sum, then the colour conversion, then the reduction to the
    // output size.
    MasterBuffer& film = *info->render_buffer->getFilm();
    // The renderers wait while the film is locked, so only the layer sum is made under the
    // locks, by the saver's workers, straight from the film's layers: it takes about as long as
    // a copy of them would, and the colour conversion, downsampling and encoding work on the
    // sum once the renderers can go on. No second film is needed (at 3840 x 2160 it would be
    // some 100 MB).
    Image4f& sum = info->layer_sum;
    const RendererSettings settings = engineSettings(*info);
    int lw, lh, M, S;
    bool alpha;
    float image_scale, region_scale, region_factor;
    std::vector<Colour3f> weights;
    {
        const Timer lock_timer;
        ::Lock image_lock(film.imageMutex);
        ::Lock count_lock(film.sampleCountMutex);

        const double full_total = film.getFullSampleTotal();
        const double region_total = film.getRegionSampleTotal();

        const LayerBuffers& film_layers = film.getLayerBuffers();
        if (film_layers.layers.empty() || film_layers.layers[0].image.width() == 0 ||
            film_layers.layers[0].image.height() == 0)
            throw ::Vestra::Exception("Not saving image, has zero width or height.");
        lw = int(film_layers.layers[0].image.width());
        lh = int(film_layers.layers[0].image.height());
        const double P = double(lw) * double(lh);
        // Turns accumulated sums into averages per pixel: with four samples for each layer pixel,
        // the total is 4P and the scale 0.25. A film without samples gets scale 0, which avoids a
        // division by zero. Region layers have a sample total of their own and so a separate
        // scale.
        image_scale = full_total != 0 ? float(P / full_total) : 0.0f;
        region_scale = region_total != 0 ? float(P / region_total) : 0.0f;
        weights = layerWeights(film_layers, settings);
        M = int(film.getMargin());
        S = std::max(1, settings.super_sample_factor);
        region_factor =
            film.getRenderRegions().empty()
                ? 1.0f
                : ImagingPipeline::computeRegionCoverage(settings.render_regions, settings.width,
                                                         settings.height, M);
        alpha = exrWithAlpha(film, settings);
        ImagingPipeline::sumBuffers(weights, film_layers, settings.render_regions, M, S,
                                    settings.zero_alpha_outside_region, image_scale,
                                    region_scale, region_factor, sum, *info->subtask_manager);
        film_lock_seconds = lock_timer.elapsed();
    }
    const EXRSaveOptions options = exrOptions(this->settings);

    // Material IDs and depths are data and not colours, so the colour space conversion is skipped
    // for them. Only negative values are changed, to 0; a NaN stays, because the comparison is
    // false for it.
    if (settings.material_id_tracer || settings.depth_pass)
    {
        for (size_t i = 0; i < sum.width() * sum.height(); ++i)
            for (unsigned int c = 0; c < 4; ++c)
                if (sum.getPixel(i)[c] < 0)
                    sum.getPixel(i)[c] = 0.0f;
    }
    else if (settings.colour_space_converter.nonNull())
        settings.colour_space_converter->applyToImage(sum);

    Image4f out(size_t(settings.width), size_t(settings.height));
    // Without supersampling the layers already have the output's resolution and only the margin is
    // cut off: a sum 1924 pixels wide with margin 2 leaves 1920.
    if (S < 2)
        sum.blitToImage(M, M, lw - M, lh - M, out, 0, 0);
    else
    {
        // Here margin and supersampling go in one step: an output 1920 pixels wide with margin 2
        // and factor 2 comes from a sum (1920 + 4) x 2 = 3848 wide.
        std::vector<float> kernel;
        buildDownsampleFilterKernel(*settings.downsize_filter, S, kernel);
        const int kernel_width = downsampleKernelWidth(*settings.downsize_filter, S);
        downsampleImage(S, M, kernel_width, kernel, sum, out,
                        std::numeric_limits<float>::infinity(), *info->subtask_manager);
    }

    // The film itself: half floats only when they hold it, whatever the bit depth setting.
    EXRSaveOptions film_options = options;
    // Tested on the final pixels, since conversion and filtering can move values into or out of
    // half's range. The test can only raise 16 bits to 32, never lower a 32-bit choice.
    if (!halfHoldsEveryValue(out))
        film_options.float_samples = 1;
    EXREncoder::saveImage4f(out, alpha, tempPath(), film_options);
    moveIntoPlace();
}

void SavePngTask::save()
{
    UInt8Buffer* ub = info->uint8_buffer;
    // With a null buffer this call always throws, so the lock below is reached only with a real
    // buffer. The size is checked again further down, because the bitmap may be read only with the
    // buffer's mutex held.
    if (ub == nullptr)
        requireImage(ub, "PNG");
    Lock lock(ub->mutex);
    double N;
    uint32_t threads;
    {
        // Renderers add to the total meanwhile. No pass holds a film lock while it waits for
        // the 8-bit buffer, so taking this one here cannot deadlock.
        MasterBuffer& film = *info->render_buffer->getFilm();
        ::Lock count_lock(film.sampleCountMutex);
        N = film.getFullSampleTotal();
        threads = film.render_threads;
    }
    RendererSettings settings = engineSettings(*info);
    // The scene's settings know the thread count it asked for, the film the one that ran.
    if (threads > 0)
        settings.num_threads = static_cast<int32_t>(threads);
    const Bitmap& bitmap = *ub->bitmap;
    requireImage(ub, "PNG");

    // Metadata, encoding and the move all run inside the wrapper, so their failures gain a
    // "Warning: " that comes after the task's own prefix: "WARNING: Failed to save PNG: Warning:
    // ...". The size check above stays outside and keeps its plain text.
    rewrapEncoderFailures(
        [&]()
        {
            const double render_time = info->getRenderTime();
            const std::map<std::string, std::string> metadata =
                VestraDriver::makeToneMappedPngMetadata(info->scene_path.toStdString(), settings,
                                                        N, render_time, bitmap.width(),
                                                        bitmap.height());
            PNGEncoder::write(bitmap, metadata, tempPath());
            moveIntoPlace();
        });
}

void SaveJpegTask::save()
{
    UInt8Buffer* ub = info->uint8_buffer;
    // Throws for a null buffer before its mutex is used; the size check follows under the lock.
    if (ub == nullptr)
        requireImage(ub, "Jpeg");
    Lock lock(ub->mutex);
    const RendererSettings settings = engineSettings(*info);
    (void)settings;
    const int quality = this->settings.jpeg_image_quality;
    const Bitmap& bitmap = *ub->bitmap;
    requireImage(ub, "Jpeg");

    rewrapEncoderFailures(
        [&]()
        {
            const uint32_t w = uint32_t(bitmap.width()), h = uint32_t(bitmap.height());
            const size_t bpp = bitmap.getBytesPP();
            // Always three channels, as the image is flattened over the checkerboard and has no
            // alpha left to store.
            RefPtr<ImageMapUInt8> image(new ImageMapUInt8(w, h, 3));
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x)
                {
                    const unsigned char* src = bitmap.getPixel(x, y);
                    unsigned char* dst = image->getPixel(x, y);
                    // Transparency shows as 8 x 8 squares of light and dark grey, light at
                    // the origin.
                    const float a = bpp >= 4 ? float(src[3]) * (1.0f / 255.0f) : 1.0f;
                    // Bit 3 of x ^ y picks the square: (8, 0) gives 8 and so the dark 100, (8, 8)
                    // gives 0 and the light 150.
                    const float g = ((x ^ y) & 8) == 0 ? 150.0f : 100.0f;
                    for (int c = 0; c < 3; ++c)
                    {
                        // Bitmaps with fewer than three channels repeat their first one in red,
                        // green and blue.
                        const float value = float(src[bpp >= 3 ? c : 0]);
                        // The weights add up to 1, so the result stays within a byte. A value of
                        // 200 with alpha 128 over light grey gives 100.4 + 74.7 = 175.1, cut to
                        // 175.
                        dst[c] = (unsigned char)int(value * a + (1.0f - a) * g);
                    }
                }
            JPEGEncoder::write(image, tempPath(), quality);
            moveIntoPlace();
        });
}

void SaveTiffTask::save()
{
    UInt8Buffer* ub = info->uint8_buffer;
    if (ub == nullptr)
        requireImage(ub, "TIFF");
    Lock lock(ub->mutex);
    const Bitmap& bitmap = *ub->bitmap;
    requireImage(ub, "TIFF");
    const uint32_t bpp = uint32_t(bitmap.getBytesPP());
    ImageMapUInt8 image(uint32_t(bitmap.width()), uint32_t(bitmap.height()), bpp);
    // One block copy is enough because the target was made with the bitmap's own width, height and
    // bytes per pixel; an alpha channel is carried along with the rest.
    std::memcpy(image.getData(), bitmap.getData(), image.getDataSize());
    // Not wrapped as in the PNG and JPEG saves, so an encoder failure reaches run() with its own
    // text and gets only the task's prefix.
    TIFFEncoder::write(image, tempPath());
    moveIntoPlace();
}

// The single worker is what protects film_copy and layer_sum: saves reuse them without a lock, and
// with a second worker two saves could write them at once.
ImageSaverDLLAPI::ImageSaverDLLAPI()
    : ImageSaverDLLAPIInterface(&destroyLibraryObject),
      taskManager(new TaskManager("ImageSaverDLLAPI", 1)), info(new SaveImageInfo())
{
}

// Members are destroyed in reverse order of declaration, which would free info before taskManager.
// The explicit reset ends the worker while info still exists.
ImageSaverDLLAPI::~ImageSaverDLLAPI()
{
    // The queued saves still use the info.
    taskManager.reset();
}

// Has to run before the first save is requested, since the tasks work through the pointers stored
// here. They are not owned, and must stay valid until the queued saves are done.
void ImageSaverDLLAPI::initialise(const String& resources_dir, const String& appdata_dir,
                                  const String& scene_path, RenderBuffer* render_buffer,
                                  UInt8Buffer* uint8_buffer, FloatBuffer* float_buffer,
                                  SceneNode* render_settings)
{
    resourcesDir = resources_dir;
    appdataDir = appdata_dir;
    info->render_buffer = render_buffer;
    info->uint8_buffer = uint8_buffer;
    info->float_buffer = float_buffer;
    info->render_settings = render_settings;
    info->scene_path = scene_path;
    try
    {
        // If loading throws, the assignment does not happen and settings keeps what it held, which
        // on a first call is the defaults.
        settings = AppSettings::load(resources_dir.toStdString(), appdata_dir.toStdString());
    }
    catch (const ::Vestra::Exception& e)
    {
        consolePrint("Warning: failed to load settings, saving with the defaults: " + e.what());
    }
    catch (const VestraException& e)
    {
        consolePrint("Warning: failed to load settings, saving with the defaults: " + e.what());
    }
}

// Blocks the caller until all queued saves have finished. After it returns no save queued earlier
// uses the old buffer, so the host can release it.
void ImageSaverDLLAPI::setFloatBuffer(FloatBuffer* float_buffer)
{
    // Read by the queued saves without a lock.
    taskManager->waitForTasksToComplete();
    info->float_buffer = float_buffer;
}

void ImageSaverDLLAPI::request(SaveTask* task)
{
    // Takes a reference at once, so the task is freed if something below throws.
    RefPtr<Task> held(task);
    {
        ::Lock lock(info->mutex);
        // Cleared before the task is queued: done afterwards, it could wipe out the failure of a
        // save that had already run. The list of failures is left as it is, and an earlier save
        // still in the queue can set the text again.
        info->error_text = String();
    }
    taskManager->addTask(held);
}

void ImageSaverDLLAPI::saveVri(const String& path, const String& scene_data)
{
    // The task gets its own copy of the settings, so a later reloadSettings affects only later
    // requests.
    request(new SaveVriTask(info.get(), path.toStdString(), scene_data.toStdString(), settings));
}

void ImageSaverDLLAPI::saveToneMappedEXR(const String& path)
{
    request(new SaveToneMappedEXRTask(info.get(), path.toStdString(), settings));
}

void ImageSaverDLLAPI::saveUnToneMappedEXR(const String& path)
{
    request(new SaveUnToneMappedEXRTask(info.get(), path.toStdString(), settings));
}

void ImageSaverDLLAPI::savePng(const String& path)
{
    request(new SavePngTask(info.get(), path.toStdString(), settings));
}

void ImageSaverDLLAPI::saveJpeg(const String& path)
{
    request(new SaveJpegTask(info.get(), path.toStdString(), settings));
}

void ImageSaverDLLAPI::saveTiff(const String& path)
{
    request(new SaveTiffTask(info.get(), path.toStdString(), settings));
}

void ImageSaverDLLAPI::setRenderTime(double seconds)
{
    // Read by the saves on the worker.
    ::Lock lock(info->mutex);
    // Saves read this when they run and not when they are requested, so a new value also reaches
    // those still waiting in the queue.
    info->render_time = seconds;
}

bool ImageSaverDLLAPI::isSavingDone()
{
    // A failed save counts as complete too, so true says nothing about success; the error text or
    // the failure list tells that.
    return taskManager->areAllTasksComplete();
}

void ImageSaverDLLAPI::reloadSettings()
{
    try
    {
        // Failure is reported to the caller here, in the host's exception type, where initialise
        // only prints a warning. The previous settings stay in force.
        settings = AppSettings::load(resourcesDir.toStdString(), appdataDir.toStdString());
    }
    catch (const ::Vestra::Exception& e)
    {
        throw VestraException(e.what());
    }
}

const String& ImageSaverDLLAPI::getErrorText()
{
    ::Lock lock(info->mutex);
    // The worker may change error_text once the mutex is released, so the reference handed out is
    // to a separate copy. The next call overwrites that copy.
    errorCopy = info->error_text;
    return errorCopy;
}

void ImageSaverDLLAPI::takeSaveFailures(Vector<String>& failures_out)
{
    std::vector<std::string> taken;
    {
        ::Lock lock(info->mutex);
        // The swap empties the shared list in one short step under the lock, so each failure is
        // delivered once and the string conversion does not hold up the worker. The results are
        // appended to what failures_out already contains.
        taken.swap(info->failures);
    }
    for (const std::string& f : taken)
        failures_out.push_back(String(f));
}

} // namespace Vestra
