/*
 * Turns the scene-side description of a participating medium into the engine object used for
 * rendering; inside the Vestra namespace, BasicMedium means the scene type and ::BasicMedium the
 * engine one. Control runs from getMaterialMedium, which tries the stored results, to getMedium,
 * which builds by type and records the result in mediaByUID and mediaByHash. A basic medium is
 * assembled from volume parameters, an optional phase function and an optional index table, and
 * its decoded private data is applied last so that it overrides the public slots. Failures from
 * parsers, spectra and engine constructors are converted to SceneLoaderExcep along the way.
 */
#include "renderer/loader/SceneLoader.h"

#include "api/host/VestraException.h"
#include "api/materials/MaterialClasses.h"
#include "api/materials/Medium.h"
#include "api/materials/Spectrum.h"
#include "api/materials/VolumeParam.h"
#include "api/parser/MaterialParamContext.h"
#include "api/parser/SceneParser.h"
#include "api/parser/SceneParserExcep.h"
#include "api/scene/SceneNodeMedium.h"
#include "foundation/Exception.h"
#include "foundation/VestraXMLDoc.h"
#include "renderer/media/AtmosphereMedium.h"
#include "renderer/media/BasicMedium.h"
#include "renderer/media/PhaseFunctions.h"
#include "renderer/media/RegularTable.h"
#include "renderer/shaders/ShaderMatParameters.h"
#include "renderer/spectra/AnalyticSpectra.h"
#include "renderer/textures/ConstantMatParameters.h"
#include "renderer/textures/VoxelVolumeParameter.h"

#include <pugixml.hpp>

#include <cmath>
#include <string>
#include <vector>

