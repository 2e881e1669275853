/*
 * Places a shared geometry in the world: rays and hit queries go into object space through a
 * key-framed transform, the geometry answers them, and the answers are carried back to world
 * space, with a short cut for the identity. The constructor takes the transform, then the
 * materials, then the per-slot emission records, because each step relies on the one before.
 * Before rendering, the geometry may be refined and clipped, then built, which also caches the
 * world bounds. Live updates swap materials, parameters or media, and the ones that can change
 * emission mark the emitter information stale so that it is built again.
 */
#include "renderer/world/Object.h"

#include "renderer/geometry/RayMesh.h"
#include "renderer/media/Medium.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/MaterialMaths.h"
#include "renderer/textures/MatParameter.h"
#include "renderer/world/BlockPool.h"
#include "renderer/base/FullHitInfo.h"
#include "renderer/world/SectionPlane.h"
#include "foundation/AlignedAlloc.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <new>

using matmaths::cross3;
using matmaths::dot3;
using matmaths::length3;
using matmaths::normalise3;
using matmaths::normaliseOr;
using matmaths::operator*;
using matmaths::operator+;
using matmaths::operator-;

namespace
{

std::vector<TransformPath::KeyFrame> identityFrames()
{
    // A single key at time 0 with no offset and the quaternion (0, 0, 0, 1), which is no rotation.
    return std::vector<TransformPath::KeyFrame>(
        1, TransformPath::KeyFrame(Vec4f(0.f, 0.f, 0.f, 0.f), Vec4f(0.f, 0.f, 0.f, 1.f), 0.0));
}

} // namespace

namespace
{
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang tells of the sanitizer through __has_feature and GCC through __SANITIZE_ADDRESS__; either
// one switches the pool off.
#define VESTRA_OBJECT_HEAP 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VESTRA_OBJECT_HEAP 1
#endif

#if !defined(VESTRA_OBJECT_HEAP)
// Never destroyed: objects may outlive every other static.
BlockPool& objectPool()
{
    // Made on first use, and the language makes that first call safe from several threads. Its
    // blocks have exactly the size of an Object, so no other size may be asked of it.
    static BlockPool* pool = new BlockPool(sizeof(Object), alignof(Object));
    return *pool;
}
#endif
} // namespace

void* Object::operator new(size_t size)
{
#if defined(VESTRA_OBJECT_HEAP)
    // Under AddressSanitizer objects stay on the checked heap, where a leaked one is reported.
    return ::operator new(size);
#else
    // A derived class that inherits this operator asks for its own size, which a pool block may
    // not hold, so it goes to the general heap.
    if (size != sizeof(Object))
        return ::operator new(size);
    return objectPool().allocate();
#endif
}

void Object::operator delete(void* p, size_t size)
{
#if defined(VESTRA_OBJECT_HEAP)
    (void)size;
    ::operator delete(p);
#else
    // The same size test as in operator new, so a block returns to the allocator it came from. The
    // virtual destructor makes the size passed here that of the real type, even when deleting
    // through a base pointer.
    if (size != sizeof(Object))
        ::operator delete(p);
    else
        objectPool().deallocate(p);
#endif
}

