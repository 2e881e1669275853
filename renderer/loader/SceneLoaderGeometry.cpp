#include "renderer/loader/SceneLoader.h"

#include "api/materials/Material.h"
#include "api/scene/EmissionScale.h"
#include "api/scene/IESProfile.h"
#include "api/scene/KeyFrame.h"
#include "api/scene/Mesh.h"
#include "api/scene/Rotation.h"
#include "api/scene/SceneNodeDisplacedQuad.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeMesh.h"
#include "api/scene/SceneNodeModel.h"
#include "api/scene/SceneNodeParametricSurface.h"
#include "api/scene/SceneNodeSphere.h"
#include "api/host/VestraException.h"
#include "foundation/Exception.h"
#include "foundation/PrintOutput.h"
#include "foundation/XXH64Hasher.h"
#include "renderer/geometry/RayMesh.h"
#include "renderer/geometry/RaySphere.h"
#include "renderer/lights/IESData.h"
#include "renderer/lights/IESDataCache.h"
#include "renderer/loader/DataManagers.h"
#include "renderer/world/Object.h"
#include "renderer/world/World.h"

#include <string>

// The builders of the nodes that place geometry in the world: models, spheres, and the meshes
// models refer to, shared through the mesh cache, with the per-slot IES profiles and emission
// scales of a model.

