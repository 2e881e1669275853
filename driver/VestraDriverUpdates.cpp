// Live updates: edited scene-graph nodes applied to the built world in place.

#include "driver/VestraDriver.h"

#include "renderer/camera/Camera.h"
#include "renderer/film/MasterBuffer.h"
#include "renderer/film/RenderSettingFactories.h"
#include "renderer/geometry/Planef.h"
#include "renderer/lights/EnvEmitter.h"
#include "renderer/media/Medium.h"
#include "renderer/loader/SceneLoader.h"
#include "renderer/materials/Material.h"
#include "renderer/textures/MatParameter.h"
#include "renderer/spectra/ColourSpaceConverter.h"
#include "renderer/world/Object.h"
#include "renderer/base/ThreadContext.h"
#include "renderer/world/World.h"
#include "api/scene/SceneLoaderExcep.h"
#include "api/host/VestraException.h"
#include "api/host/Lock.h"
#include "api/scene/ApertureShape.h"
#include "api/scene/EmissionScale.h"
#include "api/scene/KeyFrame.h"
#include "api/scene/Rotation.h"
#include "api/scene/SceneNodeBackgroundSettings.h"
#include "api/scene/SceneNodeCamera.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeMedium.h"
#include "api/scene/SceneNodeModel.h"
#include "api/scene/SceneNodeRenderSettings.h"
#include "api/scene/SceneNodeRoot.h"
#include "api/scene/SceneNodeTonemapping.h"
#include "foundation/Exception.h"
#include "foundation/Matrix3f.h"
#include "foundation/Vec3d.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace
{

// Focus distance that updateCamera sets when the autofocus ray hits nothing.
const double kNoHitDistance = 1000000.0;

// Scales v to length 1: (0, 3, 4) has length 5 and gives (0, 0.6, 0.8). A zero vector comes back
// unchanged, so no division by zero puts NaNs into the camera's axes.
Vec3d unitVector(const Vec3d& v)
{
    const double len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return len > 0.0 ? Vec3d(v.x / len, v.y / len, v.z / len) : v;
}

// Copies the frames into the std::vector form that Object::setTransform is given in updateModel.
// An empty array gives an empty vector.
std::vector<TransformPath::KeyFrame> frameList(const TransformPath::KeyFrameArray& frames)
{
    return std::vector<TransformPath::KeyFrame>(frames.data(), frames.data() + frames.size());
}

// The material node behind a reference. An empty reference and a reference to another type of node
// both give null, which uidOf turns into -1; the type test is what makes the cast below valid.
Vestra::SceneNodeMaterial* materialNodeOfRef(const Vestra::SceneNodeRef& ref)
{
    Vestra::SceneNode* node = ref.getPointer();
    if (node == nullptr || node->getType() != Vestra::SceneNodeType::Material)
        return nullptr;
    return static_cast<Vestra::SceneNodeMaterial*>(node);
}

// Narrowed to int32_t so that it compares directly with an engine material's materialUID. Null
// gives -1, so a slot whose reference names no material can still be compared.
int32_t uidOf(const Vestra::SceneNode* node)
{
    return node != nullptr ? static_cast<int32_t>(node->getUID()) : -1;
}

} // namespace

// ---- Helpers ----

void VestraDriver::makeLoadContext(Vestra::SceneLoadContext& context)
{
    // Reset first, so that fields not set below have their defaults even when the caller passes a
    // used context.
    context = Vestra::SceneLoadContext();
    context.resourcesPath = resources_dir;
    context.secondaryPath = cache_dir;
    context.world = world.get();
    context.printOutput = this;
    context.driverFlag = 1;
    context.taskManager = &task_manager;
}

// The pointers lead into thread_contexts itself and hold only while that vector is not resized, so
// callers fetch a new list for each update and do not store it.
std::vector<ThreadContext*> VestraDriver::threadContextPointers()
{
    std::vector<ThreadContext*> list(thread_contexts.size());
    for (size_t i = 0; i < thread_contexts.size(); ++i)
        list[i] = &thread_contexts[i];
    return list;
}

// Has the object build its emitter data again with the world's current environment emitter, which
// is null when there is no background. Call it after the object's emission scales or geometry have
// changed.
void VestraDriver::rebuildEmitterInfo(Object& object)
{
    const std::vector<ThreadContext*> contexts = threadContextPointers();
    object.buildEmitterInfo(world->env_emitter.getPointer(), contexts.data(), contexts.size(),
                            task_manager, *this);
}