Object::Object(const RefPtr<Geometry>& geometry_, const Matrix3f& base_matrix,
               const std::vector<TransformPath::KeyFrame>& key_frames,
               const std::vector<RefPtr<Material>>& material_list,
               const std::vector<MaterialEmissionScale>& emission_scales,
               const std::vector<const IESData*>& ies_profiles, bool invisible_to_camera_)
    : emitter_plane_normal(0.f, 0.f, 0.f, 0.f), geometry(geometry_), materials(inline_materials),
      object_index(-1), source_node_uid(-1), num_materials(0), inverse_total_area(0.f),
      bounds_valid(false), emitter_info_valid(false), emitting(false),
      has_emitting_material(false), invisible_to_camera(invisible_to_camera_),
      has_exit_portal(false), flat_emitter(false)
{
    // The base class keeps a raw pointer to the same geometry; the reference held by the geometry
    // member keeps it alive.
    surface = geometry.getPointer();
    // The transform first: when it is refused nothing else has been taken yet.
    setTransform(base_matrix, key_frames);

    // Has to come before the emitter information, whose record list is sized from num_materials.
    setMaterials(material_list);

    if (!emission_scales.empty() || !ies_profiles.empty())
    {
        EmitterInfo& info = emitterInfoCreatingIfNeeded();
        // The lists may be shorter than the material list: with 3 materials and 2 scales, records
        // 0 and 1 are set and record 2 keeps its default. Surplus entries are ignored.
        for (size_t i = 0; i < info.material_records.size(); ++i)
        {
            if (i < ies_profiles.size())
                info.material_records[i].ies_profile = ies_profiles[i];
            if (i < emission_scales.size())
                info.material_records[i].emission_scale = emission_scales[i];
        }
    }

    // Counted only after the steps that can throw, so a refused transform leaves the count of the
    // shared geometry unchanged.
    geometry->object_usage_count++;
    recomputeMaterialFlags();
}

Object::Object(const RefPtr<Geometry>& geometry_)
    : Object(geometry_, Matrix3f::identity(), identityFrames(), std::vector<RefPtr<Material>>(),
             std::vector<MaterialEmissionScale>(), std::vector<const IESData*>(), false)
{
}

Object::~Object() { freeMaterials(); }

// Up to 4 materials stay inside the object; a fifth moves the whole list to a heap array. Readers
// go through the materials pointer and need not know which is in use.
void Object::setMaterials(const std::vector<RefPtr<Material>>& list)
{
    freeMaterials();
    const size_t n = list.size();
    if (n > NUM_INLINE_MATERIALS)
    {
        void* block = alignedMalloc(sizeof(RefPtr<Material>) * n, 16);
        materials = static_cast<RefPtr<Material>*>(block);
        // The block is raw memory, so the references are constructed in place; assigning would
        // first release whatever garbage the slot held.
        for (size_t i = 0; i < n; ++i)
            new (&materials[i]) RefPtr<Material>(list[i]);
    }
    else
    {
        materials = inline_materials;
        for (size_t i = 0; i < n; ++i)
            inline_materials[i] = list[i];
    }
    num_materials = static_cast<uint32_t>(n);
}

// Leaves the object with an empty inline list, so it can be called again or followed by
// setMaterials.
void Object::freeMaterials()
{
    // The pointer itself tells where the list lives; there is no separate flag.
    if (materials != inline_materials)
    {
        // alignedFree returns only the memory, so the references have to be dropped by hand first.
        // The loop needs the old num_materials, which is why it is zeroed last.
        for (size_t i = 0; i < num_materials; ++i)
            materials[i].~RefPtr<Material>();
        alignedFree(materials);
        materials = inline_materials;
    }
    else
    {
        for (size_t i = 0; i < NUM_INLINE_MATERIALS; ++i)
            inline_materials[i] = RefPtr<Material>();
    }
    num_materials = 0;
}

// Sizes the records only on creation; a later call returns the existing information with its
// records untouched.
EmitterInfo& Object::emitterInfoCreatingIfNeeded()
{
    if (emitter_info.isNull())
    {
        emitter_info = new EmitterInfo();
        emitter_info->material_records.resize(num_materials);
    }
    return *emitter_info;
}

// Has to run after every change to the material slots, since the flags are cached copies of what
// the materials say. Empty slots count as neither emitting nor a portal.
void Object::recomputeMaterialFlags()
{
    has_exit_portal = false;
    bool any_emitting = false;
    for (size_t i = 0; i < num_materials; ++i)
    {
        const Material* m = materials[i].getPointer();
        if (!m)
            continue;
        has_exit_portal = has_exit_portal || m->typeCode == Material::ExitPortalMaterialType;
        any_emitting = any_emitting || m->emits;
    }
    emitting = any_emitting;
    has_emitting_material = any_emitting;
}

