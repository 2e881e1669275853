/*
 * Compiles a scatter's shader and packs its scale and create functions into an evaluator. The
 * helpers shared with the material parameters supply the options and check that each function
 * exists and returns the right type. The machine goes into the evaluator together with the
 * function pointers obtained from it, so that the code lasts as long as its callers.
 */
#include "renderer/shaders/ScatterShader.h"

#include "renderer/shaders/ParameterShader.h"
#include "renderer/shaders/VSLTypes.h"

#include "api/materials/ShaderInfo.h"
#include "foundation/Exception.h"
#include "sorrel/base/BaseException.h"

namespace
{

// Wraps the machine in the evaluator's Code type, the form in which ownership is handed over.
struct CompiledCode : ScatterShaderEvaluator::Code
{
    explicit CompiledCode(const Sorrel::VMConstructionArgs& args) : vm(args) {}
    Sorrel::VirtualMachine vm;
};

RefPtr<ScatterShaderEvaluator> compile(const Vestra::ShaderInfo& shader,
                                       const std::string& resources_dir,
                                       const std::string& parameters_text)
{
    Sorrel::VMConstructionArgs args = shaderCompileArgs(false);
    args.sources.push_back(Sorrel::SourceBuffer::loadFromDisk(resources_dir + "/VSL_stdlib.txt"));
    if (!parameters_text.empty())
        args.sources.push_back(new Sorrel::SourceBuffer("parameters", parameters_text));
    args.sources.push_back(new Sorrel::SourceBuffer("buffer", shaderText(shader)));

    const Sorrel::FunctionSignature scale("evalScale", {makeIntType()});
    const Sorrel::FunctionSignature transform("evalTransform", {makeIntType()});
    const Sorrel::FunctionSignature create("evalCreate", {makeIntType(), makeVec3Type()});
    args.entry_points = {scale, transform, create};
    auto code = std::make_unique<CompiledCode>(args);

    // Checked in this order: a shader that lacks both functions is reported for evalScale.
    void* const scale_fn = requiredShaderEntry(code->vm, scale, makeFloatType(), "float");
    void* const create_fn = requiredShaderEntry(code->vm, create, makeBoolType(), "bool");
    // Both addresses are already in locals, so moving code in the same argument list cannot affect
    // them, whatever the order of evaluation.
    return new ScatterShaderEvaluator(
        reinterpret_cast<ScatterShaderEvaluator::EvalScaleFn>(scale_fn),
        reinterpret_cast<ScatterShaderEvaluator::EvalCreateFn>(create_fn), std::move(code));
}

} // namespace

RefPtr<ScatterShaderEvaluator> compileScatterShader(const Vestra::ShaderInfo& shader,
                                                    const std::string& resources_dir,
                                                    const std::string& parameters_text)
{
    try
    {
        return compile(shader, resources_dir, parameters_text);
    }
    catch (const Sorrel::BaseException& e)
    {
        throw Vestra::Exception(e.what());
    }
}
