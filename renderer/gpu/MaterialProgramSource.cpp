/*
 * Builds the OpenCL C source of one material's kernels and keeps finished sources in a map owned
 * by the caller. A lookup key is made from the material's name and settings; if the map lacks it,
 * the program is assembled. Assembly reads the shipped texts, compiles the material's emitted
 * shader code together with the standard library to OpenCL C, and joins the result with feature
 * defines and a kernel template filled in for material 0. Many identifiers appear only in hashed
 * form, so both sides of a reference must hash the same text.
 */
#include "renderer/gpu/MaterialProgramSource.h"

#include "renderer/gpu/OpenCLSceneData.h"
#include "renderer/gpu/ShippedGPUTexts.h"
#include "renderer/materials/Material.h"
#include "renderer/shaders/HashedName.h"
#include "renderer/shaders/IdentifierRenamer.h"
#include "renderer/shaders/MaterialCodeEmitters.h"
#include "renderer/shaders/MaterialOpenCLTypes.h"
#include "renderer/shaders/ObsResources.h"
#include "renderer/shaders/ShaderRewriting.h"
#include "foundation/StringUtils.h"
#include "sorrel/base/SourceBuffer.h"
#include "sorrel/types/AggregateTypes.h"
#include "sorrel/vm/VMConstructionArgs.h"
#include "sorrel/vm/VirtualMachine.h"

#include <utility>
#include <vector>

namespace
{

// Separates the parts of the program, so that a part without a final newline cannot run into the
// next.
const char* const NL12 = "\n\n\n\n\n\n\n\n\n\n\n\n";

// The mangled argument types of the four material functions, which the template names in its
// placeholders and the machine writes after their hashed names.
const char* const S1 =
    "_EvaluateBSDFArgs__FullHitInfo__vec4__vec4__SpectralVector____global_BasicMaterialData_";
const char* const S2 = "_ScatterArgs__FullHitInfo__SpectralVector__vec4__bool____global_array_"
                       "float__28___int____global_BasicMaterialData_";
const char* const S3 = "_FullHitInfo__vec4____global_BasicMaterialData_";
const char* const S4 = "_FullHitInfo__SpectralVector__vec4__float____global_BasicMaterialData_";

// The order must match the values array in materialKernelDefines, which is paired with this one by
// index.
const char* const define_names[7] = {
    "MAT_KERNEL_0_EMISSION",
    "MAT_KERNEL_0_EDGE_TRANSMITTANCE",
    "MAT_KERNEL_0_BSDF_HAS_NON_DELTA_COMPONENT",
    "MAT_KERNEL_0_DO_RR",
    "MAT_KERNEL_0_BUMP_OR_NORMAL_MAP_SUPPORT",
    "MAT_KERNEL_0_DISPERSION_SUPPORT",
    "MAT_KERNEL_0_INTERNAL_MEDIUM_SUPPORT",
};

// The names the program's kernels and wrappers are known by after instantiation.
const char* const instantiated_names[] = {
    "evaluateBSDF_0",          "scatter_0", "computeShadingNormal_0", "evalTransmittance_0",
    "materialScatterKernel_0", "evalMaterialTransmittanceKernel_0",
};

// Consulted for generic programs alone; a specialised one takes the flag from its settings.
bool mayHaveInternalMedium(uint32_t type_code)
{
    switch (type_code)
    {
    case Material::ArchGlassType:
    case Material::BlendMaterialType:
    case Material::CoatingType:
    case Material::DiffuseTransmitterType:
    case Material::SpecularType:
    case Material::TranslucentType:
        return true;
    default:
        return false;
    }
}

} // namespace

// The key must tell apart the specialisation values that alter the source, or the cache would
// return the wrong program. A material named M with an int parameter n = {1, 2} and bump gives
// M_specialised_|n1,2,|bump.
std::string materialProgramKey(const Material& material,
                               const MaterialSpecialisation& specialisation, bool specialise)
{
    std::string key = material.getUniqueGPUName();
    // No setting enters this key, so all settings of one material share a single generic entry.
    if (!specialise)
        return key + "_generic";
    key += "_specialised_";
    for (const auto& param : specialisation.int_values)
    {
        // The comma after each value keeps {1, 2} and {12} from giving the same text.
        key += "|" + param.first;
        for (int32_t v : param.second)
            key += StringUtils::toString(v) + ",";
    }
    for (const auto& param : specialisation.float_values)
    {
        key += "|" + param.first;
        for (float v : param.second)
            key += StringUtils::floatToString(v) + ",";
    }
    if (specialisation.bump)
        key += "|bump";
    if (specialisation.normal_mapping)
        key += "|normal_mapping";
    if (specialisation.emission)
        key += "|emission";
    if (specialisation.dispersion)
        key += "|dispersion";
    if (specialisation.internal_medium)
        key += "|has_internal_medium";
    return key;
}

