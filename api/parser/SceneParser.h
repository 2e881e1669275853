#pragma once

#include "api/scene/DownsizeFilter.h"
#include "api/host/InsertOnlyHashMap.h"
#include "api/scene/LayerScale.h"
#include "api/scene/LayerSetting.h"
#include "api/files/MeshCache.h"
#include "api/host/Reference.h"
#include "api/scene/Rotation.h"
#include "api/scene/SceneNode.h"
#include "api/scene/SceneNodeRenderSettings.h"
#include "api/parser/SceneParseUtils.h"
#include "api/parser/SceneParserExcep.h"
#include "api/scene/SplatFilter.h"
#include "api/host/String.h"
#include "api/host/Vector.h"
#include "foundation/Vec2d.h"
#include "foundation/Vec3d.h"

#include <pugixml.hpp>

#include <cstdint>

namespace Vestra
{

class DisplacementParam;
class Material;
class Medium;
class BasicMedium;
class PhaseFunction;
class HenyeyGreensteinPhaseFunction;
class PeakSpectrum;
class RegularSpectrum;
class SceneNodeMaterial;
class SceneNodeMedium;
class ShaderInfo;
class ShaderParam;
class Spectrum;
class SubsurfaceScattering;
class TabulatedSpectralData;
class TexCoordGenerator;
class Texture;
class Vec3Param;
class VolumeParam;
class WavelengthDependentParam;
class WavelengthIndependentParam;
struct MaterialParamContext;
class SceneNodeMesh;
class ApertureGenerated;
class ApertureImage;
class ApertureShape;
class EmissionScale;
class IESProfile;
class SceneNodeCamera;
class SceneNodeTonemapping;
struct KeyFrame;
class SceneNodeMetaData;
class SceneNodeRoot;
class SceneNodeBackgroundSettings;
class SceneNodeSphere;
class SceneNodeParametricSurface;
class SceneNodeDisplacedQuad;
class SceneNodeSectionPlane;
class SceneNodeScatter;

typedef Reference<SceneNodeRoot> SceneNodeRootRef;

// The directories a scene is read against: relative paths in elements are joined to the scene
// directory; "inifile.xml" is read from the settings directory.
struct SceneDirectories
{
    String scene_directory;
    String settings_directory;
};

// The parse state of one document and every element reader. A caller makes one parser for
// each document, calls one entry point, reads the warnings and destroys the parser; the graph
// it returns belongs to the caller. Each of parseSceneFile and parseSceneData starts from an
// empty state, so names, aliases, layer names and warnings never pass from one document to
// the next. Belongs to one thread; several parsers may run at once.
class SceneParser
{
public:
    SceneParser();
    ~SceneParser();

    SceneParser(const SceneParser&) = delete;
    SceneParser& operator=(const SceneParser&) = delete;

    // A whole "scene" file as a new root holding one background-settings node and one render
    // settings node, the latter merged from the defaults, "inifile.xml" of the settings
    // directory, the scene's "renderer_settings" and `settings_text` (children of
    // "renderer_settings", possibly empty), later sources winning. A failure while the file is
    // read is thrown as SceneParserExcep with its text, followed by a line describing the
    // scene's metadata when the file had a "metadata" element before it.
    SceneNodeRootRef parseSceneFile(const String& scene_path, const SceneDirectories& dirs,
                                    const String& settings_text);
    // Appends one node for each child of a "scenedata" file's top element, in document order;
    // the nodes are in no root.
    void parseSceneData(const String& path, Vector<SceneNodeRef>& nodes,
                        const SceneDirectories& dirs);
    // One node from one element, chosen by the element's name; the node is in no root.
    SceneNodeRef parseTopLevelElements(pugi::xml_node element, const SceneDirectories& dirs);
    // One child of "scene" (or of an included "scenedata"): its nodes, their UIDs raised by
    // `uid_offset`, are added to the root.
    void parseSceneElement(pugi::xml_node element, const SceneDirectories& dirs,
                           SceneNodeRootRef& root, uint32_t uid_offset);

