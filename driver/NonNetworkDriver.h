#pragma once

#include "api/host/Reference.h"
#include "driver/AppSettings.h"
#include "driver/BuildOpenCLProgTask.h"
#include "driver/RenderThreadGroup.h"
#include "driver/VestraDriver.h"
#include "foundation/ArgumentParser.h"
#include "foundation/BlockingQueue.h"
#include "foundation/PrintOutput.h"
#include "foundation/RefPtr.h"
#include "foundation/ThreadManager.h"
#include "foundation/ThreadMessage.h"
#include "foundation/ThreadMessageSink.h"
#include "renderer/integrators/RenderThread.h"
#include "renderer/base/ShouldCancelCallback.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class DataManagers;
class OpenCL;
class TaskManager;
class ErrorMessage;
class PassDoneMessage;
class RefCountedLock;
class RenderControlMessage;
class SetPriorityMessage;
class SetRealtimeMessage;
class BuildSceneMessage;
class StartRenderingMessage;
class UpdateNodeMessage;
class TraceRayThroughPixelMessage;
class TraceRayMessage;
class EnableNetworkRenderingMessage;
class DisableNetworkRenderingMessage;
class SettingsFileChanged;
class InvalidateResourceMessage;
class UpdateNodeXMLMsg;

namespace Vestra
{
class Lock;
class RenderBuffer;
class SceneNode;
class SceneNodeRoot;
class ToneMapperDLLAPIInterface;
} // namespace Vestra

// Every file the node and its subtree name (for the scene root: the whole graph), each once,
// with the slave scene written to file_path: a loaded mesh names the mesh file written for it
// beside the scene. The set is replaced. Throws Vestra::VestraException for a node that cannot
// say.
void collectSceneDependencies(const std::string& file_path, Vestra::SceneNode& node,
                              std::set<std::string>& dependencies_out);

// The sink the local driver gives its render threads: every message goes to the driver's
// command queue and then, unchanged, to the host's sink.
class NonNetworkDriverMessageSink : public ThreadMessageSink
{
public:
    NonNetworkDriverMessageSink(BlockingQueue<RefPtr<ThreadMessage>>* command_queue,
                                ThreadMessageSink* outer_sink)
        : command_queue(command_queue), outer_sink(outer_sink)
    {
    }
    void handleMessage(const RefPtr<ThreadMessage>& message) override;

private:
    BlockingQueue<RefPtr<ThreadMessage>>* command_queue;
    ThreadMessageSink* outer_sink;
};

class NonNetworkDriver;

// A build stops when the first build command or cancel queued behind it is a cancel.
class NonNetworkDriverShouldCancelBuildCallback : public ShouldCancelCallback
{
public:
    explicit NonNetworkDriverShouldCancelBuildCallback(NonNetworkDriver* driver) : driver(driver) {}
    bool shouldCancel() override;

private:
    NonNetworkDriver* driver;
};

// The render driver that renders on this machine. It runs on the engine's main thread: it takes
// the host's commands from that thread's queue (waiting at most 1 s for each, and no later than
// the halt time, so the clamping runs about once a second and a halt on time comes on time; a
// halt on samples comes with the threads' message that the sample budget is used up), loads
// and builds the scene through a VestraDriver,
// starts and controls a render thread group, and reports everything to the host's sink. The
// render threads' messages come back through its own sink, to its queue and to the host.
//
// Roles: plain (no master), master ("-n m": builds the scene but renders nothing here) and
// working master ("-n wm": renders too). A master, or a driver told to enable network rendering,
// writes the scene for its slaves into the cache and serves it through the network rendering
// the program registered (driver/NetworkRendering.h): the master's server, the discovery
// listener when the setting "do_master_search_broadcast" is on, and every live update passed on
// to the slaves. A program that registered none says "Network rendering is not supported yet."
// once and renders its local part.
//
// Everything but the sink runs on the thread that calls run.
class NonNetworkDriver : public PrintOutput
{
public:
    // Run states.
    static constexpr int kRendering = 0;
    static constexpr int kPaused = 1;
    static constexpr int kStopped = 2;
    static constexpr int kUpdateFailed = 3;

