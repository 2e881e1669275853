/*
 * Declares the shader side's implementation of the code services, through which materials get
 * their GPU source without calling the emitters directly. A material passes its settings, a name
 * and an id, and collects the resulting buffers in a list that it owns. The name and the id
 * together form the names of the generated functions, so a pair must not be used twice for the
 * same kind of parameter within one program.
 */
#pragma once

#include "renderer/materials/MaterialCodeServices.h"

// The shader integration's side of the materials' GPU code: the parameter emitters, the shipped
// sources (loadObsResource), renameShaderSymbols and hashedName. Stateless; one instance serves
// every material and thread.
class ShaderMaterialCodeServices final : public MaterialCodeServices
{
public:
    // The parameter's kind decides the source: a shader parameter emits its own functions, and the
    // others share one emitter that depends on the recorded values.
    void appendSpectrumParameterCode(const MaterialCodeGenSettings& settings,
                                     const SpectrumMatParameter& param, const std::string& name,
                                     const std::string& id,
                                     MaterialSourceBuffers& out) const override;
    void appendScalarParameterCode(const MaterialCodeGenSettings& settings,
                                   const ScalarMatParameter& param, const std::string& name,
                                   const std::string& id,
                                   MaterialSourceBuffers& out) const override;
    void appendDisplaceParameterCode(const MaterialCodeGenSettings& settings,
                                     const DisplaceMatParameter& param, const std::string& name,
                                     const std::string& id,
                                     MaterialSourceBuffers& out) const override;
    // Accepts a null bump, which yields the shared functions.
    void appendBumpCode(const MaterialCodeGenSettings& settings,
                        const RefPtr<DisplaceMatParameter>& bump, const std::string& id,
                        MaterialSourceBuffers& out) const override;
    void appendNormalMapCode(const MaterialCodeGenSettings& settings,
                             const RefPtr<Vec3MatParameter>& normal_map, const std::string& id,
                             MaterialSourceBuffers& out) const override;
    // The literal replaces the read when specialise is set and exactly one finite value is
    // recorded for the name.
    void appendFloatDataCode(const MaterialCodeGenSettings& settings, const std::string& name,
                             const std::string& id, MaterialSourceBuffers& out) const override;
    void appendBoolDataCode(const MaterialCodeGenSettings& settings, const std::string& name,
                            const std::string& id, MaterialSourceBuffers& out) const override;
    void appendIntDataCode(const MaterialCodeGenSettings& settings, const std::string& name,
                           const std::string& id, MaterialSourceBuffers& out) const override;
    // Gives the same hashed form that expandHashedNameMarks writes for a marked name.
    std::string mappedName(const std::string& name) const override;
    std::string renamedSymbol(const std::string& symbol,
                              const std::string& suffix) const override;
    std::string loadSource(const std::string& resources_dir,
                           const std::string& logical_name) const override;
    // Works without a renamer in the settings; the text is then passed through a default one.
    std::string renameFunctions(const MaterialCodeGenSettings& settings,
                                const std::string& text) const override;
    std::string renameSymbols(const std::string& text, const std::vector<std::string>& names,
                              const std::string& suffix) const override;
    void appendBuffer(const std::string& name, const std::string& text,
                      MaterialSourceBuffers& out) const override;
};
