#pragma once

#include "renderer/film/RendererSettings.h"
#include "renderer/base/ThreadContextList.h"
#include "foundation/ArgumentParser.h"
#include "foundation/Mutex.h"
#include "foundation/PrintOutput.h"
#include "foundation/RefCounted.h"
#include "foundation/RefPtr.h"
#include "foundation/TaskManager.h"
#include "foundation/Vec4f.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class Bitmap;
class DataManagers;
class Camera;
class MasterBuffer;
class Object;
class RenderControlMessage;
class SetPriorityMessage;
class ShouldCancelCallback;
class TextDrawer;
class ThreadContext;
class ThreadMessage;
class ThreadMessageSink;
class TraceRayMessage;
class TraceRayThroughPixelMessage;
class World;

namespace Vestra
{
class RenderBuffer;
class SceneLoader;
struct SceneLoadContext;
class SceneNode;
class SceneNodeBackgroundSettings;
class SceneNodeCamera;
class SceneNodeMaterial;
class SceneNodeMedium;
class SceneNodeModel;
class SceneNodeRenderSettings;
class SceneNodeRoot;
class SceneNodeTonemapping;
} // namespace Vestra

// A failure of the render driver, with one message.
class VestraDriverExcep
{
public:
    explicit VestraDriverExcep(std::string message) : message_(std::move(message)) {}
    const std::string& what() const { return message_; }

private:
    std::string message_;
};

// What one pick found. The values are those of a miss until a hit fills them.
struct PickResult
{
    double distance = 1000000.0;
    double hit_position[3] = {0.0, 0.0, 0.0};
    int32_t material_uid = -1;
    int32_t object_uid = -1;
    uint32_t primitive_index = 0;
    uint32_t material_index = 0;
};

// The engine object that turns one scene into a running render: it owns the render world, the
// scene loader, the driver's copy of the render settings, a task manager for the build work and
// the render timers. Its owner (the local render driver or a network slave) creates one per
// scene, runs initialise, loadSceneGraph and buildScene on one thread, then starts its own render
// threads over the world and the host's film.
//
// Every line the driver, its loader and its world build print leaves as a LogMessage through the
// message sink, whole, whichever thread prints it.
class VestraDriver : public PrintOutput, public RefCounted
{
public:
    // Seconds on the clock the driver's timers read.
    typedef double (*ClockFunction)();

    // The render buffer and the sink must outlive the driver. data_managers are the host data
    // manager's caches. Throws VestraDriverExcep when the scene loader cannot be made.
    VestraDriver(const std::string& resources_dir, const std::string& app_data_dir,
                 const std::string& scene_file_path, const std::string& cache_dir,
                 Vestra::RenderBuffer& render_buffer, const RefPtr<DataManagers>& data_managers,
                 ThreadMessageSink& sink);
    // The same for a driver that may have no film (render_buffer null): it serves the one-shot
    // commands, and refuses to build a scene.
    VestraDriver(const std::string& resources_dir, const std::string& app_data_dir,
                 const std::string& scene_file_path, const std::string& cache_dir,
                 Vestra::RenderBuffer* render_buffer, const RefPtr<DataManagers>& data_managers,
                 ThreadMessageSink& sink);
    ~VestraDriver() override;

    VestraDriver(const VestraDriver&) = delete;
    VestraDriver& operator=(const VestraDriver&) = delete;

    // ---- Output ----

    void print(const std::string& text) override;
    void printStr(const std::string& text) override;

    // Creates the cache directory, then "tree_cache", "client_network_cache",
    // "server_network_cache" and "app_diffr_cache" below it. The first failure stops the
    // sequence and is printed as "Warning: " + message through the driver when one is given.
    static void createCacheDirectories(const std::string& cache_dir, VestraDriver* driver);

    bool isSceneBuilt() const { return scene_built; }
    bool hasFilm() const { return film != nullptr; }

    // Replaces the clock of the render, report and comparison timers (the wall clock by default;
    // null restores it) and restarts all three.
    void setClock(ClockFunction clock);

