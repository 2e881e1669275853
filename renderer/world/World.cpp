/*
 * Keeps a scene's objects, camera and environment, traces rays against them and works out how much
 * light passes between two points. The setters fill the lists first; the const queries then only
 * read them, with changing state kept in the caller's ThreadContext. Rays go through traceObjects,
 * which asks the object tree once there is one and loops over the objects before that.
 * testVisibility settles what the first segment can decide and leaves the rest to walkVisibility,
 * which tracks the medium of each segment as the top of the caller's MediumStack. The two
 * containment queries share walkMediumSurfaces and differ in what they do at a crossing.
 */
#include "renderer/world/World.h"

#include "renderer/opencl/OpenCLProgramTable.h"

#include "renderer/camera/Camera.h"
#include "renderer/base/HitInfo.h"
#include "renderer/base/Ray.h"
#include "renderer/geometry/RayMesh.h"
#include "renderer/world/Scatter.h"
#include "renderer/lights/EnvEmitter.h"
#include "renderer/media/Medium.h"
#include "renderer/materials/ArchGlass.h"
#include "renderer/materials/ExitPortalMaterial.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/MaterialMaths.h"
#include "renderer/base/FullHitInfo.h"
#include "renderer/world/Object.h"
#include "renderer/base/ThreadContext.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

using matmaths::dot3;
using matmaths::normalise3;

namespace
{
// A visibility walk that uses up this many crossings answers "blocked".
constexpr int MAX_VISIBILITY_CROSSINGS = 10000;
// A containment walk that uses up this many crossings ends as if the ray had left the world.
constexpr int MAX_CONTAINMENT_CROSSINGS = 100000;

// The start distance of a ray leaving a hit with position error bound e, the direction making
// cosine cos_n with the geometric normal.
float continuationMinT(float cos_n, float e)
{
    // A grazing ray needs a longer start distance to get clear of the surface's position error,
    // hence the factor 1 / |cos|, capped at 20. With e = 0.001, cos 0.5 gives 2 * 0.004 = 0.008,
    // and a cosine of 0.05 or less gives 0.08.
    const float c = std::fabs(cos_n);
    const float scale = c > 0.05f ? 1.f / c : 20.f;
    return std::min(20.f, scale) * (4.f * e);
}

const RayMesh* asRayMesh(const Object& object)
{
    // Null for geometry that is not a triangle mesh; the counting methods skip such objects.
    return dynamic_cast<const RayMesh*>(&object.getGeometry());
}

void mulLanes(SpectralVector& a, const SpectralVector& b)
{
    for (int i = 0; i < 8; ++i)
        a[i] *= b[i];
}
} // namespace

World::World()
    : void_medium(new VoidMedium()), camera_ptr(nullptr), env_selection_probability(0.f),
      env_scale(1.f), world_radius(1.f), receiver_quad_object(nullptr),
      sun_dir(0.f, 0.f, 1.f, 0.f), env_sampled_directly(false), all_static(false),
      merged_object(nullptr), program_table(new OpenCLProgramTable())
{
    // Plain arrays start with indeterminate values, so both tables are zeroed here. The 384 cells
    // are 6 faces of 8 x 8, matching envTableIndex.
    std::fill(env_illuminance_one_sided, env_illuminance_one_sided + 384, 0.f);
    std::fill(env_illuminance_two_sided, env_illuminance_two_sided + 384, 0.f);
}

// Defined here because deleting program_table needs the complete OpenCLProgramTable, which the
// header only declares.
World::~World() {}

void World::addObject(const RefPtr<Object>& object) { objects.push_back(object); }

void World::addScatter(const RefPtr<Scatter>& scatter) { scatters.push_back(scatter); }

void World::setCamera(const RefPtr<Camera>& camera_)
{
    // The counted reference and the plain pointer must change together: camera keeps the object
    // alive, while camera_ptr can be read without touching the count.
    camera = camera_;
    camera_ptr = camera_.getPointer();
}

