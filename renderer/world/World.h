#pragma once

#include "renderer/film/RendererSettings.h"
#include "renderer/geometry/AABBox.h"
#include "renderer/world/MaterialEmissionScale.h"
#include "renderer/base/SpectralVector.h"
#include "renderer/base/Distribution1D.h"
#include "renderer/world/LightTree.h"
#include "renderer/world/ObjectTree.h"
#include "renderer/world/SectionPlane.h"
#include "renderer/world/WorldGPUScene.h"
#include "foundation/RefPtr.h"
#include "foundation/Vec4f.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class Camera;
class EnvEmitter;
class FullHitInfo;
class HitInfo;
class Medium;
class MediumStack;
class Object;
class OpenCLProgramTable;
class PrintOutput;
class Ray;
class Scatter;
class ShouldCancelCallback;
class TaskManager;
class ThreadContext;
class VoidMedium;
struct SampleSource;

// A failure of the world build, with one message.
class WorldExcep
{
public:
    explicit WorldExcep(std::string message) : message_(std::move(message)) {}
    const std::string& what() const { return message_; }

private:
    std::string message_;
};

// The start of a light path that leaves the environment: radiance per lane (already divided by
// the directional density and scaled), the direction of travel, the two densities.
struct EnvEmissionStart
{
    SpectralVector radiance;
    Vec4f dir;
    float area_pdf;
    float dir_pdf;
    int32_t layer;
    bool flag;
};

// The render-time scene: the placed objects, the camera, the environment, the media
// bookkeeping, the section planes and what the build derives from them (the acceleration tree,
// the emitter lists and light choice, the environment's illuminance tables).
//
// Filled and built on one thread (the render driver's); afterwards every query is const and
// is called by all render threads at once, each with its own ThreadContext. Render threads
// never take or drop references to the world's members (their counts are not atomic).
class World
{
public:
    World();
    ~World();

    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // ---- Filling (single thread) ----

    void addObject(const RefPtr<Object>& object);
    void setCamera(const RefPtr<Camera>& camera);
    // Makes the object the camera object and appends it to the objects.
    void setCameraObject(const RefPtr<Object>& object);
    // Replaces the first occurrence of old_object by new_object and makes it the camera object;
    // nothing when old_object is not in the objects.
    void replaceCameraObject(const Object* old_object, const RefPtr<Object>& new_object);
    const RefPtr<Object>& getCameraObject() const { return camera_object; }
    // Null allowed. Caches the emitter's sun direction ((0, 0, 1, 0) without one) and hands the
    // emitter to every exit-portal material of the objects.
    void setEnvEmitter(const RefPtr<EnvEmitter>& emitter);
    // The build places the scatter's instances (after refining the world's own objects).
    void addScatter(const RefPtr<Scatter>& scatter);
    void addCullingSectionPlane(const SectionPlane& plane) { culling_section_planes.push_back(plane); }
    void addSectionPlane(const SectionPlane& plane) { section_planes.push_back(plane); }

    // ---- Queries (const, any thread once built) ----

    // 1 + the largest light layer of the objects and the environment.
    int getNumLayers() const;
    bool hasLights() const;
    // The nearest hit distance, or -1.0 when nothing is hit (the record's object is then null).
    double traceRay(const Ray& ray, ThreadContext& thread_context, FullHitInfo& hit_out,
                    float max_dist, double time) const;
    // The union of the objects' world bounds without camera objects; (0, 0, 0, 1) twice when
    // empty.
    AABBox getBounds() const;
    // The camera's view planes in world space (unit normal, offset); empty without a camera.
    std::vector<Vec4f> getCameraClipPlanes() const;

    int countAnimatedObjects() const;
    uint64_t countTriangles() const;
    uint32_t countUniqueTriangles() const;
    uint64_t countEmittingObjects() const;
    int countUniqueMaterials() const;

    // ---- Visibility and media ----