    // Whether checkHaltConditions prints the total render time every 10 s. The console program
    // wants it; a program with its own display switches it off. Process-wide, on by default.
    static void setPeriodicReport(bool enabled);

    // ---- Images ----

    // Writes an already tone-mapped 8-bit image as a PNG whose text chunks record how it was
    // made: the product version, the scene path, the sample counts and rate, the render time
    // and the main render settings (16 keys, ordered by key; samples per pixel over the
    // image's own size). The file is written to output_path + "_temp" and then moved over
    // output_path, so a reader never sees a half-written file.
    //
    // Throws VestraDriverExcep "zero width or height when trying to save PNG." for an empty
    // image, before anything is printed. Other failures are printed as "Warning: " lines
    // through print_output and answered false, with no "_temp" file left behind and an earlier
    // file at output_path untouched; true once the file is in place.
    // The 16 text-chunk keys of a tone-mapped PNG and their values, shared by every writer of
    // such files. Numbers are in shortest round-trip form (integers in decimal, flags "0" or
    // "1"); a render time of 0 gives "Inf" or "NaN" samples per second.
    static std::map<std::string, std::string>
    makeToneMappedPngMetadata(const std::string& scene_path, const RendererSettings& settings,
                              double sample_count, double render_time, size_t image_width,
                              size_t image_height);
    static bool saveToneMappedPng(const Bitmap& image, const std::string& output_path,
                                  PrintOutput& print_output, const std::string& scene_path,
                                  const RendererSettings& settings, double sample_count,
                                  double render_time);

    // The convergence study of "--compare": the current film and the reference raw image go
    // through the same imaging pipeline; their RMSE is printed and added to the driver's
    // history against samples per pixel, and the history is written to
    // "RMSE_<dataset>_<scene file name>.txt" and plotted, with the data sets of the files in
    // "datasets", into "RMSE_plot_<scene file name>.png", all in the current directory.
    // Everything goes to the console; failures are printed as "ERROR: " lines, never thrown.
    // The film's mutexes are held only while the current film is read.
    void compareWithReference(const std::string& reference_path, const std::string& dataset_name);
    const std::vector<std::pair<float, float>>& getRMSEHistory() const { return rmse_history; }
    // How long the latest comparison held the film's mutexes, in seconds.
    double getComparisonLockSeconds() const { return comparison_lock_seconds; }

    // ---- Preparing a render ----

    // Serves the one-shot commands ("--pack", "--unpack", "--dumpmetadata", "--diff" without a
    // scene, the speed tests) and then answers their exit status, which the owner returns;
    // nothing is ended from here. Otherwise records the resume path and the scene path, creates
    // the world and answers nothing: a render follows. Throws VestraDriverExcep.
    std::optional<int> initialise(const ArgumentParser& args);

    // Turns the scene graph into the world's render objects and builds the camera. The out
    // argument receives the root's change counter. Loader and settings failures pass through;
    // a cancel throws VestraDriverExcep "Cancelled".
    void loadSceneGraph(Vestra::SceneNodeRoot& root, uint64_t& change_count_out,
                        ShouldCancelCallback* cancel);

    // Builds the world against the film, resumes, fixes the seed, reports the settings and
    // statistics, and marks the scene built. seed may be null. Throws VestraDriverExcep.
    void buildScene(const int32_t* seed, int32_t& seed_out, ShouldCancelCallback* cancel);

    // ---- The render poll ----

    // The periodic test of a running render: the time report, then the halt time (strict), then
    // the halt samples per pixel: reached once the film holds the sample target (the limit
    // times the image's pixels, rounded up), or once the render threads report their sample
    // budget used. The first limit reached prints its note, posts one HaltRequested and the
    // statistics; later polls stay quiet until restartRenderTimer. With "--ptest" a halt on
    // time also writes the samples per second to "sps.txt" in the current directory. Throws
    // VestraDriverExcep only when memory runs out.
    void checkHaltConditions();
    bool isHaltRequested() const { return halt_requested; }
    // Called on the thread of checkHaltConditions just before it posts a halt: a network master
    // ends its slaves' connections there (each sends its last frame), so that the film the host
    // saves at the halt holds every sample that reached it.
    void setBeforeHaltHook(std::function<void()> hook) { before_halt = std::move(hook); }
    // Seconds of render time left until the halt time has passed, or infinity when the poll
    // cannot halt on time any more (no halt time, a halt already requested, the timer paused).
    double secondsUntilHaltTime() const;

