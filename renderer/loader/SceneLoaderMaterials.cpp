/*
 * Turns scene material nodes into the renderer's own material objects. getMaterial picks a builder
 * by the node's type; the builder converts the node's parameters slot by slot, constructs the
 * engine object, and getMaterial then caches it by node UID. Composite builders reach their
 * children through resolveChildMaterial, which looks in that cache first and otherwise recurses
 * into getMaterial. The materialsInProgress stack runs through all of this: it stops cycles and
 * tells identifyParameter which material a parameter belongs to. For types with replaceable
 * parameters, getMaterial also stores texts of the source, which buildChangedParameters later
 * compares to rebuild just the edited parameters.
 */
#include "renderer/loader/SceneLoader.h"

#include "api/host/BufferOStream.h"
#include "api/host/VestraException.h"
#include "api/materials/CompoundMaterials.h"
#include "api/materials/DisplacementParam.h"
#include "api/materials/WavelengthIndependentParam.h"
#include "api/materials/MaterialClasses.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeMedium.h"
#include "api/scene/XMLWriter.h"
#include "foundation/Exception.h"
#include "foundation/PrintOutput.h"
#include "graphics/InterpolatedTable2D.h"
#include "renderer/media/Medium.h"
#include "renderer/loader/DataManagers.h"
#include "renderer/materials/ArchGlass.h"
#include "renderer/materials/BlendMaterial.h"
#include "renderer/materials/Coating.h"
#include "renderer/materials/Diffuse.h"
#include "renderer/materials/DiffuseTransmitter.h"
#include "renderer/materials/DoubleSidedThinMaterial.h"
#include "renderer/materials/ExitPortalMaterial.h"
#include "renderer/materials/MeasuredBRDFMaterial.h"
#include "renderer/materials/NullMaterial.h"
#include "renderer/materials/OrenNayar.h"
#include "renderer/materials/Phong.h"
#include "renderer/materials/Specular.h"
#include "renderer/materials/SumMaterial.h"
#include "renderer/materials/Translucent.h"
#include "renderer/spectra/AnalyticSpectra.h"
#include "renderer/textures/ConstantMatParameters.h"

#include <algorithm>
#include <string>

namespace Vestra
{

namespace
{

// Light layers above this (and negative ones, which arrive here as large unsigned values) name
// no layer the film has.
const uint32_t MAX_LAYER_INDEX = 1000000;

MaterialCommonSettings commonSettings(const Material& m)
{
    return MaterialCommonSettings(m.shadow_catcher, m.backface_emit, m.delta_emission,
                                  (float)m.emission_sampling_factor);
}

// Runs a builder, turning the failures of what it calls into the loader's exception: engine
// constructor failures are always wrapped in the material's message; the loader's own failures
// (and the scene-graph and format exceptions of the readers it calls) are wrapped when
// wrap_loader_errors is set, else passed on with their text unchanged.
template <class Build>
RefPtr<::Material> buildWrapped(const char* type_name, const Material& material,
                                bool wrap_loader_errors, Build build)
{
    // Blend and sum pass wrap_loader_errors as false. A failing diffuse child has by then been
    // given its own type and name in the message, so through a blend it arrives unchanged, while
    // through a coating it is wrapped a second time in the coating's message.
    const auto fail = [&](const std::string& message) -> SceneLoaderExcep {
        return SceneLoaderExcep(wrap_loader_errors
                                    ? materialLoadError(type_name, material.name, message)
                                    : message);
    };
    // Exceptions of types not listed here, such as std::bad_alloc, leave without a material
    // message.
    try
    {
        return build();
    }
    catch (const MaterialExcep& e)
    {
        throw SceneLoaderExcep(materialLoadError(type_name, material.name, e.what()));
    }
    catch (const SceneLoaderExcep& e)
    {
        throw fail(e.what());
    }
    catch (const VestraException& e)
    {
        throw fail(e.what());
    }
    catch (const Vestra::Exception& e)
    {
        throw fail(e.what());
    }
}

// The material nodes of a build under way: entered on construction, left on destruction.
class InProgressGuard
{
public:
    // The list is held by reference and must outlive the guard. If push_back throws, the
    // destructor does not run, so pushes and pops stay paired.
    InProgressGuard(std::vector<SceneNodeUID>& list, SceneNodeUID uid) : list_(list)
    {
        list_.push_back(uid);
    }
    // Removes the last entry without looking at its UID, so guards on one list must end in the
    // reverse order of their creation. Being scoped locals, they do so even when a builder throws.
    ~InProgressGuard() { list_.pop_back(); }

