#pragma once

#include "api/scene/TransformPath.h"
#include "renderer/base/ObjectSurface.h"
#include "renderer/geometry/Geometry.h"
#include "renderer/base/HitInfo.h"
#include "renderer/geometry/Planef.h"
#include "renderer/world/MaterialEmissionScale.h"
#include "renderer/base/SpectralVector.h"
#include "renderer/base/Distribution1D.h"
#include "renderer/world/EmitterInfo.h"
#include "foundation/Matrix3f.h"
#include "foundation/RefCounted.h"
#include "foundation/RefPtr.h"
#include "foundation/Vec2f.h"
#include "foundation/Vec4f.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class EnvEmitter;
class FullHitInfo;
class IESData;
class Material;
class Medium;
class PrintOutput;
class RendererSettings;
class ScalarMatParameter;
class ShouldCancelCallback;
class SpectrumMatParameter;
class TaskManager;
class ThreadContext;
struct SampleSource;
struct SectionPlane;

// A failure of an object's transform or geometry, with the message of the original error.
class ObjectExcep
{
public:
    explicit ObjectExcep(std::string message) : message_(std::move(message)) {}
    const std::string& what() const { return message_; }

private:
    std::string message_;
};

// A point sampled uniformly by area on the whole surface of an object.
class ObjectSurfaceSample
{
public:
    Vec4f pos;    // world space, w = 1
    Vec4f normal; // unit geometric normal, world space
    HitInfo hitinfo;
    float inverse_total_area; // the density per unit world area
};

// One placed instance of a shared geometry in the world: the geometry seen through a
// key-framed transform, one material per material index of the geometry and, when a material
// emits, its emitter information. Every query takes the shutter time in [0, 1] and answers in
// world space; with the identity transform the geometry's answers are used unchanged.
//
// Built, changed and prepared on the world-building thread; afterwards only read, by all render
// threads at once, with their scratch state in the caller's ThreadContext.
class Object : public ObjectSurface
{
public:
    // Materials: one per material index of the geometry. Emission scales and IES profiles,
    // when given, hold one entry per material; either creates the emitter information at once.
    // Throws ObjectExcep when the transform path is refused.
    Object(const RefPtr<Geometry>& geometry, const Matrix3f& base_matrix,
           const std::vector<TransformPath::KeyFrame>& key_frames,
           const std::vector<RefPtr<Material>>& materials,
           const std::vector<MaterialEmissionScale>& emission_scales,
           const std::vector<const IESData*>& ies_profiles, bool invisible_to_camera);
    // An object over the geometry with the identity transform and no materials.
    explicit Object(const RefPtr<Geometry>& geometry);
    ~Object() override;

    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    // Objects come from a pool of large-page slabs: a scatter makes a million of them at once,
    // and on the general heap first touching their pages would cost more than making them.
    static void* operator new(size_t size);
    static void operator delete(void* p, size_t size);

    // ---- Set-up (world-building thread) ----

    // Puts the object over another geometry (the caller keeps the usage counts).
    void setGeometry(const RefPtr<Geometry>& new_geometry);

    // Throws ObjectExcep with the path's message when the frames are refused.
    void setTransform(const Matrix3f& base_matrix,
                      const std::vector<TransformPath::KeyFrame>& key_frames);

    // Refines the geometry before its build. The camera's view planes (in the camera's own
    // space, carried by camera_path) and the applying section planes (world space) are taken
    // into this object's space. Returns false when the object is left without triangles.
    // Throws ObjectExcep with the geometry's message.
    bool subdivideAndDisplace(TaskManager& task_manager, ThreadContext& thread_context,
                              const TransformPath& camera_path,
                              const std::vector<Planef>& camera_view_planes,
                              PrintOutput& print_output, bool verbose, double pixel_size,
                              const std::vector<SectionPlane>& section_planes,
                              ShouldCancelCallback* cancel_query);