namespace Vestra
{

namespace
{

[[noreturn]] void notSupportedYet(const char* kind, const SceneNode* node)
{
    throw SceneLoaderExcep(std::string(kind) + " node '" + node->getName().toStdString() +
                           "' (UID " + std::to_string(node->getUID()) +
                           "): loading this kind of node is not supported yet.");
}

void printLine(SceneLoadContext& context, const std::string& text)
{
    if (context.printOutput != nullptr)
        context.printOutput->print(text);
}

std::vector<TransformPath::KeyFrame> toFrameList(const TransformPath::KeyFrameArray& frames)
{
    return std::vector<TransformPath::KeyFrame>(frames.data(), frames.data() + frames.size());
}

// The engine key frames of a node; a frame the conversion refuses fails the load.
void convertKeyFrames(const Vector<KeyFrame>& key_frames, TransformPath::KeyFrameArray& out)
{
    try
    {
        toEngineKeyFrames(key_frames, out);
    }
    catch (VestraException& e)
    {
        throw SceneLoaderExcep(e.what());
    }
}

// The material node a reference names; a reference to nothing or to another kind of node fails
// the load.
SceneNodeMaterial* materialNodeOf(const SceneNodeRef& ref)
{
    SceneNode* node = ref.getPointer();
    if (node == nullptr || node->getType() != SceneNodeType::Material)
        throw SceneLoaderExcep("Invalid material reference.");
    return static_cast<SceneNodeMaterial*>(node);
}

std::string modelUIDSuffix(const SceneNode& node)
{
    return " (model UID: " + std::to_string(node.getUID()) + ")";
}

} // namespace

::MaterialEmissionScale toEmissionScaleSetting(const EmissionScale& scale)
{
    return ::MaterialEmissionScale(scale);
}

RefPtr<::Material> SceneLoader::engineMaterial(const SceneNodeRef& ref, SceneLoadContext& context)
{
    SceneNodeMaterial* material_node = materialNodeOf(ref);
    const auto cached = materials.find(material_node->getUID());
    if (cached != materials.end())
        return cached->second;
    return getMaterialForNode(material_node, context, true);
}

// ---- Models ----

RefPtr<::Object> SceneLoader::buildModel(SceneNodeModel* node, SceneLoadContext& context)
{
    if (node == nullptr)
        throw SceneLoaderExcep("Invalid model node.");
    const std::string model_name = node->getName().toStdString();

    SceneNode* geometry_node = node->geometry.getPointer();
    if (geometry_node == nullptr)
    {
        printLine(context, "WARNING: Model '" + model_name + "' doesn't reference a mesh, ignoring.");
        return RefPtr<::Object>();
    }
    if (node->keyframes.size() == 0)
        throw SceneLoaderExcep("Model '" + model_name +
                               "' does not have any keyframes. At least one keyframe is required.");

    const RefPtr<::Geometry> geometry = getGeometry(context, geometry_node);
    if (geometry.isNull())
        return RefPtr<::Object>();

    Matrix3f base;
    try
    {
        base = rotationToMatrix(node->rotation);
    }
    catch (VestraException& e)
    {
        throw SceneLoaderExcep(e.what());
    }
    const float scale = static_cast<float>(node->scale);
    for (int i = 0; i < 9; ++i)
        base.e[i] *= scale;

    TransformPath::KeyFrameArray key_frames;
    convertKeyFrames(node->keyframes, key_frames);

    const int32_t geometry_type = static_cast<int32_t>(geometry_node->getType());
    size_t num_slots = 0;
    if (geometry_type == 12 || geometry_type == 13)
        num_slots = 1;
    else if (geometry_type == 4)
    {
        const SceneNodeMesh* mesh_node = static_cast<const SceneNodeMesh*>(geometry_node);
        num_slots = mesh_node->mesh.nonNull() ? mesh_node->mesh->num_materials_referenced : 0;
    }
    else
        throw SceneLoaderExcep("Unknown geometry type " + std::to_string(geometry_type));

    const size_t num_refs = node->materials.size();
    if (geometry_type == 4)
    {
        if (num_slots == 0)
        {
            printLine(context, "WARNING: Mesh '" + geometry_node->getName().toStdString() +
                                   "' (UID: " + std::to_string(geometry_node->getUID()) +
                                   ") used in Model '" + model_name +
                                   "' references zero materials, ignoring.");
            return RefPtr<::Object>();
        }
        if (num_refs == 0)
            printLine(context, "WARNING: Model '" + model_name +
                                   "' doesn't reference any materials. Using default material.");
        else if (num_refs < num_slots)
        {
            if (materialRefWarningCount <= 99)
                printLine(context, "WARNING: Model '" + model_name +
                                       "' references fewer materials (" +
                                       std::to_string(num_refs) + ") than the geometry (" +
                                       std::to_string(num_slots) + ").");
            else if (materialRefWarningCount == 100)
                printLine(context, "Suppressing further warnings about material references.");
            if (materialRefWarningCount < INT32_MAX)
                ++materialRefWarningCount;
        }
    }

    try
    {
        std::vector<RefPtr<::Material>> slot_materials(num_slots);
        for (size_t i = 0; i < num_slots; ++i)
        {
            if (i < num_refs)
                slot_materials[i] = engineMaterial(node->materials[i], context);
            else if (i > 0)
                slot_materials[i] = slot_materials[i - 1];
            else
                slot_materials[i] = defaultMaterial;
        }

        std::vector<const ::IESData*> ies_profiles;
        std::vector<::MaterialEmissionScale> emission_scales;
        try
        {
            loadModelIESProfiles(node->ies_profiles, slot_materials, ies_profiles, emission_scales);
        }
        catch (SceneLoaderExcep& e)
        {
            throw SceneLoaderExcep("Error while loading IES profiles: " + e.what() +
                                   modelUIDSuffix(*node));
        }
        try
        {
            getModelEmissionScales(node->emission_scales, slot_materials, emission_scales);
        }
        catch (SceneLoaderExcep& e)
        {
            throw SceneLoaderExcep("Error while loading emission scales: " + e.what() +
                                   modelUIDSuffix(*node));
        }

        RefPtr<::Object> object(new ::Object(geometry, base, toFrameList(key_frames),
                                             slot_materials, emission_scales, ies_profiles,
                                             node->invisible_to_camera));
        object->source_node_uid = static_cast<int32_t>(node->getUID());
        if (context.world == nullptr)
            throw SceneLoaderExcep("Internal error: no world to load the scene into.");
        context.world->addObject(object);
        return object;
    }
    catch (ObjectExcep& e)
    {
        throw SceneLoaderExcep(e.what() + modelUIDSuffix(*node));
    }
}

// ---- Spheres and parametric surfaces ----

void SceneLoader::buildSphere(SceneNodeSphere* node, SceneLoadContext& context)
{
    if (node == nullptr)
        throw SceneLoaderExcep("Invalid sphere node.");
    if (node->material.isNull())
        throw SceneLoaderExcep("Sphere node has no material applied to it.");
    const RefPtr<::Material> material = engineMaterial(node->material, context);
    if (node->keyframes.size() == 0)
        throw SceneLoaderExcep("Sphere has no keyframes");

    TransformPath::KeyFrameArray key_frames;
    convertKeyFrames(node->keyframes, key_frames);

    Vec4f centre(0.f, 0.f, 0.f, 1.f);
    if (key_frames.size() == 1)
    {
        const Vec4f& q = key_frames[0].rotation;
        if (q.x[0] == 0.f && q.x[1] == 0.f && q.x[2] == 0.f && q.x[3] == 1.f)
        {
            const Vec4f& t = key_frames[0].translation;
            centre = Vec4f(t.x[0], t.x[1], t.x[2], 1.f);
            key_frames[0].translation = Vec4f(0.f, 0.f, 0.f, 0.f);
        }
    }

    try
    {
        RefPtr<::Geometry> sphere(new ::RaySphere(centre, node->radius));
        RefPtr<::Object> object(new ::Object(sphere, Matrix3f::identity(), toFrameList(key_frames),
                                             std::vector<RefPtr<::Material>>(1, material),
                                             std::vector<::MaterialEmissionScale>(),
                                             std::vector<const ::IESData*>(), false));
        object->source_node_uid = static_cast<int32_t>(node->getUID());
        if (context.world == nullptr)
            throw SceneLoaderExcep("Internal error: no world to load the scene into.");
        context.world->addObject(object);
    }
    catch (ObjectExcep& e)
    {
        throw SceneLoaderExcep(e.what());
    }
}

RefPtr<::RayMesh> SceneLoader::buildParametricSurface(SceneNodeParametricSurface* node,
                                                      SceneLoadContext& context)
{
    (void)context;
    if (node == nullptr)
        throw SceneLoaderExcep("Invalid parametric surface node.");
    notSupportedYet("Parametric surface", node);
}

// ---- Meshes and model geometry ----

uint64_t SceneLoader::meshSettingsHash(const SceneNodeMesh& mesh_node)
{
    XXH64Hasher hasher(1);
    hasher.updateBool(mesh_node.normal_smoothing);
    hasher.updateValue<int32_t>(mesh_node.max_num_subdivisions);
    hasher.updateValue<double>(mesh_node.subdivide_pixel_threshold);
    hasher.updateBool(mesh_node.subdivision_smoothing);
    hasher.updateValue<double>(mesh_node.subdivide_curvature_threshold);
    hasher.updateBool(mesh_node.view_dependent_subdivision);
    hasher.updateValue<double>(mesh_node.displacement_error_threshold);
    hasher.updateValue<int32_t>(mesh_node.num_smoothings);
    return hasher.digest();
}

RefPtr<::Geometry> SceneLoader::getGeometry(SceneLoadContext& context, SceneNode* geometry_node)
{
    if (geometry_node == nullptr)
        throw SceneLoaderExcep("Invalid geometry reference.");
    const SceneNodeUID uid = geometry_node->getUID();
    const auto found = meshes.find(uid);
    if (found != meshes.end())
        return found->second;
    if (ignoredMeshUIDs.count(uid) != 0)
        return RefPtr<::Geometry>();

    switch (geometry_node->getType())
    {
    case SceneNodeType::Mesh:
        return RefPtr<::Geometry>(getMesh(context, static_cast<SceneNodeMesh*>(geometry_node)));
    case SceneNodeType::ParametricSurface:
        return RefPtr<::Geometry>(buildParametricSurface(
            static_cast<SceneNodeParametricSurface*>(geometry_node), context));
    case SceneNodeType::DisplacedQuad:
        // Displaced quads compile their displacement shader, which the loader cannot do yet.
        notSupportedYet("Displaced quad", geometry_node);
    default:
        break;
    }
    throw SceneLoaderExcep("Invalid geometry reference.");
}

RefPtr<::RayMesh> SceneLoader::getMesh(SceneLoadContext& context, SceneNodeMesh* mesh_node)
{
    if (mesh_node == nullptr)
        throw SceneLoaderExcep("Invalid mesh node.");
    const std::string name = mesh_node->getName().toStdString();
    if (mesh_node->mesh.isNull())
    {
        printLine(context, "WARNING: Mesh node '" + name +
                               "' does not contain mesh data, ignoring it.");
        return RefPtr<::RayMesh>();
    }

    const Mesh& data = *mesh_node->mesh;
    MeshCacheKey key;
    key.meshIdentity = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&data));
    key.settingsHash = meshSettingsHash(*mesh_node);

    RefPtr<::RayMesh> mesh;
    const MeshCache::iterator cached = meshCache.find(key);
    if (cached != meshCache.end())
        mesh = cached->value.rayMesh;
    else
    {
        // Filled before it is stored, so that a failed fill leaves no half-built entry.
        mesh = new ::RayMesh(name, mesh_node->normal_smoothing,
                             static_cast<uint32_t>(std::max(0, mesh_node->max_num_subdivisions)),
                             mesh_node->subdivision_smoothing,
                             mesh_node->view_dependent_subdivision,
                             mesh_node->subdivide_pixel_threshold,
                             mesh_node->subdivide_curvature_threshold,
                             mesh_node->displacement_error_threshold);
        mesh->num_smoothings = static_cast<uint32_t>(std::max(0, mesh_node->num_smoothings));
        try
        {
            mesh->fromVestraMesh(data);
        }
        catch (Vestra::Exception& e)
        {
            throw SceneLoaderExcep(e.what());
        }
        MeshCacheEntry entry;
        entry.rayMesh = mesh;
        entry.meshData = mesh_node->mesh;
        meshCache.insert(key, entry);
    }

    if (mesh->triangles.size() == 0 && mesh->quads.size() == 0)
    {
        ignoredMeshUIDs.insert(mesh_node->getUID());
        printLine(context, "WARNING: Mesh '" + name + "' had zero triangles/quads, ignoring it.");
        return RefPtr<::RayMesh>();
    }
    meshes.insert(std::make_pair(mesh_node->getUID(), RefPtr<::Geometry>(mesh)));
    return mesh;
}