// The closing step of a model update: by then the objects carry their final materials, scales and
// geometry, from which the world-wide lists are made.
void VestraDriver::rebuildEmitterListsAndLightMedia()
{
    world->buildEmitterLists();
    std::unique_ptr<ThreadContext> context(new ThreadContext());
    world->assignMediaToLights(*context, settings, this);
}

// ---- The pass over the changed nodes ----

int32_t VestraDriver::applyChangedNodes(Vestra::SceneNodeRoot& root, bool restart_timer)
{
    // Collects what the updates report back to the caller. It starts empty for each pass, and
    // updateCamera adds kApertureRebuilt to it when it makes a new aperture.
    int32_t update_flags = 0;
    {
        // Held for the whole pass, so code that takes the same mutex cannot edit the graph while
        // nodes are read. If an update throws, the nodes after it are not applied and the timer
        // below is not restarted.
        Vestra::Lock root_lock(root.getMutex());
        // The references are copied out before any update runs, so the walk does not depend on the
        // set itself staying unchanged. The set is not emptied here.
        std::vector<Vestra::SceneNodeRef> changed;
        changed.reserve(root.changedNodes.size());
        root.changedNodes.forEach([&](const Vestra::SceneNode*, const Vestra::SceneNodeRef& node)
                                  { changed.push_back(node); });
        for (const Vestra::SceneNodeRef& node : changed)
            updateNodeAndDependents(node.getPointer(), update_flags);
    }
    if (restart_timer)
    {
        // The halt conditions count again from this moment.
        restartRenderTimer();
    }
    return update_flags;
}

// Applies one edited node, then the nodes that refer to it directly or through others. An edited
// medium, for instance, is followed by the materials that use it and the models that use those
// materials. A dependent shared by two changed nodes can be updated once for each of them.
void VestraDriver::updateNodeAndDependents(Vestra::SceneNode* node, int32_t& update_flags)
{
    if (node == nullptr)
        return;
    // The quick path: when an edited material's new parameters could all be put into existing
    // slots, its dependents need no work. A false result may come after some parameters were
    // replaced; the full update below then replaces the material as a whole.
    if (node->getType() == Vestra::SceneNodeType::Material &&
        updateMaterialParameters(static_cast<Vestra::SceneNodeMaterial*>(node)))
        return;
    std::vector<Vestra::SceneNode*> collected;
    // The edited node goes first, so it is updated before its dependents. A node without a root is
    // updated alone.
    collected.push_back(node);
    Vestra::SceneNodeRoot* root = node->getRoot();
    if (root != nullptr)
        for (const Vestra::SceneNodeRef& n : root->nodes)
        {
            Vestra::SceneNode* other = n.getPointer();
            // referencesRecursive also finds indirect users. The search in collected keeps a node
            // that is listed twice under the root from being updated twice in this call.
            if (other != nullptr && other != node && other->referencesRecursive(node) &&
                std::find(collected.begin(), collected.end(), other) == collected.end())
                collected.push_back(other);
        }

    // Dropped from the loader's caches first, so that the lookups below build them again.
    for (Vestra::SceneNode* n : collected)
    {
        if (n->getType() == Vestra::SceneNodeType::Medium)
            scene_loader->forgetMedium(n->getUID());
        else if (n->getType() == Vestra::SceneNodeType::Material)
            scene_loader->forgetMaterial(n->getUID());
    }
    // A separate loop, because updating one node can look up another: a model early in the list
    // may ask for a material further on, which has to be out of the cache by then.
    for (Vestra::SceneNode* n : collected)
        updateNode(n, update_flags);
}

