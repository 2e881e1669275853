/*
 * Prepares a world for rendering by refining, scattering, merging and building its objects, then
 * deriving emitter data, the object tree, the media around lights and camera, the GPU scene and
 * the light tree. The objects list is the state the steps share: its contents are settled first,
 * because later steps number its entries and keep plain pointers to them, while the list holds the
 * counted references. Media are found by sampling points and directions and comparing the answers,
 * with the void medium as the fallback on disagreement. Failures caught from objects, the
 * environment and the GPU scene leave build as WorldExcep.
 */
#include "renderer/world/World.h"

#include "renderer/camera/Camera.h"
#include "renderer/geometry/LargePages.h"
#include "renderer/geometry/Planef.h"
#include "renderer/geometry/RayMesh.h"
#include "renderer/geometry/RectangleGeom.h"
#include "renderer/world/Scatter.h"
#include "renderer/lights/EnvEmitter.h"
#include "renderer/media/Medium.h"
#include "renderer/materials/MaterialMaths.h"
#include "renderer/materials/NullMaterial.h"
#include "renderer/base/SampleSource.h"
#include "renderer/world/EmitterInfo.h"
#include "renderer/world/Object.h"
#include "renderer/base/ShouldCancelCallback.h"
#include "renderer/base/ThreadContext.h"
#include "foundation/ConsolePrint.h"
#include "foundation/Exception.h"
#include "foundation/Matrix3f.h"
#include "foundation/MersenneTwister.h"
#include "foundation/PrintOutput.h"
#include "foundation/SobolSequence.h"
#include "foundation/TaskManager.h"
#include "foundation/Timer.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <thread>

using matmaths::dot3;
using matmaths::normalise3;

namespace
{
// Swallows the build's messages when the caller gives no log.
class SilentOutput : public PrintOutput
{
public:
    void print(const std::string&) override {}
    void printStr(const std::string&) override {}
};

// Cancelling works by exception, so it unwinds the whole build from wherever it is polled. A null
// callback means the build cannot be cancelled. It is polled between steps and objects, so a long
// step reacts sooner only if it is handed the callback itself, as refinement is.
void checkCancel(ShouldCancelCallback* cancel_callback)
{
    if (cancel_callback != nullptr && cancel_callback->shouldCancel())
        throw WorldExcep("Cancelled");
}

// Gives null for an object whose geometry is not a RayMesh, which is how merging tells the two
// apart. The pointer is borrowed from the object and must not outlive its geometry.
const RayMesh* rayMeshOf(const Object& object)
{
    return dynamic_cast<const RayMesh*>(&object.getGeometry());
}

std::vector<Planef> cameraViewPlanes(const Camera& camera)
{
    std::vector<Planef> planes;
    for (const ViewPlane& vp : camera.getViewPlanes())
        planes.push_back(Planef(vp.normal, vp.offset));
    return planes;
}

// Compares pointers in order, so the same two media listed the other way round count as different.
bool sameMedia(const std::vector<const Medium*>& a, const std::vector<const Medium*>& b)
{
    return a == b;
}
} // namespace