// ---- Per-slot IES profiles and emission scales ----

namespace
{

std::string noMaterialMessage(uint32_t uid)
{
    return "No material with UID " + std::to_string(uid) + " assigned to model.";
}

} // namespace

void SceneLoader::loadModelIESProfiles(const Vector<Reference<IESProfile>>& profiles,
                                       const std::vector<RefPtr<::Material>>& materials_in_slots,
                                       std::vector<const ::IESData*>& ies_profiles_out,
                                       std::vector<::MaterialEmissionScale>& emission_scales_out)
{
    if (profiles.size() == 0)
        return;
    const size_t n = materials_in_slots.size();
    ies_profiles_out.resize(n, nullptr);
    emission_scales_out.resize(n, ::MaterialEmissionScale());

    for (size_t p = 0; p < profiles.size(); ++p)
    {
        if (profiles[p].isNull())
            throw SceneLoaderExcep("Invalid IES profile.");
        const IESProfile& profile = *profiles[p];
        const uint32_t uid = profile.getMaterialUID();
        bool matched = false;
        for (size_t slot = 0; slot < n; ++slot)
        {
            const RefPtr<::Material>& m = materials_in_slots[slot];
            if (m.isNull() || m->materialUID < 0 || static_cast<uint32_t>(m->materialUID) != uid)
                continue;
            const ::IESData* data = nullptr;
            try
            {
                data = dataManagers->getIESProfiles().getOrLoad(profile.path.toStdString());
            }
            catch (IESDataExcep& e)
            {
                throw SceneLoaderExcep("IESDataExcep: " + e.what());
            }
            ies_profiles_out[slot] = data;
            emission_scales_out[slot] =
                ::MaterialEmissionScale(::MaterialEmissionScale::LuminousFlux,
                                        static_cast<double>(data->getLuminousFlux()));
            matched = true;
        }
        if (!matched)
            throw SceneLoaderExcep(noMaterialMessage(uid));
    }
}

void SceneLoader::getModelEmissionScales(const Vector<Reference<EmissionScale>>& emission_scales,
                                         const std::vector<RefPtr<::Material>>& materials_in_slots,
                                         std::vector<::MaterialEmissionScale>& emission_scales_out)
{
    if (emission_scales.size() == 0)
        return;
    const size_t n = materials_in_slots.size();
    emission_scales_out.resize(n, ::MaterialEmissionScale());

    for (size_t s = 0; s < emission_scales.size(); ++s)
    {
        if (emission_scales[s].isNull())
            throw SceneLoaderExcep("Invalid emission scale.");
        const EmissionScale& scale = *emission_scales[s];
        const uint32_t uid = scale.getMaterialUID();
        bool matched = false;
        for (size_t slot = 0; slot < n; ++slot)
        {
            const RefPtr<::Material>& m = materials_in_slots[slot];
            if (m.isNull() || m->materialUID < 0 || static_cast<uint32_t>(m->materialUID) != uid)
                continue;
            emission_scales_out[slot] = toEmissionScaleSetting(scale);
            matched = true;
        }
        if (!matched)
            throw SceneLoaderExcep(noMaterialMessage(uid));
    }
}

} // namespace Vestra