void VestraDriver::updateNode(Vestra::SceneNode* node, int32_t& update_flags)
{
    if (node == nullptr)
        return;
    // Every failure of the layers below leaves as the driver's own exception with the same text,
    // so that the owner has one class to catch.
    try
    {
        // The type code decides the cast, so a case number and its node class must stay in step. A
        // type without a case changes nothing itself, though updateNodeAndDependents still updates
        // the nodes that refer to it.
        switch (static_cast<int32_t>(node->getType()))
        {
        case 1:
            updateCamera(static_cast<Vestra::SceneNodeCamera*>(node), update_flags);
            break;
        case 2:
            updateRenderSettings(static_cast<Vestra::SceneNodeRenderSettings*>(node), update_flags);
            break;
        case 3:
            updateMaterial(static_cast<Vestra::SceneNodeMaterial*>(node), update_flags);
            break;
        case 5:
            updateModel(static_cast<Vestra::SceneNodeModel*>(node), update_flags);
            break;
        case 7:
            updateMedium(static_cast<Vestra::SceneNodeMedium*>(node), update_flags);
            break;
        case 8:
            updateToneMapping(static_cast<Vestra::SceneNodeTonemapping*>(node), update_flags);
            break;
        case 10:
            updateBackground(static_cast<Vestra::SceneNodeBackgroundSettings*>(node), update_flags);
            break;
        default:
            break;
        }
    }
    catch (const Vestra::SceneLoaderExcep& e)
    {
        throw VestraDriverExcep(e.what());
    }
    catch (const Vestra::Exception& e)
    {
        throw VestraDriverExcep(e.what());
    }
    catch (const Vestra::VestraException& e)
    {
        throw VestraDriverExcep(e.what());
    }
    catch (const ObjectExcep& e)
    {
        throw VestraDriverExcep(e.what());
    }
    catch (const WorldExcep& e)
    {
        throw VestraDriverExcep(e.what());
    }
    catch (const CameraExcep& e)
    {
        throw VestraDriverExcep(e.what());
    }
}

// ---- Render settings and tone mapping ----

void VestraDriver::updateRenderSettings(Vestra::SceneNodeRenderSettings* node, int32_t&)
{
    if (node == nullptr)
        return;
    // The complete result goes to the world, while the driver's own settings take over just the
    // fields copied below. Others, such as the image width and height that updateCamera reads,
    // keep their values in the driver's copy.
    const RendererSettings made = makeRendererSettings(node, *this);
    if (world)
        world->settings = made;

    settings.aperture_diffraction = made.aperture_diffraction;
    settings.image_save_period = made.image_save_period;
    settings.info_overlay = made.info_overlay;
    settings.halt_samples_per_pixel = made.halt_samples_per_pixel;
    settings.halt_time = made.halt_time;
    // The poll reads its limits from these two members and not from settings, so they have to be
    // set along with it.
    halt_spp_limit = made.halt_samples_per_pixel;
    halt_time_limit = made.halt_time;
    // Without a white point in the node, the converter already in use stays.
    if (node->white_point.nonNull())
        settings.colour_space_converter = made.colour_space_converter;
    // Only layers present on both sides are handled: with 3 layers in the node and 2 gains in the
    // settings, the third is ignored; with 2 and 3, the third gain keeps its value.
    const size_t n =
        std::min(static_cast<size_t>(node->layer_settings.size()), settings.layer_gains.size());
    for (size_t i = 0; i < n; ++i)
    {
        if (node->layer_settings[i].nonNull())
            settings.layer_gains[i] = makeLayerSettings(*node->layer_settings[i]);
        else
        {
            // A layer without settings goes back to neutral: a gain of 1.0 leaves each channel as
            // it is, and values from an earlier edit do not linger.
            for (int c = 0; c < 3; ++c)
                settings.layer_gains[i].gain[c] = 1.0;
            settings.layer_gains[i].name.clear();
        }
    }
}

void VestraDriver::updateHaltConditions(const Vestra::SceneNodeRenderSettings& node)
{
    // The same values as makeRendererSettings gives, without its other work and notes. Only
    // the poll's limits change: the settings are the running threads' to read.
    halt_spp_limit = node.halt_samples_per_pixel.value;
    halt_time_limit = node.halt_time.value;
}

void VestraDriver::updateToneMapping(Vestra::SceneNodeTonemapping* node, int32_t&)
{
    if (node == nullptr)
        return;
    Vestra::SceneLoadContext context;
    makeLoadContext(context);
    makeToneMapper(node, settings, resources_dir);
}

// ---- Background ----