void World::setCameraObject(const RefPtr<Object>& object)
{
    // The object joins the common list, so the counts include it; the fallback trace and the
    // bounds leave it out by asking isCameraObject.
    camera_object = object;
    objects.push_back(object);
}

void World::replaceCameraObject(const Object* old_object, const RefPtr<Object>& new_object)
{
    for (RefPtr<Object>& o : objects)
    {
        if (o.getPointer() == old_object)
        {
            // Replacing in place keeps the positions of all other objects. The assignment may drop
            // the last reference to the old object, so old_object must not be used after it.
            o = new_object;
            camera_object = new_object;
            return;
        }
    }
}

void World::setEnvEmitter(const RefPtr<EnvEmitter>& emitter)
{
    // Only portals of objects already in the list receive the emitter here, so objects with exit
    // portals have to be added before this call. A null emitter is handed on too, which replaces
    // an earlier one in the portals.
    env_emitter = emitter;
    sun_dir = emitter.nonNull() ? emitter->getSunDirection() : Vec4f(0.f, 0.f, 1.f, 0.f);
    handEnvToPortals();
}

void World::handEnvToPortals()
{
    for (const RefPtr<Object>& o : objects)
    {
        for (size_t i = 0; i < o->getNumMaterials(); ++i)
        {
            // Material slots may be null. The type code is what makes the cast below valid.
            Material* m = o->getMaterials()[i].getPointer();
            if (m != nullptr && m->typeCode == Material::ExitPortalMaterialType)
                static_cast<ExitPortalMaterial*>(m)->setEnvEmitter(env_emitter);
        }
    }
}

int World::getNumLayers() const
{
    // Starting from 0 gives an empty world one layer; a largest index of 2 gives 3 layers.
    uint32_t max_layer = 0;
    for (const RefPtr<Object>& o : objects)
        max_layer = std::max(max_layer, o->getMaxLayerIndex());
    if (env_emitter.nonNull())
        max_layer = std::max(max_layer, env_emitter->getMaxLayerIndex());
    return static_cast<int>(max_layer + 1);
}

bool World::hasLights() const { return env_emitter.nonNull() || !emitter_selection_list.empty(); }

float World::traceObjects(const Ray& ray, ThreadContext& thread_context, const Object*& object_out,
                          HitInfo& hitinfo_out, float max_dist, double time) const
{
    // Counted per thread, so that no atomic is needed, and for both ways of tracing.
    ++thread_context.num_tree_queries;
    if (object_tree)
        return object_tree->traceRay(ray, thread_context, object_out, hitinfo_out, max_dist, time);

    // Unbuilt world: the same answer by asking every object the tree would hold.
    object_out = nullptr;
    // Each accepted hit shortens the distance handed to the next object, so later objects need
    // only look for something nearer.
    float best = max_dist;
    HitInfo hit;
    for (const RefPtr<Object>& o : objects)
    {
        if (o->isCameraObject())
            continue;
        const float d = static_cast<float>(o->traceRay(ray, thread_context, hit, best, time));
        // A negative distance is a miss. The strict comparison lets the earlier object in the list
        // win a tie, and hitinfo_out is written only together with object_out, so the two belong
        // to the same hit.
        if (d >= 0.f && d < best)
        {
            best = d;
            object_out = o.getPointer();
            hitinfo_out = hit;
        }
    }
    return object_out != nullptr ? best : -1.f;
}

double World::traceRay(const Ray& ray, ThreadContext& thread_context, FullHitInfo& hit_out,
                       float max_dist, double time) const
{
    // Cleared before tracing, so that a caller may test the object after a miss.
    hit_out.object = nullptr;
    hit_out.surface = nullptr;
    hit_out.hitinfo.sub_elem_index = 0;
    const Object* object = nullptr;
    HitInfo hitinfo;
    const float t = traceObjects(ray, thread_context, object, hitinfo, max_dist, time);
    // A distance of exactly 0 counts as a miss. The full record is worked out only for the final
    // nearest hit, not for candidates.
    if (t > 0.f && object != nullptr)
    {
        object->getFullHitInfo(thread_context, hitinfo, ray.unit_dir, hit_out, time);
        return t;
    }
    return -1.0;
}

