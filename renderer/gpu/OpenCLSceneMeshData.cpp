/*
 * Flattens a world's mesh objects into the arrays of one scene record for the GPU. Meshes are
 * registered first, which fixes their UV and normal offsets; then the objects are placed in the
 * leaf order of an object hierarchy, the distinct meshes are converted, and the light tables are
 * made from the converted slots. The mesh object records are the shared state: later steps load a
 * record, add their own fields and store it back, so the steps depend on their order. Objects
 * whose geometry is not a RayMesh get no record.
 */
#include "renderer/gpu/OpenCLSceneMeshData.h"

#include "renderer/gpu/OpenCLMeshBuild.h"
#include "renderer/gpu/OpenCLProgramBuild.h"
#include "renderer/camera/Camera.h"
#include "renderer/geometry/NonBinningBVHBuilder.h"
#include "renderer/geometry/RayMesh.h"
#include "renderer/lights/EnvEmitter.h"
#include "renderer/materials/Material.h"
#include "renderer/world/EmitterInfo.h"
#include "renderer/world/Object.h"
#include "renderer/world/World.h"
#include "foundation/Exception.h"
#include "foundation/PrintOutput.h"
#include "foundation/StringUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <utility>

namespace
{
// Returns null when the geometry is of another type; callers use that to leave the object out of
// the build.
const RayMesh* rayMeshOf(const Object& object)
{
    return dynamic_cast<const RayMesh*>(&object.getGeometry());
}

// Returns a copy: changes to it reach the scene only through storeMeshObject. Using memcpy avoids
// reading the record's raw bytes through a pointer of another type.
OpenCLMeshObjectLayout loadMeshObject(const OpenCLSceneData& scene, size_t i)
{
    OpenCLMeshObjectLayout layout;
    std::memcpy(&layout, scene.mesh_objects[i].bytes, sizeof(layout));
    return layout;
}

void storeMeshObject(OpenCLSceneData& scene, size_t i, const OpenCLMeshObjectLayout& layout)
{
    std::memcpy(scene.mesh_objects[i].bytes, &layout, sizeof(layout));
}

// Appends the path's key frames; returns the index of the first.
uint32_t appendKeyFrames(OpenCLSceneData& scene, const TransformPath& path)
{
    // Taken before the resize, so frames already present keep their indices: with 3 frames there
    // and 2 added, the new ones are 3 and 4, and 3 is returned.
    const size_t first = scene.key_frames.size();
    const uint32_t n = path.getNumKeyFrames();
    scene.key_frames.resize(first + n); // zeroed: the unused bytes stay 0
    for (uint32_t k = 0; k < n; ++k)
    {
        const TransformPath::KeyFrame& frame = path.getKeyFrame(k);
        OpenCLKeyFrameLayout layout;
        std::memset(&layout, 0, sizeof(layout));
        layout.time = static_cast<float>(frame.time);
        for (int c = 0; c < 3; ++c)
            layout.translation[c] = frame.translation.x[c];
        for (int c = 0; c < 4; ++c)
            layout.rotation[c] = frame.rotation.x[c];
        for (int c = 0; c < 9; ++c)
            layout.stretch[c] = frame.stretch.e[c];
        std::memcpy(scene.key_frames[first + k].bytes, &layout, sizeof(layout));
    }
    return static_cast<uint32_t>(first);
}

// A missing entry means registerMeshes has not seen this mesh, so it must run over the same
// objects before the meshes are converted.
const OpenCLSceneData::MeshBuildInfo& buildInfoOf(const OpenCLSceneData& scene,
                                                  const RayMesh* mesh)
{
    const auto it = scene.mesh_build_infos.find(mesh);
    if (it == scene.mesh_build_infos.end())
        throw Vestra::Exception("Couldn't find mesh build info");
    return it->second;
}

// Step of the build: every distinct mesh's UV and normal offsets, and the AND over its users of
// the materials' opacity to shadow rays.
void registerMeshes(OpenCLSceneData& scene, const OpenCLObjectList& objects)
{
    for (const RefPtr<Object>& object : objects)
    {
        const RayMesh* mesh = rayMeshOf(*object);
        if (mesh == nullptr)
            continue;
        // Only the first object that uses a mesh reserves space for it; later users find the entry
        // and affect just the visibility flag and the mask below.
        auto it = scene.mesh_build_infos.find(mesh);
        if (it == scene.mesh_build_infos.end())
        {
            OpenCLSceneData::MeshBuildInfo info;
            info.has_uvs = mesh->getNumTexCoordSets() != 0;
            // One triangle with shading normals is enough to reserve a normal for each vertex of
            // the mesh, so the scan stops there.
            for (size_t t = 0; t < mesh->triangles.size() && !info.has_normals; ++t)
                info.has_normals = mesh->triangles[t].usesShadingNormals();
            // The running totals before this mesh are its offsets: meshes with 4 and 10 UVs get
            // offsets 0 and 4, and num_uvs ends at 14. A mesh without UVs still receives the
            // current total but does not advance it.
            info.uv_offset = static_cast<uint32_t>(scene.num_uvs);
            info.normal_offset = static_cast<uint32_t>(scene.num_vnorms);
            if (info.has_uvs)
                scene.num_uvs += mesh->uvs.size();
            if (info.has_normals)
                scene.num_vnorms += mesh->vertices.size();
            it = scene.mesh_build_infos.emplace(mesh, info).first;
        }
        // A single such object sets the flag for the whole scene; nothing in this loop clears it.
        if (object->isInvisibleToCamera())
            scene.invisible_to_camera = 1;

        // The mask belongs to the mesh, not the object, and grows to the longest material list
        // among its users, new entries starting as true. Entries are only ever cleared afterwards,
        // so one user whose material i keeps the ray direction makes entry i false for all users,
        // whatever order they come in.
        std::vector<bool>& mask = it->second.opaque_mask;
        const size_t num_materials = object->getNumMaterials();
        if (mask.size() < num_materials)
            mask.resize(num_materials, true);
        for (size_t i = 0; i < num_materials; ++i)
        {
            const Material* material = object->getMaterials()[i].getPointer();
            // A null material leaves its entry as it was.
            if (material != nullptr && material->keepsRayDirection)
                mask[i] = false;
        }
    }
}
} // namespace

