#pragma once

#include "renderer/textures/GPUParamWriters.h"
#include "sorrel/base/SourceBuffer.h"
#include "foundation/RefPtr.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

class DisplaceMatParameter;
class IdentifierRenamer;
class MaterialCodeGenSettings;
class ScalarMatParameter;
class SpectrumMatParameter;
class Vec3MatParameter;

typedef std::vector<RefPtr<Sorrel::SourceBuffer>> SourceBufferList;

// What the GPU code emitters of material parameters are given; a material copies it from its
// MaterialCodeGenSettings.
class ParamCodeArgs
{
public:
    ParamCodeArgs() = default;
    // key_prefix is the settings' name_prefix; renamer, both maps and specialise are copied.
    explicit ParamCodeArgs(const MaterialCodeGenSettings& settings);

    std::string key_prefix; // the first part of every key: key_prefix + "::" + name
    const IdentifierRenamer* renamer = nullptr; // not owned; null: names are kept
    // By key: the kind codes of the parameter in every material sharing the code (for a
    // boolean, the values seen), and its values where it is a constant.
    std::map<std::string, std::set<int32_t>> int_values;
    std::map<std::string, std::set<float>> float_values;
    bool specialise = false; // the code may be specialised on the values seen
};

// The GPU functions of parameters read from the material's data block ("basic data") by the
// kernel support code's "evalBasic..." functions, or, for a parameter that is the same constant
// in every material sharing the code when specialise is set, the constant itself. Every text
// goes through renameShaderFunctions with the args' renamer; its parse errors (and the
// renamer's collision error) pass out, and no list is returned then.
//
// A parameter is constant-only when its key's kind codes are exactly {0}. Keys are looked up
// without being added: a missing key means what an empty set means.

// "evalScalarMatParam_" + name + "_" + id (hit, data, offset) → float; buffer
// "emitBasicScalarMatParameterSorrelCode".
SourceBufferList emitScalarMatParameterOpenCL(const ParamCodeArgs& args, const std::string& name,
                                              const std::string& id);
// "evalDisplaceMatParam_" + name + "_" + id → float and "getPartialDerivs_" + name + "_" + id →
// vec2 (zero derivatives for a constant-only parameter, specialised or not); buffer
// "emitBasicDisplaceMatParameterSorrelCode".
SourceBufferList emitDisplaceMatParameterOpenCL(const ParamCodeArgs& args, const std::string& name,
                                                const std::string& id);
// "evalSpectrumMatParam_" + name + "_" + id (hit, invec, outvec, wavelengths, data, offset) →
// SpectralVector, never folded; buffer "emitBasicSpectrumMatParameterSorrelCode".
SourceBufferList emitSpectrumMatParameterOpenCL(const ParamCodeArgs& args, const std::string& name,
                                                const std::string& id);

// The GPU functions of one parameter: a shader member's own (its emitOpenCLCode: scalar kind 3,
// spectral kind 2, displacement kind 2), or, for a constant or texture member, whose values
// travel in the material's data block, the family's emitter above.
SourceBufferList emitScalarParameterCode(const ParamCodeArgs& args, const ScalarMatParameter& param,
                                         const std::string& name, const std::string& id);
SourceBufferList emitSpectrumParameterCode(const ParamCodeArgs& args,
                                           const SpectrumMatParameter& param,
                                           const std::string& name, const std::string& id);
SourceBufferList emitDisplaceParameterCode(const ParamCodeArgs& args,
                                           const DisplaceMatParameter& param,
                                           const std::string& name, const std::string& id);

// The material's bump functions, named with "bump": a shader bump parameter (kind 2) emits its
// own, any other (or none) the displacement functions above. Appended to list.
void emitBumpMapOpenCL(const ParamCodeArgs& args, const RefPtr<DisplaceMatParameter>& bump,
                       const std::string& id, SourceBufferList& list);
// "computeNormalMappedNormal_" + id (hit, N_s_os, data, offset) → vec4, in a buffer
// "appendNormalMapParamSorrelCode code" appended after the parameter's own buffers: for a
// shader normal map (kind 1) the mapped normal in the first texture-coordinate set's tangent
// frame from the parameter's "evalVec3MatParam_normal_map_" + id (N_s_os where that frame is
// degenerate), otherwise the support code's evalBasicNormalMappedNormal.
void emitNormalMappedNormalOpenCL(const ParamCodeArgs& args,
                                  const RefPtr<Vec3MatParameter>& normal_map, const std::string& id,
                                  SourceBufferList& list);

// Values a material keeps in its data block: "evalBasicIntData_" + name + "_" + id (data, offset)
// → int, never folded; "evalBasicBoolData_..." → bool, folded to its one value when specialise
// is set and one value was seen; "evalBasicFloatData_..." → float, likewise from float_values.
// Buffers "emitEvalBasicIntDataCode", "emitEvalBasicBoolDataCode", "emitEvalBasicFloatDataCode".
SourceBufferList emitIntDataOpenCL(const MaterialCodeGenSettings& args, const std::string& name,
                                   const std::string& id);
SourceBufferList emitBoolDataOpenCL(const MaterialCodeGenSettings& args, const std::string& name,
                                    const std::string& id);
SourceBufferList emitFloatDataOpenCL(const MaterialCodeGenSettings& args, const std::string& name,
                                     const std::string& id);