    // True when nothing opaque lies between the ray's origin and the target (or max_dist).
    // stack is the caller's copy and is updated crossing by crossing. transmittance_out and the
    // two density factors multiply the surfaces' pass-through weights and the media's segment
    // transmittances along the way. A ray from a scattering event (start_in_medium) in a fast-SSS
    // medium has Medium::fastSSSTransmittance up to its first crossing, with density factors 1.
    bool testVisibility(const Ray& ray, ThreadContext& thread_context, const Object* target,
                        int32_t target_sub_elem, const SpectralVector& wavelengths,
                        float max_dist, double time, bool single_wavelength, MediumStack& stack,
                        bool start_in_medium, bool end_in_medium, SampleSource& sample_source,
                        bool camera_ray, SpectralVector& transmittance_out, float& fwd_factor_out,
                        float& rev_factor_out, FullHitInfo& hit_out) const;
    // For a shadow ray that stopped a gap short of the surface it aims at: multiplies into
    // transmittance and the density factors those of the medium the ray ended in (the top of
    // stack, as testVisibility left it) over the gap from end along dir. Nothing in the void
    // medium or without a gap.
    void addMediumOverGap(ThreadContext& thread_context, const MediumStack& stack,
                          const Vec4f& end, const Vec4f& dir, float gap, bool single_wavelength,
                          const SpectralVector& wavelengths, SampleSource& sample_source,
                          SpectralVector& transmittance, float& fwd_factor,
                          float& rev_factor) const;
    // The media whose closed surfaces enclose the point, then the void medium, by ascending
    // precedence.
    std::vector<const Medium*> getMediaContainingPoint(const Vec4f& point, const Vec4f& dir,
                                                       ThreadContext& thread_context,
                                                       double time) const;
    // Walks a random ray from the point out of the world, leaving the media of a copy of the
    // stack as their surfaces are crossed; true when that leaves exactly the void medium. The
    // caller's stack is never changed.
    bool checkMediumStack(ThreadContext& thread_context, const Vec4f& point, float u, float v,
                          const MediumStack& stack, double time) const;

    // ---- Build ----

    // Turns the filled world into its renderable state (subdivision, merging, the receiver
    // quad, geometry and emitter builds, the tables and lists, the object tree, the media of
    // the lights and the camera, the light tree). Returns the GPU build's report, else "".
    // Throws WorldExcep; "Cancelled" when the callback asks for it at a check.
    std::string build(ThreadContext& thread_context, const std::string& path_a,
                      const std::string& path_b, const std::string& cache_dir_path,
                      double image_height, const RendererSettings& build_settings,
                      PrintOutput* log, TaskManager& task_manager,
                      ShouldCancelCallback* cancel_callback);
    // Merges the eligible static meshes into one world-space mesh object.
    void mergeObjects(const RendererSettings& build_settings);
    void buildObjectTree(TaskManager& task_manager, PrintOutput& log, bool verbose);
    void assignMediaToCamera(ThreadContext& thread_context, PrintOutput* log);
    void assignMediaToLights(ThreadContext& thread_context, const RendererSettings& build_settings,
                             PrintOutput* log);

    // ---- Light selection and the environment ----

    // Prepares the environment, fixes its photometric scale from the first background emission
    // scale and fills both illuminance tables; sets the world radius and whether the environment
    // is sampled directly. Throws WorldExcep for exit portals without an environment.
    void buildEnvIlluminanceTables(ThreadContext& thread_context, PrintOutput& log,
                                   TaskManager& task_manager);
    // Gives every exit-portal object the background emission scales, one per material.
    void applyBackgroundEmissionScalesToPortals();
    // Rebuilds the emitter information of the exit-portal objects (after a background change).
    void rebuildPortalEmitterInfo(TaskManager& task_manager, PrintOutput& log);
    // The emitter selection list, the emitting objects, the power distribution over them and
    // the objects' selection probabilities.
    void buildEmitterLists();
    // Builds the light tree over the emitting objects and records where each lies in it.
    void buildLightTree(TaskManager& task_manager, PrintOutput& log);
    // For next-event estimation at a receiving point: the environment (null) or an emitting
    // object, with the probability of that choice; false when nothing can be chosen.
    bool sampleLightForPoint(const Vec4f& point, const Vec4f& normal, bool two_sided,
                             SampleSource& sample_source, const Object*& emitter_out,
                             float& prob_out) const;
    // The probability that sampleLightForPoint chooses the object.
    float lightPdfForHit(const Vec4f& point, const Vec4f& normal, bool two_sided,
                         const Object* object) const;
    // The probability that sampleLightForPoint chooses the environment.
    float envLightPdf(const Vec4f& point, const Vec4f& normal, bool two_sided) const;
    // An emitter by power for the start of a light path; null stands for the environment.
    Object* sampleEmitter(SampleSource& sample_source, float& prob_out) const;
    // A light path start leaving the environment: a point on the disc of the world radius
    // facing the scene; returns the disc's area.
    float sampleEnvEmission(ThreadContext& thread_context, SampleSource& sample_source,
                            const SpectralVector& wavelengths, EnvEmissionStart& out,
                            Vec4f& pos_out) const;
    // The illuminance table cell for a receiving normal: face * 64 + row * 8 + column.
    static int envTableIndex(const Vec4f& normal);
    bool hasExitPortals() const;