AABBox World::getBounds() const
{
    AABBox box;
    box.setEmpty();
    bool any = false;
    for (const RefPtr<Object>& o : objects)
    {
        if (o->isCameraObject())
            continue;
        box.enlargeToHoldAABBox(o->getWorldAABB());
        any = true;
    }
    // Without this the caller would get the empty box, which has no usable corners.
    if (!any)
        return AABBox(Vec4f(0.f, 0.f, 0.f, 1.f), Vec4f(0.f, 0.f, 0.f, 1.f));
    return box;
}

std::vector<Vec4f> World::getCameraClipPlanes() const
{
    std::vector<Vec4f> planes;
    if (camera_ptr == nullptr)
        return planes;
    const TransformPath& path = camera_ptr->getTransformPath();
    for (const ViewPlane& vp : camera_ptr->getViewPlanes())
    {
        // The point of the plane nearest the camera's origin. It is carried to world space as a
        // point, translation included, because the offset cannot be transformed by itself.
        const Vec4f p(vp.normal.x * vp.offset, vp.normal.y * vp.offset, vp.normal.z * vp.offset,
                      1.f);
        const Vec4f wp = path.vecToWorld(p, 0.0);
        float area_scale;
        // The normal is made unit length again before the offset is measured along it. For
        // example, normal (0, 1, 0) with offset 2 and a camera moved by (0, 3, 0) gives the point
        // (0, 5, 0) and so the plane (0, 1, 0, 5). An animated camera is taken at time 0.
        const Vec4f n = normalise3(path.normalToWorld(Vec4f(vp.normal.x, vp.normal.y,
                                                            vp.normal.z, 0.f),
                                                      0.0, area_scale));
        planes.push_back(Vec4f(n[0], n[1], n[2], dot3(n, wp)));
    }
    return planes;
}

int World::countAnimatedObjects() const
{
    int n = 0;
    for (const RefPtr<Object>& o : objects)
        if (!o->isStatic())
            ++n;
    return n;
}

uint64_t World::countTriangles() const
{
    // Counts per object: a mesh of 100 triangles shared by 3 objects adds 300 here and 100 in
    // countUniqueTriangles.
    uint64_t n = 0;
    for (const RefPtr<Object>& o : objects)
        if (const RayMesh* mesh = asRayMesh(*o))
            n += mesh->triangles.size();
    return n;
}

uint32_t World::countUniqueTriangles() const
{
    std::unordered_set<const RayMesh*> seen;
    uint32_t n = 0;
    for (const RefPtr<Object>& o : objects)
    {
        const RayMesh* mesh = asRayMesh(*o);
        // insert reports true only the first time a mesh is seen, so shared geometry is added
        // once.
        if (mesh != nullptr && seen.insert(mesh).second)
            n += static_cast<uint32_t>(mesh->triangles.size());
    }
    return n;
}

uint64_t World::countEmittingObjects() const
{
    uint64_t n = 0;
    for (const RefPtr<Object>& o : objects)
        if (o->isEmitting())
            ++n;
    return n;
}

int World::countUniqueMaterials() const
{
    // Materials are told apart by address, so two separate materials with equal settings count as
    // two.
    std::unordered_set<const Material*> seen;
    for (const RefPtr<Object>& o : objects)
        for (size_t i = 0; i < o->getNumMaterials(); ++i)
            seen.insert(o->getMaterials()[i].getPointer());
    return static_cast<int>(seen.size());
}

