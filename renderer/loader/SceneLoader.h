#pragma once

#include "api/host/InsertOnlyHashMap.h"
#include "api/host/Reference.h"
#include "api/host/String.h"
#include "api/materials/TextureUseMap.h"
#include "api/scene/Mesh.h"
#include "api/scene/SceneLoaderExcep.h"
#include "api/scene/SceneNode.h"
#include "api/scene/SceneNodeMaterial.h"
#include "foundation/RefCounted.h"
#include "foundation/RefPtr.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/MaterialPrivateData.h"
#include "renderer/world/MaterialEmissionScale.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

// Engine types the loader builds or fills (global namespace).
class Camera;
class DataManagers;
struct ParameterShaderInputs;
class DisplaceMatParameter;
class DisplacedQuad;
class EnvEmitter;
class Geometry;
class IESData;
class InterpolatedTable2D;
class MaterialTexture;
class Medium;
class Object;
class PhaseFunction;
class PrintOutput;
class RayMesh;
struct RegularTable;
class RendererSettings;
class ScalarMatParameter;
class Spectrum;
class SpectrumMatParameter;
class TaskManager;
class TexCoordGenerator;
class Vec3MatParameter;
class VolumeParameter;
class World;

namespace Vestra
{

// Scene-description types read by the loader.
class Atmosphere;
class BasicMedium;
class BlendMaterial;
class CoatingMaterial;
class DiffuseMaterial;
class DiffuseTransmitter;
class DisplacementParam;
class DoubleSidedThinMaterial;
class EmissionScale;
class ExitPortalMaterial;
class FastSSSMaterial;
class GlossyTransparent;
class IESProfile;
class Material;
class MeasuredMaterial;
class Mesh;
class Medium;
class NullMaterial;
class OrenNayarMaterial;
class PhaseFunction;
class PhongMaterial;
class RegularSpectrum;
class SceneNodeBackgroundSettings;
class SceneNodeCamera;
class SceneNodeDisplacedQuad;
class SceneNodeMaterial;
class SceneNodeMedium;
class SceneNodeMesh;
class SceneNodeModel;
class SceneNodeParametricSurface;
class SceneNodeRoot;
class SceneNodeScatter;
class SceneNodeSectionPlane;
class SceneNodeSphere;
class ShaderInfo;
class RealShaderParam;
class IntShaderParam;
class Colour3ShaderParam;
class SpecularMaterial;
class Spectrum;
class SubsurfaceScattering;
class SumMaterial;
class TabulatedSpectralData;
class TexCoordGenerator;
class Texture;
class Vec3Param;
class VolumeParam;
class WavelengthDependentParam;
class WavelengthIndependentParam;

// What the render driver hands to a scene load and to every builder of the loader, and what the
// walk leaves in it for the driver. Pointers are not owned.
struct SceneLoadContext
{
    // The installation's resources directory (colour profiles, the shading library).
    std::string resourcesPath;
    // A second directory of the render driver; the loader passes it on without reading it.
    std::string secondaryPath;
    ::World* world = nullptr;
    // Receives every "WARNING: " line of the load.
    ::PrintOutput* printOutput = nullptr;
    // The nodes the walk found: the last camera; the first render settings (as a copy) and the
    // first tone mapping, the ones the film and the saved images take as well.
    SceneNode* cameraNode = nullptr;
    SceneNodeRef renderSettingsNode;
    SceneNode* toneMappingNode = nullptr;
    // Set by the render driver; the loader does not read it.
    int32_t driverFlag = 1;
    // Texture decoding and blurring run here.
    ::TaskManager* taskManager = nullptr;
    // One message per texture file that could not be found or decoded.
    std::set<std::string> missingFiles;
};

// How the materials of a scene use one texture file.
struct TextureUse
{
    // Uses as a wavelength-dependent or vector texture parameter.
    int32_t colourUses = 0;
    // Uses as a wavelength-independent or displacement texture parameter.
    int32_t scalarUses = 0;
    // The load stored the file's first channel under its key + "_scalar".
    bool hasScalarCopy = false;
};

// The mesh cache key: the identity of the mesh data and the hash of the subdivision settings.
// (0, 0) marks an empty slot.
struct MeshCacheKey
{
    uint64_t meshIdentity = 0;
    uint64_t settingsHash = 0;