void Object::setTransform(const Matrix3f& base_matrix,
                          const std::vector<TransformPath::KeyFrame>& key_frames)
{
    try
    {
        transform_path.init(base_matrix, key_frames.data(), key_frames.size());
    }
    catch (const TransformPathExcep& e)
    {
        // The path has been cleared to the identity; the flags follow it.
        identity_transform = transform_path.isIdentity();
        is_static = transform_path.isStaticPath();
        // Turned into the object's own exception type, so that callers need not know the path's.
        throw ObjectExcep(e.what());
    }
    identity_transform = transform_path.isIdentity();
    is_static = transform_path.isStaticPath();
    max_scale_at_0 = transform_path.getMaxScale(0.0);
    // A path without motion has the same matrices at every time, so they are worked out once at
    // time 0 and kept.
    if (is_static)
    {
        const Matrix4f to_world = transform_path.getObjectToWorldMatrix(0.0);
        const Matrix4f to_object = transform_path.getWorldToObjectMatrix(0.0);
        static_frame.linear = to_world.getUpperLeftMatrix();
        // Normals go by the inverse transpose, or a non-uniform scale would tilt them off the
        // surface. With scale (2, 1, 1) the tangent (1, -1, 0) becomes (2, -1, 0) and the normal
        // (1, 1, 0) becomes (0.5, 1, 0), still perpendicular.
        static_frame.normal_matrix = to_object.getUpperLeftMatrix().transpose();
        static_frame.translation =
            Vec4f(to_world.elem(0, 3), to_world.elem(1, 3), to_world.elem(2, 3), 0.f);
        // The volume factor of the transform; the absolute value keeps it positive for a mirroring
        // one. unitNormalToWorld turns it into an area factor.
        static_frame.area_scale = std::fabs(static_frame.linear.determinant());
        static_frame.max_scale = max_scale_at_0;
    }
    // Only bounds already cached by buildGeometry are refreshed; before that the geometry may not
    // be ready to give its box.
    if (bounds_valid)
        computeWorldBounds(world_bounds);
}

Vec4f Object::pointToWorld(const Frame& f, const Vec4f& p)
{
    Vec4f w = dirToWorld(f, p) + f.translation;
    // The translation is stored with w = 0, so w is set here to mark the result as a point.
    w.x[3] = 1.f;
    return w;
}

void Object::computeWorldBounds(AABBox& out) const
{
    const AABBox box = geometry->getAABBox();
    if (identity_transform)
    {
        out = box;
        return;
    }
    transform_path.getWorldAABB(box.min, box.max, out.min, out.max);
}

AABBox Object::getWorldAABB() const
{
    if (bounds_valid)
        return world_bounds;
    // Until buildGeometry has run, the box is computed afresh on each call and not kept, as this
    // method is const.
    AABBox box;
    computeWorldBounds(box);
    return box;
}

void Object::buildGeometry(const std::string& cache_dir_path, const RendererSettings& settings,
                           PrintOutput& print_output, bool verbose, TaskManager& task_manager)
{
    try
    {
        geometry->build(cache_dir_path, settings, print_output, verbose, task_manager);
    }
    catch (const GeometryExcep& e)
    {
        throw ObjectExcep(e.what());
    }
    // Taken after the build, so that the box is that of the finished geometry, displacement and
    // clipping included.
    computeWorldBounds(world_bounds);
    bounds_valid = true;
}

void Object::buildAreaDistribution()
{
    if (area_distribution)
        return;
    std::vector<float> areas;
    // The areas are world areas at time 0; motion during the shutter does not enter the table.
    geometry->getSubElementSurfaceAreas(transform_path.getObjectToWorldMatrix(0.0), areas);
    double sum = 0;
    for (float a : areas)
        sum += Distribution1D::usableWeight(a);
    // The density of a point uniform over the surface: usable areas of 1 and 3 give 0.25. A
    // surface without usable area gets 0 rather than infinity.
    inverse_total_area = sum > 0 ? static_cast<float>(1.0 / sum) : 0.f;
    area_distribution.reset(new Distribution1D(areas));
}

