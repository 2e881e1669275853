#include "renderer/materials/MaterialCodeServices.h"

#include "renderer/materials/Material.h"

const MaterialCodeServices& codeServicesOf(const MaterialCodeGenSettings& settings)
{
    if (!settings.services)
        throw MaterialExcep("No shader code services given for the GPU code of a material.");
    return *settings.services;
}

bool recomputeShadingNormalValue(const MaterialCodeGenSettings& settings)
{
    if (!settings.specialise)
        return settings.recompute_shading_normals;
    return settings.recompute_shading_normals &&
           (settings.fixed_keys.count(settings.name_prefix + "::bump") != 0 ||
            settings.fixed_keys.count(settings.name_prefix + "::normal_map") != 0);
}

void appendMaterialCodeBuffer(const MaterialCodeGenSettings& settings, const std::string& id,
                              const std::string& buffer_name,
                              const std::vector<std::pair<std::string, std::string>>& value_lines,
                              const std::string& class_source,
                              const std::vector<std::string>& renaming_list,
                              MaterialSourceBuffers& out)
{
    const MaterialCodeServices& services = codeServicesOf(settings);
    std::string text;
    for (const auto& line : value_lines)
        text += services.renamedSymbol(line.first, id) + " = " + line.second + "\n";
    std::string sources = services.loadSource(settings.resources_dir, "compute_shading_normal.srl");
    if (!sources.empty() && sources.back() != '\n')
        sources += '\n';
    sources += services.loadSource(settings.resources_dir, class_source);
    text += services.renameSymbols(sources, renaming_list, id);
    services.appendBuffer(buffer_name, text, out);
}
