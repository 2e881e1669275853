#pragma once

#include "renderer/base/ShaderSourceLoader.h"
#include "foundation/RefPtr.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class DisplaceMatParameter;
class MaterialCodeGenSettings;
class ScalarMatParameter;
class SpectrumMatParameter;
class Vec3MatParameter;
namespace Sorrel
{
class SourceBuffer;
}

typedef std::vector<RefPtr<Sorrel::SourceBuffer>> MaterialSourceBuffers;

// What a material's emitSorrelCode builds its code with: the code emitters of its parameters and
// data fields, the shipped shader sources (loadSource), the symbol renaming and the identifier
// mapping. They belong to the shader integration, which sits above the materials and hands an
// implementation to them in MaterialCodeGenSettings::services. Every append adds buffers at the end
// of out; errors pass out as the integration throws them.
class MaterialCodeServices : public ShaderSourceLoader
{
public:
    virtual ~MaterialCodeServices() {}

    // A parameter's functions under name ("evalSpectrumMatParam_" + name + "_" + id, ...).
    virtual void appendSpectrumParameterCode(const MaterialCodeGenSettings& settings,
                                             const SpectrumMatParameter& param,
                                             const std::string& name, const std::string& id,
                                             MaterialSourceBuffers& out) const = 0;
    virtual void appendScalarParameterCode(const MaterialCodeGenSettings& settings,
                                           const ScalarMatParameter& param, const std::string& name,
                                           const std::string& id,
                                           MaterialSourceBuffers& out) const = 0;
    virtual void appendDisplaceParameterCode(const MaterialCodeGenSettings& settings,
                                             const DisplaceMatParameter& param,
                                             const std::string& name, const std::string& id,
                                             MaterialSourceBuffers& out) const = 0;
    // The bump and normal-mapped-normal functions; an absent parameter gives the defaults.
    virtual void appendBumpCode(const MaterialCodeGenSettings& settings,
                                const RefPtr<DisplaceMatParameter>& bump, const std::string& id,
                                MaterialSourceBuffers& out) const = 0;
    virtual void appendNormalMapCode(const MaterialCodeGenSettings& settings,
                                     const RefPtr<Vec3MatParameter>& normal_map,
                                     const std::string& id, MaterialSourceBuffers& out) const = 0;
    // The readers of plain fields of the material's block.
    virtual void appendFloatDataCode(const MaterialCodeGenSettings& settings,
                                     const std::string& name, const std::string& id,
                                     MaterialSourceBuffers& out) const = 0;
    virtual void appendBoolDataCode(const MaterialCodeGenSettings& settings,
                                    const std::string& name, const std::string& id,
                                    MaterialSourceBuffers& out) const = 0;
    virtual void appendIntDataCode(const MaterialCodeGenSettings& settings, const std::string& name,
                                   const std::string& id, MaterialSourceBuffers& out) const = 0;
    // The identifier under which generated code knows a name.
    virtual std::string mappedName(const std::string& name) const = 0;
    // The name renameSymbols gives symbol with the suffix.
    virtual std::string renamedSymbol(const std::string& symbol,
                                      const std::string& suffix) const = 0;
    // The text with every listed top-level symbol X made the mapped name of X + "_" + suffix.
    // Generated text written with plain names, renamed as the parameter emitters rename theirs
    // (the settings' renamer).
    virtual std::string renameFunctions(const MaterialCodeGenSettings& settings,
                                        const std::string& text) const = 0;
    virtual std::string renameSymbols(const std::string& text,
                                      const std::vector<std::string>& names,
                                      const std::string& suffix) const = 0;
    virtual void appendBuffer(const std::string& name, const std::string& text,
                              MaterialSourceBuffers& out) const = 0;
};

// The services of the settings; throws MaterialExcep when the caller gave none.
const MaterialCodeServices& codeServicesOf(const MaterialCodeGenSettings& settings);

// The value of RECOMPUTE_SHADING_NORMAL_ + id: the settings' flag and, in a specialised build,
// also that the bump or normal-map key of the material is among the fixed keys.
bool recomputeShadingNormalValue(const MaterialCodeGenSettings& settings);

// The text of the last buffer of a material's code (below), for composites that edit it.
std::string materialCodeText(const MaterialCodeGenSettings& settings, const std::string& id,
                             const std::vector<std::pair<std::string, std::string>>& value_lines,
                             const std::string& class_source,
                             const std::vector<std::string>& renaming_list);

// The last buffer of a material's code: one line "renamed symbol = value" per value line (the
// symbol made unique by id as the renaming does), then "compute_shading_normal.srl" and the class's source with the renaming list
// made unique by id.
void appendMaterialCodeBuffer(const MaterialCodeGenSettings& settings, const std::string& id,
                              const std::string& buffer_name,
                              const std::vector<std::pair<std::string, std::string>>& value_lines,
                              const std::string& class_source,
                              const std::vector<std::string>& renaming_list,
                              MaterialSourceBuffers& out);

// The settings a composite gives a child's code: its key prefix with the child's suffix appended
// (the prefix its parameter information was recorded under), the child block's start offset, and
// the recompute flag set.
MaterialCodeGenSettings childCodeSettings(const MaterialCodeGenSettings& settings,
                                          const std::string& child_suffix, int32_t start_offset);

// The text with every call of a child's function, written in the shipped source as the mapped
// name of name + child_suffix ("evaluateBSDF_a"), made a call of the child's renamed function
// (name made unique by id + child_suffix).
std::string callChildFunctions(const MaterialCodeServices& services, std::string text,
                               const std::vector<std::string>& names, const std::string& id,
                               const std::vector<std::string>& child_suffixes);

// The code of a material whose parameters are an albedo and the two maps (the Lambertian
// reflector and transmitter, which share their renaming list): the albedo's code, the map code,
// and the buffer of the class's source with the offset and recompute value lines.
void appendAlbedoMaterialCode(const MaterialCodeGenSettings& settings, const std::string& id,
                              const SpectrumMatParameter& albedo,
                              const RefPtr<DisplaceMatParameter>& bump,
                              const RefPtr<Vec3MatParameter>& normal_map,
                              const std::string& buffer_name, const std::string& class_source,
                              MaterialSourceBuffers& out);
