/*
 * Builds the shader source of a material as a run of named buffers. Parameter code is appended
 * first, then one last buffer that holds constant definitions, the shared shading-normal source
 * and the class's own source. The pieces fit together only because one id goes through all of
 * them: the emitters and the renaming both derive their symbols from it. A composite first derives
 * each child's settings, then redirects the calls in its own text to the child's renamed
 * functions.
 */
#include "renderer/materials/MaterialCodeServices.h"

#include "renderer/materials/Material.h"
#include "foundation/StringUtils.h"

const MaterialCodeServices& codeServicesOf(const MaterialCodeGenSettings& settings)
{
    // Throws before anything is dereferenced, so callers can use the returned reference without a
    // test of their own.
    if (!settings.services)
        throw MaterialExcep("No shader code services given for the GPU code of a material.");
    return *settings.services;
}

bool recomputeShadingNormalValue(const MaterialCodeGenSettings& settings)
{
    if (!settings.specialise)
        return settings.recompute_shading_normals;
    // With the prefix "mat" the keys looked up are "mat::bump" and "mat::normal_map", the spelling
    // addMapInfo records. If neither is fixed the result is false even when the flag is set.
    return settings.recompute_shading_normals &&
           (settings.fixed_keys.count(settings.name_prefix + "::bump") != 0 ||
            settings.fixed_keys.count(settings.name_prefix + "::normal_map") != 0);
}

std::string materialCodeText(const MaterialCodeGenSettings& settings, const std::string& id,
                             const std::vector<std::pair<std::string, std::string>>& value_lines,
                             const std::string& class_source,
                             const std::vector<std::string>& renaming_list)
{
    const MaterialCodeServices& services = codeServicesOf(settings);
    std::string text;
    // These names are renamed one by one because this text does not pass through renameSymbols
    // below. The sources find the values only if the same names are in renaming_list.
    for (const auto& line : value_lines)
        text += services.renamedSymbol(line.first, id) + " = " + line.second + "\n";
    std::string sources = services.loadSource(settings.resources_dir, "compute_shading_normal.srl");
    // Keeps the last line of the shared source from running into the first line of the class
    // source.
    if (!sources.empty() && sources.back() != '\n')
        sources += '\n';
    sources += services.loadSource(settings.resources_dir, class_source);
    return text + services.renameSymbols(sources, renaming_list, id);
}

void appendMaterialCodeBuffer(const MaterialCodeGenSettings& settings, const std::string& id,
                              const std::string& buffer_name,
                              const std::vector<std::pair<std::string, std::string>>& value_lines,
                              const std::string& class_source,
                              const std::vector<std::string>& renaming_list,
                              MaterialSourceBuffers& out)
{
    codeServicesOf(settings).appendBuffer(
        buffer_name, materialCodeText(settings, id, value_lines, class_source, renaming_list), out);
}

MaterialCodeGenSettings childCodeSettings(const MaterialCodeGenSettings& settings,
                                          const std::string& child_suffix, int32_t start_offset)
{
    MaterialCodeGenSettings child = settings;
    // The parent "mat" with the suffix "_a" gives "mat_a", so the child's map keys become
    // "mat_a::bump" and "mat_a::normal_map".
    child.name_prefix += child_suffix;
    child.start_offset = start_offset;
    child.recompute_shading_normals = true;
    return child;
}

std::string callChildFunctions(const MaterialCodeServices& services, std::string text,
                               const std::vector<std::string>& names, const std::string& id,
                               const std::vector<std::string>& child_suffixes)
{
    // For the name "scatter", id "7" and child "_a", the mapped name of "scatter_a" is replaced by
    // the renamed symbol of "scatter" with the suffix "7_a". Each replacement works on the result
    // of the one before.
    for (const std::string& child : child_suffixes)
        for (const std::string& name : names)
            text = StringUtils::replaceAll(text, services.mappedName(name + child),
                                           services.renamedSymbol(name, id + child));
    return text;
}

void appendAlbedoMaterialCode(const MaterialCodeGenSettings& settings, const std::string& id,
                              const SpectrumMatParameter& albedo,
                              const RefPtr<DisplaceMatParameter>& bump,
                              const RefPtr<Vec3MatParameter>& normal_map,
                              const std::string& buffer_name, const std::string& class_source,
                              MaterialSourceBuffers& out)
{
    const MaterialCodeServices& services = codeServicesOf(settings);
    services.appendSpectrumParameterCode(settings, albedo, "albedo", id, out);
    // Both maps are passed on even when null, since the renaming list below names their functions
    // either way.
    services.appendBumpCode(settings, bump, id, out);
    services.appendNormalMapCode(settings, normal_map, id, out);
    appendMaterialCodeBuffer(
        settings, id, buffer_name,
        {{"MATERIAL_START_OFFSET", std::to_string(settings.start_offset)},
         {"RECOMPUTE_SHADING_NORMAL", recomputeShadingNormalValue(settings) ? "true" : "false"}},
        class_source,
        {"RECOMPUTE_SHADING_NORMAL", "MATERIAL_START_OFFSET", "evalSpectrumMatParam_albedo",
         "evalDisplaceMatParam_bump", "getPartialDerivs_bump", "computeShadingNormal",
         "computeNormalMappedNormal", "evaluateBSDF", "scatter", "evalTransmittance"},
        out);
}