    bool operator==(const MeshCacheKey& o) const
    {
        return meshIdentity == o.meshIdentity && settingsHash == o.settingsHash;
    }
};

// FNV-1a 64 over the key's 16 bytes, identity first, each little-endian.
struct MeshCacheKeyHash
{
    uint64_t operator()(const MeshCacheKey& key) const
    {
        uint64_t h = 14695981039346656037ull;
        const uint64_t words[2] = {key.meshIdentity, key.settingsHash};
        for (uint64_t w : words)
            for (int i = 0; i < 8; ++i)
            {
                h ^= (w >> (8 * i)) & 0xFF;
                h *= 1099511628211ull;
            }
        return h;
    }
};

// Turns a scene graph into the engine's render objects. The render driver owns one for its
// whole life: loadScene walks the graph once, adds what it builds to the context's world and
// remembers the camera, render-settings and tone-mapping nodes; materials, media and meshes
// are built on demand the first time something refers to them and are cached by node
// identifier, across loads, until forgetMaterial or forgetMedium drops one for a live update.
//
// Single-threaded: the loader runs on the render driver's thread; only texture decoding and
// blurring fan out as tasks, which it waits for.
class SceneLoader : public RefCounted
{
public:
    // Builds the default material; a failure throws SceneLoaderExcep.
    explicit SceneLoader(const RefPtr<::DataManagers>& data_managers);
    ~SceneLoader() override;

    SceneLoader(const SceneLoader&) = delete;
    SceneLoader& operator=(const SceneLoader&) = delete;

    // ---- The load and the walk ----

    // Preloads the textures, counts their uses, makes the scalar copies, walks the graph and
    // checks that a camera and tone mapping were found; drops textures nothing kept.
    void loadScene(SceneLoadContext& context, SceneNodeRoot* root);
    // The node's action by type code, then its children, depth first.
    void processNode(SceneNode* node, SceneLoadContext& context);
    // Texture uses of every material node of the graph into textureUses.
    void collectTextureUses(SceneNode* node);
    void collectMaterialTextureUses(SceneNodeMaterial* material_node);
    // The built material of a material node (not null); for live updates.
    RefPtr<::Material> getMaterialForNode(SceneNodeMaterial* material_node,
                                          SceneLoadContext& context, bool wrap_alpha);
    // The material cut out by the alpha channel of albedo_source's UV albedo texture: the blend
    // of a null material and material_to_wrap, or material_to_wrap itself when the albedo has
    // no such texture, the alpha is 1 everywhere, or material_to_wrap is already cut out.
    RefPtr<::Material> wrapAlphaMaterial(const RefPtr<::Material>& material_to_wrap,
                                         const RefPtr<::Material>& albedo_source);

    // ---- Camera, background and section planes ----

    RefPtr<::Camera> buildCamera(SceneNodeCamera* camera_node, const ::RendererSettings& settings,
                                 const std::string& base_path, ::TaskManager& task_manager);
    // The camera's sensor size (camera/SensorDimensions.h), for the drivers.
    static void computeSensorDimensions(int32_t width, int32_t height,
                                        int32_t super_sample_factor, int32_t margin,
                                        double sensor_width, double& sensor_width_out,
                                        double& sensor_height_out);
    void buildBackground(SceneNodeBackgroundSettings* node, SceneLoadContext& context);
    void buildSectionPlane(SceneNodeSectionPlane* node, SceneLoadContext& context);

    // ---- Models, scatters, spheres and parametric surfaces ----

    // Null when the model is skipped.
    RefPtr<::Object> buildModel(SceneNodeModel* node, SceneLoadContext& context);
    void buildScatter(SceneNodeScatter* node, SceneLoadContext& context);
    void buildSphere(SceneNodeSphere* node, SceneLoadContext& context);
    RefPtr<::RayMesh> buildParametricSurface(SceneNodeParametricSurface* node,
                                             SceneLoadContext& context);

    // ---- Materials ----

