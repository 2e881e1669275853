/*
 * Drives one load of a scene graph into render objects and supplies the material helpers that go
 * with it. loadScene first has the textures decoded, then walks the graph to count how each
 * texture is used, stores one-channel copies where that suffices, and walks it a second time
 * through processNode to hand nodes to the builders. The scene context carries the results:
 * camera, render settings and tone mapping nodes are reset at the start, filled in by the second
 * walk and checked at its end. The caches for materials and media are members and outlive a single
 * load, which is why entries can be dropped one by one for live updates.
 */
#include "renderer/loader/SceneLoader.h"

#include "api/files/PreloadTextureTask.h"
#include "api/materials/Material.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeBackgroundSettings.h"
#include "api/scene/SceneNodeModel.h"
#include "api/scene/SceneNodeParametricSurface.h"
#include "api/scene/SceneNodeRoot.h"
#include "api/scene/SceneNodeScatter.h"
#include "api/scene/SceneNodeSectionPlane.h"
#include "api/scene/SceneNodeSphere.h"
#include "foundation/Clock.h"
#include "foundation/PrintOutput.h"
#include "graphics/Map2D.h"
#include "graphics/TextureServer.h"
#include "renderer/geometry/Geometry.h"
#include "renderer/geometry/RayMesh.h"
#include "renderer/media/Medium.h"
#include "renderer/loader/DataManagers.h"
#include "renderer/materials/BlendMaterial.h"
#include "renderer/materials/Diffuse.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/NullMaterial.h"
#include "renderer/spectra/AnalyticSpectra.h"
#include "renderer/textures/ConstantMatParameters.h"
#include "renderer/textures/MaterialTexture.h"
#include "renderer/textures/TextureMatParameters.h"
#include "renderer/world/Object.h"

#include <string>