uint32_t buildOpenCLMeshObjects(OpenCLSceneData& scene, TaskManager& task_manager,
                                PrintOutput& print_output, const OpenCLObjectList& objects,
                                const OpenCLMaterialBuildSteps& material_steps)
{
    // Maps a box's position to the object's index in the world list, since skipped objects leave
    // gaps: if object 0 is no mesh and objects 1 and 2 are, this holds {1, 2}.
    std::vector<uint32_t> indices;
    AlignedArray<AABBox, 32> boxes;
    for (size_t i = 0; i < objects.size(); ++i)
        if (rayMeshOf(*objects[i]) != nullptr)
        {
            indices.push_back(static_cast<uint32_t>(i));
            boxes.push_back(objects[i]->getWorldAABB());
        }

    scene.bvh_nodes.clear();
    scene.mesh_objects.clear();
    uint32_t depth = 0;
    std::vector<uint32_t> order;
    // With no mesh objects there is nothing to build: no nodes or records are made, order stays
    // empty and the returned depth is 0.
    if (indices.empty())
        scene.object_root_node_index = 0;
    else
    {
        NonBinningBVHBuilder builder(1, 31, boxes.data(), static_cast<int>(indices.size()), 50.0f);
        AlignedArray<ResultNode, 64> nodes;
        builder.build(task_manager, print_output, false, nodes);
        // The order exists only once the build has run. It gives the box position for each leaf
        // slot, and the records below are laid out to match it.
        order = builder.getObjectOrder();
        uint32_t split_depth = 0;
        const uint32_t root =
            flattenBVHNodes(nodes, order, boxes.data(), scene.bvh_nodes, 0, 0, split_depth);
        scene.object_root_node_index = static_cast<int32_t>(root);
        // A negative leaf depth is raised to 0 before the cast, which would otherwise turn it into
        // a huge unsigned depth. The larger of the two depths is kept so that the stack size
        // covers both.
        depth = std::max(static_cast<uint32_t>(std::max(builder.getMaxLeafDepth(), 0)),
                         split_depth);
    }

    scene.mesh_objects.resize(order.size()); // zeroed: the unused bytes stay 0
    uint32_t material_ref_offset = 0;
    for (size_t v = 0; v < order.size(); ++v)
    {
        // Two lookups lead from slot to object: with indices {1, 2} and order {1, 0}, slot 0 holds
        // world object 2 and slot 1 holds object 1.
        const uint32_t object_index = indices[order[v]];
        const Object& object = *objects[object_index];
        const TransformPath& path = object.getTransformPath();

        OpenCLMeshObjectLayout layout;
        // Zero is the meaningful default for what is not set here: key frame fields of a static
        // object, matrices of a moving one, and the emitter slice and probability of a non-light.
        std::memset(&layout, 0, sizeof(layout));
        layout.object_index = object_index;
        const Matrix4f object_to_world = path.getObjectToWorldMatrix(0.0);
        // Fewer than two key frames means a fixed transform, so both matrices are stored. The
        // first is copied as it lies in memory, while the second is written row by row: row 1,
        // column 2 goes to index 6.
        if (path.getNumKeyFrames() < 2)
        {
            const Matrix4f world_to_object = path.getWorldToObjectMatrix(0.0);
            std::memcpy(layout.world_to_object, world_to_object.e, sizeof(layout.world_to_object));
            for (unsigned int r = 0; r < 4; ++r)
                for (unsigned int c = 0; c < 4; ++c)
                    layout.object_to_world[4 * r + c] = object_to_world.elem(r, c);
        }
        else
        {
            layout.num_key_frames = path.getNumKeyFrames();
            layout.first_key_frame = appendKeyFrames(scene, path);
        }
        // The absolute value drops the sign a mirroring transform gives. Moving objects also get
        // this value from time 0.
        layout.determinant = std::fabs(object_to_world.getUpperLeftMatrix().determinant());
        layout.max_scale = path.getMaxScale(0.0);
        // The w of 1 makes the translation count. An origin at (-2, 3, 1) gives an origin_sum of
        // 6.
        const Vec4f origin = path.vecToWorld(Vec4f(0.f, 0.f, 0.f, 1.f), 0.0);
        layout.origin_sum = std::fabs(origin.x[0]) + std::fabs(origin.x[1]) + std::fabs(origin.x[2]);
        layout.invisible = object.isInvisibleToCamera() ? 1u : 0u;
        // A running sum in slot order, not world order: slots with 2, 3 and 1 materials start at
        // 0, 2 and 5.
        layout.first_material_ref = material_ref_offset;
        material_ref_offset += static_cast<uint32_t>(object.getNumMaterials());
        layout.num_uv_sets = rayMeshOf(object)->getNumUVSets();
        storeMeshObject(scene, v, layout);
    }

    // Called once the records are stored, so the step can read the final slot order. The test
    // matters because calling an empty std::function throws.
    if (material_steps.build_material_refs)
        material_steps.build_material_refs(scene, objects);
    return depth;
}