void VestraDriver::updateBackground(Vestra::SceneNodeBackgroundSettings* node, int32_t&)
{
    if (node == nullptr || !world)
        return;
    // With no material in the node and no environment emitter in the world, there is no background
    // before or after the edit, so the rebuilding below is skipped.
    const bool node_has_material = node->background_material.nonNull();
    if (!node_has_material && world->env_emitter.isNull())
        return;

    std::unique_ptr<ThreadContext> context(new ThreadContext());
    try
    {
        // The old emitter is removed first in both cases. For a node without a material this is
        // the whole removal; otherwise buildBackground starts from a world without one.
        world->setEnvEmitter(RefPtr<EnvEmitter>());
        if (node_has_material)
        {
            Vestra::SceneLoadContext load_context;
            makeLoadContext(load_context);
            scene_loader->buildBackground(node, load_context);
            // The scales go to the portals before their emitter info is rebuilt, so that the info
            // is made with the new background's values.
            world->applyBackgroundEmissionScalesToPortals();
            world->rebuildPortalEmitterInfo(task_manager, *this);
        }
        // Also runs when the background was removed, so that no tables of the former emitter stay
        // in use.
        world->buildEnvIlluminanceTables(*context, *this, task_manager);
    }
    catch (const WorldExcep& e)
    {
        // Only a WorldExcep gets this prefix. A loader failure from buildBackground passes on to
        // updateNode, which rethrows it with its own text.
        throw VestraDriverExcep("Error while updating background material: " + e.what());
    }
    world->buildEmitterLists();
}

// ---- Materials and media ----

void VestraDriver::updateMaterial(Vestra::SceneNodeMaterial* node, int32_t&)
{
    // Before the scene is built there are no objects to give a new material to.
    if (!scene_built || node == nullptr || node->material.isNull())
        return;
    // Tested before anything is changed, so a refused exit portal leaves the world's materials as
    // they were.
    if (node->material->getType() == Vestra::Material::ExitPortal && world->env_emitter.isNull())
        throw VestraDriverExcep("Can not use exit portals without defining a background "
                                "material. (constant, sun/sky, environment map)");

    scene_loader->collectMaterialTextureUses(node);

    // Taken before the try block because the handler needs it for its message.
    const std::string name = node->getName().toStdString();
    try
    {
        Vestra::SceneLoadContext context;
        makeLoadContext(context);
        // When the call comes through updateNodeAndDependents, the cached material has been
        // forgotten by now, so this builds one from the node's edited state.
        const RefPtr<Material> material = scene_loader->getMaterialForNode(node, context, true);
        const std::vector<ThreadContext*> contexts = threadContextPointers();
        // Each object is given the node's UID along with the new material and finds its own
        // matching slots, so this also reaches a merged object that shares the material with
        // others.
        for (const RefPtr<Object>& object : world->objects)
            object->replaceMaterial(static_cast<int32_t>(node->getUID()), material,
                                    world->env_emitter.getPointer(), contexts.data(),
                                    contexts.size(), task_manager, *this);
    }
    catch (const ObjectExcep& e)
    {
        throw VestraDriverExcep("Error while updating material '" + name + "': " + e.what());
    }

    // The emitter lists are rebuilt only for edits that set this flag. The media of the lights are
    // assigned after any full material update, since the new material can bring another medium.
    if (node->hasDirtyFlags(0x2))
        world->buildEmitterLists();
    std::unique_ptr<ThreadContext> context(new ThreadContext());
    world->assignMediaToLights(*context, settings, this);
}

// Tries to apply a material edit by exchanging single parameters. True means that each changed
// parameter reached at least one slot, or that none had to be exchanged; false asks the caller for
// the full update. Errors from the loader also end as false, since the full update meets them
// again and can report them.
bool VestraDriver::updateMaterialParameters(Vestra::SceneNodeMaterial* node)
{
    if (!scene_built || node == nullptr || node->material.isNull())
        return false;
    std::vector<RefPtr<SpectrumMatParameter>> spectra;
    std::vector<RefPtr<ScalarMatParameter>> scalars;
    try
    {
        scene_loader->collectMaterialTextureUses(node);
        Vestra::SceneLoadContext context;
        makeLoadContext(context);
        // Fills both lists with newly built parameters. A false result means the edit cannot be
        // done this way, and no object has been touched yet.
        if (!scene_loader->buildChangedParameters(node, context, spectra, scalars))
            return false;
    }
    catch (const Vestra::SceneLoaderExcep&)
    {
        return false; // the full update reports it
    }
    // A parameter that reaches no slot (a material no object uses, or one that holds a
    // stand-in for it) leaves the rest to the full update.
    for (const RefPtr<SpectrumMatParameter>& p : spectra)
    {
        // Counts the slots over the whole world: one hit in each of two objects gives 2, which
        // passes, while 0 sends the material to the full update.
        size_t changed = 0;
        for (const RefPtr<Object>& object : world->objects)
            changed += object->replaceMaterialParameter(p);
        if (changed == 0)
            return false;
    }
    for (const RefPtr<ScalarMatParameter>& p : scalars)
    {
        size_t changed = 0;
        for (const RefPtr<Object>& object : world->objects)
            changed += object->replaceMaterialParameter(p);
        if (changed == 0)
            return false;
    }
    return true;
}