    // The queue, sink, render buffer, data caches and tone mapper are borrowed and must outlive
    // the driver; render_buffer, data_managers and tone_mapper may be null.
    NonNetworkDriver(const std::string& resources_dir, const std::string& app_data_dir,
                     const ArgumentParser& args,
                     BlockingQueue<RefPtr<ThreadMessage>>* command_queue, ThreadMessageSink* sink,
                     bool master, bool working_master, Vestra::RenderBuffer* render_buffer,
                     DataManagers* data_managers, Vestra::ToneMapperDLLAPIInterface* tone_mapper);
    // Joins the render threads before anything they use goes.
    ~NonNetworkDriver() override;
    NonNetworkDriver(const NonNetworkDriver&) = delete;
    NonNetworkDriver& operator=(const NonNetworkDriver&) = delete;

    // The command loop, until a KillThreadMessage: 0 then; 1 after a driver failure (reported
    // as an ErrorMessage first) or when no render driver could be made; the status of a
    // one-shot command that the command line asked for instead of a render.
    int run();

    void print(const std::string& text) override;
    void printStr(const std::string& text) override;

    // One dequeued message, dispatched by type. Throws VestraDriverExcep for failures that end
    // the loop.
    void processMessages(const RefPtr<ThreadMessage>& message);

    // The graph into the render driver, with the root's mutex held by the caller through lock.
    void loadSceneGraphLocked(const Vestra::Lock& lock);
    // World build, then the built-scene messages. Reports its own GPU failures.
    void buildScene();
    // Starts the render threads when a scene is built. Throws VestraDriverExcep.
    void startRenderThreads();
    void announceRendering();

    // ---- Live updates ----

    // The three change flags of the root's changed nodes for the render driver (which may be
    // null). lock should hold the root's mutex; a lock on another prints a warning.
    static void classifySceneChanges(VestraDriver* driver, Vestra::SceneNodeRoot& root,
                                     const Vestra::Lock& lock, bool& world_update,
                                     bool& full_rebuild, bool& region_change);
    // Applies the changed nodes to the running render: rebuilt, or updated in place with the
    // threads paused, then restarted; posts UpdateDoneMessage (and RealtimeErrorMessage on a
    // failure, leaving run state 3). True when the film's tile queue must be built again.
    bool applySceneUpdates();

    // Whether a build now running should stop (see NonNetworkDriverShouldCancelBuildCallback).
    bool buildCancelRequested() const;

    // ---- Network master ----

    // Writes the scene graph for slaves: "scene_" + the process id + ".vrs" in the cache's
    // "server_network_cache" (made, with the cache's other folders, when missing), with
    // absolute paths and its meshes in files named by their content in "meshes" beside it (so
    // the same graph makes the same file in any process); answers its path, its XXH64 (seed 1)
    // and the files it names. lock should
    // hold the root's mutex (a lock on another prints a warning). Throws VestraException with
    // the text of a failure.
    static void writeSceneToDisk(const std::string& app_data_dir, const std::string& cache_dir,
                                 Vestra::SceneNodeRoot& root, const Vestra::Lock& lock,
                                 std::string& path_out, uint64_t& checksum_out,
                                 std::set<std::string>& dependencies_out, VestraDriver* driver);
    // The "<update>" document of the root's changed nodes, in the set's order: each node's
    // "<dirty_flags>" line, then its XML in a "<node_update>" block. The caller holds the root's
    // mutex.
    static std::string makeNodeUpdateXML(Vestra::SceneNodeRoot& root);

    bool isSceneWritten() const { return scene_written; }
    const std::string& getSceneFilePath() const { return scene_file_path; }
    uint64_t getSceneFileChecksum() const { return scene_file_checksum; }
    const std::set<std::string>& getSceneDependencies() const { return scene_dependencies; }
    // The film's scene sequence number when the slave scene was written.
    uint64_t getWrittenSceneSequence() const { return written_scene_sequence; }
    // Every update passed on to slaves since the driver was made, oldest first.
    const std::vector<RefPtr<UpdateNodeXMLMsg>>& getUpdateHistory() const
    {
        return update_history;
    }
    bool isNetworkRenderingOn() const { return network_rendering_on; }
    // Whether the master's server runs now.
    bool isServingSlaves() const { return master_listener.nonNull(); }

