/*
 * Compiles the GPU standard library and the material library text into OpenCL C and leaves the
 * result in the scene. The two shipped texts are loaded, the first is rewritten and renamed, and
 * one virtual machine, set up from an adjusted copy of the caller's environment, generates the
 * code.
 */
#include "renderer/gpu/OpenCLMaterialLibrary.h"

#include "renderer/gpu/OpenCLSceneData.h"
#include "renderer/gpu/ShippedGPUTexts.h"
#include "renderer/shaders/IdentifierRenamer.h"
#include "renderer/shaders/ShaderRewriting.h"
#include "sorrel/base/BaseException.h"
#include "sorrel/base/SourceBuffer.h"
#include "sorrel/vm/VirtualMachine.h"
#include "foundation/Exception.h"
#include "foundation/FileUtils.h"

void buildOpenCLMaterialLibraryCode(OpenCLSceneData& scene,
                                    const Sorrel::VMConstructionArgs& environment)
{
    try
    {
        // Calls are rewritten before names are changed, so the rewriter meets the spellings of the
        // shipped text. The second text goes to the machine as loaded.
        const std::string stdlib_text = loadCheckedObsResource(scene.base_dir, "VSL_stdlib.txt");
        const std::string material_srl = loadCheckedObsResource(scene.base_dir, "material.srl");
        const std::string stdlib = renameShaderFunctions(
            scene.renamer, rewriteVSLStdLibCalls(scene.types, stdlib_text));

        // The copy keeps the caller's environment unchanged; its source list is emptied because it
        // may still hold the texts of an earlier compilation.
        Sorrel::VMConstructionArgs args = environment;
        args.sources.clear();
        args.skip_bounds_proofs = true;
        args.compile_native = false;
        args.opencl_doubles = false;
        args.opencl_comments = false;
        args.opencl_bounds_asserts = false;
        args.emit_opencl_printf_calls = false;
        args.trace_float_lets = false;
        args.unsuffixed_reals_are_double = false;
        args.int_args_try_double_first = false;
        args.real_means_double = false;
        args.sources.push_back(new Sorrel::SourceBuffer("VSL_stdlib.txt", stdlib));
        args.sources.push_back(new Sorrel::SourceBuffer("material.srl", material_srl));

        Sorrel::VirtualMachine vm(args);
        const Sorrel::OpenCLCodeOutput code = vm.buildOpenCLCode(
            {new Sorrel::TupleType({scene.types.vec4_type, scene.types.vec4_type,
                                    scene.types.vec4_type})});
        // Type definitions come first because C needs a type declared before the functions that
        // use it.
        scene.opencl_type_definitions = code.type_definitions_text + "\n" + code.functions_text;
    }
    catch (const Sorrel::BaseException& e)
    {
        throw Vestra::Exception(e.what());
    }
    catch (const FileUtils::FileUtilsExcep& e)
    {
        throw Vestra::Exception(e.what());
    }
}