    // The typed readers with their failures as SceneParserExcep (same message).
    static int32_t getChildInt(pugi::xml_node element, const char* name);
    static int32_t getChildIntOrDefault(pugi::xml_node element, const char* name,
                                        int32_t default_value);
    static double getChildReal(pugi::xml_node element, const char* name);
    static double getChildRealOrDefault(pugi::xml_node element, const char* name,
                                        double default_value);
    static bool getChildBool(pugi::xml_node element, const char* name);
    static bool getChildBoolOrDefault(pugi::xml_node element, const char* name, bool default_value);
    static String getChildString(pugi::xml_node element, const char* name);
    static String getChildStringOrDefault(pugi::xml_node element, const char* name,
                                          const char* default_value);
    static pugi::xml_node getChildElement(pugi::xml_node element, const char* name);
    // The child's text without leading and trailing white space.
    static String getChildPath(pugi::xml_node element, const char* name);
    // The element's text; failures end with the element's context.
    static uint32_t parseUInt(pugi::xml_node element);
    // Failures end with the child's and then the element's context.
    static uint32_t getChildUInt(pugi::xml_node element, const char* name);
    static Vec3d getChildVec3(pugi::xml_node element, const char* name);
    static Reference<Rotation> getChildRotationOrIdentity(pugi::xml_node element, const char* name);
    // The required child's text as numbers; failures end with the element's (the parent's)
    // context rather than the child's.
    static Vec3d readVec3(pugi::xml_node element, const char* name);
    static Vec2d readVec2(pugi::xml_node element, const char* name);

    // The child checks; a failure becomes one warning and reading goes on.
    void checkForUnexpectedElements(pugi::xml_node element, SceneParseUtils::NameList names);
    void checkChildElements(pugi::xml_node element, SceneParseUtils::NameList names);

    // Material names: the material-name map first, then the alias map.
    bool isMaterialNameDefined(const String& name) const;
    Reference<SceneNodeMaterial> getMaterialByName(const String& name) const;
    // Only a name of the material-name map gets an alias; an existing alias stays.
    void addMaterialAlias(const String& current_name, const String& new_name);

    // A "renderer_settings" element as a node in which exactly the settings it gives are set.
    SceneNodeRenderSettingsRef parseRendererSettings(pugi::xml_node element);
    // "inifile.xml" of the directory.
    SceneNodeRenderSettingsRef parseIniFileSettings(const String& directory);
    // A whole XML text: "config" holding "renderer_settings".
    SceneNodeRenderSettingsRef parseConfigSettings(const String& text);

    void readBoolSetting(pugi::xml_node element, SceneNodeRenderSettings::BoolSetting& setting,
                         const char* name);
    void readIntSetting(pugi::xml_node element, SceneNodeRenderSettings::IntSetting& setting,
                        const char* name);
    void readRealSetting(pugi::xml_node element, SceneNodeRenderSettings::RealSetting& setting,
                         const char* name);
    void readVec3Setting(pugi::xml_node element, SceneNodeRenderSettings::Vec3Setting& setting,
                         const char* name);
    SplatFilterRef parseSplatFilter(pugi::xml_node element);
    DownsizeFilterRef parseDownsizeFilter(pugi::xml_node element);
    DownsizeFilterRef parseMNCubicDownsizeFilter(pugi::xml_node element);
    LayerScaleRef parseLayerScale(pugi::xml_node element);

    // Materials. The node reader enters the node in the material-name map; parseMaterial
    // writes the "uid" (or NO_UID) to `uid` and makes no node.
    Reference<SceneNodeMaterial> parseMaterialNode(pugi::xml_node element, const String& dir);
    Reference<Material> parseMaterial(pugi::xml_node element, const String& dir, uint32_t& uid);
    Reference<Material> parseDiffuseMaterial(pugi::xml_node element, const String& dir);
    Reference<Material> parseDiffuseTransmitter(pugi::xml_node element, const String& dir);
    Reference<Material> parsePhongMaterial(pugi::xml_node element, const String& dir);
    Reference<Material> parseSpecularMaterial(pugi::xml_node element, const String& dir);
    Reference<Material> parseNullMaterial(pugi::xml_node element, const String& dir);
    Reference<Material> parseGlossyTransparent(pugi::xml_node element, const String& dir);
    Reference<Material> parseOrenNayarMaterial(pugi::xml_node element, const String& dir);
    Reference<Material> parseOldPhongMaterial(pugi::xml_node element, const String& dir);
    Reference<WavelengthDependentParam> parseOldAlbedo(pugi::xml_node element,
                                                       const MaterialParamContext& context);
    void parseOldTextureMaps(pugi::xml_node element, Reference<WavelengthDependentParam>& albedo,
                             Reference<DisplacementParam>& bump,
                             Reference<DisplacementParam>& displacement, const String& dir);