bool Object::subdivideAndDisplace(TaskManager& task_manager, ThreadContext& thread_context,
                                  const TransformPath& camera_path,
                                  const std::vector<Planef>& camera_view_planes,
                                  PrintOutput& print_output, bool verbose, double pixel_size,
                                  const std::vector<SectionPlane>& section_planes,
                                  ShouldCancelCallback* cancel_query)
{
    (void)thread_context; // the geometry's refinement tasks make their own
    // Object to world, then world to camera, both at time 0, the moment for which the whole
    // refinement is worked out.
    Matrix4f object_to_camera;
    camera_path.getWorldToObjectMatrix(0.0).mul(transform_path.getObjectToWorldMatrix(0.0),
                                                object_to_camera);

    // A plane n . p = d goes through the point n d; the point and the normal are carried over
    // separately and the offset is recomputed in the new space.
    const auto toPlanef = [](const Vec4f& normal, const Vec4f& point) {
        // A normal that cannot be normalised falls back to +z, so the plane never carries a zero
        // or non-finite normal.
        const Vec4f n = normaliseOr(normal, Vec4f(0.f, 0.f, 1.f, 0.f));
        return Planef(Vec3f(n.x[0], n.x[1], n.x[2]), dot3(n, point));
    };

    std::vector<Planef> view_planes;
    view_planes.reserve(camera_view_planes.size());
    for (const Planef& plane : camera_view_planes)
    {
        const Vec4f n_cam(plane.normal.x, plane.normal.y, plane.normal.z, 0.f);
        const Vec4f p_cam(plane.normal.x * plane.d, plane.normal.y * plane.d,
                          plane.normal.z * plane.d, 1.f);
        // With the camera at the origin and an object scaled by 2, the plane z = 5 has the point
        // (0, 0, 5), which becomes (0, 0, 2.5), so the object-space offset is 2.5.
        const Vec4f p_obj = transform_path.vecToObject(camera_path.vecToWorld(p_cam, 0.0), 0.0);
        float area_scale;
        const Vec4f n_world = camera_path.normalToWorld(n_cam, 0.0, area_scale);
        const Vec4f n_obj = transform_path.normalToObject(n_world, 0.0);
        view_planes.push_back(toPlanef(n_obj, p_obj));
    }

    std::vector<Planef> object_section_planes;
    for (const SectionPlane& plane : section_planes)
    {
        // An object without a scene node has UID -1 and is never listed; the test also keeps -1
        // from being cast to a huge unsigned value.
        const bool listed = source_node_uid >= 0 &&
                            plane.objects.count(static_cast<uint32_t>(source_node_uid)) != 0;
        // With exclude 0 the plane cuts the listed objects, with 1 those not listed. For a plane
        // listing node 7, the object of node 7 is cut only under exclude 0. Any other code cuts
        // nothing.
        const bool applies = (plane.exclude == 0 && listed) || (plane.exclude == 1 && !listed);
        if (!applies)
            continue;
        const Vec4f n(plane.plane.x[0], plane.plane.x[1], plane.plane.x[2], 0.f);
        const float d = plane.plane.x[3];
        // n d lies on the plane n . p = d because n is taken to be of unit length.
        const Vec4f p_world(n.x[0] * d, n.x[1] * d, n.x[2] * d, 1.f);
        object_section_planes.push_back(toPlanef(transform_path.normalToObject(n, 0.0),
                                                 transform_path.vecToObject(p_world, 0.0)));
    }

    bool behind_planes;
    try
    {
        behind_planes = geometry->subdivideAndDisplace(
            task_manager, materials, num_materials, object_to_camera, view_planes, pixel_size,
            object_section_planes, print_output, verbose, cancel_query);
    }
    catch (const GeometryExcep& e)
    {
        throw ObjectExcep(e.what());
    }
    // False means that no clipping is called for, and the object keeps the shared geometry.
    if (!behind_planes)
        return true;

    // The shared geometry stays as it is for the other objects over it; this object gets the
    // part on the kept side of its section planes.
    const RayMesh* mesh = dynamic_cast<const RayMesh*>(geometry.getPointer());
    // Only triangle meshes can be clipped; any other geometry is kept whole.
    if (!mesh)
        return true;
    RefPtr<RayMesh> clipped = RayMesh::clipAgainstPlanes(*mesh, object_section_planes);
    // The count has to drop before the swap, while geometry still names the shared mesh; the
    // increment after it then falls on the clipped one.
    geometry->object_usage_count--;
    setGeometry(clipped);
    geometry->object_usage_count++;
    // Clipping can take away every triangle, and the caller is told so by false.
    return clipped->triangles.size() != 0;
}