    // ---- State, for the owner and tests ----
    int getRunState() const { return run_state; }
    VestraDriver* getRenderDriver() const { return render_driver.getPointer(); }
    RenderThreadGroup& getThreadGroup() { return thread_group; }
    int32_t getRenderSeed() const { return render_seed; }
    bool rendersLocally() const { return render_locally; }
    const AppSettings& getSettings() const { return settings; }
    // The GPU threads' (context, device) entries of the last build, and the platforms' contexts.
    const std::vector<OpenCLDeviceEntry>& getGPUDevices() const { return gpu_devices; }
    const OpenCLPlatformContexts& getPlatformContexts() const { return platform_contexts; }
    // Replaces the render driver's clock now and for every render driver made later.
    void setClock(VestraDriver::ClockFunction clock);

private:
    // One handler per message kind.
    void handlePassDone(const PassDoneMessage& message);
    // A pass of the GPU threads: merged into the film and accounted, a pending update applied,
    // and the next pass's block size and tiles set.
    void handleGPUPassDone();
    void handleRenderControl(const RefPtr<ThreadMessage>& message,
                             const RenderControlMessage& control);
    void handleUpdateNode(const UpdateNodeMessage& message);
    void handleError(const ErrorMessage& message);
    // Pauses the render threads as a host's pause does, the moment the poll halts the render.
    void pauseOnHalt();
    // After the film or the halt limits changed while every thread is paused or idle: the
    // render threads render the sample budget the driver now gives, from their first pass
    // again, and are resumed when resume is set. Nothing without a running budget.
    void rescheduleSampleBudget(bool resume);
    void handleBuildScene(const BuildSceneMessage& message);
    void handleStartRendering(const StartRenderingMessage& message);
    void handleSetPriority(const RefPtr<ThreadMessage>& message,
                           const SetPriorityMessage& priority);
    void handleSetRealtime(const RefPtr<ThreadMessage>& message, SetRealtimeMessage& realtime);
    void handleTraceRayThroughPixel(const TraceRayThroughPixelMessage& message);
    void handleTraceRay(const TraceRayMessage& message);
    void handleEnableNetworkRendering(const EnableNetworkRenderingMessage& message);
    void handleDisableNetworkRendering(const DisableNetworkRenderingMessage& message);
    void handleSettingsFileChanged(const SettingsFileChanged& message);
    void handleInvalidateResource(const InvalidateResourceMessage& message);

    // The resume of a stopped render: film cleared, a new render driver, the graph loaded
    // again, built and started.
    void restartFromSceneGraph();
    // The same, throwing VestraDriverExcep instead of reporting.
    void rebuildFromSceneGraph();
    // applySceneUpdates, its tile queue, and the pacing flags cleared.
    void runSceneUpdates();
    // The film's sample total that the render threads add to now (the region total while
    // regions render).
    double filmSamples() const;
    // Whether samples were counted since the last update: a pass has finished, whether or not
    // the threads reported it (outside interactive mode they report only the first).
    bool passCountedSinceUpdate() const;
    // Pending updates applied once a pass has been counted; called by the loop.
    void applyUpdatesAfterCountedPasses();
    // A failed update: run state 3 (the threads stay paused) and both reports.
    void failUpdate(const std::string& text, uint64_t sequence);
    // Pauses the threads, clamps the film and hands the threads the level, once the samples
    // per pixel first reach 1.
    void clampContributions();

    // ---- OpenCL programs ----