    // Materials made of other materials. A reference by name is looked up at once, so it must
    // name a material read earlier; a reference by UID is bound when the graph resolves UIDs.
    Reference<Material> parseBlendMaterial(pugi::xml_node element, const String& dir);
    Reference<Material> parseOldBlendMaterial(pugi::xml_node element, const String& dir);
    Reference<Material> parseSumMaterial(pugi::xml_node element, const String& dir);
    Reference<Material> parseCoatingMaterial(pugi::xml_node element, const String& dir);
    Reference<Material> parseDoubleSidedThinMaterial(pugi::xml_node element, const String& dir);
    Reference<Material> parseMeasuredMaterial(pugi::xml_node element, const String& dir);
    Reference<Material> parseFastSSSMaterial(pugi::xml_node element, const String& dir);

    // The background, the sun and sky, and the old "skylight", "background" and "env_map"
    // forms, each read as a background-settings node that holds its material directly.
    Reference<SceneNodeBackgroundSettings> parseBackgroundSettings(pugi::xml_node element,
                                                                   const String& dir);
    Reference<Material> parseBackgroundMaterial(pugi::xml_node element, const String& dir);
    Reference<Material> parseSunSkyMaterial(pugi::xml_node element);
    Reference<SceneNodeBackgroundSettings> parseSkylight(pugi::xml_node element);
    Reference<SceneNodeBackgroundSettings> parseBackground(pugi::xml_node element);
    Reference<SceneNodeBackgroundSettings> parseEnvMap(pugi::xml_node element, const String& dir);
    Reference<SceneNodeBackgroundSettings> parseLatLongEnvMap(pugi::xml_node element,
                                                              const String& dir);
    Reference<SceneNodeBackgroundSettings> parseSphericalEnvMap(pugi::xml_node element,
                                                                const String& dir);

    // Material channels: `element` is the channel element itself ("albedo", "bump", ...).
    Reference<WavelengthDependentParam>
    parseWavelengthDependentParam(pugi::xml_node element, const MaterialParamContext& context);
    Reference<WavelengthIndependentParam>
    parseWavelengthIndependentParam(pugi::xml_node element, const MaterialParamContext& context);
    Reference<DisplacementParam> parseDisplacementParam(pugi::xml_node element,
                                                        const MaterialParamContext& context);
    Reference<Vec3Param> parseVec3Param(pugi::xml_node element,
                                        const MaterialParamContext& context);
    Reference<WavelengthDependentParam>
    parseWavelengthDependentTextureParam(pugi::xml_node texture_element,
                                         const MaterialParamContext& context);
    Reference<WavelengthIndependentParam>
    parseWavelengthIndependentTextureParam(pugi::xml_node texture_element,
                                           const MaterialParamContext& context);
    Reference<DisplacementParam> parseDisplacementTextureParam(pugi::xml_node texture_element,
                                                               const MaterialParamContext& context);
    Reference<Vec3Param> parseVec3TextureParam(pugi::xml_node texture_element,
                                               const MaterialParamContext& context);

    // Spectra: `container` holds one spectrum element ("rgb", "uniform", ...).
    Reference<Spectrum> parseSpectrum(pugi::xml_node container);
    Reference<PeakSpectrum> parsePeakSpectrum(pugi::xml_node element);
    Reference<RegularSpectrum> parseRegularTabulatedSpectrum(pugi::xml_node element);
    Reference<TabulatedSpectralData> parseTabulatedSpectralData(pugi::xml_node element);

