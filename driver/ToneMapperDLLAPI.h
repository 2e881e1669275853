#pragma once

#include "api/host/Mutex.h"
#include "api/host/Reference.h"
#include "api/host/String.h"
#include "foundation/PrintOutput.h"
#include "foundation/RefPtr.h"
#include "foundation/Task.h"
#include "graphics/Bitmap.h"
#include "graphics/Colour3f.h"
#include "graphics/Image4f.h"
#include "host/LibraryObjects.h"
#include "renderer/film/ImagingPipeline.h"
#include "renderer/film/RendererSettings.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class PostProDiffraction;
class TaskManager;

namespace Vestra
{

class ApertureShape;
class ToneMapperDLLAPI;

// What the tone mapper's worker thread works on; owned by the ToneMapperDLLAPI and read by its
// tasks, one at a time.
class ToneMapperState
{
public:
    ToneMapperState();
    ~ToneMapperState();
    ToneMapperState(const ToneMapperState&) = delete;
    ToneMapperState& operator=(const ToneMapperState&) = delete;

    Image4f image; // linear RGBA of the latest pass, at the preview resolution
    RendererSettings settings;
    std::vector<Colour3f> layer_weights;
    RenderBuffer* render_buffer;
    UInt8Buffer* uint8_buffer;
    FloatBuffer* float_buffer;
    RefPtr<PostProDiffraction> diffraction;
    std::unique_ptr<TaskManager> subtask_manager; // "tone_map_task_manager"
    ImagingPipeline::RunPipelineScratchState pipeline_scratch;
    ImagingPipeline::ToNonLinearSpaceScratchState display_scratch;
    std::vector<float> filter_weights;
    ToneMapperDLLAPI* owner;
    Bitmap preview_bitmap;

    // Called by each live pass before it takes the film's locks; empty normally. Lets a test
    // hold a pass while it queues more work.
    std::function<void()> pass_hook;
    // Updates and passes that have run to their end.
    std::atomic<int> num_updates_run;
    std::atomic<int> num_passes_run;
};

// A task of the tone mapper's worker that an update may cancel while it is still waiting.
class ToneMapperQueuedTask : public Task
{
public:
    explicit ToneMapperQueuedTask(ToneMapperState* state_) : state(state_), live(true) {}

    void run(size_t thread_index) override;
    virtual void runLive() = 0;

    ToneMapperState* state;
    std::atomic<bool> live;
};

// Installs new settings (and the diffraction set-up) in the state.
class UpdateTask : public ToneMapperQueuedTask
{
public:
    explicit UpdateTask(ToneMapperState* state_);
    ~UpdateTask() override;

    void runLive() override;

    RendererSettings settings;
    std::string obstacle_map_path;
    Reference<ApertureShape> aperture_shape;
    double aperture_radius;
    double sensor_width;
    double lens_sensor_dist;
    String resources_dir;
    String appdata_dir;
    String cache_dir;
    bool write_aperture_preview;
    int32_t image_width;
    int32_t image_height;
    int32_t super_sample_factor;
    int32_t margin;
    PrintOutput* print_output;
    bool post_process_diffraction;
};

// One tone-mapping pass of the film into the output buffers. Not ImagingPipeline's task of the
// same simple name.
class ToneMapTask : public ToneMapperQueuedTask
{
public:
    explicit ToneMapTask(ToneMapperState* state_) : ToneMapperQueuedTask(state_) {}

    void runLive() override;
};

// The library side of Vestra::ToneMapper, made by the name "ToneMapperDLLAPI".
class ToneMapperDLLAPI : public ToneMapperDLLAPIInterface
{
public:
    ToneMapperDLLAPI();
    // Runs what is queued, then joins the worker.
    ~ToneMapperDLLAPI() override;

    void initialise(const String& resources_dir, const String& appdata_dir,
                    const Reference<RenderBuffer>& render_buffer,
                    const Reference<UInt8Buffer>& uint8_buffer,
                    const Reference<FloatBuffer>& float_buffer, String& error_out) override;
    void update(const SceneNodeRef& tonemapping, const SceneNodeRef& render_settings,
                const SceneNodeRef& camera, String& error_out) override;
    void setFloatBuffer(const Reference<FloatBuffer>& float_buffer) override;
    void startToneMapping() override;
    bool isToneMappingDone() override;
    void toneMapAndWait() override;
    bool takeImageUpdated() override;

    ToneMapperState& getState() { return *state; }
    const String& getCacheDir() const { return cacheDir; }

    // For the passes: marks the image updated.
    void setImageUpdated();
    // For the tasks as they start: whether the task is still live. From then on an update
    // cannot cancel it.
    bool startQueuedTask(ToneMapperQueuedTask* task);

private:
    // Queues the task where an update can still cancel it.
    void queue(const RefPtr<ToneMapperQueuedTask>& task);

    String resourcesDir;
    String appdataDir;
    String cacheDir;
    std::unique_ptr<TaskManager> taskManager; // "ToneMapperDLLAPI", one worker
    std::unique_ptr<ToneMapperState> state;
    StandardPrintOutput printOutput;
    bool configured;
    Mutex mutex; // guards imageUpdated
    bool imageUpdated;
    Reference<RenderBuffer> renderBuffer;
    Reference<UInt8Buffer> uint8Buffer;
    Reference<FloatBuffer> floatBuffer;

    // The queued tasks that have not started yet, so an update can cancel them.
    std::mutex waitingMutex;
    std::vector<RefPtr<ToneMapperQueuedTask>> waiting;
};

} // namespace Vestra