    // ---- Members ----

    RendererSettings settings;

    std::vector<RefPtr<Object>> objects;
    std::vector<RefPtr<Scatter>> scatters;
    std::vector<Object*> emitter_selection_list; // emitting objects, then null for the environment
    std::vector<Object*> emitting_objects;

    // Counted, because cameras and objects hold their containing media by reference too.
    RefPtr<Medium> void_medium;

    RefPtr<Camera> camera;
    Camera* camera_ptr;
    RefPtr<Object> camera_object;

    Distribution1D emitter_distribution;
    float env_selection_probability;
    float env_scale;
    RefPtr<EnvEmitter> env_emitter;
    std::vector<MaterialEmissionScale> background_emission_scales; // set by the scene loader
    float world_radius;

    std::vector<SectionPlane> culling_section_planes;
    std::vector<SectionPlane> section_planes;

    std::vector<const Medium*> receiver_quad_media;
    Object* receiver_quad_object;

    Vec4f sun_dir;
    bool env_sampled_directly;
    bool all_static;

    std::vector<uint64_t> merged_triangle_owners;
    std::vector<uint64_t> merged_material_owners;
    Object* merged_object;

    LightTree light_tree;
    // Null until buildObjectTree; rebuilt by every later call.
    std::unique_ptr<ObjectTree> object_tree;

    float env_illuminance_one_sided[384];
    float env_illuminance_two_sided[384];

    // ---- GPU rendering ----

    // The GPU programs built for the scene's OpenCL platforms; the render threads' GPU tracers
    // read it while they run, so the world must outlive every render thread of its renders.
    OpenCLProgramTable& getOpenCLProgramTable() const { return *program_table; }
    // Gives the world the GPU form of its scene, to be made by builds with the "gpu" setting
    // (the GPU renderer's attachOpenCLScene). Replaces an earlier one.
    void setGPUScene(std::unique_ptr<WorldGPUScene> scene) { gpu_scene = std::move(scene); }
    WorldGPUScene* getGPUScene() const { return gpu_scene.get(); }

private:
    // Gives the environment to every exit-portal material of the objects.
    void handEnvToPortals();
    void addReceiverQuad(const RendererSettings& build_settings);
    // The environment's share q of the choice at a point: E / (E + I), with E the table's
    // illuminance and I the light tree's importance; a fixed 1/2 when both are 0.
    float envShare(const Vec4f& point, const Vec4f& normal, bool two_sided) const;
    // The same, keeping the light tree's root estimate for a draw from the tree.
    float envShare(const Vec4f& point, const Vec4f& normal, bool two_sided,
                   LightTree::RootEstimate& root_out) const;
    // The nearest hit over the objects of the object tree (never the camera object). A world
    // whose tree was never built asks every such object in turn instead.
    float traceObjects(const Ray& ray, ThreadContext& thread_context, const Object*& object_out,
                       HitInfo& hitinfo_out, float max_dist, double time) const;
    // testVisibility's walk through the crossings, given what the caller's ray met first
    // (traceObjects' answer over the whole distance).
    bool walkVisibility(const Ray& ray, ThreadContext& thread_context, const Object* target,
                        int32_t target_sub_elem, const SpectralVector& wavelengths,
                        float max_dist, double time, bool single_wavelength, MediumStack& stack,
                        bool start_in_medium, bool end_in_medium, SampleSource& sample_source,
                        bool camera_ray, const Object* first_object, const HitInfo& first_hitinfo,
                        float first_t, SpectralVector& transmittance_out, float& fwd_factor_out,
                        float& rev_factor_out) const;
    // Follows a ray from the point through every surface that bounds a medium, calling
    // on_crossing(medium, entering) at each; false as soon as a call answers false.
    template <class OnCrossing>
    bool walkMediumSurfaces(const Vec4f& point, const Vec4f& dir, ThreadContext& thread_context,
                            double time, OnCrossing&& on_crossing) const;

    // Last, so that they go first: nothing of the world is gone while they are deleted.
    std::unique_ptr<OpenCLProgramTable> program_table;
    std::unique_ptr<WorldGPUScene> gpu_scene;
};