    // Textures and shaders. Paths are joined to `dir`; no file is opened.
    void parseTextures(pugi::xml_node element, Vector<Texture>& textures, const String& dir);
    Texture parseTexture(pugi::xml_node element, const String& dir);
    Reference<TexCoordGenerator> parseTexCoordGenerator(pugi::xml_node element);
    Reference<TexCoordGenerator> parseUVTexCoordGenerator(pugi::xml_node element);
    Reference<TexCoordGenerator> parseSphericalTexCoordGenerator(pugi::xml_node element);
    Reference<TexCoordGenerator> parseSphericalEnvTexCoordGenerator(pugi::xml_node element);
    Reference<ShaderInfo> parseShaderInfo(pugi::xml_node element, const String& dir);
    Reference<ShaderParam> parseShaderParam(pugi::xml_node element);
    Reference<ShaderParam> parseRealShaderParam(pugi::xml_node element);
    Reference<ShaderParam> parseIntShaderParam(pugi::xml_node element);
    Reference<ShaderParam> parseColour3ShaderParam(pugi::xml_node element);

    // Media. The node reader enters the node in the medium-name map; parseMedium writes the
    // "uid" (or NO_UID) to `uid`.
    Reference<SceneNodeMedium> parseMediumNode(pugi::xml_node element, const String& dir);
    Reference<Medium> parseMedium(pugi::xml_node element, const String& dir, uint32_t& uid);
    Reference<BasicMedium> parseBasicMedium(pugi::xml_node element, const String& dir);
    Reference<SubsurfaceScattering> parseSubsurfaceScattering(pugi::xml_node element,
                                                              const String& dir);
    Reference<PhaseFunction> parsePhaseFunction(pugi::xml_node element);
    Reference<HenyeyGreensteinPhaseFunction>
    parseHenyeyGreensteinPhaseFunction(pugi::xml_node element);
    Reference<VolumeParam> parseVolumeParam(pugi::xml_node parent, const char* name,
                                            const MaterialParamContext& context);
    Reference<VolumeParam> parseShaderVolumeParam(pugi::xml_node element,
                                                  const MaterialParamContext& context);
    Reference<VolumeParam> parseVoxelVolumeParam(pugi::xml_node element);
    Reference<VolumeParam> parseSpectrumVolumeParam(pugi::xml_node container);

    // Meshes ("mesh" elements) and the readers of inline vertex values, which accept floats
    // separated by white space and nothing else.
    SceneNodeRef parseMesh(pugi::xml_node element, const String& base_directory);
    static void parseVec2FromText(const char* text, float* out);
    static void parseVec3FromText(const char* text, float* out);

    // Models and the IES profiles and emission scales they carry.
    SceneNodeRef parseModel2(pugi::xml_node element, const String& scene_directory);
    SceneNodeRef parseModel(pugi::xml_node element, const String& scene_directory);
    Reference<IESProfile> parseIESProfile(pugi::xml_node element, const String& scene_directory);
    Reference<EmissionScale> parseEmissionScale(pugi::xml_node element);
    // A "keyframe" element's time, position and rotation; its "S" is left to the caller.
    static KeyFrame parseKeyFrame(pugi::xml_node keyframe);
    // "pos" as one key frame, else every "keyframe" child with its "S".
    Vector<KeyFrame> parseModelKeyFrames(pugi::xml_node element);

    // The camera and tone mapping.
    Reference<SceneNodeCamera> parseCamera(pugi::xml_node element, const String& scene_directory);
    Reference<ApertureShape> parseApertureShape(pugi::xml_node element,
                                                const String& scene_directory);
    Reference<ApertureImage> parseImageAperture(pugi::xml_node element,
                                                const String& scene_directory);
    Reference<ApertureGenerated> parseGeneratedAperture(pugi::xml_node element);
    Reference<SceneNodeTonemapping> parseTonemapping(pugi::xml_node element);
    Reference<SceneNodeTonemapping> parseReinhardTonemapping(pugi::xml_node element);
    Reference<SceneNodeTonemapping> parseCameraTonemapping(pugi::xml_node element);

