// The native half of a machine: the MCJIT engine for this processor, the module of the whole
// program with its reference-counting functions, its verification and optimisation, and the
// native code.
#include "sorrel/vm/VirtualMachine.h"

#include "sorrel/base/BaseException.h"
#include "sorrel/base/Identifiers.h"
#include "sorrel/nodes/RefCountingCode.h"
#include "sorrel/nodes/RuntimeFunctionLookup.h"
#include "sorrel/types/LLVMUtils.h"
#include "sorrel/types/RuntimeFunctionSet.h"
#include "sorrel/vm/LLVMInitialisation.h"
#include "sorrel/vm/SorrelMemoryManager.h"

#include "foundation/ConsolePrint.h"

#include <llvm/ADT/StringMap.h>
#include <llvm/Analysis/TargetLibraryInfo.h>
#include <llvm/ExecutionEngine/ExecutionEngine.h>
#include <llvm/ExecutionEngine/MCJIT.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Passes/PassBuilder.h>
#include <llvm/Support/Host.h>
#include <llvm/Support/raw_ostream.h>
#include <llvm/Target/TargetMachine.h>
#include <llvm/Target/TargetOptions.h>
#include <llvm/Transforms/IPO/Internalize.h>

#include <algorithm>
#include <fstream>
#include <set>