    // Null for a null material; every failure throws SceneLoaderExcep.
    RefPtr<::Material> getMaterial(Material* material, SceneLoadContext& context,
                                   SceneNodeUID uid, bool wrap_alpha);
    RefPtr<::Material> buildDiffuse(DiffuseMaterial& material, SceneLoadContext& context);
    RefPtr<::Material> buildPhong(PhongMaterial& material, SceneLoadContext& context);
    RefPtr<::Material> buildGlossyTransparent(GlossyTransparent& material,
                                              SceneLoadContext& context);
    RefPtr<::Material> buildDiffuseTransmitter(DiffuseTransmitter& material,
                                               SceneLoadContext& context);
    RefPtr<::Material> buildNull(NullMaterial& material, SceneLoadContext& context);
    RefPtr<::Material> buildOrenNayar(OrenNayarMaterial& material, SceneLoadContext& context);
    RefPtr<::Material> buildExitPortal(ExitPortalMaterial& material, SceneLoadContext& context);
    RefPtr<::Material> buildMeasured(MeasuredMaterial& material, SceneLoadContext& context);
    RefPtr<::Material> buildBlend(BlendMaterial& material, SceneLoadContext& context);
    RefPtr<::Material> buildSum(SumMaterial& material, SceneLoadContext& context);
    RefPtr<::Material> buildCoating(CoatingMaterial& material, SceneLoadContext& context);
    RefPtr<::Material> buildDoubleSidedThin(DoubleSidedThinMaterial& material,
                                            SceneLoadContext& context);
    RefPtr<::Material> buildFastSSS(FastSSSMaterial& material, SceneLoadContext& context);
    RefPtr<::Material> buildSpecular(SpecularMaterial& material, SceneLoadContext& context);

    // ---- Media ----

    // The medium of a material's internal-medium node: the built medium of equal content, else
    // the one built for the node, else a new one. A null node throws "Invalid medium node.".
    RefPtr<::Medium> getMaterialMedium(SceneNodeMedium* medium_node, SceneLoadContext& context);
    // Never null.
    RefPtr<::Medium> getMedium(SceneNodeMedium* medium_node, SceneLoadContext& context);
    RefPtr<::Medium> buildBasicMedium(BasicMedium& medium, int32_t precedence,
                                      SceneLoadContext& context);
    RefPtr<::Medium> buildAtmosphere(Atmosphere& medium, int32_t precedence);
    // Never null.
    RefPtr<::VolumeParameter> buildVolumeParameter(const Reference<VolumeParam>& param,
                                                   SceneLoadContext& context);
    void buildSubsurfaceScattering(const Reference<SubsurfaceScattering>& subsurface,
                                   SceneLoadContext& context,
                                   RefPtr<::VolumeParameter>& scattering_out,
                                   RefPtr<::PhaseFunction>& phase_function_out);
    RefPtr<::PhaseFunction> buildPhaseFunction(const Reference<PhaseFunction>& phase_function);
    // Replaces the index-of-refraction table and the absorption by what the decrypted private
    // data of a basic medium names; failures throw "Invalid medium private data: " + cause.
    void applyMediumPrivateData(const std::string& text, SceneLoadContext& context,
                                bool& has_ior_table, ::RegularTable& ior_table,
                                RefPtr<::VolumeParameter>& absorption);

    // ---- Meshes, model geometry and emission settings ----

    // Null when the reference names a mesh that was ignored.
    RefPtr<::Geometry> getGeometry(SceneLoadContext& context, SceneNode* geometry_node);
    RefPtr<::RayMesh> getMesh(SceneLoadContext& context, SceneNodeMesh* mesh_node);
    RefPtr<::DisplacedQuad> buildDisplacedQuad(SceneLoadContext& context,
                                               SceneNodeDisplacedQuad* node);
    void loadModelIESProfiles(const Vector<Reference<IESProfile>>& profiles,
                              const std::vector<RefPtr<::Material>>& materials,
                              std::vector<const ::IESData*>& ies_profiles_out,
                              std::vector<::MaterialEmissionScale>& emission_scales_out);
    void getModelEmissionScales(const Vector<Reference<EmissionScale>>& emission_scales,
                                const std::vector<RefPtr<::Material>>& materials,
                                std::vector<::MaterialEmissionScale>& emission_scales_out);

    // ---- Environment ----

    // Null when the material describes no emission.
    RefPtr<::EnvEmitter> buildEnvEmitter(SceneLoadContext& context,
                                         const Reference<Material>& material);

    // ---- Textures ----