std::string World::build(ThreadContext& thread_context, const std::string& path_a,
                         const std::string& path_b, const std::string& cache_dir_path,
                         double image_height, const RendererSettings& build_settings,
                         PrintOutput* log, TaskManager& task_manager,
                         ShouldCancelCallback* cancel_callback)
{
    // Lives on the stack of build, so the reference below stays valid for the whole call. The
    // media steps take the nullable log instead and test it themselves.
    SilentOutput silent;
    PrintOutput& out = log != nullptr ? *log : silent;
    const bool verbose = build_settings.verbose;

    // Refused before any work: without the GPU form the build could not finish.
    if (build_settings.gpu && gpu_scene == nullptr)
        throw WorldExcep("GPU rendering is not available: the renderer attached no GPU scene to "
                         "the world.");
    // The steps below replace objects; an earlier tree would point at released ones.
    object_tree.reset();

    try
    {
        // Refinement for the camera: false when the object is left without geometry. Without a
        // camera nothing is refined and every object stays.
        const double pixel_angle =
            camera_ptr != nullptr ? camera_ptr->getVerticalExtent() / image_height : 0.0;
        const std::vector<Planef> view_planes =
            camera_ptr != nullptr ? cameraViewPlanes(*camera_ptr) : std::vector<Planef>();
        // Shared by the world's own objects and the scattered instances, so both get the same
        // planes and the same pixel angle. That angle is the vertical extent divided by the image
        // height: an extent of 0.6 over 600 rows gives 0.001 for a row.
        auto refine = [&](const RefPtr<Object>& o) {
            return camera_ptr == nullptr ||
                   o->subdivideAndDisplace(task_manager, thread_context,
                                           camera_ptr->getTransformPath(), view_planes, out,
                                           verbose, pixel_angle, culling_section_planes,
                                           cancel_callback);
        };

        // 1. Subdivision for the camera.
        if (camera_ptr != nullptr)
        {
            // Survivors are gathered aside and swapped in after the loop. If a cancel throws
            // midway, the list still holds its objects, though some of them are already refined.
            std::vector<RefPtr<Object>> kept;
            for (const RefPtr<Object>& o : objects)
            {
                if (refine(o))
                    kept.push_back(o);
                checkCancel(cancel_callback);
            }
            objects.swap(kept);
        }

        // 2. Scatter instances, over the refined surfaces.
        std::vector<RefPtr<Object>> instances;
        // Instances are collected in a list of their own because step 3 must refine just these;
        // going through the objects list again would refine the world's own objects a second time.
        for (const RefPtr<Scatter>& s : scatters)
        {
            s->doScatter(*this, out, instances);
            checkCancel(cancel_callback);
        }

        // 3. The instances are refined like the world's own objects (and kept unrefined without
        // a camera, as those are).
        for (const RefPtr<Object>& o : instances)
            if (refine(o))
                objects.push_back(o);

        // 4. Merging.
        if (build_settings.merging)
            mergeObjects(build_settings);

        // 5. Receiver quad.
        if (build_settings.receiver_quad)
            addReceiverQuad(build_settings);

        // 6. Geometry.
        for (const RefPtr<Object>& o : objects)
        {
            // Runs after merging, so objects folded into the merged mesh have left the list and
            // are not built separately, while the merged object and the receiver quad are built
            // here like the others.
            o->buildGeometry(cache_dir_path, build_settings, out, verbose, task_manager);
            checkCancel(cancel_callback);
        }
    }
    catch (const ObjectExcep& e)
    {
        throw WorldExcep(e.what());
    }

    // 7-8. The environment's own tables (a sky's, a map's) fail with Vestra::Exception.
    try
    {
        buildEnvIlluminanceTables(thread_context, out, task_manager);
    }
    catch (const Vestra::Exception& e)
    {
        throw WorldExcep(e.what());
    }
    applyBackgroundEmissionScalesToPortals();

    // 9. Emitter information.
    {
        Timer timer;
        // hardware_concurrency may return 0 when the count is unknown; the maximum keeps at least
        // one context.
        const size_t n = std::max<size_t>(1, std::thread::hardware_concurrency());
        // The unique pointers own the contexts and free them at the end of this block, also when
        // an exception passes. The second vector holds the same contexts as plain pointers, the
        // array form buildEmitterInfo takes.
        std::vector<std::unique_ptr<ThreadContext>> owned;
        std::vector<ThreadContext*> contexts;
        for (size_t i = 0; i < n; ++i)
        {
            owned.emplace_back(new ThreadContext());
            contexts.push_back(owned.back().get());
        }
        for (const RefPtr<Object>& o : objects)
        {
            try
            {
                o->buildEmitterInfo(env_emitter.getPointer(), contexts.data(), contexts.size(),
                                    task_manager, out);
            }
            catch (const ObjectExcep& e)
            {
                // The geometry's name is added here because the message from the object may not
                // tell which of the many objects failed.
                throw WorldExcep("Error while building object: (geometry=" +
                                 o->getGeometry().getName() + "): " + e.what());
            }
        }
        out.print("Building emitter info took " + timer.elapsedStringNPlaces(3));
    }

    // 10-13.
    buildEmitterLists();
    checkCancel(cancel_callback);
    // From here on the list must keep its order and its objects: indices are positions in it and
    // the tree holds plain pointers to its entries.
    buildObjectTree(task_manager, out, verbose);
    checkCancel(cancel_callback);

    // 14-15.
    assignMediaToLights(thread_context, build_settings, log);
    assignMediaToCamera(thread_context, log);

    // 16. The GPU form of the scene, whose report is the build's.
    std::string report;
    if (build_settings.gpu)
    {
        try
        {
            // gpu_scene cannot be null here, since build refuses a GPU request without one at its
            // start. The call comes after the tree and the media assignment, so the scene it reads
            // has both.
            report = gpu_scene->build(*this, build_settings, path_a, path_b, cache_dir_path,
                                      task_manager, out);
        }
        catch (const Vestra::Exception& e)
        {
            throw WorldExcep(e.what());
        }
    }

    // 17.
    all_static = true;
    // One moving object or a moving camera path is enough to make this false. Without a camera the
    // objects alone decide.
    for (const RefPtr<Object>& o : objects)
        all_static = all_static && o->isStatic();
    if (camera_ptr != nullptr)
        all_static = all_static && camera_ptr->getTransformPath().isStaticPath();

    // 18.
    buildLightTree(task_manager, out);
    return report;
}