    // The samples the render threads are to render for the halt on samples per pixel: the
    // sample target less the film's samples (0 when it holds them already). None without that
    // limit, or when the target cannot be counted in 62 bits: the poll alone halts the render.
    std::optional<uint64_t> getSampleBudget() const;
    // The render threads have rendered the whole budget: the next poll halts.
    void noteSampleBudgetUsed() { sample_budget_used = true; }
    double getHaltTimeLimit() const { return halt_time_limit; }
    double getHaltSamplesPerPixelLimit() const { return halt_spp_limit; }

    // ---- Statistics and render time ----

    // Starts the render time again from 0, unpaused, and re-arms the halt tests.
    void restartRenderTimer();

    // "Done <k>k samples (<spp> samples per pixel) " and the samples-per-second line.
    void printRenderStats();
    // Resumed time, plus the ended running periods, plus the current one unless paused.
    double getTotalRenderTime() const;
    // Pause (0) and stop (1) bank the running period; resume (4) starts a new one.
    void updateRenderTime(const RenderControlMessage& msg);
    void handleSetPriority(const SetPriorityMessage& msg);

    // ---- Picking ----

    // Traces one ray through the built world, passing through pass-through surfaces; true with
    // the result filled on a hit. report_out, when given, receives the hit's description.
    bool traceRayForPick(const Vec4f& origin, const Vec4f& dir, PickResult& result_out,
                         std::string* report_out) const;
    // Each posts one TraceRayDoneMessage; nothing before the scene is built.
    void traceRayThroughPixel(const TraceRayThroughPixelMessage& msg);
    void traceRay(const TraceRayMessage& msg);

    // Drops the texture cache's entry for the path; failures are printed.
    void removeTexture(const std::string& path);

    // ---- Live updates (the owner's thread, while no render thread uses the world) ----

    // Bit of the update flags: a camera update rebuilt the camera's aperture.
    static constexpr int32_t kApertureRebuilt = 1;

    // Brings the world and the settings up to date with every node of the root's changed-node
    // set, under the root's mutex; the set and the nodes' dirty flags are left as they are.
    // With restart_timer the render timer starts again from now. Returns the update flags.
    // Throws VestraDriverExcep; the nodes before the failing one stay applied.
    int32_t applyChangedNodes(Vestra::SceneNodeRoot& root, bool restart_timer);
    // The node and every node of its graph that references it.
    void updateNodeAndDependents(Vestra::SceneNode* node, int32_t& update_flags);
    // The update of the node's kind; other kinds and null are ignored.
    void updateNode(Vestra::SceneNode* node, int32_t& update_flags);
    void updateCamera(Vestra::SceneNodeCamera* node, int32_t& update_flags);
    void updateRenderSettings(Vestra::SceneNodeRenderSettings* node, int32_t& update_flags);
    // The halt time and samples per pixel of the node into the limits the poll tests, and
    // nothing else: safe while the render threads run.
    void updateHaltConditions(const Vestra::SceneNodeRenderSettings& node);
    void updateMaterial(Vestra::SceneNodeMaterial* node, int32_t& update_flags);
    // An edit that changed only parameters the built material can take in place: the new
    // parameters go into it (Object::replaceMaterialParameter), so every object, composite
    // material and model that uses it sees them, and nothing is rebuilt. False when the
    // material must be built again.
    bool updateMaterialParameters(Vestra::SceneNodeMaterial* node);
    void updateModel(Vestra::SceneNodeModel* node, int32_t& update_flags);
    void updateMedium(Vestra::SceneNodeMedium* node, int32_t& update_flags);
    void updateToneMapping(Vestra::SceneNodeTonemapping* node, int32_t& update_flags);
    void updateBackground(Vestra::SceneNodeBackgroundSettings* node, int32_t& update_flags);

