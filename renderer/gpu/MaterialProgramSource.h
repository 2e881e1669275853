#pragma once

#include <map>
#include <string>

class IdentifierRenamer;
class Material;
class MaterialOpenCLTypes;
class MaterialSpecialisation;
namespace Sorrel
{
struct VMConstructionArgs;
}

// The OpenCL source of one material type's program: the material's Sorrel code compiled to
// OpenCL C by a machine over the GPU standard library and "material.srl", between the shipped
// support texts, a block of #defines that switch the material's features, and the kernel
// template instantiated for material index 0. Parts are separated by twelve line feeds.

// The key under which the source is memoised: the GPU program name, then "_generic", or
// "_specialised_" followed by the specialisation's integer values ("|name" then "v," per value,
// names and values ascending), its float values likewise, and "|bump", "|normal_mapping",
// "|emission", "|dispersion", "|has_internal_medium" for the flags set.
std::string materialProgramKey(const Material& material,
                               const MaterialSpecialisation& specialisation, bool specialise);

// The memoised source of materialProgramKey: a hit copies the text and touches nothing else;
// a miss assembles and stores it (nothing is stored when assembly throws).
std::string getMaterialProgramSource(std::map<std::string, std::string>& source_cache,
                                     const Material& material, Sorrel::VMConstructionArgs& vm_args,
                                     const std::string& resources_dir,
                                     const IdentifierRenamer& renamer,
                                     const MaterialOpenCLTypes& types,
                                     const MaterialSpecialisation& specialisation,
                                     bool specialise);

// A freshly assembled source; "" for a lens material. vm_args supplies the machine's host
// functions, entry points and options; its sources are replaced by the standard library,
// "material.srl" and the material's buffers, and keep them. Every name of the program that is
// hashed goes through the renamer, which refuses two names with one hashed form: the shipped
// texts' marked names (their list) before the code is generated, the generated identifiers as
// they are made, the host's own (defines, kernels, instantiated names) at the end. Errors of the
// shipped texts, the material's code, the machine and the renamer pass out.
std::string assembleMaterialProgramSource(const Material& material,
                                          Sorrel::VMConstructionArgs& vm_args,
                                          const std::string& resources_dir,
                                          const IdentifierRenamer& renamer,
                                          const MaterialOpenCLTypes& types,
                                          const MaterialSpecialisation& specialisation,
                                          bool specialise);

// The seven "#define H(MAT_KERNEL_0_...) value" lines of the material's program.
std::string materialKernelDefines(const Material& material,
                                  const MaterialSpecialisation& specialisation, bool specialise);

// The kernel template with its material-index placeholders (hashed names of
// "..._MICRO_KERNEL_MATERIAL_INDEX...") made those of material 0. A text without placeholders
// is returned unchanged.
std::string makeMaterialKernelWrappers(const std::string& kernel_template);