    // Simple shapes, section planes and metadata; the last metadata read names the scene in
    // failure messages.
    Reference<SceneNodeSphere> parseSphere(pugi::xml_node element);
    Reference<SceneNodeParametricSurface> parseParametricSurface(pugi::xml_node element);
    Reference<SceneNodeDisplacedQuad> parseDisplacedQuad(pugi::xml_node element,
                                                         const String& base_directory);
    Reference<SceneNodeSectionPlane> parseSectionPlane(pugi::xml_node element);
    Reference<SceneNodeMetaData> parseMetaData(pugi::xml_node element);
    // Instances strewn over a target; node UIDs are stored and bound later.
    Reference<SceneNodeScatter> parseScatter(pugi::xml_node element, const String& base_directory);

    // Old light elements, read as the mesh, material and model nodes that describe them now,
    // in the order they go into the scene.
    Vector<SceneNodeRef> parseRectangleLight(pugi::xml_node element);
    Vector<SceneNodeRef> parseMeshLight(pugi::xml_node element, const String& scene_directory);
    Vector<SceneNodeRef> parseExitPortal(pugi::xml_node element);
    // A second name for a material read earlier.
    void parseAliasMaterial(pugi::xml_node element);
    // Names a light layer; the collected names go to the scene's render settings.
    void parseLayerName(pugi::xml_node element);

    // An "include" child of a scene (or of an included file): the included file's nodes, their
    // UIDs shifted by the include's number times ten million, are added to the root. Cycles and
    // nesting deeper than a fixed bound fail, naming the chain of files.
    void parseInclude(pugi::xml_node element, const SceneDirectories& dirs, SceneNodeRootRef& root);

    // joinPath(directory, path); with confine_paths set, a path that leads outside the
    // directory (by "..", an absolute path or a link) fails.
    String resolvePath(const String& directory, const String& path) const;

    const Vector<String>& getWarnings() const { return warnings; }
    void addWarning(const String& text) { warnings.push_back(text); }

    typedef InsertOnlyHashMap<String, Reference<SceneNodeMesh>> MeshNameMap;
    typedef InsertOnlyHashMap<String, Reference<SceneNodeMaterial>> MaterialNameMap;
    typedef InsertOnlyHashMap<String, Reference<SceneNodeMedium>> MediumNameMap;

    MeshNameMap mesh_name_map;
    MaterialNameMap material_name_map;
    MaterialNameMap alias_map;
    MediumNameMap medium_name_map;
    Vector<LayerSettingRef> collected_layer_settings;
    // From an old camera element; (0, 0) means none.
    Vec2d collected_white_point;
    int32_t rectangle_light_counter;
    // Whether the mesh reader loads external mesh files at once.
    bool loadExternalMeshes;
    int32_t include_counter;
    // Paths of the included files being read, innermost last.
    Vector<String> include_stack;
    // The last "metadata" element read; named in the messages of scene-file failures.
    Reference<SceneNodeMetaData> metadata_node;
    Vector<String> warnings;
    // Set for documents that came from outside (network, packed archives, downloads): every
    // path they name must stay inside the document's own folder. Local scenes leave it off.
    bool confine_paths = false;
    // External mesh files read in this parse, by (full path, scale).
    MeshCache external_mesh_cache;

private:
    // Back to the state of a new parser, keeping loadExternalMeshes.
    void resetDocumentState();
    SceneNodeRef readTopLevelElement(pugi::xml_node element, const SceneDirectories& dirs);
    // Shifts the node's UIDs by the include offset and adds it to the root, warning when its
    // UID is taken.
    void addParsedNode(const SceneNodeRef& node, SceneNodeRootRef& root, uint32_t uid_offset);
    void readLayerSettings(pugi::xml_node element, SceneNodeRenderSettings& settings);
    void readColourCurves(pugi::xml_node element, SceneNodeRenderSettings& settings);
};

// FileUtils::join: the name unchanged when the directory is empty or the name absolute, else
// directory + "/" + name.
String joinPath(const String& directory, const String& name);

// "No Metadata." without a node, else the exporter, platform, author, description and date.
String describeSceneMetadata(const SceneNodeMetaData* metadata);

// Numbers separated by white space into 32-bit floats; the first text that is not a number,
// or white space before the first number, ends the list without an error.
void parseFloatList(const char* text, Vector<float>& list);

} // namespace Vestra