    // With "gpu" and no usable OpenCL, the build's failure reported before the world is built
    // for a renderer that cannot run; false then.
    bool checkOpenCLForBuild();
    // The programs of the built world for the selected devices, one context and one build per
    // platform; fills the device list. A failure is posted as an ErrorMessage (false).
    bool buildGPUPrograms();
    // The specialised programs of the materials' code, queued per platform and not waited for.
    // Throws Vestra::Exception.
    void queueSpecialisedGPUPrograms();
    // The same, a failure posted as an ErrorMessage.
    void specialiseGPUProgramsReporting();
    // A second after the last live update: the specialised programs, once.
    void runDeferredSpecialisation();
    // After a live update: the scene record updated and, when it needs them, new programs built
    // for every platform, then every thread told to reset fully. Throws VestraDriverExcep.
    void rebuildGPUProgramsAfterUpdate(uint32_t camera_update_flags);
    // Every queued program build has ended.
    void waitForGPUBuilds();
    TaskManager& gpuTaskManager(const OpenCL& open_cl);

    void post(ThreadMessage* message);
    void loadSettings();
    // A new render driver over the command line's scene; its failures are posted and leave it
    // null. Answers a one-shot command's status when the command line asked for one.
    std::optional<int> makeRenderDriver();
    void noteNetworkUnsupported();
    // Writes the slave scene under the root's mutex and notes the film's sequence number; a
    // failure is posted as an ErrorMessage and answers false.
    bool writeSlaveScene();
    // The master's server over the written scene (written first when it is not), with the
    // updates made since the scene was written, and the discovery listener when the setting
    // asks for it and none runs. Nothing without a scene root; without a registration, the note
    // that network rendering is not supported.
    void startMasterThreads();
    void startDiscoveryListener();
    // Kills and joins the master's server and discovery listener.
    void stopNetworkThreads();
    // Passes the update of the changed nodes (their XML, the files they name) on to the server
    // and keeps it for servers started later. The caller holds the root's mutex.
    void distributeUpdate(uint64_t sequence);
    // At a halt: the slaves are disconnected, each sending its last frame, before the host hears
    // of the halt.
    void stopSlavesForHalt();
    // A KillThreadMessage waits in the queue.
    bool killQueued() const;

    std::string resources_dir;
    std::string app_data_dir;
    std::string cache_dir;
    ArgumentParser args;
    std::vector<OpenCLDeviceEntry> gpu_devices;
    OpenCLPlatformContexts platform_contexts;
    // One worker per OpenCL platform, made by the first GPU build.
    std::unique_ptr<TaskManager> gpu_task_manager;
    // The last build's programs were built (or none were needed): a failed GPU build, already
    // reported, starts no threads.
    bool gpu_programs_built;
    BlockingQueue<RefPtr<ThreadMessage>>* command_queue;
    ThreadMessageSink* sink;
    ThreadManager network_threads;
    RefPtr<MessageableThread> master_listener; // in network_threads while it runs
    bool discovery_running;
    std::vector<RefPtr<UpdateNodeXMLMsg>> update_history;
    uint64_t written_scene_sequence;
    bool scene_written;
    uint64_t scene_file_checksum;
    std::string scene_file_path;
    std::set<std::string> scene_dependencies;
    RefPtr<VestraDriver> render_driver;
    bool master;
    bool working_master;
    Vestra::RenderBuffer* render_buffer;
    RefPtr<DataManagers> data_managers;
    bool network_rendering_on;
    Vestra::Reference<Vestra::SceneNodeRoot> scene_root;
    int listen_port;
    int32_t seed_option;
    bool seed_option_present;
    int32_t render_seed;
    bool render_locally;
    int run_state;
    double previous_spp;
    AppSettings settings;
    Vestra::ToneMapperDLLAPIInterface* tone_mapper;
    bool updates_pending;
    double last_update_time;
    bool specialisation_pending;
    double samples_at_update;
    bool pass_done_since_update;
    bool network_note_printed;
    std::optional<int> one_shot_status;
    VestraDriver::ClockFunction clock;
    // Declared after everything the threads use, so it is destroyed first.
    std::unique_ptr<NonNetworkDriverMessageSink> own_sink;
    RenderThreadGroup thread_group;
};