// Bakes eligible static meshes into one world-space mesh and puts it at the end of the list, after
// the objects that stay separate. A first pass sizes the arrays, a second copies vertices, texture
// coordinates and triangles with their indices shifted. It must run before geometry building,
// which then treats the merged mesh as an ordinary object.
void World::mergeObjects(const RendererSettings& build_settings)
{
    // Taken once, before anything is merged, so the eligibility test gives the same answer in the
    // sizing pass and in the copying pass.
    const uint64_t U = countUniqueTriangles();
    merged_triangle_owners.clear();

    RefPtr<RayMesh> merged(new RayMesh("identity_mesh", false, 0, true, false, 0.0, 0.0, 0.0));

    // Merging flattens the mesh at its time 0 placement, so moving objects are left out. Objects
    // hidden from the camera or with an exit portal also stay separate, as do emitters unless
    // rendering on the GPU.
    auto eligible = [&](const Object& o) {
        const RayMesh* mesh = rayMeshOf(o);
        if (mesh == nullptr || o.isInvisibleToCamera() || !o.isStatic() || o.hasExitPortal())
            return false;
        if (o.hasEmittingMaterial() && !build_settings.gpu)
            return false;
        // Merging a shared mesh copies its triangles for each use, so the extra cost is (u - 1) *
        // t. With 1000 triangles used 5 times that is 4000, below 10000, and it merges. With
        // 100000 triangles used 11 times it is 1000000, which merges only if the world has more
        // than 5000000 unique triangles. Testing u < 2 first also keeps u - 1 from wrapping when
        // the count is 0.
        const uint64_t u = mesh->object_usage_count;
        const uint64_t t = mesh->triangles.size();
        return u < 2 || (u - 1) * t < 10000 || 5 * (u - 1) * t < U;
    };

    uint32_t max_sets = 0;
    size_t total_vertices = 0;
    size_t total_triangles = 0;
    size_t total_uv_entries = 0;
    for (const RefPtr<Object>& o : objects)
        if (eligible(*o))
        {
            const RayMesh& mesh = *rayMeshOf(*o);
            max_sets = std::max(max_sets, mesh.num_uv_sets);
            total_vertices += mesh.vertices.size();
            total_triangles += mesh.triangles.size();
            // A mesh without texture coordinates still counts one entry, matching the single zero
            // entry the copying pass adds for it.
            total_uv_entries += mesh.num_uv_sets > 0 ? mesh.uvs.size() / mesh.num_uv_sets : 1;
        }
    if (max_sets > 0)
        merged->setMaxNumTexcoordSets(max_sets);

    // The merged arrays are sized once: growing them by doubling would copy them and touch
    // twice the memory, and first touching fresh pages can cost more than the merge itself
    // (hence the large pages too).
    merged->vertices.reserve(total_vertices);
    // Advised after the reserve, when the block has its final address, and before the first write
    // touches its pages.
    adviseLargePages(merged->vertices.data(), total_vertices * sizeof(RayMeshVertex));
    merged->triangles.reserve(total_triangles);
    adviseLargePages(merged->triangles.data(), total_triangles * sizeof(RayMeshTriangle));
    if (max_sets > 0)
        merged->uvs.reserve(total_uv_entries * max_sets);

    // Slots are keyed on the material and its emission scale, so that objects sharing a
    // material with different photometric scales keep their own factors.
    struct SlotKey
    {
        const Material* material;
        int32_t measure;
        double value;
        // A strict ordering over the three fields, as std::map needs. Materials are compared by
        // address, so two equal but separate materials get separate slots.
        bool operator<(const SlotKey& o) const
        {
            if (material != o.material)
                return material < o.material;
            if (measure != o.measure)
                return measure < o.measure;
            return value < o.value;
        }
    };
    std::map<SlotKey, uint32_t> slot_of;
    std::vector<RefPtr<Material>> merged_materials;
    std::vector<MaterialEmissionScale> merged_scales;
    // These run parallel to merged_materials, one entry for each slot. A slot shared by several
    // objects records the first object that used it.
    std::vector<uint64_t> material_owners;
    std::vector<RefPtr<Object>> remaining;
    std::vector<uint64_t> triangle_owners;

    for (const RefPtr<Object>& o : objects)
    {
        if (!eligible(*o))
        {
            remaining.push_back(o);
            continue;
        }
        const RayMesh& mesh = *rayMeshOf(*o);
        const EmitterInfo* info = o->getEmitterInfo();
        // Maps the object's own material index to its slot in the merged mesh, and is used below
        // to rewrite the triangles.
        std::vector<uint32_t> slots(o->getNumMaterials());
        for (size_t j = 0; j < o->getNumMaterials(); ++j)
        {
            const MaterialEmissionScale scale =
                info != nullptr && j < info->material_records.size()
                    ? info->material_records[j].emission_scale
                    : MaterialEmissionScale();
            const SlotKey key{o->getMaterials()[j].getPointer(), scale.measure, scale.value};
            // Luminous flux and intensity describe a whole emitter, so two objects must not pool
            // them in one slot. Two lamps sharing a material at a flux of 800 get slots 0 and 1;
            // with a measure that is not per object, both would use slot 0.
            const bool per_object = scale.measure == MaterialEmissionScale::LuminousFlux ||
                                    scale.measure == MaterialEmissionScale::LuminousIntensity;
            auto it = slot_of.find(key);
            if (it != slot_of.end() && !per_object)
            {
                slots[j] = it->second;
                continue;
            }
            const uint32_t slot = static_cast<uint32_t>(merged_materials.size());
            if (it == slot_of.end())
                slot_of[key] = slot;
            slots[j] = slot;
            merged_materials.push_back(o->getMaterials()[j]);
            merged_scales.push_back(scale);
            // The node uid fills the low 32 bits and the material index the high ones: uid 7 with
            // material 2 gives (2 << 32) | 7. Going through uint32_t first stops a negative uid
            // from spreading sign bits over the material index.
            material_owners.push_back(static_cast<uint64_t>(static_cast<uint32_t>(o->source_node_uid)) |
                                      (static_cast<uint64_t>(j) << 32));
        }

        const TransformPath& path = o->getTransformPath();
        const float inv_scale = 1.f / path.getMaxScale(0.0);
        // Taken before this object's vertices are added, so it is the offset its triangle indices
        // need: after 100 earlier vertices, index 3 becomes 103.
        const uint32_t vbase = static_cast<uint32_t>(merged->vertices.size());
        for (size_t vi = 0; vi < mesh.vertices.size(); ++vi)
        {
            const RayMeshVertex& v = mesh.vertices[vi];
            const Vec4f p = path.vecToWorld(Vec4f(v.pos.x, v.pos.y, v.pos.z, 1.f), 0.0);
            float area_scale;
            // The normal is renormalised because a transform with scaling can change its length.
            const Vec4f n = normalise3(
                path.normalToWorld(Vec4f(v.normal.x, v.normal.y, v.normal.z, 0.f), 0.0,
                                   area_scale));
            merged->addVertex(Vec3f(p[0], p[1], p[2]), Vec3f(n[0], n[1], n[2]));
            // H is written to the vertex just added, divided by the largest scale of the
            // transform: at scale 2 the value halves.
            merged->vertices[merged->vertices.size() - 1].H = v.H * inv_scale;
        }

        const uint32_t merged_sets = merged->num_uv_sets;
        uint32_t uvbase = 0;
        if (merged_sets > 0)
        {
            // Counted in entries, not in single coordinates: with 2 merged sets and 10 stored
            // coordinates the next entry is 5. Like the vertex base, it must be read before this
            // mesh's own entries are pushed.
            uvbase = static_cast<uint32_t>(merged->uvs.size() / merged_sets);
            const uint32_t h = mesh.num_uv_sets;
            // Each entry takes the mesh's sets and zeros for the sets it lacks.
            const size_t entries = h > 0 ? mesh.uvs.size() / h : 1;
            for (size_t e = 0; e < entries; ++e)
                for (uint32_t k = 0; k < merged_sets; ++k)
                    merged->uvs.push_back(k < h ? mesh.uvs[e * h + k] : Vec2f(0.f, 0.f));
        }

        // Packed the other way round from the material owners: the uid is in the high half and the
        // object's first merged triangle in the low half, so uid 7 starting at triangle 1200 gives
        // (7 << 32) | 1200. It must be pushed before the triangles are added. The starts never
        // decrease, so an object's range ends where the next entry begins.
        triangle_owners.push_back((static_cast<uint64_t>(static_cast<uint32_t>(o->source_node_uid)) << 32) |
                                  static_cast<uint64_t>(merged->triangles.size()));

        for (size_t ti = 0; ti < mesh.triangles.size(); ++ti)
        {
            const RayMeshTriangle& t = mesh.triangles[ti];
            uint32_t vi[3], ui[3];
            for (int k = 0; k < 3; ++k)
            {
                vi[k] = t.vertex_indices[k] + vbase;
                // A mesh without texture coordinates points all three corners at its one zero
                // entry.
                ui[k] = mesh.num_uv_sets > 0 ? t.uv_indices[k] + uvbase : uvbase;
            }
            const uint32_t mi = t.getMatIndex();
            const uint32_t slot = mi < slots.size() ? slots[mi] : 0;
            merged->addTriangle(vi, ui, slot, mesh.normal_smoothing);
        }
    }

    if (merged->triangles.size() > 0 || merged->quads.size() > 0)
    {
        RefPtr<Object> object;
        try
        {
            // The vertices are already in world space, so the object gets an identity matrix and a
            // single keyframe at the origin. Any other placement would transform them twice.
            object = new Object(RefPtr<Geometry>(merged.getPointer()), Matrix3f::identity(),
                                {TransformPath::KeyFrame(Vec4f(0.f, 0.f, 0.f, 1.f),
                                                         Vec4f(0.f, 0.f, 0.f, 1.f), 0.0)},
                                merged_materials, merged_scales, std::vector<const IESData*>(),
                                false);
        }
        catch (const ObjectExcep& e)
        {
            consolePrint("Error while merging: " + e.what());
            throw WorldExcep("Error while merging: " + e.what());
        }
        merged_material_owners = material_owners;
        merged_triangle_owners = triangle_owners;
        // The merged object stands for many nodes, so it carries no uid of its own; the owner
        // tables lead back from a triangle or a slot to its source.
        object->source_node_uid = -1;
        merged_object = object.getPointer();
        remaining.push_back(object);
    }
    objects.swap(remaining);
}

