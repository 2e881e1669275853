/*
 * Tone-maps a film that may still be rendering into caller-supplied 8-bit and float buffers, on a
 * background thread. Settings changes and passes are both tasks in one queue with a single worker:
 * update() queues an UpdateTask that installs new settings in the shared ToneMapperState, and each
 * ToneMapTask runs the imaging pipeline with whatever the state then holds. The single worker is
 * what lets tasks use the state without a lock. A pass ends by raising a flag that
 * takeImageUpdated() reads and clears. The order of calls is initialise(), a successful update(),
 * then passes.
 */
#include "driver/ToneMapperDLLAPI.h"

#include "api/host/Lock.h"
#include "api/host/VestraException.h"
#include "api/scene/ApertureShape.h"
#include "api/scene/SceneNodeCamera.h"
#include "api/scene/SceneNodeRenderSettings.h"
#include "api/scene/SceneNodeTonemapping.h"
#include "driver/AppSettings.h"
#include "driver/LibraryEntryPoints.h"
#include "foundation/ConsolePrint.h"
#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "foundation/Lock.h"
#include "foundation/TaskManager.h"
#include "graphics/FilterFunction.h"
#include "host/FloatBuffer.h"
#include "host/RenderBuffer.h"
#include "host/UInt8Buffer.h"
#include "renderer/film/MasterBuffer.h"
#include "renderer/film/PostProDiffraction.h"
#include "renderer/film/RenderSettingFactories.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace Vestra
{

namespace
{

// Film-sized scratch may not fit; a pass that fails leaves the outputs as they were.
void reportPassFailure(const std::string& message)
{
    consolePrint("ToneMapperDLLAPI: tone mapping failed: " + message);
}

void reportDiffractionFailure(PrintOutput& print_output, const std::string& message)
{
    const std::string text = "ToneMapperDLLAPI: aperture diffraction set-up failed: " + message;
    consolePrint(text);
    print_output.print(text);
}

// Negative values (which the tone mappers do not make) pass unchanged rather than become NaN.
float displayPower(float x)
{
    // Leaves 0 and 1 fixed and darkens what lies between: 0.5 becomes about 0.467.
    return x > 0 ? std::pow(x, 1.1f) : x;
}

} // namespace

// The subtask manager is separate from the one-thread queue that runs the tasks. Subtasks put on
// that queue would sit behind the very pass that needs their results.
ToneMapperState::ToneMapperState()
    : render_buffer(nullptr), uint8_buffer(nullptr), float_buffer(nullptr),
      subtask_manager(new TaskManager("tone_map_task_manager", size_t(-1))), owner(nullptr),
      num_updates_run(0), num_passes_run(0)
{
}

ToneMapperState::~ToneMapperState() {}

void ToneMapperQueuedTask::run(size_t)
{
    // A task that a newer update has replaced still reaches the worker, but ends here without
    // touching the state.
    if (!state->owner->startQueuedTask(this))
        return;
    // Nothing above this frame on the worker thread belongs to the caller, so failures are
    // reported as text instead of travelling on. A pass that throws does not reach
    // setImageUpdated().
    try
    {
        runLive();
    }
    catch (const ::Vestra::Exception& e)
    {
        reportPassFailure(e.what());
    }
    catch (const VestraException& e)
    {
        reportPassFailure(e.what());
    }
    catch (const std::bad_alloc&)
    {
        reportPassFailure("out of memory");
    }
}

// print_output starts as null, and runLive() dereferences it when diffraction is on, so whoever
// creates the task must set it before queueing.
UpdateTask::UpdateTask(ToneMapperState* state_)
    : ToneMapperQueuedTask(state_), aperture_radius(0), sensor_width(0), lens_sensor_dist(0),
      write_aperture_preview(false), image_width(0), image_height(0), super_sample_factor(1),
      margin(0), print_output(nullptr), post_process_diffraction(false)
{
}

UpdateTask::~UpdateTask() {}

void UpdateTask::runLive()
{
    // Runs on the queue's worker, so the settings change between two passes and not during one.
    state->settings = settings;
    if (post_process_diffraction)
    {
        // An obstacle map is found relative to the resources, as for the render's own aperture.
        // A set-up that fails leaves a diffraction without a kernel, which passes the image
        // through unchanged; the passes go on.
        state->diffraction = new PostProDiffraction();
        try
        {
            state->diffraction->prepare(obstacle_map_path, aperture_shape.getPointer(),
                                        resources_dir.toStdString(), cache_dir.toStdString(),
                                        aperture_radius, sensor_width, lens_sensor_dist,
                                        write_aperture_preview, image_width, image_height,
                                        super_sample_factor, margin, *print_output,
                                        *state->subtask_manager);
        }
        catch (const ::Vestra::Exception& e)
        {
            reportDiffractionFailure(*print_output, e.what());
        }
        catch (const VestraException& e)
        {
            reportDiffractionFailure(*print_output, e.what());
        }
        catch (const std::bad_alloc&)
        {
            reportDiffractionFailure(*print_output, "out of memory");
        }
    }
    // Counts updates whose diffraction set-up failed as well, since those failures are handled
    // above.
    ++state->num_updates_run;
}

void ToneMapTask::runLive()
{
    // The hook runs before the film's locks are taken, so it may block without holding up the
    // render.
    if (state->pass_hook)
        state->pass_hook();

    MasterBuffer& film = *state->render_buffer->getFilm();
    const RendererSettings& settings = state->settings;
    bool nonlinear = false;
    // Both film locks are held until the pipeline has run, because layers refers to the film's own
    // buffers. Code that takes both must do so in this order, image first, or two threads could
    // block each other. The sizes are declared outside the block since the output steps need them
    // after the locks are released.
    uint32_t W, H, D;
    {
        ::Lock image_lock(film.imageMutex);
        ::Lock count_lock(film.sampleCountMutex);

        W = film.getFinalWidth();
        H = film.getFinalHeight();
        // At least 1, because it divides the block size below.
        const uint32_t S = std::max<uint32_t>(1, film.getSupersampleFactor());
        const uint32_t M = film.getMargin();
        // The accumulated images have the block size of the pass merged last, which the next
        // pass's may already have replaced.
        const uint32_t B = film.lastPassScale != 0 ? film.lastPassScale : film.getPreviewScale();
        // D is the block size in output pixels. With B = 8 and S = 2 it is 4, and a width of 1001
        // gives (1001 + 3) / 4 = 251 columns, the last one partly filled. When B is smaller than
        // S, B / S is 0 and the maximum raises it to 1.
        D = B <= 1 ? 1 : std::max<uint32_t>(1, B / S);
        state->image.resizeNoCopy((W + D - 1) / D, (H + D - 1) / D);

        const LayerBuffers& layers = film.getLayerBuffers();
        const double P = layers.layers.empty() ? 0.0
                                               : double(layers.layers[0].image.width()) *
                                                     double(layers.layers[0].image.height());
        // Full-frame and region samples are summed separately, so each has a scale from its own
        // total. A total of 0 gives a scale of 0 instead of a division by zero.
        const double full_total = film.getFullSampleTotal();
        const double region_total = film.getRegionSampleTotal();
        const float image_scale = full_total != 0 ? float(P / full_total) : 0.0f;
        const float region_scale = region_total != 0 ? float(P / region_total) : 0.0f;

        buildDownsampleFilterKernel(*settings.downsize_filter, settings.super_sample_factor,
                                    state->filter_weights);

        // Rebuilt from the settings on each pass, so new gains take effect with the first pass
        // after an update.
        const size_t num_weights = std::max(layers.layers.size(), layers.region_layers.size());
        state->layer_weights.resize(num_weights);
        for (size_t i = 0; i < num_weights; ++i)
        {
            if (i < settings.layer_gains.size())
            {
                const double* g = settings.layer_gains[i].gain;
                state->layer_weights[i] = Colour3f(float(g[0]), float(g[1]), float(g[2]));
            }
            else
                state->layer_weights[i] = Colour3f(1, 1, 1);
        }

        ImagingPipeline::runPipeline(state->pipeline_scratch, layers, film.getRenderRegions(),
                                     state->layer_weights, settings, state->filter_weights,
                                     image_scale, region_scale, state->diffraction.getPointer(),
                                     state->image, nonlinear, true, int(M),
                                     *state->subtask_manager, int(B));
    }

    // From here on only the state's own image is read, so the render can go on merging while the
    // outputs are written.
    Image4f& image = state->image;
    if (FloatBuffer* fb = state->float_buffer)
    {
        Lock lock(fb->mutex);
        // A buffer of another shape is skipped without a message. A preview pass is such a case:
        // with D = 4 the image is a quarter as wide as the film, so a full-size float buffer keeps
        // its former contents.
        if (fb->getWidth() == image.width() && fb->getHeight() == image.height() &&
            fb->getNumChannels() == 4)
        {
            const size_t n = image.width() * image.height();
            float* dst = fb->getData();
            if (nonlinear)
            {
                // Colour only: alpha is coverage, not a display value.
                for (size_t i = 0; i < n; ++i)
                {
                    const Vec4f& p = image.getPixel(i);
                    dst[4 * i + 0] = displayPower(p[0]);
                    dst[4 * i + 1] = displayPower(p[1]);
                    dst[4 * i + 2] = displayPower(p[2]);
                    dst[4 * i + 3] = p[3];
                }
            }
            else
                std::memcpy(dst, image.getData(), n * 4 * sizeof(float));
        }
    }

    if (UInt8Buffer* ub = state->uint8_buffer)
    {
        // At full size the conversion writes straight into the caller's bitmap under its lock. A
        // preview is converted in private scratch first, so the lock covers just the enlargement.
        if (image.width() == W && image.height() == H)
        {
            Lock lock(ub->mutex);
            ImagingPipeline::toNonLinearSpace(*state->subtask_manager, state->display_scratch,
                                              settings, image, nonlinear, ub->bitmap.get());
        }
        else
        {
            ImagingPipeline::toNonLinearSpace(*state->subtask_manager, state->display_scratch,
                                              settings, image, nonlinear, &state->preview_bitmap);
            Lock lock(ub->mutex);
            Bitmap& out = *ub->bitmap;
            out.resizeNoCopy(W, H, 4);
            const Bitmap& preview = state->preview_bitmap;
            // Each preview pixel covers a D x D block; D need not be a power of two.
            for (uint32_t y = 0; y < H; ++y)
            {
                const unsigned char* src_row = preview.getPixel(0, y / D);
                unsigned char* dst = out.getPixel(0, y);
                for (uint32_t x = 0; x < W; ++x)
                    std::memcpy(dst + 4 * size_t(x), src_row + 4 * size_t(x / D), 4);
            }
        }
    }

    ++state->num_passes_run;
    // Raised last, once the output steps are over, so a caller who sees the flag finds this pass's
    // result in the buffers.
    state->owner->setImageUpdated();
}

// The queue gets exactly one thread: tasks run one at a time and in the order queued, so a pass
// sees the settings of the update queued before it.
ToneMapperDLLAPI::ToneMapperDLLAPI()
    : ToneMapperDLLAPIInterface(&destroyLibraryObject),
      taskManager(new TaskManager("ToneMapperDLLAPI", 1)), state(new ToneMapperState()),
      configured(false), imageUpdated(false)
{
    state->owner = this;
}

ToneMapperDLLAPI::~ToneMapperDLLAPI()
{
    // The worker finishes what is queued while the state and buffers are still there.
    taskManager.reset();
}

void ToneMapperDLLAPI::initialise(const String& resources_dir, const String& appdata_dir,
                                  const Reference<RenderBuffer>& render_buffer,
                                  const Reference<UInt8Buffer>& uint8_buffer,
                                  const Reference<FloatBuffer>& float_buffer, String& error_out)
{
    // To be called while no task is queued or running, since it replaces pointers that passes read
    // and does not wait for them.
    renderBuffer = render_buffer;
    uint8Buffer = uint8_buffer;
    floatBuffer = float_buffer;
    error_out = String();
    {
        Lock lock(mutex);
        imageUpdated = false;
    }
    resourcesDir = resources_dir;
    appdataDir = appdata_dir;

    // The state borrows raw pointers; the references kept in the members above are what keep the
    // buffers alive.
    state->render_buffer = renderBuffer.getPointer();
    state->uint8_buffer = uint8Buffer.getPointer();
    state->float_buffer = floatBuffer.getPointer();
    state->owner = this;

    cacheDir = FileUtils::join(appdata_dir.toStdString(), "cache");
    // Without readable settings the default cache directory serves.
    try
    {
        // A failure is not reported through error_out, because the settings supply nothing but the
        // cache directory here.
        const AppSettings settings =
            AppSettings::load(resources_dir.toStdString(), appdata_dir.toStdString());
        cacheDir = settings.getCacheDirectory(appdata_dir.toStdString());
    }
    catch (const ::Vestra::Exception&)
    {
    }
    catch (const VestraException&)
    {
    }
}

void ToneMapperDLLAPI::update(const SceneNodeRef& tonemapping, const SceneNodeRef& render_settings,
                              const SceneNodeRef& camera, String& error_out)
{
    // dynamic_cast gives null both for an empty reference and for a node of another type, so one
    // test below covers the two cases.
    const SceneNodeCamera* camera_node = dynamic_cast<const SceneNodeCamera*>(camera.getPointer());
    const SceneNodeRenderSettings* settings_node =
        dynamic_cast<const SceneNodeRenderSettings*>(render_settings.getPointer());
    const SceneNodeTonemapping* tonemapping_node =
        dynamic_cast<const SceneNodeTonemapping*>(tonemapping.getPointer());
    if (camera_node == nullptr)
    {
        error_out = "ToneMapperDLLAPI: Camera node is invalid.";
        return;
    }
    if (settings_node == nullptr)
    {
        error_out = "ToneMapperDLLAPI: Rendersettings node is invalid.";
        return;
    }
    if (tonemapping_node == nullptr)
    {
        error_out = "ToneMapperDLLAPI: Tonemapping node is invalid.";
        return;
    }
    if (renderBuffer.isNull())
    {
        error_out = "ToneMapperDLLAPI: no render buffer.";
        return;
    }
    error_out = String();

    try
    {
        // The task is completed on the caller's thread before anything waiting is dropped. If
        // building the settings throws, error_out is set and the earlier settings and queued
        // passes stay in force.
        RefPtr<UpdateTask> task(new UpdateTask(state.get()));
        task->settings = makeRendererSettings(settings_node, printOutput);
        makeToneMapper(tonemapping_node, task->settings, resourcesDir.toStdString());
        task->post_process_diffraction = settings_node->aperture_diffraction.value &&
                                         settings_node->post_process_diffraction.value;
        task->obstacle_map_path = camera_node->obstacle_map_path.toStdString();
        // Cloned because the worker reads the shape later, when the caller may already have
        // changed the node.
        if (camera_node->aperture_shape.nonNull())
            task->aperture_shape = camera_node->aperture_shape->clone();
        task->aperture_radius = camera_node->aperture_radius;
        task->sensor_width = camera_node->sensor_width;
        task->lens_sensor_dist = camera_node->lens_sensor_dist;
        task->resources_dir = resourcesDir;
        task->appdata_dir = appdataDir;
        task->cache_dir = cacheDir;
        task->write_aperture_preview = settings_node->write_aperture_preview.value;
        const MasterBuffer& film = *renderBuffer->getFilm();
        task->image_width = int32_t(film.getFinalWidth());
        task->image_height = int32_t(film.getFinalHeight());
        task->super_sample_factor = int32_t(film.getSupersampleFactor());
        task->margin = int32_t(film.getMargin());
        task->print_output = &printOutput;

        {
            // Tasks still waiting would work with settings that are about to be replaced, so they
            // are marked dead, earlier updates included. A task that has already started is no
            // longer in the list and runs to its end.
            std::lock_guard<std::mutex> lock(waitingMutex);
            for (const RefPtr<ToneMapperQueuedTask>& t : waiting)
                t->live = false;
            waiting.clear();
        }
        // Called after the block has released waitingMutex, because queue() locks the same
        // non-recursive mutex.
        queue(task);
        configured = true;
    }
    catch (const ::Vestra::Exception& e)
    {
        error_out = e.what();
    }
    catch (const VestraException& e)
    {
        error_out = e.what();
    }
}

void ToneMapperDLLAPI::setFloatBuffer(const Reference<FloatBuffer>& float_buffer)
{
    // The pointer is read by the passes without a lock.
    taskManager->waitForTasksToComplete();
    floatBuffer = float_buffer;
    state->float_buffer = floatBuffer.getPointer();
}

void ToneMapperDLLAPI::startToneMapping()
{
    // Before the first successful update the state has no downsize filter, which a pass
    // dereferences.
    if (!configured)
        return;
    queue(RefPtr<ToneMapperQueuedTask>(new ToneMapTask(state.get())));
}

bool ToneMapperDLLAPI::isToneMappingDone()
{
    // Updates count too, so this can be false right after update() with no pass requested.
    return taskManager->areAllTasksComplete();
}

void ToneMapperDLLAPI::toneMapAndWait()
{
    if (!configured)
        return;
    queue(RefPtr<ToneMapperQueuedTask>(new ToneMapTask(state.get())));
    // Waits for the whole queue, so earlier updates and passes are finished as well.
    taskManager->waitForTasksToComplete();
}

bool ToneMapperDLLAPI::takeImageUpdated()
{
    // Reading and clearing under one lock means a pass that finishes in between is not lost.
    // Several passes between two calls yield a single true.
    Lock lock(mutex);
    const bool updated = imageUpdated;
    imageUpdated = false;
    return updated;
}

void ToneMapperDLLAPI::setImageUpdated()
{
    Lock lock(mutex);
    imageUpdated = true;
}

bool ToneMapperDLLAPI::startQueuedTask(ToneMapperQueuedTask* task)
{
    // One lock covers both the removal and the reading of live, so update() either drops this task
    // before it starts or no longer finds it. A dropped task is not in the list any more; the loop
    // then finds nothing and live is false.
    std::lock_guard<std::mutex> lock(waitingMutex);
    for (size_t i = 0; i < waiting.size(); ++i)
        if (waiting[i].getPointer() == task)
        {
            waiting.erase(waiting.begin() + std::ptrdiff_t(i));
            break;
        }
    return task->live;
}

void ToneMapperDLLAPI::queue(const RefPtr<ToneMapperQueuedTask>& task)
{
    {
        // Listed before it is handed to the worker. In the other order the worker could start the
        // task first, find no entry to remove, and leave a finished task in the list.
        std::lock_guard<std::mutex> lock(waitingMutex);
        waiting.push_back(task);
    }
    taskManager->addTask(RefPtr<Task>(task.getPointer()));
}

} // namespace Vestra
