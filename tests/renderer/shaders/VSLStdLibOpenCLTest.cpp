// The standard library as GPU code: its signatures rewritten for the GPU, compiled with the
// built-ins under the GPU build's settings and written as OpenCL C, which clang accepts beside
// the declarations text of the GPU environment.
#include "renderer/shaders/HashedName.h"
#include "renderer/shaders/IdentifierRenamer.h"
#include "renderer/shaders/MaterialOpenCLTypes.h"
#include "renderer/shaders/ObsResources.h"
#include "renderer/shaders/ShaderRewriting.h"
#include "renderer/shaders/ShaderSourceText.h"
#include "tests/foundation/ExternalTool.h"
#include "tests/renderer/shaders/VSLTestSupport.h"

#include "foundation/PlatformUtils.h"
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/types/AggregateTypes.h"
#include "sorrel/vm/VirtualMachine.h"

#include <gtest/gtest.h>

using namespace VSLTest;

namespace
{

// OpenCL C prototypes of the built-ins that take no env, named and typed as the machine's OpenCL
// C calls them: by the mangled signature, structures by pointer to constant, results by value.
// Their GPU bodies belong to the kernel support code.
std::string builtInPrototypes()
{
    std::string text;
    for (const VSLBuiltInRow& r : vslBuiltInRows())
    {
        std::vector<Sorrel::TypeRef> params;
        // The prelude of the machine's OpenCL C defines print.
        bool host_only = std::string(r.name) == "print";
        for (VSLType t : r.arg_types)
        {
            host_only = host_only || t == VSLType::Env || t == VSLType::Int64;
            params.push_back(typeOf(t));
        }
        if (host_only)
            continue;
        const Sorrel::FunctionSignature sig(r.name, params);
        text += typeOf(r.result_type)->OpenCLCType() + " " + sig.mangledName() + "(";
        for (size_t j = 0; j < params.size(); ++j)
            text += std::string(j ? ", " : "") + "const " + params[j]->OpenCLCType() +
                    (params[j]->OpenCLPassByPointer() ? "* const " : " ") + "a" + std::to_string(j);
        text += ");\n";
    }
    return text;
}

} // namespace

TEST(VSLStdLibOpenCLTest, RewrittenLibraryIsValidOpenCLC)
{
    const MaterialOpenCLTypes types;
    const std::string gpu_stdlib = rewriteVSLStdLibCalls(types, stdlibText());
    ParsedShaderText parsed(gpu_stdlib);
    Sorrel::VMConstructionArgs args;
    addVSLBuiltInFunctions(args);
    args.sources.push_back(new Sorrel::SourceBuffer("VSL_stdlib.txt", gpu_stdlib));
    // The environment's structures that the declarations refer to (HitInfo by its hashed name,
    // as the declarations write it).
    args.sources.push_back(new Sorrel::SourceBuffer(
        "environment", "struct Colour3 { vector<float, 4> v }\n"
                       "struct " +
                           hashedName("HitInfo") + " { vec2 a, int b }\n"));
    for (const Sorrel::ASTNodeRef& item : parsed.root->top_level_defs)
        if (item->node_type == Sorrel::NodeType::FunctionDefinition &&
            !static_cast<const Sorrel::FunctionDefinition&>(*item).isGenericFunction())
            args.entry_points.push_back(
                static_cast<const Sorrel::FunctionDefinition&>(*item).signature);
    args.compile_native = false;
    args.skip_bounds_proofs = true;
    args.opencl_doubles = false;
    args.opencl_comments = false;
    args.emit_opencl_printf_calls = false;
    Sorrel::VirtualMachine vm(args);
    const Sorrel::TypeRef vec4 = makeVec4Type();
    const Sorrel::OpenCLCodeOutput code =
        vm.buildOpenCLCode({new Sorrel::TupleType({vec4, vec4, vec4})});
    const std::string declarations = renameMangledFunctionNames(loadObsResource(
        PlatformUtils::getResourceDirectoryPath(), "sorrel_opencl_support_code_declarations.cl"));

    ExternalTool::ScratchDir dir;
    const std::string path =
        dir.write("stdlib.cl", code.type_definitions_text + "\n" + declarations + "\n" +
                                   builtInPrototypes() + "\n" + code.functions_text);
    const ExternalTool::Result r = ExternalTool::run(
        std::string(VESTRA_CLANG_15) + " -x cl -cl-std=CL1.2 -fsyntax-only '" + path + "' 2>&1");
    EXPECT_EQ(r.exit_status, 0) << r.output;
    EXPECT_EQ(r.output, "");
}