// Makes the receiver a real object spanned by the edges i and j. It is added after merging, so it
// stays a separate entry that receiver_quad_object can point to, and before geometry building,
// which it needs too.
void World::addReceiverQuad(const RendererSettings& build_settings)
{
    const Vec3d& i = build_settings.receiver_quad_i;
    const Vec3d& j = build_settings.receiver_quad_j;
    const double li = std::sqrt(i.x * i.x + i.y * i.y + i.z * i.z);
    const double lj = std::sqrt(j.x * j.x + j.y * j.y + j.z * j.z);
    RefPtr<Geometry> rect(new RectangleGeom(static_cast<float>(li), static_cast<float>(lj)));
    RefPtr<Material> null(new NullMaterial(RefPtr<SpectrumMatParameter>(),
                                           RefPtr<SpectrumMatParameter>(), 0,
                                           MaterialCommonSettings()));
    // The cross product i x j, so swapping the edges flips the side the quad faces. Parallel or
    // zero edges give no direction to normalise, so the edges must span an area.
    const Vec4f n = normalise3(Vec4f(static_cast<float>(i.y * j.z - i.z * j.y),
                                     static_cast<float>(i.z * j.x - i.x * j.z),
                                     static_cast<float>(i.x * j.y - i.y * j.x), 0.f));
    const Vec4f ih = normalise3(Vec4f(static_cast<float>(i.x), static_cast<float>(i.y),
                                      static_cast<float>(i.z), 0.f));
    const Vec4f jh = normalise3(Vec4f(static_cast<float>(j.x), static_cast<float>(j.y),
                                      static_cast<float>(j.z), 0.f));
    // Read row by row, the columns are the two unit edges and the normal. Lengths are left out
    // because the rectangle already has them: i = (2, 0, 0) and j = (0, 3, 0) give a 2 by 3
    // rectangle and the identity matrix.
    const float m[9] = {ih[0], jh[0], n[0], ih[1], jh[1], n[1], ih[2], jh[2], n[2]};
    // Placed at the position the receiver sampling and the medium test use.
    const Vec3d& p = build_settings.receiver_quad_pos;
    const Vec4f pos(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z),
                    1.f);
    RefPtr<Object> object(new Object(rect, Matrix3f(m),
                                     {TransformPath::KeyFrame(pos, Vec4f(0.f, 0.f, 0.f, 1.f), 0.0)},
                                     {null}, std::vector<MaterialEmissionScale>(),
                                     std::vector<const IESData*>(), false));
    objects.push_back(object);
    receiver_quad_object = object.getPointer();
}