// On a hit vm_args and the renamer are left untouched; on a miss the assembly may replace
// vm_args.sources. The map is not locked here, so callers must not use it from two threads at
// once.
std::string getMaterialProgramSource(std::map<std::string, std::string>& source_cache,
                                     const Material& material, Sorrel::VMConstructionArgs& vm_args,
                                     const std::string& resources_dir,
                                     const IdentifierRenamer& renamer,
                                     const MaterialOpenCLTypes& types,
                                     const MaterialSpecialisation& specialisation,
                                     bool specialise)
{
    const std::string key = materialProgramKey(material, specialisation, specialise);
    const auto found = source_cache.find(key);
    if (found != source_cache.end())
        return found->second;
    std::string source = assembleMaterialProgramSource(material, vm_args, resources_dir, renamer,
                                                       types, specialisation, specialise);
    // Stored only once assembly has returned, so an exception leaves no entry and the next call
    // tries again. The empty text of a lens material is stored as well.
    source_cache.emplace(key, source);
    return source;
}

std::string materialKernelDefines(const Material& material,
                                  const MaterialSpecialisation& specialisation, bool specialise)
{
    // The three material flags apply in both modes. A generic program has emission and bump on,
    // and takes the last two values from the type: SpecularType gets 1 for both,
    // DiffuseTransmitterType gets 0 for dispersion and 1 for internal medium.
    const int values[7] = {
        specialise ? specialisation.emission : 1,
        material.keepsRayDirection ? 1 : 0,
        material.isDelta ? 0 : 1,
        material.russianRoulette ? 1 : 0,
        specialise ? (specialisation.bump || specialisation.normal_mapping) : 1,
        specialise ? specialisation.dispersion : material.typeCode == Material::SpecularType,
        specialise ? specialisation.internal_medium : mayHaveInternalMedium(material.typeCode),
    };
    std::string text;
    for (int i = 0; i < 7; ++i)
        text += "#define " + hashedName(define_names[i]) + " " + StringUtils::toString(values[i]) +
                "\n";
    return text;
}

// Turns the template into the kernels of material 0. The index placeholder is part of the hashed
// text, so replacing it alone would not reach the names built with it: each full name needs its
// own pair. A new one also needs a larger array size.
std::string makeMaterialKernelWrappers(const std::string& kernel_template)
{
    const std::string index = "MICRO_KERNEL_MATERIAL_INDEX";
    // In the first four pairs the template's form hashes function name and argument types
    // together, while the result hashes the name alone and appends the types in plain text.
    const std::pair<std::string, std::string> replacements[14] = {
        {hashedName("evaluateBSDF_" + index + S1), hashedName("evaluateBSDF_0") + S1},
        {hashedName("scatter_" + index + S2), hashedName("scatter_0") + S2},
        {hashedName("computeShadingNormal_" + index + S3), hashedName("computeShadingNormal_0") + S3},
        {hashedName("evalTransmittance_" + index + S4), hashedName("evalTransmittance_0") + S4},
        {hashedName(index), "0"},
        {hashedName("materialScatterKernel_" + index), hashedName("materialScatterKernel_0")},
        {hashedName("evalMaterialTransmittanceKernel_" + index),
         hashedName("evalMaterialTransmittanceKernel_0")},
        {hashedName("MAT_KERNEL_" + index + "_EMISSION"), hashedName("MAT_KERNEL_0_EMISSION")},
        {hashedName("MAT_KERNEL_" + index + "_EDGE_TRANSMITTANCE"),
         hashedName("MAT_KERNEL_0_EDGE_TRANSMITTANCE")},
        {hashedName("MAT_KERNEL_" + index + "_BSDF_HAS_NON_DELTA_COMPONENT"),
         hashedName("MAT_KERNEL_0_BSDF_HAS_NON_DELTA_COMPONENT")},
        {hashedName("MAT_KERNEL_" + index + "_DO_RR"), hashedName("MAT_KERNEL_0_DO_RR")},
        {hashedName("MAT_KERNEL_" + index + "_BUMP_OR_NORMAL_MAP_SUPPORT"),
         hashedName("MAT_KERNEL_0_BUMP_OR_NORMAL_MAP_SUPPORT")},
        {hashedName("MAT_KERNEL_" + index + "_DISPERSION_SUPPORT"),
         hashedName("MAT_KERNEL_0_DISPERSION_SUPPORT")},
        {hashedName("MAT_KERNEL_" + index + "_INTERNAL_MEDIUM_SUPPORT"),
         hashedName("MAT_KERNEL_0_INTERNAL_MEDIUM_SUPPORT")},
    };
    std::string text = kernel_template;
    // Each replacement works on the result of the one before, so no replacement text may contain a
    // later search text.
    for (const auto& r : replacements)
        text = StringUtils::replaceAll(text, r.first, r.second);
    return text;
}