// Walks the placed mesh objects, so buildOpenCLMeshObjects must have run. The triangle arrays and
// results are cleared here, but bvh_nodes is not, because it already holds the object hierarchy
// that object_root_node_index refers to.
uint32_t buildOpenCLMeshes(OpenCLSceneData& scene, TaskManager& task_manager,
                           PrintOutput& print_output, const OpenCLObjectList& objects)
{
    scene.triangles.clear();
    scene.shading_triangles.clear();
    scene.mesh_build_results.clear();
    std::map<const RayMesh*, std::pair<uint32_t, uint32_t>> converted; // root, first slot
    uint32_t depth = 0;
    for (size_t v = 0; v < scene.mesh_objects.size(); ++v)
    {
        OpenCLMeshObjectLayout layout = loadMeshObject(scene, v);
        const RayMesh* mesh = rayMeshOf(*objects[layout.object_index]);
        const OpenCLSceneData::MeshBuildInfo& info = buildInfoOf(scene, mesh);
        // Objects that share a mesh share one conversion: the first one triggers it, and the
        // others copy its root and first slot.
        auto it = converted.find(mesh);
        if (it == converted.end())
        {
            // Must be read before the conversion, while the array's size is still the index of
            // this mesh's first slot.
            const uint32_t first_slot = static_cast<uint32_t>(scene.triangles.size());
            uint32_t root = 0;
            depth = std::max(depth,
                             buildOpenCLMesh(scene, task_manager, print_output, *mesh, info, root));
            it = converted.emplace(mesh, std::make_pair(root, first_slot)).first;
        }
        layout.uv_offset = info.uv_offset;
        layout.root = it->second.first;
        layout.first_triangle = it->second.second;
        storeMeshObject(scene, v, layout);
    }
    // Every slot must be addressable by a leaf reference.
    if (scene.triangles.size() > OpenCLNodeRef::MAX_FIRST_ELEMENT)
        OpenCLNodeRef::leaf(scene.triangles.size(), 0);
    return depth;
}