    // Binds the texture record: its decoded map (or a variant of it), generator, value mapping,
    // gamma and UV set. A file that is missing or does not decode binds a 1 x 1 grey map and
    // records a message in context.missingFiles; only generator errors throw.
    void getTexture(SceneLoadContext& context, const String& material_name,
                    const Texture& texture, ::MaterialTexture& texture_out);
    RefPtr<::TexCoordGenerator> buildTexCoordGenerator(
        const Reference<TexCoordGenerator>& generator);
    // One binding per texture, in order; the time spent goes into textureLoadTime.
    void loadShaderTextures(SceneLoadContext& context, const String& material_name,
                            const Vector<Texture>& textures,
                            std::vector<::MaterialTexture>& textures_out);

    // ---- Spectra and tables ----

    static RefPtr<::Spectrum> buildSpectrum(const Reference<Spectrum>& source);
    // Rows over wavelength (nm), columns over the angle of incidence (0 to pi/2); null for null
    // data.
    static std::unique_ptr<::InterpolatedTable2D> buildAngleWavelengthTable(
        const Reference<TabulatedSpectralData>& data);

    // ---- Material parameters ----

    // Null for a null parameter.
    RefPtr<::SpectrumMatParameter> buildSpectrumMatParameter(
        SceneLoadContext& context, const String& material_name,
        const Reference<WavelengthDependentParam>& param,
        const Reference<ShaderInfo>& shared_shader_info);
    RefPtr<::ScalarMatParameter> buildScalarMatParameter(
        SceneLoadContext& context, const String& material_name,
        const Reference<WavelengthIndependentParam>& param,
        const Reference<ShaderInfo>& shared_shader_info);
    RefPtr<::DisplaceMatParameter> buildDisplaceMatParameter(
        SceneLoadContext& context, const String& material_name,
        const Reference<DisplacementParam>& param,
        const Reference<ShaderInfo>& shared_shader_info);
    RefPtr<::Vec3MatParameter> buildVec3MatParameter(SceneLoadContext& context,
                                                     const String& material_name,
                                                     const Reference<Vec3Param>& param,
                                                     const Reference<ShaderInfo>& shared_shader_info);

    // As the builders, but an absent parameter throws "Parameter '<name>' must be non-null.".
    RefPtr<::SpectrumMatParameter> requireSpectrumMatParameter(
        SceneLoadContext& context, const String& material_name,
        const Reference<WavelengthDependentParam>& param,
        const Reference<ShaderInfo>& shared_shader_info, const std::string& param_name);
    RefPtr<::ScalarMatParameter> requireScalarMatParameter(
        SceneLoadContext& context, const String& material_name,
        const Reference<WavelengthIndependentParam>& param,
        const Reference<ShaderInfo>& shared_shader_info, const std::string& param_name);
    RefPtr<::DisplaceMatParameter> requireDisplaceMatParameter(
        SceneLoadContext& context, const String& material_name,
        const Reference<DisplacementParam>& param,
        const Reference<ShaderInfo>& shared_shader_info, const std::string& param_name);

    // The roughness (2 / (max(e, 0) + 2))^(1/6) of a Phong exponent e (not null).
    RefPtr<::ScalarMatParameter> buildRoughnessFromExponent(
        SceneLoadContext& context, const String& material_name,
        const Reference<WavelengthIndependentParam>& exponent);

    // The definitions text of a shader's parameters in list order (make*ParamFunction; other
    // kinds are skipped); empty for null or no parameters. Throws VestraException as they do.
    static std::string buildShaderParamSource(const Reference<ShaderInfo>& shader_info);

    // Drop a cached material or medium before a live update rebuilds it: 1 when an entry was
    // erased, else 0.
    int forgetMaterial(SceneNodeUID uid);

    // ---- Live updates of material parameters ----