namespace Vestra
{

namespace
{

// Each call allocates a new parameter over a uniform zero spectrum, so media that fall back to it
// share no object.
RefPtr<::VolumeParameter> constantZero()
{
    return RefPtr<::VolumeParameter>(
        new ConstantVolumeParameter(RefPtr<::Spectrum>(new ::UniformSpectrum(0.0f))));
}

// The type check is what makes the static_cast valid. The result refers to the caller's spectrum,
// so the caller must keep that spectrum alive while using it.
const RegularSpectrum& regularIORTable(const Spectrum& spectrum)
{
    if (spectrum.getType() != 3)
        throw SceneLoaderExcep("ior_table spectrum type must be regular_tabulated.");
    return static_cast<const RegularSpectrum&>(spectrum);
}

// Runs a private-data reader, turning the failures of the XML and scene readers into the
// loader's exception with the prefix before their text.
template <class Read> void readPrefixed(const std::string& prefix, Read read)
{
    // Exceptions outside these four families pass through without the prefix.
    try
    {
        read();
    }
    catch (const VestraXMLDocExcep& e)
    {
        throw SceneLoaderExcep(prefix + e.what());
    }
    catch (const SceneParserExcep& e)
    {
        throw SceneLoaderExcep(prefix + e.what());
    }
    catch (const VestraException& e)
    {
        throw SceneLoaderExcep(prefix + e.what());
    }
    catch (const Vestra::Exception& e)
    {
        throw SceneLoaderExcep(prefix + e.what());
    }
}

} // namespace

::RegularTable makeRegularWavelengthTable(const RegularSpectrum& table)
{
    // Widens the table by one step at each end and repeats the edge values there, so the curve
    // stays flat just outside the given range. For three values a, b, c from 400e-9 to 700e-9 the
    // step is 150e-9, giving a, a, b, c, c from 250 to 850. Five values over 600 are again 150
    // apart, so a, b and c stay at 400, 550 and 700.
    const size_t n = table.values.size();
    // With a single value the step below would divide by zero, and an empty table has no edge
    // values to repeat.
    if (n < 2)
        throw SceneLoaderExcep("An index-of-refraction table needs at least two values; it has " +
                               std::to_string(n) + ".");
    const double start = table.start_wavelength, end = table.end_wavelength;
    const double step = (end - start) / (double)(n - 1);
    const float first = (float)((start - step) * 1e9), last = (float)((end + step) * 1e9);
    // The bounds are tested again after the conversion to float, because finite doubles can
    // overflow there or collapse into one value. For example, two values at 500e-9 and
    // 500.000001e-9 pass the test on doubles, but both padded bounds round to 500 as floats.
    if (!std::isfinite(start) || !std::isfinite(end) || !(end > start) || !std::isfinite(first) ||
        !std::isfinite(last) || !(last > first))
        throw SceneLoaderExcep(
            "The end wavelength of an index-of-refraction table must lie above its start.");

    std::vector<float> values;
    values.reserve(n + 2);
    values.push_back((float)table.values[0]);
    for (size_t i = 0; i < n; ++i)
        values.push_back((float)table.values[i]);
    // Must mirror the leading copy: the n + 2 values have to match the two extra steps in first
    // and last, or the samples would shift to other wavelengths.
    values.push_back((float)table.values[n - 1]);
    return ::RegularTable::regular(std::move(values), first, last);
}

RefPtr<::Medium> SceneLoader::getMaterialMedium(SceneNodeMedium* medium_node,
                                                SceneLoadContext& context)
{
    // Looks up by content hash first, so nodes with equal content can share one engine medium, and
    // then by node UID. It builds only when both lookups miss, which means that a known UID is
    // enough to get the stored medium back.
    if (medium_node == nullptr || medium_node->medium.isNull())
        throw SceneLoaderExcep("Invalid medium node.");
    const auto by_hash = mediaByHash.find(medium_node->medium->getHash());
    if (by_hash != mediaByHash.end())
        return by_hash->second;
    const auto by_uid = mediaByUID.find(medium_node->getUID());
    if (by_uid != mediaByUID.end())
        return by_uid->second;
    return getMedium(medium_node, context);
}

RefPtr<::Medium> SceneLoader::getMedium(SceneNodeMedium* medium_node, SceneLoadContext& context)
{
    // Does not consult the maps: each call builds a new medium. Callers that want reuse go through
    // getMaterialMedium.
    if (medium_node == nullptr || medium_node->medium.isNull())
        throw SceneLoaderExcep("Invalid medium node.");
    Medium& api_medium = *medium_node->medium;
    const int32_t precedence = api_medium.precedence;

    RefPtr<::Medium> medium;
    try
    {
        switch (api_medium.getType())
        {
        case 0:
            medium = buildBasicMedium(static_cast<BasicMedium&>(api_medium), precedence, context);
            break;
        case 1:
            throw SceneLoaderExcep("Dermis not currently supported.");
        case 2:
            throw SceneLoaderExcep("Epidermis not currently supported.");
        case 3:
            medium = buildAtmosphere(static_cast<Atmosphere&>(api_medium), precedence);
            break;
        // An unknown type leaves medium null, which the check after the handlers turns into an
        // error naming the medium.
        default:
            break;
        }
    }
    catch (const MediumExcep& e)
    {
        throw SceneLoaderExcep(e.what());
    }
    catch (const VestraException& e)
    {
        throw SceneLoaderExcep(e.what());
    }
    catch (const Vestra::Exception& e)
    {
        throw SceneLoaderExcep(e.what());
    }
    if (medium.isNull())
        throw SceneLoaderExcep("Failed to load medium " + api_medium.name.toStdString() + ".");

    // Reached only after a successful build, so a failure leaves both maps as they were.
    medium->mediumUID = (int32_t)medium_node->getUID();
    // Assignment replaces an earlier entry, so a rebuilt node is found under its UID as the new
    // medium. The hash map differs: if nodes A and B have equal hashes and are built in that
    // order, the hash keeps leading to A's medium.
    mediaByUID[medium_node->getUID()] = medium;
    mediaByHash.emplace(api_medium.getHash(), medium); // an existing entry stays
    return medium;
}

RefPtr<::Medium> SceneLoader::buildBasicMedium(BasicMedium& medium, int32_t precedence,
                                               SceneLoadContext& context)
{
    RefPtr<::PhaseFunction> phase_function;
    RefPtr<::VolumeParameter> scattering;
    // Without subsurface scattering the phase function stays null and the scattering becomes zero.
    // With it, both must be present, since buildSubsurfaceScattering throws if either is missing.
    if (medium.subsurface_scattering.nonNull())
        buildSubsurfaceScattering(medium.subsurface_scattering, context, scattering,
                                  phase_function);
    if (scattering.isNull())
        scattering = constantZero();

    // The engine medium needs an absorption: a cleared slot absorbs nothing.
    RefPtr<::VolumeParameter> absorption = medium.absorption_coefficient.nonNull()
                                               ? buildVolumeParameter(medium.absorption_coefficient,
                                                                      context)
                                               : constantZero();

    bool has_ior_table = false;
    ::RegularTable ior_table;
    // The flag tells a supplied table from the default-constructed one; the engine medium gets a
    // null pointer when no table was set.
    if (medium.ior_table.nonNull())
    {
        ior_table = makeRegularWavelengthTable(regularIORTable(*medium.ior_table));
        has_ior_table = true;
    }

    if (!medium.private_data.empty())
    {
        std::string text;
        try
        {
            text = decodeMaterialPrivateData(medium.private_data.toStdString(), privateDataKey);
        }
        catch (const Vestra::Exception& e)
        {
            throw SceneLoaderExcep("Invalid medium private data: " + e.what());
        }
        // Must follow the public slots, because it overwrites the table and absorption built from
        // them. Elements absent from the private data leave those values alone.
        applyMediumPrivateData(text, context, has_ior_table, ior_table, absorption);
    }

    // The raw pointers come from local references that last until this function returns, and
    // ior_table is itself a local, so its address must not be used after that.
    return RefPtr<::Medium>(new ::BasicMedium(
        medium.name.toStdString(), precedence, absorption.getPointer(), phase_function.getPointer(),
        scattering.getPointer(), (float)medium.ior, (float)medium.cauchy_b_coeff,
        (float)medium.max_extinction_coeff, medium.fast_sss,
        has_ior_table ? &ior_table : nullptr));
}

void SceneLoader::applyMediumPrivateData(const std::string& text, SceneLoadContext& context,
                                         bool& has_ior_table, ::RegularTable& ior_table,
                                         RefPtr<::VolumeParameter>& absorption)
{
    const MediumPrivateData data = readMediumPrivateData(text);
    if (data.iorTable.nonNull())
    {
        // The type was already checked while reading, but the value count and range are tested
        // only here, so these errors get their prefix here.
        try
        {
            ior_table = makeRegularWavelengthTable(regularIORTable(*data.iorTable));
        }
        catch (const SceneLoaderExcep& e)
        {
            throw SceneLoaderExcep("Invalid medium private data: " + e.what());
        }
        // Set only once the conversion has succeeded, and needed when the public slot held no
        // table.
        has_ior_table = true;
    }
    if (data.absorption.nonNull())
        absorption = buildVolumeParameter(data.absorption, context);
}

MediumPrivateData readMediumPrivateData(const std::string& text)
{
    MediumPrivateData data;
    readPrefixed("Invalid medium private data: ", [&]() {
        VestraXMLDoc doc(text.data(), text.size());
        // The text may hold several top-level elements side by side, so the lookups start from the
        // document node above the first element, not from that element.
        const pugi::xml_node document = doc.getRootElement().parent();
        SceneParser parser;
        if (pugi::xml_node e = document.child("ior_table"))
        {
            data.iorTable = parser.parseSpectrum(e);
            // Thrown as a parser exception inside the reader so that readPrefixed adds the prefix
            // to it like any other parse failure.
            if (data.iorTable.isNull() || data.iorTable->getType() != 3)
                throw SceneParserExcep(
                    std::string("ior_table spectrum type must be regular_tabulated."));
        }
        if (pugi::xml_node e = document.child("absorption_coefficient_spectrum"))
            data.absorption = parser.parseSpectrumVolumeParam(e);
        // Read after absorption_coefficient_spectrum, so this element wins when both are present.
        // parseVolumeParam takes the parent node and a child name, which is why it receives the
        // document. The parameter context has an empty texture list.
        if (document.child("absorption_coefficient"))
        {
            const Vector<Texture> no_textures;
            const MaterialParamContext param_context(no_textures, String(), nullptr);
            data.absorption =
                parser.parseVolumeParam(document, "absorption_coefficient", param_context);
        }
    });
    return data;
}

void readGlassTablesPrivateData(const std::string& text, GlassCoefficientTables& tables)
{
    pugi::xml_document doc;
    // Parses with pugixml directly, and a malformed text is reported here with its own message,
    // before the prefixed reader starts.
    const pugi::xml_parse_result parsed =
        doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!parsed)
        throw SceneLoaderExcep("Error while parsing material private data.");

