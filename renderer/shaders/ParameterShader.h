#pragma once

#include "renderer/textures/MaterialTexture.h"
#include "sorrel/types/FunctionSignature.h"
#include "sorrel/vm/VirtualMachine.h"

#include <memory>
#include <string>
#include <vector>

namespace Vestra
{
class ShaderInfo;
}

// The compile of a shader-driven material parameter: the standard library, the scene's
// parameter definitions and the shader text, built once into native code with the renderer's
// built-ins and the env rewriter. Every entry takes the calling thread's ShaderEvalEnv as its
// last argument.

// What a shader parameter is built from. The parameter texts are VSL definitions the scene
// loader writes (one function without arguments per parameter); either may be empty.
struct ParameterShaderInputs
{
    const Vestra::ShaderInfo* shared_shader_info = nullptr; // the material's; may be null
    const Vestra::ShaderInfo* shader_info = nullptr;        // the parameter's own; never null
    std::string resources_dir;
    std::vector<MaterialTexture> textures;
    std::string shared_parameter_text;
    std::string parameter_text;
};

// The entries a variant looks up, with the return type each must have.
enum class ParameterShaderEntry
{
    Scalar,     // eval(vec3, opaque) -> real
    Vec3,       // eval(vec3, opaque) -> vec3
    Wavelength, // eval(real, vec3, opaque) -> real
    Displace,   // eval(opaque) -> real
};

// How a variant words a missing entry.
enum class MissingEntryWording
{
    Quoted,   // "Failed to find function '" + signature + "'"
    Sentence, // "Couldn't find function " + signature + "."
    EitherOf, // at least one of two: "Couldn't find function " + first + " or " + second
};

class CompiledParameterShader
{
public:
    std::unique_ptr<Sorrel::VirtualMachine> vm;
    // The native entries in the order asked for; null where a function is missing (only with
    // EitherOf).
    std::vector<void*> entries;
    // shared parameter text + "\n" + shared shader + "\n" + parameter text + "\n" + shader; empty
    // when the compile had no shared inputs (the volume parameter's).
    std::string source_text;
};

// The VM options every shader of the renderer compiles with: native code, reals as single
// precision, the definedness proofs on; OpenCL C with doubles, comments and printf calls; the
// renderer's built-ins. env_rewriter adds the rewriter that gives the shader's functions the
// trailing environment argument (the material parameters' form); the scatter and displaced-quad
// shaders take exactly the arguments they declare.
Sorrel::VMConstructionArgs shaderCompileArgs(bool env_rewriter);

// The native entry of the function matching signature; null when there is none. A function of
// another return type throws Vestra::Exception(its signature + "  must return " +
// return_type_word + ".").
void* checkedShaderEntry(Sorrel::VirtualMachine& vm, const Sorrel::FunctionSignature& signature,
                         const Sorrel::TypeRef& return_type, const std::string& return_type_word);
// checkedShaderEntry for a function the shader must define: a missing one throws
// Vestra::Exception("Failed to find function '" + signature + "'").
void* requiredShaderEntry(Sorrel::VirtualMachine& vm, const Sorrel::FunctionSignature& signature,
                          const Sorrel::TypeRef& return_type, const std::string& return_type_word);

// The signature of an entry as it is looked up (the env rewriter adds the trailing opaque).
Sorrel::FunctionSignature parameterShaderSignature(ParameterShaderEntry entry);

// Buffers in order: the standard library (resources_dir + "/VSL_stdlib.txt", named by its path),
// "shared parameters" (when not empty), "shared source" (when there is a shared shader info),
// "parameters" (when not empty), "buffer". with_shared false leaves out the shared inputs and the
// source text. Every failure (the library file, the compiler's errors with their position text,
// a wrong return type: signature + "  must return real." or "  must return vec3.", a missing
// entry) throws Vestra::Exception with its message; nothing built is kept then.
CompiledParameterShader compileParameterShader(const ParameterShaderInputs& inputs,
                                               const std::vector<ParameterShaderEntry>& entries,
                                               MissingEntryWording wording, bool with_shared);

// The text of a shader info as a standard string.
std::string shaderText(const Vestra::ShaderInfo& info);