namespace Sorrel
{

namespace
{

// The host's features as target attributes ("+avx2", "-avx512f", ...). LLVM names no CPU for
// some processors it does not know; the features still give their instructions, where the name
// alone would give baseline x86-64.
std::vector<std::string> hostFeatureAttributes()
{
    std::vector<std::string> attributes;
    llvm::StringMap<bool> features;
    if (llvm::sys::getHostCPUFeatures(features))
        for (const auto& f : features)
            attributes.push_back((f.second ? "+" : "-") + f.first().str());
    std::sort(attributes.begin(), attributes.end());
    return attributes;
}

std::string verifierMessage(const llvm::Module& module, bool& broken)
{
    std::string message;
    llvm::raw_string_ostream stream(message);
    broken = llvm::verifyModule(module, &stream);
    stream.flush();
    return message;
}

} // namespace

void VirtualMachine::makeEngine()
{
    initialiseLLVM();
    ir_context = std::make_unique<llvm::LLVMContext>();
    std::unique_ptr<llvm::Module> module =
        std::make_unique<llvm::Module>("SorrelModule", *ir_context);
    llvm::Module* module_pointer = module.get();
    // The process's own triple, whose object format on this host is ELF.
    target_triple = llvm::sys::getProcessTriple();
    module->setTargetTriple(target_triple);

    // Every operation rounds as folding and interpretation round it: no multiply and add fused.
    llvm::TargetOptions options;
    options.AllowFPOpFusion = llvm::FPOpFusion::Strict;
    std::unique_ptr<SorrelMemoryManager> manager =
        std::make_unique<SorrelMemoryManager>(&native_symbols);
    SorrelMemoryManager* manager_pointer = manager.get();
    std::string error;
    // Until the engine exists the builder owns the module and the memory manager, and frees
    // them when it fails.
    llvm::EngineBuilder builder(std::move(module));
    builder.setEngineKind(llvm::EngineKind::JIT)
        .setErrorStr(&error)
        .setOptLevel(llvm::CodeGenOpt::Default)
        .setTargetOptions(options)
        .setMCJITMemoryManager(std::move(manager));
    const std::vector<std::string> attribute_list = hostFeatureAttributes();
    const llvm::SmallVector<std::string, 0> attributes(attribute_list.begin(),
                                                       attribute_list.end());
    llvm::TargetMachine* machine = builder.selectTarget(
        llvm::Triple(target_triple), "", llvm::sys::getHostCPUName(), attributes);
    if (machine == nullptr)
        throw BaseException("Internal error: no target machine for '" + target_triple +
                            "': " + error);
    // create() takes the target machine, also when it fails.
    jit_engine.reset(builder.create(machine));
    if (jit_engine == nullptr)
        throw BaseException("Internal error: could not create the JIT engine: " + error);
    ir_module = module_pointer;
    target_machine = machine;
    memory_manager = manager_pointer;
    // Every function is compiled when the module is finalised, none on its first call.
    jit_engine->DisableLazyCompilation(true);
}

void VirtualMachine::addExternalFunctionSymbols(const ExternalFunction& func)
{
    llvm::FunctionType* type = LLVMUtils::llvmFunctionType(
        func.signature.param_types, /*use_cap_var_struct_ptr=*/false, func.return_type,
        *ir_module);
    const std::string name = makeIdentifierSafe(func.signature.toString());
    ir_module->getOrInsertFunction(name, type);
    native_symbols[name] = func.native_pointer;
    native_symbols["_" + name] = func.native_pointer;
}

void VirtualMachine::build(const VMConstructionArgs& args_)
{
    ir_module->setDataLayout(jit_engine->getDataLayout());
    const llvm::DataLayout& data_layout = ir_module->getDataLayout();

    RuntimeFunctionSet common_functions;
    findRuntimeFunctions(linker, common_functions);
    RefCounting::emitIncrementFunctions(*ir_module, data_layout, common_functions);

    linker.buildLLVMCode(*ir_module, data_layout, common_functions, &num_heap_allocation_calls,
                         args_.trace_float_lets);

    bool broken = false;
    std::string message = verifierMessage(*ir_module, broken);
    if (broken)
    {
        consolePrint("Module verification errors: " + message);
        std::ofstream file("verification_errors.txt", std::ios::binary | std::ios::trunc);
        if (file)
            file << message;
        throw BaseException("Module verification errors: " + message);
    }

    optimise();

    message = verifierMessage(*ir_module, broken);
    if (broken)
    {
        consolePrint("Module verification errors: " + message);
        ir_module->print(llvm::errs(), nullptr);
        throw BaseException("Module verification errors: " + message);
    }

    jit_engine->finalizeObject();
    // LLVM's frames carry no exceptions: what its linking could not resolve is reported here.
    if (!memory_manager->unresolvedSymbols().empty())
        throw BaseException("Internal error: failed to find symbol '" +
                            memory_manager->unresolvedSymbols().front() + "'");
    if (jit_engine->hasError())
        throw BaseException("Internal error: " + jit_engine->getErrorMessage());
}

void VirtualMachine::optimise()
{
    // Only the entry points stay external, so that the inliner and the removal of dead
    // functions may take every other function away.
    std::set<std::string> keep;
    for (const FunctionSignature& sig : args.entry_points)
    {
        const RefPtr<FunctionDefinition> def = linker.findMatchingFunctionSimple(sig);
        if (def.isNull() || def->llvm_function == nullptr)
            continue;
        keep.insert(def->llvm_function->getName().str());
        // The plain variant, also when the closure variant was built after it.
        keep.insert(def->signature.mangledName());
    }

    // Declared in this order, so that they are destroyed in the reverse one.
    llvm::LoopAnalysisManager loop_analyses;
    llvm::FunctionAnalysisManager function_analyses;
    llvm::CGSCCAnalysisManager cgscc_analyses;
    llvm::ModuleAnalysisManager module_analyses;
    llvm::PipelineTuningOptions tuning;
    tuning.LoopUnrolling = true;
    tuning.LoopVectorization = true;
    tuning.SLPVectorization = true;
    llvm::PassBuilder passes(target_machine, tuning);
    function_analyses.registerPass(
        [&] { return llvm::TargetLibraryAnalysis(llvm::TargetLibraryInfoImpl(llvm::Triple(target_triple))); });
    passes.registerModuleAnalyses(module_analyses);
    passes.registerCGSCCAnalyses(cgscc_analyses);
    passes.registerFunctionAnalyses(function_analyses);
    passes.registerLoopAnalyses(loop_analyses);
    passes.crossRegisterProxies(loop_analyses, function_analyses, cgscc_analyses,
                                module_analyses);

    llvm::ModulePassManager pipeline;
    pipeline.addPass(llvm::InternalizePass([keep](const llvm::GlobalValue& value)
                                           { return keep.count(value.getName().str()) != 0; }));
    pipeline.addPass(passes.buildPerModuleDefaultPipeline(llvm::OptimizationLevel::O3));
    pipeline.run(*ir_module, module_analyses);
}

} // namespace Sorrel