    // A copy would pop a second time for a single push.
    InProgressGuard(const InProgressGuard&) = delete;
    InProgressGuard& operator=(const InProgressGuard&) = delete;

private:
    std::vector<SceneNodeUID>& list_;
};

// A parameter of a material that its built form can take a new version of in place.
struct ParameterChannel
{
    // Points at the material's own reference field, not at the parameter, so the material must
    // outlive the channel. The two helpers below set exactly one of the pair; the field it points
    // at may itself hold null when the parameter is unset.
    const Reference<WavelengthDependentParam>* spectrum = nullptr;
    const Reference<WavelengthIndependentParam>* scalar = nullptr;
};

// Keeps the address of its argument, which must therefore be a field of a living material and not
// a temporary.
ParameterChannel spectrumChannel(const Reference<WavelengthDependentParam>& p)
{
    ParameterChannel c;
    c.spectrum = &p;
    return c;
}

ParameterChannel scalarChannel(const Reference<WavelengthIndependentParam>& p)
{
    ParameterChannel c;
    c.scalar = &p;
    return c;
}

// Those parameters in slot order (the builders below give them their slots' identifiers).
std::vector<ParameterChannel> replaceableChannels(const Material& m)
{
    // The position in the returned list is the slot number, and it must agree with the
    // identifyParameter calls in the builders: for Oren-Nayar, albedo is 0 and sigma is 1. Adding
    // a type or parameter here needs the matching call there. Types under default have no stored
    // source and so can't be updated in place.
    switch (m.getType())
    {
    case Material::Diffuse:
        return {spectrumChannel(static_cast<const DiffuseMaterial&>(m).albedo)};
    case Material::DiffuseTransmitterType:
        return {spectrumChannel(static_cast<const DiffuseTransmitter&>(m).albedo)};
    case Material::OrenNayar:
    {
        const OrenNayarMaterial& o = static_cast<const OrenNayarMaterial&>(m);
        return {spectrumChannel(o.albedo), scalarChannel(o.sigma)};
    }
    case Material::Phong:
        return {spectrumChannel(static_cast<const PhongMaterial&>(m).diffuse_albedo)};
    default:
        return {};
    }
}

// An unset parameter writes nothing and gives an empty text, so a parameter that gets set or
// cleared between two builds can be told from one left alone.
std::string textOf(const ParameterChannel& c)
{
    BufferOStream stream;
    XMLWriteOptions options;
    if (c.spectrum && c.spectrum->nonNull())
        (*c.spectrum)->writeXML(stream, 0, options);
    else if (c.scalar && c.scalar->nonNull())
        (*c.scalar)->writeXML(stream, 0, options);
    return stream.getStdString();
}

// The texts a built material is compared by in a live update.
template <class Source> Source sourceOf(const Material& m)
{
    // Splits the material into one text per replaceable parameter, in slot order, and one text for
    // the remainder. An edit to a replaceable parameter is meant to show in its own text alone,
    // while a difference in the remainder means the built object can't be kept.
    Source s;
    const std::vector<ParameterChannel> channels = replaceableChannels(m);
    std::vector<const void*> omitted;
    for (const ParameterChannel& c : channels)
    {
        s.parameters.push_back(textOf(c));
        // Parameters are named to the writer by object address. An unset one adds a null entry.
        omitted.push_back(c.spectrum ? (const void*)c.spectrum->getPointer()
                                     : (const void*)c.scalar->getPointer());
    }
    BufferOStream stream;
    XMLWriteOptions options;
    // The options keep a pointer to this local list, so it has to stay alive and unchanged until
    // writeXML returns.
    options.omittedParameters = &omitted;
    m.writeXML(stream, 0, options);
    s.rest = stream.getStdString();
    return s;
}

// A sum weight in the scalar form of the same constant, shader or texture.
Reference<WavelengthIndependentParam> asScalarParam(const Reference<DisplacementParam>& weight)
{
    // An unset weight stays unset, so the caller's weight list keeps its positions.
    if (weight.isNull())
        return Reference<WavelengthIndependentParam>();
    // The type numbers are 0 for a constant, 1 for a shader and 2 for a texture. The static_casts
    // trust them without a check, so they must stay in step with what getType returns for the
    // displacement classes.
    switch (weight->getType())
    {
    case 0:
        return new ConstantWavelengthIndependentParam(
            static_cast<const ConstantDisplacementParam&>(*weight).value);
    case 1:
        return new ShaderWavelengthIndependentParam(
            static_cast<const ShaderDisplacementParam&>(*weight).shader_info);
    case 2:
    {
        Reference<TextureWavelengthIndependentParam> p(new TextureWavelengthIndependentParam());
        p->texture = static_cast<const TextureDisplacementParam&>(*weight).texture;
        return p;
    }
    default:
        throw SceneLoaderExcep("Internal Error while loading Displacement Parameter");
    }
}

// Thrown from buildPhongRoughness, which glossy transparent materials use as well, so this text
// can appear for them too.
const char* const PHONG_ROUGHNESS_MISSING = "Phong must have either exponent or roughness param defined.";

} // namespace

// The slots every single-layer builder reads after its own, converted in this order.
struct SceneLoader::SharedSlots
{
    RefPtr<DisplaceMatParameter> bump, displacement;
    RefPtr<::SpectrumMatParameter> base_emission, emission;
    RefPtr<Vec3MatParameter> normal_map;
    int32_t layer = 0;
    MaterialCommonSettings settings;
};

// Converts the slots one after another, so when several are faulty the first in this order is the
// one reported. These parameters get no identifier here: a change to one of them shows in the
// stored remainder text and makes buildChangedParameters decline.
SceneLoader::SharedSlots SceneLoader::buildSharedSlots(Material& m, SceneLoadContext& context)
{
    SharedSlots s;
    s.bump = buildDisplaceMatParameter(context, m.name, m.bump, m.shared_shader_info);
    s.displacement = buildDisplaceMatParameter(context, m.name, m.displacement, m.shared_shader_info);
    s.base_emission =
        buildSpectrumMatParameter(context, m.name, m.base_emission, m.shared_shader_info);
    s.emission = buildSpectrumMatParameter(context, m.name, m.emission, m.shared_shader_info);
    s.normal_map = buildVec3MatParameter(context, m.name, m.normal_map, m.shared_shader_info);
    s.layer = checkedLayer(m, context);
    s.settings = commonSettings(m);
    return s;
}

// An out-of-range layer is not an error: the material still loads on layer 0, with a warning if
// there is an output to print to. A layer of 1000000 is kept and 1000001 becomes 0. A layer of -1
// compares as 4294967295, fails the test, and is cast back so that the warning shows -1.
int32_t SceneLoader::checkedLayer(const Material& m, SceneLoadContext& context)
{
    if (m.layer <= MAX_LAYER_INDEX)
        return (int32_t)m.layer;
    if (context.printOutput != nullptr)
        context.printOutput->print("WARNING: Material '" + m.name.toStdString() +
                                   "' has light layer " + std::to_string((int32_t)m.layer) +
                                   ", outside 0 to " + std::to_string(MAX_LAYER_INDEX) +
                                   "; layer 0 is used.");
    return 0;
}

// Builds without looking in the cache and overwrites any entry under this UID; reuse is up to the
// callers. A null material gives a null result, while a material that can't be built throws and
// leaves its cache entry as it was.
RefPtr<::Material> SceneLoader::getMaterial(Material* material, SceneLoadContext& context,
                                            SceneNodeUID uid, bool wrap_alpha)
{
    if (material == nullptr)
        return RefPtr<::Material>();

    // A material enters the cache only once it is finished, so a cycle would otherwise recurse
    // without end. With a sum A holding a blend B that holds A again, the list is A, B when A is
    // asked for the second time, and the search finds it.
    if (std::find(materialsInProgress.begin(), materialsInProgress.end(), uid) !=
        materialsInProgress.end())
        throw SceneLoaderExcep("Material '" + material->name.toStdString() +
                               "' contains itself through its child materials.");
    // Bounds the recursion for long chains that never repeat a UID. The test runs before the new
    // entry is pushed, so MAX_MATERIAL_NESTING materials may be open at once and the next one is
    // refused.
    if (materialsInProgress.size() >= MAX_MATERIAL_NESTING)
        throw SceneLoaderExcep("Material '" + material->name.toStdString() +
                               "' nests child materials more than " +
                               std::to_string(MAX_MATERIAL_NESTING) + " deep.");
    // Has to come after the cycle check, which would otherwise find the material's own entry, and
    // before the builders, which take the UID for their parameter identifiers from the end of this
    // list.
    const InProgressGuard guard(materialsInProgress, uid);

    RefPtr<::Material> built;
    // Each cast relies on getType naming the object's real class.
    switch (material->getType())
    {
    case Material::Blend:
        built = buildBlend(static_cast<BlendMaterial&>(*material), context);
        break;
    case Material::Diffuse:
        built = buildDiffuse(static_cast<DiffuseMaterial&>(*material), context);
        break;
    case Material::DiffuseTransmitterType:
        built = buildDiffuseTransmitter(static_cast<DiffuseTransmitter&>(*material), context);
        break;
    case Material::Null:
        built = buildNull(static_cast<NullMaterial&>(*material), context);
        break;
    case Material::OrenNayar:
        built = buildOrenNayar(static_cast<OrenNayarMaterial&>(*material), context);
        break;
    case Material::Phong:
        built = buildPhong(static_cast<PhongMaterial&>(*material), context);
        break;
    case Material::Specular:
        built = buildSpecular(static_cast<SpecularMaterial&>(*material), context);
        break;
    case Material::GlossyTransparentType:
        built = buildGlossyTransparent(static_cast<GlossyTransparent&>(*material), context);
        break;
    case Material::ExitPortal:
        built = buildExitPortal(static_cast<ExitPortalMaterial&>(*material), context);
        break;
    case Material::Sum:
        built = buildSum(static_cast<SumMaterial&>(*material), context);
        break;
    case Material::Coating:
        built = buildCoating(static_cast<CoatingMaterial&>(*material), context);
        break;
    case Material::DoubleSidedThin:
        built = buildDoubleSidedThin(static_cast<DoubleSidedThinMaterial&>(*material), context);
        break;
    case Material::Measured:
        built = buildMeasured(static_cast<MeasuredMaterial&>(*material), context);
        break;
    case Material::FastSSS:
        built = buildFastSSS(static_cast<FastSSSMaterial&>(*material), context);
        break;
    default: // sun and sky belongs to the background only
        break;
    }
    // Reached with null for types that have no case above.
    if (built.isNull())
        throw SceneLoaderExcep("Failed to load material " + material->name.toStdString() + ".");

    // The material serves as both the thing to wrap and the source of the alpha. Coatings and
    // double-sided materials instead pass a child as the second argument.
    if (wrap_alpha)
        built = wrapAlphaMaterial(built, built);
    // Set after the wrapping, so that the UID sits on the outermost object, the one that is cached
    // and returned.
    built->materialUID = (int32_t)uid;
    // Children were cached while the builder ran, so they come before their parent and stay cached
    // even if the parent then fails.
    materials[uid] = built;
    // The texts are taken only after a successful build, so they describe what the cached material
    // was made from.
    if (!replaceableChannels(*material).empty())
        materialSources[uid] = sourceOf<MaterialSource>(*material);
    return built;
}

// Packs the UID above an 8-bit slot number: UID 5 with slot 1 gives 5 * 256 + 1 = 1281. Slots must
// lie in 0 to 255, or they would run into the bits of the UID. The UID is widened before the shift
// so that its high bits are not lost in a narrower type.
int64_t SceneLoader::parameterIdentifier(SceneNodeUID uid, int32_t slot)
{
    return ((int64_t)uid << 8) | (int64_t)slot;
}

// Ties the parameter to the innermost material being built. Child materials have taken themselves
// off the list by the time they return, so a composite builder would still find its own UID at the
// end. A null parameter is accepted, since optional slots may be unset, and outside a build the
// identifier is left alone.
void SceneLoader::identifyParameter(::SpectrumMatParameter* parameter, int32_t slot) const
{
    if (parameter != nullptr && !materialsInProgress.empty())
        parameter->identifier = parameterIdentifier(materialsInProgress.back(), slot);
}

// The same rule for scalar parameters. Both kinds share one slot numbering per material, so a
// scalar must not reuse the slot of a spectrum.
void SceneLoader::identifyParameter(::ScalarMatParameter* parameter, int32_t slot) const
{
    if (parameter != nullptr && !materialsInProgress.empty())
        parameter->identifier = parameterIdentifier(materialsInProgress.back(), slot);
}

// Returns true when the edits since the last build are confined to replaceable parameters, and
// appends new versions of the changed ones; with no edits it returns true and appends nothing.
// False means the material can't be updated this way, and the output vectors and stored texts are
// then untouched. Failures of the parameter builders pass through without the material's type and
// name added here.
bool SceneLoader::buildChangedParameters(SceneNodeMaterial* node, SceneLoadContext& context,
                                         std::vector<RefPtr<::SpectrumMatParameter>>& spectra,
                                         std::vector<RefPtr<::ScalarMatParameter>>& scalars)
{
    if (node == nullptr || node->material.isNull())
        return false;
    const SceneNodeUID uid = node->getUID();
    // Missing if the material has not been built or its type has no replaceable parameters.
    const auto it = materialSources.find(uid);
    if (it == materialSources.end())
        return false;
    Material& m = *node->material;
    const MaterialSource now = sourceOf<MaterialSource>(m);
    // A difference in the remainder rules out an in-place update. The equal sizes also make it
    // valid to index both lists with the same k below.
    if (now.rest != it->second.rest || now.parameters.size() != it->second.parameters.size())
        return false;

    // Comes from the same function and the same material as the new texts, so channel k and text k
    // describe the same slot.
    const std::vector<ParameterChannel> channels = replaceableChannels(m);
    // No material is built here, but identifyParameter takes the UID from the end of this list and
    // would do nothing if it were empty.
    const InProgressGuard guard(materialsInProgress, uid);
    std::vector<RefPtr<::SpectrumMatParameter>> new_spectra;
    std::vector<RefPtr<::ScalarMatParameter>> new_scalars;
    for (size_t k = 0; k < channels.size(); ++k)
    {
        // If only sigma of an Oren-Nayar material with UID 5 was edited, k = 0 is skipped and k =
        // 1 yields one scalar parameter with identifier 1281, the same one the full build gave to
        // sigma.
        if (now.parameters[k] == it->second.parameters[k])
            continue;
        if (channels[k].spectrum)
        {
            const RefPtr<::SpectrumMatParameter> p = buildSpectrumMatParameter(
                context, m.name, *channels[k].spectrum, m.shared_shader_info);
            // The edit left no parameter to put in place of the old one, so the whole update is
            // declined, including channels already rebuilt in this loop.
            if (p.isNull())
                return false;
            identifyParameter(p.getPointer(), (int32_t)k);
            new_spectra.push_back(p);
        }
        else
        {
            const RefPtr<::ScalarMatParameter> p =
                buildScalarMatParameter(context, m.name, *channels[k].scalar, m.shared_shader_info);
            if (p.isNull())
                return false;
            identifyParameter(p.getPointer(), (int32_t)k);
            new_scalars.push_back(p);
        }
    }
    // Handed over only once every changed channel has been built, so a failure halfway leaves the
    // caller's vectors as they were. Appending lets a caller gather the changes of several nodes
    // in the same vectors.
    spectra.insert(spectra.end(), new_spectra.begin(), new_spectra.end());
    scalars.insert(scalars.end(), new_scalars.begin(), new_scalars.end());
    // From here on the new texts count as built. The caller must put the returned parameters to
    // use, because a second call would find no difference and return none.
    it->second = now;
    return true;
}

// Gives a composite its child from the cache, building it first if needed, so a child shared by
// several parents is built once. wrap_alpha matters only when the child is built here; a cached
// child is returned as it is. absent_message is the text thrown when the node or its material is
// missing.
RefPtr<::Material> SceneLoader::resolveChildMaterial(SceneNodeMaterial* node,
                                                     SceneLoadContext& context, bool wrap_alpha,
                                                     const char* absent_message)
{
    if (node == nullptr || node->material.isNull())
        throw SceneLoaderExcep(absent_message);
    const SceneNodeUID uid = node->getUID();
    auto it = materials.find(uid);
    if (it == materials.end())
    {
        // The result is read back from the cache, where getMaterial stores it; a failed build
        // throws and does not get as far as the second lookup.
        getMaterial(node->material.getPointer(), context, uid, wrap_alpha);
        it = materials.find(uid);
        if (it == materials.end())
            throw SceneLoaderExcep(absent_message);
    }
    return it->second;
}

// The slots of a coat over a substrate, in the order bump, displacement, roughness (required),
// base emission, emission, normal map, fresnel scale.
struct SceneLoader::CoatSlots
{
    RefPtr<DisplaceMatParameter> bump, displacement;
    RefPtr<::ScalarMatParameter> roughness;
    RefPtr<::SpectrumMatParameter> base_emission, emission;
    RefPtr<Vec3MatParameter> normal_map;
    RefPtr<::ScalarMatParameter> fresnel_scale;
    int32_t layer = 0;
    MaterialCommonSettings settings;
};

// Roughness and fresnel scale are passed in because they are fields of the concrete classes, while
// this sees just the common base. The slots are converted here rather than through
// buildSharedSlots because roughness comes between displacement and base emission, and that order
// decides which fault is reported first.
SceneLoader::CoatSlots SceneLoader::buildCoatSlots(
    Material& m, const Reference<WavelengthIndependentParam>& roughness,
    const Reference<WavelengthIndependentParam>& fresnel_scale, SceneLoadContext& context)
{
    const Reference<ShaderInfo>& shader = m.shared_shader_info;
    CoatSlots s;
    s.bump = buildDisplaceMatParameter(context, m.name, m.bump, shader);
    s.displacement = buildDisplaceMatParameter(context, m.name, m.displacement, shader);
    s.roughness = requireScalarMatParameter(context, m.name, roughness, shader, "roughness");
    s.base_emission = buildSpectrumMatParameter(context, m.name, m.base_emission, shader);
    s.emission = buildSpectrumMatParameter(context, m.name, m.emission, shader);
    s.normal_map = buildVec3MatParameter(context, m.name, m.normal_map, shader);
    s.fresnel_scale = buildScalarMatParameter(context, m.name, fresnel_scale, shader);
    s.layer = checkedLayer(m, context);
    s.settings = commonSettings(m);
    return s;
}

// ---- Single-layer materials ----

RefPtr<::Material> SceneLoader::buildDiffuse(DiffuseMaterial& m, SceneLoadContext& context)
{
    return buildWrapped("diffuse", m, true, [&]() {
        RefPtr<::SpectrumMatParameter> albedo =
            buildSpectrumMatParameter(context, m.name, m.albedo, m.shared_shader_info);
        // Slot 0, as in replaceableChannels. It comes before the shadow catcher swap, so the grey
        // constant doesn't take on the identifier of the albedo.
        identifyParameter(albedo.getPointer(), 0);
        // A shadow catcher ignores the scene's albedo in favour of a uniform 0.5, yet the albedo
        // is still converted above, so a faulty one still fails the load.
        if (m.shadow_catcher)
            albedo = new ConstantSpectrumMatParameter(RefPtr<::Spectrum>(new ::UniformSpectrum(0.5f)));
        const SharedSlots s = buildSharedSlots(m, context);
        return RefPtr<::Material>(new ::Diffuse(albedo, s.bump, s.displacement, s.base_emission,
                                                s.emission, s.normal_map, s.layer,
                                                m.random_triangle_colours, s.settings));
    });
}

// Roughness wins when both are given, and the exponent is then not read. The exponent is converted
// to a roughness, so the engine materials deal with one quantity only. With neither set the load
// fails.
RefPtr<::ScalarMatParameter> SceneLoader::buildPhongRoughness(
    SceneLoadContext& context, const String& material_name,
    const Reference<WavelengthIndependentParam>& roughness,
    const Reference<WavelengthIndependentParam>& exponent,
    const Reference<ShaderInfo>& shared_shader_info)
{
    if (roughness.nonNull())
        return buildScalarMatParameter(context, material_name, roughness, shared_shader_info);
    if (exponent.nonNull())
        return buildRoughnessFromExponent(context, material_name, exponent);
    throw SceneLoaderExcep(PHONG_ROUGHNESS_MISSING);
}

RefPtr<::Material> SceneLoader::buildPhong(PhongMaterial& m, SceneLoadContext& context)
{
    return buildWrapped("phong", m, true, [&]() {
        const RefPtr<::ScalarMatParameter> roughness =
            buildPhongRoughness(context, m.name, m.roughness, m.exponent, m.shared_shader_info);
        const RefPtr<::SpectrumMatParameter> albedo =
            buildSpectrumMatParameter(context, m.name, m.diffuse_albedo, m.shared_shader_info);
        // Of the Phong parameters only the diffuse albedo can be replaced in place; editing the
        // reflectivity, roughness or exponent calls for a full rebuild.
        identifyParameter(albedo.getPointer(), 0);
        const RefPtr<::SpectrumMatParameter> reflectivity = buildSpectrumMatParameter(
            context, m.name, m.specular_reflectivity, m.shared_shader_info);
        const SharedSlots s = buildSharedSlots(m, context);
        const RefPtr<::ScalarMatParameter> fresnel_scale =
            buildScalarMatParameter(context, m.name, m.fresnel_scale, m.shared_shader_info);
        // Needs dataManagers to be set before any Phong material is built, as it hands over the
        // address of the complex IOR data held there.
        return RefPtr<::Material>(new ::Phong(
            albedo, reflectivity, s.bump, s.displacement, roughness, (float)m.ior, s.base_emission,
            s.emission, s.normal_map, s.layer, m.nk_data.toStdString(), fresnel_scale,
            &dataManagers->getComplexIOR(), s.settings));
    });
}

RefPtr<::Material> SceneLoader::buildGlossyTransparent(GlossyTransparent& m,
                                                       SceneLoadContext& context)
{
    return buildWrapped("glossy_transparent", m, true, [&]() {
        // A medium is mandatory here, and it is checked before any parameter is converted, so its
        // absence is the first thing reported.
        if (m.medium_node.isNull())
            throw SceneLoaderExcep("Error while loading glossy transparent: Material has no medium.");
        const RefPtr<::Medium> medium = getMaterialMedium(m.medium_node.getPointer(), context);
        const RefPtr<::ScalarMatParameter> roughness =
            buildPhongRoughness(context, m.name, m.roughness, m.exponent, m.shared_shader_info);
        const RefPtr<::SpectrumMatParameter> absorption = buildSpectrumMatParameter(
            context, m.name, m.absorption_layer_transmittance, m.shared_shader_info);
        const SharedSlots s = buildSharedSlots(m, context);
        return RefPtr<::Material>(new ::Translucent(roughness, medium, absorption, s.bump,
                                                    s.displacement, s.base_emission, s.emission,
                                                    s.normal_map, s.layer, s.settings));
    });
}

RefPtr<::Material> SceneLoader::buildDiffuseTransmitter(DiffuseTransmitter& m,
                                                        SceneLoadContext& context)
{
    return buildWrapped("diffuse_transmitter", m, true, [&]() {
        // Unlike the glossy and specular builders, this one accepts a missing medium and passes
        // null on to the engine material.
        RefPtr<::Medium> medium;
        if (m.medium_node.nonNull())
            medium = getMaterialMedium(m.medium_node.getPointer(), context);
        const RefPtr<::SpectrumMatParameter> albedo =
            buildSpectrumMatParameter(context, m.name, m.albedo, m.shared_shader_info);
        identifyParameter(albedo.getPointer(), 0);
        const SharedSlots s = buildSharedSlots(m, context);
        return RefPtr<::Material>(new ::DiffuseTransmitter(albedo, s.bump, s.displacement,
                                                           s.base_emission, s.emission,
                                                           s.normal_map, s.layer, medium,
                                                           s.settings));
    });
}

// Reads just the two emission slots, the layer and the common settings; bump, displacement and
// normal map are ignored for this type, which is why buildSharedSlots isn't used.
RefPtr<::Material> SceneLoader::buildNull(NullMaterial& m, SceneLoadContext& context)
{
    return buildWrapped("null", m, true, [&]() {
        const RefPtr<::SpectrumMatParameter> base_emission =
            buildSpectrumMatParameter(context, m.name, m.base_emission, m.shared_shader_info);
        const RefPtr<::SpectrumMatParameter> emission =
            buildSpectrumMatParameter(context, m.name, m.emission, m.shared_shader_info);
        return RefPtr<::Material>(new ::NullMaterial(base_emission, emission,
                                                     checkedLayer(m, context), commonSettings(m)));
    });
}

RefPtr<::Material> SceneLoader::buildOrenNayar(OrenNayarMaterial& m, SceneLoadContext& context)
{
    return buildWrapped("oren_nayar", m, true, [&]() {
        const RefPtr<::SpectrumMatParameter> albedo =
            buildSpectrumMatParameter(context, m.name, m.albedo, m.shared_shader_info);
        const RefPtr<::ScalarMatParameter> sigma =
            requireScalarMatParameter(context, m.name, m.sigma, m.shared_shader_info, "sigma");
        // The numbers follow the order in replaceableChannels, albedo then sigma. Swapping them in
        // one place only would send a live edit to the wrong parameter.
        identifyParameter(albedo.getPointer(), 0);
        identifyParameter(sigma.getPointer(), 1);
        const SharedSlots s = buildSharedSlots(m, context);
        return RefPtr<::Material>(new ::OrenNayar(albedo, sigma, s.bump, s.displacement,
                                                  s.base_emission, s.emission, s.normal_map,
                                                  s.layer, s.settings));
    });
}

RefPtr<::Material> SceneLoader::buildExitPortal(ExitPortalMaterial& material,
                                                SceneLoadContext& context)
{
    (void)material;
    // Takes nothing from the material node, just the world from the load context. There is no
    // buildWrapped here, so an exception from the constructor goes up without a material message.
    return RefPtr<::Material>(new ::ExitPortalMaterial(context.world));
}

RefPtr<::Material> SceneLoader::buildMeasured(MeasuredMaterial& m, SceneLoadContext& context)
{
    return buildWrapped("measured", m, true, [&]() {
        // Converted before the engine object is made, so a faulty shared slot is reported ahead of
        // trouble the constructor has with the path.
        const SharedSlots s = buildSharedSlots(m, context);
        return RefPtr<::Material>(new ::MeasuredBRDFMaterial(s.bump, s.displacement,
                                                             s.base_emission, s.emission,
                                                             s.normal_map, s.layer,
                                                             m.path.toStdString(), s.settings));
    });
}

// ---- Composite materials ----

RefPtr<::Material> SceneLoader::buildBlend(BlendMaterial& m, SceneLoadContext& context)
{
    // Passes false so that errors from the children, which name the material at fault, and the two
    // texts below reach the user as they are. Failures of the engine constructor are still
    // wrapped.
    return buildWrapped("blend", m, false, [&]() {
        const char* const a_absent = "Material A is not set to a valid material.";
        const char* const b_absent = "Material B is not set to a valid material.";
        if (m.a_node.isNull())
            throw SceneLoaderExcep(a_absent);
        // Child A is resolved completely before B is even checked, so an error in A hides a
        // missing B. Both children are asked for with alpha wrapping, since the blend does not
        // take on a child's alpha afterwards as a coating does.
        const RefPtr<::Material> a = resolveChildMaterial(m.a_node.getPointer(), context, true,
                                                          a_absent);
        if (m.b_node.isNull())
            throw SceneLoaderExcep(b_absent);
        const RefPtr<::Material> b = resolveChildMaterial(m.b_node.getPointer(), context, true,
                                                          b_absent);
        const SharedSlots s = buildSharedSlots(m, context);
        const RefPtr<DisplaceMatParameter> blend =
            requireDisplaceMatParameter(context, m.name, m.blend, m.shared_shader_info, "blend");
        return RefPtr<::Material>(new ::BlendMaterial(a, b, s.bump, s.displacement,
                                                      s.base_emission, s.emission, s.normal_map,
                                                      blend, m.step_blend, s.layer, s.settings));
    });
}

RefPtr<::Material> SceneLoader::buildSum(SumMaterial& m, SceneLoadContext& context)
{
    return buildWrapped("sum", m, false, [&]() {
        const char* const absent = "Error while loading SumMaterial.";
        std::vector<RefPtr<::Material>> children;
        // A single empty entry fails the whole sum instead of being skipped, which would shift the
        // remaining children against their weights.
        for (const Reference<SceneNodeMaterial>& node : m.mat_nodes)
        {
            if (node.isNull())
                throw SceneLoaderExcep(absent);
            children.push_back(resolveChildMaterial(node.getPointer(), context, true, absent));
        }
        // The engine sum weighs by scalar parameters; a displacement weight reads the same
        // value from the same source, so it is converted through the scalar form.
        std::vector<RefPtr<::ScalarMatParameter>> weights;
        for (const Reference<DisplacementParam>& weight : m.weights)
            weights.push_back(buildScalarMatParameter(context, m.name, asScalarParam(weight),
                                                      m.shared_shader_info));
        // Only children and weights reach the engine sum; the node's own bump, emission, normal
        // map, layer and settings are not read for this type.
        return RefPtr<::Material>(new ::SumMaterial(children, weights));
    });
}

RefPtr<::Material> SceneLoader::buildCoating(CoatingMaterial& m, SceneLoadContext& context)
{
    return buildWrapped("coating", m, true, [&]() {
        const char* const absent = "Substrate material is not set to a valid material.";
        if (m.substrate_node.isNull())
            throw SceneLoaderExcep(absent);
        // Asks for the substrate without alpha wrapping because the finished coating is wrapped
        // below with the substrate as its alpha source. The alpha then covers coat and substrate
        // together.
        const RefPtr<::Material> substrate =
            resolveChildMaterial(m.substrate_node.getPointer(), context, false, absent);
        const RefPtr<::SpectrumMatParameter> absorption =
            buildSpectrumMatParameter(context, m.name, m.absorption, m.shared_shader_info);
        const RefPtr<::ScalarMatParameter> thickness = requireScalarMatParameter(
            context, m.name, m.thickness, m.shared_shader_info, "thickness");
        const CoatSlots s = buildCoatSlots(m, m.roughness, m.fresnel_scale, context);
        const RefPtr<::Material> coating(new ::Coating(
            absorption, thickness, s.bump, s.displacement, s.roughness, (float)m.ior,
            s.base_emission, s.emission, s.normal_map, s.layer, s.fresnel_scale, substrate,
            m.interference ? 1 : 0, s.settings));
        return wrapAlphaMaterial(coating, substrate);
    });
}

RefPtr<::Material> SceneLoader::buildDoubleSidedThin(DoubleSidedThinMaterial& m,
                                                     SceneLoadContext& context)
{
    return buildWrapped("double-sided thin", m, true, [&]() {
        const char* const front_absent = "front material is not set to a valid material.";
        const char* const back_absent = "back material is not set to a valid material.";
        if (m.front_node.isNull())
            throw SceneLoaderExcep(front_absent);
        // Both sides are requested without alpha wrapping, as the combined material is wrapped at
        // the end.
        const RefPtr<::Material> front =
            resolveChildMaterial(m.front_node.getPointer(), context, false, front_absent);
        if (m.back_node.isNull())
            throw SceneLoaderExcep(back_absent);
        const RefPtr<::Material> back =
            resolveChildMaterial(m.back_node.getPointer(), context, false, back_absent);
        const SharedSlots s = buildSharedSlots(m, context);
        const Reference<ShaderInfo>& shader = m.shared_shader_info;
        // This and the five parameters after it are all required, unlike the shared slots before
        // them.
        const RefPtr<::ScalarMatParameter> r_f =
            requireScalarMatParameter(context, m.name, m.r_f, shader, "r_f");
        const RefPtr<::SpectrumMatParameter> transmittance =
            requireSpectrumMatParameter(context, m.name, m.transmittance, shader, "transmittance");
        const RefPtr<::ScalarMatParameter> front_roughness = requireScalarMatParameter(
            context, m.name, m.front_roughness, shader, "front_roughness_param");
        const RefPtr<::ScalarMatParameter> back_roughness = requireScalarMatParameter(
            context, m.name, m.back_roughness, shader, "back_roughness_param");
        const RefPtr<::ScalarMatParameter> front_fresnel_scale = requireScalarMatParameter(
            context, m.name, m.front_fresnel_scale, shader, "front_fresnel_scale");
        const RefPtr<::ScalarMatParameter> back_fresnel_scale = requireScalarMatParameter(
            context, m.name, m.back_fresnel_scale, shader, "back_fresnel_scale");
        const RefPtr<::Material> material(new ::DoubleSidedThinMaterial(
            s.bump, s.displacement, s.base_emission, s.emission, s.normal_map, (float)m.ior, front,
            back, r_f, transmittance, front_roughness, back_roughness, front_fresnel_scale,
            back_fresnel_scale, s.layer, s.settings));
        const RefPtr<::Material> by_front = wrapAlphaMaterial(material, front);
        // A changed pointer means the front material caused a wrap. That result is final, so the
        // back material's alpha is consulted only when the front had none to apply.
        if (by_front.getPointer() != material.getPointer())
            return by_front;
        return wrapAlphaMaterial(material, back);
    });
}

// Has no engine class of its own: the result is a coating over a diffuse transmitter that holds
// the medium. The node's bump, emission, normal map, layer and settings go to the coat, and the
// substrate gets empty or default ones.
RefPtr<::Material> SceneLoader::buildFastSSS(FastSSSMaterial& m, SceneLoadContext& context)
{
    return buildWrapped("fast_sss", m, true, [&]() {
        if (m.medium_node.isNull())
            throw SceneLoaderExcep("Error while loading fast_sss: Material has no medium.");
        const RefPtr<::Medium> medium = getMaterialMedium(m.medium_node.getPointer(), context);
        const Reference<ShaderInfo>& shader = m.shared_shader_info;
        RefPtr<::SpectrumMatParameter> albedo =
            buildSpectrumMatParameter(context, m.name, m.albedo, shader);
        // An unset albedo becomes a uniform 1.0. The diffuse transmitter builder passes its albedo
        // on without such a default.
        if (albedo.isNull())
            albedo = new ConstantSpectrumMatParameter(RefPtr<::Spectrum>(new ::UniformSpectrum(1.0f)));
        // Made directly rather than through getMaterial, so this inner material has no cache entry
        // and is given no UID here.
        const RefPtr<::Material> substrate(new ::DiffuseTransmitter(
            albedo, RefPtr<DisplaceMatParameter>(), RefPtr<DisplaceMatParameter>(),
            RefPtr<::SpectrumMatParameter>(), RefPtr<::SpectrumMatParameter>(),
            RefPtr<Vec3MatParameter>(), 0, medium, MaterialCommonSettings()));
        // The coat has a fixed thickness of 0.1 and no absorption; the scene can't set either for
        // this type.
        const RefPtr<::ScalarMatParameter> thickness(new ConstantScalarMatParameter(0.1f));
        const CoatSlots s = buildCoatSlots(m, m.roughness, m.fresnel_scale, context);
        // The index of refraction comes from the medium, where the coating builder takes it from
        // its own node. Interference is off.
        return RefPtr<::Material>(new ::Coating(
            RefPtr<::SpectrumMatParameter>(), thickness, s.bump, s.displacement, s.roughness,
            medium->ior, s.base_emission, s.emission, s.normal_map, s.layer, s.fresnel_scale,
            substrate, 0, s.settings));
    });
}

RefPtr<::Material> SceneLoader::buildSpecular(SpecularMaterial& m, SceneLoadContext& context)
{
    return buildWrapped("specular", m, true, [&]() {
        if (m.medium_node.isNull())
            throw SceneLoaderExcep("Error while loading specular: Material '" +
                                   m.name.toStdString() + "' has no medium.");
        const RefPtr<::Medium> medium = getMaterialMedium(m.medium_node.getPointer(), context);

        GlassCoefficientTables tables;
        // Index 0 is external reflection, 1 internal reflection and 2 transmission, the order in
        // which the Specular constructor receives them below. They are filled from the node first,
        // so the private data reader works on tables that already hold the node's values.
        tables.tables[0] = m.tabulated_external_reflection_coefficient;
        tables.tables[1] = m.tabulated_internal_reflection_coefficient;
        tables.tables[2] = m.tabulated_transmission_coefficient;
        if (!m.private_data.empty())
        {
            std::string text;
            // Only the decoding is inside this try, to mark its failures as private data errors;
            // buildWrapped then adds the material's type and name. Failures while reading the
            // decoded text go straight to buildWrapped without this prefix.
            try
            {
                text = decodeMaterialPrivateData(m.private_data.toStdString(), privateDataKey);
            }
            catch (const Vestra::Exception& e)
            {
                throw SceneLoaderExcep("Invalid material private data: " + e.what());
            }
            readGlassTablesPrivateData(text, tables);
        }

        const RefPtr<::SpectrumMatParameter> absorption = buildSpectrumMatParameter(
            context, m.name, m.absorption_layer_transmittance, m.shared_shader_info);
        const SharedSlots s = buildSharedSlots(m, context);
        // The arch glass form uses neither the tables nor the transparent flag, and single_face
        // matters only here. Private data has been decoded by this point all the same, so bad data
        // fails an arch glass material too.
        if (m.arch_glass)
            return RefPtr<::Material>(new ::ArchGlass(medium, absorption, s.bump, s.displacement,
                                                      s.base_emission, s.emission, s.normal_map,
                                                      s.layer, m.single_face, s.settings));
        return RefPtr<::Material>(new ::Specular(
            m.transparent, medium, absorption, s.bump, s.displacement, s.base_emission,
            s.emission, s.normal_map, s.layer, buildAngleWavelengthTable(tables.tables[0]),
            buildAngleWavelengthTable(tables.tables[1]),
            buildAngleWavelengthTable(tables.tables[2]), s.settings));
    });
}

} // namespace Vestra