std::string assembleMaterialProgramSource(const Material& material,
                                          Sorrel::VMConstructionArgs& vm_args,
                                          const std::string& resources_dir,
                                          const IdentifierRenamer& renamer,
                                          const MaterialOpenCLTypes& types,
                                          const MaterialSpecialisation& specialisation,
                                          bool specialise)
{
    // Lens materials get an empty program, returned before any file is read.
    if (material.typeCode == Material::LensMaterialType)
        return "";

    // Every shipped text is read and checked before the expensive compilation.
    const std::string declarations = renameMangledFunctionNames(
        loadCheckedObsResource(resources_dir, "sorrel_opencl_support_code_declarations.cl"));
    const std::string stdlib_text = loadCheckedObsResource(resources_dir, "VSL_stdlib.txt");
    const std::string material_srl = loadCheckedObsResource(resources_dir, "material.srl");
    const std::string kernel_support = readCheckedResourceFile(resources_dir, "data/MSMKS");
    const std::string kernel_template = readCheckedResourceFile(resources_dir, "data/MSMK");
    // Goes through the same renaming as the declarations, so that the names in both agree.
    const std::string support_tail = renameMangledFunctionNames(
        loadCheckedObsResource(resources_dir, "sorrel_opencl_support_code.cl"));

    // The names of the shipped texts first: any identifier generated below that meets one of
    // them in its hashed form is refused.
    registerShippedHashedNames(resources_dir, renamer);

    // The settings hold a pointer to this object; being static, it outlives every call.
    static const ShaderMaterialCodeServices services;
    MaterialCodeGenSettings settings;
    settings.name_prefix = material.getUniqueGPUName();
    settings.resources_dir = resources_dir;
    settings.renamer = &renamer;
    settings.recompute_shading_normals = false;
    settings.start_offset = 0;
    settings.int_values = specialisation.int_values;
    settings.float_values = specialisation.float_values;
    settings.specialise = specialise;
    settings.services = &services;
    std::vector<RefPtr<Sorrel::SourceBuffer>> material_buffers;
    // The index passed here matches the names ending in _0 that the wrappers use.
    material.emitSorrelCode(settings, "0", material_buffers);

    // Generated code calls the standard library's functions by their hashed names, so the
    // library goes through the same renaming after its GPU signatures are made.
    const std::string stdlib =
        renameShaderFunctions(renamer, rewriteVSLStdLibCalls(types, stdlib_text));
    // The arguments may still carry the sources of an earlier material, which would be compiled
    // again. The list must be complete before the machine is built from it.
    vm_args.sources.clear();
    vm_args.sources.push_back(new Sorrel::SourceBuffer("VSL_stdlib.txt", stdlib));
    vm_args.sources.push_back(new Sorrel::SourceBuffer("material.srl", material_srl));
    vm_args.sources.insert(vm_args.sources.end(), material_buffers.begin(),
                           material_buffers.end());

    Sorrel::VirtualMachine vm(vm_args);
    const Sorrel::OpenCLCodeOutput code = vm.buildOpenCLCode(
        {new Sorrel::TupleType({types.vec4_type, types.vec4_type, types.vec4_type})});

    // The host names these directly by their hashed forms, beside the machine's renamed ones: a
    // collision with any name the renamer hashed would merge two identifiers of the program.
    for (const char* name : define_names)
        renamer.rename(name);
    for (const char* name : instantiated_names)
        renamer.rename(name);

    std::string source;
    // The extra 1024 leaves room for the six separators of 12 characters and the defines. It is
    // only an estimate; the string grows if the text is longer.
    source.reserve(code.type_definitions_text.size() + declarations.size() +
                   code.functions_text.size() + kernel_support.size() + kernel_template.size() +
                   support_tail.size() + 1024);
    source += NL12;
    // OpenCL C, like C, needs a type declared before its use, so the definitions precede the
    // declarations and functions.
    source += code.type_definitions_text;
    source += NL12;
    // Placed here so that the functions below can call support code whose text comes at the end.
    source += declarations;
    source += NL12;
    source += code.functions_text;
    source += NL12;
    source += kernel_support;
    source += NL12;
    // Must precede the wrappers, since a macro affects only the text after its define.
    source += materialKernelDefines(material, specialisation, specialise);
    source += NL12;
    source += makeMaterialKernelWrappers(kernel_template);
    source += support_tail;
    return source;
}