    // Builds the geometry's acceleration structure and caches the world bounds. Throws
    // ObjectExcep with the geometry's message.
    void buildGeometry(const std::string& cache_dir_path, const RendererSettings& settings,
                       PrintOutput& print_output, bool verbose, TaskManager& task_manager);

    // The world bounds over the whole shutter interval (cached after buildGeometry).
    AABBox getWorldAABB() const;

    // The table over the sub-element areas that sampleSurfacePoint uses; built once.
    void buildAreaDistribution();

    void setIndex(int32_t index) { object_index = index; }

    // ---- Queries (const, any thread) ----

    // The distance of the nearest hit, as the geometry reports it (negative for none).
    double traceRay(const Ray& ray, ThreadContext& thread_context, HitInfo& hitinfo_out,
                    float max_dist, double time) const
    {
        // Inline, so that the object tree's walk asks an untransformed geometry at once.
        if (identity_transform)
            return geometry->traceRay(ray, thread_context, hitinfo_out, max_dist);
        return traceTransformedRay(ray, thread_context, hitinfo_out, max_dist, time);
    }

    const Material* getMaterialForHit(const HitInfo& hitinfo) const;

    // World position, a bound on its absolute error, and the unit world geometric normal.
    void getPosAndGeomNormal(const HitInfo& hitinfo, double time, Vec4f& pos_out,
                             float& pos_error_out, Vec4f& N_g_out) const;

    // The world-space hit record. ray_dir is the travel direction of the ray that reached the
    // hit.
    void getFullHitInfo(ThreadContext& thread_context, const HitInfo& hitinfo,
                        const Vec4f& ray_dir, FullHitInfo& out, double time) const;

    // The unmapped and the bump- and normal-mapped unit shading normals of the hit for the
    // material, both facing the side of the ray's origin (flipped_out tells whether they were
    // turned), then kept from mirroring the ray below the surface. pre_bump_os is the
    // geometry's shading normal in object space (any length).
    void computeShadingNormals(ThreadContext& thread_context, const Material& material,
                               const FullHitInfo& hit, const Vec4f& ray_dir,
                               const Vec4f& pre_bump_os, double time, Vec4f& unmapped_out,
                               Vec4f& mapped_out, bool& flipped_out) const;

    // The mapped shading normal of the hit for the material, oriented as the hit record's.
    Vec4f getShadingNormal(ThreadContext& thread_context, const Material& material,
                           const FullHitInfo& full_hitinfo, const Vec4f& ray_dir,
                           double time) const;

    float getPassThroughForHit(ThreadContext& thread_context, const FullHitInfo& hit) const;

    // The largest light layer of the materials, 0 without materials.
    uint32_t getMaxLayerIndex() const;

    bool isCameraObject() const { return geometry->is_camera; }

    // ---- Live updates (driver thread, while no render thread runs) ----

    // Replaces the material of a slot and rebuilds the emitter information.
    void setMaterial(size_t index, const RefPtr<Material>& material, const EnvEmitter* env_emitter,
                     ThreadContext* const* thread_contexts, size_t num_thread_contexts,
                     TaskManager& task_manager, PrintOutput& print_output);
    // Replaces every material whose UID is the given one; with any replaced, rebuilds the
    // emitter information. A null material changes nothing.
    void replaceMaterial(int32_t material_uid, const RefPtr<Material>& material,
                         const EnvEmitter* env_emitter, ThreadContext* const* thread_contexts,
                         size_t num_thread_contexts, TaskManager& task_manager,
                         PrintOutput& print_output);
    // Recomputes both emitting flags from the materials; the emitter information must be
    // rebuilt when force is set or the emitting flag changed.
    void refreshEmitting(bool force);
    // Puts the medium in place of every internal medium of the materials that has its UID
    // (materials shared with other objects see it too). Returns the number of materials
    // changed; a null medium, or one without a UID, changes nothing.
    size_t replaceMedium(const RefPtr<Medium>& medium);
    // Puts the parameter in place of the parameter with its identifier in every material and
    // their child materials, where the material can take it in place (Material::replaceParameter;
    // materials shared with other objects see it too). Returns the number of slots changed.
    size_t replaceMaterialParameter(const RefPtr<SpectrumMatParameter>& parameter);
    size_t replaceMaterialParameter(const RefPtr<ScalarMatParameter>& parameter);
    void setInvisibleToCamera(bool invisible) { invisible_to_camera = invisible; }