bool World::testVisibility(const Ray& ray_in, ThreadContext& thread_context, const Object* target,
                           int32_t target_sub_elem, const SpectralVector& wavelengths,
                           float max_dist, double time, bool single_wavelength,
                           MediumStack& stack, bool start_in_medium, bool end_in_medium,
                           SampleSource& sample_source, bool camera_ray,
                           SpectralVector& transmittance_out, float& fwd_factor_out,
                           float& rev_factor_out, FullHitInfo& hit_out) const
{
    // The result is carried by the return value and the three factors; a false return leaves the
    // factors unwritten.
    hit_out.object = nullptr;
    hit_out.surface = nullptr;
    // The first segment's answer where it is the whole answer, as the walk would give it: the
    // ray meets nothing in the void medium, or stops at a surface it cannot pass. Most shadow
    // rays end here, without the walk's state.
    const Object* object = nullptr;
    HitInfo hitinfo;
    const float t = traceObjects(ray_in, thread_context, object, hitinfo, max_dist, time);
    // The segment is open when nothing was hit in range or the hit is the target itself. Both
    // object and sub-element must match: another triangle of the target object is treated like any
    // other surface.
    if (t > max_dist || t <= 0.f || object == nullptr ||
        (object == target && static_cast<int32_t>(hitinfo.sub_elem_index) == target_sub_elem))
    {
        // Inside a real medium the open segment still has to be attenuated, so control falls
        // through to walkVisibility, which finds the same end at its first crossing.
        const Medium* current = stack.top();
        if (current == nullptr || current == void_medium.getPointer())
        {
            transmittance_out = SpectralVector(1.f);
            fwd_factor_out = 1.f;
            rev_factor_out = 1.f;
            return true;
        }
    }
    else
    {
        // Only a surface that leaves the ray's direction unchanged can be passed, or, for camera
        // rays, an object hidden from the camera. A hit without a material blocks.
        const Material* material = object->getMaterialForHit(hitinfo);
        if (material == nullptr ||
            (!material->keepsRayDirection && !(camera_ray && object->isInvisibleToCamera())))
            return false;
    }
    // The first hit is passed along so that the first segment is not traced twice.
    return walkVisibility(ray_in, thread_context, target, target_sub_elem, wavelengths, max_dist,
                          time, single_wavelength, stack, start_in_medium, end_in_medium,
                          sample_source, camera_ray, object, hitinfo, t, transmittance_out,
                          fwd_factor_out, rev_factor_out);
}