void VestraDriver::updateMedium(Vestra::SceneNodeMedium* node, int32_t&)
{
    if (!scene_built || node == nullptr || node->medium.isNull())
        return;
    Vestra::SceneLoadContext load_context;
    makeLoadContext(load_context);
    // The cache entry was dropped in updateNodeAndDependents, so this gives a medium with the
    // edited values. The objects are given it first, because lights and camera have their media
    // assigned from the world afterwards.
    const RefPtr<Medium> medium = scene_loader->getMedium(node, load_context);
    for (const RefPtr<Object>& object : world->objects)
        object->replaceMedium(medium);
    std::unique_ptr<ThreadContext> context(new ThreadContext());
    world->assignMediaToLights(*context, settings, this);
    world->assignMediaToCamera(*context, this);
}

// ---- Models ----

void VestraDriver::updateModel(Vestra::SceneNodeModel* node, int32_t&)
{
    // Finds the model's geometry in one of two ways: as slots inside the merged object, known by
    // merged_material_owners, or as an object of its own, known by source_node_uid. If neither is
    // there, the model is built and added. An edited material that keeps its UID is not handled
    // here; updateMaterial has replaced it in place.
    if (!scene_built || node == nullptr)
        return;
    const int32_t model_uid = static_cast<int32_t>(node->getUID());
    const size_t num_refs = node->materials.size();
    const std::vector<ThreadContext*> contexts = threadContextPointers();
    const EnvEmitter* env = world->env_emitter.getPointer();

    // The engine material of the model's reference k, or null when the reference is no
    // material node.
    auto materialOfRef = [&](size_t k, Vestra::SceneNodeMaterial*& material_node_out)
    {
        // Also handed back to the caller, which needs the node's name if setting the material
        // fails. It is non-null whenever the returned material is.
        material_node_out = materialNodeOfRef(node->materials[k]);
        if (material_node_out == nullptr)
            return RefPtr<Material>();
        Vestra::SceneLoadContext load_context;
        makeLoadContext(load_context);
        return scene_loader->getMaterialForNode(material_node_out, load_context, true);
    };

    // Set by a match in the merged object as well as by a separate one; either keeps the model
    // from being built a second time at the end.
    bool found = false;
    // A copy: nothing below adds objects, but the list must not move under the walk.
    const std::vector<RefPtr<Object>> objects = world->objects;
    for (const RefPtr<Object>& object_ref : objects)
    {
        Object& object = *object_ref;
        // The merged object holds slots of several models, so it is handled slot by slot, and
        // slots of other owners must be left as they are.
        if (&object == world->merged_object)
        {
            // The slots that came from this model, each with its index among its materials.
            for (size_t slot = 0;
                 slot < object.getNumMaterials() && slot < world->merged_material_owners.size();
                 ++slot)
            {
                // The low 32 bits are the model's UID and the high 32 bits the index among its
                // materials: 0x0000000200000007 is material 2 of model 7.
                const uint64_t owner = world->merged_material_owners[slot];
                if (static_cast<int32_t>(static_cast<uint32_t>(owner & 0xFFFFFFFFu)) != model_uid)
                    continue;
                found = true;
                // Without references there is nothing to choose from, and num_refs - 1 would wrap
                // round to a huge index below.
                if (num_refs == 0)
                    continue;
                // An index past the end takes the last reference: index 2 with 2 references gives
                // k = 1.
                const size_t k = std::min(static_cast<size_t>(owner >> 32), num_refs - 1);
                Vestra::SceneNodeMaterial* material_node = nullptr;
                const int32_t wanted_uid = uidOf(materialNodeOfRef(node->materials[k]));
                RefPtr<Material> material;
                // A slot that already has the wanted material is left alone, which saves building
                // emitter data again. When the reference names no material, materialOfRef gives
                // null and the slot keeps what it has.
                if (wanted_uid != object.getMaterial(slot).materialUID)
                {
                    material = materialOfRef(k, material_node);
                    if (material.nonNull())
                        try
                        {
                            object.setMaterial(slot, material, env, contexts.data(),
                                               contexts.size(), task_manager, *this);
                        }
                        catch (const ObjectExcep& e)
                        {
                            throw VestraDriverExcep("Error while updating material '" +
                                                    material_node->getName().toStdString() +
                                                    "': " + e.what());
                        }
                }
                if (node->hasDirtyFlags(0x10))
                {
                    // A list with just this slot's material, read after the exchange above. The
                    // loader then works out a scale for this model's slot without seeing the slots
                    // of other models.
                    const std::vector<RefPtr<Material>> one = {object.getMaterials()[slot]};
                    std::vector<MaterialEmissionScale> one_scale(1);
                    try
                    {
                        scene_loader->getModelEmissionScales(node->emission_scales, one, one_scale);
                    }
                    catch (const Vestra::SceneLoaderExcep& e)
                    {
                        throw VestraDriverExcep("Error while updating emission scale: " + e.what());
                    }
                    // setEmissionScales takes the scales of the whole object, so the current ones
                    // are copied and one entry is changed; the other models' scales go back as
                    // they were.
                    std::vector<MaterialEmissionScale> scales = object.getEmissionScales();
                    if (slot < scales.size())
                        scales[slot] = one_scale.empty() ? MaterialEmissionScale() : one_scale[0];
                    object.setEmissionScales(scales);
                    // The order matters: the scales decide which slots emit, and the emitter info
                    // is built from that state.
                    object.refreshEmitting(true);
                    rebuildEmitterInfo(object);
                }
            }
            // The walk goes on after the merged object, because the model may be found further on
            // as an object of its own. Transform and camera visibility are set only for such an
            // object.
            continue;
        }
        if (object.source_node_uid != model_uid)
            continue;

        // 1. Materials: slot i takes reference min(i, count - 1).
        found = true;
        if (num_refs > 0)
            for (size_t i = 0; i < object.getNumMaterials(); ++i)
            {
                // With 5 slots and 3 references, slots 0 to 2 take their own reference and slots 3
                // and 4 both take reference 2.
                const size_t k = std::min(i, num_refs - 1);
                const int32_t wanted_uid = uidOf(materialNodeOfRef(node->materials[k]));
                // An empty slot is tested first: it has no UID to read and is filled whenever the
                // reference gives a material.
                if (object.getMaterials()[i].nonNull() &&
                    wanted_uid == object.getMaterial(i).materialUID)
                    continue;
                Vestra::SceneNodeMaterial* material_node = nullptr;
                const RefPtr<Material> material = materialOfRef(k, material_node);
                if (material.isNull())
                    continue;
                try
                {
                    object.setMaterial(i, material, env, contexts.data(), contexts.size(),
                                       task_manager, *this);
                }
                catch (const ObjectExcep& e)
                {
                    throw VestraDriverExcep("Error while updating material '" +
                                            material_node->getName().toStdString() +
                                            "': " + e.what());
                }
            }

        // 2. Emission scales.
        if (node->hasDirtyFlags(0x10))
        {
            // Read after step 1, so the scales are matched against the materials the slots have
            // now.
            std::vector<RefPtr<Material>> slot_materials(
                object.getMaterials(), object.getMaterials() + object.getNumMaterials());
            // Scales the model no longer names go back to none.
            std::vector<MaterialEmissionScale> scales(slot_materials.size());
            try
            {
                scene_loader->getModelEmissionScales(node->emission_scales, slot_materials, scales);
            }
            catch (const Vestra::SceneLoaderExcep& e)
            {
                throw VestraDriverExcep("Error while updating emission scale: " + e.what());
            }
            object.setEmissionScales(scales);
            object.refreshEmitting(true);
            rebuildEmitterInfo(object);
        }

        // 3. Transform. Scales too near 0 for a usable inverse become 1e-6, whatever their sign.
        if (node->hasDirtyFlags(0x20))
        {
            Matrix3f base = rotationToMatrix(node->rotation);
            float scale = static_cast<float>(node->scale);
            // Written as a negated test so that NaN is caught too. A scale of -0.000001 becomes
            // 1e-6, while -0.5 passes and keeps its sign.
            if (!(std::fabs(node->scale) > 1e-5))
                scale = 1e-6f;
            // The scale is uniform, so multiplying the nine elements of the rotation gives
            // rotation and scale in one matrix.
            for (int i = 0; i < 9; ++i)
                base.e[i] *= scale;
            TransformPath::KeyFrameArray key_frames;
            toEngineKeyFrames(node->keyframes, key_frames);
            object.setTransform(base, frameList(key_frames));
            // The object's geometry has to be ready in its new place before the world's tree over
            // the objects is built from it.
            object.buildGeometry(cache_dir, settings, *this, settings.verbose, task_manager);
            world->buildObjectTree(task_manager, *this, settings.verbose);
        }

        // 4. Visibility to the camera.
        object.setInvisibleToCamera(node->invisible_to_camera);
        // The first object built from this model ends the walk.
        break;
    }

    // A model the world has not seen: its object is built for the current camera.
    if (!found)
    {
        Vestra::SceneLoadContext load_context;
        makeLoadContext(load_context);
        // The code below counts on buildModel having put the object at the end of world->objects:
        // it is erased from there when it is not kept, and takes its index from the list's size.
        const RefPtr<Object> object = scene_loader->buildModel(node, load_context);
        if (object.nonNull())
        {
            std::unique_ptr<ThreadContext> context(new ThreadContext());
            // Stays true when there is no camera: the object is then kept without being subdivided
            // for a view.
            bool keep = true;
            if (world->camera_ptr != nullptr)
            {
                std::vector<Planef> view_planes;
                for (const ViewPlane& vp : world->camera_ptr->getViewPlanes())
                    view_planes.push_back(Planef(vp.normal, vp.offset));
                // The camera's vertical extent divided by the image height gives the share of one
                // pixel row: 0.75 over 600 rows is 0.00125. The cast keeps the division in
                // floating point.
                keep = object->subdivideAndDisplace(
                    task_manager, *context, world->camera_ptr->getTransformPath(), view_planes,
                    *this, settings.verbose,
                    world->camera_ptr->getVerticalExtent() / static_cast<double>(settings.height),
                    world->culling_section_planes, nullptr);
            }
            if (!keep)
            {
                // Left without triangles: it has no place among the rendered objects.
                world->objects.erase(
                    std::remove(world->objects.begin(), world->objects.end(), object),
                    world->objects.end());
            }
            else
            {
                // The last place in the list: with 8 objects, the new one gets index 7. The index
                // is set before the geometry and emitter info are built.
                object->setIndex(static_cast<int32_t>(world->objects.size()) - 1);
                object->buildGeometry(cache_dir, settings, *this, settings.verbose, task_manager);
                rebuildEmitterInfo(*object);
            }
            // Needed in both cases, since the object has either joined the list or been taken out
            // of it again.
            world->buildObjectTree(task_manager, *this, settings.verbose);
        }
    }

    // Once per model update, after the object loop, so several changed slots cost one rebuild of
    // the world's lists.
    rebuildEmitterListsAndLightMedia();
}