    // The identifier that a parameter built for slot `slot` of the material of node uid
    // carries, so that the built material can take a new version in its place
    // (Material::replaceParameter).
    static int64_t parameterIdentifier(SceneNodeUID uid, int32_t slot);
    // When the node's material differs from what its built material was made from only in
    // parameters that the built material can take in place (the albedo of the diffuse, diffuse
    // transmitter, Oren-Nayar and Phong materials, and Oren-Nayar's sigma), builds the changed
    // ones with their identifiers into spectra and scalars, takes the node's material as what
    // the built one is now made from, and returns true. False when anything else differs, when
    // no material of the node was built here, or a changed parameter is absent. Throws
    // SceneLoaderExcep as the parameter builders do.
    bool buildChangedParameters(SceneNodeMaterial* node, SceneLoadContext& context,
                                std::vector<RefPtr<::SpectrumMatParameter>>& spectra,
                                std::vector<RefPtr<::ScalarMatParameter>>& scalars);
    int forgetMedium(SceneNodeUID uid);

    // ---- State ----

    // The key of the protected data of specular materials and basic media; the render driver
    // sets it from the installation's configuration.
    MaterialPrivateDataKey privateDataKey;

    // A converted mesh with the mesh data it was made from. Holding the data keeps its address,
    // the key's identity, from being reused by other data while the entry exists.
    struct MeshCacheEntry
    {
        RefPtr<::RayMesh> rayMesh;
        Reference<Mesh> meshData;
    };
    typedef InsertOnlyHashMap<MeshCacheKey, MeshCacheEntry, MeshCacheKeyHash> MeshCache;

    // The settings hash of a mesh node's key: XXH64 (seed 1) over its subdivision settings.
    static uint64_t meshSettingsHash(const SceneNodeMesh& mesh_node);

    MeshCache meshCache;
    // Mesh nodes without triangles or quads.
    std::set<SceneNodeUID> ignoredMeshUIDs;
    // Meshes and parametric surfaces by node identifier.
    std::map<SceneNodeUID, RefPtr<::Geometry>> meshes;
    std::map<SceneNodeUID, RefPtr<::Medium>> mediaByUID;
    std::map<SceneNodeUID, RefPtr<::Material>> materials;
    // Media of equal content share one engine medium.
    std::map<uint64_t, RefPtr<::Medium>> mediaByHash;
    // For models that name no materials.
    RefPtr<::Material> defaultMaterial;
    RefPtr<::DataManagers> dataManagers;
    // Seconds spent binding shader textures.
    double textureLoadTime;
    // Seconds the last loadScene took.
    double sceneLoadTime;
    // By the texture server's key of a path.
    std::map<std::string, TextureUse> textureUses;
    // Scratch for one material's parameter visit.
    TextureUseMap paramTextureAccumulator;
    // "references fewer materials" warnings issued so far.
    int32_t materialRefWarningCount;
    // The texture server's key of each path bound since the last loadScene began, so that
    // binding a cached texture again does not resolve its path on disk again. Only a hint:
    // a key the server does not hold sends the path through the server's own resolution.
    std::unordered_map<std::string, std::string> textureKeys;

private:
    const std::string& textureKeyFor(const std::string& path);

    // What a shader parameter compiles from: its own textures bound under the material's name,
    // the shared and its own shader info with their parameter definitions.
    ::ParameterShaderInputs shaderParameterInputs(SceneLoadContext& context,
                                                  const String& material_name,
                                                  const Reference<ShaderInfo>& shader_info,
                                                  const Reference<ShaderInfo>& shared);

    // The slots most builders read after their own (bump, displacement, base emission,
    // emission, normal map, in that order), the checked layer and the common settings.
    struct SharedSlots;
    SharedSlots buildSharedSlots(Material& material, SceneLoadContext& context);
    // The slots of a coating and of fast subsurface scattering: bump, displacement, roughness
    // (required), base emission, emission, normal map, fresnel scale; layer and settings.
    struct CoatSlots;
    CoatSlots buildCoatSlots(Material& material,
                             const Reference<WavelengthIndependentParam>& roughness,
                             const Reference<WavelengthIndependentParam>& fresnel_scale,
                             SceneLoadContext& context);
    // The material's light layer; one outside 0 to 1000000 becomes 0 with a warning.
    int32_t checkedLayer(const Material& material, SceneLoadContext& context);
    // The roughness slot when set, else the roughness of the exponent; with neither set,
    // throws "Phong must have either exponent or roughness param defined.".
    RefPtr<::ScalarMatParameter> buildPhongRoughness(
        SceneLoadContext& context, const String& material_name,
        const Reference<WavelengthIndependentParam>& roughness,
        const Reference<WavelengthIndependentParam>& exponent,
        const Reference<ShaderInfo>& shared_shader_info);
    // The child material of a composite: the cached material of the node, built first when the
    // node has none. Throws `absent_message` when the node or its material is missing.
    RefPtr<::Material> resolveChildMaterial(SceneNodeMaterial* node, SceneLoadContext& context,
                                            bool wrap_alpha, const char* absent_message);