void World::buildObjectTree(TaskManager& task_manager, PrintOutput& log, bool verbose)
{
    // Camera objects get an index too, although they are kept out of the tree, so an index is a
    // position in the objects list and not in the tree.
    for (size_t i = 0; i < objects.size(); ++i)
        objects[i]->setIndex(static_cast<int32_t>(i));
    object_tree.reset(new ObjectTree());
    for (const RefPtr<Object>& o : objects)
        if (!o->isCameraObject())
            object_tree->insertObject(o.getPointer());
    object_tree->build(task_manager, log, verbose);
}

// Takes 32 lens positions, each with a random direction, and keeps the first answer only if the
// other 31 agree with it. A camera straddling a boundary therefore gets the void medium rather
// than whichever medium was hit first.
void World::assignMediaToCamera(ThreadContext& thread_context, PrintOutput* log)
{
    if (camera_ptr == nullptr)
        return;
    SobolSequence sobol(16);
    alignas(16) float p[16];
    std::vector<const Medium*> first;
    for (int attempt = 0; attempt < 32; ++attempt)
    {
        sobol.evalPoints(p);
        Vec4f cam_space, world_pos;
        camera_ptr->sampleLensPosition(Vec2f(p[0], p[1]), cam_space, world_pos, 0.0);
        // A uniform height and a uniform angle give a uniform direction on the sphere. With p[2] =
        // 0.75 and p[3] = 0.25, z is 0.5, r about 0.866 and the direction about (0, 0.866, 0.5).
        const float z = 2.f * p[2] - 1.f;
        const float phi = 6.2831855f * p[3];
        const float r = std::sqrt(std::max(0.f, 1.f - z * z));
        const Vec4f d(r * std::cos(phi), r * std::sin(phi), z, 0.f);
        const std::vector<const Medium*> media =
            getMediaContainingPoint(world_pos, d, thread_context, 0.0);
        if (attempt == 0)
        {
            first = media;
            continue;
        }
        if (!sameMedia(media, first))
        {
            if (log != nullptr)
                log->print("Warning: Camera contained in more than one medium, forcing "
                           "empty/vacuum medium.");
            first.assign(1, void_medium.getPointer());
            break;
        }
    }
    CameraMediumList list;
    // The camera's list holds counted references, so the const of the query's pointers has to be
    // cast away to build them.
    for (const Medium* m : first)
        list.push_back(RefPtr<Medium>(const_cast<Medium*>(m)));
    camera_ptr->setContainingMedia(list);
}