bool World::walkVisibility(const Ray& ray_in, ThreadContext& thread_context,
                           const Object* target, int32_t target_sub_elem,
                           const SpectralVector& wavelengths, float max_dist, double time,
                           bool single_wavelength, MediumStack& stack, bool start_in_medium,
                           bool end_in_medium, SampleSource& sample_source, bool camera_ray,
                           const Object* first_object, const HitInfo& first_hitinfo,
                           float first_t, SpectralVector& transmittance_out,
                           float& fwd_factor_out, float& rev_factor_out) const
{
    // The products build up in locals and are copied out only when the end is reached. The stack
    // is changed directly, so after a false return it may hold a partly finished walk.
    SpectralVector T(1.f);
    float f = 1.f;
    float r = 1.f;
    // The caller's ray is traced as it is until the first crossing; later segments start at
    // the crossings.
    Ray continued;
    const Ray* ray = &ray_in;
    // The distance still to go from the current ray's origin: with max_dist 10 and a crossing at
    // 4, 6 remain.
    float D = max_dist;
    bool first_segment = true;

    // Multiplies T, f and r by the current medium's transmittance over a segment of length d
    // from the ray's origin; the void medium lets everything through. From a scattering event
    // in a fast-SSS medium the way to the first surface takes the approximation's attenuation,
    // as a path leaving the event does, which reaches that surface for certain.
    auto applyMedium = [&](float d, bool end_flag) {
        // Reads the top of the stack, so it has to run before the stack is updated for the surface
        // that ends the segment.
        const Medium* current = stack.top();
        if (current == nullptr || current == void_medium.getPointer())
            return;
        SpectralVector seg;
        float sf = 1.f;
        float sr = 1.f;
        if (first_segment && start_in_medium && current->fast_sss &&
            !current->phase_function.isNull())
            current->fastSSSTransmittance(thread_context, ray->origin, ray->unit_dir, wavelengths,
                                          single_wavelength, d, sample_source, seg);
        else
            current->evaluateTransmittance(thread_context, ray->origin, ray->unit_dir,
                                           wavelengths, single_wavelength, d, sample_source, seg,
                                           first_segment && start_in_medium, end_flag, sf, sr);
        mulLanes(T, seg);
        f *= sf;
        r *= sr;
    };

    const Object* object = first_object;
    HitInfo hitinfo = first_hitinfo;
    float t = first_t;
    for (int crossing = 0; crossing < MAX_VISIBILITY_CROSSINGS; ++crossing)
    {
        // The first round uses the hit from testVisibility; later rounds trace from the last
        // crossing.
        if (crossing > 0)
        {
            object = nullptr;
            t = traceObjects(*ray, thread_context, object, hitinfo, D, time);
        }
        if (t > D || t <= 0.f || object == nullptr ||
            (object == target &&
             static_cast<int32_t>(hitinfo.sub_elem_index) == target_sub_elem))
        {
            // The last segment is charged over the remaining distance D, since t is negative when
            // nothing was hit.
            applyMedium(D, end_in_medium);
            transmittance_out = T;
            fwd_factor_out = f;
            rev_factor_out = r;
            return true;
        }

        const Material* material = object->getMaterialForHit(hitinfo);
        const bool camera_skips = camera_ray && object->isInvisibleToCamera();
        // The test testVisibility made for the first hit, repeated because every later surface
        // needs it as well.
        if (material == nullptr || (!material->keepsRayDirection && !camera_skips))
            return false;

        Vec4f P;
        float e;
        Vec4f G;
        object->getPosAndGeomNormal(hitinfo, time, P, e, G);
        FullHitInfo hit;
        // All three normals are the geometric one: no shading or bump normal is worked out for a
        // surface that is merely passed.
        hit.geometric_normal = G;
        hit.shading_normal = G;
        hit.pre_bump_shading_normal = G;
        hit.hitpos = P;
        hit.object = object;
        hit.surface = object;
        hit.material = material;
        hit.external_medium = nullptr;
        hit.uv_0 = object->getTexCoords(hitinfo, 0);
        hit.hitinfo = hitinfo;
        hit.pos_error = e;
        hit.normal_flipped = false;
        hit.material_flag = false;
        hit.material_emitting = material->emits;
        // A surface passed only because its object is hidden from the camera gets weight 1, as its
        // material is not one that lets rays straight through.
        const float w = camera_skips && !material->keepsRayDirection
                            ? 1.f
                            : object->getPassThroughForHit(thread_context, hit);
        const bool arch_glass = material->typeCode == Material::ArchGlassType;
        const float cos_g = dot3(ray->unit_dir, G);
        const Medium* M = material->internalMedium.getPointer();

        if (M != nullptr)
        {
            bool in_stack = false;
            for (size_t i = 0; i < stack.size(); ++i)
                in_stack = in_stack || stack[i] == M;
            // Whether the ray enters or leaves is read from the stack, not from the side of the
            // normal: a medium not yet on the stack is being entered.
            const bool entering = !in_stack;
            // Where media overlap, a crossing may not count. The surface then adds no weight or
            // reflectance, but the segment and the stack update below still take place.
            if (stack.crossingCounts(M, entering))
            {
                const Medium* V = stack.mediumBeyond(entering);
                if (V == nullptr)
                    return false;
                if (arch_glass)
                {
                    // Each face passes 1 - F of the light, which is also the chance with which
                    // a path crossing the pane passes it; the light the faces reflect back and
                    // forth inside is left to the paths that scatter there.
                    const float F = ArchGlass::boundaryReflectance(std::fabs(cos_g), V->ior, M->ior);
                    // With F = 0.04 at both faces, a pane passes 0.96 * 0.96 = 0.9216.
                    T *= 1.f - F;
                    f *= 1.f - F;
                    r *= 1.f - F;
                    if (!entering)
                    {
                        // On the way out, t is the length travelled inside the pane, and the
                        // material itself supplies the attenuation for it.
                        SpectralVector inner;
                        static_cast<const ArchGlass*>(material)->interiorTransmittance(
                            thread_context, ray->origin, G, ray->unit_dir, wavelengths, t,
                            sample_source, inner);
                        mulLanes(T, inner);
                    }
                }
                else if (!(material->isDelta && V->ior == M->ior && !V->dispersive &&
                           !M->dispersive))
                {
                    // A delta boundary between media of equal index, neither dispersive, does
                    // nothing to the light and never gets here. For the others, a zero weight
                    // means the surface is opaque at this point.
                    if (w == 0.f)
                        return false;
                    // One rule for the pass-through weight: it scales the transmittance and
                    // both density factors, with or without an interior medium.
                    T *= w;
                    f *= w;
                    r *= w;
                }
            }
            // Leaving arch glass is excluded because interiorTransmittance stands in for the
            // medium there, and applying both would attenuate the inside twice. The segment lies
            // before the surface, so this has to come before applyCrossing changes the top of the
            // stack.
            if (!arch_glass || entering)
                applyMedium(t, false);
            // A crossing the stack cannot take ends the walk as blocked.
            if (!stack.applyCrossing(entering, M))
                return false;
        }
        else if (!arch_glass)
        {
            // Without an interior medium, an object hidden from the camera leaves the factors
            // unchanged, whatever its pass-through weight.
            if (!camera_skips)
            {
                if (w == 0.f)
                    return false;
                T *= w;
                f *= w;
                r *= w;
            }
            applyMedium(t, false);
        }
        else
        {
            // Arch glass without an interior medium is a single sheet. T takes its spectral
            // transmittance and both density factors take the probability, so the two can differ
            // here.
            SpectralVector sheet;
            float prob = 1.f;
            static_cast<const ArchGlass*>(material)->singleFaceTransmittance(
                thread_context, P, G, ray->unit_dir, wavelengths, sample_source, sheet, prob);
            mulLanes(T, sheet);
            f *= prob;
            r *= prob;
        }

        // The new ray starts at the surface point with a minimum distance that keeps it from
        // meeting the same surface again. continued lives outside the loop, so the pointer stays
        // valid in the next round.
        continued = Ray(P, ray->unit_dir, continuationMinT(cos_g, e));
        ray = &continued;
        D -= t;
        first_segment = false;
    }
    return false;
}