double Object::traceTransformedRay(const Ray& ray, ThreadContext& thread_context,
                                   HitInfo& hitinfo_out, float max_dist, double time) const
{
    // The object-space direction is made unit again, as every geometry takes it (the sphere
    // solves its quadratic for a unit direction), and the distances are scaled between the two
    // spaces by its length.
    Ray object_ray;
    Vec4f dir;
    transform_path.rayToObject(ray.origin, ray.unit_dir, time, object_ray.origin, dir);
    // Object-space length of one world unit along the ray. For an object scaled by 2 it is 0.5: a
    // max_dist of 10 becomes 5, and a hit at 3 is returned as 6.
    const float len = std::sqrt(dot3(dir, dir));
    // Written as a negated comparison so that a NaN length is caught along with zero; such a ray
    // counts as a miss.
    if (!(len > 0.f) || !std::isfinite(len))
        return -1.0;
    const float recip_len = 1.f / len;
    object_ray.unit_dir = recip_len * dir;
    object_ray.unit_dir.x[3] = 0.f;
    // The reciprocal of the world ray does not fit the new direction, so it is made again.
    object_ray.recip_unit_dir = Ray::recipDir(object_ray.unit_dir);
    object_ray.min_t = ray.min_t * len;
    const double t = geometry->traceRay(object_ray, thread_context, hitinfo_out,
                                        static_cast<double>(max_dist) * len);
    // A negative distance is the code for no hit, not a length, so it is passed on unscaled.
    return t >= 0.0 ? t * recip_len : t;
}

const Material* Object::getMaterialForHit(const HitInfo& hitinfo) const
{
    const unsigned int index = geometry->getMaterialIndexForTri(hitinfo.sub_elem_index);
    assert(index < num_materials);
    // The assert vanishes in release builds, where an index out of range yields null. An empty
    // slot gives null too, so callers have to check.
    return index < num_materials ? materials[index].getPointer() : nullptr;
}

Vec4f Object::unitNormalToWorld(const Vec4f& n, double time, float& area_factor_out) const
{
    if (identity_transform)
    {
        area_factor_out = 1.f;
        return normaliseOr(n, n);
    }
    Frame f;
    frameAt(time, f);
    const Vec4f w = normalToWorld(f, n);
    const float len = length3(w);
    const float n_len = length3(n);
    // Area grows by the determinant times the stretch of the normal. With scale (2, 3, 1) the
    // determinant is 6: normal (0, 0, 1) keeps length 1 and gives 6, while (1, 0, 0) shrinks to
    // 0.5 and gives 3. The division allows n of any length.
    area_factor_out = n_len > 0.f ? f.area_scale * len / n_len : f.area_scale;
    return normaliseOr(w, w);
}

float Object::worldPosError(const Frame& f, float object_error)
{
    // The rounding of the translation, plus the object-space error grown by the largest scale
    // and the few operations of the transform.
    const Vec4f& t = f.translation;
    // For a translation of (100, 0, 0), scale 2 and object error 1e-6 this is about 1.2e-5 +
    // 1.2e-5 = 2.4e-5. Far from the origin the first term dominates.
    return 0x1p-23f * (std::fabs(t.x[0]) + std::fabs(t.x[1]) + std::fabs(t.x[2])) +
           6.f * f.max_scale * object_error;
}