void World::assignMediaToLights(ThreadContext& thread_context,
                                const RendererSettings& build_settings, PrintOutput* log)
{
    const std::vector<const Medium*> vacuum(1, void_medium.getPointer());
    // One generator with a fixed seed serves the lights in turn, so its state carries over from
    // light to light and depends on their order in the list.
    MersenneTwister rng(1);
    alignas(16) float p[16];

    // 16 attempts from points on the surface (or at the receiver quad); the first answer
    // stands unless a later one differs.
    auto findMedia = [&](auto&& pointAndNormal, std::vector<const Medium*>& result) {
        // The sequence restarts for each light and its first two points are passed over, so
        // attempt 0 uses the third.
        SobolSequence sobol(16);
        sobol.evalPoints(p);
        sobol.evalPoints(p);
        for (int attempt = 0; attempt < 16; ++attempt)
        {
            sobol.evalPoints(p);
            // A new source for each attempt starts again at the beginning of p, which evalPoints
            // has just overwritten.
            SampleSource source;
            source.precomputed = p;
            source.numPrecomputed = 16;
            source.rng = &rng;
            Vec4f pos, normal;
            // Must come before the direction numbers: u1 and u2 follow whatever the callback drew.
            // The surface sampler draws from the source, while the receiver's callback takes
            // nothing and leaves them the first values.
            pointAndNormal(source, pos, normal);
            const float u1 = source.next1D();
            const float u2 = source.next1D();
            float cos_theta, pdf;
            const Vec4f d =
                matmaths::cosineSampleHemisphere(Vec2f(u1, u2), normal, cos_theta, pdf);
            const std::vector<const Medium*> media =
                getMediaContainingPoint(pos, d, thread_context, 0.0);
            if (attempt == 0)
                result = media;
            else if (!sameMedia(media, result))
                return false;
        }
        return true;
    };

    for (const RefPtr<Object>& o : objects)
    {
        if (!o->hasEmittingMaterial())
            continue;
        // An emitting material alone does not make the object a light; such an object is given the
        // void medium without sampling its surface.
        if (!o->isEmitting())
        {
            o->setContainingMedia(vacuum);
            continue;
        }
        std::vector<const Medium*> media;
        const Object& object = *o;
        const bool agreed = findMedia(
            [&](SampleSource& source, Vec4f& pos, Vec4f& normal) {
                object.sampleEmissionPosition(thread_context, source, pos, normal, 0.0);
            },
            media);
        if (!agreed)
        {
            if (log != nullptr)
                log->print("Warning: Light '" + o->getGeometry().getName() +
                           "' contained in more than one medium, forcing empty/vacuum medium.");
            media = vacuum;
        }
        o->setContainingMedia(media);
    }

    if (build_settings.receiver_quad)
    {
        const Vec3d& i = build_settings.receiver_quad_i;
        const Vec3d& j = build_settings.receiver_quad_j;
        const Vec4f N = normalise3(Vec4f(static_cast<float>(i.y * j.z - i.z * j.y),
                                         static_cast<float>(i.z * j.x - i.x * j.z),
                                         static_cast<float>(i.x * j.y - i.y * j.x), 0.f));
        const Vec3d& q = build_settings.receiver_quad_pos;
        const Vec4f P(static_cast<float>(q.x), static_cast<float>(q.y), static_cast<float>(q.z),
                      1.f);
        std::vector<const Medium*> media;
        // The point is the same in each attempt, so only the direction varies, over the hemisphere
        // around i x j. The position is receiver_quad_pos, the same one addReceiverQuad places the
        // rectangle at.
        const bool agreed = findMedia(
            [&](SampleSource&, Vec4f& pos, Vec4f& normal) {
                pos = P;
                normal = N;
            },
            media);
        if (!agreed)
        {
            if (log != nullptr)
                log->print("Warning: Receiver quad contained in more than one medium, forcing "
                           "empty/vacuum medium.");
            media = vacuum;
        }
        receiver_quad_media = media;
    }
}