// Works in two passes over the lights. The first finds them, sums their power and reserves each
// one's slice of the triangle table; the second needs that total to turn powers into
// probabilities. It reads mesh_build_results, so the meshes must already be converted.
void buildOpenCLLightTables(OpenCLSceneData& scene, const OpenCLObjectList& objects)
{
    scene.light_refs.clear();
    scene.light_cdf.clear();
    scene.emitter_triangle_cdf.clear();

    uint64_t offset = 0;
    double total = 0.0;
    for (size_t i = 0; i < scene.mesh_objects.size(); ++i)
    {
        OpenCLMeshObjectLayout layout = loadMeshObject(scene, i);
        const Object& object = *objects[layout.object_index];
        const float power = object.getEmittedPower();
        // Checked before the sign test, because a NaN would fail that comparison too and the
        // object would be dropped silently as a non-light.
        if (!std::isfinite(power))
            throw Vestra::Exception("OpenCL rendering: the emitted power of object '" +
                                    object.getGeometry().getName() + "' is not finite.");
        if (!(power > 0.f))
            continue;
        // Counts triangle slots rather than mesh triangles, since one triangle can fill several
        // slots. Slices are half-open and adjoin: lights with 3 and 5 slots get [0, 3) and [3, 8).
        const size_t n = scene.mesh_build_results.at(rayMeshOf(object)).tri_indices.size();
        layout.emitter_cdf_start = static_cast<uint32_t>(offset);
        layout.emitter_cdf_end = static_cast<uint32_t>(offset + n);
        storeMeshObject(scene, i, layout);
        scene.light_refs.push_back(static_cast<uint32_t>(i));
        total += power;
        offset += n;
    }
    // Without lights the three tables stay empty, and the division by total below is never
    // reached.
    if (scene.light_refs.size() == 0)
        return;
    if (!(total > 0.0) || !std::isfinite(total))
        throw Vestra::Exception(
            "OpenCL rendering: the emitted power of object '" +
            objects[loadMeshObject(scene, scene.light_refs[0]).object_index]->getGeometry().getName() +
            "' gives no light distribution.");

    scene.emitter_triangle_cdf.resize(offset);
    scene.light_cdf.resize(scene.light_refs.size());
    // Maps the total power to the largest 32-bit value. Powers 1 and 3 give light_cdf entries
    // 1073741823 and 4294967295, and probabilities 0.25 and 0.75.
    const double scale = 4294967295.0 / total;
    double cumulative = 0.0;
    for (size_t l = 0; l < scene.light_refs.size(); ++l)
    {
        OpenCLMeshObjectLayout layout = loadMeshObject(scene, scene.light_refs[l]);
        const Object& object = *objects[layout.object_index];
        const RayMesh* mesh = rayMeshOf(object);
        const OpenCLSceneData::MeshBuildResults& results = scene.mesh_build_results.at(mesh);
        const EmitterInfo* emitter = object.getEmitterInfo();
        const Distribution1D* table =
            emitter != nullptr ? emitter->sampling_table.get() : nullptr;
        // Triangle t's share is cdf[t + 1] - cdf[t], so the table needs one entry more than there
        // are triangles; a shorter one would be read past its end.
        if (table == nullptr || table->cdf.size() != mesh->triangles.size() + 1)
            throw Vestra::Exception("OpenCL rendering: the emitter table of object '" +
                                    mesh->getName() + "' does not match its triangles.");
        const std::vector<float>& cdf = table->cdf;

        const uint32_t start = layout.emitter_cdf_start, end = layout.emitter_cdf_end;
        double sum = 0.0;
        for (uint32_t k = 0; k < end - start; ++k)
        {
            // Only a triangle's first slot adds its share; repeats store the same sum again and so
            // have zero width. With tri_indices {0, 1, 0} and cdf {0, 0.25, 1} the sums are 0.25,
            // 1, 1, stored as 1073741823, 4294967295, 4294967295.
            if (results.first_occurrence[k])
            {
                const uint32_t t = results.tri_indices[k];
                sum += static_cast<double>(cdf[t + 1] - cdf[t]);
            }
            // Rounding can push the sum slightly above 1; without the clamp the product would not
            // fit in 32 bits and the conversion would be undefined.
            scene.emitter_triangle_cdf[start + k] =
                static_cast<uint32_t>(std::min(1.0, sum) * 4294967295.0);
        }
        // The last entry is forced to the maximum so that rounding leaves no values above the
        // slice's end. The test protects an empty slice, where end - 1 would be the previous
        // light's entry or wrap around at 0.
        if (end > start)
            scene.emitter_triangle_cdf[end - 1] = 0xFFFFFFFFu;

        const double power = object.getEmittedPower();
        layout.light_probability = static_cast<float>(power / total);
        storeMeshObject(scene, scene.light_refs[l], layout);
        cumulative += power;
        scene.light_cdf[l] = static_cast<uint32_t>(std::min(4294967295.0, cumulative * scale));
    }
    // Closes the table against rounding in the same way; the early return above ensures that there
    // is a last entry.
    scene.light_cdf[scene.light_cdf.size() - 1] = 0xFFFFFFFFu;
}