void World::addMediumOverGap(ThreadContext& thread_context, const MediumStack& stack,
                             const Vec4f& end, const Vec4f& dir, float gap, bool single_wavelength,
                             const SpectralVector& wavelengths, SampleSource& sample_source,
                             SpectralVector& transmittance, float& fwd_factor,
                             float& rev_factor) const
{
    const Medium* medium = stack.top();
    // Written as a negated comparison so that a NaN gap is turned away along with zero and
    // negative ones.
    if (!(gap > 0.f) || medium == nullptr || medium == void_medium.getPointer())
        return;
    SpectralVector T;
    float f = 1.f, r = 1.f;
    // Both flags are false because the gap neither starts nor ends at a scattering event. The
    // results are multiplied into the caller's values, which must therefore already hold those of
    // testVisibility.
    medium->evaluateTransmittance(thread_context, end, dir, wavelengths, single_wavelength, gap,
                                  sample_source, T, false, false, f, r);
    mulLanes(transmittance, T);
    fwd_factor *= f;
    rev_factor *= r;
}

template <class OnCrossing>
bool World::walkMediumSurfaces(const Vec4f& point, const Vec4f& dir,
                               ThreadContext& thread_context, double time,
                               OnCrossing&& on_crossing) const
{
    // Float spacing grows with the distance from the world origin, so the start distance does too:
    // ten times 2^-23 of that length, about 0.00012 at 100 units. The floor of 1 keeps it from
    // vanishing near the origin.
    const float len = std::sqrt(dot3(point, point));
    Ray ray(Vec4f(point[0], point[1], point[2], 1.f), dir, std::max(len, 1.f) * 0x1p-23f * 10.f);
    for (int crossing = 0; crossing < MAX_CONTAINMENT_CROSSINGS; ++crossing)
    {
        const Object* object = nullptr;
        HitInfo hitinfo;
        const float t = traceObjects(ray, thread_context, object, hitinfo,
                                     std::numeric_limits<float>::max(), time);
        // A negative distance means the ray has left the world, the normal end of the walk.
        if (t < 0.f || object == nullptr)
            return true;
        Vec4f P;
        float e;
        Vec4f G;
        object->getPosAndGeomNormal(hitinfo, time, P, e, G);
        const Material* material = object->getMaterialForHit(hitinfo);
        const float cos_g = dot3(dir, G);
        // A ray running against the geometric normal is entering, which relies on normals that
        // point out of the medium. Surfaces without an interior medium are passed silently, opaque
        // ones included.
        if (material != nullptr && material->internalMedium.nonNull() &&
            !on_crossing(material->internalMedium.getPointer(), cos_g < 0.f))
            return false;
        ray = Ray(P, dir, continuationMinT(cos_g, e));
    }
    return true;
}

