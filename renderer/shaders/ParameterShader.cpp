/*
 * Compiles shader text into native functions and hands back their addresses. A compile gathers the
 * source buffers, declares the wanted signatures as entry points, builds one virtual machine from
 * them and then looks each function up in it, checking the return type before its address is used.
 * The signatures, options and lookups are separate functions, so a compile with other entries can
 * share them. The addresses come from the machine returned beside them, so the two have to be kept
 * together.
 */
#include "renderer/shaders/ParameterShader.h"

#include "renderer/shaders/EnvArgRewriter.h"
#include "renderer/shaders/VSLBuiltIns.h"
#include "renderer/shaders/VSLTypes.h"

#include "api/materials/ShaderInfo.h"
#include "foundation/Exception.h"
#include "sorrel/base/BaseException.h"
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/types/ScalarTypes.h"

Sorrel::FunctionSignature parameterShaderSignature(ParameterShaderEntry entry)
{
    // Stands for the environment pointer. It comes last in each signature below, as the native
    // calls pass it last.
    const Sorrel::TypeRef env = new Sorrel::OpaqueType();
    switch (entry)
    {
    case ParameterShaderEntry::Scalar:
    case ParameterShaderEntry::Vec3:
        return Sorrel::FunctionSignature("eval", {makeVec3Type(), env});
    case ParameterShaderEntry::Wavelength:
        return Sorrel::FunctionSignature("eval", {makeFloatType(), makeVec3Type(), env});
    case ParameterShaderEntry::Displace:
        // Has no position argument: leaves the switch for the return below, which gives the
        // environment alone.
        break;
    }
    return Sorrel::FunctionSignature("eval", {env});
}

std::string shaderText(const Vestra::ShaderInfo& info)
{
    // Built from pointer and length, so the text needs no terminating zero.
    return std::string(info.shader.data(), info.shader.size());
}

namespace
{

bool returnsVec3(ParameterShaderEntry entry)
{
    // Decides both the type demanded and the word used for it in the error; a further entry that
    // gives a vector must be added here as well as to the signatures.
    return entry == ParameterShaderEntry::Vec3;
}

} // namespace

Sorrel::VMConstructionArgs shaderCompileArgs(bool env_rewriter)
{
    Sorrel::VMConstructionArgs args;
    args.compile_native = true;
    // With this flag and the next, a literal such as 0.5 and the type real are single precision,
    // which lets a function returning real pass the check against makeFloatType().
    args.unsuffixed_reals_are_double = false;
    args.real_means_double = false;
    args.opencl_doubles = true;
    args.opencl_comments = true;
    args.opencl_bounds_asserts = false;
    args.emit_opencl_printf_calls = true;
    args.skip_bounds_proofs = false;
    if (env_rewriter)
        addEnvArgRewriter(args);
    addVSLBuiltInFunctions(args);
    return args;
}

void* checkedShaderEntry(Sorrel::VirtualMachine& vm, const Sorrel::FunctionSignature& signature,
                         const Sorrel::TypeRef& return_type, const std::string& return_type_word)
{
    // The lookup goes by name and argument types, so a function with the wrong return type is
    // still found and has to be refused separately.
    const RefPtr<Sorrel::FunctionDefinition> def = vm.findMatchingFunction(signature);
    if (def.isNull())
        return nullptr;
    const Sorrel::TypeRef found = def->returnType();
    // The null test comes first because the comparison dereferences the type; a definition without
    // a known return type is refused like a wrong one.
    if (found.isNull() || !Sorrel::sameType(*found, *return_type))
        throw Vestra::Exception(def->signature.toString() + "  must return " + return_type_word +
                                ".");
    return vm.getJittedFunction(signature);
}

void* requiredShaderEntry(Sorrel::VirtualMachine& vm, const Sorrel::FunctionSignature& signature,
                          const Sorrel::TypeRef& return_type, const std::string& return_type_word)
{
    void* native = checkedShaderEntry(vm, signature, return_type, return_type_word);
    if (native == nullptr)
        throw Vestra::Exception("Failed to find function '" + signature.toString() + "'");
    return native;
}

