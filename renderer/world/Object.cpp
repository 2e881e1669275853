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
using matmaths::normalise3;
using matmaths::operator*;
using matmaths::operator+;
using matmaths::operator-;

namespace
{

std::vector<TransformPath::KeyFrame> identityFrames()
{
    return std::vector<TransformPath::KeyFrame>(
        1, TransformPath::KeyFrame(Vec4f(0.f, 0.f, 0.f, 0.f), Vec4f(0.f, 0.f, 0.f, 1.f), 0.0));
}

float length3(const Vec4f& a) { return std::sqrt(dot3(a, a)); }

// a / |a|, or fallback when a has no usable length.
Vec4f normaliseOr(const Vec4f& a, const Vec4f& fallback)
{
    const float len = length3(a);
    if (!(len > 0.f) || !std::isfinite(len))
        return fallback;
    return (1.f / len) * a;
}

} // namespace

namespace
{
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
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
    : object_index(-1), emitter_plane_normal(0.f, 0.f, 0.f, 0.f), geometry(geometry_),
      source_node_uid(-1), materials(inline_materials), num_materials(0), inverse_total_area(0.f),
      max_scale_at_0(1.f), identity_transform(false), is_static(false), bounds_valid(false),
      emitter_info_valid(false), emitting(false), has_emitting_material(false),
      invisible_to_camera(invisible_to_camera_), has_exit_portal(false), flat_emitter(false)
{
    // The transform first: when it is refused nothing else has been taken yet.
    setTransform(base_matrix, key_frames);

    setMaterials(material_list);

    if (!emission_scales.empty() || !ies_profiles.empty())
    {
        EmitterInfo& info = emitterInfoCreatingIfNeeded();
        for (size_t i = 0; i < info.material_records.size(); ++i)
        {
            if (i < ies_profiles.size())
                info.material_records[i].ies_profile = ies_profiles[i];
            if (i < emission_scales.size())
                info.material_records[i].emission_scale = emission_scales[i];
        }
    }

    geometry->object_usage_count++;
    recomputeMaterialFlags();
}

Object::Object(const RefPtr<Geometry>& geometry_)
    : Object(geometry_, Matrix3f::identity(), identityFrames(), std::vector<RefPtr<Material>>(),
             std::vector<MaterialEmissionScale>(), std::vector<const IESData*>(), false)
{
}

Object::~Object() { freeMaterials(); }

void Object::setMaterials(const std::vector<RefPtr<Material>>& list)
{
    freeMaterials();
    const size_t n = list.size();
    if (n > NUM_INLINE_MATERIALS)
    {
        void* block = alignedMalloc(sizeof(RefPtr<Material>) * n, 16);
        materials = static_cast<RefPtr<Material>*>(block);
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

void Object::freeMaterials()
{
    if (materials != inline_materials)
    {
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

EmitterInfo& Object::emitterInfoCreatingIfNeeded()
{
    if (emitter_info.isNull())
    {
        emitter_info = new EmitterInfo();
        emitter_info->material_records.resize(num_materials);
    }
    return *emitter_info;
}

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
        throw ObjectExcep(e.what());
    }
    identity_transform = transform_path.isIdentity();
    is_static = transform_path.isStaticPath();
    max_scale_at_0 = transform_path.getMaxScale(0.0);
    if (is_static)
    {
        const Matrix4f to_world = transform_path.getObjectToWorldMatrix(0.0);
        const Matrix4f to_object = transform_path.getWorldToObjectMatrix(0.0);
        static_frame.linear = to_world.getUpperLeftMatrix();
        static_frame.normal_matrix = to_object.getUpperLeftMatrix().transpose();
        static_frame.translation =
            Vec4f(to_world.elem(0, 3), to_world.elem(1, 3), to_world.elem(2, 3), 0.f);
        static_frame.area_scale = std::fabs(static_frame.linear.determinant());
        static_frame.max_scale = max_scale_at_0;
    }
    if (bounds_valid)
        computeWorldBounds(world_bounds);
}

void Object::frameAt(double time, Frame& out) const
{
    if (is_static)
    {
        out = static_frame;
        return;
    }
    Vec4f q, t;
    Matrix3f stretch;
    transform_path.interpolate(time, q, t, stretch);
    const Matrix3f rotation = TransformPath::rotationMatrix(q);
    out.linear = rotation * stretch;
    Matrix3f stretch_inverse;
    if (!stretch.inverse(stretch_inverse))
        for (float& x : stretch_inverse.e)
            x = 0.f;
    // R orthonormal: (R S)^-T = R S^-T.
    out.normal_matrix = rotation * stretch_inverse.transpose();
    out.translation = Vec4f(t.x[0], t.x[1], t.x[2], 0.f);
    out.area_scale = std::fabs(stretch.determinant());
    float longest2 = 0.f;
    for (unsigned int c = 0; c < 3; ++c)
    {
        const float x = out.linear.elem(0, c), y = out.linear.elem(1, c), z = out.linear.elem(2, c);
        longest2 = std::max(longest2, x * x + y * y + z * z);
    }
    out.max_scale = std::sqrt(longest2);
}

Vec4f Object::dirToWorld(const Frame& f, const Vec4f& d)
{
    const float* m = f.linear.e;
    return Vec4f(m[0] * d.x[0] + m[1] * d.x[1] + m[2] * d.x[2],
                 m[3] * d.x[0] + m[4] * d.x[1] + m[5] * d.x[2],
                 m[6] * d.x[0] + m[7] * d.x[1] + m[8] * d.x[2], 0.f);
}

Vec4f Object::pointToWorld(const Frame& f, const Vec4f& p)
{
    Vec4f w = dirToWorld(f, p) + f.translation;
    w.x[3] = 1.f;
    return w;
}

Vec4f Object::normalToWorld(const Frame& f, const Vec4f& n)
{
    const float* m = f.normal_matrix.e;
    return Vec4f(m[0] * n.x[0] + m[1] * n.x[1] + m[2] * n.x[2],
                 m[3] * n.x[0] + m[4] * n.x[1] + m[5] * n.x[2],
                 m[6] * n.x[0] + m[7] * n.x[1] + m[8] * n.x[2], 0.f);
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
    computeWorldBounds(world_bounds);
    bounds_valid = true;
}

void Object::buildAreaDistribution()
{
    if (area_distribution)
        return;
    std::vector<float> areas;
    geometry->getSubElementSurfaceAreas(transform_path.getObjectToWorldMatrix(0.0), areas);
    double sum = 0;
    for (float a : areas)
        sum += Distribution1D::usableWeight(a);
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
    Matrix4f object_to_camera;
    camera_path.getWorldToObjectMatrix(0.0).mul(transform_path.getObjectToWorldMatrix(0.0),
                                                object_to_camera);

    // A plane n . p = d goes through the point n d; the point and the normal are carried over
    // separately and the offset is recomputed in the new space.
    const auto toPlanef = [](const Vec4f& normal, const Vec4f& point) {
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
        const Vec4f p_obj = transform_path.vecToObject(camera_path.vecToWorld(p_cam, 0.0), 0.0);
        float area_scale;
        const Vec4f n_world = camera_path.normalToWorld(n_cam, 0.0, area_scale);
        const Vec4f n_obj = transform_path.normalToObject(n_world, 0.0);
        view_planes.push_back(toPlanef(n_obj, p_obj));
    }

    std::vector<Planef> object_section_planes;
    for (const SectionPlane& plane : section_planes)
    {
        const bool listed = source_node_uid >= 0 &&
                            plane.objects.count(static_cast<uint32_t>(source_node_uid)) != 0;
        const bool applies = (plane.exclude == 0 && listed) || (plane.exclude == 1 && !listed);
        if (!applies)
            continue;
        const Vec4f n(plane.plane.x[0], plane.plane.x[1], plane.plane.x[2], 0.f);
        const float d = plane.plane.x[3];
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
    if (!behind_planes)
        return true;

    // The shared geometry stays as it is for the other objects over it; this object gets the
    // part on the kept side of its section planes.
    const RayMesh* mesh = dynamic_cast<const RayMesh*>(geometry.getPointer());
    if (!mesh)
        return true;
    RefPtr<RayMesh> clipped = RayMesh::clipAgainstPlanes(*mesh, object_section_planes);
    geometry->object_usage_count--;
    geometry = clipped;
    geometry->object_usage_count++;
    return clipped->triangles.size() != 0;
}

double Object::traceRay(const Ray& ray, ThreadContext& thread_context, HitInfo& hitinfo_out,
                        float max_dist, double time) const
{
    if (identity_transform)
        return geometry->traceRay(ray, thread_context, hitinfo_out, max_dist);
    // The object-space direction is made unit again, as every geometry takes it (the sphere
    // solves its quadratic for a unit direction), and the distances are scaled between the two
    // spaces by its length.
    Ray object_ray;
    Vec4f dir;
    transform_path.rayToObject(ray.origin, ray.unit_dir, time, object_ray.origin, dir);
    const float len = std::sqrt(dot3(dir, dir));
    if (!(len > 0.f) || !std::isfinite(len))
        return -1.0;
    const float recip_len = 1.f / len;
    object_ray.unit_dir = recip_len * dir;
    object_ray.unit_dir.x[3] = 0.f;
    object_ray.recip_unit_dir = Ray::recipDir(object_ray.unit_dir);
    object_ray.min_t = ray.min_t * len;
    const double t = geometry->traceRay(object_ray, thread_context, hitinfo_out,
                                        static_cast<double>(max_dist) * len);
    return t >= 0.0 ? t * recip_len : t;
}

const Material* Object::getMaterialForHit(const HitInfo& hitinfo) const
{
    const unsigned int index = geometry->getMaterialIndexForTri(hitinfo.sub_elem_index);
    assert(index < num_materials);
    return index < num_materials ? materials[index].getPointer() : nullptr;
}

Vec2f Object::getTexCoords(const HitInfo& hitinfo, unsigned int uv_set_index) const
{
    return geometry->getTexCoords(hitinfo, uv_set_index);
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
    area_factor_out = n_len > 0.f ? f.area_scale * len / n_len : f.area_scale;
    return normaliseOr(w, w);
}

float Object::worldPosError(const Frame& f, float object_error)
{
    // The rounding of the translation, plus the object-space error grown by the largest scale
    // and the few operations of the transform.
    const Vec4f& t = f.translation;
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
    out.material = material;
    out.external_medium = nullptr;
    out.uv_0 = uv_0;
    out.hitinfo = hitinfo;
    out.material_flag = material ? material->shadowCatcher : false;
    out.material_emitting = material ? material->emits : false;

    shadingNormalsInFrame(thread_context, material, out, ray_dir, pre_bump_os,
                          identity_transform ? nullptr : &f, out.pre_bump_shading_normal,
                          out.shading_normal, out.normal_flipped);
}

void Object::computeShadingNormals(ThreadContext& thread_context, const Material& material,
                                   const FullHitInfo& hit, const Vec4f& ray_dir,
                                   const Vec4f& pre_bump_os, double time, Vec4f& unmapped_out,
                                   Vec4f& mapped_out, bool& flipped_out) const
{
    Frame f;
    if (!identity_transform)
        frameAt(time, f);
    shadingNormalsInFrame(thread_context, &material, hit, ray_dir, pre_bump_os,
                          identity_transform ? nullptr : &f, unmapped_out, mapped_out,
                          flipped_out);
}

void Object::shadingNormalsInFrame(ThreadContext& thread_context, const Material* material,
                                   const FullHitInfo& hit, const Vec4f& ray_dir,
                                   const Vec4f& pre_bump_os, const Frame* frame,
                                   Vec4f& unmapped_out, Vec4f& mapped_out,
                                   bool& flipped_out) const
{
    const Vec4f& G_geom = hit.geometric_normal;
    const Vec4f N = frame ? normaliseOr(normalToWorld(*frame, pre_bump_os), G_geom)
                          : normaliseOr(pre_bump_os, G_geom);
    Vec4f e = N;
    Vec4f n = N;

    // Without a bump or normal map the two normals stay one: e == n below.
    const bool perturbed = material && (material->hasBump || material->hasNormalMap);
    if (perturbed)
    {
        Vec4f dp_da, dp_db;
        geometry->getIntrinsicCoordsPartialDerivs(hit.hitinfo, dp_da, dp_db);
        if (frame)
        {
            dp_da = dirToWorld(*frame, dp_da);
            dp_db = dirToWorld(*frame, dp_db);
        }
        DisplaceEvalContext context;
        context.thread_context = &thread_context;
        context.hitinfo = &hit.hitinfo;
        context.uv_coord_evaluator = geometry.getPointer();
        context.dp_dalpha = dp_da;
        context.dp_dbeta = dp_db;
        context.shading_normal = N;
        context.mean_curvature = getMeanCurvature(hit.hitinfo);

        if (material->hasBump)
        {
            float h_a, h_b;
            material->getBumpDerivatives(context, h_a, h_b);
            Vec4f b = normaliseOr(cross3(dp_da + h_a * N, dp_db + h_b * N), N);
            if (dot3(b, N) < 0.f)
                b = -b;
            n = b;
        }
        if (material->hasNormalMap)
        {
            context.shading_normal = n;
            Vec4f m = normaliseOr(material->getNormalMappedNormal(context), n);
            if (dot3(m, n) < 0.f)
                m = -m;
            const float c = dot3(m, n);
            if (c < 0.6f)
            {
                // Lean the normal back to exactly cos = 0.6 from n, keeping its direction of
                // tilt.
                const Vec4f t = m - c * n;
                const float t_len = length3(t);
                m = t_len > 0.f ? 0.6f * n + (0.8f / t_len) * t : n;
            }
            n = m;
        }
    }
    n.x[3] = 0.f;
    e.x[3] = 0.f;

    // Face both normals to the side the ray comes from.
    const Vec4f& d = ray_dir;
    const Vec4f G = dot3(d, G_geom) > 0.f ? -G_geom : G_geom;
    bool flipped = false;
    if (dot3(n, G) < 0.f)
    {
        n = -n;
        e = -e;
        flipped = true;
    }

    // Grazing correction: a normal about which the ray's mirror direction would dip below
    // (or too close to) the surface is turned towards the viewer until it does not.
    const auto mirrorFails = [&](const Vec4f& x) {
        const Vec4f r = d - (2.f * dot3(d, x)) * x;
        return dot3(r, G) < 0.1f;
    };
    const bool n_fails = mirrorFails(n);
    const bool e_fails = perturbed ? mirrorFails(e) : n_fails;
    if (n_fails || e_fails)
    {
        const Vec4f v = -d;
        const Vec4f tangent = d - dot3(d, G) * G;
        const float tangent_len = length3(tangent);
        const Vec4f t = tangent_len > 0.f ? (1.f / tangent_len) * tangent : Vec4f(0, 0, 0, 0);
        const Vec4f h = normaliseOr(t + v, v);
        const float c_t = std::min(dot3(G, v), dot3(h, v) + 0.1f);
        const float s_t = std::sqrt(std::max(0.f, 1.f - c_t * c_t));
        const auto turn = [&](Vec4f& x) {
            const float xv = dot3(x, v);
            if (!(xv < c_t))
                return;
            const float s = std::sqrt(std::max(0.f, 1.f - xv * xv));
            if (s > 0.f)
                x = (s_t / s) * (x - xv * v) + c_t * v;
            else
                x = v; // x is -v: any direction at c_t would do; v keeps the mirror above
        };
        if (n_fails)
            turn(n);
        if (e_fails)
        {
            if (perturbed)
                turn(e);
            else
                e = n;
        }
    }

    unmapped_out = e;
    mapped_out = n;
    flipped_out = flipped;
}

Vec4f Object::getShadingNormal(ThreadContext& thread_context, const Material& material,
                               const FullHitInfo& full_hitinfo, const Vec4f& ray_dir,
                               double time) const
{
    Vec4f N_g_os, pre_bump_os, pos_os;
    unsigned int mat_index;
    float error_os;
    Vec2f uv_0;
    geometry->getInfoForHit(full_hitinfo.hitinfo, N_g_os, pre_bump_os, mat_index, pos_os,
                            error_os, uv_0);
    Vec4f unmapped, mapped;
    bool flipped;
    computeShadingNormals(thread_context, material, full_hitinfo, ray_dir, pre_bump_os, time,
                          unmapped, mapped, flipped);
    return mapped;
}

float Object::getMeanCurvature(const HitInfo& hitinfo) const
{
    const float h = geometry->getMeanCurvature(hitinfo);
    if (identity_transform)
        return h;
    return h / max_scale_at_0;
}

float Object::getPassThroughForHit(ThreadContext& thread_context, const FullHitInfo& hit) const
{
    return hit.material ? hit.material->getPassThroughFraction(thread_context, hit) : 0.f;
}

uint32_t Object::getMaxLayerIndex() const
{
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

size_t Object::replaceMedium(const RefPtr<Medium>& medium)
{
    if (medium.isNull() || medium->mediumUID < 0)
        return 0;
    size_t changed = 0;
    for (size_t i = 0; i < num_materials; ++i)
    {
        Material* material = materials[i].getPointer();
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
    if (force || emitting != was_emitting)
        emitter_info_valid = false;
}