    // ---- Emission ----

    // Estimates the power of every sub-element and builds the sampling table, the factors of
    // the emission scales and the total power. Nothing happens while the emitter information
    // is up to date. thread_contexts: one per worker of the task manager (at least one).
    void buildEmitterInfo(const EnvEmitter* env_emitter, ThreadContext* const* thread_contexts,
                          size_t num_thread_contexts, TaskManager& task_manager,
                          PrintOutput& print_output);

    // Samples per sub-element of the power estimate of n sub-elements: at least 32, and about
    // 8192 in all for small n.
    static int32_t emitterSamplesPerElement(size_t n)
    {
        const size_t spread = n > 0 ? 8192 / n : 8192;
        return static_cast<int32_t>(spread > 32 ? spread : 32);
    }

    float getEmittedPower() const { return emitter_info.nonNull() ? emitter_info->total_power : 0.f; }
    void setEmissionScales(const std::vector<MaterialEmissionScale>& scales);
    std::vector<MaterialEmissionScale> getEmissionScales() const;
    void setContainingMedia(const std::vector<const Medium*>& media);
    const std::vector<const Medium*>& getContainingMedia() const;

    // A point on the emitter for a receiving point, with the radiance towards it; false when the
    // point cannot light the receiver (it faces away from it, or the emission is a delta).
    bool sampleEmissionPoint(ThreadContext& thread_context, const EnvEmitter* env_emitter,
                             SampleSource& sample_source, const SpectralVector& wavelengths,
                             const Vec4f& reference_point, double time,
                             EmissionSample& out) const;
    // A point on the emitter by the sampling table: world position and unit normal only.
    void sampleEmissionPosition(ThreadContext& thread_context, SampleSource& sample_source,
                                Vec4f& pos_out, Vec4f& normal_out, double time) const;
    // The first vertex and direction of a light subpath. light_vertex_out receives the object,
    // material, position, error bound, normal (as all three normals), sub-element and
    // coordinates.
    void sampleEmission(ThreadContext& thread_context, const EnvEmitter* env_emitter,
                        SampleSource& sample_source, const SpectralVector& wavelengths,
                        FullHitInfo& light_vertex_out, double time,
                        EmissionDirectionSample& out) const;
    // Radiance leaving a hit of this object along dir (pointing away from the surface), with
    // the densities of the emitter's sampling for the point and the direction.
    void evalEmittedRadiance(ThreadContext& thread_context, const EnvEmitter* env_emitter,
                             const FullHitInfo& hit, const Vec4f& dir,
                             const SpectralVector& wavelengths, double time,
                             EmittedRadiance& out) const;

    // A point uniform by area over the whole surface (buildAreaDistribution first).
    void sampleSurfacePoint(ThreadContext& thread_context, float u_element, const Vec2f& samples,
                            ObjectSurfaceSample& out, double time) const;

    // ---- Accessors ----