namespace
{

CompiledParameterShader compile(const ParameterShaderInputs& inputs,
                                const std::vector<ParameterShaderEntry>& entries,
                                MissingEntryWording wording, bool with_shared)
{
    // Tested before the text is read through the pointer; a null shared shader info is merely left
    // out.
    if (inputs.shader_info == nullptr)
        throw Vestra::Exception("A shader parameter needs a shader.");
    Sorrel::VMConstructionArgs args = shaderCompileArgs(true);
    args.sources.push_back(
        Sorrel::SourceBuffer::loadFromDisk(inputs.resources_dir + "/VSL_stdlib.txt"));
    const std::string shared_shader =
        with_shared && inputs.shared_shader_info ? shaderText(*inputs.shared_shader_info)
                                                 : std::string();
    const std::string shader = shaderText(*inputs.shader_info);
    if (with_shared && !inputs.shared_parameter_text.empty())
        args.sources.push_back(
            new Sorrel::SourceBuffer("shared parameters", inputs.shared_parameter_text));
    // Depends on the info being there, not on its text: an empty shared shader still adds a
    // buffer, while empty parameter texts add none.
    if (with_shared && inputs.shared_shader_info)
        args.sources.push_back(new Sorrel::SourceBuffer("shared source", shared_shader));
    if (!inputs.parameter_text.empty())
        args.sources.push_back(new Sorrel::SourceBuffer("parameters", inputs.parameter_text));
    args.sources.push_back(new Sorrel::SourceBuffer("buffer", shader));

    CompiledParameterShader out;
    // The line breaks stay even where a part is empty: "a", no shared shader, "b" and "c" give
    // "a\n\nb\nc". The standard library is not part of this text.
    if (with_shared)
        out.source_text = inputs.shared_parameter_text + "\n" + shared_shader + "\n" +
                          inputs.parameter_text + "\n" + shader;

    // Kept parallel to entries: index k means the same function in both lists and in out.entries.
    std::vector<Sorrel::FunctionSignature> signatures;
    for (ParameterShaderEntry e : entries)
        signatures.push_back(parameterShaderSignature(e));
    args.entry_points = signatures;
    out.vm = std::make_unique<Sorrel::VirtualMachine>(args);

    for (size_t k = 0; k < entries.size(); ++k)
    {
        const bool vec3 = returnsVec3(entries[k]);
        void* native =
            checkedShaderEntry(*out.vm, signatures[k], vec3 ? makeVec3Type() : makeFloatType(),
                               vec3 ? "vec3" : "real");
        if (native == nullptr && wording == MissingEntryWording::Quoted)
            throw Vestra::Exception("Failed to find function '" + signatures[k].toString() + "'");
        if (native == nullptr && wording == MissingEntryWording::Sentence)
            throw Vestra::Exception("Couldn't find function " + signatures[k].toString() + ".");
        // With EitherOf a null is stored too, so positions hold: if only the second of two
        // functions exists, the list is {null, address}.
        out.entries.push_back(native);
    }
    if (wording == MissingEntryWording::EitherOf)
    {
        bool any = false;
        for (void* e : out.entries)
            any = any || e != nullptr;
        if (!any)
        {
            std::string message = "Couldn't find function ";
            for (size_t k = 0; k < signatures.size(); ++k)
                message += (k ? " or " : "") + signatures[k].toString();
            throw Vestra::Exception(message);
        }
    }
    return out;
}

} // namespace

CompiledParameterShader compileParameterShader(const ParameterShaderInputs& inputs,
                                               const std::vector<ParameterShaderEntry>& entries,
                                               MissingEntryWording wording, bool with_shared)
{
    try
    {
        return compile(inputs, entries, wording, with_shared);
    }
    catch (const Sorrel::BaseException& e)
    {
        // Only the message is carried over; the half-built machine was already destroyed when the
        // exception left compile.
        throw Vestra::Exception(e.what());
    }
}