    // The order fixes the slot in tables: 0 is external reflection, 1 internal reflection and 2
    // transmission. Reordering the names would swap the coefficients silently.
    static const char* const names[3] = {"tabulated_external_reflection_coefficient",
                                         "tabulated_internal_reflection_coefficient",
                                         "tabulated_transmission_coefficient"};
    readPrefixed("Invalid material private data: ", [&]() {
        SceneParser parser;
        for (int i = 0; i < 3; ++i)
            if (pugi::xml_node e = doc.child(names[i]))
                tables.tables[i] = parser.parseTabulatedSpectralData(e);
    });
}

RefPtr<::Medium> SceneLoader::buildAtmosphere(Atmosphere& medium, int32_t precedence)
{
    // The class's own allocation gives the 32-byte alignment it needs.
    return RefPtr<::Medium>(new ::AtmosphereMedium(
        medium.name.toStdString(), precedence,
        Vec3f((float)medium.center[0], (float)medium.center[1], (float)medium.center[2]),
        medium.turbidity));
}

RefPtr<::VolumeParameter> SceneLoader::buildVolumeParameter(const Reference<VolumeParam>& param,
                                                            SceneLoadContext& context)
{
    // Dispatches on getType(), and each static_cast relies on that number matching the concrete
    // class. A null parameter is an error here, so callers with an optional slot must test it
    // first, as buildBasicMedium does for absorption.
    if (param.isNull())
        throw SceneLoaderExcep("Invalid volume parameter.");
    switch (param->getType())
    {
    case 0:
    {
        const ConstantVolumeParam& constant = static_cast<const ConstantVolumeParam&>(*param);
        if (constant.spectrum.isNull())
            throw SceneLoaderExcep("Invalid constant volume parameter.");
        return RefPtr<::VolumeParameter>(new ConstantVolumeParameter(buildSpectrum(constant.spectrum)));
    }
    case 1:
    {
        const ShaderVolumeParam& shader = static_cast<const ShaderVolumeParam&>(*param);
        if (shader.shader_info.isNull())
            throw SceneLoaderExcep("Invalid shader volume parameter.");
        ::ParameterShaderInputs inputs;
        // A borrowed pointer: param keeps the shader info alive during this call.
        inputs.shader_info = shader.shader_info.getPointer();
        inputs.resources_dir = context.resourcesPath;
        // Textures and parameter source are prepared outside the try block, so their exceptions
        // reach the caller unchanged; only the construction of the parameter is translated.
        loadShaderTextures(context, String("[Volume param]"), shader.shader_info->textures,
                           inputs.textures);
        inputs.parameter_text = buildShaderParamSource(shader.shader_info);
        try
        {
            return RefPtr<::VolumeParameter>(
                new ShaderVolumeParameter(inputs, shader.wavelength_dependent));
        }
        catch (const Vestra::Exception& e)
        {
            throw SceneLoaderExcep(e.what());
        }
    }
    case 2:
    {
        const VoxelVolumeParam& voxel = static_cast<const VoxelVolumeParam&>(*param);
        try
        {
            return RefPtr<::VolumeParameter>(new VoxelVolumeParameter(
                voxel.voxeldata_path.toStdString(), voxel.wavelength_dependent));
        }
        catch (const Vestra::Exception& e)
        {
            throw SceneLoaderExcep(e.what());
        }
    }
    default:
        throw SceneLoaderExcep("Unknown volume parameter type.");
    }
}