std::vector<const Medium*> World::getMediaContainingPoint(const Vec4f& point, const Vec4f& dir,
                                                          ThreadContext& thread_context,
                                                          double time) const
{
    // One balance per medium: +1 for entering, -1 for leaving. A closed object lying ahead of the
    // point is entered and left, giving 0; one around the point is only left, giving -1.
    std::vector<std::pair<const Medium*, int>> counts;
    walkMediumSurfaces(point, dir, thread_context, time, [&](const Medium* M, bool entering) {
        const int step = entering ? 1 : -1;
        auto it = std::find_if(counts.begin(), counts.end(),
                               [M](const std::pair<const Medium*, int>& c) { return c.first == M; });
        if (it == counts.end())
            counts.emplace_back(M, step);
        else
            it->second += step;
        return true;
    });
    std::vector<const Medium*> media;
    // A balance of -2, from two nested objects with the same medium, still lists that medium once.
    for (const std::pair<const Medium*, int>& c : counts)
        if (c.second < 0)
            media.push_back(c.first);
    media.push_back(void_medium.getPointer());
    // The stable sort keeps media of equal precedence in the order they were met, with the void
    // medium, added last, behind its equals.
    std::stable_sort(media.begin(), media.end(), [](const Medium* a, const Medium* b) {
        return a->precedence < b->precedence;
    });
    return media;
}

bool World::checkMediumStack(ThreadContext& thread_context, const Vec4f& point, float u, float v,
                             const MediumStack& stack_in, double time) const
{
    // The walk changes its stack, so it works on a copy.
    MediumStack stack = stack_in;
    // Maps two numbers in [0, 1] to a uniform direction on the sphere: u = 0.5 and v = 0.25 give z
    // = 0, a quarter turn and so about (0, 1, 0). The max keeps rounding from putting a negative
    // number under the root.
    const float z = 2.f * u - 1.f;
    const float phi = 6.2831855f * v;
    const float s = std::sqrt(std::max(0.f, 1.f - z * z));
    const Vec4f dir(s * std::cos(phi), s * std::sin(phi), z, 0.f);

    const bool consistent =
        walkMediumSurfaces(point, dir, thread_context, time, [&](const Medium* M, bool entering) {
            // Media met on the way are added as well, so that an unrelated object the ray passes
            // through cancels itself out.
            if (entering)
            {
                stack.insert(M);
                return true;
            }
            // A failed removal stops the walk: the ray left a medium that the stack did not hold.
            return stack.remove(M);
        });
    if (!consistent)
        return false;
    // Anything left besides the void medium is one the stack claimed although the ray never left
    // it.
    return stack.size() == 1 && stack[0] == void_medium.getPointer();
}