    const Geometry& getGeometry() const { return *geometry; }
    const TransformPath& getTransformPath() const { return transform_path; }
    size_t getNumMaterials() const { return num_materials; }
    const RefPtr<Material>* getMaterials() const { return materials; }
    const Material& getMaterial(size_t i) const { return *materials[i]; }
    bool materialsInline() const { return materials == inline_materials; }
    const EmitterInfo* getEmitterInfo() const { return emitter_info.getPointer(); }
    const Vec4f& getEmitterPlaneNormal() const { return emitter_plane_normal; }
    bool isEmitting() const { return emitting; }
    bool hasEmittingMaterial() const { return has_emitting_material; }
    bool isInvisibleToCamera() const { return invisible_to_camera; }
    bool hasExitPortal() const { return has_exit_portal; }
    bool isFlatEmitter() const { return flat_emitter; }
    bool isEmitterInfoValid() const { return emitter_info_valid; }
    float getInverseTotalArea() const { return inverse_total_area; }

    // The unit world normal of an object-space normal n, and the ratio of world to object area
    // of a surface element with that normal.
    Vec4f unitNormalToWorld(const Vec4f& n, double time, float& area_factor_out) const;

    // The fields, after ObjectSurface's, are ordered to leave no padding but at the end: a
    // scatter makes millions of objects, and most of their cost is the fresh memory they take.
    AABBox world_bounds;
    Vec4f emitter_plane_normal; // unit world normal of a flat emitter, zero otherwise

private:
    static const size_t NUM_INLINE_MATERIALS = 4;
    alignas(16) RefPtr<Material> inline_materials[NUM_INLINE_MATERIALS];

    // traceRay of an object with a transform: the ray taken into object space and back.
    double traceTransformedRay(const Ray& ray, ThreadContext& thread_context,
                               HitInfo& hitinfo_out, float max_dist, double time) const;

public:
    // Held also as the surface's queries (ObjectSurface::surface): change it with setGeometry.
    RefPtr<Geometry> geometry;

private:

    void setMaterials(const std::vector<RefPtr<Material>>& list);
    void freeMaterials();
    static Vec4f pointToWorld(const Frame& f, const Vec4f& p);
    // 2^-23 (|tx| + |ty| + |tz|) + 6 s e: the bound of a transformed position.
    static float worldPosError(const Frame& f, float object_error);
    void computeWorldBounds(AABBox& out) const;

    void recomputeMaterialFlags();
    EmitterInfo& emitterInfoCreatingIfNeeded();
    // A point of a sub-element at a time: world position, unit world normal and the world
    // area of the sub-element.
    void sampleElementPoint(unsigned int element, const Vec2f& samples, double time,
                            Vec4f& pos_out, Vec4f& unit_normal_out, float& world_area_out,
                            HitInfo& hitinfo_out, unsigned int& mat_index_out,
                            Vec2f& uv_0_out) const;
    // A point drawn by the emitter's sampling table.
    struct EmitterPoint
    {
        Vec4f pos;
        Vec4f normal; // unit
        float world_area; // of the sub-element
        float mass;       // the sub-element's probability
        HitInfo hitinfo;
        unsigned int mat_index;
        Vec2f uv_0;
    };
    // Draws the sub-element (one number) and the point on it (two more); false without a table,
    // or when the draw has no probability, no area or no material.
    bool pickEmitterPoint(SampleSource& sample_source, double time, EmitterPoint& out) const;
    // The hit record of a sampled emitter point: the unit normal as all three normals.
    void fillEmitterHit(const HitInfo& hitinfo, const Vec2f& uv_0, const Vec4f& pos,
                        const Vec4f& unit_normal, const Material* material,
                        FullHitInfo& out) const;

    RefPtr<Material>* materials; // inline_materials or a 16-byte aligned heap array
    RefPtr<EmitterInfo> emitter_info;
    std::unique_ptr<Distribution1D> area_distribution;

public:
    int32_t object_index;    // position in the world's object list, -1 until assigned
    int32_t source_node_uid; // scene node that produced the object, -1 for none

private:
    uint32_t num_materials;
    float inverse_total_area;

    bool bounds_valid;
    bool emitter_info_valid;
    bool emitting;
    bool has_emitting_material;
    bool invisible_to_camera;
    bool has_exit_portal;
    bool flat_emitter;

    friend class EmitterBuildTask;
};