void Object::getPosAndGeomNormal(const HitInfo& hitinfo, double time, Vec4f& pos_out,
                                 float& pos_error_out, Vec4f& N_g_out) const
{
    Vec4f pos_os, N_g_os;
    float error_os;
    geometry->getPosAndGeomNormal(hitinfo, pos_os, error_os, N_g_os);
    if (identity_transform)
    {
        pos_out = pos_os;
        pos_error_out = error_os;
        N_g_out = N_g_os;
        return;
    }
    Frame f;
    frameAt(time, f);
    pos_out = pointToWorld(f, pos_os);
    // Where the transform flattens the normal to nothing, the object-space one is kept instead of
    // a zero vector.
    N_g_out = normaliseOr(normalToWorld(f, N_g_os), N_g_os);
    pos_error_out = worldPosError(f, error_os);
}

void Object::getFullHitInfo(ThreadContext& thread_context, const HitInfo& hitinfo,
                            const Vec4f& ray_dir, FullHitInfo& out, double time) const
{
    Vec4f N_g_os, pre_bump_os, pos_os;
    unsigned int mat_index;
    float error_os;
    Vec2f uv_0;
    geometry->getInfoForHit(hitinfo, N_g_os, pre_bump_os, mat_index, pos_os, error_os, uv_0);
    assert(mat_index < num_materials);

    Frame f;
    // With the identity, f stays unset; the shading call below is given a null frame in that case
    // and must not be handed f.
    if (identity_transform)
    {
        out.hitpos = pos_os;
        out.pos_error = error_os;
        out.geometric_normal = N_g_os;
    }
    else
    {
        frameAt(time, f);
        out.hitpos = pointToWorld(f, pos_os);
        out.geometric_normal = normaliseOr(normalToWorld(f, N_g_os), N_g_os);
        out.pos_error = worldPosError(f, error_os);
    }

    const Material* material = mat_index < num_materials ? materials[mat_index].getPointer()
                                                         : nullptr;
    out.object = this;
    out.surface = this;
    out.material = material;
    out.external_medium = nullptr;
    out.uv_0 = uv_0;
    out.hitinfo = hitinfo;
    // A missing material reads as neither flagged nor emitting.
    out.material_flag = material ? material->shadowCatcher : false;
    out.material_emitting = material ? material->emits : false;

    // Takes the record as input while writing its shading normals, so the position, geometric
    // normal, material and coordinates above have to be filled first.
    Material::shadingNormalsOn(thread_context, material, *this, out, ray_dir, pre_bump_os,
                               identity_transform ? nullptr : &f, out.pre_bump_shading_normal,
                               out.shading_normal, out.normal_flipped);
}

// The same computation as at the end of getFullHitInfo, but for a material chosen by the caller,
// which need not be the one stored in the hit.
void Object::computeShadingNormals(ThreadContext& thread_context, const Material& material,
                                   const FullHitInfo& hit, const Vec4f& ray_dir,
                                   const Vec4f& pre_bump_os, double time, Vec4f& unmapped_out,
                                   Vec4f& mapped_out, bool& flipped_out) const
{
    Frame f;
    if (!identity_transform)
        frameAt(time, f);
    Material::shadingNormalsOn(thread_context, &material, *this, hit, ray_dir, pre_bump_os,
                               identity_transform ? nullptr : &f, unmapped_out, mapped_out,
                               flipped_out);
}

Vec4f Object::getShadingNormal(ThreadContext& thread_context, const Material& material,
                               const FullHitInfo& full_hitinfo, const Vec4f& ray_dir,
                               double time) const
{
    return Material::shadingNormalOn(thread_context, material, *this, full_hitinfo, ray_dir, time);
}

void Object::setGeometry(const RefPtr<Geometry>& new_geometry)
{
    // Replacing the reference may free the old geometry, so the raw pointer has to follow at once.
    // The cached bounds are not touched here.
    geometry = new_geometry;
    surface = geometry.getPointer();
}

float Object::getPassThroughForHit(ThreadContext& thread_context, const FullHitInfo& hit) const
{
    // A hit without a material lets nothing through.
    return hit.material ? hit.material->getPassThroughFraction(thread_context, hit) : 0.f;
}