    // ---- State the owners read ----

    World* getWorld() const { return world.get(); }
    RendererSettings& getSettings() { return settings; }
    const RendererSettings& getSettings() const { return settings; }
    int32_t getSeed() const { return seed; }
    const std::string& getSceneDirectory() const { return scene_directory; }
    const std::string& getResumeBufferPath() const { return resume_buffer_path; }
    bool getCompareFlag() const { return compare; }
    double getResumedRenderTime() const { return resumed_render_time; }
    MasterBuffer& getFilm() const { return *film; }
    TaskManager& getTaskManager() { return task_manager; }
    ThreadContextList& getThreadContexts() { return thread_contexts; }
    const RefPtr<TextDrawer>& getTextDrawer() const { return text_drawer; }

private:
    bool hasArg(const std::string& name) const { return args && args->isArgPresent(name); }
    void post(ThreadMessage* msg);
    void postProgress(double progress, const std::string& text);
    // The no-hit answer or the pick's, posted to the sink.
    void answerPick(const Vec4f& origin, const Vec4f& dir);
    void buildSceneSteps(const int32_t* passed_seed, int32_t& seed_out,
                         ShouldCancelCallback* cancel);
    double elapsedSinceRestart() const;
    // The film's sample total at which the halt on samples per pixel comes.
    double sampleTarget() const;
    double now() const { return clock(); }
    // The film's sample total, read under its sample-count mutex.
    double filmSampleTotal() const;
    // A fresh scene-load record over the driver's world, directories and task manager.
    void makeLoadContext(Vestra::SceneLoadContext& context);
    // The driver's per-processor contexts as the object rebuilds take them.
    std::vector<ThreadContext*> threadContextPointers();
    // The object's emitter data rebuilt against the world's environment.
    void rebuildEmitterInfo(Object& object);
    void rebuildEmitterListsAndLightMedia();
    // The camera as an object of the world, seen through the lens material.
    static RefPtr<Object> makeCameraObject(const RefPtr<Camera>& camera);

    Mutex output_mutex;
    double resumed_render_time;
    std::unique_ptr<World> world;
    std::string scene_directory;

    // The render timer, on the driver's clock.
    ClockFunction clock;
    double period_start_time;
    double accumulated_render_time;
    bool paused;
    // The poll's own timers (start times on the same clock) and its halt latch.
    double report_timer_start;
    double compare_timer_start;
    bool halt_requested;
    std::function<void()> before_halt;
    bool sample_budget_used = false;
    // The limits the poll tests: the settings' halt time and samples per pixel, kept apart so
    // that a halt-only edit can change them while the render threads read (and copy) the
    // settings. Negative: no limit.
    double halt_time_limit;
    double halt_spp_limit;

    RefPtr<TextDrawer> text_drawer;
    bool compare;

    std::string scene_file_path;
    std::string resources_dir;
    std::string app_data_dir;
    std::string cache_dir;

    RendererSettings settings;
    int32_t seed;
    ThreadMessageSink* sink;
    RefPtr<Vestra::SceneLoader> scene_loader;
    std::string resume_buffer_path;
    std::unique_ptr<ArgumentParser> args;
    bool scene_built;
    std::vector<std::pair<float, float>> rmse_history;
    struct ComparisonState;
    std::shared_ptr<ComparisonState> comparison;
    double comparison_lock_seconds = 0;
    MasterBuffer* film;
    RefPtr<DataManagers> data_managers;
    TaskManager task_manager;
    ThreadContextList thread_contexts;
    // The scratch context of picks, which run on the driver's thread only; made once so that a
    // pick allocates nothing.
    std::unique_ptr<ThreadContext> pick_context;
};
