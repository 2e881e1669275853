/*
 * Adapts the code services that materials call to the shader side's free functions. The parameter
 * and data methods each call one emitter and put its buffers at the end of the caller's list, so
 * the order of the generated source is the order of the calls. Bump, normal map and other
 * parameter code takes the settings narrowed to ParamCodeArgs, while plain data code takes them
 * whole. The string methods forward to the hashing, renaming and resource functions, which add
 * nothing to a list. No method keeps anything between calls except one constant renamer inside
 * renameFunctions.
 */
#include "renderer/shaders/MaterialCodeEmitters.h"

#include "renderer/materials/Material.h"
#include "renderer/shaders/HashedName.h"
#include "renderer/shaders/IdentifierRenamer.h"
#include "renderer/shaders/ObsResources.h"
#include "renderer/shaders/ParamEmitters.h"
#include "renderer/shaders/ShaderRewriting.h"
#include "sorrel/base/SourceBuffer.h"

namespace
{
// Inserts at the end and leaves the buffers already in out as they are. An empty list from an
// emitter changes nothing.
void appendAll(const SourceBufferList& buffers, MaterialSourceBuffers& out)
{
    out.insert(out.end(), buffers.begin(), buffers.end());
}
} // namespace

void ShaderMaterialCodeServices::appendSpectrumParameterCode(
    const MaterialCodeGenSettings& settings, const SpectrumMatParameter& param,
    const std::string& name, const std::string& id, MaterialSourceBuffers& out) const
{
    appendAll(emitSpectrumParameterCode(ParamCodeArgs(settings), param, name, id), out);
}

void ShaderMaterialCodeServices::appendScalarParameterCode(const MaterialCodeGenSettings& settings,
                                                           const ScalarMatParameter& param,
                                                           const std::string& name,
                                                           const std::string& id,
                                                           MaterialSourceBuffers& out) const
{
    appendAll(emitScalarParameterCode(ParamCodeArgs(settings), param, name, id), out);
}

void ShaderMaterialCodeServices::appendDisplaceParameterCode(
    const MaterialCodeGenSettings& settings, const DisplaceMatParameter& param,
    const std::string& name, const std::string& id, MaterialSourceBuffers& out) const
{
    appendAll(emitDisplaceParameterCode(ParamCodeArgs(settings), param, name, id), out);
}

// The bump handle may be null: the emitter then writes the shared displacement functions under the
// name "bump". It appends to out itself, so appendAll is not needed here.
void ShaderMaterialCodeServices::appendBumpCode(const MaterialCodeGenSettings& settings,
                                                const RefPtr<DisplaceMatParameter>& bump,
                                                const std::string& id,
                                                MaterialSourceBuffers& out) const
{
    emitBumpMapOpenCL(ParamCodeArgs(settings), bump, id, out);
}

// A null map, or one that is not a shader, still yields a computeNormalMappedNormal function for
// this id, one that calls the built-in evalBasicNormalMappedNormal.
void ShaderMaterialCodeServices::appendNormalMapCode(const MaterialCodeGenSettings& settings,
                                                     const RefPtr<Vec3MatParameter>& normal_map,
                                                     const std::string& id,
                                                     MaterialSourceBuffers& out) const
{
    emitNormalMappedNormalOpenCL(ParamCodeArgs(settings), normal_map, id, out);
}

void ShaderMaterialCodeServices::appendFloatDataCode(const MaterialCodeGenSettings& settings,
                                                     const std::string& name, const std::string& id,
                                                     MaterialSourceBuffers& out) const
{
    appendAll(emitFloatDataOpenCL(settings, name, id), out);
}

// With specialise on, a flag that has a single recorded integer value is written as a literal
// instead of a read from the data block.
void ShaderMaterialCodeServices::appendBoolDataCode(const MaterialCodeGenSettings& settings,
                                                    const std::string& name, const std::string& id,
                                                    MaterialSourceBuffers& out) const
{
    appendAll(emitBoolDataOpenCL(settings, name, id), out);
}

// Unlike the float and bool forms, the integer reader is not folded to a literal, whatever the
// settings say.
void ShaderMaterialCodeServices::appendIntDataCode(const MaterialCodeGenSettings& settings,
                                                   const std::string& name, const std::string& id,
                                                   MaterialSourceBuffers& out) const
{
    appendAll(emitIntDataOpenCL(settings, name, id), out);
}

std::string ShaderMaterialCodeServices::mappedName(const std::string& name) const
{
    return hashedName(name);
}

std::string ShaderMaterialCodeServices::renamedSymbol(const std::string& symbol,
                                                      const std::string& suffix) const
{
    return renamedShaderSymbol(symbol, suffix);
}

// Throws Vestra::Exception when the file cannot be read or decoded. Nothing is cached, so a caller
// that needs the text often should hold on to it.
std::string ShaderMaterialCodeServices::loadSource(const std::string& resources_dir,
                                                   const std::string& logical_name) const
{
    return loadObsResource(resources_dir, logical_name);
}

std::string ShaderMaterialCodeServices::renameFunctions(const MaterialCodeGenSettings& settings,
                                                        const std::string& text) const
{
    // Used when the settings carry no renamer, so the text goes through renameShaderFunctions in
    // both cases. Being a const local static, it is built once, on first use, even with several
    // threads calling.
    static const IdentifierRenamer keep_all(false);
    return renameShaderFunctions(settings.renamer ? *settings.renamer : keep_all, text);
}

std::string ShaderMaterialCodeServices::renameSymbols(const std::string& text,
                                                      const std::vector<std::string>& names,
                                                      const std::string& suffix) const
{
    return renameShaderSymbols(text, names, suffix);
}

void ShaderMaterialCodeServices::appendBuffer(const std::string& name, const std::string& text,
                                              MaterialSourceBuffers& out) const
{
    // The new buffer goes straight into the list, whose element takes hold of it. The name comes
    // first and the text second; both are strings, so swapping them would still compile.
    out.push_back(new Sorrel::SourceBuffer(name, text));
}