    // The material nodes whose build is under way, innermost last: a composite that reaches one
    // of them again is a cycle, and the list's length bounds the nesting.
    std::vector<SceneNodeUID> materialsInProgress;

    // What a built material with parameters it can take in place was made from: the texts of
    // those parameters in slot order (empty for an absent one) and the text of the rest of the
    // material.
    struct MaterialSource
    {
        std::string rest;
        std::vector<std::string> parameters;
    };
    std::map<SceneNodeUID, MaterialSource> materialSources;
    // Gives a parameter (null: nothing) the identifier of a slot of the innermost material
    // being built.
    void identifyParameter(::SpectrumMatParameter* parameter, int32_t slot) const;
    void identifyParameter(::ScalarMatParameter* parameter, int32_t slot) const;

    // The engine material of a material-node reference: the cached one, else getMaterial's
    // with alpha wrapping. A reference to nothing or to another kind of node throws.
    RefPtr<::Material> engineMaterial(const SceneNodeRef& ref, SceneLoadContext& context);
};

// Composite materials may nest at most this deep (each level takes stack).
const size_t MAX_MATERIAL_NESTING = 64;

// The three tables a specular material's private data may replace, in the order external
// reflection, internal reflection, transmission.
struct GlassCoefficientTables
{
    Reference<TabulatedSpectralData> tables[3];
};

// Reads decrypted specular private data: each top-level table element present replaces its
// entry of `tables`. Throws SceneLoaderExcep "Error while parsing material private data." for
// text that is not XML and "Invalid material private data: " + cause for a bad table.
void readGlassTablesPrivateData(const std::string& text, GlassCoefficientTables& tables);

// What decrypted basic-medium private data names; null members were absent.
struct MediumPrivateData
{
    Reference<Spectrum> iorTable;
    Reference<VolumeParam> absorption;
};

// Reads decrypted basic-medium private data: the top-level "ior_table" (a regular tabulated
// spectrum), "absorption_coefficient_spectrum" and "absorption_coefficient" elements, the last
// winning over the second. Throws SceneLoaderExcep "Invalid medium private data: " + cause.
MediumPrivateData readMediumPrivateData(const std::string& text);

// The engine's record of a scene emission scale: the measure numbered from 1 (0 for none) and
// the value.
::MaterialEmissionScale toEmissionScaleSetting(const EmissionScale& scale);

// The VSL definition line of one shader parameter: "def param<name>() real : <value>\n" (the
// shortest text that reads back), "... int : <value>\n", "... vec3 : vec3(r, g, b)\n". Throws
// VestraException for a name of other characters than ASCII letters, digits and "_", and for a
// value that is not finite.
std::string makeRealParamFunction(const Reference<RealShaderParam>& param);
std::string makeIntParamFunction(const Reference<IntShaderParam>& param);
std::string makeColour3ParamFunction(const Reference<Colour3ShaderParam>& param);

// "Error while loading " + type + " material '" + name + "': " + message + ".".
std::string materialLoadError(const std::string& material_type, const std::string& material_name,
                              const std::string& message);
std::string materialLoadError(const std::string& material_type, const String& material_name,
                              const std::string& message);

// The index-of-refraction table of a regular spectrum, over nanometres: its values with the first
// and the last repeated one step beyond either end. Fewer than two values, or an end not above
// the start, throw SceneLoaderExcep.
::RegularTable makeRegularWavelengthTable(const RegularSpectrum& table);

inline RefPtr<::Material> SceneLoader::getMaterialForNode(SceneNodeMaterial* material_node,
                                                          SceneLoadContext& context,
                                                          bool wrap_alpha)
{
    if (material_node == nullptr)
        throw SceneLoaderExcep("Internal error: Invalid material node.");
    return getMaterial(material_node->material.getPointer(), context, material_node->getUID(),
                       wrap_alpha);
}

} // namespace Vestra