// ---- Camera ----

void VestraDriver::updateCamera(Vestra::SceneNodeCamera* node, int32_t& update_flags)
{
    if (!scene_built || node == nullptr || !world || world->camera.isNull())
        return;
    Camera& camera = *world->camera;
    const int32_t wanted_type = static_cast<int32_t>(node->camera_type);
    const int32_t current_type = camera.getTypeCode();
    // Codes 0 to 2 can be exchanged for one another. A camera with another code is initialised in
    // place, whatever type the node asks for; from 0 to 1 a new camera is built, from 1 to 1 the
    // present one is reused.
    const bool known_type = current_type >= 0 && current_type <= 2;

    if (!known_type || wanted_type == current_type)
    {
        // The sensor covers the film's own margin, which the receiver modes leave at 0.
        double sensor_width_m = 0.0, sensor_height_m = 0.0;
        Vestra::SceneLoader::computeSensorDimensions(
            settings.width, settings.height, settings.super_sample_factor,
            static_cast<int32_t>(film->getMargin()), node->sensor_width, sensor_width_m,
            sensor_height_m);
        const Vec3d up = unitVector(node->up);
        const Vec3d forwards = unitVector(node->forwards);
        TransformPath::KeyFrameArray key_frames;
        toEngineKeyFrames(node->keyframes, key_frames);

        // Holds a reference, so an unchanged aperture stays alive while it is handed back to the
        // same camera. A camera without an aperture skips the comparison and passes null on.
        RefPtr<Aperture> aperture(const_cast<Aperture*>(camera.getAperture()));
        if (aperture.nonNull())
        {
            const std::string obstacle_path = node->obstacle_map_path.toStdString();
            const uint64_t shape_hash = node->aperture_shape.nonNull()
                                            ? Vestra::ApertureShape::getHash(*node->aperture_shape)
                                            : 0;
            // The path and the hash together identify the aperture. An edit of, say, the focus
            // distance alone matches both and keeps the present one, and with it the diffraction
            // filter.
            if (aperture->obstacleMapPath != obstacle_path || aperture->shapeHash != shape_hash)
            {
                try
                {
                    RefPtr<Map2D> obstacle_map;
                    // Without a path the map stays null, and the aperture is made from the shape
                    // alone.
                    if (!obstacle_path.empty())
                        obstacle_map = loadApertureObstacleMap(obstacle_path, resources_dir);
                    aperture = makeAperture(resources_dir, node->aperture_shape.getPointer(),
                                            obstacle_map, task_manager);
                    // Recorded for the comparison above; otherwise the next camera edit would see
                    // a different path and build the aperture again.
                    aperture->obstacleMapPath = obstacle_path;
                }
                catch (const Vestra::Exception& e)
                {
                    throw VestraDriverExcep(e.what());
                }
                update_flags |= kApertureRebuilt;
            }
        }

        // Follows the image's proportions: a width of 0.036 at 800 by 600 gives 0.027. This is the
        // sensor without the film's margin; both sizes are passed to initialise.
        const double sensor_height = node->sensor_width * static_cast<double>(settings.height) /
                                     static_cast<double>(settings.width);
        try
        {
            camera.initialise(key_frames, up, forwards, aperture, settings.render_foreground_alpha,
                              node->aperture_radius, node->focus_distance, node->sensor_width,
                              sensor_height, sensor_width_m, sensor_height_m,
                              node->lens_sensor_dist, node->exposure_duration,
                              node->lens_shift_up_distance, node->lens_shift_right_distance);
        }
        catch (const CameraExcep& e)
        {
            throw VestraDriverExcep(e.what());
        }
        // The diffraction filter is made from the aperture: a new one needs a new filter.
        if ((update_flags & kApertureRebuilt) != 0 && settings.aperture_diffraction)
            camera.buildDiffractionFilter();
    }
    else
    {
        RefPtr<Camera> new_camera =
            scene_loader->buildCamera(node, settings, resources_dir, task_manager);
        // The film's buffer size, not the image size in settings. It is set before the diffraction
        // filter is built, so the filter is made for a camera that knows its image.
        new_camera->setImageSize(static_cast<int32_t>(film->getBufferWidth()),
                                 static_cast<int32_t>(film->getBufferHeight()),
                                 settings.super_sample_factor);
        if (settings.aperture_diffraction)
            new_camera->buildDiffractionFilter();
        // Fetched before the new camera goes in and kept alive by this reference until
        // replaceCameraObject has used it to find what to replace.
        const RefPtr<Object> old_object = world->getCameraObject();
        world->setCamera(new_camera);
        RefPtr<Object> camera_object = makeCameraObject(new_camera);
        // Built before the object enters the world, so the world does not receive a camera object
        // without geometry.
        camera_object->buildGeometry(cache_dir, settings, *this, settings.verbose, task_manager);
        world->replaceCameraObject(old_object.getPointer(), camera_object);
    }

    // Read again from the world: after an exchange, the reference taken at the start belongs to
    // the former camera.
    Camera& current = *world->camera;
    if (node->autofocus)
    {
        Vec4f origin, dir;
        // The ray through the middle of the image, from the camera as just set up. This must
        // follow the steps above, because they set the node's own focus distance, which the hit
        // distance then replaces.
        current.getRayForImagePos(Vec2f(0.5f, 0.5f), origin, dir, 0.0);
        PickResult pick;
        current.setFocusDistance(traceRayForPick(origin, dir, pick, nullptr) ? pick.distance
                                                                             : kNoHitDistance);
    }

    std::unique_ptr<ThreadContext> context(new ThreadContext());
    // Last, because the camera may now stand in a different medium from before.
    world->assignMediaToCamera(*context, this);
}