std::string makeOpenCLBuildStatistics(const OpenCLSceneData& scene)
{
    using StringUtils::getNiceByteSize;
    using StringUtils::toString;
    auto count = [](size_t n) { return toString(static_cast<uint64_t>(n)); };
    // Formats a count with its size in bytes and ends the line, whereas count alone leaves the
    // newline to the caller.
    auto sized = [&](size_t n, uint64_t bytes) {
        return count(n) + " (" + getNiceByteSize(bytes) + ")\n";
    };
    size_t transparent = 0;
    // Entries without a kernel info are possible and are skipped.
    for (const auto& entry : scene.material_kernel_infos)
        if (entry.second.nonNull() && entry.second->has_transmittance_kernel)
            ++transparent;

    const uint64_t mesh_objects = scene.mesh_objects.size();
    const uint64_t material_refs = scene.material_refs.size();
    const uint64_t texture_units = scene.texture_units.size();
    const uint64_t triangles = scene.triangles.size();
    const uint64_t shading = scene.shading_triangles.size();
    const uint64_t nodes = scene.bvh_nodes.size();
    // The factors are bytes per element and are written out by hand: 192 is the size of
    // OpenCLMeshObjectLayout. A change to a record's size must be repeated here and in the lines
    // below.
    const uint64_t total = scene.material_data.buf.size() + 192 * mesh_objects +
                           4 * uint64_t(scene.light_refs.size()) + 28 * material_refs +
                           scene.texture_data_size + 8 * scene.num_uvs + 12 * scene.num_vnorms +
                           48 * triangles + 24 * shading + 64 * (nodes + texture_units);

    std::string s = "OpenCL Build Info:\n";
    s += "num mesh objects:      " + sized(mesh_objects, 192 * mesh_objects);
    s += "num light refs:        " + count(scene.light_refs.size()) + "\n";
    s += "num material refs:     " + sized(material_refs, 28 * material_refs);
    s += "num material types:  " + count(scene.material_types.size()) + "\n";
    s += "num transparent mat types: " + count(transparent) + "\n";
    s += "texture units:         " + sized(texture_units, 64 * texture_units);
    s += "textures:              " +
         sized(scene.texture_uploads.size(), scene.texture_data_size);
    s += "num uvs:               " + sized(scene.num_uvs, 8 * scene.num_uvs);
    s += "num vnorms:            " + sized(scene.num_vnorms, 12 * scene.num_vnorms);
    s += "num triangles:         " + sized(triangles, 48 * triangles);
    s += "num shading triangles: " + sized(shading, 24 * shading);
    s += "num bvh nodes:         " + sized(nodes, 64 * nodes);
    s += "Total scene data size: " + getNiceByteSize(total) + "\n";
    return s;
}

