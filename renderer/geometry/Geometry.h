#pragma once

#include "renderer/geometry/AABBox.h"
#include "renderer/base/HitInfo.h"
#include "renderer/geometry/Planef.h"
#include "renderer/base/Ray.h"
#include "renderer/base/SurfaceQueries.h"
#include "foundation/Matrix2f.h"
#include "foundation/Matrix4f.h"
#include "foundation/RefCounted.h"
#include "foundation/RefPtr.h"
#include "foundation/Vec2f.h"
#include "foundation/Vec4f.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class Material;
class PrintOutput;
class RendererSettings;
class ShouldCancelCallback;
class TaskManager;
class ThreadContext;

// A point sampled on the whole surface of a geometry.
class SurfaceSample
{
public:
    Vec4f pos; // w = 1
    Vec4f N_g; // geometric normal scaled to the area of the sub-element, w = 0
    HitInfo hitinfo;
};

// The error of a geometry's build or refinement. The object rethrows it as its own error with the
// same text.
class GeometryExcep
{
public:
    explicit GeometryExcep(std::string message) : message_(std::move(message)) {}
    const std::string& what() const { return message_; }

private:
    std::string message_;
};

// A shape that rays can hit, in its own object space; the world object that wraps it moves rays
// in and answers out. Points have w = 1 and directions w = 0 in every answer. Normals that
// describe a whole sub-element are scaled to its area (except on the rectangle), per-hit normals
// are unit length.
//
// Construction, subdivideAndDisplace and build happen on the world-building thread; after build
// every const query may run on any number of threads at once, all scratch state living in the
// caller's ThreadContext.
class Geometry : public RefCounted, public SurfaceQueries
{
public:
    Geometry(bool sub_elements_curved_, bool is_camera_)
        : object_usage_count(0), sub_elements_curved(sub_elements_curved_), is_camera(is_camera_)
    {
    }
    ~Geometry() override {}

    virtual std::string getName() const = 0;
    // Object space, both corners with w = 1.
    virtual AABBox getAABBox() const = 0;

    // Distance of the nearest hit at most max_t and not below the geometry's minimum (the ray's
    // min_t or the shape's own epsilon); -1.0 when there is none. hitinfo_out is written on a
    // hit only.
    virtual double traceRay(const Ray& ray, ThreadContext& thread_context, HitInfo& hitinfo_out,
                            double max_t) const = 0;
    // Replaces the contents of hits_out by every hit along the ray, unsorted, unbounded in
    // distance.
    virtual void getAllHits(const Ray& ray, ThreadContext& thread_context,
                            std::vector<DistanceHitInfo>& hits_out) const = 0;

    // The normal is scaled to the sub-element's area.
    virtual Vec4f getGeometricNormalAndMatIndex(const HitInfo& hitinfo,
                                                unsigned int& mat_index_out) const = 0;

    Vec2f getTexCoords(const HitInfo& hitinfo, unsigned int texcoord_set) const override = 0;
    Vec2f getTexCoordPartialDerivs(const HitInfo& hitinfo, unsigned int texcoord_set,
                                   Matrix2f& duv_dalphabeta_out) const override = 0;
    virtual unsigned int getNumTexCoordSets() const = 0;

    // Unit geometric normal; the error bound is on the absolute rounding error of the position.
    void getPosAndGeomNormal(const HitInfo& hitinfo, Vec4f& pos_os_out, float& pos_os_abs_error_out,
                             Vec4f& N_g_os_out) const override = 0;

    // The queries of SurfaceQueries are declared again here, so that a call on a Geometry goes
    // through the geometry's own table rather than through its SurfaceQueries part.
    void getInfoForHit(const HitInfo& hitinfo, Vec4f& N_g_os_out,
                       Vec4f& pre_bump_Ns_os_unnormed_out, unsigned int& mat_index_out,
                       Vec4f& pos_os_out, float& pos_os_abs_error_out,
                       Vec2f& uv_0_out) const override = 0;

    // Callers use getIntrinsicCoordsPartialDerivs; this one is left untouched by meshes.
    virtual void getPartialDerivs(const HitInfo& hitinfo, Vec4f& dp_dalpha_out,
                                  Vec4f& dp_dbeta_out) const = 0;
    void getIntrinsicCoordsPartialDerivs(const HitInfo& hitinfo, Vec4f& dp_dalpha_out,
                                         Vec4f& dp_dbeta_out) const override = 0;

    virtual unsigned int getMaterialIndexForTri(unsigned int sub_elem_index) const = 0;

    // One area per sub-element.
    virtual void getSubElementSurfaceAreas(const Matrix4f& to_parent,
                                           std::vector<float>& areas_out) const = 0;

    // A point distributed uniformly by area on the sub-element, from two numbers in [0, 1).
    // N_g_out is scaled to the sub-element's area.
    virtual void sampleSubElement(unsigned int sub_elem_index, const Vec2f& samples, Vec4f& pos_out,
                                  Vec4f& N_g_out, HitInfo& hitinfo_out, unsigned int& mat_index_out,
                                  Vec2f& uv_0_out) const = 0;

    // A point on the whole surface; only meshes answer it.
    virtual void sampleSurface(const Vec2f& samples, SurfaceSample& out) const
    {
        (void)samples;
        (void)out;
    }

    // One-time refinement before build; true when some vertex of the refined shape lies
    // strictly behind a section plane. Repeated calls on a shared geometry are ignored.
    // Throws GeometryExcep.
    virtual bool subdivideAndDisplace(TaskManager& task_manager, const RefPtr<Material>* materials,
                                      size_t num_materials, const Matrix4f& object_to_camera,
                                      const std::vector<Planef>& clip_planes, double pixel_size,
                                      const std::vector<Planef>& section_planes,
                                      PrintOutput& print_output, bool verbose,
                                      ShouldCancelCallback* cancel_query)
    {
        (void)task_manager;
        (void)materials;
        (void)num_materials;
        (void)object_to_camera;
        (void)clip_planes;
        (void)pixel_size;
        (void)section_planes;
        (void)print_output;
        (void)verbose;
        (void)cancel_query;
        return false;
    }

    // Builds the acceleration structure, once however often it is called. Throws GeometryExcep.
    virtual void build(const std::string& cache_dir_path, const RendererSettings& settings,
                       PrintOutput& print_output, bool verbose, TaskManager& task_manager)
    {
        (void)cache_dir_path;
        (void)settings;
        (void)print_output;
        (void)verbose;
        (void)task_manager;
    }

    float getMeanCurvature(const HitInfo& hitinfo) const override = 0;

    // True when the whole shape lies in one plane.
    virtual bool isPlanar(Vec4f& normal_out) const = 0;

    uint32_t object_usage_count; // one per world object built over this geometry
    bool sub_elements_curved;    // consulted when a continuation ray hits the object it left
    bool is_camera;
};