uint32_t Object::getMaxLayerIndex() const
{
    // Starting at 0 makes negative layers count as 0 and keeps the cast to unsigned in range.
    int32_t largest = 0;
    for (size_t i = 0; i < num_materials; ++i)
        if (materials[i].nonNull())
            largest = std::max(largest, materials[i]->getLayerIndex());
    return static_cast<uint32_t>(largest);
}

void Object::setMaterial(size_t index, const RefPtr<Material>& material,
                         const EnvEmitter* env_emitter, ThreadContext* const* thread_contexts,
                         size_t num_thread_contexts, TaskManager& task_manager,
                         PrintOutput& print_output)
{
    if (index >= num_materials)
        return;
    materials[index] = material;
    recomputeMaterialFlags();
    // buildEmitterInfo returns at once while this flag is set, so it has to be cleared for the
    // rebuild to happen.
    emitter_info_valid = false;
    buildEmitterInfo(env_emitter, thread_contexts, num_thread_contexts, task_manager,
                     print_output);
}

void Object::replaceMaterial(int32_t material_uid, const RefPtr<Material>& material,
                             const EnvEmitter* env_emitter, ThreadContext* const* thread_contexts,
                             size_t num_thread_contexts, TaskManager& task_manager,
                             PrintOutput& print_output)
{
    if (material.isNull())
        return;
    // Several slots may share the UID, so the loop runs to the end and the costly rebuild is done
    // once, and only if something was replaced.
    bool replaced = false;
    for (size_t i = 0; i < num_materials; ++i)
    {
        if (materials[i].nonNull() && materials[i]->materialUID == material_uid)
        {
            materials[i] = material;
            replaced = true;
        }
    }
    if (!replaced)
        return;
    recomputeMaterialFlags();
    emitter_info_valid = false;
    buildEmitterInfo(env_emitter, thread_contexts, num_thread_contexts, task_manager,
                     print_output);
}

namespace
{
// One loop for both kinds of parameter; the type of the argument picks the overload of the
// material's replaceParameter.
template <class Parameter>
size_t replaceParameterIn(RefPtr<Material>* materials, size_t num_materials,
                          const RefPtr<Parameter>& parameter)
{
    size_t changed = 0;
    for (size_t i = 0; i < num_materials; ++i)
        if (materials[i].nonNull())
            changed += (size_t)materials[i]->replaceParameter(parameter);
    return changed;
}
} // namespace

// Edits the materials in place and leaves the emitting flags and emitter information as they were;
// refreshEmitting marks them for a rebuild.
size_t Object::replaceMaterialParameter(const RefPtr<SpectrumMatParameter>& parameter)
{
    return replaceParameterIn(materials, num_materials, parameter);
}

size_t Object::replaceMaterialParameter(const RefPtr<ScalarMatParameter>& parameter)
{
    return replaceParameterIn(materials, num_materials, parameter);
}

size_t Object::replaceMedium(const RefPtr<Medium>& medium)
{
    if (medium.isNull() || medium->mediumUID < 0)
        return 0;
    size_t changed = 0;
    for (size_t i = 0; i < num_materials; ++i)
    {
        Material* material = materials[i].getPointer();
        // The pointer test skips a material that already holds this very medium, so one used in
        // two slots is changed and counted once.
        if (material != nullptr && material->internalMedium.nonNull() &&
            material->internalMedium.getPointer() != medium.getPointer() &&
            material->internalMedium->mediumUID == medium->mediumUID)
        {
            material->internalMedium = medium;
            ++changed;
        }
    }
    return changed;
}

void Object::refreshEmitting(bool force)
{
    const bool was_emitting = emitting;
    recomputeMaterialFlags();
    // Clears the flag only and builds nothing; the next buildEmitterInfo does the work. force is
    // for a change in how much is emitted, which leaves the emitting flag the same.
    if (force || emitting != was_emitting)
        emitter_info_valid = false;
}