void buildOpenCLSceneMeshData(OpenCLSceneData& scene, TaskManager& task_manager,
                              const OpenCLObjectList& objects, PrintOutput& print_output,
                              std::string& text_out, const OpenCLMaterialBuildSteps& material_steps)
{
    print_output.print("Building OpenCL scene data.");

    // registerMeshes only adds to the totals and sets the flag, so a rebuild of the same record
    // must start from zero. The infos are keyed by mesh address, and stale entries would keep old
    // offsets.
    scene.mesh_build_infos.clear();
    scene.num_uvs = 0;
    scene.num_vnorms = 0;
    scene.invisible_to_camera = 0;
    scene.ies = 0;
    scene.textured_emitter = 0;
    scene.arch_glass = 0;
    scene.single_wavelength = 0;
    // Cleared here and not in buildOpenCLMeshObjects, because the camera's frames are appended
    // first and must survive that step.
    scene.key_frames.clear();

    const World* world = scene.world;
    scene.env_emitter_flags =
        classifyEnvEmitter(world != nullptr ? world->env_emitter.getPointer() : nullptr);

    scene.camera_key_frame_start = 0;
    scene.num_camera_key_frames = 0;
    if (world != nullptr && world->camera.nonNull())
    {
        const TransformPath& camera_path = world->camera->getTransformPath();
        // A camera with fewer than two key frames does not move: it adds no frames and both fields
        // stay 0.
        if (camera_path.getNumKeyFrames() >= 2)
        {
            scene.num_camera_key_frames = static_cast<int32_t>(camera_path.getNumKeyFrames());
            scene.camera_key_frame_start =
                static_cast<int32_t>(appendKeyFrames(scene, camera_path));
        }
    }

    registerMeshes(scene, objects);

    if (material_steps.rebuild_material_data)
        material_steps.rebuild_material_data(scene, print_output, objects);

    // A scene without mesh objects has depth 0; the lower bound keeps both stack sizes at 1 or
    // more.
    scene.objects_stack_size = std::max(
        1u, buildOpenCLMeshObjects(scene, task_manager, print_output, objects, material_steps));
    scene.mesh_stack_size =
        std::max(1u, buildOpenCLMeshes(scene, task_manager, print_output, objects));

    buildOpenCLLightTables(scene, objects);

    // Taken after the arrays have been filled, since the text is made from their current sizes.
    text_out = makeOpenCLBuildStatistics(scene);

    if (material_steps.build_material_library_code)
        material_steps.build_material_library_code(scene);
}