namespace Vestra
{

// The default MeshCacheKey, (0, 0), is passed to the cache as its marker for a free slot, so a
// real mesh must not produce that key.
SceneLoader::SceneLoader(const RefPtr<::DataManagers>& data_managers)
    : meshCache(MeshCacheKey()), dataManagers(data_managers), textureLoadTime(0),
      sceneLoadTime(0), materialRefWarningCount(0)
{
    // A mid grey of 0.8 before gamma: 0.8^2.2 in single precision.
    const float grey = 0.6120656f;
    try
    {
        RefPtr<::SpectrumMatParameter> albedo(
            new ConstantSpectrumMatParameter(RefPtr<::Spectrum>(new ::RGBSpectrum(Colour3f(grey)))));
        defaultMaterial = new ::Diffuse(albedo, RefPtr<DisplaceMatParameter>(),
                                        RefPtr<DisplaceMatParameter>(),
                                        RefPtr<::SpectrumMatParameter>(),
                                        RefPtr<::SpectrumMatParameter>(),
                                        RefPtr<Vec3MatParameter>(), 0, false,
                                        MaterialCommonSettings());
    }
    catch (MaterialExcep& e)
    {
        // Callers then have a single exception type to handle for anything that goes wrong in the
        // loader.
        throw SceneLoaderExcep("Failed to create default material: " + e.what());
    }
}

// Defined here rather than in the header because releasing the RefPtr members can need the
// complete Geometry, Medium and DataManagers types, which the header only forward-declares.
SceneLoader::~SceneLoader() {}

void SceneLoader::loadScene(SceneLoadContext& context, SceneNodeRoot* root)
{
    // Both pointers are dereferenced further down, so they are checked before the context or any
    // member is changed.
    if (root == nullptr)
        throw SceneLoaderExcep("Internal error: Invalid scene root.");
    if (context.taskManager == nullptr)
        throw SceneLoaderExcep("Internal error: no task manager to load textures with.");

    const double start_time = Clock::getMonotonicSeconds();
    textureKeys.clear(); // files may have moved since the last load
    // Without this reset the checks after the walk could be satisfied by nodes of the previous
    // scene, and the first-one-wins test for tone mapping would reject this scene's own node.
    context.cameraNode = nullptr;
    context.toneMappingNode = nullptr;
    // The walk keeps the first render settings it meets; a scene without any keeps what the
    // context held before.
    const SceneNodeRef previous_render_settings = context.renderSettingsNode;
    // processNode takes a render settings node only while this reference is null, so the old value
    // has to be out of the way during the walk.
    context.renderSettingsNode.setNull();

    TextureServer& server = dataManagers->getTextureServer();
    PreloadTextureTask::preloadTextures(*root, *context.taskManager, server,
                                        context.resourcesPath);

    // The counts must cover the whole graph before a copy is made, since a single colour use in
    // the last material rules the copy out.
    collectTextureUses(root);

    // Textures the scene reads only as scalars keep just their first channel.
    for (auto& entry : textureUses)
    {
        TextureUse& use = entry.second;
        use.hasScalarCopy = false;
        // With two scalar uses and no colour use a file goes on to be copied; one added colour use
        // makes it skip, because that use needs the other channels.
        if (use.scalarUses <= 0 || use.colourUses != 0)
            continue;
        // A preload can leave a file without a map, for instance when it is missing on disk; there
        // is then nothing to copy.
        if (!server.isTextureLoadedForRawName(entry.first))
            continue;
        try
        {
            const RefPtr<Map2D> map = server.getTexForRawName(entry.first);
            // A one-channel map already is its own first channel, so a copy would gain nothing.
            if (map->channelCount() >= 2)
            {
                // The copy gets a key of its own and the full map stays under the plain key. The
                // flag is set only after the insertion, so an exception in either call leaves it
                // false.
                server.insertTextureForRawName(map->copyFirstChannel(), entry.first + "_scalar");
                use.hasScalarCopy = true;
            }
        }
        catch (TextureServerExcep&)
        {
            // Dropped by another render meanwhile: the full map is bound instead.
        }
    }

    processNode(root, context);

    if (context.renderSettingsNode.isNull())
        context.renderSettingsNode = previous_render_settings;
    if (context.cameraNode == nullptr)
        throw SceneLoaderExcep("No camera was found in the scene.");
    if (context.toneMappingNode == nullptr)
        throw SceneLoaderExcep("No tone mapping settings were found in the scene.");

    // Has to follow the walk: before it, the materials being built have not yet taken hold of
    // their maps, and textures still needed would count as unused.
    server.removeUnusedTextures();

    sceneLoadTime = Clock::getMonotonicSeconds() - start_time;
}

namespace
{

// Warnings are optional output: without a print target the text is dropped and the load carries
// on.
void warn(SceneLoadContext& context, const std::string& text)
{
    if (context.printOutput != nullptr)
        context.printOutput->print("WARNING: " + text);
}

} // namespace

void SceneLoader::processNode(SceneNode* node, SceneLoadContext& context)
{
    if (node == nullptr)
        return;

    // Switching on the integer lets codes that have no node class reach the default branch and be
    // reported by number.
    const uint32_t type = static_cast<uint32_t>(node->getType());
    switch (type)
    {
    // These types need no action of their own, but the break still leads to the loop below, so
    // their children are visited.
    case 0: // root
    case 3: // material: built on demand
    case 4: // mesh: built when a model or scatter refers to it
    case 7: // medium: built on demand
    case 11: // metadata
    case 13: // displaced quad: built when a model refers to it
        break;
    case 1:
        context.cameraNode = node; // the last camera wins
        break;
    case 2:
        // The film is sized and the raw image described from the first render settings and the
        // first tone mapping of the graph, so the render takes those as well.
        if (context.renderSettingsNode.isNull())
            context.renderSettingsNode = node->clone();
        else
            warn(context, "The scene has more than one render settings node; render settings '" +
                              node->getName().toStdString() + "' are ignored.");
        break;
    case 5:
        // The static casts in this switch are unchecked; they rely on each type code belonging to
        // exactly the class it is cast to.
        buildModel(static_cast<SceneNodeModel*>(node), context);
        break;
    case 6:
        buildSphere(static_cast<SceneNodeSphere*>(node), context);
        break;
    case 8:
        if (context.toneMappingNode == nullptr)
            context.toneMappingNode = node;
        else
            warn(context, "The scene has more than one tone mapping node; tone mapping '" +
                              node->getName().toStdString() + "' is ignored.");
        break;
    case 10:
        buildBackground(static_cast<SceneNodeBackgroundSettings*>(node), context);
        break;
    case 12:
        buildParametricSurface(static_cast<SceneNodeParametricSurface*>(node), context);
        break;
    case 14:
        buildScatter(static_cast<SceneNodeScatter*>(node), context);
        break;
    case 15:
        buildSectionPlane(static_cast<SceneNodeSectionPlane*>(node), context);
        break;
    default: // 9 (rectangle lights have no node class), 16 (curves) and unknown codes
        throw SceneLoaderExcep("Unknown node type: " + std::to_string(type));
    }

    // Children come after their parent's own action and in list order, which decides which node is
    // first or last in the graph. A node reachable through two parents is handled twice.
    for (SceneNodeRef* child = node->children_begin; child != node->children_end; ++child)
        processNode(child->getPointer(), context);
}

void SceneLoader::collectTextureUses(SceneNode* node)
{
    if (node == nullptr)
        return;
    // A material shared by several parents is counted once per visit. That does no harm, as
    // loadScene only asks whether a count is zero.
    if (node->getType() == SceneNodeType::Material)
        collectMaterialTextureUses(static_cast<SceneNodeMaterial*>(node));
    for (SceneNodeRef* child = node->children_begin; child != node->children_end; ++child)
        collectTextureUses(child->getPointer());
}

void SceneLoader::collectMaterialTextureUses(SceneNodeMaterial* material_node)
{
    if (material_node == nullptr || material_node->material.isNull())
        return;

    // A fresh table each time; it starts with its 4 buckets.
    TextureUseMap fresh;
    // The swap empties the accumulator and leaves the previous material's entries to be destroyed
    // with the local; otherwise they would be added to textureUses again.
    std::swap(paramTextureAccumulator, fresh);
    material_node->material->countTextureUses(paramTextureAccumulator);

    for (const TextureUseMap::Entry& e : paramTextureAccumulator)
    {
        // Uses the server's key, the same one loadScene later queries the server with. A key seen
        // for the first time starts with zero counts.
        TextureUse& use = textureUses[TextureServer::keyForPath(e.path.toStdString())];
        use.colourUses += e.counts.colour_uses;
        use.scalarUses += e.counts.scalar_uses;
    }
}

RefPtr<::Material> SceneLoader::wrapAlphaMaterial(const RefPtr<::Material>& material_to_wrap,
                                                  const RefPtr<::Material>& albedo_source)
{
    if (material_to_wrap.isNull() || albedo_source.isNull())
        return material_to_wrap;

    if (material_to_wrap->typeCode == ::Material::BlendMaterialType)
    {
        const ::BlendMaterial& blend = static_cast<const ::BlendMaterial&>(*material_to_wrap);
        // Either side may hold the null material, so a blend authored by hand counts as a cut-out
        // too and is not wrapped a second time.
        if ((blend.a.nonNull() && blend.a->typeCode == ::Material::NullMaterialType) ||
            (blend.b.nonNull() && blend.b->typeCode == ::Material::NullMaterialType))
            return material_to_wrap; // already cut out
    }

    const RefPtr<::SpectrumMatParameter> albedo = albedo_source->getAlbedoParameter();
    typedef TextureSpectrumMatParameter<::UVTexCoordGenerator> UVAlbedo;
    // The cast gives null for a missing albedo as well as for a constant or differently mapped
    // one, so all of these return the material unchanged.
    const UVAlbedo* textured = dynamic_cast<const UVAlbedo*>(albedo.getPointer());
    if (textured == nullptr || textured->texture.map.isNull())
        return material_to_wrap;

    const RefPtr<Map2D>& map = textured->texture.map;
    // An alpha of 1 everywhere would cut nothing away, and the blend would only add cost.
    if (!map->hasAlpha() || map->isAlphaAllOne())
        return material_to_wrap;

    // Alpha is coverage, stored linearly whatever gamma the colour channels carry.
    const ::MaterialTexture alpha_texture(map, textured->texture.tex_coord_generator, 0.f, 1.f,
                                          0.f, 1.f, textured->texture.uv_set_index);
    try
    {
        // Alpha is the last channel: index 3 of a four-channel map, index 1 of a two-channel one.
        // It reuses the albedo's generator and UV set so that the cut-out lines up with the
        // colours.
        RefPtr<DisplaceMatParameter> alpha(new TextureDisplaceMatParameter<::UVTexCoordGenerator>(
            alpha_texture, textured->generator, map->channelCount() - 1));
        RefPtr<::Material> null_material(new ::NullMaterial(RefPtr<::SpectrumMatParameter>(),
                                                            RefPtr<::SpectrumMatParameter>(), 0,
                                                            MaterialCommonSettings()));
        return RefPtr<::Material>(new ::BlendMaterial(
            null_material, material_to_wrap, RefPtr<DisplaceMatParameter>(),
            RefPtr<DisplaceMatParameter>(), RefPtr<::SpectrumMatParameter>(),
            RefPtr<::SpectrumMatParameter>(), RefPtr<Vec3MatParameter>(), alpha, false, 0,
            MaterialCommonSettings()));
    }
    catch (MaterialExcep& e)
    {
        throw SceneLoaderExcep("Failed to cut out material '" + material_to_wrap->getName() +
                               "' by its alpha channel: " + e.what());
    }
}

// Only the cache's reference goes; an object that still holds the material keeps it alive until it
// is given the rebuilt one.
int SceneLoader::forgetMaterial(SceneNodeUID uid)
{
    return materials.erase(uid) > 0 ? 1 : 0;
}

// Removes the entry by node identifier only. The one in mediaByHash stays, so getMaterialMedium
// can still find a medium of equal content there.
int SceneLoader::forgetMedium(SceneNodeUID uid)
{
    return mediaByUID.erase(uid) > 0 ? 1 : 0;
}

// The closing full stop is added here, so the message should come without one: "diffuse", "wall"
// and "bad value" give "Error while loading diffuse material 'wall': bad value."
std::string materialLoadError(const std::string& material_type, const std::string& material_name,
                              const std::string& message)
{
    return "Error while loading " + material_type + " material '" + material_name + "': " +
           message + ".";
}

std::string materialLoadError(const std::string& material_type, const String& material_name,
                              const std::string& message)
{
    return materialLoadError(material_type, material_name.toStdString(), message);
}

} // namespace Vestra