void SceneLoader::buildSubsurfaceScattering(const Reference<SubsurfaceScattering>& subsurface,
                                            SceneLoadContext& context,
                                            RefPtr<::VolumeParameter>& scattering_out,
                                            RefPtr<::PhaseFunction>& phase_function_out)
{
    // A null scattering coefficient is rejected inside buildVolumeParameter. The output is
    // assigned before the phase function is checked, so it may already be set when this throws.
    scattering_out = buildVolumeParameter(subsurface->scattering_coefficient, context);
    if (subsurface->phase_function.isNull())
        throw SceneLoaderExcep("No phase function defined for medium.");
    phase_function_out = buildPhaseFunction(subsurface->phase_function);
}

RefPtr<::PhaseFunction> SceneLoader::buildPhaseFunction(const Reference<PhaseFunction>& phase_function)
{
    // Only type 1 carries data, the g spectrum, and it is rejected when that is null. Types 0 and
    // 2 are built without arguments.
    if (phase_function.isNull())
        throw SceneLoaderExcep("Invalid phase function.");
    switch (phase_function->getType())
    {
    case 0:
        return RefPtr<::PhaseFunction>(new ::UniformPhaseFunction());
    case 1:
    {
        const Reference<Spectrum>& g =
            static_cast<const HenyeyGreensteinPhaseFunction&>(*phase_function).g_spectrum;
        if (g.isNull())
            throw SceneLoaderExcep("Invalid phase function.");
        // Held in a local so that the spectrum outlives the constructor call, which receives just
        // a raw pointer.
        const RefPtr<::Spectrum> spectrum = buildSpectrum(g);
        return RefPtr<::PhaseFunction>(new ::HenyeyGreensteinPhaseFunction(spectrum.getPointer()));
    }
    case 2:
        return RefPtr<::PhaseFunction>(new ::MieCumulusPhaseFunction());
    default:
        throw SceneLoaderExcep("Unknown phase function type.");
    }
}

} // namespace Vestra
